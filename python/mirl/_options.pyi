from typing import Any, Dict, List

OPTIONS: List[Dict[str, Any]]
DEFAULTS: Dict[str, Any]
DEVICE: str

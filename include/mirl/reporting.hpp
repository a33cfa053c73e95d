#pragma once

/// Summaries, CSV text of row tables and sample battery-level generators.

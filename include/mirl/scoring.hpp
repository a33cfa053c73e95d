#pragma once

/// Curve maps, the four BON curves, the decay gradient and the curve-resource lookup.

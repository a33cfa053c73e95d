#pragma once

/// Data hygiene, zero avoidance, gap filling, smoothing and differencing.

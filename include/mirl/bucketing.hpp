#pragma once

/// The bucketer and the date-value queue.

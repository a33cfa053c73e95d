#pragma once

/// Date alignment and sequences, windows, trimming and ordering by creation date.

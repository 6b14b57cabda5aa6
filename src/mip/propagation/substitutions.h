// Column substitutions found during the search: target = scale * column +
// offset.
#pragma once

#include <cstdint>

struct MipSearch;

// Records the substitution in the search; *recorded is 1 when it was
// taken.  0 or 10001.
int record_column_substitution(MipSearch *search, int32_t column, int32_t target, double scale,
                               double offset, int *recorded);

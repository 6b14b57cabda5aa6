// Column substitutions found during the search: target = scale * column +
// offset, kept on the search (substitutions.substitution_col, _factor,
// _offset per column) for the presolve of a restart, which substitutes the
// recorded columns out.  A column has at most one substitution and the map
// never holds a cycle.
#pragma once

#include <cstdint>

struct MipSearch;

// Records target = scale * column + offset; *recorded is 1 when it was
// taken.  Refused (0): a column in terms of itself; a target that has a
// substitution already, unless both columns are binary and the column has
// none, when the column is recorded in terms of the target instead; a
// relation that would close a cycle.  A recorded substitution counts in
// substitution_count when neither column lies beyond the columns the
// restart test looks at, and the target belongs to no SOS or the offset is
// 0 and none of its SOS is of type 2.  0, 10006 for a column out of range,
// or 10001 when the map cannot be made.
int record_column_substitution(MipSearch *search, int32_t column, int32_t target, double scale,
                               double offset, int *recorded);

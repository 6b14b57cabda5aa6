// Variable-bound merging and lifting.
//
// A switch row is a two-entry '<' row a_x x + a_b b <= rhs over a binary b
// (free: bounds 0 and 1) and a non-binary column x in which b at the value
// that minimizes a_b b leaves x its whole range and b at its other value
// (its switching value: 1 when a_b > 0, 0 when a_b < 0) cuts d = |a_b / a_x|
// off it: x <= ub_x - d when a_x > 0 (upper type), x >= lb_x + d when
// a_x < 0 (lower type).  The pass
//   - drops the weaker of two such rows of x on one binary with the same
//     switching value and type;
//   - turns two rows of x on one binary with opposite switching values and
//     the same type into a bound of x (one of the two cuts always holds);
//   - merges rows of x of one type whose binaries share a row in which at
//     most one of them can leave its usual value into one row
//     +-x + sum c_i b_i <= rhs': with at most one binary at its switching
//     value it reads as that binary's own row.
// Every removed row is implied by what stays: no reduction record.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct WorkCounter;

// Marks the rows of more than one entry in which at most one binary can
// leave the value that its coefficient prefers: +1 when every live binary
// entry uses up, alone, all the room between the least activity and the
// right-hand side (no infinite contribution to the least activity);
// otherwise -1 for an equality row where the same holds from the largest
// activity.  Rows need at least two live binary entries.  Other entries of
// marks are left as they are; *count receives the number of rows marked.
// work may be null.
void presolve_mark_gub_rows(PresolveModel *pm, int8_t *marks, int32_t *count,
                            WorkCounter *work);

// The pass (see above).  work may be null: then nothing is charged and the
// work budget of the lifting never ends it.  0, 10001 when memory runs out
// (rows merged or removed before stay so, which leaves a valid model), or
// the code of presolve_check_stop.
int presolve_lift_vubs(PresolveModel *pm, Env *env, WorkCounter *work);

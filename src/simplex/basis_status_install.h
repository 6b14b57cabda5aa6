// Turning a given status array into the workspace's own statuses while the
// row-wise copy of the nonbasic columns follows every status change.
#pragma once

#include <cstdint>

struct SimplexWork;

// Copies the basic entries of status (n + m, columns then row slacks) and
// reclassifies the nonbasic ones by the workspace bounds (-4 fixed, -3 free,
// -6 free empty column with a negligible cost, -2 at upper, -1 at lower),
// keeping the row-wise copy in step when it is valid.  Variables on the
// superbasic list become -3.  With a header (m entries) that does not name
// every basic variable at its position and exactly m basics, the basics
// are renumbered 0, 1, ... in index order and the header rebuilt.  Writes
// the number of free nonbasics (-3 and -6) to free_count when given.
// Returns the number of basic variables.
int32_t rowwise_matrix_sync_basis(SimplexWork *work, const int32_t *status, int32_t *header,
                                  int32_t *free_count);

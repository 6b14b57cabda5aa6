// Network super-node aggregation cuts, the second separator of the network
// cut class (CUT_NETWORK; round variant 1 of the class's row).
#pragma once

#include <cstdint>

struct CutRound;
struct WorkCounter;

// Recognises a network among all rows of the search's model: rows linked
// through design arcs, columns of coefficient +-1 whose flow a switching
// binary or a row-derived variable upper bound limits.  Rows are oriented
// so that each arc enters one of its two rows and leaves the other, then
// contracted arc by arc in the order of decreasing design value (the
// arc's design variables at the round's point).  Every super-node keeps
// the sum of its oriented rows, in which its inner arcs cancel; after a
// contraction its row is relaxed to binaries over the node's bounds, the
// round's variable-bound tables and implications, strengthened by the
// shared cut derivation, and added when the point violates it by more
// than 0.05.  A cut that rests on node bounds below the root is filed
// local to the node's subtree.  *round->found rises by each cut at once.
// 0, 10001, or the error of a callee (the cuts added before stay).
int separate_network_aggregation_cuts(const CutRound *round, WorkCounter *work);

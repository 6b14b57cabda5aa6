// Lifting of the search's stored '<' cuts by the two probe domains of a
// binary column (mip/propagation/node_probing.h): copies of the cuts are
// strengthened by the slack each side leaves, and the violated copies are
// added as new cuts.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct MipNode;
struct MipSearch;
struct NodeDomain;
struct WorkCounter;

// Copies of stored cuts in shared entry arrays: copy k has its entries in
// [begin[k], end[k]); at level 2 five spare slots follow each copy, up to
// begin[k + 1].  origin[k] is the stored-pool position of the cut it
// copies, plus pool_size once the copy was changed.
struct ProbeLiftCopies {
    int32_t level = 0;
    int32_t pool_size = 0;
    int32_t count = 0;
    int32_t strengthened = 0;
    EnvArray<int32_t> begin;
    EnvArray<int32_t> end;
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    EnvArray<double> rhs;
    EnvArray<int32_t> origin;
};

// Copies the stored cuts of the whole tree with sense '<' (level 1: those
// holding a column marked in is_candidate, one flag per column; level 2:
// all, with spare slots).  No copy (count 0) at level 0, without a cut
// manager, or when nothing qualifies.  0 or 10001 (nothing kept).
int probe_lift_copies_make(MipSearch *search, int32_t level, const int32_t *candidates,
                           int32_t candidate_count, const uint8_t *is_candidate,
                           ProbeLiftCopies *copies, WorkCounter *work);
void probe_lift_copies_free(ProbeLiftCopies *copies);

// Strengthens the copies holding c (level 2: also those with a spare
// slot) by the slack of the side chosen at c's LP value v: the down side
// (sides[0], c at 0) lowers c's coefficient and the right-hand side by its
// slack sd, the up side raises c's coefficient by its slack su.  Slacks of
// at most 0.01 change nothing.
void probe_lift_pool_cuts(ProbeLiftCopies *copies, int32_t c, double v, NodeDomain *const sides[2],
                          WorkCounter *work);

// Adds each changed copy that x violates by r > 0 with r^2 > 1e-5 times its
// squared norm: a cut of the node's subtree when local is set, else of
// the whole tree, with the type and rank of the cut it copies.  Nothing
// without the node's deferred buffer.  0 or the error of the pool.
int probe_add_lifted_cuts(MipNode *node, int local, const ProbeLiftCopies *copies, const double *x,
                          WorkCounter *work);

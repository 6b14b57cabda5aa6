// Groups of columns that pairwise keep a distance: a cover of a graph of
// column pairs, each pair (p, q) with a gap g meaning |x_p - x_q| >= g, by
// groups in which every two members are joined by a pair.  A group's gap is
// the smallest gap of the pairs inside it, so every two members of the group
// differ by at least the group's gap.
//
// From each column in turn, every triangle of pairs not used yet is grown
// greedily into a clique of the graph: the next member is the column joined
// to every member that is joined to the most other such columns (the
// smallest index among equals).  The pairs inside a clique are used up by
// it.  Every pair that no clique used becomes a group of two with its own
// gap.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct WorkCounter;

struct PairGraphGroups {
    int32_t count = 0;           // groups
    EnvArray<int64_t> starts;    // count + 1 offsets into members
    EnvArray<int32_t> members;   // columns, each group's in the order they joined it
    EnvArray<double> gaps;       // per group
};

// pairs holds 2 * pair_count column indices in [0, ncols), gaps one gap per
// pair; a pair whose two columns are equal is ignored, and a pair given
// more than once keeps its largest gap.  0 or 10001 (out is then empty).
int pair_graph_groups(Env *env, int32_t ncols, int64_t pair_count, const int32_t *pairs,
                      const double *gaps, PairGraphGroups *out, WorkCounter *work);

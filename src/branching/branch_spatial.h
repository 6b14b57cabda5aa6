// The spatial branching rule: the choice of the column whose domain a
// node with violated product-term rows or function constraints is split
// on, with its look-ahead over the two child relaxations of the best
// candidates.  The funnel asks it through its row of the branching table
// (branch_rule_rows.cpp) at the spatial step.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipWorker;
struct Model;
struct NodeRelaxation;
struct WorkCounter;

// Scores the factor columns of the node's violated product-term rows and
// the argument columns of its violated function constraints and chooses
// one to split (model: the search's).  *count is the number of integer
// candidates still in play: above 0 the rule runs only when
// KEST_PAR_SPATIALBRANCH asks for it; it becomes -1 when the look-ahead
// proves the node infeasible.  A chosen column goes to *column with *kind
// BRANCH_SPATIAL; both are left alone otherwise.  0 or an error code.
int spatial_branch_select(Model *model, MipNode **node, NodeRelaxation *relaxation,
                          MipWorker *worker, int32_t *count, int32_t *column, int32_t *kind,
                          WorkCounter *work);

// The look-ahead of the spatial rule over the k columns list[] with
// scores s[]: the two child relaxations of the unreliable ones, re-solved
// from the node's basis with at most 30 iterations each.  Per position:
// flags[q] 1 when both children were solved and feasible (or, for a
// position not looked at, the pseudocosts observed both sides), down[q]
// and up[q] the gains; *fix the position whose cut-off child fixed the
// most (-1 none); *count -1 when both children of a candidate lie at or
// above the cutoff (the node is infeasible, no change applied).  0 or an
// error code.
int spatial_lookahead(Env *env, MipNode **node, NodeRelaxation *relaxation, MipWorker *worker,
                      int32_t k, int32_t *list, double *s, uint8_t *flags, double *down,
                      double *up, int32_t *fix, int32_t *count, WorkCounter *work);

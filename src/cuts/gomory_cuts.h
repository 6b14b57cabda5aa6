// Gomory cuts from rows of the optimal simplex tableau of a node LP.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

struct MipNode;
struct NodeRelaxation;
struct WorkCounter;

// The candidates of a Gomory call: count fractional basic columns, the
// rank a cut's rows may not reach, whether the incumbent objective is the
// cutoff of the penalty fixings (dual_fixing nonzero; made at the
// search's root node only), and the tried list: tried (may be null, room
// for count entries) receives the candidates taken up that gave no cut
// from rows of higher rank than the model's, *tried_count (may be null)
// their number.
struct GomoryCandidates {
    int32_t count = 0;
    const int32_t *columns = nullptr;
    int32_t rank_limit = 0;
    int32_t dual_fixing = 0;
    int32_t *tried = nullptr;
    int32_t *tried_count = nullptr;
};

// Cuts (type CUT_GOMORY) from the tableau rows of the candidates in the
// relaxation's optimal basis, into the node's deferred buffer; *cut_count
// grows by one per cut.  x: the LP point of the relaxation (its columns,
// then its row slacks b - A x).  A cut read from node bounds that differ
// from the search domain's, or from a cut row valid only in a subtree, is
// added local to the node.  0, 10001, or the first error of a service; a
// limit of the search ends the call with 0.
int separate_gomory_cuts(MipNode *node, NodeRelaxation *lp, const double *x,
                         const GomoryCandidates *candidates, int32_t *cut_count,
                         WorkCounter *work);

// The extended member: the same cuts from the extended workspace's
// tableau rows, with the rows, their multiples, the coefficient functions
// and the cut's coefficients and right-hand side in 80-bit arithmetic
// (double when the cut is stored).  It never tightens bounds from rank-0
// tableau rows.
int separate_gomory_cuts_ext(MipNode *node, NodeRelaxation *lp, const double *x,
                             const GomoryCandidates *candidates, int32_t *cut_count,
                             WorkCounter *work);

// The precision selector: 0 at once (tried count untouched) without a
// simplex workspace; separate_gomory_cuts_ext for an extended workspace,
// otherwise separate_gomory_cuts.
int separate_gomory_cuts_dispatch(MipNode *node, NodeRelaxation *lp, const double *x,
                                  const GomoryCandidates *candidates, int32_t *cut_count,
                                  WorkCounter *work);

// The cut loop's entry: the round's LP point, candidates, rank limit,
// DualReductions and tried list.
int gomory_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                          PluginOutcome *outcome, WorkCounter *work);
// The row's test in the cut loop: asked while the round is below G; when
// lift-and-project is on at level 1 or below, the loop's tried list is
// made first, for the columns Gomory takes up without a cut.
int gomory_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask);

// The disaggregation cut LP: two-column cuts implied by rows in which one
// binary y takes the whole room of the row.
//
// For a row sum a x <= b (an equation read in both directions) over the
// domain's bounds, the room is b minus the row's least activity.  When a
// binary y (bounds 0 and 1) has |a_y| at least the room, y at its adverse
// value leaves no room for any other column x to move away from the bound
// that gives the least activity, so x - l_x <= (u_x - l_x)(1 - y) (or with
// y for the other adverse value, and u_x - x for a negative a_x).  These
// inequalities are added to a copy of the node's LP, which the dual
// simplex solves again from the node's basis; the ones with a non-zero
// dual become cuts, of type CUT_CLIQUE when x is a 0/1 column and
// CUT_IMPLIED_BOUND otherwise.  They rest on the domain's bounds and go to
// the node's subtree (the whole search at the root).  A call that moves
// the bound too little switches the separator off for the search.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

struct MipNode;
struct NodeRelaxation;
struct WorkCounter;

// One candidate inequality: a_x x + a_y y <= rhs.
struct DisaggregationCandidate {
    int32_t x;
    int32_t y;
    double a_x;
    double a_y;
    double rhs;
};

// The domain candidates are read over: the bounds lb, ub, the types ('C',
// 'B' or 'I'), int_tol IntFeasTol, and the classes asked: 0/1 columns x
// when clique is set, the others when implied is set.
struct DisaggregationDomain {
    const double *lb = nullptr;
    const double *ub = nullptr;
    const char *types = nullptr;
    double int_tol = 0.0;
    int clique = 0;
    int implied = 0;
};

// The candidates of one row: len entries cols, vals of a row read as
// sum vals x <= rhs over the domain.  Written to out (room for len
// entries); returns their number.
int32_t disaggregation_row_candidates(int32_t len, const int32_t *cols, const double *vals,
                                      double rhs, const DisaggregationDomain *domain,
                                      DisaggregationCandidate *out);

// Separates on the node's LP held by relaxation; *found (may be null)
// rises by the cuts added.  0, 10001 or the first error of the copy, its
// solve or the pool; a limit of the search ends the call with 0.
int separate_disaggregation_cuts(MipNode *node, NodeRelaxation *relaxation, int32_t *found,
                                 WorkCounter *work);

// The plugin row's exec for class 11: the disaggregation cut LP on the
// round's LP-copy call (variant 1); any other call of the class is not
// this separator's and reports PLUGIN_DID_NOT_RUN.
int lp_copy_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                           PluginOutcome *outcome, WorkCounter *work);
// The row's test in the cut loop: the LP-copy cuts go by their rounds
// alone, whatever the switch of class 11.
int lp_copy_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask);

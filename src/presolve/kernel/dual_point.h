// The premise of the dual bound passes' reductions (lp/lp_dual_bounds.cpp,
// mip/main_dual_bounds.cpp).
//
// A pass bounds the dual values over every dual solution and then fixes a
// column whose reduced cost has one sign in all of them, or makes a row an
// equality whose dual value cannot be zero.  Both describe the optimal
// solutions, so both hold only when the dual of the columns the pass reads
// has a point.  By Farkas' lemma it has none exactly when those columns
// have a direction of unbounded decrease: a direction d of them, the other
// columns held, with d_j >= 0 where the lower bound is finite, d_j <= 0
// where the upper bound is, A d <= 0 on the '<' rows, A d = 0 on the
// equalities and c d < 0.  The model is then unbounded wherever it has a
// point, and the reductions may bound it: a MIP whose continuous columns
// had such a direction ended optimal once two of its rows had become
// equalities.
//
// The premise is shown when y = 0 is a dual point (no column that takes
// part improves the objective toward an infinite bound), else by an LP
// over the directions in the box [-1, 1], solved without presolve within a
// work budget: its optimum is 0 exactly when no such direction exists.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// *shown = 1 when the dual of the columns marked in part (one byte per
// column, 1 for a column whose sign conditions the pass reads) has a point,
// 0 when a direction of unbounded decrease was found or the LP gave no
// answer within its budget (the pass then makes no reduction).  The
// entries are read from the array form when array_form is set, else from
// the linked form.  The LP's work is charged to pm->work.  0, 10001, or the
// code of building or solving the LP.
int presolve_dual_point_shown(Env *env, PresolveModel *pm, const uint8_t *part, bool array_form,
                              int *shown);

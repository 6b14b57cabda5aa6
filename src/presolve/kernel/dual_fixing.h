// Dual fixing of one column of the presolve working model: when neither
// the objective nor any row stops the column from moving in one direction,
// some optimal solution has it at its bound in that direction.  The column
// is then fixed there (column_fixing.h), or, when that bound is infinite
// and the cost is negligible, removed together with its rows (a
// REDREC_COL_FROM_ROWS record restores it from them).  An improving
// direction without a bound is reported as 5 (unbounded, infeas.col the
// column).  Under PreCrush a column is never removed with its rows.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// The array form (the LP presolve loop's).  A column with flags other than
// COLFLAG_KEEP is moved only down, and only when
// presolve_q_col_decreasable holds.  0, 5 or 10001 (nothing changed).
int presolve_lp_dual_fix_col(Env *env, PresolveModel *pm, int32_t j, double inf, double opt_tol);

// The linked form.  In the main presolve an empty column of negligible
// cost whose bounds enclose 0 is fixed at 0.  A column that only quadratic
// constraints mark moves as pass_state.dual_fix_dir allows, to pass_state.dual_fix_bound when
// its bound that way is infinite; a semi-continuous column may move up
// (its lower bound raised to its threshold when its upper bound is
// infinite).  0, 3, 5 or 10001 (nothing changed).
int presolve_dual_fix_col(Env *env, PresolveModel *pm, int32_t j, double inf, double opt_tol);

// Whether lowering column j never raises the objective through its
// quadratic terms and leaves its SOS and semi-continuity intact: its lower
// bound is at least about 0, it carries no flags beyond SOS, semi-continuous
// (at lower bound 0), quadratic objective and COLFLAG_KEEP, its quadratic
// diagonal is not negative and every off-diagonal term is not negative
// with a partner of lower bound about 0 or more.  1 or 0.
int presolve_q_col_decreasable(PresolveModel *pm, int32_t j);

// Preparing a simplex workspace for a run: a starting basis with optional
// start values, an LP basis for the QP simplex's KKT workspace and the
// snapshot of a basis that a later restart can return to.  The check of the
// workspace bounds (simplex_check_bad_bounds) is declared in simplex_load.h.
#pragma once

#include <cstdint>

struct Model;
struct SimplexWork;

// Loads a starting basis: vbasis (n) and cbasis (m) in the status
// convention of var_status (>= 0 basic, -1 lower, -2 upper, -3 free or
// superbasic, -4 fixed).  Basic variables are numbered 0, 1, ... in index
// order.  With xstart (n column values) and slackstart (m slack values) in
// the model's space, nonbasic variables are reclassified by their start
// value and those strictly inside their bounds are listed as superbasic
// with that value.  Marks the factor as not holding the slack basis.  Does
// nothing without vbasis or cbasis.  0, or 10001 with the superbasic list
// released.
int simplex_load_start(SimplexWork *work, const int32_t *vbasis, const int32_t *cbasis,
                       const double *xstart, const double *slackstart);

// Loads an LP basis of the model (n + m statuses) into the workspace of the
// QP simplex, whose LP data is the KKT system of N = n + m columns and
// rows: statuses j < N belong to the KKT columns, N + k to the slack of KKT
// row k.
void simplex_load_basis_status(Model *model, const int32_t *vbasis, const int32_t *cbasis);

// Keeps the current basis in status_snapshot when it is at least as good a
// restart point as the kept one (a primal- or dual-feasible basis beats an
// infeasible one); phase nonzero rates the basis by its dual
// infeasibility, else by its primal infeasibility.
void simplex_save_basis_snapshot(SimplexWork *work, int phase);

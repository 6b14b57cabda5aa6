// Small passes of the main presolve loop: the objective part that is a
// multiple of an equality row, bounds implied by the objective, whether
// probing is worth running, and the snapping of near-integral data before
// the presolved model is built.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct PresolveModel;
struct PresolveWorklist;
struct WorkCounter;

// For each pending equality row that is not redundant, has fewer entries
// than the model has columns with a cost, and on which the costs are one
// multiple of the coefficients (c_k = a_k / lambda, none of them with a
// piecewise-linear cost), the objective part
// over the row is the constant rhs / lambda: it moves into the objective
// constant and the row's columns lose their costs (and are marked).  The
// row stays; nothing is logged.  Always 0.
int presolve_partial_objective(PresolveModel *pm, Env *env);

// Moves the bounds of the pending columns and of the columns of the
// pending rows onto the bounds that their costs and inequality rows imply
// (some optimum lies within them), when the bound moves by more than
// 1000 tol and stays below 1e8 in magnitude; the row activities follow.
// Adds the bounds moved to counts.bound_changes.  Always 0.
int presolve_tighten_from_implied_bounds(PresolveModel *pm, double inf, double tol);

// Whether probing between the outer cycles is worth running: 0 or 1.
// level is the probing level and extra the loop's flag for a model with
// many continuous columns.  Inside a search without a symmetry record
// (MipPresolveView::symmetry_entries 0) probing is always wanted.
int presolve_probing_wanted(Env *env, PresolveModel *pm, MipSearch *search, int level,
                            int extra);

// Right-hand sides of the pending rows, and bounds and costs of the
// pending columns, within 1e-13 of an integer become that integer.
void presolve_snap_rhs(double *rhs, PresolveWorklist *worklist, WorkCounter *counter);
void presolve_snap_col_data(PresolveModel *pm, WorkCounter *counter);

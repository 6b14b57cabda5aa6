// The nonlinear restriction heuristic: a copy of a continuous model with
// nonlinear function constraints in which each constraint with a convex
// feasible side over two columns is replaced by linear chords through
// sampled points of its curve, solved with a local target; a solution that
// passes FeasibilityTol on the given model is mapped to the original model
// and submitted with source SOL_SRC_NL_RESTRICTION.
//
// The point of the copy is mapped through the root search's presolve map
// only when it belongs to the presolved model (the given model is the
// presolved one, or has its column count and is not the original model);
// a point of the original model's columns is taken as it is, and a point
// that fits neither is dropped.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct WorkCounter;

// The entry: restricts model (a continuous model; any other gives 0 at
// once), solves the copy within work_limit and submits what passes.
// *best_obj_out (may be null) receives the objective the search accepted,
// 1e100 when nothing was submitted.  0 or an error code; finding nothing is
// 0.
int run_nl_restriction_heuristic(MipNode *node, MipWorker *worker, Model *model,
                                 double work_limit, double *best_obj_out, WorkCounter *work);

// Rewrites copy in place: its function constraints with a convex feasible
// side over two columns become chord rows, each with its resultant column
// fixed at 0.  0 when there is nothing to restrict; 10003 or 10014 when the
// restriction is abandoned (the caller then gives up without a solve), or
// an error of a called service.
int nl_restriction_linearize(Env *env, Model *copy, int32_t breakpoints, WorkCounter *work);

// The curve z(x) = clamp(s * g(x), lb_z, ub_z) of one constraint: g is the
// constraint's function with x set and z at 0.  function returns 0 or an
// error code.
struct NlRestrictionCurve {
    int (*function)(void *data, double x, double *value) = nullptr;
    void *data = nullptr;
    double lb_z = -1e100;
    double ub_z = 1e100;
    double s = 1.0;
};

// z(x) of the curve.  0 or the function's error.
int nl_restriction_curve_value(const NlRestrictionCurve *curve, double x, double *z);

// The point on the curve where the row c_x x + c_z z + minact <= rhs
// becomes tight, between the sample u = (u[0], u[1]) that violates it by
// more than tol and the sample v that satisfies it within tol: a secant
// step, then bisection (at most 32 steps).  result receives a point on the
// curve at which the row holds within tol.  0, 10003 (u does not violate,
// v violates, or u and v have the same x), 10014 (the row changes by at
// most 1e-10 or by more than 1e10 between u and v), or the curve's error.
int nl_restriction_crossing(const NlRestrictionCurve *curve, double c_x, double c_z,
                            double minact, double rhs, double tol, const double *u,
                            const double *v, double *result);

// The chord rows of one constraint whose curve z(x) joins the argument
// column x_col and the second column z_col of copy: up to min(10 P, 1000)
// samples over x's bounds, moved onto the crossings of up to ten short
// linear rows of x and z, reduced to at most P + 2 breakpoints, and one row
// n_x x + n_z z <= r per pair of consecutive breakpoints (oriented so that
// the breakpoints' mean satisfies it), added to copy's pending update.
// row_slot (one per row of copy, -1 not collected) keeps a row from being
// collected for two constraints.  *handled is 1 when the rows were added;
// 0 when the constraint was skipped (x's bounds not finite, fewer than two
// samples left after the moves).  0; 10014 when P < 1 or fewer than two
// samples arise (the restriction is abandoned); an error of the crossing
// search, the curve or the model.
int nl_restriction_chords(Env *env, Model *copy, const NlRestrictionCurve *curve, int32_t x_col,
                          int32_t z_col, int32_t breakpoints, int32_t *row_slot,
                          int32_t *handled, WorkCounter *work);

// How a point of model's columns reaches the original model of search's
// root: NL_POINT_UNCRUSH through the root's presolve map, NL_POINT_AS_IS
// unchanged, NL_POINT_NONE not at all.
enum : int32_t { NL_POINT_NONE = 0, NL_POINT_UNCRUSH = 1, NL_POINT_AS_IS = 2 };
int32_t nl_restriction_point_kind(MipSearch *search, const Model *model);

// The point x of model's columns in the original model's columns, in *out
// (sized by the function), *kind as above (nothing written for
// NL_POINT_NONE).  0, 10001, or the error of the mapping.
int nl_restriction_original_point(MipSearch *search, const Model *model, const double *x,
                                  EnvArray<double> *out, int32_t *kind);

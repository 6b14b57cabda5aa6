// Piecewise-linear objective terms of a model.
//
// KSMsetpwlobj records a variable's points in the pending record
// (PwlPending); the model update moves them into the model data's point
// lists (pwl.beg, pwl.npts, pwl.x, pwl.y: the user's data, y clamped into
// [-1e30, 1e30]) and rebuilds the piece table the solvers read:
//  - pwl.slope_beg / pwl.slope_count: first piece and piece count per
//    column slot (0 pieces for rows, plain variables and variables whose
//    function reduced to a single piece, which becomes their Obj and a part
//    of pwl.obj_con);
//  - pwl.slopes, pwl.seg_y (intercepts), pwl.seg_x (right ends) per piece;
//    a slope of 1e30 or more marks an infinite (forbidden) piece whose
//    intercept is the value at its left end;
//  - pwl.seg_aux: int32 kind per column slot, 0 no pieces, 1 non-convex or
//    discontinuous, 2 convex and continuous.
// pwl.aux_count counts the variables with pieces (two or more, or a walk
// that yielded none), which is what gates the capacity growth of the
// per-column piece arrays; pwl.active counts those of them that are
// non-convex or discontinuous.  The per-column piece arrays exist only
// while pwl.aux_count is positive.
// Everything is in minimization form: for a maximization model the y values
// are negated before they are checked or turned into pieces.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct Model;
struct ModelData;
struct UpdateContext;
// What update_apply_pwl_prepare makes for the commits.
struct PwlApply;

// Slope at or above which a piece is infinite.
constexpr double PWL_INFINITE = 1e30;

struct PwlPending {
    int32_t total;             // points stored so far
    int32_t capacity;          // entries of x and y
    int32_t var_capacity;      // entries of start and count
    EnvArray<int32_t> start;   // per variable: first pending point
    EnvArray<int32_t> count;   // per variable: number of pending points
    EnvArray<double> x;
    EnvArray<double> y;
};

// An empty record with room for the given points and variables (no array
// for a capacity of 0 or less); null when memory runs out.
PwlPending *pwl_pending_create(Env *env, int32_t point_capacity, int32_t var_capacity);
void pwl_pending_free(Env *env, PwlPending **handle);
// Grows the per-variable arrays to n variables (new entries empty).
int pwl_pending_grow(Env *env, PwlPending *pwl, int32_t n);

// Model update (see model/update.h): the pending point lists replace the
// model data's (a variable whose linear coefficient was set after its
// points loses them) and the piece table is rebuilt.  The prepare step
// checks every list against the bounds and the ModelSense the update
// leaves (0, 10001, 10025, or 10026 with a logged message naming the
// variable) and makes the new point lists and piece table; it also plans
// the table of the surviving variables when variables are deleted.  The
// commit installs the point lists, the Obj entries of the variables with
// points and, without deletions, the piece table; update_pwl_table_commit
// installs the table after the deletions.
int update_apply_pwl_prepare(UpdateContext *uc);
void update_apply_pwl_commit(UpdateContext *uc);
void update_pwl_table_commit(UpdateContext *uc);
void pwl_apply_release(Env *env, PwlApply **handle);
// The pieces of one variable with n points (x, y already in minimization
// form) restricted to [lb, ub].  With null output arrays only counts; with
// arrays writes `pieces` pieces.  Returns the number of pieces found; *jump
// (optional) is set when a group of points at one x has differing values or
// a zero-length piece sits at an end.
int32_t pwl_points_to_pieces(int32_t n, const double *x, const double *y, double lb, double ub,
                             int32_t pieces, double *slope, double *intercept, double *end,
                             int *jump);
// Rebuilds the point lists from the piece table.  0 or 10001.
int pwl_build_segments(Model *model);
// Frees point lists and piece table and takes pwl.obj_con out of obj_con.
void pwl_free_model_data(Env *env, ModelData *data);
// Installs the piece table of a model built array by array (the presolved
// model): per column its first piece in the given arrays and its number of
// pieces (0 for a column without pieces), and per piece its slope,
// intercept and right end, in minimization form.  Any earlier pieces and
// points go; each column's pieces are classified as convex or not, and the
// point lists are rebuilt from the table.  The constants of single pieces
// are the caller's (they belong in lin.obj_con).  0, 10001 (the model then
// has no piecewise-linear objective) or 10002 without model data.
int pwl_install_arrays(Model *model, const int32_t *start, const int32_t *count,
                       const double *slope, const double *intercept, const double *end);
// Frees only the piece table and clears its counters.
void pwl_free_pieces(Env *env, ModelData *data);

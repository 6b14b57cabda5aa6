// Scaling and unscaling of a model's LP data in place, the factors of rows
// appended to a saved scaling, and the conversions of solution vectors
// between the user's space and the scaled space.
#include "model/model_scaling.h"

#include <algorithm>
#include <cmath>

#include "model/coef_stats.h"
#include "model/excluded_rows.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/row_matrix.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// The model data that scaling works on.
ModelData *scaling_data(const Model *model) {
    // The dual data take precedence when present, so one call works on only one of the two data
    // sets. Scaling and the solution conversions both pick their data here, which keeps the
    // factors and the vectors on the same set.
    if (model == nullptr) return nullptr;
    return model->dual_data != nullptr ? model->dual_data : model->data;
}

bool finite_value(double v, double inf) { return v > -inf && v < inf; }

// The excluded-row set's alternate right-hand sides, when they are kept.
double *alt_rhs_of(ModelData *d) {
    // Null unless the cache is valid, so callers test the pointer before they touch an entry.
    ExcludedRowSet *set = d->excluded_rows;
    if (set == nullptr || !set->cache_valid) return nullptr;
    return set->alt_rhs;
}

// Drops the derived row-wise copy, which scaling makes stale.
void drop_row_copy(Model *model, ModelData *d) {
    // Only the model's own row copy goes through free_row_matrix. For the dual data the arrays are
    // freed one by one, and cleared so that no stale pointer is left.
    if (d == model->data) {
        free_row_matrix(model);
        return;
    }
    env_free_clear(model->env, d->matrix.row_beg);
    env_free_clear(model->env, d->matrix.row_end);
    env_free_clear(model->env, d->matrix.row_col);
    env_free_clear(model->env, d->matrix.row_coef);
    env_free_clear(model->env, d->matrix.row_bin_beg);
}

// Substitutes -x for x. The bounds swap places as well as signs, so (-inf, 5] becomes [-5, inf).
// The lower bound is saved first because the next line overwrites it. Applying this twice restores
// the column, which is why undo_negation can reuse it.
void negate_column(ModelData *d, int32_t j) {
    d->lin.obj[j] = -d->lin.obj[j];
    const double lb = d->lin.lb[j];
    d->lin.lb[j] = -d->lin.ub[j];
    d->lin.ub[j] = -lb;
    for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++)
        d->matrix.coef[p] = -d->matrix.coef[p];
}

// Decides the column negation once per scaled life of the data.
void decide_negation(Model *model, ModelData *d) {
    // A nonzero cols_flipped means the choice was already made, and negating again would undo it.
    // Data with quadratic terms or cones are never negated, as negate_column changes only costs,
    // bounds and matrix entries.
    if (model->workspace_data != nullptr || d->cols_flipped != 0 || d->lin.inf_flags == nullptr ||
        d->num_qnzs > 0 || d->num_cones > 0)
        return;
    const int32_t n = d->num_vars;
    // A piecewise-linear objective is defined on the user's variable:
    // nothing is negated, and the negation stays undecided.  The
    // infinite-bound flags are left alone: the model store keeps them in
    // step with the bounds and reads them on later bound changes.
    if (d->num_pwl_obj_vars > 0) return;
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++)
        if (d->lin.inf_flags[j] == INF_FLAG_LOWER) count++;
    // The value -1 records that the choice was made and no column needed it, as distinct from 0,
    // still undecided. Only 1 makes undo_negation and solution_undo_negation act.
    d->cols_flipped = count > 0 ? 1 : -1;
    for (int32_t j = 0; j < n && count > 0; j++)
        if (d->lin.inf_flags[j] == INF_FLAG_LOWER) negate_column(d, j);
}

void undo_negation(ModelData *d) {
    // Finds the negated columns by the same flags that chose them, so the flags must not change
    // between the two calls. Resetting to 0 afterwards lets the next scaling decide again.
    if (d->cols_flipped == 1 && d->lin.inf_flags != nullptr)
        for (int32_t j = 0; j < d->num_vars; j++)
            if (d->lin.inf_flags[j] == INF_FLAG_LOWER) negate_column(d, j);
    d->cols_flipped = 0;
}

// Quadratic objective terms and piecewise-linear tables by the factors
// (forward) or back (inverse).
void scale_objective_terms(ModelData *d, const double *s, double w, double inf, bool inverse) {
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        // A scaled variable is x / s, so a term q * x_r * x_c needs both column factors to keep
        // its value, and w on top. With s of 2 and 4 and w = 0.5, q = 3 becomes 12.
        const double f = s[d->quad.q_row[k]] * w * s[d->quad.q_col[k]];
        d->quad.q_val[k] = inverse ? d->quad.q_val[k] / f : d->quad.q_val[k] * f;
    }
    if (d->pwl.slope_beg == nullptr || d->pwl.slope_count == nullptr) return;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const int32_t count = d->pwl.slope_count[j];
        if (count <= 0) continue;
        const int32_t first = d->pwl.slope_beg[j];
        // Breakpoints shrink by s, heights grow by w and slopes by s * w, which keeps slope times
        // x in step with y. With s = 2 and w = 0.5, a slope of 3 at x = 4 gives height 12. Scaled,
        // the slope is 3, x is 2 and the height is 6, which is 12 * w.
        for (int32_t k = first; k < first + count; k++) {
            const double slope_f = s[j] * w;
            d->pwl.slopes[k] = inverse ? d->pwl.slopes[k] / slope_f : d->pwl.slopes[k] * slope_f;
            d->pwl.seg_y[k] = inverse ? d->pwl.seg_y[k] / w : d->pwl.seg_y[k] * w;
            // An infinite last breakpoint keeps its value, since dividing it by s could bring it
            // below inf and make it look finite. Its slope and height have already been converted
            // at this point.
            if (k == first + count - 1 && !(d->pwl.seg_x[k] < inf)) continue;
            d->pwl.seg_x[k] = inverse ? d->pwl.seg_x[k] * s[j] : d->pwl.seg_x[k] / s[j];
        }
    }
}

// Bounds, costs and right-hand sides by the factors (the matrix too when
// asked); the objective factor is applied to the costs as well.
void apply_factors(ModelData *d, const double *s, const double *t, double w, double inf,
                   bool matrix) {
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    for (int32_t j = 0; j < n; j++) {
        // Infinite bounds are skipped so that they still compare as infinite afterwards. For
        // finite data, lb = 4 and cost 3 with s = 2 become 2 and 6, so the product of cost and
        // value stays 12.
        if (d->lin.lb[j] > -inf) d->lin.lb[j] /= s[j];
        if (d->lin.ub[j] < inf) d->lin.ub[j] /= s[j];
        d->lin.obj[j] *= s[j];
        if (w != 1.0) d->lin.obj[j] *= w;
        if (!matrix) continue;
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++)
            d->matrix.coef[p] *= t[d->matrix.row_ind[p]] * s[j];
    }
    // The alternate right-hand sides belong to the same rows and must take the same row factors,
    // or the two sets would be in different scales once the view is swapped.
    double *alt = alt_rhs_of(d);
    for (int32_t i = 0; i < m; i++) {
        if (finite_value(d->lin.rhs[i], inf)) d->lin.rhs[i] *= t[i];
        if (alt != nullptr && finite_value(alt[i], inf)) alt[i] *= t[i];
    }
}

// Exact counterpart of apply_factors with the matrix included, followed by the inverse of
// scale_objective_terms. It needs the same s, t and w that were applied. Both use the same
// infinity tests, so an entry skipped on the way in is skipped on the way out.
void remove_factors(ModelData *d, const double *s, const double *t, double w, double inf) {
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    for (int32_t j = 0; j < n; j++) {
        d->lin.obj[j] /= s[j] * w;
        if (d->lin.lb[j] > -inf) d->lin.lb[j] *= s[j];
        if (d->lin.ub[j] < inf) d->lin.ub[j] *= s[j];
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++)
            d->matrix.coef[p] /= t[d->matrix.row_ind[p]] * s[j];
    }
    double *alt = alt_rhs_of(d);
    for (int32_t i = 0; i < m; i++) {
        if (finite_value(d->lin.rhs[i], inf)) d->lin.rhs[i] /= t[i];
        if (alt != nullptr && finite_value(alt[i], inf)) alt[i] /= t[i];
    }
    scale_objective_terms(d, s, w, inf, true);
}

// Computes new factors into block (n column, then m row factors) and
// applies them.  0 or 10001 (data unchanged but the negation).
int compute_and_apply(Model *model, ModelData *d, int flag, double inf, double *block,
                      double *row_work, int32_t *marked, double *w_out) {
    Env *env = model->env;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    double *s = block;
    double *t = block + n;
    int32_t fixed = 0;
    // Columns below cone_beg[num_cones] start with factor 1.0. The -1.0 of the others is a
    // starting mark and not a usable factor, as dividing bounds by a negative number would reverse
    // their order.
    if (d->num_cones > 0 && d->quad.cone_beg != nullptr)
        fixed = std::min(d->quad.cone_beg[d->num_cones], n);
    for (int32_t j = 0; j < n; j++) s[j] = j < fixed ? 1.0 : -1.0;
    for (int32_t i = 0; i < m; i++) t[i] = 1.0;

    const double obj_param = env->pv.ObjScale;
    // Taken before any factor touches the costs, so it reflects the unscaled objective. It is used
    // further down, once the costs have their column factors.
    const double code = scale_objective_code(d, obj_param);
    double w0 = 1.0;
    if (d->num_qnzs > 0) {
        int method = env->pv.Method;
        w0 = scale_quadratic_prelude(d, obj_param, method == -1 || method == 2, s);
    }
    const ScaleMatrix a = scale_matrix_of(d, inf);
    KSM_TRY(scale_run_method(model, d, &a, flag, t, s, row_work));

    // Runs with w = 1.0 because the objective factor is not known yet; the costs are multiplied by
    // it below. The coefficients are left out here, yet remove_factors divides them by t * s, so
    // they must carry both factors by the end of this function.
    apply_factors(d, s, t, 1.0, inf, false);
    double w = 1.0;
    int rescaled = 0;
    // A successful rescaling of small coefficients delivers its own w, and scale_objective_factor
    // is then skipped. A null marked turns the rescaling off.
    if (marked != nullptr) rescaled = scale_small_coefficients(d, inf, marked, t, s, &w);
    if (!rescaled) w = scale_objective_factor(d, code, w0);
    if (w != 1.0)
        for (int32_t j = 0; j < n; j++) d->lin.obj[j] *= w;
    if (env->pv.KEST_PAR_RHSSCALE != 1.0 && d->num_qnzs == 0)
        scale_rhs_factor(d, inf, env->pv.KEST_PAR_RHSSCALE, t, s, &w);
    // Comes last because w may still change in the right-hand side step, and the quadratic and
    // piecewise-linear terms must get the final value, the one stored for unscaling.
    scale_objective_terms(d, s, w, inf, false);
    *w_out = w;
    return 0;
}

// Prints the coefficient statistics of the scaled data when asked.
void print_scaled_statistics(Model *model, ModelData *d) {
    Env *env = model->env;
    if (env->pv.KEST_PAR_SCALINGSTATS == 0) return;
    // Clearing the parameter makes the output appear once per request and not at each later
    // scaling.
    env->pv.KEST_PAR_SCALINGSTATS = 0;
    double *col = d->scaling.col_scale;
    double *row = d->scaling.row_scale;
    // The factors are hidden during the printing and put back afterwards, so the statistics see
    // the data as if it had no scaling.
    d->scaling.col_scale = nullptr;
    d->scaling.row_scale = nullptr;
    // The statistics are computed afresh from the data as it stands.
    CoefStats *cached = model->coef_stats;
    // The cached statistics are set aside too. The fresh ones are freed right after printing, and
    // the cached ones return unchanged.
    model->coef_stats = nullptr;
    (void)print_coefficient_statistics(model, 2);
    coef_stats_free(env, &model->coef_stats);
    model->coef_stats = cached;
    d->scaling.col_scale = col;
    d->scaling.row_scale = row;
}

// Computes new factors into a block of their own and makes them the
// data's scaling; 0, or an error code with no scaling installed.
int scale_afresh(Model *model, ModelData *d, int flag, double inf) {
    Env *env = model->env;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    EnvArray<double> block;
    EnvArray<double> row_work;
    EnvArray<int32_t> marked;
    KSM_TRY(block.reserve(env, int64_t(n) + m));
    KSM_TRY(row_work.reserve(env, m));
    // The rescaling of tiny rows runs only for the automatic flag on a
    // linear objective without ObjScale.
    const bool tiny_rows = flag == -1 && d->num_qnzs == 0 && env->pv.ObjScale == 0.0 && m > 0;
    if (tiny_rows) KSM_TRY(marked.reserve(env, m));
    double w = 1.0;
    KSM_TRY(compute_and_apply(model, d, flag, inf, block.data(), row_work.data(), marked.data(),
                              &w));
    // Ownership moves to the data only after every step has succeeded. The row factors are the
    // tail of the same block, so col_scale alone is the pointer to free.
    double *factors = block.release();
    d->scaling.col_scale = factors;
    d->scaling.row_scale = factors + n;
    d->scaling.obj_scale = w;
    return 0;
}

}  // namespace

ScaleMatrix scale_matrix_of(ModelData *d, double inf) {
    return ScaleMatrix{d->num_constrs,   d->num_vars,     d->matrix.col_beg, d->matrix.col_len,
                       d->matrix.row_ind, d->matrix.coef, d->lin.lb,         d->lin.ub,
                       inf};
}

// A flag of 0 decides the column negation but applies no factors. Otherwise saved factors are
// reused if their length still fits, and new ones are computed if not.
int model_scale(Model *model, int flag) {
    ModelData *d = scaling_data(model);
    if (d == nullptr) return 0;
    Env *env = model->env;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    drop_row_copy(model, d);
    excluded_rows_swap_view(d);
    int rc = 0;
    if (n > 0) {
        decide_negation(model, d);
        if (flag != 0) {
            const int64_t total = int64_t(n) + m;
            // The length is the only test of fit. With 3 columns and 2 rows it is 5; a third row
            // makes the total 6 and the saved block is dropped, unless model_scale_new_rows has
            // extended it.
            if (d->scaling.saved != nullptr && d->scaling.saved_len == total) {
                // The factors set aside: the same scaling as before.
                double *block = d->scaling.saved;
                // The block passes from saved to col_scale, so it has one owner at a time and is
                // not freed twice.
                d->scaling.saved = nullptr;
                d->scaling.saved_len = 0;
                const double w = d->scaling.saved_obj_scale;
                apply_factors(d, block, block + n, w, inf, true);
                scale_objective_terms(d, block, w, inf, false);
                d->scaling.col_scale = block;
                d->scaling.row_scale = block + n;
                d->scaling.obj_scale = w;
            } else {
                env_free_clear(env, d->scaling.saved);
                d->scaling.saved_len = 0;
                rc = scale_afresh(model, d, flag, inf);
            }
        }
    }
    // The view of the excluded rows is swapped back whether or not the
    // scaling succeeded.
    if (rc == 0) print_scaled_statistics(model, d);
    excluded_rows_swap_view(d);
    return rc;
}

// Mode 0 without keep is a full reset: workspace, factors and saved factors all go. Other calls
// set the factors aside for the next model_scale. Modes up to 1 also undo the column negation,
// while higher modes leave the columns negated.
void model_unscale(Model *model, int mode) {
    ModelData *d = scaling_data(model);
    if (d == nullptr) return;
    Env *env = model->env;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const bool full_reset = mode == 0 && d->scaling.keep == 0;
    // The factors were applied with the excluded rows' view swapped in, so they are removed under
    // the same view and it is swapped back at the end.
    excluded_rows_swap_view(d);
    if (full_reset) {
        model_hooks()->simplex.workspace_free(&model->simplex);
        model_data_free(env, &model->workspace_data);
    }
    if (d->scaling.col_scale == nullptr || d->scaling.row_scale == nullptr) {
        if (full_reset) {
            d->scaling.obj_scale = 1.0;
            d->scaling.method = 0;
            env_free_clear(env, d->scaling.saved);
            d->scaling.saved_len = 0;
        }
    } else {
        const int32_t n = d->num_vars;
        const int32_t m = d->num_constrs;
        double *block = d->scaling.col_scale;
        // A nonpositive objective factor counts as 1.0, as remove_factors divides by it.
        const double w = d->scaling.obj_scale > 0.0 ? d->scaling.obj_scale : 1.0;
        remove_factors(d, block, block + n, w, inf);
        if (!full_reset) {
            env_free(env, d->scaling.saved);
            d->scaling.saved = block;
            d->scaling.saved_len = n + m;
            d->scaling.saved_obj_scale = w;
        } else {
            // A full reset forgets the scaling, a saved one included.
            env_free(env, block);
            env_free_clear(env, d->scaling.saved);
            d->scaling.saved_len = 0;
            d->scaling.method = 0;
        }
        d->scaling.obj_scale = 1.0;
        d->scaling.col_scale = nullptr;
        d->scaling.row_scale = nullptr;
        drop_row_copy(model, d);
    }
    if (mode <= 1) undo_negation(d);
    excluded_rows_swap_view(d);
}

// Extends a saved scaling to rows from first_row on, so that model_scale can reuse it. The
// coefficients must be unscaled, and the saved block must already have room for n + m entries, as
// nothing here enlarges it. With nothing to do, *smallest stays 1e100.
void model_scale_new_rows(ModelData *d, int32_t first_row, double *smallest) {
    if (smallest != nullptr) *smallest = 1e100;
    if (d == nullptr || d->scaling.saved == nullptr || first_row < 0 || first_row >= d->num_constrs)
        return;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    double *s = d->scaling.saved;
    double *t = d->scaling.saved + n;
    for (int32_t i = first_row; i < m; i++) t[i] = 0.0;
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j];
             p++) {
            const int32_t i = d->matrix.row_ind[p];
            if (i < first_row) continue;
            // Tracks the largest column-scaled magnitude in each new row. Entries 3 and -5 with
            // column factors 1 and 2 give 3 and 10, so the row's factor is derived from 1 / 10.
            const double v = std::fabs(d->matrix.coef[p] * s[j]);
            if (v > t[i]) t[i] = scale_clamp(v);
        }
    for (int32_t i = first_row; i < m; i++) {
        // A new row without nonzero entries still holds 0.0 and gets factor 1.0, which avoids a
        // division by zero.
        t[i] = t[i] == 0.0 ? 1.0 : scale_pow2down(1.0 / t[i]);
        if (smallest != nullptr && t[i] < *smallest) *smallest = t[i];
    }
    d->scaling.saved_len = n + m;
}

// Each vector may be null and is then skipped. Without installed factors nothing changes. Values
// move against the column factor and slacks with the row factor; the dual vectors also take the
// objective factor.
void solution_scale(Model *model, double *x, double *slack, double *d, double *y) {
    const ModelData *data = scaling_data(model);
    if (data == nullptr || data->scaling.col_scale == nullptr || data->scaling.row_scale == nullptr)
        return;
    const double *s = data->scaling.col_scale;
    const double *t = data->scaling.row_scale;
    const double w = data->scaling.obj_scale;
    for (int32_t j = 0; j < data->num_vars; j++) {
        if (x != nullptr) x[j] /= s[j];
        if (d != nullptr) d[j] *= w * s[j];
    }
    for (int32_t i = 0; i < data->num_constrs; i++) {
        if (slack != nullptr) slack[i] *= t[i];
        if (y != nullptr) y[i] = w * y[i] / t[i];
    }
}

void solution_unscale(Model *model, double *x, double *slack, double *d, double *y) {
    const ModelData *data = scaling_data(model);
    if (data == nullptr || data->scaling.col_scale == nullptr || data->scaling.row_scale == nullptr)
        return;
    // With s = 2, t = 4 and w = 0.5, a scaled x of 3 becomes 6, a slack of 8 becomes 2, a reduced
    // cost of 4 stays 4 and a row dual of 1 becomes 8.
    const double *s = data->scaling.col_scale;
    const double *t = data->scaling.row_scale;
    const double w = data->scaling.obj_scale;
    for (int32_t j = 0; j < data->num_vars; j++) {
        if (x != nullptr) x[j] *= s[j];
        if (d != nullptr) d[j] /= s[j] * w;
    }
    for (int32_t i = 0; i < data->num_constrs; i++) {
        if (slack != nullptr) slack[i] /= t[i];
        if (y != nullptr) y[i] = t[i] * y[i] / w;
    }
}

void row_vector_negate(Model *model, double *y) {
    const ModelData *data = scaling_data(model);
    if (data == nullptr || y == nullptr) return;
    for (int32_t i = 0; i < data->num_constrs; i++) y[i] = -y[i];
}

void solution_undo_negation(const ModelData *data, double *x, double *slack, double *d,
                            double *y) {
    if (data == nullptr) return;
    // Sign changes are their own inverse, so the same function serves both directions.
    if (data->cols_flipped == 1 && data->lin.inf_flags != nullptr)
        for (int32_t j = 0; j < data->num_vars; j++) {
            if (data->lin.inf_flags[j] != INF_FLAG_LOWER) continue;
            if (x != nullptr) x[j] = -x[j];
            if (d != nullptr) d[j] = -d[j];
        }
    for (int32_t i = 0; i < data->num_constrs; i++) {
        // Rows with sense '>' are held negated, so their slack and dual change sign as well.
        if (data->lin.sense[i] != '>') continue;
        if (slack != nullptr) slack[i] = -slack[i];
        if (y != nullptr) y[i] = -y[i];
    }
}

void model_solution_unscale(Model *model) {
    SolutionVectors *sv = model != nullptr ? model->solution_vectors : nullptr;
    if (sv == nullptr || sv->x == nullptr) return;
    solution_unscale(model, sv->x, sv->slack, sv->rc, sv->pi);
    // Together with the next call this flips the duals of all rows but the '>' ones, whose two
    // sign changes cancel: 3 goes to -3 and back to 3.
    row_vector_negate(model, sv->pi);
    solution_undo_negation(scaling_data(model), sv->x, sv->slack, sv->rc, sv->pi);
}

void model_solution_scale(Model *model) {
    SolutionVectors *sv = model != nullptr ? model->solution_vectors : nullptr;
    if (sv == nullptr || sv->x == nullptr) return;
    // The sign steps follow the factors here too, in the same order as in model_solution_unscale.
    // That still inverts it, because a sign change and a multiplication by a factor can be swapped
    // freely.
    solution_scale(model, sv->x, sv->slack, sv->rc, sv->pi);
    row_vector_negate(model, sv->pi);
    solution_undo_negation(scaling_data(model), sv->x, sv->slack, sv->rc, sv->pi);
}

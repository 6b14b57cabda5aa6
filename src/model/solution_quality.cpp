// Quality measures of a continuous solution (see solution_quality.h).
#include "model/solution_quality.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/excluded_rows.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// One measure while it is being computed: the first index of the largest
// value wins, and the sum adds the non-negative values.
struct Measure {
    // Starting at 0 keeps zero and negative values out of the maximum, so callers may pass a
    // signed margin without clamping it. The index stays -1 when no positive value arrives.
    double max = 0.0;
    double sum = 0.0;
    int32_t index = -1;
    void add(double v, int32_t where) {
        if (v > max) max = v, index = where;
        if (v > 0.0) sum += v;
    }
    // A value that counts for the maximum only.
    void add_max_only(double v, int32_t where) {
        if (v > max) max = v, index = where;
    }
};

void store(SolutionInfo *info, int which, const Measure &m) {
    info->quality_max[which] = m.max;
    info->quality_sum[which] = m.sum;
    info->quality_index[which] = m.index;
}

bool output_hidden(const Env *env) {
    return env->pv.OutputFlag < 0 ||
           (env->pv.OutputFlag == 0 && env->callbacks.callback == nullptr);
}

bool column_negated(const ModelData *d, int32_t j) {
    return d->cols_flipped == 1 && d->lin.inf_flags != nullptr &&
           d->lin.inf_flags[j] == INF_FLAG_LOWER;
}

// Violation of a dual y of a row by its sense.
double dual_sign_violation(char sense, double y) {
    // The result is a signed margin: for '<', y = -2 gives a violation of 2, while y = 3 gives -3,
    // which Measure ignores. An equality dual may have either sign.
    if (sense == '<') return -y;
    if (sense == '>') return y;
    return 0.0;
}

double primal_violation(char sense, double s) {
    // A '<' row is met by a slack >= 0 and a '>' row by a slack <= 0, so reported and recomputed
    // slacks must both follow that sign. A slack of -0.5 gives 0.5 for '<', 0.5 for '=' and 0 for
    // '>'.
    if (sense == '<') return s < 0.0 ? -s : 0.0;
    if (sense == '=') return std::fabs(s);
    return std::max(s, 0.0);
}

// Work arrays of one computation, all from the Env's allocator.
struct QualityWork {
    Env *env;
    double *x = nullptr;     // n, negated columns flipped
    double *lb = nullptr;    // n, bounds used
    double *ub = nullptr;
    double *cost = nullptr;  // n, costs used
    double *slack = nullptr;  // m + nq recomputed slacks
    double *dact = nullptr;  // n, dual activities
    // n: for a column whose value sits on an inner breakpoint of its
    // pieces, the change of its reduced cost (user units) on the piece
    // across it, else 0; `across_above` says that piece lies above.
    double *across = nullptr;
    bool *across_above = nullptr;
    // Runs on every return of the computation, so the error returns need no cleanup of their own.
    // Arrays not yet allocated reach env_free as null, which is why the members start as nullptr.
    ~QualityWork() {
        for (double *p : {x, lb, ub, cost, slack, dact, across}) env_free(env, p);
        env_free(env, across_above);
    }
};

double *alloc_doubles(Env *env, int64_t count) {
    // At least one element is requested, so callers can read a null result as out of memory even
    // when the model has no rows or columns.
    return static_cast<double *>(env_malloc(env, size_t(std::max<int64_t>(count, 1)) * sizeof(double)));
}

bool has_pieces(const ModelData *d) {
    return d->num_pwl_obj_vars > 0 && d->pwl.slope_beg != nullptr && d->pwl.slope_count != nullptr &&
           d->pwl.seg_x != nullptr && d->pwl.slopes != nullptr;
}

// The piece (index into the piece arrays) of column j with two or more
// pieces that holds the value u (data units): the first whose right end is
// at least u, else the last.
int32_t piece_of_value(const ModelData *d, int32_t j, double u) {
    // With right ends 2, 5 and 9, u = 2 gives the first piece, u = 2.5 the second and u = 20 the
    // last. The negated comparison below also carries a NaN on to the last piece.
    const int32_t f0 = d->pwl.slope_beg[j], last = f0 + d->pwl.slope_count[j] - 1;
    int32_t k = f0;
    while (k < last && !(u <= d->pwl.seg_x[k])) k++;
    return k;
}

// Bounds and cost of column j on piece k.
void use_piece(const ModelData *d, QualityWork *w, int32_t j, int32_t k) {
    // The left end of a piece is the right end of the one before it; only the first piece takes
    // the column's own lower bound. With right ends 2, 5 and 9, the second piece gets bounds 2 and
    // 5. All three results are in data units.
    w->lb[j] = k > d->pwl.slope_beg[j] ? d->pwl.seg_x[k - 1] : d->lin.lb[j];
    w->ub[j] = d->pwl.seg_x[k];
    w->cost[j] = d->pwl.slopes[k];
}

// Bounds and costs used: the model's, or around the current segment of a
// piecewise-linear objective.
void bounds_and_costs(const ModelData *d, QualityWork *w) {
    const int32_t n = d->num_vars;
    std::copy(d->lin.lb, d->lin.lb + n, w->lb);
    std::copy(d->lin.ub, d->lin.ub + n, w->ub);
    std::copy(d->lin.obj, d->lin.obj + n, w->cost);
    if (!has_pieces(d)) return;
    for (int32_t j = 0; j < n; j++) {
        if (d->pwl.slope_count[j] < 2) continue;
        // w->x is in user units, which are data units times the column scale, while breakpoints
        // are in data units. w->x must therefore be filled before this function runs.
        double c = d->scaling.col_scale != nullptr ? d->scaling.col_scale[j] : 1.0;
        use_piece(d, w, j, piece_of_value(d, j, w->x[j] / c));
    }
}

// Columns with pieces whose value sits on an inner breakpoint (within tol,
// data units): the simplex may leave such a column on either piece next to
// it, and reports the reduced cost of that piece.  The column is priced on
// the piece whose reduced cost matches the reported one (rc, null: the
// piece of bounds_and_costs), and the change of the reduced cost on the
// other piece goes into w->across for the dual measures.  `unit` converts
// a slope change of column j into user units.
template <typename Unit>
void breakpoint_pieces(const ModelData *d, QualityWork *w, const double *rc, double tol, Unit unit) {
    const int32_t n = d->num_vars;
    // Cleared before the early return, because the dual measures read w->across for models without
    // pieces too; 0 there means the column is not on a breakpoint.
    std::fill(w->across, w->across + n, 0.0);
    std::fill(w->across_above, w->across_above + n, false);
    if (!has_pieces(d)) return;
    for (int32_t j = 0; j < n; j++) {
        if (d->pwl.slope_count[j] < 2) continue;
        const double c = d->scaling.col_scale != nullptr ? d->scaling.col_scale[j] : 1.0;
        const double u = w->x[j] / c;
        const int32_t f0 = d->pwl.slope_beg[j], last = f0 + d->pwl.slope_count[j] - 1;
        const int32_t k = piece_of_value(d, j, u);
        int32_t other = -1;
        // Both ends are tested because piece_of_value gives the lower piece at the breakpoint
        // itself and the upper one for a value slightly beyond it. The tolerance is in user units,
        // hence the division by c.
        if (k < last && std::fabs(u - d->pwl.seg_x[k]) <= tol / c)
            other = k + 1;
        else if (k > f0 && std::fabs(u - d->pwl.seg_x[k - 1]) <= tol / c)
            other = k - 1;
        if (other < 0) continue;
        double delta = unit(j, d->pwl.slopes[other] - d->pwl.slopes[k]);
        bool above = other > k;
        // Example: slopes 1 and 3 without scaling, the column priced on the lower piece with dact
        // -2, and a reported cost of 0. Then delta is 2, and 0 matches better than -2, so the
        // upper piece is taken: dact becomes 0, delta -2, and the piece across now lies below.
        // Bounds, cost and dact must move together, as the dual measures combine them.
        if (rc != nullptr && std::fabs(w->dact[j] + delta - rc[j]) < std::fabs(w->dact[j] - rc[j])) {
            use_piece(d, w, j, other);
            w->dact[j] += delta;
            delta = -delta;
            above = !above;
        }
        w->across[j] = delta;
        w->across_above[j] = above;
    }
}

}  // namespace

int solution_quality_current(Env *env, const SolutionInfo *info) {
    if (info == nullptr || info->quality_state <= 0) return 0;
    if (info->quality_state == 2) return 1;
    return output_hidden(env) ? 1 : 0;
}

// Works with scaled costs and coefficients and unscales at the end. The dual array is copied, so
// duals is left unchanged, but out is written before x is read, so the two must not overlap.
int solution_dual_activities(Model *model, const double *duals, double *out, const double *x,
                             const double *costs) {
    const ModelData *d = solution_working_data(model);
    const int32_t n = d->num_vars, m = d->num_constrs;
    const bool scaled = d->scaling.col_scale != nullptr;
    const double e = scaled && d->scaling.obj_scale != 0.0 ? d->scaling.obj_scale : 1.0;
    double *y = alloc_doubles(model->env, m);
    if (y == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t i = 0; i < m; i++) {
        y[i] = d->lin.sense[i] == '>' ? -duals[i] : duals[i];
        // A user dual becomes a scaled one by multiplying by the objective scale and dividing by
        // the row scale; the division by col_scale * e after the column sum undoes the rest. With
        // coefficient 6, row scale 2, column scale 3, e = 4 and dual 5, y is 10, the product 60
        // and the result 60 / 12 = 5.
        if (scaled)
            y[i] = y[i] * e / (d->scaling.row_scale != nullptr ? d->scaling.row_scale[i] : 1.0);
    }
    const double *c = costs != nullptr ? costs : d->lin.obj;
    for (int32_t j = 0; j < n; j++) {
        double sum = c[j];
        int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        for (int64_t k = d->matrix.col_beg[j]; k < end; k++)
            sum += d->matrix.coef[k] * y[d->matrix.row_ind[k]];
        if (scaled) sum /= d->scaling.col_scale[j] * e;
        if (column_negated(d, j)) sum = -sum;
        out[j] = sum;
    }
    env_free(model->env, y);
    // Each stored entry stands for the term 0.5 q x_r x_cc, so it adds to the gradient of both
    // variables. For q = 4, x_r = 3 and x_cc = 5, out[r] grows by 10 and out[cc] by 6. A diagonal
    // entry hits the same slot twice, giving q x.
    if (x != nullptr) {
        for (int32_t k = 0; k < d->num_qnzs; k++) {
            int32_t r = d->quad.q_row[k], cc = d->quad.q_col[k];
            double q = d->quad.q_val[k];
            if (scaled) {
                double denom = d->scaling.col_scale[r] * 2.0 * e * d->scaling.col_scale[cc];
                out[r] += q * x[cc] / denom;
                out[cc] += q * x[r] / denom;
            } else {
                out[r] += 0.5 * q * x[cc];
                out[cc] += 0.5 * q * x[r];
            }
        }
    }
    return 0;
}

// Primal measures come first and are stored before any dual work, so they survive a later error
// return. The dual part then prices the columns, settles the breakpoint pieces and only after that
// measures residuals, signs and complementarity.
int solution_quality_compute(Model *model, const double *x_in, const double *duals,
                             const double *slacks, const double *rc, SolutionInfo *info) {
    Env *env = model->env;
    const ModelData *d = solution_working_data(model);
    // Rows and columns are counted in the working data, quadratic constraints in the model data.
    // Slacks and duals are laid out as m linear entries followed by nq quadratic ones.
    const int32_t n = d->num_vars, m = d->num_constrs, nq = model->data->num_qconstrs;
    const bool scaled = d->scaling.col_scale != nullptr;
    const double e = scaled && d->scaling.obj_scale != 0.0 ? d->scaling.obj_scale : 1.0;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double tol = env->pv.FeasibilityTol;
    auto cf = [&](int32_t j) { return scaled ? d->scaling.col_scale[j] : 1.0; };
    auto rf = [&](int32_t i) {
        return d->scaling.row_scale != nullptr ? d->scaling.row_scale[i] : 1.0;
    };

    QualityWork w{env};
    w.x = alloc_doubles(env, n);
    w.lb = alloc_doubles(env, n);
    w.ub = alloc_doubles(env, n);
    w.cost = alloc_doubles(env, n);
    w.slack = alloc_doubles(env, int64_t(m) + nq);
    if (w.x == nullptr || w.lb == nullptr || w.ub == nullptr || w.cost == nullptr || w.slack == nullptr)
        return ERR_OUT_OF_MEMORY;
    // The sign change comes before pieces are chosen and slacks recomputed; later steps read w.x
    // instead of x_in.
    for (int32_t j = 0; j < n; j++) w.x[j] = column_negated(d, j) ? -x_in[j] : x_in[j];
    const double *x = w.x;
    bounds_and_costs(d, &w);
    solution_row_slacks(model, x, w.slack, 1);
    if (nq > 0) solution_qconstr_slacks(model, x, w.slack + m);
    // Violations and complementarity use the reported slacks when there are some. The recomputed
    // ones are still needed, as the residual is the gap between the two.
    const double *s = slacks != nullptr ? slacks : w.slack;

    // Primal measures.
    double max_vio = 0.0;
    if (slacks != nullptr) {
        Measure res, sres;
        for (int32_t i = 0; i < m; i++) {
            if (excluded_rows_contains(d, i)) continue;
            double rho = std::fabs(slacks[i] - w.slack[i]);
            res.add(rho, i);
            sres.add(rho * rf(i), i);
        }
        store(info, QUALITY_CONSTR_RESIDUAL, res);
        store(info, QUALITY_CONSTR_SRESIDUAL, sres);
        max_vio = res.max;
    }
    Measure cv, scv;
    for (int32_t i = 0; i < m; i++) {
        double v = primal_violation(d->lin.sense[i], s[i]);
        cv.add(v, i);
        scv.add(v * rf(i), i);
    }
    // Only the worst quadratic violation is known, so it may raise the maximum but is kept out of
    // the sum. The scaled constraint measure covers linear rows alone.
    if (nq > 0) {
        double v;
        int idx;
        solution_max_qconstr_violation(model, x, &v, &idx);
        if (idx >= 0) cv.add_max_only(v, m + idx);
    }
    if (model->data->num_bilinear > 0) {
        double v;
        int idx;
        solution_max_bilinear_violation(model, x, &v, &idx);
        if (idx >= 0) cv.add_max_only(v, m + nq + idx);
    }
    Measure bv, sbv;
    for (int32_t j = 0; j < n; j++) {
        // Bounds are scaled up to user units for the comparison, and the violation is divided by c
        // for the scaled measure. With lb = 2, c = 0.5 and x = 0.75, the bound is 1, the violation
        // 0.25 and its scaled value 0.5. On a column with pieces these are the bounds of its
        // current piece.
        double c = cf(j), v = 0.0;
        if (x[j] < w.lb[j] * c && w.lb[j] > -inf)
            v = w.lb[j] * c - x[j];
        else if (x[j] > w.ub[j] * c && w.ub[j] < inf)
            v = x[j] - w.ub[j] * c;
        bv.add(v, j);
        sbv.add(v / c, j);
    }
    store(info, QUALITY_CONSTR_VIO, cv);
    store(info, QUALITY_CONSTR_SVIO, scv);
    store(info, QUALITY_BOUND_VIO, bv);
    store(info, QUALITY_BOUND_SVIO, sbv);
    max_vio = std::max({max_vio, bv.max, cv.max});
    info->max_vio = max_vio;
    if (duals == nullptr) return 0;
    if (model->data->num_bilinear > 0 || model->data->num_nlfunc > 0) return ERR_INVALID_ARGUMENT;

    // Dual measures.
    w.dact = alloc_doubles(env, n);
    if (w.dact == nullptr) return ERR_OUT_OF_MEMORY;
    // w.cost carries the slope of the current piece for columns with pieces, so the linear
    // objective of the data would give wrong reduced costs there.
    int rc_code = solution_dual_activities(model, duals, w.dact,
                                           model_has_q_objective(model) ? x : nullptr, w.cost);
    if (rc_code != 0) return rc_code;
    w.across = alloc_doubles(env, n);
    w.across_above = static_cast<bool *>(env_malloc(env, size_t(std::max(n, 1)) * sizeof(bool)));
    if (w.across == nullptr || w.across_above == nullptr) return ERR_OUT_OF_MEMORY;
    {
        const double *rcn = nullptr;
        double *flipped = nullptr;
        if (rc != nullptr) {
            // The reported reduced costs in the sign of the columns' data.
            flipped = alloc_doubles(env, n);
            if (flipped == nullptr) return ERR_OUT_OF_MEMORY;
            for (int32_t j = 0; j < n; j++) flipped[j] = column_negated(d, j) ? -rc[j] : rc[j];
            rcn = flipped;
        }
        // A slope change in user units, as the dual activities are.
        breakpoint_pieces(d, &w, rcn, tol, [&](int32_t j, double ds) {
            // The same divisor as in solution_dual_activities, so the change can be added to
            // w.dact directly: a slope change of 12 with column scale 3 and e = 2 is 2 in user
            // units.
            double v = scaled ? ds / (d->scaling.col_scale[j] * e) : ds;
            return column_negated(d, j) ? -v : v;
        });
        env_free(env, flipped);
    }
    // The dual activities hold no terms from quadratic constraints, so with such constraints the
    // difference from the reported reduced costs would not be a residual. This runs after
    // breakpoint_pieces, so a column on a breakpoint is compared on its better matching piece.
    if (rc != nullptr && nq == 0) {
        Measure dr, sdr;
        for (int32_t j = 0; j < n; j++) {
            double r = column_negated(d, j) ? -rc[j] : rc[j];
            double delta = std::fabs(w.dact[j] - r);
            dr.add(delta, j);
            sdr.add(delta * cf(j) * e / (std::fabs(r) + 1.0), j);
        }
        store(info, QUALITY_DUAL_RESIDUAL, dr);
        store(info, QUALITY_DUAL_SRESIDUAL, sdr);
        max_vio = std::max(max_vio, dr.max);
    }
    // Chooses between two tests: the sign of the reduced cost at the bound a column sits on, or
    // complementarity products for solutions that need not sit on bounds.
    const bool basic = model->solution_vectors == nullptr || model->simplex != nullptr;
    Measure dv, sdv, cpl;
    for (int32_t j = 0; j < n; j++) {
        double c = cf(j), lb = w.lb[j], ub = w.ub[j], xj = x[j];
        // A column whose range is within the tolerance is as good as fixed, and a fixed column's
        // reduced cost may have either sign.
        if (!(ub - lb > tol / c)) continue;
        double rho = rc != nullptr ? (column_negated(d, j) ? -rc[j] : rc[j]) : w.dact[j];
        bool has_lb = lb > -inf, has_ub = ub < inf;
        double v = 0.0;
        if (basic) {
            // Between its bounds a column needs a zero reduced cost, at its lower bound one >= 0,
            // at its upper bound one <= 0. With bounds 0 and 10 and rho = -3, x = 0 gives a
            // violation of 3, x = 5 also 3, and x = 10 gives -3, which is ignored.
            bool upper_inactive = !has_ub || ub * c - xj >= tol;
            bool lower_inactive = !has_lb || xj - lb * c >= tol;
            if (upper_inactive && lower_inactive)
                v = std::fabs(rho);
            else if (upper_inactive)
                v = -rho;
            else
                v = rho;
        } else if (!has_lb && !has_ub) {
            v = std::fabs(rho);
            cpl.add(std::fabs(rho * xj), j);
        } else if (!has_lb) {
            // A negative reduced cost is backed by the upper bound, so it is charged as distance
            // times rho, which is >= 0 inside the bound. A positive one has no lower bound to back
            // it and is a dual violation.
            if (rho < 0.0)
                cpl.add((xj - ub * c) * rho, j);
            else
                v = rho;
        } else if (!has_ub) {
            if (rho <= 0.0)
                v = -rho;
            else
                cpl.add((xj - lb * c) * rho, j);
        } else if (rho >= 0.0) {
            // Dividing by rho, the test below asks whether x lies within 10 of the lower bound.
            // With rho = 2, a distance of 4 adds 8 to complementarity, while a distance of 15
            // gives 30 > 20 and counts rho itself as a violation.
            double t = (xj - lb * c) * rho;
            if (t <= 10.0 * rho)
                cpl.add(t, j);
            else
                v = rho;
        } else {
            // The mirror case at the upper bound: both factors are negative inside the bounds, so
            // t is >= 0 and -10 * rho is the positive limit.
            double t = (xj - ub * c) * rho;
            if (t <= -10.0 * rho)
                cpl.add(t, j);
            else
                v = -rho;
        }
        if (basic && w.across[j] != 0.0) {
            // On a breakpoint: the piece across it must not pay either.
            const double other = rho + w.across[j];
            v = std::max(v, w.across_above[j] ? -other : other);
        }
        dv.add(v, j);
        sdv.add(v * c * e, j);
    }
    // Row duals share the measures with the columns, so their indices start at n and those of
    // quadratic constraints at n + m. Fixed tie order follows: on equal values a column wins over
    // a row.
    for (int32_t i = 0; i < m; i++) {
        double v = dual_sign_violation(d->lin.sense[i], duals[i]);
        dv.add(v, n + i);
        sdv.add(v * e / rf(i), n + i);
        if (!basic) cpl.add(std::fabs(duals[i] * s[i]), n + i);
    }
    if (!scaled) {
        for (int32_t i = 0; i < nq; i++) {
            double y = duals[m + i];
            double v = dual_sign_violation(model->data->quad.qc_sense[i], y);
            dv.add(v, n + m + i);
            sdv.add(v, n + m + i);
            cpl.add(std::fabs(y * s[m + i]), n + m + i);
        }
    }
    store(info, QUALITY_DUAL_VIO, dv);
    store(info, QUALITY_DUAL_SVIO, sdv);
    store(info, QUALITY_COMPL_VIO, cpl);
    // max_vio gathers unscaled maxima only, including any residuals taken above.
    max_vio = std::max({max_vio, dv.max, cpl.max});
    info->max_vio = max_vio;
    // State 1 marks measures made while output was hidden; solution_quality_current accepts them
    // only as long as it stays hidden. Primal-only calls and non-basic solutions leave the state
    // as it was.
    if (basic) info->quality_state = output_hidden(env) ? 1 : 2;
    return 0;
}

int solution_quality_compute_user(Model *model, const double *x, const double *duals,
                                  const double *slacks, const double *rc, SolutionInfo *info) {
    Env *env = model->env;
    const int32_t n = model->data->num_vars;
    const int64_t rows = int64_t(model->data->num_constrs) + model->data->num_qconstrs;
    const double sense = model->data->model_sense == -1 ? -1.0 : 1.0;
    double *y = nullptr, *r = nullptr;
    if (duals != nullptr) {
        y = alloc_doubles(env, rows);
        if (y == nullptr) return ERR_OUT_OF_MEMORY;
        // When minimizing, a '<' row with Pi = -2 becomes y = 2, which dual_sign_violation
        // accepts; when maximizing, Pi = 2 also becomes 2. Quadratic duals follow the linear ones
        // and are turned alike.
        for (int64_t i = 0; i < rows; i++) y[i] = -sense * duals[i];
    }
    if (rc != nullptr) {
        r = alloc_doubles(env, n);
        if (r == nullptr) {
            env_free(env, y);
            return ERR_OUT_OF_MEMORY;
        }
        for (int32_t j = 0; j < n; j++) r[j] = sense * rc[j];
    }
    const int code = solution_quality_compute(model, x, y, slacks, r, info);
    // The copies are needed only during the call, since info receives the measures and not the
    // arrays. A null y or r has told the computation that the values were not given.
    env_free(env, y);
    env_free(env, r);
    return code;
}

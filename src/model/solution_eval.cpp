// Measuring a point against the model (see solution_eval.h).
#include "model/solution_eval.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/excluded_rows.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/row_matrix.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Compared by exact equality wherever an entry may lack a value, so it has to be passed on
// untouched: once it is scaled or added to, the tests below no longer recognise it.
constexpr double UNDEF = MODEL_UNDEFINED;
constexpr double INF_BOUND = MODEL_INF_BOUND;

// Points are in user units while the stored data may be scaled. Dividing by this factor takes a
// stored coefficient back to user units; dividing a point's value by it takes that value into the
// units of the stored bounds.
double col_factor(const ModelData *d, int32_t j) {
    return d->scaling.col_scale != nullptr ? d->scaling.col_scale[j] : 1.0;
}

double row_factor(const ModelData *d, int32_t i) {
    return d->scaling.row_scale != nullptr ? d->scaling.row_scale[i] : 1.0;
}

// A candidate violation against the running best; returns true when it
// exceeds the cap and the scan must stop.  The best never exceeds the cap
// while the scan goes on, so a candidate above the cap is also the best.
bool take_candidate(double v, int32_t where, double cap, double *best, int32_t *best_index) {
    // The strict comparison keeps the first index on a tie: 0.2 at index 3 and again at index 5
    // leaves index 3. A NaN candidate fails both comparisons, so it neither becomes the best nor
    // stops the scan.
    if (v > *best) {
        *best = v;
        *best_index = where;
    }
    return v > cap;
}

// Violation from a slack by the sense, in the user's sign (rhs - activity).
double slack_violation(char sense, double slack) {
    // With rhs 5 and activity 7 the slack is -2: a '<' row is violated by 2, a '>' row by nothing.
    // The slack must come from solution_row_slacks with user_sign set, otherwise '>' rows are
    // judged the wrong way round.
    if (sense == '<') return slack < 0.0 ? -slack : 0.0;
    if (sense == '=') return std::fabs(slack);
    return slack > 0.0 ? slack : 0.0;
}

// The objective contribution of variable j under its piecewise-linear
// segments (u already divided by the column factor).
double pwl_term(const ModelData *d, int32_t j, double u) {
    // Segment k covers the points up to b[k] and has the value s[k] * u + t[k]. The variable needs
    // at least one segment, which the caller checks; with none, last would lie before f0.
    int32_t f0 = d->pwl.slope_beg[j];
    int32_t n = d->pwl.slope_count[j];
    int32_t last = f0 + n - 1;
    const double *b = d->pwl.seg_x;
    const double *s = d->pwl.slopes;
    const double *t = d->pwl.seg_y;
    int32_t k = f0;
    while (k <= last && !(u <= b[k])) k++;
    // Beyond the last breakpoint the last segment is extended, so b[last] does not limit u.
    if (k > last) return s[last] * u + t[last];
    double term = s[k] * u + t[k];
    // Within 1e-6 of a breakpoint the cheaper neighbour counts, so a tiny error in x does not pay
    // for a jump. With b = {1, 5}, s = {2, 3}, t = {0, 4} and u = 1.0000001, segment 1 gives about
    // 7, segment 0 about 2, and 2 is returned.
    if (k < last && b[k] - u < 1e-6) term = std::min(term, s[k + 1] * u + t[k + 1]);
    if (k > f0 && u - b[k - 1] < 1e-6) term = std::min(term, s[k - 1] * u + t[k - 1]);
    return term;
}

bool has_pwl_segments(const ModelData *d) {
    return d->num_pwl_obj_vars > 0 && d->pwl.slope_beg != nullptr &&
           d->pwl.slope_count != nullptr && d->pwl.seg_x != nullptr && d->pwl.slopes != nullptr &&
           d->pwl.seg_y != nullptr;
}

// Calls fn(term) for every term of the objective (linear or piecewise part,
// then quadratic part), in the scaled units of the model data.
template <typename Fn>
void for_each_objective_term(const ModelData *d, const double *x, Fn fn) {
    // Makes exactly num_vars + num_qnzs calls, zero terms included. objective_value_without_nl
    // sizes its buffer by that number, so a term added or left out here must be matched there. The
    // objective constant and the division by obj_scale are left to the callers.
    const bool scaled = d->scaling.col_scale != nullptr;
    const bool pwl = has_pwl_segments(d);
    for (int32_t j = 0; j < d->num_vars; j++) {
        double c = col_factor(d, j);
        double term;
        // A variable with segments takes its whole cost from them; its linear coefficient is not
        // added on top.
        if (pwl && d->pwl.slope_count[j] >= 1)
            term = pwl_term(d, j, x[j] / c);
        else
            term = scaled ? x[j] * d->lin.obj[j] / c : x[j] * d->lin.obj[j];
        fn(term);
    }
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        int32_t r = d->quad.q_row[k], cc = d->quad.q_col[k];
        // The quadratic part is half of x'Qx over the stored entries: a diagonal entry 2 with x =
        // 3 gives 0.5 * 2 * 9 = 9.
        double term = 0.5 * d->quad.q_val[k] * x[r] * x[cc];
        if (scaled) term /= col_factor(d, r) * col_factor(d, cc);
        fn(term);
    }
}

// Accurate sum of n extended values: sorted, then the negative and the
// non-negative values added from the sign change outwards with a
// compensated accumulation.  Reorders the array.
long double sum_exact(long double *v, int64_t n) {
    if (n == 0) return 0.0L;
    if (n == 1) return v[0];
    if (n == 2) return v[0] + v[1];
    std::sort(v, v + n);
    // First position of a value not below zero: everything before it is negative, and the values
    // next to it on both sides are the smallest in magnitude.
    int64_t split = std::lower_bound(v, v + n, 0.0L) - v;
    long double sum = 0.0L, comp = 0.0L;
    // The rounding error of each addition is recovered from whichever operand is larger and
    // gathered in comp. For {-1e20, 1, 1e20} the 1 can vanish from sum, but it is then kept in
    // comp, and sum + comp still returns 1.
    auto add = [&](long double value) {
        long double t = sum + value;
        if (std::fabs(sum) >= std::fabs(value))
            comp += (sum - t) + value;
        else
            comp += (value - t) + sum;
        sum = t;
    };
    int64_t lo = split - 1, hi = split;
    while (lo >= 0 || hi < n) {
        // Taking one value from each side in turn lets opposite signs cancel early, which keeps
        // the partial sum small.
        if (lo >= 0) add(v[lo--]);
        if (hi < n) add(v[hi++]);
    }
    return sum + comp;
}

// Sum over the stored row i of a * x, using the row-wise copy when present.
double row_activity(Model *model, const double *x, int32_t i) {
    ModelData *d = model->data;
    // The first call may build the row-wise copy, so this changes the model's data although it
    // only reads the point. No scale factor is divided out: the sum is in the units of the stored
    // coefficients, and every variable of the row needs a value.
    if (d->matrix.row_beg == nullptr && d->num_constrs > 0) build_row_matrix(model);
    double sum = 0.0;
    if (d->matrix.row_beg != nullptr && d->matrix.row_end != nullptr) {
        for (int64_t e = d->matrix.row_beg[i]; e < d->matrix.row_end[i]; e++)
            sum += d->matrix.row_coef[e] * x[d->matrix.row_col[e]];
        return sum;
    }
    // Without the row-wise copy (it could not be built): scan the columns.
    for (int32_t j = 0; j < d->num_vars; j++) {
        int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        for (int64_t e = d->matrix.col_beg[j]; e < end; e++)
            if (d->matrix.row_ind[e] == i) sum += d->matrix.coef[e] * x[j];
    }
    return sum;
}

// -rhs plus the linear terms of quadratic constraint i, or UNDEF when a
// variable has no value.
double qconstr_linear_part(const ModelData *d, const double *x, int32_t i) {
    // Starts from -rhs, so the result is activity minus rhs, positive for an excess. That is the
    // opposite sign of the slacks computed by solution_qconstr_slacks.
    double f = -d->quad.qc_rhs[i];
    for (int32_t e = d->quad.qc_lbeg[i]; e < d->quad.qc_lbeg[i + 1]; e++) {
        double xv = x[d->quad.qc_lind[e]];
        if (xv == UNDEF) return UNDEF;
        f += d->quad.qc_lval[e] * xv;
    }
    return f;
}

// b is activity minus rhs. Unlike linear rows, '>' quadratic constraints are stored with the
// user's sign, which is why this sense needs a branch of its own.
double qconstr_by_sense(char sense, double b) {
    if (sense == '<') return std::max(b, 0.0);
    if (sense == '>') return std::max(-b, 0.0);
    return std::fabs(b);
}

// The violation of quadratic constraint i recomputed so that the largest
// positive and negative square terms are combined before they are added.
double qconstr_violation_recomputed(const ModelData *d, const double *x, int32_t i) {
    // Every variable of the constraint must have a value; solution_max_qconstr_violation makes
    // sure of it by skipping constraints whose plain violation is UNDEF. In the scan below, t and
    // u are the largest roots sqrt(|q|) * |x| among the positive and the negative squares, o and m
    // their entries.
    double f = qconstr_linear_part(d, x, i);
    int32_t qb = d->quad.qc_qbeg[i], qe = d->quad.qc_qbeg[i + 1];
    double t = 0.0, u = 0.0;
    int32_t o = -1, m = -1;
    for (int32_t e = qb; e < qe; e++) {
        if (d->quad.qc_qrow[e] != d->quad.qc_qcol[e]) continue;
        double q = d->quad.qc_qval[e];
        double xv = std::fabs(x[d->quad.qc_qrow[e]]);
        if (q > 0.0) {
            double g = std::sqrt(q) * xv;
            if (g > t) t = g, o = e;
        } else if (q < 0.0) {
            double g = std::sqrt(-q) * xv;
            if (g > u) u = g, m = e;
        }
    }
    int32_t paired_a = -1, paired_b = -1;
    // Pairing only pays when a root exceeds 1e5, where the squares pass 1e10 and subtracting them
    // loses digits. The larger root is kept in t, and sign_a selects the squares of the opposite
    // sign, among which the root nearest to t is sought.
    if (o >= 0 && m >= 0 && (t > 1e5 || u > 1e5)) {
        double sign_a = -1.0;
        if (!(t > u)) {
            sign_a = 1.0;
            t = u;
            o = m;
        }
        int32_t w = -1;
        double best = 0.0, best_g = 0.0;
        for (int32_t e = qb; e < qe; e++) {
            if (d->quad.qc_qrow[e] != d->quad.qc_qcol[e]) continue;
            double qa = d->quad.qc_qval[e] * sign_a;
            if (!(qa > 0.0)) continue;
            double g = std::sqrt(qa) * std::fabs(x[d->quad.qc_qrow[e]]);
            double dist = std::min(std::fabs(g - t), g + t);
            if (w < 0 || dist < best) best = dist, best_g = g, w = e;
        }
        if (w >= 0) {
            // The difference of two squares is formed as a product, so the large squares never
            // appear. For x0^2 - x1^2 with x0 = 1e9 + 1 and x1 = 1e9, it adds (-1) * (2000000001 *
            // -1) = 2000000001 exactly, while squares rounded to double near 1e18 are multiples of
            // 128.
            f += (best_g - t) * ((best_g + t) * sign_a);
            paired_a = o;
            paired_b = w;
        }
    }
    for (int32_t e = qb; e < qe; e++) {
        // The paired entries are already in f. Without a pair both indices are -1, match no entry,
        // and this becomes the plain sum.
        if (e == paired_a || e == paired_b) continue;
        f += d->quad.qc_qval[e] * x[d->quad.qc_qrow[e]] * x[d->quad.qc_qcol[e]];
    }
    char sense = d->quad.qc_sense[i];
    if (sense == '<') return std::max(f, 0.0);
    if (sense == '>') return std::max(-f, 0.0);
    return std::max(-f, f);
}

}  // namespace

// Linear rows, bounds and the objective value are measured on this data, whereas quadratic,
// bilinear, SOS and cone parts are read from model->data. The point passed in must have the
// columns of the data it is measured on.
ModelData *solution_working_data(Model *model) {
    return model->dual_data != nullptr ? model->dual_data : model->data;
}

// Fills all m entries of out by walking the columns. A stored coefficient carries both factors:
// with a = 3, column factor 2 and row factor 4 it is 24, and x = 5 gives 24 * 5 * 0.5 = 60, then
// 60 / 4 = 15 = 3 * 5.
int solution_row_activities(Model *model, const double *x, double *out) {
    const ModelData *d = solution_working_data(model);
    const int32_t m = d->num_constrs;
    std::fill(out, out + m, 0.0);
    for (int32_t j = 0; j < d->num_vars; j++) {
        double xj = x[j];
        double inv_c = 1.0 / col_factor(d, j);
        int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        for (int64_t e = d->matrix.col_beg[j]; e < end; e++) {
            int32_t i = d->matrix.row_ind[e];
            // A variable without a value makes every row it has an entry in UNDEF, and the test
            // below keeps the row that way whatever later columns would add.
            if (xj == UNDEF) {
                out[i] = UNDEF;
            } else if (out[i] != UNDEF) {
                out[i] += d->matrix.coef[e] * xj * inv_c;
            }
        }
    }
    if (d->scaling.row_scale != nullptr)
        for (int32_t i = 0; i < m; i++)
            if (out[i] != UNDEF) out[i] /= d->scaling.row_scale[i];
    return 0;
}

int solution_row_slacks(Model *model, const double *x, double *out, int user_sign) {
    if (out == nullptr) return 0;
    const ModelData *d = solution_working_data(model);
    solution_row_activities(model, x, out);
    for (int32_t i = 0; i < d->num_constrs; i++) {
        if (out[i] == UNDEF) continue;
        out[i] = d->lin.rhs[i] / row_factor(d, i) - out[i];
        // '>' rows are stored negated, as '<' rows. x >= 3 is held as -x <= -3; at x = 1 the
        // stored slack is -3 + 1 = -2, and the flip gives the user's rhs - activity = 2.
        if (user_sign && d->lin.sense[i] == '>') out[i] = -out[i];
    }
    return 0;
}

int solution_qconstr_slacks(Model *model, const double *x, double *out) {
    const ModelData *d = model->data;
    for (int32_t i = 0; i < d->num_qconstrs; i++) {
        // The slack is rhs minus activity for every sense, so a violated '>' constraint shows a
        // positive one. Once a variable without a value turns s into UNDEF, the loop conditions
        // end both scans and UNDEF is reported.
        double s = d->quad.qc_rhs[i];
        for (int32_t e = d->quad.qc_lbeg[i]; e < d->quad.qc_lbeg[i + 1] && s != UNDEF; e++) {
            double xv = x[d->quad.qc_lind[e]];
            s = xv == UNDEF ? UNDEF : s - d->quad.qc_lval[e] * xv;
        }
        for (int32_t e = d->quad.qc_qbeg[i]; e < d->quad.qc_qbeg[i + 1] && s != UNDEF; e++) {
            double xr = x[d->quad.qc_qrow[e]], xc = x[d->quad.qc_qcol[e]];
            s = (xr == UNDEF || xc == UNDEF) ? UNDEF : s - d->quad.qc_qval[e] * xr * xc;
        }
        out[i] = s;
    }
    return 0;
}

double solution_bilinear_slack(Model *model, const double *x, int index) {
    const ModelData *d = model->data;
    double s = d->quad.bl_rhs[index];
    for (int32_t e = d->quad.bl_beg[index]; e < d->quad.bl_beg[index + 1]; e++) {
        double xv = x[d->quad.bl_ind[e]];
        if (xv == UNDEF) return UNDEF;
        s -= d->quad.bl_val[e] * xv;
    }
    // The two factors of product i sit side by side at 2i and 2i + 1, so constraint 3 reads
    // entries 6 and 7.
    double xp = x[d->quad.bl_factor[2 * index]], xq = x[d->quad.bl_factor[2 * index + 1]];
    if (xp == UNDEF || xq == UNDEF) return UNDEF;
    return s - d->quad.bl_coef[index] * xp * xq;
}

int solution_bilinear_slacks(Model *model, const double *x, double *out) {
    for (int32_t i = 0; i < model->data->num_bilinear; i++) out[i] = solution_bilinear_slack(model, x, i);
    return 0;
}

// Adds the terms plainly and charges 1e-16 of each term's size as possible rounding error, which
// tells objective_value_without_nl whether the sum is good enough. The nonlinear term is not
// included.
double solution_objective_with_error(Model *model, const double *x, double *error) {
    const ModelData *d = solution_working_data(model);
    double value = 0.0;
    double err = 1e-16 * std::fabs(d->lin.obj_con);
    for_each_objective_term(d, x, [&](double term) {
        value += term;
        err += 1e-16 * std::fabs(term);
    });
    // The objective factor applies only together with column scaling, and a zero factor is skipped
    // rather than divided by.
    if (d->scaling.col_scale != nullptr && d->scaling.obj_scale != 0.0)
        value /= d->scaling.obj_scale;
    if (error != nullptr) *error = err;
    return value + d->lin.obj_con;
}

double solution_objective_fast(Model *model, const double *x) {
    return solution_objective_with_error(model, x, nullptr);
}

namespace {

// The nonlinear objective term at x in the stored (minimising) sense: the
// model sense times the expression's value; 0 without such a term.
int nl_objective_term(const Model *model, const double *x, double *term) {
    *term = 0.0;
    // The sense is multiplied in because the linear and quadratic parts are already held in
    // minimising form: a maximised expression worth 4 contributes -4.
    const ModelData *d = model->data;
    if (d == nullptr || d->nl.obj_set == 0 || d->nl.store == nullptr ||
        d->nl.store->objective == nullptr || d->nl.store->objective->node_count <= 0)
        return 0;
    double v = 0.0;
    KSM_TRY(nl_expr_value(model->env, d->nl.store->objective, x, &v));
    *term = (d->model_sense == -1 ? -1.0 : 1.0) * v;
    return 0;
}

int objective_value_without_nl(Model *model, const double *x, double *value) {
    const ModelData *d = solution_working_data(model);
    double err = 0.0;
    double v = solution_objective_with_error(model, x, &err);
    *value = v;
    // Recomputes when cancellation may have eaten the digits. Terms 1e12, -1e12 and 1 give v = 1
    // and an error of about 2e-4, above the limit of 2e-6. Written as a negated test, it keeps the
    // first value when the error is NaN.
    if (!(err > 1e-6 * std::fabs(v) + 1e-6)) return 0;

    int64_t n = int64_t(d->num_vars) + d->num_qnzs;
    // One slot per term, in a buffer of its own because sum_exact reorders it. If the allocation
    // fails, *value still holds the plain sum while the error code is returned.
    auto *slots = static_cast<long double *>(env_malloc(model->env, size_t(n) * sizeof(long double)));
    if (slots == nullptr && n > 0) return ERR_OUT_OF_MEMORY;
    int64_t k = 0;
    for_each_objective_term(d, x, [&](double term) { slots[k++] = static_cast<long double>(term); });
    double sum = static_cast<double>(sum_exact(slots, n));
    env_free(model->env, slots);
    if (d->scaling.col_scale != nullptr && d->scaling.obj_scale != 0.0) sum /= d->scaling.obj_scale;
    *value = sum + d->lin.obj_con;
    return 0;
}

}  // namespace

int solution_objective_value(Model *model, const double *x, double *value) {
    KSM_TRY(objective_value_without_nl(model, x, value));
    double term = 0.0;
    KSM_TRY(nl_objective_term(model, x, &term));
    *value += term;
    return 0;
}

// The result is a flag, not an error code: 1 when *value was set, 0 when it was left untouched
// because there is no data or point, the columns are flipped, or the nonlinear term failed.
int solution_user_objective(const Model *model, const double *x, double *value) {
    const ModelData *d = model->data;
    if (d == nullptr || x == nullptr || d->cols_flipped == 1) return 0;
    double sum = 0.0;
    for_each_objective_term(d, x, [&](double term) { sum += term; });
    if (d->scaling.col_scale != nullptr && d->scaling.obj_scale != 0.0) sum /= d->scaling.obj_scale;
    double term = 0.0;
    // The final factor undoes the minimising form. Maximising 3x is stored with coefficient -3, so
    // x = 2 sums to -6 and is reported as 6.
    if (nl_objective_term(model, x, &term) != 0) return 0;
    *value = (d->model_sense == -1 ? -1.0 : 1.0) * (sum + d->lin.obj_con + term);
    return 1;
}

double solution_row_violation(Model *model, const double *x, int row) {
    const ModelData *d = model->data;
    double diff = row_activity(model, x, row) - d->lin.rhs[row];
    if (d->lin.sense[row] == '=') return std::fabs(diff);
    // One side is enough for '<' and '>' because '>' rows are stored negated: x >= 3 at x = 1
    // gives -1 - (-3) = 2. The result is in the units of the stored row.
    return std::max(diff, 0.0);
}

double solution_qconstr_violation(Model *model, const double *x, int index) {
    const ModelData *d = model->data;
    double b = qconstr_linear_part(d, x, index);
    // UNDEF is returned as it is and has to be tested for before comparing, or it would pass for a
    // huge violation.
    if (b == UNDEF) return UNDEF;
    for (int32_t e = d->quad.qc_qbeg[index]; e < d->quad.qc_qbeg[index + 1]; e++) {
        double xr = x[d->quad.qc_qrow[e]], xc = x[d->quad.qc_qcol[e]];
        if (xr == UNDEF || xc == UNDEF) return UNDEF;
        b += d->quad.qc_qval[e] * xr * xc;
    }
    return qconstr_by_sense(d->quad.qc_sense[index], b);
}

// Signed on purpose: an inequality with room to spare gives a negative value, so a '<' constraint
// with rhs 5 and left side 3 yields -2. Callers must treat only positive results as violations.
double solution_bilinear_violation(Model *model, const double *x, int index) {
    double s = solution_bilinear_slack(model, x, index);
    char sense = model->data->quad.bl_sense[index];
    if (sense == '>') return s;
    if (sense == '=') return std::fabs(s);
    return -s;
}

double solution_sos_violation(Model *model, const double *x, const double *lower,
                              const double *upper, int sos) {
    const ModelData *d = model->data;
    int32_t beg = d->sos.beg[sos], end = d->sos.beg[sos + 1];
    int32_t len = end - beg;
    // Size of the member at position k of the set, after moving its value into the given bounds; a
    // null bound array leaves that side alone.
    auto member = [&](int32_t k) {
        int32_t j = d->sos.ind[beg + k];
        double v = x[j];
        if (lower != nullptr && v < lower[j]) v = lower[j];
        if (upper != nullptr && v > upper[j]) v = upper[j];
        return std::fabs(v);
    };
    int32_t p = -1;
    double top = 0.0;
    for (int32_t k = 0; k < len; k++) {
        double v = member(k);
        if (v > top) top = v, p = k;
    }
    double vio = 0.0;
    // Type 1 allows one nonzero member, so the largest is kept and the next largest is the
    // violation.
    if (d->sos.type[sos] == 1) {
        for (int32_t k = 0; k < len; k++)
            if (k != p) vio = std::max(vio, member(k));
        return vio;
    }
    // Otherwise two adjacent members may be nonzero: the largest and its larger neighbour. Sizes
    // 0.2, 5, 3, 1 give p = 1; position 3 counts with 1, the neighbours with min(0.2, 3) = 0.2, so
    // the violation is 1. At either end of the set the single neighbour is free.
    for (int32_t k = 0; k < len; k++) {
        if (p < 0 || k >= p + 2 || k <= p - 2) {
            vio = std::max(vio, member(k));
        } else if (k == p - 1 && p + 1 < len) {
            vio = std::max(vio, std::min(member(p - 1), member(p + 1)));
        }
    }
    return vio;
}

int solution_max_qconstr_violation(Model *model, const double *x, double *value, int *index) {
    const ModelData *d = model->data;
    double best = 0.0;
    int32_t best_index = -1;
    for (int32_t i = 0; i < d->num_qconstrs; i++) {
        double c = solution_qconstr_violation(model, x, i);
        if (c == UNDEF) continue;
        // Only a constraint about to become the new best pays for the recomputation, and taking
        // the minimum means the careful value can lower a violation but never raise it.
        if (c > best) c = std::min(c, qconstr_violation_recomputed(d, x, i));
        if (c > best) best = c, best_index = i;
    }
    *value = best;
    if (index != nullptr) *index = best_index;
    return 0;
}

namespace {

// The root-form violation of quadratic row i when it is a cone row (see
// solution_max_cone_root_violation), else 0.
double cone_root_violation(const ModelData *d, const double *x, int32_t i) {
    const QuadraticParts &q = d->quad;
    const char sense = q.qc_sense[i];
    if (sense == '=' || q.qc_rhs[i] != 0.0) return 0.0;
    for (int32_t e = q.qc_lbeg[i]; e < q.qc_lbeg[i + 1]; e++)
        if (q.qc_lval[e] != 0.0) return 0.0;
    // Turns both senses into "positive squares minus head square <= 0", so below a negative
    // coefficient marks the head.
    const double side = sense == '<' ? 1.0 : -1.0;
    int32_t head = -1;
    double b = 0.0, sum = 0.0;
    for (int32_t e = q.qc_qbeg[i]; e < q.qc_qbeg[i + 1]; e++) {
        const int32_t j = q.qc_qrow[e];
        if (q.qc_qcol[e] != j) return 0.0;
        if (x[j] == UNDEF) return 0.0;
        const double a = side * q.qc_qval[e];
        if (a < 0.0) {
            if (head >= 0 && head != j) return 0.0;
            head = j;
            // Repeated entries of the head add up in b; a second variable with a negative
            // coefficient means the row is no cone row.
            b -= a;
        } else {
            sum += a * x[j] * x[j];
        }
    }
    // The root form sqrt(sum) <= sqrt(b) * head equals the quadratic form only when the head
    // cannot be negative, hence the demand on its lower bound.
    if (head < 0 || !(d->lin.lb[head] >= 0.0)) return 0.0;
    for (int32_t e = q.qc_qbeg[i]; e < q.qc_qbeg[i + 1]; e++)
        if (side * q.qc_qval[e] > 0.0 && q.qc_qrow[e] == head) return 0.0;
    // For x1^2 + x2^2 - 4 h^2 <= 0 at x1 = 3, x2 = 4, h = 2 this is 5 - 2 * 2 = 1, where the
    // quadratic form would report 25 - 16 = 9.
    const double v = std::sqrt(sum) - std::sqrt(b) * x[head];
    return v > 0.0 ? v : 0.0;
}

}  // namespace

int solution_max_cone_root_violation(Model *model, const double *x, double *value, int *index) {
    const ModelData *d = model->data;
    double best = 0.0;
    int32_t best_index = -1;
    for (int32_t i = 0; i < d->num_qconstrs; i++) {
        const double v = cone_root_violation(d, x, i);
        if (v > best) best = v, best_index = i;
    }
    *value = best;
    if (index != nullptr) *index = best_index;
    return 0;
}

int solution_max_bilinear_violation(Model *model, const double *x, double *value, int *index) {
    // Starting at 0 drops the negative values of satisfied constraints; the index stays -1 when
    // nothing is violated.
    double best = 0.0;
    int32_t best_index = -1;
    for (int32_t i = 0; i < model->data->num_bilinear; i++) {
        double v = solution_bilinear_violation(model, x, i);
        if (v > best) best = v, best_index = i;
    }
    *value = best;
    if (index != nullptr) *index = best_index;
    return 0;
}

// Stops at the first violation above cap, so *value is the true maximum only when it does not
// exceed cap. The index is a variable, or num_vars + s for SOS set s: with 4 variables, set 1 is
// reported as 5.
int solution_var_violation(Model *model, const double *x, double *value, int *index, double cap) {
    const ModelData *d = model->data;
    double best = 0.0;
    int32_t best_index = -1;
    auto finish = [&]() {
        *value = best;
        if (index != nullptr) *index = best_index;
        return 0;
    };
    if (d->lin.vtype == nullptr) return finish();
    for (int32_t j = 0; j < d->num_vars; j++) {
        char t = d->lin.vtype[j];
        if (t == 'C') continue;
        double xj = x[j];
        if (t != 'S') {
            // Distance to the nearest integer: 2.7 rounds to 3 and gives 0.3.
            double v = std::fabs(xj - std::floor(xj + 0.5));
            if (take_candidate(v, j, cap, &best, &best_index)) return finish();
        }
        if (t == 'S' || t == 'N') {
            // A semi-continuous variable may be 0 or lie within its bounds, so the distance to the
            // nearer choice counts. With lb = 2, x = 0.5 gives min(0.5, 1.5) = 0.5, and x = 3
            // gives -1, which is never taken. Passing the outer bound is measured in
            // solution_constr_violation_indexed.
            double lb = d->lin.lb[j], ub = d->lin.ub[j], v = 0.0;
            if (lb > 1e-10)
                v = std::min(std::fabs(xj), lb - std::max(xj, 0.0));
            else if (ub < -1e-10)
                v = std::min(std::fabs(xj), std::min(xj, 0.0) - ub);
            if (take_candidate(v, j, cap, &best, &best_index)) return finish();
        }
    }
    for (int32_t s = 0; s < d->num_sos; s++) {
        double v = solution_sos_violation(model, x, nullptr, nullptr, s);
        if (take_candidate(v, d->num_vars + s, cap, &best, &best_index)) return finish();
    }
    return finish();
}

// The index numbers linear rows first, then quadratic constraints from num_constrs, then bilinear
// ones from num_constrs + num_qconstrs. Bounds and cones report -1, so -1 together with a positive
// value does not mean feasible.
int solution_constr_violation_indexed(Model *model, const double *x, int include_all,
                                      double *value, int *index, double cap, int skip_excluded) {
    Env *env = model->env;
    ModelData *w = solution_working_data(model);
    const ModelData *d = model->data;
    double best = 0.0;
    int32_t best_index = -1;
    int rc = 0;
    double *slack = nullptr;
    // Every exit after this point goes through here, so the slack buffer is released also when the
    // cap ends the scan early.
    auto finish = [&]() {
        env_free(env, slack);
        *value = best;
        if (index != nullptr) *index = best_index;
        return rc;
    };

    // Linear constraints, in the user's sign.
    const int32_t m = w->num_constrs;
    if (m > 0) {
        slack = static_cast<double *>(env_malloc(env, size_t(m) * sizeof(double)));
        if (slack == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            return finish();
        }
        solution_row_slacks(model, x, slack, 1);
        for (int32_t i = 0; i < m; i++) {
            if (skip_excluded && excluded_rows_contains(w, i)) continue;
            // The slack is in user units; multiplying by the row factor gives the violation of the
            // scaled row. A user violation of 0.5 with factor 4 counts as 2.
            double v = slack_violation(w->lin.sense[i], slack[i]) * row_factor(w, i);
            if (take_candidate(v, i, cap, &best, &best_index)) return finish();
        }
    }

    // Bounds.
    const bool scaled = w->scaling.col_scale != nullptr;
    for (int32_t j = 0; j < w->num_vars; j++) {
        double lb = w->lin.lb[j], ub = w->lin.ub[j], xj = x[j];
        if (scaled) {
            double u = xj / w->scaling.col_scale[j];
            if (lb > -INF_BOUND && take_candidate(lb - u, -1, cap, &best, &best_index)) return finish();
            if (ub < INF_BOUND && take_candidate(u - ub, -1, cap, &best, &best_index)) return finish();
            continue;
        }
        bool lower_counts = lb > -INF_BOUND;
        if (w->lin.vtype != nullptr) {
            char t = w->lin.vtype[j];
            if (t == 'B') {
                // A binary is held to [0, 1] even where its stored bounds are wider or infinite,
                // while tighter ones such as lb = 1 stay.
                ub = std::min(ub, 1.0);
                if (!(lb > 0.0)) lb = 0.0, lower_counts = true;
            } else if (t == 'S' || t == 'N') {
                // Zero is always allowed for these types, so the range is widened to contain it:
                // bounds [2, 5] are checked here as [0, 5]. The gap between 0 and 2 is left to
                // solution_var_violation.
                ub = std::max(ub, 0.0);
                if (lb >= 0.0) lb = 0.0, lower_counts = true;
            }
        }
        if (lower_counts && take_candidate(lb - xj, -1, cap, &best, &best_index)) return finish();
        if (ub < INF_BOUND && take_candidate(xj - ub, -1, cap, &best, &best_index)) return finish();
    }

    // Quadratic constraints.
    if (d->num_qconstrs > 0 &&
        !(include_all == 0 && model_is_mip_like(model) && env->pv.MIQCPMethod != 0)) {
        double v;
        int qi;
        solution_max_qconstr_violation(model, x, &v, &qi);
        if (qi >= 0 && take_candidate(v, d->num_constrs + qi, cap, &best, &best_index)) return finish();
    }

    // Bilinear constraints.
    if (include_all && d->num_bilinear > 0) {
        double v;
        int bi;
        solution_max_bilinear_violation(model, x, &v, &bi);
        if (bi >= 0 &&
            take_candidate(v, d->num_constrs + d->num_qconstrs + bi, cap, &best, &best_index))
            return finish();
    }

    // Second-order cones: sum of the members' squares minus the head's.
    for (int32_t c = 0; c < d->num_cones; c++) {
        // The first entry of a cone is its head and the rest are members; a cone without entries
        // is skipped. The measure is in squares: head 2 with members 3 and 4 gives 9 + 16 - 4 =
        // 21.
        int32_t beg = d->quad.cone_beg[c], end = d->quad.cone_beg[c + 1];
        if (end <= beg) continue;
        double head = x[d->quad.cone_ind[beg]];
        double v = -head * head;
        for (int32_t e = beg + 1; e < end; e++)
            v += x[d->quad.cone_ind[e]] * x[d->quad.cone_ind[e]];
        if (take_candidate(v, -1, cap, &best, &best_index)) return finish();
    }
    return finish();
}

int solution_constr_violation(Model *model, const double *x, int include_all, double *value,
                              double cap, int skip_excluded) {
    return solution_constr_violation_indexed(model, x, include_all, value, nullptr, cap,
                                             skip_excluded);
}

int solution_violations(Model *model, const double *x, int include_all, double *constr_vio,
                        double *var_vio, int skip_excluded) {
    KSM_TRY(solution_constr_violation(model, x, include_all, constr_vio, SOLUTION_NO_CAP,
                                      skip_excluded));
    if (var_vio != nullptr) return solution_var_violation(model, x, var_vio, nullptr, SOLUTION_NO_CAP);
    return 0;
}

int solution_violations_indexed(Model *model, const double *x, int include_all,
                                double *constr_vio, int *constr_index, double *var_vio,
                                int *var_index, int skip_excluded) {
    KSM_TRY(solution_constr_violation_indexed(model, x, include_all, constr_vio, constr_index,
                                              SOLUTION_NO_CAP, skip_excluded));
    if (var_vio == nullptr) {
        // Without var_vio the variable check is skipped, and the index is still set so that the
        // caller does not read an old one.
        if (var_index != nullptr) *var_index = -1;
        return 0;
    }
    return solution_var_violation(model, x, var_vio, var_index, SOLUTION_NO_CAP);
}

int solution_var_violation_max(Model *model, const double *x, double *value) {
    solution_var_violation(model, x, value, nullptr, SOLUTION_NO_CAP);
    return 0;
}

int solution_is_feasible(Model *model, const double *x, int *feasible) {
    *feasible = 0;
    const double ftol = model->env->pv.FeasibilityTol;
    const double itol = model->env->pv.IntFeasTol;
    double v = 0.0;
    // The tolerances double as caps, so each scan ends at the first violation that settles the
    // answer. Constraints go first and all kinds are included. *feasible is already 0, so an error
    // also leaves the point reported as infeasible.
    int rc = solution_constr_violation(model, x, 1, &v, ftol, 0);
    if (rc != 0 || v > ftol) return rc;
    rc = solution_var_violation(model, x, &v, nullptr, itol);
    // A violation equal to the tolerance still passes. IntFeasTol here covers everything
    // solution_var_violation measures, so SOS sets and semi-continuous gaps as well as
    // integrality.
    if (rc == 0 && !(v > itol)) *feasible = 1;
    return rc;
}

// Candidate pruning of the MIP-based IIS: three reductions of the current
// set that need no solve.  Propagation pruning drops linear rows that bound
// propagation over the set shows never violated or not needed for a
// conflict; bound relevance drops the bounds no member can use; bound
// pruning by rows drops the bounds a member row implies from the other
// bounds.
//
// Rows are read in '<' form: the stored coefficients and right-hand side of
// a row times model_row_le_sign ('=' rows as they are).  The working box of
// a variable is its lower bound when bit 0 is in the set (else -1e30) and
// its upper bound when bit 1 is (else 1e30).
#include <algorithm>
#include <cmath>

#include "model/genconstr_queries.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/row_matrix.h"
#include "optimize/iis/iis_work.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Bounds of this magnitude are infinite; an activity that needs one is
// -1e100 (or 1e100 for a maximum).
constexpr double INFINITE_BOUND = 1e30;
constexpr double NO_ACTIVITY = 1e100;

// Work units: per matrix entry read in an activity, per row or element
// visited otherwise.
constexpr double ENTRY_UNITS = 3.0;
constexpr double VISIT_UNITS = 2.0;

// The smallest value of scale * sum coefs[k] x[cols[k]] over [lb, ub] of
// the terms whose needed bound is finite, each inexact addition rounded
// downwards, so that a minimum is never overstated; *infinite_count is the
// number of the other terms (a needed bound infinite or a product that
// overflows; zero coefficients count in neither).  With stop the sum ends
// at the first such term, charged for the terms read, and is -1e100.
double row_min_activity_terms(int64_t count, const int32_t *cols, const double *coefs,
                              const double *lb, const double *ub, double scale, bool stop,
                              int32_t *infinite_count, WorkCounter *work) {
    double sum = 0.0;
    int32_t infinite = 0;
    for (int64_t k = 0; k < count; k++) {
        const double c = scale * coefs[k];
        if (c == 0.0) continue;
        const double bound = c > 0.0 ? lb[cols[k]] : ub[cols[k]];
        const double p = c * bound;
        if (std::fabs(bound) >= INFINITE_BOUND || !std::isfinite(p)) {
            infinite++;
            if (!stop) continue;
            work_counter_charge(work, ENTRY_UNITS * double(k + 1));
            *infinite_count = infinite;
            return -NO_ACTIVITY;
        }
        sum = presolve_sum_down(sum, p);
    }
    work_counter_charge(work, ENTRY_UNITS * double(count));
    *infinite_count = infinite;
    return sum;
}

// The whole minimum: -1e100 as soon as a needed bound is infinite or a
// product overflows.
double row_min_activity_safe(int64_t count, const int32_t *cols, const double *coefs,
                             const double *lb, const double *ub, double scale,
                             WorkCounter *work) {
    int32_t infinite = 0;
    return row_min_activity_terms(count, cols, coefs, lb, ub, scale, true, &infinite, work);
}

// The sum over the finite terms alone, with the count of the others.
double row_min_activity_partial_safe(int64_t count, const int32_t *cols, const double *coefs,
                                     const double *lb, const double *ub, double scale,
                                     int32_t *infinite_count, WorkCounter *work) {
    return row_min_activity_terms(count, cols, coefs, lb, ub, scale, false, infinite_count, work);
}

char type_of(const ModelData *d, int32_t j) {
    return d->lin.vtype != nullptr ? d->lin.vtype[j] : 'C';
}

bool is_semi(char t) { return t == 'S' || t == 'N'; }
bool is_integer(char t) { return t == 'I' || t == 'B'; }

// The current set when it covers every element position, else null.
int32_t *full_set(const IisWork *w) {
    const IisResult *r = w->model->iis_result;
    if (r == nullptr || r->membership == nullptr || r->num_members < w->counts.total)
        return nullptr;
    return r->membership;
}

// The row-wise matrix, built when missing.
int ensure_rows(Model *model) {
    if (model->data->num_constrs > 0 && model->data->matrix.row_beg == nullptr)
        KSM_TRY(build_row_matrix(model));
    return 0;
}

// One row in '<' form: its entries, the factor of its stored coefficients
// and its right-hand side in that form.
struct RowView {
    int64_t count;
    const int32_t *cols;
    const double *coefs;
    double sign;
    double rhs;
    bool equality;
};

RowView row_view(const ModelData *d, int32_t i) {
    const LinearMatrix &a = d->matrix;
    const int64_t beg = a.row_beg[i];
    const double sign = model_row_le_sign(d, i);
    return {a.row_end[i] - beg, a.row_col + beg, a.row_coef + beg, sign, sign * d->lin.rhs[i],
            d->lin.sense[i] == '='};
}

// The working box of the set: a bound that is not a member is infinite.
int working_box(Env *env, const ModelData *d, const int32_t *set, EnvArray<double> *lo,
                EnvArray<double> *hi) {
    const int32_t n = d->num_vars;
    KSM_TRY(lo->reserve(env, std::max<int32_t>(n, 1)));
    KSM_TRY(hi->reserve(env, std::max<int32_t>(n, 1)));
    for (int32_t j = 0; j < n; j++) {
        (*lo)[j] = (set[j] & 1) != 0 ? d->lin.lb[j] : -INFINITE_BOUND;
        (*hi)[j] = (set[j] & 2) != 0 ? d->lin.ub[j] : INFINITE_BOUND;
    }
    return 0;
}

// The rows of the set whose entry is exactly 1, shortest first with ties by
// index (a counting sort over the lengths), longest first when reversed.
int propagation_order(Env *env, const ModelData *d, const int32_t *set, int32_t reverse,
                      WorkCounter *work, EnvArray<int32_t> *order, int32_t *count) {
    const int32_t n = d->num_vars, m = d->num_constrs;
    int64_t longest = 0;
    int32_t rows = 0;
    for (int32_t i = 0; i < m; i++) {
        if (set[n + i] != 1) continue;
        rows++;
        longest = std::max(longest, d->matrix.row_end[i] - d->matrix.row_beg[i]);
    }
    work_counter_charge(work, VISIT_UNITS * double(m));
    *count = rows;
    KSM_TRY(order->reserve(env, std::max<int32_t>(rows, 1)));
    EnvArray<int32_t> start;
    KSM_TRY(start.reserve_zeroed(env, longest + 2));
    for (int32_t i = 0; i < m; i++)
        if (set[n + i] == 1) start[d->matrix.row_end[i] - d->matrix.row_beg[i] + 1]++;
    for (int64_t len = 0; len <= longest; len++) start[len + 1] += start[len];
    for (int32_t i = 0; i < m; i++)
        if (set[n + i] == 1) (*order)[start[d->matrix.row_end[i] - d->matrix.row_beg[i]]++] = i;
    if (reverse != 0) std::reverse(order->data(), order->data() + rows);
    return 0;
}

// Monotone fixing: a variable whose coefficients in the set's rows all
// point one way (none in an '=' row) can sit at the bound that helps every
// row, so its box shrinks to that bound.  Semi-continuous and semi-integer
// variables and those of an SOS or a quadratic constraint keep their box.
int fix_monotone(Env *env, const ModelData *d, const int32_t *set, WorkCounter *work,
                 double *lo, double *hi) {
    const int32_t n = d->num_vars;
    EnvArray<char> other;
    KSM_TRY(other.reserve_zeroed(env, std::max<int32_t>(n, 1)));
    if (d->num_sos > 0)
        for (int64_t e = 0; e < d->sos.beg[d->num_sos]; e++) other[d->sos.ind[e]] = 1;
    for (int32_t k = 0; k < d->num_qconstrs; k++) {
        for (int32_t e = d->quad.qc_lbeg[k]; e < d->quad.qc_lbeg[k + 1]; e++)
            other[d->quad.qc_lind[e]] = 1;
        for (int32_t e = d->quad.qc_qbeg[k]; e < d->quad.qc_qbeg[k + 1]; e++) {
            other[d->quad.qc_qrow[e]] = 1;
            other[d->quad.qc_qcol[e]] = 1;
        }
    }
    const LinearMatrix &a = d->matrix;
    for (int32_t j = 0; j < n; j++) {
        if (is_semi(type_of(d, j)) || other[j] != 0) continue;
        bool positive = false, negative = false, equality = false;
        const int64_t beg = a.col_beg[j], end = beg + a.col_len[j];
        for (int64_t e = beg; e < end && !equality; e++) {
            const int32_t i = a.row_ind[e];
            if (set[n + i] == 0 || a.coef[e] == 0.0) continue;
            if (d->lin.sense[i] == '=') equality = true;
            else if (a.coef[e] * model_row_le_sign(d, i) > 0.0) positive = true;
            else negative = true;
        }
        work_counter_charge(work, VISIT_UNITS * double(1 + end - beg));
        if (equality || (positive && negative)) continue;
        if (positive) hi[j] = lo[j];
        else lo[j] = hi[j];
    }
    return 0;
}

bool has_semi_column(const ModelData *d, const RowView &row) {
    for (int64_t k = 0; k < row.count; k++)
        if (is_semi(type_of(d, row.cols[k]))) return true;
    return false;
}

// Tightens the box by one side of a row with the given slack (the
// right-hand side less the minimum activity d of that side, sigma * entries).
void tighten_by_row(const ModelData *d, const RowView &row, double sigma, double slack,
                    double int_tol, double *lo, double *hi) {
    for (int64_t k = 0; k < row.count; k++) {
        const int32_t v = row.cols[k];
        const double a = sigma * row.sign * row.coefs[k];
        if (!((hi[v] - lo[v] - 1e-6) * std::fabs(a) > slack)) continue;
        const bool integer = is_integer(type_of(d, v));
        if (a > 1e-6) {
            double bound = lo[v] + slack / a;
            if (integer) bound = std::floor(bound + int_tol);
            if (bound < hi[v] - 1e-6) hi[v] = bound;
        } else if (a < -1e-6) {
            double bound = hi[v] + slack / a;
            if (integer) bound = std::ceil(bound - int_tol);
            if (bound > lo[v] + 1e-6) lo[v] = bound;
        }
    }
}

}  // namespace

int iis_prune_by_propagation(IisWork *w, int32_t reverse) {
    Model *model = w->model;
    const ModelData *d = model->data;
    int32_t *set = full_set(w);
    if (set == nullptr || d->num_constrs == 0) return 0;
    KSM_TRY(ensure_rows(model));
    Env *env = w->env;
    WorkCounter *work = w->counter;
    const int32_t n = d->num_vars;
    const int32_t *confirmed = w->arrays.confirmed.data();
    auto keep = [&](int32_t i) { return confirmed != nullptr && confirmed[n + i] != 0; };

    EnvArray<int32_t> order;
    int32_t count = 0;
    KSM_TRY(propagation_order(env, d, set, reverse, work, &order, &count));
    EnvArray<double> lo_box, hi_box;
    KSM_TRY(working_box(env, d, set, &lo_box, &hi_box));
    double *lo = lo_box.data(), *hi = hi_box.data();
    for (int32_t j = 0; j < n; j++) {
        if (type_of(d, j) != 'B') continue;
        lo[j] = std::max(lo[j], 0.0);
        hi[j] = std::min(hi[j], 1.0);
    }
    if (d->num_gen_constrs == 0 && d->num_nl_constrs == 0)
        KSM_TRY(fix_monotone(env, d, set, work, lo, hi));

    const double int_tol = env->pv.IntFeasTol;
    for (int32_t pos = 0; pos < count; pos++) {
        const int32_t r = order[pos];
        const RowView row = row_view(d, r);
        work_counter_charge(work, VISIT_UNITS * double(1 + row.count));
        // Semi-continuous columns are not in the box's terms: such a row
        // is kept and not used.
        if (has_semi_column(d, row)) continue;
        const double minact =
            row_min_activity_safe(row.count, row.cols, row.coefs, lo, hi, row.sign, work);
        const double maxact =
            -row_min_activity_safe(row.count, row.cols, row.coefs, lo, hi, -row.sign, work);
        if (maxact <= row.rhs + 1e-7 && (!row.equality || minact >= row.rhs - 1e-7)) {
            if (!keep(r)) set[n + r] = 0;
            continue;
        }
        for (int side = 0; side < (row.equality ? 2 : 1); side++) {
            const double sigma = side == 0 ? 1.0 : -1.0;
            const double dmin = side == 0 ? minact
                                          : row_min_activity_safe(row.count, row.cols, row.coefs,
                                                                  lo, hi, -row.sign, work);
            if (!(dmin > -NO_ACTIVITY)) continue;
            const double slack = sigma * row.rhs - dmin;
            if (slack < -1e-4) {
                // The rows so far conflict over the box: every later row
                // is not needed for it.
                for (int32_t later = pos + 1; later < count; later++) {
                    const int32_t i = order[later];
                    work_counter_charge(work, VISIT_UNITS);
                    if (keep(i) || has_semi_column(d, row_view(d, i))) continue;
                    set[n + i] = 0;
                }
                return 0;
            }
            tighten_by_row(d, row, sigma, slack, int_tol, lo, hi);
        }
    }
    return 0;
}

int iis_keep_usable_bounds(IisWork *w) {
    Model *model = w->model;
    const ModelData *d = model->data;
    int32_t *set = full_set(w);
    if (set == nullptr) return 0;
    KSM_TRY(ensure_rows(model));
    Env *env = w->env;
    WorkCounter *work = w->counter;
    const IisElementCounts &c = w->counts;
    const int32_t n = int32_t(c.n);
    if (n == 0) return 0;
    EnvArray<int32_t> usage;
    KSM_TRY(usage.reserve_zeroed(env, n));
    int64_t visited = 0;

    for (int32_t i = 0; i < int32_t(c.m); i++) {
        if (set[n + i] == 0) continue;
        const RowView row = row_view(d, i);
        visited += 1 + row.count;
        for (int64_t k = 0; k < row.count; k++) {
            const double a = row.sign * row.coefs[k];
            if (row.equality) usage[row.cols[k]] |= 3;
            else if (a > 0.0) usage[row.cols[k]] |= 1;
            else if (a < 0.0) usage[row.cols[k]] |= 2;
        }
    }
    const int64_t sos_at = c.n + c.m;
    for (int32_t k = 0; k < int32_t(c.s); k++) {
        if (set[sos_at + k] == 0) continue;
        for (int32_t e = d->sos.beg[k]; e < d->sos.beg[k + 1]; e++) {
            const int32_t v = d->sos.ind[e];
            if (d->lin.lb[v] > 1e-10) usage[v] |= 1;
            if (d->lin.ub[v] < -1e-10) usage[v] |= 2;
        }
        visited += 1 + d->sos.beg[k + 1] - d->sos.beg[k];
    }
    const int64_t qc_at = sos_at + c.s;
    for (int32_t k = 0; k < int32_t(c.q); k++) {
        if (set[qc_at + k] == 0) continue;
        for (int32_t e = d->quad.qc_lbeg[k]; e < d->quad.qc_lbeg[k + 1]; e++)
            usage[d->quad.qc_lind[e]] |= 3;
        for (int32_t e = d->quad.qc_qbeg[k]; e < d->quad.qc_qbeg[k + 1]; e++) {
            usage[d->quad.qc_qrow[e]] |= 3;
            usage[d->quad.qc_qcol[e]] |= 3;
        }
        visited += 1 + d->quad.qc_lbeg[k + 1] - d->quad.qc_lbeg[k] + d->quad.qc_qbeg[k + 1] -
                   d->quad.qc_qbeg[k];
    }
    const int64_t gc_at = qc_at + c.q, nl_at = gc_at + c.g;
    if (c.g > 0 || c.l > 0) {
        EnvArray<int32_t> marks;
        KSM_TRY(marks.reserve_zeroed(env, n));
        if (c.g > 0) {
            EnvArray<char> selected;
            KSM_TRY(selected.reserve(env, c.g));
            for (int64_t k = 0; k < c.g; k++) selected[k] = set[gc_at + k] != 0 ? 1 : 0;
            genconstrs_mark_vars(model, selected.data(), marks.data());
        }
        if (c.l > 0) nlconstrs_mark_vars(model, set + nl_at, marks.data());
        for (int32_t j = 0; j < n; j++)
            if ((marks[j] & (COL_IN_GENCONSTR | NL_MARK_CONSTR)) != 0) usage[j] |= 3;
        visited += c.g + c.l + n;
    }

    const int32_t *lb_force = model->elem_attrs.iis_lb_force;
    const int32_t *ub_force = model->elem_attrs.iis_ub_force;
    for (int32_t j = 0; j < n; j++) {
        if (is_semi(type_of(d, j))) continue;
        int32_t used = usage[j];
        if (lb_force != nullptr && lb_force[j] == 1) used |= 1;
        if (ub_force != nullptr && ub_force[j] == 1) used |= 2;
        set[j] &= used;
    }
    work_counter_charge(work, VISIT_UNITS * double(visited + n));
    return 0;
}

int iis_prune_bounds_by_rows(IisWork *w) {
    Model *model = w->model;
    const ModelData *d = model->data;
    int32_t *set = full_set(w);
    if (set == nullptr || d->num_constrs == 0 || d->num_vars == 0) return 0;
    KSM_TRY(ensure_rows(model));
    Env *env = w->env;
    WorkCounter *work = w->counter;
    const int32_t n = d->num_vars;

    // The member bounds as they are, and the box the rows are read over:
    // a semi-continuous or semi-integer variable may also sit at 0.
    EnvArray<double> lb_box, ub_box, lo_box, hi_box;
    KSM_TRY(working_box(env, d, set, &lb_box, &ub_box));
    KSM_TRY(working_box(env, d, set, &lo_box, &hi_box));
    const double *lb = lb_box.data(), *ub = ub_box.data();
    double *lo = lo_box.data(), *hi = hi_box.data();
    EnvArray<int32_t> protect;
    KSM_TRY(protect.reserve_zeroed(env, n));
    const int32_t *lb_force = model->elem_attrs.iis_lb_force;
    const int32_t *ub_force = model->elem_attrs.iis_ub_force;
    for (int32_t j = 0; j < n; j++) {
        if (is_semi(type_of(d, j))) {
            lo[j] = std::min(lo[j], 0.0);
            hi[j] = std::max(hi[j], 0.0);
        }
        if (lb_force != nullptr && lb_force[j] == 1) protect[j] |= 1;
        if (ub_force != nullptr && ub_force[j] == 1) protect[j] |= 2;
    }
    work_counter_charge(work, VISIT_UNITS * double(n));

    for (int32_t i = 0; i < d->num_constrs; i++) {
        work_counter_charge(work, VISIT_UNITS);
        if (set[n + i] == 0) continue;
        const RowView row = row_view(d, i);
        if (row.count == 0) continue;
        for (int side = row.equality ? 0 : 1; side < 2; side++) {
            const double sigma = side == 0 ? -1.0 : 1.0;
            int32_t infinite = 0;
            const double h = row_min_activity_partial_safe(row.count, row.cols, row.coefs, lo,
                                                           hi, sigma * row.sign, &infinite, work);
            if (infinite != 0) continue;
            // Each entry's bound that the row with the others' bounds
            // implies: v <= lo_v - t for a positive entry, v >= hi_v - t
            // for a negative one.  A member bound no tighter than that
            // leaves the set.
            bool cleared = false;
            for (int64_t k = 0; k < row.count; k++) {
                const int32_t v = row.cols[k];
                const double a = sigma * row.sign * row.coefs[k];
                if (a > 1e-6) {
                    const double t = (h - sigma * row.rhs) / a;
                    if (ub[v] + 1e-8 > lo[v] - t && (set[v] & 2) != 0 && (protect[v] & 2) == 0) {
                        set[v] &= ~2;
                        cleared = true;
                    }
                } else if (a < -1e-6) {
                    const double t = (h - sigma * row.rhs) / a;
                    if (hi[v] - t > lb[v] - 1e-8 && (set[v] & 1) != 0 && (protect[v] & 1) == 0) {
                        set[v] &= ~1;
                        cleared = true;
                    }
                }
            }
            work_counter_charge(work, VISIT_UNITS * double(row.count));
            if (!cleared) continue;
            // The bounds this row's minimum rests on stay, so that every
            // bound it dropped stays implied.
            for (int64_t k = 0; k < row.count; k++)
                protect[row.cols[k]] |= sigma * row.sign * row.coefs[k] > 0.0 ? 1 : 2;
        }
    }
    return 0;
}

// The translation of NORM constraints y = ||(x_1, ..., x_n)|| for the
// norms 0, 1, 2 and infinity.  As for a maximum, only the direction of the
// equation the rest of the model needs is written: the easy direction
// y >= norm takes rows (or a convex quadratic constraint), the hard one
// y <= norm takes SOS1 sets instead of big-M rows (or a nonconvex
// quadratic constraint for the 2-norm).  Where a direction is left out a
// record lets postsolve recompute y from the operands.
//
// The operands are merged first: each distinct column carries a weight
// equal to the number of times it is listed, and every sum is weighted.
#include <algorithm>
#include <cmath>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/pending.h"
#include "model/quadratic.h"
#include "presolve/genconstr/genconstr_translators.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sparse_merge.h"
#include "runtime/work.h"

static_assert(int32_t(GC_FN_NORM0) == int32_t(REDGROUP_COUNT) &&
              int32_t(GC_FN_NORM1) == int32_t(REDGROUP_L1) &&
              int32_t(GC_FN_NORM2) == int32_t(REDGROUP_L2) &&
              int32_t(GC_FN_NORMINF) == int32_t(REDGROUP_LINF));

namespace {

constexpr double INF = 1e30;
// A direction is needed when a bound of y is beyond what the norm surely
// reaches (or can reach) by more than this.
constexpr double DIRECTION_TOL = 1e-6;
// An operand whose bound is within this of 0 has that sign.
constexpr double SIGN_TOL = 1e-10;
// The 0-norm's magnitude rows ask |x_j| >= this many IntFeasTol of an
// operand counted as nonzero.
constexpr double MAGNITUDE_FACTOR = 100.0;
// The kind of a 2-norm record where only y <= norm is written.
constexpr int32_t KIND_HARD_ONLY = 1;

struct Norm {
    GenconTranslate *t;
    int32_t y;
    // The merged operands: distinct columns with their multiplicities.
    int32_t n;
    int32_t *cols;
    double *weights;
};

double col_lb(const Norm &m, int32_t j) { return m.t->pm->col_lb[j]; }
double col_ub(const Norm &m, int32_t j) { return m.t->pm->col_ub[j]; }

// The bounds of |x| for a column x.
double abs_lo(const Norm &m, int32_t j) {
    const double l = col_lb(m, j), u = col_ub(m, j);
    if (l >= 0.0) return l;
    if (u <= 0.0) return -u;
    return 0.0;
}
double abs_hi(const Norm &m, int32_t j) {
    const double l = col_lb(m, j), u = col_ub(m, j);
    if (l >= 0.0) return u;
    if (u <= 0.0) return -l;
    return std::max(-l, u);
}

bool locked(const Norm &m, uint8_t bit) { return (m.t->locks[m.y] & bit) != 0; }
bool precrush(const Norm &m) { return m.t->settings.precrush != 0; }

// An integer y equals the norm only where the norm is integral, which
// neither direction alone asks of the operands: postsolve would give y a
// fractional norm.  That can happen for a continuous operand, and for any
// 2-norm; then both directions are written.
bool integer_y_needs_both(const Norm &m, bool two_norm) {
    if (!gencon_is_integer(m.t, m.y)) return false;
    if (two_norm) return true;
    for (int32_t k = 0; k < m.n; k++)
        if (!gencon_is_integer(m.t, m.cols[k])) return true;
    return false;
}

int push_record(const Norm &m, int32_t fn, int32_t kind) {
    work_counter_charge(m.t->pm->work, 7.0 * double(m.n));
    return reduction_log_genconstr(m.t->env, m.t->pm, m.y, fn, kind, 0.0, m.n, m.cols,
                                   m.weights);
}

int new_continuous(Norm &m, double ub, int32_t *index) {
    return gencon_new_col(m.t, 0.0, ub, 0.0, 'C', index);
}

// The position of y among the merged operands, or -1.
int32_t self_position(const Norm &m) {
    for (int32_t k = 0; k < m.n; k++)
        if (m.cols[k] == m.y) return k;
    return -1;
}

// y = ||(y, x)|| for the 1- and 2-norm: with y >= 0 this holds only when
// every other operand is 0, and, when y is listed more than once, y is 0
// too.  Fixing at 0 fails when 0 is outside a column's bounds.
void self_operand(Norm &m, int32_t self) {
    GenconTranslate *t = m.t;
    for (int32_t k = 0; k < m.n && t->infeasible == 0; k++)
        if (k != self) presolve_fix_col(t, m.cols[k], 0.0);
    if (t->infeasible == 0 && m.weights[self] > 1.0) presolve_lower_ub(t, m.y, 0.0);
}

// ---- Infinity norm ----

int translate_inf(Norm &m) {
    GenconTranslate *t = m.t;
    if (m.n == 0) {
        // The norm of nothing is 0.
        presolve_fix_col(t, m.y, 0.0);
        return 0;
    }
    double B = 0.0;
    for (int32_t k = 0; k < m.n; k++) B = std::max(B, abs_hi(m, m.cols[k]));
    const bool hard = locked(m, LOCK_DOWN) || col_lb(m, m.y) > DIRECTION_TOL || precrush(m) ||
                      integer_y_needs_both(m, false);
    const bool easy = locked(m, LOCK_UP) || std::min(B, INF) - DIRECTION_TOL > col_ub(m, m.y);
    if (!hard && !easy) return push_record(m, GC_FN_NORMINF, GC_KIND_DROPPED);
    if (!hard) {
        // y >= x_j and y >= -x_j, for the signs the bounds of x_j allow.
        for (int32_t k = 0; k < m.n; k++) {
            const int32_t x = m.cols[k];
            if (x == m.y) continue;
            const int32_t cols[2] = {m.y, x};
            if (col_ub(m, x) > SIGN_TOL) {
                const double vals[2] = {-1.0, 1.0};
                KSM_TRY(pending_rows_add_one(t, 2, cols, vals, '<', 0.0));
            }
            if (col_lb(m, x) < -SIGN_TOL) {
                const double vals[2] = {-1.0, -1.0};
                KSM_TRY(pending_rows_add_one(t, 2, cols, vals, '<', 0.0));
            }
        }
        return push_record(m, GC_FN_NORMINF, GC_KIND_ONE_SIDED);
    }
    // y = x_j + t_j = -x_j + v_j with t, v >= 0, so y >= |x_j|; exactly one
    // of the binaries z_j (t_j = 0) and z'_j (v_j = 0) is 1, so y is one of
    // the +-x_j.
    const int32_t n = m.n;
    EnvArray<int32_t> cols;
    KSM_TRY(cols.reserve(t->env, 4 * int64_t(n) + 2));
    int32_t *tcol = cols.data(), *vcol = tcol + n, *z = vcol + n, *zp = z + n;
    for (int32_t k = 0; k < 2 * n; k++) KSM_TRY(new_continuous(m, INF, &tcol[k]));
    for (int32_t k = 0; k < 2 * n + 2; k++)
        KSM_TRY(gencon_new_col(t, 0.0, 1.0, 0.0, 'B', &z[k]));
    const int32_t g1 = z[2 * n], g2 = z[2 * n + 1];
    for (int32_t k = 0; k < n; k++) {
        const int32_t x = m.cols[k];
        const int32_t row_t[3] = {m.y, x, tcol[k]}, row_v[3] = {m.y, x, vcol[k]};
        const double val_t[3] = {1.0, -1.0, -1.0}, val_v[3] = {1.0, 1.0, -1.0};
        KSM_TRY(pending_rows_add_one(t, 3, row_t, val_t, '=', 0.0));
        KSM_TRY(pending_rows_add_one(t, 3, row_v, val_v, '=', 0.0));
    }
    for (int32_t k = 0; k < n; k++) {
        const int32_t first[2] = {tcol[k], z[k]}, second[2] = {vcol[k], zp[k]};
        KSM_TRY(gencon_add_sos(t, 1, 2, first, nullptr));
        KSM_TRY(gencon_add_sos(t, 1, 2, second, nullptr));
    }
    EnvArray<int32_t> sum_cols;
    EnvArray<double> sum_vals;
    KSM_TRY(sum_cols.reserve(t->env, int64_t(n) + 1));
    KSM_TRY(sum_vals.reserve(t->env, int64_t(n) + 1));
    for (int32_t side = 0; side < 2; side++) {
        const int32_t *bins = side == 0 ? z : zp;
        for (int32_t k = 0; k < n; k++) {
            sum_cols[k] = bins[k];
            sum_vals[k] = 1.0;
        }
        sum_cols[n] = side == 0 ? g1 : g2;
        sum_vals[n] = -1.0;
        KSM_TRY(pending_rows_add_one(t, n + 1, sum_cols.data(), sum_vals.data(), '=', 0.0));
    }
    const int32_t g[2] = {g1, g2};
    const double ones[2] = {1.0, 1.0};
    return pending_rows_add_one(t, 2, g, ones, '=', 1.0);
}

// ---- One-norm ----

int translate_one(Norm &m) {
    GenconTranslate *t = m.t;
    const int32_t self = self_position(m);
    if (self >= 0) {
        self_operand(m, self);
        return 0;
    }
    double A = 0.0, B = 0.0;
    for (int32_t k = 0; k < m.n; k++) {
        A += m.weights[k] * abs_lo(m, m.cols[k]);
        B += m.weights[k] * abs_hi(m, m.cols[k]);
    }
    const bool hard = locked(m, LOCK_DOWN) ||
                      col_lb(m, m.y) > std::max(A, -INF) + DIRECTION_TOL || precrush(m) ||
                      integer_y_needs_both(m, false);
    const bool easy = locked(m, LOCK_UP) || std::min(B, INF) - DIRECTION_TOL > col_ub(m, m.y);
    if (!hard && !easy) return push_record(m, GC_FN_NORM1, GC_KIND_DROPPED);
    const int32_t n = m.n;
    EnvArray<int32_t> row_cols;
    EnvArray<double> row_vals;
    KSM_TRY(row_cols.reserve(t->env, int64_t(n) + 1));
    KSM_TRY(row_vals.reserve(t->env, int64_t(n) + 1));
    if (!hard) {
        // sum w_j |x_j| - y <= 0, with |x_j| as x_j or -x_j where the sign
        // of x_j is known, else as a column a_j >= +-x_j.
        for (int32_t k = 0; k < n; k++) {
            const int32_t x = m.cols[k];
            const double w = m.weights[k];
            if (col_lb(m, x) >= -SIGN_TOL) {
                row_cols[k] = x;
                row_vals[k] = w;
            } else if (col_ub(m, x) <= SIGN_TOL) {
                row_cols[k] = x;
                row_vals[k] = -w;
            } else {
                int32_t a = -1;
                KSM_TRY(new_continuous(m, INF, &a));
                const int32_t pair[2] = {a, x};
                const double above[2] = {-1.0, 1.0}, below[2] = {-1.0, -1.0};
                KSM_TRY(pending_rows_add_one(t, 2, pair, above, '<', 0.0));
                KSM_TRY(pending_rows_add_one(t, 2, pair, below, '<', 0.0));
                row_cols[k] = a;
                row_vals[k] = w;
            }
        }
        row_cols[n] = m.y;
        row_vals[n] = -1.0;
        KSM_TRY(pending_rows_add_one(t, n + 1, row_cols.data(), row_vals.data(), '<', 0.0));
        return push_record(m, GC_FN_NORM1, GC_KIND_ONE_SIDED);
    }
    // a_j = x_j + p_j = -x_j + m_j with SOS1 {p_j, m_j}: a_j = |x_j|; then
    // sum w_j a_j = y.
    EnvArray<int32_t> cols;
    KSM_TRY(cols.reserve(t->env, 3 * int64_t(n)));
    int32_t *p = cols.data(), *mc = p + n, *a = mc + n;
    for (int32_t k = 0; k < 3 * n; k++) KSM_TRY(new_continuous(m, INF, &p[k]));
    for (int32_t k = 0; k < n; k++) {
        const int32_t x = m.cols[k];
        const int32_t plus[3] = {a[k], x, p[k]}, minus[3] = {a[k], x, mc[k]};
        const double plus_v[3] = {-1.0, 1.0, 1.0}, minus_v[3] = {-1.0, -1.0, 1.0};
        KSM_TRY(pending_rows_add_one(t, 3, plus, plus_v, '=', 0.0));
        KSM_TRY(pending_rows_add_one(t, 3, minus, minus_v, '=', 0.0));
        const int32_t members[2] = {p[k], mc[k]};
        KSM_TRY(gencon_add_sos(t, 1, 2, members, nullptr));
    }
    for (int32_t k = 0; k < n; k++) {
        row_cols[k] = a[k];
        row_vals[k] = m.weights[k];
    }
    row_cols[n] = m.y;
    row_vals[n] = -1.0;
    return pending_rows_add_one(t, n + 1, row_cols.data(), row_vals.data(), '=', 0.0);
}

// ---- Zero-norm ----

int translate_zero(Norm &m) {
    GenconTranslate *t = m.t;
    const double int_tol = t->settings.int_tol;
    double A = 0.0, B = 0.0, total = 0.0;
    for (int32_t k = 0; k < m.n; k++) {
        const int32_t x = m.cols[k];
        const double l = col_lb(m, x), u = col_ub(m, x);
        if (l > int_tol || u < -int_tol) A += m.weights[k];
        if (l < -int_tol || u > int_tol) B += m.weights[k];
        total += m.weights[k];
    }
    const bool hard =
        locked(m, LOCK_DOWN) || col_lb(m, m.y) > std::max(A, -INF) + DIRECTION_TOL || precrush(m);
    const bool easy = locked(m, LOCK_UP) || std::min(B, INF) - DIRECTION_TOL > col_ub(m, m.y);
    if (!hard && !easy) return push_record(m, GC_FN_NORM0, GC_KIND_DROPPED);
    // z_j = 1 says x_j = 0 (SOS1 {z_j, x_j}); y = sum w_j (1 - z_j).
    const int32_t n = m.n;
    EnvArray<int32_t> z;
    EnvArray<int32_t> row_cols;
    EnvArray<double> row_vals;
    KSM_TRY(z.reserve(t->env, std::max<int32_t>(n, 1)));
    KSM_TRY(row_cols.reserve(t->env, int64_t(n) + 1));
    KSM_TRY(row_vals.reserve(t->env, int64_t(n) + 1));
    for (int32_t k = 0; k < n; k++) KSM_TRY(gencon_new_col(t, 0.0, 1.0, 0.0, 'B', &z[k]));
    for (int32_t k = 0; k < n; k++) {
        const int32_t members[2] = {z[k], m.cols[k]};
        KSM_TRY(gencon_add_sos(t, 1, 2, members, nullptr));
        row_cols[k] = z[k];
        row_vals[k] = m.weights[k];
    }
    row_cols[n] = m.y;
    row_vals[n] = 1.0;
    KSM_TRY(pending_rows_add_one(t, n + 1, row_cols.data(), row_vals.data(), '=', total));
    if (!hard) return push_record(m, GC_FN_NORM0, GC_KIND_ONE_SIDED);
    // x_j = p_j - m_j with SOS1 {p_j, m_j}, so p_j + m_j = |x_j|, and an
    // operand whose z_j is 0 has |x_j| >= 100 IntFeasTol.
    const double gap = MAGNITUDE_FACTOR * int_tol;
    for (int32_t k = 0; k < n; k++) {
        const int32_t x = m.cols[k];
        const double pu = std::max(col_ub(m, x), 0.0), mu = std::max(-col_lb(m, x), 0.0);
        int32_t pc = -1, mc = -1;
        if (pu > 0.0) KSM_TRY(new_continuous(m, pu, &pc));
        if (mu > 0.0) KSM_TRY(new_continuous(m, mu, &mc));
        int32_t cols[3] = {x, 0, 0};
        double vals[3] = {1.0, 0.0, 0.0};
        int32_t len = 1;
        if (pc >= 0) cols[len] = pc, vals[len++] = -1.0;
        if (mc >= 0) cols[len] = mc, vals[len++] = 1.0;
        KSM_TRY(pending_rows_add_one(t, len, cols, vals, '=', 0.0));
        if (pc >= 0 && mc >= 0) {
            const int32_t members[2] = {pc, mc};
            KSM_TRY(gencon_add_sos(t, 1, 2, members, nullptr));
        }
        cols[0] = z[k];
        vals[0] = -gap;
        len = 1;
        if (pc >= 0) cols[len] = pc, vals[len++] = -1.0;
        if (mc >= 0) cols[len] = mc, vals[len++] = -1.0;
        KSM_TRY(pending_rows_add_one(t, len, cols, vals, '<', -gap));
    }
    t->zero_norm_warning = 1;
    return 0;
}

}  // namespace

int presolve_translate_norm2(GenconTranslate *t, int32_t y, int32_t n, const int32_t *cols,
                             const double *weights) {
    Norm m{t, y, n, const_cast<int32_t *>(cols), const_cast<double *>(weights)};
    const int32_t self = self_position(m);
    if (self >= 0) {
        self_operand(m, self);
        return 0;
    }
    double lo2 = 0.0, D = 0.0;
    for (int32_t k = 0; k < n; k++) {
        const double lo = abs_lo(m, cols[k]), hi = abs_hi(m, cols[k]);
        lo2 += weights[k] * lo * lo;
        D += weights[k] * hi * hi;
    }
    const double A = std::sqrt(lo2) + DIRECTION_TOL;
    const double reach = D >= INF ? INF : std::sqrt(D);
    bool hard = locked(m, LOCK_DOWN) || A < col_lb(m, y);
    bool easy = locked(m, LOCK_UP) || col_ub(m, y) < reach - DIRECTION_TOL;
    if (precrush(m) || integer_y_needs_both(m, true)) hard = easy = true;
    if (!hard && !easy) return push_record(m, GC_FN_NORM2, GC_KIND_DROPPED);
    // sum w_j x_j^2 - y^2, negated for the hard direction alone.
    const double sign = easy ? 1.0 : -1.0;
    EnvArray<int32_t> qcols;
    EnvArray<double> qvals;
    KSM_TRY(qcols.reserve(t->env, int64_t(n) + 1));
    KSM_TRY(qvals.reserve(t->env, int64_t(n) + 1));
    for (int32_t k = 0; k < n; k++) {
        qcols[k] = cols[k];
        qvals[k] = sign * weights[k];
    }
    qcols[n] = y;
    qvals[n] = -sign;
    KSM_TRY(pending_qconstr_append(t->env, t->model, t->pending.qconstrs, 0, nullptr, nullptr,
                                   n + 1, qcols.data(), qcols.data(), qvals.data(),
                                   hard && easy ? '=' : '<', 0.0));
    if (hard && easy) return 0;
    return push_record(m, GC_FN_NORM2, easy ? GC_KIND_ONE_SIDED : KIND_HARD_ONLY);
}

int gencon_translate_norm(GenconTranslate *t, const GenConstr *gc) {
    PresolveModel *pm = t->pm;
    const double tol = t->settings.feas_tol;
    const int32_t y = gc->resvar;
    const bool zero_norm = gc->which == 0.0;
    if (zero_norm && pm->col_type != nullptr && pm->col_type[y] == 'C') {
        // A count is integral.
        pm->col_type[y] = 'I';
        presolve_count_col_type(pm, 'I', 1);
        pm->counts.col_transforms++;
        if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, y);
        presolve_lower_ub(t, y, std::floor(pm->col_ub[y] + tol));
        if (t->infeasible != 0) return 0;
    }
    // A norm is not negative.
    if (pm->col_ub[y] < -tol) {
        t->infeasible = 1;
        pm->infeas.col = y;
        return 0;
    }
    presolve_raise_lb(t, y, std::min(0.0, pm->col_ub[y]));
    if (t->infeasible != 0) return 0;
    Norm m{t, y, gc->nvars, t->scratch.op_ind, t->scratch.op_val};
    for (int32_t k = 0; k < m.n; k++) {
        m.cols[k] = gc->vars[k];
        m.weights[k] = 1.0;
    }
    int merged = m.n;
    merge_sparse_terms(&merged, m.cols, m.weights, 0.0, nullptr, 0);
    m.n = merged;
    work_counter_charge(pm->work, double(gc->nvars) + 1.0);
    if (gc->which >= 1e100) return translate_inf(m);
    if (gc->which == 1.0) return translate_one(m);
    if (gc->which == 2.0) return presolve_translate_norm2(t, m.y, m.n, m.cols, m.weights);
    if (gc->which == 0.0) return translate_zero(m);
    set_model_error(t->model, ERR_INVALID_ARGUMENT, 0, "Only 0, 1, 2, and INF norms supported");
    return ERR_INVALID_ARGUMENT;
}

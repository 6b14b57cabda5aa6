// The translation of MAX, MIN, ABS, AND and OR: all five are y = max or
// min of signed columns and a constant.  Bounds are tightened and terms
// that can never decide the result dropped first; then, by the locks of y,
// only the direction of the equation the rest of the model needs is
// written: nothing, one row per term, an aggregated row of binaries, or a
// construction where SOS1 sets say that y equals one of the terms (never a
// big-M row).  Where rows are left out a record lets postsolve recompute y.
//
// A minimum is handled as a maximum in signed space: every quantity is
// multiplied by b (+1 for a maximum, -1 for a minimum); a term (x, c) has
// the signed value c b x.
#include <algorithm>
#include <cmath>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "presolve/genconstr/genconstr_translators.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

static_assert(int32_t(GC_FN_MIN) == int32_t(REDGROUP_MIN) &&
              int32_t(GC_FN_MAX) == int32_t(REDGROUP_MAX) &&
              int32_t(GC_FN_NL) == int32_t(REDGROUP_NL_EXPR));

namespace {

// At or beyond this a bound or a constant is infinite.
constexpr double INF = 1e30;
// The value of O, P and K before any term counts.
constexpr double NONE = -1e100;
// A column whose bounds are this close is fixed.
constexpr double FIXED_RANGE = 3e-10;
constexpr double TIE = 1e-10;
constexpr double DIRECTION_TOL = 1e-6;
constexpr double ZERO_CONSTANT = 1e-13;

struct MaxMin {
    GenconTranslate *t;
    const GenConstr *gc;
    int32_t y;
    double b;  // +1 maximum, -1 minimum
    // The terms (cols[k], coefs[k]) with coefs +1 or -1, in the pass's
    // operand scratch.
    int32_t n;
    int32_t *cols;
    double *coefs;
    // The constant: a in the constraint's own space; has_const while it may
    // still be the result.  The record keeps the constant the constraint
    // defines (has_def, a_def) whether or not it can be the result.
    double a;
    bool has_const;
    bool has_def;
    double a_def;
    bool self;  // y itself was a term with coefficient +1
};

PresolveModel *pm_of(const MaxMin &m) { return m.t->pm; }

double sgn(const MaxMin &m, int32_t k) { return m.coefs[k] * m.b; }
double term_lo(const MaxMin &m, int32_t k) {
    const PresolveModel *pm = pm_of(m);
    const int32_t x = m.cols[k];
    return sgn(m, k) > 0.0 ? pm->col_lb[x] : -pm->col_ub[x];
}
double term_hi(const MaxMin &m, int32_t k) {
    const PresolveModel *pm = pm_of(m);
    const int32_t x = m.cols[k];
    return sgn(m, k) > 0.0 ? pm->col_ub[x] : -pm->col_lb[x];
}
double y_lo(const MaxMin &m) {
    const PresolveModel *pm = pm_of(m);
    return m.b > 0.0 ? pm->col_lb[m.y] : -pm->col_ub[m.y];
}
double y_hi(const MaxMin &m) {
    const PresolveModel *pm = pm_of(m);
    return m.b > 0.0 ? pm->col_ub[m.y] : -pm->col_lb[m.y];
}
// Signed constant.
double Y(const MaxMin &m) { return m.a * m.b; }

// Bounds of y in signed space.
void raise_y(MaxMin &m, double v) {
    if (m.b > 0.0)
        presolve_raise_lb(m.t, m.y, v);
    else
        presolve_lower_ub(m.t, m.y, -v);
}
void lower_y(MaxMin &m, double v) {
    if (m.b > 0.0)
        presolve_lower_ub(m.t, m.y, v);
    else
        presolve_raise_lb(m.t, m.y, -v);
}
// Signed term k at most v.
void bound_term_above(MaxMin &m, int32_t k, double v) {
    if (sgn(m, k) > 0.0)
        presolve_lower_ub(m.t, m.cols[k], v);
    else
        presolve_raise_lb(m.t, m.cols[k], -v);
}

void infeasible(MaxMin &m) {
    m.t->infeasible = 1;
    m.t->pm->infeas.col = m.y;
}

void remove_term(MaxMin &m, int32_t k) {
    for (int32_t i = k + 1; i < m.n; i++) {
        m.cols[i - 1] = m.cols[i];
        m.coefs[i - 1] = m.coefs[i];
    }
    m.n--;
}

template <typename Keep>
void keep_terms(MaxMin &m, Keep keep) {
    int32_t kept = 0;
    for (int32_t k = 0; k < m.n; k++) {
        if (!keep(k)) continue;
        m.cols[kept] = m.cols[k];
        m.coefs[kept] = m.coefs[k];
        kept++;
    }
    m.n = kept;
}

void set_constant(MaxMin &m, double signed_value) {
    m.a = signed_value * m.b;
    m.a_def = m.a;
}

// Step 2: terms that are y itself.
void self_terms(MaxMin &m) {
    const double tol = m.t->settings.feas_tol;
    for (int32_t k = 0; k < m.n && m.t->infeasible == 0;) {
        if (m.cols[k] != m.y) {
            k++;
            continue;
        }
        if (m.coefs[k] > 0.0) {
            m.self = true;
        } else {
            // y = max(-y, ...) holds only with y >= 0 (a minimum: y <= 0),
            // and then says y is at least 0 in signed space.
            if (y_hi(m) < -tol) {
                infeasible(m);
                return;
            }
            raise_y(m, std::max(y_lo(m), std::min(0.0, y_hi(m))));
            set_constant(m, m.has_const ? std::max(Y(m), 0.0) : 0.0);
            m.has_const = m.has_def = true;
        }
        remove_term(m, k);
    }
}

// Step 3: fixed terms fold into the constant, repeated terms go, and
// terms that can never be the result are dropped.  *O is the largest
// value the maximum surely reaches.
void bound_reasoning(MaxMin &m, double *O_out) {
    GenconTranslate *t = m.t;
    const PresolveModel *pm = t->pm;
    const double tol = t->settings.feas_tol;
    uint8_t *marks = t->scratch.sign_marks;
    double O = NONE, P = NONE;
    int32_t kept = 0;
    for (int32_t k = 0; k < m.n; k++) {
        const int32_t x = m.cols[k];
        const double lo = term_lo(m, k), hi = term_hi(m, k);
        if (pm->col_ub[x] - pm->col_lb[x] <= FIXED_RANGE) {
            set_constant(m, m.has_def ? std::max(Y(m), lo) : lo);
            m.has_const = m.has_def = true;
            continue;
        }
        const uint8_t sign = m.coefs[k] > 0.0 ? 1 : 2;
        if ((marks[x] & sign) != 0) continue;
        if (marks[x] != 0) {
            // x with both signs: the maximum is at least |x|.
            const double l = pm->col_lb[x], u = pm->col_ub[x];
            O = std::max(O, l > 0.0 ? l : (u < 0.0 ? -u : 0.0));
        }
        marks[x] |= sign;
        O = std::max(O, lo);
        P = std::max(P, hi);
        m.cols[kept] = x;
        m.coefs[kept] = m.coefs[k];
        kept++;
    }
    m.n = kept;
    for (int32_t k = 0; k < m.n; k++) marks[m.cols[k]] = 0;
    work_counter_charge(pm->work, 2.0 * double(m.n));
    if (m.self) {
        O = std::max(O, y_lo(m));
        P = std::max(P, y_hi(m));
    }
    if (m.has_const) {
        if (O + TIE >= Y(m)) {
            m.has_const = false;
        } else {
            P = std::max(P, Y(m));
            O = Y(m);
        }
    }
    if (O > y_hi(m) + tol) {
        infeasible(m);
        return;
    }
    const bool const_outside = m.has_const && Y(m) < y_lo(m) - tol;
    if (const_outside) m.has_const = false;
    if (P < INF) lower_y(m, std::max(P, y_lo(m)));
    if (t->infeasible != 0) return;
    keep_terms(m, [&](int32_t k) { return term_hi(m, k) > O + TIE; });
    if (m.n == 0 && !m.self && const_outside) infeasible(m);
    *O_out = O;
}

// Step 5: bounds of the terms from y, and of y from the terms.  *K is the
// largest signed lower bound of a term (the constant's when it stays).
void bounds_from_result(MaxMin &m, double *K_out) {
    GenconTranslate *t = m.t;
    const double tol = t->settings.feas_tol;
    if (y_hi(m) < INF)
        for (int32_t k = 0; k < m.n && t->infeasible == 0; k++) bound_term_above(m, k, y_hi(m));
    if (t->infeasible != 0) return;
    double K = NONE;
    for (int32_t k = 0; k < m.n; k++) K = std::max(K, term_lo(m, k));
    if (m.has_const) {
        if (Y(m) <= K + DIRECTION_TOL) {
            m.has_const = false;
        } else {
            if (t->settings.presolve_on != 0)
                keep_terms(m, [&](int32_t k) { return term_hi(m, k) >= Y(m) + TIE; });
            K = Y(m);
        }
    }
    if (K > y_hi(m) + tol) {
        infeasible(m);
        return;
    }
    if (K > NONE) raise_y(m, std::min(K, y_hi(m)));
    *K_out = K;
}

int push_record(MaxMin &m, int32_t kind) {
    const double none = m.b > 0.0 ? -1e100 : 1e100;
    work_counter_charge(m.t->pm->work, 7.0 * double(m.n));
    return reduction_log_genconstr(m.t->env, m.t->pm, m.y, m.b > 0.0 ? GC_FN_MAX : GC_FN_MIN,
                                   kind, m.has_def ? m.a_def : none, m.n, m.cols, m.coefs);
}

// Rows -b y + b c_k x_k <= 0: y at least (at most) every term.
int easy_rows(MaxMin &m) {
    for (int32_t k = 0; k < m.n; k++) {
        const int32_t cols[2] = {m.y, m.cols[k]};
        const double vals[2] = {-m.b, sgn(m, k)};
        KSM_TRY(pending_rows_add_one(m.t, 2, cols, vals, '<', 0.0));
    }
    return 0;
}

// The aggregated row of binary terms: OR y - sum x <= 0, AND -y + sum x <=
// n - 1.
int binary_row(MaxMin &m) {
    GenconTranslate *t = m.t;
    EnvArray<int32_t> cols;
    EnvArray<double> vals;
    KSM_TRY(cols.reserve(t->env, int64_t(m.n) + 1));
    KSM_TRY(vals.reserve(t->env, int64_t(m.n) + 1));
    cols[0] = m.y;
    vals[0] = m.b;
    for (int32_t k = 0; k < m.n; k++) {
        cols[k + 1] = m.cols[k];
        vals[k + 1] = -m.b;
    }
    return pending_rows_add_one(t, m.n + 1, cols.data(), vals.data(), '<',
                                m.b > 0.0 ? 0.0 : double(m.n - 1));
}

// A continuous slack s with -b y + b c x + s = 0 (x < 0: no term, the
// constant's row -b y + s = -a b); *s its index.
int slack_row(MaxMin &m, int32_t k, double ub, char type, int32_t *s) {
    KSM_TRY(gencon_new_col(m.t, 0.0, ub, 0.0, type, s));
    if (k >= 0) {
        const int32_t cols[3] = {m.y, m.cols[k], *s};
        const double vals[3] = {-m.b, sgn(m, k), 1.0};
        return pending_rows_add_one(m.t, 3, cols, vals, '=', 0.0);
    }
    const int32_t cols[2] = {m.y, *s};
    const double vals[2] = {-m.b, 1.0};
    return pending_rows_add_one(m.t, 2, cols, vals, '=', -Y(m));
}

bool within(double v, double limit) { return std::fabs(v) <= limit; }

bool bounds_within(const MaxMin &m, int32_t k, double limit) {
    const PresolveModel *pm = pm_of(m);
    return within(pm->col_lb[m.cols[k]], limit) && within(pm->col_ub[m.cols[k]], limit);
}

double finite_or_inf(double v) { return std::fabs(v) < INF ? std::max(0.0, v) : INF; }

// Two terms, no binding constant: y = t1 + s1 = t2 + s2, SOS1 {s1, s2}.
int two_terms(MaxMin &m) {
    GenconTranslate *t = m.t;
    const bool presolve = t->settings.presolve_on != 0;
    const bool integral = gencon_is_integer(t, m.cols[0]) && gencon_is_integer(t, m.cols[1]);
    const char type = presolve && integral ? 'I' : 'C';
    int32_t s[2];
    for (int32_t k = 0; k < 2; k++) {
        const double ub =
            presolve ? finite_or_inf(term_hi(m, 1 - k) - term_lo(m, k)) : INF;
        KSM_TRY(slack_row(m, k, ub, type, &s[k]));
    }
    return gencon_add_sos(t, 1, 2, s, nullptr);
}

// One term and a binding constant: y = t1 + s1 and y = a + s2 (or y
// itself when a is 0), SOS1 of the two.
int term_and_constant(MaxMin &m) {
    GenconTranslate *t = m.t;
    const bool presolve = t->settings.presolve_on != 0;
    const double a = m.a;
    const bool integral =
        gencon_is_integer(t, m.cols[0]) && std::fabs(a - std::round(a)) <= TIE;
    const double ub = presolve ? finite_or_inf(Y(m) - term_lo(m, 0)) : INF;
    int32_t members[2];
    KSM_TRY(slack_row(m, 0, ub, presolve && integral ? 'I' : 'C', &members[0]));
    if (std::fabs(a) <= ZERO_CONSTANT) {
        raise_y(m, 0.0);
        if (t->infeasible != 0) return 0;
        members[1] = m.y;
    } else {
        KSM_TRY(slack_row(m, -1, INF, 'C', &members[1]));
    }
    return gencon_add_sos(t, 1, 2, members, nullptr);
}

// The general case: one slack and one binary per term (and for a binding
// constant), sum z = 1 and SOS1 {s_j, z_j} for each j.
int full_construction(MaxMin &m, bool binds) {
    GenconTranslate *t = m.t;
    const bool presolve = t->settings.presolve_on != 0;
    // The largest and second-largest signed upper bound of a term.
    double first = NONE, second = NONE;
    int32_t first_at = -1;
    for (int32_t k = 0; k < m.n; k++) {
        const double hi = term_hi(m, k);
        if (hi > first) {
            second = first;
            first = hi;
            first_at = k;
        } else if (hi > second) {
            second = hi;
        }
    }
    const int32_t count = m.n + (binds ? 1 : 0);
    EnvArray<int32_t> slacks;
    EnvArray<int32_t> binaries;
    EnvArray<double> ones;
    KSM_TRY(slacks.reserve(t->env, count));
    KSM_TRY(binaries.reserve(t->env, count));
    KSM_TRY(ones.reserve(t->env, count));
    for (int32_t k = 0; k < count; k++) {
        double ub = INF;
        if (presolve && k < m.n) {
            const double lo = term_lo(m, k);
            double U = first;
            if (k == first_at) U = std::max(second, binds ? Y(m) : NONE);
            if (std::fabs(lo) < INF && std::fabs(U) < INF) ub = std::max(0.0, U - lo);
        } else if (presolve && std::fabs(first) < INF) {
            ub = std::max(0.0, first - Y(m));
        }
        KSM_TRY(slack_row(m, k < m.n ? k : -1, ub, 'C', &slacks[k]));
    }
    for (int32_t k = 0; k < count; k++) {
        KSM_TRY(gencon_new_col(t, 0.0, 1.0, 0.0, 'B', &binaries[k]));
        ones[k] = 1.0;
    }
    KSM_TRY(pending_rows_add_one(t, count, binaries.data(), ones.data(), '=', 1.0));
    const double weights[2] = {0.0, 1.0};
    for (int32_t k = 0; k < count; k++) {
        const int32_t members[2] = {slacks[k], binaries[k]};
        KSM_TRY(gencon_add_sos(t, 1, 2, members, weights));
    }
    return 0;
}

// Steps 4 to 7 after the bound reasoning.
int translate(MaxMin &m) {
    GenconTranslate *t = m.t;
    PresolveModel *pm = t->pm;
    const bool presolve = t->settings.presolve_on != 0;
    const char *name = gencon_display_name(m.gc);
    // Step 1.
    if (m.n == 0 && m.has_const && std::fabs(m.a) >= INF) {
        set_model_error(t->model, ERR_INVALID_ARGUMENT, 0,
                        "Empty general constraint \"%s\" with infinite constant", name);
        return ERR_INVALID_ARGUMENT;
    }
    // A constant of minus infinity (in signed space) can never be the
    // result: the constraint has none.
    if (m.has_const && Y(m) <= -INF) m.has_const = m.has_def = false;
    self_terms(m);
    if (t->infeasible != 0) return 0;
    double O = NONE;
    if (presolve) {
        bound_reasoning(m, &O);
        if (t->infeasible != 0) return 0;
    }
    // Step 4.
    if (m.has_const && Y(m) >= INF) {
        set_model_error(t->model, ERR_INVALID_ARGUMENT, 0,
                        "General constraint \"%s\" with infinite constant", name);
        return ERR_INVALID_ARGUMENT;
    }
    double K = NONE;
    bounds_from_result(m, &K);
    if (t->infeasible != 0) return 0;
    bool all_binary = gencon_binary_like(t, m.y);
    bool all_integer = true;
    for (int32_t k = 0; k < m.n; k++) {
        all_binary = all_binary && gencon_binary_like(t, m.cols[k]) && m.coefs[k] > 0.0;
        all_integer = all_integer && gencon_is_integer(t, m.cols[k]);
    }
    // Step 6.
    const uint8_t lock = t->locks[m.y];
    const uint8_t hard_lock = m.b > 0.0 ? LOCK_DOWN : LOCK_UP;
    const uint8_t easy_lock = m.b > 0.0 ? LOCK_UP : LOCK_DOWN;
    bool hard = (lock & hard_lock) != 0 || y_lo(m) > std::max(K, O) + DIRECTION_TOL;
    bool easy = (lock & easy_lock) != 0;
    const bool const_integral = !m.has_const || std::fabs(m.a - std::round(m.a)) <= TIE;
    if (all_integer && presolve && pm->col_type != nullptr && pm->col_type[m.y] == 'C' &&
        const_integral) {
        pm->col_type[m.y] = 'I';
        presolve_count_col_type(pm, 'I', 1);
        pm->counts.col_transforms++;
        if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, m.y);
        // Bounds presolve derived while y was continuous may be fractional:
        // they are rounded inward, and no integer between them is
        // infeasibility.
        presolve_raise_lb(t, m.y, pm->col_lb[m.y]);
        if (t->infeasible == 0) presolve_lower_ub(t, m.y, pm->col_ub[m.y]);
        if (t->infeasible != 0) return 0;
    }
    const bool fractional_const =
        m.has_const && std::fabs(m.a - std::round(m.a)) > t->settings.int_tol;
    if (gencon_is_integer(t, m.y) && (!all_integer || fractional_const)) hard = easy = true;
    if (t->settings.precrush != 0) hard = easy = true;
    // Step 7.
    if (m.n == 1 && !m.has_const) {
        const int32_t cols[2] = {m.y, m.cols[0]};
        const double vals[2] = {-m.b, sgn(m, 0)};
        return pending_rows_add_one(t, 2, cols, vals, m.self ? '<' : '=', 0.0);
    }
    if (m.n == 0) {
        if (!m.self && m.has_const) presolve_fix_col(t, m.y, m.a);
        if (!m.self && !m.has_const && std::fabs(K) < INF) presolve_fix_col(t, m.y, K * m.b);
        return 0;
    }
    if (!hard && !easy) return push_record(m, GC_KIND_DROPPED);
    if (m.self || !hard) {
        KSM_TRY(easy_rows(m));
        return m.self ? 0 : push_record(m, GC_KIND_ONE_SIDED);
    }
    const bool binds = m.has_const && Y(m) >= y_lo(m) - DIRECTION_TOL;
    const double limit = t->settings.sos1_bigm;
    if (all_binary && !binds) {
        if (easy)
            KSM_TRY(easy_rows(m));
        else
            KSM_TRY(push_record(m, GC_KIND_BINARY_PARTIAL));
        return binary_row(m);
    }
    if (m.n == 2 && !binds && bounds_within(m, 0, limit) && bounds_within(m, 1, limit))
        return two_terms(m);
    if (m.n == 1 && binds && bounds_within(m, 0, limit)) return term_and_constant(m);
    return full_construction(m, binds);
}

}  // namespace

int gencon_translate_maxmin_family(GenconTranslate *t, const GenConstr *gc) {
    MaxMin m{};
    m.t = t;
    m.gc = gc;
    m.y = gc->resvar;
    m.cols = t->scratch.op_ind;
    m.coefs = t->scratch.op_val;
    const double tol = t->settings.feas_tol;
    switch (gc->type) {
    case GENCONSTR_ABS: {
        const PresolveModel *pm = t->pm;
        if (pm->col_ub[m.y] < -tol) {
            t->infeasible = 1;
            t->pm->infeas.col = m.y;
            return 0;
        }
        presolve_raise_lb(t, m.y, std::max(pm->col_lb[m.y], std::min(0.0, pm->col_ub[m.y])));
        if (t->infeasible != 0) return 0;
        m.b = 1.0;
        m.n = 2;
        m.cols[0] = m.cols[1] = gc->argvar;
        m.coefs[0] = 1.0;
        m.coefs[1] = -1.0;
        m.a = -1e100;
        break;
    }
    case GENCONSTR_AND:
    case GENCONSTR_OR:
        presolve_make_binary(t, m.y);
        for (int32_t k = 0; k < gc->nvars && t->infeasible == 0; k++)
            presolve_make_binary(t, gc->vars[k]);
        if (t->infeasible != 0) return 0;
        m.b = gc->type == GENCONSTR_AND ? -1.0 : 1.0;
        m.a = gc->type == GENCONSTR_AND ? 1.0 : 0.0;
        break;
    default:
        m.b = gc->type == GENCONSTR_MAX ? 1.0 : -1.0;
        m.a = gc->constant;
        break;
    }
    if (gc->type != GENCONSTR_ABS) {
        m.n = gc->nvars;
        for (int32_t k = 0; k < m.n; k++) {
            m.cols[k] = gc->vars[k];
            m.coefs[k] = 1.0;
        }
    }
    m.has_const = m.has_def = true;
    m.a_def = m.a;
    work_counter_charge(t->pm->work, double(m.n) + 1.0);
    return translate(m);
}

// Parallel quadratic constraints: the keys and comparators of whole
// quadratic constraints (quadratic and linear part) and of their quadratic
// parts alone, the merge of two parallel constraints, and the rewrite of
// classes of constraints that share one quadratic part up to a factor.
//
// The parallel-objects pass sorts, before these run, the quadratic terms of
// every constraint by (first column, second column) and its linear terms by
// column.  A constraint reads  lin(x) + quad(x)  sense  rhs  with sense '<'
// or '='; with the scale s of a constraint its terms are s times the
// normalized terms, so a '<' constraint of positive scale bounds the
// normalized expression from above by rhs / s and one of negative scale
// from below.  A removed constraint keeps its slot with both parts empty,
// sense '<' and right-hand side 0 (it reads 0 <= 0).
#include <algorithm>
#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/parallel/parallel_objects.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sparse_merge.h"

namespace {

constexpr double SCALE_LIMIT = 1e13;
constexpr double COEF_TOL = 1e-10;
// Scale of an object without coefficients.
constexpr double NO_SCALE = 1e100;
// Members whose scale differs from the equality's by more than this factor
// are not rewritten through it.
constexpr double SHARE_RATIO_LIMIT = 1e4;
// An equality of at most this many linear terms is substituted into the
// other members; a longer one defines a new column instead.
constexpr int32_t SUBST_MAX_LINEAR = 5;
// Sums of substituted linear terms at or below this magnitude are dropped.
constexpr double MERGE_DROP = 1e-13;

double quad_support_weight(int32_t i, int32_t j) {
    return 1.0 / (double(std::max(i, j)) + 1.25 + 4095.0 * double(std::min(i, j)));
}
double quad_value_weight(int32_t i, int32_t j) {
    return 1.0 / (double(std::max(i, j)) + 1.25 + 31.0 * double(std::min(i, j)));
}

int32_t quad_count(const PresolveModel *pm, int32_t q) {
    return std::max(0, pm->qc.quad_end[q] - pm->qc.quad_begin[q]);
}
int32_t lin_count(const PresolveModel *pm, int32_t q) {
    return std::max(0, pm->qc.lin_end[q] - pm->qc.lin_begin[q]);
}

double quad_support(const PresolveModel *pm, int32_t q) {
    double key = 0.0;
    for (int32_t k = pm->qc.quad_begin[q]; k < pm->qc.quad_end[q]; k++)
        key += quad_support_weight(pm->qc.quad_col1[k], pm->qc.quad_col2[k]);
    return key;
}

// The value key over the quadratic part and, when asked, the linear part;
// the scale is the smallest non-zero magnitude with the sign of the last
// quadratic term.
double value_key(const PresolveModel *pm, int32_t q, bool with_linear, double *scale) {
    double smallest = 0.0, sum = 0.0;
    const int32_t qb = pm->qc.quad_begin[q], qe = pm->qc.quad_end[q];
    for (int32_t k = qb; k < qe; k++) {
        const double v = std::fabs(pm->qc.quad_val[k]);
        if (v == 0.0) continue;
        smallest = smallest == 0.0 ? v : std::min(smallest, v);
        sum += v * quad_value_weight(pm->qc.quad_col1[k], pm->qc.quad_col2[k]);
    }
    if (with_linear) {
        for (int32_t k = pm->qc.lin_begin[q]; k < pm->qc.lin_end[q]; k++) {
            const double v = std::fabs(pm->qc.lin_val[k]);
            if (v == 0.0) continue;
            smallest = smallest == 0.0 ? v : std::min(smallest, v);
            sum += v / (double(pm->qc.lin_col[k]) + 1.0);
        }
    }
    if (smallest == 0.0) {
        *scale = NO_SCALE;
        return 0.0;
    }
    const bool negative = qe > qb && pm->qc.quad_val[qe - 1] < 0.0;
    *scale = negative ? -smallest : smallest;
    return sum / smallest;
}

// Where two normalized term lists differ: the largest position at which a
// is greater and the largest at which b is greater, positions ordered as
// the lists are sorted.
struct TermPos {
    int32_t i, j;
};
bool pos_less(TermPos x, TermPos y) { return x.i < y.i || (x.i == y.i && x.j < y.j); }

struct Differences {
    bool a_greater = false, b_greater = false;
    TermPos at_a{-1, -1}, at_b{-1, -1};
    void note(bool a_wins, TermPos p) {
        if (a_wins) {
            if (!a_greater || pos_less(at_a, p)) at_a = p;
            a_greater = true;
        } else {
            if (!b_greater || pos_less(at_b, p)) at_b = p;
            b_greater = true;
        }
    }
    // +1 when the highest difference favours a, -1 when it favours b.
    int result() const {
        if (!a_greater && !b_greater) return 0;
        if (!b_greater) return 1;
        if (!a_greater) return -1;
        return pos_less(at_b, at_a) ? 1 : -1;
    }
};

struct Norm {
    double da, db;  // what the coefficients of a and b are divided by
};
Norm norm_of(double scale_a, double scale_b) {
    const double m = std::max(std::fabs(scale_a), std::fabs(scale_b));
    const double e = m > 1000.0 ? 1000.0 / m : 1.0;
    return {scale_a * e, scale_b * e};
}

// Compares one sorted term list of each constraint; col2 null for the
// linear terms (positions (column, 0)).
void compare_terms(Differences *d, int32_t ka, int32_t ea, int32_t kb, int32_t eb,
                   const int32_t *col1, const int32_t *col2, const double *val, Norm n) {
    while (ka < ea || kb < eb) {
        const TermPos pa = ka < ea ? TermPos{col1[ka], col2 ? col2[ka] : 0} : TermPos{-1, -1};
        const TermPos pb = kb < eb ? TermPos{col1[kb], col2 ? col2[kb] : 0} : TermPos{-1, -1};
        if (ka < ea && kb < eb && pa.i == pb.i && pa.j == pb.j) {
            const double va = val[ka] / n.da, vb = val[kb] / n.db;
            if (va > vb + COEF_TOL) d->note(true, pa);
            if (va < vb - COEF_TOL) d->note(false, pa);
            ka++;
            kb++;
        } else if (kb >= eb || (ka < ea && pos_less(pa, pb))) {
            d->note(val[ka] / n.da > 0.0, pa);
            ka++;
        } else {
            d->note(val[kb] / n.db < 0.0, pb);
            kb++;
        }
    }
}

int compare_quad(const PresolveModel *pm, int32_t a, int32_t b, Norm n) {
    const int32_t na = quad_count(pm, a), nb = quad_count(pm, b);
    if (na > nb) return 1;
    if (na < nb) return -1;
    if (na == 0) return 0;
    Differences d;
    compare_terms(&d, pm->qc.quad_begin[a], pm->qc.quad_end[a], pm->qc.quad_begin[b],
                  pm->qc.quad_end[b], pm->qc.quad_col1, pm->qc.quad_col2, pm->qc.quad_val, n);
    return d.result();
}

bool usable_scale(double s) { return std::fabs(s) <= SCALE_LIMIT && s != 0.0 && std::isfinite(s); }

bool qc_live(const PresolveModel *pm, int32_t q) {
    return q >= 0 && q < pm->qc.count && pm->qc.quad_end[q] > pm->qc.quad_begin[q];
}

void remove_qc(PresolveModel *pm, int32_t q) {
    pm->qc.lin_end[q] = pm->qc.lin_begin[q];
    pm->qc.quad_end[q] = pm->qc.quad_begin[q];
    pm->qc.rhs[q] = 0.0;
    pm->qc.sense[q] = '<';
    pm->counts.qconstrs_removed++;
}

// ---- Shared quadratic parts.

// What a class member becomes.
enum ShareRole : int8_t { SHARE_KEEP = 0, SHARE_SUBST = 1, SHARE_GROUP = 2 };

struct ShareGroup {
    int32_t base;  // the member whose quadratic part defines the new column
    double weight;  // the base's weight
};

struct ShareMember {
    int32_t qc;
    ShareRole role;
    int32_t target;  // SHARE_SUBST: the equality; SHARE_GROUP: the group
    double weight;
};

// Decides the roles of the members of one class.
int plan_class(Env *env, const PresolveModel *pm, const int32_t *members, const double *scales,
               int32_t size, EnvArray<ShareMember> *plan, int64_t *n_plan,
               EnvArray<ShareGroup> *groups, int32_t *n_groups) {
    int32_t eq = -1, pos_base = -1, neg_base = -1;
    for (int32_t k = 0; k < size; k++) {
        const int32_t q = members[k];
        const double s = scales[k];
        if (pm->qc.sense[q] == '=' && (eq < 0 || lin_count(pm, q) < lin_count(pm, members[eq])))
            eq = k;
        if (s > 0.0 && (pos_base < 0 || s > scales[pos_base])) pos_base = k;
        if (s < 0.0 && (neg_base < 0 || s < scales[neg_base])) neg_base = k;
    }
    auto add = [&](int32_t k, ShareRole role, int32_t target, double weight) -> int {
        KSM_TRY(plan->reserve(env, *n_plan + 1));
        (*plan)[(*n_plan)++] = {members[k], role, target, weight};
        return 0;
    };
    auto add_group = [&](int32_t base, double weight) -> int {
        KSM_TRY(groups->reserve(env, int64_t(*n_groups) + 1));
        (*groups)[(*n_groups)++] = {members[base], weight};
        return 0;
    };
    if (eq < 0) {
        for (int sign : {1, -1}) {
            const int32_t base = sign > 0 ? pos_base : neg_base;
            if (base < 0) continue;
            int32_t others = 0;
            for (int32_t k = 0; k < size; k++)
                if (k != base && (scales[k] > 0.0) == (sign > 0)) others++;
            if (others == 0) continue;
            const int32_t g = *n_groups;
            KSM_TRY(add_group(base, std::fabs(scales[base])));
            for (int32_t k = 0; k < size; k++)
                if ((scales[k] > 0.0) == (sign > 0))
                    KSM_TRY(add(k, SHARE_GROUP, g, std::fabs(scales[k])));
        }
        return 0;
    }
    const double se = scales[eq];
    const bool substitute = lin_count(pm, members[eq]) <= SUBST_MAX_LINEAR;
    int32_t others = 0;
    for (int32_t k = 0; k < size; k++)
        if (k != eq && std::fabs(scales[k] / se) <= SHARE_RATIO_LIMIT) others++;
    if (others == 0) return 0;
    if (substitute) {
        for (int32_t k = 0; k < size; k++)
            if (k != eq && std::fabs(scales[k] / se) <= SHARE_RATIO_LIMIT)
                KSM_TRY(add(k, SHARE_SUBST, members[eq], -scales[k] / se));
        return 0;
    }
    const int32_t g = *n_groups;
    KSM_TRY(add_group(eq, se));
    for (int32_t k = 0; k < size; k++)
        if (k == eq || std::fabs(scales[k] / se) <= SHARE_RATIO_LIMIT)
            KSM_TRY(add(k, SHARE_GROUP, g, scales[k]));
    return 0;
}

// Substitutes the quadratic part of member m through equality e: m's
// linear part gains weight times e's linear terms (merged), its
// right-hand side weight times e's, and it loses its quadratic part.
int substitute_through(Env *env, PresolveModel *pm, int32_t m, int32_t e, double weight) {
    const int32_t n_e = lin_count(pm, e);
    EnvArray<int32_t> cols;
    EnvArray<double> vals;
    KSM_TRY(cols.reserve(env, std::max(n_e, 1)));
    KSM_TRY(vals.reserve(env, std::max(n_e, 1)));
    for (int32_t k = 0; k < n_e; k++) {
        cols[k] = pm->qc.lin_col[pm->qc.lin_begin[e] + k];
        vals[k] = weight * pm->qc.lin_val[pm->qc.lin_begin[e] + k];
    }
    KSM_TRY(presolve_qconstr_add_terms(env, pm, m, n_e, cols.data(), vals.data(), 0, nullptr,
                                       nullptr, nullptr));
    const int32_t begin = pm->qc.lin_begin[m];
    int count = pm->qc.lin_end[m] - begin;
    merge_sparse_terms(&count, pm->qc.lin_col + begin, pm->qc.lin_val + begin, MERGE_DROP,
                       nullptr, 0);
    pm->qc.lin_end[m] = begin + count;
    pm->qc.rhs[m] += weight * pm->qc.rhs[e];
    pm->qc.quad_end[m] = pm->qc.quad_begin[m];
    return 0;
}

}  // namespace

double parallel_qc_support_key(PresolveModel *pm, int32_t qc) {
    double key = quad_support(pm, qc);
    for (int32_t k = pm->qc.lin_begin[qc]; k < pm->qc.lin_end[qc]; k++)
        key += 1.0 / (double(pm->qc.lin_col[k]) + 1.0);
    return key;
}

double parallel_qc_value_key(PresolveModel *pm, int32_t qc, double *scale) {
    return value_key(pm, qc, true, scale);
}

int parallel_qc_compare(PresolveModel *pm, int32_t a, int32_t b, double scale_a,
                        double scale_b) {
    const int32_t la = lin_count(pm, a), lb = lin_count(pm, b);
    if (la > lb) return 1;
    if (la < lb) return -1;
    const Norm n = norm_of(scale_a, scale_b);
    const int quad = compare_quad(pm, a, b, n);
    if (quad != 0) return quad;
    if (la == 0) return 0;
    Differences d;
    compare_terms(&d, pm->qc.lin_begin[a], pm->qc.lin_end[a], pm->qc.lin_begin[b],
                  pm->qc.lin_end[b], pm->qc.lin_col, nullptr, pm->qc.lin_val, n);
    return d.result();
}

double parallel_qpart_support_key(PresolveModel *pm, int32_t qc) { return quad_support(pm, qc); }

double parallel_qpart_value_key(PresolveModel *pm, int32_t qc, double *scale) {
    return value_key(pm, qc, false, scale);
}

int parallel_qpart_compare(PresolveModel *pm, int32_t a, int32_t b, double scale_a,
                           double scale_b) {
    return compare_quad(pm, a, b, norm_of(scale_a, scale_b));
}

int parallel_qcs_merge(PresolveModel *pm, Env *env, int32_t a, int32_t b, double scale_a,
                       double scale_b, int) {
    if (!usable_scale(scale_a) || !usable_scale(scale_b)) return 0;
    if (!qc_live(pm, a) || !qc_live(pm, b) || a == b) return 0;
    // p is an equality whenever either is.
    const bool swap = pm->qc.sense[b] == '=' && pm->qc.sense[a] != '=';
    const int32_t p = swap ? b : a, q = swap ? a : b;
    const double sp = swap ? scale_b : scale_a, sq = swap ? scale_a : scale_b;
    const double np = pm->qc.rhs[p] / sp, nq = pm->qc.rhs[q] / sq;
    const double tau = env->pv.FeasibilityTol;

    if (pm->qc.sense[p] == '=') {
        if (pm->qc.sense[q] == '=') {
            if (std::fabs(np - nq) > tau) return 3;
        } else if ((sq > 0.0 && np - tau > nq) || (sq < 0.0 && nq > np + tau)) {
            return 3;
        }
        remove_qc(pm, q);
        return 0;
    }
    if (pm->qc.sense[q] == '=') return 0;  // unreachable: p would be the equality
    if ((sp > 0.0) == (sq > 0.0)) {
        // Both bound from one side: the weaker goes (p when they tie).
        const bool p_weaker = sp > 0.0 ? nq <= np : np <= nq;
        remove_qc(pm, p_weaker ? p : q);
        return 0;
    }
    const double lo = std::min(std::fabs(sp), std::fabs(sq));
    const double hi = std::max(std::fabs(sp), std::fabs(sq));
    const double wide = std::max(1e-6, tau) / std::min(lo, 1.0);
    const double narrow = std::min(1e-6, tau) / std::max(hi, 1.0);
    const double lower = sp > 0.0 ? nq : np, upper = sp > 0.0 ? np : nq;
    if (lower > upper + wide) return 3;
    if (lower <= upper - narrow) return 0;
    pm->qc.sense[p] = '=';
    pm->qc.rhs[p] = (pm->qc.rhs[q] * sp / sq + pm->qc.rhs[p]) / 2.0;
    remove_qc(pm, q);
    return 0;
}

int presolve_shared_qparts(Env *env, PresolveModel *pm, const int32_t *class_start,
                           const int32_t *list, const double *scales, int32_t num_classes,
                           int32_t *count) {
    *count = 0;
    if (pm->qc.count > 999999999 || num_classes <= 0) return 0;
    EnvArray<ShareMember> plan;
    EnvArray<ShareGroup> groups;
    int64_t n_plan = 0;
    int32_t n_groups = 0;
    for (int32_t c = 0; c < num_classes; c++) {
        const int32_t first = class_start[c], size = class_start[c + 1] - first;
        if (size < 2) continue;
        KSM_TRY(plan_class(env, pm, list + first, scales + first, size, &plan, &n_plan, &groups,
                           &n_groups));
    }
    if (n_plan == 0) return 0;

    // The new columns and their defining constraints first: until a member
    // is rewritten the model holds it unchanged, and each rewrite keeps the
    // model equivalent, so a failure at any point leaves a sound model.
    const double inf = presolve_inf_bound(env);
    const int32_t first_col = pm->num_cols, first_qc = pm->qc.count;
    KSM_TRY(presolve_reserve_cols(env, pm, n_groups));
    KSM_TRY(presolve_reserve_qconstrs(env, pm, n_groups));
    EnvArray<int32_t> c1, c2;
    EnvArray<double> qv;
    for (int32_t g = 0; g < n_groups; g++) {
        const int32_t y = first_col + g, nq = first_qc + g, base = groups[g].base;
        pm->col_lb[y] = -inf;
        pm->col_flags[y] = COLFLAG_QC_LIN;
        const int32_t n = quad_count(pm, base);
        KSM_TRY(c1.reserve(env, n));
        KSM_TRY(c2.reserve(env, n));
        KSM_TRY(qv.reserve(env, n));
        for (int32_t k = 0; k < n; k++) {
            const int32_t at = pm->qc.quad_begin[base] + k;
            c1[k] = pm->qc.quad_col1[at];
            c2[k] = pm->qc.quad_col2[at];
            qv[k] = pm->qc.quad_val[at] / groups[g].weight;
        }
        const double minus_one = -1.0;
        KSM_TRY(presolve_qconstr_add_terms(env, pm, nq, 1, &y, &minus_one, n, c1.data(),
                                           c2.data(), qv.data()));
        pm->qc.sense[nq] = pm->qc.sense[base];
        pm->qc.rhs[nq] = 0.0;
    }
    for (int64_t k = 0; k < n_plan; k++) {
        const ShareMember &m = plan[k];
        if (m.role == SHARE_SUBST) {
            KSM_TRY(substitute_through(env, pm, m.qc, m.target, m.weight));
        } else {
            const int32_t y = first_col + m.target;
            KSM_TRY(presolve_qconstr_add_terms(env, pm, m.qc, 1, &y, &m.weight, 0, nullptr,
                                               nullptr, nullptr));
            pm->qc.quad_end[m.qc] = pm->qc.quad_begin[m.qc];
        }
        (*count)++;
    }
    return 0;
}

// Reductions through the quadratic objective (presolve/quadratic/
// qobj_reductions.h): separable columns fixed at their minimiser, dual
// fixing and binary substitution by the sign of the gradient, probing of
// binary pairs, and the binarization of bounded columns whose objective is
// linear in them.
#include "presolve/quadratic/qobj_reductions.h"

#include <cmath>

#include "kestrum_c.h"
#include "presolve/aggregation/column_substitution.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_col_edits.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// QOBJ_ZERO rounds diagonal values and also decides when a column's range counts as fixed in dual
// fixing; GRAD_TOL judges row coefficients and gradient bounds.
constexpr double QOBJ_ZERO = 1e-13;
constexpr double GRAD_TOL = 1e-10;
// Probing decides an order of two binaries only on a clear margin.
constexpr double PROBE_MARGIN = 9.999999999999999e-05;

// The worklist may be absent, in which case the change is simply not marked.
void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

// Off-diagonal terms are optional: with no count or start array, a column has none, and callers
// need not test the arrays themselves.
int32_t off_count(const PresolveModel *pm, int32_t j) {
    return pm->qobj.count != nullptr && pm->qobj.start != nullptr ? pm->qobj.count[j] : 0;
}

// Rounds a tiny diagonal value to 0 and clears the quadratic flag of a
// column left without quadratic terms.
void clean_diag(PresolveModel *pm, int32_t j) {
    double *diag = pm->qobj.diag;
    if (std::fabs(diag[j]) <= QOBJ_ZERO) diag[j] = 0.0;
    // Only a column with neither an off-diagonal nor a diagonal term loses the flag. Dual fixing
    // relies on this: it takes columns whose flags equal COLFLAG_QOBJ exactly, so a column that
    // has become linear drops out there.
    if (off_count(pm, j) == 0 && diag[j] == 0.0 && (pm->col_flags[j] & COLFLAG_QOBJ) != 0) {
        pm->col_flags[j] &= ~uint32_t(COLFLAG_QOBJ);
        mark_col(pm, j);
    }
}

// A missing type array means that every column is continuous.
bool is_continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

// An integer column within [0, 1] counts too, because x^2 = x holds on it just as on type 'B'.
bool is_binary(const PresolveModel *pm, int32_t j) {
    if (pm->col_type == nullptr) return false;
    const char t = pm->col_type[j];
    return t == 'B' || (t == 'I' && pm->col_lb[j] >= 0.0 && pm->col_ub[j] <= 1.0);
}

// Only the separable pass gets here with a non-zero arr.mode, and its columns have neither row
// entries nor off-diagonal terms; dual fixing returns early in that mode. The status of the fixing
// goes back to the caller.
int fix_col(Env *env, PresolveModel *pm, int32_t j, double x) {
    const double inf = env->pv.KEST_PAR_INFBOUND;
    return pm->arr.mode != 0 ? presolve_fix_col(env, pm, j, x, inf, 1)
                             : presolve_fix_col_with_q(env, pm, j, x, inf, 1);
}

// The substitution arrays: map (-1 none), multiplier and offset per column,
// and the list of columns recorded since the last substitution.
struct SubstArrays {
    // A recorded column j stands for x_j = mult[j] * x_map[j] + offset[j]; mult and offset are set
    // only where map[j] has been recorded.
    EnvArray<int32_t> map;
    EnvArray<double> mult;
    EnvArray<double> offset;
    EnvArray<int32_t> list;
    int32_t listed;
};

// The arrays are allocated at the first record, so a pass that finds nothing pays nothing. A null
// map therefore means that no substitution was found, and callers test it before reading an entry.
int subst_arrays_ready(Env *env, SubstArrays *s, int32_t n) {
    if (s->map.data() != nullptr) return 0;
    KSM_TRY(s->map.resize(env, n));
    KSM_TRY(s->mult.resize(env, n));
    KSM_TRY(s->offset.resize(env, n));
    KSM_TRY(s->list.resize(env, n));
    for (int32_t j = 0; j < n; j++) s->map[j] = -1;
    s->listed = 0;
    return 0;
}

void subst_record(SubstArrays *s, int32_t j, int32_t rep, double mult, double offset) {
    // A column recorded again keeps its single place in the list and takes the newer relation, so
    // the list never holds more than n entries.
    if (s->map[j] < 0) s->list[s->listed++] = j;
    s->map[j] = rep;
    s->mult[j] = mult;
    s->offset[j] = offset;
}

// Substitutes the columns listed since the last call; *done the number
// substituted.
int subst_listed(Env *env, PresolveModel *pm, SubstArrays *s, int32_t *done) {
    *done = 0;
    if (s->listed == 0) return 0;
    const int32_t n = s->listed;
    // The count is reset before the call, so the next round lists only new columns. The map
    // entries are not reset here.
    s->listed = 0;
    return presolve_substitute(pm, env, n, s->list.data(), s->map.data(), s->mult.data(),
                               s->offset.data(), 1, done);
}

// The value of c x + q/2 x^2 that decides the best point.
double separable_value(double c, double q, double x) { return (c + 0.5 * q * x) * x; }

// The best point of c x + q/2 x^2 over [lb, ub], integral for an integer
// column.
double separable_best(double c, double q, double lb, double ub, bool integral) {
    // Both ends are judged by value first, so a concave term (q < 0) needs no case of its own: its
    // stationary point is a maximum and never beats the better end. Ties keep the earlier
    // candidate, starting with lb.
    double best = lb;
    double best_value = separable_value(c, q, lb);
    const double at_ub = separable_value(c, q, ub);
    if (at_ub < best_value) {
        best = ub;
        best_value = at_ub;
    }
    // q must not be zero; the caller skips columns without a diagonal. A stationary point on or
    // outside the bounds leaves the better end as the answer.
    const double s = -c / q;
    if (!(s > lb && s < ub)) return best;
    const auto consider = [&](double x) {
        const double v = separable_value(c, q, x);
        if (v < best_value) {
            best = x;
            best_value = v;
        }
    };
    // The best integer is next to s. With c = -3, q = 2 on [0, 4], s is 1.5 and the ends give 0
    // and 4; the candidates 1 and 2 both give -2, so 1 is kept. A continuous column would take 1.5
    // with value -2.25. A neighbour equal to a bound has been judged already.
    if (integral) {
        const double t = std::floor(s);
        if (t > lb) consider(t);
        if (t + 1.0 < ub) consider(t + 1.0);
    } else {
        consider(s);
    }
    return best;
}

}  // namespace

// Two scans: the first fixes columns that appear in no row and share no product, since their best
// value depends on nothing else; the second turns the squares of the remaining binaries into
// costs. Columns with a flag other than COLFLAG_QOBJ are left out of the first scan.
int presolve_qobj_fix_separable_cols(Env *env, PresolveModel *pm) {
    if (env == nullptr || pm == nullptr) return ERR_NULL_ARGUMENT;
    double *diag = pm->qobj.diag;
    if (diag == nullptr) return 0;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    int status = 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if (pm->col_len[j] < 0) continue;
        clean_diag(pm, j);
        if ((pm->col_flags[j] & ~uint32_t(COLFLAG_QOBJ)) != 0) continue;
        // A column without a diagonal is skipped as well, which keeps the division by q in
        // separable_best valid.
        if (pm->col_ub[j] - pm->col_lb[j] < 1e-10 || pm->col_len[j] != 0 ||
            off_count(pm, j) != 0 || diag[j] == 0.0)
            continue;
        const double x = separable_best(pm->col_obj[j], diag[j], pm->col_lb[j], pm->col_ub[j],
                                        !is_continuous(pm, j));
        if (std::fabs(x) > 0.5 * inf) {
            // The column's objective falls without bound; the model is
            // unbounded only when the rest is feasible, which is not known
            // here.
            status = KSM_INF_OR_UNBD;
            break;
        }
        KSM_TRY(fix_col(env, pm, j, x));
    }
    work_counter_charge(pm->work, 8.0 * pm->num_cols);
    if (status != 0) return status;

    // The second scan needs column types, the MIP presolve setting and the QPREDUCE parameter.
    if (pm->load.mip_presolve != 1 || env->pv.KEST_PAR_QPREDUCE == 0 || pm->col_type == nullptr)
        return 0;
    // With cost 1 and diagonal 6 the new cost is 1 + 3 = 4, the same objective at x = 0 and at x =
    // 1. No quadratic term is left on the column, so its flag goes too.
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if (pm->col_len[j] < 0 || pm->col_type[j] != 'B' || diag[j] == 0.0 ||
            off_count(pm, j) != 0)
            continue;
        // x^2 = x on a binary column.
        pm->col_obj[j] += 0.5 * diag[j];
        diag[j] = 0.0;
        pm->col_flags[j] &= ~uint32_t(COLFLAG_QOBJ);
        mark_col(pm, j);
        pm->counts.qobj_changes++;
    }
    work_counter_charge(pm->work, 5.0 * pm->num_cols);
    return 0;
}

// Fixes a column at a bound when no row stops it moving there and the objective's gradient keeps
// one sign over the whole box. If the sign depends on one binary neighbour, the column is replaced
// by an expression in that binary. Rounds repeat until one changes nothing, because each change
// can tighten the gradient bounds of other columns.
int presolve_qobj_dual_fix(Env *env, PresolveModel *pm) {
    if (env == nullptr || pm == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->qobj.diag == nullptr || pm->arr.mode != 0) return 0;
    const int32_t n = pm->num_cols;
    const double *diag = pm->qobj.diag;
    EnvArray<int32_t> term_col;
    EnvArray<double> term_val;
    SubstArrays subst{};
    // A column's gradient terms: itself and its off-diagonal neighbours.
    KSM_TRY(term_col.resize(env, n + 1));
    KSM_TRY(term_val.resize(env, n + 1));
    WorkCounter *work = pm->work;

    for (;;) {
        int32_t fixed = 0;
        for (int32_t j = 0; j < n; j++) {
            if (pm->col_len[j] < 0 || pm->col_ub[j] - pm->col_lb[j] <= QOBJ_ZERO) continue;
            // A column recorded for substitution, in this round or an earlier one, is not examined
            // again.
            if (subst.map.data() != nullptr && subst.map[j] >= 0) continue;
            clean_diag(pm, j);
            if (pm->col_flags[j] != COLFLAG_QOBJ) continue;

            // up and down say whether the column may be pushed to its upper or lower bound; an
            // infinite bound rules its direction out from the start.
            bool up = pm->col_ub[j] < 1e30, down = pm->col_lb[j] > -1e30;
            double units = 0.0;
            for (const PresolveNode *e = pm->col_head[j]; e != nullptr && (up || down);
                 e = e->next_in_col) {
                if (e->column < 0) continue;
                units += 5.0;
                // An equality blocks both directions. Any other row is read as <=, so a positive
                // coefficient blocks raising the column and a negative one blocks lowering it.
                if (pm->row_sense[e->row] == '=') {
                    up = down = false;
                } else if (e->value > GRAD_TOL) {
                    up = false;
                } else if (e->value < -GRAD_TOL) {
                    down = false;
                }
            }
            work_counter_charge(work, units);
            if (!up && !down) continue;

            int32_t nt = 0;
            // The gradient is the cost plus the diagonal times x_j plus the neighbour terms. For a
            // binary, what counts is the change from 0 to 1, so half the diagonal joins the
            // constant part and x_j itself is no term.
            double base = pm->col_obj[j];
            if (is_binary(pm, j)) {
                base += 0.5 * diag[j];
            } else {
                term_col[nt] = j;
                term_val[nt++] = diag[j];
            }
            const int32_t cnt = off_count(pm, j);
            if (cnt > 0) {
                const int32_t beg = pm->qobj.start[j];
                for (int32_t k = 0; k < cnt; k++) {
                    term_col[nt] = pm->qobj.index[beg + k];
                    term_val[nt++] = pm->qobj.value[beg + k];
                }
            }
            work_counter_charge(work, 4.0 * cnt);

            bool have_value = false;
            double value = 0.0, gmax = 1e100, gmin = -1e100;
            if (up) {
                // With factor -1 the call bounds the negated sum from below, so base - v is the
                // largest gradient. A result of -1e100 or less means no finite bound. If even the
                // largest gradient is not clearly positive, raising x_j costs nothing.
                const double v = row_min_activity(nt, term_col.data(), term_val.data(),
                                                  pm->col_lb, pm->col_ub, -1.0, work);
                gmax = v <= -1e100 ? 1e100 : base - v;
                if (gmax < GRAD_TOL) {
                    have_value = true;
                    value = pm->col_ub[j];
                }
            }
            if (down && !have_value) {
                const double v = row_min_activity(nt, term_col.data(), term_val.data(),
                                                  pm->col_lb, pm->col_ub, 1.0, work);
                // The smallest gradient: for cost 1, diagonal 2 and x_j in [0, 4] without
                // neighbours it is 1, so the column goes to its lower bound.
                gmin = v <= -1e100 ? -1e100 : base + v;
                if (gmin > -GRAD_TOL) {
                    have_value = true;
                    value = pm->col_lb[j];
                }
            }
            if (have_value) {
                KSM_TRY(fix_col(env, pm, j, value));
                fixed++;
                continue;
            }
            // Both moves must be free in the rows, since the binary may send x_j to either bound,
            // and both gradient bounds must be finite with opposite signs.
            if (!(up && down && gmin > -1e100 && gmax < 1e100 && gmin < -GRAD_TOL &&
                  gmax > GRAD_TOL))
                continue;
            // A binary neighbour y whose term decides the gradient's sign:
            // at y = 0 the gradient is >= 0 (or <= 0) over the box, at y = 1
            // the other way round, so x_j sits at the bound y selects.
            for (int32_t k = 0; k < nt; k++) {
                work_counter_charge(work, 5.0);
                const int32_t y = term_col[k];
                const double w = term_val[k];
                if (y == j || is_continuous(pm, y) || pm->col_lb[y] != 0.0 ||
                    pm->col_ub[y] != 1.0 || pm->col_len[y] < 0)
                    continue;
                // gmin and gmax already contain the worst value of w * y, so fixing y at the other
                // value shifts them by |w|. Take x_j in [0, 5], w = 10, gmin = -4, gmax = 6: at y
                // = 1 the gradient is at least 6, so x_j = 0; at y = 0 it is at most -4, so x_j =
                // 5. The record is x_j = -5 y + 5. A negative w swaps the roles of the two bounds.
                if (std::fabs(w) + gmin < -GRAD_TOL || gmax - std::fabs(w) > GRAD_TOL) continue;
                KSM_TRY(subst_arrays_ready(env, &subst, n));
                const double lb = pm->col_lb[j], ub = pm->col_ub[j];
                if (w >= 0.0)
                    subst_record(&subst, j, y, lb - ub, ub);
                else
                    subst_record(&subst, j, y, ub - lb, lb);
                // One representative is enough; a further neighbour would only overwrite the
                // record.
                break;
            }
        }
        work_counter_charge(work, 9.0 * n);
        int32_t substituted = 0;
        if (subst.map.data() != nullptr) KSM_TRY(subst_listed(env, pm, &subst, &substituted));
        if (fixed + substituted == 0) return 0;
    }
}

// Looks for pairs of binaries i and j, both in no row, that agree or differ in every optimum. For
// each common binary neighbour k it tests both values of k against bounds on the objective change
// of i and j. The relations are collected over the whole scan and substituted at the end.
int presolve_qobj_probe(Env *env, PresolveModel *pm) {
    if (env == nullptr || pm == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->qobj.diag == nullptr || pm->qobj.start == nullptr || pm->qobj.count == nullptr ||
        pm->col_type == nullptr || pm->arr.mode != 0)
        return 0;
    const int32_t n = pm->num_cols;
    const double *diag = pm->qobj.diag;
    const int32_t *qbeg = pm->qobj.start, *qcnt = pm->qobj.count, *qind = pm->qobj.index;
    const double *qval = pm->qobj.value;
    WorkCounter *work = pm->work;
    EnvArray<double> gmin, gmax, s;
    KSM_TRY(gmin.resize(env, n));
    KSM_TRY(gmax.resize(env, n));
    KSM_TRY(s.resize(env, n));
    for (int32_t j = 0; j < n; j++) {
        gmin[j] = gmax[j] = s[j] = 0.0;
        if (pm->col_len[j] < 0 || pm->col_lb[j] == pm->col_ub[j]) continue;
        // gmin and gmax bound the change in the objective when a binary goes from 0 to 1, which is
        // why half the diagonal is included. Removed and fixed columns keep zeros.
        const double base = pm->col_obj[j] + 0.5 * diag[j];
        gmin[j] = base + row_min_activity(qcnt[j], qind + qbeg[j], qval + qbeg[j], pm->col_lb,
                                          pm->col_ub, 1.0, work);
        gmax[j] = base - row_min_activity(qcnt[j], qind + qbeg[j], qval + qbeg[j], pm->col_lb,
                                          pm->col_ub, -1.0, work);
    }
    work_counter_charge(work, 9.0 * n);
    // The limit is relative to the work already charged. Running over it ends the search, but
    // relations found so far are still substituted; without a work counter there is no limit.
    const double budget = (work != nullptr ? work->work : 0.0) + 1e6 + 1e4 * double(n);
    const auto over = [&] { return work != nullptr && work->work > budget; };
    // Being in no row matters: the objective alone then decides the value. At least two neighbours
    // are needed, one for the partner and one for k.
    const auto qualifies = [&](int32_t j) {
        return pm->col_type[j] == 'B' && pm->col_lb[j] != pm->col_ub[j] && qcnt[j] > 1 &&
               pm->col_len[j] >= 0 && pm->col_len[j] < 1 &&
               (pm->col_flags[j] & ~uint32_t(COLFLAG_QOBJ)) == 0;
    };
    // The bound on the change of i's objective term from 0 to 1, with the
    // binaries j and k (coefficients w and g in i's gradient) set to a, b.
    const auto low = [&](int32_t i, double w, double a, double g, double b) {
        // The worst-case shares of j and k are taken out of the bound and their actual values put
        // in. With gmin = -2, w = -4, g = 3, a = 0 and b = 1 this gives -2 + 4 + 0 + 3 = 5.
        return gmin[i] - std::fmin(0.0, w) + w * a - std::fmin(0.0, g) + g * b;
    };
    const auto high = [&](int32_t i, double w, double a, double g, double b) {
        return gmax[i] - std::fmax(0.0, w) + w * a - std::fmax(0.0, g) + g * b;
    };

    SubstArrays subst{};
    bool stop = false;
    for (int32_t i = 0; i < n && !stop; i++) {
        if (over()) break;
        if (!qualifies(i)) continue;
        // Row i of the quadratic is spread into s, so i's coefficient on any k is read directly;
        // zero means that k is no neighbour of i.
        for (int32_t p = qbeg[i]; p < qbeg[i] + qcnt[i]; p++) s[qind[p]] = qval[p];
        work_counter_charge(work, 3.0 * qcnt[i]);
        for (int32_t p = qbeg[i]; p < qbeg[i] + qcnt[i] && !stop; p++) {
            const int32_t j = qind[p];
            const double w = qval[p];
            // Each pair is tried once, from its smaller index, so a recorded column always has a
            // representative with a smaller index.
            if (j < i || !qualifies(j)) continue;
            if (over()) {
                stop = true;
                break;
            }
            for (int32_t r = qbeg[j]; r < qbeg[j] + qcnt[j]; r++) {
                const int32_t k = qind[r];
                const double u = qval[r];
                const double g = s[k];
                // k may have row entries, because nothing is concluded about k: a relation must
                // hold at both of its values.
                if (k == i || pm->col_type[k] != 'B' || pm->col_lb[k] == pm->col_ub[k] ||
                    g == 0.0)
                    continue;
                work_counter_charge(work, 50.0);
                bool equal = true, complement = true;
                for (int b = 0; b <= 1; b++) {
                    const double bb = double(b);
                    // Equality needs both mixed settings ruled out for each b. The first pair of
                    // tests excludes i = 0, j = 1: either j gains by dropping to 0 or i gains by
                    // rising to 1. The second excludes i = 1, j = 0.
                    equal = equal &&
                            (low(j, w, 0.0, u, bb) >= PROBE_MARGIN ||
                             high(i, w, 1.0, g, bb) <= -PROBE_MARGIN) &&
                            (low(i, w, 0.0, g, bb) >= PROBE_MARGIN ||
                             high(j, w, 1.0, u, bb) <= -PROBE_MARGIN);
                    // The complement needs the two like settings ruled out: from 0, 0 one of them
                    // gains by rising, and from 1, 1 one gains by dropping. Then x_j = 1 - x_i.
                    complement = complement &&
                                 (high(i, w, 0.0, g, bb) <= -PROBE_MARGIN ||
                                  high(j, w, 0.0, u, bb) <= -PROBE_MARGIN) &&
                                 (low(i, w, 1.0, g, bb) >= PROBE_MARGIN ||
                                  low(j, w, 1.0, u, bb) >= PROBE_MARGIN);
                }
                if (!equal && !complement) continue;
                KSM_TRY(subst_arrays_ready(env, &subst, n));
                if (equal)
                    subst_record(&subst, j, i, 1.0, 0.0);
                else
                    subst_record(&subst, j, i, -1.0, 1.0);
            }
            work_counter_charge(work, 10.0 * qcnt[j]);
        }
        work_counter_charge(work, 13.0 * qcnt[i]);
        // Also reached after a stop in the inner loop; s must be all zero before the next i, or
        // stale coefficients would pass as neighbours.
        for (int32_t p = qbeg[i]; p < qbeg[i] + qcnt[i]; p++) s[qind[p]] = 0.0;
    }
    if (subst.map.data() == nullptr) return 0;
    // A column both substituted and chosen as a representative would chain;
    // the representatives stay.
    for (int32_t t = 0; t < subst.listed; t++) {
        const int32_t j = subst.list[t];
        // With 7 -> 5 and 5 -> 3, column 7 is dropped and 5 -> 3 stays. Entries are only ever
        // cleared here, so a relation that has passed the test cannot become part of a chain
        // later.
        if (subst.map[j] >= 0 && subst.map[subst.map[j]] >= 0) subst.map[j] = -1;
    }
    int32_t substituted = 0;
    return subst_listed(env, pm, &subst, &substituted);
}

// With the other columns held, the objective is linear in a column that has no diagonal and no row
// entries, so one of its bounds is as good as any value between. This may discard other optima,
// hence the dual-reductions setting.
int presolve_qobj_binarize_free_cols(Env *env, PresolveModel *pm, WorkCounter *work) {
    if (env == nullptr || pm == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->settings.dual_reductions == 0 || pm->qobj.diag == nullptr || pm->num_cols <= 0 ||
        pm->col_type == nullptr)
        return 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if (pm->col_len[j] != 0 || pm->qobj.diag[j] != 0.0 || pm->col_type[j] == 'B') continue;
        // SOS members stay: the change of variable is not made for them.
        if ((pm->col_flags[j] & ~uint32_t(COLFLAG_QOBJ)) != 0) continue;
        const double range = pm->col_ub[j] - pm->col_lb[j];
        // Nearly fixed columns are left alone, and so are wide ones, including those with an
        // infinite bound.
        if (!(range > 1e-10 && range <= 1e6)) continue;
        KSM_TRY(presolve_shift_or_complement_col(env, pm, j, 0, work));
    }
    return 0;
}

// The quadratic parts of a model loaded into presolve: the symmetric
// quadratic objective, the fold of a single quadratic constraint into the
// objective with its substitution record, and the quadratic and bilinear
// constraints.
#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/load/presolve_load.h"
#include "presolve/load/presolve_load_internal.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/quadratic/qc_col_marks.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

// The largest number of off-diagonal entries of the symmetric Q.
constexpr int64_t Q_SYMMETRIC_LIMIT = 2000000000LL;
// Contributions at or beyond this magnitude count as infinite in the fold's
// activity sums.
constexpr double FOLD_INFINITE = 1e100;
constexpr double MODEL_INFINITE_BOUND = 1e30;

int q_limit_error(Env *env) {
    log_printf(env, "Error: converted symmetric Q matrix has more than two billion nonzeros\n");
    set_env_error(env, ERR_EXCEED_2B_NONZEROS, 1,
                  "converted symmetric Q matrix has more than two billion nonzeros");
    return ERR_EXCEED_2B_NONZEROS;
}

// One term of a symmetric objective matrix before it is placed: H_ij for
// i != j (both triangles are filled), the diagonal H_ii for i == j.
struct QTerm {
    int32_t i;
    int32_t j;
    double h;
};

// Builds q_diag and the off-diagonal column lists from `count` terms given
// by term(k) -> QTerm (a term with i < 0 is skipped).  Entries that meet again in one column are summed;
// sums of exactly 0 are dropped.  The off-diagonal arrays stay null when no
// entry remains.  0, 10001 or 10025.
template <typename TermAt>
int build_symmetric_q(PresolveLoadState *st, int64_t count, TermAt term) {
    Env *env = st->env;
    PresolveModel *pm = st->pm;
    const int32_t n = st->n;
    int64_t off = 0;
    for (int64_t k = 0; k < count; k++) {
        const QTerm t = term(k);
        if (t.i >= 0 && t.i != t.j) off += 2;
    }
    work_counter_charge(st->work, 2.0 * double(count));
    if (off > Q_SYMMETRIC_LIMIT) return q_limit_error(env);
    if (pm->qobj.diag == nullptr) KSM_TRY(env_array_resize_zeroed(env, pm->qobj.diag, 0, std::max(n, 1)));
    if (off > 0) {
        KSM_TRY(env_array_resize(env, pm->qobj.start, int64_t(n) + 1));
        KSM_TRY(env_array_resize_zeroed(env, pm->qobj.count, 0, std::max(n, 1)));
        KSM_TRY(env_array_resize(env, pm->qobj.index, off));
        KSM_TRY(env_array_resize(env, pm->qobj.value, off));
    }
    for (int64_t k = 0; k < count; k++) {
        const QTerm t = term(k);
        if (t.i < 0) continue;
        if (t.i == t.j) {
            pm->qobj.diag[t.i] += t.h;
            pm->col_flags[t.i] |= COLFLAG_QOBJ;
        } else {
            pm->qobj.count[t.i]++;
            pm->qobj.count[t.j]++;
        }
    }
    work_counter_charge(st->work, 4.0 * double(count));
    if (off == 0) return 0;
    int32_t start = 0;
    for (int32_t j = 0; j < n; j++) {
        pm->qobj.start[j] = start;
        start += pm->qobj.count[j];
        pm->qobj.count[j] = 0;
    }
    pm->qobj.start[n] = start;
    for (int64_t k = 0; k < count; k++) {
        const QTerm t = term(k);
        if (t.i < 0 || t.i == t.j) continue;
        pm->qobj.index[pm->qobj.start[t.i] + pm->qobj.count[t.i]] = t.j;
        pm->qobj.value[pm->qobj.start[t.i] + pm->qobj.count[t.i]++] = t.h;
        pm->qobj.index[pm->qobj.start[t.j] + pm->qobj.count[t.j]] = t.i;
        pm->qobj.value[pm->qobj.start[t.j] + pm->qobj.count[t.j]++] = t.h;
    }
    // Sum the entries of one column that name the same row (a term given as
    // (i, j) and again as (j, i)), so that every H_ij is held once.  The
    // position marks use the zero scratch of the largest dimension and are
    // cleared again.
    int32_t *where = pm->scratch.dim_zero_i32;
    int64_t kept = 0;
    for (int32_t j = 0; j < n; j++) {
        const int32_t beg = pm->qobj.start[j], len = pm->qobj.count[j];
        int32_t out = beg;
        for (int32_t p = beg; p < beg + len; p++) {
            const int32_t i = pm->qobj.index[p];
            if (where[i] != 0) {
                pm->qobj.value[where[i] - 1] += pm->qobj.value[p];
                continue;
            }
            pm->qobj.index[out] = i;
            pm->qobj.value[out] = pm->qobj.value[p];
            where[i] = out + 1;
            out++;
        }
        int32_t live = beg;
        for (int32_t p = beg; p < out; p++) {
            where[pm->qobj.index[p]] = 0;
            if (pm->qobj.value[p] == 0.0) continue;
            pm->qobj.index[live] = pm->qobj.index[p];
            pm->qobj.value[live] = pm->qobj.value[p];
            live++;
        }
        pm->qobj.count[j] = live - beg;
        if (live > beg) pm->col_flags[j] |= COLFLAG_QOBJ;
        kept += live - beg;
    }
    work_counter_charge(st->work, 2.0 * n + 2.0 * double(count) + 8.0 * double(off));
    if (kept == 0) {
        env_free_clear(env, pm->qobj.start);
        env_free_clear(env, pm->qobj.count);
        env_free_clear(env, pm->qobj.index);
        env_free_clear(env, pm->qobj.value);
    }
    return 0;
}

bool valid_col(const PresolveLoadState *st, int32_t j) { return j >= 0 && j < st->n; }

// The entries of column j in linear rows, those that the linked form keeps.
int32_t kept_col_len(const ModelData *d, int32_t j) {
    int32_t len = 0;
    const int64_t beg = d->matrix.col_beg[j];
    for (int64_t p = beg; p < beg + d->matrix.col_len[j]; p++)
        if (std::fabs(d->matrix.coef[p]) > 1e-13) len++;
    return len;
}

// The smallest and largest value of one term of the folded constraint over
// the column bounds, with +-1e100 standing for an infinite side.
struct TermRange {
    double lo;
    double hi;
};

bool infinite_lower(double l) { return l <= -MODEL_INFINITE_BOUND; }
bool infinite_upper(double u) { return u >= MODEL_INFINITE_BOUND; }

bool semicont_type(const ModelData *d, int32_t j) {
    return d->lin.vtype[j] == 'S' || d->lin.vtype[j] == 'N';
}

TermRange widen_for_semicont(TermRange r, bool semicont) {
    if (semicont) {
        r.lo = std::min(r.lo, 0.0);
        r.hi = std::max(r.hi, 0.0);
    }
    return r;
}

TermRange linear_range(double a, double l, double u) {
    TermRange r{-FOLD_INFINITE, FOLD_INFINITE};
    const double at_l = infinite_lower(l) ? (a > 0 ? -FOLD_INFINITE : FOLD_INFINITE) : a * l;
    const double at_u = infinite_upper(u) ? (a > 0 ? FOLD_INFINITE : -FOLD_INFINITE) : a * u;
    r.lo = std::min(at_l, at_u);
    r.hi = std::max(at_l, at_u);
    return r;
}

TermRange square_range(double q, double l, double u) {
    // x^2 over [l, u]: the smallest value is 0 when the range holds 0, else
    // the square of the bound nearer 0; the largest that of the farther one.
    double smin = 0.0, smax = 0.0;
    const bool inf = infinite_lower(l) || infinite_upper(u);
    if (!(l <= 0.0 && 0.0 <= u)) smin = std::min(l * l, u * u);
    smax = inf ? FOLD_INFINITE : std::max(l * l, u * u);
    if (infinite_lower(l) && infinite_upper(u)) smin = 0.0;
    else if (infinite_lower(l) && u < 0.0) smin = u * u;
    else if (infinite_upper(u) && l > 0.0) smin = l * l;
    TermRange r;
    if (q >= 0) {
        r.lo = q * smin;
        r.hi = smax >= FOLD_INFINITE ? FOLD_INFINITE : q * smax;
    } else {
        r.lo = smax >= FOLD_INFINITE ? -FOLD_INFINITE : q * smax;
        r.hi = q * smin;
    }
    return r;
}

TermRange bilinear_range(double q, double l1, double u1, double l2, double u2) {
    // An infinite bound of either factor leaves both sides open: the fold
    // then needs no bound of the product.
    if (infinite_lower(l1) || infinite_upper(u1) || infinite_lower(l2) || infinite_upper(u2))
        return {-FOLD_INFINITE, FOLD_INFINITE};
    const double c[4] = {q * l1 * l2, q * l1 * u2, q * u1 * l2, q * u1 * u2};
    return {std::min({c[0], c[1], c[2], c[3]}), std::max({c[0], c[1], c[2], c[3]})};
}

// Activity sums of the folded constraint: each side with outward rounding
// and a count of infinite contributions.
struct FoldSums {
    double lo;
    double hi;
    int32_t lo_inf;
    int32_t hi_inf;
};

void add_range(FoldSums *s, TermRange r) {
    if (r.lo <= -FOLD_INFINITE) s->lo_inf++;
    else s->lo = presolve_sum_down(s->lo, r.lo);
    if (r.hi >= FOLD_INFINITE) s->hi_inf++;
    else s->hi = presolve_sum_up(s->hi, r.hi);
}

void remove_range(FoldSums *s, TermRange r) {
    if (r.lo <= -FOLD_INFINITE) s->lo_inf--;
    else s->lo = presolve_sum_down(s->lo, -r.lo);
    if (r.hi >= FOLD_INFINITE) s->hi_inf--;
    else s->hi = presolve_sum_up(s->hi, -r.hi);
}

// Whether the single quadratic constraint may be folded into the objective
// at all.
bool fold_allowed(const PresolveLoadState *st) {
    const ModelData *d = st->data;
    const ParamValues &pv = st->env->pv;
    return pv.KEST_PAR_QCAGG != 0 && pv.PreCrush == 0 && d->num_qnzs == 0 &&
           d->num_qconstrs == 1 && d->quad.qc_qbeg[1] - d->quad.qc_qbeg[0] >= 1 &&
           d->num_bilinear == 0 && d->num_gen_constrs == 0 && d->nl.store == nullptr &&
           d->num_nl_constrs == 0 && d->nl.obj_set == 0 && d->num_nlfunc == 0;
}

}  // namespace

int presolve_load_qobj(PresolveLoadState *st) {
    const ModelData *d = st->data;
    if (d->num_qnzs <= 0) return 0;
    const int32_t n = st->n;
    // The model data's term (i, j, s) contributes s/2 x_i x_j: the diagonal
    // of H is s itself, an off-diagonal entry s/2 in both triangles.  Terms
    // outside the columns are not the model's and are skipped.
    return build_symmetric_q(st, d->num_qnzs, [d, n](int64_t k) {
        const int32_t i = d->quad.q_row[k], j = d->quad.q_col[k];
        if (i < 0 || i >= n || j < 0 || j >= n) return QTerm{-1, -1, 0.0};
        const double s = d->quad.q_val[k];
        return QTerm{i, j, i == j ? s : 0.5 * s};
    });
}

int presolve_load_try_fold(PresolveLoadState *st) {
    st->folded = 0;
    if (!fold_allowed(st)) return 0;
    const ModelData *d = st->data;
    PresolveModel *pm = st->pm;
    const int32_t lbeg = d->quad.qc_lbeg[0], lend = d->quad.qc_lbeg[1];
    const int32_t qbeg = d->quad.qc_qbeg[0], qend = d->quad.qc_qbeg[1];
    const double b = d->quad.qc_rhs[0];
    const char sense = d->quad.qc_sense[0];
    for (int32_t p = qbeg; p < qend; p++)
        if (!valid_col(st, d->quad.qc_qrow[p]) || !valid_col(st, d->quad.qc_qcol[p])) return 0;
    for (int32_t p = lbeg; p < lend; p++)
        if (!valid_col(st, d->quad.qc_lind[p])) return 0;

    // Columns of the quadratic terms may not be the substituted one.
    int32_t *marked = pm->scratch.dim_zero_i32;
    for (int32_t p = qbeg; p < qend; p++) {
        marked[d->quad.qc_qrow[p]] = 1;
        marked[d->quad.qc_qcol[p]] = 1;
    }
    work_counter_charge(st->work, 4.0 * (qend - qbeg));
    auto candidate = [&](int32_t p) {
        const int32_t k = d->quad.qc_lind[p];
        return d->quad.qc_lval[p] != 0.0 && marked[k] == 0 && d->lin.vtype[k] == 'C' &&
               pm->col_flags[k] == 0 && kept_col_len(d, k) == 0;
    };
    int32_t chosen = -1;
    bool any = false;
    for (int32_t p = lbeg; p < lend && chosen < 0; p++) {
        work_counter_charge(st->work, 2.0);
        if (!candidate(p)) continue;
        any = true;
        const int32_t k = d->quad.qc_lind[p];
        if (infinite_lower(pm->col_lb[k]) && infinite_upper(pm->col_ub[k])) chosen = p;
    }
    if (chosen < 0 && any) {
        // No free candidate: one whose bounds every value of the rest of
        // the constraint respects will do.
        FoldSums all{-b, -b, 0, 0};
        auto lin_range = [&](int32_t p) {
            const int32_t j = d->quad.qc_lind[p];
            return widen_for_semicont(linear_range(d->quad.qc_lval[p], pm->col_lb[j], pm->col_ub[j]),
                                      semicont_type(d, j));
        };
        for (int32_t p = lbeg; p < lend; p++) add_range(&all, lin_range(p));
        for (int32_t p = qbeg; p < qend; p++) {
            const int32_t i = d->quad.qc_qrow[p], j = d->quad.qc_qcol[p];
            const double q = d->quad.qc_qval[p];
            const TermRange r = i == j ? square_range(q, pm->col_lb[i], pm->col_ub[i])
                                       : bilinear_range(q, pm->col_lb[i], pm->col_ub[i],
                                                        pm->col_lb[j], pm->col_ub[j]);
            add_range(&all, widen_for_semicont(r, semicont_type(d, i) || semicont_type(d, j)));
        }
        for (int32_t p = lbeg; p < lend && chosen < 0; p++) {
            work_counter_charge(st->work, 2.0);
            if (!candidate(p)) continue;
            const int32_t k = d->quad.qc_lind[p];
            FoldSums rest = all;
            remove_range(&rest, lin_range(p));
            double a = d->quad.qc_lval[p];
            double lo = rest.lo, hi = rest.hi;
            int32_t lo_inf = rest.lo_inf, hi_inf = rest.hi_inf;
            char s = sense;
            if (a < 0) {
                std::swap(lo, hi);
                lo = -lo;
                hi = -hi;
                std::swap(lo_inf, hi_inf);
                s = s == '<' ? '>' : s == '>' ? '<' : s;
                a = -a;
            }
            const double l = pm->col_lb[k], u = pm->col_ub[k];
            const bool lower_ok = infinite_lower(l) ||
                                  ((s == '=' || s == '>') && hi_inf == 0 && l <= 1e-6 - hi / a);
            const bool upper_ok = infinite_upper(u) ||
                                  ((s == '<' || s == '=') && lo_inf == 0 && u >= -1e-6 - lo / a);
            if (lower_ok && upper_ok) chosen = p;
        }
    }
    for (int32_t p = qbeg; p < qend; p++) {
        marked[d->quad.qc_qrow[p]] = 0;
        marked[d->quad.qc_qcol[p]] = 0;
    }
    if (chosen < 0) return 0;

    const int32_t k = d->quad.qc_lind[chosen];
    const double ak = d->quad.qc_lval[chosen];
    const double c = d->lin.obj[k];
    const bool drop_only =
        std::fabs(c) <= 1e-10 || (sense == '<' && c * ak > 0) || (sense == '>' && -c * ak > 0);
    if (!drop_only) {
        // The objective takes the constraint's quadratic terms: give the
        // fold up, before anything is written, when they would pass the
        // limit of the symmetric matrix.
        int64_t off = 0;
        for (int32_t p = qbeg; p < qend; p++)
            if (d->quad.qc_qrow[p] != d->quad.qc_qcol[p]) off += 2;
        if (off > Q_SYMMETRIC_LIMIT) return 0;
    }
    KSM_TRY(reduction_log_push_subst_bilinear(st->env, d, pm, chosen - lbeg));
    if (pm->load.mip_presolve == 0) pm->load.dual_postsolve_lost = 1;
    if (!drop_only) {
        const double mult = -c / ak;
        for (int32_t p = lbeg; p < lend; p++) pm->col_obj[d->quad.qc_lind[p]] += mult * d->quad.qc_lval[p];
        pm->col_obj[k] = 0.0;
        pm->obj_constant -= mult * b;
        KSM_TRY(build_symmetric_q(st, qend - qbeg, [d, qbeg, mult](int64_t t) {
            const int32_t i = d->quad.qc_qrow[qbeg + t], j = d->quad.qc_qcol[qbeg + t];
            const double q = d->quad.qc_qval[qbeg + t];
            return QTerm{i, j, i == j ? 2.0 * mult * q : mult * q};
        }));
    }
    pm->qc.capacity = 0;
    st->folded = 1;
    return 0;
}

int presolve_load_qconstrs(PresolveLoadState *st) {
    const ModelData *d = st->data;
    const int32_t nq = d->num_qconstrs, nb = d->num_bilinear;
    const int32_t total = nq + nb;
    if (total < 1) return 0;
    Env *env = st->env;
    PresolveModel *pm = st->pm;
    pm->load.dual_postsolve_lost = 1;
    KSM_TRY(env_array_resize(env, pm->qc.origin, total));
    KSM_TRY(env_array_resize(env, pm->qc.lin_begin, int64_t(total) + 1));
    KSM_TRY(env_array_resize(env, pm->qc.lin_end, total));
    KSM_TRY(env_array_resize(env, pm->qc.quad_begin, int64_t(total) + 1));
    KSM_TRY(env_array_resize(env, pm->qc.quad_end, total));
    KSM_TRY(env_array_resize(env, pm->qc.sense, total));
    KSM_TRY(env_array_resize(env, pm->qc.rhs, total));

    // Room: a quadratic constraint's linear part can take all its quadratic
    // terms as they become linear; a bilinear row's its one product.
    int64_t lin_room = 0, quad_room = 0;
    for (int32_t q = 0; q < total; q++) {
        pm->qc.lin_begin[q] = int32_t(lin_room);
        pm->qc.quad_begin[q] = int32_t(quad_room);
        if (q < nq) {
            const int64_t nl = d->quad.qc_lbeg[q + 1] - d->quad.qc_lbeg[q];
            const int64_t nqt = d->quad.qc_qbeg[q + 1] - d->quad.qc_qbeg[q];
            lin_room += nl + nqt;
            quad_room += nqt;
        } else {
            const int32_t b = q - nq;
            lin_room += int64_t(d->quad.bl_beg[b + 1] - d->quad.bl_beg[b]) + 1;
            quad_room += 1;
        }
        if (lin_room > INT32_MAX || quad_room > INT32_MAX) return ERR_EXCEED_2B_NONZEROS;
    }
    pm->qc.lin_begin[total] = int32_t(lin_room);
    pm->qc.quad_begin[total] = int32_t(quad_room);
    work_counter_charge(st->work, 7.0 * total);
    KSM_TRY(env_array_resize(env, pm->qc.lin_col, std::max<int64_t>(lin_room, 1)));
    KSM_TRY(env_array_resize(env, pm->qc.lin_val, std::max<int64_t>(lin_room, 1)));
    KSM_TRY(env_array_resize(env, pm->qc.quad_col1, std::max<int64_t>(quad_room, 1)));
    KSM_TRY(env_array_resize(env, pm->qc.quad_col2, std::max<int64_t>(quad_room, 1)));
    KSM_TRY(env_array_resize(env, pm->qc.quad_val, std::max<int64_t>(quad_room, 1)));
    pm->qc.lin_capacity = std::max<int64_t>(lin_room, 1);
    pm->qc.quad_capacity = std::max<int64_t>(quad_room, 1);
    pm->qc.count = total;

    // Linear entries are merged by column as they are copied (the model
    // data keep a bilinear row's linear part as given); the position marks
    // are the zero scratch of the largest dimension, cleared again.
    int32_t *where = pm->scratch.dim_zero_i32;
    double units = 0.0;
    for (int32_t q = 0; q < total; q++) {
        const bool is_qc = q < nq;
        const int32_t b = q - nq;
        const char sense = is_qc ? d->quad.qc_sense[q] : d->quad.bl_sense[b];
        const double rhs = is_qc ? d->quad.qc_rhs[q] : d->quad.bl_rhs[b];
        const double sign = sense == '>' ? -1.0 : 1.0;
        pm->qc.origin[q] = q;
        pm->qc.sense[q] = sense == '>' ? '<' : sense;
        pm->qc.rhs[q] = sign * rhs;
        const int32_t from = is_qc ? d->quad.qc_lbeg[q] : d->quad.bl_beg[b];
        const int32_t to = is_qc ? d->quad.qc_lbeg[q + 1] : d->quad.bl_beg[b + 1];
        const int32_t *ind = is_qc ? d->quad.qc_lind : d->quad.bl_ind;
        const double *val = is_qc ? d->quad.qc_lval : d->quad.bl_val;
        int32_t out = pm->qc.lin_begin[q];
        const int32_t first = out;
        for (int32_t p = from; p < to; p++) {
            const int32_t j = ind[p];
            if (!valid_col(st, j)) continue;
            if (where[j] != 0) {
                pm->qc.lin_val[where[j] - 1] += sign * val[p];
                continue;
            }
            pm->qc.lin_col[out] = j;
            pm->qc.lin_val[out] = sign * val[p];
            where[j] = out + 1;
            out++;
        }
        for (int32_t p = first; p < out; p++) where[pm->qc.lin_col[p]] = 0;
        pm->qc.lin_end[q] = out;
        units += 5.0 * (to - from);

        int32_t qout = pm->qc.quad_begin[q];
        if (is_qc) {
            for (int32_t p = d->quad.qc_qbeg[q]; p < d->quad.qc_qbeg[q + 1]; p++) {
                const int32_t i = d->quad.qc_qrow[p], j = d->quad.qc_qcol[p];
                if (!valid_col(st, i) || !valid_col(st, j)) continue;
                pm->qc.quad_col1[qout] = i;
                pm->qc.quad_col2[qout] = j;
                pm->qc.quad_val[qout++] = sign * d->quad.qc_qval[p];
                units += 8.0;
            }
        } else {
            const int32_t i = d->quad.bl_factor[2 * b], j = d->quad.bl_factor[2 * b + 1];
            if (valid_col(st, i) && valid_col(st, j)) {
                pm->qc.quad_col1[qout] = std::min(i, j);
                pm->qc.quad_col2[qout] = std::max(i, j);
                pm->qc.quad_val[qout++] = sign * d->quad.bl_coef[b];
            }
            units += 8.0;
        }
        pm->qc.quad_end[q] = qout;
    }
    work_counter_charge(st->work, units);
    // The columns take their quadratic-constraint marks from the copied
    // terms (charged with the copy above).
    presolve_mark_qc_cols(pm, nullptr);
    return 0;
}

int reduction_log_push_subst_bilinear(Env *env, const ModelData *data, PresolveModel *pm,
                                      int32_t term) {
    const int32_t lbeg = data->quad.qc_lbeg[0], lend = data->quad.qc_lbeg[1];
    const int32_t qbeg = data->quad.qc_qbeg[0], qend = data->quad.qc_qbeg[1];
    const int32_t k = lbeg + term;
    const int32_t column = data->quad.qc_lind[k];
    const double ak = data->quad.qc_lval[k];
    // The column equals b/a_k - sum (a_j/a_k) x_j - sum (q/a_k) x_i x_j.
    const int32_t n_lin = lend - lbeg - 1, n_bil = qend - qbeg;
    EnvArray<int32_t> lin_cols, bil_col1, bil_col2;
    EnvArray<double> lin_coefs, bil_coefs;
    KSM_TRY(lin_cols.reserve(env, n_lin));
    KSM_TRY(lin_coefs.reserve(env, n_lin));
    KSM_TRY(bil_col1.reserve(env, n_bil));
    KSM_TRY(bil_col2.reserve(env, n_bil));
    KSM_TRY(bil_coefs.reserve(env, n_bil));
    int32_t out = 0;
    for (int32_t p = lbeg; p < lend; p++) {
        if (p == k) continue;
        lin_cols[out] = data->quad.qc_lind[p];
        lin_coefs[out++] = -data->quad.qc_lval[p] / ak;
    }
    for (int32_t p = qbeg; p < qend; p++) {
        bil_col1[p - qbeg] = data->quad.qc_qrow[p];
        bil_col2[p - qbeg] = data->quad.qc_qcol[p];
        bil_coefs[p - qbeg] = -data->quad.qc_qval[p] / ak;
    }
    work_counter_charge(pm->work, 2.0 * (n_lin + n_bil));
    return reduction_log_subst_bilinear(env, pm, column, data->quad.qc_rhs[0] / ak, n_lin,
                                        lin_cols.data(), lin_coefs.data(), n_bil, bil_col1.data(),
                                        bil_col2.data(), bil_coefs.data());
}

// Entering-column FTRAN and the paired FTRAN of the dual simplex: alpha =
// B^-1 a_q with the spike kept for the factor update and the pivot element
// taken out, and, for steepest-edge pricing, tau = B^-1 w computed only at
// the positions where alpha is nonzero (the weight update reads no more).
// The pair shares the L sweep when both vectors are dense, and the second
// vector never runs a full U solve.
#include <algorithm>
#include <cmath>

#include "runtime/work.h"
#include "simplex/dual_pricing.h"
#include "simplex/extended_real.h"
#include "simplex/lu_solve.h"
#include "simplex/simplex_work.h"

namespace {

template <typename Real>
void pair_map_input(BasisFactorT<Real> *f, SparseVectorT<Real> *in, SparseVectorT<Real> *out) {
    const int32_t m = f->dim;
    if (in->count < 0) {
        for (int32_t k = 0; k < m; k++) out->val[k] = in->val[f->step_row[k]];
        sparse_vector_swap(in, out);
        in->count = -1;
    } else {
        for (int32_t k = 0; k < in->count; k++) in->idx[k] = f->row_step[in->idx[k]];
    }
}

template <typename Real>
bool l_dense_test(const BasisFactorT<Real> *f, const SparseVectorT<Real> *v) {
    return v->count < 0 || (int64_t)v->count * f->l_sparse_limit > f->dim ||
           !(f->l_levels < 0.1 * f->dim);
}

// One sweep over the L columns applied to two dense vectors.
template <typename Real>
void l_joint_dense(BasisFactorT<Real> *f, SparseVectorT<Real> *s1, SparseVectorT<Real> *d1,
                   SparseVectorT<Real> *s2, SparseVectorT<Real> *d2, double *ops) {
    const int32_t m = f->dim;
    const double tol = f->drop_tol;
    lu_make_dense(m, s1, d1, ops);
    lu_make_dense(m, s2, d2, ops);
    sparse_vector_swap(s1, d1);
    sparse_vector_swap(s2, d2);
    Real *x = d1->val;
    Real *y = d2->val;
    const int64_t *ls = f->l_start;
    const int32_t *li = f->l_idx;
    const Real *lv = f->l_val;
    double o = 4.0 * ((m - f->n_tri) + f->n_rowsing);
    auto column = [&](int32_t k) {
        const Real a = x[k], b = y[k];
        const bool ua = lu_abs(a) > tol, ub = lu_abs(b) > tol;
        const int64_t from = ls[k], to = ls[k + 1];
        if (ua && ub) {
            for (int64_t j = from; j < to; j++) {
                x[li[j]] -= lv[j] * a;
                y[li[j]] -= lv[j] * b;
            }
            o += 4.0 * (to - from);
        } else if (ua) {
            for (int64_t j = from; j < to; j++) x[li[j]] -= lv[j] * a;
            o += 2.0 * (to - from);
        } else if (ub) {
            for (int64_t j = from; j < to; j++) y[li[j]] -= lv[j] * b;
            o += 2.0 * (to - from);
        }
    };
    for (int32_t k = 0; k < f->n_rowsing; k++) column(k);
    for (int32_t k = f->n_tri; k < m; k++) column(k);
    d1->count = -1;
    d2->count = -1;
    *ops += o;
}

// Packs a dense alpha in ascending position order with the entry at r
// moved to the end of the list.  In place and without a branch per entry:
// each value goes to the next free slot, which advances only when the value
// is kept (the slot never passes the entry being read); the entry at r is
// set aside first.  Alpha keeps its entries in no predictable pattern, so a
// branch would miss often.
template <typename Real>
void pack_with_last(SparseVectorT<Real> *v, int32_t m, double tol, int32_t r) {
    Real *val = v->val;
    int32_t *idx = v->idx;
    const bool r_in = r >= 0 && r < m;
    const Real at_r = r_in ? val[r] : Real(0);
    const bool has_r = lu_abs(at_r) > tol;
    if (r_in) val[r] = Real(0);
    int32_t c = 0;
    for (int32_t i = 0; i < m; i++) {
        const Real x = val[i];
        idx[c] = i;
        val[c] = x;
        c += lu_abs(x) > tol ? 1 : 0;
    }
    if (has_r) {
        idx[c] = r;
        val[c] = at_r;
        c++;
    }
    v->count = c;
}

// Both vectors dense at the U stage: one sweep of the U slots carries
// alpha through whole columns and tau through the main column parts only;
// alpha is then packed (the entry at r last) and tau finished at alpha's
// positions.  Returns the operations.
template <typename Real>
double u_joint_dense(BasisFactorT<Real> *f, SparseVectorT<Real> *a_in, SparseVectorT<Real> *a_out,
                     SparseVectorT<Real> *t_in, SparseVectorT<Real> *t_out, int32_t r) {
    const int32_t m = f->dim;
    const double tol = f->drop_tol;
    const int32_t lead = f->n_lead;
    double o = 0;
    lu_make_dense(m, a_in, a_out, &o);
    lu_make_dense(m, t_in, t_out, &o);
    Real *x = a_in->val;
    Real *y = t_in->val;
    const int32_t *ui = f->uc_idx;
    const Real *uv = f->uc_val;
    o += 3.0 * (m - lead) + 3.0 * std::max(lead - 1, 0);
    for (int32_t s = f->u_order_len - 1; s >= lead; s--) {
        const int32_t p = f->u_order[s];
        if (p < 0) continue;
        const Real piv = f->pivot[p];
        Real a = x[p], b = y[p];
        bool ua = false, ub = false;
        if (lu_abs(a) > tol) {
            a /= piv;
            ua = lu_abs(a) > tol;
        }
        if (lu_abs(b) > tol) {
            b /= piv;
            ub = lu_abs(b) > tol;
        }
        x[p] = ua ? a : Real(0);
        y[p] = ub ? b : Real(0);
        const int64_t from = f->uc_start[p], mid = f->uc_mid[p], to = f->uc_end[p];
        if (ua && ub) {
            for (int64_t j = from; j < mid; j++) {
                x[ui[j]] -= uv[j] * a;
                y[ui[j]] -= uv[j] * b;
            }
            for (int64_t j = mid; j < to; j++) x[ui[j]] -= uv[j] * a;
            o += 8.0 + 4.0 * (mid - from) + 2.0 * (to - mid);
        } else if (ua) {
            for (int64_t j = from; j < to; j++) x[ui[j]] -= uv[j] * a;
            o += 4.0 + 2.0 * (to - from);
        } else if (ub) {
            for (int64_t j = from; j < mid; j++) y[ui[j]] -= uv[j] * b;
            o += 4.0 + 2.0 * (mid - from);
        }
    }
    // Leading slots: no division where the value is not significant.
    for (int32_t s = lead - 1; s >= 0; s--) {
        const int32_t p = f->u_order[s];
        if (p < 0) continue;
        const Real v = x[p];
        if (!(lu_abs(v) > tol)) {
            x[p] = Real(0);
            continue;
        }
        const Real q = v / f->pivot[p];
        x[p] = lu_abs(q) > tol ? q : Real(0);
    }
    // Alpha packed into a_out, tau at its positions into t_out.
    sparse_vector_swap(a_in, a_out);
    a_out->count = -1;
    o += m;
    pack_with_last(a_out, m, tol, r);
    for (int32_t k = 0; k < a_out->count; k++) {
        const int32_t p = a_out->idx[k];
        const int32_t kind = f->u_kind[p];
        if (kind == -2) {
            t_out->val[k] = y[p];
        } else if (kind == -1) {
            t_out->val[k] = y[p] / f->pivot[p];
        } else {
            Real dot = 0;
            for (int64_t j = f->u_start[p]; j < f->u_end[p]; j++) dot += f->u_val[j] * y[f->u_idx[j]];
            t_out->val[k] = (y[p] - dot) / f->pivot[p];
            o += 4.0 + 2.0 * (f->u_end[p] - f->u_start[p]);
        }
    }
    return o;
}

}  // namespace

template <typename Real>
void factor_ftran_pair(BasisFactorT<Real> *f, SparseVectorT<Real> *out1, SparseVectorT<Real> *in1,
                       SparseVectorT<Real> *out2, SparseVectorT<Real> *in2, int32_t *count,
                       int32_t r, WorkCounter *counter) {
    const int32_t m = f->dim;
    LuScratch<Real> sc = lu_factor_scratch(f);
    lu_spike_clear(f->spike);
    f->op_count = 0;
    *count = 0;
    if (in1->count == 0) {
        out1->count = 0;
        out2->count = 0;
        return;
    }
    double ops = 0;
    pair_map_input(f, in1, out1);
    if (in2->count != 0) pair_map_input(f, in2, out2);

    // L stage: results in out1 / out2.
    if (l_dense_test(f, in1)) {
        if (in2->count != 0 && l_dense_test(f, in2)) {
            l_joint_dense(f, in1, out1, in2, out2, &ops);
        } else {
            lu_ftran_l_dense(f, in1, out1, &ops);
            if (in2->count != 0)
                lu_ftran_l_sparse(f, sc, in2, out2, &ops);
            else
                out2->count = 0;
        }
    } else {
        lu_ftran_l_sparse(f, sc, in1, out1, &ops);
        if (in2->count != 0)
            lu_ftran_l_stage(f, sc, in2, out2, 0, &ops);
        else
            out2->count = 0;
    }
    bool zero = out1->count == 0;
    // Eta stage: results back in in1 / in2.
    if (!zero) {
        if (lu_ftran_eta_stage(f, sc, out1, in1, &ops) == 0) sparse_vector_swap(in1, out1);
        zero = in1->count == 0;
        if (out2->count != 0) {
            if (lu_ftran_eta_stage(f, sc, out2, in2, &ops) == 0) sparse_vector_swap(in2, out2);
        } else {
            in2->count = 0;
        }
    }
    if (zero) {
        out1->count = 0;
        out2->count = 0;
        f->op_count = ops;
        work_counter_charge(counter, ops);
        return;
    }
    lu_spike_store(m, f->drop_tol, in1, f->spike, Real(1));

    // U stage: alpha in full, tau at alpha's positions.
    const bool tau_dense = in2->count != 0 && lu_ftran_u_is_dense(f, in2->count);
    if (tau_dense && lu_ftran_u_is_dense(f, in1->count)) {
        ops += u_joint_dense(f, in1, out1, in2, out2, r);
        *count = m - f->n_lead;
        out2->count = out1->count;
        f->op_count = ops;
        work_counter_charge(counter, ops);
        return;
    }
    lu_ftran_u_stage(f, sc, in1, out1, &ops);
    if (out1->count < 0) {
        ops += m;
        pack_with_last(out1, m, f->drop_tol, r);
    }
    int32_t processed = 0;
    lu_ftran_u_partial(f, sc, in2, out2, out1->count, out1->idx, &ops, &processed);
    *count = tau_dense ? m - f->n_lead : out1->count + processed;
    out2->count = out1->count;
    f->op_count = ops;
    work_counter_charge(counter, ops);
}

namespace {

// The entering column of variable q into v (a column of A, or the unit
// column of a slack); returns the operations.
template <typename Real>
double load_column(const SimplexWork *w, int32_t q, SparseVectorT<Real> *v) {
    if (q >= w->lp.num_cols) {
        v->count = 1;
        v->idx[0] = q - w->lp.num_cols;
        v->val[0] = Real(1);
        return 1;
    }
    const int64_t s = w->lp.col_start[q];
    const int32_t len = w->lp.col_len[q];
    for (int32_t k = 0; k < len; k++) {
        v->idx[k] = w->lp.row_ind[s + k];
        v->val[k] = Real(w->lp.values[s + k]);
    }
    v->count = len;
    return 4.0 * len;
}

// v = [A I] x for a vector x indexed by variable, into `out`: accumulated
// sparsely in acc (zero between uses) with marks when that pays, else
// densely in out.
template <typename Real>
double form_product(SimplexWork *w, const SparseVectorT<Real> *x, SparseVectorT<Real> *out, Real *acc,
                    int32_t *mark) {
    const int32_t m = w->lp.num_rows, n = w->lp.num_cols;
    // A dense x is read over the m entries its buffers hold.
    const bool dense_x = x->count < 0;
    const int32_t cnt = dense_x ? m : x->count;
    double ops = 0;
    if ((double)n * m > (double)cnt * 3.0 * (double)w->lp.nnz) {
        int32_t touched = 0;
        int32_t *list = out->idx;
        for (int32_t k = 0; k < cnt; k++) {
            const int32_t j = dense_x ? k : x->idx[k];
            const Real s = x->val[k];
            ops += 3;
            if (s == Real(0)) continue;
            auto add = [&](int32_t i, Real v) {
                if (!mark[i]) {
                    mark[i] = 1;
                    list[touched++] = i;
                }
                acc[i] += v;
            };
            if (j < n) {
                const int64_t st = w->lp.col_start[j];
                for (int32_t e = 0; e < w->lp.col_len[j]; e++)
                    add(w->lp.row_ind[st + e], s * Real(w->lp.values[st + e]));
                ops += 2.0 * w->lp.col_len[j];
            } else {
                add(j - n, s);
            }
        }
        int32_t c = 0;
        for (int32_t t = 0; t < touched; t++) {
            const int32_t i = list[t];
            const Real v = acc[i];
            acc[i] = 0;
            mark[i] = 0;
            ops += 2;
            if (lu_abs(v) > w->run.zero_tol) {
                list[c] = i;
                out->val[c] = v;
                c++;
                ops += 2;
            }
        }
        out->count = c;
    } else {
        Real *d = out->val;
        std::fill(d, d + m, Real(0));
        ops += m;
        for (int32_t k = 0; k < cnt; k++) {
            const int32_t j = dense_x ? k : x->idx[k];
            const Real s = x->val[k];
            ops += 3;
            if (s == Real(0)) continue;
            if (j < n) {
                const int64_t st = w->lp.col_start[j];
                for (int32_t e = 0; e < w->lp.col_len[j]; e++)
                    d[w->lp.row_ind[st + e]] += s * Real(w->lp.values[st + e]);
                ops += 3.0 * w->lp.col_len[j];
            } else {
                d[j - n] += s;
            }
        }
        out->count = -1;
    }
    return ops;
}

template <typename Real>
int ftran_entering(SimplexWork *w, BasisFactorT<Real> *f, SparseVectorT<Real> *alpha,
                   SparseVectorT<Real> *second, SparseVectorT<Real> *vec_a,
                   SparseVectorT<Real> *vec_b, Real *acc, int32_t *marks, WorkCounter *counter) {
    const int32_t m = w->lp.num_rows;
    const int32_t r = w->basis.leave_pos;
    const int rule = w->pricing.pricing_rule;
    double ops = 0;
    w->factor.pivot_from_col = 0;
    w->basis.enter_dir = 0;
    ops += load_column(w, w->basis.enter_var, vec_a);

    bool paired = false;
    if (rule != 0) {
        const int32_t cnt = second->count < 0 ? m : second->count;
        // Each square is formed in the build's arithmetic; the running sum
        // is a double in both builds, so both keep the same norm.
        double sum = 0;
        for (int32_t k = 0; k < cnt; k++) sum += (double)(second->val[k] * second->val[k]);
        w->factor.rho_norm2 = sum;
        ops += cnt;
        if (rule == 1) {
            sparse_vector_swap(second, vec_b);
            paired = true;
        } else if (rule == 3) {
            ops += form_product(w, second, vec_b, acc, marks);
            paired = true;
        }
    }
    if (paired) {
        int32_t load = 0;
        factor_ftran_pair(f, alpha, vec_a, second, vec_b, &load, r, counter);
        DualPricingT<Real> *pricing = simplex_arrays<Real>(w)->dual_pricing;
        if (pricing != nullptr) pricing->update_load += load < 0 ? (double)(m / 2) : (double)load;
    } else {
        factor_ftran(f, vec_a, alpha, 1, counter);
    }

    // Take the pivot element out of alpha.
    if (alpha->count < 0) {
        w->factor.pivot_from_col = (double)alpha->val[r];
        alpha->val[r] = 0;
        int32_t c = 0;
        for (int32_t i = 0; i < m; i++) {
            const Real v = alpha->val[i];
            if (lu_abs(v) > w->run.zero_tol) {
                alpha->idx[c] = i;
                alpha->val[c] = v;
                c++;
            }
        }
        alpha->count = c;
        ops += m + 2.0 * c;
    } else {
        for (int32_t k = alpha->count - 1; k >= 0; k--) {
            if (alpha->idx[k] != r) continue;
            const int32_t last = alpha->count - 1;
            w->factor.pivot_from_col = (double)alpha->val[k];
            alpha->idx[k] = alpha->idx[last];
            alpha->val[k] = alpha->val[last];
            if (paired) second->val[k] = second->val[last];
            alpha->count = last;
            break;
        }
    }
    work_counter_charge(counter, ops);
    return alpha->count;
}

}  // namespace

int simplex_ftran_entering(SimplexWork *w, WorkCounter *counter) {
    if (w->extended) {
        // The extended build accumulates the rule-3 product in its factor's
        // own scratch, which holds long double values.
        BasisFactorT<long double> *f = w->arrays_x.lu;
        return ftran_entering(w, f, w->arrays_x.ftran_col, w->arrays_x.btran_row,
                              w->arrays_x.work_vec_a, w->arrays_x.work_vec_b, f->dense_work,
                              f->mark, counter);
    }
    return ftran_entering(w, w->arrays_d.lu, w->arrays_d.ftran_col, w->arrays_d.btran_row,
                          w->arrays_d.work_vec_a, w->arrays_d.work_vec_b, w->dense_a, w->marks,
                          counter);
}

template void factor_ftran_pair<double>(BasisFactorT<double> *, SparseVectorT<double> *,
                                        SparseVectorT<double> *, SparseVectorT<double> *,
                                        SparseVectorT<double> *, int32_t *, int32_t,
                                        WorkCounter *);
template void factor_ftran_pair<long double>(BasisFactorT<long double> *,
                                             SparseVectorT<long double> *,
                                             SparseVectorT<long double> *,
                                             SparseVectorT<long double> *,
                                             SparseVectorT<long double> *, int32_t *, int32_t,
                                             WorkCounter *);

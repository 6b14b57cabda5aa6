// BTRAN: solves y^T B = c^T with the LU factor of the basis: the transposed
// U solve, the row etas of the updates in reverse order, then the
// transposed L solve.  The right-hand side comes indexed by basis position,
// the result indexed by row.  Like FTRAN, each stage picks a dense or a
// sparse kernel from the density of the vector; nothing is allocated and
// the scratch arrays are left zero.  Also here: the transposed-U vector the
// update keeps, and the per-position estimates of BTRAN result sizes.
#include <algorithm>
#include <cmath>

#include "runtime/work.h"
#include "simplex/extended_real.h"
#include "simplex/lu_solve.h"

namespace {

// Subtracts U row p times q from x; returns the number of entries.
template <typename Real>
inline int64_t u_row_apply(const BasisFactorT<Real> *f, int32_t p, Real q, Real *x) {
    const int64_t from = f->u_start[p], to = f->u_end[p];
    lu_line_subtract(f->u_idx, f->u_val, from, to, q, x);
    return to - from;
}

// Subtracts row k of L times v from x; returns the number of entries.
template <typename Real>
inline int64_t l_row_apply(const BasisFactorT<Real> *f, int32_t k, Real v, Real *x) {
    const int64_t from = f->lr_start[k], to = f->lr_start[k + 1];
    lu_line_subtract(f->lr_idx, f->lr_val, from, to, v, x);
    return to - from;
}

// ---------------------------------------------------------------------------
// Transposed U.

template <typename Real>
void ut_dense(BasisFactorT<Real> *f, SparseVectorT<Real> *src, SparseVectorT<Real> *dst) {
    const int32_t m = f->dim;
    const double tol = f->drop_tol;
    double o = 0;
    lu_make_dense(m, src, dst, &o);
    sparse_vector_swap(src, dst);
    Real *x = dst->val;
    o += 2.0 * m;
    // Slots are taken in elimination order, so x[p] is final when reached: the rows that
    // contribute to it lie at earlier slots. Negative entries are empty slots.
    for (int32_t s = 0; s < f->u_order_len; s++) {
        int32_t p = f->u_order[s];
        if (p < 0) continue;
        Real v = x[p];
        // Both the value and its quotient must exceed the tolerance. With tol 1e-12, a v of 1e-11
        // over a pivot of 100 gives 1e-13, so the position becomes zero and its row is not
        // subtracted.
        if (lu_abs(v) > tol) {
            Real q = v / f->pivot[p];
            if (lu_abs(q) > tol) {
                x[p] = q;
                o += 2.0 * u_row_apply(f, p, q, x);
                continue;
            }
        }
        x[p] = 0;
    }
    dst->count = -1;
    f->op_count += o;
}

// Walks the slots from `from` upward: each value becomes final, is emitted
// when significant and its row subtracted; the scratch is cleared.
template <typename Real>
double ut_walk(BasisFactorT<Real> *f, Real *x, int32_t from, SparseVectorT<Real> *dst,
               int32_t *c) {
    // x must hold no non-zero before slot from: the walk does not look there, and a leftover would
    // stay in the shared scratch and spoil a later solve.
    const double tol = f->drop_tol;
    double o = 0;
    for (int32_t s = from; s < f->u_order_len; s++) {
        int32_t p = f->u_order[s];
        if (p < 0) continue;
        Real v = x[p];
        if (v == Real(0)) continue;
        x[p] = 0;
        Real q = v / f->pivot[p];
        if (lu_abs(q) > tol) {
            lu_emit(dst, c, p, q);
            o += 2.0 * u_row_apply(f, p, q, x);
        }
    }
    return o;
}

// Needs a packed src, and dense_work and mark all zero on entry. Entries that no other row can
// change are divided and emitted at once. The rest collect in the scratch and are resolved in slot
// order, by a sweep from the lowest slot touched or, when u_avg_tail is 5 or less, through a heap
// that visits just the touched slots.
template <typename Real>
void ut_sparse(BasisFactorT<Real> *f, SparseVectorT<Real> *src, SparseVectorT<Real> *dst) {
    const int32_t m = f->dim;
    const double tol = f->drop_tol;
    const int32_t lead = f->n_lead;
    const int32_t *kind = f->u_kind;
    const int32_t *slot = f->u_slot;
    Real *x = f->dense_work;
    int32_t *mark = f->mark;
    const int32_t nnz = src->count;
    int32_t c = 0;
    double o = 0;
    if (f->u_avg_tail > 5) {
        // Scatter and sweep.
        int32_t h = f->u_order_len;
        o += 3.0 * nnz;
        for (int32_t k = 0; k < nnz; k++) {
            int32_t p = src->idx[k];
            Real v = src->val[k];
            Real q = v / f->pivot[p];
            if (!(lu_abs(q) > tol)) continue;
            int32_t kd = kind[p];
            // Kinds of -1 and above are final now, so no row may reach such a position, or it
            // would be emitted twice. Lower kinds wait for the walk.
            if (kd == -1) {
                lu_emit(dst, &c, p, q);
            } else if (kd >= 0) {
                lu_emit(dst, &c, p, q);
                for (int64_t j = f->u_start[p]; j < f->u_end[p]; j++) {
                    int32_t r = f->u_idx[j];
                    x[r] -= f->u_val[j] * q;
                    h = std::min(h, slot[r]);
                }
                o += 2.0 * (f->u_end[p] - f->u_start[p]);
            } else {
                // The undivided v is stored because the walk divides by the pivot itself. It is
                // added, not assigned, because an earlier entry's row may have been subtracted
                // here already: -1 from that row and then v = 3 leave 2.
                x[p] += v;
                h = std::min(h, slot[p]);
            }
        }
        o += 2.0 * std::max(m - h, 0);
        o += ut_walk(f, x, h, dst, &c);
    } else {
        // Heap of slots, smallest on top, stored downward from the end of
        // the output index buffer.
        int32_t *heap = dst->idx + m - 1;
        // Emitted positions grow upward from idx[0] and the heap downward from idx[m - 1]. They do
        // not collide, since mark admits a position once and it is popped before it is emitted:
        // with m = 10, three results fill idx[0..2] and four waiting slots idx[9..6].
        int32_t nh = 0;
        for (int32_t k = 0; k < nnz; k++) {
            int32_t p = src->idx[k];
            Real v = src->val[k];
            if (slot[p] < lead) {
                Real q = v / f->pivot[p];
                if (lu_abs(q) > tol) {
                    lu_emit(dst, &c, p, q);
                    for (int64_t j = f->u_start[p]; j < f->u_end[p]; j++) {
                        int32_t r = f->u_idx[j];
                        if (!mark[r]) {
                            mark[r] = 1;
                            lu_heap_push<false>(heap, &nh, slot[r]);
                        }
                        x[r] -= f->u_val[j] * q;
                    }
                }
            } else {
                x[p] += v;
                if (!mark[p]) {
                    mark[p] = 1;
                    lu_heap_push<false>(heap, &nh, slot[p]);
                }
            }
        }
        while (nh > 0) {
            int32_t t = heap[0];
            // Once the heap is large against the slots left, a plain walk takes over: with m =
            // 1000 and t = 940, 60 are left and 10 waiting slots suffice. The walk ignores mark,
            // so the marks are cleared here; the values stay in x, where the walk finds them.
            if (6.0 * nh >= (double)m - t) {
                for (int32_t i = 0; i < nh; i++) mark[f->u_order[heap[-i]]] = 0;
                nh = 0;
                o += ut_walk(f, x, t, dst, &c);
                break;
            }
            lu_heap_pop<false>(heap, &nh);
            int32_t p = f->u_order[t];
            mark[p] = 0;
            Real v = x[p];
            x[p] = 0;
            Real q = v / f->pivot[p];
            if (lu_abs(q) > tol) {
                lu_emit(dst, &c, p, q);
                for (int64_t j = f->u_start[p]; j < f->u_end[p]; j++) {
                    int32_t r = f->u_idx[j];
                    if (!mark[r]) {
                        mark[r] = 1;
                        lu_heap_push<false>(heap, &nh, slot[r]);
                    }
                    x[r] -= f->u_val[j] * q;
                }
                o += 2.0 * (f->u_end[p] - f->u_start[p]);
            }
        }
    }
    dst->count = c;
    f->op_count += o;
}

// ---------------------------------------------------------------------------
// Transposed etas, last to first.

template <typename Real>
inline void eta_transposed_apply(const EtaRecordT<Real> &eta, Real fv, Real *x) {
    // fv is a copy of the target's value from before this eta, so overwriting the target midway
    // does not disturb the other entries. With fv = 2, a target entry of 0.5 gives 1, and an entry
    // of -3 turns 7 into 1.
    for (int32_t k = 0; k < eta.count; k++) {
        int32_t p = eta.idx[k];
        if (p == eta.target)
            x[p] = eta.val[k] * fv;
        else
            x[p] += eta.val[k] * fv;
    }
}

template <typename Real>
void eta_t_dense(BasisFactorT<Real> *f, SparseVectorT<Real> *src, SparseVectorT<Real> *dst) {
    const double tol = f->drop_tol;
    lu_make_dense(f->dim, src, dst, nullptr);
    sparse_vector_swap(src, dst);
    Real *x = dst->val;
    for (int32_t e = f->eta_count - 1; e >= 0; e--) {
        const EtaRecordT<Real> &eta = f->etas[e];
        Real fv = x[eta.target];
        if (lu_abs(fv) > tol)
            eta_transposed_apply(eta, fv, x);
        else
            x[eta.target] = 0;
    }
    dst->count = -1;
    f->op_count += 2.0 * f->eta_nnz;
}

// work_list records each position that gets a value, so gathering the result and clearing the
// scratch cost in proportion to the touched positions, not to m.
template <typename Real>
void eta_t_sparse(BasisFactorT<Real> *f, SparseVectorT<Real> *src, SparseVectorT<Real> *dst) {
    const double tol = f->drop_tol;
    Real *x = f->dense_work;
    int32_t *mark = f->mark;
    int32_t *list = f->work_list;
    const int32_t nnz = src->count;
    int32_t n = 0;
    double o = 2.0 * f->eta_count + 5.0 * nnz;
    for (int32_t k = 0; k < nnz; k++) {
        int32_t p = src->idx[k];
        x[p] = src->val[k];
        mark[p] = 1;
        list[n++] = p;
    }
    for (int32_t e = f->eta_count - 1; e >= 0; e--) {
        const EtaRecordT<Real> &eta = f->etas[e];
        Real fv = x[eta.target];
        if (fv == Real(0)) continue;
        // A value at or below the tolerance (a rounding residue, which the
        // two builds leave differently) is dropped without being counted,
        // so that both builds charge the same work for the same solve.
        if (!(lu_abs(fv) > tol)) {
            x[eta.target] = 0;
            continue;
        }
        o += 3.0 * eta.count;
        for (int32_t k = 0; k < eta.count; k++) {
            int32_t p = eta.idx[k];
            if (p == eta.target) {
                // The target needs no mark test: its value was non-zero, so it is already on the
                // list.
                x[p] = eta.val[k] * fv;
            } else {
                x[p] += eta.val[k] * fv;
                if (!mark[p]) {
                    mark[p] = 1;
                    list[n++] = p;
                    o += 2.0;
                }
            }
        }
    }
    o += 3.0 * n;
    int32_t c = 0;
    // This pass also resets the positions whose values cancelled and are not emitted.
    for (int32_t k = 0; k < n; k++) {
        int32_t p = list[k];
        list[k] = 0;
        mark[p] = 0;
        Real v = x[p];
        x[p] = 0;
        if (lu_abs(v) >= tol) lu_emit(dst, &c, p, v);
    }
    dst->count = c;
    f->op_count += o;
}

// ---------------------------------------------------------------------------
// Transposed L.

template <typename Real>
void lt_dense(BasisFactorT<Real> *f, SparseVectorT<Real> *src, SparseVectorT<Real> *dst) {
    const int32_t m = f->dim;
    const double tol = f->drop_tol;
    double o = 0;
    lu_make_dense(m, src, dst, &o);
    sparse_vector_swap(src, dst);
    Real *x = dst->val;
    o += 2.0 * m;
    // Row k of L holds positions below k, so going down from m - 1 makes x[k] final when reached.
    // The diagonal of L is one, hence no division. A value at or below the tolerance stays in the
    // result, but its row is not subtracted.
    for (int32_t k = m - 1; k >= 0; k--) {
        Real v = x[k];
        if (lu_abs(v) > tol) o += 2.0 * l_row_apply(f, k, v, x);
    }
    dst->count = -1;
    f->op_count += o;
}

// Chooses between three ways to the same solve: a sweep over two ranges when the tail of L is
// heavy and enough of the input lies in it, the stored levels if lt_levels is not negative, or a
// max-heap of positions. Like ut_sparse it needs a packed src and zero scratch.
template <typename Real>
void lt_sparse(BasisFactorT<Real> *f, SparseVectorT<Real> *src, SparseVectorT<Real> *dst) {
    const int32_t m = f->dim;
    const int32_t n_tri = f->n_tri;
    const int32_t n_rs = f->n_rowsing;
    const int32_t tail = m - n_tri;
    const double tol = f->drop_tol;
    const int32_t nnz = src->count;
    Real *x = f->dense_work;
    int32_t *mark = f->mark;
    int32_t c = 0;
    double o = 0;
    int32_t in_tail = 0;
    for (int32_t k = 0; k < nnz; k++)
        if (src->idx[k] >= n_tri) in_tail++;
    const double tail_nnz = (double)(f->l_start[m] - f->l_start[n_tri]);
    bool head_tail = false;
    // With m = 1000, n_tri = 900, n_rs below 200 and 2000 tail entries in L, tail is 100 and ratio
    // 10: one input entry in the tail is not enough (100 < 100 fails), two are (100 < 200). The
    // lower bound on tail also rules out a division by zero.
    if (tail >= 6 && 10.0 * tail * tail > m && n_rs < 2 * tail && tail_nnz > 10.0 * tail) {
        double ratio = tail_nnz / (2.0 * tail);
        head_tail = tail < in_tail * ratio * ratio;
    }
    if (head_tail) {
        int32_t top = 0;
        o += 3.0 * nnz;
        for (int32_t k = 0; k < nnz; k++) {
            int32_t p = src->idx[k];
            Real v = src->val[k];
            if (p < n_rs) {
                x[p] += v;
            } else if (p < n_tri) {
                // Nothing reaches these positions: their L columns are empty.
                lu_emit(dst, &c, p, v);
                o += 2.0 * l_row_apply(f, p, v, x);
            } else {
                // Assignment is enough here: the rows subtracted in this loop reach only positions
                // below n_tri, so the tail is untouched. Below n_rs a subtraction may have come
                // first, hence the += there.
                x[p] = v;
                top = std::max(top, p);
            }
        }
        o += 2.0 * (n_rs + top - n_tri);
        // The tail goes before the head because its rows may reach the head. The positions from
        // n_rs to n_tri - 1 are left out, being emitted already.
        for (int32_t p = top; p >= n_tri; p--) {
            Real v = x[p];
            if (v == Real(0)) continue;
            x[p] = 0;
            if (lu_abs(v) > tol) {
                lu_emit(dst, &c, p, v);
                o += 2.0 * l_row_apply(f, p, v, x);
            }
        }
        for (int32_t p = n_rs - 1; p >= 0; p--) {
            Real v = x[p];
            if (v == Real(0)) continue;
            x[p] = 0;
            if (lu_abs(v) > tol) {
                lu_emit(dst, &c, p, v);
                o += 2.0 * l_row_apply(f, p, v, x);
            }
        }
    } else if (f->lt_levels >= 0) {
        // Levels of the transposed solve, processed upward.
        const LuLevelLines<Real> lines{f->lt_level, f->lt_level_start, f->lt_levels,
                                       f->lr_start, f->lr_idx,         f->lr_val};
        lu_level_solve(lines, lu_factor_scratch(f), m, tol, src, dst, &c);
        // The work is estimated as the share c / (m + 1) of the whole factor. With m = 999, l_size
        // = 3002 and c = 100 this is 5000 * 5 * 0.1 = 2500; the heap branch uses 7 and charges
        // 3500.
        o += (2.0 * m + f->l_size) * 5.0 * c / (m + 1.0);
    } else {
        // Max-heap of positions, stored downward from the end of the output
        // index buffer.
        int32_t *heap = dst->idx + m - 1;
        int32_t nh = 0;
        for (int32_t k = 0; k < nnz; k++) {
            int32_t p = src->idx[k];
            x[p] = src->val[k];
            mark[p] = 1;
            heap[-nh] = p;
            nh++;
        }
        lu_heap_build<true>(heap, nh);
        while (nh > 0) {
            int32_t t = heap[0];
            // The heap gives way to a sweep when it is dense against the positions left: at t =
            // 50, nine waiting positions suffice (54 >= 50). They all lie at or below t, the
            // heap's maximum, so the sweep down to 0 meets each of them. A lone entry stays with
            // the heap.
            if (nh >= 2 && 6 * (int64_t)nh >= t) {
                for (int32_t i = 0; i < nh; i++) mark[heap[-i]] = 0;
                nh = 0;
                for (int32_t p = t; p >= 0; p--) {
                    Real v = x[p];
                    if (v == Real(0)) continue;
                    x[p] = 0;
                    if (lu_abs(v) >= tol) {
                        lu_emit(dst, &c, p, v);
                        l_row_apply(f, p, v, x);
                    }
                }
                break;
            }
            lu_heap_pop<true>(heap, &nh);
            mark[t] = 0;
            Real v = x[t];
            x[t] = 0;
            if (lu_abs(v) >= tol) {
                lu_emit(dst, &c, t, v);
                for (int64_t j = f->lr_start[t]; j < f->lr_start[t + 1]; j++) {
                    int32_t q = f->lr_idx[j];
                    if (!mark[q]) {
                        mark[q] = 1;
                        lu_heap_push<true>(heap, &nh, q);
                    }
                    x[q] -= f->lr_val[j] * v;
                }
            }
        }
        o += (2.0 * m + f->l_size) * 7.0 * c / (m + 1.0);
    }
    dst->count = c;
    f->op_count += o;
}

// The solve: U^T from `in` on, then the etas, then L^T; the result ends in
// `out`.  keep_row keeps the transposed-U result for the update.
template <typename Real>
void btran_run(BasisFactorT<Real> *f, SparseVectorT<Real> *in, SparseVectorT<Real> *out,
               int keep_row) {
    const int32_t m = f->dim;
    // The two vectors trade roles after each kernel: cur holds the latest result, oth the buffer
    // for the next. The early returns set out->count themselves, since cur may be in.
    SparseVectorT<Real> *cur = in, *oth = out;
    bool sparse_u;
    // The kept row belongs to the unit vector of one position, given packed;
    // any other input is solved plainly.
    if (keep_row && in->count > 0) {
        int32_t r = in->idx[0];
        f->saved_row->count = 0;
        if (f->u_start[r] != f->u_end[r]) {
            f->saved_row_step = r;
            ut_sparse(f, cur, oth);
            SparseVectorT<Real> *sr = f->saved_row;
            // The row is copied, not swapped away, because the following stages still work on it
            // and overwrite it.
            for (int32_t k = 0; k < oth->count; k++) {
                sr->idx[k] = oth->idx[k];
                sr->val[k] = oth->val[k];
            }
            sr->count = oth->count;
            std::swap(cur, oth);
            if (cur->count == 0) {
                out->count = 0;
                return;
            }
            goto etas;
        }
    }
    {
        const int32_t nnz = cur->count;
        // The sparse kernel is used while the expected fill stays within m. Thirty entries with
        // averages adding up to 5 give 150: dense for m = 100, sparse for m = 200. A negative
        // count is dense already.
        sparse_u = !(nnz < 0 || (int64_t)nnz * (int64_t)(f->u_avg_tail + f->u_avg_mid) > m);
        if (sparse_u) {
            ut_sparse(f, cur, oth);
        } else {
            ut_dense(f, cur, oth);
        }
        std::swap(cur, oth);
        if (cur->count == 0) {
            out->count = 0;
            return;
        }
    }
etas:
    if (f->eta_count > 0) {
        if (cur->count < 0 || (int64_t)cur->count * f->l_sparse_limit > m) {
            eta_t_dense(f, cur, oth);
        } else {
            eta_t_sparse(f, cur, oth);
        }
        std::swap(cur, oth);
        if (cur->count == 0) {
            out->count = 0;
            return;
        }
    }
    if (cur->count < 0 || (int64_t)cur->count * f->l_sparse_limit > m ||
        f->lt_levels >= 0.1 * m) {
        lt_dense(f, cur, oth);
    } else {
        lt_sparse(f, cur, oth);
    }
    std::swap(cur, oth);
    if (cur->count == 0) {
        out->count = 0;
        return;
    }
    // The dense result is permuted into the other vector, which needs one more change of roles; a
    // packed one only has its indices mapped in place.
    if (cur->count < 0) {
        lu_gather(m, f->row_step, cur->val, oth->val);
        oth->count = -1;
        std::swap(cur, oth);
    } else {
        const int32_t *step_row = f->step_row;
        for (int32_t k = 0; k < cur->count; k++) cur->idx[k] = step_row[cur->idx[k]];
    }
    // The number of kernels run decides where the result lies. A packed solve without etas goes
    // from in to out and back, so it needs the swap; with etas it ends in out. Either way the
    // former contents of in are lost.
    if (cur != out) sparse_vector_swap(in, out);
}

}  // namespace

// op_count gathers the cost of one solve, so it is reset on entry; an empty input is charged
// nothing. The caller must not expect in to survive, as the stages use it as working storage.
template <typename Real>
void factor_btran(BasisFactorT<Real> *f, SparseVectorT<Real> *in, SparseVectorT<Real> *out,
                  WorkCounter *counter) {
    f->op_count = 0;
    if (in->count == 0) {
        out->count = 0;
        return;
    }
    btran_run(f, in, out, 0);
    work_counter_charge(counter, f->op_count);
}

// Only a packed input renews saved_row: an empty one clears it, and a dense one (count -1) leaves
// it as it was.
template <typename Real>
double factor_btran_keep_row(BasisFactorT<Real> *f, SparseVectorT<Real> *in,
                             SparseVectorT<Real> *out, WorkCounter *counter) {
    f->op_count = 0;
    if (in->count == 0) {
        f->saved_row->count = 0;
        out->count = 0;
        return 0.0;
    }
    btran_run(f, in, out, 1);
    work_counter_charge(counter, f->op_count);
    return f->op_count;
}

// Runs just the transposed-U stage on the unit vector of r and writes straight into saved_row,
// which needs index room for dim entries because ut_sparse may keep its heap at the end. The
// former contents of scratch are lost. An empty row r leaves saved_row_step unchanged.
template <typename Real>
void factor_save_urow(BasisFactorT<Real> *f, SparseVectorT<Real> *scratch, int32_t r,
                      WorkCounter *counter) {
    f->op_count = 0;
    if (f->u_start[r] == f->u_end[r]) {
        f->saved_row->count = 0;
        return;
    }
    scratch->count = 1;
    scratch->idx[0] = r;
    scratch->val[0] = Real(1);
    ut_sparse(f, scratch, f->saved_row);
    f->saved_row_step = r;
    work_counter_charge(counter, f->op_count);
}

// Predicts the result size for each position without solving. The first pass goes up through the
// rows of L, the second down through those of U, so each estimate read was already updated by that
// pass. U rows are bounded by u_start[k + 1] and taken in position order, so they must lie back to
// back, with entries at higher positions.
template <typename Real>
void factor_btran_estimates(BasisFactorT<Real> *f, int *mode, int32_t m, double *estimates,
                            WorkCounter *counter) {
    if (m <= 0) return;
    const double dm = m;
    double *e = estimates;
    for (int32_t k = 0; k < m; k++) {
        double ek = 1.0;
        for (int64_t j = f->lr_start[k]; j < f->lr_start[k + 1]; j++) {
            double ej = e[f->lr_idx[j]];
            // This is the expected size of the union of two random sets among m positions: for m =
            // 100, sizes 10 and 20 give 30 - 2 = 28. It cannot pass m.
            ek = ek + ej - ek * ej / dm;
        }
        e[k] = ek;
    }
    double total = 0;
    for (int32_t k = m - 1; k >= 0; k--) {
        double ek = e[k];
        for (int64_t j = f->u_start[k]; j < f->u_start[k + 1]; j++) {
            double ej = e[f->u_idx[j]];
            ek = ek + ej - ek * ej / dm;
        }
        e[k] = ek;
        total += ek;
    }
    work_counter_charge(counter, (double)(f->u_start[m] - f->u_start[0]) + 3.0 * m);
    // For m = 1000 the cap b is 200. An average above 200 sets mode 2 and makes each estimate 200;
    // a mode of 2 on entry does the same. Otherwise 100 is added under the cap: 30 becomes 130,
    // and 150 becomes 200.
    const double b = 0.1 * m + 100.0;
    if (*mode == 2 || total > b * m) {
        *mode = 2;
        for (int32_t k = 0; k < m; k++) e[k] = b;
    } else {
        for (int32_t k = 0; k < m; k++) e[k] = std::min(b, e[k] + 100.0);
    }
}

// An empty or dense entering vector changes nothing but position r. With m = 1000 and x = 40, 120
// becomes 160 and 480 stops at the cap of 500, while r gets at least 140, uncapped. For small m
// the cap can lower an estimate: at m = 100, 110 falls to 50.
template <typename Real>
void factor_btran_estimates_update(int32_t m, const SparseVectorT<Real> *entering, int32_t r,
                                   double x, double *estimates) {
    if (entering->count > 0) {
        const double cap = 0.5 * m;
        for (int32_t k = 0; k < entering->count; k++) {
            int32_t p = entering->idx[k];
            estimates[p] = std::min(cap, estimates[p] + x);
        }
    }
    estimates[r] = std::max(estimates[r], x + 100.0);
}

// The template bodies are defined here and not in a header, so each number type used elsewhere
// needs its own line below, or the program does not link.
#define KSM_BTRAN_INSTANTIATE(R)                                                                   \
    template void factor_btran<R>(BasisFactorT<R> *, SparseVectorT<R> *, SparseVectorT<R> *,       \
                                  WorkCounter *);                                                  \
    template double factor_btran_keep_row<R>(BasisFactorT<R> *, SparseVectorT<R> *,                \
                                             SparseVectorT<R> *, WorkCounter *);                   \
    template void factor_save_urow<R>(BasisFactorT<R> *, SparseVectorT<R> *, int32_t,              \
                                      WorkCounter *);                                              \
    template void factor_btran_estimates<R>(BasisFactorT<R> *, int *, int32_t, double *,           \
                                            WorkCounter *);                                        \
    template void factor_btran_estimates_update<R>(int32_t, const SparseVectorT<R> *, int32_t,     \
                                                   double, double *);
KSM_BTRAN_INSTANTIATE(double)
KSM_BTRAN_INSTANTIATE(long double)

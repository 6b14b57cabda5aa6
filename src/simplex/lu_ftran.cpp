// FTRAN: solves B x = a with the LU factor of the basis, the row etas of
// the updates in between.  The right-hand side comes indexed by row, the
// result indexed by basis position.  Each stage picks a dense or a sparse
// (hypersparse) kernel from the density of the vector at that point and the
// statistics the factorization left; vectors change form by exchanging
// buffers, and nothing is allocated.
#include <algorithm>

#include "runtime/work.h"
#include "simplex/extended_real.h"
#include "simplex/lu_solve.h"

namespace {

// Maps a right-hand side indexed by row to positions: a packed input has
// its indices rewritten; a dense one is permuted through out's buffer and
// the buffers exchanged.
template <typename Real>
void ftran_map_input(BasisFactorT<Real> *f, SparseVectorT<Real> *in, SparseVectorT<Real> *out) {
    // Swapping hands in the gathered values but also out's old count, so the dense marker -1 has
    // to be set again afterwards. A negative count means dense throughout: val is then indexed by
    // position and idx carries no information.
    const int32_t m = f->dim;
    if (in->count < 0) {
        lu_gather(m, f->step_row, in->val, out->val);
        sparse_vector_swap(in, out);
        in->count = -1;
    } else {
        const int32_t *row_step = f->row_step;
        // The packed values stay where they are and only their labels change, so the indices come
        // out in no particular order. The kernels that follow must not rely on sorted input.
        for (int32_t k = 0; k < in->count; k++) in->idx[k] = row_step[in->idx[k]];
    }
}

// Applies L column p times v to the dense array x.
template <typename Real>
inline void l_column_apply(const BasisFactorT<Real> *f, int32_t p, Real v, Real *x) {
    // Entries j from l_start[p] up to but not including l_start[p + 1] belong to column p, so an
    // empty column subtracts nothing.
    lu_line_subtract(f->l_idx, f->l_val, f->l_start[p], f->l_start[p + 1], v, x);
}

// Topological solve over the L columns of positions below `limit`: counts,
// for every position reachable from the input, the reachable positions that
// point to it, and releases positions whose count reaches zero.  Column
// entries at positions at or above `limit` only lower *low.  `strict`
// selects the emission test (above tol, or at least tol).  Values stay in
// sc.dense for positions at or above limit.
template <typename Real>
int32_t l_topological(BasisFactorT<Real> *f, LuScratch<Real> sc, SparseVectorT<Real> *src,
                      SparseVectorT<Real> *dst, int32_t limit, int strict, int32_t *low,
                      int32_t *emitted) {
    const int32_t m = f->dim;
    const double tol = f->drop_tol;
    const int64_t *ls = f->l_start;
    const int32_t *li = f->l_idx;
    Real *x = sc.dense;
    // Worked case: column 2 has entries at 5 and 7, column 5 has one at 7, and the input is
    // position 2. The counts become mark[2] = 1, mark[5] = 2, mark[7] = 3. Taking 2 lowers mark[5]
    // to 1, which queues it, and mark[7] to 2; taking 5 lowers mark[7] to 1. Position 7 thus waits
    // for both updates.
    int32_t *mark = sc.mark;  // 1 + number of unprocessed reachable predecessors
    int32_t *reached = sc.list;
    // The queue takes the second half of sc.list, so that buffer needs room for 2 * m entries.
    int32_t *queue = sc.list + m;
    int32_t nreached = 0, qhead = 0, qtail = 0, c = 0;
    int32_t lo = *low;
    // Input positions must be distinct. A repeated one would overwrite its value here and, with
    // mark still 1, be queued twice below.
    for (int32_t k = 0; k < src->count; k++) {
        int32_t p = src->idx[k];
        x[p] = src->val[k];
        if (p < limit) {
            if (mark[p] == 0) {
                mark[p] = 1;
                reached[nreached++] = p;
            }
        } else if (p < lo) {
            lo = p;
        }
    }
    // The loop bound grows while the loop runs: newly met positions are appended to reached and
    // scanned in their turn, which gives the full reachable set without recursion. The search
    // follows structure only, whatever the values, so *low may end up lower than the first
    // position that really receives a value.
    for (int32_t r = 0; r < nreached; r++) {
        int32_t p = reached[r];
        for (int64_t j = ls[p]; j < ls[p + 1]; j++) {
            int32_t q = li[j];
            if (q < limit) {
                if (mark[q] == 0) {
                    mark[q] = 1;
                    reached[nreached++] = q;
                }
                // A position met for the first time gets 1 from the line above and 1 from here, so
                // it stands at 2 with one predecessor. An input position that nothing points to
                // stays at 1 and can start the queue.
                mark[q]++;
            } else if (q < lo) {
                lo = q;
            }
        }
    }
    for (int32_t k = 0; k < src->count; k++) {
        int32_t p = src->idx[k];
        if (p < limit && mark[p] == 1) queue[qtail++] = p;
    }
    while (qhead < qtail) {
        int32_t p = queue[qhead++];
        Real v = x[p];
        // Value and mark go back to zero as each position is taken, since the next kernel expects
        // clean scratch arrays.
        x[p] = 0;
        mark[p] = 0;
        bool keep = strict ? lu_abs(v) > tol : lu_abs(v) >= tol;
        if (keep) {
            lu_emit(dst, &c, p, v);
            l_column_apply(f, p, v, x);
        }
        // Runs for dropped values too. If it were skipped for them, their successors would never
        // count down to 1, would stay out of the queue and would leave values and marks behind in
        // the scratch arrays.
        for (int64_t j = ls[p]; j < ls[p + 1]; j++) {
            int32_t q = li[j];
            if (q < limit && --mark[q] == 1) queue[qtail++] = q;
        }
    }
    // Both halves of the list are returned to zero, and only over the entries used, so the cleanup
    // costs as much as the set reached and not m.
    for (int32_t r = 0; r < nreached; r++) reached[r] = 0;
    for (int32_t r = 0; r < qtail; r++) queue[r] = 0;
    *low = lo;
    *emitted = c;
    return c;
}

}  // namespace

// Turns a packed vector into a dense one by scattering it into other's value buffer and then
// trading both buffers. Whatever other held is lost and its count becomes 0. The index list of v
// moves to other, so a caller that still needs those indices must read them before the call. A
// vector that is already dense returns at once, with other untouched and no work charged.
template <typename Real>
void lu_make_dense(int32_t m, SparseVectorT<Real> *v, SparseVectorT<Real> *other, double *ops) {
    if (v->count < 0) return;
    Real *x = other->val;
    std::fill(x, x + m, Real(0));
    for (int32_t k = 0; k < v->count; k++) x[v->idx[k]] = v->val[k];
    if (ops) *ops += m + 2.0 * v->count;
    Real *tv = v->val;
    v->val = other->val;
    other->val = tv;
    int32_t *ti = v->idx;
    v->idx = other->idx;
    other->idx = ti;
    other->count = 0;
    v->count = -1;
}

// Zeroes only the listed positions, so the cost follows the number of entries and not the
// dimension. It works only while idx names every nonzero of val, which is the rule lu_spike_store
// and factor_apply_etas_from have to keep.
template <typename Real>
void lu_spike_clear(SpikeListT<Real> *spike) {
    for (int32_t k = 0; k < spike->count; k++) spike->val[spike->idx[k]] = 0;
    spike->count = 0;
}

// Copies v into the spike, scaled by mult. Spike values are indexed by position while idx lists
// the occupied ones, unlike a packed vector, whose values run parallel to its indices. The packed
// branch writes listed positions only and so depends on the spike having been cleared.
template <typename Real>
void lu_spike_store(int32_t m, double tol, const SparseVectorT<Real> *v, SpikeListT<Real> *spike,
                    Real mult) {
    int32_t c = 0;
    if (v->count < 0) {
        // Without a branch per position: the spike's values are zero here
        // (cleared before each solve), so every position is written.
        Real *sv = spike->val;
        int32_t *si = spike->idx;
        for (int32_t p = 0; p < m; p++) {
            const Real x = v->val[p];
            const bool keep = lu_abs(x) > tol;
            // The index is written every time but c advances only for a kept value, so a rejected
            // index is overwritten by the next one. With values 0, 3, 0, 5 and a small tol, si[0]
            // takes 0 and then 1, si[1] takes 2 and then 3, and c ends at 2. Since c never exceeds
            // p, the write stays inside m entries.
            si[c] = p;
            sv[p] = keep ? x * mult : Real(0);
            c += keep ? 1 : 0;
        }
    } else {
        // No tolerance test here: each packed entry is taken as it is, so the spike has exactly
        // v->count entries.
        for (int32_t k = 0; k < v->count; k++) {
            int32_t p = v->idx[k];
            spike->idx[c++] = p;
            spike->val[p] = v->val[k] * mult;
        }
    }
    spike->count = c;
}

// ---------------------------------------------------------------------------
// L stage.

template <typename Real>
void lu_ftran_l_dense(BasisFactorT<Real> *f, SparseVectorT<Real> *src, SparseVectorT<Real> *dst,
                      double *ops) {
    const int32_t m = f->dim;
    const double tol = f->drop_tol;
    lu_make_dense(m, src, dst, ops);
    // The dense form was built in src, and the swap moves it to dst, where the stage must leave
    // its result. The pointer x is taken after the swap; taken before, it would point into the
    // other vector's buffer.
    sparse_vector_swap(src, dst);
    Real *x = dst->val;
    const int64_t *ls = f->l_start;
    double o = 2.0 * ((m - f->n_tri) + f->n_rowsing);
    // Only positions below n_rowsing and from n_tri upward are visited, in ascending order, so
    // each value has received its updates before it is used. The gap between the two ranges may be
    // skipped only as long as the L columns there have no entries.
    for (int32_t k = 0; k < f->n_rowsing; k++) {
        Real v = x[k];
        // A value within tol is not propagated, but it is not zeroed either and stays in the dense
        // result.
        if (lu_abs(v) > tol && ls[k + 1] > ls[k]) {
            l_column_apply(f, k, v, x);
            o += 2.0 * (ls[k + 1] - ls[k]);
        }
    }
    for (int32_t k = f->n_tri; k < m; k++) {
        Real v = x[k];
        if (lu_abs(v) > tol && ls[k + 1] > ls[k]) {
            l_column_apply(f, k, v, x);
            o += 2.0 * (ls[k + 1] - ls[k]);
        }
    }
    *ops += o;
    dst->count = -1;
}

// Packed L solve with three ways to find the positions that matter: a topological head followed by
// a plain sweep of the tail, a level by level pass, or the topological scheme over all of L. Each
// reads src, works in the scratch arrays and emits to dst in the order of processing, so the
// output indices are not sorted.
template <typename Real>
void lu_ftran_l_sparse(BasisFactorT<Real> *f, LuScratch<Real> sc, SparseVectorT<Real> *src,
                       SparseVectorT<Real> *dst, double *ops) {
    const int32_t m = f->dim;
    const int32_t n_tri = f->n_tri;
    const int32_t tail = m - n_tri;
    const double tol = f->drop_tol;
    const int64_t *ls = f->l_start;
    Real *x = sc.dense;
    int32_t c = 0;
    // The tail is swept when it is large enough against m and its columns are well filled. With m
    // = 1000, a tail of 10 gives 10 * 100 = 1000, which is not above m; a tail of 11 gives 1210
    // and passes, provided its columns hold more than 110 entries in total.
    if (tail >= 6 && 10.0 * tail * tail > m && ls[m] - ls[n_tri] > 10.0 * tail) {
        // Head and tail: the head in topological order, the tail by a sweep.
        int32_t low = m, d = 0;
        // Starting low at m makes the tail sweep empty when neither the input nor a reached column
        // touches the tail. Otherwise the sweep begins at the lowest tail position touched, with
        // the head's updates already in x.
        l_topological(f, sc, src, dst, n_tri, 1, &low, &d);
        c = d;
        // Work for the head is estimated, not counted: the share of emitted positions, d / (n_tri
        // + 1), times the size of the head. Adding 1 keeps the division valid when n_tri is 0.
        double o = (ls[n_tri] + 2.0 * tail) * 7.0 * d / (n_tri + 1.0) + 2.0 * (m - low);
        for (int32_t p = low; p < m; p++) {
            Real v = x[p];
            if (v == Real(0)) continue;
            // Cleared before the tolerance test, so a dropped value leaves no trace in the scratch
            // array.
            x[p] = 0;
            if (lu_abs(v) > tol) {
                lu_emit(dst, &c, p, v);
                l_column_apply(f, p, v, x);
                o += 2.0 * (ls[p + 1] - ls[p]);
            }
        }
        *ops += o;
    } else if (f->l_levels >= 0 && f->l_levels < 0.1 * m) {
        // Levels: buckets of the positions reached, processed level by level.
        const LuLevelLines<Real> lines{f->l_level, f->l_level_start, f->l_levels,
                                       ls,         f->l_idx,         f->l_val};
        lu_level_solve(lines, sc, m, tol, src, dst, &c);
        *ops += (f->l_size + 2.0 * m) * 5.0 * c / (m + 1.0);
    } else {
        // Counting: the topological scheme over all of L.
        int32_t low = m;
        l_topological(f, sc, src, dst, m, 0, &low, &c);
        *ops += (2.0 * m + f->l_size) * 7.0 * c / (m + 1.0);
    }
    dst->count = c;
}

// Chooses the L kernel; either way the result lands in dst and src serves as workspace. With
// levels_test set, a level count of 0.1 * m or more forces the dense kernel, while a negative
// level count passes that test.
template <typename Real>
void lu_ftran_l_stage(BasisFactorT<Real> *f, LuScratch<Real> sc, SparseVectorT<Real> *src,
                      SparseVectorT<Real> *dst, int levels_test, double *ops) {
    const int32_t m = f->dim;
    // With l_sparse_limit = 10 and m = 1000, 100 nonzeros go to the sparse kernel and 101 to the
    // dense one. The product is formed in 64 bits because count times limit could exceed 32.
    bool sparse = src->count >= 0 && (int64_t)src->count * f->l_sparse_limit <= m;
    if (levels_test && !(f->l_levels < 0.1 * m)) sparse = false;
    if (sparse)
        lu_ftran_l_sparse(f, sc, src, dst, ops);
    else
        lu_ftran_l_dense(f, src, dst, ops);
}

// ---------------------------------------------------------------------------
// Eta stage.

namespace {

// The value a row eta gives its target. Callers assign the sum instead of adding it, so the
// target's old value counts only if the eta lists the target among its own indices.
template <typename Real>
inline Real eta_sum(const EtaRecordT<Real> &e, const Real *x) {
    Real s = 0;
    for (int32_t k = 0; k < e.count; k++) s += e.val[k] * x[e.idx[k]];
    return s;
}

// The first eta that reads any of the listed positions.
template <typename Real>
int32_t eta_start(const BasisFactorT<Real> *f, const int32_t *idx, int32_t count) {
    // Starting from eta_count makes an empty list yield a start past the last eta, so the caller's
    // loop does nothing. Etas before the minimum read none of the listed positions and would only
    // sum zeros.
    int32_t s = f->eta_count;
    for (int32_t k = 0; k < count; k++) s = std::min(s, f->eta_first[idx[k]]);
    return s;
}

// Applies the etas to a dense vector in ascending order, since a later eta may read the target of
// an earlier one. The work charged covers the entries of all etas, even when the loop starts
// further on.
template <typename Real>
void eta_dense(BasisFactorT<Real> *f, SparseVectorT<Real> *src, SparseVectorT<Real> *dst,
               double *ops) {
    const int32_t m = f->dim;
    const double tol = f->drop_tol;
    int32_t s = 0;
    // Must come before lu_make_dense, which trades away src's index buffer. A dense input has no
    // index list, so it starts at eta 0.
    if (src->count >= 0) s = eta_start(f, src->idx, src->count);
    lu_make_dense(m, src, dst, nullptr);
    sparse_vector_swap(src, dst);
    Real *x = dst->val;
    for (int32_t e = s; e < f->eta_count; e++) {
        const EtaRecordT<Real> &eta = f->etas[e];
        Real sum = eta_sum(eta, x);
        x[eta.target] = lu_abs(sum) > tol ? sum : Real(0);
    }
    *ops += 2.0 * f->eta_nnz;
    dst->count = -1;
}

// Applies the etas with the values scattered into the scratch array. The touched positions are
// gathered in dst->idx, and mark tells whether a position is already listed, so a target that
// cancels and later fills in again still appears once.
template <typename Real>
void eta_sparse(BasisFactorT<Real> *f, LuScratch<Real> sc, SparseVectorT<Real> *src,
                SparseVectorT<Real> *dst, double *ops) {
    const double tol = f->drop_tol;
    Real *x = sc.dense;
    int32_t *mark = sc.mark;
    int32_t *list = dst->idx;
    int32_t n = src->count;
    for (int32_t k = 0; k < n; k++) {
        int32_t p = src->idx[k];
        x[p] = src->val[k];
        mark[p] = 1;
        list[k] = p;
    }
    int32_t s = eta_start(f, src->idx, n);
    double o = 3.0 * (f->eta_count - s);
    for (int32_t e = s; e < f->eta_count; e++) {
        const EtaRecordT<Real> &eta = f->etas[e];
        Real sum = eta_sum(eta, x);
        o += 2.0 * eta.count;
        if (lu_abs(sum) > tol) {
            x[eta.target] = sum;
            if (!mark[eta.target]) {
                mark[eta.target] = 1;
                list[n++] = eta.target;
            }
        } else {
            // The position stays listed and marked although its value is gone; the final pass
            // drops it if nothing refills it.
            x[eta.target] = 0;
        }
    }
    o += 3.0 * n;
    int32_t c = 0;
    // Compacts in place: c never runs ahead of k, so list[c] overwrites only entries already read.
    // The same pass zeroes x and mark for each listed position, kept or not, which restores the
    // scratch arrays.
    for (int32_t k = 0; k < n; k++) {
        int32_t p = list[k];
        Real v = x[p];
        x[p] = 0;
        mark[p] = 0;
        if (lu_abs(v) >= tol) {
            list[c] = p;
            dst->val[c] = v;
            c++;
        }
    }
    dst->count = c;
    *ops += o;
}

}  // namespace

// Returns 0 without touching either vector when there are no etas, and the caller then has to swap
// the vectors itself. Returns 1 when the result is in dst. The density rule is the one of the L
// stage, without the test on levels.
template <typename Real>
int lu_ftran_eta_stage(BasisFactorT<Real> *f, LuScratch<Real> sc, SparseVectorT<Real> *src,
                       SparseVectorT<Real> *dst, double *ops) {
    if (f->eta_count <= 0) return 0;
    if (src->count < 0 || (int64_t)src->count * f->l_sparse_limit > f->dim)
        eta_dense(f, src, dst, ops);
    else
        eta_sparse(f, sc, src, dst, ops);
    return 1;
}

// ---------------------------------------------------------------------------
// U stage.

namespace {

// Subtracts U column p (entries [from, to) of the column copy) times v.
template <typename Real>
inline void u_column_apply(const BasisFactorT<Real> *f, int64_t from, int64_t to, Real v, Real *x) {
    lu_line_subtract(f->uc_idx, f->uc_val, from, to, v, x);
}

// Product of U row p with x, read from the row copy of U. It is meaningful only once x holds the
// solved values for the columns that row refers to.
template <typename Real>
inline Real u_row_dot(const BasisFactorT<Real> *f, int32_t p, const Real *x) {
    Real s = 0;
    for (int64_t j = f->u_start[p]; j < f->u_end[p]; j++) s += f->u_val[j] * x[f->u_idx[j]];
    return s;
}

// Back substitution over slots in descending order. Slots from lead upward divide by the pivot and
// push the result through their whole column. Leading slots come last and only divide, so by then
// they must have received all updates from above.
template <typename Real>
void u_dense(BasisFactorT<Real> *f, SparseVectorT<Real> *src, SparseVectorT<Real> *dst,
             double *ops) {
    const int32_t m = f->dim;
    const double tol = f->drop_tol;
    lu_make_dense(m, src, dst, ops);
    sparse_vector_swap(src, dst);
    Real *x = dst->val;
    const int32_t *order = f->u_order;
    const int32_t lead = f->n_lead;
    double o = 3.0 * (m - lead);
    for (int32_t s = f->u_order_len - 1; s >= lead; s--) {
        int32_t p = order[s];
        // A negative entry in the order is a slot without a position and is passed over; the same
        // test guards the other sweeps.
        if (p < 0) continue;
        Real v = x[p];
        if (lu_abs(v) > tol) {
            Real q = v / f->pivot[p];
            // The quotient is tested again after the division: with tol = 1e-14, a value of 1e-8
            // over a pivot of 1e8 gives 1e-16 and is stored as zero.
            if (lu_abs(q) > tol) {
                x[p] = q;
                u_column_apply(f, f->uc_start[p], f->uc_end[p], q, x);
                o += 4.0 + 2.0 * (f->uc_end[p] - f->uc_start[p]);
                continue;
            }
        }
        x[p] = 0;
    }
    o += 3.0 * std::max(lead - 1, 0);
    // Leading slots: no division where the value is not significant.
    for (int32_t s = lead - 1; s >= 0; s--) {
        int32_t p = order[s];
        if (p < 0) continue;
        Real v = x[p];
        if (!(lu_abs(v) > tol)) {
            x[p] = Real(0);
            continue;
        }
        Real q = v / f->pivot[p];
        x[p] = lu_abs(q) > tol ? q : Real(0);
    }
    *ops += o;
    dst->count = -1;
}

// Packed U solve. Positions of kind -1 need only a division and are emitted while loading, those
// of kind -2 are eliminated in descending slot order, and the rest are block positions, divided
// once all updates are in. A heap of slots drives the elimination while few positions are active;
// otherwise a sweep over the slots does.
template <typename Real>
void u_sparse(BasisFactorT<Real> *f, LuScratch<Real> sc, SparseVectorT<Real> *src,
              SparseVectorT<Real> *dst, double *ops) {
    const int32_t m = f->dim;
    const double tol = f->drop_tol;
    const int32_t lead = f->n_lead;
    const int32_t nblk = f->blk_count;
    const int32_t *kind = f->u_kind;
    const int32_t *slot = f->u_slot;
    const int32_t *order = f->u_order;
    Real *x = sc.dense;
    int32_t *mark = sc.mark;
    const double d = f->u_avg_tail + f->u_avg_mid;
    const double d2 = d * d;
    const int32_t nnz = src->count;
    int32_t c = 0;
    double o = 0;
    bool sweep = true;
    bool loaded = false;
    // With an average column length d of 2, each nonzero is weighed as 4 operations, so for m =
    // 1000 the heap is considered up to 249 nonzeros and the sweep is taken from 250 on.
    if (m > nnz * d2) {
        // Classify the input.  The heap grows downward below the block list.
        int32_t *blist = dst->idx + (m - nblk);
        // Three lists share dst->idx: emitted positions grow up from 0, the heap grows down from
        // just under the block list, and the block list fills the top nblk entries. They do not
        // collide because a position leaves the heap before it is emitted, so emitted and waiting
        // non-block positions together number at most m - nblk.
        int32_t *heap = dst->idx + (m - nblk) - 1;
        int32_t nb = 0, nh = 0;
        for (int32_t k = 0; k < nnz; k++) {
            int32_t p = src->idx[k];
            Real v = src->val[k];
            int32_t kd = kind[p];
            if (kd == -1) {
                Real q = v / f->pivot[p];
                if (lu_abs(q) > tol) lu_emit(dst, &c, p, q);
            } else if (kd == -2) {
                x[p] = v;
                mark[p] = 1;
                heap[-nh] = p;
                nh++;
            } else {
                x[p] = v;
                mark[p] = 1;
                blist[nb++] = p;
            }
        }
        loaded = true;
        if (d2 * (nh + nb) <= (double)m + nblk - lead) {
            sweep = false;
            // Up to here the heap area holds positions, which the fallback below needs in order to
            // clear their marks. Only now that the heap is chosen are they replaced by slots, the
            // key that puts the highest slot on top.
            for (int32_t i = 0; i < nh; i++) heap[-i] = slot[heap[-i]];
            lu_heap_build<true>(heap, nh);
            o += 2.0 * nh;
            double u = 0, vb = 0;
            while (nh > 0) {
                int32_t t = heap[0];
                // When the slots left are fewer than six per heap entry, a plain sweep replaces
                // the heap. With lead = 100 and t = 130, six entries give 30 < 36 and switch,
                // while five give 30 < 30 and go on with the heap.
                if (nh > 1 && t - lead < 6 * (int64_t)nh) {
                    // The sweep finds its work by testing x for nonzero and never looks at marks,
                    // so the marks of the waiting entries must be cleared now; nothing later would
                    // do it.
                    for (int32_t i = 0; i < nh; i++) mark[order[heap[-i]]] = 0;
                    o += 2.0 * nh + 5.0 * (t - lead);
                    nh = 0;
                    for (int32_t s = t; s >= lead; s--) {
                        int32_t p = order[s];
                        if (p < 0) continue;
                        Real v = x[p];
                        if (v == Real(0)) continue;
                        x[p] = 0;
                        Real q = v / f->pivot[p];
                        if (lu_abs(q) > tol) {
                            lu_emit(dst, &c, p, q);
                            u_column_apply(f, f->uc_start[p], f->uc_mid[p], q, x);
                            u += f->uc_mid[p] - f->uc_start[p];
                            vb += f->uc_end[p] - f->uc_mid[p];
                        }
                    }
                    break;
                }
                // The pop comes before the emission and the pushes, so the freed heap entry is
                // available when dst->idx is written.
                lu_heap_pop<true>(heap, &nh);
                o += 8.0;
                int32_t p = order[t];
                mark[p] = 0;
                Real v = x[p];
                x[p] = 0;
                Real q = v / f->pivot[p];
                if (lu_abs(q) > tol) {
                    lu_emit(dst, &c, p, q);
                    for (int64_t j = f->uc_start[p]; j < f->uc_mid[p]; j++) {
                        int32_t r = f->uc_idx[j];
                        // The mark keeps a slot from entering the heap twice. The subtraction is
                        // done either way, so a row already waiting simply gathers another update.
                        if (!mark[r]) {
                            mark[r] = 1;
                            lu_heap_push<true>(heap, &nh, slot[r]);
                        }
                        x[r] -= f->uc_val[j] * q;
                    }
                    u += f->uc_mid[p] - f->uc_start[p];
                    vb += f->uc_end[p] - f->uc_mid[p];
                }
            }
            o += 3.0 * u;
            // Block part: the emitted columns' entries in block rows.
            int32_t emitted = c;
            // Many block updates make it cheaper to visit the whole block list than to track which
            // rows were hit. With nblk = 100, vb = 41 gives 102.5 and takes the full pass; vb = 40
            // gives exactly 100 and tracks.
            if (2.5 * vb > nblk) {
                for (int32_t i = 0; i < nb; i++) mark[blist[i]] = 0;
                o += nb;
                for (int32_t k = 0; k < emitted; k++) {
                    int32_t p = dst->idx[k];
                    o += 4.0 + 2.0 * (f->uc_end[p] - f->uc_mid[p]);
                    u_column_apply(f, f->uc_mid[p], f->uc_end[p], dst->val[k], x);
                }
                for (int32_t b = 0; b < nblk; b++) {
                    int32_t p = f->blk_list[b];
                    Real v = x[p];
                    if (v == Real(0)) continue;
                    x[p] = 0;
                    Real q = v / f->pivot[p];
                    if (lu_abs(q) > tol) lu_emit(dst, &c, p, q);
                }
                o += 3.0 * nblk;
            } else {
                for (int32_t k = 0; k < emitted; k++) {
                    int32_t p = dst->idx[k];
                    Real q = dst->val[k];
                    o += 4.0 + 2.0 * (f->uc_end[p] - f->uc_mid[p]);
                    for (int64_t j = f->uc_mid[p]; j < f->uc_end[p]; j++) {
                        int32_t r = f->uc_idx[j];
                        if (!mark[r]) {
                            mark[r] = 1;
                            blist[nb++] = r;
                        }
                        x[r] -= f->uc_val[j] * q;
                    }
                }
                o += 3.0 * nb;
                for (int32_t i = 0; i < nb; i++) {
                    // Emission may by now write into the area of blist, but no further than entry
                    // i, because at most m - nblk non-block positions precede it. Reading p first
                    // is therefore required.
                    int32_t p = blist[i];
                    Real v = x[p];
                    x[p] = 0;
                    mark[p] = 0;
                    Real q = v / f->pivot[p];
                    if (lu_abs(q) > tol) lu_emit(dst, &c, p, q);
                }
            }
        } else {
            // Falling back to the sweep: the marks go, but the values stay in x and the emitted
            // kind -1 entries stay in dst. With loaded set, the sweep does not load them a second
            // time.
            for (int32_t i = 0; i < nh; i++) mark[heap[-i]] = 0;
            for (int32_t i = 0; i < nb; i++) mark[blist[i]] = 0;
            o += 2.0 * (nh + nb);
        }
    }
    if (sweep) {
        if (!loaded) {
            for (int32_t k = 0; k < nnz; k++) {
                int32_t p = src->idx[k];
                Real v = src->val[k];
                if (kind[p] == -1) {
                    Real q = v / f->pivot[p];
                    if (lu_abs(q) > tol) lu_emit(dst, &c, p, q);
                } else {
                    x[p] = v;
                }
            }
        }
        o += 3.0 * (m - lead) + 2.0 * nblk;
        // Finds nonzeros by testing x itself and clears each one as it is met. Here the column is
        // applied in full, main and block part together, so the block positions are ready to
        // divide right after.
        for (int32_t s = f->u_order_len - 1; s >= lead; s--) {
            int32_t p = order[s];
            if (p < 0) continue;
            Real v = x[p];
            if (v == Real(0)) continue;
            x[p] = 0;
            Real q = v / f->pivot[p];
            if (lu_abs(q) > tol) {
                lu_emit(dst, &c, p, q);
                u_column_apply(f, f->uc_start[p], f->uc_end[p], q, x);
                o += 2.0 * (f->uc_end[p] - f->uc_start[p]);
            }
        }
        for (int32_t b = 0; b < nblk; b++) {
            int32_t p = f->blk_list[b];
            Real v = x[p];
            if (v == Real(0)) continue;
            x[p] = 0;
            Real q = v / f->pivot[p];
            if (lu_abs(q) > tol) lu_emit(dst, &c, p, q);
        }
    }
    dst->count = c;
    *ops += o;
}

}  // namespace

// Decides between the dense and the packed U kernel, for the full and the partial solve alike.
// With m = 1000, n_lead = 400, blk_count = 300 and d = 5, the first condition needs nnz >= 100 and
// the second nnz >= 80, so 100 nonzeros are the first count to go dense. A negative nnz, the mark
// of a dense vector, is dense at once.
template <typename Real>
int lu_ftran_u_is_dense(const BasisFactorT<Real> *f, int32_t nnz) {
    const int32_t m = f->dim;
    if (nnz < 0) return 1;
    const double d = f->u_avg_tail + f->u_avg_mid;
    return (int64_t)f->blk_count + (m - f->n_lead) + nnz >= m && nnz * d * d >= 2.0 * m;
}

template <typename Real>
void lu_ftran_u_stage(BasisFactorT<Real> *f, LuScratch<Real> sc, SparseVectorT<Real> *src,
                      SparseVectorT<Real> *dst, double *ops) {
    if (lu_ftran_u_is_dense(f, src->count))
        u_dense(f, src, dst, ops);
    else
        u_sparse(f, sc, src, dst, ops);
}

// Computes the solution only at the requested positions and writes it to out->val[i] for
// positions[i], so the output runs in request order. Only the main parts of the columns are
// applied; a requested block position is finished by a dot product with its row. This avoids
// updating block rows nobody asked for.
template <typename Real>
void lu_ftran_u_partial(BasisFactorT<Real> *f, LuScratch<Real> sc, SparseVectorT<Real> *src,
                        SparseVectorT<Real> *out, int32_t count, const int32_t *positions,
                        double *ops, int32_t *processed) {
    const int32_t m = f->dim;
    const double tol = f->drop_tol;
    const int32_t lead = f->n_lead;
    const int32_t *order = f->u_order;
    const int32_t *slot = f->u_slot;
    int32_t *kind = f->u_kind;
    if (lu_ftran_u_is_dense(f, src->count)) {
        // Dense: sweep with the main column parts, then finish each request.
        lu_make_dense(m, src, out, ops);
        // There is no swap here: the dense vector stays in src, and out->val, now src's former
        // buffer, is free for the results.
        Real *x = src->val;
        double o = 5.0 * (m - lead);
        for (int32_t s = f->u_order_len - 1; s >= lead; s--) {
            int32_t p = order[s];
            if (p < 0) continue;
            Real v = x[p];
            if (lu_abs(v) > tol) {
                Real q = v / f->pivot[p];
                if (lu_abs(q) > tol) {
                    x[p] = q;
                    u_column_apply(f, f->uc_start[p], f->uc_mid[p], q, x);
                    o += 4.0 + 2.0 * (f->uc_mid[p] - f->uc_start[p]);
                    continue;
                }
            }
            x[p] = 0;
        }
        o += 2.0 * count;
        for (int32_t i = 0; i < count; i++) {
            int32_t p = positions[i];
            int32_t kd = kind[p];
            if (kd == -2) {
                out->val[i] = x[p];
            } else if (kd == -1) {
                out->val[i] = x[p] / f->pivot[p];
            } else {
                out->val[i] = (x[p] - u_row_dot(f, p, x)) / f->pivot[p];
                o += 4.0 + 2.0 * (f->u_end[p] - f->u_start[p]);
            }
        }
        *ops += o;
        if (processed) *processed = m - lead;
        return;
    }
    // Sparse: mark the requested positions by recoding their kinds.
    const int32_t nnz = src->count;
    // The recoding is its own inverse: -1 becomes -4, -2 becomes -3, 0 becomes -5 and 7 becomes
    // -12, and a second pass gives back the old kind. Hence the requested positions must be
    // distinct, since a repeated one would be restored too early. Until the kinds are restored, no
    // other solve may use this factor, and each way out has to restore them.
    for (int32_t i = 0; i < count; i++) kind[positions[i]] = -kind[positions[i]] - 5;
    if (nnz == 0 || count == 0) {
        for (int32_t i = 0; i < count; i++) {
            out->val[i] = 0;
            kind[positions[i]] = -kind[positions[i]] - 5;
        }
        if (processed) *processed = 0;
        return;
    }
    Real *x = sc.dense;
    int32_t *mark = sc.mark;
    double o = 10.0 + 2.0 * count + 6.0 * nnz;
    const double d = f->u_avg_tail;
    // Both lists share out->idx from opposite ends. A slot is popped before its position is added
    // to done, so the two together never exceed the number of slots from lead upward.
    int32_t *done = out->idx;          // processed positions, upward
    int32_t *heap = out->idx + m - 1;  // heap of slots, downward
    int32_t ndone = 0, nh = 0;
    bool sweep = true;
    bool loaded = false;
    if (m > nnz * d * d) {
        loaded = true;
        for (int32_t k = 0; k < nnz; k++) {
            int32_t p = src->idx[k];
            int32_t kd = kind[p];
            // Requested positions that need no elimination only have their value loaded.
            // Unrequested ones of kind -1 or of a block match neither branch and are left out,
            // since their results are not wanted.
            if (kd == -4 || kd <= -5) {
                x[p] = src->val[k];
            } else if (kd == -2 || kd == -3) {
                x[p] = src->val[k];
                mark[p] = 1;
                heap[-nh] = p;
                nh++;
            }
        }
        if (m - lead >= 5.0 * d * d * nh) {
            sweep = false;
            for (int32_t i = 0; i < nh; i++) heap[-i] = slot[heap[-i]];
            lu_heap_build<true>(heap, nh);
            while (nh > 0) {
                int32_t t = heap[0];
                if (nh > 1 && t - lead < 6 * (int64_t)nh) {
                    for (int32_t i = 0; i < nh; i++) mark[order[heap[-i]]] = 0;
                    nh = 0;
                    for (int32_t s = t; s >= lead; s--) {
                        int32_t p = order[s];
                        if (p < 0) continue;
                        done[ndone++] = p;
                        if (x[p] == Real(0)) {  // stays zero: no division
                            x[p] = 0;
                            continue;
                        }
                        Real q = x[p] / f->pivot[p];
                        if (lu_abs(q) > tol) {
                            x[p] = q;
                            u_column_apply(f, f->uc_start[p], f->uc_mid[p], q, x);
                        } else {
                            x[p] = 0;
                        }
                    }
                    break;
                }
                lu_heap_pop<true>(heap, &nh);
                int32_t p = order[t];
                mark[p] = 0;
                done[ndone++] = p;
                Real q = x[p] / f->pivot[p];
                if (lu_abs(q) > tol) {
                    // The quotient stays in x, unlike in u_sparse, because the row products at the
                    // end read it. The done list exists so that these entries can be cleared
                    // afterwards.
                    x[p] = q;
                    for (int64_t j = f->uc_start[p]; j < f->uc_mid[p]; j++) {
                        int32_t r = f->uc_idx[j];
                        if (!mark[r] && (kind[r] == -2 || kind[r] == -3)) {
                            mark[r] = 1;
                            lu_heap_push<true>(heap, &nh, slot[r]);
                        }
                        x[r] -= f->uc_val[j] * q;
                    }
                } else {
                    x[p] = 0;
                }
            }
            o += 4.0 * d * ndone;
        } else {
            // Only the marks are undone. The values remain in x for the sweep below, which loaded
            // keeps from loading again.
            for (int32_t i = 0; i < nh; i++) mark[heap[-i]] = 0;
            o += 2.0 * nh;
        }
    }
    if (sweep) {
        if (!loaded) {
            for (int32_t k = 0; k < nnz; k++) {
                int32_t p = src->idx[k];
                // Below -1 lie kind -2 and all recoded kinds, so this loads the same positions as
                // the classified path above.
                if (kind[p] < -1) x[p] = src->val[k];
            }
        }
        o += 3.0 * (m - lead);
        for (int32_t s = f->u_order_len - 1; s >= lead; s--) {
            int32_t p = order[s];
            if (p < 0) continue;
            Real v = x[p];
            if (v == Real(0)) continue;
            Real q = v / f->pivot[p];
            // A quotient within tol is stored as it is and not zeroed; it is only kept from being
            // propagated.
            x[p] = q;
            if (lu_abs(q) > tol) {
                u_column_apply(f, f->uc_start[p], f->uc_mid[p], q, x);
                o += 2.0 * (f->uc_mid[p] - f->uc_start[p]);
            }
        }
    }
    // Results at the requested positions (kinds still recoded).
    for (int32_t i = 0; i < count; i++) {
        int32_t p = positions[i];
        int32_t kd = kind[p];
        if (kd == -4) {
            out->val[i] = x[p] / f->pivot[p];
        } else if (kd == -3) {
            out->val[i] = x[p];
        } else {
            out->val[i] = (x[p] - u_row_dot(f, p, x)) / f->pivot[p];
        }
    }
    // A separate pass, so that no entry of x is cleared while the row product of a later request
    // may still read it. Positions of kind -2 are left to the cleanup below, which covers all
    // slots that were processed.
    for (int32_t i = 0; i < count; i++) {
        int32_t p = positions[i];
        kind[p] = -kind[p] - 5;
        if (kind[p] != -2) x[p] = 0;
    }
    if (sweep) {
        for (int32_t s = f->u_order_len - 1; s >= lead; s--) {
            int32_t p = order[s];
            if (p >= 0) x[p] = 0;
        }
        ndone = m - lead;
    } else {
        // Clears just the processed positions, and the index entries that recorded them, so a
        // small solve does not pay for the full dimension.
        for (int32_t i = 0; i < ndone; i++) {
            x[done[i]] = 0;
            done[i] = 0;
        }
    }
    o += 2.0 * count * f->u_avg_mid + 4.0 * ndone;
    *ops += o;
    if (processed) *processed = ndone;
}

// ---------------------------------------------------------------------------
// The solve.

namespace {

// Runs the stages by passing the vector back and forth: L takes in to out, the etas take out to
// in, and U takes in to out. The contents of in are therefore destroyed. Mode 0 solves without a
// spike, mode 2 stops before U and leaves the result in in, and other modes keep the vector before
// U as the spike and then go on to solve.
template <typename Real>
double ftran_run(BasisFactorT<Real> *f, LuScratch<Real> sc, SparseVectorT<Real> *in,
                 SparseVectorT<Real> *out, int mode, SpikeListT<Real> *spike,
                 WorkCounter *counter) {
    // Done before the test for an empty input, so a zero right-hand side leaves an empty spike and
    // not the one of an earlier solve.
    if (mode != 0 && spike) lu_spike_clear(spike);
    if (in->count == 0) {
        out->count = 0;
        return counter ? counter->work : 0.0;
    }
    double ops = 0;
    ftran_map_input(f, in, out);
    lu_ftran_l_stage(f, sc, in, out, 1, &ops);
    bool zero = out->count == 0;
    if (!zero) {
        // A return of 0 means that no eta ran and the vector is still in out. The swap puts it
        // into in, where both the spike and the U stage expect it.
        if (lu_ftran_eta_stage(f, sc, out, in, &ops) == 0) sparse_vector_swap(in, out);
        zero = in->count == 0;
    }
    if (zero) {
        in->count = 0;
        out->count = 0;
    } else {
        if (mode != 0 && spike)
            lu_spike_store(f->dim, f->drop_tol, in, spike, mode == 2 ? Real(1) : Real(mode));
        if (mode != 2) lu_ftran_u_stage(f, sc, in, out, &ops);
    }
    work_counter_charge(counter, ops);
    return counter ? counter->work : 0.0;
}

}  // namespace

// Solves with the factor's own scratch arrays, and any nonzero mode also refreshes the factor's
// spike. With mode 2 the partly solved vector is left in in, not in out.
template <typename Real>
double factor_ftran(BasisFactorT<Real> *f, SparseVectorT<Real> *in, SparseVectorT<Real> *out,
                    int mode, WorkCounter *counter) {
    return ftran_run(f, lu_factor_scratch(f), in, out, mode, mode != 0 ? f->spike : nullptr,
                     counter);
}

template <typename Real>
int factor_ftran_spike(BasisFactorT<Real> *f, SparseVectorT<Real> *in, SparseVectorT<Real> *out,
                       WorkCounter *counter) {
    lu_spike_clear(f->spike);
    ftran_run(f, lu_factor_scratch(f), in, out, 2, f->spike, counter);
    // Mode 2 ends with the L and eta result in in; the swap delivers it in out.
    sparse_vector_swap(in, out);
    return in->count;
}

// Runs the same L and eta stages as the full solve, then computes only the requested entries. When
// the vector becomes zero on the way, out->count is 0 and out->val is not filled, so the count has
// to be checked before the values are read.
template <typename Real>
void factor_ftran_partial(BasisFactorT<Real> *f, SparseVectorT<Real> *in,
                          SparseVectorT<Real> *out, int32_t count, const int32_t *positions,
                          WorkCounter *counter) {
    if (in->count == 0) {
        out->count = 0;
        return;
    }
    LuScratch<Real> sc = lu_factor_scratch(f);
    double ops = 0;
    ftran_map_input(f, in, out);
    lu_ftran_l_stage(f, sc, in, out, 1, &ops);
    bool zero = out->count == 0;
    if (!zero) {
        if (lu_ftran_eta_stage(f, sc, out, in, &ops) == 0) sparse_vector_swap(in, out);
        zero = in->count == 0;
    }
    if (zero) {
        out->count = 0;
    } else {
        lu_ftran_u_partial(f, sc, in, out, count, positions, &ops, nullptr);
        // The kernels leave out.count as their buffer exchanges had it
        // (making the vector dense sets it to 0); callers read a count of 0
        // as the zero vector, so the written values are counted here.
        out->count = count;
    }
    work_counter_charge(counter, ops);
}

// The same solve on buffers of the caller. They must be zero on entry, and list needs 2 * m
// entries, because the L stage keeps its queue in the second half. A null spike selects mode 0;
// otherwise the spike is stored with scale 1.
template <typename Real>
double factor_ftran_scratch(BasisFactorT<Real> *f, SparseVectorT<Real> *in,
                            SparseVectorT<Real> *out, SpikeListT<Real> *spike, Real *dense,
                            int32_t *marks, int32_t *list, WorkCounter *counter) {
    LuScratch<Real> sc{dense, marks, list};
    return ftran_run(f, sc, in, out, spike ? 1 : 0, spike, counter);
}

template <typename Real>
int32_t factor_eta_count(const BasisFactorT<Real> *f) {
    return f->eta_count;
}

// Brings a stored vector up to date with the etas from number first onward, in place. The vector
// is in spike form, with values by position and a list of the occupied ones. If there are no such
// etas it returns at once, leaving the vector as it was.
template <typename Real>
void factor_apply_etas_from(BasisFactorT<Real> *f, int32_t first, SpikeListT<Real> *vec,
                            WorkCounter *counter) {
    if (first >= f->eta_count) return;
    const double tol = f->drop_tol;
    Real *x = vec->val;
    int32_t *list = vec->idx;
    int32_t n = 0;
    double ops = 3.0 * vec->count;
    for (int32_t k = 0; k < vec->count; k++)
        if (lu_abs(x[list[k]]) > tol) list[n++] = list[k];
    // Etas before first are excluded even if they read a listed position, since the caller asks
    // only for the later ones.
    int32_t s = std::max(first, eta_start(f, list, n));
    for (int32_t e = s; e < f->eta_count; e++) {
        const EtaRecordT<Real> &eta = f->etas[e];
        Real sum = eta_sum(eta, x);
        ops += 3.0 * eta.count;
        Real old = x[eta.target];
        if (lu_abs(sum) > tol) {
            if (old == Real(0)) list[n++] = eta.target;
            x[eta.target] = sum;
        } else if (old != Real(0)) {
            // There is no mark array here, so a nonzero value itself says that a position is
            // listed. The tiny placeholder keeps a cancelled position from looking new, which
            // would list it twice if a later eta refilled it. The last pass turns it into a true
            // zero, provided tol is not below 1e-99.
            x[eta.target] = Real(1e-99);
        }
    }
    ops += 3.0 * n;
    int32_t c = 0;
    for (int32_t k = 0; k < n; k++) {
        int32_t p = list[k];
        if (lu_abs(x[p]) > tol)
            list[c++] = p;
        else
            x[p] = 0;
    }
    vec->count = c;
    work_counter_charge(counter, ops);
}

// Exchanges the two descriptors, counts and buffer pointers together, so the cost does not depend
// on the length. Pointers taken from a->val or b->val earlier still address the same memory, which
// now belongs to the other vector. The value returned is the count a had before the call.
template <typename Real>
int32_t sparse_vector_swap(SparseVectorT<Real> *a, SparseVectorT<Real> *b) {
    SparseVectorT<Real> t = *a;
    *a = *b;
    *b = t;
    return t.count;
}

// Packs a dense vector in place. Since c never exceeds i, a write cannot overtake a value still to
// be read: 0, 3, 0, 5 becomes indices 1, 3 and values 3, 5 with count 2. Entries of val beyond the
// count keep stale numbers.
template <typename Real>
void sparse_vector_pack(SparseVectorT<Real> *v, int32_t m, double tol) {
    int32_t c = 0;
    for (int32_t i = 0; i < m; i++) {
        Real x = v->val[i];
        if (lu_abs(x) > tol) {
            v->idx[c] = i;
            v->val[c] = x;
            c++;
        }
    }
    v->count = c;
}

// The templates are defined in a .cpp, so other translation units can link only to the instances
// named here. A new function with external linkage needs a line in this list; the helpers in the
// unnamed namespaces are instantiated through their callers.
#define KSM_FTRAN_INSTANTIATE(R)                                                                   \
    template void lu_make_dense<R>(int32_t, SparseVectorT<R> *, SparseVectorT<R> *, double *);     \
    template void lu_spike_clear<R>(SpikeListT<R> *);                                              \
    template void lu_spike_store<R>(int32_t, double, const SparseVectorT<R> *, SpikeListT<R> *,    \
                                    R);                                                            \
    template void lu_ftran_l_dense<R>(BasisFactorT<R> *, SparseVectorT<R> *, SparseVectorT<R> *,   \
                                      double *);                                                   \
    template void lu_ftran_l_sparse<R>(BasisFactorT<R> *, LuScratch<R>, SparseVectorT<R> *,        \
                                       SparseVectorT<R> *, double *);                              \
    template void lu_ftran_l_stage<R>(BasisFactorT<R> *, LuScratch<R>, SparseVectorT<R> *,         \
                                      SparseVectorT<R> *, int, double *);                          \
    template int lu_ftran_eta_stage<R>(BasisFactorT<R> *, LuScratch<R>, SparseVectorT<R> *,        \
                                       SparseVectorT<R> *, double *);                              \
    template int lu_ftran_u_is_dense<R>(const BasisFactorT<R> *, int32_t);                         \
    template void lu_ftran_u_stage<R>(BasisFactorT<R> *, LuScratch<R>, SparseVectorT<R> *,         \
                                      SparseVectorT<R> *, double *);                               \
    template void lu_ftran_u_partial<R>(BasisFactorT<R> *, LuScratch<R>, SparseVectorT<R> *,       \
                                        SparseVectorT<R> *, int32_t, const int32_t *, double *,    \
                                        int32_t *);                                                \
    template double factor_ftran<R>(BasisFactorT<R> *, SparseVectorT<R> *, SparseVectorT<R> *,     \
                                    int, WorkCounter *);                                           \
    template int factor_ftran_spike<R>(BasisFactorT<R> *, SparseVectorT<R> *, SparseVectorT<R> *,  \
                                       WorkCounter *);                                             \
    template void factor_ftran_partial<R>(BasisFactorT<R> *, SparseVectorT<R> *,                   \
                                          SparseVectorT<R> *, int32_t, const int32_t *,            \
                                          WorkCounter *);                                          \
    template double factor_ftran_scratch<R>(BasisFactorT<R> *, SparseVectorT<R> *,                 \
                                            SparseVectorT<R> *, SpikeListT<R> *, R *, int32_t *,   \
                                            int32_t *, WorkCounter *);                             \
    template int32_t factor_eta_count<R>(const BasisFactorT<R> *);                                 \
    template void factor_apply_etas_from<R>(BasisFactorT<R> *, int32_t, SpikeListT<R> *,           \
                                            WorkCounter *);                                        \
    template int32_t sparse_vector_swap<R>(SparseVectorT<R> *, SparseVectorT<R> *);                \
    template void sparse_vector_pack<R>(SparseVectorT<R> *, int32_t, double);
KSM_FTRAN_INSTANTIATE(double)
KSM_FTRAN_INSTANTIATE(long double)

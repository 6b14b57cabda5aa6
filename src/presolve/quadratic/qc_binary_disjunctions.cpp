// Quadratic constraints split over a binary column into two linear
// constraints (qc_inline_reductions.h).
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/mip/presolve_disjunction.h"
#include "presolve/quadratic/qc_inline_reductions.h"
#include "presolve/quadratic/qc_inline_support.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using qc_inline::is_binary;

// The binary column every quadratic term of q holds, or -1.
int32_t common_binary(const PresolveModel *pm, int32_t q) {
    const PresolveQConstrs &qc = pm->qc;
    const int32_t first = qc.quad_begin[q];
    // A column shared by every product must occur in the first one, so its two columns are the
    // only candidates. The first product is read without a check, so q must have at least one.
    int32_t cand[2] = {qc.quad_col1[first], qc.quad_col2[first]};
    for (int32_t &c : cand) {
        if (!is_binary(pm, c)) {
            c = -1;
            continue;
        }
        // The scan ends at the first product that lacks the candidate. With b1 b2 + b1 x, b1
        // survives and b2 drops out at the second product.
        for (int32_t p = first; p < qc.quad_end[q] && c >= 0; p++)
            if (qc.quad_col1[p] != c && qc.quad_col2[p] != c) c = -1;
    }
    // A square as first product gives the same column twice; it is kept once.
    if (cand[1] == cand[0]) cand[1] = -1;
    if (qc.quad_end[q] - first == 1) {
        // One term: a candidate that is also linear comes first; a term
        // none of whose columns is linear is left to the other passes.
        bool col_linear[2] = {false, false};
        const int32_t a = qc.quad_col1[first], b = qc.quad_col2[first];
        for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++) {
            const int32_t j = qc.lin_col[p];
            if (j >= 0 && (j == cand[0] || j == cand[1])) return j;
            col_linear[0] = col_linear[0] || j == a;
            col_linear[1] = col_linear[1] || j == b;
        }
        // For a lone product b y where only y is linear, the search goes on and b is still
        // returned below.
        if (!col_linear[0] && !col_linear[1]) return -1;
    }
    return cand[0] >= 0 ? cand[0] : cand[1];
}

}  // namespace

// Fixing the shared binary b at 0 or 1 leaves each product linear, so both cases are built as
// linear sides and passed to presolve_disjunction_to_rows. The quadratic constraint is emptied
// only when that call reports a replacement; a nonzero code from it ends the pass at once.
int presolve_qc_probe_binaries(Env *env, PresolveModel *pm, WorkCounter *work) {
    // A setting of -1 counts as level 4, and 0 turns the pass off.
    const int32_t level = env->pv.KEST_PAR_PROBEQUAD == -1 ? 4 : env->pv.KEST_PAR_PROBEQUAD;
    if (level == 0 || pm->col_type == nullptr) return 0;
    PresolveQConstrs &qc = pm->qc;
    EnvArray<double> acc;  // per column, zero between uses
    int64_t acc_size = 0;
    EnvArray<int32_t> cols0, cols1, merge_cols;
    EnvArray<double> coefs0, coefs1, merge0, merge1;
    double units = 0.0;
    for (int32_t q = 0; q < qc.count; q++) {
        units += 4.0;
        const int32_t nq = qc.quad_end[q] - qc.quad_begin[q];
        const int32_t nl = qc.lin_end[q] - qc.lin_begin[q];
        // common_binary reads the first product, so constraints without products must be skipped
        // before it.
        if (nq == 0) continue;
        units += 2.0 * double(nq);
        const int32_t b = common_binary(pm, q);
        if (b < 0) continue;
        if (acc_size < pm->num_cols) {
            KSM_TRY(acc.reserve_zeroed(env, pm->num_cols));
            acc_size = pm->num_cols;
        }
        // A linear term adds at most one entry to each side and a product at most one to side 1,
        // so nl + nq bounds both; the merge arrays get room for the two sides together.
        const int64_t room = int64_t(nl) + nq;
        KSM_TRY(cols0.reserve(env, room));
        KSM_TRY(coefs0.reserve(env, room));
        KSM_TRY(cols1.reserve(env, room));
        KSM_TRY(coefs1.reserve(env, room));
        KSM_TRY(merge_cols.reserve(env, 2 * room));
        KSM_TRY(merge0.reserve(env, 2 * room));
        KSM_TRY(merge1.reserve(env, 2 * room));

        // b = 0: the linear terms without b; b = 1: those plus the partner
        // of b in every product, equal columns summed, b's own linear and
        // square coefficients moving into the right-hand side.
        double *sum = acc.data();
        double b_lin = 0.0, b_square = 0.0;
        int32_t n0 = 0, n1 = 0;
        for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++) {
            const int32_t j = qc.lin_col[p];
            const double v = qc.lin_val[p];
            if (j == b) {
                b_lin += v;
                continue;
            }
            cols0.data()[n0] = j;
            coefs0.data()[n0++] = v;
            // A zero accumulator means that the column is not yet listed for side 1.
            if (sum[j] == 0.0) cols1.data()[n1++] = j;
            sum[j] += v;
            if (sum[j] == 0.0) sum[j] = 1e-300;
        }
        for (int32_t p = qc.quad_begin[q]; p < qc.quad_end[q]; p++) {
            const int32_t x = qc.quad_col1[p], y = qc.quad_col2[p];
            const double v = qc.quad_val[p];
            // Every product holds b, so a square can only be b b, which equals 1 at b = 1 and 0 at
            // b = 0.
            if (x == y) {
                b_square += v;
                continue;
            }
            const int32_t other = x == b ? y : x;
            if (sum[other] == 0.0) cols1.data()[n1++] = other;
            sum[other] += v;
            if (sum[other] == 0.0) sum[other] = 1e-300;
        }
        // Each touched accumulator returns to zero here, ahead of the call that may return early,
        // so the next constraint starts from a zero array.
        for (int32_t k = 0; k < n1; k++) {
            const int32_t j = cols1.data()[k];
            coefs1.data()[k] = sum[j];
            sum[j] = 0.0;
        }
        units += 6.0 * double(nl) + 7.0 * double(nq) + 2.0 * double(n1);

        DisjunctionSide side0{n0, cols0.data(), coefs0.data(), qc.sense[q], qc.rhs[q]};
        // For 2 b x + b b + 3 x + 4 b <= 10, side 0 is 3 x <= 10 and side 1 is 5 x <= 10 - 4 - 1 =
        // 5.
        DisjunctionSide side1{n1, cols1.data(), coefs1.data(), qc.sense[q],
                              qc.rhs[q] - b_lin - b_square};
        int32_t replaced = 0;
        const int rc = presolve_disjunction_to_rows(env, pm, b, &side0, &side1, merge_cols.data(),
                                                    merge0.data(), merge1.data(), -1.0, level,
                                                    &replaced, work);
        if (rc != 0) {
            work_counter_charge(work, units);
            return rc;
        }
        if (!replaced) continue;
        // The columns are found through the constraint's own terms, so they are marked before it
        // is emptied.
        for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++)
            qc_inline::mark_col(pm, qc.lin_col[p]);
        for (int32_t p = qc.quad_begin[q]; p < qc.quad_end[q]; p++) {
            qc_inline::mark_col(pm, qc.quad_col1[p]);
            qc_inline::mark_col(pm, qc.quad_col2[p]);
        }
        units += double(nl) + 2.0 * double(nq);
        qc_inline::empty_qc(pm, q);
    }
    work_counter_charge(work, units);
    return 0;
}

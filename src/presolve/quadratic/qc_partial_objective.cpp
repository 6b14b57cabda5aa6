// Cancellation of quadratic objective terms by equality quadratic
// constraints (qc_inline_reductions.h).
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/quadratic/qc_inline_reductions.h"
#include "presolve/quadratic/qc_inline_support.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Removes quadratic objective terms by adding multiples of equality quadratic constraints, which
// does not change the objective value at points that satisfy them. The objective is copied into a
// sorted list of pairs. Each constraint whose products all occur there votes for one multiplier
// and is added to the list, while linear and constant changes collect beside it. Later constraints
// see the coefficients that earlier ones left. The model is written only after the result has been
// judged and its storage reserved, so every earlier return leaves it as it was.
constexpr double ENTRY_ZERO = 1e-13;
// Bounds the multiplier and also the constraint coefficients that may vote for one. A smaller
// coefficient casts no vote, but its term is still added once a multiplier is chosen.
constexpr double MULT_MIN = 1e-6;
constexpr double MULT_MAX = 1e6;
constexpr double RUN_TOL = 1e-10;

// One objective coefficient of x_a x_b (a <= b): for a = b the
// coefficient of x_a^2, half the diagonal entry.
struct QEntry {
    int32_t a;
    int32_t b;
    double v;
};

bool entry_less(const QEntry &x, const QEntry &y) {
    return x.a != y.a ? x.a < y.a : x.b < y.b;
}

// Cancelled entries stay in the list with a value at or near zero, so the passes that count or
// write out terms filter through this test.
bool significant(const QEntry &e) { return std::fabs(2.0 * e.v) > ENTRY_ZERO; }

// The most frequent multiplier of cands[0 .. n) (sorted in place,
// descending); on a tie the smaller magnitude.
double most_frequent(double *cands, int32_t n) {
    std::sort(cands, cands + n, [](double x, double y) { return x > y; });
    double best = 0.0;
    int32_t best_len = 0;
    for (int32_t k = 0; k < n;) {
        int32_t e = k + 1;
        while (e < n && std::fabs(cands[e] - cands[k]) <= RUN_TOL) e++;
        // A run is measured from its first and largest value, not between neighbours, so it cannot
        // drift over a long chain of close values.
        const int32_t len = e - k;
        if (len > best_len || (len == best_len && std::fabs(cands[k]) < std::fabs(best))) {
            best = cands[k];
            best_len = len;
        }
        k = e;
    }
    return best;
}

}  // namespace

int presolve_qc_partial_objective(Env *env, PresolveModel *pm, WorkCounter *work) {
    PresolveQConstrs &qc = pm->qc;
    PresolveQuadObjective &Q = pm->qobj;
    const int32_t n = pm->num_cols;
    if (Q.diag == nullptr) return 0;
    bool eq_quad = false;
    for (int32_t q = 0; q < qc.count && !eq_quad; q++)
        eq_quad = qc.sense[q] == '=' && qc.quad_end[q] > qc.quad_begin[q];
    if (!eq_quad) return 0;

    // The objective's coefficients by pair, sorted.
    int64_t total = 0;
    for (int32_t j = 0; j < n; j++) {
        if (Q.diag[j] != 0.0) total++;
        if (Q.count != nullptr) total += Q.count[j];
    }
    EnvArray<QEntry> copy;
    KSM_TRY(copy.reserve(env, total + 1));
    QEntry *E = copy.data();
    int64_t m = 0;
    bool nonconvex = false;
    for (int32_t j = 0; j < n; j++) {
        if (Q.diag[j] != 0.0) {
            E[m++] = QEntry{j, j, 0.5 * Q.diag[j]};
            // A negative square alone makes the objective nonconvex.
            if (0.5 * Q.diag[j] < -ENTRY_ZERO) nonconvex = true;
        }
        if (Q.count == nullptr) continue;
        for (int32_t p = Q.start[j]; p < Q.start[j] + Q.count[j]; p++) {
            const int32_t i = Q.index[p];
            // Each pair is stored in both of its columns; only the copy with the larger row index
            // is taken, which also gives a < b.
            if (i <= j || Q.value[p] == 0.0) continue;
            E[m++] = QEntry{j, i, Q.value[p]};
            // Without a diagonal entry on either side the pair's block is like [[0, c], [c, 0]],
            // whose eigenvalues are c and -c.
            if (Q.diag[j] <= ENTRY_ZERO && Q.diag[i] <= ENTRY_ZERO) nonconvex = true;
        }
    }
    // The binary search for each constraint term relies on this order. Later changes touch values
    // only, so order and positions hold.
    std::sort(E, E + m, entry_less);
    int64_t before = 0;
    for (int64_t k = 0; k < m; k++) before += significant(E[k]) ? 1 : 0;
    double units = 3.0 * double(m);

    EnvArray<double> lin_delta, cands;
    EnvArray<int64_t> where;
    KSM_TRY(lin_delta.reserve_zeroed(env, n > 0 ? n : 1));
    double constant = 0.0;
    bool changed = false;
    for (int32_t q = 0; q < qc.count; q++) {
        if (qc.sense[q] != '=') continue;
        const int32_t b = qc.quad_begin[q], e = qc.quad_end[q];
        if (e == b) continue;
        KSM_TRY(cands.reserve(env, e - b));
        KSM_TRY(where.reserve(env, e - b));
        int32_t nc = 0;
        bool all_found = true;
        for (int32_t p = b; p < e && all_found; p++) {
            const QEntry key{std::min(qc.quad_col1[p], qc.quad_col2[p]),
                             std::max(qc.quad_col1[p], qc.quad_col2[p]), 0.0};
            const QEntry *hit = std::lower_bound(E, E + m, key, entry_less);
            // A product absent from the objective would become a new term there, so the whole
            // constraint is passed over.
            if (hit == E + m || hit->a != key.a || hit->b != key.b) {
                all_found = false;
                break;
            }
            where.data()[p - b] = hit - E;
            const double v = qc.quad_val[p];
            if (std::fabs(v) > MULT_MIN && std::fabs(-hit->v / v) <= MULT_MAX)
                cands.data()[nc++] = -hit->v / v;
        }
        units += 4.0 * double(e - b);
        if (!all_found || nc == 0) continue;
        const double o = most_frequent(cands.data(), nc);
        // A multiplier near zero wins when most of the matching terms have already been cancelled.
        if (std::fabs(o) <= MULT_MIN) continue;
        for (int32_t p = b; p < e; p++) {
            QEntry &hit = E[where.data()[p - b]];
            const double add = o * qc.quad_val[p];
            // Rounding residue becomes an exact zero: if 0.3 and -0.3 leave 5e-17, that is below
            // 1e-15 * 0.3 = 3e-16.
            hit.v = std::fabs(hit.v + add) <= 1e-15 * std::fabs(add) ? 0.0 : hit.v + add;
        }
        for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++)
            lin_delta.data()[qc.lin_col[p]] += o * qc.lin_val[p];
        // For the objective 4 x y and the constraint 2 x y + 3 z = 5, o is -2: the product
        // vanishes, z gets cost -6 and the constant grows by 10.
        constant -= o * qc.rhs[q];
        changed = true;
    }
    if (!changed) {
        work_counter_charge(work, units);
        return 0;
    }
    int64_t after = 0;
    bool plain_diagonal = true;
    for (int64_t k = 0; k < m; k++) {
        if (!significant(E[k])) continue;
        after++;
        if (E[k].a != E[k].b || E[k].v < 0.0) plain_diagonal = false;
    }
    // An objective with no sign of nonconvexity is replaced only if what remains is a sum of
    // non-negative squares, or nothing at all.
    if (!nonconvex && !plain_diagonal) {
        work_counter_charge(work, units);
        return 0;
    }

    // The new storage: off-diagonal entries in both columns.
    int64_t off = 0;
    for (int64_t k = 0; k < m; k++)
        if (significant(E[k]) && E[k].a != E[k].b) off += 2;
    EnvArray<int32_t> start, count, index;
    EnvArray<double> value;
    if (off > 0) {
        // Sized like the other per-column arrays, which grow together.
        const int64_t cap = std::max<int64_t>(std::max(n, pm->col_capacity), 1);
        KSM_TRY(start.reserve(env, cap + 1));
        KSM_TRY(count.reserve_zeroed(env, cap));
        KSM_TRY(index.reserve(env, off));
        KSM_TRY(value.reserve(env, off));
        for (int64_t k = 0; k < m; k++) {
            if (!significant(E[k]) || E[k].a == E[k].b) continue;
            count.data()[E[k].a]++;
            count.data()[E[k].b]++;
        }
        int32_t s = 0;
        for (int32_t j = 0; j < n; j++) {
            start.data()[j] = s;
            s += count.data()[j];
            // The count restarts as the fill position of its column and ends at the full count
            // again. Pairs (0,1) and (0,2) give counts 2, 1, 1 and starts 0, 2, 3, with 4 as the
            // end.
            count.data()[j] = 0;
        }
        start.data()[n] = s;
        for (int64_t k = 0; k < m; k++) {
            if (!significant(E[k]) || E[k].a == E[k].b) continue;
            const int32_t a = E[k].a, b = E[k].b;
            index.data()[start.data()[a] + count.data()[a]] = b;
            // The increment belongs to the second write of each pair, so index and value land in
            // the same slot.
            value.data()[start.data()[a] + count.data()[a]++] = E[k].v;
            index.data()[start.data()[b] + count.data()[b]] = a;
            value.data()[start.data()[b] + count.data()[b]++] = E[k].v;
        }
    }
    // Nothing can fail from here on.
    for (int32_t j = 0; j < n; j++) Q.diag[j] = 0.0;
    for (int64_t k = 0; k < m; k++)
        if (significant(E[k]) && E[k].a == E[k].b) Q.diag[E[k].a] = 2.0 * E[k].v;
    env_free(env, Q.start);
    env_free(env, Q.count);
    env_free(env, Q.index);
    env_free(env, Q.value);
    Q.start = off > 0 ? start.release() : nullptr;
    Q.count = off > 0 ? count.release() : nullptr;
    Q.index = off > 0 ? index.release() : nullptr;
    Q.value = off > 0 ? value.release() : nullptr;
    bool any = false;
    for (int32_t j = 0; j < n; j++) {
        pm->col_obj[j] += lin_delta.data()[j];
        const bool terms = Q.diag[j] != 0.0 || (Q.count != nullptr && Q.count[j] > 0);
        any = any || terms;
        // The flag only ever needs clearing, since no pair outside the old objective was added.
        if (!terms && (pm->col_flags[j] & COLFLAG_QOBJ) != 0) {
            pm->col_flags[j] &= ~uint32_t(COLFLAG_QOBJ);
            qc_inline::mark_col(pm, j);
        }
    }
    pm->obj_constant += constant;
    // A null diag is what marks a model without a quadratic objective, as the test at the top of
    // this function expects; the other arrays are already null here.
    if (!any) {
        env_free(env, Q.diag);
        Q.diag = nullptr;
    }
    pm->counts.qobj_changes += int32_t(before - after);
    work_counter_charge(work, units + 4.0 * double(m) + 2.0 * double(n));
    return 0;
}

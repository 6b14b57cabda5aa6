// The split of switched objective squares (reform_driver.h): a square
// q x^2 of the objective whose variable a binary z switches off becomes a
// square of a new variable b with x = b + s z, so that b is 0 whenever z is
// and the search can strengthen the square by its perspective.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "presolve/kernel/row_entry_order.h"
#include "presolve/mip/switched_vars.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/quadratic/reform_driver.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The smallest separable amount worth a split (the double just below 1e-4).
constexpr double kMinSeparable = 9.999999999999999e-5;

// What the split reads of one variable.
struct SwitchInfo {
    EnvArray<int32_t> sw;
    EnvArray<double> on_lower;
    EnvArray<double> on_upper;
    EnvArray<uint8_t> marked;
    EnvArray<double> separable;
};

bool eligible(const SwitchInfo &s, int32_t x, double q) {
    if (s.sw[x] < 0) return false;
    if (!(s.on_lower[x] > 1e-6 || s.on_upper[x] < -1e-6 || s.marked[x] != 0)) return false;
    return s.separable[x] >= 0.2 * q && s.separable[x] >= kMinSeparable;
}

// The rows that tie b to x and z, and b's bounds; *shift is the on-range
// end s with x = b + s z.
int split_rows(Model *pre, int32_t x, int32_t z, int32_t b, double l, double u, double *shift) {
    const ModelData *d = pre->data;
    const double xl = d->lin.lb[x], xu = d->lin.ub[x];
    if (l > 1e-6) {
        *shift = l;
        const int i1[3] = {x, z, b};
        const double v1[3] = {1.0, -l, -1.0};
        KSM_TRY(KSMaddconstr(pre, 3, i1, v1, '=', 0.0, nullptr));
        const int i2[2] = {b, z};
        const double v2[2] = {1.0, l - xu};
        KSM_TRY(KSMaddconstr(pre, 2, i2, v2, '<', 0.0, nullptr));
        return KSMsetdblattrelement(pre, "UB", b, xu - l);
    }
    if (u >= -1e-6) {
        *shift = 0.0;
        KSM_TRY(KSMsetdblattrelement(pre, "LB", b, xl));
        KSM_TRY(KSMsetdblattrelement(pre, "UB", b, xu));
        const int i1[2] = {x, b};
        const double v1[2] = {1.0, -1.0};
        KSM_TRY(KSMaddconstr(pre, 2, i1, v1, '=', 0.0, nullptr));
        const int i2[2] = {b, z};
        if (std::fabs(u) > 1e-10 && u < 1e8) {
            const double v2[2] = {1.0, -u};
            KSM_TRY(KSMaddconstr(pre, 2, i2, v2, '<', 0.0, nullptr));
        }
        if (std::fabs(l) > 1e-10 && l > -1e8) {
            const double v3[2] = {-1.0, l};
            KSM_TRY(KSMaddconstr(pre, 2, i2, v3, '<', 0.0, nullptr));
        }
        return 0;
    }
    *shift = u;
    KSM_TRY(KSMsetdblattrelement(pre, "LB", b, xl - u));
    KSM_TRY(KSMsetdblattrelement(pre, "UB", b, 0.0));
    const int i1[3] = {x, z, b};
    const double v1[3] = {1.0, -u, -1.0};
    KSM_TRY(KSMaddconstr(pre, 3, i1, v1, '=', 0.0, nullptr));
    const int i2[2] = {b, z};
    const double v2[2] = {-1.0, xl - u};
    return KSMaddconstr(pre, 2, i2, v2, '<', 0.0, nullptr);
}

int rebuild_rows(Model *pre, WorkCounter *counter) {
    KSM_TRY(build_row_matrix(pre));
    return model_rowwise_sort_entries(pre, pre->data->lin.vtype, counter);
}

// One objective change that waits until the rows and bounds are applied:
// term k loses g of its stored value, b gets the stored linear
// coefficient g s and z gains 0.5 g s^2.
struct SplitChange {
    int32_t term;
    int32_t b;
    int32_t z;
    double moved;
    double shift;
};

}  // namespace

int qobj_separable_diagonal(Model *presolved, double *w, WorkCounter *counter) {
    const ModelData *d = presolved->data;
    const int32_t n = d->num_vars;
    const QuadraticParts &q = d->quad;
    std::fill(w, w + n, 0.0);
    // Diagonal and the sum of the off-diagonal magnitudes per variable of
    // the symmetric matrix M (x^T M x = the triplet sum).
    EnvArray<double> off;
    KSM_TRY(off.reserve_zeroed(presolved->env, n));
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        const int32_t r = q.q_row[k], c = q.q_col[k];
        if (r == c) {
            w[r] += q.q_val[k];
        } else {
            off[r] += 0.5 * std::fabs(q.q_val[k]);
            off[c] += 0.5 * std::fabs(q.q_val[k]);
        }
    }
    work_counter_charge(counter, 4.0 * double(d->num_qnzs) + double(n));
    // Removing w_j = M_jj - sum |M_jk| from a diagonally dominant M leaves
    // it diagonally dominant, hence positive semidefinite.  Without
    // dominance in every row only the variables in no product term give
    // their square away (their blocks are 1 x 1).
    bool dominant = true;
    for (int32_t j = 0; j < n && dominant; j++)
        if (off[j] > 0.0 && w[j] < off[j]) dominant = false;
    for (int32_t j = 0; j < n; j++) {
        const double rest = dominant ? w[j] - off[j] : (off[j] > 0.0 ? 0.0 : w[j]);
        w[j] = std::max(0.0, rest);
    }
    return 0;
}

int qobj_split(Model *presolved, ReductionLog *log, WorkCounter *counter) {
    Model *pre = presolved;
    Env *env = pre->env;
    KSM_TRY(model_update_apply(pre));
    ModelData *d = pre->data;
    if (d->matrix.row_beg == nullptr) KSM_TRY(rebuild_rows(pre, counter));
    d = pre->data;
    const int32_t n = d->num_vars;
    const int32_t nt = d->num_qnzs;
    if (nt <= 0) return 0;
    SwitchInfo s;
    KSM_TRY(s.sw.reserve(env, n));
    KSM_TRY(s.on_lower.reserve_zeroed(env, n));
    KSM_TRY(s.on_upper.reserve_zeroed(env, n));
    KSM_TRY(s.marked.reserve_zeroed(env, n));
    KSM_TRY(s.separable.reserve_zeroed(env, n));
    for (int32_t k = 0; k < nt; k++) {
        if (d->quad.q_row[k] != d->quad.q_col[k]) {
            s.marked[d->quad.q_row[k]] = 1;
            s.marked[d->quad.q_col[k]] = 1;
        }
    }
    work_counter_charge(counter, 4.0 * double(nt));
    KSM_TRY(find_switched_vars(d, env, s.sw.data(), s.on_lower.data(), s.on_upper.data()));
    work_counter_charge(counter, 3.0 * double(nt));
    bool any_switched = false;
    for (int32_t k = 0; k < nt && !any_switched; k++)
        any_switched = d->quad.q_row[k] == d->quad.q_col[k] && s.sw[d->quad.q_row[k]] >= 0;
    if (!any_switched) return 0;
    KSM_TRY(qobj_separable_diagonal(pre, s.separable.data(), counter));
    int32_t count = 0;
    for (int32_t k = 0; k < nt; k++) {
        const int32_t x = d->quad.q_row[k];
        if (x == d->quad.q_col[k] && eligible(s, x, d->quad.q_val[k])) count++;
    }
    work_counter_charge(counter, 6.0 * double(nt));
    if (count == 0) return 0;

    if (log != nullptr) log->perspective_moved = 1;
    const int32_t first = n;
    KSM_TRY(KSMaddvars(pre, count, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr));
    KSM_TRY(model_update_apply(pre));
    EnvArray<SplitChange> changes;
    KSM_TRY(changes.reserve(env, count));
    int32_t used = 0, done = 0;
    for (int32_t k = 0; k < nt; k++) {
        d = pre->data;
        const int32_t x = d->quad.q_row[k];
        const double qk = d->quad.q_val[k];
        if (x != d->quad.q_col[k] || !eligible(s, x, qk)) continue;
        const int32_t b = first + used++;
        const double l = s.on_lower[x], u = s.on_upper[x];
        if (!(u - l > -1e-10)) continue;
        const int32_t z = s.sw[x];
        double shift = 0.0;
        KSM_TRY(split_rows(pre, x, z, b, l, u, &shift));
        const double g = s.marked[x] != 0 ? s.separable[x] : qk;
        const int qi[1] = {b};
        const double qv[1] = {0.5 * double(d->model_sense) * g};
        KSM_TRY(KSMaddqpterms(pre, 1, qi, qi, qv));
        changes[done++] = SplitChange{k, b, z, g, shift};
    }
    KSM_TRY(model_update_apply(pre));
    // The stored objective, written once the update has placed the new
    // terms behind the old ones.
    d = pre->data;
    for (int32_t c = 0; c < done; c++) {
        const SplitChange &ch = changes[c];
        d->quad.q_val[ch.term] -= ch.moved;
        if (ch.shift != 0.0) {
            d->lin.obj[ch.b] = ch.moved * ch.shift;
            d->lin.obj[ch.z] += 0.5 * ch.moved * ch.shift * ch.shift;
        }
    }
    int32_t kept = 0;
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        if (d->quad.q_val[k] == 0.0) continue;
        d->quad.q_row[kept] = d->quad.q_row[k];
        d->quad.q_col[kept] = d->quad.q_col[k];
        d->quad.q_val[kept] = d->quad.q_val[k];
        kept++;
    }
    work_counter_charge(counter, 4.0 * double(d->num_qnzs));
    d->num_qnzs = kept;
    return rebuild_rows(pre, counter);
}

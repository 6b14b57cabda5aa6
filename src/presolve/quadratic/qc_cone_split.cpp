// The split of sums of squares bounded by one product into rotated cones of
// three variables that share a linear row (reform_driver.h).
//
// For y, w >= 0, sum q_l x_l^2 + q0 y w <= r (q_l > 0, q0 < 0, r <= 0) holds
// exactly when there are t_l >= 0 (and t_0 >= 0 when r < 0) with
// B q_l x_l^2 <= y t_l, -B r <= y t_0 and B q0 w + sum t <= 0 (B > 0): the
// cones give y sum t >= B (sum q_l x_l^2 - r), the row bounds sum t by
// -B q0 w.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/quadratic/reform_driver.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

enum : int32_t {
    SPLIT_NONE = 0,
    SPLIT_ZERO_RHS = 1,      // r >= -1e-10: no extra cone
    SPLIT_NEGATIVE_RHS = 2,  // r < -1e-10: one more cone for the right-hand side
};

// The mark of constraint i, and the position of its negative term.
int32_t split_mark(const ModelData *d, int32_t i, int32_t min_terms, int32_t *negative) {
    const QuadraticParts &q = d->quad;
    const int32_t b0 = q.qc_qbeg[i], n = q.qc_qbeg[i + 1] - b0;
    *negative = -1;
    if (n > d->num_vars || n < min_terms) return SPLIT_NONE;
    if (q.qc_lbeg[i + 1] != q.qc_lbeg[i] || q.qc_sense[i] != '<') return SPLIT_NONE;
    const double r = q.qc_rhs[i];
    if (r > 0.0) return SPLIT_NONE;
    for (int32_t k = b0; k < b0 + n; k++) {
        if (q.qc_qval[k] >= 0.0) {
            if (q.qc_qrow[k] != q.qc_qcol[k]) return SPLIT_NONE;
        } else {
            if (*negative >= 0) return SPLIT_NONE;
            *negative = k;
        }
    }
    if (*negative < 0) return SPLIT_NONE;
    // Both factors non-negative: with y = 0 and w < 0 the constraint holds
    // (the x are 0), while the shared row would ask w >= 0.
    const int32_t y = q.qc_qrow[*negative], w = q.qc_qcol[*negative];
    if (d->lin.lb[y] < 0.0 || d->lin.lb[w] < 0.0) return SPLIT_NONE;
    return r < -1e-10 ? SPLIT_NEGATIVE_RHS : SPLIT_ZERO_RHS;
}

// The cones and the row of constraint i; next is the next new variable.
int split_one(Model *pre, int32_t i, int32_t mark, int32_t negative, int32_t *next,
              EnvArray<int32_t> &ind, EnvArray<double> &val) {
    // The model data moves with every update; this reads it before any.
    const ModelData *d = pre->data;
    const QuadraticParts &q = d->quad;
    const int32_t b0 = q.qc_qbeg[i], n = q.qc_qbeg[i + 1] - b0;
    const double big_b = std::sqrt(double(n));
    const int32_t r0 = q.qc_qrow[negative], c0 = q.qc_qcol[negative];
    const int32_t y = d->lin.lb[r0] >= 0.0 ? r0 : c0;
    const int32_t w = y == r0 ? c0 : r0;
    const double q0 = q.qc_qval[negative];
    const double r = q.qc_rhs[i];
    int32_t m = 0;
    ind[m] = w;
    val[m++] = big_b * q0;
    for (int32_t k = b0; k < b0 + n; k++) {
        if (k == negative) continue;
        const int32_t x = q.qc_qrow[k];
        const int32_t t = (*next)++;
        const int qr[2] = {t, x};
        const int qc[2] = {y, x};
        const double qv[2] = {-1.0, big_b * q.qc_qval[k]};
        ind[m] = t;
        val[m++] = 1.0;
        KSM_TRY(KSMaddqconstr(pre, 0, nullptr, nullptr, 2, qr, qc, qv, '<', 0.0, nullptr));
    }
    if (mark == SPLIT_NEGATIVE_RHS) {
        const int32_t t0 = (*next)++;
        const int qr[1] = {t0};
        const int qc[1] = {y};
        const double qv[1] = {-1.0};
        ind[m] = t0;
        val[m++] = 1.0;
        KSM_TRY(KSMaddqconstr(pre, 0, nullptr, nullptr, 1, qr, qc, qv, '<', big_b * r, nullptr));
    }
    // For a square -y^2 the row takes w = y.
    return KSMaddconstr(pre, m, ind.data(), val.data(), '<', 0.0, nullptr);
}

// Two-term constraints that begin with a square of a variable the second
// term's column does not repeat get their terms exchanged, the product
// first.
void product_term_first(ModelData *d) {
    QuadraticParts &q = d->quad;
    for (int32_t i = 0; i < d->num_qconstrs; i++) {
        const int32_t b0 = q.qc_qbeg[i];
        if (q.qc_qbeg[i + 1] - b0 != 2) continue;
        if (q.qc_qrow[b0] != q.qc_qcol[b0] || q.qc_qcol[b0 + 1] == q.qc_qrow[b0]) continue;
        std::swap(q.qc_qrow[b0], q.qc_qrow[b0 + 1]);
        std::swap(q.qc_qcol[b0], q.qc_qcol[b0 + 1]);
        std::swap(q.qc_qval[b0], q.qc_qval[b0 + 1]);
    }
}

}  // namespace

int qconstr_cone_split(Model *presolved) {
    Model *pre = presolved;
    Env *env = pre->env;
    KSM_TRY(model_update_apply(pre));
    ModelData *d = pre->data;
    const int32_t nq = d->num_qconstrs;
    if (nq <= 0) return 0;
    const int32_t min_terms = env->pv.PreMIQCPForm == 2 ? 4 : 6;
    EnvArray<int32_t> mark, negative;
    KSM_TRY(mark.reserve(env, nq));
    KSM_TRY(negative.reserve(env, nq));
    int64_t new_vars = 0;
    int32_t marked = 0, widest = 0;
    for (int32_t i = 0; i < nq; i++) {
        mark[i] = split_mark(d, i, min_terms, &negative[i]);
        if (mark[i] == SPLIT_NONE) continue;
        const int32_t n = d->quad.qc_qbeg[i + 1] - d->quad.qc_qbeg[i];
        new_vars += mark[i] == SPLIT_NEGATIVE_RHS ? n : n - 1;
        widest = std::max(widest, n + 1);
        marked++;
    }
    if (marked == 0) return 0;
    if (new_vars + d->num_vars > 2000000000) return ERR_EXCEED_2B_NONZEROS;
    d->quad.qc_cone_form = 0;
    const int32_t first = d->num_vars;
    KSM_TRY(KSMaddvars(pre, int(new_vars), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr));
    KSM_TRY(model_update_apply(pre));
    EnvArray<int32_t> ind, del;
    EnvArray<double> val;
    KSM_TRY(ind.reserve(env, widest));
    KSM_TRY(val.reserve(env, widest));
    KSM_TRY(del.reserve(env, marked));
    // Every addition stays pending until the end, so the constraints read
    // below are those of the applied data.
    int32_t next = first, deleted = 0;
    for (int32_t i = 0; i < nq; i++) {
        if (mark[i] == SPLIT_NONE) continue;
        KSM_TRY(split_one(pre, i, mark[i], negative[i], &next, ind, val));
        del[deleted++] = i;
    }
    KSM_TRY(KSMdelqconstrs(pre, deleted, del.data()));
    KSM_TRY(KSMupdatemodel(pre));
    product_term_first(pre->data);
    return 0;
}

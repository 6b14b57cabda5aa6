// The dense columns of the normal matrix applied to the factor of
// its regular part as product-form rank-one updates.
#include "barrier/product_form_update.h"

#include <cmath>
#include <cstdint>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_solve.h"
#include "barrier/normal_matrix.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"

namespace {

// Entry l of the storage row at index r (r at or past the panel's width w)
// of the panel whose values start at v.
template <typename T>
double panel_row_entry(const double *values, int32_t w, int64_t r, int32_t l) {
    const T *v = reinterpret_cast<const T *>(values);
    return double(v[int64_t(w) * (2 * r - w + 1) / 2 + l]);
}

// The scaling of extra row i: the structural column's or the cone column's.
double dense_scaling(const NormalMatrix *nm, int32_t i) {
    const int32_t j = nm->dense.list[i];
    return j < nm->cols ? nm->scaling.theta[j] : nm->cones.val[j - nm->cols];
}

// Everything the updates read is there and fits the factor: 0, 10002 or
// 10003.
int check_inputs(const NormalMatrix *nm, const CholeskyFactor *f) {
    const int32_t m = nm->rows, k = nm->dense.count;
    if (m < 0 || k < 0 || int64_t(m) + k != f->dim || f->regular_dim != m) return ERR_INVALID_ARGUMENT;
    if (f->dim > 0 && (f->diag == nullptr || f->diag_inv == nullptr)) return ERR_NULL_ARGUMENT;
    if (k == 0) return 0;
    if (nm->dense.list == nullptr || f->dense_src_ptr == nullptr || f->pf_ptr == nullptr ||
        f->supernode_map == nullptr || f->panel_map == nullptr || f->col_rows == nullptr ||
        f->col_count == nullptr || f->col_values == nullptr)
        return ERR_NULL_ARGUMENT;
    bool cones = false;
    for (int32_t i = 0; i < k; i++) {
        const int32_t j = nm->dense.list[i];
        if (j < 0 || j >= int64_t(nm->cols) + (nm->cones.count > 0 ? nm->cones.count : 0))
            return ERR_INVALID_ARGUMENT;
        cones = cones || j >= nm->cols;
    }
    if ((nm->cols > 0 && nm->scaling.theta == nullptr) || (cones && nm->cones.val == nullptr))
        return ERR_NULL_ARGUMENT;
    const int64_t sources = f->dense_src_ptr[k], total = f->pf_ptr[k];
    if (f->dense_src_ptr[0] != 0 || f->pf_ptr[0] != 0) return ERR_INVALID_ARGUMENT;
    if ((sources > 0 && (f->dense_src_sn == nullptr || f->dense_src_pos == nullptr)) ||
        (total > 0 && (f->pf_index == nullptr || f->pf_beta == nullptr || f->pf_p == nullptr)))
        return ERR_NULL_ARGUMENT;
    for (int32_t i = 0; i < k; i++) {
        if (f->dense_src_ptr[i + 1] < f->dense_src_ptr[i] || f->pf_ptr[i + 1] < f->pf_ptr[i])
            return ERR_INVALID_ARGUMENT;
        // Each source is the first position of a regular supernode whose
        // row list holds extra row i below the supernode's block.
        for (int64_t e = f->dense_src_ptr[i]; e < f->dense_src_ptr[i + 1]; e++) {
            const int32_t s = f->dense_src_sn[e];
            const int64_t u = f->dense_src_pos[e];
            if (s < 0 || s >= m || f->supernode_map[s] <= 0 || u < f->supernode_map[s] ||
                u >= f->col_count[s] || f->col_rows[s][u] != m + i || f->col_values[s] == nullptr)
                return ERR_INVALID_ARGUMENT;
        }
        for (int64_t e = f->pf_ptr[i]; e < f->pf_ptr[i + 1]; e++) {
            const int32_t x = f->pf_index[e];
            if (x < 0 || x >= m || (e > f->pf_ptr[i] && x <= f->pf_index[e - 1])) return ERR_INVALID_ARGUMENT;
        }
    }
    return 0;
}

// The transformed column of extra row i: c[x] = D_x L(extra row, x) over
// the columns of its source supernodes (D taken as 1 where the pivot was
// dropped, whose stored entry is the unscaled one).
void load_dense_row(const CholeskyFactor *f, int32_t i, double *c) {
    for (int64_t e = f->dense_src_ptr[i]; e < f->dense_src_ptr[i + 1]; e++) {
        const int32_t s = f->dense_src_sn[e];
        const int64_t u = f->dense_src_pos[e];
        for (int32_t q = s; q < s + f->supernode_map[s]; q += f->panel_map[q]) {
            const int32_t w = f->panel_map[q];
            const int64_t r = u - (q - s);
            for (int32_t l = 0; l < w; l++) {
                const double v = f->single_precision ? panel_row_entry<float>(f->col_values[q], w, r, l)
                                                     : panel_row_entry<double>(f->col_values[q], w, r, l);
                const double d = f->diag[q + l];
                c[q + l] = v * (d != 0.0 ? d : 1.0);
            }
        }
    }
}

// The rank-one update D_hat + g c c^T over the positions of update i in
// ascending order, into D_hat (piv) and the coefficients beta.
void rank_one_update(const CholeskyFactor *f, int32_t i, double g, const double *c, double *piv,
                     double *beta) {
    double h = 1.0;
    for (int64_t e = f->pf_ptr[i]; e < f->pf_ptr[i + 1]; e++) {
        const int32_t x = f->pf_index[e];
        const double t = c[x];
        if (piv[x] != 0.0) {
            double u = t * (t * g) / piv[x] + h;
            if (std::fabs(u) > 1e-16) {
                beta[x] = t * g / (piv[x] * u);
                piv[x] = piv[x] * u / h;
            } else {
                beta[x] = 0.0;
                piv[x] = 0.0;
                u = h;
            }
            h = u;
            continue;
        }
        // A zero pivot takes the whole remaining update: it becomes
        // t^2 g / h and the later positions are left alone.
        if (std::fabs(t * t / g) > 1e-24) {
            beta[x] = 1.0 / t;
            piv[x] = t * t * g / h;
            return;
        }
        beta[x] = 0.0;
    }
}

}  // namespace

int factor_dense_updates(Model *model, const NormalMatrix *nm, CholeskyFactor *f,
                         WorkCounter *counter) {
    if (model == nullptr || nm == nullptr || f == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(check_inputs(nm, f));
    Env *env = model->env;
    const int32_t m = nm->rows, k = nm->dense.count;
    EnvArray<double> piv, col, beta;
    KSM_TRY(piv.reserve(env, m > 0 ? m : 1));
    if (k > 0) {
        KSM_TRY(col.reserve_zeroed(env, m > 0 ? m : 1));
        KSM_TRY(beta.reserve_zeroed(env, m > 0 ? m : 1));
    }
    double *dh = piv.data();
    for (int32_t x = 0; x < m; x++) dh[x] = f->diag[x];
    f->pf_count = 0;
    for (int32_t i = 0; i < k; i++) {
        double *c = col.data();
        double *b = beta.data();
        load_dense_row(f, i, c);
        // The updates stored so far (pf_count = i of them), in order.
        product_form_forward(f, c);
        rank_one_update(f, i, dense_scaling(nm, i), c, dh, b);
        for (int64_t e = f->pf_ptr[i]; e < f->pf_ptr[i + 1]; e++) {
            const int32_t x = f->pf_index[e];
            f->pf_beta[e] = b[x];
            f->pf_p[e] = c[x];
            b[x] = 0.0;
            c[x] = 0.0;
        }
        f->pf_count = i + 1;
        const int limit = check_limits(env, counter);
        if (limit != 0) {
            model->status = limit;
            return 0;
        }
    }
    for (int32_t x = 0; x < m; x++) {
        f->diag[x] = dh[x];
        f->diag_inv[x] = dh[x] != 0.0 ? 1.0 / dh[x] : 0.0;
    }
    return 0;
}

// The normal-equations solve of the barrier method: the right-hand side
// [A I_s] Theta r + s, the solve with the factor (dense columns through the
// augmented rows or the product-form sweeps), and dx from dy.
#include "barrier/normal_solve.h"

#include <cstdint>

#include "barrier/barrier_device.h"
#include "barrier/barrier_products.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_solve.h"
#include "barrier/iterative_solve.h"
#include "barrier/kkt_factor.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Everything the direct solve reads, checked before anything is written.
int check_direct(const Model *model, const BarrierWork *bw, const CholeskyFactor *f, const double *dx,
                 const double *dy, const double *r, const double *s) {
    const ModelData *md = model->data;
    const int32_t m = md->num_constrs, n = md->num_vars, k = bw->dense.count;
    if (bw->rows != m || bw->cols != n || k < 0 || k > n + m || f->dim != m + k) return ERR_INVALID_ARGUMENT;
    if (n + m > 0 &&
        (dx == nullptr || r == nullptr || bw->scaling.theta == nullptr || bw->iter_solve.scratch == nullptr))
        return ERR_NULL_ARGUMENT;
    if (m > 0 && s == nullptr) return ERR_NULL_ARGUMENT;
    if ((f->dim > 0 || bw->row_len > m) && dy == nullptr) return ERR_NULL_ARGUMENT;
    if (m > 0 && (md->lin.sense == nullptr || md->matrix.col_beg == nullptr)) return ERR_NULL_ARGUMENT;
    if (f->dim > 0 && f->diag_inv == nullptr) return ERR_NULL_ARGUMENT;
    if (k > 0) {
        if (bw->dense.list == nullptr) return ERR_NULL_ARGUMENT;
        for (int32_t j = 0; j < k; j++)
            if (bw->dense.list[j] < 0 || bw->dense.list[j] >= n + bw->cones) return ERR_INVALID_ARGUMENT;
    }
    if (f->product_form && f->pf_count > 0) {
        if (f->pf_count > k) return ERR_INVALID_ARGUMENT;
        if (f->pf_ptr == nullptr || f->pf_index == nullptr || f->pf_beta == nullptr || f->pf_p == nullptr)
            return ERR_NULL_ARGUMENT;
    }
    if (bw->cone_vars < 0 || bw->cone_vars > n) return ERR_INVALID_ARGUMENT;
    if (bw->cone_vars > 0 &&
        (bw->cone.of == nullptr || bw->iter_solve.cone_vec == nullptr || bw->cone.val == nullptr))
        return ERR_NULL_ARGUMENT;
    return 0;
}

}  // namespace

int barrier_solve_normal(Model *model, BarrierWork *bw, CholeskyFactor *factor, double *dx,
                         double *dy, const double *r, const double *s, WorkCounter *counter) {
    if (model == nullptr || model->data == nullptr || bw == nullptr || factor == nullptr)
        return ERR_NULL_ARGUMENT;
    if (bw->iter_solve.use) {
        if (bw->dev.gpu) return barrier_device_iterative_solve(model, bw, factor, dx, dy, r, s, counter);
        return barrier_iterative_solve(model, bw, factor, dx, dy, r, s, counter);
    }
    const int32_t m = model->data->num_constrs, n = model->data->num_vars;
    const double vector_ops = 11.0 * double(m) + 4.0 * double(n);
    if (factor->kkt_factor != nullptr) {
        work_counter_charge(counter, factor->solve_ops + vector_ops);
        if (bw->dev.gpu) return barrier_device_solve(model, bw, factor, dx, dy, r, s, counter);
        return barrier_kkt_solve(model, factor, dx, dy, r, s);
    }
    KSM_TRY(check_direct(model, bw, factor, dx, dy, r, s));

    const int32_t k = bw->dense.count, nb = bw->cone_vars, dim = factor->dim;
    const bool product_form = factor->product_form != 0;
    const int32_t *dense = bw->dense.list;
    const double *theta = bw->scaling.theta;
    double *t = bw->iter_solve.scratch;

    // t = Theta r, the dense columns left out when they have rows of their
    // own in the factor.
    for (int32_t j = 0; j < n + m; j++) t[j] = theta[j] * r[j];
    if (!product_form)
        for (int32_t j = 0; j < k; j++)
            if (dense[j] < n) t[dense[j]] = 0.0;
    if (nb > 0) {
        for (int32_t j = 0; j < nb; j++) t[j] = r[j];
        barrier_scale_grouped(bw, 0, nb, t);
    }
    barrier_row_product(model, bw, t, dy, counter);
    for (int32_t i = 0; i < m; i++) dy[i] += s[i];
    // A dense model column's rows of the augmented matrix take its r; a
    // dense cone's part is already in A t.
    if (!product_form)
        for (int32_t j = 0; j < k; j++) dy[m + j] = dense[j] < n ? r[dense[j]] : 0.0;

    KSM_TRY(cholesky_forward_solve(model, factor, dy));
    product_form_forward(factor, dy);
    const double *diag_inv = factor->diag_inv;
    for (int32_t p = 0; p < dim; p++) dy[p] *= diag_inv[p];
    if (product_form && k > 0) {
        for (int32_t p = m; p < m + k; p++) dy[p] = 0.0;
        product_form_backward(factor, dy);
    }
    KSM_TRY(cholesky_backward_solve(model, factor, dy));
    work_counter_charge(counter, factor->solve_ops);

    // The dense columns' solution components, kept before dy beyond the
    // rows is cleared.
    for (int32_t j = 0; j < k; j++) t[j] = dy[m + j];
    for (int32_t p = m; p < bw->row_len; p++) dy[p] = 0.0;

    barrier_col_product(model, bw, dy, dx, counter);
    // A dense column's entry is computed too and then replaced by its
    // component from the augmented rows.
    for (int32_t j = nb; j < n + m; j++) dx[j] = (dx[j] - r[j]) * theta[j];
    if (!product_form)
        for (int32_t j = 0; j < k; j++)
            if (dense[j] < n) dx[dense[j]] = t[j];
    if (nb > 0) {
        for (int32_t j = 0; j < nb; j++) dx[j] -= r[j];
        barrier_scale_grouped(bw, 0, nb, dx);
    }
    work_counter_charge(counter, vector_ops);
    return 0;
}

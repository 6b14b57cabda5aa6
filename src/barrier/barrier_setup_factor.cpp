// The work record's links to the bound preparation, the dense-column
// selection and the Cholesky factor: each fills the view record of its
// routine family from the BarrierWork, runs it, and stores the results
// back in the record; the factor's view (barrier_normal_matrix) is filled
// before each call that takes it, and what the barrier draws from a factor
// (its corrector budget) is set here from the factor's counts.
#include <cmath>
#include <cstdint>

#include "barrier/barrier_bounds.h"
#include "barrier/barrier_setup.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/dense_columns.h"
#include "barrier/normal_matrix.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/errors.h"

namespace {

// The bound view of the record.  dummy stands in for the column arrays of
// a record without columns, which the preparation does not read then.
BarrierBounds bounds_view(BarrierWork *w, double *dummy) {
    BarrierBounds b{};
    b.cone_cols = w->cone_vars;
    b.col_cone = w->cone.of;
    b.cone_first = w->cone.head;
    b.lb = w->lp.lb != nullptr ? w->lp.lb : dummy;
    b.ub = w->lp.ub != nullptr ? w->lp.ub : dummy;
    b.obj = w->lp.obj != nullptr ? w->lp.obj : dummy;
    b.obj_con = w->lp.obj_const_q;
    b.rhs = w->lp.rhs;
    b.qdiag = w->lp.q_diag;
    b.free_count = w->lp.n_free;
    b.bound_kind = w->lp.col_kind;
    return b;
}

DenseColumns dense_view(BarrierWork *w) {
    DenseColumns dc{};
    dc.cones.num_cones = w->cones;
    dc.cones.col_cone = w->cone.of;
    dc.cones.cone_first = w->cone.head;
    dc.cones.pattern_beg = w->cone_map.row_begin;
    dc.cones.pattern_row = w->cone_map.rows;
    dc.col_index = w->dense.pos;
    dc.cone_index = w->cone.mark;
    dc.list = w->dense.list;
    dc.count = w->dense.count;
    dc.dense_sep = w->dense.sep;
    return dc;
}

}  // namespace

int barrier_bound_setup(Model *model, BarrierWork *work, WorkCounter *counter) {
    if (model == nullptr || model->data == nullptr || work == nullptr) return ERR_NULL_ARGUMENT;
    if (work->cols != model->data->num_vars || work->rows != model->data->num_constrs)
        return ERR_INVALID_ARGUMENT;
    if (int64_t(work->cols) + work->rows == 0) return 0;
    double dummy = 0.0;
    BarrierBounds b = bounds_view(work, &dummy);
    KSM_TRY(barrier_bounds_prepare(model, &b, counter));
    work->lp.n_free = b.free_count;
    work->lp.lbslack_begin = b.lower_first;
    work->lp.lbslack_end = b.lower_end;
    work->lp.ub_begin = b.upper_first;
    work->lp.ub_end = b.upper_end;
    return 0;
}

void barrier_shift_lower_bounds(Model *model, BarrierWork *work) {
    if (model == nullptr || model->data == nullptr || work == nullptr) return;
    if (work->cols != model->data->num_vars || work->cols == 0) return;
    double dummy = 0.0;
    BarrierBounds b = bounds_view(work, &dummy);
    barrier_bounds_shift_lower(model, &b);
    work->lp.obj_const_q = b.obj_con;
}

void barrier_dense_reset(Model *model, BarrierWork *work) {
    if (model == nullptr || model->data == nullptr || work == nullptr) return;
    DenseColumns dc = dense_view(work);
    // Without columns there is no position array to clear.
    if (work->cols != model->data->num_vars) dc.col_index = nullptr;
    dense_columns_clear(model, &dc);
    work->dense.list = dc.list;
    work->dense.count = 0;
    work->dense.aux = 0;
}

int barrier_normal_setup(Model *model, BarrierWork *work, WorkCounter *counter) {
    if (model == nullptr || model->data == nullptr || work == nullptr) return ERR_NULL_ARGUMENT;
    const ModelData *d = model->data;
    if (work->cols != d->num_vars || work->rows != d->num_constrs) return ERR_INVALID_ARGUMENT;
    work->norms.norm_aux = 0.0;
    barrier_dense_reset(model, work);
    if (work->cols == 0) return 0;
    DenseColumns dc = dense_view(work);
    const int rc = dense_columns_select(model, &dc, counter);
    work->dense.list = dc.list;
    if (rc != 0) {
        barrier_dense_reset(model, work);
        return rc;
    }
    work->dense.count = dc.count;
    // The selection marks cone heads, which are never dense, apart; in the
    // record every column that is not dense reads -1.
    for (int32_t j = 0; j < work->cols; j++)
        if (work->dense.pos[j] < 0) work->dense.pos[j] = -1;
    return 0;
}

int32_t barrier_refine_mode(const Model *model, const BarrierWork *work) {
    const bool cones = work->cones > 0 || (model->data != nullptr && model->data->num_cones > 0);
    if (work->settings.careful != 0 || cones) return 2;
    return work->lp.n_free > 0 || work->dense.count > 0 ? 1 : 0;
}

void barrier_normal_matrix(const Model *model, const BarrierWork *work, NormalMatrix *out) {
    NormalMatrix &nm = *out;
    nm = NormalMatrix{};
    nm.rows = work->rows;
    nm.cols = work->cols;
    nm.row_entry_pos = work->order.row_entry_pos;
    nm.scaling.theta = work->scaling.theta;
    nm.scaling.theta_inv = work->scaling.theta_inv;
    nm.scaling.col_coef = work->lp.col_coef;
    nm.dense.count = work->dense.count;
    nm.dense.pos = work->dense.pos;
    nm.dense.list = work->dense.list;
    NormalCones &c = nm.cones;
    c.count = work->cones;
    c.mark = work->cone.mark;
    c.head = work->cone.head;
    c.val = work->cone.val;
    c.row_begin = work->cone_map.row_begin;
    c.rows = work->cone_map.rows;
    c.row_val = work->cone_map.row_val;
    c.row_cone_begin = work->cone_map.row_cone_begin;
    c.row_cones = work->cone_map.row_cones;
    c.row_cone_pos = work->cone_map.row_cone_pos;
    c.dominant = work->cone_map.dominant;
    c.row_begin2 = work->cone_map.row_begin2;
    c.rows2 = work->cone_map.rows2;
    nm.run.refine_mode = barrier_refine_mode(model, work);
    nm.run.device = work->dev.gpu;
    nm.run.projected_work = &work->run.work_projection;
}

void barrier_corrector_budget(const Model *model, BarrierWork *work, const CholeskyFactor *f) {
    if (model->status != KSM_LOADED) return;
    const double a_nnz = model->data != nullptr ? double(model->data->num_nzs) : 0;
    work->run.flops_est = 2 * a_nnz;
    const double a = f->dim == 0 || f->factor_cost <= 0 ? 1 : (4 * a_nnz + f->solve_ops) / f->factor_cost;
    double count = 0.1 / a;
    if (count < 1) count = 1;
    if (count > 20) count = 20;
    work->settings.correctors = int32_t(std::floor(count));
    work->settings.weight_trials = a <= 0.2 ? 5 : 3;
}

int barrier_factor_numeric(Model *model, BarrierWork *work, CholeskyFactor *f, WorkCounter *counter) {
    NormalMatrix nm;
    barrier_normal_matrix(model, work, &nm);
    return cholesky_numeric(model, &nm, f, counter);
}

// Release of the LP driver's state kept on a model and of the
// piecewise-linear objective data.
#include "simplex/simplex_work.h"

#include "model/model.h"
#include "runtime/alloc.h"
#include "simplex/basis_factor.h"
#include "simplex/dual_pricing.h"
#include "simplex/fractional_basis.h"
#include "simplex/pivot_row.h"
#include "simplex/primal_pricing.h"
#include "simplex/pwl_work.h"
#include "simplex/qp_work.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_team.h"

void simplex_work_free(SimplexWork **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    SimplexWork *work = *handle;
    *handle = nullptr;
    Env *env = work->model != nullptr ? work->model->env : nullptr;
    // The piecewise-linear record first: it gives the workspace its own
    // bound and cost arrays back.
    pwl_work_free(work);
    // A loaded workspace points into the LP data (col_start, col_len,
    // row_ind, values, sense, obj, rhs, lb, ub, col_type): those stay.  A
    // workspace built by hand owns its column-wise copy.
    env_free(env, work->basis.int_basis_marks);
    intbasis_solutions_free(work);
    if (!work->lp.borrows_lp_data) {
        env_free(env, work->lp.col_start);
        env_free(env, work->lp.values);
        env_free(env, work->lp.col_len);
        env_free(env, work->lp.row_ind);
        env_free(env, work->lp.rhs);
        env_free(env, work->lp.lb);
        env_free(env, work->lp.ub);
    }
    env_free(env, work->basis.published);
    for (auto &set : work->basis.work_sets)
        for (int32_t *&array : set) env_free(env, array);
    env_free(env, work->x);
    env_free(env, work->pi);
    env_free(env, work->rc);
    env_free(env, work->dual_norms);
    rowwise_matrix_free(env, &work->lp.rowwise);
    factor_free(work);
    dual_pricing_free(work);
    primal_pricing_free(work);
    qp_work_free(work);  // the QP simplex record and its arrays
    pivot_row_slices_free(env, &work->arrays_d.pivot_row_slices);
    pivot_row_slices_free(env, &work->arrays_x.pivot_row_slices);
    env_free(env, work->scratch_marks);
    // What the workspace load made.
    env_free(env, work->basis.status);
    env_free(env, work->basis.saved_status);
    env_free(env, work->basis.parked_list);
    env_free(env, work->lp.row_start);
    env_free(env, work->lp.row_len);
    env_free(env, work->lp.row_col);
    env_free(env, work->lp.row_val);
    env_free(env, work->dense_a);
    env_free(env, work->marks);
    env_free(env, work->pricing.row_state);
    env_free(env, work->pricing.ref_framework);
    env_free(env, work->basis.start_basic_list);
    env_free(env, work->basis.superbasic_idx);
    env_free(env, work->basis.superbasic_val);
    env_free(env, work->basis.push_list);
    env_free(env, work->basis.start_point);
    env_free(env, work->ratio.rejected_rows);
    env_free(env, work->run.rc_bound_up);
    env_free(env, work->run.rc_bound_down);
    simplex_build_vectors_free(work);
    vec_table_free(env, &work->vec_table);
    simplex_team_free(env, &work->ratio.team);
    pivot_task_free(env, &work->ratio.pivot_task);
    pivot_task_free(env, &work->ratio.pivot_task_x);
    env_free(env, work);
}

Env *work_env(const SimplexWork *work) {
    return work != nullptr && work->model != nullptr ? work->model->env : nullptr;
}

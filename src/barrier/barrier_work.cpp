// The release of the barrier's work record.
#include "barrier/barrier_work.h"

#include "barrier/barrier_device.h"
#include "barrier/factor_workers_team.h"

#include <cstdint>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The first nonzero of two codes, the earlier one preferred.
int first_code(int earlier, int later) { return earlier != 0 ? earlier : later; }

}  // namespace

int barrier_work_free(Env *env, BarrierWork *work) {
    if (work == nullptr) return 0;
    factor_team_free(&work->factor_team);
    // The device steps never fail; the first nonzero code is still the one
    // passed on, and the arrays are freed whatever they report.
    int rc = barrier_device_release_solver_entry();
    if (work->gpu) {
        rc = first_code(rc, barrier_device_release_1(env, work));
        rc = first_code(rc, barrier_device_release_2(env, work));
    }
    env_free_clear(env, work->hist_pobj);
    env_free_clear(env, work->hist_pres);
    env_free_clear(env, work->hist_pres_raw);
    env_free_clear(env, work->hist_dobj);
    env_free_clear(env, work->hist_dres);
    env_free_clear(env, work->hist_dres_raw);
    env_free_clear(env, work->hist_mu);
    env_free_clear(env, work->hist_compl);
    env_free_clear(env, work->best_xs);
    env_free_clear(env, work->best_y);
    env_free_clear(env, work->best_z);
    env_free_clear(env, work->best_w);
    env_free_clear(env, work->perm);
    env_free_clear(env, work->perm_inv);
    env_free_clear(env, work->row_entry_pos);
    env_free_clear(env, work->lb);
    env_free_clear(env, work->ub);
    env_free_clear(env, work->obj);
    env_free_clear(env, work->rhs);
    env_free_clear(env, work->q_diag);
    env_free_clear(env, work->col_kind);
    env_free_clear(env, work->col_coef);
    env_free_clear(env, work->zeros);
    env_free_clear(env, work->x);
    env_free_clear(env, work->y);
    env_free_clear(env, work->z);
    env_free_clear(env, work->ubslack);
    env_free_clear(env, work->ubdual);
    env_free_clear(env, work->lbslack);
    env_free_clear(env, work->lbdual);
    env_free_clear(env, work->homog_dx);
    env_free_clear(env, work->homog_dy);
    env_free_clear(env, work->rp);
    env_free_clear(env, work->rd);
    env_free_clear(env, work->ru);
    env_free_clear(env, work->rc);
    env_free_clear(env, work->comp_rhs);
    env_free_clear(env, work->comp_rhs_u);
    env_free_clear(env, work->comp_rhs_c);
    env_free_clear(env, work->nrhs);
    env_free_clear(env, work->dense_pos);
    env_free_clear(env, work->dense_list);
    env_free_clear(env, work->theta_inv);
    env_free_clear(env, work->theta);
    env_free_clear(env, work->cone_mark);
    env_free_clear(env, work->cone_scale);
    env_free_clear(env, work->cone_w);
    env_free_clear(env, work->cone_theta_inv);
    env_free_clear(env, work->cone_theta);
    env_free_clear(env, work->cone_e1);
    env_free_clear(env, work->cone_e2);
    env_free_clear(env, work->cone_e3);
    env_free_clear(env, work->cone_e4);
    env_free_clear(env, work->cone_e5);
    env_free_clear(env, work->cone_new_x);
    env_free_clear(env, work->cone_new_z);
    env_free_clear(env, work->cone_lambda);
    env_free_clear(env, work->cone_work);
    env_free_clear(env, work->cone_of);
    env_free_clear(env, work->cone_head);
    env_free_clear(env, work->cone_val);
    env_free_clear(env, work->cone_row_begin);
    env_free_clear(env, work->cone_rows);
    env_free_clear(env, work->cone_row_val);
    env_free_clear(env, work->row_cone_begin);
    env_free_clear(env, work->row_cones);
    env_free_clear(env, work->row_cone_pos);
    env_free_clear(env, work->dom_cone_row);
    env_free_clear(env, work->cone_row_begin2);
    env_free_clear(env, work->cone_rows2);
    normal_graph_free(env, &work->graph);
    env_free_clear(env, work->cone_vec);
    env_free_clear(env, work->scratch);
    for (double *&v : work->dir) env_free_clear(env, v);
    for (int s = 0; s < 2; s++) {
        env_free_clear(env, work->cone_dir_x[s]);
        env_free_clear(env, work->cone_dir_z[s]);
    }
    env_free(env, work);
    return rc;
}

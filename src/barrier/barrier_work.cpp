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

// Frees each array (and nulls its pointer).
template <typename... T>
void free_arrays(Env *env, T *&...arrays) {
    (env_free_clear(env, arrays), ...);
}

}  // namespace

// Works from the inside out: the worker team, the device data, the arrays the record points to,
// then the record itself, since every pointer is read from it. The record starts zeroed, so a
// partly set-up one can come here too, its unmade arrays still null.
int barrier_work_free(Env *env, BarrierWork *work) {
    if (work == nullptr) return 0;
    // Comes first because this joins the team's threads; none of them is then running while the
    // arrays below are freed.
    factor_team_free(&work->run.factor_team);
    // The device steps never fail; the first nonzero code is still the one
    // passed on, and the arrays are freed whatever they report.
    int rc = barrier_device_release_solver_entry();
    if (work->dev.gpu) {
        // The release is an argument of first_code, so it runs even when rc is already nonzero.
        // With codes 0, 5 and 7 in turn, rc ends as 5.
        rc = first_code(rc, barrier_device_release_1(env, work));
        rc = first_code(rc, barrier_device_release_2(env, work));
    }
    BarrierWork *w = work;
    free_arrays(env, w->hist.pobj, w->hist.pres, w->hist.pres_raw, w->hist.dobj, w->hist.dres,
                w->hist.dres_raw, w->hist.mu, w->hist.complementarity);
    free_arrays(env, w->best.xs, w->best.y, w->best.z, w->best.w);
    free_arrays(env, w->order.perm, w->order.perm_inv, w->order.row_entry_pos);
    free_arrays(env, w->lp.lb, w->lp.ub, w->lp.obj, w->lp.rhs, w->lp.q_diag, w->lp.col_kind,
                w->lp.col_coef, w->lp.zeros, w->lp.col_scale, w->lp.row_scale);
    free_arrays(env, w->x, w->y, w->z, w->ubslack, w->ubdual, w->lbslack, w->lbdual);
    // Covers all 16 slots, eight vectors for each of the two direction sets. The reference makes
    // the clearing reach the slot itself, not a copy.
    for (double *&v : w->dir) env_free_clear(env, v);
    free_arrays(env, w->homog.dx, w->homog.dy);
    free_arrays(env, w->resid.rp, w->resid.rd, w->resid.ru, w->resid.rc, w->resid.comp_rhs,
                w->resid.comp_rhs_u, w->resid.comp_rhs_c, w->resid.nrhs);
    free_arrays(env, w->dense.pos, w->dense.list);
    free_arrays(env, w->scaling.theta_inv, w->scaling.theta);
    free_arrays(env, w->cone.mark, w->cone.scale, w->cone.w, w->cone.theta_inv, w->cone.theta,
                w->cone.e1, w->cone.e2, w->cone.e3, w->cone.e4, w->cone.e5, w->cone.new_x,
                w->cone.new_z, w->cone.lambda, w->cone.work, w->cone.of, w->cone.head, w->cone.val);
    for (int s = 0; s < 2; s++) free_arrays(env, w->cone.dir_x[s], w->cone.dir_z[s]);
    free_arrays(env, w->cone_map.row_begin, w->cone_map.rows, w->cone_map.row_val,
                w->cone_map.row_cone_begin, w->cone_map.row_cones, w->cone_map.row_cone_pos,
                w->cone_map.dominant, w->cone_map.row_begin2, w->cone_map.rows2);
    // Normally the graph was already freed right after the ordering; this call matters when the
    // record is released before that point.
    normal_graph_free(env, &w->graph);
    free_arrays(env, w->iter_solve.cone_vec, w->iter_solve.scratch);
    // The pointer was passed by value, so the caller's own copy is not cleared and must not be
    // used again.
    env_free(env, work);
    return rc;
}

// The barrier work record of the factor service and its release.
#include "barrier/barrier_work.h"

#include <cstdint>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/work.h"

int barrier_device_entry(BarrierWork *) { return 0; }

int barrier_work_create_minimal(Model *model, int32_t n, BarrierWork **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    if (n < 0) return ERR_INVALID_ARGUMENT;
    Env *env = model->env;
    BarrierWork *work = static_cast<BarrierWork *>(env_calloc(env, 1, sizeof(BarrierWork)));
    if (work == nullptr) return ERR_OUT_OF_MEMORY;
    work->cols = n;
    for (Timer &t : work->timers) timer_init(&t, 0);
    if (n > 0) {
        work->service_x = static_cast<double *>(env_calloc(env, size_t(n), sizeof(double)));
        work->service_y = static_cast<double *>(env_calloc(env, size_t(n), sizeof(double)));
        if (work->service_x == nullptr || work->service_y == nullptr) {
            barrier_work_free(env, work);
            return ERR_OUT_OF_MEMORY;
        }
    }
    *out = work;
    return 0;
}

int barrier_work_free(Env *env, BarrierWork *work) {
    if (work == nullptr) return 0;
    // The device steps never fail; the first nonzero code is still the one
    // passed on, and the arrays are freed whatever they report.
    int rc = barrier_device_entry(work);
    if (work->on_device) {
        for (int i = 0; i < 3; i++) {
            const int device_rc = barrier_device_entry(work);
            if (rc == 0) rc = device_rc;
        }
    }
    env_free_clear(env, work->dense_of_col);
    env_free_clear(env, work->dense_list);
    env_free_clear(env, work->cone_row_beg);
    env_free_clear(env, work->cone_rows);
    env_free_clear(env, work->row_cone_beg);
    env_free_clear(env, work->row_cone);
    env_free_clear(env, work->dense_of_cone);
    env_free_clear(env, work->densest_cone_of_row);
    env_free_clear(env, work->cone_reduced_beg);
    env_free_clear(env, work->cone_reduced_rows);
    env_free_clear(env, work->theta);
    env_free_clear(env, work->theta_inv);
    env_free_clear(env, work->uniform_coef);
    env_free_clear(env, work->row_entry_pos);
    env_free_clear(env, work->cone_values);
    env_free_clear(env, work->cone_theta);
    env_free_clear(env, work->cone_head);
    env_free_clear(env, work->row_cone_entry);
    env_free_clear(env, work->graph_beg);
    env_free_clear(env, work->graph_adj);
    env_free_clear(env, work->service_vars);
    env_free_clear(env, work->service_local);
    env_free_clear(env, work->service_order);
    env_free_clear(env, work->service_x);
    env_free_clear(env, work->service_y);
    env_free_clear(env, work->cone_of_col);
    env_free_clear(env, work->cone_vec);
    env_free_clear(env, work->scratch);
    env_free(env, work);
    return rc;
}

// The basis of a presolved LP mapped back to the model that was presolved:
// the warm start of the auxiliary starts and of crossover
// (uncrush_basis_start of presolve_lp.h).
#include "presolve/driver/presolve_lp.h"

#include <cstdint>

#include "model/model.h"
#include "model/model_hooks.h"
#include "presolve/postsolve/postsolve_lp.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

bool column_negated(const ModelData *data, int32_t j) {
    return data != nullptr && data->cols_flipped == 1 && data->lin.inf_flags != nullptr &&
           j < data->num_vars && data->lin.inf_flags[j] == INF_FLAG_LOWER;
}

}  // namespace

int uncrush_basis_start(Model *model, ModelData *data, SimplexWork *child_work, int m, int n,
                        ReductionLog *log, int *status, double *x, double *dj,
                        ModelData *child_data) {
    if (model == nullptr || data == nullptr || log == nullptr || status == nullptr ||
        x == nullptr || dj == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    // The replay runs in the log's index space; a log whose space is not
    // the model's (presolve added rows or columns) cannot give a basis of
    // the model.
    if (log->num_cols != n || log->num_rows != m || log->col_map == nullptr ||
        log->row_map == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    int32_t wc = 0, wm = 0;
    EnvArray<int32_t> wstatus, position;
    EnvArray<double> wvalue, wdual;
    if (child_work != nullptr) {
        const auto state = model_hooks()->simplex.postsolve_state;
        if (state == nullptr) return ERR_DATA_NOT_AVAILABLE;
        KSM_TRY(state(child_work, &wc, &wm, nullptr, nullptr, nullptr));
        const int64_t total = int64_t(wc) + wm;
        KSM_TRY(wstatus.reserve(env, total > 0 ? total : 1));
        KSM_TRY(wvalue.reserve(env, total > 0 ? total : 1));
        KSM_TRY(wdual.reserve(env, total > 0 ? total : 1));
        KSM_TRY(position.reserve(env, wm > 0 ? wm : 1));
        KSM_TRY(state(child_work, nullptr, nullptr, wstatus.data(), wvalue.data(), wdual.data()));
        // Statuses of columns the presolved data stores negated are those of
        // the negation; values are published in user space already.  Duals
        // are published in the user's sense and taken in minimization form.
        const double sense = child_data != nullptr && child_data->model_sense == -1 ? -1.0 : 1.0;
        for (int32_t j = 0; j < wc; j++) {
            if (column_negated(child_data, j) && (wstatus[j] == -1 || wstatus[j] == -2))
                wstatus[j] = wstatus[j] == -1 ? -2 : -1;
        }
        for (int64_t k = 0; k < total; k++) wdual[k] *= sense;
        for (int32_t r = 0; r < wm; r++) position[r] = -1;
        for (int32_t i = 0; i < m; i++) {
            const int32_t r = log->row_map[i];
            if (r >= 0 && r < wm) position[r] = i;
        }
    }
    const int32_t *pos = position.data();
    auto translate = [&](int32_t t) { return t >= 0 && t < wm && pos[t] >= 0 ? pos[t] : t; };
    double *s = x + n;
    double *y = dj + n;
    for (int32_t j = 0; j < n; j++) {
        dj[j] = 0.0;
        const int32_t c = log->col_map[j];
        if (c < 0 || c >= wc) {
            // A removed column: its value comes from its record.
            status[j] = c >= -2 ? -1 : -c - 3;
            x[j] = 0.0;
            continue;
        }
        x[j] = wvalue[c];
        dj[j] = wdual[c];
        status[j] = wstatus[c] == -6 ? -3 : translate(wstatus[c]);
    }
    for (int32_t i = 0; i < m; i++) {
        y[i] = 0.0;
        const int32_t r = log->row_map[i];
        if (r < 0 || r >= wm) {
            if (r == -1 || r == -2) {
                status[n + i] = i;
            } else {
                status[n + i] = -1;
                s[i] = 0.0;
            }
            continue;
        }
        y[i] = wdual[wc + r];
        const int32_t t = wstatus[wc + r];
        if (t < 0) {
            status[n + i] = t;
            s[i] = 0.0;
        } else {
            status[n + i] = translate(t);
            s[i] = wvalue[wc + r];
        }
    }
    LpReplayVectors v{};
    v.n = n;
    v.m = m;
    v.x = x;
    v.s = s;
    v.d = dj;
    v.y = y;
    v.status = status;
    v.work_status = child_work != nullptr ? wstatus.data() : nullptr;
    v.work_cols = wc;
    v.num_kept_cols = log->num_kept_cols;
    v.inf_bound = log->inf_bound > 0.0 ? log->inf_bound : 1e30;
    for (int32_t i = 0; i < m; i++) y[i] *= postsolve_row_sign(data, i);
    uncrush_lp_walk(log, &v);
    for (int32_t i = 0; i < m; i++) y[i] *= postsolve_row_sign(data, i);
    postsolve_row_slacks(data, x, s);
    return 0;
}

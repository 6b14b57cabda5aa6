// MIP starts and variable hints of a model restated for its presolved
// model (crush.h).
#include <algorithm>

#include "model/model.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// The presolved model and its log when the model's points can go through
// them: a log of the model itself (not of a dual form) over the model's
// columns.  Null otherwise.
Model *crush_target(Model *model, ReductionLog **log) {
    *log = model->presolve_link.log;
    Model *pre = model->presolve_link.presolved;
    if (*log == nullptr || pre == nullptr || pre->data == nullptr || model->data == nullptr ||
        model->dual_data != nullptr || (*log)->orig_num_vars != model->data->num_vars)
        return nullptr;
    return pre;
}

// Per-column arrays of the presolved model cover its column capacity.
int64_t presolved_width(const Model *pre) {
    return std::max<int64_t>({pre->data->cap.cols, pre->data->num_vars, 1});
}

// One point of the model crushed into a new array of the presolved
// model's width (1e101 where it cannot be determined); null when memory
// runs out, with *rc the code.
double *crushed_point(Env *env, ReductionLog *log, Model *pre, const double *x,
                      EnvArray<double> *out, int *rc) {
    const int64_t width = presolved_width(pre);
    for (int64_t q = 0; q < out->capacity(); q++) (*out)[q] = CRUSH_UNKNOWN;
    *rc = crush_primal(env, log, nullptr, pre, x, out->data(), nullptr, 0, nullptr);
    if (*rc != 0) return nullptr;
    double *v = static_cast<double *>(env_malloc(env, size_t(width) * sizeof(double)));
    if (v == nullptr) {
        *rc = ERR_OUT_OF_MEMORY;
        return nullptr;
    }
    const int32_t q_cols = pre->data->num_vars;
    for (int64_t q = 0; q < width; q++) v[q] = q < q_cols ? (*out)[q] : MODEL_UNDEFINED;
    return v;
}

int reserve_crush_out(Env *env, const ReductionLog *log, const Model *pre,
                      EnvArray<double> *out) {
    return out->reserve(env, std::max<int64_t>({log->presolved_num_cols, pre->data->num_vars, 1}));
}

}  // namespace

int crush_mip_starts(Model *model) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    ReductionLog *log = nullptr;
    Model *pre = crush_target(model, &log);
    if (pre == nullptr || model->mip_starts.count <= 0 || model->mip_starts.x == nullptr) return 0;
    if (log->col_map == nullptr && log->num_cols > 0) return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    const int32_t count = model->mip_starts.count;
    EnvArray<double> out;
    KSM_TRY(reserve_crush_out(env, log, pre, &out));
    double **list = static_cast<double **>(env_calloc(env, size_t(count), sizeof(double *)));
    if (list == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    for (int32_t s = 0; s < count && rc == 0; s++) {
        if (model->mip_starts.x[s] == nullptr) continue;
        list[s] = crushed_point(env, log, pre, model->mip_starts.x[s], &out, &rc);
    }
    if (rc == 0) {
        // A start the model does not hold is undefined throughout.
        const int64_t width = presolved_width(pre);
        for (int32_t s = 0; s < count && rc == 0; s++) {
            if (list[s] != nullptr) continue;
            list[s] = static_cast<double *>(env_malloc(env, size_t(width) * sizeof(double)));
            if (list[s] == nullptr) rc = ERR_OUT_OF_MEMORY;
            else
                for (int64_t q = 0; q < width; q++) list[s][q] = MODEL_UNDEFINED;
        }
    }
    if (rc != 0) {
        for (int32_t s = 0; s < count; s++) env_free(env, list[s]);
        env_free(env, list);
        return rc;
    }
    if (pre->mip_starts.x != nullptr)
        for (int32_t s = 0; s < pre->mip_starts.count; s++) env_free(env, pre->mip_starts.x[s]);
    env_free(env, pre->mip_starts.x);
    pre->mip_starts.x = list;
    pre->mip_starts.count = count;
    return 0;
}

int crush_var_hints(Model *model) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    ReductionLog *log = nullptr;
    Model *pre = crush_target(model, &log);
    if (pre == nullptr || (model->elem_attrs.var_hint_val == nullptr && model->elem_attrs.var_hint_pri == nullptr))
        return 0;
    if (log->col_map == nullptr && log->num_cols > 0) return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    const int64_t width = presolved_width(pre);
    const int32_t q_cols = pre->data->num_vars;
    double *values = nullptr;
    int32_t *priorities = nullptr;
    int rc = 0;
    if (model->elem_attrs.var_hint_val != nullptr) {
        EnvArray<double> out;
        KSM_TRY(reserve_crush_out(env, log, pre, &out));
        values = crushed_point(env, log, pre, model->elem_attrs.var_hint_val, &out, &rc);
        if (values == nullptr) return rc;
    }
    if (model->elem_attrs.var_hint_pri != nullptr) {
        priorities = static_cast<int32_t *>(env_calloc(env, size_t(width), sizeof(int32_t)));
        if (priorities == nullptr) {
            env_free(env, values);
            return ERR_OUT_OF_MEMORY;
        }
        // A kept column keeps its priority; columns that the presolved
        // model adds or that stand for several columns have none.
        const int32_t n = model->data->num_vars;
        for (int32_t j = 0; j < n && j < log->num_cols; j++) {
            const int32_t q = log->col_map[j];
            if (q >= 0 && q < q_cols) priorities[q] = model->elem_attrs.var_hint_pri[j];
        }
    }
    env_free(env, pre->elem_attrs.var_hint_val);
    env_free(env, pre->elem_attrs.var_hint_pri);
    pre->elem_attrs.var_hint_val = values;
    pre->elem_attrs.var_hint_pri = priorities;
    return 0;
}

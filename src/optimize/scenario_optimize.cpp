// Optimization of a multi-scenario model: the combined model (built once and
// kept while the model does not change) is optimized as one MIP, and its
// results are copied back: the scalar results, the solution restricted to
// the model's own columns and rows, and per scenario the best solution,
// its objective and the bound the search proved for it.
#include "optimize/solver_entries.h"

#include <algorithm>
#include <cstring>

#include "files/file_dispatch.h"
#include "kestrum_c.h"
#include "mip/solutions/model_solution_store.h"
#include "model/attr_bind.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/solution_query.h"
#include "model/model_checks.h"
#include "model/multiobj_attrs.h"
#include "model/solution.h"
#include "optimize/optimize.h"
#include "optimize/scenario_combined.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

// The leading count entries of src in a new array of the model's
// environment (null source: null).
int copy_leading(Env *env, const double *src, int32_t count, double **out) {
    *out = nullptr;
    if (src == nullptr) return 0;
    const size_t bytes = sizeof(double) * size_t(std::max(count, 1));
    double *dst = static_cast<double *>(env_malloc(env, bytes));
    if (dst == nullptr) return ERR_OUT_OF_MEMORY;
    if (count > 0) std::memcpy(dst, src, sizeof(double) * size_t(count));
    *out = dst;
    return 0;
}

// The parameters, the log and the callback settings of the user's
// environment on the combined model's, whose environment was copied from
// the user's when it was built: a reused combined model runs with the
// parameters of this optimize.
int share_run_settings(Env *user, Model *c) {
    Env *combined = c->env;
    KSM_TRY(params_copy_numeric(user, combined));
    const CallbackContext *ctx = user->callbacks.callback_context;
    const int mask = ctx != nullptr ? ctx->where_mask : CB_WHERE_MASK_ALL;
    KSM_TRY(install_callback(combined, c, user->callbacks.callback, nullptr,
                             user->callbacks.callback_data, 0, mask));
    combined->callbacks.active_callback = user->callbacks.active_callback;
    combined->callbacks.log_callback = user->callbacks.log_callback;
    combined->callbacks.log_callback_data = user->callbacks.log_callback_data;
    return 0;
}

// The combined model's solutions over the model's own columns, each with
// its objective in the combined model (that of its scenario).
int copy_pool(Model *model, Model *c) {
    const int32_t count = c->mip_result != nullptr ? c->mip_result->sol_count : 0;
    const double sense = c->data->model_sense == -1 ? -1.0 : 1.0;
    for (int32_t k = 0; k < count; k++) {
        const double *point = nullptr;
        int kept = 0;
        KSM_TRY(mip_pool_point_for_number(c, k, &point, &kept));
        double obj = 0.0;
        if (kept) {
            KSM_TRY(solution_pool_objective_at(c, k, &obj));
        } else {
            point = model_solution_store_point(c, k);
            obj = sense * model_solution_store_objective(c, k);
        }
        if (point != nullptr) KSM_TRY(model_solution_store_add_valued(model, point, sense * obj));
    }
    return 0;
}

// Per scenario: the best solution, its objective and the proved bound.
int copy_scenario_results(Model *model, Model *c) {
    const int32_t n = model->data->num_vars;
    const int32_t S = c->data->scen.sel_count;
    ScenarioResults *r = nullptr;
    KSM_TRY(scenario_results_make(model, S, n, &r));
    const MipResult *cr = c->mip_result;
    for (int32_t s = 0; s < S; s++) {
        double obj = 1e100, bound = -1e100;
        int found = 0, kept = 0;
        KSM_TRY(mip_pool_scenario_point(c, s, r->x[s], n, &obj, &bound, &found, &kept));
        if (!kept && cr != nullptr && cr->x != nullptr) {
            // No search was kept (the run ended before one was made): only
            // the scenario of the incumbent is known.
            const int32_t sel = c->data->scen.sel_first + s;
            if (cr->x[sel] > 0.5) {
                std::memcpy(r->x[s], cr->x, sizeof(double) * size_t(n));
                obj = cr->obj_val * c->data->model_sense;
                found = 1;
            }
        }
        if (!found) r->x[s] = nullptr;
        r->obj_val[s] = found ? obj : 1e100;
        r->obj_bound[s] = kept ? std::min(bound, r->obj_val[s]) : -1e100;
    }
    return 0;
}

int scenario_results_copy(Model *model, Model *c) {
    const MipResult *src = c->mip_result;
    KSM_TRY(mip_result_set(model, src));
    MipResult *r = model->mip_result;
    Env *env = model->env;
    if (src != nullptr) {
        KSM_TRY(copy_leading(env, src->x, model->data->num_vars, &r->x));
        KSM_TRY(copy_leading(env, src->slack, model->data->num_constrs, &r->slack));
    }
    KSM_TRY(copy_pool(model, c));
    // The incumbent's values and counts are those of the combined run.
    if (src != nullptr) r->obj_val = src->obj_val;
    KSM_TRY(copy_scenario_results(model, c));
    model_set_result_status(model, src != nullptr ? src->status : c->status);
    attr_bind_mip_result(model);
    return 0;
}

}  // namespace

int optimize_multiscenario(Model *model, WorkCounter *counter) {
    Env *env = model->env;
    ModelData *d = model->data;
    // Scenarios and several objectives do not go together; the refusal of
    // the multi-objective driver's branch of the dispatch lies here, where
    // every model with scenarios arrives first.
    if (d->multiobj_flag != 0) {
        log_printf(env, "Multi-scenario optimization with multi-objectives is not supported\n");
        set_model_error(model, ERR_NOT_SUPPORTED, 1, "Multi-scenario with multi-objectives");
        return ERR_NOT_SUPPORTED;
    }
    log_printf(env, "\n");
    log_printf(env, "Solving a multi-scenario model with %d scenarios...\n", d->num_scenarios);
    log_printf(env, "\n");
    KSM_TRY(build_combined_scenario_model(model, &model->derived.scenario_combined, counter));
    Model *c = model->derived.scenario_combined;
    c->remote_id = model->remote_id;
    if (env->pv.KEST_PAR_DUMP != 0) KSM_TRY(write_model_files(c, "multiscenario", counter));
    KSM_TRY(share_run_settings(env, c));
    KSM_TRY(optimize_internal(c, counter));
    return scenario_results_copy(model, c);
}

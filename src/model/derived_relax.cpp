// Small derived models built by the copy engine: the continuous
// relaxation, the feasibility model (objective dropped) and the model of
// one scenario of a multi-scenario model; and the in-place move of a
// model's objective into a constraint.
#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/model_class.h"
#include "model/pending.h"
#include "model/scenario_data.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/row_store.h"

namespace {

constexpr const char *PENDING_SECOND_LINE = "Derived model does not contain these changes.\n";

// The new model's environment takes the source's FuncNonlinear.
int take_func_nonlinear(Model *source, Model *copy) {
    return set_int_param(copy->env, "FuncNonlinear", source->env->pv.FuncNonlinear, 1, 0);
}

// A copy by copy_model with the given relax and no-objective options and
// names, whose environment takes the source's FuncNonlinear.
int copy_with_options(Model *model, Model **out, int relax, int no_objective) {
    int rc = 0;
    KSM_TRY_GOTO(copy_model(model, nullptr, out, relax, no_objective, 0, 0, 1));
    KSM_TRY_GOTO(take_func_nonlinear(model, *out));
    return 0;

cleanup:
    model_destroy(out);
    return rc;
}

// A derived model of the kind made by copy_with_options inside a derived
// frame.  busy_action, when given, names what a call from inside one of the
// model's own callbacks is refused (10017).
int derive_copy(Model *model, Model **result, int kind, int relax, int no_objective,
                const char *busy_action) {
    DerivedFrame frame{};
    int rc = derived_frame_enter(model, result, 1, &frame);
    if (rc == 0 && busy_action != nullptr) rc = callback_refuse_busy_model(model, busy_action);
    if (rc == 0) {
        derived_frame_warn_pending(model, PENDING_SECOND_LINE);
        // The server derives a remote model: kind 2 relaxed, 4 feasibility.
        if (model->remote_id > 0)
            rc = model_hooks()->remote_ops.derived_model(model, nullptr, result, relax ? 2 : 4);
        else
            rc = copy_with_options(model, result, relax, no_objective);
    }
    return derived_frame_leave(model, result, kind, rc, &frame);
}

}  // namespace

int model_copy_relaxed(Model *model, Model **out) {
    return copy_with_options(model, out, 1, 0);
}

extern "C" KSM_API int KSMrelaxmodel(KSMmodel *model, KSMmodel **result) {
    // Inside one of the model's own callbacks the model check lets the call
    // through, but the relaxation would be built from the model the run
    // works on.
    const int rc = derive_copy(model, result, DERIVED_KIND_RELAXED, 1, 0, "relax the model");
    // What the copy engine cannot relax (a non-convex PWL objective, for
    // one) leaves the relaxed model needing the MIP machinery.
    if (rc == 0 && *result != nullptr && model_is_mip_like(*result))
        log_printf(model->env,
                   "Warning: model attributes, such as non-convex PWL objective, cannot be "
                   "relaxed\n");
    return rc;
}

extern "C" KSM_API int KSMfeasibility(KSMmodel *model, KSMmodel **result) {
    return derive_copy(model, result, DERIVED_KIND_FEASIBILITY, 0, 1, nullptr);
}

int single_scenario_model_build(Model *model, int s, Model **out) {
    *out = nullptr;
    ModelData *d = model->data;
    if (!model_is_multi_scenario(model)) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 1, "Model is not a multi-scenario model");
        return ERR_INVALID_ARGUMENT;
    }
    if (s < 0 || s >= d->num_scenarios) {
        set_model_error(model, ERR_VALUE_OUT_OF_RANGE, 1,
                        "Specified scenario number does not exist");
        return ERR_VALUE_OUT_OF_RANGE;
    }
    Model *copy = nullptr;
    int rc = 0;
    RowStore *stores[SCEN_NUM_STORES] = {d->scen.lb, d->scen.ub, d->scen.obj, d->scen.rhs};
    const char *attrs[SCEN_NUM_STORES] = {"LB", "UB", "Obj", "RHS"};
    Env *env = model->env;
    KSM_TRY_GOTO(copy_model(model, nullptr, &copy, 0, 0, 0, 0, 1));
    // The copy without scenarios is the base model.
    KSM_TRY_GOTO(KSMsetintattr(copy, "NumScenarios", 0));
    KSM_TRY_GOTO(KSMupdatemodel(copy));

    // The scenario's own changes, in the order LB, UB, Obj, RHS.
    for (int k = 0; k < SCEN_NUM_STORES; k++) {
        if (stores[k] == nullptr) continue;
        int32_t len = 0;
        int32_t *idx = nullptr;
        double *v = nullptr;
        KSM_TRY_GOTO(row_store_get_row(env, stores[k], s, &len, &idx, &v));
        if (len == 0) continue;
        EnvArray<int> ind;
        EnvArray<double> val;
        KSM_TRY_GOTO(ind.reserve(env, len));
        KSM_TRY_GOTO(val.reserve(env, len));
        // An entry holding the base value leaves the element as it is.
        int count = 0;
        for (int32_t p = 0; p < len; p++) {
            if (v[p] == SCENARIO_BASE_VALUE) continue;
            ind[count] = idx[p];
            val[count] = v[p];
            count++;
        }
        if (count > 0) KSM_TRY_GOTO(KSMsetdblattrlist(copy, attrs[k], count, ind.data(), val.data()));
    }
    KSM_TRY_GOTO(KSMupdatemodel(copy));
    KSM_TRY_GOTO(take_func_nonlinear(model, copy));
    *out = copy;
    return 0;

cleanup:
    model_destroy(&copy);
    return rc;
}

int single_scenario_model_of(Model *model, const int *scenario, Model **result) {
    DerivedFrame frame{};
    int rc = derived_frame_enter(model, result, 1, &frame);
    if (rc == 0) {
        derived_frame_warn_pending(model, PENDING_SECOND_LINE);
        rc = single_scenario_model_build(
            model, scenario != nullptr ? *scenario : model->env->pv.ScenarioNumber, result);
    }
    return derived_frame_leave(model, result, DERIVED_KIND_SCENARIO, rc, &frame);
}

// The single-scenario model of a remote model, made on the server in the
// frame of every derived model.
static int remote_single_scenario_model(Model *model, Model **result) {
    DerivedFrame frame{};
    int rc = 0;
    KSM_TRY_GOTO(derived_frame_enter(model, result, 1, &frame));
    KSM_TRY_GOTO(model_hooks()->remote_ops.derived_model(model, nullptr, result, 7));
cleanup:
    return derived_frame_leave(model, result, DERIVED_KIND_SCENARIO, rc, &frame);
}

extern "C" KSM_API int KSMsinglescenariomodel(KSMmodel *model, KSMmodel **result) {
    // The server picks the scenario of a remote model by its own
    // ScenarioNumber (forwarded with the parameters).
    if (model != nullptr && model->remote_id > 0) return remote_single_scenario_model(model, result);
    return single_scenario_model_of(model, nullptr, result);
}

int model_objective_to_constraint(Model *model, double bound) {
    KSM_TRY(model_update_apply(model));
    const ModelData *d = model->data;
    Env *env = model->env;
    const int32_t n = d->num_vars;
    const int32_t nq = d->num_qnzs;
    // The objective in minimization form, as the model data hold it; the
    // stored quadratic values are twice the coefficients.
    EnvArray<int> lind, qrow, qcol;
    EnvArray<double> lval, qval, zero;
    KSM_TRY(lind.reserve(env, int64_t(n) + 1));
    KSM_TRY(lval.reserve(env, int64_t(n) + 1));
    KSM_TRY(zero.reserve_zeroed(env, int64_t(n) + 1));
    KSM_TRY(qrow.reserve(env, int64_t(nq) + 1));
    KSM_TRY(qcol.reserve(env, int64_t(nq) + 1));
    KSM_TRY(qval.reserve(env, int64_t(nq) + 1));
    int nl = 0;
    for (int32_t j = 0; j < n; j++) {
        if (d->lin.obj[j] == 0.0) continue;
        lind[nl] = j;
        lval[nl++] = d->lin.obj[j];
    }
    for (int32_t k = 0; k < nq; k++) {
        qrow[k] = d->quad.q_row[k];
        qcol[k] = d->quad.q_col[k];
        qval[k] = 0.5 * d->quad.q_val[k];
    }
    const double constant = d->lin.obj_con;
    if (n > 0) KSM_TRY(KSMsetdblattrarray(model, "Obj", 0, n, zero.data()));
    KSM_TRY(KSMsetintattr(model, "ModelSense", 1));
    KSM_TRY(KSMsetdblattr(model, "ObjCon", 0.0));
    if (nq > 0) KSM_TRY(KSMdelq(model));
    KSM_TRY(KSMaddvar(model, 0, nullptr, nullptr, 1.0, -1e30, bound, 'C', nullptr));
    KSM_TRY(KSMupdatemodel(model));
    lind[nl] = n;
    lval[nl++] = -1.0;
    if (nq > 0)
        KSM_TRY(KSMaddqconstr(model, nl, lind.data(), lval.data(), nq, qrow.data(), qcol.data(),
                              qval.data(), '<', -constant, nullptr));
    else
        KSM_TRY(KSMaddconstr(model, nl, lind.data(), lval.data(), '<', -constant, nullptr));
    return KSMupdatemodel(model);
}

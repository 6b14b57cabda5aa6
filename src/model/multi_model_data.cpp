// Releasing the multi-objective and scenario data of a model and their
// pending records.
#include "model/multi_model_data.h"

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/row_store.h"

namespace {

// Names of objectives and scenarios are owned copies.
void release_names(Env *env, char **&names, int count) {
    // The array can be null while the count is positive, so it is tested before any entry is read.
    if (names != nullptr) {
        for (int i = 0; i < count; i++) env_free(env, names[i]);
    }
    env_free_clear(env, names);
}

}  // namespace

// Also runs when an update commits NumObj 0. The ModelData itself stays allocated, and Obj and
// ObjCon are untouched.
void multiobj_free_model_data(Env *env, ModelData *data) {
    if (data == nullptr) return;
    env_free_clear(env, data->objn.con);
    env_free_clear(env, data->objn.weight);
    env_free_clear(env, data->objn.priority);
    env_free_clear(env, data->objn.reltol);
    env_free_clear(env, data->objn.abstol);
    // Needs the old num_obj to reach each name, so the count is reset only afterwards.
    release_names(env, data->objn.name, data->num_obj);
    row_store_free(env, &data->objn.rows);
    data->multiobj_flag = 0;
    data->num_obj = 0;
    data->num_priority_levels = 0;
}

void scenario_free_model_data(Env *env, ModelData *data) {
    if (data == nullptr) return;
    if (data->cap.scenarios > 0) {
        row_store_free(env, &data->scen.lb);
        row_store_free(env, &data->scen.ub);
        row_store_free(env, &data->scen.obj);
        row_store_free(env, &data->scen.rhs);
        // Walks the capacity, not num_scenarios: with 3 scenarios and capacity 8, all 8 entries
        // are released.
        release_names(env, data->scen.name, data->cap.scenarios);
    }
    data->num_scenarios = 0;
    data->cap.scenarios = 0;
}

void multiobj_pending_free(Env *env, MultiObjPending **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    MultiObjPending *mp = *handle;
    row_store_free(env, &mp->coefs);
    // Names that multiobj_apply_commit moved to the model data are null here, so they are not
    // freed twice.
    release_names(env, mp->name, mp->cap);
    env_free_clear(env, mp->given);
    env_free_clear(env, mp->con);
    env_free_clear(env, mp->weight);
    env_free_clear(env, mp->priority);
    env_free_clear(env, mp->reltol);
    env_free_clear(env, mp->abstol);
    // Goes last because the calls above reach their arrays through mp.
    env_free(env, mp);
    *handle = nullptr;
}

// scenario_pending_free lives with the pending record in scenario_data.cpp.


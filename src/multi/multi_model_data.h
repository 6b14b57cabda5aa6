// Multi-objective and multi-scenario data of a model, as far as the model
// store creates and releases it.
#pragma once

struct Env;
struct ModelData;
struct MultiObjPending;
struct ScenarioPending;

// Releases the per-objective arrays and the row store of objective vectors
// and clears multiobj_flag, num_obj and the two further objective counts.
void multiobj_free_model_data(Env *env, ModelData *data);
// With a positive scenario capacity releases the four per-scenario row
// stores and the names; then clears num_scenarios and the capacity.
void scenario_free_model_data(Env *env, ModelData *data);
void multiobj_pending_free(Env *env, MultiObjPending **handle);
void scenario_pending_free(Env *env, ScenarioPending **handle);

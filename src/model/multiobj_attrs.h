// Attribute handlers of the multi-objective and multi-scenario attributes,
// whose element is chosen by a parameter instead of an index: ObjNumber for
// the ObjN* attributes, ObjPassNumber for the ObjPassN* attributes and
// ScenarioNumber for the ScenN* attributes (the ScenN* data handlers live in
// scenario_data.h).
//
// Getters compare the selector with the applied counts of the model data;
// setters with the counts after the next update.  Refusals are 10005 or
// 10008 with a forced message, so that it stands as the environment's
// message under the access layer's "Unable to ..." line.
//
// Results of a multi-objective optimize (per pass) and of a multi-scenario
// optimize (per scenario) are kept with the model's MipResult, each in one
// block owned by the record (MipResult::multiobj_passes and ::scenarios), so
// that every reset or free of the MipResult releases them.
#pragma once

#include <cstdint>

struct Model;
struct MipResult;

// Per-pass results of a multi-objective optimize.  The arrays point into the
// same allocation as the record.
struct MultiObjPassResults {
    int32_t num_obj;     // objectives of the optimized model
    int32_t num_passes;  // passes processed
    int32_t *objn_pass;  // per objective: the pass that optimized it, -1 for none
    // Per pass.
    double *iter_count;
    double *mip_gap;
    double *node_count;
    double *obj_bound;
    double *obj_val;
    double *open_node_count;
    double *runtime;
    int32_t *status;
    double *work;
};

// Per-scenario results of a multi-scenario optimize: one objective value per
// scenario (minimization form, ModelSense times the user's value; 1e100 when
// the scenario has none) and one solution vector of num_vars values per
// scenario, null for a scenario without a solution, and the bound the run
// proved for each scenario (minimization form; -1e100 when none).  Pointers
// lead into the same allocation as the record.
struct ScenarioResults {
    int32_t count;
    int32_t num_vars;
    double *obj_val;
    double *obj_bound;
    double **x;
};

// The result blocks of a model's MipResult, or null.
MultiObjPassResults *multiobj_pass_results(const Model *model);
ScenarioResults *scenario_results(const Model *model);

// Replaces the pass-result block of the model's MipResult (which must
// exist) by a new one for num_obj objectives and num_passes passes: every
// objn_pass entry -1, every per-pass value 0.  0, 10001 or 10003 for a
// negative count.
int multiobj_pass_results_make(Model *model, int32_t num_obj, int32_t num_passes,
                               MultiObjPassResults **out);
// The same for the scenario block: count scenarios, objective values 1e100,
// every solution vector present and filled with 1e101 (a producer clears the
// pointers of scenarios without a solution).
int scenario_results_make(Model *model, int32_t count, int32_t num_vars, ScenarioResults **out);

// Checks ObjPassNumber (or, when it is -1, the pass of objective ObjNumber)
// against the processed passes; *pass receives the pass on success.  0 or
// 10005 with a forced message.
int multiobj_pass_check(Model *model, int32_t *pass);

// The value of objective ObjNumber, and the objective value in the user's
// sense, at the solution selected by SolutionNumber.  *out is 1e101 unless
// computed.  0, 10001, 10005 ("No solution available") or 10008.
int multiobj_get_objn_val(Model *model, double *out);
int pool_get_obj_val(Model *model, double *out);
// The objective value of pool solution `number`, as PoolNObjVal gives it
// for that SolutionNumber, without touching the parameter.
int pool_get_obj_val_at(Model *model, int number, double *out);

// Results of scenario `scenario` (not checked against NumScenarios here):
// the solution values, the objective value and the objective bound, both
// before ModelSense is applied.  0 or 10005.
int scenario_get_x(Model *model, int scenario, int start, int count, const int *ind, double *out);
int scenario_get_obj_val(Model *model, int scenario, double *out);
int scenario_get_obj_bound(Model *model, int scenario, double *out);

// ---- Attribute handlers ----

int attr_get_objn(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_objn(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_objn_con(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_objn_con(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_objn_weight(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_objn_weight(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_objn_priority(Model *model, int zero, int start, int count, const int *ind,
                           void *out);
int attr_set_objn_priority(Model *model, int start, int count, const int *ind,
                           const void *values);
int attr_get_objn_reltol(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_objn_reltol(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_objn_abstol(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_objn_abstol(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_objn_name(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_objn_name(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_num_obj(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_num_obj(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_num_obj_passes(Model *model, int zero, int start, int count, const int *ind,
                            void *out);
int attr_get_objn_pass(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_objpass_iter_count(Model *model, int zero, int start, int count, const int *ind,
                                void *out);
int attr_get_objpass_mip_gap(Model *model, int zero, int start, int count, const int *ind,
                             void *out);
int attr_get_objpass_node_count(Model *model, int zero, int start, int count, const int *ind,
                                void *out);
int attr_get_objpass_obj_bound(Model *model, int zero, int start, int count, const int *ind,
                               void *out);
int attr_get_objpass_obj_val(Model *model, int zero, int start, int count, const int *ind,
                             void *out);
int attr_get_objpass_open_node_count(Model *model, int zero, int start, int count,
                                     const int *ind, void *out);
int attr_get_objpass_runtime(Model *model, int zero, int start, int count, const int *ind,
                             void *out);
int attr_get_objpass_status(Model *model, int zero, int start, int count, const int *ind,
                            void *out);
int attr_get_objpass_work(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_objn_val(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_pool_obj_val(Model *model, int zero, int start, int count, const int *ind,
                          void *out);
int attr_get_scen_x(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_scen_obj_bound(Model *model, int zero, int start, int count, const int *ind,
                            void *out);
int attr_get_scen_obj_val(Model *model, int zero, int start, int count, const int *ind,
                          void *out);

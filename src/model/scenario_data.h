// Scenarios of a multi-scenario model: the pending record, the setters and
// getters behind NumScenarios and the ScenN* attributes, and the apply step
// of the model update.
//
// The model data holds num_scenarios rows in each of scen.lb, scen.ub,
// scen.obj (width: column capacity) and scen.rhs (width: row capacity),
// default 1e101 (the scenario keeps the base model's value), and one owned
// name copy per scenario in scen.name (null for none).  Scenario edits wait
// in ScenarioPending, whose rows default to 2e101 (untouched by this
// update); an entry of 1e101 there takes a scenario's change back.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct Model;
struct RowStore;

// Value of an unchanged entry in the model data.
constexpr double SCENARIO_BASE_VALUE = 1e101;
// Value of an entry not touched by the pending record.
constexpr double SCENARIO_UNTOUCHED = 2e101;
// Largest scenario count accepted.
constexpr int32_t SCENARIO_MAX_COUNT = 2000000000;

// The four stores of a scenario, in this order.
enum : int { SCEN_LB = 0, SCEN_UB = 1, SCEN_OBJ = 2, SCEN_RHS = 3, SCEN_NUM_STORES = 4 };

struct ScenarioPending {
    int32_t count;      // the scenario count after the next update
    int32_t capacity;   // rows of the stores and entries of changed / names
    int32_t var_width;  // width of the three variable stores
    int32_t con_width;  // width of the rhs store
    EnvArray<int32_t> changed;  // per scenario: nonzero when edited
    RowStore *stores[SCEN_NUM_STORES];
    EnvArray<char *> names;  // owned copies; null when not set
};

// Makes the pending record ready for n scenarios (-1: the applied count)
// and widens its stores to the pending variable and constraint counts.
int scenario_pending_ensure(Model *model, int32_t n);
// Scenario ScenarioNumber's values of one store, read from the applied data
// (1e101 where the scenario keeps the base value).  A negative count reads
// every element from 0.
int scenario_get_changes(Model *model, int store, int start, int count, const int *ind,
                         double *out);
// Writes into the pending row of scenario ScenarioNumber: bounds at or
// beyond 1e20 in magnitude become +-1e30, objective and rhs values are
// clamped to +-1e100, 1e101 is kept.  A failure empties the pending update.
int scenario_set_changes(Model *model, int store, int start, int count, const int *ind,
                         const double *values);
// The same for the given scenario instead of ScenarioNumber's, for the
// library's own writers (readers, copies): ScenarioNumber is not touched.
int scenario_set_changes_at(Model *model, int scenario, int store, int start, int count,
                            const int *ind, const double *values);
int scenario_set_name(Model *model, const char *name);
int scenario_set_name_at(Model *model, int scenario, const char *name);
// NumScenarios; a negative or too large count is logged and ignored.
int scenario_set_count(Model *model, int count);
// The scenario count after the next update.
int32_t scenario_count_after_update(const Model *model);
// The scenario count of the model data (0 when negative or without data).
int32_t scenario_applied_count(const Model *model);
// ScenarioNumber must lie below count, else 10008 with a forced message
// chosen by the count after the next update: "Value of parameter
// ScenarioNumber is larger than the number of scenarios" when it is not 0,
// else "It isn't a multi-scenario model".  Getters pass the applied count,
// setters the count after the next update.
int scenario_check_number(Model *model, int32_t count);
// The same test for a given scenario number.
int scenario_check_index(Model *model, int scenario, int32_t count);
// The model update's scenario step (scenario_apply_prepare, _commit and
// _release) is declared in model/multi_model_data.h.

// Attribute handlers (NumScenarios, ScenNLB, ScenNUB, ScenNObj, ScenNRHS,
// ScenNName).  They check ScenarioNumber against the scenario count (10008).
int attr_get_num_scenarios(Model *model, int, int, int, const int *, void *out);
int attr_set_num_scenarios(Model *model, int, int, const int *, const void *values);
int attr_get_scen_lb(Model *model, int, int start, int count, const int *ind, void *out);
int attr_get_scen_ub(Model *model, int, int start, int count, const int *ind, void *out);
int attr_get_scen_obj(Model *model, int, int start, int count, const int *ind, void *out);
int attr_get_scen_rhs(Model *model, int, int start, int count, const int *ind, void *out);
int attr_set_scen_lb(Model *model, int start, int count, const int *ind, const void *values);
int attr_set_scen_ub(Model *model, int start, int count, const int *ind, const void *values);
int attr_set_scen_obj(Model *model, int start, int count, const int *ind, const void *values);
int attr_set_scen_rhs(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_scen_name(Model *model, int, int, int, const int *, void *out);
int attr_set_scen_name(Model *model, int, int, const int *, const void *values);

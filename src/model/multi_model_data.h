// Multi-objective and multi-scenario data of a model, as far as the model
// store creates, changes and releases it.
//
// A model becomes multi-objective when NumObj is set: the model data then
// holds num_obj objectives, each with a coefficient row in objn.rows (the
// coefficients as the user gives them, not multiplied by ModelSense), a
// constant, weight, priority, relative and absolute tolerance and a name.
// Objective 0 is the model's own objective: its row follows Obj and its
// constant ObjCon, and setting it through the multi-objective interface
// changes Obj and ObjCon as well.
//
// Like every other edit, the settings of objective ObjNumber are recorded in
// the pending record (MultiObjPending) and reach the model data at the next
// update, in two steps: multiobj_apply_prepare checks and reserves, and
// multiobj_apply_commit writes without failing.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct RowStore;
struct UpdateContext;
struct ScenarioPending;

// Values of a new objective.
constexpr double MULTIOBJ_DEFAULT_WEIGHT = 1.0;
constexpr int32_t MULTIOBJ_DEFAULT_PRIORITY = 0;
constexpr double MULTIOBJ_DEFAULT_RELTOL = 0.0;
constexpr double MULTIOBJ_DEFAULT_ABSTOL = 1e-6;
// Largest objective count NumObj accepts.
constexpr int32_t MULTIOBJ_MAX_OBJECTIVES = 2000000000;
// Entries of the pending coefficient rows that hold this value leave the
// objective's coefficient unchanged (values set are clipped to +-1e100).
constexpr double MULTIOBJ_COEF_UNCHANGED = 1e101;

// Bits of MultiObjPending::given: which settings of an objective are pending.
enum : uint32_t {
    MULTIOBJ_GIVEN_CON = 0x1,
    MULTIOBJ_GIVEN_WEIGHT = 0x2,
    MULTIOBJ_GIVEN_PRIORITY = 0x4,
    MULTIOBJ_GIVEN_RELTOL = 0x8,
    MULTIOBJ_GIVEN_ABSTOL = 0x10,
    MULTIOBJ_GIVEN_NAME = 0x20,
};

// The pending multi-objective changes of a model (PendingUpdate::multiobj).
struct MultiObjPending {
    int32_t num_obj;    // the objective count after the next update
    int32_t cap;        // entries of the per-objective arrays below
    RowStore *coefs;    // num_obj rows of pending coefficients, default MULTIOBJ_COEF_UNCHANGED
    uint32_t *given;    // MULTIOBJ_GIVEN_ bits per objective
    double *con;
    double *weight;
    int32_t *priority;
    double *reltol;
    double *abstol;
    char **name;        // owned copies; null for no name
};

// What multiobj_apply_prepare reserves for multiobj_apply_commit.
struct MultiObjApply;

// ---- Model data ----

// Releases the per-objective arrays and the row store of objective vectors
// and clears multiobj_flag, num_obj and the two further objective counts.
void multiobj_free_model_data(Env *env, ModelData *data);
// With a positive scenario capacity releases the four per-scenario row
// stores and the names; then clears num_scenarios and the capacity.
void scenario_free_model_data(Env *env, ModelData *data);

// ---- Pending record ----

void multiobj_pending_free(Env *env, MultiObjPending **handle);
void scenario_pending_free(Env *env, ScenarioPending **handle);

// NumObj.  A negative number or one above 2,000,000,000 is logged and
// ignored (0).  Otherwise the pending record is made (sized for the number),
// pending settings of objectives at or above the number are dropped and the
// number becomes the pending objective count.  0 or 10001; a failure empties
// the whole pending record.
int multiobj_set_num_obj(Model *model, int number);

// Makes the values set next for objective ObjNumber replace its whole
// coefficient vector: resets the pending vector and, when the objective
// exists in the model data, records 0 for every variable that has a
// coefficient in it (for a remote model for every variable).  0, 10001 or
// 10008; a failure empties the whole pending record.
int multiobj_pending_clear_objective(Model *model);

// The settings of objective ObjNumber (the attributes ObjN, ObjNCon,
// ObjNWeight, ObjNPriority, ObjNRelTol, ObjNAbsTol, ObjNName), recorded in
// the pending record.  ObjNumber must lie below the objective count after
// the next update (10008, "Value of parameter ObjNumber is larger than the
// number of objectives").  Doubles may not be NaN (10003).  Every failure
// empties the whole pending record.
//
// ObjN: element i is variable list[i], or start + i without a list; a
// negative count stands for every addressable variable.  Variables must be
// addressable (the model data's and the visible pending ones; 10006);
// values are clipped to +-1e100.
int multiobj_set_objn(Model *model, int start, int count, const int *list, const double *values);
int multiobj_set_con(Model *model, double value);
int multiobj_set_weight(Model *model, double value);
int multiobj_set_priority(Model *model, int value);
int multiobj_set_reltol(Model *model, double value);
int multiobj_set_abstol(Model *model, double value);
// A null or empty name removes the objective's name; 10003 for a name of
// more than 255 characters.
int multiobj_set_name(Model *model, const char *name);
// The same settings of objective index instead of ObjNumber's, for the
// library's own writers (copies): ObjNumber is not touched.
int multiobj_set_objn_at(Model *model, int index, int start, int count, const int *list,
                         const double *values);
int multiobj_set_con_at(Model *model, int index, double value);
int multiobj_set_weight_at(Model *model, int index, double value);
int multiobj_set_priority_at(Model *model, int index, int value);
int multiobj_set_reltol_at(Model *model, int index, double value);
int multiobj_set_abstol_at(Model *model, int index, double value);
int multiobj_set_name_at(Model *model, int index, const char *name);

// The objective count after the next update: the pending count while the
// model has a pending multi-objective record, else the model data's.
int32_t multiobj_count_after_update(const Model *model);

// ---- Update ----

// Checks and reserves everything the pending multi-objective changes need.
// `width` is the number of variable slots the objective rows must have
// after the update (the model data's column capacity once every earlier
// prepare step grew it).  The model data's content is not changed; an
// existing objective row store may be widened and its open row written
// back.  0 or 10001.
int multiobj_apply_prepare(Model *model, int32_t width, MultiObjApply **out);
// Writes the pending changes into the model data (objective count,
// coefficient rows, constants, weights, priorities, tolerances, names; Obj
// and ObjCon for objective 0) and releases the reservation.
void multiobj_apply_commit(Model *model, MultiObjApply **handle);
void multiobj_apply_release(Env *env, MultiObjApply **handle);

// What scenario_apply_prepare reserves for scenario_apply_commit.
struct ScenarioApply;

// Checks and reserves everything the pending scenario changes need: the
// merged row of every changed scenario row, the row and name arrays of a
// new scenario count, or the stores of a model data without scenarios.  An
// existing store may be widened and a row read written back; the content
// of the model data is not changed.  0 or 10001.  Runs after the capacity
// growth of the update, so that new stores are as wide as the columns.
int scenario_apply_prepare(Model *model, ScenarioApply **out);
// Installs the scenario count, the rows and the names, frees the pending
// scenario record and releases the reservation.
void scenario_apply_commit(Model *model, ScenarioApply **handle);
void scenario_apply_release(Env *env, ScenarioApply **handle);

// Variable deletions at update: coefficients of deleted variables leave
// every objective row, the others follow uc->var_map.  Nothing can refuse.
int update_renumber_multiobj_prepare(UpdateContext *uc);
void update_renumber_multiobj_commit(UpdateContext *uc);

// multiobj_count_priority_levels, which the update driver calls, is
// declared in model/update.h.

// Handlers of the attributes selected by ObjNumber, ObjPassNumber and
// ScenarioNumber: the objective data of a multi-objective model, the
// per-pass results of its optimization, objective values at the selected
// solution, and the per-scenario results of a multi-scenario optimization.
#include "model/multiobj_attrs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "model/change_elements.h"
#include "model/model.h"
#include "model/multi_model_data.h"
#include "model/scenario_data.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "model/solution_query.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/row_store.h"

namespace {

// Serves the attribute handlers whose element is picked by an environment parameter rather than by
// an index. Getters check the selector against the applied model data and then read an array of
// it, falling back to a default when that array is absent; setters check against the count after
// the next update and hand the value to the multiobj_set_* functions. Pass and scenario results
// sit in two blocks hung on the model's MipResult, which the two *_make functions must create
// before a producer can fill them. Objective values at a solution are computed on demand from a
// temporary copy of the solution. Scenario values are stored in minimization form and get their
// sign only in the attribute handlers at the end.
constexpr const char *MSG_OBJ_NUMBER =
    "Value of parameter ObjNumber is larger than the number of objectives";
constexpr const char *MSG_NOT_MULTIOBJ = "It isn't a multi-objective model";
constexpr const char *MSG_PASS_NOT_PROCESSED = "Requested optimization pass was not processed";
constexpr const char *MSG_OBJ_NOT_PROCESSED = "Requested objective function was not processed";
constexpr const char *MSG_NO_SOLUTION = "No solution available";

// Returns the code it was given, so a caller can record the message and leave in one statement.
int refuse(Model *model, int code, const char *message) {
    set_model_error(model, code, 1, "%s", message);
    return code;
}

// The objective count of the model data.
int32_t applied_num_obj(const Model *model) {
    // Gives 0 for a model without data, so an index check against this count also proves that
    // model->data is not null. A negative stored count is treated as 0 too.
    return model->data != nullptr ? std::max(model->data->num_obj, 0) : 0;
}

// Whether the model's objectives were defined through the multi-objective
// attributes.
bool model_is_multiobj(const Model *model) {
    // Tests the flag and not the count, so a model can have applied objectives and still not count
    // as multi-objective here.
    return model->data != nullptr && model->data->multiobj_flag > 0;
}

// ObjNumber must name an applied objective.
int objn_check_get(Model *model) {
    const int32_t i = model->env->pv.ObjNumber;
    const int32_t n = applied_num_obj(model);
    if (i >= 0 && i < n) return 0;
    // With no applied objectives no ObjNumber could succeed, so the message then speaks of the
    // model instead of the parameter.
    return refuse(model, ERR_VALUE_OUT_OF_RANGE, n != 0 ? MSG_OBJ_NUMBER : MSG_NOT_MULTIOBJ);
}

// ObjNumber must name an objective of the model after the next update.
int objn_check_set(Model *model) {
    const int32_t i = model->env->pv.ObjNumber;
    // Counting pending changes lets a caller raise the number of objectives and fill in the new
    // ones before any update. With 1 applied and 3 pending objectives, ObjNumber 2 passes here but
    // is refused by objn_check_get.
    if (i >= 0 && i < multiobj_count_after_update(model)) return 0;
    return refuse(model, ERR_VALUE_OUT_OF_RANGE, MSG_OBJ_NUMBER);
}

// Makes the model's MipResult when absent and frees the result block held
// in `member` of it.
template <typename T>
int mip_result_block_clear(Model *model, T *MipResult::*member) {
    // The member access below needs a record to exist, so an empty one is made first and a failure
    // to make it ends the call.
    if (model->mip_result == nullptr) {
        KSM_TRY(mip_result_set(model, nullptr));
    }
    // The old block goes before its replacement is allocated. If that allocation then fails, the
    // earlier results are already gone.
    env_free_clear(model->env, model->mip_result->*member);
    return 0;
}

// Rounds a byte offset up to a multiple of 8.
size_t align8(size_t bytes) { return (bytes + 7) & ~size_t(7); }

// Solution `number` of the pool, in an array of NumVars values that the
// caller frees.  10001 or 10005 with "No solution available".
int numbered_solution(Model *model, int number, double **out) {
    *out = nullptr;
    // Both are needed below: the data for the variable count, the MipResult for the number of
    // solutions.
    if (model->data == nullptr || model->mip_result == nullptr)
        return refuse(model, ERR_DATA_NOT_AVAILABLE, MSG_NO_SOLUTION);
    const int32_t n = model->data->num_vars;
    // At least one value is requested, so a model without variables still hands its caller a real
    // array to free.
    double *x = static_cast<double *>(
        env_malloc(model->env, sizeof(double) * size_t(std::max(n, 1))));
    if (x == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    if (n > 0) KSM_TRY_GOTO(solution_values_at(model, number, 0, n, nullptr, x));
    // Without variables there are no values to fetch, so the fetch above cannot report a missing
    // solution. This test does it instead and accepts only number 0, and only when a solution is
    // stored; with sol_count 2, number 1 is still refused.
    if (n == 0 && (model->mip_result->sol_count < 1 || number != 0))
        KSM_TRY_GOTO(ERR_DATA_NOT_AVAILABLE);
    *out = x;
    return 0;

// Reached only on failure, so the array is freed here and *out stays null. Missing data gets the
// forced message; other codes pass through unchanged.
cleanup:
    env_free(model->env, x);
    if (rc == ERR_DATA_NOT_AVAILABLE) return refuse(model, rc, MSG_NO_SOLUTION);
    return rc;
}

// The solution selected by SolutionNumber, as numbered_solution.
int selected_solution(Model *model, double **out) {
    return numbered_solution(model, model->env->pv.SolutionNumber, out);
}

// A scalar per-objective value of the model data; `fallback` when the
// array is absent.
template <typename T>
int objn_scalar(Model *model, T *MultiObjData::*member, T fallback, void *out) {
    // Success guarantees that model->data exists and that ObjNumber is below the objective count,
    // which the unguarded accesses below rely on.
    KSM_TRY(objn_check_get(model));
    const T *values = model->data->objn.*member;
    *static_cast<T *>(out) = values != nullptr ? values[model->env->pv.ObjNumber] : fallback;
    return 0;
}

// A per-pass value of the pass results.
template <typename T>
int objpass_value(Model *model, T *MultiObjPassResults::*member, void *out) {
    int32_t pass = -1;
    // Success also means the pass block exists and the index lies inside its per-pass arrays, so
    // the result is used below without a null test.
    KSM_TRY(multiobj_pass_check(model, &pass));
    *static_cast<T *>(out) = (multiobj_pass_results(model)->*member)[pass];
    return 0;
}

}  // namespace

// ---- Result blocks ----

MultiObjPassResults *multiobj_pass_results(const Model *model) {
    // Null covers two cases, no MipResult at all and a MipResult without this block, and callers
    // do not tell them apart.
    return model->mip_result != nullptr ? model->mip_result->multiobj_passes : nullptr;
}

ScenarioResults *scenario_results(const Model *model) {
    return model->mip_result != nullptr ? model->mip_result->scenarios : nullptr;
}

// Builds the record and its arrays as one allocation, so a single free of the record releases
// everything and the array pointers must never be freed on their own.
int multiobj_pass_results_make(Model *model, int32_t num_obj, int32_t num_passes,
                               MultiObjPassResults **out) {
    if (out != nullptr) *out = nullptr;
    if (num_obj < 0 || num_passes < 0) return ERR_INVALID_ARGUMENT;
    KSM_TRY(mip_result_block_clear(model, &MipResult::multiobj_passes));
    // Header, eight double arrays per pass, then the two int arrays.
    const size_t head = align8(sizeof(MultiObjPassResults));
    // For 2 objectives and 3 passes this is 8 * 3 * 8 = 192 bytes of doubles, and the integers
    // below take (2 + 3) * 4 = 20 bytes.
    const size_t doubles = size_t(8) * size_t(num_passes) * sizeof(double);
    const size_t ints = (size_t(num_obj) + size_t(num_passes)) * sizeof(int32_t);
    // Zeroed memory gives every per-pass value and status its initial 0; only objn_pass needs
    // another start value.
    char *block = static_cast<char *>(env_calloc(model->env, 1, head + doubles + ints));
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    MultiObjPassResults *r = reinterpret_cast<MultiObjPassResults *>(block);
    r->num_obj = num_obj;
    r->num_passes = num_passes;
    double *d = reinterpret_cast<double *>(block + head);
    // The number of entries must agree with the factor 8 in the size computation. A new double
    // array needs both changed, or the integers would run past the end of the block.
    double **arrays[8] = {&r->iter_count, &r->mip_gap,         &r->node_count, &r->obj_bound,
                          &r->obj_val,    &r->open_node_count, &r->runtime,    &r->work};
    for (double **a : arrays) {
        *a = d;
        d += num_passes;
    }
    // The integers come last because they need less alignment than doubles; placed earlier, an odd
    // number of them would misalign what follows.
    r->objn_pass = reinterpret_cast<int32_t *>(d);
    r->status = r->objn_pass + num_obj;
    // Pass 0 is a real pass, so the zero left by the allocation could not stand for "not
    // optimized".
    for (int32_t k = 0; k < num_obj; k++) r->objn_pass[k] = -1;
    // The block is attached only once it is fully set up. From here the MipResult owns it, and
    // *out is merely a borrowed pointer.
    model->mip_result->multiobj_passes = r;
    if (out != nullptr) *out = r;
    return 0;
}

// Lays out one block with a row of num_vars values per scenario. For 2 scenarios and 3 variables,
// 32 bytes of values and bounds and, with 8-byte pointers, 16 bytes of pointers come before 6
// cells, and x[1] starts at cell 3.
int scenario_results_make(Model *model, int32_t count, int32_t num_vars, ScenarioResults **out) {
    if (out != nullptr) *out = nullptr;
    if (count < 0 || num_vars < 0) return ERR_INVALID_ARGUMENT;
    // Header, the objective values and bounds, the vector pointers, then
    // the vectors.
    const size_t head = align8(sizeof(ScenarioResults));
    const size_t values = 2 * size_t(count) * sizeof(double);
    const size_t pointers = size_t(count) * sizeof(double *);
    const size_t cells = size_t(count) * size_t(num_vars);
    // Written as a division so that the test itself cannot wrap around. It runs before the old
    // block is cleared, so a size refused here leaves the existing results in place.
    if (cells > (SIZE_MAX - head - values - pointers) / sizeof(double)) return ERR_OUT_OF_MEMORY;
    KSM_TRY(mip_result_block_clear(model, &MipResult::scenarios));
    // This memory is not zeroed, so each field and each cell has to be written below.
    char *block = static_cast<char *>(
        env_malloc(model->env, head + values + pointers + cells * sizeof(double)));
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    ScenarioResults *r = reinterpret_cast<ScenarioResults *>(block);
    r->count = count;
    r->num_vars = num_vars;
    r->obj_val = reinterpret_cast<double *>(block + head);
    r->obj_bound = r->obj_val + count;
    r->x = reinterpret_cast<double **>(block + head + values);
    double *vectors = reinterpret_cast<double *>(block + head + values + pointers);
    for (int32_t s = 0; s < count; s++) {
        // In minimization form, plus infinity for the value and minus infinity for the bound claim
        // nothing about the scenario.
        r->obj_val[s] = MODEL_INFINITY;
        r->obj_bound[s] = -MODEL_INFINITY;
        r->x[s] = vectors + size_t(s) * size_t(num_vars);
    }
    // Fills all rows in one sweep, which works because they are contiguous.
    for (size_t k = 0; k < cells; k++) vectors[k] = MODEL_UNDEFINED;
    model->mip_result->scenarios = r;
    if (out != nullptr) *out = r;
    return 0;
}

// ---- Multi-objective passes ----

int multiobj_pass_check(Model *model, int32_t *pass) {
    const Env *env = model->env;
    const int32_t i = env->pv.ObjNumber;
    const MultiObjPassResults *r = multiobj_pass_results(model);
    int32_t p = env->pv.ObjPassNumber;
    // ObjPassNumber -1 asks for the pass that optimized objective ObjNumber. With objn_pass {0, 2}
    // and ObjNumber 1, p becomes 2. An objective that was not optimized leaves p at -1, which the
    // range test below rejects.
    if (p == -1 && r != nullptr && i >= 0 && i < r->num_obj && r->num_passes > 0)
        p = r->objn_pass[i];
    if (model_is_multiobj(model) && r != nullptr && p >= 0 && p < r->num_passes) {
        *pass = p;
        return 0;
    }
    // The reasons are tried from the most general to the most specific, and the default stands
    // when none of them applies, for instance when there are no pass results and ObjPassNumber is
    // -1.
    const char *message = MSG_OBJ_NOT_PROCESSED;
    if (!model_is_multiobj(model))
        message = MSG_NOT_MULTIOBJ;
    else if (env->pv.ObjPassNumber >= 0)
        message = MSG_PASS_NOT_PROCESSED;
    else if (r != nullptr && i >= r->num_obj)
        message = MSG_OBJ_NUMBER;
    return refuse(model, ERR_DATA_NOT_AVAILABLE, message);
}

// ---- Objective values at the selected solution ----

int multiobj_get_objn_val(Model *model, double *out) {
    *out = MODEL_UNDEFINED;
    if (model->data == nullptr || model->mip_result == nullptr)
        return refuse(model, ERR_DATA_NOT_AVAILABLE, MSG_NO_SOLUTION);
    int rc = 0;
    const int32_t k = model->env->pv.ObjNumber;
    // Tested before the solution is fetched, so no array has to be freed on this path.
    if (k < 0 || k >= applied_num_obj(model))
        return refuse(model, ERR_DATA_NOT_AVAILABLE, "Out of range for parameter value of ObjNumber");
    double *x = nullptr;
    // From here x belongs to this function and has to be freed on every way out.
    KSM_TRY(selected_solution(model, &x));
    const ModelData *d = model->data;
    const int32_t i = model->env->pv.ObjNumber;
    // Sums the constant and the row's products: a constant of 5 and a coefficient of 2 on a
    // variable at 3 give 5 + 2 * 3 = 11. If the row is absent, len stays 0 and the constant alone
    // is the value.
    double value = d->objn.con != nullptr ? d->objn.con[i] : 0.0;
    int32_t len = 0, *index = nullptr;
    double *coef = nullptr;
    if (d->objn.rows != nullptr && i < d->objn.rows->row_count)
        rc = row_store_get_row(model->env, d->objn.rows, i, &len, &index, &coef);
    if (rc == 0) {
        // Entries for variables at or beyond num_vars are skipped, because x holds just num_vars
        // values.
        for (int32_t k = 0; k < len; k++)
            if (index[k] < d->num_vars) value += coef[k] * x[index[k]];
        *out = value;
    }
    // Runs whether or not the row could be read; in the failing case *out still holds
    // MODEL_UNDEFINED.
    env_free(model->env, x);
    return rc;
}

int pool_get_obj_val(Model *model, double *out) {
    return pool_get_obj_val_at(model, model->env->pv.SolutionNumber, out);
}

int pool_get_obj_val_at(Model *model, int number, double *out) {
    *out = MODEL_UNDEFINED;
    double *x = nullptr;
    // Having succeeded, this call also proves that model->data exists, which the sign step at the
    // end depends on.
    KSM_TRY(numbered_solution(model, number, &x));
    double value = 0.0;
    // The result is multiplied by the model sense afterwards, so with model_sense -1 a computed -7
    // is reported as 7. Any sense other than -1 leaves it unchanged.
    int rc = solution_objective_value(model, x, &value);
    env_free(model->env, x);
    if (rc != 0) return rc;
    *out = value * (model->data->model_sense == -1 ? -1.0 : 1.0);
    return 0;
}

// ---- Scenario results ----

namespace {

// The model must have scenarios (10005) and `scenario` must be one of them
// (10008).
int scenario_result_check(Model *model, int scenario) {
    const ModelData *d = model->data;
    // Checks against the scenario count of the model data. The result block carries its own count,
    // so callers compare with that as well before they index it.
    if (d == nullptr || d->num_scenarios <= 0) return ERR_DATA_NOT_AVAILABLE;
    if (scenario < 0 || scenario >= d->num_scenarios) return ERR_VALUE_OUT_OF_RANGE;
    return 0;
}

}  // namespace

int scenario_get_x(Model *model, int scenario, int start, int count, const int *ind,
                   double *out) {
    KSM_TRY(scenario_result_check(model, scenario));
    const ScenarioResults *r = scenario_results(model);
    // A null vector marks a scenario without a solution, even though the block exists and covers
    // that scenario.
    if (r == nullptr || scenario >= r->count || r->x[scenario] == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    ElementList list = element_list(start, count, ind, model->data->num_vars);
    const double *x = r->x[scenario];
    for (int k = 0; k < list.count; k++) {
        const int j = element_at(list, k);
        // The vector has the length recorded with the results, which may differ from the model's
        // current variable count. With 5 recorded values, variable 6 reads as MODEL_UNDEFINED
        // instead of running past the vector.
        out[k] = j >= 0 && j < r->num_vars ? x[j] : MODEL_UNDEFINED;
    }
    return 0;
}

int scenario_get_obj_val(Model *model, int scenario, double *out) {
    *out = MODEL_UNDEFINED;
    KSM_TRY(scenario_result_check(model, scenario));
    // A missing MipResult is an error, whereas a MipResult without an entry for this scenario
    // succeeds with MODEL_INFINITY.
    if (model->mip_result == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const ScenarioResults *r = scenario_results(model);
    *out = r != nullptr && scenario < r->count ? r->obj_val[scenario] : MODEL_INFINITY;
    return 0;
}

int scenario_get_obj_bound(Model *model, int scenario, double *out) {
    *out = MODEL_UNDEFINED;
    KSM_TRY(scenario_result_check(model, scenario));
    // The bound the run proved for the scenario; without one, none is
    // known.
    const ScenarioResults *r = scenario_results(model);
    const double bound = r != nullptr && scenario < r->count && r->obj_bound[scenario] > -MODEL_INFINITY
                             ? r->obj_bound[scenario]
                             : MODEL_INFINITY;
    double objective = MODEL_UNDEFINED;
    int rc = scenario_get_obj_val(model, scenario, &objective);
    // An unavailable or undefined objective must not limit the result, so it counts as infinity.
    // Otherwise the smaller of the two is returned: a bound of 12.5 with an objective of 12 gives
    // 12.
    if (rc == ERR_DATA_NOT_AVAILABLE || (rc == 0 && objective == MODEL_UNDEFINED))
        objective = MODEL_INFINITY;
    else if (rc != 0)
        return rc;
    *out = std::min(bound, objective);
    return 0;
}

// ---- Attribute handlers: objectives ----

int attr_get_objn(Model *model, int, int start, int count, const int *ind, void *out) {
    KSM_TRY(objn_check_get(model));
    ModelData *d = model->data;
    double *dest = static_cast<double *>(out);
    ElementList list = element_list(start, count, ind, d->num_vars);
    RowStore *rows = d->objn.rows;
    const int32_t i = model->env->pv.ObjNumber;
    // An objective whose row has not been stored has only zero coefficients, so this is a normal
    // answer and not an error.
    if (rows == nullptr || i >= rows->row_count) {
        for (int k = 0; k < list.count; k++) dest[k] = 0.0;
        return 0;
    }
    double *dense = nullptr;
    // Opens the row as a dense array so that variables can be looked up in any order. It must be
    // closed again on the same store, and nothing between the two calls may return early.
    KSM_TRY(row_store_open_row(model->env, rows, i, 0, &dense));
    for (int k = 0; k < list.count; k++) {
        const int j = element_at(list, k);
        // The store can be narrower than the model; variables past its width take the store's
        // default value.
        dest[k] = j < rows->width ? dense[j] : rows->default_value;
    }
    row_store_close_row(rows, &dense);
    return 0;
}

int attr_set_objn(Model *model, int start, int count, const int *ind, const void *values) {
    KSM_TRY(objn_check_set(model));
    // The element selection is passed on as it came; this handler checks only the objective number
    // itself.
    return multiobj_set_objn(model, start, count, ind, static_cast<const double *>(values));
}

int attr_get_objn_con(Model *model, int, int, int, const int *, void *out) {
    // A model without an array of constants reports 0 for each objective. The other scalar getters
    // follow the same pattern with their MULTIOBJ_DEFAULT_* value.
    return objn_scalar<double>(model, &MultiObjData::con, 0.0, out);
}

int attr_set_objn_con(Model *model, int, int, const int *, const void *values) {
    KSM_TRY(objn_check_set(model));
    return multiobj_set_con(model, *static_cast<const double *>(values));
}

int attr_get_objn_weight(Model *model, int, int, int, const int *, void *out) {
    return objn_scalar<double>(model, &MultiObjData::weight, MULTIOBJ_DEFAULT_WEIGHT, out);
}

int attr_set_objn_weight(Model *model, int, int, const int *, const void *values) {
    KSM_TRY(objn_check_set(model));
    return multiobj_set_weight(model, *static_cast<const double *>(values));
}

int attr_get_objn_priority(Model *model, int, int, int, const int *, void *out) {
    return objn_scalar<int32_t>(model, &MultiObjData::priority, MULTIOBJ_DEFAULT_PRIORITY, out);
}

int attr_set_objn_priority(Model *model, int, int, const int *, const void *values) {
    KSM_TRY(objn_check_set(model));
    // Priority is the one integer among these scalar settings, so the value is read as int and not
    // as double.
    return multiobj_set_priority(model, *static_cast<const int *>(values));
}

int attr_get_objn_reltol(Model *model, int, int, int, const int *, void *out) {
    return objn_scalar<double>(model, &MultiObjData::reltol, MULTIOBJ_DEFAULT_RELTOL, out);
}

int attr_set_objn_reltol(Model *model, int, int, const int *, const void *values) {
    KSM_TRY(objn_check_set(model));
    return multiobj_set_reltol(model, *static_cast<const double *>(values));
}

int attr_get_objn_abstol(Model *model, int, int, int, const int *, void *out) {
    return objn_scalar<double>(model, &MultiObjData::abstol, MULTIOBJ_DEFAULT_ABSTOL, out);
}

int attr_set_objn_abstol(Model *model, int, int, const int *, const void *values) {
    KSM_TRY(objn_check_set(model));
    return multiobj_set_abstol(model, *static_cast<const double *>(values));
}

int attr_get_objn_name(Model *model, int, int, int, const int *, void *out) {
    KSM_TRY(objn_check_get(model));
    char *const *names = model->data->objn.name;
    // Either the whole array or a single entry may be null, and both cases are reported as an
    // empty string. The caller receives a pointer to the stored name, not a copy, and must not
    // free it.
    const char *name = names != nullptr ? names[model->env->pv.ObjNumber] : nullptr;
    *static_cast<const char **>(out) = name != nullptr ? name : "";
    return 0;
}

int attr_set_objn_name(Model *model, int, int, const int *, const void *values) {
    KSM_TRY(objn_check_set(model));
    // Placed after the selector check, so an invalid ObjNumber is still refused, while a valid one
    // succeeds without storing the name.
    if (model->env->pv.IgnoreNames) return 0;
    return multiobj_set_name(model, *static_cast<const char *const *>(values));
}

// Reports at least 1, so a model with no applied objective data still shows one objective. The
// selector checks use the raw count, so ObjNumber 0 can be refused even though this attribute says
// 1.
int attr_get_num_obj(Model *model, int, int, int, const int *, void *out) {
    *static_cast<int *>(out) = std::max<int32_t>(1, applied_num_obj(model));
    return 0;
}

int attr_set_num_obj(Model *model, int, int, const int *, const void *values) {
    // Works without a selector check because it concerns the number of objectives and not one of
    // them.
    return multiobj_set_num_obj(model, *static_cast<const int *>(values));
}

// ---- Attribute handlers: passes ----

int attr_get_num_obj_passes(Model *model, int, int, int, const int *, void *out) {
    // Being multi-objective but not yet optimized is not an error: without pass results the count
    // is simply 0.
    if (!model_is_multiobj(model)) return refuse(model, ERR_DATA_NOT_AVAILABLE, MSG_NOT_MULTIOBJ);
    const MultiObjPassResults *r = multiobj_pass_results(model);
    *static_cast<int *>(out) = r != nullptr ? r->num_passes : 0;
    return 0;
}

int attr_get_objn_pass(Model *model, int, int, int, const int *, void *out) {
    if (!model_is_multiobj(model)) return refuse(model, ERR_DATA_NOT_AVAILABLE, MSG_NOT_MULTIOBJ);
    const int32_t i = model->env->pv.ObjNumber;
    // The selector is tested against the current model data, but the results may cover fewer
    // objectives. One that they do not cover yields -1, the same as an objective that no pass
    // optimized.
    if (i < 0 || i >= applied_num_obj(model))
        return refuse(model, ERR_VALUE_OUT_OF_RANGE, MSG_OBJ_NUMBER);
    const MultiObjPassResults *r = multiobj_pass_results(model);
    *static_cast<int *>(out) = r != nullptr && i < r->num_obj ? r->objn_pass[i] : -1;
    return 0;
}

int attr_get_objpass_iter_count(Model *model, int, int, int, const int *, void *out) {
    return objpass_value<double>(model, &MultiObjPassResults::iter_count, out);
}

int attr_get_objpass_mip_gap(Model *model, int, int, int, const int *, void *out) {
    return objpass_value<double>(model, &MultiObjPassResults::mip_gap, out);
}

int attr_get_objpass_node_count(Model *model, int, int, int, const int *, void *out) {
    return objpass_value<double>(model, &MultiObjPassResults::node_count, out);
}

int attr_get_objpass_obj_bound(Model *model, int, int, int, const int *, void *out) {
    return objpass_value<double>(model, &MultiObjPassResults::obj_bound, out);
}

int attr_get_objpass_obj_val(Model *model, int, int, int, const int *, void *out) {
    return objpass_value<double>(model, &MultiObjPassResults::obj_val, out);
}

int attr_get_objpass_open_node_count(Model *model, int, int, int, const int *, void *out) {
    return objpass_value<double>(model, &MultiObjPassResults::open_node_count, out);
}

int attr_get_objpass_runtime(Model *model, int, int, int, const int *, void *out) {
    return objpass_value<double>(model, &MultiObjPassResults::runtime, out);
}

int attr_get_objpass_status(Model *model, int, int, int, const int *, void *out) {
    // The only per-pass attribute with 32-bit integers; the template argument decides how many
    // bytes are written to the caller's buffer.
    return objpass_value<int32_t>(model, &MultiObjPassResults::status, out);
}

int attr_get_objpass_work(Model *model, int, int, int, const int *, void *out) {
    return objpass_value<double>(model, &MultiObjPassResults::work, out);
}

// ---- Attribute handlers: objective values ----

int attr_get_objn_val(Model *model, int, int, int, const int *, void *out) {
    return multiobj_get_objn_val(model, static_cast<double *>(out));
}

int attr_get_pool_obj_val(Model *model, int, int, int, const int *, void *out) {
    return pool_get_obj_val(model, static_cast<double *>(out));
}

// ---- Attribute handlers: scenario results ----

int attr_get_scen_x(Model *model, int, int start, int count, const int *ind, void *out) {
    // Validates ScenarioNumber against the applied scenarios before it is used as an index;
    // scenario_get_x repeats a range test without setting a message of its own.
    KSM_TRY(scenario_check_number(model, scenario_applied_count(model)));
    return scenario_get_x(model, model->env->pv.ScenarioNumber, start, count, ind,
                          static_cast<double *>(out));
}

int attr_get_scen_obj_bound(Model *model, int, int, int, const int *, void *out) {
    KSM_TRY(scenario_check_number(model, scenario_applied_count(model)));
    double *value = static_cast<double *>(out);
    int rc = scenario_get_obj_bound(model, model->env->pv.ScenarioNumber, value);
    // Turns the stored minimization form into the user's sense, so for a maximization model 12
    // becomes -12 and an infinite bound becomes minus infinity. On failure the value is left as it
    // was, keeping the undefined marker unsigned.
    if (rc == 0) *value *= model->data->model_sense == -1 ? -1.0 : 1.0;
    return rc;
}

int attr_get_scen_obj_val(Model *model, int, int, int, const int *, void *out) {
    KSM_TRY(scenario_check_number(model, scenario_applied_count(model)));
    double *value = static_cast<double *>(out);
    int rc = scenario_get_obj_val(model, model->env->pv.ScenarioNumber, value);
    // The sign is applied here and not in scenario_get_obj_val, because scenario_get_obj_bound
    // compares that function's result with a bound in minimization form.
    if (rc == 0) *value *= model->data->model_sense == -1 ? -1.0 : 1.0;
    return rc;
}

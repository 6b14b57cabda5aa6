// Scenario data: pending record, setters, getters and the update step.
#include "multi/scenario_data.h"

#include <cstring>

#include "model/change_elements.h"
#include "model/model.h"
#include "model/pending.h"
#include "multi/multi_model_data.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/row_store.h"

namespace {

// Keeps scenario changes in two layers: setters write to a pending record, and
// scenario_apply_pending merges that record into the model data and releases it. The getters read
// the applied layer only, so a new value shows up after the update. Each layer has four row stores
// with one row per scenario; the right-hand-side store has a column per constraint, the others a
// column per variable. Pending rows are filled with SCENARIO_UNTOUCHED and applied rows with
// SCENARIO_BASE_VALUE, which separates "no change requested" from "same as the base model". The
// ScenarioNumber parameter selects the row for reads and writes.
constexpr int SCENARIO_NAME_LIMIT = 255;

// The caller's pointer is replaced only on success, so on failure its old value stays in place.
// Growing from 2 to 5 entries clears entries 2 to 4 and keeps the first two.
template <typename T>
int grow_zeroed(Env *env, T *&array, int32_t old_n, int32_t new_n) {
    if (new_n <= 0) return 0;
    T *grown = static_cast<T *>(env_realloc(env, array, size_t(new_n) * sizeof(T)));
    if (grown == nullptr) return ERR_OUT_OF_MEMORY;
    if (new_n > old_n) std::memset(grown + (old_n > 0 ? old_n : 0), 0,
                                   size_t(new_n - (old_n > 0 ? old_n : 0)) * sizeof(T));
    array = grown;
    return 0;
}

// A null name still gives an allocated copy. The update step takes a null pointer to mean that no
// name was set, so a request to remove a name needs a real string.
char *copy_name(Env *env, const char *name) {
    if (name == nullptr) name = "";
    size_t len = std::strlen(name);
    char *copy = static_cast<char *>(env_malloc(env, len + 1));
    if (copy != nullptr) std::memcpy(copy, name, len + 1);
    return copy;
}

// Clears all pending edits of the model, not only the scenario part, and hands rc back so that
// callers can return it directly.
int setter_fail(Model *model, int rc) {
    if (model->pending != nullptr) pending_update_clear(model->env, model->pending);
    return rc;
}

RowStore *data_store(ModelData *d, int store) {
    switch (store) {
    case SCEN_LB: return d->scen_lb;
    case SCEN_UB: return d->scen_ub;
    case SCEN_OBJ: return d->scen_obj;
    default: return d->scen_rhs;
    }
}

// Gives the address of the field, which row_store_create needs to fill in a new store; data_store
// gives the store itself.
RowStore **data_store_slot(ModelData *d, int store) {
    switch (store) {
    case SCEN_LB: return &d->scen_lb;
    case SCEN_UB: return &d->scen_ub;
    case SCEN_OBJ: return &d->scen_obj;
    default: return &d->scen_rhs;
    }
}

double transform(int store, double v) {
    // The marker for the base value must pass untouched, so it is tested before any clipping.
    if (v == SCENARIO_BASE_VALUE) return v;
    if (store == SCEN_LB || store == SCEN_UB) {
        // Bounds count as infinite from 1e20 on: 5e20 becomes MODEL_INF_BOUND and 3.0 stays.
        // Objective and right-hand-side values are clipped only beyond MODEL_INFINITY.
        if (v >= 1e20) return MODEL_INF_BOUND;
        if (v <= -1e20) return -MODEL_INF_BOUND;
        return v;
    }
    if (v > MODEL_INFINITY) return MODEL_INFINITY;
    if (v < -MODEL_INFINITY) return -MODEL_INFINITY;
    return v;
}

}  // namespace

int32_t scenario_applied_count(const Model *model) {
    const ModelData *d = model->data;
    return d != nullptr && d->num_scenarios > 0 ? d->num_scenarios : 0;
}

// Getters pass the applied count and setters the count after the update, so a scenario that is
// still pending can be written but not yet read.
int scenario_check_number(Model *model, int32_t count) {
    const int s = model->env->pv.ScenarioNumber;
    if (s >= 0 && s < count) return 0;
    // The message depends on the count after the update, even for a getter. With 2 scenarios
    // pending and none applied, a read fails with the "larger than" text.
    set_model_error(model, ERR_VALUE_OUT_OF_RANGE, 1, "%s",
                    scenario_count_after_update(model) != 0
                        ? "Value of parameter ScenarioNumber is larger than the number of scenarios"
                        : "It isn't a multi-scenario model");
    return ERR_VALUE_OUT_OF_RANGE;
}

void scenario_pending_free(Env *env, ScenarioPending **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    ScenarioPending *sp = *handle;
    for (RowStore *&store : sp->stores) row_store_free(env, &store);
    if (sp->names != nullptr) {
        // Runs to the capacity, the allocated length of the names array, which may be larger than
        // the count.
        for (int32_t i = 0; i < sp->capacity; i++) env_free(env, sp->names[i]);
    }
    env_free(env, sp->names);
    env_free(env, sp->changed);
    env_free(env, sp);
    *handle = nullptr;
}

int32_t scenario_count_after_update(const Model *model) {
    const PendingUpdate *p = model->pending;
    // A pending record wins even when its count is 0, since that means the scenarios are about to
    // be removed.
    if (p != nullptr && p->scenarios != nullptr) return p->scenarios->count;
    return model->data != nullptr ? model->data->num_scenarios : 0;
}

int scenario_pending_ensure(Model *model, int32_t n) {
    Env *env = model->env;
    int rc = pending_update_ensure(model);
    if (rc != 0) return rc;
    PendingUpdate *p = model->pending;
    ScenarioPending *sp = p->scenarios;
    if (sp == nullptr) {
        // A negative n means "as many as the model has now", so an edit of existing scenarios
        // starts with a row for each of them.
        if (n < 0) n = model->data != nullptr ? model->data->num_scenarios : 0;
        sp = static_cast<ScenarioPending *>(env_calloc(env, 1, sizeof(ScenarioPending)));
        if (sp == nullptr) return ERR_OUT_OF_MEMORY;
        sp->var_width = p->vis_vars;
        sp->con_width = p->vis_constrs;
        for (int s = 0; s < SCEN_NUM_STORES && rc == 0; s++)
            rc = row_store_create(env, &sp->stores[s], s == SCEN_RHS ? sp->con_width : sp->var_width,
                                  n, SCENARIO_UNTOUCHED);
        if (rc == 0 && n > 0) {
            sp->changed = static_cast<int32_t *>(env_calloc(env, size_t(n), sizeof(int32_t)));
            sp->names = static_cast<char **>(env_calloc(env, size_t(n), sizeof(char *)));
            if (sp->changed == nullptr || sp->names == nullptr) rc = ERR_OUT_OF_MEMORY;
        }
        // The capacity is set before the error check because scenario_pending_free uses it to walk
        // the names. The record is attached to the pending update only once complete, so a failure
        // leaves no half-built one behind.
        sp->count = sp->capacity = n;
        if (rc != 0) {
            scenario_pending_free(env, &sp);
            return rc;
        }
        p->scenarios = sp;
    } else if (sp->capacity < n) {
        // An existing record only grows here. A smaller n changes nothing, and scenario_set_count
        // does the shrinking.
        for (int s = 0; s < SCEN_NUM_STORES && rc == 0; s++)
            rc = row_store_set_rows(env, sp->stores[s], n);
        if (rc == 0) rc = grow_zeroed(env, sp->changed, sp->capacity, n);
        if (rc == 0) rc = grow_zeroed(env, sp->names, sp->capacity, n);
        if (rc != 0) return rc;
        sp->count = sp->capacity = n;
    }
    // With a count of 0 the widths are left alone. That is enough because scenario_set_changes
    // calls this function again before it writes.
    if (sp->count > 0) {
        auto widen = [](int32_t old, int32_t now) {
            // A width never shrinks and normally becomes exactly the visible count, so 100 goes to
            // 130 when 130 variables are visible. Once the old width is above roughly 1.67e9, any
            // growth goes straight to 2000000000.
            if (now <= old) return old;
            return 1.2 * double(old) > 2e9 ? int32_t(2000000000) : now;
        };
        int32_t vw = widen(sp->var_width, p->vis_vars);
        int32_t cw = widen(sp->con_width, p->vis_constrs);
        for (int s = 0; s < SCEN_NUM_STORES && rc == 0; s++) {
            int32_t w = s == SCEN_RHS ? cw : vw;
            if (w != (s == SCEN_RHS ? sp->con_width : sp->var_width))
                rc = row_store_set_width(env, sp->stores[s], w);
        }
        if (rc != 0) return rc;
        // The widths are recorded only after all the stores have been resized, since the
        // comparison above relies on them.
        sp->var_width = vw;
        sp->con_width = cw;
    }
    return 0;
}

int scenario_get_changes(Model *model, int store, int start, int count, const int *ind,
                         double *out) {
    ModelData *d = model->data;
    // This check also covers a model without data: its applied count is 0, so no ScenarioNumber
    // passes and d is not dereferenced.
    int rc = scenario_check_number(model, scenario_applied_count(model));
    if (rc != 0) return rc;
    RowStore *rs = data_store(d, store);
    int32_t total = store == SCEN_RHS ? d->num_constrs : d->num_vars;
    ElementList list = element_list(start, count, ind, total);
    int32_t len = 0, *idx = nullptr;
    double *val = nullptr;
    if (rs != nullptr) {
        // Without a store the length stays 0, and every requested element reads as the base value.
        rc = row_store_get_row(model->env, rs, model->env->pv.ScenarioNumber, &len, &idx, &val);
        if (rc != 0) return rc;
    }
    for (int i = 0; i < list.count; i++) {
        int e = element_at(list, i);
        double v = SCENARIO_BASE_VALUE;
        // Binary search in the ascending stored columns.
        int32_t lo = 0, hi = len - 1;
        while (lo <= hi) {
            int32_t mid = (lo + hi) / 2;
            if (idx[mid] == e) {
                v = val[mid];
                break;
            }
            // With stored columns 1, 4, 7, a search for 5 goes from 4 to 7, then ends with hi
            // below lo, and the element keeps the base value.
            if (idx[mid] < e)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        out[i] = v;
    }
    return 0;
}

int scenario_set_changes(Model *model, int store, int start, int count, const int *ind,
                         const double *values) {
    Env *env = model->env;
    int rc = scenario_check_number(model, scenario_count_after_update(model));
    if (rc != 0) return rc;
    // Leaves before the pending record is created, so an empty write does not by itself schedule
    // scenario work for the next update.
    if (count == 0) return 0;
    rc = scenario_pending_ensure(model, -1);
    if (rc != 0) return setter_fail(model, rc);
    ScenarioPending *sp = model->pending->scenarios;
    int s = env->pv.ScenarioNumber;
    // The update step skips scenarios without this flag, so values written to the store would be
    // lost if it were not set.
    sp->changed[s] = 1;
    RowStore *rs = sp->stores[store];
    // The pending counts include variables and constraints that are added but not applied, so
    // their scenario values can be set already.
    int32_t total = store == SCEN_RHS ? model->pending->vis_constrs : model->pending->vis_vars;
    ElementList list = element_list(start, count, ind, total);
    double *dense = nullptr;
    rc = row_store_open_row(env, rs, s, 1, &dense);
    if (rc != 0) return setter_fail(model, rc);
    for (int i = 0; i < list.count; i++) {
        int e = element_at(list, i);
        // Positions outside the row are passed over without an error, unlike in the MIP start
        // setter, which fails on them.
        if (e >= 0 && e < rs->width) dense[e] = transform(store, values[i]);
    }
    // The row is closed and then flushed before the function returns; the update step reads it
    // back through row_store_get_row.
    row_store_close_row(rs, &dense);
    rc = row_store_flush(env, rs);
    if (rc != 0) return setter_fail(model, rc);
    return 0;
}

int scenario_set_name(Model *model, const char *name) {
    Env *env = model->env;
    int rc = scenario_check_number(model, scenario_count_after_update(model));
    if (rc != 0) return rc;
    // Comes before the length check, so with IgnoreNames set even an overlong name returns 0.
    if (env->pv.IgnoreNames) return 0;
    // The limit is inclusive and counts bytes, not characters: 255 bytes pass and 256 fail.
    if (name != nullptr && std::strlen(name) > size_t(SCENARIO_NAME_LIMIT)) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 1,
                        "Name too long (maximum name length is %d characters)",
                        SCENARIO_NAME_LIMIT);
        return ERR_INVALID_ARGUMENT;
    }
    rc = scenario_pending_ensure(model, -1);
    if (rc != 0) return setter_fail(model, rc);
    ScenarioPending *sp = model->pending->scenarios;
    int s = env->pv.ScenarioNumber;
    char *copy = copy_name(env, name);
    if (copy == nullptr) return setter_fail(model, ERR_OUT_OF_MEMORY);
    // The old name is released only after its copy has been made, so the slot never points to
    // freed memory.
    env_free(env, sp->names[s]);
    sp->names[s] = copy;
    sp->changed[s] = 1;
    return 0;
}

int scenario_set_count(Model *model, int count) {
    Env *env = model->env;
    if (count < 0) {
        log_printf(env, "Warning: Setting attribute NumScenarios to a negative number, ignored\n");
        return 0;
    }
    // Out-of-range counts are logged and answered with 0, so the caller sees success and the
    // number of scenarios stays as it was.
    if (count > SCENARIO_MAX_COUNT) {
        log_printf(env, "Warning: Setting attribute NumScenarios to a too big number %d, ignore\n",
                   count);
        return 0;
    }
    int rc = scenario_pending_ensure(model, count);
    if (rc != 0) return setter_fail(model, rc);
    ScenarioPending *sp = model->pending->scenarios;
    // Handles shrinking, and also growing again within the capacity, which scenario_pending_ensure
    // leaves alone. With capacity 5 and count 2, a request for 4 arrives here and sets the rows to
    // 4.
    if (count != sp->count) {
        for (int s = 0; s < SCEN_NUM_STORES && rc == 0; s++)
            rc = row_store_set_rows(env, sp->stores[s], count);
        if (rc != 0) return setter_fail(model, rc);
        // Dropped scenarios are reset so that they start without a flag or name if the count rises
        // again.
        for (int32_t i = count; i < sp->count; i++) {
            sp->changed[i] = 0;
            env_free(env, sp->names[i]);
            sp->names[i] = nullptr;
        }
        sp->count = count;
    }
    return 0;
}

int scenario_apply_pending(Model *model) {
    Env *env = model->env;
    ModelData *d = model->data;
    PendingUpdate *p = model->pending;
    if (d == nullptr || p == nullptr || p->scenarios == nullptr) return 0;
    ScenarioPending *sp = p->scenarios;
    int rc = 0;
    const int32_t n = sp->count;
    // A pending count of 0 asks for removal, so the applied scenario data is released along with
    // the record.
    if (n == 0) {
        scenario_free_model_data(env, d);
        scenario_pending_free(env, &p->scenarios);
        return 0;
    }
    // New stores are made as wide as the larger of the allocated and the used size, so columns
    // within that spare capacity fit without widening.
    const int32_t var_width = d->cap_cols > d->num_vars ? d->cap_cols : d->num_vars;
    const int32_t con_width = d->cap_rows > d->num_constrs ? d->cap_rows : d->num_constrs;
    if (d->cap_scenarios > 0 && d->scen_lb != nullptr) {
        int32_t old = d->num_scenarios;
        for (int s = 0; s < SCEN_NUM_STORES && rc == 0; s++)
            rc = row_store_set_rows(env, data_store(d, s), n);
        if (rc == 0 && n < old) {
            // The freed slots are set to null because the names array keeps its length and a later
            // increase uses them again.
            for (int32_t i = n; i < old; i++) {
                env_free(env, d->scen_name[i]);
                d->scen_name[i] = nullptr;
            }
        }
        // The names array grows only when the new count passes its capacity; up to that point the
        // slots are already there.
        if (rc == 0 && n > d->cap_scenarios) {
            rc = grow_zeroed(env, d->scen_name, d->cap_scenarios, n);
            if (rc == 0) d->cap_scenarios = n;
        }
    } else {
        for (int s = 0; s < SCEN_NUM_STORES && rc == 0; s++)
            rc = row_store_create(env, data_store_slot(d, s), s == SCEN_RHS ? con_width : var_width,
                                  n, SCENARIO_BASE_VALUE);
        if (rc == 0) {
            d->scen_name = static_cast<char **>(env_calloc(env, size_t(n), sizeof(char *)));
            if (d->scen_name == nullptr) rc = ERR_OUT_OF_MEMORY;
        }
        // Set before the error check because scenario_free_model_data releases the stores and
        // names only when the capacity is positive.
        d->cap_scenarios = n;
        if (rc != 0) {
            scenario_free_model_data(env, d);
            return rc;
        }
    }
    // On an error up to this point the pending record is kept and num_scenarios still has its old
    // value.
    if (rc != 0) return rc;
    d->num_scenarios = n;
    for (int32_t i = 0; i < n && rc == 0; i++) {
        // Scenarios without a change keep their applied rows and name as they are.
        if (i >= sp->capacity || !sp->changed[i]) continue;
        for (int s = 0; s < SCEN_NUM_STORES && rc == 0; s++) {
            RowStore *target = data_store(d, s);
            int32_t len = 0, *idx = nullptr;
            double *val = nullptr;
            rc = row_store_get_row(env, sp->stores[s], i, &len, &idx, &val);
            if (rc != 0 || len == 0) continue;
            // The columns are ascending, so the last one decides the width needed. A last column
            // of 12 in a store of width 10 widens it to 13.
            if (idx[len - 1] >= target->width)
                rc = row_store_set_width(env, target, idx[len - 1] + 1);
            double *dense = nullptr;
            if (rc == 0) rc = row_store_open_row(env, target, i, 1, &dense);
            if (rc != 0) break;
            // Only the columns listed in the pending row are written, so other applied changes of
            // this scenario survive. A pending base value is copied like any other and so cancels
            // an earlier change.
            for (int32_t k = 0; k < len; k++) dense[idx[k]] = val[k];
            row_store_close_row(target, &dense);
            rc = row_store_flush(env, target);
        }
        if (rc == 0 && sp->names[i] != nullptr) {
            env_free(env, d->scen_name[i]);
            // The string changes owner instead of being copied. Clearing the pending pointer keeps
            // the release below from freeing a name the model now uses.
            d->scen_name[i] = sp->names[i];
            sp->names[i] = nullptr;
        }
    }
    // Once merging has begun, the pending record is released whether or not a copy failed, and rc
    // reports the outcome.
    scenario_pending_free(env, &p->scenarios);
    return rc;
}

// ---- Attribute handlers ----

int attr_get_num_scenarios(Model *model, int, int, int, const int *, void *out) {
    *static_cast<int *>(out) = scenario_applied_count(model);
    return 0;
}

// The value arrives untyped and must point to an int. Requests that are out of range are handled
// in scenario_set_count.
int attr_set_num_scenarios(Model *model, int, int, const int *, const void *values) {
    return scenario_set_count(model, *static_cast<const int *>(values));
}

// The scenario is not an argument of these handlers; it comes from ScenarioNumber, so the caller
// has to set that parameter first.
int attr_get_scen_lb(Model *model, int, int start, int count, const int *ind, void *out) {
    return scenario_get_changes(model, SCEN_LB, start, count, ind, static_cast<double *>(out));
}

int attr_get_scen_ub(Model *model, int, int start, int count, const int *ind, void *out) {
    return scenario_get_changes(model, SCEN_UB, start, count, ind, static_cast<double *>(out));
}

int attr_get_scen_obj(Model *model, int, int start, int count, const int *ind, void *out) {
    return scenario_get_changes(model, SCEN_OBJ, start, count, ind, static_cast<double *>(out));
}

int attr_get_scen_rhs(Model *model, int, int start, int count, const int *ind, void *out) {
    return scenario_get_changes(model, SCEN_RHS, start, count, ind, static_cast<double *>(out));
}

// Passes the raw pointer on as doubles, one per addressed element. The values take effect for the
// getters only after the next update.
int attr_set_scen_lb(Model *model, int start, int count, const int *ind, const void *values) {
    return scenario_set_changes(model, SCEN_LB, start, count, ind,
                                static_cast<const double *>(values));
}

int attr_set_scen_ub(Model *model, int start, int count, const int *ind, const void *values) {
    return scenario_set_changes(model, SCEN_UB, start, count, ind,
                                static_cast<const double *>(values));
}

int attr_set_scen_obj(Model *model, int start, int count, const int *ind, const void *values) {
    return scenario_set_changes(model, SCEN_OBJ, start, count, ind,
                                static_cast<const double *>(values));
}

int attr_set_scen_rhs(Model *model, int start, int count, const int *ind, const void *values) {
    return scenario_set_changes(model, SCEN_RHS, start, count, ind,
                                static_cast<const double *>(values));
}

int attr_get_scen_name(Model *model, int, int, int, const int *, void *out) {
    const ModelData *d = model->data;
    int rc = scenario_check_number(model, scenario_applied_count(model));
    if (rc != 0) return rc;
    // Hands out the model's own string, not a copy, so the pointer is good only until the name is
    // replaced or the scenario data is released. A scenario without a name never yields a null
    // pointer.
    const char *name = d->scen_name != nullptr ? d->scen_name[model->env->pv.ScenarioNumber] : nullptr;
    *static_cast<const char **>(out) = name != nullptr ? name : "";
    return 0;
}

// Here values points to a string pointer, not to the characters, hence the extra dereference. The
// text is copied, so the caller keeps its own string.
int attr_set_scen_name(Model *model, int, int, const int *, const void *values) {
    return scenario_set_name(model, *static_cast<const char *const *>(values));
}

// Scenario data: pending record, setters, getters and the update step.
#include "model/scenario_data.h"

#include <cstring>

#include "model/change_elements.h"
#include "model/model.h"
#include "model/multi_model_data.h"
#include "model/pending.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/row_store.h"

namespace {

// Keeps bounds, objective and right-hand side values per scenario as sparse changes against the
// base model. Setters write into a pending record that is created on first use, while getters read
// only the applied model data, so a change becomes visible after the update. The update runs in
// two steps: prepare does the work that can fail and gathers the results in a ScenarioApply, then
// commit moves them into the model data and frees the pending record. The pending record must not
// change between the two steps.
constexpr int SCENARIO_NAME_LIMIT = 255;

// Returns an allocated copy that the caller owns, or null when memory runs out. A null name is
// copied as an empty string, which keeps it distinct from the null that marks an unset name in the
// pending record.
char *copy_name(Env *env, const char *name) {
    if (name == nullptr) name = "";
    size_t len = std::strlen(name);
    char *copy = static_cast<char *>(env_malloc(env, len + 1));
    if (copy != nullptr) std::memcpy(copy, name, len + 1);
    return copy;
}

int setter_fail(Model *model, int rc) {
    if (model->pending != nullptr) pending_update_clear(model->env, model->pending);
    return rc;
}

RowStore *data_store(ModelData *d, int store) {
    switch (store) {
        case SCEN_LB:
            return d->scen.lb;
        case SCEN_UB:
            return d->scen.ub;
        case SCEN_OBJ:
            return d->scen.obj;
        default:
            return d->scen.rhs;
    }
}

RowStore **data_store_slot(ModelData *d, int store) {
    switch (store) {
        case SCEN_LB:
            return &d->scen.lb;
        case SCEN_UB:
            return &d->scen.ub;
        case SCEN_OBJ:
            return &d->scen.obj;
        default:
            return &d->scen.rhs;
    }
}

// The base marker must pass first and unaltered, since merge_rows compares for it exactly to drop
// an entry. Bounds snap to infinity from 1e20 on, so 1e25 becomes MODEL_INF_BOUND; objective and
// right-hand side values are only cut off at MODEL_INFINITY.
double transform(int store, double v) {
    if (v == SCENARIO_BASE_VALUE) return v;
    if (store == SCEN_LB || store == SCEN_UB) {
        if (v >= 1e20) return MODEL_INF_BOUND;
        if (v <= -1e20) return -MODEL_INF_BOUND;
        return v;
    }
    if (v > MODEL_INFINITY) return MODEL_INFINITY;
    if (v < -MODEL_INFINITY) return -MODEL_INFINITY;
    return v;
}

}  // namespace

// Counts the scenarios in the model data only; a pending count does not show. Missing data counts
// as 0, which makes the index checks of the getters fail before they touch the data.
int32_t scenario_applied_count(const Model *model) {
    const ModelData *d = model->data;
    return d != nullptr && d->num_scenarios > 0 ? d->num_scenarios : 0;
}

int scenario_check_number(Model *model, int32_t count) {
    return scenario_check_index(model, model->env->pv.ScenarioNumber, count);
}

// Valid indices run from 0 to count - 1. The message is chosen by the count after the update and
// not by count, so a getter called while the first scenarios are still pending does not claim that
// the model has none.
int scenario_check_index(Model *model, int s, int32_t count) {
    if (s >= 0 && s < count) return 0;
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
    if (!sp->names.empty()) {
        for (int32_t i = 0; i < sp->capacity; i++) env_free(env, sp->names[i]);
    }
    env_delete(env, *handle);
}

int32_t scenario_count_after_update(const Model *model) {
    const PendingUpdate *p = model->pending;
    if (p != nullptr && p->scenarios != nullptr) return p->scenarios->count;
    return model->data != nullptr ? model->data->num_scenarios : 0;
}

// Makes sure that a pending record exists with room for n scenarios and for the current model
// width. A negative n leaves the count of an existing record alone and gives a new record the
// count of the model data. This method never shrinks a record; scenario_set_count does.
int scenario_pending_ensure(Model *model, int32_t n) {
    Env *env = model->env;
    int rc = 0;
    KSM_TRY(pending_update_ensure(model));
    PendingUpdate *p = model->pending;
    ScenarioPending *sp = p->scenarios;
    if (sp == nullptr) {
        if (n < 0) n = model->data != nullptr ? model->data->num_scenarios : 0;
        sp = env_new<ScenarioPending>(env);
        if (sp == nullptr) return ERR_OUT_OF_MEMORY;
        sp->var_width = p->vis_vars;
        sp->con_width = p->vis_constrs;
        // Pending stores are created with SCENARIO_UNTOUCHED and the model data's stores with
        // SCENARIO_BASE_VALUE, because an entry set back to the base value has to be told from one
        // that was not set at all.
        for (int s = 0; s < SCEN_NUM_STORES && rc == 0; s++)
            rc = row_store_create(env, &sp->stores[s], s == SCEN_RHS ? sp->con_width : sp->var_width,
                                  n, SCENARIO_UNTOUCHED);
        if (rc == 0 && n > 0) rc = sp->changed.reserve_zeroed(env, n);
        if (rc == 0 && n > 0) rc = sp->names.reserve_zeroed(env, n);
        sp->count = sp->capacity = n;
        if (rc != 0) {
            scenario_pending_free(env, &sp);
            return rc;
        }
        p->scenarios = sp;
    } else if (sp->capacity < n) {
        for (int s = 0; s < SCEN_NUM_STORES; s++) KSM_TRY(row_store_set_rows(env, sp->stores[s], n));
        KSM_TRY(sp->changed.reserve_zeroed(env, n));
        KSM_TRY(sp->names.reserve_zeroed(env, n));
        sp->count = sp->capacity = n;
    }
    if (sp->count > 0) {
        auto widen = [](int32_t old, int32_t now) {
            // Widths do not shrink. Near the top of the integer range the width jumps straight to
            // 2000000000: an old width of 1700000000 gives 2.04e9, which is over the limit, while
            // 100 growing to 130 just becomes 130.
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
        sp->var_width = vw;
        sp->con_width = cw;
    }
    return 0;
}

// Reads the applied changes of the scenario chosen by ScenarioNumber; an element without a stored
// change yields SCENARIO_BASE_VALUE and not the base model's own number. The index check comes
// before any use of d, which may be null.
int scenario_get_changes(Model *model, int store, int start, int count, const int *ind,
                         double *out) {
    ModelData *d = model->data;
    KSM_TRY(scenario_check_number(model, scenario_applied_count(model)));
    RowStore *rs = data_store(d, store);
    int32_t total = store == SCEN_RHS ? d->num_constrs : d->num_vars;
    ElementList list = element_list(start, count, ind, total);
    int32_t len = 0, *idx = nullptr;
    double *val = nullptr;
    if (rs != nullptr) {
        KSM_TRY(row_store_get_row(model->env, rs, model->env->pv.ScenarioNumber, &len, &idx, &val));
    }
    for (int i = 0; i < list.count; i++) {
        int e = element_at(list, i);
        double v = SCENARIO_BASE_VALUE;
        // Binary search in the ascending stored columns.
        int32_t lo = 0, hi = len - 1;
        // For stored columns 2, 5, 9 and e = 4, mid 1 holds 5 and moves hi to 0, then mid 0 holds
        // 2 and moves lo to 1, so the loop ends and v stays at the base value.
        while (lo <= hi) {
            int32_t mid = (lo + hi) / 2;
            if (idx[mid] == e) {
                v = val[mid];
                break;
            }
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
    return scenario_set_changes_at(model, model->env->pv.ScenarioNumber, store, start, count,
                                   ind, values);
}

// The index is checked against the pending count, so a scenario added by a queued NumScenarios
// change can be filled before the update. A bad index returns without setter_fail and leaves the
// queued changes alone; later failures go through it.
int scenario_set_changes_at(Model *model, int s, int store, int start, int count,
                            const int *ind, const double *values) {
    Env *env = model->env;
    KSM_TRY(scenario_check_index(model, s, scenario_count_after_update(model)));
    if (count == 0) return 0;
    int rc = scenario_pending_ensure(model, -1);
    if (rc != 0) return setter_fail(model, rc);
    ScenarioPending *sp = model->pending->scenarios;
    sp->changed[s] = 1;
    RowStore *rs = sp->stores[store];
    int32_t total = store == SCEN_RHS ? model->pending->vis_constrs : model->pending->vis_vars;
    ElementList list = element_list(start, count, ind, total);
    double *dense = nullptr;
    rc = row_store_open_row(env, rs, s, 1, &dense);
    if (rc != 0) return setter_fail(model, rc);
    for (int i = 0; i < list.count; i++) {
        int e = element_at(list, i);
        // Indices outside the store are skipped without an error, which keeps the writes inside
        // the opened row. If ind names an element twice, the later value wins.
        if (e >= 0 && e < rs->width) dense[e] = transform(store, values[i]);
    }
    row_store_close_row(rs, &dense);
    rc = row_store_flush(env, rs);
    if (rc != 0) return setter_fail(model, rc);
    return 0;
}

int scenario_set_name(Model *model, const char *name) {
    return scenario_set_name_at(model, model->env->pv.ScenarioNumber, name);
}

// Under IgnoreNames the call succeeds before the length is looked at, so an overlong name is then
// no error. Otherwise 255 characters are accepted and 256 refused.
int scenario_set_name_at(Model *model, int s, const char *name) {
    Env *env = model->env;
    KSM_TRY(scenario_check_index(model, s, scenario_count_after_update(model)));
    if (env->pv.IgnoreNames) return 0;
    if (name != nullptr && std::strlen(name) > size_t(SCENARIO_NAME_LIMIT)) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 1,
                        "Name too long (maximum name length is %d characters)",
                        SCENARIO_NAME_LIMIT);
        return ERR_INVALID_ARGUMENT;
    }
    int rc = scenario_pending_ensure(model, -1);
    if (rc != 0) return setter_fail(model, rc);
    ScenarioPending *sp = model->pending->scenarios;
    // The old name is freed only after the copy exists, so a name that points at the old string
    // can still be read while it is copied.
    char *copy = copy_name(env, name);
    if (copy == nullptr) return setter_fail(model, ERR_OUT_OF_MEMORY);
    env_free(env, sp->names[s]);
    sp->names[s] = copy;
    sp->changed[s] = 1;
    return 0;
}

// Counts out of range are ignored with a warning and still return 0. A new or enlarged pending
// record already has the requested count; the block further down handles shrinking and growing
// again within the capacity.
int scenario_set_count(Model *model, int count) {
    Env *env = model->env;
    if (count < 0) {
        log_printf(env, "Warning: Setting attribute NumScenarios to a negative number, ignored\n");
        return 0;
    }
    if (count > SCENARIO_MAX_COUNT) {
        log_printf(env, "Warning: Setting attribute NumScenarios to a too big number %d, ignore\n",
                   count);
        return 0;
    }
    int rc = scenario_pending_ensure(model, count);
    if (rc != 0) return setter_fail(model, rc);
    ScenarioPending *sp = model->pending->scenarios;
    if (count != sp->count) {
        for (int s = 0; s < SCEN_NUM_STORES && rc == 0; s++)
            rc = row_store_set_rows(env, sp->stores[s], count);
        if (rc != 0) return setter_fail(model, rc);
        // Dropped scenarios lose their flag and name while the capacity stays. Going from 5 to 2
        // clears the pending entries 2, 3 and 4, so a later growth to 4 finds flags and names 2
        // and 3 blank.
        for (int32_t i = count; i < sp->count; i++) {
            sp->changed[i] = 0;
            env_free(env, sp->names[i]);
            sp->names[i] = nullptr;
        }
        sp->count = count;
    }
    return 0;
}

// ---- The model update's step ----
//
// The prepare step merges every changed scenario row with the model data's
// row into arrays of its own and makes the row and name arrays a new
// scenario count needs (or the stores of a model data without scenarios);
// the commit moves them in.

// One merged row: the model data's entries overridden by the pending ones,
// entries back at the base value dropped.
struct ScenarioRowPlan {
    int32_t scenario;
    int32_t store;
    int32_t length;
    // Both arrays belong to the plan until install_row hands them to a store; they stay null when
    // the merged row is empty.
    int32_t *index;
    double *value;
};

// New per-row arrays of one existing store whose row count changes.
struct ScenarioStoreRows {
    int32_t *lengths;
    int32_t **row_index;
    double **row_value;
};

// Holds what the commit needs, allocated ahead of it. The struct starts zeroed, and a member is
// set to null once the model data has taken it over, so a release frees only what is still owned
// here.
struct ScenarioApply {
    int32_t count;      // scenarios after the update
    int32_t free_all;   // none remain
    // The stores and names of a model data that has no scenario stores.
    RowStore *new_stores[SCEN_NUM_STORES];
    // Row arrays of the existing stores when the count changes, and a name
    // array of `count` entries when it grows past the capacity.
    ScenarioStoreRows rows[SCEN_NUM_STORES];
    char **names;
    int32_t num_plans;
    ScenarioRowPlan *plans;
};

namespace {

// Entries of the merged row of a data row (a, sorted) and a pending row (b,
// sorted), written when index is not null.
int32_t merge_rows(int32_t na, const int32_t *ia, const double *va, int32_t nb, const int32_t *ib,
                   const double *vb, int32_t *index, double *value) {
    int32_t k = 0, a = 0, b = 0;
    while (a < na || b < nb) {
        int32_t col;
        double v;
        // The lower column goes first, and on a tie the pending entry replaces the data entry.
        // Data {1: 5, 3: 7} merged with pending {3: base, 4: 2} takes column 1, drops column 3 and
        // takes column 4, giving length 2.
        if (b >= nb || (a < na && ia[a] < ib[b])) {
            col = ia[a];
            v = va[a++];
        } else {
            if (a < na && ia[a] == ib[b]) a++;
            col = ib[b];
            v = vb[b++];
        }
        if (v == SCENARIO_BASE_VALUE) continue;
        if (index != nullptr) {
            index[k] = col;
            value[k] = v;
        }
        k++;
    }
    return k;
}

// Plans the merged row of scenario i in store s; the target store's width
// grows when a pending entry lies beyond it.
int plan_row(Env *env, ModelData *d, ScenarioPending *sp, ScenarioApply *ap, int32_t i, int s) {
    int32_t nb = 0, *ib = nullptr;
    double *vb = nullptr;
    int rc = row_store_get_row(env, sp->stores[s], i, &nb, &ib, &vb);
    // Without pending entries in this store there is no plan, and the data's row stays as it is.
    if (rc != 0 || nb == 0) return rc;
    RowStore *target = ap->new_stores[s] != nullptr ? ap->new_stores[s] : data_store(d, s);
    // The row is sorted, so its last column is the largest. Widening can fail and therefore
    // happens here and not in the commit.
    if (ib[nb - 1] >= target->width) {
        KSM_TRY(row_store_set_width(env, target, ib[nb - 1] + 1));
    }
    int32_t na = 0, *ia = nullptr;
    double *va = nullptr;
    if (ap->new_stores[s] == nullptr && i < target->row_count) {
        KSM_TRY(row_store_get_row(env, target, i, &na, &ia, &va));
    }
    // The plan is counted before its arrays are allocated, so that a release after a failure frees
    // whichever of the two was obtained.
    ScenarioRowPlan &plan = ap->plans[ap->num_plans++];
    plan.scenario = i;
    plan.store = s;
    // The first run only counts, which sizes the arrays exactly for the second. A length of 0
    // still leaves a plan, and the commit then empties the row.
    plan.length = merge_rows(na, ia, va, nb, ib, vb, nullptr, nullptr);
    if (plan.length == 0) return 0;
    plan.index = static_cast<int32_t *>(env_malloc(env, size_t(plan.length) * sizeof(int32_t)));
    plan.value = static_cast<double *>(env_malloc(env, size_t(plan.length) * sizeof(double)));
    if (plan.index == nullptr || plan.value == nullptr) return ERR_OUT_OF_MEMORY;
    merge_rows(na, ia, va, nb, ib, vb, plan.index, plan.value);
    return 0;
}

// The stores and names of a model data that has none.
int plan_new_stores(Env *env, const ModelData *d, int32_t n, ScenarioApply *ap) {
    const int32_t var_width = d->cap.cols > d->num_vars ? d->cap.cols : d->num_vars;
    const int32_t con_width = d->cap.rows > d->num_constrs ? d->cap.rows : d->num_constrs;
    for (int s = 0; s < SCEN_NUM_STORES; s++) {
        KSM_TRY(row_store_create(env, &ap->new_stores[s], s == SCEN_RHS ? con_width : var_width, n,
                                 SCENARIO_BASE_VALUE));
    }
    ap->names = static_cast<char **>(env_calloc(env, size_t(n), sizeof(char *)));
    return ap->names != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

// Row arrays for n rows of every existing store whose row count differs,
// and the name array when n exceeds the capacity.
int plan_new_count(Env *env, ModelData *d, int32_t n, ScenarioApply *ap) {
    for (int s = 0; s < SCEN_NUM_STORES; s++) {
        if (data_store(d, s)->row_count == n) continue;
        ScenarioStoreRows &r = ap->rows[s];
        // Zeroed arrays make the rows past the old count empty. On failure the part already
        // obtained stays in ap for scenario_apply_release.
        r.lengths = static_cast<int32_t *>(env_calloc(env, size_t(n), sizeof(int32_t)));
        r.row_index = static_cast<int32_t **>(env_calloc(env, size_t(n), sizeof(int32_t *)));
        r.row_value = static_cast<double **>(env_calloc(env, size_t(n), sizeof(double *)));
        if (r.lengths == nullptr || r.row_index == nullptr || r.row_value == nullptr)
            return ERR_OUT_OF_MEMORY;
    }
    if (n > d->cap.scenarios) {
        ap->names = static_cast<char **>(env_calloc(env, size_t(n), sizeof(char *)));
        if (ap->names == nullptr) return ERR_OUT_OF_MEMORY;
    }
    return 0;
}

// Gives an existing store the row arrays planned for n rows: the rows
// below both counts move over, rows past n are released.
void install_row_count(Env *env, RowStore *store, ScenarioStoreRows &r, int32_t n) {
    if (r.lengths == nullptr) return;
    // Going from 3 rows to 5 moves rows 0 to 2 and leaves 3 and 4 empty; going from 3 to 1 frees
    // rows 1 and 2. Only the row pointers move, so the old outer arrays can be freed afterwards.
    for (int32_t row = 0; row < store->row_count; row++) {
        if (row < n) {
            r.lengths[row] = store->lengths[row];
            r.row_index[row] = store->row_index[row];
            r.row_value[row] = store->row_value[row];
        } else {
            env_free(env, store->row_index[row]);
            env_free(env, store->row_value[row]);
        }
    }
    env_free(env, store->lengths);
    env_free(env, store->row_index);
    env_free(env, store->row_value);
    store->lengths = r.lengths;
    store->row_index = r.row_index;
    store->row_value = r.row_value;
    store->row_count = n;
    // An open row past the new end no longer exists, so the store forgets it together with its
    // dirty mark.
    if (store->open_row >= n) {
        store->open_row = -1;
        store->dirty = 0;
    }
    // Cleared because the store owns these arrays now, and the release step would otherwise free
    // them under it.
    r = ScenarioStoreRows{};
}

// Replaces a row of the store by a planned one.
void install_row(Env *env, RowStore *store, ScenarioRowPlan &plan) {
    const int32_t row = plan.scenario;
    // The row must lie below row_count, so install_row_count has to run before this.
    env_free(env, store->row_index[row]);
    env_free(env, store->row_value[row]);
    store->row_index[row] = plan.index;
    store->row_value[row] = plan.value;
    store->lengths[row] = plan.length;
    if (store->open_row == row) {
        store->open_row = -1;
        store->dirty = 0;
    }
    plan.index = nullptr;
    plan.value = nullptr;
}

}  // namespace

// Takes an object at any stage, from half prepared to committed, and frees what it still owns. The
// handle ends up null.
void scenario_apply_release(Env *env, ScenarioApply **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    ScenarioApply *ap = *handle;
    for (int s = 0; s < SCEN_NUM_STORES; s++) {
        row_store_free(env, &ap->new_stores[s]);
        env_free(env, ap->rows[s].lengths);
        env_free(env, ap->rows[s].row_index);
        env_free(env, ap->rows[s].row_value);
    }
    env_free(env, ap->names);
    for (int32_t k = 0; k < ap->num_plans; k++) {
        env_free(env, ap->plans[k].index);
        env_free(env, ap->plans[k].value);
    }
    env_free(env, ap->plans);
    env_free(env, ap);
    *handle = nullptr;
}

// Leaves the applied scenario values alone, though a data store may already grow wider. The object
// is handed out as soon as it exists, so after an error the caller still has to release it. With
// nothing pending the handle stays null and the commit does nothing.
int scenario_apply_prepare(Model *model, ScenarioApply **out) {
    Env *env = model->env;
    ModelData *d = model->data;
    PendingUpdate *p = model->pending;
    *out = nullptr;
    if (d == nullptr || p == nullptr || p->scenarios == nullptr) return 0;
    ScenarioPending *sp = p->scenarios;
    ScenarioApply *ap = static_cast<ScenarioApply *>(env_calloc(env, 1, sizeof(ScenarioApply)));
    if (ap == nullptr) return ERR_OUT_OF_MEMORY;
    *out = ap;
    const int32_t n = sp->count;
    ap->count = n;
    if (n == 0) {
        ap->free_all = 1;
        return 0;
    }
    const bool existing = d->cap.scenarios > 0 && d->scen.lb != nullptr;
    int rc = 0;
    KSM_TRY(existing ? plan_new_count(env, d, n, ap) : plan_new_stores(env, d, n, ap));
    int32_t changed = 0;
    // The count of changed scenarios bounds the plan array: 3 of them get room for 3 *
    // SCEN_NUM_STORES plans.
    for (int32_t i = 0; i < n && i < sp->capacity; i++)
        if (sp->changed[i]) changed++;
    if (changed == 0) return 0;
    ap->plans = static_cast<ScenarioRowPlan *>(
        env_calloc(env, size_t(changed) * SCEN_NUM_STORES, sizeof(ScenarioRowPlan)));
    if (ap->plans == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t i = 0; i < n && i < sp->capacity && rc == 0; i++) {
        if (!sp->changed[i]) continue;
        for (int s = 0; s < SCEN_NUM_STORES && rc == 0; s++) rc = plan_row(env, d, sp, ap, i, s);
    }
    return rc;
}

// Has no way to report a failure, so it works with what prepare has obtained. Row counts change
// before planned rows go in, because a plan may name a row that did not exist before. The pending
// record is freed near the end, after its flags and names have been read.
void scenario_apply_commit(Model *model, ScenarioApply **handle) {
    Env *env = model->env;
    ModelData *d = model->data;
    PendingUpdate *p = model->pending;
    ScenarioApply *ap = *handle;
    if (ap == nullptr) return;
    ScenarioPending *sp = p->scenarios;
    const int32_t n = ap->count;
    if (ap->free_all) {
        scenario_free_model_data(env, d);
    } else if (ap->new_stores[SCEN_LB] != nullptr) {
        scenario_free_model_data(env, d);
        for (int s = 0; s < SCEN_NUM_STORES; s++) {
            *data_store_slot(d, s) = ap->new_stores[s];
            ap->new_stores[s] = nullptr;
        }
        d->scen.name = ap->names;
        ap->names = nullptr;
        d->cap.scenarios = n;
    } else {
        for (int s = 0; s < SCEN_NUM_STORES; s++)
            install_row_count(env, data_store(d, s), ap->rows[s], n);
        // This loop needs the old num_scenarios, so it has to come before the new count is stored.
        for (int32_t i = n; i < d->num_scenarios; i++) env_free_clear(env, d->scen.name[i]);
        if (ap->names != nullptr) {
            for (int32_t i = 0; i < d->cap.scenarios; i++) ap->names[i] = d->scen.name[i];
            env_free(env, d->scen.name);
            d->scen.name = ap->names;
            ap->names = nullptr;
            d->cap.scenarios = n;
        }
    }
    if (!ap->free_all) {
        d->num_scenarios = n;
        for (int32_t k = 0; k < ap->num_plans; k++)
            install_row(env, data_store(d, ap->plans[k].store), ap->plans[k]);
        for (int32_t i = 0; i < n && i < sp->capacity; i++) {
            // A null pending name means that no name was set, so the old one stays. A set name
            // changes owner, and its pending slot is nulled so that freeing the record does not
            // take the string along.
            if (!sp->changed[i] || sp->names[i] == nullptr) continue;
            env_free(env, d->scen.name[i]);
            d->scen.name[i] = sp->names[i];
            sp->names[i] = nullptr;
        }
    }
    scenario_pending_free(env, &p->scenarios);
    scenario_apply_release(env, handle);
}

// ---- Attribute handlers ----

int attr_get_num_scenarios(Model *model, int, int, int, const int *, void *out) {
    *static_cast<int *>(out) = scenario_applied_count(model);
    return 0;
}

int attr_set_num_scenarios(Model *model, int, int, const int *, const void *values) {
    return scenario_set_count(model, *static_cast<const int *>(values));
}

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

// Hands out the model data's own string and not a copy, so the pointer is good only until that
// name is replaced or freed, for example by a later update. An unnamed scenario gives an empty
// string.
int attr_get_scen_name(Model *model, int, int, int, const int *, void *out) {
    const ModelData *d = model->data;
    KSM_TRY(scenario_check_number(model, scenario_applied_count(model)));
    const char *name =
        d->scen.name != nullptr ? d->scen.name[model->env->pv.ScenarioNumber] : nullptr;
    *static_cast<const char **>(out) = name != nullptr ? name : "";
    return 0;
}

// values points at a string pointer, not at the characters themselves.
int attr_set_scen_name(Model *model, int, int, const int *, const void *values) {
    return scenario_set_name(model, *static_cast<const char *const *>(values));
}

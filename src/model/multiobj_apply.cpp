// Applying the pending multi-objective changes to the model data at update,
// renumbering the objective rows when variables are deleted, and counting
// the priority levels of the objectives.
//
// The apply is split like every applier of the update (model/update.h):
// multiobj_apply_prepare makes every array the new state needs (a new or
// re-counted row store, the per-objective arrays, one merged row per
// objective whose coefficients change) without touching the model data's
// content; multiobj_apply_commit fills them from the model data as it is at
// that point of the update and swaps them in, and cannot fail.
#include <algorithm>
#include <cstring>

#include "model/model.h"
#include "model/multi_model_data.h"
#include "model/pending.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/row_store.h"
#include "runtime/sort.h"

// One objective whose coefficient row changes: room for the merged row.
struct MultiObjRowPlan {
    int32_t objective;
    int32_t cap;
    int32_t *index;
    double *value;
};

struct MultiObjApply {
    int32_t old_count;  // objectives of the model data before the update
    int32_t new_count;  // and after it
    // The row store of a model data that has none; objective 0 then starts
    // as a copy of Obj and ObjCon.
    RowStore *new_store;
    // New row arrays of an existing store whose row count changes.
    int32_t *lengths;
    int32_t **row_index;
    double **row_value;
    // Per-objective arrays of new_count entries.
    double *con;
    double *weight;
    int32_t *priority;
    double *reltol;
    double *abstol;
    char **name;
    int32_t num_plans;
    MultiObjRowPlan *plans;
};

namespace {

template <typename T>
T *multiobj_new_array(Env *env, int64_t count) {
    return static_cast<T *>(env_calloc(env, size_t(std::max<int64_t>(count, 1)), sizeof(T)));
}

// A variable stored as its negation (reflected column, see model.h).
inline bool multiobj_col_reflected(const ModelData *d, int32_t j) {
    return d->cols_flipped != 0 && d->lin.inf_flags != nullptr &&
           d->lin.inf_flags[j] == INF_FLAG_LOWER;
}

// Obj of variable j as the user sees it.
inline double multiobj_user_obj(const ModelData *d, int32_t j) {
    double c = d->lin.obj[j] * d->model_sense;
    return multiobj_col_reflected(d, j) ? -c : c;
}

int32_t row_length(const RowStore *store, int32_t row) {
    if (store == nullptr || store->lengths == nullptr || row >= store->row_count) return 0;
    return store->lengths[row];
}

// Variables of objective 0 when it is taken from Obj: every variable the
// objective rows can hold.
int32_t multiobj_seed_vars(const ModelData *d, int32_t width) {
    return std::min(d->num_vars, width);
}

// The reservations of one update, counted from the model data and the
// pending record before any commit runs (the row store is planned).
int multiobj_plan_rows(Env *env, const ModelData *d, const MultiObjPending *mp,
                       MultiObjApply *ap) {
    const RowStore *pending = mp->coefs;
    const RowStore *current = ap->new_store != nullptr ? nullptr : d->objn.rows;
    const bool seed = ap->new_store != nullptr;
    const int32_t width = seed ? ap->new_store->width : current->width;
    int32_t count = 0;
    for (int32_t k = 0; k < ap->new_count; k++)
        if (row_length(pending, k) > 0 || (k == 0 && seed)) count++;
    if (count == 0) return 0;
    ap->plans = multiobj_new_array<MultiObjRowPlan>(env, count);
    if (ap->plans == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t k = 0; k < ap->new_count; k++) {
        int32_t given = row_length(pending, k);
        if (given == 0 && !(k == 0 && seed)) continue;
        // The merged row holds at most the current entries plus the given
        // ones.  Row 0 is replaced by the Obj changes of this update before
        // the commit runs (or taken from Obj), so it may then hold one entry
        // per variable.
        int64_t held = k < ap->old_count ? row_length(current, k) : 0;
        if (k == 0) held = std::max<int64_t>(held, multiobj_seed_vars(d, width));
        int64_t cap = held + given;
        MultiObjRowPlan &plan = ap->plans[ap->num_plans++];
        plan.objective = k;
        plan.cap = int32_t(std::min<int64_t>(cap, width));
        plan.index = multiobj_new_array<int32_t>(env, plan.cap);
        plan.value = multiobj_new_array<double>(env, plan.cap);
        if (plan.index == nullptr || plan.value == nullptr) return ERR_OUT_OF_MEMORY;
    }
    return 0;
}

// The row store the objectives will live in: an existing one widened (a
// capacity growth) and given new row arrays when the count changes, or a
// new one.
int multiobj_plan_store(Env *env, ModelData *d, int32_t width, MultiObjApply *ap) {
    RowStore *store = d->objn.rows;
    if (ap->old_count > 0 && store != nullptr) {
        if (store->width < width) {
            KSM_TRY(row_store_set_width(env, store, width));
        }
        KSM_TRY(row_store_flush(env, store));
        if (ap->new_count != store->row_count) {
            ap->lengths = multiobj_new_array<int32_t>(env, ap->new_count);
            ap->row_index = multiobj_new_array<int32_t *>(env, ap->new_count);
            ap->row_value = multiobj_new_array<double *>(env, ap->new_count);
            if (ap->lengths == nullptr || ap->row_index == nullptr || ap->row_value == nullptr)
                return ERR_OUT_OF_MEMORY;
        }
        return 0;
    }
    return row_store_create(env, &ap->new_store, width, ap->new_count, 0.0);
}

// Installs the new row arrays of a store whose row count changes: rows
// that stay keep their entries, rows beyond the new count are freed.
void multiobj_commit_row_count(Env *env, RowStore *store, MultiObjApply *ap) {
    if (ap->lengths == nullptr) return;
    int32_t keep = std::min(store->row_count, ap->new_count);
    for (int32_t k = 0; k < keep; k++) {
        ap->lengths[k] = store->lengths[k];
        ap->row_index[k] = store->row_index[k];
        ap->row_value[k] = store->row_value[k];
    }
    for (int32_t k = keep; k < store->row_count; k++) {
        env_free(env, store->row_index[k]);
        env_free(env, store->row_value[k]);
    }
    env_free(env, store->lengths);
    env_free(env, store->row_index);
    env_free(env, store->row_value);
    store->lengths = ap->lengths;
    store->row_index = ap->row_index;
    store->row_value = ap->row_value;
    store->row_count = ap->new_count;
    ap->lengths = nullptr;
    ap->row_index = nullptr;
    ap->row_value = nullptr;
    if (store->open_row >= store->row_count) {
        store->open_row = -1;
        store->dirty = 0;
    }
}

// The per-objective settings after the update: the model data's values
// (as earlier commits of this update left them), defaults for new
// objectives, then the pending settings.  Names move; replaced and dropped
// names are freed.
void multiobj_commit_settings(Env *env, ModelData *d, MultiObjPending *mp, MultiObjApply *ap,
                              bool seed) {
    const int32_t old = ap->old_count;
    for (int32_t k = 0; k < ap->new_count; k++) {
        bool had = k < old;
        ap->con[k] = had && d->objn.con != nullptr ? d->objn.con[k] : 0.0;
        ap->weight[k] =
            had && d->objn.weight != nullptr ? d->objn.weight[k] : MULTIOBJ_DEFAULT_WEIGHT;
        ap->priority[k] =
            had && d->objn.priority != nullptr ? d->objn.priority[k] : MULTIOBJ_DEFAULT_PRIORITY;
        ap->reltol[k] =
            had && d->objn.reltol != nullptr ? d->objn.reltol[k] : MULTIOBJ_DEFAULT_RELTOL;
        ap->abstol[k] =
            had && d->objn.abstol != nullptr ? d->objn.abstol[k] : MULTIOBJ_DEFAULT_ABSTOL;
        ap->name[k] = nullptr;
        if (had && d->objn.name != nullptr) {
            ap->name[k] = d->objn.name[k];
            d->objn.name[k] = nullptr;
        }
    }
    if (seed && ap->new_count > 0) ap->con[0] = (d->lin.obj_con - d->pwl.obj_con) * d->model_sense;

    for (int32_t k = 0; k < std::min(ap->new_count, mp->num_obj); k++) {
        uint32_t given = mp->given[k];
        if (given == 0) continue;
        if (given & MULTIOBJ_GIVEN_CON) ap->con[k] = mp->con[k];
        if (given & MULTIOBJ_GIVEN_WEIGHT) ap->weight[k] = mp->weight[k];
        if (given & MULTIOBJ_GIVEN_PRIORITY) ap->priority[k] = mp->priority[k];
        if (given & MULTIOBJ_GIVEN_RELTOL) ap->reltol[k] = mp->reltol[k];
        if (given & MULTIOBJ_GIVEN_ABSTOL) ap->abstol[k] = mp->abstol[k];
        if (given & MULTIOBJ_GIVEN_NAME) {
            env_free(env, ap->name[k]);
            ap->name[k] = mp->name[k];
            mp->name[k] = nullptr;
        }
    }

    // What is left of the old arrays: names of dropped objectives.
    if (d->objn.name != nullptr) {
        for (int32_t k = 0; k < old; k++) env_free(env, d->objn.name[k]);
    }
    env_free_clear(env, d->objn.name);
    env_free_clear(env, d->objn.con);
    env_free_clear(env, d->objn.weight);
    env_free_clear(env, d->objn.priority);
    env_free_clear(env, d->objn.reltol);
    env_free_clear(env, d->objn.abstol);
    d->objn.con = ap->con;
    d->objn.weight = ap->weight;
    d->objn.priority = ap->priority;
    d->objn.reltol = ap->reltol;
    d->objn.abstol = ap->abstol;
    d->objn.name = ap->name;
    ap->con = ap->weight = ap->reltol = ap->abstol = nullptr;
    ap->priority = nullptr;
    ap->name = nullptr;
}

// Merges the current entries of one row (ascending) with the given ones
// (ascending; a given value replaces the current one) into the plan's
// arrays, leaving out the store's default value and columns the store
// does not have.  Returns the length.
int32_t multiobj_merge(const int32_t *cur_index, const double *cur_value, int32_t cur_len,
                       const int32_t *new_index, const double *new_value, int32_t new_len,
                       const RowStore *store, MultiObjRowPlan &plan) {
    int32_t a = 0, b = 0, out = 0;
    while (a < cur_len || b < new_len) {
        int32_t j;
        double v;
        if (b >= new_len || (a < cur_len && cur_index[a] < new_index[b])) {
            j = cur_index[a];
            v = cur_value[a++];
        } else {
            if (a < cur_len && cur_index[a] == new_index[b]) a++;
            j = new_index[b];
            v = new_value[b++];
        }
        if (v == store->default_value || j < 0 || j >= store->width || out >= plan.cap) continue;
        plan.index[out] = j;
        plan.value[out] = v;
        out++;
    }
    return out;
}

// Objective 0 taken from Obj: Obj as the user sees it, with the given
// values in place of the current ones, into the plan's arrays.  Returns the
// length.
int32_t multiobj_seed_row(const ModelData *d, const int32_t *new_index, const double *new_value,
                          int32_t new_len, const RowStore *store, MultiObjRowPlan &plan) {
    const int32_t n = multiobj_seed_vars(d, store->width);
    int32_t b = 0, out = 0;
    auto put = [&](int32_t j, double v) {
        if (v == store->default_value || j < 0 || j >= store->width || out >= plan.cap) return;
        plan.index[out] = j;
        plan.value[out] = v;
        out++;
    };
    for (int32_t j = 0; j < n; j++) {
        while (b < new_len && new_index[b] < j) b++;  // columns that cannot be stored
        if (b < new_len && new_index[b] == j)
            put(j, new_value[b++]);
        else
            put(j, multiobj_user_obj(d, j));
    }
    for (; b < new_len; b++) put(new_index[b], new_value[b]);
    return out;
}

// Writes the merged rows into the store.
void multiobj_commit_rows(Model *model, RowStore *store, const MultiObjPending *mp,
                          MultiObjApply *ap, bool seed) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const RowStore *pending = mp->coefs;
    for (int32_t p = 0; p < ap->num_plans; p++) {
        MultiObjRowPlan &plan = ap->plans[p];
        const int32_t k = plan.objective;
        const int32_t given = row_length(pending, k);
        const int32_t *given_index = given > 0 ? pending->row_index[k] : nullptr;
        const double *given_value = given > 0 ? pending->row_value[k] : nullptr;
        int32_t len;
        if (k == 0 && seed) {
            len = multiobj_seed_row(d, given_index, given_value, given, store, plan);
        } else {
            int32_t cur = k < store->row_count ? store->lengths[k] : 0;
            len = multiobj_merge(store->row_index[k], store->row_value[k], cur, given_index,
                                 given_value, given, store, plan);
        }
        model->updates.work += len + given;
        env_free(env, store->row_index[k]);
        env_free(env, store->row_value[k]);
        if (len > 0) {
            store->row_index[k] = plan.index;
            store->row_value[k] = plan.value;
        } else {
            store->row_index[k] = nullptr;
            store->row_value[k] = nullptr;
            env_free(env, plan.index);
            env_free(env, plan.value);
        }
        store->lengths[k] = len;
        plan.index = nullptr;
        plan.value = nullptr;
        if (store->open_row == k) {
            store->open_row = -1;
            store->dirty = 0;
        }
    }
}

// Objective 0 is the model's objective: coefficients and constant given
// for it through the multi-objective interface become Obj and ObjCon.
void multiobj_commit_primary(Model *model, const MultiObjPending *mp) {
    ModelData *d = model->data;
    if (mp->num_obj < 1) return;
    const RowStore *pending = mp->coefs;
    int32_t given = row_length(pending, 0);
    for (int32_t e = 0; e < given; e++) {
        int32_t j = pending->row_index[0][e];
        if (j < 0 || j >= d->num_vars) continue;
        double c = pending->row_value[0][e] * d->model_sense;
        d->lin.obj[j] = multiobj_col_reflected(d, j) ? -c : c;
    }
    if (mp->given[0] & MULTIOBJ_GIVEN_CON)
        d->lin.obj_con = mp->con[0] * d->model_sense + d->pwl.obj_con;
}

}  // namespace

int multiobj_apply_prepare(Model *model, int32_t width, MultiObjApply **out) {
    *out = nullptr;
    PendingUpdate *p = model->pending;
    MultiObjPending *mp = p != nullptr ? p->multiobj : nullptr;
    if (mp == nullptr) return 0;
    Env *env = model->env;
    ModelData *d = model->data;
    width = std::max(width, d->num_vars);
    // The given coefficients are read from the stored rows.
    KSM_TRY(row_store_flush(env, mp->coefs));

    MultiObjApply *ap = static_cast<MultiObjApply *>(env_calloc(env, 1, sizeof(MultiObjApply)));
    if (ap == nullptr) return ERR_OUT_OF_MEMORY;
    *out = ap;
    ap->old_count = std::max(d->num_obj, 0);
    ap->new_count = mp->num_obj;
    if (ap->new_count == 0) return 0;

    KSM_TRY(multiobj_plan_store(env, d, width, ap));
    const int32_t n = ap->new_count;
    ap->con = multiobj_new_array<double>(env, n);
    ap->weight = multiobj_new_array<double>(env, n);
    ap->priority = multiobj_new_array<int32_t>(env, n);
    ap->reltol = multiobj_new_array<double>(env, n);
    ap->abstol = multiobj_new_array<double>(env, n);
    ap->name = multiobj_new_array<char *>(env, n);
    if (ap->con == nullptr || ap->weight == nullptr || ap->priority == nullptr ||
        ap->reltol == nullptr || ap->abstol == nullptr || ap->name == nullptr)
        return ERR_OUT_OF_MEMORY;
    return multiobj_plan_rows(env, d, mp, ap);
}

void multiobj_apply_commit(Model *model, MultiObjApply **handle) {
    MultiObjApply *ap = *handle;
    if (ap == nullptr) return;
    Env *env = model->env;
    ModelData *d = model->data;
    MultiObjPending *mp = model->pending->multiobj;

    if (ap->new_count == 0) {
        // NumObj 0: the model is no longer multi-objective; Obj and ObjCon
        // stay as they are.
        multiobj_free_model_data(env, d);
    } else {
        const bool seed = ap->new_store != nullptr;
        if (seed) {
            row_store_free(env, &d->objn.rows);
            d->objn.rows = ap->new_store;
            ap->new_store = nullptr;
        } else {
            multiobj_commit_row_count(env, d->objn.rows, ap);
        }
        multiobj_commit_settings(env, d, mp, ap, seed);
        multiobj_commit_rows(model, d->objn.rows, mp, ap, seed);
        multiobj_commit_primary(model, mp);
        d->num_obj = ap->new_count;
        d->multiobj_flag = 1;
        model->updates.work += ap->new_count;
    }
    multiobj_apply_release(env, handle);
}

void multiobj_apply_release(Env *env, MultiObjApply **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    MultiObjApply *ap = *handle;
    row_store_free(env, &ap->new_store);
    env_free_clear(env, ap->lengths);
    env_free_clear(env, ap->row_index);
    env_free_clear(env, ap->row_value);
    env_free_clear(env, ap->con);
    env_free_clear(env, ap->weight);
    env_free_clear(env, ap->priority);
    env_free_clear(env, ap->reltol);
    env_free_clear(env, ap->abstol);
    env_free_clear(env, ap->name);
    for (int32_t p = 0; p < ap->num_plans; p++) {
        env_free_clear(env, ap->plans[p].index);
        env_free_clear(env, ap->plans[p].value);
    }
    env_free_clear(env, ap->plans);
    env_free(env, ap);
    *handle = nullptr;
}

int32_t multiobj_count_priority_levels(const Model *model) {
    const ModelData *d = model->data;
    if (d == nullptr || d->num_obj <= 0 || d->objn.priority == nullptr) return 0;
    const int32_t n = d->num_obj;
    int32_t *sorted = static_cast<int32_t *>(env_malloc(model->env, size_t(n) * sizeof(int32_t)));
    int32_t levels = 0;
    if (sorted != nullptr) {
        std::memcpy(sorted, d->objn.priority, size_t(n) * sizeof(int32_t));
        sort_int_asc(n, sorted);
        for (int32_t k = 0; k < n; k++)
            if (k == 0 || sorted[k] != sorted[k - 1]) levels++;
        env_free(model->env, sorted);
        return levels;
    }
    // Without memory for a sorted copy: count each value at its first
    // occurrence.
    for (int32_t k = 0; k < n; k++) {
        int32_t seen = 0;
        for (int32_t i = 0; i < k && !seen; i++) seen = d->objn.priority[i] == d->objn.priority[k];
        if (!seen) levels++;
    }
    return levels;
}

// ---- Variable deletions ----

int update_renumber_multiobj_prepare(UpdateContext *) {
    return 0;
}

void update_renumber_multiobj_commit(UpdateContext *uc) {
    ModelData *d = uc->data;
    RowStore *store = d->objn.rows;
    const int32_t *map = uc->var_map;
    if (map == nullptr || d->num_obj <= 0 || store == nullptr) return;
    const int32_t map_len = uc->vars_after_add;
    Env *env = uc->env;
    for (int32_t k = 0; k < store->row_count; k++) {
        int32_t len = store->lengths[k];
        int32_t *index = store->row_index[k];
        double *value = store->row_value[k];
        int32_t kept = 0;
        for (int32_t e = 0; e < len; e++) {
            int32_t j = index[e];
            int32_t nj = j >= 0 && j < map_len ? map[j] : -1;
            if (nj < 0) continue;
            index[kept] = nj;
            value[kept] = value[e];
            kept++;
        }
        store->lengths[k] = kept;
        if (kept == 0) {
            env_free_clear(env, store->row_index[k]);
            env_free_clear(env, store->row_value[k]);
        }
        uc->model->updates.work += len;
    }
    // The working copy of the open row follows its entries.
    if (store->open_row >= 0 && store->dense != nullptr) {
        int32_t limit = std::min(map_len, store->width);
        int32_t kept = 0;
        for (int32_t j = 0; j < limit; j++) {
            if (map[j] < 0) continue;
            store->dense[map[j]] = store->dense[j];
            kept++;
        }
        for (int32_t j = kept; j < limit; j++) store->dense[j] = store->default_value;
    }
}

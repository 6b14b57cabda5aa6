// The pending multi-objective record: NumObj and the settings of objective
// ObjNumber, as the editing interface records them until the next update.
#include <algorithm>
#include <cstring>

#include "model/add_items.h"
#include "model/model.h"
#include "model/multi_model_data.h"
#include "model/pending.h"
#include "model/quadratic.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/row_store.h"

namespace {

// Variables an objective may address: those of the model data and, while
// the pending record is valid, the pending additions it makes visible.
int32_t multiobj_addressable_vars(const Model *model) {
    int32_t n = model->data != nullptr ? model->data->num_vars : 0;
    const PendingUpdate *p = model->pending;
    // The larger count wins: 10 variables in the data and 12 visible ones give 12. A record not
    // marked valid is ignored, whatever its vis_vars holds.
    if (p != nullptr && (p->flags & PENDING_VALID)) n = std::max(n, p->vis_vars);
    return n;
}

// The failure path of every setter: all pending edits go.
int multiobj_fail(Model *model, int code) {
    // Callers must return straight after this, since a MultiObjPending pointer fetched earlier
    // belongs to the record being cleared.
    pending_update_clear(model->env, model->pending);
    return code;
}

// Room for `count` objectives in the per-objective arrays.  The capacity
// grows by half again, so that raising NumObj one by one stays linear.
int multiobj_pending_reserve(Env *env, MultiObjPending *mp, int32_t count) {
    // The second test catches a fresh record: with cap 0 and count 0 the first alone would succeed
    // and leave the arrays null.
    if (count <= mp->cap && mp->given != nullptr) return 0;
    // Computed in 64 bits so that the growth cannot overflow. Capacity 4 and count 5 give 6,
    // capacity 10 and count 40 give 40, and 0 with 0 gives 1. The upper limit trims only the spare
    // room as long as count itself is within it, which multiobj_set_num_obj checks.
    int64_t wanted = std::max<int64_t>(count, int64_t(mp->cap) + mp->cap / 2);
    int32_t cap = int32_t(std::min<int64_t>(std::max<int64_t>(wanted, 1), MULTIOBJ_MAX_OBJECTIVES));
    int32_t old = mp->cap;
    KSM_TRY(env_array_resize_zeroed(env, mp->given, old, cap));
    KSM_TRY(env_array_resize_zeroed(env, mp->con, old, cap));
    KSM_TRY(env_array_resize_zeroed(env, mp->weight, old, cap));
    KSM_TRY(env_array_resize_zeroed(env, mp->priority, old, cap));
    KSM_TRY(env_array_resize_zeroed(env, mp->reltol, old, cap));
    KSM_TRY(env_array_resize_zeroed(env, mp->abstol, old, cap));
    KSM_TRY(env_array_resize_zeroed(env, mp->name, old, cap));
    // Raised only after all seven arrays have grown. When one of them fails midway the old
    // capacity stands, so cap does not promise room that some array lacks.
    mp->cap = cap;
    return 0;
}

// The model's pending multi-objective record, made when absent with the
// model data's objective count.  The pending record must be valid.
int multiobj_pending_make(Model *model, MultiObjPending **out) {
    PendingUpdate *p = model->pending;
    if (p->multiobj != nullptr) {
        *out = p->multiobj;
        return 0;
    }
    Env *env = model->env;
    int32_t count = model->data != nullptr ? std::max(model->data->num_obj, 0) : 0;
    MultiObjPending *mp =
        static_cast<MultiObjPending *>(env_calloc(env, 1, sizeof(MultiObjPending)));
    if (mp == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    KSM_TRY_GOTO(multiobj_pending_reserve(env, mp, count));
    // Coefficients start as MULTIOBJ_COEF_UNCHANGED rather than 0, because 0 is a value a user can
    // set and the two must stay distinguishable.
    KSM_TRY_GOTO(row_store_create(env, &mp->coefs, multiobj_addressable_vars(model), count,
                                  MULTIOBJ_COEF_UNCHANGED));
    mp->num_obj = count;
    // The record is linked to the pending update only once it is complete, so the cleanup path can
    // free it without leaving a pointer to it behind.
    p->multiobj = mp;
    *out = mp;
    return 0;

cleanup:
    multiobj_pending_free(env, &mp);
    return rc;
}

// Forgets the pending settings of objectives from .. to - 1.
void multiobj_pending_drop(Env *env, MultiObjPending *mp, int32_t from, int32_t to) {
    // An empty range does nothing: raising NumObj from 2 to 5 asks for 5 .. 2, while lowering it
    // from 5 to 2 clears objectives 2, 3 and 4. Clearing given is enough to forget the numeric
    // settings, but the name is an owned copy and has to be freed and nulled.
    for (int32_t k = from; k < std::min(to, mp->cap); k++) {
        mp->given[k] = 0;
        env_free(env, mp->name[k]);
        mp->name[k] = nullptr;
    }
}

// The pending coefficient rows cover every addressable variable.
int multiobj_pending_width(Model *model, MultiObjPending *mp) {
    int32_t n = multiobj_addressable_vars(model);
    // Variables may have become addressable since the rows were made. The width only grows here,
    // so no recorded coefficient is cut off.
    if (mp->coefs->width >= n) return 0;
    return row_store_set_width(model->env, mp->coefs, n);
}

// The start of every setter of objective k: the objective must exist
// after the update; then the pending record is made valid and its
// multi-objective record made.
int multiobj_setter_start(Model *model, int32_t k, MultiObjPending **out, int32_t *which) {
    // The count is the one after the update, so once NumObj goes from 1 to 3, objectives 1 and 2
    // can be set at once, before any update. The test precedes pending_update_ensure, so that a
    // bad index does not create a record first.
    if (k < 0 || k >= multiobj_count_after_update(model)) {
        set_model_error(model, ERR_VALUE_OUT_OF_RANGE, 1,
                        "Value of parameter ObjNumber is larger than the number of objectives");
        return ERR_VALUE_OUT_OF_RANGE;
    }
    *which = k;
    KSM_TRY(pending_update_ensure(model));
    return multiobj_pending_make(model, out);
}

// Records value in the double setting `member` of objective index.
int multiobj_set_double(Model *model, int index, double value, double *MultiObjPending::*member,
                        uint32_t bit) {
    int rc = check_double_nan(model->env, value);
    if (rc != 0) return multiobj_fail(model, rc);
    MultiObjPending *mp = nullptr;
    int32_t k = 0;
    rc = multiobj_setter_start(model, index, &mp, &k);
    if (rc != 0) return multiobj_fail(model, rc);
    (mp->*member)[k] = value;
    // The bit marks the value as set, so an explicit 0 differs from a setting never given. Bits of
    // other settings are kept.
    mp->given[k] |= bit;
    return 0;
}

}  // namespace

int32_t multiobj_count_after_update(const Model *model) {
    const PendingUpdate *p = model->pending;
    // Once made, the pending record decides alone, even when its count is 0 and the model data
    // still has objectives.
    if (p != nullptr && p->multiobj != nullptr) return p->multiobj->num_obj;
    return model->data != nullptr ? std::max(model->data->num_obj, 0) : 0;
}

namespace {

// The pending multi-objective record with room for `number` objectives.
int multiobj_pending_make_room(Model *model, int number, MultiObjPending **mp) {
    // The order matters: multiobj_pending_make dereferences model->pending without a test, and the
    // last two calls need the record it returns. They bring the arrays and the coefficient rows to
    // the same number of objectives.
    KSM_TRY(pending_update_ensure(model));
    KSM_TRY(multiobj_pending_make(model, mp));
    KSM_TRY(multiobj_pending_reserve(model->env, *mp, number));
    return row_store_set_rows(model->env, (*mp)->coefs, number);
}

// A coefficient of a multi-objective: not NaN, and within the objective's
// limits.
int multiobj_coef_check(Env *env, double value, int64_t j) {
    KSM_TRY(check_double_nan(env, value));
    return check_objective_coef(env, value, j);
}

}  // namespace

int multiobj_set_num_obj(Model *model, int number) {
    Env *env = model->env;
    // This case and the next only log a line and return 0, keeping all pending edits, unlike the
    // failure exit below, which discards them.
    if (number < 0) {
        log_printf(env, "Setting attribute NumObj to a negative number, ignored\n");
        return 0;
    }
    if (number > MULTIOBJ_MAX_OBJECTIVES) {
        log_printf(env, "Setting attribute NumObj to a too big number %d, ignore\n", number);
        return 0;
    }
    MultiObjPending *mp = nullptr;
    int rc = multiobj_pending_make_room(model, number, &mp);
    if (rc != 0) return multiobj_fail(model, rc);
    // mp->num_obj is still the old count here and marks the end of the range to drop, so it must
    // be overwritten only afterwards.
    multiobj_pending_drop(env, mp, number, mp->num_obj);
    mp->num_obj = number;
    return 0;
}

int multiobj_pending_clear_objective(Model *model) {
    MultiObjPending *mp = nullptr;
    int32_t k = 0;
    int rc = multiobj_setter_start(model, model->env->pv.ObjNumber, &mp, &k);
    if (rc != 0) return multiobj_fail(model, rc);
    rc = multiobj_pending_width(model, mp);
    if (rc != 0) return multiobj_fail(model, rc);
    Env *env = model->env;
    // Emptying the pending row alone would leave the stored coefficients in force, so they are
    // then set to explicit zeros. If the stored row has variables 2 and 5, both become 0; setting
    // variable 2 to 3 afterwards leaves 5 at 0 instead of its old value.
    RowStore *coefs = mp->coefs;
    (void)row_store_set_row(env, coefs, k, 0, nullptr, nullptr);

    // The objective's current coefficients, which the values set next
    // replace: every variable of a remote model (its data lives on the
    // server), else the stored entries of the objective's row.
    const ModelData *d = model->data;
    int32_t len = 0;
    int32_t *index = nullptr;
    bool every_variable = model->remote_id > 0;
    if (!every_variable) {
        // An objective that exists only after the update has no stored row, so there is nothing to
        // zero and the emptied pending row is enough.
        if (d == nullptr || k >= d->num_obj || d->objn.rows == nullptr ||
            k >= d->objn.rows->row_count)
            return 0;
        rc = row_store_get_row(env, d->objn.rows, k, &len, &index, nullptr);
        if (rc != 0) return multiobj_fail(model, rc);
        if (len == 0) return 0;
    }
    double *dense = nullptr;
    rc = row_store_open_row(env, coefs, k, 1, &dense);
    if (rc != 0) return multiobj_fail(model, rc);
    if (every_variable) {
        int32_t n = multiobj_addressable_vars(model);
        for (int32_t j = 0; j < n; j++) dense[j] = 0.0;
    } else {
        for (int32_t e = 0; e < len; e++)
            if (index[e] >= 0 && index[e] < coefs->width) dense[index[e]] = 0.0;
    }
    row_store_close_row(coefs, &dense);
    return 0;
}

int multiobj_set_objn(Model *model, int start, int count, const int *list, const double *values) {
    return multiobj_set_objn_at(model, model->env->pv.ObjNumber, start, count, list, values);
}

int multiobj_set_objn_at(Model *model, int index, int start, int count, const int *list,
                         const double *values) {
    MultiObjPending *mp = nullptr;
    int32_t k = 0;
    int rc = multiobj_setter_start(model, index, &mp, &k);
    if (rc != 0) return multiobj_fail(model, rc);
    const int32_t n = multiobj_addressable_vars(model);
    // A negative count means the whole vector: start and list are ignored, and values must hold an
    // entry for every addressable variable.
    if (count < 0) {
        start = 0;
        count = n;
        list = nullptr;
    }
    if (count == 0) return 0;
    if (values == nullptr) return multiobj_fail(model, ERR_NULL_ARGUMENT);
    // Every index and value is checked before the row is opened, so a bad last entry cannot leave
    // the row open or half written. The sum is formed in 64 bits: start 2147483647 plus 1 becomes
    // 2147483648 and is refused rather than wrapping.
    for (int i = 0; i < count; i++) {
        int64_t j = list != nullptr ? list[i] : int64_t(start) + i;
        if (j < 0 || j >= n) return multiobj_fail(model, ERR_INDEX_OUT_OF_RANGE);
        rc = multiobj_coef_check(model->env, values[i], j);
        if (rc != 0) return multiobj_fail(model, rc);
    }
    rc = multiobj_pending_width(model, mp);
    if (rc != 0) return multiobj_fail(model, rc);
    double *dense = nullptr;
    rc = row_store_open_row(model->env, mp->coefs, k, 1, &dense);
    if (rc != 0) return multiobj_fail(model, rc);
    for (int i = 0; i < count; i++) {
        // The int sum cannot overflow here, as the loop above showed it to be below n. A variable
        // listed twice keeps its last value: list 3, 3 with values 1, 2 records 2.
        int32_t j = list != nullptr ? list[i] : start + i;
        dense[j] = add_clamp_infinity(values[i]);
    }
    row_store_close_row(mp->coefs, &dense);
    return 0;
}

// The setters without _at read ObjNumber at the time of the call; changing the parameter later
// does not move a value already recorded.
int multiobj_set_con(Model *model, double value) {
    return multiobj_set_con_at(model, model->env->pv.ObjNumber, value);
}

int multiobj_set_weight(Model *model, double value) {
    return multiobj_set_weight_at(model, model->env->pv.ObjNumber, value);
}

int multiobj_set_reltol(Model *model, double value) {
    return multiobj_set_reltol_at(model, model->env->pv.ObjNumber, value);
}

int multiobj_set_abstol(Model *model, double value) {
    return multiobj_set_abstol_at(model, model->env->pv.ObjNumber, value);
}

int multiobj_set_priority(Model *model, int value) {
    return multiobj_set_priority_at(model, model->env->pv.ObjNumber, value);
}

int multiobj_set_name(Model *model, const char *name) {
    return multiobj_set_name_at(model, model->env->pv.ObjNumber, name);
}

int multiobj_set_con_at(Model *model, int index, double value) {
    return multiobj_set_double(model, index, value, &MultiObjPending::con, MULTIOBJ_GIVEN_CON);
}

int multiobj_set_weight_at(Model *model, int index, double value) {
    return multiobj_set_double(model, index, value, &MultiObjPending::weight,
                               MULTIOBJ_GIVEN_WEIGHT);
}

int multiobj_set_reltol_at(Model *model, int index, double value) {
    return multiobj_set_double(model, index, value, &MultiObjPending::reltol,
                               MULTIOBJ_GIVEN_RELTOL);
}

int multiobj_set_abstol_at(Model *model, int index, double value) {
    return multiobj_set_double(model, index, value, &MultiObjPending::abstol,
                               MULTIOBJ_GIVEN_ABSTOL);
}

int multiobj_set_priority_at(Model *model, int index, int value) {
    MultiObjPending *mp = nullptr;
    int32_t k = 0;
    int rc = multiobj_setter_start(model, index, &mp, &k);
    if (rc != 0) return multiobj_fail(model, rc);
    // An integer needs no NaN check, so this setter does not go through multiobj_set_double but
    // keeps the same order: objective checked, value stored, bit set.
    mp->priority[k] = value;
    mp->given[k] |= MULTIOBJ_GIVEN_PRIORITY;
    return 0;
}

int multiobj_set_name_at(Model *model, int index, const char *name) {
    int rc = check_name_length(model, name);
    if (rc != 0) return multiobj_fail(model, rc);
    MultiObjPending *mp = nullptr;
    int32_t k = 0;
    rc = multiobj_setter_start(model, index, &mp, &k);
    if (rc != 0) return multiobj_fail(model, rc);
    Env *env = model->env;
    char *copy = nullptr;
    // A null and an empty name both leave copy null, yet the bit below is still set, which tells a
    // removed name from one never given.
    if (name != nullptr && name[0] != '\0') {
        size_t len = std::strlen(name);
        copy = static_cast<char *>(env_malloc(env, len + 1));
        if (copy == nullptr) return multiobj_fail(model, ERR_OUT_OF_MEMORY);
        std::memcpy(copy, name, len + 1);
    }
    // The record owns its copy, so the caller's string may go away after the call, and a second
    // call for the same objective must free the first copy. The pointer is null when no name was
    // recorded.
    env_free(env, mp->name[k]);
    mp->name[k] = copy;
    mp->given[k] |= MULTIOBJ_GIVEN_NAME;
    return 0;
}

// Buffered changes of existing elements: bounds, right-hand sides, senses,
// tags and names of linear and quadratic constraints and variables, the
// model name and the objective sense.  Every routine only records the value
// in the pending record and sets the element's change mark; the model
// update applies them.
#include "model/change_elements.h"

#include <cstdio>
#include <cstring>

#include "model/add_items.h"
#include "model/model.h"
#include "model/pending.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// First chunk of a model data's tag pool.
constexpr uint64_t TAG_POOL_CHUNK = 65536;

int32_t data_num_constrs(const Model *model) {
    return model->data != nullptr ? model->data->num_constrs : 0;
}

int32_t data_num_qconstrs(const Model *model) {
    return model->data != nullptr ? model->data->num_qconstrs : 0;
}

// The failure path of the array setters: every pending edit is discarded.
int change_fail(Model *model, int code) {
    pending_update_clear(model->env, model->pending);
    return code;
}

// The pending record with its row marks armed and the per-row value array
// `member` made.
template <typename T>
int row_change_start(Model *model, T *PendingUpdate::*member, int zero_fill, PendingUpdate **out) {
    KSM_TRY(pending_update_ensure(model));
    PendingUpdate *p = model->pending;
    *out = p;
    KSM_TRY(pending_arm_row_marks(model->env, p));
    return pending_row_array_ensure(model->env, p, reinterpret_cast<void **>(&(p->*member)),
                                    sizeof(T), zero_fill);
}

// A per-quadratic-constraint value array with num_flags entries.
template <typename T>
int qc_array_ensure(Env *env, const PendingQConstrs *q, EnvArray<T> &array, bool zero_fill) {
    if (!array.empty()) return 0;
    return zero_fill ? array.reserve_zeroed(env, q->num_flags) : array.reserve(env, q->num_flags);
}

int sense_refused(Model *model, char c) {
    set_model_error(model, ERR_INVALID_ARGUMENT, 1, "Invalid constraint sense: '%c'", c);
    return change_fail(model, ERR_INVALID_ARGUMENT);
}

// Copies the non-empty tags of a call into one block of the tag pool; slot i
// receives the copy of tag i, or null for a null or empty tag.  Every tag is
// checked before anything is copied.
int copy_tags(Model *model, const ElementList &list, const char *const *values, char **copies) {
    Env *env = model->env;
    ModelData *data = model->data;
    if (data->names.tag_pool == nullptr) {
        data->names.tag_pool = pool_create(env, TAG_POOL_CHUNK);
        if (data->names.tag_pool == nullptr) return ERR_OUT_OF_MEMORY;
    }
    uint64_t total = 0;
    for (int i = 0; i < list.count; i++) {
        const char *tag = values[i];
        if (!tag_is_valid(tag)) return ERR_INVALID_ARGUMENT;
        if (tag != nullptr && tag[0] != '\0') total += std::strlen(tag) + 1;
    }
    char *block = nullptr;
    if (total > 0) {
        block = static_cast<char *>(pool_alloc(env, data->names.tag_pool, total));
        if (block == nullptr) return ERR_OUT_OF_MEMORY;
    }
    for (int i = 0; i < list.count; i++) {
        const char *tag = values[i];
        if (tag == nullptr || tag[0] == '\0') {
            copies[i] = nullptr;
            continue;
        }
        size_t len = std::strlen(tag);
        std::memcpy(block, tag, len + 1);
        copies[i] = block;
        block += len + 1;
    }
    return 0;
}

// Scratch for the copies of one call's strings.
char **string_scratch(Env *env, int count) {
    return static_cast<char **>(env_malloc(env, size_t(count > 0 ? count : 1) * sizeof(char *)));
}

// Copies one call's strings, tags (name_prefix null) or names (a missing
// name becomes name_prefix and the element's index), and once every copy
// is made stores copy i in slots[element i] and sets mark_bit in
// marks[element i].  Any failure discards every pending edit.
int store_string_copies(Model *model, const ElementList &list, const char *const *values,
                        const char *name_prefix, int32_t *marks, int32_t mark_bit,
                        char **slots) {
    Env *env = model->env;
    char **copies = string_scratch(env, list.count);
    if (copies == nullptr) return change_fail(model, ERR_OUT_OF_MEMORY);
    int rc = name_prefix == nullptr
                 ? copy_tags(model, list, values, copies)
                 : pending_copy_names(model, list.first, list.count, list.ind, values,
                                      name_prefix, copies);
    if (rc == 0) {
        for (int i = 0; i < list.count; i++) {
            int e = element_at(list, i);
            marks[e] |= mark_bit;
            slots[e] = copies[i];
        }
    }
    env_free(env, copies);
    return rc != 0 ? change_fail(model, rc) : 0;
}

}  // namespace

int tag_is_valid(const char *tag) {
    if (tag == nullptr) return 1;
    size_t len = 0;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(tag); *c != 0; c++) {
        if (*c < 32 || *c > 126) return 0;
        if (++len > size_t(MODEL_MAX_TAG_LENGTH)) return 0;
    }
    return 1;
}

int pending_qc_changes_ensure(Model *model, PendingQConstrs **out) {
    KSM_TRY(pending_update_ensure(model));
    Env *env = model->env;
    PendingUpdate *p = model->pending;
    if (p->qconstrs == nullptr) {
        p->qconstrs = pending_qconstrs_new(env, 0, 0, 0);
        if (p->qconstrs == nullptr) return ERR_OUT_OF_MEMORY;
    }
    PendingQConstrs *q = p->qconstrs;
    if (q->flags.empty()) {
        int32_t n = data_num_qconstrs(model);
        if (q->flags.reserve_zeroed(env, n) != 0) return ERR_OUT_OF_MEMORY;
        q->num_flags = n;
    }
    *out = q;
    return 0;
}

int pending_copy_names(Model *model, int start, int count, const int *ind,
                       const char *const *values, const char *prefix, char **copies) {
    ModelData *data = model->data;
    ElementList list{start, count, ind};
    uint64_t total = 0;
    for (int i = 0; i < list.count; i++) {
        const char *name = values != nullptr ? values[i] : nullptr;
        if (name != nullptr && name[0] != '\0') {
            KSM_TRY(check_name_length(model, name));
            total += std::strlen(name) + 1;
        } else {
            total += size_t(std::snprintf(nullptr, 0, "%s%d", prefix, element_at(list, i))) + 1;
        }
    }
    char *block = static_cast<char *>(pool_alloc(model->env, data->names.name_pool, total));
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    char *end = block + total;
    for (int i = 0; i < list.count; i++) {
        const char *name = values != nullptr ? values[i] : nullptr;
        size_t len;
        if (name != nullptr && name[0] != '\0') {
            len = std::strlen(name);
            std::memcpy(block, name, len + 1);
        } else {
            len = size_t(std::snprintf(block, size_t(end - block), "%s%d", prefix,
                                       element_at(list, i)));
        }
        copies[i] = block;
        block += len + 1;
    }
    return 0;
}

// ---- Bounds ----

int pending_bounds_change(Model *model, int count, const int *ind, const double *values,
                          const char *kinds) {
    if (count <= 0) return 0;
    KSM_TRY(pending_update_ensure(model));
    Env *env = model->env;
    PendingUpdate *p = model->pending;
    KSM_TRY(pending_bounds_make_room(env, p, count));
    PendingBounds *b = p->bounds;
    const double inf = env->pv.KEST_PAR_INFBOUND;

    for (int i = 0; i < count; i++) {
        int j = ind[i];
        double v = values[i];
        char kind = kinds[i];
        bool lower = kind != 1 && kind != '<';
        bool upper = kind != 0 && kind != '>';
        if (lower) {
            if (b->new_lb[j] == PENDING_LB_UNCHANGED) b->lower_list[b->num_lower++] = j;
            double w = v <= -MODEL_LOAD_INF_THRESHOLD ? -inf : v;
            // A fixing change stores the same value in both bounds.
            if (upper && v >= MODEL_LOAD_INF_THRESHOLD) w = inf;
            b->new_lb[j] = w;
        }
        if (upper) {
            if (b->new_ub[j] == PENDING_UB_UNCHANGED) b->upper_list[b->num_upper++] = j;
            double w = v >= MODEL_LOAD_INF_THRESHOLD ? inf : v;
            if (lower && v <= -MODEL_LOAD_INF_THRESHOLD) w = -inf;
            b->new_ub[j] = w;
        }
    }
    return 0;
}

// ---- Linear constraints ----

int pending_rhs_change(Model *model, int start, int count, const int *ind, const double *values) {
    ElementList list = element_list(start, count, ind, data_num_constrs(model));
    if (list.count <= 0) return 0;
    PendingUpdate *p = nullptr;
    int rc = row_change_start(model, &PendingUpdate::new_rhs, 0, &p);
    if (rc != 0) return change_fail(model, rc);
    for (int i = 0; i < list.count; i++) {
        int r = element_at(list, i);
        p->row_marks[r] |= ROW_MARK_RHS;
        p->new_rhs[r] = add_clamp_infinity(values[i]);
    }
    return 0;
}

int pending_sense_change(Model *model, int start, int count, const int *ind, const char *values) {
    ElementList list = element_list(start, count, ind, data_num_constrs(model));
    if (list.count <= 0) return 0;
    PendingUpdate *p = nullptr;
    int rc = row_change_start(model, &PendingUpdate::new_sense, 0, &p);
    if (rc != 0) return change_fail(model, rc);
    for (int i = 0; i < list.count; i++) {
        int r = element_at(list, i);
        p->row_marks[r] |= ROW_MARK_SENSE;
        char s = constr_sense_normalize(values[i]);
        if (s == 0) return sense_refused(model, values[i]);
        p->new_sense[r] = s;
    }
    return 0;
}

int pending_ctag_change(Model *model, int start, int count, const int *ind,
                        const char *const *values) {
    ElementList list = element_list(start, count, ind, data_num_constrs(model));
    if (list.count <= 0) return 0;
    PendingUpdate *p = nullptr;
    int rc = row_change_start(model, &PendingUpdate::new_ctag, 1, &p);
    if (rc != 0) return change_fail(model, rc);
    return store_string_copies(model, list, values, nullptr, p->row_marks, ROW_MARK_TAG,
                               p->new_ctag);
}

int pending_constr_name_change(Model *model, int start, int count, const int *ind,
                               const char *const *values) {
    ElementList list = element_list(start, count, ind, data_num_constrs(model));
    if (list.count <= 0 || model->data == nullptr || model->data->names.name_pool == nullptr)
        return 0;
    PendingUpdate *p = nullptr;
    int rc = row_change_start(model, &PendingUpdate::new_constr_name, 0, &p);
    if (rc != 0) return change_fail(model, rc);
    return store_string_copies(model, list, values, "R", p->row_marks, ROW_MARK_NAME,
                               p->new_constr_name);
}

// ---- Variables ----

int pending_vtag_change(Model *model, int start, int count, const int *ind,
                        const char *const *values) {
    if (count <= 0) return 0;
    ElementList list{start, count, ind};
    Env *env = model->env;
    int rc = pending_update_ensure(model);
    if (rc != 0) return change_fail(model, rc);
    PendingUpdate *p = model->pending;
    rc = pending_arm_col_marks(env, p);
    if (rc != 0) return change_fail(model, rc);
    rc = pending_col_array_ensure(env, p, reinterpret_cast<void **>(&p->new_vtag), sizeof(char *),
                                  1);
    if (rc != 0) return change_fail(model, rc);
    return store_string_copies(model, list, values, nullptr, p->col_marks, COL_MARK_TAG,
                               p->new_vtag);
}

// ---- Quadratic constraints ----

int pending_qc_rhs_change(Model *model, int start, int count, const int *ind,
                          const double *values) {
    ElementList list = element_list(start, count, ind, data_num_qconstrs(model));
    if (list.count <= 0) return 0;
    PendingQConstrs *q = nullptr;
    int rc = pending_qc_changes_ensure(model, &q);
    if (rc != 0) return change_fail(model, rc);
    rc = qc_array_ensure(model->env, q, q->new_rhs, false);
    if (rc != 0) return change_fail(model, rc);
    for (int i = 0; i < list.count; i++) {
        int k = element_at(list, i);
        q->flags[k] |= QC_MARK_RHS;
        q->new_rhs[k] = values[i];
    }
    return 0;
}

int pending_qc_sense_change(Model *model, int start, int count, const int *ind,
                            const char *values) {
    ElementList list = element_list(start, count, ind, data_num_qconstrs(model));
    if (list.count <= 0) return 0;
    PendingQConstrs *q = nullptr;
    int rc = pending_qc_changes_ensure(model, &q);
    if (rc != 0) return change_fail(model, rc);
    rc = qc_array_ensure(model->env, q, q->new_sense, false);
    if (rc != 0) return change_fail(model, rc);
    for (int i = 0; i < list.count; i++) {
        int k = element_at(list, i);
        q->flags[k] |= QC_MARK_SENSE;
        char s = constr_sense_normalize(values[i]);
        if (s == 0) return sense_refused(model, values[i]);
        q->new_sense[k] = s;
    }
    return 0;
}

int pending_qctag_change(Model *model, int start, int count, const int *ind,
                         const char *const *values) {
    ElementList list = element_list(start, count, ind, data_num_qconstrs(model));
    if (list.count <= 0) return 0;
    Env *env = model->env;
    PendingQConstrs *q = nullptr;
    int rc = pending_qc_changes_ensure(model, &q);
    if (rc != 0) return change_fail(model, rc);
    rc = qc_array_ensure(env, q, q->new_tag, true);
    if (rc != 0) return change_fail(model, rc);
    return store_string_copies(model, list, values, nullptr, q->flags.data(), QC_MARK_TAG,
                               q->new_tag.data());
}

int pending_qc_name_change(Model *model, int start, int count, const int *ind,
                           const char *const *values) {
    ElementList list = element_list(start, count, ind, data_num_qconstrs(model));
    if (list.count <= 0 || model->data == nullptr || model->data->names.name_pool == nullptr)
        return 0;
    Env *env = model->env;
    PendingQConstrs *q = nullptr;
    int rc = pending_qc_changes_ensure(model, &q);
    if (rc != 0) return change_fail(model, rc);
    rc = qc_array_ensure(env, q, q->new_name, false);
    if (rc != 0) return change_fail(model, rc);
    return store_string_copies(model, list, values, "QC", q->flags.data(), QC_MARK_NAME,
                               q->new_name.data());
}

// ---- The model ----

int pending_set_model_name(Model *model, const char *name) {
    Env *env = model->env;
    if (env->pv.IgnoreNames) return 0;
    if (name == nullptr) name = "";
    KSM_TRY(check_name_length(model, name));
    KSM_TRY(pending_update_ensure(model));
    PendingUpdate *p = model->pending;
    size_t len = std::strlen(name);
    if (p->new_model_name == nullptr || std::strlen(p->new_model_name) < len) {
        char *copy = static_cast<char *>(env_malloc(env, len + 1));
        if (copy == nullptr) return ERR_OUT_OF_MEMORY;
        env_free(env, p->new_model_name);
        p->new_model_name = copy;
    }
    std::memmove(p->new_model_name, name, len + 1);
    return 0;
}

int pending_set_model_sense(Model *model, int value) {
    KSM_TRY(pending_update_ensure(model));
    model->pending->new_model_sense = value > 0 ? 1 : -1;
    return 0;
}

// Names, tags and string pools at the model update: the names and tags
// written at once (before the update decides whether it is structural),
// the uniqueness test of the tags, and the compaction of the name and tag
// pools once enough of their strings are dead.
//
// Like every step of the update, the writes are split into a prepare step,
// which makes every array they need, and a commit step that cannot fail.
// The tag test runs in the prepare phase on the tags as the whole update
// will leave them, so that an update with repeated tags fails with the
// model data exactly as it was.
#include <algorithm>
#include <cstring>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/pending.h"
#include "model/tags.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"

namespace {

constexpr int32_t COMPACT_NAMES_THRESHOLD = 100000;
constexpr int32_t COMPACT_TAGS_THRESHOLD = 1024;
constexpr uint64_t POOL_CHUNK_FACTOR = 64;

int32_t min32(int64_t a, int64_t b) {
    return int32_t(std::min(a, b));
}

// The marked rows (variables) of the pending record: the count of entries
// whose mark has one of the bits, or 0 when the marks are not in use.
int32_t row_mark_limit(const PendingUpdate *p) {
    if ((p->flags & PENDING_ROW_MARKS_ARMED) == 0 || p->row_marks == nullptr) return 0;
    return min32(p->vis_constrs, p->row_cap);
}

int32_t col_mark_limit(const PendingUpdate *p) {
    if ((p->flags & PENDING_COL_MARKS_ARMED) == 0 || p->col_marks == nullptr) return 0;
    return min32(p->vis_vars, p->col_cap);
}

bool any_mark(const int32_t *marks, int32_t count, int32_t bit) {
    for (int32_t i = 0; i < count; i++)
        if (marks[i] & bit) return true;
    return false;
}

int32_t qc_flag_limit(const PendingQConstrs *q, const ModelData *data) {
    if (q == nullptr || q->flags.empty()) return 0;
    return min32(q->num_flags, data->num_qconstrs);
}

// Installs a pointer array of null entries where the model data has none.
// A null array and an array of null pointers read the same, so this changes
// nothing visible.
int install_null_array(Env *env, char **&array, int64_t entries) {
    if (array != nullptr) return 0;
    array = static_cast<char **>(env_calloc(env, size_t(std::max<int64_t>(entries, 1)),
                                            sizeof(char *)));
    return array != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

void drop_index(Env *env, StringTable *&index) {
    if (index != nullptr) string_table_free(env, &index);
}

// Writes marked entries of a pending pointer array into the model data's
// array; counts the cleared ones.
int32_t write_marked(char **target, char *const *values, const int32_t *marks, int32_t count,
                     int32_t bit) {
    int32_t cleared = 0;
    for (int32_t i = 0; i < count; i++) {
        if ((marks[i] & bit) == 0) continue;
        target[i] = values[i];
        if (values[i] == nullptr) cleared++;
    }
    return cleared;
}

}  // namespace

// ---- Names and tags written at once ----

int update_names_prepare(UpdateContext *uc) {
    Model *model = uc->model;
    Env *env = uc->env;
    ModelData *data = model->data;
    const PendingUpdate *p = uc->pending;
    if (p == nullptr) return 0;
    NamesUpdateState *xs = nullptr;
    int rc = 0;
    KSM_TRY(update_names_state(uc, &xs));

    if (p->new_model_name != nullptr) {
        size_t length = std::strlen(p->new_model_name);
        if (data->model_name == nullptr || std::strlen(data->model_name) < length) {
            xs->model_name = static_cast<char *>(env_malloc(env, length + 1));
            if (xs->model_name == nullptr) return ERR_OUT_OF_MEMORY;
        }
    }

    // Arrays for marked elements of a kind that has none yet, sized for
    // every element this update may leave (the capacities may still grow).
    int64_t row_slots = std::max<int64_t>({data->cap.rows, uc->constrs_after_add, p->vis_constrs});
    int64_t col_slots = std::max<int64_t>({data->cap.cols, uc->vars_after_add, p->vis_vars});
    int32_t rows = row_mark_limit(p);
    int32_t cols = col_mark_limit(p);
    if (rows > 0 && p->new_ctag != nullptr && any_mark(p->row_marks, rows, ROW_MARK_TAG))
        rc = install_null_array(env, data->names.ctag, row_slots);
    if (rc == 0 && rows > 0 && p->new_constr_name != nullptr &&
        any_mark(p->row_marks, rows, ROW_MARK_NAME))
        rc = install_null_array(env, data->names.constr_name, row_slots);
    if (rc == 0 && cols > 0 && p->new_vtag != nullptr &&
        any_mark(p->col_marks, cols, COL_MARK_TAG))
        rc = install_null_array(env, data->names.vtag, col_slots);
    if (rc == 0 && cols > 0 && p->new_var_name != nullptr &&
        any_mark(p->col_marks, cols, COL_MARK_NAME))
        rc = install_null_array(env, data->names.var_name, col_slots);

    const PendingQConstrs *q = p->qconstrs;
    int32_t qcs = qc_flag_limit(q, data);
    if (qcs > 0) {
        int64_t qc_slots = std::max<int64_t>(data->cap.qconstrs, data->num_qconstrs);
        if (rc == 0 && !q->new_tag.empty() && any_mark(q->flags.data(), qcs, QC_MARK_TAG))
            rc = install_null_array(env, data->names.qctag, qc_slots);
        if (rc == 0 && !q->new_name.empty() && any_mark(q->flags.data(), qcs, QC_MARK_NAME))
            rc = install_null_array(env, data->names.qc_name, qc_slots);
    }
    if (rc != 0) return rc;

    int changes = 0, names = 0;
    genconstr_pending_census(p->gen_constrs, &changes, &names);
    xs->genconstr_names_only = names && !changes;
    return 0;
}

void update_names_commit(UpdateContext *uc) {
    Model *model = uc->model;
    Env *env = uc->env;
    ModelData *data = model->data;
    PendingUpdate *p = uc->pending;
    if (p == nullptr) return;
    NamesUpdateState *xs = uc->names_state;

    if (p->new_model_name != nullptr) {
        if (xs != nullptr && xs->model_name != nullptr) {
            env_free(env, data->model_name);
            data->model_name = xs->model_name;
            xs->model_name = nullptr;
        }
        std::strcpy(data->model_name, p->new_model_name);
    }

    int32_t rows = row_mark_limit(p);
    if (rows > 0) {
        if (p->new_ctag != nullptr && data->names.ctag != nullptr)
            model->updates.dead_tags +=
                write_marked(data->names.ctag, p->new_ctag, p->row_marks, rows, ROW_MARK_TAG);
        model->updates.work += double(data->num_constrs);
        if (p->new_constr_name != nullptr && data->names.constr_name != nullptr &&
            any_mark(p->row_marks, rows, ROW_MARK_NAME)) {
            drop_index(env, data->names.constr_index);
            write_marked(data->names.constr_name, p->new_constr_name, p->row_marks, rows,
                         ROW_MARK_NAME);
        }
        model->updates.work += double(data->num_constrs);
    }

    int32_t cols = col_mark_limit(p);
    if (cols > 0) {
        if (p->new_vtag != nullptr && data->names.vtag != nullptr)
            model->updates.dead_tags +=
                write_marked(data->names.vtag, p->new_vtag, p->col_marks, cols, COL_MARK_TAG);
        model->updates.work += double(data->num_vars);
        if (p->new_var_name != nullptr && data->names.var_name != nullptr &&
            any_mark(p->col_marks, cols, COL_MARK_NAME)) {
            drop_index(env, data->names.var_index);
            write_marked(data->names.var_name, p->new_var_name, p->col_marks, cols, COL_MARK_NAME);
        }
        model->updates.work += double(data->num_vars);
    }

    PendingQConstrs *q = p->qconstrs;
    int32_t qcs = qc_flag_limit(q, data);
    if (qcs > 0 && any_mark(q->flags.data(), qcs, QC_MARK_TAG | QC_MARK_NAME)) {
        if (!q->new_tag.empty() && data->names.qctag != nullptr)
            model->updates.dead_tags += write_marked(data->names.qctag, q->new_tag.data(), q->flags.data(),
                                             qcs, QC_MARK_TAG);
        if (!q->new_name.empty() && data->names.qc_name != nullptr &&
            any_mark(q->flags.data(), qcs, QC_MARK_NAME)) {
            drop_index(env, data->names.qc_index);
            write_marked(data->names.qc_name, q->new_name.data(), q->flags.data(), qcs,
                         QC_MARK_NAME);
        }
        model->updates.work += double(data->num_qconstrs);
    }

    // General constraints whose only changes are new names take them now;
    // with other changes the general-constraint step applies them.  Names
    // and tags of nonlinear constraints belong to the nonlinear store, which
    // applies them itself (update_names_only, or its step of a structural
    // update).
    if (xs != nullptr && xs->genconstr_names_only) {
        genconstr_apply_names(model, p->gen_constrs);
        genconstr_pending_free(env, &p->gen_constrs);
        xs->genconstr_names_only = 0;
    }
}

// ---- The tag test ----

namespace {

// The tags of one kind as the update will leave them: pending tags of
// marked elements, current tags of the others, nothing for deleted
// elements and for added ones (which get no tag of their own).
struct TagView {
    char **tags;
    int32_t count;
};

// One linear kind's tags as the update will leave them: the pending tag of
// each element marked with mark_bit, the current tag of the others below
// old_count, nothing for the elements that map (the update's renumbering)
// sends away.
struct LinearTags {
    int32_t marked;        // elements with a mark (0 without pending marks)
    const int32_t *marks;
    int32_t mark_bit;
    char *const *pending;  // the pending tags, or null
    char *const *current;  // the model's tags, or null
    int32_t after_add;     // elements after the additions
    int32_t num_now;       // elements in the model data now
    int32_t old_count;     // elements before the update
    const int32_t *map;    // after-add index -> new index (-1 deleted), or null
};

int tag_view_linear(Env *env, const LinearTags *k, TagView *view) {
    bool pending_tags = k->marked > 0 && k->pending != nullptr &&
                        any_mark(k->marks, k->marked, k->mark_bit);
    view->count = 0;
    view->tags = nullptr;
    if (k->current == nullptr && !pending_tags) return 0;
    int32_t count = std::max(k->after_add, k->num_now);
    view->tags = static_cast<char **>(env_calloc(env, size_t(std::max(count, 1)),
                                                 sizeof(char *)));
    if (view->tags == nullptr) return ERR_OUT_OF_MEMORY;
    view->count = count;
    for (int32_t i = 0; i < count; i++) {
        if (k->map != nullptr && i < k->after_add && k->map[i] < 0) continue;
        if (i < k->marked && pending_tags && (k->marks[i] & k->mark_bit))
            view->tags[i] = k->pending[i];
        else if (i < k->old_count && k->current != nullptr)
            view->tags[i] = k->current[i];
    }
    return 0;
}

int tag_view_rows(const UpdateContext *uc, TagView *view) {
    const PendingUpdate *p = uc->pending;
    const LinearTags k{p != nullptr ? row_mark_limit(p) : 0, p != nullptr ? p->row_marks : nullptr,
                       ROW_MARK_TAG, p != nullptr ? p->new_ctag : nullptr, uc->data->names.ctag,
                       uc->constrs_after_add, uc->data->num_constrs, uc->old_constrs, uc->row_map};
    return tag_view_linear(uc->env, &k, view);
}

int tag_view_cols(const UpdateContext *uc, TagView *view) {
    const PendingUpdate *p = uc->pending;
    const LinearTags k{p != nullptr ? col_mark_limit(p) : 0, p != nullptr ? p->col_marks : nullptr,
                       COL_MARK_TAG, p != nullptr ? p->new_vtag : nullptr, uc->data->names.vtag,
                       uc->vars_after_add, uc->data->num_vars, uc->old_vars, uc->var_map};
    return tag_view_linear(uc->env, &k, view);
}

int tag_view_qconstrs(const UpdateContext *uc, TagView *view) {
    const ModelData *data = uc->data;
    const PendingQConstrs *q = uc->pending != nullptr ? uc->pending->qconstrs : nullptr;
    int32_t flagged = qc_flag_limit(q, data);
    bool pending_tags = flagged > 0 && !q->new_tag.empty() &&
                        any_mark(q->flags.data(), flagged, QC_MARK_TAG);
    view->count = 0;
    view->tags = nullptr;
    if (data->names.qctag == nullptr && !pending_tags) return 0;
    int32_t count = data->num_qconstrs;
    view->tags = static_cast<char **>(env_calloc(uc->env, size_t(std::max(count, 1)),
                                                 sizeof(char *)));
    if (view->tags == nullptr) return ERR_OUT_OF_MEMORY;
    view->count = count;
    for (int32_t i = 0; i < count; i++) {
        int32_t flags = i < flagged ? q->flags[i] : 0;
        if (flags & QC_MARK_DELETE) continue;
        if (pending_tags && (flags & QC_MARK_TAG))
            view->tags[i] = q->new_tag[i];
        else if (data->names.qctag != nullptr)
            view->tags[i] = data->names.qctag[i];
    }
    return 0;
}

// The tags of one kind, taken by view, checked for repeats; total counts
// the tags checked so far.
int tags_kind_check(UpdateContext *uc, int (*view)(const UpdateContext *, TagView *),
                    const char *label, int64_t *total) {
    TagView tags{};
    int rc = 0;
    KSM_TRY_GOTO(view(uc, &tags));
    rc = tags_check_unique(uc->env, tags.tags, tags.count, label, total);
cleanup:
    env_free(uc->env, tags.tags);
    return rc;
}

}  // namespace

int update_tags_check_prepare(UpdateContext *uc) {
    NamesUpdateState *xs = nullptr;
    KSM_TRY(update_names_state(uc, &xs));
    struct Kind {
        int (*view)(const UpdateContext *, TagView *);
        const char *label;
    };
    // Kinds in the order of the test; the tags of nonlinear constraints are
    // owned copies of the nonlinear store, outside the tag pool.
    const Kind kinds[] = {
        {tag_view_rows, "Linear constraint"},
        {tag_view_cols, "Variable"},
        {tag_view_qconstrs, "Quadratic constraint"},
    };
    int64_t total = 0;
    for (const Kind &kind : kinds) KSM_TRY(tags_kind_check(uc, kind.view, kind.label, &total));
    xs->tags_checked = 1;
    xs->num_tagged = total;
    return 0;
}

void update_tags_check_commit(UpdateContext *uc) {
    NamesUpdateState *xs = uc->names_state;
    if (xs == nullptr || !xs->tags_checked) return;
    uc->model->data->num_tagged = xs->num_tagged;
    xs->tags_checked = 0;
}

// ---- Pool compaction ----

namespace {

// The pointer arrays whose strings live in one pool.
struct PoolUser {
    char **strings;
    int32_t count;
};

// Copies every live string of the users into a fresh pool; installs the
// pool and the new pointers only when everything could be copied.
int compact_pool(Env *env, MemPool *&pool, PoolUser *users, int num_users, size_t longest) {
    MemPool *fresh = pool_create(env, POOL_CHUNK_FACTOR * uint64_t(longest) + 1);
    if (fresh == nullptr) return ERR_OUT_OF_MEMORY;
    char **copies[8] = {};
    int rc = 0;
    for (int u = 0; u < num_users && rc == 0; u++) {
        const PoolUser &user = users[u];
        if (user.strings == nullptr || user.count <= 0) continue;
        copies[u] = static_cast<char **>(env_calloc(env, size_t(user.count), sizeof(char *)));
        if (copies[u] == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            break;
        }
        for (int32_t i = 0; i < user.count; i++) {
            const char *s = user.strings[i];
            if (s == nullptr) continue;
            size_t length = std::strlen(s) + 1;
            char *copy = static_cast<char *>(pool_alloc(env, fresh, length));
            if (copy == nullptr) {
                rc = ERR_OUT_OF_MEMORY;
                break;
            }
            std::memcpy(copy, s, length);
            copies[u][i] = copy;
        }
    }
    if (rc == 0) {
        for (int u = 0; u < num_users; u++) {
            if (copies[u] == nullptr) continue;
            std::memcpy(users[u].strings, copies[u], size_t(users[u].count) * sizeof(char *));
        }
        pool_free(env, &pool);
        pool = fresh;
    } else {
        pool_free(env, &fresh);
    }
    for (char **&c : copies) env_free_clear(env, c);
    return rc;
}

size_t longest_string(char *const *strings, int32_t count) {
    size_t longest = 0;
    if (strings == nullptr) return 0;
    for (int32_t i = 0; i < count; i++)
        if (strings[i] != nullptr) longest = std::max(longest, std::strlen(strings[i]));
    return longest;
}

}  // namespace

int update_compact_names(Model *model) {
    ModelData *data = model->data;
    if (data == nullptr || data->names.name_pool == nullptr) return 0;
    // Objective and scenario names are owned copies here; they only count
    // for the chunk size.  Names of general and nonlinear constraints lie
    // in arenas of their own stores, outside the pool.
    PoolUser users[] = {
        {data->names.constr_name, data->num_constrs},
        {data->names.var_name, data->num_vars},
        {data->names.qc_name, data->num_qconstrs},
        {data->quad.bl_name, data->num_bilinear},
    };
    size_t longest = 0;
    for (const PoolUser &user : users)
        longest = std::max(longest, longest_string(user.strings, user.count));
    longest = std::max(longest, longest_string(data->objn.name, data->num_obj));
    longest = std::max(longest, longest_string(data->scen.name, data->num_scenarios));
    int rc = compact_pool(model->env, data->names.name_pool, users, 4, longest);
    if (rc == 0) model->updates.dead_names = 0;
    return rc;
}

int update_compact_tags(Model *model) {
    ModelData *data = model->data;
    if (data == nullptr || data->names.tag_pool == nullptr) return 0;
    PoolUser users[] = {
        {data->names.ctag, data->num_constrs},
        {data->names.vtag, data->num_vars},
        {data->names.qctag, data->num_qconstrs},
    };
    size_t longest = 0;
    for (const PoolUser &user : users)
        longest = std::max(longest, longest_string(user.strings, user.count));
    int rc = compact_pool(model->env, data->names.tag_pool, users, 3, longest);
    if (rc == 0) model->updates.dead_tags = 0;
    return rc;
}

// Compaction changes where the strings are, never what they read, and it
// runs after everything else of the update has been written.  It needs no
// reservation: when its memory cannot be had the update still succeeds with
// the old pools, which stay complete, and the next update tries again.
int update_compact_pools_prepare(UpdateContext *) {
    return 0;
}

void update_compact_pools_commit(UpdateContext *uc) {
    Model *model = uc->model;
    if (model->updates.dead_names > COMPACT_NAMES_THRESHOLD && model->presolve_link.presolved == nullptr)
        (void)update_compact_names(model);
    if (model->updates.dead_tags > COMPACT_TAGS_THRESHOLD) (void)update_compact_tags(model);
}

// ---- Release ----

void update_release_names_state(UpdateContext *uc) {
    NamesUpdateState *xs = uc->names_state;
    if (xs == nullptr) return;
    Env *env = uc->env;
    env_free_clear(env, xs->model_name);
    range_vars_plan_release(env, &xs->range_vars);
    genconstr_plan_release(env, &xs->genconstr);
    env_free(env, xs);
    uc->names_state = nullptr;
}

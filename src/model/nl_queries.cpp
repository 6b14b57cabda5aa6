// The exported nonlinear objective and constraint functions, the read-only
// queries over the model's NLStore and the nonlinear-constraint attributes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/change_elements.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/pending.h"
#include "model/written_names.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"

namespace {

// The limit leaves out the terminator: 255 characters pass, 256 do not.
constexpr int NL_NAME_LIMIT = 255;

// Discards the whole pending update after a failed edit.
int edit_fail(Model *model, int rc, const char *context) {
    // Edits queued by earlier calls go as well, not just those of the failing one. That is why the
    // setters below may stop in the middle of a loop without undoing the entries they have already
    // written. rc is handed back so that callers can return the result directly.
    if (context != nullptr) set_model_error(model, rc, 0, "%s", context);
    set_default_error_message(model->env, rc);
    if (model->pending != nullptr) pending_update_clear(model->env, model->pending);
    return rc;
}

// Stored senses are reduced to '<', '=' and '>', the only forms violation_of tells apart. On
// failure *out is not written.
int normalize_sense(char sense, char *out) {
    switch (sense) {
    case '<': case 'L': case 'l': *out = '<'; return 0;
    case '=': case 'E': case 'e': *out = '='; return 0;
    case '>': case 'G': case 'g': *out = '>'; return 0;
    default: return ERR_INVALID_ARGUMENT;
    }
}

// Null for a model without data or without a nonlinear store; callers take that as "no nonlinear
// parts".
const NLStore *store_of(const Model *model) {
    return model->data != nullptr ? model->data->nl.store : nullptr;
}

// The two-call size protocol over one expression.
int copy_expression(const NLExpr *e, int *nP, int *opcode, double *data, int *parent) {
    // A null expression counts as one of 0 nodes, so a model without a nonlinear objective answers
    // a size query with 0.
    int32_t n = e != nullptr ? e->node_count : 0;
    if (n < 0) n = 0;
    // One missing array is enough to turn the call into a size query: only *nP is written, and the
    // arrays that were given stay untouched.
    if (opcode == nullptr || data == nullptr || parent == nullptr) {
        *nP = n;
        return 0;
    }
    // On the second call *nP is an input and must repeat the size exactly, since it is the only
    // statement of how long the caller's arrays are. A larger value is refused like a smaller one.
    if (*nP != n) return ERR_INVALID_ARGUMENT;
    if (n > 0) {
        std::memcpy(opcode, e->opcode, size_t(n) * sizeof(int32_t));
        std::memcpy(data, e->data, size_t(n) * sizeof(double));
        std::memcpy(parent, e->parent, size_t(n) * sizeof(int32_t));
    }
    return 0;
}

// The copy belongs to the caller, who must release it with env_free; null means that the
// allocation failed.
char *copy_string(Env *env, const char *text) {
    size_t len = std::strlen(text);
    char *copy = static_cast<char *>(env_malloc(env, len + 1));
    if (copy != nullptr) std::memcpy(copy, text, len + 1);
    return copy;
}

// A setter of an NLC attribute first needs nonlinear constraints and the
// pending flag words.
int setter_start(Model *model, NLPending **out) {
    const ModelData *d = model->data;
    // The count is that of the model data, so constraints that are still pending cannot have
    // attributes set: before the first update brings some in, the setters fail here.
    if (d == nullptr || d->num_nl_constrs <= 0) return ERR_MODEL_MODIFICATION;
    KSM_TRY(nl_pending_ensure_flags(model));
    *out = model->pending->nl;
    return 0;
}

// An existing buffer is kept at the length it was made with, so num_flagged must not grow while
// the buffer lives. New entries are zero or null; the bit in flags tells which of them a setter
// has really written.
template <typename T>
int ensure_buffer(Env *env, T *&buffer, int32_t n) {
    if (buffer != nullptr) return 0;
    if (n <= 0) n = 1;
    buffer = static_cast<T *>(env_calloc(env, size_t(n), sizeof(T)));
    return buffer != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

}  // namespace

// ---- Objective ----

// The objective calls refuse a model that is being optimized, also from
// inside its own callbacks, like every other edit; their failures leave the
// pending record as it is.
extern "C" KSM_API int KSMsetnlobj(KSMmodel *model, int n, const int *opcode, const double *data,
                                   const int *parent) {
    // A failure returns directly instead of going through edit_fail, so edits queued earlier
    // survive it.
    KSM_TRY(begin_model_edit(model));
    KSM_TRY(check_model_count(model, "n", n));
    KSM_TRY(nl_pending_ensure(model));
    // The columns are checked against vis_vars of the pending update rather than the variable
    // count in the model data.
    int rc = nl_objective_build(model->env, model->pending->nl, model->pending->vis_vars, n, opcode,
                                data, parent);
    if (rc == 0) clear_error(model->env);
    return rc;
}

extern "C" KSM_API int KSMdelnlobj(KSMmodel *model) {
    KSM_TRY(begin_model_edit(model));
    KSM_TRY(nl_pending_ensure(model));
    NLPending *p = model->pending->nl;
    // The flag asks the update to drop the objective in the model, and freeing the pending one
    // cancels a KSMsetnlobj made since the last update.
    p->delete_objective = 1;
    nl_expr_free(model->env, &p->objective);
    return 0;
}

extern "C" KSM_API int KSMgetnlobj(KSMmodel *model, int *nP, int *opcode, double *data,
                                   int *parent) {
    KSM_TRY(KSMcheckmodel(model));
    int rc = nP == nullptr ? ERR_NULL_ARGUMENT : model->data == nullptr ? ERR_INVALID_ARGUMENT : 0;
    if (rc != 0) {
        set_model_default_error_message(model, rc);
        return rc;
    }
    // The expression of a remote model is fetched through the hook; index -1 stands for the
    // objective, where KSMgetnlconstr passes a constraint index from 0 up.
    if (model->remote_id > 0) {
        rc = model_hooks()->remote_ops.get_nl(model, -1, nP, opcode, data, parent);
        if (rc != 0) set_model_error(model, rc, 0, "Failed to retrieve nonlinear objective");
        return rc;
    }
    // The answer comes from the model data, so an objective that is still pending is not seen
    // here.
    const NLStore *s = store_of(model);
    rc = copy_expression(s != nullptr ? s->objective : nullptr, nP, opcode, data, parent);
    if (rc != 0) set_model_error(model, rc, 0, "Node count does not match the objective");
    return rc;
}

// ---- Constraints ----

extern "C" KSM_API int KSMaddnlconstr(KSMmodel *model, int n, const int *opcode,
                                      const double *data, const int *parent, char sense,
                                      double rhs, const char *name) {
    const char *context = "Problem adding constraints";
    int rc = 0;
    KSM_TRY(KSMcheckmodel(model));
    // Unlike in the objective calls, a failure from here on throws away the pending update through
    // edit_fail.
    if ((rc = model_busy_check(model)) != 0) return edit_fail(model, rc, context);
    if ((rc = check_model_count(model, "n", n)) != 0) return edit_fail(model, rc, context);
    Env *env = model->env;
    if ((rc = nl_pending_ensure(model)) != 0) return edit_fail(model, rc, context);
    PendingUpdate *p = model->pending;
    char normalized;
    if (normalize_sense(sense, &normalized) != 0) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Invalid constraint sense: '%c'", sense);
        return edit_fail(model, ERR_INVALID_ARGUMENT, context);
    }
    // Dropping the given name here also skips the length test, and the constraint gets its default
    // name below.
    if (env->pv.IgnoreNames) name = nullptr;
    // Declared outside the block that fills it, because name may point into it until
    // nl_pending_add_constr has run. "NLC" with the longest int and the terminator takes 15 bytes.
    char fallback[32];
    if (name != nullptr && std::strlen(name) > size_t(NL_NAME_LIMIT)) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1,
                      "Name too long (maximum name length is %d characters)", NL_NAME_LIMIT);
        return edit_fail(model, ERR_INVALID_ARGUMENT, context);
    }
    if (name == nullptr || name[0] == '\0') {
        // next_index supplies the number, so with next_index at 7 an unnamed constraint is called
        // NLC7.
        snprintf(fallback, sizeof fallback, "NLC%d", p->nl->next_index);
        name = fallback;
    }
    rc = nl_pending_add_constr(env, p->nl, p->vis_vars, n, opcode, data, parent, normalized, rhs,
                               name);
    if (rc != 0) return edit_fail(model, rc, context);
    // The constraint has already been queued at this point; edit_fail removes it together with the
    // rest of the pending update.
    if (env->pv.UpdateMode != 0 && env->pv.UpdateMode != p->update_mode) {
        log_printf(env, "Model update mode is changed between the update calls\n");
        set_env_error(env, ERR_UPDATEMODE_CHANGE, 1,
                      "Model update mode change between the update calls");
        return edit_fail(model, ERR_UPDATEMODE_CHANGE, context);
    }
    clear_error(env);
    return 0;
}

extern "C" KSM_API int KSMgetnlconstr(KSMmodel *model, int index, int *nP, int *opcode,
                                      double *data, int *parent) {
    const char *general = "Failed to retrieve nonlinear constraint";
    KSM_TRY(KSMcheckmodel(model));
    const ModelData *d = model->data;
    // The index is checked against the local count before the remote branch, so the remote call
    // also gets only indices in range.
    if (d == nullptr || d->num_nl_constrs == 0 || index < 0 || index >= d->num_nl_constrs) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 0, "%s", general);
        return ERR_INVALID_ARGUMENT;
    }
    if (nP == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 0, "%s", general);
        return ERR_NULL_ARGUMENT;
    }
    if (model->remote_id > 0) {
        const int rc = model_hooks()->remote_ops.get_nl(model, index, nP, opcode, data, parent);
        if (rc != 0) set_model_error(model, rc, 0, "%s", general);
        return rc;
    }
    int rc = copy_expression(d->nl.store->constrs[index], nP, opcode, data, parent);
    if (rc != 0) set_model_error(model, rc, 0, "%s", general);
    return rc;
}

extern "C" KSM_API int KSMgetnlconstrbyname(KSMmodel *model, const char *name, int *indexP) {
    const char *general = "Failed to retrieve nonlinear constraint";
    int rc = 0;
    KSM_TRY(KSMcheckmodel(model));
    if (indexP == nullptr || name == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 0, "%s", general);
        return ERR_NULL_ARGUMENT;
    }
    *indexP = -1;
    ModelData *d = model->data;
    NLStore *s = d != nullptr ? d->nl.store : nullptr;
    // This must come before the test of the local names, which would otherwise report a remote
    // model as having none.
    if (model->remote_id > 0) {
        // The server holds the names (its nonlinear constraints are counted
        // locally, their names are not).
        rc = model_hooks()->remote_ops.index_by_name(model, 3, name, indexP);
        if (rc != 0) set_model_error(model, rc, 0, "%s", general);
        return rc;
    }
    if (s == nullptr || d->num_nl_constrs == 0 || s->names == nullptr) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 0, "No NL constraint names available to index");
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 0, "%s", general);
        return ERR_DATA_NOT_AVAILABLE;
    }
    Env *env = model->env;
    int32_t found = -1;
    // The index is built at the first lookup and kept in the store for later ones, so whoever
    // changes the names must drop it.
    if (s->name_index == nullptr) {
        double want = 1.4 * double(s->num_constrs);
        if (want < 1) want = 1;
        // The cap keeps the conversion to int32_t in range: 1.4 times a count near the int32_t
        // maximum would not fit. For 100 constraints the table size is the prime that next_prime
        // gives for 140.
        if (want > 2e9) want = 2e9;
        KSM_TRY_GOTO(string_table_create(env, next_prime(int32_t(want)), 1, 0, &s->name_index));
        for (int32_t i = 0; i < s->num_constrs; i++) {
            const char *nm = s->names[i];
            // Unnamed constraints are left out, and of several with one name the first keeps its
            // entry, so a lookup returns the lowest index.
            if (nm == nullptr || string_table_find(s->name_index, nm) >= 0) continue;
            KSM_TRY_GOTO(string_table_add(env, s->name_index, nm, i));
        }
    }
    // A name that is not found is no error: the call returns 0 and leaves -1 in *indexP.
    found = string_table_find(s->name_index, name);
    *indexP = found >= 0 ? found : -1;
    return 0;

cleanup:
    // A half-filled index must not stay behind, since the next lookup would take any non-null
    // index as complete.
    if (s->name_index != nullptr) string_table_free(env, &s->name_index);
    set_model_error(model, rc, 0, "%s", general);
    return rc;
}

extern "C" KSM_API int KSMdelnlconstrs(KSMmodel *model, int count, const int *indices) {
    const char *context = "Problem deleting nonlinear constraint";
    int rc = 0;
    KSM_TRY(KSMcheckmodel(model));
    if ((rc = model_busy_check(model)) != 0) return edit_fail(model, rc, context);
    // A count of -1 deletes every nonlinear constraint; any other negative
    // count is a caller's mistake.
    if (count != -1 && (rc = check_model_count(model, "count", count)) != 0)
        return edit_fail(model, rc, context);
    // A count of 0 passes this test with null indices and then deletes nothing.
    if (count >= 1 && indices == nullptr) return edit_fail(model, ERR_NULL_ARGUMENT, context);
    if ((rc = nl_pending_ensure_flags(model)) != 0) return edit_fail(model, rc, context);
    NLPending *p = model->pending->nl;
    if (count == -1) {
        // The bit is added to those already set, so a constraint whose name or right-hand side is
        // also pending keeps these flags.
        for (int32_t i = 0; i < p->num_flagged; i++) p->flags[i] |= NL_FLAG_DELETE;
        return 0;
    }
    for (int k = 0; k < count; k++) {
        int i = indices[k];
        // An index out of range may come after valid ones that are already flagged; edit_fail
        // discards those flags too. Repeated indices are harmless, as the bit is just set again.
        if (i < 0 || i >= p->num_flagged) return edit_fail(model, ERR_INDEX_OUT_OF_RANGE, context);
        p->flags[i] |= NL_FLAG_DELETE;
    }
    return 0;
}

// ---- Queries ----

void nl_store_get_objective(const NLStore *store, int32_t *n, int32_t **opcode, double **data,
                            int32_t **parent) {
    nl_expr_get_arrays(store != nullptr ? store->objective : nullptr, n, opcode, data, parent);
}

void nl_store_get_constr(const NLStore *store, int32_t i, int32_t *n, int32_t **opcode,
                         double **data, int32_t **parent, char *sense, double *rhs,
                         const char **name) {
    // store must not be null and i must be in range, as neither is checked. The sense, rhs and
    // name outputs are optional, and name becomes null for a store without names.
    nl_expr_get_arrays(store->constrs[i], n, opcode, data, parent);
    if (sense != nullptr) *sense = store->senses[i];
    if (rhs != nullptr) *rhs = store->rhs[i];
    if (name != nullptr) *name = store->names != nullptr ? store->names[i] : nullptr;
}

// ---- Attributes ----

int attr_get_nlc_rhs(Model *model, int, int start, int count, const int *ind, void *out) {
    const NLStore *s = store_of(model);
    if (s == nullptr) return ERR_DATA_NOT_AVAILABLE;
    ElementList list = element_list(start, count, ind, s->num_constrs);
    // Results are packed: out[i] belongs to the i-th requested element, not to constraint i. The
    // getters below fill their output in the same way.
    for (int i = 0; i < list.count; i++) static_cast<double *>(out)[i] = s->rhs[element_at(list, i)];
    return 0;
}

int attr_get_nlc_sense(Model *model, int, int start, int count, const int *ind, void *out) {
    const NLStore *s = store_of(model);
    if (s == nullptr) return ERR_DATA_NOT_AVAILABLE;
    ElementList list = element_list(start, count, ind, s->num_constrs);
    for (int i = 0; i < list.count; i++) static_cast<char *>(out)[i] = s->senses[element_at(list, i)];
    return 0;
}

int attr_get_nlc_name(Model *model, int, int start, int count, const int *ind, void *out) {
    const NLStore *s = store_of(model);
    if (s == nullptr) return ERR_DATA_NOT_AVAILABLE;
    ElementList list = element_list(start, count, ind, s->num_constrs);
    for (int i = 0; i < list.count; i++) {
        const char *name = s->names != nullptr ? s->names[element_at(list, i)] : nullptr;
        // The caller receives the store's own pointer, valid only as long as the store keeps that
        // name, and null where there is none.
        static_cast<const char **>(out)[i] = name;
    }
    return 0;
}

int attr_get_nlc_tag(Model *model, int, int start, int count, const int *ind, void *out) {
    const NLStore *s = store_of(model);
    if (s == nullptr) return ERR_DATA_NOT_AVAILABLE;
    ElementList list = element_list(start, count, ind, s->num_constrs);
    for (int i = 0; i < list.count; i++) {
        const char *tag = s->tags != nullptr ? s->tags[element_at(list, i)] : nullptr;
        static_cast<const char **>(out)[i] = tag;
    }
    return 0;
}

int attr_get_iis_nlc_force(Model *model, int, int start, int count, const int *ind, void *out) {
    const NLStore *s = store_of(model);
    if (s == nullptr) return ERR_DATA_NOT_AVAILABLE;
    ElementList list = element_list(start, count, ind, s->num_constrs);
    // A store without the array reports -1 for every constraint, the value of "not set".
    for (int i = 0; i < list.count; i++)
        static_cast<int *>(out)[i] = s->iis_force != nullptr ? s->iis_force[element_at(list, i)] : -1;
    return 0;
}

int attr_set_nlc_rhs(Model *model, int start, int count, const int *ind, const void *values) {
    NLPending *p = nullptr;
    int rc = setter_start(model, &p);
    if (rc != 0) return edit_fail(model, rc, nullptr);
    rc = ensure_buffer(model->env, p->new_rhs, p->num_flagged);
    if (rc != 0) return edit_fail(model, rc, nullptr);
    ElementList list = element_list(start, count, ind, p->num_flagged);
    for (int i = 0; i < list.count; i++) {
        int j = element_at(list, i);
        // The value and its flag go together: the buffer holds zeros elsewhere, and without the
        // bit a zero could not be told from a new right-hand side of 0.
        p->new_rhs[j] = static_cast<const double *>(values)[i];
        p->flags[j] |= NL_FLAG_RHS;
    }
    return 0;
}

int attr_set_nlc_sense(Model *model, int start, int count, const int *ind, const void *values) {
    NLPending *p = nullptr;
    int rc = setter_start(model, &p);
    if (rc != 0) return edit_fail(model, rc, nullptr);
    rc = ensure_buffer(model->env, p->new_senses, p->num_flagged);
    if (rc != 0) return edit_fail(model, rc, nullptr);
    ElementList list = element_list(start, count, ind, p->num_flagged);
    for (int i = 0; i < list.count; i++) {
        char given = static_cast<const char *>(values)[i], sense;
        // Senses are checked while they are stored, so a bad one may follow good ones; the failure
        // path clears the pending update and with it the entries already written.
        if (normalize_sense(given, &sense) != 0) {
            set_env_error(model->env, ERR_INVALID_ARGUMENT, 1, "Invalid constraint sense: '%c'",
                          given);
            return edit_fail(model, ERR_INVALID_ARGUMENT, nullptr);
        }
        int j = element_at(list, i);
        p->new_senses[j] = sense;
        p->flags[j] |= NL_FLAG_SENSE;
    }
    return 0;
}

int attr_set_nlc_name(Model *model, int start, int count, const int *ind, const void *values) {
    // This returns before setter_start, so setting no names, or any names under IgnoreNames,
    // succeeds even for a model without nonlinear constraints.
    if (model->env->pv.IgnoreNames || count == 0) return 0;
    NLPending *p = nullptr;
    int rc = setter_start(model, &p);
    if (rc != 0) return edit_fail(model, rc, nullptr);
    rc = ensure_buffer(model->env, p->new_names, p->num_flagged);
    if (rc != 0) return edit_fail(model, rc, nullptr);
    ElementList list = element_list(start, count, ind, p->num_flagged);
    const char *const *names = static_cast<const char *const *>(values);
    // Every name is checked, and the bytes of the call counted, before
    // anything is buffered; the names of the call then fill one block.
    uint64_t total = 0;
    for (int i = 0; i < list.count; i++) {
        const char *name = names[i];
        if (name == nullptr || name[0] == '\0') {
            // snprintf without a buffer only measures. For constraint 12 the default NLC12 needs 5
            // bytes and one for the terminator. The second loop must format it from the same
            // index, or the block would be too short.
            total += uint64_t(snprintf(nullptr, 0, "NLC%d", element_at(list, i))) + 1;
            continue;
        }
        const size_t length = std::strlen(name);
        if (length > size_t(NL_NAME_LIMIT)) {
            set_env_error(model->env, ERR_INVALID_ARGUMENT, 1,
                          "Name too long (maximum name length is %d characters)", NL_NAME_LIMIT);
            return edit_fail(model, ERR_INVALID_ARGUMENT, nullptr);
        }
        total += length + 1;
    }
    // One allocation serves all names of the call, so their pointers lie inside a shared block and
    // must not be freed one by one; name_arena_release below is the way to give one up.
    char *block = name_arena_block(model->env, &p->name_arena, total);
    if (block == nullptr) return edit_fail(model, ERR_OUT_OF_MEMORY, nullptr);
    const char *end = block + total;
    for (int i = 0; i < list.count; i++) {
        const char *name = names[i];
        int j = element_at(list, i);
        size_t length;
        if (name == nullptr || name[0] == '\0') {
            length = size_t(snprintf(block, size_t(end - block), "NLC%d", j));
        } else {
            length = std::strlen(name);
            std::memcpy(block, name, length + 1);
        }
        // A name still pending from an earlier call, or from the same index earlier in this list,
        // is given up before its pointer is overwritten.
        name_arena_release(&p->name_arena, p->new_names[j]);
        p->new_names[j] = block;
        p->flags[j] |= NL_FLAG_NAME;
        // length leaves out the terminator, so the step of one more puts the next name directly
        // behind it.
        block += length + 1;
    }
    return 0;
}

int attr_set_nlc_tag(Model *model, int start, int count, const int *ind, const void *values) {
    if (count == 0) return 0;
    NLPending *p = nullptr;
    int rc = setter_start(model, &p);
    if (rc != 0) return edit_fail(model, rc, nullptr);
    rc = ensure_buffer(model->env, p->new_tags, p->num_flagged);
    if (rc != 0) return edit_fail(model, rc, nullptr);
    ElementList list = element_list(start, count, ind, p->num_flagged);
    const char *const *tags = static_cast<const char *const *>(values);
    for (int i = 0; i < list.count; i++) {
        // All tags are checked before the first one is copied, so an invalid tag costs no
        // allocations.
        if (!tag_is_valid(tags[i])) return edit_fail(model, ERR_INVALID_ARGUMENT, nullptr);
    }
    for (int i = 0; i < list.count; i++) {
        int j = element_at(list, i);
        char *copy = nullptr;
        // A null or empty tag leaves copy null. The flag is still set below, so the update sees a
        // pending change that removes the tag.
        if (tags[i] != nullptr && tags[i][0] != '\0') {
            copy = copy_string(model->env, tags[i]);
            if (copy == nullptr) return edit_fail(model, ERR_OUT_OF_MEMORY, nullptr);
        }
        // The old copy is released only after the new one exists; each pending tag is an
        // allocation of its own, unlike the names.
        env_free(model->env, p->new_tags[j]);
        p->new_tags[j] = copy;
        p->flags[j] |= NL_FLAG_TAG;
    }
    return 0;
}

int attr_set_iis_nlc_force(Model *model, int start, int count, const int *ind,
                           const void *values) {
    if (count == 0) return 0;
    NLPending *p = nullptr;
    int rc = setter_start(model, &p);
    if (rc != 0) return edit_fail(model, rc, nullptr);
    rc = ensure_buffer(model->env, p->iis_force, p->num_flagged);
    if (rc != 0) return edit_fail(model, rc, nullptr);
    ElementList list = element_list(start, count, ind, p->num_flagged);
    for (int i = 0; i < list.count; i++) {
        int j = element_at(list, i);
        // This check guards the write into iis_force and flags, both of which have num_flagged
        // entries.
        if (j < 0 || j >= p->num_flagged) return edit_fail(model, ERR_INDEX_OUT_OF_RANGE, nullptr);
        p->iis_force[j] = static_cast<const int *>(values)[i];
        p->flags[j] |= NL_FLAG_IIS_FORCE;
    }
    return 0;
}

// ---- Read-only queries ----

int32_t get_num_nl_constrs(const Model *model) {
    return model != nullptr && model->data != nullptr ? model->data->num_nl_constrs : 0;
}

// Hands out the expression itself instead of its arrays. It stays the property of the store, and
// neither store nor i is checked.
void nl_store_constr_raw(const NLStore *store, int32_t i, const NLExpr **expr, char *sense,
                         double *rhs, const char **name) {
    if (expr != nullptr) *expr = store->constrs[i];
    if (sense != nullptr) *sense = store->senses[i];
    if (rhs != nullptr) *rhs = store->rhs[i];
    if (name != nullptr) *name = store->names != nullptr ? store->names[i] : nullptr;
}

// Nothing is freed: the store takes over the new expression, and the caller becomes responsible
// for the returned one, which may be null. The store's other fields are untouched, so swapping
// twice restores it.
NLExpr *nl_store_swap_objective(NLStore *store, NLExpr *objective) {
    NLExpr *old = store->objective;
    store->objective = objective;
    return old;
}

int nlconstr_name_or_default(const Model *model, int32_t i, char *buf) {
    if (buf == nullptr) return ERR_NULL_ARGUMENT;
    const NLStore *s = store_of(model);
    if (s == nullptr || i < 0 || i >= s->num_constrs) return ERR_INDEX_OUT_OF_RANGE;
    // The record only borrows the store's name array, which may be null; all its other fields stay
    // zero because just a nonlinear name is asked for.
    WrittenNames names{};
    names.nl = s->names;
    written_nlconstr_name(&names, i, buf);
    return 0;
}

// ---- Values and violations ----

namespace {

double violation_of(double value, char sense, double rhs) {
    // The unknown marker is an ordinary large number, so it has to be caught before the
    // subtraction, where it would pass for a huge violation.
    if (value == NL_VALUE_UNKNOWN) return NL_VALUE_UNKNOWN;
    // A point outside the domain of a function counts as infinitely violated. Left as NaN, it
    // would fail the comparison in nlconstrs_max_violation and be skipped.
    if (std::isnan(value)) return MODEL_INFINITY;
    const double d = value - rhs;
    // With value 7 and rhs 5, '<' gives 2, '=' gives 2 and '>' gives 0. Any sense other than the
    // first two is treated as '>', hence the need for normalized senses.
    return sense == '<' ? std::max(d, 0.0) : sense == '=' ? std::fabs(d) : std::max(-d, 0.0);
}

// Scratch for evaluating every expression of a store with one pair of
// arrays: as long as its largest expression.
struct EvalScratch {
    EnvArray<double> stack;
    EnvArray<int32_t> counts;
};

int eval_scratch_for(Env *env, const NLStore *s, EvalScratch *scratch) {
    // Starting at 1 keeps both arrays non-empty, and the evaluation needs one stack slot and one
    // counter per node of the longest expression.
    int32_t largest = 1;
    for (int32_t i = 0; i < s->num_constrs; i++)
        largest = std::max(largest, s->constrs[i]->node_count);
    KSM_TRY(scratch->stack.reserve(env, largest));
    KSM_TRY(scratch->counts.reserve_zeroed(env, largest));
    return 0;
}

double constr_value(const NLStore *s, int32_t i, const double *x, EvalScratch *scratch) {
    const NLExpr *e = s->constrs[i];
    double v = NL_VALUE_UNKNOWN;
    // The column indices are not checked against the length of x, so x must hold a value for every
    // column of the model.
    nl_expr_eval_buffered(e->node_count, e->opcode, e->data, e->parent, x, &v,
                          scratch->stack.data(), scratch->counts.data());
    return v;
}

}  // namespace

int nl_objective_value(Env *env, const NLStore *store, const double *x, double *value) {
    *value = 0.0;
    // No nonlinear objective contributes 0, which differs from an objective that cannot be
    // evaluated: that one returns NL_VALUE_UNKNOWN.
    if (store == nullptr || store->objective == nullptr) return 0;
    return nl_expr_value(env, store->objective, x, value);
}

int nlconstrs_slack(const Model *model, const double *x, double *slack) {
    const NLStore *s = store_of(model);
    if (s == nullptr || s->num_constrs <= 0) return 0;
    EvalScratch scratch;
    KSM_TRY(eval_scratch_for(model->env, s, &scratch));
    // A constraint whose value is not available has no slack either.
    for (int32_t i = 0; i < s->num_constrs; i++) {
        const double value = constr_value(s, i, x, &scratch);
        // The sign is the same for all senses: rhs 5 and value 7 give -2, also for '>', where the
        // constraint holds. A NaN value gives a NaN slack. Without constraints slack is not
        // written at all.
        slack[i] = value == NL_VALUE_UNKNOWN ? NL_VALUE_UNKNOWN : s->rhs[i] - value;
    }
    return 0;
}

int nlconstr_violation(Env *env, const NLStore *store, int32_t i, const double *x,
                       double *violation) {
    double v = NL_VALUE_UNKNOWN;
    // This allocates its scratch on each call; for all constraints of a model,
    // nlconstrs_max_violation shares one pair of arrays instead.
    KSM_TRY(nl_expr_value(env, store->constrs[i], x, &v));
    *violation = violation_of(v, store->senses[i], store->rhs[i]);
    return 0;
}

int nlconstrs_max_violation(const Model *model, const double *x, double *max, int *index) {
    *max = 0.0;
    if (index != nullptr) *index = -1;
    const NLStore *s = store_of(model);
    if (s == nullptr || s->num_constrs <= 0) return 0;
    EvalScratch scratch;
    KSM_TRY(eval_scratch_for(model->env, s, &scratch));
    for (int32_t i = 0; i < s->num_constrs; i++) {
        const double v = violation_of(constr_value(s, i, x, &scratch), s->senses[i], s->rhs[i]);
        // Constraints with an unknown value are passed over. The strict comparison keeps the first
        // of several equal violations, and with none above 0 the results stay 0 and -1.
        if (v == NL_VALUE_UNKNOWN || !(v > *max)) continue;
        *max = v;
        if (index != nullptr) *index = i;
    }
    return 0;
}

// ---- Column marks ----

void nl_store_mark_vars(const NLStore *store, int32_t *flags) {
    if (store == nullptr) return;
    for (int32_t i = 0; i < store->num_constrs; i++)
        nl_expr_mark_vars(store->constrs[i], flags, NL_MARK_CONSTR);
}

void nl_mark_all_vars(const Model *model, int32_t *flags) {
    const NLStore *s = store_of(model);
    if (s == nullptr) return;
    // The objective is marked only when the model data says one is set; the constraints follow
    // with a mark of their own, so that flags can tell the two uses apart.
    if (model->data->nl.obj_set) nl_expr_mark_vars(s->objective, flags, NL_MARK_OBJECTIVE);
    nl_store_mark_vars(s, flags);
}

void nlconstrs_mark_vars(const Model *model, const int32_t *selection, int32_t *flags) {
    const NLStore *s = store_of(model);
    if (s == nullptr) return;
    // A null selection stands for all constraints; otherwise each nonzero entry picks the
    // constraint at its position.
    for (int32_t i = 0; i < s->num_constrs; i++)
        if (selection == nullptr || selection[i] != 0)
            nl_expr_mark_vars(s->constrs[i], flags, NL_MARK_CONSTR);
}

void nlconstr_collect_vars(const Model *model, int32_t i, int32_t *scratch, int32_t *count,
                           int32_t *list) {
    *count = 0;
    const NLStore *s = store_of(model);
    if (s == nullptr || i < 0 || i >= s->num_constrs) return;
    const NLExpr *e = s->constrs[i];
    int32_t k = 0;
    for (int32_t j = 0; j < e->node_count; j++) {
        if (e->opcode[j] != NL_OP_VARIABLE) continue;
        const int32_t c = int32_t(e->data[j]);
        // scratch needs one zero entry per column on entry and serves as the "already listed"
        // mark. For x3 * x1 + x3 the list becomes {3, 1}, in order of first occurrence.
        if (scratch[c] != 0) continue;
        scratch[c] = 1;
        list[k++] = c;
    }
    // Only the marks set above are cleared, so restoring scratch costs as much as the list is long
    // and not one pass over all columns.
    for (int32_t j = 0; j < k; j++) scratch[list[j]] = 0;
    *count = k;
}

// ---- Statistics and fingerprint ----

int nl_objective_stats_line(const Model *model) {
    const ModelData *d = model->data;
    const NLStore *s = store_of(model);
    if (d == nullptr || d->nl.obj_size <= 0 || s == nullptr || s->objective == nullptr) return 0;
    const NLExpr *e = s->objective;
    int32_t terms = 0;
    // The only failure is one of the term count; a count of 0, as for a purely linear expression,
    // prints nothing.
    KSM_TRY(nl_count_nonlinear_terms(model->env, e->node_count, e->opcode, e->parent, &terms));
    if (terms == 1)
        log_printf(model->env, "Model has %d nonlinear objective term\n", terms);
    else if (terms > 1)
        log_printf(model->env, "Model has %d nonlinear objective terms\n", terms);
    return 0;
}

void nl_constr_stats_line(const Model *model) {
    const ModelData *d = model->data;
    if (d == nullptr || d->nl.obj_size <= 0 || d->num_nl_constrs <= 0) return;
    if (d->num_nl_constrs == 1)
        log_printf(model->env, "Model has 1 nonlinear constraint\n");
    else
        log_printf(model->env, "Model has %d nonlinear constraints\n", d->num_nl_constrs);
}

namespace {

// The constants of an expression that act as coefficients: under the root
// marker or an arithmetic node.
void coef_range(const NLExpr *e, double *max, double *min) {
    // In 3 * x + x^2 the 3 lies under MULTIPLY and counts, while the 2 is an exponent and does
    // not. A constant 0 counts as well and brings *min down to 0.
    if (e == nullptr) return;
    for (int32_t i = 0; i < e->node_count; i++) {
        if (e->opcode[i] != NL_OP_CONSTANT) continue;
        const int32_t p = e->parent[i];
        // A constant without a parent is the whole expression; it has no opcode above it to read
        // and gets -1 instead.
        const int32_t up = p < 0 ? -1 : e->opcode[p];
        if (!(up == -1 || up == NL_OP_PLUS || up == NL_OP_MINUS || up == NL_OP_MULTIPLY ||
              up == NL_OP_DIVIDE || up == NL_OP_UMINUS))
            continue;
        const double v = std::fabs(e->data[i]);
        *max = std::max(*max, v);
        *min = std::min(*min, v);
    }
}

}  // namespace

void nl_coef_ranges(const Model *model, double *obj_max, double *obj_min, double *constr_max,
                    double *constr_min, double *rhs_max) {
    *obj_max = *constr_max = *rhs_max = 0.0;
    *obj_min = *constr_min = MODEL_INFINITY;
    const NLStore *s = store_of(model);
    // Without constants to fold, a maximum stays 0 and a minimum stays MODEL_INFINITY, so a
    // minimum above its maximum marks an empty range.
    if (s == nullptr) return;
    coef_range(s->objective, obj_max, obj_min);
    for (int32_t i = 0; i < s->num_constrs; i++) {
        coef_range(s->constrs[i], constr_max, constr_min);
        *rhs_max = std::max(*rhs_max, std::fabs(s->rhs[i]));
    }
}

// *h is both the seed and the result, so hashes of several parts can be chained. Expressions,
// senses and right-hand sides enter, names and tags do not, and a null store leaves *h as it was.
uint64_t nl_store_hash(const NLStore *store, uint64_t *h) {
    if (store == nullptr) return *h;
    if (store->objective != nullptr) nl_expr_hash(store->objective, h);
    for (int32_t i = 0; i < store->num_constrs; i++) {
        nl_expr_hash(store->constrs[i], h);
        uint64_t v = *h * 31u + uint64_t(int64_t(store->senses[i]));
        double d = store->rhs[i];
        // Not a no-op: -0.0 compares equal to 0.0 and is replaced by +0.0. Their bit patterns
        // differ, and the product below would keep the sign, so equal right-hand sides would hash
        // differently.
        if (d == 0.0) d = 0.0;
        const double m = d * 1.9554777523817772;
        uint64_t bits;
        std::memcpy(&bits, &m, sizeof bits);
        *h = v * 31u + (v >> 52) + bits;
    }
    return *h;
}

// Buffered coefficient, objective, type, name and per-element attribute
// changes, and the getters of the per-element attributes.  Setters record
// the value in the pending record and set the element's change mark; the
// model update copies marked values into the model data and the model's
// attribute arrays.
#include "model/change_attrs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/add_items.h"
#include "model/change_elements.h"
#include "model/model.h"
#include "model/pending.h"
#include "model/quadratic.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// The mark of an IISSOSForce value in the pending SOS buffer's iis_marks.
constexpr int32_t SOS_MARK_IIS_FORCE = 0x800;

// One per-variable integer attribute: its code (the change-mark bit), its
// pending value array, the model's array and its unset value.
struct VarIntAttr {
    // It serves both as the lookup key and as the bit that col_store ORs into col_marks, so two
    // rows sharing a bit would mix up their pending changes.
    int32_t code;
    // The two member pointers name a field rather than an address, so one constant table works for
    // whichever pending record and model a call passes in.
    int32_t *PendingUpdate::*pending;
    int32_t *ElementAttrs::*applied;
    int32_t unset;
};

// The setter and the getter both find their arrays through this table. An integer attribute added
// here works in both, provided the model update also copies its pending array.
const VarIntAttr VAR_INT_ATTRS[] = {
    {COL_MARK_BRANCH_PRIORITY, &PendingUpdate::new_branch_priority, &ElementAttrs::branch_priority,
     ATTR_UNSET_BRANCH_PRIORITY},
    {COL_MARK_PARTITION, &PendingUpdate::new_partition, &ElementAttrs::partition, ATTR_UNSET_PARTITION},
    {COL_MARK_HINT_PRI, &PendingUpdate::new_hint_pri, &ElementAttrs::var_hint_pri, ATTR_UNSET_HINT_PRI},
    {COL_MARK_POOL_IGNORE, &PendingUpdate::new_pool_ignore, &ElementAttrs::pool_ignore,
     ATTR_UNSET_POOL_IGNORE},
    {COL_MARK_IIS_LB_FORCE, &PendingUpdate::new_iis_lb_force, &ElementAttrs::iis_lb_force,
     ATTR_UNSET_IIS_FORCE},
    {COL_MARK_IIS_UB_FORCE, &PendingUpdate::new_iis_ub_force, &ElementAttrs::iis_ub_force,
     ATTR_UNSET_IIS_FORCE},
};

const VarIntAttr *var_int_attr_find(int code) {
    // The match is on the whole code, so a value combining two marks finds nothing and yields
    // nullptr, which both callers turn into ERR_INVALID_ARGUMENT.
    for (const VarIntAttr &a : VAR_INT_ATTRS)
        if (a.code == code) return &a;
    return nullptr;
}

int32_t num_vars_of(const Model *model) {
    // This counts variables in the model data; ones still waiting to be added are not included. A
    // model without data counts as 0.
    return model->data != nullptr ? model->data->num_vars : 0;
}

int32_t num_constrs_of(const Model *model) {
    return model->data != nullptr ? model->data->num_constrs : 0;
}

int32_t num_sos_of(const Model *model) {
    return model->data != nullptr ? model->data->num_sos : 0;
}

int32_t num_qconstrs_of(const Model *model) {
    return model->data != nullptr ? model->data->num_qconstrs : 0;
}

// The failure path of every per-element setter: all pending edits go.
int setter_fail(Model *model, int code) {
    // This also drops changes buffered by earlier calls that succeeded, not just those of the
    // failing one. The code is handed back so that a caller can clear and return in one statement.
    pending_update_clear(model->env, model->pending);
    return code;
}

// The pending record with its variable marks armed and the per-variable
// value array `member` made.
template <typename T>
int col_setter_start(Model *model, T *PendingUpdate::*member, PendingUpdate **out) {
    // This has to come first, because model->pending may not exist until it has run. An error here
    // or below is returned with the pending edits untouched; clearing them is left to the calling
    // setter.
    KSM_TRY(pending_update_ensure(model));
    PendingUpdate *p = model->pending;
    *out = p;
    KSM_TRY(pending_arm_col_marks(model->env, p));
    // The array is passed as an untyped slot plus element size, so one routine serves int, double,
    // char and pointer arrays. It may set the member, so callers read p's array only after this
    // function returns.
    return pending_col_array_ensure(model->env, p, reinterpret_cast<void **>(&(p->*member)),
                                    sizeof(T), 0);
}

// The same with the row marks and a per-row value array.
template <typename T>
int row_setter_start(Model *model, T *PendingUpdate::*member, PendingUpdate **out) {
    KSM_TRY(pending_update_ensure(model));
    PendingUpdate *p = model->pending;
    *out = p;
    KSM_TRY(pending_arm_row_marks(model->env, p));
    return pending_row_array_ensure(model->env, p, reinterpret_cast<void **>(&(p->*member)),
                                    sizeof(T), 0);
}

// Marks list's variables with `bit` and stores their values in `array`.
template <typename T>
void col_store(PendingUpdate *p, const ElementList &list, int32_t bit, T *array,
               const T *values) {
    // Indices are used as they come, so the list must name only elements that both arrays cover.
    // An index given twice keeps its last value: indices 3, 3 with values 5, 7 leave array[3] at
    // 7.
    for (int i = 0; i < list.count; i++) {
        int j = element_at(list, i);
        // OR keeps the marks of other attributes already changed on this variable in the same
        // batch.
        p->col_marks[j] |= bit;
        array[j] = values[i];
    }
}

template <typename T>
void row_store(PendingUpdate *p, const ElementList &list, int32_t bit, T *array,
               const T *values) {
    for (int i = 0; i < list.count; i++) {
        int r = element_at(list, i);
        p->row_marks[r] |= bit;
        array[r] = values[i];
    }
}

// The SOS IIS-force arrays of the pending SOS buffer, one entry per SOS of
// the model data (the buffer is made when absent).
int sos_iis_arrays_ensure(Model *model, PendingSos **out) {
    Env *env = model->env;
    PendingUpdate *p = model->pending;
    if (p->sos == nullptr) {
        p->sos = pending_sos_new(env, 0, 0);
        if (p->sos == nullptr) return ERR_OUT_OF_MEMORY;
    }
    PendingSos *s = p->sos;
    int32_t n = num_sos_of(model);
    // With none of the three arrays made, no length depends on num_existing yet, so it can simply
    // take the current count.
    if (s->iis_marks.empty() && s->iis_force.empty() && s->delete_marks.empty())
        s->num_existing = n;
    // SOS counted after the arrays were made (an update applied in between)
    // still need a slot each.
    if (s->num_existing < n) {
        // Example: arrays made for 3 SOS while the model now has 5. Each array present is extended
        // to 5 and entries 3 and 4 are zeroed, so the new SOS start unmarked and old marks
        // survive. Absent arrays are skipped.
        EnvArray<int32_t> *marks[] = {&s->iis_marks, &s->iis_force, &s->delete_marks};
        for (EnvArray<int32_t> *a : marks) {
            if (a->empty()) continue;
            if (a->reserve(env, n) != 0) return ERR_OUT_OF_MEMORY;
            std::fill(a->data() + s->num_existing, a->data() + n, 0);
        }
        // Raised only after all the arrays have grown, so a failure part way does not leave a
        // count larger than some array.
        s->num_existing = n;
    }
    // The marks must start at zero, since a stray bit would read as a change nobody made.
    // delete_marks is kept in step above but is not created here.
    if (s->iis_marks.empty() && s->iis_marks.reserve_zeroed(env, s->num_existing) != 0)
        return ERR_OUT_OF_MEMORY;
    if (s->iis_force.empty() && s->iis_force.reserve_zeroed(env, s->num_existing) != 0)
        return ERR_OUT_OF_MEMORY;
    *out = s;
    return 0;
}

// Copies count values of an applied per-element array, or the unset value
// while the array is absent.
template <typename T>
void attr_copy(const T *array, T unset, int first, int count, const int *ind, T *out) {
    // The list is built straight from the arguments, without element_list, so first, count and ind
    // must already be resolved and in range. Only applied values are read: a value just set shows
    // up here after the model update has copied it.
    ElementList list{first, count, ind};
    for (int i = 0; i < count; i++) out[i] = array != nullptr ? array[element_at(list, i)] : unset;
}

int valid_vtype(char c) {
    switch (c) {
    case 'B': case 'b':
    case 'C': case 'c':
    case 'I': case 'i':
    case 'N': case 'n':
    case 'S': case 's':
        return 1;
    default:
        return 0;
    }
}

char upper_vtype(char c) {
    // Stored types are upper case, so 'i' and 'I' both end up as 'I' and later code need not
    // handle both.
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

}  // namespace

// ---- Per-variable attributes ----

int var_int_attr_set(Model *model, int code, int first, int count, const int *ind,
                     const int *values) {
    const VarIntAttr *attr = var_int_attr_find(code);
    // An unknown code costs the caller all pending edits here, whereas the getter just returns the
    // error.
    if (attr == nullptr) return setter_fail(model, ERR_INVALID_ARGUMENT);
    PendingUpdate *p = nullptr;
    int rc = col_setter_start(model, attr->pending, &p);
    if (rc != 0) return setter_fail(model, rc);
    ElementList list = element_list(first, count, ind, num_vars_of(model));
    // The pending array is fetched through the member pointer only now, after col_setter_start has
    // made it.
    col_store<int32_t>(p, list, attr->code, p->*(attr->pending), values);
    return 0;
}

int var_int_attr_get(Model *model, int code, int first, int count, const int *ind, int *out) {
    const VarIntAttr *attr = var_int_attr_find(code);
    if (attr == nullptr) return ERR_INVALID_ARGUMENT;
    attr_copy<int32_t>(model->elem_attrs.*(attr->applied), attr->unset, first, count, ind, out);
    return 0;
}

int var_hint_val_set(Model *model, int first, int count, const int *ind, const double *values) {
    // Hint values are doubles, so they cannot go through the integer attribute table and name
    // their array and mark directly.
    PendingUpdate *p = nullptr;
    int rc = col_setter_start(model, &PendingUpdate::new_hint_val, &p);
    if (rc != 0) return setter_fail(model, rc);
    ElementList list = element_list(first, count, ind, num_vars_of(model));
    col_store<double>(p, list, COL_MARK_HINT_VAL, p->new_hint_val, values);
    return 0;
}

int var_hint_val_get(Model *model, int first, int count, const int *ind, double *out) {
    attr_copy<double>(model->elem_attrs.var_hint_val, ATTR_UNSET_HINT_VAL, first, count, ind, out);
    return 0;
}

int pending_obj_change(Model *model, int first, int count, const int *ind, const double *values) {
    ElementList list = element_list(first, count, ind, num_vars_of(model));
    // All coefficients are checked before the first is stored, so the storing loop below has no
    // failure path.
    for (int i = 0; i < list.count; i++) {
        const int rc = check_objective_coef(model->env, values[i], element_at(list, i));
        if (rc != 0) return setter_fail(model, rc);
    }
    PendingUpdate *p = nullptr;
    int rc = col_setter_start(model, &PendingUpdate::new_obj, &p);
    if (rc != 0) return setter_fail(model, rc);
    for (int i = 0; i < list.count; i++) {
        int j = element_at(list, i);
        // Setting a linear coefficient takes COL_MARK_PWL off the variable in the same step, so it
        // does not leave here carrying both marks. Its other marks stay.
        p->col_marks[j] = (p->col_marks[j] & ~COL_MARK_PWL) | COL_MARK_OBJ;
        p->new_obj[j] = add_clamp_infinity(values[i]);
    }
    return 0;
}

int pending_objcon_set(Model *model, double value) {
    // NaN and both infinities are turned away. check_double_finite is called for its effect on env
    // alone, as its result is not used, and edits already pending are kept.
    if (!std::isfinite(value)) {
        check_double_finite(model->env, value);
        return ERR_INVALID_ARGUMENT;
    }
    KSM_TRY(pending_update_ensure(model));
    model->pending->new_obj_con = value;
    return 0;
}

int var_type_set(Model *model, int first, int count, const int *ind, const char *values) {
    ElementList list = element_list(first, count, ind, num_vars_of(model));
    // Types are validated in full before anything is marked, and the message quotes the first bad
    // character as the caller wrote it.
    for (int i = 0; i < list.count; i++) {
        if (!valid_vtype(values[i])) {
            set_model_error(model, ERR_INVALID_ARGUMENT, 1, "Invalid variable type '%c'",
                            values[i]);
            return setter_fail(model, ERR_INVALID_ARGUMENT);
        }
    }
    PendingUpdate *p = nullptr;
    int rc = col_setter_start(model, &PendingUpdate::new_vtype, &p);
    if (rc != 0) return setter_fail(model, rc);
    for (int i = 0; i < list.count; i++) {
        int j = element_at(list, i);
        p->col_marks[j] |= COL_MARK_VTYPE;
        p->new_vtype[j] = upper_vtype(values[i]);
    }
    return 0;
}

int var_name_set(Model *model, int first, int count, const int *ind, const char *const *values) {
    ModelData *data = model->data;
    // Without a name pool the call succeeds and changes nothing, in line with names staying absent
    // in a model that has none.
    if (data == nullptr || data->names.name_pool == nullptr || count == 0) return 0;
    ElementList list = element_list(first, count, ind, num_vars_of(model));
    // Past this test the allocation below asks for at least one pointer, so a null result can only
    // mean that memory ran out.
    if (list.count <= 0) return 0;
    Env *env = model->env;
    char **copies =
        static_cast<char **>(env_malloc(env, size_t(list.count) * sizeof(char *)));
    if (copies == nullptr) return setter_fail(model, ERR_OUT_OF_MEMORY);
    PendingUpdate *p = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(col_setter_start(model, &PendingUpdate::new_var_name, &p));
    // All names are copied before the first mark is set, so a failure in the middle does not leave
    // some variables renamed and others not.
    KSM_TRY_GOTO(pending_copy_names(model, list.first, list.count, list.ind, values, "C", copies));
    for (int i = 0; i < list.count; i++) {
        int j = element_at(list, i);
        p->col_marks[j] |= COL_MARK_NAME;
        // The pending record takes over the pointer to the copied string. The copies array is just
        // a carrier, which is why the cleanup frees the array and not the strings.
        p->new_var_name[j] = copies[i];
    }
cleanup:
    env_free(env, copies);
    // Success and failure both pass through the cleanup, and rc tells them apart.
    return rc != 0 ? setter_fail(model, rc) : 0;
}

// ---- Per-constraint attributes ----

int constr_lazy_set(Model *model, int first, int count, const int *ind, const int *values) {
    PendingUpdate *p = nullptr;
    // Same sequence as the per-variable setters, but with row marks and a list bounded by the
    // constraint count.
    int rc = row_setter_start(model, &PendingUpdate::new_lazy, &p);
    if (rc != 0) return setter_fail(model, rc);
    ElementList list = element_list(first, count, ind, num_constrs_of(model));
    row_store<int32_t>(p, list, ROW_MARK_LAZY, p->new_lazy, values);
    return 0;
}

int constr_iis_force_set(Model *model, int first, int count, const int *ind, const int *values) {
    PendingUpdate *p = nullptr;
    int rc = row_setter_start(model, &PendingUpdate::new_iis_constr_force, &p);
    if (rc != 0) return setter_fail(model, rc);
    ElementList list = element_list(first, count, ind, num_constrs_of(model));
    row_store<int32_t>(p, list, ROW_MARK_IIS_FORCE, p->new_iis_constr_force, values);
    return 0;
}

int constr_iis_force_get(Model *model, int first, int count, const int *ind, int *out) {
    attr_copy<int32_t>(model->elem_attrs.iis_constr_force, ATTR_UNSET_IIS_FORCE, first, count, ind, out);
    return 0;
}

int sos_iis_force_set(Model *model, int first, int count, const int *ind, const int *values) {
    int rc = pending_update_ensure(model);
    if (rc != 0) return setter_fail(model, rc);
    PendingSos *s = nullptr;
    // SOS have no marks in the pending record itself; theirs live in the pending SOS buffer, which
    // this call makes or extends to cover the SOS now in the model data.
    rc = sos_iis_arrays_ensure(model, &s);
    if (rc != 0) return setter_fail(model, rc);
    ElementList list = element_list(first, count, ind, num_sos_of(model));
    for (int i = 0; i < list.count; i++) {
        int k = element_at(list, i);
        s->iis_marks[k] |= SOS_MARK_IIS_FORCE;
        s->iis_force[k] = values[i];
    }
    return 0;
}

int sos_iis_force_get(Model *model, int first, int count, const int *ind, int *out) {
    attr_copy<int32_t>(model->elem_attrs.iis_sos_force, ATTR_UNSET_IIS_FORCE, first, count, ind, out);
    return 0;
}

int qconstr_iis_force_set(Model *model, int first, int count, const int *ind, const int *values) {
    PendingQConstrs *q = nullptr;
    int rc = pending_qc_changes_ensure(model, &q);
    // The rc test comes first because q is only usable after success. The array is reserved
    // without zeroing, so an entry means something only where its flag has QC_MARK_IIS_FORCE.
    if (rc == 0 && q->new_iis_force.empty()) rc = q->new_iis_force.reserve(model->env, q->num_flags);
    if (rc != 0) return setter_fail(model, rc);
    ElementList list = element_list(first, count, ind, num_qconstrs_of(model));
    for (int i = 0; i < list.count; i++) {
        int k = element_at(list, i);
        q->flags[k] |= QC_MARK_IIS_FORCE;
        q->new_iis_force[k] = values[i];
    }
    return 0;
}

int qconstr_iis_force_get(Model *model, int first, int count, const int *ind, int *out) {
    attr_copy<int32_t>(model->elem_attrs.iis_qconstr_force, ATTR_UNSET_IIS_FORCE, first, count, ind, out);
    return 0;
}

// ---- Matrix coefficients ----

namespace {

int chgcoeffs_fail(Model *model, int code) {
    // Unlike setter_fail, this also records an error message on the way out, so each failure after
    // begin_model_edit reports through here.
    set_model_error(model, code, 0, "Problem changing coefficient");
    set_default_error_message(model->env, code);
    pending_update_clear(model->env, model->pending);
    return code;
}

}  // namespace

extern "C" KSM_API int KSMXchgcoeffs(KSMmodel *model, size_t numchgs, const int *cind,
                                     const int *vind, const double *val) {
    int rc = 0;
    // A failure here returns at once, without the message or the clearing done by chgcoeffs_fail.
    KSM_TRY(begin_model_edit(model));
    Env *env = model->env;
    // The count arrives as size_t; a host passing a negative int gets a
    // huge value, which is refused as negative.
    int64_t count = int64_t(numchgs);
    // Example: an int of -1 becomes the largest size_t, and the cast back to int64_t gives -1
    // again, which this check refuses.
    if ((rc = check_model_count(model, "numchgs", count)) != 0) return chgcoeffs_fail(model, rc);
    // Tested before the pointers, so an empty change may come with null arrays.
    if (count == 0) return 0;
    if (cind == nullptr || vind == nullptr || val == nullptr)
        return chgcoeffs_fail(model, ERR_NULL_ARGUMENT);
    rc = add_check_finite(env, count, val);
    if (rc != 0) return chgcoeffs_fail(model, rc);
    rc = pending_update_ensure(model);
    if (rc != 0) return chgcoeffs_fail(model, rc);
    PendingUpdate *p = model->pending;
    for (int64_t k = 0; k < count; k++) {
        // The limits come from the pending record, which is why it has to exist before this loop.
        // With vis_vars at 4, variable indices 0 to 3 pass and 4 is refused.
        if (cind[k] < 0 || cind[k] >= p->vis_constrs || vind[k] < 0 || vind[k] >= p->vis_vars)
            return chgcoeffs_fail(model, ERR_INDEX_OUT_OF_RANGE);
        rc = check_matrix_coef(env, val[k], cind[k], vind[k]);
        if (rc != 0) return chgcoeffs_fail(model, rc);
    }
    // Room is made only once every change has passed. The slot is passed by address because the
    // buffer may be created or replaced, so t must be read after this call.
    rc = pending_triplets_make_room(env, &p->coef_changes, count);
    if (rc != 0) return chgcoeffs_fail(model, rc);
    PendingTriplets *t = p->coef_changes;
    // New changes go behind those already buffered and are not merged: with 5 held, 3 more fill
    // places 5 to 7 and the count becomes 8. Repeated changes to one entry therefore stay in call
    // order.
    std::memcpy(t->row.data() + t->count, cind, size_t(count) * sizeof(int32_t));
    std::memcpy(t->col.data() + t->count, vind, size_t(count) * sizeof(int32_t));
    std::memcpy(t->val.data() + t->count, val, size_t(count) * sizeof(double));
    // Raised after all three copies, so the count covers only complete triplets.
    t->count += count;
    return 0;
}

extern "C" KSM_API int KSMchgcoeffs(KSMmodel *model, int numchgs, const int *cind,
                                    const int *vind, const double *val) {
    // Returns before the model is looked at, so zero changes succeed whatever state the model is
    // in.
    if (numchgs == 0) return 0;
    // A negative count reaches the 64-bit form as a value it refuses.
    return KSMXchgcoeffs(model, size_t(numchgs), cind, vind, val);
}

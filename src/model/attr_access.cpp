// The attribute interface: lookup of a name with its type, shape and range
// checks, and the exported scalar, array, element and list getters and
// setters, KSMisattravailable, KSMgetattrinfo, KSMgetnumattributes and
// KSMgetattrname.
//
// Every entry validates the model handle before it touches the name or the
// model, and every copy into a caller's array is bounded by the range
// checked against the number of objects of the attribute's kind.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "model/async_progress.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/pending.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Marker for a stored double scalar without a value. attr_get_scalar compares with it exactly and
// turns a match into ERR_DATA_NOT_AVAILABLE.
constexpr double ATTR_UNDEFINED = 1e101;

// Both formats take exactly one string, the attribute name, because attr_fail passes nothing else
// to them.
const char *const RETRIEVE_FAILED = "Unable to retrieve attribute '%s'";
const char *const SET_FAILED = "Unable to set attribute '%s'";

// Bytes per element, used to turn object indices into byte offsets. A string element is a pointer,
// so copying a string array copies pointers and not the text behind them.
size_t attr_width(int type) {
    switch (type) {
    case ATTR_TYPE_CHAR: return 1;
    case ATTR_TYPE_INT: return sizeof(int32_t);
    case ATTR_TYPE_DOUBLE: return sizeof(double);
    default: return sizeof(char *);
    }
}

// The number of objects of the slot's kind.  When setting under a nonzero
// UpdateMode, variables and linear constraints added but not yet applied
// count as well.
int32_t attr_object_count(Model *model, const AttrSlot *slot, int set) {
    const ModelData *d = model->data;
    // A model without data counts as having no objects, so the range check then refuses every
    // listed index.
    if (d == nullptr) return 0;
    int32_t n = 0;
    switch (slot->kind) {
    case ATTR_KIND_VAR: n = d->num_vars; break;
    case ATTR_KIND_CONSTR: n = d->num_constrs; break;
    case ATTR_KIND_SOS: n = d->num_sos; break;
    case ATTR_KIND_QCONSTR: n = d->num_qconstrs; break;
    case ATTR_KIND_GENCONSTR: n = d->num_gen_constrs; break;
    case ATTR_KIND_NLCONSTR: n = d->num_nl_constrs; break;
    default: return 0;
    }
    const PendingUpdate *p = model->pending;
    // Pending counts can only raise the result. With 10 applied variables and vis_vars at 13, a
    // setter accepts index 12 while a getter, which passes set as 0, stops at index 9. The other
    // kinds keep their applied count in both cases.
    if (set && model->env->pv.UpdateMode != 0 && p != nullptr && (p->flags & PENDING_VALID)) {
        if (slot->kind == ATTR_KIND_VAR && p->vis_vars > n) n = p->vis_vars;
        if (slot->kind == ATTR_KIND_CONSTR && p->vis_constrs > n) n = p->vis_constrs;
    }
    return n;
}

// True when the slot's direct pointer leads to a value or an array.
bool attr_has_target(const AttrSlot *slot) {
    // Two levels of pointer: for an array attribute, value holds the address of the array pointer,
    // which may itself be null. For a scalar attribute, value points at the number itself, so
    // callers must rule out ATTR_KIND_MODEL before asking.
    return slot->value != nullptr && *static_cast<void *const *>(slot->value) != nullptr;
}

// Hands the code back unchanged so that a caller can record the message and return in one
// statement.
int attr_fail(Model *model, int code, const char *format, const char *name) {
    set_model_error(model, code, 0, format, name);
    return code;
}

int attr_null_argument(Model *model, const char *what) {
    set_model_error(model, ERR_NULL_ARGUMENT, 1, "NULL '%s' argument supplied", what);
    return ERR_NULL_ARGUMENT;
}

// An array query from another thread while an asynchronous run of the
// model is under way: the run owns the model's arrays.  The environment's
// message is not cleared, since it may be the run's.
int attr_get_during_async_run(Model *model, const char *name, void *out) {
    // Null arguments are reported by return code alone here, so no message is recorded for them.
    if (out == nullptr || name == nullptr) return ERR_NULL_ARGUMENT;
    set_model_error(model, ERR_IN_PROGRESS, 0,
                    "Attribute '%s' is not available while an asynchronous optimization runs",
                    name);
    return ERR_IN_PROGRESS;
}

// Whether a scalar query goes to the run's progress record: while the run
// goes on on another thread, and for a remote model also after its end
// until KSMsync, except Status (which the server answers then).
bool scalar_from_progress(const Model *model, const char *name) {
    if (model_async_run_elsewhere(model)) return true;
    if (model->remote_id <= 0) return false;
    // With acquire ordering, whatever was written before a release store of the state seen here is
    // visible to the reads that follow.
    const int32_t state =
        std::atomic_ref<const int32_t>(model->optimize.async_state).load(std::memory_order_acquire);
    return state == 1 && !KSMissamestring(name, "Status", 0);
}

// Tries the sources of a scalar in a fixed order: the progress record, the remote server, the
// slot's stored value, then the slot's getter. The null checks come first because the later
// sources are handed both pointers.
int attr_get_scalar(Model *model, const char *name, int type, void *out) {
    int rc = 0;
    KSM_TRY(check_model(model, 0));
    if (out == nullptr || name == nullptr) {
        // During a run elsewhere the environment's message is the run's.
        if (model_async_run_elsewhere(model)) return ERR_NULL_ARGUMENT;
        clear_error(model->env);
        return attr_null_argument(model, out == nullptr ? "value" : "attrname");
    }
    // This must stay ahead of clear_error: while a run goes on elsewhere, the message that would
    // be wiped may belong to that run.
    if (scalar_from_progress(model, name)) return async_attr_get(model, name, type, out);
    clear_error(model->env);
    if (model->remote_id > 0) return model_hooks()->remote_ops.attr_get_scalar(model, name, type, out);
    AttrSlot *slot = nullptr;
    KSM_TRY(attr_lookup(model, name, type, ATTR_SHAPE_SCALAR, 0, &slot));
    // compute is called only while the slot has no stored value, and it may fill slot->value. That
    // is why the pointer is tested again below instead of in an else branch. If it is still null
    // after a successful compute, the getter gets its turn.
    if (slot->value == nullptr && slot->compute != nullptr) {
        rc = slot->compute(model, 0, -1, 0, out);
        if (rc != 0) return attr_fail(model, rc, RETRIEVE_FAILED, name);
    }
    if (slot->value != nullptr) {
        switch (type) {
        case ATTR_TYPE_INT: *static_cast<int *>(out) = *static_cast<const int32_t *>(slot->value); break;
        case ATTR_TYPE_STRING: {
            // The caller receives the stored pointer, not a copy of the text. A null text becomes
            // an empty string, so a successful call on this path never yields a null pointer.
            const char *text = *static_cast<char *const *>(slot->value);
            *static_cast<const char **>(out) = text != nullptr ? text : "";
            break;
        }
        default: {
            double v = *static_cast<const double *>(slot->value);
            *static_cast<double *>(out) = v;
            // The marker has already been written to the caller's variable at this point, so a
            // caller must go by the return code and not by the value.
            if (v == ATTR_UNDEFINED) rc = ERR_DATA_NOT_AVAILABLE;
            break;
        }
        }
    } else if (slot->get != nullptr) {
        rc = slot->get(model, 0, 0, -1, nullptr, out);
    } else {
        rc = ERR_DATA_NOT_AVAILABLE;
    }
    if (rc != 0) return attr_fail(model, rc, RETRIEVE_FAILED, name);
    return 0;
}

// value points at the new value in the attribute's own type; for a string it is therefore the
// address of a char pointer. The checks all come before the slot's setter runs, so a refused call
// changes nothing.
int attr_set_scalar(Model *model, const char *name, int type, const void *value) {
    KSM_TRY(check_model(model, 0));
    clear_error(model->env);
    if (name == nullptr) return attr_null_argument(model, "attrname");
    // Refused before the lookup, so during a run even an unknown name gets ERR_IN_PROGRESS.
    if (model->run.busy) return attr_fail(model, ERR_IN_PROGRESS, SET_FAILED, name);
    AttrSlot *slot = nullptr;
    KSM_TRY(attr_lookup(model, name, type, ATTR_SHAPE_SCALAR, 1, &slot));
    if (type == ATTR_TYPE_DOUBLE && std::isnan(*static_cast<const double *>(value))) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 0, "Double value is Nan.");
        return attr_fail(model, ERR_INVALID_ARGUMENT, SET_FAILED, name);
    }
    // Start 0, count -1 and no index list is how a scalar is passed to a slot's setter, which has
    // the same signature for arrays. Being settable is not enough: without a setter function the
    // call fails even if the slot has a stored value.
    int rc =
        slot->set != nullptr ? slot->set(model, 0, -1, nullptr, value) : ERR_DATA_NOT_AVAILABLE;
    if (rc != 0) return attr_fail(model, rc, SET_FAILED, name);
    return 0;
}

// Serves ranges, single elements and index lists. A null ind means the objects from start to start
// + count - 1; otherwise ind names the objects and start plays no part in the direct copy.
int attr_get_array(Model *model, const char *name, int type, int start, int count,
                   const int *ind, void *out) {
    // Asking for nothing succeeds before the handle is looked at, so the handle, name and buffer
    // may even be null here. attr_set_array, by contrast, checks handle and name first.
    if (count == 0) return 0;
    KSM_TRY(check_model(model, 0));
    if (model_async_run_elsewhere(model)) return attr_get_during_async_run(model, name, out);
    clear_error(model->env);
    if (out == nullptr) return attr_null_argument(model, "value");
    if (name == nullptr) return attr_null_argument(model, "attrname");
    if (model->remote_id > 0)
        return model_hooks()->remote_ops.attr_get_array(model, name, type, start, count, ind, out);
    AttrSlot *slot = nullptr;
    KSM_TRY(attr_lookup(model, name, type, ATTR_SHAPE_ARRAY, 0, &slot));
    // With access set to 1 this also guarantees that the slot has a direct array or a getter. The
    // unguarded slot->get call at the end of this function depends on that.
    KSM_TRY(attr_check_range(model, slot, 0, 1, start, count, ind));
    // A negative count asks for every element: from 0 without a list, and
    // as many listed indices as there are objects with one.
    const int32_t n = attr_object_count(model, slot, 0);
    // The range check has already read n list entries for a negative count, so the copy must use
    // the same number. With 5 objects and count -1, ind[0] to ind[4] are read.
    if (ind != nullptr && count < 0) count = n;
    if (attr_has_target(slot)) {
        // A count that is still negative comes from a request without a list. Where the slot
        // carries its own length, that length is used instead of the number of objects, and the
        // caller's buffer must hold that many elements.
        if (count < 0) {
            count = slot->count != nullptr ? *slot->count : n;
            start = 0;
        }
        const size_t width = attr_width(slot->type);
        const char *array = *static_cast<char *const *>(slot->value);
        char *dest = static_cast<char *>(out);
        // Results are packed in list order, and an index may appear twice. For doubles with ind
        // {4, 0}, bytes 32 to 39 of the array go to the front of the buffer and bytes 0 to 7 go
        // behind them.
        if (ind != nullptr) {
            for (int i = 0; i < count; i++)
                std::memcpy(dest + size_t(i) * width, array + size_t(ind[i]) * width, width);
        } else if (dest != array + size_t(start) * width) {
            // The caller's buffer may overlap the model's array, which memcpy does not allow. If
            // it is the very same place, the copy is skipped. Ints with start 3 and count 2 move
            // bytes 12 to 19.
            std::memmove(dest, array + size_t(start) * width, size_t(count) * width);
        }
        return 0;
    }
    // Without a list a negative count goes through as it is, so a getter must read it as a request
    // for every element.
    int rc = slot->get(model, 0, start, count, ind, out);
    if (rc != 0) return attr_fail(model, rc, RETRIEVE_FAILED, name);
    return 0;
}

int attr_set_array(Model *model, const char *name, int type, int start, int count,
                   const int *ind, const void *values) {
    KSM_TRY(check_model(model, 0));
    clear_error(model->env);
    if (name == nullptr) return attr_null_argument(model, "attrname");
    // This precedes the test for a zero count, so a setter called during a run is refused even
    // when it has nothing to write.
    if (model->run.busy) return attr_fail(model, ERR_IN_PROGRESS, SET_FAILED, name);
    // Nothing is looked up for a zero count, so a wrong attribute name goes unreported.
    if (count == 0) return 0;
    if (values == nullptr) return attr_null_argument(model, "value");
    AttrSlot *slot = nullptr;
    KSM_TRY(attr_lookup(model, name, type, ATTR_SHAPE_ARRAY, 1, &slot));
    // Checked with set as 1, so under a nonzero UpdateMode pending variables and linear
    // constraints are valid targets.
    KSM_TRY(attr_check_range(model, slot, 1, 1, start, count, ind));
    const int32_t n = attr_object_count(model, slot, 1);
    if (ind != nullptr && count < 0) count = n;
    // The whole input is scanned before the setter runs, so one NaN in the middle cannot leave
    // half of the values applied.
    if (type == ATTR_TYPE_DOUBLE) {
        const double *v = static_cast<const double *>(values);
        const int m = count < 0 ? n : count;
        for (int i = 0; i < m; i++) {
            if (!std::isnan(v[i])) continue;
            // The number is the position in the caller's values, not the object index. With ind
            // {7, 2} and NaN as the second value, the message names element 1.
            set_model_error(model, ERR_INVALID_ARGUMENT, 0, "Element %d of a double array is Nan.", i);
            return attr_fail(model, ERR_INVALID_ARGUMENT, SET_FAILED, name);
        }
    }
    // Needed in spite of the range check, which also accepts a slot that has a direct array but no
    // setter.
    if (slot->set == nullptr) return attr_fail(model, ERR_DATA_NOT_AVAILABLE, SET_FAILED, name);
    int rc = slot->set(model, start, count, ind, values);
    if (rc != 0) return attr_fail(model, rc, SET_FAILED, name);
    return 0;
}

}  // namespace

// Finds the slot, then tests type, shape and settability in that order, so the first mismatch
// decides the message. After a mismatch *out already holds the slot; callers must rely on the
// return code and not on a null pointer.
int attr_lookup(Model *model, const char *name, int type, int shape, int set, AttrSlot **out) {
    *out = nullptr;
    KSM_TRY(check_model(model, 0));
    int index = attr_find(model, name);
    if (index < 0) {
        set_model_error(model, ERR_UNKNOWN_ATTRIBUTE, 1, "Unknown attribute '%s'",
                        name != nullptr ? name : "");
        return ERR_UNKNOWN_ATTRIBUTE;
    }
    AttrSlot *slot = attr_slot_at(model, index);
    *out = slot;
    // A negative type skips this test, for callers that accept an attribute of whatever type.
    if (type >= 0 && type != slot->type) {
        set_model_error(model, ERR_UNKNOWN_ATTRIBUTE, 1, "Requested %s attribute '%s' is of type %s",
                        attr_type_word(type), name, attr_type_word(slot->type));
        return ERR_UNKNOWN_ATTRIBUTE;
    }
    // The kind decides the shape: ATTR_KIND_MODEL marks a scalar, and the other kinds are arrays
    // with one element per object.
    if (shape == ATTR_SHAPE_ARRAY && slot->kind == ATTR_KIND_MODEL) {
        set_model_error(model, ERR_UNKNOWN_ATTRIBUTE, 1,
                        "You tried to access scalar attribute '%s' as an array", name);
        return ERR_UNKNOWN_ATTRIBUTE;
    }
    if (shape == ATTR_SHAPE_SCALAR && slot->kind != ATTR_KIND_MODEL) {
        set_model_error(model, ERR_UNKNOWN_ATTRIBUTE, 1,
                        "You tried to access array attribute '%s' as a scalar", name);
        return ERR_UNKNOWN_ATTRIBUTE;
    }
    if (set && slot->settable == 0) {
        set_model_error(model, ERR_UNKNOWN_ATTRIBUTE, 1, "Attribute '%s' may not be set", name);
        return ERR_UNKNOWN_ATTRIBUTE;
    }
    return 0;
}

// Checks a range or list without touching values. set selects the object count, the closing
// message and whether a setter or getter is looked for; a nonzero access additionally requires a
// way to reach the data.
int attr_check_range(Model *model, AttrSlot *slot, int set, int access, int start, int count,
                     const int *ind) {
    const char *closing = set ? SET_FAILED : RETRIEVE_FAILED;
    if (slot->kind == ATTR_KIND_MODEL) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1, "Attribute '%s' is a scalar", slot->name);
        return attr_fail(model, ERR_DATA_NOT_AVAILABLE, closing, slot->name);
    }
    const int32_t n = attr_object_count(model, slot, set);
    if (ind != nullptr) {
        const int m = count < 0 ? n : count;
        for (int i = 0; i < m; i++) {
            if (ind[i] >= 0 && ind[i] < n) continue;
            set_model_error(model, ERR_INDEX_OUT_OF_RANGE, 1, "Index %d out of range for attribute '%s'",
                            ind[i], slot->name);
            return attr_fail(model, ERR_INDEX_OUT_OF_RANGE, closing, slot->name);
        }
    } else {
        // Every element may be requested only from the beginning: count -1 with start 0 passes,
        // while count -1 with start 2 is out of range.
        const bool whole = count < 0 && start == 0;
        // The sum is formed in 64 bits because start 2147483647 plus count 1 would overflow an
        // int. With 10 objects, start 8 and count 2 reach exactly 10 and pass, while count 3
        // reaches 11 and fails.
        if (!whole && (count < 0 || start < 0 || int64_t(start) + count > n)) {
            set_model_error(model, ERR_INDEX_OUT_OF_RANGE, 1, "Index out of range for attribute '%s'",
                            slot->name);
            return attr_fail(model, ERR_INDEX_OUT_OF_RANGE, closing, slot->name);
        }
    }
    if (access) {
        // A direct array satisfies this for setters too, so a caller about to use slot->set must
        // still test it for null.
        const bool reachable = (set ? slot->set != nullptr : slot->get != nullptr) ||
                               attr_has_target(slot);
        if (!reachable) return attr_fail(model, ERR_DATA_NOT_AVAILABLE, closing, slot->name);
    }
    return 0;
}

// ---- Scalars ----

int KSMgetintattr(KSMmodel *model, const char *attrname, int *valueP) {
    return attr_get_scalar(model, attrname, ATTR_TYPE_INT, valueP);
}

int KSMgetdblattr(KSMmodel *model, const char *attrname, double *valueP) {
    return attr_get_scalar(model, attrname, ATTR_TYPE_DOUBLE, valueP);
}

int KSMgetstrattr(KSMmodel *model, const char *attrname, char **valueP) {
    return attr_get_scalar(model, attrname, ATTR_TYPE_STRING, valueP);
}

int KSMsetintattr(KSMmodel *model, const char *attrname, int newvalue) {
    // The address of the parameter is valid only until this function returns, so a slot's setter
    // has to copy the value and not keep the pointer.
    return attr_set_scalar(model, attrname, ATTR_TYPE_INT, &newvalue);
}

int KSMsetdblattr(KSMmodel *model, const char *attrname, double newvalue) {
    return attr_set_scalar(model, attrname, ATTR_TYPE_DOUBLE, &newvalue);
}

int KSMsetstrattr(KSMmodel *model, const char *attrname, const char *newvalue) {
    // Passes the address of the pointer, matching the layout of a one-element string array. A null
    // newvalue is not stopped here or in attr_set_scalar; it reaches the slot's setter.
    return attr_set_scalar(model, attrname, ATTR_TYPE_STRING, &newvalue);
}

// ---- Arrays ----

int KSMgetcharattrarray(KSMmodel *model, const char *attrname, int first, int len, char *values) {
    // The null index list selects the contiguous form. first 0 with a negative len asks for the
    // whole array, so the caller must size values for it.
    return attr_get_array(model, attrname, ATTR_TYPE_CHAR, first, len, nullptr, values);
}

int KSMgetintattrarray(KSMmodel *model, const char *attrname, int first, int len, int *values) {
    return attr_get_array(model, attrname, ATTR_TYPE_INT, first, len, nullptr, values);
}

int KSMgetdblattrarray(KSMmodel *model, const char *attrname, int first, int len,
                       double *values) {
    return attr_get_array(model, attrname, ATTR_TYPE_DOUBLE, first, len, nullptr, values);
}

int KSMgetstrattrarray(KSMmodel *model, const char *attrname, int first, int len,
                       char **values) {
    return attr_get_array(model, attrname, ATTR_TYPE_STRING, first, len, nullptr, values);
}

int KSMsetcharattrarray(KSMmodel *model, const char *attrname, int first, int len,
                        const char *values) {
    return attr_set_array(model, attrname, ATTR_TYPE_CHAR, first, len, nullptr, values);
}

int KSMsetintattrarray(KSMmodel *model, const char *attrname, int first, int len,
                       const int *values) {
    return attr_set_array(model, attrname, ATTR_TYPE_INT, first, len, nullptr, values);
}

int KSMsetdblattrarray(KSMmodel *model, const char *attrname, int first, int len,
                       const double *values) {
    return attr_set_array(model, attrname, ATTR_TYPE_DOUBLE, first, len, nullptr, values);
}

int KSMsetstrattrarray(KSMmodel *model, const char *attrname, int first, int len,
                       char **values) {
    return attr_set_array(model, attrname, ATTR_TYPE_STRING, first, len, nullptr, values);
}

// ---- Elements ----

int KSMgetcharattrelement(KSMmodel *model, const char *attrname, int element, char *valueP) {
    // An element is a range of length one, so a negative element, or one equal to the object
    // count, is refused by the range check.
    return attr_get_array(model, attrname, ATTR_TYPE_CHAR, element, 1, nullptr, valueP);
}

int KSMgetintattrelement(KSMmodel *model, const char *attrname, int element, int *valueP) {
    return attr_get_array(model, attrname, ATTR_TYPE_INT, element, 1, nullptr, valueP);
}

int KSMgetdblattrelement(KSMmodel *model, const char *attrname, int element, double *valueP) {
    return attr_get_array(model, attrname, ATTR_TYPE_DOUBLE, element, 1, nullptr, valueP);
}

int KSMgetstrattrelement(KSMmodel *model, const char *attrname, int element, char **valueP) {
    return attr_get_array(model, attrname, ATTR_TYPE_STRING, element, 1, nullptr, valueP);
}

int KSMsetcharattrelement(KSMmodel *model, const char *attrname, int element, char newvalue) {
    return attr_set_array(model, attrname, ATTR_TYPE_CHAR, element, 1, nullptr, &newvalue);
}

int KSMsetintattrelement(KSMmodel *model, const char *attrname, int element, int newvalue) {
    return attr_set_array(model, attrname, ATTR_TYPE_INT, element, 1, nullptr, &newvalue);
}

int KSMsetdblattrelement(KSMmodel *model, const char *attrname, int element, double newvalue) {
    // The value is an array of one here, so a NaN is reported as element 0 whatever object was
    // addressed.
    return attr_set_array(model, attrname, ATTR_TYPE_DOUBLE, element, 1, nullptr, &newvalue);
}

int KSMsetstrattrelement(KSMmodel *model, const char *attrname, int element,
                         const char *newvalue) {
    return attr_set_array(model, attrname, ATTR_TYPE_STRING, element, 1, nullptr, &newvalue);
}

// ---- Lists ----

int KSMgetcharattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                       char *values) {
    // attr_get_array would take a null list for a contiguous range, and len 3 would quietly return
    // objects 0 to 2. The message is recorded only on a handle that passes the check; a bad handle
    // falls through, and attr_get_array returns its error.
    if (len != 0 && ind == nullptr && check_model(model, 0) == 0) return attr_null_argument(model, "ind");
    return attr_get_array(model, attrname, ATTR_TYPE_CHAR, 0, len, ind, values);
}

int KSMgetintattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                      int *values) {
    if (len != 0 && ind == nullptr && check_model(model, 0) == 0) return attr_null_argument(model, "ind");
    return attr_get_array(model, attrname, ATTR_TYPE_INT, 0, len, ind, values);
}

int KSMgetdblattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                      double *values) {
    if (len != 0 && ind == nullptr && check_model(model, 0) == 0) return attr_null_argument(model, "ind");
    return attr_get_array(model, attrname, ATTR_TYPE_DOUBLE, 0, len, ind, values);
}

int KSMgetstrattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                      char **values) {
    if (len != 0 && ind == nullptr && check_model(model, 0) == 0) return attr_null_argument(model, "ind");
    return attr_get_array(model, attrname, ATTR_TYPE_STRING, 0, len, ind, values);
}

int KSMsetcharattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                       const char *values) {
    // Without this test a null list would make the setter overwrite the first len objects.
    if (len != 0 && ind == nullptr && check_model(model, 0) == 0) return attr_null_argument(model, "ind");
    return attr_set_array(model, attrname, ATTR_TYPE_CHAR, 0, len, ind, values);
}

int KSMsetintattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                      const int *values) {
    if (len != 0 && ind == nullptr && check_model(model, 0) == 0) return attr_null_argument(model, "ind");
    return attr_set_array(model, attrname, ATTR_TYPE_INT, 0, len, ind, values);
}

int KSMsetdblattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                      const double *values) {
    if (len != 0 && ind == nullptr && check_model(model, 0) == 0) return attr_null_argument(model, "ind");
    // A negative len means as many entries as there are objects, counting pending ones where they
    // are settable, and both ind and values must be that long.
    return attr_set_array(model, attrname, ATTR_TYPE_DOUBLE, 0, len, ind, values);
}

int KSMsetstrattrlist(KSMmodel *model, const char *attrname, int len, const int *ind,
                      char **values) {
    if (len != 0 && ind == nullptr && check_model(model, 0) == 0) return attr_null_argument(model, "ind");
    return attr_set_array(model, attrname, ATTR_TYPE_STRING, 0, len, ind, values);
}

// ---- Availability and description ----

int KSMisattravailable(KSMmodel *model, const char *attrname) {
    if (KSMcheckmodel(model) != 0) return 0;
    if (check_model(model, 0) != 0) return 0;
    if (model->remote_id > 0) return model_hooks()->remote_ops.attr_available(model, attrname);
    int index = attr_find(model, attrname);
    if (index < 0) {
        set_model_error(model, ERR_UNKNOWN_ATTRIBUTE, 1, "Unknown attribute '%s'",
                        attrname != nullptr ? attrname : "");
        return 0;
    }
    AttrSlot *slot = attr_slot_at(model, index);
    if (slot->kind != ATTR_KIND_MODEL) {
        // An array slot without a getter has nothing to probe and counts as available.
        if (attr_has_target(slot) || slot->get == nullptr) return 1;
        const ModelData *d = model->data;
        // With no constraints, or below no variables, there is no object to probe and the
        // attribute counts as available. The remaining kinds answer 0 when they have no objects.
        if (slot->kind == ATTR_KIND_CONSTR && (d == nullptr || d->num_constrs == 0)) return 1;
        if (slot->kind == ATTR_KIND_VAR && (d == nullptr || d->num_vars == 0)) return 1;
        if (attr_object_count(model, slot, 0) < 1) return 0;
        // Room for one element of whichever type the getter writes; the contents are never read.
        union {
            double d;
            int32_t i;
            char c;
            char *s;
        } scratch;
        // Object 0 stands for the whole array: the attribute is available if the getter succeeds
        // for it.
        return slot->get(model, 0, 0, 1, nullptr, &scratch) == 0 ? 1 : 0;
    }
    if (slot->value != nullptr) return 1;
    union {
        double d;
        int32_t i;
        char *s;
    } scratch;
    if (slot->compute != nullptr) {
        // This query can do real work and change the slot, since compute may fill slot->value.
        // Success alone is not enough; the value must be there afterwards.
        if (slot->compute(model, 0, -1, 0, &scratch) != 0) return 0;
        return slot->value != nullptr ? 1 : 0;
    }
    if (slot->get == nullptr) return 0;
    return slot->get(model, 0, 0, -1, nullptr, &scratch) == 0 ? 1 : 0;
}

int KSMgetattrinfo(KSMmodel *model, const char *attrname, int *datatypeP, int *attrtypeP,
                   int *settableP) {
    KSM_TRY(begin_model_call(model, 0));
    // The outputs are optional, and those supplied get -1 before the lookup, so an unknown name
    // leaves -1 instead of old contents. A failed begin_model_call leaves them untouched.
    if (datatypeP != nullptr) *datatypeP = -1;
    if (attrtypeP != nullptr) *attrtypeP = -1;
    if (settableP != nullptr) *settableP = -1;
    int index = attr_find(model, attrname);
    if (index < 0) {
        set_model_error(model, ERR_UNKNOWN_ATTRIBUTE, 1, "Unknown attribute '%s'",
                        attrname != nullptr ? attrname : "");
        return ERR_UNKNOWN_ATTRIBUTE;
    }
    const AttrSlot *slot = attr_slot_at(model, index);
    if (datatypeP != nullptr) *datatypeP = slot->type;
    // This is the kind of object the attribute belongs to, with ATTR_KIND_MODEL for scalars.
    if (attrtypeP != nullptr) *attrtypeP = slot->kind;
    if (settableP != nullptr) *settableP = slot->settable;
    return 0;
}

int KSMgetnumattributes(KSMmodel *model) {
    // The result is the count itself, so failure is signalled by -1 and not by an error code.
    if (check_model(model, 1) != 0) return -1;
    if (model->attr_table == nullptr) return -1;
    return model->attr_table->num_slots;
}

// Valid indices run from 0 to KSMgetnumattributes - 1. The name returned is the table's own
// pointer, so the caller must not free it.
int KSMgetattrname(KSMmodel *model, int i, const char **attrnameP) {
    if (attrnameP == nullptr) {
        // The message is recorded only if the handle is good, but the caller gets
        // ERR_NULL_ARGUMENT either way.
        if (begin_model_call(model, 0) == 0)
            set_model_default_error_message(model, ERR_NULL_ARGUMENT);
        return ERR_NULL_ARGUMENT;
    }
    *attrnameP = nullptr;
    int rc = 0;
    KSM_TRY(begin_model_call(model, 1));
    if (model->attr_table == nullptr || i < 0 || i >= model->attr_table->num_slots) {
        rc = ERR_INVALID_ARGUMENT;
    } else {
        *attrnameP = model->attr_table->slots[i].name;
    }
    // Reached on success as well, with rc 0; in the failing case *attrnameP stays null.
    set_model_default_error_message(model, rc);
    return rc;
}

// Attribute values applied by object name (see attr_apply_by_name.h).
#include "model/attr_apply_by_name.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <strings.h>

#include "kestrum_c.h"
#include "model/attr_table.h"
#include "model/change_attrs.h"
#include "model/model.h"
#include "model/pending.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/text.h"

namespace {

// The int attributes a list replaces as a whole: the model's optional array
// (null when the attribute keeps its values elsewhere) and the value of an
// object that was never set.
struct IntReset {
    const char *name;
    int32_t *ElementAttrs::*array;
    int32_t unset;
};

const IntReset INT_RESETS[] = {
    {"Partition", &ElementAttrs::partition, ATTR_UNSET_PARTITION},
    {"BranchPriority", &ElementAttrs::branch_priority, ATTR_UNSET_BRANCH_PRIORITY},
    {"VarHintPri", &ElementAttrs::var_hint_pri, ATTR_UNSET_HINT_PRI},
    {"PoolIgnore", &ElementAttrs::pool_ignore, ATTR_UNSET_POOL_IGNORE},
    {"IISLBForce", &ElementAttrs::iis_lb_force, ATTR_UNSET_IIS_FORCE},
    {"IISUBForce", &ElementAttrs::iis_ub_force, ATTR_UNSET_IIS_FORCE},
    {"IISConstrForce", &ElementAttrs::iis_constr_force, ATTR_UNSET_IIS_FORCE},
    {"IISSOSForce", &ElementAttrs::iis_sos_force, ATTR_UNSET_IIS_FORCE},
    {"IISQConstrForce", &ElementAttrs::iis_qconstr_force, ATTR_UNSET_IIS_FORCE},
    {"IISGenConstrForce", nullptr, ATTR_UNSET_IIS_FORCE},
    {"IISNLConstrForce", nullptr, ATTR_UNSET_IIS_FORCE},
    {"Lazy", &ElementAttrs::lazy, ATTR_UNSET_LAZY},
};

bool same_name(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// Applied objects of an attribute kind.
int32_t kind_count(const Model *model, int kind) {
    const ModelData *d = model->data;
    if (d == nullptr) return 0;
    switch (kind) {
        case ATTR_KIND_VAR: return d->num_vars;
        case ATTR_KIND_CONSTR: return d->num_constrs;
        case ATTR_KIND_SOS: return d->num_sos;
        case ATTR_KIND_QCONSTR: return d->num_qconstrs;
        case ATTR_KIND_GENCONSTR: return d->num_gen_constrs;
        case ATTR_KIND_NLCONSTR: return d->num_nl_constrs;
        default: return 0;
    }
}

// Sets every applied object of the attribute to `unset` through its setter,
// which also overrides values still waiting in the pending record.
int reset_through_setter(Model *model, const char *attr_name, int kind, int type, double unset) {
    const int32_t n = kind_count(model, kind);
    if (n <= 0) return 0;
    Env *env = model->env;
    const size_t width = type == ATTR_TYPE_INT ? sizeof(int) : sizeof(double);
    void *values = env_malloc(env, width * size_t(n));
    if (values == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t k = 0; k < n; k++) {
        if (type == ATTR_TYPE_INT)
            static_cast<int *>(values)[k] = int(unset);
        else
            static_cast<double *>(values)[k] = unset;
    }
    int rc = type == ATTR_TYPE_INT
                 ? KSMsetintattrarray(model, attr_name, 0, n, static_cast<int *>(values))
                 : KSMsetdblattrarray(model, attr_name, 0, n, static_cast<double *>(values));
    env_free(env, values);
    return rc;
}

// Returns an attribute that a list replaces as a whole to its defaults: the
// optional array is freed; where the attribute has no such array, or values
// of it may be waiting in the pending record, every object is also set to
// the unset value through the setter.
int reset_int_attr(Model *model, const char *attr_name, int kind) {
    for (const IntReset &r : INT_RESETS) {
        if (!same_name(attr_name, r.name)) continue;
        if (r.array != nullptr) env_free_clear(model->env, model->elem_attrs.*(r.array));
        if (r.array != nullptr && !pending_update_needs_update(model)) return 0;
        return reset_through_setter(model, attr_name, kind, ATTR_TYPE_INT, r.unset);
    }
    return 0;
}

// VarHintVal is dropped; PStart and DStart mark the variable or constraint
// part of a start the host gave (start state 1) undefined.  Start keeps the
// values of objects the list leaves out.
int reset_dbl_attr(Model *model, const char *attr_name, int kind) {
    if (same_name(attr_name, "VarHintVal")) {
        env_free_clear(model->env, model->elem_attrs.var_hint_val);
        if (!pending_update_needs_update(model)) return 0;
        return reset_through_setter(model, attr_name, kind, ATTR_TYPE_DOUBLE, ATTR_UNSET_HINT_VAL);
    }
    const bool primal = same_name(attr_name, "PStart");
    if (!primal && !same_name(attr_name, "DStart")) return 0;
    BasisRecord *basis = model->basis;
    if (basis == nullptr || basis->start == nullptr || basis->start_state != START_STATE_GIVEN)
        return 0;
    const int64_t size = basis->size < 0 ? -int64_t(basis->size) : int64_t(basis->size);
    const int64_t n = kind_count(model, ATTR_KIND_VAR);
    const int64_t from = primal ? 0 : n;
    const int64_t to = primal ? n : n + kind_count(model, ATTR_KIND_CONSTR);
    for (int64_t k = from; k < to && k < size; k++) basis->start[k] = MODEL_UNDEFINED;
    return 0;
}

// The value text as a number: the leading number of the text, as "%lf"
// reads it.  false when the text does not begin with one.
bool parse_number(const char *text, double *value) {
    if (text == nullptr) return false;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text) return false;
    *value = v;
    return true;
}

// An integral number that fits an int.
bool parse_integral(const char *text, int *value) {
    double v = 0.0;
    if (!parse_number(text, &v) || v != std::floor(v)) return false;
    if (v < double(INT_MIN) || v > double(INT_MAX)) return false;
    *value = int(v);
    return true;
}

const char *text_or_empty(const char *text) { return text != nullptr ? text : ""; }

// Work arrays of one call, freed together.
struct ApplyWork {
    int *index;
    int *ints;
    double *doubles;
    const char **texts;
};

void apply_work_free(Env *env, ApplyWork *w) {
    env_free(env, w->index);
    env_free(env, w->ints);
    env_free(env, w->doubles);
    env_free(env, w->texts);
}

int apply_work_alloc(Env *env, ApplyWork *w, int type, int count) {
    const size_t n = size_t(count > 0 ? count : 1);
    w->index = static_cast<int *>(env_malloc(env, n * sizeof(int)));
    if (type == ATTR_TYPE_INT)
        w->ints = static_cast<int *>(env_malloc(env, n * sizeof(int)));
    else if (type == ATTR_TYPE_DOUBLE)
        w->doubles = static_cast<double *>(env_malloc(env, n * sizeof(double)));
    else
        w->texts = static_cast<const char **>(env_malloc(env, n * sizeof(char *)));
    if (w->index == nullptr || (w->ints == nullptr && w->doubles == nullptr && w->texts == nullptr))
        return ERR_OUT_OF_MEMORY;
    return 0;
}

// Parses, looks up and collects the pairs; *accepted receives the number of
// pairs kept.  0 or the first lookup error.
int apply_collect(Model *model, const char *attr_name, int type, int kind, int count,
                  const char *const *names, const char *const *values, ApplyWork *w,
                  int *accepted) {
    Env *env = model->env;
    int kept = 0;
    for (int k = 0; k < count; k++) {
        const char *name = text_or_empty(names[k]);
        const char *text = values[k];
        int ivalue = 0;
        double dvalue = 0.0;
        if (type == ATTR_TYPE_INT && !parse_integral(text, &ivalue)) {
            log_printf(env,
                       "Warning: %s attribute must be integral - ignoring value '%s' for '%s'\n",
                       attr_name, text_or_empty(text), name);
            continue;
        }
        if (type == ATTR_TYPE_DOUBLE && !parse_number(text, &dvalue)) {
            log_printf(env,
                       "Warning: %s attribute must be numerical value - ignoring value '%s' for "
                       "'%s'\n",
                       attr_name, text_or_empty(text), name);
            continue;
        }
        int at = -1;
        KSM_TRY(attr_object_index(model, kind, name, &at));
        if (at == -1) {
            log_printf(env, "Unknown name '%s' for %s - ignored\n", name, attr_name);
            continue;
        }
        w->index[kept] = at;
        if (type == ATTR_TYPE_INT)
            w->ints[kept] = ivalue;
        else if (type == ATTR_TYPE_DOUBLE)
            w->doubles[kept] = dvalue;
        else
            w->texts[kept] = text;
        kept++;
    }
    *accepted = kept;
    return 0;
}

// The count names and values gathered into work, *accepted of them kept,
// and checked as the list setter would check them, before anything is
// reset.
int apply_gather(Model *model, const char *attr_name, int type, int kind, int count,
                 const char *const *names, const char *const *values, AttrSlot *slot,
                 ApplyWork *work, int *accepted) {
    KSM_TRY(apply_work_alloc(model->env, work, type, count));
    KSM_TRY(apply_collect(model, attr_name, type, kind, count, names, values, work, accepted));
    if (*accepted > 0) KSM_TRY(attr_check_range(model, slot, 1, 1, 0, *accepted, work->index));
    for (int k = 0; type == ATTR_TYPE_DOUBLE && k < *accepted; k++) {
        if (!std::isnan(work->doubles[k])) continue;
        set_model_error(model, ERR_INVALID_ARGUMENT, 1, "Element %d of a double array is Nan.", k);
        return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

}  // namespace

int attr_object_index(Model *model, int kind, const char *name, int *index) {
    if (index == nullptr) return ERR_NULL_ARGUMENT;
    *index = -1;
    const char *text = text_or_empty(name);
    switch (kind) {
        case ATTR_KIND_VAR: return KSMgetvarbyname(model, text, index);
        case ATTR_KIND_CONSTR: return KSMgetconstrbyname(model, text, index);
        case ATTR_KIND_QCONSTR: return KSMgetqconstrbyname(model, text, index);
        case ATTR_KIND_NLCONSTR: return KSMgetnlconstrbyname(model, text, index);
        case ATTR_KIND_SOS:
        case ATTR_KIND_GENCONSTR: {
            // A decimal index, as "%d" reads it.
            char *end = nullptr;
            const long value = std::strtol(text, &end, 10);
            if (end == text || value < INT_MIN || value > INT_MAX) {
                set_model_error(model, ERR_INVALID_ARGUMENT, 1, "Invalid %s index '%s'",
                                kind == ATTR_KIND_SOS ? "SOS" : "general constraint", text);
                return ERR_INVALID_ARGUMENT;
            }
            *index = int(value);
            return 0;
        }
        default: return 0;
    }
}

int attr_apply_by_name_list(Model *model, const char *attr_name, int type, int kind, int count,
                            const char *const *names, const char *const *values) {
    int rc = 0;
    KSM_TRY(check_model(model, 0));
    if (attr_name == nullptr) {
        set_model_error(model, ERR_NULL_ARGUMENT, 1, "NULL 'attrname' argument supplied");
        return ERR_NULL_ARGUMENT;
    }
    if (model->run.busy) {
        set_model_error(model, ERR_IN_PROGRESS, 1, "Unable to set attribute '%s'", attr_name);
        return ERR_IN_PROGRESS;
    }
    if (count < 0) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 1,
                        "Invalid number of values (%d) for attribute '%s'", count, attr_name);
        return ERR_INVALID_ARGUMENT;
    }
    if (count > 0 && (names == nullptr || values == nullptr)) {
        set_model_error(model, ERR_NULL_ARGUMENT, 1, "NULL 'value' argument supplied");
        return ERR_NULL_ARGUMENT;
    }
    // The attribute must exist with this type as a settable array of this
    // kind before anything changes.
    AttrSlot *slot = nullptr;
    KSM_TRY(attr_lookup(model, attr_name, type, ATTR_SHAPE_ARRAY, 1, &slot));
    if (slot->kind != kind) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 1,
                        "Attribute '%s' does not belong to objects of kind %d", attr_name, kind);
        return ERR_INVALID_ARGUMENT;
    }

    Env *env = model->env;
    ApplyWork work = {};
    int accepted = 0;
    if (count > 0) {
        rc = apply_gather(model, attr_name, type, kind, count, names, values, slot, &work,
                          &accepted);
        if (rc != 0) {
            apply_work_free(env, &work);
            return rc;
        }
    }

    if (type == ATTR_TYPE_INT)
        rc = reset_int_attr(model, slot->name, kind);
    else if (type == ATTR_TYPE_DOUBLE)
        rc = reset_dbl_attr(model, slot->name, kind);
    if (rc == 0 && accepted > 0) {
        if (type == ATTR_TYPE_INT)
            rc = KSMsetintattrlist(model, attr_name, accepted, work.index, work.ints);
        else if (type == ATTR_TYPE_DOUBLE)
            rc = KSMsetdblattrlist(model, attr_name, accepted, work.index, work.doubles);
        else
            rc = KSMsetstrattrlist(model, attr_name, accepted, work.index,
                                   const_cast<char **>(work.texts));
    }
    apply_work_free(env, &work);
    return rc;
}

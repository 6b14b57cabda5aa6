// Get and set handlers of the attributes that describe the model itself:
// counts and model-type flags, objective sense and constant, and the
// per-object data of variables, linear and quadratic constraints.
//
// Getters read the applied model data in the user's terms (objective sense,
// reflected columns, negated '>' rows and column scaling undone) or an
// optional per-object array of the model, with its default while the array
// is absent.  Setters hand the values to the editing interface, which
// buffers them until the next update.  Index ranges have been checked by the
// access layer (attr_access.cpp).
#include <algorithm>
#include <cstdint>

#include "model/attr_table.h"
#include "model/change_attrs.h"
#include "model/change_elements.h"
#include "model/fingerprint.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/pending.h"
#include "model/solution.h"
#include "model/warm_start.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {
// The limit lies below the largest 32-bit int, 2147483647, so a count that passes it can be cast
// to int without overflow. The nonzero count fails above the limit, while the tagged count is cut
// down to it.
constexpr int64_t ATTR_INT_COUNT_LIMIT = 2000000000;

// Flag bits of the per-variable int attributes in the editing interface.
constexpr int VAR_BIT_BRANCH_PRIORITY = 8;
constexpr int VAR_BIT_PARTITION = 32;
constexpr int VAR_BIT_HINT_PRI = 256;
constexpr int VAR_BIT_POOL_IGNORE = 1024;
constexpr int VAR_BIT_IIS_LB_FORCE = 2048;
constexpr int VAR_BIT_IIS_UB_FORCE = 4096;

// A model without data counts as having no variables. The getters pass this total to element_list
// and touch the data pointer only inside their loops, so an empty list never dereferences a null
// pointer.
int32_t num_vars(const Model *model) {
    return model->data != nullptr ? model->data->num_vars : 0;
}

int32_t num_constrs(const Model *model) {
    return model->data != nullptr ? model->data->num_constrs : 0;
}

bool names_ignored(const Model *model) {
    return model->env->pv.IgnoreNames != 0;
}

// A variable stored as its negation (reflected column).
bool col_reflected(const ModelData *d, int32_t j) {
    // The order of the tests matters: the model-wide flag and the null check come first, so
    // inf_flags is not indexed when the array is absent.
    return d->cols_flipped != 0 && d->lin.inf_flags != nullptr &&
           d->lin.inf_flags[j] == INF_FLAG_LOWER;
}

// A stored bound in user units (scaled columns hold value / col_scale).
double bound_unscaled(const ModelData *d, int32_t j, double v) {
    // Only finite bounds are scaled; an infinite one is returned as stored, so that it still reads
    // as infinite. A user bound of 4 on a column with scale 0.5 is stored as 8, and 8 * 0.5 gives
    // 4 again.
    if (d->scaling.col_scale != nullptr && v < MODEL_INF_BOUND && v > -MODEL_INF_BOUND)
        return v * d->scaling.col_scale[j];
    return v;
}

// Negating a variable swaps its bounds as well as their signs, so the user's lower bound comes
// from the stored upper one. A reflected column stored with bounds -5 and 2 reads as lower -2 and
// upper 5. Unscaling can follow the negation because its infinity test is symmetric.
double user_bound(const ModelData *d, int32_t j, bool lower) {
    double v;
    if (col_reflected(d, j))
        v = lower ? -d->lin.ub[j] : -d->lin.lb[j];
    else
        v = lower ? d->lin.lb[j] : d->lin.ub[j];
    return bound_unscaled(d, j, v);
}

// Results are packed in request order: out[i] belongs to the i-th requested element, not to
// variable i. For indices 7 and 3, out[0] is the bound of variable 7.
int get_bounds(Model *model, int start, int count, const int *ind, double *out, bool lower) {
    const ModelData *d = model->data;
    ElementList list = element_list(start, count, ind, num_vars(model));
    for (int i = 0; i < list.count; i++) out[i] = user_bound(d, element_at(list, i), lower);
    return 0;
}

// LB and UB changes: one element directly, more elements with a kind array
// (and for a range an index list) built for the call.
int set_bounds(Model *model, int start, int count, const int *ind, const double *values,
               char kind) {
    // A negative count means all variables. Any start or index list is then dropped, and values
    // must hold one entry per variable.
    if (count < 0) {
        start = 0;
        count = num_vars(model);
        ind = nullptr;
    }
    if (count == 0) return 0;
    // A single change needs no allocation: the addresses of the local index and of the kind
    // parameter serve as arrays of length one. They are valid only during the call.
    if (count == 1) {
        int j = ind != nullptr ? ind[0] : start;
        return pending_bounds_change(model, 1, &j, values, &kind);
    }
    Env *env = model->env;
    char *kinds = static_cast<char *>(env_malloc(env, size_t(count)));
    int *list = nullptr;
    // The index list is built only for a range. When the caller gave indices, list stays null, and
    // the code below uses that to tell the two cases apart.
    if (kinds != nullptr && ind == nullptr)
        list = static_cast<int *>(env_malloc(env, size_t(count) * sizeof(int)));
    // A null list is a failure only when no index list was given. One of the two buffers may have
    // been allocated by now, so both are released before returning; nothing has been buffered yet.
    if (kinds == nullptr || (ind == nullptr && list == nullptr)) {
        env_free(env, kinds);
        env_free(env, list);
        return ERR_OUT_OF_MEMORY;
    }
    std::fill(kinds, kinds + count, kind);
    // A range becomes explicit indices, since the bounds call takes only an index list: start 3
    // with count 4 gives 3, 4, 5, 6.
    if (list != nullptr)
        for (int i = 0; i < count; i++) list[i] = start + i;
    // The return code is held so that both buffers are freed on failure too. They go away right
    // after the call, so the callee must not keep pointers to them.
    int rc = pending_bounds_change(model, count, ind != nullptr ? ind : list, values, kinds);
    env_free(env, kinds);
    env_free(env, list);
    return rc;
}

// Copies the stored start vector entries [offset, offset + total) of the
// basis record: the primal part (offset 0) or the dual part (offset n).
int get_start_part(Model *model, int start, int count, const int *ind, double *out,
                   int32_t offset, int32_t total) {
    // This check has to come before the next line, which dereferences the basis record.
    if (!basis_record_has_start(model)) return ERR_DATA_NOT_AVAILABLE;
    // Shifting the pointer keeps element indices relative to their own part. With 10 variables,
    // the dual part starts at offset 10, so constraint 2 reads entry 12 of the stored vector.
    const double *v = model->basis->start + offset;
    ElementList list = element_list(start, count, ind, total);
    for (int i = 0; i < list.count; i++) out[i] = v[element_at(list, i)];
    return 0;
}

// An absent array means that no element has a value of its own, so the requested elements read as
// unset. When the array exists it must cover the largest index in the list, as no length is
// checked here.
template <typename T>
void fill_default(const T *array, T unset, const ElementList &list, T *out) {
    for (int i = 0; i < list.count; i++) {
        int k = element_at(list, i);
        out[i] = array != nullptr ? array[k] : unset;
    }
}

}  // namespace

// ---- Model attributes ----

int attr_get_num_nzs(Model *model, int, int, int, const int *, void *out) {
    // The count is held in 64 bits and compared before it is narrowed. Exactly 2000000000 is still
    // returned; one more stores -1 and returns the error, so out is written either way.
    const int64_t nzs = model->data != nullptr ? model->data->num_nzs : 0;
    if (nzs > ATTR_INT_COUNT_LIMIT) {
        *static_cast<int *>(out) = -1;
        return ERR_EXCEED_2B_NONZEROS;
    }
    *static_cast<int *>(out) = static_cast<int>(nzs);
    return 0;
}

// A double has no need of the int limit, so this getter also serves models whose nonzero count the
// int version refuses. Whole numbers are exact up to 2^53.
int attr_get_dnum_nzs(Model *model, int, int, int, const int *, void *out) {
    *static_cast<double *>(out) =
        model->data != nullptr ? static_cast<double>(model->data->num_nzs) : 0.0;
    return 0;
}

int attr_get_num_nl_constrs(Model *model, int, int, int, const int *, void *out) {
    *static_cast<int *>(out) = model->data != nullptr ? model->data->num_nl_constrs : 0;
    return 0;
}

// For this scalar string attribute, values points to one char pointer, not to the text itself,
// hence the extra dereference. Under IgnoreNames it is not dereferenced at all.
int attr_set_model_name(Model *model, int, int, const int *, const void *values) {
    if (names_ignored(model)) return 0;
    return pending_set_model_name(model, *static_cast<const char *const *>(values));
}

// Without model data the sense reads as 1, minimization.
int attr_get_model_sense(Model *model, int, int, int, const int *, void *out) {
    *static_cast<int *>(out) = model->data != nullptr ? model->data->model_sense : 1;
    return 0;
}

// 1 minimizes; -1 maximizes, and so does 0, which is stored as -1.  Any
// other value is refused rather than read as one of the two.
int attr_set_model_sense(Model *model, int, int, const int *, const void *values) {
    const int sense = *static_cast<const int *>(values);
    if (sense != 1 && sense != -1 && sense != 0) {
        // The message is recorded with the same code that is returned, and a refused value never
        // reaches the pending record.
        set_model_error(model, ERR_INVALID_ARGUMENT, 1,
                        "Invalid ModelSense %d (1 minimizes, -1 or 0 maximizes)", sense);
        return ERR_INVALID_ARGUMENT;
    }
    // A sense of 0 is passed on as it is; the mapping to -1 is not done in this handler.
    return pending_set_model_sense(model, sense);
}

// The stored constant includes a piecewise-linear share that is not the user's, so it is
// subtracted before the sense is undone. With lin.obj_con -5, pwl.obj_con 2 and sense -1 the
// result is (-5 - 2) * -1 = 7.
int attr_get_obj_con(Model *model, int, int, int, const int *, void *out) {
    const ModelData *d = model->data;
    *static_cast<double *>(out) =
        d != nullptr ? (d->lin.obj_con - d->pwl.obj_con) * d->model_sense : 0.0;
    return 0;
}

int attr_set_obj_con(Model *model, int, int, const int *, const void *values) {
    return pending_objcon_set(model, *static_cast<const double *>(values));
}

// The subtraction inverts the flag and relies on model_is_continuous returning exactly 0 or 1;
// another nonzero value would not come out as 0.
int attr_get_is_mip(Model *model, int, int, int, const int *, void *out) {
    *static_cast<int *>(out) = 1 - model_is_continuous(model);
    return 0;
}

int attr_get_is_qcp(Model *model, int, int, int, const int *, void *out) {
    *static_cast<int *>(out) = model_is_qcp(model);
    return 0;
}

int attr_get_is_qp(Model *model, int, int, int, const int *, void *out) {
    *static_cast<int *>(out) = model_is_qp(model);
    return 0;
}

int attr_get_is_nlp(Model *model, int, int, int, const int *, void *out) {
    *static_cast<int *>(out) = model_is_nonlinear(model);
    return 0;
}

// The stored flag may be any nonzero value; the comparison turns it into a plain 1.
int attr_get_is_multiobj(Model *model, int, int, int, const int *, void *out) {
    *static_cast<int *>(out) =
        model->data != nullptr && model->data->multiobj_flag != 0 ? 1 : 0;
    return 0;
}

int attr_get_num_tagged(Model *model, int, int, int, const int *, void *out) {
    // Too large a count is cut off rather than refused: 3000000000 reads as 2000000000 with return
    // code 0. The local stays int64_t because std::min needs both arguments to have the same type.
    const int64_t tagged = model->data != nullptr ? model->data->num_tagged : 0;
    *static_cast<int *>(out) = static_cast<int>(std::min(tagged, ATTR_INT_COUNT_LIMIT));
    return 0;
}

// A negative stored count reads as 0, so callers can use the result directly as a loop bound.
int attr_get_num_start(Model *model, int, int, int, const int *, void *out) {
    *static_cast<int *>(out) = std::max(model->mip_starts.count, 0);
    return 0;
}

int attr_set_num_start(Model *model, int, int, const int *, const void *values) {
    return mip_start_set_count(model, *static_cast<const int *>(values));
}

// The fingerprint of the applied model data, kept in the model until the
// data changes; not available while changes wait for an update.
int attr_get_fingerprint(Model *model, int, int, int, const int *, void *out) {
    // The pending check comes ahead of the cached value; otherwise a fingerprint computed before
    // the waiting edits would still be handed out.
    if (pending_update_needs_update(model)) return ERR_DATA_NOT_AVAILABLE;
    // Zero marks a fingerprint that has not been computed, so a model whose fingerprint really is
    // 0 is computed again on each read. The value is unsigned 32-bit but returned as int, so one
    // above 2147483647 reads as negative; compare fingerprints for equality, not by size.
    if (model->fingerprint == 0) {
        uint32_t value = 0;
        KSM_TRY(model_fingerprint(model, &value));
        model->fingerprint = value;
    }
    *static_cast<int *>(out) = static_cast<int>(model->fingerprint);
    return 0;
}

namespace {

// The memory counters are read from the master environment. An environment without a master
// pointer is treated as its own master, so the result is null only if model->env is.
const Env *master_of(const Model *model) {
    const Env *env = model->env;
    return env->shared.master != nullptr ? env->shared.master : env;
}

}  // namespace

// The unit is 10^9 bytes, not 2^30: 2500000000 bytes read as 2.5. A counter at or below zero reads
// as 0.0. The figure comes from the master environment and so is not limited to this model.
int attr_get_mem_used(Model *model, int, int, int, const int *, void *out) {
    const int64_t bytes = master_of(model)->owner.mem_in_use;
    *static_cast<double *>(out) = bytes > 0 ? double(bytes) * 1e-9 : 0.0;
    return 0;
}

// Same unit and same treatment of nonpositive counters as for the current use, but taken from the
// peak counter.
int attr_get_max_mem_used(Model *model, int, int, int, const int *, void *out) {
    const int64_t bytes = master_of(model)->owner.mem_peak;
    *static_cast<double *>(out) = bytes > 0 ? double(bytes) * 1e-9 : 0.0;
    return 0;
}

// ---- Variable attributes ----

int attr_get_lb(Model *model, int, int start, int count, const int *ind, void *out) {
    return get_bounds(model, start, count, ind, static_cast<double *>(out), true);
}

// The kind character picks the bound that set_bounds changes: '>' for the lower one here, '<' for
// the upper one in attr_set_ub. Swapping them would compile and silently change the wrong bound.
int attr_set_lb(Model *model, int start, int count, const int *ind, const void *values) {
    return set_bounds(model, start, count, ind, static_cast<const double *>(values), '>');
}

int attr_get_ub(Model *model, int, int start, int count, const int *ind, void *out) {
    return get_bounds(model, start, count, ind, static_cast<double *>(out), false);
}

int attr_set_ub(Model *model, int start, int count, const int *ind, const void *values) {
    return set_bounds(model, start, count, ind, static_cast<const double *>(values), '<');
}

// Sense, scaling and reflection are undone in turn. A stored 6 with sense -1, column scale 2 and
// objective scale 1.5 becomes -6, then -6 / 3 = -2, and 2 if the column is reflected.
int attr_get_obj(Model *model, int, int start, int count, const int *ind, void *out) {
    const ModelData *d = model->data;
    double *dest = static_cast<double *>(out);
    ElementList list = element_list(start, count, ind, num_vars(model));
    for (int i = 0; i < list.count; i++) {
        int j = element_at(list, i);
        double c = d->lin.obj[j] * d->model_sense;
        // The objective scale is applied only together with column scales, and one that is zero or
        // negative counts as 1, which also keeps the division away from a zero objective scale.
        if (d->scaling.col_scale != nullptr)
            c /=
                d->scaling.col_scale[j] * (d->scaling.obj_scale > 0.0 ? d->scaling.obj_scale : 1.0);
        dest[i] = col_reflected(d, j) ? -c : c;
    }
    return 0;
}

int attr_set_obj(Model *model, int start, int count, const int *ind, const void *values) {
    return pending_obj_change(model, start, count, ind, static_cast<const double *>(values));
}

int attr_set_vtype(Model *model, int start, int count, const int *ind, const void *values) {
    return var_type_set(model, start, count, ind, static_cast<const char *>(values));
}

// Start reads the MIP start selected by StartNumber; a start that was never
// stored reads as undefined everywhere.
int attr_get_start(Model *model, int, int start, int count, const int *ind, void *out) {
    // The start number is read from the environment at each call, so changing StartNumber changes
    // which start the next read returns.
    return mip_start_get_at(model, model->env->pv.StartNumber, start, count, ind,
                            static_cast<double *>(out));
}

int attr_set_start(Model *model, int start, int count, const int *ind, const void *values) {
    return mip_start_set(model, start, count, ind, static_cast<const double *>(values), 0);
}

// The variable part sits at the front of the stored vector, hence offset 0. The read fails with
// ERR_DATA_NOT_AVAILABLE when the basis record has no start.
int attr_get_pstart(Model *model, int, int start, int count, const int *ind, void *out) {
    return get_start_part(model, start, count, ind, static_cast<double *>(out), 0,
                          num_vars(model));
}

// The second argument picks the part of the start: 1 for variables here, 2 for constraints in
// attr_set_dstart. Indices are relative to that part.
int attr_set_pstart(Model *model, int start, int count, const int *ind, const void *values) {
    return start_vectors_set(model, 1, start, count, ind, static_cast<const double *>(values));
}

// Generates a getter and a setter from a single bit argument, so the two cannot end up on
// different attributes. The expansion is two complete function definitions, which is why the uses
// below carry no semicolon.
#define VAR_INT_HANDLERS(getter, setter, bit)                                                  \
    int getter(Model *model, int, int start, int count, const int *ind, void *out) {           \
        return var_int_attr_get(model, bit, start, count, ind, static_cast<int *>(out));        \
    }                                                                                          \
    int setter(Model *model, int start, int count, const int *ind, const void *values) {       \
        return var_int_attr_set(model, bit, start, count, ind, static_cast<const int *>(values)); \
    }

// The bit is all that separates these pairs, so a new per-variable int attribute needs its own
// unused bit, known to var_int_attr_get and var_int_attr_set.
VAR_INT_HANDLERS(attr_get_branch_priority, attr_set_branch_priority, VAR_BIT_BRANCH_PRIORITY)
VAR_INT_HANDLERS(attr_get_var_hint_pri, attr_set_var_hint_pri, VAR_BIT_HINT_PRI)
VAR_INT_HANDLERS(attr_get_partition, attr_set_partition, VAR_BIT_PARTITION)
VAR_INT_HANDLERS(attr_get_pool_ignore, attr_set_pool_ignore, VAR_BIT_POOL_IGNORE)
VAR_INT_HANDLERS(attr_get_iis_lb_force, attr_set_iis_lb_force, VAR_BIT_IIS_LB_FORCE)
VAR_INT_HANDLERS(attr_get_iis_ub_force, attr_set_iis_ub_force, VAR_BIT_IIS_UB_FORCE)

#undef VAR_INT_HANDLERS

int attr_get_var_hint_val(Model *model, int, int start, int count, const int *ind, void *out) {
    return var_hint_val_get(model, start, count, ind, static_cast<double *>(out));
}

int attr_set_var_hint_val(Model *model, int start, int count, const int *ind, const void *values) {
    return var_hint_val_set(model, start, count, ind, static_cast<const double *>(values));
}

int attr_set_vtag(Model *model, int start, int count, const int *ind, const void *values) {
    return pending_vtag_change(model, start, count, ind, static_cast<const char *const *>(values));
}

// Under IgnoreNames the new names are dropped with return code 0, and a caller cannot tell this
// from a stored change.
int attr_set_var_name(Model *model, int start, int count, const int *ind, const void *values) {
    if (names_ignored(model)) return 0;
    return var_name_set(model, start, count, ind, static_cast<const char *const *>(values));
}

// Writes 1 for the requested variables without looking at their objective; the model serves only
// to give the number of variables.
int attr_get_pwl_obj_cvx(Model *model, int, int start, int count, const int *ind, void *out) {
    int *dest = static_cast<int *>(out);
    ElementList list = element_list(start, count, ind, num_vars(model));
    for (int i = 0; i < list.count; i++) dest[i] = 1;
    return 0;
}

// ---- Linear-constraint attributes ----

int attr_get_rhs(Model *model, int, int start, int count, const int *ind, void *out) {
    // Row scaling works the other way round from column bounds: the stored side is the user's
    // value times row_scale, so it is divided here. A negated row stored with 12 and scale 4 reads
    // as -3.
    const ModelData *d = model->data;
    double *dest = static_cast<double *>(out);
    ElementList list = element_list(start, count, ind, num_constrs(model));
    for (int i = 0; i < list.count; i++) {
        int r = element_at(list, i);
        const bool negated = model_row_negated(d, r);
        double b = d->lin.rhs[r];
        // Infinite sides skip the division, since dividing by a scale above 1 could bring them
        // below the infinity threshold and make them look finite.
        if (d->scaling.row_scale != nullptr && b > -MODEL_INF_BOUND && b < MODEL_INF_BOUND)
            b /= d->scaling.row_scale[r];
        dest[i] = negated ? -b : b;
    }
    return 0;
}

int attr_set_rhs(Model *model, int start, int count, const int *ind, const void *values) {
    return pending_rhs_change(model, start, count, ind, static_cast<const double *>(values));
}

// The constraint part follows the variable part, so its offset is the number of variables. This
// must agree with the layout of the stored start; a different offset would return primal values as
// dual ones.
int attr_get_dstart(Model *model, int, int start, int count, const int *ind, void *out) {
    return get_start_part(model, start, count, ind, static_cast<double *>(out), num_vars(model),
                          num_constrs(model));
}

int attr_set_dstart(Model *model, int start, int count, const int *ind, const void *values) {
    return start_vectors_set(model, 2, start, count, ind, static_cast<const double *>(values));
}

// The values are one character per constraint, not strings; the sense codes are not checked here
// but passed on.
int attr_set_sense(Model *model, int start, int count, const int *ind, const void *values) {
    return pending_sense_change(model, start, count, ind, static_cast<const char *>(values));
}

// The IgnoreNames test comes first, so no name change enters the pending record while names are
// ignored.
int attr_set_constr_name(Model *model, int start, int count, const int *ind, const void *values) {
    if (names_ignored(model)) return 0;
    return pending_constr_name_change(model, start, count, ind,
                                      static_cast<const char *const *>(values));
}

// Tags are strings like names, but this setter does not consult IgnoreNames, so they are passed on
// even when names are dropped.
int attr_set_ctag(Model *model, int start, int count, const int *ind, const void *values) {
    return pending_ctag_change(model, start, count, ind, static_cast<const char *const *>(values));
}

// The array is read directly from the model, so until one exists the requested constraints read as
// ATTR_UNSET_LAZY.
int attr_get_lazy(Model *model, int, int start, int count, const int *ind, void *out) {
    ElementList list = element_list(start, count, ind, num_constrs(model));
    fill_default<int32_t>(model->elem_attrs.lazy, ATTR_UNSET_LAZY, list, static_cast<int32_t *>(out));
    return 0;
}

int attr_set_lazy(Model *model, int start, int count, const int *ind, const void *values) {
    return constr_lazy_set(model, start, count, ind, static_cast<const int *>(values));
}

// Unlike Lazy, the force values are not read from an array here; the lookup, including any
// default, is left to constr_iis_force_get.
int attr_get_iis_constr_force(Model *model, int, int start, int count, const int *ind,
                              void *out) {
    return constr_iis_force_get(model, start, count, ind, static_cast<int *>(out));
}

int attr_set_iis_constr_force(Model *model, int start, int count, const int *ind,
                              const void *values) {
    return constr_iis_force_set(model, start, count, ind, static_cast<const int *>(values));
}

// ---- SOS and quadratic-constraint attributes ----

int attr_get_iis_sos_force(Model *model, int, int start, int count, const int *ind, void *out) {
    // SOS, linear and quadratic constraints have separate force routines, and the index refers to
    // the position within its own kind. The same number passed to another kind's handler means a
    // different constraint.
    return sos_iis_force_get(model, start, count, ind, static_cast<int *>(out));
}

int attr_set_iis_sos_force(Model *model, int start, int count, const int *ind,
                           const void *values) {
    return sos_iis_force_set(model, start, count, ind, static_cast<const int *>(values));
}

int attr_set_qctag(Model *model, int start, int count, const int *ind, const void *values) {
    return pending_qctag_change(model, start, count, ind, static_cast<const char *const *>(values));
}

// Quadratic right-hand sides go through their own pending call, not through the one for linear
// rows, because the two kinds are indexed separately.
int attr_set_qcrhs(Model *model, int start, int count, const int *ind, const void *values) {
    return pending_qc_rhs_change(model, start, count, ind, static_cast<const double *>(values));
}

int attr_set_qcsense(Model *model, int start, int count, const int *ind, const void *values) {
    return pending_qc_sense_change(model, start, count, ind, static_cast<const char *>(values));
}

// Names of quadratic constraints follow the same rule as variable and linear constraint names:
// ignored names give 0 and no change.
int attr_set_qcname(Model *model, int start, int count, const int *ind, const void *values) {
    if (names_ignored(model)) return 0;
    return pending_qc_name_change(model, start, count, ind,
                                  static_cast<const char *const *>(values));
}

int attr_get_iis_qconstr_force(Model *model, int, int start, int count, const int *ind,
                               void *out) {
    return qconstr_iis_force_get(model, start, count, ind, static_cast<int *>(out));
}

// The cast to const int is unchecked, so values must be an int array; the code of the force
// routine is returned as it is.
int attr_set_iis_qconstr_force(Model *model, int start, int count, const int *ind,
                               const void *values) {
    return qconstr_iis_force_set(model, start, count, ind, static_cast<const int *>(values));
}

// Adding and deleting variables.
//
// Added variables go to the pending record's column buffer and deletions
// set variable marks; the model update applies them.  The shared checks of
// host input (starts, indices, values, names) are in add_constrs.cpp.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/add_items.h"
#include "model/model.h"
#include "model/pending.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

// Host arrays describing new variables are checked in full, then written column by column into the
// pending record, where they wait for the model update. The exported adders only reshape their
// arguments and meet in model_add_vars, which runs the checks, appends through
// pending_cols_append, assigns names and ends with the update mode step. These steps share the
// pending record: its scratch array serves the index scan, and its column buffer count fixes the
// position of the new columns. Once the edit has begun, a failing step goes through vars_fail,
// which drops earlier pending edits along with the new variables.
constexpr double VARS_INTEGRALITY_SLACK = 1e-5;

inline int vars_type_valid(char type) {
    switch (type) {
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

// Stored types are upper case, so 'b' becomes 'B' and later comparisons need only one form.
// Characters outside a to z pass unchanged.
inline char vars_upper(char type) {
    return (type >= 'a' && type <= 'z') ? char(type - 'a' + 'A') : type;
}

// The failure path of the variable adder: the operation's message (shown
// only when the failing step set none), the default text of the code, the
// scratch array released and every pending edit of the model discarded.
int vars_fail(Model *model, int code) {
    Env *env = model->env;
    set_model_error(model, code, 0, "Problem adding variables");
    set_default_error_message(env, code);
    PendingUpdate *pending = model->pending;
    // The record can still be null here, because the count, start, value and type checks run
    // before it is ensured.
    if (pending != nullptr) {
        env_free(env, pending->row_scratch);
        // The null makes the next add allocate a fresh zeroed array instead of scanning with the
        // freed one.
        pending->row_scratch = nullptr;
        pending_update_clear(env, pending);
    }
    return code;
}

// The values of new variables: no NaN among the objective coefficients and
// bounds, and finite matrix coefficients.
int vars_values_check(Env *env, int numvars, const double *obj, const double *lb,
                      const double *ub, int64_t numnz, const double *vval) {
    KSM_TRY(add_check_nan(env, numvars, obj));
    KSM_TRY(add_check_nan(env, numvars, lb));
    KSM_TRY(add_check_nan(env, numvars, ub));
    // With no nonzeros vval may be null, so it is read only for a positive count.
    if (numnz > 0) KSM_TRY(add_check_finite(env, numnz, vval));
    return 0;
}

}  // namespace

int pending_cols_append(Env *env, PendingCols **cols_slot, int k, int64_t z, int64_t dropped,
                        const int64_t *beg, const int *ind, const double *val, const double *obj,
                        const double *lb, const double *ub, const char *vtype,
                        char default_type) {
    if (k <= 0) return 0;
    // Room is made before anything is written, and the buffer may be created by this call, so the
    // slot is read only afterwards.
    KSM_TRY(pending_cols_make_room(env, cols_slot, k, z));
    PendingCols *cols = *cols_slot;
    int32_t c0 = cols->num_cols;

    for (int i = 0; i < k; i++) {
        int32_t c = c0 + i;
        cols->obj[c] = obj != nullptr ? add_clamp_infinity(obj[i]) : 0.0;
        double l = 0.0;
        // A null lb means 0 for each variable; -1e20 or less becomes the model's own infinite
        // bound.
        if (lb != nullptr) l = lb[i] <= -ADD_INF_THRESHOLD ? -MODEL_INF_BOUND : lb[i];
        double u;
        // Without ub the bound is infinite, except when all variables are binary by default. An
        // explicit 'B' in vtype starts infinite here and gets its 1 from the clamp further down.
        if (ub != nullptr)
            u = ub[i] >= ADD_INF_THRESHOLD ? MODEL_INF_BOUND : ub[i];
        else
            u = (vtype == nullptr && default_type == 'B') ? 1.0 : MODEL_INF_BOUND;
        char type = default_type;
        if (vtype != nullptr) {
            type = vars_upper(vtype[i]);
            // Integer kinds get integral bounds (a little slack absorbs values
            // that are integral up to round-off); binaries stay within [0, 1].
            if (model_type_integral(type) && l != u) {
                // Bounds 0.3 and 3.7 become 1 and 3, while 2.000001 as a lower bound stays 2,
                // since ceil(1.999991) is 2. Equal bounds do not enter this branch and are stored
                // as given.
                l = std::ceil(l - VARS_INTEGRALITY_SLACK);
                u = std::floor(u + VARS_INTEGRALITY_SLACK);
                if (type == 'B') {
                    l = std::max(l, 0.0);
                    u = std::min(u, 1.0);
                }
            }
        }
        cols->lb[c] = l;
        cols->ub[c] = u;
        cols->vtype[c] = type;
        // The slot starts null because a model without model data gets no names assigned.
        cols->name[c] = nullptr;
    }

    // New entries go behind the nonzeros already in the buffer, and the starts are written from
    // column c0 on. The counts move only after this copy.
    int64_t pos = add_copy_items(env, k, z, beg, ind, val, dropped, cols->num_nz, cols->beg.data() + c0,
                                 cols->ind.data(), cols->val.data(), &cols->warned, "variables");
    cols->num_cols = c0 + k;
    cols->num_nz = pos;
    // The extra start closes the last column. With 2 columns and 5 nonzeros buffered, adding 3
    // columns with 4 nonzeros, one of them dropped, gives 5 columns, 8 nonzeros and beg[5] = 8.
    cols->beg[cols->num_cols] = pos;
    return 0;
}

int model_add_vars(Model *model, int numvars, int64_t numnz, const int64_t *vbeg,
                   const int *vind, const double *vval, const double *obj, const double *lb,
                   const double *ub, const char *vtype, const char *const *names) {
    // An empty add opens no edit. A negative numnz does not take this exit and reaches the count
    // check below.
    if (numvars == 0 && numnz >= 0) {
        if (check_model(model, 0) == 0) clear_error(model->env);
        return 0;
    }
    int rc = 0;
    KSM_TRY(begin_model_edit(model));
    Env *env = model->env;

    if ((rc = check_model_count(model, "numvars", numvars)) != 0 ||
        (rc = check_model_count(model, "numnz", numnz)) != 0)
        return vars_fail(model, rc);
    if (numvars == 0) return 0;
    // Null arrays are fine when numnz is 0: each new column is then empty.
    if (numnz > 0 && (vbeg == nullptr || vind == nullptr || vval == nullptr))
        return vars_fail(model, ERR_NULL_ARGUMENT);
    rc = add_check_starts(env, "vbeg", numvars, numnz, vbeg);
    if (rc != 0) return vars_fail(model, rc);

    rc = vars_values_check(env, numvars, obj, lb, ub, numnz, vval);
    if (rc != 0) return vars_fail(model, rc);
    if (vtype != nullptr) {
        for (int i = 0; i < numvars; i++) {
            if (!vars_type_valid(vtype[i])) {
                set_model_error(model, ERR_INVALID_ARGUMENT, 1, "Invalid variable type '%c'",
                                vtype[i]);
                return vars_fail(model, ERR_INVALID_ARGUMENT);
            }
        }
    }

    rc = pending_update_ensure(model);
    if (rc != 0) return vars_fail(model, rc);
    PendingUpdate *pending = model->pending;
    if (pending->row_scratch == nullptr) {
        // The scratch array is kept in the pending record for later adds. At least one entry is
        // requested, so a record without row capacity does not ask for zero bytes.
        pending->row_scratch = static_cast<int32_t *>(
            env_calloc(env, size_t(std::max(pending->row_cap, 1)), sizeof(int32_t)));
        if (pending->row_scratch == nullptr) return vars_fail(model, ERR_OUT_OF_MEMORY);
    }

    int64_t dropped = 0;
    // Coefficients may refer only to visible constraints, and the scan must also stay inside the
    // scratch array, which is sized from row_cap.
    int32_t limit = std::min(pending->vis_constrs, pending->row_cap);
    rc = add_scan_indices(numvars, numnz, vbeg, vind, vval, limit, pending->row_scratch,
                          env->pv.KEST_PAR_ZERO, &dropped);
    if (rc != 0) return vars_fail(model, rc);

    // Taken before the append, which raises num_cols; the error positions and the name slots both
    // need the old count.
    int32_t first_col = pending->cols != nullptr ? pending->cols->num_cols : 0;
    ModelData *data = model->data;
    int32_t n = data != nullptr ? data->num_vars : 0;
    // Reported variable numbers continue after the model and the buffer: with 10 variables in the
    // model and 3 pending, the first new one is 13.
    rc = add_check_matrix_coefs(env, numvars, numnz, vbeg, vind, vval, 0, int64_t(n) + first_col);
    if (rc != 0) return vars_fail(model, rc);
    rc = add_check_objective(env, numvars, obj, int64_t(n) + first_col);
    if (rc != 0) return vars_fail(model, rc);
    rc = pending_cols_append(env, &pending->cols, numvars, numnz, dropped, vbeg, vind, vval, obj,
                             lb, ub, vtype, 'C');
    if (rc != 0) return vars_fail(model, rc);

    if (data != nullptr) {
        // The slot address is computed after the append, since growing the buffer may move the
        // name array.
        rc = add_assign_names(model, numvars, names, pending->cols->name.data() + first_col,
                              &data->num_var_names, n, 'C');
        if (rc != 0) return vars_fail(model, rc);
    }

    // The count covers all buffered columns, including those of earlier adds, not just the new
    // ones.
    rc = add_apply_update_mode(env, pending, 0, int64_t(n) + pending->cols->num_cols);
    if (rc != 0) return vars_fail(model, rc);
    return 0;
}

// The starts are reinterpreted in place, which relies on size_t having 64 bits. A start of 2^63 or
// more reads as negative and is refused by the start check.
extern "C" KSM_API int KSMXaddvars(KSMmodel *model, int numvars, size_t numnz,
                                   const size_t *vbeg, const int *vind, const double *vval,
                                   const double *obj, const double *lb, const double *ub,
                                   const char *vtype, char **varnames) {
    return model_add_vars(model, numvars, int64_t(numnz), reinterpret_cast<const int64_t *>(vbeg),
                          vind, vval, obj, lb, ub, vtype, varnames);
}

extern "C" KSM_API int KSMaddvar(KSMmodel *model, int numnz, const int *vind, const double *vval,
                                 double obj, double lb, double ub, char vtype,
                                 const char *varname) {
    // The scalars become arrays of one element; a single start of 0 gives the column all numnz
    // coefficients.
    const int64_t beg = 0;
    const char *names[1] = {varname};
    return model_add_vars(model, 1, numnz, &beg, vind, vval, &obj, &lb, &ub, &vtype, names);
}

// Widens the 32-bit starts into a temporary 64-bit array.  The early
// returns keep the pending record and write only the default text of their
// code into the message; negative counts are refused by the common adder.
extern "C" KSM_API int KSMaddvars(KSMmodel *model, int numvars, int numnz, const int *vbeg,
                                  const int *vind, const double *vval, const double *obj,
                                  const double *lb, const double *ub, const char *vtype,
                                  char **varnames) {
    // The starts are passed as null because they are 32-bit here; the adder refuses the negative
    // count before it looks at them.
    if (numvars < 0 || numnz < 0)
        return model_add_vars(model, numvars, numnz, nullptr, vind, vval, obj, lb, ub, vtype,
                              varnames);
    if (numvars == 0) return 0;
    int rc = begin_model_call(model, 1);
    if (rc == 0 && numnz > 0 && vbeg == nullptr) rc = ERR_NULL_ARGUMENT;
    if (rc != 0) {
        set_model_default_error_message(model, rc);
        return rc;
    }
    int64_t *beg = nullptr;
    if (vbeg != nullptr) {
        beg = static_cast<int64_t *>(env_malloc(model->env, size_t(numvars) * sizeof(int64_t)));
        if (beg == nullptr) {
            set_default_error_message(model->env, ERR_OUT_OF_MEMORY);
            return ERR_OUT_OF_MEMORY;
        }
        for (int i = 0; i < numvars; i++) beg[i] = vbeg[i];
    }
    rc = model_add_vars(model, numvars, numnz, beg, vind, vval, obj, lb, ub, vtype, varnames);
    // The temporary starts can go on success and failure alike, because the append writes its own
    // starts into the column buffer.
    env_free(model->env, beg);
    return rc;
}

extern "C" KSM_API int KSMdelvars(KSMmodel *model, int numdel, const int *ind) {
    return model_delete_mark(model, numdel, ind, 0);
}

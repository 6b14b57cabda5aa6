// Adding and deleting linear constraints, and the checks that the
// constraint and variable adders share.
//
// None of these calls touches the model data: added rows go to the pending
// record's row buffer and deletions set row marks; the model update applies
// them.  Everything a host passes in is checked before it is used, so that
// no start, index or count can make the library read or write outside the
// host's arrays or its own buffers.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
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

// Writes a message into an empty, unfrozen message buffer and records the
// code; a message already present stays.
void add_value_error(Env *env, int code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// With the error buffer frozen only the code is replaced, so the text already there stays.
// Otherwise the arguments go on as a va_list, which must be ended after the call.
void add_value_error(Env *env, int code, const char *format, ...) {
    if (env->context.error_frozen) {
        env->context.error_code = code;
        return;
    }
    va_list args;
    va_start(args, format);
    set_env_error_v(env, code, 0, format, args);
    va_end(args);
}

// The end (exclusive) of item i's positions.
inline int64_t add_item_end(int count, int64_t numnz, const int64_t *beg, int i) {
    // The last item has no following start and ends at numnz. With starts 0, 2, 5 and numnz 7,
    // item 1 covers positions 2 to 4 and item 2 covers 5 and 6.
    return i + 1 < count ? beg[i + 1] : numnz;
}

// The failure path of the constraint adder: the operation's message (shown
// only when the failing step set none), the default text of the code, the
// scratch array released and every pending edit of the model discarded.
int constrs_fail(Model *model, int code) {
    Env *env = model->env;
    set_model_error(model, code, 0, "Problem adding constraints");
    set_default_error_message(env, code);
    PendingUpdate *pending = model->pending;
    // A failure can come before the pending record exists. The scratch pointer is nulled after the
    // free because model_add_constrs allocates a new zeroed array only when it finds null there.
    if (pending != nullptr) {
        env_free(env, pending->col_scratch);
        pending->col_scratch = nullptr;
        pending_update_clear(env, pending);
    }
    return code;
}

}  // namespace

// Raises the visible counts after an addition under UpdateMode 1, or fails
// when UpdateMode was raised from 0 since the record became valid.
int add_apply_update_mode(Env *env, PendingUpdate *pending, int rows, int64_t count) {
    // In mode 0 the visible counts stay as they are, so indices of newly added items are not
    // accepted until the counts are raised elsewhere.
    if (env->pv.UpdateMode == 0) return 0;
    if (pending->update_mode == 1) {
        // The count is tested while still 64 bits wide; the casts below would otherwise cut a sum
        // of existing and pending items to a wrong 32-bit value.
        if (count > INT32_MAX) return ERR_OUT_OF_MEMORY;
        return rows ? pending_grow_row_arrays(env, pending, int32_t(count))
                    : pending_grow_col_arrays(env, pending, int32_t(count));
    }
    log_printf(env, "Model update mode is changed between the update calls\n");
    set_env_error(env, ERR_UPDATEMODE_CHANGE, 1,
                  "Model update mode change between the update calls");
    return ERR_UPDATEMODE_CHANGE;
}

int check_name_length(Model *model, const char *name) {
    if (name == nullptr) return 0;
    // The scan stops one character past the limit, which is enough to tell a name that fits from
    // one that does not, however long the host's string is.
    if (strnlen(name, MODEL_MAX_NAME_LENGTH + 1) <= size_t(MODEL_MAX_NAME_LENGTH)) return 0;
    set_model_error(model, ERR_INVALID_ARGUMENT, 1,
                    "Name too long (maximum name length is %d characters)",
                    MODEL_MAX_NAME_LENGTH);
    return ERR_INVALID_ARGUMENT;
}

// Maps the accepted spellings to the one character stored in the row buffer. The result 0 stands
// for a refused character, and pending_rows_append tests for it before it writes.
char constr_sense_normalize(char sense) {
    switch (sense) {
    case '<':
    case 'L':
    case 'l':
        return '<';
    case '=':
    case 'E':
    case 'e':
        return '=';
    case '>':
    case 'G':
    case 'g':
        return '>';
    default:
        return 0;
    }
}

// Starts must not decrease and must lie within 0 to numnz. Equal neighbours are allowed and make
// an empty item, and the first start may be above 0. With numnz 5, starts 0, 3, 2 fail at element
// 2, because low has risen to 3. The later loops over items rely on this check to stay within the
// host's index and value arrays.
int add_check_starts(Env *env, const char *argname, int count, int64_t numnz,
                     const int64_t *beg) {
    if (beg == nullptr) return numnz == 0 ? 0 : ERR_NULL_ARGUMENT;
    int64_t low = 0;
    for (int i = 0; i < count; i++) {
        if (beg[i] < low || beg[i] > numnz) {
            set_env_error(env, ERR_INVALID_ARGUMENT, 1,
                          "Element %d of start array %s is %" PRId64
                          ", outside %" PRId64 " to %" PRId64,
                          i, argname, beg[i], low, numnz);
            return ERR_INVALID_ARGUMENT;
        }
        low = beg[i];
    }
    return 0;
}

// Tests all n values, including any that lie before the first start and so belong to no item.
int add_check_finite(Env *env, int64_t n, const double *values) {
    if (values == nullptr) return 0;
    for (int64_t i = 0; i < n; i++) {
        if (!std::isfinite(values[i])) {
            add_value_error(env, ERR_INVALID_ARGUMENT,
                            "Element %lu of a double array is Nan or Inf.",
                            static_cast<unsigned long>(i));
            return ERR_INVALID_ARGUMENT;
        }
    }
    return 0;
}

int check_matrix_coef(Env *env, double value, int64_t row, int64_t col) {
    // Written as a negated comparison, so a NaN passes here. In model_add_constrs the values have
    // been through add_check_finite before this test.
    if (!(std::fabs(value) >= MATRIX_COEF_LIMIT)) return 0;
    set_env_error(env, ERR_INVALID_ARGUMENT, 1,
                  "Coefficient %g of variable %lld in constraint %lld is too large (%g or more "
                  "in magnitude)",
                  value, static_cast<long long>(col), static_cast<long long>(row),
                  MATRIX_COEF_LIMIT);
    return ERR_INVALID_ARGUMENT;
}

int check_objective_coef(Env *env, double value, int64_t col) {
    if (!std::isinf(value)) return 0;
    set_env_error(env, ERR_INVALID_ARGUMENT, 1,
                  "Objective coefficient %g of variable %lld is not finite", value,
                  static_cast<long long>(col));
    return ERR_INVALID_ARGUMENT;
}

// The rows flag tells whether the items are rows or columns, and so which of the item number and
// ind[p] is reported as the constraint. The offset first turns a position in the call into a model
// index: with first = 12, item 2 is reported as 14.
int add_check_matrix_coefs(Env *env, int count, int64_t numnz, const int64_t *beg,
                           const int *ind, const double *val, int rows, int64_t first) {
    if (beg == nullptr || numnz <= 0) return 0;
    for (int i = 0; i < count; i++) {
        const int64_t end = add_item_end(count, numnz, beg, i);
        for (int64_t p = beg[i]; p < end; p++) {
            const int64_t item = first + i;
            KSM_TRY(rows ? check_matrix_coef(env, val[p], item, ind[p])
                         : check_matrix_coef(env, val[p], ind[p], item));
        }
    }
    return 0;
}

int add_check_objective(Env *env, int count, const double *obj, int64_t first) {
    if (obj == nullptr) return 0;
    for (int i = 0; i < count; i++) KSM_TRY(check_objective_coef(env, obj[i], first + i));
    return 0;
}

// Refuses NaN only. Infinite bounds must pass, since pending_rows_append reads them as open sides
// of a row.
int add_check_nan(Env *env, int n, const double *values) {
    if (values == nullptr) return 0;
    for (int i = 0; i < n; i++) {
        if (std::isnan(values[i])) {
            add_value_error(env, ERR_INVALID_ARGUMENT, "Element %d of a double array is Nan.", i);
            return ERR_INVALID_ARGUMENT;
        }
    }
    return 0;
}

// Checks the indices of each item against limit and for repeats, and counts the coefficients below
// zero_tol. The scratch array needs at least limit entries, all zero on entry, and is zero again
// on return, even after an error. The count in dropped is written only on success.
int add_scan_indices(int count, int64_t numnz, const int64_t *beg, const int *ind,
                     const double *val, int32_t limit, int32_t *scratch, double zero_tol,
                     int64_t *dropped) {
    int64_t small = 0;
    if (beg == nullptr || numnz == 0) {
        *dropped = 0;
        return 0;
    }
    // Items are examined from the last to the first.
    for (int i = count - 1; i >= 0; i--) {
        int64_t start = beg[i];
        int64_t end = add_item_end(count, numnz, beg, i);
        int rc = 0;
        int64_t p = start;
        for (; p < end; p++) {
            // The range test has to come first, because j is then used to address scratch.
            int j = ind[p];
            if (j < 0 || j >= limit) {
                rc = ERR_INDEX_OUT_OF_RANGE;
                break;
            }
            // Marks last for one item only, so column 4 may appear in two rows of the call, but
            // twice in the same row is an error.
            if (scratch[j]) {
                rc = ERR_DUPLICATES;
                break;
            }
            scratch[j] = 1;
            // Small coefficients are only counted here; add_copy_items leaves them out later. Both
            // must use the same tolerance, or a zero count would send values below it through the
            // block copy.
            if (std::fabs(val[p]) < zero_tol) small++;
        }
        // Unmark what this item marked, so the scratch is all zero again.
        for (int64_t q = start; q < p; q++) scratch[ind[q]] = 0;
        // Returning only after the unmarking keeps the scratch usable. That loop stops before p,
        // so a rejected index is not used to address the array, and a duplicate is cleared through
        // its first occurrence.
        if (rc != 0) return rc;
    }
    *dropped = small;
    return 0;
}

int add_assign_names(Model *model, int count, const char *const *names, char **slots,
                     int32_t *counter, int32_t existing, char prefix) {
    ModelData *data = model->data;
    Env *env = model->env;
    // Without a name pool the slots are left alone, and the rows keep the null names that
    // pending_rows_append gave them.
    if (data->names.name_pool == nullptr) return 0;
    int ignore = env->pv.IgnoreNames != 0;
    // Default numbering goes on from the larger of the counter and the existing count. With
    // counter 3, existing 5 and prefix 'R', two unnamed items become R5 and R6, and the counter
    // moves to 7.
    int64_t first = std::max<int64_t>(*counter, existing);

    // First pass: the lengths of all names, so one block of the pool holds
    // the names of the whole call.
    uint64_t total = 0;
    for (int i = 0; i < count; i++) {
        const char *name = (names != nullptr && !ignore) ? names[i] : nullptr;
        if (name != nullptr && name[0] != '\0') {
            KSM_TRY(check_name_length(model, name));
            total += std::strlen(name) + 1;
        } else {
            // With a null buffer of size 0, snprintf returns the length it would write; the 1 is
            // for the terminator. An empty name is treated like a missing one.
            total += size_t(std::snprintf(nullptr, 0, "%c%" PRId64, prefix, first + i)) + 1;
        }
    }
    char *block = static_cast<char *>(pool_alloc(env, data->names.name_pool, total));
    if (block == nullptr) return ERR_OUT_OF_MEMORY;
    char *at = block;
    // The second pass must choose between host name and default exactly as the first did, since
    // the block has room for just the lengths counted there.
    for (int i = 0; i < count; i++) {
        const char *name = (names != nullptr && !ignore) ? names[i] : nullptr;
        size_t len;
        if (name != nullptr && name[0] != '\0') {
            len = std::strlen(name);
            std::memcpy(at, name, len + 1);
        } else {
            len = size_t(std::snprintf(at, size_t(block + total - at), "%c%" PRId64, prefix,
                                       first + i));
        }
        slots[i] = at;
        at += len + 1;
    }
    // The counter advances by the whole call, named items included, so a default number follows
    // the item's position. It stops at INT32_MAX instead of wrapping.
    int64_t next = first + count;
    *counter = next > INT32_MAX ? INT32_MAX : int32_t(next);
    return 0;
}

// Appends the entries of k items at position base and returns the position after the last one
// written. The output arrays must have room for the entries from base on. Only the k starts are
// written; the closing start is left to the caller.
int64_t add_copy_items(Env *env, int k, int64_t z, const int64_t *beg, const int *ind,
                       const double *val, int64_t dropped, int64_t base, int64_t *out_beg,
                       int *out_ind, double *out_val, int32_t *warned, const char *what) {
    if (z <= 0 || beg == nullptr) {
        // With no entries every item starts at base, which makes them all empty.
        for (int i = 0; i < k; i++) out_beg[i] = base;
        return base;
    }
    if (dropped == 0) {
        // The used part of the host arrays runs from the first start to z.
        int64_t first = beg[0];
        // Entries before the first start are not copied, so the starts are shifted to match. With
        // starts 2 and 4, z = 7 and base = 10, five entries are copied, the new starts are 10 and
        // 12, and 15 is returned.
        int64_t n = z - first;
        std::memcpy(out_ind + base, ind + first, size_t(n) * sizeof(int));
        std::memcpy(out_val + base, val + first, size_t(n) * sizeof(double));
        for (int i = 0; i < k; i++) out_beg[i] = base + beg[i] - first;
        return base + n;
    }
    // The flag belongs to the caller's buffer, so several calls that drop coefficients into the
    // same buffer log one warning.
    if (!*warned) {
        log_printf(env, "Warning for adding %s: zero or small (< 1e-13) coefficients, ignored\n",
                   what);
        *warned = 1;
    }
    const double zero_tol = env->pv.KEST_PAR_ZERO;
    int64_t pos = base;
    for (int i = 0; i < k; i++) {
        // The start is taken before the item's entries are filtered, so an item that loses all of
        // them stays as an empty one. Values 1, 0, 3 at base 4 fill positions 4 and 5, and the
        // next item starts at 6.
        out_beg[i] = pos;
        int64_t end = add_item_end(k, z, beg, i);
        for (int64_t p = beg[i]; p < end; p++) {
            if (std::fabs(val[p]) < zero_tol) continue;
            out_ind[pos] = ind[p];
            out_val[pos] = val[p];
            pos++;
        }
    }
    return pos;
}

// Appends k rows to the pending buffer, with either a sense array or a lower array deciding the
// row type. The starts, indices and values must have been checked already, and dropped must come
// from add_scan_indices on the same data.
int pending_rows_append(Env *env, Model *model, PendingRows **rows_slot, int k, int64_t z,
                        int64_t dropped, const int64_t *beg, const int *ind, const double *val,
                        const char *sense, const double *lower, const double *upper) {
    if (k <= 0) return 0;
    // Senses first: a refused character leaves the buffer untouched.
    if (sense != nullptr) {
        for (int i = 0; i < k; i++) {
            if (constr_sense_normalize(sense[i]) == 0) {
                if (model != nullptr)
                    set_model_error(model, ERR_INVALID_ARGUMENT, 1,
                                    "Invalid constraint sense: '%c'", sense[i]);
                else
                    set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Invalid constraint sense: '%c'",
                                  sense[i]);
                return ERR_INVALID_ARGUMENT;
            }
        }
    }
    // Room is requested for all z entries, though dropped ones leave part of it unused. The slot
    // may still be null before this call, so the buffer pointer is read from it afterwards.
    KSM_TRY(pending_rows_make_room(env, rows_slot, k, z));
    PendingRows *rows = *rows_slot;
    int32_t r0 = rows->num_rows;

    for (int i = 0; i < k; i++) {
        char s = sense != nullptr ? constr_sense_normalize(sense[i]) : '<';
        double u = upper != nullptr ? add_clamp_infinity(upper[i]) : 0.0;
        double range_lower = -MODEL_INFINITY;
        // With lower 2 and upper 8 the row is stored as '=' with right-hand side 8 and range_lower
        // 2. An infinite upper gives '>' with 2, and an infinite lower gives '<' with 8. The lower
        // side is tested first, so a row open on both sides becomes '<' with an infinite
        // right-hand side. Equal finite bounds are stored as a range too.
        if (lower != nullptr) {
            double l = lower[i];
            if (l <= -ADD_INF_THRESHOLD) {
                s = '<';
            } else if (u >= ADD_INF_THRESHOLD) {
                s = '>';
                u = add_clamp_infinity(l);
            } else {
                s = '=';
                range_lower = l;
                rows->num_ranges++;
            }
        }
        rows->sense[r0 + i] = s;
        rows->rhs[r0 + i] = u;
        rows->range_lower[r0 + i] = range_lower;
        rows->name[r0 + i] = nullptr;
    }

    int64_t pos = add_copy_items(env, k, z, beg, ind, val, dropped, rows->num_nz, rows->beg.data() + r0,
                                 rows->ind.data(), rows->val.data(), &rows->warned, "constraints");
    // The counts are raised only after the rows are filled in, as r0 and the old num_nz are the
    // places the new data is written to.
    rows->num_rows = r0 + k;
    rows->num_nz = pos;
    // Closes the last row. The next append writes its first start into this same entry, with the
    // same value.
    rows->beg[rows->num_rows] = pos;
    return 0;
}

// Runs all checks on the host's arrays before the row buffer is touched, except that senses are
// checked inside pending_rows_append. A failure after begin_model_edit goes through constrs_fail,
// so it discards earlier pending edits as well as this call's rows.
int model_add_constrs(Model *model, int numconstrs, int64_t numnz, const int64_t *cbeg,
                      const int *cind, const double *cval, const char *sense,
                      const double *lower, const double *upper, const char *const *names) {
    // An empty addition succeeds without starting an edit, so pending edits are untouched. The old
    // error is cleared only if the model passes check_model.
    if (numconstrs == 0 && numnz >= 0) {
        if (check_model(model, 0) == 0) clear_error(model->env);
        return 0;
    }
    int rc = 0;
    KSM_TRY(begin_model_edit(model));
    Env *env = model->env;

    if ((rc = check_model_count(model, "numconstrs", numconstrs)) != 0 ||
        (rc = check_model_count(model, "numnz", numnz)) != 0)
        return constrs_fail(model, rc);
    if (numconstrs == 0) return 0;
    // The three arrays may be null when there are no nonzeros; the rows are then added empty.
    if (numnz > 0 && (cbeg == nullptr || cind == nullptr || cval == nullptr))
        return constrs_fail(model, ERR_NULL_ARGUMENT);
    rc = add_check_starts(env, "cbeg", numconstrs, numnz, cbeg);
    if (rc != 0) return constrs_fail(model, rc);
    if (numnz > 0) {
        rc = add_check_finite(env, numnz, cval);
        if (rc != 0) return constrs_fail(model, rc);
    }
    rc = add_check_nan(env, numconstrs, lower);
    if (rc != 0) return constrs_fail(model, rc);
    rc = add_check_nan(env, numconstrs, upper);
    if (rc != 0) return constrs_fail(model, rc);

    rc = pending_update_ensure(model);
    if (rc != 0) return constrs_fail(model, rc);
    PendingUpdate *pending = model->pending;
    // The array is kept in the pending record for later calls, which is why each scan must leave
    // it zeroed. At least one element is requested, so a model without columns does not ask for a
    // block of size 0.
    if (pending->col_scratch == nullptr) {
        pending->col_scratch = static_cast<int32_t *>(
            env_calloc(env, size_t(std::max(pending->col_cap, 1)), sizeof(int32_t)));
        if (pending->col_scratch == nullptr) return constrs_fail(model, ERR_OUT_OF_MEMORY);
    }

    int64_t dropped = 0;
    // Columns are accepted up to the visible count, and capping this at col_cap keeps each index
    // inside the scratch array allocated with that size.
    int32_t limit = std::min(pending->vis_vars, pending->col_cap);
    rc = add_scan_indices(numconstrs, numnz, cbeg, cind, cval, limit, pending->col_scratch,
                          env->pv.KEST_PAR_ZERO, &dropped);
    if (rc != 0) return constrs_fail(model, rc);

    // Read before the append, which raises num_rows. It locates this call's name slots, and with m
    // it gives the model index of the first new row: 10 model rows and 3 pending ones make it 13.
    int32_t first_row = pending->rows != nullptr ? pending->rows->num_rows : 0;
    ModelData *data = model->data;
    int32_t m = data != nullptr ? data->num_constrs : 0;
    rc = add_check_matrix_coefs(env, numconstrs, numnz, cbeg, cind, cval, 1,
                                int64_t(m) + first_row);
    if (rc != 0) return constrs_fail(model, rc);
    rc = pending_rows_append(env, model, &pending->rows, numconstrs, numnz, dropped, cbeg, cind,
                             cval, sense, lower, upper);
    if (rc != 0) return constrs_fail(model, rc);

    if (data != nullptr) {
        // Names are assigned after the append because their slots are in the row buffer, which the
        // append may have created.
        rc = add_assign_names(model, numconstrs, names, pending->rows->name.data() + first_row,
                              &data->num_constr_names, m, 'R');
        if (rc != 0) return constrs_fail(model, rc);
    }

    // The total covers the model's rows and all pending ones, this call's included, so it has to
    // be formed after the append.
    rc = add_apply_update_mode(env, pending, 1, int64_t(m) + pending->rows->num_rows);
    if (rc != 0) return constrs_fail(model, rc);
    return 0;
}

namespace {

// Widens 32-bit starts into a temporary 64-bit array and runs the common
// adder, which also refuses negative counts.  These early returns keep the
// pending record and leave the default text of their code.
int constrs_add_widened(Model *model, int numconstrs, int numnz, const int *cbeg,
                        const int *cind, const double *cval, const char *sense,
                        const double *lower, const double *upper,
                        const char *const *names) {
    // A negative count is passed on with null starts, before it could be used as the size of the
    // temporary array.
    if (numconstrs < 0 || numnz < 0)
        return model_add_constrs(model, numconstrs, numnz, nullptr, cind, cval, sense, lower,
                                 upper, names);
    if (numconstrs == 0) return 0;
    int rc = begin_model_call(model, 1);
    if (rc == 0 && numnz > 0 && cbeg == nullptr) rc = ERR_NULL_ARGUMENT;
    if (rc != 0) {
        set_model_default_error_message(model, rc);
        return rc;
    }
    int64_t *beg = nullptr;
    if (cbeg != nullptr) {
        beg = static_cast<int64_t *>(env_malloc(model->env, size_t(numconstrs) * sizeof(int64_t)));
        if (beg == nullptr) {
            set_model_default_error_message(model, ERR_OUT_OF_MEMORY);
            return ERR_OUT_OF_MEMORY;
        }
        for (int i = 0; i < numconstrs; i++) beg[i] = cbeg[i];
    }
    rc = model_add_constrs(model, numconstrs, numnz, beg, cind, cval, sense, lower, upper, names);
    // The starts can be released whatever the result, since the adder writes its own shifted
    // starts into the row buffer.
    env_free(model->env, beg);
    return rc;
}

}  // namespace

// Marks rows or columns, as the flag says, for deletion at the next model update. Nothing is
// removed or renumbered here, so all indices of one call refer to the same numbering.
int model_delete_mark(Model *model, int numdel, const int *ind, int rows) {
    KSM_TRY(begin_model_edit(model));
    Env *env = model->env;
    const char *what = rows ? "Problem deleting constraint" : "Problem deleting variable";
    int rc = 0;
    // These are declared ahead of the first KSM_TRY_GOTO because C++ does not allow a goto to jump
    // forward past an initialised variable in the same scope.
    PendingUpdate *pending = nullptr;
    int32_t *marks = nullptr;
    int32_t limit = 0;
    KSM_TRY_GOTO(check_model_count(model, "numdel", numdel));
    if (numdel >= 1 && ind == nullptr) KSM_TRY_GOTO(ERR_NULL_ARGUMENT);
    KSM_TRY_GOTO(pending_update_ensure(model));
    pending = model->pending;
    KSM_TRY_GOTO(rows ? pending_arm_row_marks(env, pending) : pending_arm_col_marks(env, pending));
    marks = rows ? pending->row_marks : pending->col_marks;
    // Items added but not yet visible cannot be marked, and the capacity bound keeps the index
    // inside the mark array.
    limit = rows ? std::min(pending->vis_constrs, pending->row_cap)
                 : std::min(pending->vis_vars, pending->col_cap);
    for (int i = 0; i < numdel; i++) {
        int j = ind[i];
        if (j < 0 || j >= limit) KSM_TRY_GOTO(ERR_INDEX_OUT_OF_RANGE);
        // The bit is or-ed in, so an index listed twice has the same effect as once, and other
        // marks on the item are kept.
        marks[j] |= rows ? int32_t(ROW_MARK_DELETE) : int32_t(COL_MARK_DELETE);
    }
    return 0;

cleanup:
    // An index refused halfway leaves earlier ones marked, so all pending edits are cleared rather
    // than only this call's marks.
    set_model_error(model, rc, 0, "%s", what);
    pending_update_clear(env, model->pending);
    return rc;
}

// Adds one row as a call with a single start of 0. The right-hand side is passed as the upper
// array and lower is null, so the given sense decides the row type.
extern "C" KSM_API int KSMaddconstr(KSMmodel *model, int numnz, const int *cind,
                                    const double *cval, char sense, double rhs,
                                    const char *constrname) {
    const int64_t beg = 0;
    const char *names[1] = {constrname};
    return model_add_constrs(model, 1, numnz, &beg, cind, cval, &sense, nullptr, &rhs, names);
}

extern "C" KSM_API int KSMaddconstrs(KSMmodel *model, int numconstrs, int numnz,
                                     const int *cbeg, const int *cind, const double *cval,
                                     const char *sense, const double *rhs,
                                     char **constrnames) {
    return constrs_add_widened(model, numconstrs, numnz, cbeg, cind, cval, sense, nullptr, rhs,
                               constrnames);
}

// The starts are already size_t, so they are passed on directly, without the temporary widened
// copy that KSMaddconstrs needs.
extern "C" KSM_API int KSMXaddconstrs(KSMmodel *model, int numconstrs, size_t numnz,
                                      const size_t *cbeg, const int *cind, const double *cval,
                                      const char *sense, const double *rhs,
                                      char **constrnames) {
    return model_add_constrs(model, numconstrs, int64_t(numnz),
                             reinterpret_cast<const int64_t *>(cbeg), cind, cval, sense, nullptr,
                             rhs, constrnames);
}

// The sense is null and both bounds are given, so pending_rows_append derives the row type from
// which of them are finite.
extern "C" KSM_API int KSMaddrangeconstr(KSMmodel *model, int numnz, const int *cind,
                                         const double *cval, double lower, double upper,
                                         const char *constrname) {
    const int64_t beg = 0;
    const char *names[1] = {constrname};
    return model_add_constrs(model, 1, numnz, &beg, cind, cval, nullptr, &lower, &upper, names);
}

extern "C" KSM_API int KSMaddrangeconstrs(KSMmodel *model, int numconstrs, int numnz,
                                          const int *cbeg, const int *cind, const double *cval,
                                          const double *lower, const double *upper,
                                          char **constrnames) {
    return constrs_add_widened(model, numconstrs, numnz, cbeg, cind, cval, nullptr, lower, upper,
                               constrnames);
}

// Combines the direct start array of KSMXaddconstrs with bounds in place of senses. Each row's
// type is worked out separately, so one call can mix ranges and one-sided rows.
extern "C" KSM_API int KSMXaddrangeconstrs(KSMmodel *model, int numconstrs, size_t numnz,
                                           const size_t *cbeg, const int *cind,
                                           const double *cval, const double *lower,
                                           const double *upper, char **constrnames) {
    return model_add_constrs(model, numconstrs, int64_t(numnz),
                             reinterpret_cast<const int64_t *>(cbeg), cind, cval, nullptr, lower,
                             upper, constrnames);
}

// Shares its code with variable deletion; the final 1 selects the row marks and the constraint
// message.
extern "C" KSM_API int KSMdelconstrs(KSMmodel *model, int numdel, const int *ind) {
    return model_delete_mark(model, numdel, ind, 1);
}

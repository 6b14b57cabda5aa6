// Making models, loading a whole model in one piece, resetting and freeing
// models, and the exported entry points for these.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/add_items.h"
#include "model/attr_table.h"
#include "model/callbacks.h"
#include "model/coef_stats.h"
#include "model/iis_result.h"
#include "model/imported_cuts.h"
#include "model/model.h"
#include "model/model_child_envs.h"
#include "model/model_hooks.h"
#include "model/model_scaling.h"
#include "model/model_interrupt.h"
#include "model/pending.h"
#include "model/presolve_link.h"
#include "model/solution.h"
#include "model/tune_result.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/handle_registry.h"
#include "runtime/interrupt.h"
#include "runtime/logging.h"
#include "runtime/threads.h"

namespace {

// count elements of T, or null for an empty size.  *failed is set when a
// non-empty allocation fails.
template <typename T>
T *load_array(Env *env, int64_t count, bool zero, bool *failed) {
    // An empty or negative size gives null without touching *failed. The flag is never cleared
    // here, so a caller can make a run of allocations and test one flag at the end.
    if (count <= 0) return nullptr;
    void *p = zero ? env_calloc(env, size_t(count), sizeof(T))
                   : env_malloc(env, size_t(count) * sizeof(T));
    if (p == nullptr) *failed = true;
    return static_cast<T *>(p);
}

// A NaN passes through unchanged, because both comparisons are false for it; callers that must
// refuse NaN have to check before clamping.
double clamp_infinity(double value) {
    if (value < -MODEL_INFINITY) return -MODEL_INFINITY;
    if (value > MODEL_INFINITY) return MODEL_INFINITY;
    return value;
}

// Accepts the symbols and the letters E, L and G in either case, and stores the symbol form. For
// any other character *out is left as it was and an error code is returned.
int sense_map(char c, char *out) {
    switch (c) {
    case '<':
    case '=':
    case '>': *out = c; return 0;
    case 'E':
    case 'e': *out = '='; return 0;
    case 'L':
    case 'l': *out = '<'; return 0;
    case 'G':
    case 'g': *out = '>'; return 0;
    default: return ERR_INVALID_ARGUMENT;
    }
}

// Expects a value that is not negative. Zero counts as one digit; 120 goes to 12 and then 1, which
// gives 3.
int count_digits(int value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        digits++;
    }
    return digits;
}

// Length of the stored name with its terminator: the given name, or the
// default prefix followed by the index when none is given.
uint64_t stored_name_length(const char *name, int index) {
    // An empty string is treated like a missing name, and store_name makes the same test. The two
    // must agree, since one sizes the block that the other fills.
    if (name != nullptr && name[0] != '\0') return std::strlen(name) + 1;
    // Prefix, digits and terminator: index 12 needs 1 + 2 + 1 = 4 bytes, as in "C12" with its zero
    // byte.
    return uint64_t(1 + count_digits(index) + 1);
}

// Writes exactly as many bytes as stored_name_length counted for the same arguments and returns
// the position just past the terminator, where the next name begins. There is no bounds check, so
// the caller must have reserved that sum.
char *store_name(char *cursor, const char *name, char prefix, int index) {
    if (name != nullptr && name[0] != '\0') {
        size_t len = std::strlen(name) + 1;
        std::memcpy(cursor, name, len);
        return cursor + len;
    }
    // The default name, the prefix and the decimal index, written by hand:
    // models without names get one per row and column, and a formatted
    // print per name dominated the load of large copies.
    const int digits = count_digits(index);
    // The digits are written from the last to the first. Index 305 puts 5 in slot 3, 0 in slot 2
    // and 3 in slot 1, then the terminator in slot 4, and the returned cursor is 5 bytes further
    // on.
    cursor[0] = prefix;
    unsigned value = unsigned(index);
    for (int k = digits; k >= 1; k--) {
        cursor[k] = char('0' + value % 10);
        value /= 10;
    }
    cursor[digits + 1] = '\0';
    return cursor + digits + 2;
}

// Copies all names into one block of a new name pool, with default names
// "C%d" and "R%d" for the missing ones.
int load_names(Env *env, ModelData *data, const char *const *varnames,
               const char *const *constrnames) {
    // Two passes over the same names in the same order: the first adds up the bytes, the second
    // hands out consecutive pieces of one block. The name tables therefore point into the pool and
    // their entries are not separate allocations.
    int n = data->num_vars;
    int m = data->num_constrs;
    uint64_t total = 0;
    for (int j = 0; j < n; j++) total += stored_name_length(varnames ? varnames[j] : nullptr, j);
    for (int i = 0; i < m; i++)
        total += stored_name_length(constrnames ? constrnames[i] : nullptr, i);
    // Without variables and constraints the sum is zero; one byte is requested instead, so that a
    // null result from the pool can still be read as a failure.
    if (total == 0) total = 1;
    data->names.name_pool = pool_create(env, total);
    if (data->names.name_pool == nullptr) return ERR_OUT_OF_MEMORY;
    char *cursor = static_cast<char *>(pool_alloc(env, data->names.name_pool, total));
    if (cursor == nullptr) return ERR_OUT_OF_MEMORY;
    for (int j = 0; j < n; j++) {
        data->names.var_name[j] = cursor;
        cursor = store_name(cursor, varnames ? varnames[j] : nullptr, 'C', j);
    }
    for (int i = 0; i < m; i++) {
        data->names.constr_name[i] = cursor;
        cursor = store_name(cursor, constrnames ? constrnames[i] : nullptr, 'R', i);
    }
    // The counts are set only after the names are in place. Default names are counted too, so they
    // equal the numbers of variables and constraints.
    data->num_var_names = n;
    data->num_constr_names = m;
    return 0;
}

// The linear part: columns copied with coefficients below KEST_PAR_ZERO in
// magnitude dropped.  Every start, length and row index is checked while it
// is read, so that nothing outside the given arrays is touched.
int load_columns(Model *model, Env *creator, ModelData *data, const int64_t *vbeg,
                 const int *vlen, const int *vind, const double *vval, int64_t given, int warn) {
    // The model's own environment supplies the tolerance, while errors and the warning go to the
    // creator, the environment the caller holds.
    Env *env = model->env;
    int n = data->num_vars;
    int m = data->num_constrs;
    double zero = env->pv.KEST_PAR_ZERO;
    // Next free slot in the packed matrix. It advances only for kept entries, so it never passes
    // the number of given nonzeros for which the arrays were sized.
    int64_t pos = 0;
    for (int j = 0; j < n; j++) {
        data->matrix.col_beg[j] = pos;
        // Without a length array each column is empty, and neither vind nor vval is read.
        int len = vlen != nullptr ? vlen[j] : 0;
        int64_t start = vbeg != nullptr ? vbeg[j] : 0;
        for (int k = 0; k < len; k++) {
            // The sum cannot overflow, since load_check_column_sizes has already checked each
            // start together with its length.
            int row = vind[start + k];
            if (row < 0 || row >= m) {
                set_env_error(creator, ERR_INDEX_OUT_OF_RANGE, 1,
                              "Invalid vind: row index %d of column %d is out of range", row, j);
                return ERR_INDEX_OUT_OF_RANGE;
            }
            double value = vval[start + k];
            KSM_TRY(check_matrix_coef(creator, value, row, j));
            // A coefficient exactly at the tolerance is kept. With a tolerance of 1e-13, a column
            // 2.0, 1e-14, 3.0 becomes 2.0, 3.0 with length 2, and the next column starts right
            // behind it.
            if (std::fabs(value) >= zero) {
                data->matrix.row_ind[pos] = row;
                data->matrix.coef[pos] = value;
                pos++;
            }
        }
        data->matrix.col_len[j] = int32_t(pos - data->matrix.col_beg[j]);
    }
    // The entry after the last column marks the end of the packed data, which is why the array has
    // one slot more than the other column arrays.
    data->matrix.col_beg[n] = pos;
    // num_nzs was preset to the given count, so it needs correcting only when something was
    // dropped. The arrays keep their allocated size.
    if (pos < given) {
        data->num_nzs = pos;
        if (warn)
            log_printf(creator,
                       "Warning: loading a model with small (< 1e-13) coefficients, ignored\n");
    }
    return 0;
}

// Sizes and starts of the column arrays that model_load reads: counts
// not negative, starts not negative and without overflow.  Returns the
// number of given nonzeros through *total.
int load_check_column_sizes(Env *env, int n, const int64_t *vbeg, const int *vlen,
                            const int *vind, const double *vval, int64_t *total) {
    // At most INT32_MAX lengths of at most INT32_MAX each are added, so the 64-bit sum cannot
    // overflow.
    int64_t sum = 0;
    // Lengths without starts are refused. Without lengths the loop below does not run and the
    // total stays zero, whatever the starts are.
    if (n > 0 && vlen != nullptr && vbeg == nullptr) return ERR_NULL_ARGUMENT;
    for (int j = 0; j < n && vlen != nullptr; j++) {
        int64_t start = vbeg != nullptr ? vbeg[j] : 0;
        if (vlen[j] < 0) {
            set_env_error(env, ERR_INDEX_OUT_OF_RANGE, 1,
                          "Invalid vlen: element %d is negative", j);
            return ERR_INDEX_OUT_OF_RANGE;
        }
        // The comparison is turned around so that start + vlen[j] is never computed before it is
        // known to fit. For a length of 5, a start above INT64_MAX - 5 is refused.
        if (start < 0 || start > INT64_MAX - vlen[j]) {
            set_env_error(env, ERR_INDEX_OUT_OF_RANGE, 1,
                          "Invalid vbeg: element %d is out of range", j);
            return ERR_INDEX_OUT_OF_RANGE;
        }
        sum += vlen[j];
    }
    // Index and value arrays are required only when there is something to read. model_new_internal
    // relies on this: it passes zero lengths and null for both.
    if (sum > 0 && (vind == nullptr || vval == nullptr)) return ERR_NULL_ARGUMENT;
    *total = sum;
    return 0;
}

// Copies the quadratic objective as row, column and value triples. Entries for the same pair are
// neither merged nor sorted, and (i, j) and (j, i) stay separate. The bounds of the indices are
// the number of variables, not of constraints.
int load_quadratic(Model *model, Env *creator, ModelData *data, int numqnz, const int *qrow,
                   const int *qcol, const double *qval, int warn) {
    Env *env = model->env;
    // No terms leaves the three arrays null, and the pointers are not looked at, so callers may
    // pass null with a zero count.
    if (numqnz <= 0) return 0;
    if (qrow == nullptr || qcol == nullptr || qval == nullptr) return ERR_NULL_ARGUMENT;
    bool failed = false;
    data->quad.q_row = load_array<int32_t>(env, numqnz, false, &failed);
    data->quad.q_col = load_array<int32_t>(env, numqnz, false, &failed);
    data->quad.q_val = load_array<double>(env, numqnz, false, &failed);
    // Arrays that did get allocated stay in the model data and are left to the destruction of the
    // model, as with the errors further down.
    if (failed) return ERR_OUT_OF_MEMORY;
    double zero = env->pv.KEST_PAR_ZERO;
    int n = data->num_vars;
    int kept = 0;
    for (int k = 0; k < numqnz; k++) {
        // The indices are checked before the size of the value, so a bad index is an error even on
        // a term that would be dropped.
        if (qrow[k] < 0 || qrow[k] >= n || qcol[k] < 0 || qcol[k] >= n) {
            set_env_error(creator, ERR_INDEX_OUT_OF_RANGE, 1,
                          "Invalid qrow or qcol: element %d is out of range", k);
            return ERR_INDEX_OUT_OF_RANGE;
        }
        // Dropped terms leave no gap: kept falls behind k and later terms move forward. Values 4,
        // 1e-15, 6 end up in slots 0 and 1.
        if (std::fabs(qval[k]) < zero) continue;
        data->quad.q_row[kept] = qrow[k];
        data->quad.q_col[kept] = qcol[k];
        data->quad.q_val[kept] = qval[k];
        kept++;
    }
    if (kept < numqnz && warn)
        log_printf(creator,
                   "Warning: loading a model with small (< 1e-13) quadratic coefficients, "
                   "ignored\n");
    // The count covers the kept terms, while the capacity is what was allocated; the difference is
    // free room at the end of the arrays.
    data->num_qnzs = kept;
    data->cap.qnzs = numqnz;
    if (kept == 0) {
        env_free_clear(env, data->quad.q_row);
        env_free_clear(env, data->quad.q_col);
        env_free_clear(env, data->quad.q_val);
        // No arrays, so no capacity either: an update must allocate first.
        data->cap.qnzs = 0;
    }
    return 0;
}

// Types: validated, stored in upper case, bounds of integer variables
// rounded inward and those of binaries clipped to [0, 1].
int load_types(Env *env, ModelData *data, const char *vtype) {
    int n = data->num_vars;
    // Without types everything is continuous, and the bounds are not rounded.
    if (vtype == nullptr) {
        for (int j = 0; j < n; j++) data->lin.vtype[j] = 'C';
        data->num_int_vars = 0;
        data->num_bin_vars = 0;
        return 0;
    }
    int ints = 0, bins = 0;
    for (int j = 0; j < n; j++) {
        char t = vtype[j];
        // Upper case is produced by arithmetic on the character, independent of the locale. The
        // error message below still shows the character as the caller gave it.
        if (t >= 'a' && t <= 'z') t = char(t - 'a' + 'A');
        if (t != 'B' && t != 'C' && t != 'I' && t != 'N' && t != 'S') {
            set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Invalid variable type '%c'", vtype[j]);
            return ERR_INVALID_ARGUMENT;
        }
        data->lin.vtype[j] = t;
        if (t != 'C') ints++;
        if (t == 'B') bins++;
        // The bounds must already be in the model data when this runs. Equal bounds are left
        // exactly as given.
        if (model_type_integral(t) && data->lin.lb[j] != data->lin.ub[j]) {
            // The 1e-5 keeps a bound that misses an integer by rounding error from losing that
            // integer: 2.000001 becomes ceil(1.999991) = 2, while 1.2 becomes 2. For upper bounds,
            // 2.999999 becomes 3 and 3.7 becomes 3. Zero is skipped, since ceil(0 - 1e-5) would
            // turn it into a negative zero.
            if (data->lin.lb[j] != 0.0) data->lin.lb[j] = std::ceil(data->lin.lb[j] - 1e-5);
            if (data->lin.ub[j] != 0.0) data->lin.ub[j] = std::floor(data->lin.ub[j] + 1e-5);
            // Clipping follows the rounding, so a binary given the bounds -0.5 and 7.3 first gets
            // 0 and 7 and then ends with 0 and 1.
            if (t == 'B') {
                if (data->lin.lb[j] < 0.0) data->lin.lb[j] = 0.0;
                if (data->lin.ub[j] > 1.0) data->lin.ub[j] = 1.0;
            }
        }
    }
    data->num_int_vars = ints;
    data->num_bin_vars = bins;
    return 0;
}

// Steps of model_load after the model record exists; on failure the caller
// destroys the half-built model.
int load_into(Model *model, Env *creator, const char *name, int n, int m, int objsense,
              double objcon, const double *obj, const char *sense, const double *rhs,
              const int64_t *vbeg, const int *vlen, const int *vind, const double *vval,
              const double *lb, const double *ub, const char *vtype, int numqnz,
              const int *qrow, const int *qcol, const double *qval,
              const char *const *varnames, const char *const *constrnames, int copy_names,
              int warn) {
    Env *env = model->env;
    int64_t given = 0;
    // Must come first: it proves the column arrays readable and yields the nonzero count that
    // sizes the matrix arrays below.
    KSM_TRY(load_check_column_sizes(creator, n, vbeg, vlen, vind, vval, &given));
    if (m > 0 && (sense == nullptr || rhs == nullptr)) return ERR_NULL_ARGUMENT;

    model->status = 1;
    // From here on the data belongs to the model, so each early return can leave its partial
    // arrays behind for model_destroy.
    KSM_TRY(model_data_new(env, &model->data));
    ModelData *data = model->data;
    // The counts are set before the loading steps, because load_columns, load_quadratic,
    // load_types and load_names read them from here. num_nzs is provisional until load_columns has
    // dropped the small coefficients.
    data->num_nzs = given;
    data->num_constrs = m;
    data->num_vars = n;
    // Only -1 maximizes; every reader multiplies by the stored sense, so
    // any other value is stored as 1.
    data->model_sense = objsense == -1 ? -1 : 1;
    data->lin.obj_con = objcon;

    // A remote model's record keeps the name as well (the server's copy is
    // the one its attribute reads answer), so that the reader's report of
    // the model needs no request.
    if (name != nullptr) {
        size_t len = std::strlen(name) + 1;
        data->model_name = static_cast<char *>(env_malloc(env, len));
        if (data->model_name == nullptr) return ERR_OUT_OF_MEMORY;
        std::memcpy(data->model_name, name, len);
    }

    // In remote mode the arguments are passed on in the caller's form, without the sign changes
    // made below, and none of the local arrays are allocated.
    if (env_remote_mode(creator) == 1) {
        KSM_TRY(model_hooks()->remote.load_model(model, creator, name, n, m, objsense, objcon, obj,
                                                 sense, rhs, vbeg, vlen, vind, vval, lb, ub, vtype,
                                                 numqnz, qrow, qcol, qval, varnames, constrnames));
        // The server's summary has set the counts, the sense and the
        // constant in the stored form.
        return 0;
    }

    // Column arrays get a slot for each constraint besides each variable. model_load has made sure
    // that this sum stays below INT32_MAX, so the narrowing to int32_t further down is exact.
    int64_t c = int64_t(n) + m;
    // One flag serves the whole group: a failed allocation does not stop the later ones, and the
    // test after the last catches any of them.
    bool failed = false;
    data->lin.obj = load_array<double>(env, c, false, &failed);
    data->matrix.col_beg = load_array<int64_t>(env, c + 1, false, &failed);
    data->matrix.col_len = load_array<int32_t>(env, c, false, &failed);
    data->matrix.row_ind = load_array<int32_t>(env, given, false, &failed);
    data->matrix.coef = load_array<double>(env, given, false, &failed);
    data->lin.rhs = load_array<double>(env, m, false, &failed);
    data->lin.sense = load_array<char>(env, m, false, &failed);
    data->lin.lb = load_array<double>(env, c, false, &failed);
    data->lin.ub = load_array<double>(env, c, false, &failed);
    data->lin.vtype = load_array<char>(env, c, false, &failed);
    // The name tables and the infinity flags start zeroed, unlike the arrays around them, whose
    // used slots are filled by the steps below.
    data->names.var_name = load_array<char *>(env, c, true, &failed);
    data->lin.inf_flags = load_array<uint8_t>(env, c, true, &failed);
    data->names.constr_name = load_array<char *>(env, m, true, &failed);
    if (failed) return ERR_OUT_OF_MEMORY;

    // The whole objective is checked in the caller's form before any of it is stored, so an error
    // refers to the value the caller passed.
    if (obj != nullptr) {
        for (int j = 0; j < n; j++) KSM_TRY(check_objective_coef(creator, obj[j], j));
    }
    for (int j = 0; j < n; j++) data->lin.obj[j] = obj != nullptr ? clamp_infinity(obj[j]) : 0.0;
    for (int j = 0; j < n; j++) {
        // Missing bounds mean the range from zero to infinity, not a free variable.
        double l = lb != nullptr ? lb[j] : 0.0;
        double u = ub != nullptr ? ub[j] : MODEL_INF_BOUND;
        // Bounds at or beyond the load threshold are all set to the same infinite value, so later
        // comparisons need not deal with different large numbers. Values below the threshold are
        // kept exactly.
        data->lin.lb[j] = l <= -MODEL_LOAD_INF_THRESHOLD ? -MODEL_INF_BOUND : l;
        data->lin.ub[j] = u >= MODEL_LOAD_INF_THRESHOLD ? MODEL_INF_BOUND : u;
    }
    // The sense is stored as given for now and is replaced by its symbol form after the matrix has
    // been read.
    for (int i = 0; i < m; i++) {
        data->lin.rhs[i] = clamp_infinity(rhs[i]);
        data->lin.sense[i] = sense[i];
    }

    KSM_TRY(load_columns(model, creator, data, vbeg, vlen, vind, vval, given, warn));

    // Since this follows load_columns, a bad matrix entry is reported ahead of a bad sense. After
    // the loop the stored senses are '<', '=' or '>', which the negation of rows at the end
    // depends on.
    for (int i = 0; i < m; i++) {
        if (sense_map(sense[i], &data->lin.sense[i]) != 0) {
            set_env_error(creator, ERR_INVALID_ARGUMENT, 1, "Invalid constraint sense: '%c'",
                          sense[i]);
            return ERR_INVALID_ARGUMENT;
        }
    }

    // Needs the bounds stored above, and must come before the infinity flags, which are taken from
    // the bounds it may have changed.
    KSM_TRY(load_types(creator, data, vtype));

    // Without copying, the tables hold the caller's own pointers, so those strings must live as
    // long as the model uses them. Missing names stay null here, whereas load_names would give
    // them defaults.
    if (!copy_names) {
        for (int j = 0; j < n; j++)
            data->names.var_name[j] =
                varnames != nullptr ? const_cast<char *>(varnames[j]) : nullptr;
        for (int i = 0; i < m; i++)
            data->names.constr_name[i] =
                constrnames != nullptr ? const_cast<char *>(constrnames[i]) : nullptr;
    } else {
        KSM_TRY(load_names(env, data, varnames, constrnames));
    }

    KSM_TRY(load_quadratic(model, creator, data, numqnz, qrow, qcol, qval, warn));

    // Capacities record what was allocated, not what is in use: columns include the slots for
    // constraints, and nonzeros include those that were dropped. With 3 variables and 2
    // constraints the column capacity is 5.
    data->cap.cols = int32_t(c);
    data->cap.rows = m;
    data->cap.nzs = given;

    // The objective is stored in minimizing form. Maximizing 3x + 2 is kept as -3x - 2 with a
    // stored sense of -1, and multiplying by that sense gives the caller's values back. This has
    // to follow load_quadratic, whose kept terms change sign too.
    if (objsense == -1) {
        for (int j = 0; j < n; j++) data->lin.obj[j] = -data->lin.obj[j];
        for (int k = 0; k < data->num_qnzs; k++) data->quad.q_val[k] = -data->quad.q_val[k];
        data->lin.obj_con = -data->lin.obj_con;
    }

    // The flags use the infinity bound parameter of the model's environment, not the load
    // threshold, so a large bound that was kept as a number above may still be flagged here.
    double inf = env->pv.KEST_PAR_INFBOUND;
    for (int j = 0; j < n; j++) {
        uint8_t flags = 0;
        if (data->lin.lb[j] <= -inf) flags |= INF_FLAG_LOWER;
        if (data->lin.ub[j] >= inf) flags |= INF_FLAG_UPPER;
        data->lin.inf_flags[j] = flags;
    }
    // -1 says that no row is stored negated, 1 that at least one is.
    data->rows_negated = -1;
    for (int i = 0; i < m; i++) {
        if (data->lin.sense[i] == '>') {
            data->rows_negated = 1;
            break;
        }
    }
    // Rows with '>' are stored multiplied by -1, while their sense character stays '>' and marks
    // them. The row 2x + 3y >= 6 is held as -2, -3 with right-hand side -6. Whoever reads or
    // changes such a row must apply the same sign to coefficients and right-hand side.
    if (data->rows_negated == 1) {
        // The matrix is held by columns, so finding the entries of these rows takes a walk over
        // all nonzeros; the search above avoids it when there is no '>' row.
        for (int j = 0; j < n; j++) {
            for (int64_t k = data->matrix.col_beg[j];
                 k < data->matrix.col_beg[j] + data->matrix.col_len[j]; k++)
                if (data->lin.sense[data->matrix.row_ind[k]] == '>')
                    data->matrix.coef[k] = -data->matrix.coef[k];
        }
        for (int i = 0; i < m; i++)
            if (data->lin.sense[i] == '>') data->lin.rhs[i] = -data->lin.rhs[i];
    }
    return 0;
}

}  // namespace

int model_load(Env *env, Model **out, int private_env, int copy_strings, const char *name,
               int numvars, int numconstrs, int objsense, double objcon, const double *obj,
               const char *sense, const double *rhs, const int64_t *vbeg, const int *vlen,
               const int *vind, const double *vval, const double *lb, const double *ub,
               const char *vtype, int numqnz, const int *qrow, const int *qcol,
               const double *qval, const char *const *varnames, const char *const *constrnames,
               int copy_names, int warn) {
    // The result is set to null before anything else can fail, so after an error the caller never
    // sees an old or half-built model.
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (numvars < 0 || numconstrs < 0) return ERR_INVALID_ARGUMENT;
    // Column-sized arrays hold a slot per variable and per constraint.
    if (int64_t(numvars) + numconstrs >= INT32_MAX) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1,
                      "Too many variables and constraints (numvars + numconstrs)");
        return ERR_INVALID_ARGUMENT;
    }
    // Dropped before the model exists, so the remote and recording calls below get no names
    // either. The local load then makes default names if names are to be copied.
    if (env->pv.IgnoreNames == 1) {
        name = nullptr;
        varnames = nullptr;
        constrnames = nullptr;
    }
    Model *model = model_alloc(env, private_env, copy_strings);
    if (model == nullptr) return ERR_OUT_OF_MEMORY;

    int rc = 0;
    KSM_TRY_GOTO(load_into(model, env, name, numvars, numconstrs, objsense, objcon, obj, sense,
                           rhs, vbeg, vlen, vind, vval, lb, ub, vtype, numqnz, qrow, qcol, qval,
                           varnames, constrnames, copy_names, warn));
    // Built only once the loading has succeeded, since the table describes a model whose data is
    // in place.
    KSM_TRY_GOTO(attr_table_build(model));
    // The call is recorded with the caller's arguments, not the stored form with its changed
    // signs. A failure to record fails the load, and the finished model is destroyed again.
    if (env->owner.recording && env->shared.master == env)
        KSM_TRY_GOTO(model_hooks()->record.load_model(
            model, env, name, numvars, numconstrs, objsense, objcon, obj, sense, rhs, vbeg, vlen,
            vind, vval, lb, ub, vtype, numqnz, qrow, qcol, qval, varnames, constrnames));
    *out = model;
    return 0;

cleanup:
    // Frees whatever stage the model had reached. *out is still null at this point, as it is
    // assigned only on success.
    model_destroy(&model);
    return rc;
}

// The same load with the warning about dropped small coefficients turned off; the dropping itself
// still happens.
int model_load_forward(Env *env, Model **out, int private_env, int copy_strings,
                       const char *name, int numvars, int numconstrs, int objsense,
                       double objcon, const double *obj, const char *sense, const double *rhs,
                       const int64_t *vbeg, const int *vlen, const int *vind, const double *vval,
                       const double *lb, const double *ub, const char *vtype, int numqnz,
                       const int *qrow, const int *qcol, const double *qval,
                       const char *const *varnames, const char *const *constrnames,
                       int copy_names) {
    return model_load(env, out, private_env, copy_strings, name, numvars, numconstrs, objsense,
                      objcon, obj, sense, rhs, vbeg, vlen, vind, vval, lb, ub, vtype, numqnz,
                      qrow, qcol, qval, varnames, constrnames, copy_names, 0);
}

// A model without constraints, minimizing with a zero constant, on a private environment and with
// its names copied. The quadratic part is empty.
int model_new_internal(Env *env, Model **out, int copy_strings, const char *name, int numvars,
                       const double *obj, const double *lb, const double *ub, const char *vtype,
                       const char *const *varnames) {
    // Zero variables need no column arrays. Negative counts go this way too and are refused by
    // model_load, so no size below is computed from one.
    if (numvars <= 0)
        return model_load(env, out, 1, copy_strings, name, numvars, 0, 1, 0.0, obj, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, lb, ub, vtype, 0, nullptr,
                          nullptr, nullptr, varnames, nullptr, 1, 0);
    // Zeroed starts and lengths describe empty columns; model_load accepts null index and value
    // arrays because the lengths add up to zero.
    int64_t *vbeg = static_cast<int64_t *>(env_calloc(env, size_t(numvars), sizeof(int64_t)));
    int *vlen = static_cast<int *>(env_calloc(env, size_t(numvars), sizeof(int)));
    // Stands if either allocation fails, in which case *out has to be cleared here because
    // model_load, which normally does it, is not called.
    int rc = ERR_OUT_OF_MEMORY;
    if (vbeg != nullptr && vlen != nullptr)
        rc = model_load(env, out, 1, copy_strings, name, numvars, 0, 1, 0.0, obj, nullptr,
                        nullptr, vbeg, vlen, nullptr, nullptr, lb, ub, vtype, 0, nullptr,
                        nullptr, nullptr, varnames, nullptr, 1, 0);
    else if (out != nullptr)
        *out = nullptr;
    env_free(env, vbeg);
    env_free(env, vlen);
    return rc;
}

// The run seed is the Seed parameter plus an offset, added in 64 bits so that the sum cannot
// overflow. With Seed 7 and offset 3 it becomes 10, and the next call reports 10 - 7 = 3 as the
// previous offset. That figure is relative to the current parameter. The return value is the
// parameter itself, without the offset.
int model_set_seed(Model *model, int offset, int *previous_offset) {
    int seed = model->env->pv.Seed;
    if (previous_offset != nullptr) *previous_offset = int(model->run.seed - seed);
    model->run.seed = int64_t(seed) + offset;
    return seed;
}

namespace {

void model_release_starts(Model *model) {
    // The inner arrays go first, since the outer array and the count are needed to find them. The
    // count returns to zero so that it never describes a freed array.
    if (model->mip_starts.x != nullptr) {
        for (int i = 0; i < model->mip_starts.count; i++)
            env_free(model->env, model->mip_starts.x[i]);
    }
    env_free_clear(model->env, model->mip_starts.x);
    model->mip_starts.count = 0;
}

// The per-element attribute arrays except the last (the per-variable
// values released at every reset).
void model_release_element_attrs(Model *model) {
    Env *env = model->env;
    // A reset comes here only with clearall, so priorities, hints, partitions and the forced IIS
    // marks outlive a plain reset.
    env_free_clear(env, model->elem_attrs.branch_priority);
    env_free_clear(env, model->elem_attrs.lazy);
    env_free_clear(env, model->elem_attrs.var_hint_val);
    env_free_clear(env, model->elem_attrs.var_hint_pri);
    env_free_clear(env, model->elem_attrs.partition);
    env_free_clear(env, model->elem_attrs.pool_ignore);
    env_free_clear(env, model->elem_attrs.iis_lb_force);
    env_free_clear(env, model->elem_attrs.iis_ub_force);
    env_free_clear(env, model->elem_attrs.iis_constr_force);
    env_free_clear(env, model->elem_attrs.iis_sos_force);
    env_free_clear(env, model->elem_attrs.iis_qconstr_force);
}

// The derived models; a reset keeps the one kept by resets.
void destroy_derived_models(DerivedModels *derived, bool reset) {
    // model_destroy accepts an empty slot and clears a filled one, so this can run again on the
    // same record, as it does when a model is reset and later destroyed.
    model_destroy(&derived->q_diagonal);
    if (!reset) model_destroy(&derived->reset_kept);
    model_destroy(&derived->update_dropped);
    model_destroy(&derived->spare_first);
    model_destroy(&derived->spare_second);
    model_destroy(&derived->scenario_combined);
}

}  // namespace

int model_reset(Model *model, int clearall) {
    // Pending changes are applied first, so the reset acts on the model as the user last described
    // it. If that fails, nothing has been cleared yet.
    int rc = model_update_apply(model);
    if (rc != 0) {
        set_model_error(model, rc, 0, "Problem resetting model");
        return rc;
    }
    Env *env = model->env;
    // The solve state of a remote model is reset through the hook; the local side only gives up
    // its child environments. That happens even when the remote call fails, and its code is still
    // returned.
    if (model->remote_id > 0) {
        rc = model_hooks()->remote.reset_model(model, clearall);
        model_release_concurrent_envs(model);
        model_release_multiobj_envs(model);
        if (model->owns_env) env_release_tune_envs(env);
        return rc;
    }

    ModelData *data = model->data;
    if (data != nullptr) data->scaling.keep = 0;
    model_unscale(model, 0);
    if (data != nullptr) {
        data->factor_count = 0;
        // How far earlier factors had to grow sizes the first factor
        // space of the next solve: a reset forgets it with the solves.
        data->fact_grows_max = 0;
        data->nonconvex_flag = 0;
        data->nl_convex_flag = 0;
    }

    // Without clearall the user's starts and element attributes stay for the next solve; what
    // follows this block is dropped in either case.
    if (clearall) {
        model_release_starts(model);
        model_release_element_attrs(model);
        model->optimize.stop_obj_number = 0;
        model->fingerprint = 0;
    }

    // The incumbent of the previous run is a start the next run would
    // load: a reset drops it with the rest of the solve, whatever it keeps
    // of the user's starts, so that the next run repeats the first.
    env_free_clear(env, model->final_solution);
    model_hooks()->mip.free_search(env, &model->mip_search);
    model_destroy(&model->presolve_link.presolved);
    destroy_derived_models(&model->derived, true);
    model_data_free(env, &model->dual_data);
    model_data_free(env, &model->workspace_data);
    basis_record_free(model);
    reduction_log_free(env, &model->presolve_link);
    model_hooks()->simplex.workspace_free(&model->simplex);
    solution_info_free(model);
    solution_vectors_free(model);
    mip_result_free(model);
    iis_result_free(env, &model->iis_result);
    tune_result_free(env, &model->tune_result);
    model_child_envs_free(model);
    if (model->optimize.async_thread != nullptr) os_thread_join(env, &model->optimize.async_thread);
    env_free_clear(env, model->elem_attrs.var_attr_values);

    // The same status a freshly loaded model has.
    model->status = 1;
    // Takes the seed back to the plain parameter, so an offset set for an earlier run does not
    // carry over into the next.
    model_set_seed(model, 0, nullptr);
    callback_context_new_solve(env->callbacks.callback_context);
    return 0;
}

// Works on a null handle and clears the caller's pointer before freeing anything. Models held
// inside this one are destroyed through the same function, so their own nested models go with
// them.
void model_destroy(Model **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    Model *model = *handle;
    *handle = nullptr;
    Env *env = model->env;
    // An asynchronous run that has released the model may still be leaving
    // its thread: join it before anything of the model is freed.
    if (model->optimize.async_thread != nullptr) os_thread_join(env, &model->optimize.async_thread);
    env_free_clear(env, model->optimize.async_message);
    env_free_clear(env, model->optimize.async_progress);

    // Both calls are given the model, so they run while its data is still whole.
    if (model->recording) model_hooks()->record.free_model(model);
    if (model->remote_id > 0) model_hooks()->remote.free_model(model);

    // Nested models are destroyed while the environment of this one still exists; it is released
    // last, at the end of the function.
    model_destroy(&model->presolve_link.presolved);
    model_destroy(&model->links.working_copy);
    model_destroy(&model->multiobj_run.working_copy);
    destroy_derived_models(&model->derived, false);
    model_destroy(&model->sym.model);
    env_free_clear(env, model->sym.row_cells);
    env_free_clear(env, model->sym.col_cells);

    model_hooks()->mip.free_search(env, &model->mip_search);
    model_release_starts(model);
    model_root_start_free(model);
    imported_cuts_free(model);
    model_release_element_attrs(model);
    env_free_clear(env, model->elem_attrs.var_attr_values);

    attr_remote_cache_free(model);
    coef_stats_free(env, &model->coef_stats);
    env_free_clear(env, model->final_solution);
    attr_table_free(model);
    model_hooks()->simplex.workspace_free(&model->simplex);
    model_data_free(env, &model->data);
    model_data_free(env, &model->dual_data);
    model_data_free(env, &model->workspace_data);
    pending_update_free(env, &model->pending);
    model_hooks()->mip.node_domain_free(env, &model->node_domain);
    solution_info_free(model);
    solution_vectors_free(model);
    mip_result_free(model);
    iis_result_free(env, &model->iis_result);
    tune_result_free(env, &model->tune_result);
    reduction_log_free(env, &model->presolve_link);
    basis_record_free(model);
    model_child_envs_free(model);
    // Tuning children belong to the Env: only a private one is the model's.
    if (model->owns_env) env_release_tune_envs(env);

    // Takes the model as its argument, so it must come before the record is freed.
    if (model->sigint.installed) restore_sigint_handler(model);
    // A shared Env keeps its callback context: it must not point at a freed
    // model.  A private Env takes its context with it when released below.
    callback_context_forget_model(env, model);
    model_registry_remove(model);
    model->magic = 0;
    // Read into a local because the record that holds it is freed on the next line. The
    // environment goes last, since the record is freed through it.
    int owns_env = model->owns_env;
    env_free(env, model);
    if (owns_env) env_release(&env);
}

// ---- Exported entry points ----

namespace {

// Infinite values pass, because bounds and right-hand sides may be infinite and are limited on
// loading. A null array passes too and leaves the choice of defaults to the loader.
int check_double_array_nan(Env *env, int count, const double *values) {
    if (values == nullptr) return 0;
    for (int i = 0; i < count; i++) {
        if (std::isnan(values[i])) {
            set_env_error(env, ERR_INVALID_ARGUMENT, 0, "Element %d of a double array is Nan.",
                          i);
            return ERR_INVALID_ARGUMENT;
        }
    }
    return 0;
}

// The host's column arrays: lengths not negative, starts not negative, in
// order and not overlapping, all values finite, every row index in range
// and no row twice in one column.  Every check comes before the values it
// guards are read.
int load_check_columns(Env *env, int n, int m, const int64_t *vbeg, const int *vlen,
                       const int *vind, const double *vval) {
    // The first pass looks at starts and lengths alone, so the later passes can form positions
    // from them. The caller must have ruled out null arrays when n is positive.
    for (int j = 0; j < n; j++) {
        if (vlen[j] < 0) {
            set_env_error(env, ERR_INDEX_OUT_OF_RANGE, 1, "Invalid vlen: element %d is negative",
                          j);
            return ERR_INDEX_OUT_OF_RANGE;
        }
        if (vbeg[j] < 0 || vbeg[j] > INT64_MAX - vlen[j]) {
            set_env_error(env, ERR_INDEX_OUT_OF_RANGE, 1,
                          "Invalid vbeg: element %d is out of range", j);
            return ERR_INDEX_OUT_OF_RANGE;
        }
        // The sum is known not to overflow from the check above. Gaps between columns are allowed:
        // with starts 0 and 5 and a first length of 3 the test passes, while a second start of 2
        // is refused because 2 < 3.
        if (j + 1 < n && vbeg[j + 1] < vbeg[j] + vlen[j]) {
            set_env_error(env, ERR_INDEX_OUT_OF_RANGE, 1,
                          "Invalid vbeg: column %d overlaps column %d", j, j + 1);
            return ERR_INDEX_OUT_OF_RANGE;
        }
    }
    for (int j = 0; j < n; j++) {
        for (int k = 0; k < vlen[j]; k++) {
            // The element number in the message counts within the column, not from the start of
            // vval.
            if (!std::isfinite(vval[vbeg[j] + k])) {
                set_env_error(env, ERR_INVALID_ARGUMENT, 0,
                              "Element %d of a double array is Nan or Inf.", k);
                return ERR_INVALID_ARGUMENT;
            }
        }
    }
    // Without constraints there is no mark array, and none is needed: any row index then fails the
    // range test before marks is read.
    int *marks = nullptr;
    if (m > 0) {
        marks = static_cast<int *>(env_calloc(env, size_t(m), sizeof(int)));
        if (marks == nullptr) return ERR_OUT_OF_MEMORY;
    }
    int rc = 0;
    // One mark per row is shared by the columns, so a duplicate is found in a single pass over the
    // entries without sorting.
    for (int j = 0; j < n && rc == 0; j++) {
        int k = 0;
        for (; k < vlen[j]; k++) {
            int row = vind[vbeg[j] + k];
            if (row < 0 || row >= m) {
                set_env_error(env, ERR_INDEX_OUT_OF_RANGE, 1,
                              "Invalid vind: row index %d of column %d is out of range", row, j);
                rc = ERR_INDEX_OUT_OF_RANGE;
                break;
            }
            if (marks[row]) {
                set_env_error(env, ERR_DUPLICATES, 1,
                              "Invalid vind: row %d appears twice in column %d", row, j);
                rc = ERR_DUPLICATES;
                break;
            }
            marks[row] = 1;
        }
        // Clears just the marks this column set, which keeps the cost in line with the nonzeros
        // instead of rows times columns. After an error k stands at the failing entry: rows 4, 1,
        // 4 stop at k = 2 and clear 4 and 1, and an index out of range is never used here.
        for (int q = 0; q < k; q++) marks[vind[vbeg[j] + q]] = 0;
    }
    env_free(env, marks);
    return rc;
}

int load_model_checked(Env *env, KSMmodel **modelP, const char *name, int numvars,
                       int numconstrs, int objsense, double objcon, const double *obj,
                       const char *sense, const double *rhs, const int64_t *vbeg,
                       const int *vlen, const int *vind, const double *vval, const double *lb,
                       const double *ub, const char *vtype, char **varnames,
                       char **constrnames) {
    // Stricter than model_load: with any variables the four column arrays must be given, even if
    // the columns are empty. load_check_columns reads them without testing for null.
    if (numvars > 0 && (vbeg == nullptr || vlen == nullptr || vind == nullptr || vval == nullptr))
        return ERR_NULL_ARGUMENT;
    if (numconstrs > 0 && (sense == nullptr || rhs == nullptr)) return ERR_NULL_ARGUMENT;
    // The constant must be finite, unlike the bounds, since the load stores it without limiting
    // it.
    if (!std::isfinite(objcon)) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 0, "Double value is Nan or Inf.");
        return ERR_INVALID_ARGUMENT;
    }
    KSM_TRY(check_double_array_nan(env, numvars, obj));
    KSM_TRY(check_double_array_nan(env, numvars, lb));
    KSM_TRY(check_double_array_nan(env, numvars, ub));
    KSM_TRY(check_double_array_nan(env, numconstrs, rhs));
    KSM_TRY(load_check_columns(env, numvars, numconstrs, vbeg, vlen, vind, vval));
    // The model gets a private environment, copies of its names and no quadratic part, and small
    // coefficients that are dropped are reported in the log.
    return model_load(env, modelP, 1, 1, name, numvars, numconstrs, objsense, objcon, obj, sense,
                      rhs, vbeg, vlen, vind, vval, lb, ub, vtype, 0, nullptr, nullptr, nullptr,
                      varnames, constrnames, 1, 1);
}

// The common start of the loaders after the environment check: handle and
// counts.
int load_model_prologue(Env *env, KSMmodel **modelP, int numvars, int numconstrs) {
    // The result is cleared ahead of the count checks, so a refused count also leaves a null
    // model.
    if (modelP == nullptr) return ERR_NULL_ARGUMENT;
    *modelP = nullptr;
    KSM_TRY(check_count(env, "numvars", numvars));
    return check_count(env, "numconstrs", numconstrs);
}

// KSMnewmodel after the environment's check: its arguments, then the new
// model.
int new_model_checked(Env *env, Model **modelP, const char *Pname, int numvars,
                      const double *obj, const double *lb, const double *ub, const char *vtype,
                      char **varnames) {
    // The count is checked before the result pointer is touched, so a refused count leaves *modelP
    // as it was, unlike in load_model_prologue.
    KSM_TRY(check_count(env, "numvars", numvars));
    if (modelP == nullptr) return ERR_NULL_ARGUMENT;
    *modelP = nullptr;
    KSM_TRY(check_double_array_nan(env, numvars, obj));
    KSM_TRY(check_double_array_nan(env, numvars, lb));
    KSM_TRY(check_double_array_nan(env, numvars, ub));
    KSM_TRY(model_new_internal(env, modelP, 1, Pname, numvars, obj, lb, ub, vtype, varnames));
    // Reached only after success, when *modelP holds the new model.
    if (env->pv.KEST_PAR_LOGMODELS == 1)
        log_printf(env, "MODEL LOG: KSMnewmodel %p\n", static_cast<void *>(*modelP));
    return 0;
}

}  // namespace

extern "C" KSM_API int KSMnewmodel(KSMenv *env, KSMmodel **modelP, const char *Pname,
                                   int numvars, const double *obj, const double *lb,
                                   const double *ub, const char *vtype, char **varnames) {
    KSM_TRY(begin_env_call(env));
    // The work sits in a helper that may return from many places, so that this function has one
    // way out, where a message is supplied for the code returned.
    const int rc = new_model_checked(env, modelP, Pname, numvars, obj, lb, ub, vtype, varnames);
    set_default_error_message(env, rc);
    return rc;
}

extern "C" KSM_API int KSMloadmodel(KSMenv *env, KSMmodel **modelP, const char *Pname,
                                    int numvars, int numconstrs, int objsense, double objcon,
                                    const double *obj, const char *sense, const double *rhs,
                                    const int *vbeg, const int *vlen, const int *vind,
                                    const double *vval, const double *lb, const double *ub,
                                    const char *vtype, char **varnames, char **constrnames) {
    KSM_TRY(begin_env_call(env));
    // Declared ahead of the first jump to cleanup, which frees it on every path, including those
    // where it was never allocated.
    int64_t *beg64 = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(load_model_prologue(env, modelP, numvars, numconstrs));
    // Null starts are not refused here: beg64 stays null and load_model_checked reports the
    // missing argument.
    if (numvars > 0 && vbeg != nullptr) {
        beg64 = static_cast<int64_t *>(env_malloc(env, size_t(numvars) * sizeof(int64_t)));
        if (beg64 == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
        // Widening keeps the sign, so a negative start is still negative when load_check_columns
        // refuses it.
        for (int j = 0; j < numvars; j++) beg64[j] = vbeg[j];
    }
    KSM_TRY_GOTO(load_model_checked(env, modelP, Pname, numvars, numconstrs, objsense, objcon, obj,
                                    sense, rhs, beg64, vlen, vind, vval, lb, ub, vtype, varnames,
                                    constrnames));
cleanup:
    env_free(env, beg64);
    // The result code is tested first, because *modelP may be null or modelP itself may be null
    // after a failure.
    if (rc == 0 && env->pv.KEST_PAR_LOGMODELS == 1)
        log_printf(env, "MODEL LOG: KSMloadmodel %p\n", static_cast<void *>(*modelP));
    set_default_error_message(env, rc);
    return rc;
}

extern "C" KSM_API int KSMXloadmodel(KSMenv *env, KSMmodel **modelP, const char *Pname,
                                     int numvars, int numconstrs, int objsense, double objcon,
                                     const double *obj, const char *sense, const double *rhs,
                                     const size_t *vbeg, const int *vlen, const int *vind,
                                     const double *vval, const double *lb, const double *ub,
                                     const char *vtype, char **varnames, char **constrnames) {
    // The starts are read in place as signed 64-bit values without a copy, which needs both types
    // to have the same size.
    static_assert(sizeof(size_t) == sizeof(int64_t), "64-bit starts");
    KSM_TRY(begin_env_call(env));
    int rc = 0;
    KSM_TRY_GOTO(load_model_prologue(env, modelP, numvars, numconstrs));
    // Starts above INT64_MAX read as negative and are refused as out of range.
    rc = load_model_checked(env, modelP, Pname, numvars, numconstrs, objsense, objcon, obj, sense,
                            rhs, reinterpret_cast<const int64_t *>(vbeg), vlen, vind, vval, lb, ub,
                            vtype, varnames, constrnames);
cleanup:
    // The failing call's message on every way out.
    set_default_error_message(env, rc);
    return rc;
}

extern "C" KSM_API int KSMreset(KSMmodel *model, int clearall) {
    KSM_TRY(KSMcheckmodel(model));
    KSM_TRY(callback_refuse_busy_model(model, "reset the model"));
    // model_reset applies pending changes before it clears anything, so the recording holds an
    // update followed by the reset, in the same order. If either cannot be recorded, the model is
    // not reset.
    if (model->recording) {
        KSM_TRY(model_hooks()->record.update_model(model));
        KSM_TRY(model_hooks()->record.reset_model(model, clearall));
    }
    return model_reset(model, clearall);
}

// One value per thread, so that the comparison below can tell the calling thread apart from
// others.
thread_local Model *async_own_model = nullptr;

// True when the asynchronous state is 2 and the calling thread has not marked the model as its
// own. The acquire load means that a thread which sees a state stored with release order also sees
// what was written before that store.
bool model_async_run_elsewhere(const Model *model) {
    return std::atomic_ref<const int32_t>(model->optimize.async_state).load(std::memory_order_acquire) ==
               2 &&
           async_own_model != model;
}

extern "C" KSM_API int KSMfreemodel(KSMmodel *model) {
    if (model == nullptr) return 0;
    // A model made on an environment that was never started can still be
    // freed; every other failing check keeps the model and reports why.
    int rc = check_model(model, 1);
    if (rc == ERR_NOT_STARTED) rc = 0;
    // check_model has only supplied the code so far; this second check is the one that reports the
    // failure, and the model stays alive.
    if (rc != 0) return begin_model_call(model, 1);
    KSM_TRY(callback_refuse_busy_model(model, "free the model"));
    // Logged before the model goes, because both the parameter and the log are reached through its
    // environment, which may be released with it.
    if (model->env->pv.KEST_PAR_LOGMODELS == 1)
        log_printf(model->env, "MODEL LOG: KSMfreemodel %p\n", static_cast<void *>(model));
    // This clears the local copy of the pointer only. The host's own variable still holds the old
    // address and must not be used again.
    model_destroy(&model);
    return 0;
}

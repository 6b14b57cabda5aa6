// Adding linear constraints and variables: the common adders behind the
// exported entry points and the appenders of the pending row and column
// buffers.  The appenders are also used by the library's own model builders,
// so their rules (sense normalisation, clamping of right-hand sides and
// bounds, rounding of integer bounds, dropping of tiny coefficients) hold
// for every added row and column.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct PendingRows;
struct PendingCols;
struct PendingUpdate;

// Bounds and sides at or beyond this magnitude count as infinite.
constexpr double ADD_INF_THRESHOLD = 1e20;

// Right-hand sides and objective coefficients are kept within +-1e100.
inline double add_clamp_infinity(double value) {
    if (value > 1e100) return 1e100;
    if (value < -1e100) return -1e100;
    return value;
}

// Matrix coefficients of this magnitude or more are refused: the solvers
// take activities and bounds of 1e30 for infinite, so no answer computed
// with such a coefficient would hold.
constexpr double MATRIX_COEF_LIMIT = 1e30;

// 10003 with the forced message "Coefficient %g of variable %lld in
// constraint %lld is too large (1e+30 or more in magnitude)" when |value|
// reaches MATRIX_COEF_LIMIT, else 0.
int check_matrix_coef(Env *env, double value, int64_t row, int64_t col);
// 10003 with the forced message "Objective coefficient %g of variable %lld
// is not finite" for an infinite value, else 0 (NaN is the NaN checks').
int check_objective_coef(Env *env, double value, int64_t col);

// Longest accepted name of a variable or constraint.
constexpr int MODEL_MAX_NAME_LENGTH = 255;

// 0 for a null name or one of at most 255 characters; else 10003 with the
// forced message "Name too long (maximum name length is 255 characters)".
int check_name_length(Model *model, const char *name);

// The stored form of a sense character: '<', '=' or '>' for '<', '=', '>'
// and L, E, G in either case; 0 for any other character.
char constr_sense_normalize(char sense);

// Checks shared by the constraint and variable adders.  Each returns 0 or
// the error code and records the message described with it.
//
// A start array of count entries must be nondecreasing, start at 0 or more
// and stay within numnz (10003, forced message naming the argument).  A null
// array is accepted only when numnz is 0 (every item is then empty); with a
// positive numnz it gives 10002.
int add_check_starts(Env *env, const char *argname, int count, int64_t numnz,
                     const int64_t *beg);
// The first NaN or infinite element (10003, "Element %lu of a double array
// is Nan or Inf." into an empty, unfrozen message).
int add_check_finite(Env *env, int64_t n, const double *values);
// The first NaN element (10003, "Element %d of a double array is Nan." into
// an empty, unfrozen message); a null array passes.
int add_check_nan(Env *env, int n, const double *values);
// check_matrix_coef over the coefficients of count items (item i owns
// positions beg[i] up to beg[i + 1], the last one up to numnz): with rows
// set, item i is constraint first + i and ind holds its variables; else
// item i is variable first + i and ind holds its constraints.
int add_check_matrix_coefs(Env *env, int count, int64_t numnz, const int64_t *beg,
                           const int *ind, const double *val, int rows, int64_t first);
// check_objective_coef over count objective coefficients of the variables
// first + i; a null array passes.
int add_check_objective(Env *env, int count, const double *obj, int64_t first);
// Checks the index lists of count items (item i owns positions beg[i] up to
// beg[i + 1], the last one up to numnz): every index in 0 .. limit - 1
// (10006) and none twice in one item (10018), with scratch, an all-zero
// array of at least limit entries that is all zero again on return.  Counts
// into *dropped the coefficients whose magnitude is below zero_tol.
int add_scan_indices(int count, int64_t numnz, const int64_t *beg, const int *ind,
                     const double *val, int32_t limit, int32_t *scratch, double zero_tol,
                     int64_t *dropped);
// Appends the coefficients of k checked items (item i owns beg[i] up to
// beg[i + 1], the last one up to z) behind position base of a pending
// buffer's ind/val arrays and writes each item's start into out_beg.  When
// dropped is positive, coefficients below KEST_PAR_ZERO are left out and the
// buffer's warning (what names the items: "constraints" or "variables") is
// logged once per buffer through *warned.  Returns the new end position.
int64_t add_copy_items(Env *env, int k, int64_t z, const int64_t *beg, const int *ind,
                       const double *val, int64_t dropped, int64_t base, int64_t *out_beg,
                       int *out_ind, double *out_val, int32_t *warned, const char *what);
// Copies count names into the model data's name pool (the model must have
// model data) and points slots[i]
// at them; an absent or empty name (or every name, under IgnoreNames)
// becomes prefix followed by first + i.  Nothing when the model keeps no
// names.  *counter becomes first + count, where first is the larger of
// *counter and existing.
int add_assign_names(Model *model, int count, const char *const *names, char **slots,
                     int32_t *counter, int32_t existing, char prefix);

// The UpdateMode step at the end of an adder: nothing under UpdateMode 0;
// under 1 the visible row (rows = 1) or variable count becomes count and
// the record's per-row (per-variable) arrays grow to it; 10027 when
// UpdateMode was raised from 0 to 1 since the record became valid.
int add_apply_update_mode(Env *env, PendingUpdate *pending, int rows, int64_t count);

// Marks numdel constraints (rows = 1) or variables for deletion at the next
// update.  A failure discards every pending edit of the model.
int model_delete_mark(Model *model, int numdel, const int *ind, int rows);

// Adds numconstrs rows to the model's pending record.  sense may be null
// (every row '<'), lower is given only for range rows, upper carries the
// right-hand sides (null: all 0), names may be null.
int model_add_constrs(Model *model, int numconstrs, int64_t numnz, const int64_t *cbeg,
                      const int *cind, const double *cval, const char *sense,
                      const double *lower, const double *upper, const char *const *names);

// Adds numvars variables to the model's pending record (the common variable
// adder behind KSMXaddvars).
int model_add_vars(Model *model, int numvars, int64_t numnz, const int64_t *vbeg,
                   const int *vind, const double *vval, const double *obj, const double *lb,
                   const double *ub, const char *vtype, const char *const *names);

// Appends k rows with z nonzeros, of which `dropped` have a magnitude below
// KEST_PAR_ZERO and are left out, to a row buffer (made when *rows is null).
// The starts, indices, senses and values must already have been checked.
// model may be null; it only receives the message of a refused sense.
int pending_rows_append(Env *env, Model *model, PendingRows **rows, int k, int64_t z,
                        int64_t dropped, const int64_t *beg, const int *ind, const double *val,
                        const char *sense, const double *lower, const double *upper);

// Appends k variables with z nonzeros (`dropped` of them left out) to a
// column buffer (made when *cols is null).  default_type is the type of
// every variable when vtype is null.
int pending_cols_append(Env *env, PendingCols **cols, int k, int64_t z, int64_t dropped,
                        const int64_t *beg, const int *ind, const double *val, const double *obj,
                        const double *lb, const double *ub, const char *vtype,
                        char default_type);

// Nonlinear function constraints: a relation y <sense> f(x) between a
// resultant column y and either one argument column x with a univariate
// function f (general-constraint type codes 9 to 20, model/univariate.h)
// or a whole expression (type 6, NL; argvar -1).  The file readers make
// them for the function and NL constraints they read with a sense, presolve
// makes them from the nonlinear constraints and objective, and the global
// algorithms read them.
//
// Three holders keep them: the model data (nl.nlfunc with num_nlfunc), the
// pending update (nl_funcs, appended to the model data by the model
// update) and the presolve model (nl.funcs, presolve/load/presolve_nlfuncs.h).
// A list owns the records in it, a record owns its name copy and payload.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct NLExpr;
struct PolyRecord;
struct WorkCounter;

// Column mark of a column that is the resultant or the argument of a
// function constraint or occurs in its expression (the same bit marks the
// columns of nonlinear constraints).
constexpr int32_t NLFUNC_COL_MARK = 0x400;

struct NLFuncConstr {
    int32_t type;
    char sense;      // '<': y <= f(x), '=', '>': y >= f(x)
    char alt_sense;  // '=' in every record made here
    int32_t resvar;
    int32_t argvar;  // -1 for type 6
    char *name;      // name_copy, or null (no name, or hidden for a writer)
    char *name_copy;
    union {
        NLExpr *expr;      // type 6
        PolyRecord *poly;  // type 9
        double a;          // types 11, 13, 14 and 20
    } payload;
};

struct NLFuncConstrList {
    NLFuncConstr **items;
    int32_t len;
    int32_t capacity;
};

// The type-specific arguments of a new record: type 6 takes n nodes of
// opcode, data and parent; type 9 n coefficients; types 11, 13, 14 and 20
// the parameter a; the others nothing.
struct NLFuncArgs {
    int32_t n;
    const int *opcode;
    const double *data;
    const int *parent;
    const double *coefs;
    double a;
};

// ---- Construction and ownership ----
// Statuses: 0, 10001, 10003 (invalid type, sense or name), 10006 (a column
// outside 0 .. num_cols - 1), the codes of nl_validate for the expression
// of a type-6 record, 10024 for a SIGNPOW exponent below 1.  Everything is
// checked before anything is allocated; on failure *out is null.
int nlfunc_make(Env *env, NLFuncConstr **out, int32_t num_cols, const char *name, int32_t type,
                char sense, int32_t resvar, int32_t argvar, const NLFuncArgs *args);
int nlfunc_copy(Env *env, NLFuncConstr **out, const NLFuncConstr *source);
void nlfunc_free(Env *env, NLFuncConstr **slot);

int nlfunc_list_create(Env *env, NLFuncConstrList **out, int32_t capacity);
void nlfunc_list_free(Env *env, NLFuncConstrList **slot);
// Room for `extra` more items (capacity max(len + extra, 2 capacity)).
int nlfunc_list_reserve(Env *env, NLFuncConstrList *list, int32_t extra);
int nlfunc_list_append(Env *env, NLFuncConstrList *list, int32_t num_cols, const char *name,
                       int32_t type, char sense, int32_t resvar, int32_t argvar,
                       const NLFuncArgs *args);
// Appends a copy; with a column map its resultant, argument (univariate
// items) and expression columns (type 6) are renumbered through it.
int nlfunc_list_append_copy(Env *env, NLFuncConstrList *list, const NLFuncConstr *item,
                            const int32_t *col_map);

// Queues copies of the items in the model's pending update (the caller
// keeps its items), all of them or, on failure, none.  10024 on a model
// held by a remote session.
int model_add_nlfuncs(Model *model, int32_t count, NLFuncConstr *const *items,
                      const int32_t *col_map);
// One new record, checked against the columns the pending update will
// leave, queued for the next update.  On failure the pending record is
// emptied.
int model_add_nlfunc(Model *model, const char *name, int32_t type, char sense, int32_t resvar,
                     int32_t argvar, const NLFuncArgs *args);
// Queues a type-6 item for a sub-model whose columns lb[j] = ub[j] (within
// 1e-10) are fixed: with its fixed columns replaced by their values and the
// expression simplified; when every column is fixed nothing is queued and
// *infeasible tells whether the value misses the resultant's bounds (1e-6);
// when none is, the item as it is.  lb and ub are indexed by the item's own
// columns, the map sends them to the sub-model's.
int nlfunc_add_with_fixings(Model *model, const NLFuncConstr *item, const int32_t *col_map,
                            const double *lb, const double *ub, int *infeasible,
                            WorkCounter *work);
void model_data_free_nlfuncs(Env *env, ModelData *data);

// ---- Accessors ----
inline int32_t nlfunc_type(const NLFuncConstr *f) { return f->type; }
inline char nlfunc_sense(const NLFuncConstr *f) { return f->sense; }
inline char nlfunc_alt_sense(const NLFuncConstr *f) { return f->alt_sense; }
inline int32_t nlfunc_resvar(const NLFuncConstr *f) { return f->resvar; }
inline int32_t nlfunc_argvar(const NLFuncConstr *f) { return f->argvar; }
inline void nlfunc_set_sense(NLFuncConstr *f, char sense) { f->sense = sense; }
inline void nlfunc_set_resvar(NLFuncConstr *f, int32_t j) { f->resvar = j; }
inline void nlfunc_set_argvar(NLFuncConstr *f, int32_t j) { f->argvar = j; }
int nlfunc_is_nl(const NLFuncConstr *f);
NLExpr *nlfunc_expr(const NLFuncConstr *f);
PolyRecord *nlfunc_poly(const NLFuncConstr *f);
// Every output optional; a, n and coefs are zeroed first.
void nlfunc_get(const NLFuncConstr *f, int32_t *type, char *sense, int32_t *resvar,
                int32_t *argvar, double *a, int32_t *n, const double **coefs);
// The name with ':' and ' ' written as '_' into buffer (256 bytes); empty
// without a name.
void nlfunc_name(const NLFuncConstr *f, char *buffer);
// Turns a type-6 item into a univariate one in place.
void nlfunc_set_function(Env *env, NLFuncConstr *f, int32_t type, int32_t argvar, double a);
// 2 per item of types 10 to 20, the coefficient count of a POLY, node
// count + 1 of an NL item.
int64_t nlfuncs_size(const ModelData *data);
int model_has_nlfunc_exprs(const Model *model);
// 1 when every general constraint is of type 6 or 9 to 20 (also for none).
int genconstrs_all_nl_or_func(const Model *model);

// ---- Evaluation of univariate items ----
// selector 0: f(x), 1: f'(x), other: f''(x).
double nlfunc_eval_at(const NLFuncConstr *f, int selector, double x);
double nlfunc_eval_at_point(const NLFuncConstr *f, int selector, const double *point);

// ---- Evaluation of expression items ----
// The caller's arrays of one evaluation after another: an operand stack
// and child counts (zero between evaluations) of `capacity` nodes.
struct NLFuncWorkspace {
    double *stack;
    int32_t *counts;
    int32_t capacity;
};
// Room for expressions of up to n nodes (the counts zeroed); 0 or 10001,
// the workspace as it was on failure.
int nlfunc_workspace_reserve(Env *env, NLFuncWorkspace *ws, int32_t n);
void nlfunc_workspace_free(Env *env, NLFuncWorkspace *ws);
// The value of a type-6 item's expression at x (one value per column):
// 1e101 when it uses a column whose value is 1e101, NaN stays NaN.  The
// workspace's counts are zero again on return; 6.2 work units per node go
// to the counter when one is given.  10003 for another type or a
// workspace with fewer slots than the expression has nodes.
int nlfunc_expr_eval(const NLFuncConstr *f, NLFuncWorkspace *ws, const double *x,
                     double *result, WorkCounter *work);

// ---- The model data's items as a whole ----
// 1 when the list exists and holds items, else 0 (also in *flag when given).
int nlfunc_list_nonempty(const NLFuncConstrList *list, int *flag);
// Appends every item of the list to the model data's items (their array
// grown to exactly the new count), which take them over, and empties the
// list.  0, 10001, or 10025 past 2^31 - 1 items; on failure the list
// keeps them all.
int nlfunc_list_move_to_model(Env *env, NLFuncConstrList *list, ModelData *data);
// Continues the fingerprint *h (model/fingerprint.h) over the model data's
// items in order: type, sense, alternative sense, resultant and argument,
// then the expression, the polynomial's count and coefficients or the
// parameter.  Returns the new value, also left in *h.
uint64_t nlfuncs_hash(const ModelData *data, uint64_t *h);
// The largest and smallest magnitude of the coefficients of the model's
// nonlinear parts: the coefficients of polynomials, the linear constants
// of expressions, and 1 for every other function, over the function
// constraints and the general constraints.  0 and 1e100 without any; an
// error of reading a general constraint is returned.
int nlfunc_coef_range(const Model *model, double *largest, double *smallest);

// ---- Column marks ----
void nlfuncs_mark_vars(int32_t count, NLFuncConstr *const *items, int32_t *flags);
void nlfuncs_unmark_vars(int32_t count, NLFuncConstr *const *items, int32_t *flags);
void model_nlfuncs_mark_vars(const Model *model, int32_t *flags);

// ---- Names for file writers ----
void nlfuncs_hide_names(Model *model);
void nlfuncs_restore_names(Model *model);

// ---- Model update ----
// The prepare step reserves room in the model data for the pending list;
// the apply step then moves the items over and cannot fail.
int nlfunc_apply_prepare(Env *env, const NLFuncConstrList *pending, ModelData *data);
int nlfunc_apply_pending(Env *env, NLFuncConstrList *pending, ModelData *data);
// With the old-to-new column map (-1 deleted): the check refuses with
// 10029 "Nonlinear constraint %d became invalid after removal of variable"
// when an item of the model data or the pending list uses a deleted
// column (pending items numbered after the model's); the renumbering
// changes every item of the model data.
int nlfunc_renumber_check(const Model *model, const int32_t *var_map);
int nlfunc_renumber(Model *model, const int32_t *var_map);
// Column-to-item indexes: the resultant index lists each item under its
// resvar, the argument index a univariate item under its argvar and a
// type-6 item under the column of every VARIABLE node.  10001 with nothing
// left allocated when memory runs out.
int nlfunc_build_var_index(Env *env, int32_t n, int32_t count, NLFuncConstrList *list,
                           int32_t **res_beg, int32_t **res_list, int32_t **arg_beg,
                           int32_t **arg_list);

// ---- Local-solve gate ----
// Whether optimize sends the model to the local nonlinear solve: only
// under OptimalityTarget 1; then for a model marked non-convex (a QP or
// pure QCP only so, once its PSD verdict found it non-convex and the
// retry under NonConvex 2 set the mark), for a discrete model only with
// KEST_PAR_CONTOPT 0 and general constraints of types 6 and 9 to 20, and
// otherwise for a nonlinear model.
int use_local_nl_solve(const Model *model);

// Nonlinear expressions, the model's nonlinear objective term and nonlinear
// constraints (NLStore, in the model data) and their pending changes
// (NLPending, in the PendingUpdate).
//
// An expression (NLExpr) is a tree of n nodes in three parallel arrays in
// prefix order: opcode, parent (-1 for the root, else an earlier node) and
// data (the value of a CONSTANT, the column of a VARIABLE).  The model data
// keeps, next to the store, nl.obj_set (1 while an objective term exists),
// num_nl_constrs and nl.obj_size (the node count of the objective and all
// constraints together; the store exists exactly while it is positive).
//
// Constraint names lie in the store's own name arena and tags are owned
// copies held by the store (neither in the model's pools), so that
// compacting the model's name and tag pools never has to know about them.
// The pending record's names lie in its own arena, whose chunks the update
// moves into the store's.
#pragma once

#include <cstdint>

#include "model/name_arena.h"
#include "model/nl_model_data.h"
#include "runtime/env_array.h"

struct Env;
struct Model;
struct ModelData;
struct StringTable;

enum : int32_t {
    NL_OP_CONSTANT = 0,
    NL_OP_VARIABLE = 1,
    NL_OP_PLUS = 2,
    NL_OP_MINUS = 3,
    NL_OP_MULTIPLY = 4,
    NL_OP_DIVIDE = 5,
    NL_OP_UMINUS = 6,
    NL_OP_SQUARE = 7,
    NL_OP_SQRT = 8,
    NL_OP_SIN = 9,
    NL_OP_COS = 10,
    NL_OP_TAN = 11,
    NL_OP_POW = 12,
    NL_OP_EXP = 13,
    NL_OP_LOG = 14,
    NL_OP_LOG2 = 15,
    NL_OP_LOG10 = 16,
    NL_OP_LOGISTIC = 17,
    NL_OP_TANH = 18,
    NL_OP_SIGNPOW = 19,
    NL_OP_POW_B = 20,
    NL_OP_POW_C = 21,
    NL_NUM_OPCODES = 22,
};

struct NLOpcodeInfo {
    const char *name;
    const char *symbol;
    int32_t min_children;
    int32_t max_children;
};
extern const NLOpcodeInfo NL_OPCODE_TABLE[NL_NUM_OPCODES];

// Largest node count of one expression.
constexpr int64_t NL_MAX_NODES = 2000000000;

struct NLExpr {
    int32_t node_count;
    int32_t *opcode;
    int32_t *parent;
    double *data;
    int32_t borrowed;  // 1: the arrays belong to another expression
    int32_t packed;    // 1: the arrays follow the record in its own allocation
};

// Flag bits of NLPending::flags (one word per existing constraint).
enum : int32_t {
    NL_FLAG_DELETE = 0x1,
    NL_FLAG_SENSE = 0x2,
    NL_FLAG_RHS = 0x4,
    NL_FLAG_NAME = 0x8,
    NL_FLAG_TAG = 0x20,
    NL_FLAG_IIS_FORCE = 0x800,
    NL_FLAGS_STRUCTURAL = 0x807,
};

struct NLStore {
    NLExpr *objective;
    int32_t num_constrs;
    NLExpr **constrs;
    char *senses;
    double *rhs;
    char **names;  // in name_arena; the array exists once constraints were added
    char **tags;   // owned copies; null until a tag is first set
    NameArena name_arena;
    StringTable *name_index;
    int32_t *iis_force;  // IISNLConstrForce per constraint; null reads -1 everywhere
};

struct NLPending {
    NLExpr *objective;
    int32_t delete_objective;
    int32_t next_index;
    int32_t add_capacity;
    int32_t num_added;
    EnvArray<NLExpr *> add_exprs;
    EnvArray<char> add_senses;
    EnvArray<double> add_rhs;
    EnvArray<char *> add_names;  // in name_arena
    int32_t *iis_force;
    int32_t num_flagged;
    int32_t *flags;
    char *new_senses;
    double *new_rhs;
    char **new_names;  // in name_arena
    char **new_tags;   // owned copies, null clears the tag
    NameArena name_arena;
};

// ---- Opcodes ----
int nl_opcode_count();
// The first opcode whose table name is `name` (case-sensitive), or -1;
// "POW" gives NL_OP_POW.
int nl_opcode_by_name(const char *name);
// The table name of an opcode, null outside 0..21.
const char *nl_opcode_name(int opcode);

// ---- Expressions ----
// Allocating routines return 0 or 10001 and leave *out null on failure.
// With n < 1 nl_expr_new keeps the count and makes no arrays; otherwise the
// record and its arrays are one allocation (packed).
int nl_expr_new(Env *env, NLExpr **out, int32_t n, const int *opcode, const double *data,
                const int *parent);
int nl_expr_create_empty(Env *env, NLExpr **out);
// A copy that owns fresh arrays (none for a count below 1).
int nl_expr_copy(Env *env, NLExpr **out, const NLExpr *source);
// Makes `view` borrow the nodes start..end-1 of `source` (parents keep
// counting from the source's node 0) and returns its opcode array; an
// empty range leaves count -1 and null arrays and returns null.  The view's
// own arrays are freed first unless it was borrowed already or is packed.
int32_t *nl_expr_view(Env *env, NLExpr *view, const NLExpr *source, int32_t start, int32_t end);
void nl_expr_free(Env *env, NLExpr **handle);
void nl_expr_get_arrays(const NLExpr *expr, int32_t *n, int32_t **opcode, double **data,
                        int32_t **parent);
// The node count, -1 for a null expression.
int32_t nl_expr_node_count(const NLExpr *expr);
void nl_expr_set_node_count(NLExpr *expr, int32_t n);
// Sets or clears `bit` in flags[c] for the column c of every VARIABLE node.
void nl_expr_mark_vars(const NLExpr *expr, int32_t *flags, int32_t bit);
void nl_expr_unmark_vars(const NLExpr *expr, int32_t *flags, int32_t bit);
// Renumbers every VARIABLE node through map; a negative map entry sets
// *invalid and leaves the node unchanged.
void nl_expr_remap_vars(NLExpr *expr, const int32_t *map, int *invalid);
// The same two tasks over n nodes without a branch per node (VARIABLE
// nodes come in no order a branch predictor could follow): whether a
// VARIABLE node names a column whose map entry is negative, and the
// renumbering of every VARIABLE node through a map that deletes none of
// them.  The other nodes read map[0] and ignore it, so map has an entry
// for column 0.
bool nl_nodes_use_deleted(int32_t n, const int32_t *opcode, const double *data,
                          const int32_t *map);
void nl_nodes_renumber(int32_t n, const int32_t *opcode, double *data, const int32_t *map);
// Folds the expression into the running hash *h (-0.0 and +0.0 alike) and
// returns the new value.
uint64_t nl_expr_hash(const NLExpr *expr, uint64_t *h);

// Checks the arrays of an expression over num_vars columns; `context` names
// it in the messages ("nonlinear objective", "nonlinear constraint",
// "general constraint NL ..."): the node counts, the arrays, the root, the
// opcodes, constants and variable indices, the parents, the SIGNPOW
// exponents, the number of children of each node and the prefix order.
// 0, 10001, 10002, 10003, 10006, 10024 or 10025, the message forced.
int nl_validate(Env *env, int64_t n, const int *opcode, const double *data, const int *parent,
                int32_t num_vars, const char *context);
// The SIGNPOW exponent rule of nl_validate alone (0 for n <= 0).
int nl_check_signpow(Env *env, int64_t n, const int *opcode, const double *data,
                     const int *parent, const char *context);

// ---- Pending record ----
int nl_pending_reset(Env *env, const NLStore *store, NLPending **slot);
void nl_pending_clear(Env *env, NLPending *pending);
// Moves a record built elsewhere into the model's pending update.
int nl_pending_install(Env *env, NLPending **slot, Model *model);
// Ensures the pending update and an NLPending with add buffers.  0 or an
// error code.
int nl_pending_ensure(Model *model);
// Ensures the pending update, its NLPending and the zeroed flag words.
int nl_pending_ensure_flags(Model *model);
int nl_pending_add_constr(Env *env, NLPending *pending, int32_t num_vars, int32_t n,
                          const int *opcode, const double *data, const int *parent, char sense,
                          double rhs, const char *name);
// Appends a copy of a constraint of another model's store (built by
// nl_pending_add_constr, so it is not checked again) over as many columns.
// 0, 10001 or 10025; nothing is left allocated on failure.
int nl_pending_add_copy(Env *env, NLPending *pending, const NLExpr *expr, char sense, double rhs,
                        const char *name);
int nl_objective_build(Env *env, NLPending *pending, int32_t num_vars, int32_t n,
                       const int *opcode, const double *data, const int *parent);

// ---- Queries ----
void nl_store_get_objective(const NLStore *store, int32_t *n, int32_t **opcode, double **data,
                            int32_t **parent);
void nl_store_get_constr(const NLStore *store, int32_t i, int32_t *n, int32_t **opcode,
                         double **data, int32_t **parent, char *sense, double *rhs,
                         const char **name);

// ---- Attribute handlers ----
int attr_get_nlc_rhs(Model *model, int, int start, int count, const int *ind, void *out);
int attr_set_nlc_rhs(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_nlc_sense(Model *model, int, int start, int count, const int *ind, void *out);
int attr_set_nlc_sense(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_nlc_name(Model *model, int, int start, int count, const int *ind, void *out);
int attr_set_nlc_name(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_nlc_tag(Model *model, int, int start, int count, const int *ind, void *out);
int attr_set_nlc_tag(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_iis_nlc_force(Model *model, int, int start, int count, const int *ind, void *out);
int attr_set_iis_nlc_force(Model *model, int start, int count, const int *ind,
                           const void *values);

// ---- Read-only queries (the state of the last update) ----
// NumNLConstrs; 0 without a model or model data.
int32_t get_num_nl_constrs(const Model *model);
// Constraint i's expression (not copied), sense, rhs and name (null without
// names); each output optional.
void nl_store_constr_raw(const NLStore *store, int32_t i, const NLExpr **expr, char *sense,
                         double *rhs, const char **name);
// Returns the store's objective and puts `objective` (possibly null) in its
// place.
NLExpr *nl_store_swap_objective(NLStore *store, NLExpr *objective);
// Constraint i's name as the writers print it (':' and ' ' as '_'), or
// "NLC<i>"; buf holds at least 256 bytes.  10002 for a null buffer, 10006
// without a store or for an index out of range.
int nlconstr_name_or_default(const Model *model, int32_t i, char *buf);

// Values at x (one per column of the model).  The violation of one
// constraint is 1e101 when its value is undefined at x, 1e100 when it is
// NaN, else the amount by which value <sense> rhs fails.  The maximum
// skips undefined values and keeps the lower index on ties (0 and -1
// without a violated constraint).  A slack is rhs - value, 1e101 where
// the value is undefined.  0 or 10001.
int nl_objective_value(Env *env, const NLStore *store, const double *x, double *value);
int nlconstrs_slack(const Model *model, const double *x, double *slack);
int nlconstr_violation(Env *env, const NLStore *store, int32_t i, const double *x,
                       double *violation);
int nlconstrs_max_violation(const Model *model, const double *x, double *max, int *index);

// Column marks, ORed into one word per column: NL_MARK_CONSTR for the
// columns of nonlinear constraints, NL_MARK_OBJECTIVE for those of the
// objective term.
constexpr int32_t NL_MARK_CONSTR = 1024;
constexpr int32_t NL_MARK_OBJECTIVE = 2048;
void nl_mark_all_vars(const Model *model, int32_t *flags);
// Every constraint, or those with a non-zero selection entry.
void nlconstrs_mark_vars(const Model *model, const int32_t *selection, int32_t *flags);
void nl_store_mark_vars(const NLStore *store, int32_t *flags);
// The distinct columns of constraint i in order of first occurrence into
// list (room for the constraint's node count); scratch holds one word per
// column, zero on entry and on return.
void nlconstr_collect_vars(const Model *model, int32_t i, int32_t *scratch, int32_t *count,
                           int32_t *list);

// The log lines of the model summary and the coefficient ranges of its
// statistics: constants whose parent is the root marker or a PLUS, MINUS,
// MULTIPLY, DIVIDE or UMINUS node count, on the side of the objective or
// of the constraints (maxima from 0, minima from 1e100).
int nl_objective_stats_line(const Model *model);
void nl_constr_stats_line(const Model *model);
void nl_coef_ranges(const Model *model, double *obj_max, double *obj_min, double *constr_max,
                    double *constr_min, double *rhs_max);
// Folds the objective, then every constraint with its sense and rhs, into
// the running hash.
uint64_t nl_store_hash(const NLStore *store, uint64_t *h);

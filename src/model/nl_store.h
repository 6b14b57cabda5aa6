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
// Constraint names and tags are owned copies held by the store (not pool
// strings), so that compacting the model's name and tag pools never has to
// know about them.
#pragma once

#include <cstdint>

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
    char **names;  // owned copies; the array exists once constraints were added
    char **tags;   // owned copies; null until a tag is first set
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
    EnvArray<char *> add_names;  // owned copies
    int32_t *iis_force;
    int32_t num_flagged;
    int32_t *flags;
    char *new_senses;
    double *new_rhs;
    char **new_names;  // owned copies
    char **new_tags;   // owned copies, null clears the tag
};

// ---- Expressions ----
// Allocating routines return 0 or 10001 and leave *out null on failure.
int nl_expr_new(Env *env, NLExpr **out, int32_t n, const int *opcode, const double *data,
                const int *parent);
void nl_expr_free(Env *env, NLExpr **handle);
void nl_expr_get_arrays(const NLExpr *expr, int32_t *n, int32_t **opcode, double **data,
                        int32_t **parent);
// Renumbers every VARIABLE node through map; a negative map entry sets
// *invalid and leaves the node unchanged.
void nl_expr_remap_vars(NLExpr *expr, const int32_t *map, int *invalid);
// Checks the arrays of an expression over num_vars columns; `context` names
// it in the messages ("nonlinear objective", "nonlinear constraint").
// 0, 10002, 10003, 10006, 10024 or 10025 with a forced error message.
int nl_validate(Env *env, int64_t n, const int *opcode, const double *data, const int *parent,
                int32_t num_vars, const char *context);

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
int nl_objective_build(Env *env, NLPending *pending, int32_t num_vars, int32_t n,
                       const int *opcode, const double *data, const int *parent);

// ---- Queries ----
void nl_store_get_objective(const NLStore *store, int32_t *n, int32_t **opcode, double **data,
                            int32_t **parent);
void nl_store_get_constr(const NLStore *store, int32_t i, int32_t *n, int32_t **opcode,
                         double **data, int32_t **parent, char *sense, double *rhs,
                         const char **name);
// Constraint i's name with ':' and ' ' replaced by '_', or "NLC%d"; buf
// holds at least 256 bytes.  10002 or 10006.
int nlconstr_name_or_default(Model *model, int32_t i, char *buf);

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

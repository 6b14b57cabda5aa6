// The general-constraint store: the GenConstr records of the model data,
// the record builder behind every general-constraint adder, the pending
// general-constraint record (additions, deletion marks, new names, new
// function-constraint options and IIS forcing flags) and its application at
// the model update, the renumbering of the variable references after
// variables are deleted, and the services behind the general-constraint
// attributes.
//
// The update applies general constraints in two steps so that a failing
// update leaves the model data as it was: genconstr_prepare checks
// everything and reserves every allocation, genconstr_commit (which cannot
// fail) installs the result.
#pragma once

#include <cstdint>

#include "model/name_arena.h"

struct Env;
struct Model;
struct ModelData;

// Type codes: the index of the type's name.  Codes 19 and 20 exist only
// inside the library and no adder accepts them.
enum : int32_t {
    GENCONSTR_MAX = 0,
    GENCONSTR_MIN = 1,
    GENCONSTR_ABS = 2,
    GENCONSTR_AND = 3,
    GENCONSTR_OR = 4,
    GENCONSTR_NORM = 5,
    GENCONSTR_NL = 6,
    GENCONSTR_INDICATOR = 7,
    GENCONSTR_PWL = 8,
    GENCONSTR_POLY = 9,
    GENCONSTR_EXP = 10,
    GENCONSTR_EXPA = 11,
    GENCONSTR_LOG = 12,
    GENCONSTR_LOGA = 13,
    GENCONSTR_POW = 14,
    GENCONSTR_SIN = 15,
    GENCONSTR_COS = 16,
    GENCONSTR_TAN = 17,
    GENCONSTR_LOGISTIC = 18,
    GENCONSTR_TANH = 19,
    GENCONSTR_SIGNPOW = 20,
    GENCONSTR_LAST_PUBLIC = GENCONSTR_LOGISTIC,
};

// Number of type codes an adder accepts (MAX .. LOGISTIC).
constexpr int GENCONSTR_NUM_PUBLIC_TYPES = GENCONSTR_LAST_PUBLIC + 1;

// A code of 9 or more is a function constraint y = f(x).
inline bool genconstr_is_function(int32_t type) {
    return type >= GENCONSTR_POLY;
}
// NL, or a function type up to SIGNPOW.
inline bool genconstr_type_is_nl_or_func(int32_t type) {
    return type == GENCONSTR_NL || (type >= GENCONSTR_POLY && type <= GENCONSTR_SIGNPOW);
}

// The names of the type codes 0 .. 18, the one table that readers, writers
// and the statistics use.
extern const char *const GENCONSTR_TYPE_NAMES[GENCONSTR_NUM_PUBLIC_TYPES];
// The code of a type name, compared exactly (case matters) with the 19
// public names and then "TANH" (19) and "SIGNPOW" (20); -1 for any other
// text.
int genconstr_type_by_name(const char *name);
// The name of a code 0 .. 18, else null.
const char *genconstr_type_name(int type);
// As genconstr_type_name, and "TANH" for 19 and "SIGNPOW" for 20.
const char *genconstr_function_name(int type);

// The five function-constraint options, in their fixed order.
enum : int {
    FUNC_OPT_PIECES = 0,
    FUNC_OPT_PIECE_LENGTH = 1,
    FUNC_OPT_PIECE_ERROR = 2,
    FUNC_OPT_PIECE_RATIO = 3,
    FUNC_OPT_NONLINEAR = 4,
    FUNC_NUM_OPTIONS = 5,
};
extern const double FUNC_OPTION_DEFAULTS[FUNC_NUM_OPTIONS];

// Change bits of a pending change word (one per existing constraint).
// Function-constraint option k is marked by GENCONSTR_CHG_OPTION << k.
enum : int32_t {
    GENCONSTR_CHG_DELETE = 0x1,
    GENCONSTR_CHG_NAME = 0x8,
    GENCONSTR_CHG_OPTION = 0x10,
    GENCONSTR_CHG_IIS_FORCE = 0x800,
};

// One general constraint.  Each type uses the fields named in its comment;
// the others stay 0 or null.  Arrays are owned; the name lies in the name
// arena of the record that holds the constraint (the model data's
// nl.gen_names, or the pending record's names).
struct GenConstr {
    int32_t type;
    char *name;

    // MAX, MIN, ABS, AND, OR, NORM, NL: the result variable.
    int32_t resvar;
    // NL: the expression of resvar, nnodes nodes in prefix order, and the
    // number of its nonlinear terms (for the model statistics).
    int32_t nnodes;
    int32_t *opcode;
    double *data;
    int32_t *parent;
    int32_t nl_terms;
    // ABS: the argument.
    int32_t argvar;
    // MAX, MIN, AND, OR, NORM: the operands; INDICATOR: the term variables.
    int32_t nvars;
    int32_t *vars;
    // MAX, MIN: the constant (-1e30 / 1e30 for none).
    double constant;
    // NORM: 0, 1, 2 or 1e100.
    double which;

    // INDICATOR: binvar = binval implies sum(coefs * vars) sense rhs.
    int32_t binvar;
    int32_t binval;
    double *coefs;
    char sense;
    double rhs;

    // PWL and function constraints: y = f(x).
    int32_t xvar;
    int32_t yvar;
    // PWL: the points.
    int32_t npts;
    double *xpts;
    double *ypts;

    // Function constraints: the base of EXPA and LOGA, the exponent of POW.
    double a;
    // POLY: the coefficients, highest power first.
    int32_t ncoef;
    double *poly;
    // Function constraints: the options.
    int32_t func_pieces;
    double func_piece_length;
    double func_piece_error;
    double func_piece_ratio;
    int32_t func_nonlinear;

    // IISGenConstrForce: -1 (not set), 0 or 1.
    int32_t iis_force;
};

// The arguments of one general constraint as the adders pass them.  Each
// type reads the fields of its argument list, in the order of the adders.
struct GenConstrArgs {
    // MAX, MIN, AND, OR, NORM, ABS, NL.
    int resvar;
    int argvar;  // ABS
    // MAX, MIN, AND, OR, NORM: operands; INDICATOR: terms.
    int nvars;
    const int *vars;
    double constant;  // MAX, MIN
    double which;     // NORM
    // NL: the expression arrays.
    int nnodes;
    const int *opcode;
    const double *data;
    const int *parent;
    // INDICATOR.
    int binvar;
    int binval;
    const double *coefs;
    char sense;
    double rhs;
    // PWL and function constraints.
    int xvar;
    int yvar;
    int npts;
    const double *xpts;
    const double *ypts;
    // Function constraints: a, the polynomial and the five options.
    double a;
    int ncoef;
    const double *poly;
    double options[FUNC_NUM_OPTIONS];
};

// Pending general-constraint additions and changes of existing ones.
struct GenConstrPending {
    int32_t add_cap;
    int32_t add_count;
    GenConstr **adds;   // add_cap, owned records in the order of the calls
    int32_t chg_count;  // existing constraints when chg was made
    int32_t *chg;       // chg_count change words, null until the first change
    char **new_names;   // chg_count names (GENCONSTR_CHG_NAME) in `names`, null until used
    // chg_count new values per function-constraint option (option bits),
    // null until used; FuncPieces and FuncNonlinear are held as doubles.
    double *new_options[FUNC_NUM_OPTIONS];
    int32_t *new_iis_force;  // chg_count (GENCONSTR_CHG_IIS_FORCE), null until used
    NameArena names;         // the names of the additions and new_names
};

// What the update prepares for general constraints: the new constraint
// list, sized for the survivors plus the additions, and the default names
// of the additions made with an empty name.
struct GenConstrPlan {
    int32_t active;      // 1 once prepared and not yet committed or released
    int32_t new_count;   // constraints after the commit
    GenConstr **list;    // new_count entries (null when new_count is 0)
    int32_t num_adds;    // entries of add_names
    char **add_names;    // per pending addition: its "GC%d" name in `names`, or null
    NameArena names;     // moved into the model data's arena by the commit
};

// Frees a record with its arrays (not its name, which belongs to an arena)
// and clears the pointer.
void genconstr_free(Env *env, GenConstr **handle);

// A function constraint treated as nonlinear: its FuncNonlinear is 1, or -1
// while the environment's FuncNonlinear parameter is non-zero.
bool genconstr_func_is_nonlinear(const Env *env, const GenConstr *gc);
// An NL constraint, or a function constraint treated as nonlinear.
bool genconstr_stays_nonlinear(const Env *env, const GenConstr *gc);
// Counts the model's general constraints by type code 0 .. 18 into two
// arrays of GENCONSTR_NUM_PUBLIC_TYPES entries, cleared first: NL
// constraints and function constraints treated as nonlinear into
// nl_counts (not counted at all when it is null), all others into counts.
void genconstr_count_by_type(const Model *model, int32_t *counts, int32_t *nl_counts);

// Releases every general constraint, the array and the name arena, sets
// num_gen_constrs to 0 and clears the counters of function, norm-2,
// nonlinear and NL constraints.
void gen_constrs_free_model_data(Env *env, ModelData *data);

// Builds one record from the arguments of a type, checks it (codes and
// messages of the adders), and appends it to the model's pending additions.
// name is null for a default name "GC%d".  0 or an error code; nothing is
// left allocated on failure.
int genconstr_add_pending(Model *model, const char *name, int type, const GenConstrArgs *args);

// Appends to the model's pending additions a copy of a record of another
// model that was built by genconstr_add_pending (so its checks are not
// made again; the PWL test of genconstr_prepare still is), named `name` or,
// when it is null, "GC%d" with the index it will have.  0 or 10001;
// nothing is left allocated on failure.
int genconstr_add_copy(Model *model, const GenConstr *source, const char *name);

// Marks existing general constraints for deletion: count -1 marks all,
// otherwise each index must lie in 0 .. NumGenConstrs - 1 (10006 at the
// first outside; earlier ones stay marked).  0, 10001 or 10006; no message.
int genconstr_mark_deleted(Model *model, int count, const int *ind);

// Frees the pending record with everything in it and clears the pointer.
void genconstr_pending_free(Env *env, GenConstrPending **handle);

// changes: constraints added or a change bit other than the name bit set;
// names: some name bit set.  Both 0 for a null record.
void genconstr_pending_census(const GenConstrPending *pending, int *changes, int *names);

// Moves every pending name into its constraint (the old name counted dead)
// and the pending names' chunks into the model data's arena, and clears the
// name bits.  Cannot fail.
void genconstr_apply_names(Model *model, GenConstrPending *pending);

// The update of the general constraints, split.  genconstr_prepare checks
// the pending record against the model and reserves the new list (10001).
// An added PWL constraint whose first (last) piece is shorter than 1e-6
// cannot be extended to the left (right), so it is refused with 10003 while
// the lower (upper) bound its x variable will have after the update lies
// more than 1e-6 beyond its first (last) point.  An addition with an empty
// name gets "GC%d" with the index it will have.  When var_map is given (variables are deleted in this update: the
// old-to-new map over the variables as they will be after additions,
// negative for a deleted variable), it also refuses with 10029 and "General
// constraint %d became invalid after removal of variable" any constraint
// that survives the update and refers to a deleted variable.  Nothing of the
// model changes.  genconstr_commit deletes, renames and appends as planned,
// takes the added records out of the pending record and keeps the counters.
// genconstr_plan_release frees an uncommitted plan.
int genconstr_prepare(Model *model, const GenConstrPending *pending, const int32_t *var_map,
                      GenConstrPlan *plan);
void genconstr_commit(Model *model, GenConstrPending *pending, GenConstrPlan *plan);
void genconstr_plan_release(Env *env, GenConstrPlan *plan);

// Whether every variable index of every general constraint survives the
// old-to-new map (negative: deleted): when a constraint refers to a
// deleted variable, 10029 with "General constraint %d became invalid
// after removal of variable" for the first one; else 0.  Changes nothing.
int genconstr_renumber_check(Model *model, const int32_t *var_map);
// The test of genconstr_prepare alone, on the constraints as the pending
// record (may be null) will leave them.
int genconstr_removal_check(Model *model, const GenConstrPending *pending,
                            const int32_t *var_map);

// ---- Attribute services ----
//
// The element list of a call is count elements from start, or the listed
// indices when list is given; a count of -1 without a list is every applied
// constraint.  Indices are checked by the caller against NumGenConstrs.
// Getters read the applied constraints; setters buffer their values as
// pending changes (applied by the next model update) and on failure empty
// the model's pending changes.

// Type codes of the constraints.  Always 0.
int genconstr_get_types(Model *model, int start, int count, const int *list, int *out);
// Names (pointers owned by the constraints, null for an unnamed one).
// Always 0.
int genconstr_get_names(Model *model, int start, int count, const int *list, char **out);
// New names; a null or empty name gives the default "GC%d".  0, 10001, or
// 10003 for a name that is too long.
int genconstr_set_names(Model *model, int start, int count, const int *list,
                        const char *const *names);
// Function-constraint option `option` (FUNC_OPT_*): out and values are int
// arrays for FuncPieces and FuncNonlinear, double arrays for the others.
// The setter checks every value as the function-constraint adders do
// (10003 with their message; values beyond the adders' limits are moved to
// the limit with their warning) before anything is buffered.
int genconstr_get_func_option(Model *model, int start, int count, const int *list, void *out,
                              int option);
int genconstr_set_func_option(Model *model, int start, int count, const int *list,
                              const void *values, int option);
// IISGenConstrForce (-1 where never set), under the attribute's tag for
// general constraints.  The getter always returns 0 and reads 0 for every
// element under any other tag; the setter returns 0, 10001, or 10003 for
// another tag.
constexpr int GENCONSTR_IIS_FORCE_TAG = 2048;
int genconstr_get_iis_force(Model *model, int tag, int start, int count, const int *list,
                            int *out);
int genconstr_set_iis_force(Model *model, int tag, int start, int count, const int *list,
                            const int *values);

// The translation of general constraints in presolve: every general
// constraint of the model behind a PresolveModel is rewritten, once, into
// columns, rows, SOS and quadratic constraints, or handed on as a
// nonlinear function constraint, so that the solvers downstream of presolve
// never see one.
//
// presolve_translate_genconstrs is the pass.  It computes a lock byte per
// column, the effective function settings of the pass, the breakpoint
// budget of the approximated function constraints and the scratch arrays,
// then calls, per constraint in index order, presolve_keep_nonlinear or
// presolve_translate_genconstr (the one dispatch by type code, which each
// type's translator extends by its case), and at the end appends what the
// translators buffered to the PresolveModel (presolve_absorb_pending).
//
// Translators never write into the PresolveModel's matrix: new columns,
// rows, SOS and quadratic constraints go to the pass's pending buffers, and
// constraints kept nonlinear to its function-constraint list.  Only bound
// and type changes of existing columns are applied at once (through
// presolve_raise_lb, presolve_lower_ub and presolve_make_binary, which keep
// the row activities and the worklist right).  The index of a new column is
// base_cols plus its position in the pending column buffer (gencon_new_col
// returns it); a new row's is base_rows plus its position.
//
// Infeasibility found by a translator is no error: it sets `infeasible`
// and names the column in the PresolveModel's infeas.col, returns 0, and
// the pass stops and reports status 3.
#pragma once

#include <cstdint>

struct Env;
struct GenConstr;
struct Model;
struct NLFuncConstrList;
struct PendingCols;
struct PendingQConstrs;
struct PendingRows;
struct PendingSos;
struct PresolveModel;

// Bits of a column's lock byte: decreasing (LOCK_DOWN) or increasing
// (LOCK_UP) the column may worsen the objective or violate something.
enum : uint8_t {
    LOCK_DOWN = 1,
    LOCK_UP = 2,
    LOCK_BOTH = 3,
};

// The function codes and kinds of the general-constraint records the
// translation writes (type 19 of the reduction log: the function code in
// the low three bits, the kind above): postsolve recomputes the result
// column from the recorded operands.
enum : int32_t {
    GC_FN_MIN = 0,
    GC_FN_MAX = 1,
    GC_FN_NORM0 = 2,
    GC_FN_NORM1 = 3,
    GC_FN_NORM2 = 4,
    GC_FN_NORMINF = 5,
    GC_FN_NL = 6,
};
enum : int32_t {
    GC_KIND_ONE_SIDED = 0,      // only the direction y >= (<=) every term is written
    GC_KIND_BINARY_PARTIAL = 1,  // only the aggregated row of binary terms is written
    GC_KIND_DROPPED = 2,         // nothing is written
};

// The most breakpoints all approximated function constraints of a model
// may have together.
constexpr int64_t PIECE_LIMIT = 200000000;

// The buffers the translators append to; freed by the pass on every way
// out.
struct GenconPending {
    PendingCols *cols;
    PendingRows *rows;
    PendingSos *sos;
    PendingQConstrs *qconstrs;
    NLFuncConstrList *nlfuncs;
};

// Scratch arrays the pass owns and lends to every translator.
struct GenconScratch {
    // ind_len ints and val_len doubles: at least max(3, column count + 1,
    // largest PWL point count + 1), and with approximated function
    // constraints h + 1 ints and 3h + 1 doubles (h: max_points below).
    int32_t *ind;
    double *val;
    int64_t ind_len;
    int64_t val_len;
    // op_len entries each: max(2, the largest operand count of a MAX, MIN,
    // AND, OR or NORM constraint).
    int32_t *op_ind;
    double *op_val;
    int32_t op_len;
    // Per column of the PresolveModel at the start: the number of NL
    // constraints in which the column occurs (as result or VARIABLE node).
    int32_t *nl_count;
    // Per column of the PresolveModel at the start, zero between uses: the
    // signs in which a column occurs among the operands of one constraint
    // (1 for +, 2 for -).
    uint8_t *sign_marks;
};

// What the pass reads of the parameters, read once at its start.
struct GenconSettings {
    int32_t presolve_on;     // Presolve is not 0
    int32_t precrush;        // PreCrush
    // FuncPieces as the pass uses it: 0 is read as -2 (relative error
    // bounds); the parameter itself is never written.
    int32_t func_pieces;
    int32_t discrete_allowed;  // 0 when presolving for local optimization
    double feas_tol;         // FeasibilityTol
    double int_tol;          // IntFeasTol
    double inf_bound;        // a bound at or beyond this is infinite
    double func_max_val;     // FuncMaxVal
    double func_piece_length;  // FuncPieceLength
    double func_piece_error;   // FuncPieceError
    double func_piece_ratio;   // FuncPieceRatio
    double sos1_bigm;          // the SOS1 big-M limit (sos_bigm_limits)
};

// The state of one translation pass, lent to every translator.
struct GenconTranslate {
    Env *env;
    Model *model;
    PresolveModel *pm;
    GenconSettings settings;
    // One lock byte per column of the PresolveModel at the start.
    uint8_t *locks;
    GenconPending pending;
    GenconScratch scratch;
    int32_t base_cols;  // num_cols at the start: new column k is base_cols + k
    int32_t base_rows;  // num_rows at the start: new row k is base_rows + k
    // The global piece length of function constraints with FuncPieces 0
    // under a parameter FuncPieces of 1 or more, and the largest estimated
    // breakpoint count of one function constraint (h).
    double piece_length;
    int64_t max_points;
    int32_t infeasible;  // a translator proved the model infeasible
    // A zero-norm constraint needed its at-least direction.
    int32_t zero_norm_warning;
};

// The pass: 0; 3 when the model was found infeasible (infeas.col names
// the column); 10001 without memory; 10003 when the breakpoint budget is
// exceeded ("GC function PWL translation"); 10016 when local optimization
// meets discrete structures; 10024 for a type this build cannot translate
// yet; or the code of a failing callee.  With no general constraints it
// returns 0 at once.  Afterwards the PresolveModel holds no general
// constraint (gencon.count 0) and no column carries their marks.
int presolve_translate_genconstrs(Env *env, Model *model, PresolveModel *pm);

// The dispatch by type code of one constraint that is translated (not
// kept nonlinear); index is its position in the model.  0 (infeasibility
// through t->infeasible), 10003 for an unknown code, 10024 for a type not
// translated in this build, or a translator's error.  Counts the
// constraint as handled whatever its type.
int presolve_translate_genconstr(GenconTranslate *t, const GenConstr *gc, int32_t index);

// An NL constraint or a function constraint that stays nonlinear, handed
// on as a function constraint of the pending list.  0, 10003 for another
// type, or a callee's error.  Counts the constraint as handled.
int presolve_keep_nonlinear(GenconTranslate *t, const GenConstr *gc);

// Appends everything buffered to the PresolveModel: columns, rows (with
// their activities), SOS, quadratic constraints and function constraints.
// 0 or 10001.
int presolve_absorb_pending(GenconTranslate *t);

// ---- Services of the translators ----

// Raises the lower bound of column j to value: a value above the upper
// bound plus FeasibilityTol is infeasibility (t->infeasible, infeas.col);
// else the bound becomes max(old, min(value, upper)), rounded up for a
// non-continuous column; a change updates the row activities, is counted
// and marks the column.  presolve_lower_ub is the mirror image.
void presolve_raise_lb(GenconTranslate *t, int32_t j, double value);
void presolve_lower_ub(GenconTranslate *t, int32_t j, double value);
// Moves both bounds of column j to value, with the tests above.
void presolve_fix_col(GenconTranslate *t, int32_t j, double value);
// Makes column j binary: type 'B' (counted and marked when it changes),
// bounds clipped to [0, 1] (infeasible when ub < -FeasibilityTol or
// lb > 1 + FeasibilityTol).
void presolve_make_binary(GenconTranslate *t, int32_t j);

// Appends a new column to the pending columns; *index is its column index
// in the PresolveModel after the hand-over.  0 or 10001.
int gencon_new_col(GenconTranslate *t, double lb, double ub, double obj, char type,
                   int32_t *index);
// Appends one row sum vals[k] x_cols[k] sense rhs (sense '<', '>' or '=')
// to the pending rows.  0 or 10001.
int pending_rows_add_one(GenconTranslate *t, int32_t n, const int32_t *cols, const double *vals,
                         char sense, double rhs);
// Appends one SOS of type 1 or 2 with n members (weights null: 0, 1, ...).
// 0 or 10001.
int gencon_add_sos(GenconTranslate *t, int32_t type, int32_t n, const int32_t *members,
                   const double *weights);

// Whether column j is binary-like: type 'B', or 'I' with both bounds in
// {0, 1}.
bool gencon_binary_like(const GenconTranslate *t, int32_t j);
// Whether column j is non-continuous.
bool gencon_is_integer(const GenconTranslate *t, int32_t j);

// The name of a constraint for messages: its name, or "[no name]".
const char *gencon_display_name(const GenConstr *gc);

// Read-only services over the applied general constraints: the data of one
// constraint copied into a caller's outputs (behind the KSMgetgenconstr*
// exports) or lent to the file writers and the expression code, the
// coefficient ranges of the statistics, the part of the model fingerprint,
// the element count presolve sizes its storage by, and the walk over the
// columns a constraint uses with the column marks built on it.
#pragma once

#include <cstdint>

struct GenConstr;
struct Model;
struct ModelData;

// The outputs of one general constraint; every member may be null and is
// then skipped.  A count is written whenever its pointer is given; an
// array is copied only when its pointer is given, the count is positive,
// and it is not the stored array itself, so that a caller can ask for the
// counts first and call again with arrays of that size.
struct GenConstrOutputs {
    int *resvar;     // MAX, MIN, ABS, AND, OR, NORM, NL; INDICATOR: binvar
    int *argvar;     // ABS; INDICATOR: binval
    int *nvars;      // operand or term count; NL: node count
    int *vars;       // operands or term columns
    double *constant;  // MAX, MIN: the constant; NORM: which
    double *coefs;     // INDICATOR: the term coefficients
    char *sense;
    double *rhs;
    int *opcode;  // NL: the expression arrays
    double *data;
    int *parent;
    int *xvar;
    int *yvar;
    int *npts;
    double *xpts;
    double *ypts;
    double *a;     // EXPA, LOGA, POW
    int *ncoef;    // POLY
    double *poly;  // POLY
};

// The data of the applied constraint `index` as the getter of `type` gives
// them: 10006 for an index outside 0 .. NumGenConstrs - 1, else as
// genconstr_get_data.
int genconstr_get_by_index(Model *model, int index, int type, const GenConstrOutputs *out);
// 10003 for a type above 18, and 10003 with "General constraint has type
// %d, but called get method for type %d" when the record has another type;
// else 0 with the outputs written.
int genconstr_get_data(Model *model, const GenConstr *gc, int type, const GenConstrOutputs *out);

// Lend the stored data of one applied constraint (valid until the next
// model update); every output may be null.  10005 when the model has no
// general constraints, the index is out of range or the type differs (any
// function type for genconstr_get_func).
int genconstr_get_nl(const Model *model, int index, int *resvar, int *nnodes,
                     const int32_t **opcode, const double **data, const int32_t **parent);
int genconstr_get_pwl(const Model *model, int index, int *xvar, int *yvar, int *npts,
                      const double **xpts, const double **ypts);
int genconstr_get_func(const Model *model, int index, int *xvar, int *yvar, double *a,
                       int *ncoef, const double **p, int *func_pieces, double *func_piece_length,
                       double *func_piece_error, double *func_piece_ratio, int *func_nonlinear);

// The name of applied constraint `index` as files and messages show it:
// the name with every ':' and ' ' replaced by '_', or "gen%d" with the
// index for a constraint without a name.  buffer holds at least
// GENCONSTR_NAME_BUFFER characters.  10002 for a null buffer and 10006
// for a bad index, both with "Failed to retrieve name for general
// constraint %d"; else 0.
constexpr int GENCONSTR_NAME_BUFFER = 256;
int genconstr_name_or_default(Model *model, int index, char *buffer);

// The (smallest, largest) magnitudes the coefficient statistics print for
// general constraints; an empty range is (1e100, 0).
struct GenConstrRange {
    double min;
    double max;
};
struct GenConstrCoefRanges {
    GenConstrRange pwl_x;     // middle points of PWL constraints (zeros count)
    GenConstrRange pwl_y;
    GenConstrRange max_con;   // finite non-zero MAX constants
    GenConstrRange min_con;   // finite non-zero MIN constants
    GenConstrRange ind_coef;  // non-zero INDICATOR coefficients
    GenConstrRange ind_rhs;   // non-zero INDICATOR right-hand sides
};
void genconstr_coef_ranges(const ModelData *data, GenConstrCoefRanges *out);

// Folds every applied general constraint, in index order, into the running
// hash of the model fingerprint.
void genconstr_fingerprint(const ModelData *data, uint64_t *hash);

// The number of elements over all general constraints: MAX, MIN, AND, OR,
// NORM and INDICATOR nvars + 1, NL nnodes + 1, POLY ncoef, ABS, PWL and the
// other function types 2, any other code 1.
int64_t genconstr_element_count(const ModelData *data);

// Column flag bits of the marks below.
enum : int32_t {
    COL_IN_GENCONSTR = 0x100,        // the column occurs in a general constraint
    COL_IN_GENCONSTR_MULTI = 0x200,  // it occurred again after it was first marked
};

// Marks the columns of one constraint in flags (indexed by column): the
// first column, then the operand or term columns (NL: the VARIABLE nodes in
// node order), then the second column; negative columns are skipped.  A
// column already marked gets COL_IN_GENCONSTR_MULTI; otherwise, when list
// is given, it is appended there and *count grows.  Other bits are kept.
void genconstr_mark_vars(const GenConstr *gc, int32_t *flags, int32_t *count, int32_t *list);
// genconstr_mark_vars without a list for every applied constraint, or for
// those whose entry of `selected` is non-zero.
void genconstrs_mark_vars(const Model *model, const char *selected, int32_t *flags);
// The distinct columns of constraint `index` in first-use order; flags is a
// zeroed scratch array and is zeroed again on return.
void genconstr_list_vars(const Model *model, int32_t *flags, int index, int32_t *count,
                         int32_t *list);

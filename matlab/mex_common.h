/*
 * Shared code of the Octave/MATLAB extension modules: the module frame
 * (environment per call, params structure, log and interrupt callbacks,
 * error reporting), the model-structure reader and builder and the writer
 * of model structures.  Every module links these sources unchanged; only
 * its mexFunction differs.
 */
#ifndef KSM_MEX_COMMON_H
#define KSM_MEX_COMMON_H

#include <stdint.h>

#include "mex.h"
#include "kestrum_c.h"

#define MEX_ID_BADINPUT "kestrum:BadInput"
#define MEX_ID_ERROR "kestrum:Error"

/* Calls a library routine and passes a nonzero code up unchanged. */
#define MEX_TRY(call)                \
  do {                               \
    int mex_rc_ = (call);            \
    if (mex_rc_) return mex_rc_;     \
  } while (0)
/* The same into code, jumping to a clean-up label. */
#define MEX_TRY_GOTO(code, call, label) \
  do {                                  \
    (code) = (call);                    \
    if (code) goto label;               \
  } while (0)

/* A name array: one pointer per element into one block of texts. */
struct MexNames {
  char **ptrs; /* one per element, null: no name */
  char *block; /* all texts of the array */
};


/* Option texts of function constraints: one pointer per element into one
 * block (the first pointer is the block), or null ptrs for none. */
struct MexOptions {
  char **ptrs;
};

/* The kinds of general constraints, in reading and adding order; this
 * order also numbers the constraints in the library model. */
enum MexGenconKind {
  MEX_GEN_MAX, MEX_GEN_MIN, MEX_GEN_ABS, MEX_GEN_AND, MEX_GEN_OR, MEX_GEN_NORM, MEX_GEN_NL,
  MEX_GEN_IND, MEX_GEN_PWL, MEX_GEN_POLY, MEX_GEN_EXPA, MEX_GEN_LOGA, MEX_GEN_POW, MEX_GEN_EXP,
  MEX_GEN_LOG, MEX_GEN_SIN, MEX_GEN_COS, MEX_GEN_TAN, MEX_GEN_LOGISTIC, MEX_NUM_GEN_KINDS
};

/* One general-constraint kind.  Which members a kind fills:
 *   max, min:  var1 resvar, list operands, dval constants (null: no 'con')
 *   abs:       var1 resvar, var2 argvar
 *   and, or:   var1 resvar, list operands
 *   norm:      var1 resvar, list operands, dval norm types
 *   nl:        var1 resvar, list opcodes with dlist data and plist parents
 *   indicator: var1 binvar, var2 binval, list term indices with dlist
 *              coefficients, sense, dval right-hand sides (null: none)
 *   pwl:       var1 xvar, var2 yvar, list counts with dlist x, dlist2 y
 *   poly:      var1 xvar, var2 yvar, list counts with dlist coefficients
 *   expa, loga, pow: var1 xvar, var2 yvar, dval a
 *   function kinds: var1 xvar, var2 yvar, options. */
struct MexGencon {
  int count;
  int *var1;
  int *var2;
  int *nlist;     /* entries of the element's list, per element */
  int *ilist;     /* concatenated int entries (may stay null for pwl, poly) */
  double *dlist;  /* concatenated double entries */
  double *dlist2; /* y points of pwl */
  int *plist;     /* parents of nl, concatenated */
  double *dval;
  char *sense;
  MexOptions options;
  MexNames names;
};

/* Expression trees of several elements, concatenated. */
struct MexNodes {
  int *counts; /* nodes per element */
  int *opcode;
  double *data;
  int *parent;
};

struct MexQuadcons {
  int count;
  int *qcount;
  int *qrow;
  int *qcol;
  double *qval;
  int *lcount;
  int *lind;
  double *lval;
  double *rhs;
  char *sense;
  MexNames names;
};

struct MexNlcons {
  int count;
  MexNodes nodes;
  char *sense;
  double *rhs;
  MexNames names;
};

struct MexSosData {
  int count;
  int nmembers;
  int *types;
  int *starts;
  int *members;
  double *weights;
};

struct MexPwlobj {
  int count;
  int *var;
  int *starts; /* count + 1 */
  double *x;
  double *y;
};

struct MexNlobj {
  int count; /* nodes */
  int *opcode;
  double *data;
  int *parent;
};

struct MexMultiobj {
  int count;
  const double **objn; /* borrowed vectors */
  double *con;
  int *priority;
  double *weight;
  double *abstol;
  double *reltol;
  MexNames names;
};

/* One optional per-element integer or double attribute array. */
struct MexAttrArray {
  int *ivals;
  const double *dvals;
  int borrowed; /* dvals points into the caller's array */
};

#define MEX_NUM_ATTR_ARRAYS 20

/* The converted model structure, indices 0-based.  Arrays come from the
 * host allocator; the values of A and Q, the objn vectors, pstart and
 * dstart point into the caller's arrays, and obj, rhs, lb, ub do so unless
 * their owned flag says they hold defaults. */
struct MexModelData {
  int m;
  int n;
  double *obj;
  char *modelname;
  int modelsense;
  double objcon;
  int64_t nnz;
  int *rowind;
  int64_t *colbeg;
  const double *vals;
  char *sense;
  double *rhs;
  double *lb;
  double *ub;
  char *vtype;
  int *vbasis;
  int *cbasis;
  int qnz;
  int *qrow;
  int *qcol;
  const double *qval;
  MexQuadcons quadcon;
  MexNlcons nlcon;
  MexSosData sos;
  MexPwlobj pwlobj;
  MexNlobj nlobj;
  MexNames varnames;
  MexNames constrnames;
  MexMultiobj multiobj;
  MexAttrArray attrs[MEX_NUM_ATTR_ARRAYS];
  int gencon_total;
  MexGencon gencon[MEX_NUM_GEN_KINDS];
  int owned_obj, owned_rhs, owned_lb, owned_ub;
};

/* Frame. */
void mex_set_log_enabled(int enabled);
/* The log switch, user data of the log callbacks. */
int *mex_log_flag(void);
void mex_raise(const char *id, const char *text); /* never returns */
void mex_raisef(const char *id, const char *format, ...); /* never returns */
void mex_create_env(KSMenv **envP, const mxArray *params);
int mex_params_field_count(const mxArray *params);
void mex_log_callback(const char *line, void *logdata);
int mex_interrupt_callback(KSMmodel *model, void *cbdata, int where, void *usrdata);
void mex_set_field(mxArray *s, const char *name, mxArray *value);
void mex_infinity_value(double *values, int64_t n);
mxArray *mex_new_sparse(int m, int nnz, const int *ind, const double *val);
int mex_is_struct_1x1(const mxArray *a);
/* The whole text of a char array, from the host allocator; null when the
 * array is not char or cannot be converted. */
char *mex_string_of(const mxArray *a);
/* Notes the message of a failure the modules detect themselves; the next
 * mex_format_error uses it in place of the library's message. */
void mex_note_error(const char *text);
/* Formats "Kestrum error %d: %s\n" for a failed call into buf. */
void mex_format_error(KSMenv *env, int code, char *buf, size_t size);
/* A failure the module noted itself, whose whole message the module wrote
 * into the message buffer (library codes are 0 or 10001 and above). */
#define MEX_NOTED_FAILURE (-1)
/* Frees the models (derived first) and the environment, then raises
 * kestrum:Error with buf when code is nonzero or a free failed.  With
 * MEX_NOTED_FAILURE buf already holds the message. */
void mex_finish(KSMenv *env, KSMmodel *derived, KSMmodel *model, int code, char *buf,
                size_t size, mxArray *pending);
/* Writes the warning text (with a newline) under id.  When the user made
 * the warning an error, the error is kept and a nonzero code returned: the
 * caller frees its models and environment (mex_finish, mex_create_env),
 * which then raise that error. */
int mex_warn(const char *id, const char *text);
/* Truncates a double toward zero into an int; raises kestrum:BadInput with
 * msg when the value is NaN or outside the 32-bit range. */
int mex_double_to_int(double v, const char *msg);
/* The same plus offset (-1 turns a 1-based index 0-based); the range is
 * checked after the offset is added. */
int mex_double_to_index(double v, int offset, const char *msg);

/* Model structure reader and builder. */
void mex_read_model(const mxArray *model, MexModelData **out);
int mex_build_model(KSMenv *env, MexModelData *data, KSMmodel **modelP);
void mex_model_data_free(MexModelData **dataP);
/* The optional attribute arrays of the record, in setting order: name,
 * kind ('i' int, else double) and length ('n', 'm', 's' SOS, 'q'
 * quadratic, 'l' nonlinear, 'g' general constraints). */
int mex_attr_length(const MexModelData *data, char length);
int mex_attr_count(void);
const char *mex_attr_name(int i, char *kind, char *length);

/* 0-based ints as a 1 x count (row set) or count x 1 double vector, each
 * value plus offset. */
mxArray *mex_new_double_vector(int count, int row, const int *values, int offset);
/* Triplets (t rows, columns, values) into the column starts (c + 1), rows
 * and values of a sparse matrix of c columns, keeping each column's order. */
void mex_triplets_to_columns(int c, int t, const int *rows, const int *cols, const double *vals,
                             mwIndex *jc, mwIndex *ir, double *pr);

/* Model structure output. */
int mex_model_to_struct(KSMenv *env, KSMmodel *model, mxArray **out);
int mex_genconstrs_to_struct(KSMmodel *model, mxArray *s, int n, int count);
/* mxFree of a pointer that may be null. */
void mex_free_if(void *p);

#endif

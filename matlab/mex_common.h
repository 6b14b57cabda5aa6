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

/* The converted model structure.  Arrays come from the host allocator;
 * values of A and Q point into the caller's arrays, and obj, rhs, lb, ub
 * do so unless their owned flag says they hold defaults. */
struct MexNames {
  char **ptrs; /* one per element, null: no name */
  char *block; /* all texts of the array */
};

struct MexGenconMax {
  int count;
  int *resvar;
  int *nvars;
  int *vars; /* concatenated, 0-based */
  double *con; /* null when the structure has no 'con' field */
  MexNames names;
};

struct MexGenconFunc {
  int count;
  int *xvar;
  int *yvar;
  MexNames names;
};

/* One optional per-element integer or double attribute array. */
struct MexAttrArray {
  int *ivals;
  const double *dvals;
  int borrowed; /* dvals points into the caller's array */
};

#define MEX_NUM_FUNC_KINDS 6
#define MEX_NUM_ATTR_ARRAYS 16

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
  double *start;
  MexNames varnames;
  MexNames constrnames;
  MexAttrArray attrs[MEX_NUM_ATTR_ARRAYS];
  int gencon_total;
  MexGenconMax genmax;
  MexGenconMax genmin;
  MexGenconFunc genfunc[MEX_NUM_FUNC_KINDS]; /* exp, log, sin, cos, tan, logistic */
  int gencon_counts[19];                      /* per kind, in reading order */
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
/* Frees the models (derived first) and the environment, then raises
 * kestrum:Error with buf when code is nonzero or a free failed. */
void mex_finish(KSMenv *env, KSMmodel *derived, KSMmodel *model, int code, char *buf,
                size_t size, mxArray *pending);
/* Truncates a double toward zero into an int; raises kestrum:BadInput with
 * msg when the value is NaN or outside the 32-bit range. */
int mex_double_to_int(double v, const char *msg);

/* Model structure reader and builder. */
void mex_read_model(const mxArray *model, MexModelData **out);
int mex_build_model(KSMenv *env, MexModelData *data, KSMmodel **modelP);
void mex_model_data_free(MexModelData **dataP);
/* The optional attribute arrays of the record, in setting order: name,
 * kind ('i' int, else double) and length ('n', 'm', 'g'). */
int mex_attr_count(void);
const char *mex_attr_name(int i, char *kind, char *length);

/* Model structure output. */
int mex_model_to_struct(KSMenv *env, KSMmodel *model, mxArray **out);

#endif

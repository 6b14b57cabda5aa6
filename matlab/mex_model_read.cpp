/*
 * Reading and checking a model structure into a MexModelData record.
 * Every fault raises kestrum:BadInput; the host releases what was taken
 * from its allocator when the error ends the call.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "mex_common.h"

#define MEX_UNDEFINED 1e101

static const mxArray *mex_field(const mxArray *s, int k, const char *name) {
  return mxGetField(s, k, name);
}

static int mex_is_dense_double(const mxArray *a) {
  return mxIsDouble(a) && !mxIsSparse(a) && !mxIsComplex(a);
}

/* Checks a dense double vector (label null: no check) of an expected
 * length (-1: any). */
static void mex_check_dense_vector(const mxArray *a, const char *label, int64_t length) {
  if (!label) return;
  if (!mex_is_dense_double(a)) mex_raisef(MEX_ID_BADINPUT, "%s must be a dense double vector", label);
  if (length >= 0 && (int64_t)mxGetNumberOfElements(a) != length)
    mex_raisef(MEX_ID_BADINPUT, "Incorrect size(%s)", label);
}

static int *mex_read_dense_vector(const mxArray *a, const char *label, int64_t length, int offset) {
  mex_check_dense_vector(a, label, length);
  char msg[256];
  snprintf(msg, sizeof msg, "%s must be a dense double vector", label);
  int64_t count = (int64_t)mxGetNumberOfElements(a);
  int *out = (int *)mxCalloc(count > 0 ? count : 1, sizeof(int));
  const double *v = mxGetPr(a);
  for (int64_t i = 0; i < count; i++) out[i] = mex_double_to_int(v[i], msg) + offset;
  return out;
}

/* A copy of a double vector with NaN replaced by the undefined value. */
static double *mex_copy_undefined(const mxArray *a, const char *label, int64_t length) {
  mex_check_dense_vector(a, label, length);
  double *out = (double *)mxMalloc((length > 0 ? length : 1) * sizeof(double));
  const double *v = mxGetPr(a);
  for (int64_t i = 0; i < length; i++) out[i] = isnan(v[i]) ? MEX_UNDEFINED : v[i];
  return out;
}

static double *mex_filled(int64_t count, double value) {
  double *out = (double *)mxMalloc((count > 0 ? count : 1) * sizeof(double));
  for (int64_t i = 0; i < count; i++) out[i] = value;
  return out;
}

static char *mex_chars(int64_t count, char value) {
  char *out = (char *)mxMalloc(count + 1);
  memset(out, value, count);
  out[count] = '\0';
  return out;
}

/* ---- Readers of one field of every element of a structure array ---- */

static void mex_check_struct_array(const mxArray *s, const char *label, int count,
                                   const char *const *fields) {
  if (!mxIsStruct(s) || mxGetNumberOfElements(s) == 0)
    mex_raisef(MEX_ID_BADINPUT, "'%s' must be a non-empty struct array.", label);
  for (int i = 0; i < count; i++)
    if (mxGetFieldNumber(s, fields[i]) < 0)
      mex_raisef(MEX_ID_BADINPUT, "'%s' is missing field '%s'", label, fields[i]);
}

static int mex_elem_is_scalar(const mxArray *v) {
  return v && mxIsDouble(v) && !mxIsComplex(v) && !mxIsSparse(v) && mxGetM(v) == 1 &&
         mxGetN(v) == 1;
}

/* Double 1x1 per element; an absent or empty element gives dflt when
 * optional is set.  Null when the structure has no such field. */
static double *mex_field_double_scalar(const mxArray *s, const char *label, const char *field,
                                       int optional, double dflt) {
  if (mxGetFieldNumber(s, field) < 0) return NULL;
  int count = (int)mxGetNumberOfElements(s);
  double *out = (double *)mxMalloc((count > 0 ? count : 1) * sizeof(double));
  for (int k = 0; k < count; k++) {
    const mxArray *v = mex_field(s, k, field);
    if ((!v || mxIsEmpty(v)) && optional) {
      out[k] = dflt;
      continue;
    }
    if (!mex_elem_is_scalar(v))
      mex_raisef(MEX_ID_BADINPUT, "%s(%d).%s must be a double scalar\n", label, k + 1, field);
    out[k] = mxGetScalar(v);
  }
  return out;
}

static int *mex_field_index_scalar(const mxArray *s, const char *label, const char *field,
                                   int offset, int optional, int dflt) {
  if (mxGetFieldNumber(s, field) < 0) return NULL;
  int count = (int)mxGetNumberOfElements(s);
  int *out = (int *)mxMalloc((count > 0 ? count : 1) * sizeof(int));
  char msg[256];
  for (int k = 0; k < count; k++) {
    const mxArray *v = mex_field(s, k, field);
    snprintf(msg, sizeof msg, "%s(%d).%s must be a double scalar\n", label, k + 1, field);
    if ((!v || mxIsEmpty(v)) && optional) {
      out[k] = dflt;
      continue;
    }
    if (!mex_elem_is_scalar(v)) mex_raise(MEX_ID_BADINPUT, msg);
    out[k] = mex_double_to_int(mxGetScalar(v), msg) + offset;
  }
  return out;
}

/* Index vectors of every element, concatenated; counts per element. */
static int *mex_field_index_vector(const mxArray *s, const char *label, const char *field,
                                   int offset, int **countsP) {
  int count = (int)mxGetNumberOfElements(s);
  int *counts = (int *)mxCalloc(count > 0 ? count : 1, sizeof(int));
  int64_t total = 0;
  char msg[256];
  for (int k = 0; k < count; k++) {
    const mxArray *v = mex_field(s, k, field);
    if (!v || mxIsEmpty(v)) continue;
    if (!mex_is_dense_double(v))
      mex_raisef(MEX_ID_BADINPUT, "%s(%d).%s must be a double vector\n", label, k + 1, field);
    total += (int64_t)mxGetNumberOfElements(v);
  }
  if (total > 2147483647) mex_raisef(MEX_ID_BADINPUT, "%s.%s not representable", label, field);
  int *out = (int *)mxMalloc((total > 0 ? total : 1) * sizeof(int));
  int64_t pos = 0;
  for (int k = 0; k < count; k++) {
    const mxArray *v = mex_field(s, k, field);
    if (!v || mxIsEmpty(v)) continue;
    snprintf(msg, sizeof msg, "%s(%d).%s must be a double vector\n", label, k + 1, field);
    int64_t len = (int64_t)mxGetNumberOfElements(v);
    const double *d = mxGetPr(v);
    for (int64_t i = 0; i < len; i++) out[pos++] = mex_double_to_int(d[i], msg) + offset;
    counts[k] = (int)len;
  }
  *countsP = counts;
  return out;
}

/* Names of every element in one block; null pointers for absent names. */
static void mex_field_string(const mxArray *s, const char *label, const char *field,
                             MexNames *names) {
  names->ptrs = NULL;
  names->block = NULL;
  if (mxGetFieldNumber(s, field) < 0) return;
  int count = (int)mxGetNumberOfElements(s);
  size_t total = 0;
  for (int k = 0; k < count; k++) {
    const mxArray *v = mex_field(s, k, field);
    if (!v || mxIsEmpty(v)) continue;
    if (!mxIsChar(v))
      mex_raisef(MEX_ID_BADINPUT, "%s(%d).%s must be a char array\n", label, k + 1, field);
  }
  char **texts = (char **)mxCalloc(count > 0 ? count : 1, sizeof(char *));
  for (int k = 0; k < count; k++) {
    const mxArray *v = mex_field(s, k, field);
    if (!v || mxIsEmpty(v)) continue;
    texts[k] = mex_string_of(v);
    if (!texts[k]) mex_raisef(MEX_ID_BADINPUT, "%s(%d).%s must be a char array\n", label, k + 1, field);
    total += strlen(texts[k]) + 1;
  }
  names->block = (char *)mxMalloc(total > 0 ? total : 1);
  names->ptrs = (char **)mxCalloc(count > 0 ? count : 1, sizeof(char *));
  size_t pos = 0;
  for (int k = 0; k < count; k++) {
    if (!texts[k]) continue;
    size_t len = strlen(texts[k]) + 1;
    memcpy(names->block + pos, texts[k], len);
    names->ptrs[k] = names->block + pos;
    pos += len;
    mxFree(texts[k]);
  }
  mxFree(texts);
}

static void mex_names_free(MexNames *names) {
  if (names->block) mxFree(names->block);
  if (names->ptrs) mxFree(names->ptrs);
  names->block = NULL;
  names->ptrs = NULL;
}

/* varnames / constrnames: a cell array of count char arrays. */
static void mex_read_name_cells(const mxArray *a, const char *label, int count, MexNames *names) {
  names->ptrs = (char **)mxCalloc(count > 0 ? count : 1, sizeof(char *));
  names->block = NULL;
  if (!a) return;
  if (!mxIsCell(a)) mex_raisef(MEX_ID_BADINPUT, "model.%s must be a cell array of strings", label);
  if ((int64_t)mxGetNumberOfElements(a) != count)
    mex_raisef(MEX_ID_BADINPUT, "Incorrect size(model.%s)", label);
  char **texts = (char **)mxCalloc(count > 0 ? count : 1, sizeof(char *));
  size_t total = 0;
  for (int k = 0; k < count; k++) {
    const mxArray *c = mxGetCell(a, k);
    char *t = (c && mxIsChar(c)) ? (mxIsEmpty(c) ? NULL : mex_string_of(c)) : NULL;
    if (!c || !mxIsChar(c) || (!mxIsEmpty(c) && !t))
      mex_raisef(MEX_ID_BADINPUT, "model.%s{%d} must be of type char", label, k + 1);
    texts[k] = t;
    total += (t ? strlen(t) : 0) + 1;
  }
  names->block = (char *)mxMalloc(total > 0 ? total : 1);
  size_t pos = 0;
  for (int k = 0; k < count; k++) {
    size_t len = texts[k] ? strlen(texts[k]) : 0;
    if (len) memcpy(names->block + pos, texts[k], len);
    names->block[pos + len] = '\0';
    names->ptrs[k] = names->block + pos;
    pos += len + 1;
    if (texts[k]) mxFree(texts[k]);
  }
  mxFree(texts);
}

/* A sparse matrix's row indices (int32) and column starts (int64). */
static void mex_read_sparse(const mxArray *a, const char *label, int **rowsP, int64_t **begP,
                            int64_t *nnzP) {
  int64_t n = (int64_t)mxGetN(a);
  const mwIndex *jc = mxGetJc(a);
  const mwIndex *ir = mxGetIr(a);
  int64_t nnz = (int64_t)jc[n];
  int64_t *beg = (int64_t *)mxMalloc((n + 1) * sizeof(int64_t));
  for (int64_t j = 0; j <= n; j++) {
    if (jc[j] >= 2147483647) mex_raisef(MEX_ID_BADINPUT, "%s not representable", label);
    beg[j] = (int64_t)jc[j];
  }
  int *rows = (int *)mxMalloc((nnz > 0 ? nnz : 1) * sizeof(int));
  for (int64_t k = 0; k < nnz; k++) {
    if (ir[k] >= 2147483647) mex_raisef(MEX_ID_BADINPUT, "%s not representable", label);
    rows[k] = (int)ir[k];
  }
  *rowsP = rows;
  *begP = beg;
  *nnzP = nnz;
}

/* ---- General constraints ---- */

static const char *const mex_gencon_fields[19] = {
    "genconmax", "genconmin", "genconabs",  "genconand",  "genconor",   "genconnorm", "genconnl",
    "genconind", "genconpwl", "genconpoly", "genconexpa", "genconloga", "genconpow",  "genconexp",
    "genconlog", "genconsin", "genconcos",  "gencontan",  "genconlogistic"};

static void mex_read_gencon_max(const mxArray *s, const char *field, double dflt,
                                MexGenconMax *g) {
  char label[64];
  snprintf(label, sizeof label, "model.%s", field);
  if (!mxIsStruct(s) || mxGetNumberOfElements(s) == 0)
    mex_raisef(MEX_ID_BADINPUT, "%s must be a non-empty struct array.", label);
  if (mxGetFieldNumber(s, "resvar") < 0 || mxGetFieldNumber(s, "vars") < 0)
    mex_raisef(MEX_ID_BADINPUT, "%s must have fields resvar and vars", label);
  g->count = (int)mxGetNumberOfElements(s);
  g->resvar = mex_field_index_scalar(s, field, "resvar", -1, 0, 0);
  g->vars = mex_field_index_vector(s, field, "vars", -1, &g->nvars);
  g->con = mex_field_double_scalar(s, field, "con", 1, dflt);
  mex_field_string(s, field, "name", &g->names);
}

static void mex_read_gencon_func(const mxArray *s, const char *field, MexGenconFunc *g) {
  static const char *const req[2] = {"xvar", "yvar"};
  char label[64];
  snprintf(label, sizeof label, "model.%s", field);
  mex_check_struct_array(s, label, 2, req);
  static const char *const options[5] = {"funcpieces", "funcpiecelength", "funcpieceerror",
                                         "funcpieceratio", "funcnonlinear"};
  for (int i = 0; i < 5; i++)
    if (mxGetFieldNumber(s, options[i]) >= 0)
      mex_raisef(MEX_ID_BADINPUT, "%s.%s is not supported by this build", label, options[i]);
  g->count = (int)mxGetNumberOfElements(s);
  g->xvar = mex_field_index_scalar(s, field, "xvar", -1, 0, 0);
  g->yvar = mex_field_index_scalar(s, field, "yvar", -1, 0, 0);
  mex_field_string(s, field, "name", &g->names);
}

/* ---- Attribute arrays set after the build ---- */

struct MexAttrDef {
  const char *field; /* model.<field> */
  const char *attr;
  char length;       /* 'n' variables, 'm' constraints, 'g' general constraints */
  char kind;         /* 'i' int, 'd' double copied (NaN: undefined), 'b' double borrowed */
};

static const MexAttrDef mex_attr_defs[] = {
    {"start", "Start", 'n', 'd'},
    {"lazy", "Lazy", 'm', 'i'},
    {"pstart", "PStart", 'n', 'b'},
    {"dstart", "DStart", 'm', 'b'},
    {"branchpriority", "BranchPriority", 'n', 'i'},
    {"partition", "Partition", 'n', 'i'},
    {"varhintval", "VarHintVal", 'n', 'd'},
    {"varhintpri", "VarHintPri", 'n', 'i'},
    {"poolignore", "PoolIgnore", 'n', 'i'},
    {"iislbforce", "IISLBForce", 'n', 'i'},
    {"iisubforce", "IISUBForce", 'n', 'i'},
    {"iisconstrforce", "IISConstrForce", 'm', 'i'},
    {"iisgenconstrforce", "IISGenConstrForce", 'g', 'i'},
};
static const int mex_num_attr_defs = (int)(sizeof mex_attr_defs / sizeof mex_attr_defs[0]);
static const int mex_attrs_before_gencons = 8;

static void mex_read_attr(const mxArray *model, MexModelData *d, int i) {
  const MexAttrDef *def = &mex_attr_defs[i];
  const mxArray *a = mxGetField(model, 0, def->field);
  if (!a) return;
  char label[64];
  snprintf(label, sizeof label, "model.%s", def->field);
  int64_t len = def->length == 'n' ? d->n : def->length == 'm' ? d->m : d->gencon_total;
  if (def->kind == 'i') {
    d->attrs[i].ivals = mex_read_dense_vector(a, label, len, 0);
  } else if (def->kind == 'd') {
    d->attrs[i].dvals = mex_copy_undefined(a, label, len);
  } else {
    mex_check_dense_vector(a, label, len);
    d->attrs[i].dvals = mxGetPr(a);
    d->attrs[i].borrowed = 1;
  }
}

/* Fields this build does not read: a model that uses them is refused
 * rather than solved without them. */
static const char *const mex_unsupported_fields[] = {
    "multiobj", "quadcon", "nlcon", "sos", "pwlobj", "nlobj", "genconabs", "genconand",
    "genconor", "genconnorm", "genconnl", "genconind", "genconpwl", "genconpoly", "genconexpa",
    "genconloga", "genconpow", "iissosforce", "iisqconstrforce", "iisnlconstrforce"};

void mex_read_model(const mxArray *model, MexModelData **out) {
  MexModelData *d = (MexModelData *)mxCalloc(1, sizeof(MexModelData));
  const mxArray *A = mxGetField(model, 0, "A");
  if (!A) mex_raise(MEX_ID_BADINPUT, "model must have a field 'A'");
  if (!mxIsDouble(A) || !mxIsSparse(A) || mxIsComplex(A))
    mex_raise(MEX_ID_BADINPUT, "model.A must be a sparse double real matrix");
  const mxArray *obj = mxGetField(model, 0, "obj");
  const mxArray *multiobj = mxGetField(model, 0, "multiobj");
  if (obj && multiobj) mex_raise(MEX_ID_BADINPUT, "Both model.obj and model.multiobj given");
  if (mxGetField(model, 0, "objcon") && multiobj)
    mex_raise(MEX_ID_BADINPUT, "Both model.objcon and model.multiobj given");
  for (size_t i = 0; i < sizeof mex_unsupported_fields / sizeof mex_unsupported_fields[0]; i++) {
    const mxArray *f = mxGetField(model, 0, mex_unsupported_fields[i]);
    if (f && !mxIsEmpty(f))
      mex_raisef(MEX_ID_BADINPUT, "model.%s is not supported by this build",
                 mex_unsupported_fields[i]);
  }
  if ((int64_t)mxGetM(A) > 2147483647 || (int64_t)mxGetN(A) > 2147483647)
    mex_raise(MEX_ID_BADINPUT, "model.A not representable");
  int m = (int)mxGetM(A), n = (int)mxGetN(A);
  d->m = m;
  d->n = n;

  if (!obj) {
    d->obj = mex_filled(n, 0.0);
    d->owned_obj = 1;
  } else {
    if (!mex_is_dense_double(obj)) mex_raise(MEX_ID_BADINPUT, "model.obj must be a dense double vector");
    if ((int64_t)mxGetNumberOfElements(obj) != n) mex_raise(MEX_ID_BADINPUT, "Incorrect size(model.obj)");
    d->obj = mxGetPr(obj);
  }

  const mxArray *sense = mxGetField(model, 0, "sense");
  if (!sense) {
    d->sense = mex_chars(m, '<');
  } else {
    if (!mxIsChar(sense)) mex_raise(MEX_ID_BADINPUT, "model.sense must be a char vector");
    int64_t len = (int64_t)mxGetNumberOfElements(sense);
    if (len != 1 && len != m) mex_raise(MEX_ID_BADINPUT, "Incorrect size(model.sense)");
    const mxChar *c = mxGetChars(sense);
    if (len == 1) {
      if (c[0] < '<' || c[0] > '>') mex_raise(MEX_ID_BADINPUT, "model.sense is not '<', '=', or '>'");
      d->sense = mex_chars(m, (char)c[0]);
    } else {
      d->sense = mex_chars(m, '<');
      for (int i = 0; i < m; i++) {
        if (c[i] < '<' || c[i] > '>')
          mex_raisef(MEX_ID_BADINPUT, "model.sense(%d) = %c is not '<','=','>'", i + 1,
                     (char)c[i]);
        d->sense[i] = (char)c[i];
      }
    }
  }

  struct { const char *name; int64_t len; double dflt; double **dst; int *owned; } vecs[3] = {
      {"rhs", m, 0.0, &d->rhs, &d->owned_rhs},
      {"lb", n, 0.0, &d->lb, &d->owned_lb},
      {"ub", n, 1e100, &d->ub, &d->owned_ub}};
  for (int i = 0; i < 3; i++) {
    const mxArray *v = mxGetField(model, 0, vecs[i].name);
    char label[32];
    snprintf(label, sizeof label, "model.%s", vecs[i].name);
    if (!v) {
      *vecs[i].dst = mex_filled(vecs[i].len, vecs[i].dflt);
      *vecs[i].owned = 1;
    } else {
      mex_check_dense_vector(v, label, vecs[i].len);
      *vecs[i].dst = mxGetPr(v);
    }
  }

  const mxArray *vbasis = mxGetField(model, 0, "vbasis");
  if (vbasis) d->vbasis = mex_read_dense_vector(vbasis, "model.vbasis", n, 0);
  const mxArray *cbasis = mxGetField(model, 0, "cbasis");
  if (cbasis) d->cbasis = mex_read_dense_vector(cbasis, "model.cbasis", m, 0);

  const mxArray *vtype = mxGetField(model, 0, "vtype");
  if (!vtype) {
    d->vtype = mex_chars(n, 'C');
  } else {
    if (!mxIsChar(vtype)) mex_raise(MEX_ID_BADINPUT, "model.vtype must be of type char");
    int64_t len = (int64_t)mxGetNumberOfElements(vtype);
    const mxChar *c = mxGetChars(vtype);
    if (len == 1) {
      d->vtype = mex_chars(n, (char)c[0]);
    } else if (len == n) {
      d->vtype = mex_chars(n, 'C');
      for (int j = 0; j < n; j++) d->vtype[j] = (char)c[j];
    } else {
      mex_raise(MEX_ID_BADINPUT, "Incorrect size(model.vtype)");
    }
  }

  const mxArray *name = mxGetField(model, 0, "modelname");
  if (!name) {
    d->modelname = mex_chars(0, 0);
    d->modelname = (char *)mxRealloc(d->modelname, 7);
    memcpy(d->modelname, "matlab", 7);
  } else {
    if (!mxIsChar(name)) mex_raise(MEX_ID_BADINPUT, "model.modelname must be of type char");
    d->modelname = mex_string_of(name);
    if (!d->modelname) mex_raise(MEX_ID_BADINPUT, "model.modelname must be of type char");
  }

  d->modelsense = 1;
  const mxArray *ms = mxGetField(model, 0, "modelsense");
  if (ms) {
    if (!mxIsChar(ms)) mex_raise(MEX_ID_BADINPUT, "model.modelsense must be of type char");
    char buf[4] = {0, 0, 0, 0};
    const mxChar *c = mxGetChars(ms);
    int64_t len = (int64_t)mxGetNumberOfElements(ms);
    for (int i = 0; i < 3 && i < len; i++) buf[i] = (char)c[i];
    if (!strcmp(buf, "max") || !strcmp(buf, "Max") || !strcmp(buf, "MAX")) d->modelsense = -1;
  }

  /* An objective constant is one number: an empty value is refused rather
   * than read past. */
  const mxArray *objcon = mxGetField(model, 0, "objcon");
  if (objcon) {
    if (!mex_is_dense_double(objcon) || mxGetNumberOfElements(objcon) != 1)
      mex_raise(MEX_ID_BADINPUT, "model.objcon must be a double scalar");
    d->objcon = mxGetPr(objcon)[0];
  }

  mex_read_sparse(A, "model.A", &d->rowind, &d->colbeg, &d->nnz);
  d->vals = mxGetPr(A);

  const mxArray *Q = mxGetField(model, 0, "Q");
  if (Q) {
    if (!mxIsDouble(Q) || !mxIsSparse(Q) || mxIsComplex(Q))
      mex_raise(MEX_ID_BADINPUT, "model.Q must be a sparse double matrix");
    if ((int64_t)mxGetM(Q) != n || (int64_t)mxGetN(Q) != n)
      mex_raise(MEX_ID_BADINPUT, "Incorrect size(model.Q)");
    int64_t *beg = NULL, qnz = 0;
    mex_read_sparse(Q, "model.Q", &d->qrow, &beg, &qnz);
    d->qnz = (int)qnz;
    d->qcol = (int *)mxMalloc((qnz > 0 ? qnz : 1) * sizeof(int));
    for (int j = 0; j < n; j++)
      for (int64_t k = beg[j]; k < beg[j + 1]; k++) d->qcol[k] = j;
    mxFree(beg);
    d->qval = mxGetPr(Q);
  }

  mex_read_attr(model, d, 0); /* start */
  mex_read_name_cells(mxGetField(model, 0, "varnames"), "varnames", n, &d->varnames);
  mex_read_name_cells(mxGetField(model, 0, "constrnames"), "constrnames", m, &d->constrnames);
  for (int i = 1; i < mex_attrs_before_gencons; i++) mex_read_attr(model, d, i);

  static const char *const func_fields[MEX_NUM_FUNC_KINDS] = {
      "genconexp", "genconlog", "genconsin", "genconcos", "gencontan", "genconlogistic"};
  const mxArray *g = mxGetField(model, 0, "genconmax");
  if (g) mex_read_gencon_max(g, "genconmax", -mxGetInf(), &d->genmax);
  g = mxGetField(model, 0, "genconmin");
  if (g) mex_read_gencon_max(g, "genconmin", mxGetInf(), &d->genmin);
  for (int k = 0; k < MEX_NUM_FUNC_KINDS; k++) {
    g = mxGetField(model, 0, func_fields[k]);
    if (g) mex_read_gencon_func(g, func_fields[k], &d->genfunc[k]);
  }
  d->gencon_counts[0] = d->genmax.count;
  d->gencon_counts[1] = d->genmin.count;
  for (int k = 0; k < MEX_NUM_FUNC_KINDS; k++) d->gencon_counts[13 + k] = d->genfunc[k].count;
  for (int k = 0; k < 19; k++) d->gencon_total += d->gencon_counts[k];
  (void)mex_gencon_fields;

  for (int i = mex_attrs_before_gencons; i < mex_num_attr_defs; i++) mex_read_attr(model, d, i);
  *out = d;
}

static void mex_free_if(void *p) {
  if (p) mxFree(p);
}

static void mex_gencon_max_free(MexGenconMax *g) {
  mex_free_if(g->resvar);
  mex_free_if(g->nvars);
  mex_free_if(g->vars);
  mex_free_if(g->con);
  mex_names_free(&g->names);
}

void mex_model_data_free(MexModelData **dataP) {
  MexModelData *d = *dataP;
  if (!d) return;
  if (d->owned_obj) mxFree(d->obj);
  if (d->owned_rhs) mxFree(d->rhs);
  if (d->owned_lb) mxFree(d->lb);
  if (d->owned_ub) mxFree(d->ub);
  mex_free_if(d->modelname);
  mex_free_if(d->rowind);
  mex_free_if(d->colbeg);
  mex_free_if(d->sense);
  mex_free_if(d->vtype);
  mex_free_if(d->vbasis);
  mex_free_if(d->cbasis);
  mex_free_if(d->qrow);
  mex_free_if(d->qcol);
  mex_names_free(&d->varnames);
  mex_names_free(&d->constrnames);
  for (int i = 0; i < MEX_NUM_ATTR_ARRAYS; i++) {
    mex_free_if(d->attrs[i].ivals);
    if (!d->attrs[i].borrowed) mex_free_if((void *)d->attrs[i].dvals);
  }
  mex_gencon_max_free(&d->genmax);
  mex_gencon_max_free(&d->genmin);
  for (int k = 0; k < MEX_NUM_FUNC_KINDS; k++) {
    mex_free_if(d->genfunc[k].xvar);
    mex_free_if(d->genfunc[k].yvar);
    mex_names_free(&d->genfunc[k].names);
  }
  mxFree(d);
  *dataP = NULL;
}

/* Used by the builder: the attribute definitions in setting order. */
int mex_attr_count(void) { return mex_num_attr_defs; }
const char *mex_attr_name(int i, char *kind, char *length) {
  *kind = mex_attr_defs[i].kind;
  *length = mex_attr_defs[i].length;
  return mex_attr_defs[i].attr;
}

/*
 * A library model back into a model structure: 1-based indices, column
 * vectors, infinite bounds as Inf.
 */
#include <string.h>

#include "mex_common.h"

static mxArray *mex_column(int64_t n) { return mxCreateDoubleMatrix(n, 1, mxREAL); }

/* Bounds at or beyond 1e30 are infinite to the library, and its file
 * readers store an absent bound that way: they come back as Inf. */
static void mex_bound_value(double *values, int64_t n) {
  for (int64_t i = 0; i < n; i++) {
    if (values[i] <= -1e30) values[i] = -mxGetInf();
    else if (values[i] >= 1e30) values[i] = mxGetInf();
  }
}

/* A double attribute array as an n x 1 column; mapped 1: library
 * infinities become Inf, mapped 2: infinite bounds become Inf. */
static int mex_dbl_column(KSMmodel *model, const char *attr, int n, int mapped, mxArray **out) {
  mxArray *a = mex_column(n);
  int code = n > 0 ? KSMgetdblattrarray(model, attr, 0, n, mxGetPr(a)) : 0;
  if (code) {
    mxDestroyArray(a);
    return code;
  }
  if (mapped == 1) mex_infinity_value(mxGetPr(a), n);
  if (mapped == 2) mex_bound_value(mxGetPr(a), n);
  *out = a;
  return 0;
}

/* A char attribute array as an n x 1 char column. */
static int mex_char_column(KSMmodel *model, const char *attr, int n, mxArray **out) {
  char *buf = (char *)mxMalloc(n + 1);
  int code = n > 0 ? KSMgetcharattrarray(model, attr, 0, n, buf) : 0;
  if (code) {
    mxFree(buf);
    return code;
  }
  buf[n] = '\0';
  mxArray *s = mxCreateString(buf);
  mxFree(buf);
  mxSetM(s, n);
  mxSetN(s, n > 0 ? 1 : 0);
  *out = s;
  return 0;
}

static int mex_name_cells(KSMmodel *model, const char *attr, int n, mxArray **out) {
  char **names = (char **)mxCalloc(n > 0 ? n : 1, sizeof(char *));
  int code = n > 0 ? KSMgetstrattrarray(model, attr, 0, n, names) : 0;
  if (code) {
    mxFree(names);
    return code;
  }
  mxArray *c = mxCreateCellMatrix(n, 1);
  for (int i = 0; i < n; i++) mxSetCell(c, i, mxCreateString(names[i] ? names[i] : ""));
  mxFree(names);
  *out = c;
  return 0;
}

static int mex_matrix_a(KSMmodel *model, int m, int n, mxArray **out) {
  size_t nnz = 0;
  if (n > 0) MEX_TRY(KSMXgetvars(model, &nnz, NULL, NULL, NULL, 0, n));
  mxArray *a = mxCreateSparse(m, n, nnz > 0 ? nnz : 1, mxREAL);
  if (n > 0) {
    size_t *beg = (size_t *)mxMalloc((n + 1) * sizeof(size_t));
    int *ind = (int *)mxMalloc((nnz > 0 ? nnz : 1) * sizeof(int));
    int code = KSMXgetvars(model, &nnz, beg, ind, mxGetPr(a), 0, n);
    if (code) {
      mxFree(beg);
      mxFree(ind);
      mxDestroyArray(a);
      return code;
    }
    mwIndex *jc = mxGetJc(a);
    mwIndex *ir = mxGetIr(a);
    for (int j = 0; j < n; j++) jc[j] = beg[j];
    jc[n] = nnz;
    for (size_t k = 0; k < nnz; k++) ir[k] = ind[k];
    mxFree(beg);
    mxFree(ind);
  }
  *out = a;
  return 0;
}

static int mex_matrix_q(KSMmodel *model, int n, int qnz, mxArray **out) {
  int *row = (int *)mxMalloc(qnz * sizeof(int));
  int *col = (int *)mxMalloc(qnz * sizeof(int));
  double *val = (double *)mxMalloc(qnz * sizeof(double));
  int count = qnz;
  int code = KSMgetq(model, &count, row, col, val);
  if (code) {
    mxFree(row);
    mxFree(col);
    mxFree(val);
    return code;
  }
  /* Triplets into columns: entries of one column keep their order. */
  mxArray *q = mxCreateSparse(n, n, count > 0 ? count : 1, mxREAL);
  mwIndex *jc = mxGetJc(q);
  mwIndex *ir = mxGetIr(q);
  double *pr = mxGetPr(q);
  for (int j = 0; j <= n; j++) jc[j] = 0;
  for (int k = 0; k < count; k++) jc[col[k] + 1]++;
  for (int j = 0; j < n; j++) jc[j + 1] += jc[j];
  mwIndex *next = (mwIndex *)mxMalloc((n > 0 ? n : 1) * sizeof(mwIndex));
  for (int j = 0; j < n; j++) next[j] = jc[j];
  for (int k = 0; k < count; k++) {
    mwIndex p = next[col[k]]++;
    ir[p] = row[k];
    pr[p] = val[k];
  }
  mxFree(next);
  mxFree(row);
  mxFree(col);
  mxFree(val);
  *out = q;
  return 0;
}

/* Everything but the matrix and the vectors: what this build cannot write
 * back is refused rather than dropped. */
static int mex_check_writable(KSMmodel *model, int *unsupported) {
  static const char *const counts[] = {"NumQConstrs", "NumNLConstrs", "NumSOS", "NumPWLObjVars",
                                       "NumGenConstrs", "IsMultiObj"};
  *unsupported = 0;
  for (size_t i = 0; i < sizeof counts / sizeof counts[0]; i++) {
    int v = 0;
    MEX_TRY(KSMgetintattr(model, counts[i], &v));
    if (v > 0) *unsupported = 1;
  }
  return 0;
}

int mex_model_to_struct(KSMenv *env, KSMmodel *model, mxArray **out) {
  (void)env;
  int n = 0, m = 0, sense = 1, qnz = 0, unsupported = 0, code = 0;
  mxArray *s = mxCreateStructMatrix(1, 1, 0, NULL);
  mxArray *f = NULL;
  double objcon = 0;
  char *name = NULL;
  MEX_TRY_GOTO(code, KSMgetintattr(model, "NumVars", &n), fail);
  MEX_TRY_GOTO(code, KSMgetintattr(model, "NumConstrs", &m), fail);
  MEX_TRY_GOTO(code, mex_check_writable(model, &unsupported), fail);
  if (unsupported) {
    mex_note_error("model has parts that cannot be returned as a model structure by this build");
    code = KSM_ERROR_NOT_SUPPORTED;
    goto fail;
  }
  MEX_TRY_GOTO(code, mex_matrix_a(model, m, n, &f), fail);
  mex_set_field(s, "A", f);
  MEX_TRY_GOTO(code, mex_dbl_column(model, "Obj", n, 0, &f), fail);
  mex_set_field(s, "obj", f);
  MEX_TRY_GOTO(code, KSMgetdblattr(model, "ObjCon", &objcon), fail);
  if (objcon != 0) mex_set_field(s, "objcon", mxCreateDoubleScalar(objcon));
  MEX_TRY_GOTO(code, mex_char_column(model, "Sense", m, &f), fail);
  mex_set_field(s, "sense", f);
  MEX_TRY_GOTO(code, mex_dbl_column(model, "RHS", m, 0, &f), fail);
  mex_set_field(s, "rhs", f);
  MEX_TRY_GOTO(code, mex_dbl_column(model, "LB", n, 2, &f), fail);
  mex_set_field(s, "lb", f);
  MEX_TRY_GOTO(code, mex_dbl_column(model, "UB", n, 2, &f), fail);
  mex_set_field(s, "ub", f);
  MEX_TRY_GOTO(code, mex_char_column(model, "VType", n, &f), fail);
  mex_set_field(s, "vtype", f);
  MEX_TRY_GOTO(code, KSMgetintattr(model, "ModelSense", &sense), fail);
  if (sense != 1) mex_set_field(s, "modelsense", mxCreateString("max"));
  MEX_TRY_GOTO(code, KSMgetstrattr(model, "ModelName", &name), fail);
  if (name && name[0]) mex_set_field(s, "modelname", mxCreateString(name));
  MEX_TRY_GOTO(code, KSMgetintattr(model, "NumQNZs", &qnz), fail);
  if (qnz > 0) {
    MEX_TRY_GOTO(code, mex_matrix_q(model, n, qnz, &f), fail);
    mex_set_field(s, "Q", f);
  }
  MEX_TRY_GOTO(code, mex_name_cells(model, "VarName", n, &f), fail);
  mex_set_field(s, "varnames", f);
  MEX_TRY_GOTO(code, mex_name_cells(model, "ConstrName", m, &f), fail);
  mex_set_field(s, "constrnames", f);
  if (m > 0) {
    int *lazy = (int *)mxCalloc(m, sizeof(int));
    code = KSMgetintattrarray(model, "Lazy", 0, m, lazy);
    if (code) {
      mxFree(lazy);
      goto fail;
    }
    int64_t sum = 0;
    for (int i = 0; i < m; i++) sum += lazy[i];
    if (sum != 0) {
      f = mex_column(m);
      for (int i = 0; i < m; i++) mxGetPr(f)[i] = lazy[i];
      mex_set_field(s, "lazy", f);
    }
    mxFree(lazy);
  }
  *out = s;
  return 0;
fail:
  mxDestroyArray(s);
  return code;
}

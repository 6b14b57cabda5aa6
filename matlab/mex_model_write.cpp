/*
 * A library model back into a model structure: 1-based indices, column
 * vectors, infinite bounds as Inf.
 */
#include <stdio.h>
#include <string.h>

#include "mex_common.h"

// Reads a library model through attribute and query calls and builds the matching MATLAB struct.
// mex_model_to_struct drives the work: it asks for the sizes, then adds fields to one struct with
// the help of a function per model part. The helpers report a library error code, 0 meaning
// success, so a failure unwinds to one place that destroys the partly built struct. Parts of
// varying length are queried twice, first with null arrays for the length and then to fill
// buffers. Indices stored as plain doubles gain one, while sparse matrices keep MATLAB's internal
// 0-based form.
static mxArray *mex_column(int64_t n) { return mxCreateDoubleMatrix(n, 1, mxREAL); }

/* Bounds at or beyond 1e30 are infinite to the library, and its file
 * readers store an absent bound that way: they come back as Inf. */
static void mex_bound_value(double *values, int64_t n) {
  for (int64_t i = 0; i < n; i++) {
    // The limits themselves count as infinite: -1e30 becomes -Inf and 2e30 becomes Inf, while
    // 9.9e29 passes through. A NaN fails both comparisons and stays as it is.
    if (values[i] <= -1e30) values[i] = -mxGetInf();
    else if (values[i] >= 1e30) values[i] = mxGetInf();
  }
}

/* A double attribute array as an n x 1 column; mapped 1: library
 * infinities become Inf, mapped 2: infinite bounds become Inf. */
static int mex_dbl_column(KSMmodel *model, const char *attr, int n, int mapped, mxArray **out) {
  mxArray *a = mex_column(n);
  // With n == 0 the library is not called and the result is an empty 0 x 1 column. The values land
  // directly in the array's own storage, so no copy is needed.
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
  // One extra byte holds the terminator that mxCreateString needs; the library call is only asked
  // for n characters.
  char *buf = (char *)mxMalloc(n + 1);
  int code = n > 0 ? KSMgetcharattrarray(model, attr, 0, n, buf) : 0;
  if (code) {
    mxFree(buf);
    return code;
  }
  buf[n] = '\0';
  mxArray *s = mxCreateString(buf);
  mxFree(buf);
  // mxCreateString makes a 1 x n row. Swapping the dimensions turns it into a column without
  // moving data, because the element count stays n; for n == 0 the result is 0 x 0.
  mxSetM(s, n);
  mxSetN(s, n > 0 ? 1 : 0);
  *out = s;
  return 0;
}

// Returns a string attribute array as an n x 1 cell column. Only the pointer array is allocated
// and freed here; mxCreateString copies the text, so the cells do not depend on the library's
// strings afterwards.
static int mex_name_cells(KSMmodel *model, const char *attr, int n, mxArray **out) {
  char **names = (char **)mxCalloc(n > 0 ? n : 1, sizeof(char *));
  int code = n > 0 ? KSMgetstrattrarray(model, attr, 0, n, names) : 0;
  if (code) {
    mxFree(names);
    return code;
  }
  mxArray *c = mxCreateCellMatrix(n, 1);
  // A null name becomes an empty string, so that each cell holds a char array.
  for (int i = 0; i < n; i++) mxSetCell(c, i, mxCreateString(names[i] ? names[i] : ""));
  mxFree(names);
  *out = c;
  return 0;
}

// Copies ints into a new double vector, a row if row is non-zero and a column otherwise, adding
// offset to each value. Offset 1 turns 0-based indices into 1-based ones: {0, 4} becomes {1, 5}.
// Offset 0 copies the values unchanged.
mxArray *mex_new_double_vector(int count, int row, const int *values, int offset) {
  mxArray *a = row ? mxCreateDoubleMatrix(1, count, mxREAL) : mxCreateDoubleMatrix(count, 1, mxREAL);
  double *pr = mxGetPr(a);
  for (int i = 0; i < count; i++) pr[i] = (double)(int)(values[i] + offset);
  return a;
}

// Turns t triplets into compressed columns by a counting sort. jc needs c + 1 entries, ir and pr
// at least t, and each cols[k] must lie in 0..c-1. Entries of one column keep their input order
// and duplicates are not merged, so the caller must supply rows ascending within a column, as
// MATLAB sparse arrays require.
void mex_triplets_to_columns(int c, int t, const int *rows, const int *cols, const double *vals,
                             mwIndex *jc, mwIndex *ir, double *pr) {
  mwIndex *next = (mwIndex *)mxCalloc(c > 0 ? c : 1, sizeof(mwIndex));
  for (int k = 0; k < t; k++) next[cols[k]]++;
  jc[0] = 0;
  // next first holds the entries per column, then becomes the write position of each column. For c
  // = 3 and cols {2, 0, 2} the counts {1, 0, 2} give jc = {0, 1, 1, 3} and next = {0, 1, 1}.
  for (int j = 0; j < c; j++) {
    jc[j + 1] = jc[j] + next[j];
    next[j] = jc[j];
  }
  for (int k = 0; k < t; k++) {
    // The increment reserves the slot, so the next entry of the same column lands just after this
    // one. In the example the two entries of column 2 go to slots 1 and 2.
    mwIndex p = next[cols[k]]++;
    ir[p] = rows[k];
    pr[p] = vals[k];
  }
  mxFree(next);
}

// mex_matrix_a passes the mwIndex column starts to the library as a size_t pointer; with different
// widths the library would write them at the wrong positions.
static_assert(sizeof(mwIndex) == sizeof(size_t), "column starts are read in place");

// Builds the m x n constraint matrix. The first query yields only the non-zero count, which sizes
// the sparse array; the second fills starts and values in place. Without variables the matrix is
// left as created, with no entries.
static int mex_matrix_a(KSMmodel *model, int m, int n, mxArray **out) {
  size_t nnz = 0;
  if (n > 0) MEX_TRY(KSMXgetvars(model, &nnz, NULL, NULL, NULL, 0, n));
  mxArray *a = mxCreateSparse(m, n, nnz > 0 ? nnz : 1, mxREAL);
  if (n > 0) {
    // Row indices need a temporary buffer because the library writes int while the sparse array
    // stores mwIndex; they are widened one by one below.
    int *ind = (int *)mxMalloc((nnz > 0 ? nnz : 1) * sizeof(int));
    mwIndex *jc = mxGetJc(a);
    int code = KSMXgetvars(model, &nnz, (size_t *)jc, ind, mxGetPr(a), 0, n);
    if (code) {
      mxFree(ind);
      mxDestroyArray(a);
      return code;
    }
    // The end of the last column is set here, since MATLAB takes the number of stored entries from
    // jc[n].
    jc[n] = nnz;
    mwIndex *ir = mxGetIr(a);
    for (size_t k = 0; k < nnz; k++) ir[k] = ind[k];
    mxFree(ind);
  }
  *out = a;
  return 0;
}

// Builds the n x n matrix of quadratic objective terms from triplets. The caller must pass qnz >
// 0, as it sizes the buffers. The count held after the call, not qnz, decides how many triplets
// are placed.
static int mex_matrix_q(KSMmodel *model, int n, int qnz, mxArray **out) {
  int *row = (int *)mxMalloc(qnz * sizeof(int));
  int *col = (int *)mxMalloc(qnz * sizeof(int));
  double *val = (double *)mxMalloc(qnz * sizeof(double));
  int count = qnz;
  int code = KSMgetq(model, &count, row, col, val);
  if (!code) {
    mxArray *q = mxCreateSparse(n, n, count > 0 ? count : 1, mxREAL);
    mex_triplets_to_columns(n, count, row, col, val, mxGetJc(q), mxGetIr(q), mxGetPr(q));
    *out = q;
  }
  mxFree(row);
  mxFree(col);
  mxFree(val);
  return code;
}

/* A sparse n x 1 column of terms sorted by index (sorts in place). */
static mxArray *mex_sorted_sparse(int n, int count, int *ind, double *val) {
  // Values move along with their indices. Zero or one term needs no sorting.
  if (count > 1) KSMsortIDi(count, ind, val);
  return mex_new_sparse(n, count, ind, val);
}

/* A double row of count values, filled by the caller. */
static mxArray *mex_row(int count) { return mxCreateDoubleMatrix(1, count, mxREAL); }

// The library hands over single chars, but mxCreateString reads up to a terminator, hence the
// two-byte buffer.
static mxArray *mex_char_scalar(char c) {
  char buf[2] = {c, '\0'};
  return mxCreateString(buf);
}

/* Adds a finished structure array as a field, or destroys it when code
 * says its building failed; returns code. */
static int mex_attach(mxArray *s, const char *field, mxArray *a, int code) {
  if (code) {
    mxDestroyArray(a);
    return code;
  }
  // From here on s owns a, so the caller must not destroy it separately.
  mex_set_field(s, field, a);
  return 0;
}

/* ---- Multiple objectives ---- */

static int mex_multiobj_to_struct(KSMmodel *model, mxArray *s, int n) {
  int count = 0;
  MEX_TRY(KSMgetintattr(model, "NumObj", &count));
  static const char *fields[7] = {"objn", "objcon", "priority", "weight", "reltol", "abstol", "name"};
  mxArray *a = mxCreateStructMatrix(count, 1, 7, fields);
  int code = 0;
  for (int k = 0; k < count && !code; k++) {
    double con = 0, weight = 0, reltol = 0, abstol = 0;
    int priority = 0;
    char *name = NULL;
    // ObjNumber selects which objective the ObjN attributes refer to, so it must be set before any
    // of the reads below; otherwise they would describe another objective.
    MEX_TRY_GOTO(code, KSMsetintparam(KSMgetenv(model), "ObjNumber", k), done);
    MEX_TRY_GOTO(code, KSMgetdblattr(model, "ObjNCon", &con), done);
    MEX_TRY_GOTO(code, KSMgetintattr(model, "ObjNPriority", &priority), done);
    MEX_TRY_GOTO(code, KSMgetdblattr(model, "ObjNWeight", &weight), done);
    MEX_TRY_GOTO(code, KSMgetdblattr(model, "ObjNRelTol", &reltol), done);
    MEX_TRY_GOTO(code, KSMgetdblattr(model, "ObjNAbsTol", &abstol), done);
    MEX_TRY_GOTO(code, KSMgetstrattr(model, "ObjNName", &name), done);
    mxSetFieldByNumber(a, k, 1, mxCreateDoubleScalar(con));
    mxSetFieldByNumber(a, k, 2, mxCreateDoubleScalar(priority));
    mxSetFieldByNumber(a, k, 3, mxCreateDoubleScalar(weight));
    mxSetFieldByNumber(a, k, 4, mxCreateDoubleScalar(reltol));
    mxSetFieldByNumber(a, k, 5, mxCreateDoubleScalar(abstol));
    mxSetFieldByNumber(a, k, 6, mxCreateString(name ? name : ""));
    mxArray *objn = mxCreateDoubleMatrix(n, 1, mxREAL);
    // The column joins the struct array before it is filled. If the read fails, destroying the
    // struct array in mex_attach releases it too.
    mxSetFieldByNumber(a, k, 0, objn);
    if (n > 0) MEX_TRY_GOTO(code, KSMgetdblattrarray(model, "ObjN", 0, n, mxGetPr(objn)), done);
  }
done:
  return mex_attach(s, "multiobj", a, code);
}

/* ---- Quadratic constraints ---- */

static int mex_qconstrs_to_struct(KSMmodel *model, mxArray *s, int n, int count) {
  if (count == 0) return 0;
  int maxl = 0, maxq = 0, code = 0;
  for (int i = 0; i < count; i++) {
    int nl = 0, nq = 0;
    // Nothing has been allocated yet, so an error can return directly here; later errors must go
    // through done to free the buffers.
    MEX_TRY(KSMgetqconstr(model, i, &nl, NULL, NULL, &nq, NULL, NULL, NULL));
    if (nl > maxl) maxl = nl;
    if (nq > maxq) maxq = nq;
  }
  int *lind = (int *)mxMalloc((maxl > 0 ? maxl : 1) * sizeof(int));
  double *lval = (double *)mxMalloc((maxl > 0 ? maxl : 1) * sizeof(double));
  int *qrow = (int *)mxMalloc((maxq > 0 ? maxq : 1) * sizeof(int));
  int *qcol = (int *)mxMalloc((maxq > 0 ? maxq : 1) * sizeof(int));
  double *rhs = (double *)mxMalloc(count * sizeof(double));
  char *sense = (char *)mxMalloc(count + 1);
  char **names = (char **)mxCalloc(count, sizeof(char *));
  static const char *fields[7] = {"Qrow", "Qcol", "Qval", "q", "rhs", "sense", "name"};
  mxArray *a = mxCreateStructMatrix(count, 1, 7, fields);
  MEX_TRY_GOTO(code, KSMgetdblattrarray(model, "QCRHS", 0, count, rhs), done);
  MEX_TRY_GOTO(code, KSMgetcharattrarray(model, "QCSense", 0, count, sense), done);
  MEX_TRY_GOTO(code, KSMgetstrattrarray(model, "QCName", 0, count, names), done);
  mex_infinity_value(rhs, count);
  for (int i = 0; i < count; i++) {
    int nl = 0, nq = 0;
    // The lengths are asked for again because qval must have exactly nq rows, whereas the shared
    // buffers are sized for the largest constraint.
    MEX_TRY_GOTO(code, KSMgetqconstr(model, i, &nl, NULL, NULL, &nq, NULL, NULL, NULL), done);
    mxArray *qval = mxCreateDoubleMatrix(nq, 1, mxREAL);
    mxSetFieldByNumber(a, i, 2, qval);
    MEX_TRY_GOTO(code, KSMgetqconstr(model, i, &nl, lind, lval, &nq, qrow, qcol, mxGetPr(qval)), done);
    mxSetFieldByNumber(a, i, 0, mex_new_double_vector(nq, 0, qrow, 1));
    mxSetFieldByNumber(a, i, 1, mex_new_double_vector(nq, 0, qcol, 1));
    // Sorting reorders lind and lval in place, which is harmless because the next constraint
    // overwrites them.
    mxSetFieldByNumber(a, i, 3, mex_sorted_sparse(n, nl, lind, lval));
    mxSetFieldByNumber(a, i, 4, mxCreateDoubleScalar(rhs[i]));
    mxSetFieldByNumber(a, i, 5, mex_char_scalar(sense[i]));
    mxSetFieldByNumber(a, i, 6, mxCreateString(names[i] ? names[i] : ""));
  }
done:
  mxFree(lind);
  mxFree(lval);
  mxFree(qrow);
  mxFree(qcol);
  mxFree(rhs);
  mxFree(sense);
  mxFree(names);
  return mex_attach(s, "quadcon", a, code);
}

/* ---- Expression trees ---- */

/* opcode, data and parent rows of one tree, 1-based as the input format
 * has them; data is read straight into its row. */
typedef int (*MexTreeGetter)(KSMmodel *model, int index, int *nP, int *opcode, double *data,
                             int *parent);

static int mex_get_nlconstr(KSMmodel *model, int index, int *nP, int *opcode, double *data,
                            int *parent) {
  return KSMgetnlconstr(model, index, nP, opcode, data, parent);
}

// Adapter that gives the single nonlinear objective the same signature as the constraint getter,
// so mex_tree_rows can read both kinds of tree. The index has no meaning here.
static int mex_get_nlobj(KSMmodel *model, int index, int *nP, int *opcode, double *data,
                         int *parent) {
  (void)index;
  return KSMgetnlobj(model, nP, opcode, data, parent);
}

// Fills three consecutive fields of element k, starting at f_opcode: opcode, data, parent. op and
// par are scratch buffers that the caller must have sized for at least the number of nodes in this
// tree.
static int mex_tree_rows(KSMmodel *model, MexTreeGetter get, int index, int *op, int *par,
                         mxArray *elem, int k, int f_opcode) {
  int cnt = 0;
  MEX_TRY(get(model, index, &cnt, NULL, NULL, NULL));
  mxArray *data = mex_row(cnt);
  mxSetFieldByNumber(elem, k, f_opcode + 1, data);
  MEX_TRY(get(model, index, &cnt, op, mxGetPr(data), par));
  double *d = mxGetPr(data);
  // Data of opcode 1 nodes is shifted from 0-based to 1-based, so 4 becomes 5; data of other
  // opcodes is kept unchanged.
  for (int i = 0; i < cnt; i++)
    if (op[i] == 1) d[i] += 1;
  mxSetFieldByNumber(elem, k, f_opcode, mex_new_double_vector(cnt, 1, op, 0));
  // Parents shift by one as well, so a parent of -1 would come out as 0. Opcodes above are codes,
  // not positions, and get offset 0.
  mxSetFieldByNumber(elem, k, f_opcode + 2, mex_new_double_vector(cnt, 1, par, 1));
  return 0;
}

// Same two-pass scheme as the quadratic constraints: the largest tree sizes op and par, which are
// then reused for each constraint. A count of 0 leaves the nlcon field out.
static int mex_nlconstrs_to_struct(KSMmodel *model, mxArray *s, int count) {
  if (count == 0) return 0;
  int maxn = 0, code = 0;
  for (int i = 0; i < count; i++) {
    int cnt = 0;
    MEX_TRY(KSMgetnlconstr(model, i, &cnt, NULL, NULL, NULL));
    if (cnt > maxn) maxn = cnt;
  }
  int *op = (int *)mxMalloc((maxn > 0 ? maxn : 1) * sizeof(int));
  int *par = (int *)mxMalloc((maxn > 0 ? maxn : 1) * sizeof(int));
  double *rhs = (double *)mxMalloc(count * sizeof(double));
  char *sense = (char *)mxMalloc(count + 1);
  char **names = (char **)mxCalloc(count, sizeof(char *));
  static const char *fields[6] = {"opcode", "data", "parent", "sense", "rhs", "name"};
  mxArray *a = mxCreateStructMatrix(count, 1, 6, fields);
  MEX_TRY_GOTO(code, KSMgetdblattrarray(model, "NLCRHS", 0, count, rhs), done);
  MEX_TRY_GOTO(code, KSMgetcharattrarray(model, "NLCSense", 0, count, sense), done);
  MEX_TRY_GOTO(code, KSMgetstrattrarray(model, "NLCName", 0, count, names), done);
  mex_infinity_value(rhs, count);
  for (int i = 0; i < count; i++) {
    MEX_TRY_GOTO(code, mex_tree_rows(model, mex_get_nlconstr, i, op, par, a, i, 0), done);
    mxSetFieldByNumber(a, i, 3, mex_char_scalar(sense[i]));
    mxSetFieldByNumber(a, i, 4, mxCreateDoubleScalar(rhs[i]));
    mxSetFieldByNumber(a, i, 5, mxCreateString(names[i] ? names[i] : ""));
  }
done:
  mxFree(op);
  mxFree(par);
  mxFree(rhs);
  mxFree(sense);
  mxFree(names);
  return mex_attach(s, "nlcon", a, code);
}

static int mex_nlobj_to_struct(KSMmodel *model, mxArray *s) {
  int cnt = 0;
  MEX_TRY(KSMgetnlobj(model, &cnt, NULL, NULL, NULL));
  // A tree without nodes means there is no nonlinear objective, and the field is left out.
  if (cnt == 0) return 0;
  int *op = (int *)mxMalloc(cnt * sizeof(int));
  int *par = (int *)mxMalloc(cnt * sizeof(int));
  static const char *fields[3] = {"opcode", "data", "parent"};
  mxArray *a = mxCreateStructMatrix(1, 1, 3, fields);
  int code = mex_tree_rows(model, mex_get_nlobj, 0, op, par, a, 0, 0);
  // The scratch buffers are freed whether or not the tree was read; code then tells mex_attach to
  // keep or destroy the struct.
  mxFree(op);
  mxFree(par);
  return mex_attach(s, "nlobj", a, code);
}

/* ---- SOS and piecewise-linear objective ---- */

static int mex_sos_to_struct(KSMmodel *model, mxArray *s, int n, int count) {
  if (count == 0) return 0;
  int *ind = (int *)mxMalloc((n > 0 ? n : 1) * sizeof(int));
  static const char *fields[3] = {"index", "type", "weight"};
  mxArray *a = mxCreateStructMatrix(count, 1, 3, fields);
  int code = 0;
  for (int i = 0; i < count; i++) {
    int nm = 0, type = 0, beg = 0;
    MEX_TRY_GOTO(code, KSMgetsos(model, &nm, NULL, NULL, NULL, NULL, i, 1), done);
    // The buffer always holds at least n indices, so only a set with more than n members needs a
    // new one. With n = 5, a set of 7 reallocates and a following set of 3 reuses that buffer.
    if (nm > n) {
      mxFree(ind);
      ind = (int *)mxMalloc(nm * sizeof(int));
    }
    mxArray *w = mex_row(nm);
    mxSetFieldByNumber(a, i, 2, w);
    MEX_TRY_GOTO(code, KSMgetsos(model, &nm, &type, &beg, ind, mxGetPr(w), i, 1), done);
    mxSetFieldByNumber(a, i, 0, mex_new_double_vector(nm, 1, ind, 1));
    mxSetFieldByNumber(a, i, 1, mxCreateDoubleScalar(type));
  }
done:
  mxFree(ind);
  return mex_attach(s, "sos", a, code);
}

// The library is asked variable by variable for its points, and those with none are skipped. e
// counts the elements filled so far; the scan stops once it reaches count, which also keeps writes
// inside the struct array. With n = 6 and points on variables 1 and 4, var is 2 and 5, and
// variable 5 is never queried.
static int mex_pwlobj_to_struct(KSMmodel *model, mxArray *s, int n, int count) {
  if (count == 0) return 0;
  static const char *fields[3] = {"var", "x", "y"};
  mxArray *a = mxCreateStructMatrix(count, 1, 3, fields);
  int code = 0, e = 0;
  for (int j = 0; j < n && e < count; j++) {
    int np = 0;
    MEX_TRY_GOTO(code, KSMgetpwlobj(model, j, &np, NULL, NULL), done);
    if (np == 0) continue;
    mxArray *x = mex_row(np), *y = mex_row(np);
    mxSetFieldByNumber(a, e, 0, mxCreateDoubleScalar(j + 1));
    mxSetFieldByNumber(a, e, 1, x);
    mxSetFieldByNumber(a, e, 2, y);
    MEX_TRY_GOTO(code, KSMgetpwlobj(model, j, &np, mxGetPr(x), mxGetPr(y)), done);
    e++;
  }
done:
  return mex_attach(s, "pwlobj", a, code);
}

// On success the caller owns the struct in *out; on failure *out is untouched and the code is
// returned. Each array received in f is handed to s before the next step that can fail, so
// destroying s is enough to clean up.
int mex_model_to_struct(KSMenv *env, KSMmodel *model, mxArray **out) {
  (void)env;
  int n = 0, m = 0, sense = 1, qnz = 0, multi = 0, count = 0, code = 0;
  mxArray *s = mxCreateStructMatrix(1, 1, 0, NULL);
  mxArray *f = NULL;
  double objcon = 0;
  char *name = NULL;
  MEX_TRY_GOTO(code, KSMgetintattr(model, "NumVars", &n), fail);
  MEX_TRY_GOTO(code, KSMgetintattr(model, "NumConstrs", &m), fail);
  MEX_TRY_GOTO(code, mex_matrix_a(model, m, n, &f), fail);
  mex_set_field(s, "A", f);
  MEX_TRY_GOTO(code, KSMgetintattr(model, "IsMultiObj", &multi), fail);
  // A multi-objective model gets the multiobj field in place of obj and objcon.
  if (multi) {
    MEX_TRY_GOTO(code, mex_multiobj_to_struct(model, s, n), fail);
  } else {
    MEX_TRY_GOTO(code, mex_dbl_column(model, "Obj", n, 0, &f), fail);
    mex_set_field(s, "obj", f);
    MEX_TRY_GOTO(code, KSMgetdblattr(model, "ObjCon", &objcon), fail);
    if (objcon != 0) mex_set_field(s, "objcon", mxCreateDoubleScalar(objcon));
  }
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
  // The field is written only when the sense differs from 1.
  if (sense != 1) mex_set_field(s, "modelsense", mxCreateString("max"));
  MEX_TRY_GOTO(code, KSMgetstrattr(model, "ModelName", &name), fail);
  if (name && name[0]) mex_set_field(s, "modelname", mxCreateString(name));
  MEX_TRY_GOTO(code, KSMgetintattr(model, "NumQNZs", &qnz), fail);
  // The check also protects mex_matrix_q, which allocates its buffers from qnz.
  if (qnz > 0) {
    MEX_TRY_GOTO(code, mex_matrix_q(model, n, qnz, &f), fail);
    mex_set_field(s, "Q", f);
  }
  // count is reused for the parts that follow, so each size query must stay directly before the
  // call that consumes it.
  MEX_TRY_GOTO(code, KSMgetintattr(model, "NumQConstrs", &count), fail);
  MEX_TRY_GOTO(code, mex_qconstrs_to_struct(model, s, n, count), fail);
  MEX_TRY_GOTO(code, KSMgetintattr(model, "NumNLConstrs", &count), fail);
  MEX_TRY_GOTO(code, mex_nlconstrs_to_struct(model, s, count), fail);
  MEX_TRY_GOTO(code, KSMgetintattr(model, "NumSOS", &count), fail);
  MEX_TRY_GOTO(code, mex_sos_to_struct(model, s, n, count), fail);
  MEX_TRY_GOTO(code, KSMgetintattr(model, "NumPWLObjVars", &count), fail);
  MEX_TRY_GOTO(code, mex_pwlobj_to_struct(model, s, n, count), fail);
  MEX_TRY_GOTO(code, mex_nlobj_to_struct(model, s), fail);
  MEX_TRY_GOTO(code, KSMgetintattr(model, "NumGenConstrs", &count), fail);
  MEX_TRY_GOTO(code, mex_genconstrs_to_struct(model, s, n, count), fail);
  MEX_TRY_GOTO(code, mex_name_cells(model, "VarName", n, &f), fail);
  mex_set_field(s, "varnames", f);
  MEX_TRY_GOTO(code, mex_name_cells(model, "ConstrName", m, &f), fail);
  mex_set_field(s, "constrnames", f);
  if (m > 0) {
    int *lazy = (int *)mxCalloc(m, sizeof(int));
    code = KSMgetintattrarray(model, "Lazy", 0, m, lazy);
    // lazy does not belong to s, so it has to be freed before jumping to the shared cleanup.
    if (code) {
      mxFree(lazy);
      goto fail;
    }
    // A 64-bit total cannot overflow when adding up to m int values.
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

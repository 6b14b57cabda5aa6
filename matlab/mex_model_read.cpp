/*
 * Reading and checking a model structure into a MexModelData record.
 * Every fault raises kestrum:BadInput; the host releases what was taken
 * from its allocator when the error ends the call.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "mex_read.h"

// Checks a MATLAB model structure and copies it into a MexModelData record that the builder can
// use without further checks. mex_read_model drives the process: matrix and vectors first, then
// the structured parts, names, general constraints and attribute arrays. Parts stored as structure
// arrays are mostly read in two passes, one to check and count, one to fill concatenated arrays.
// Large double arrays are often borrowed from the input instead of copied, with flags recording
// what is owned, so the input structure must outlive the record. mex_model_data_free releases the
// owned arrays. User indices become 0-based on the way in.
static const mxArray *mex_field(const mxArray *s, int k, const char *name) {
  return mxGetField(s, k, name);
}

// Accepts null and returns 0 for it, so callers can pass the result of mxGetField directly. The
// shape is not looked at: a 2-by-3 matrix passes, and only the element count is checked elsewhere.
int mex_is_dense_double(const mxArray *a) {
  return a && mxIsDouble(a) && !mxIsSparse(a) && !mxIsComplex(a);
}

// Returns exactly 0 or 1, which the quadratic reader relies on when it adds up three results. Null
// and empty both count as not given.
int mex_given(const mxArray *a) { return a && !mxIsEmpty(a); }

// A structure array with a zero dimension is rejected, so readers that pass this test can allocate
// count elements without guarding against 0.
int mex_is_struct_array(const mxArray *s) {
  return s && mxIsStruct(s) && mxGetM(s) > 0 && mxGetN(s) > 0;
}

/* Checks a dense double vector (label null: no check) of an expected
 * length (-1: any). */
void mex_check_dense_vector(const mxArray *a, const char *label, int64_t length) {
  if (!label) return;
  if (!mex_is_dense_double(a)) mex_raisef(MEX_ID_BADINPUT, "%s must be a dense double vector", label);
  // Row and column vectors are treated alike, since only the number of elements is compared.
  if (length >= 0 && (int64_t)mxGetNumberOfElements(a) != length)
    mex_raisef(MEX_ID_BADINPUT, "Incorrect size(%s)", label);
}

// Returns an array the caller must free. The offset is added to each value, so -1 turns a 1-based
// 5 into 4 and 0 keeps codes such as basis statuses unchanged.
int *mex_read_dense_vector(const mxArray *a, const char *label, int64_t length, int offset) {
  mex_check_dense_vector(a, label, length);
  char msg[256];
  // The message is prepared once, because the conversion of each element may need it.
  snprintf(msg, sizeof msg, "%s must be a dense double vector", label);
  int64_t count = (int64_t)mxGetNumberOfElements(a);
  // At least one element is allocated, so the result is non-null even for an empty vector; a null
  // pointer can then keep meaning "not given".
  int *out = (int *)mxCalloc(count > 0 ? count : 1, sizeof(int));
  const double *v = mxGetPr(a);
  for (int64_t i = 0; i < count; i++) out[i] = mex_double_to_index(v[i], offset, msg);
  return out;
}

/* A copy of a double vector with NaN replaced by the undefined value. */
static double *mex_copy_undefined(const mxArray *a, const char *label, int64_t length) {
  // The check guarantees that a has exactly length elements, which the copy loop depends on.
  mex_check_dense_vector(a, label, length);
  double *out = (double *)mxMalloc((length > 0 ? length : 1) * sizeof(double));
  const double *v = mxGetPr(a);
  // MATLAB users mark a missing entry with NaN. For a start vector [1 NaN 0] the record holds 1,
  // MEX_UNDEFINED, 0.
  for (int64_t i = 0; i < length; i++) out[i] = isnan(v[i]) ? MEX_UNDEFINED : v[i];
  return out;
}

// Supplies the default for an absent vector. The result is owned by the record, so the caller also
// sets the matching owned flag.
static double *mex_filled(int64_t count, double value) {
  double *out = (double *)mxMalloc((count > 0 ? count : 1) * sizeof(double));
  for (int64_t i = 0; i < count; i++) out[i] = value;
  return out;
}

static char *mex_chars(int64_t count, char value) {
  // One byte more than count leaves room for the terminator, so the result is also a valid string
  // when count is 0.
  char *out = (char *)mxMalloc(count + 1);
  memset(out, value, count);
  out[count] = '\0';
  return out;
}

/* ---- Readers of one field of every element of a structure array ---- */

void mex_check_struct_array(const mxArray *s, const char *label, int count,
                            const char *const *fields) {
  // Only the presence of the field names is checked here. Single elements may still be empty,
  // which the field readers handle one by one.
  if (!mxIsStruct(s) || mxGetNumberOfElements(s) == 0)
    mex_raisef(MEX_ID_BADINPUT, "'%s' must be a non-empty struct array.", label);
  for (int i = 0; i < count; i++)
    if (mxGetFieldNumber(s, fields[i]) < 0)
      mex_raisef(MEX_ID_BADINPUT, "'%s' is missing field '%s'", label, fields[i]);
}

// Stricter than mex_is_dense_double: exactly 1-by-1, so an empty value or a vector fails.
static int mex_elem_is_scalar(const mxArray *v) {
  return v && mxIsDouble(v) && !mxIsComplex(v) && !mxIsSparse(v) && mxGetM(v) == 1 &&
         mxGetN(v) == 1;
}

/* Double 1x1 per element; an absent or empty element gives dflt when
 * optional is set.  Null when the structure has no such field. */
double *mex_field_double_scalar(const mxArray *s, const char *label, const char *field,
                                int optional, double dflt) {
  // Null tells the caller that the whole field is absent, which is different from an element
  // without a value.
  if (mxGetFieldNumber(s, field) < 0) return NULL;
  int count = (int)mxGetNumberOfElements(s);
  double *out = (double *)mxMalloc((count > 0 ? count : 1) * sizeof(double));
  for (int k = 0; k < count; k++) {
    const mxArray *v = mex_field(s, k, field);
    // Without optional an empty element falls through to the scalar check and raises an error;
    // with it, the element gets dflt. For objective weights 2, [] and 3 the result is 2, 1, 3.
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

// Works like mex_field_double_scalar but stores ints, and shifts each value by offset. dflt is
// stored as it is, without the shift.
int *mex_field_index_scalar(const mxArray *s, const char *label, const char *field, int offset,
                            int optional, int dflt) {
  if (mxGetFieldNumber(s, field) < 0) return NULL;
  int count = (int)mxGetNumberOfElements(s);
  int *out = (int *)mxMalloc((count > 0 ? count : 1) * sizeof(int));
  char msg[256];
  for (int k = 0; k < count; k++) {
    const mxArray *v = mex_field(s, k, field);
    // Built before the checks because both the type test and the integer conversion report with
    // it.
    snprintf(msg, sizeof msg, "%s(%d).%s must be a double scalar\n", label, k + 1, field);
    if ((!v || mxIsEmpty(v)) && optional) {
      out[k] = dflt;
      continue;
    }
    if (!mex_elem_is_scalar(v)) mex_raise(MEX_ID_BADINPUT, msg);
    out[k] = mex_double_to_index(mxGetScalar(v), offset, msg);
  }
  return out;
}

/* Checks the double vectors of one field in every element and returns
 * their total length. */
static int64_t mex_vector_total(const mxArray *s, const char *label, const char *field) {
  // Serves as the first pass for the two vector readers below: after it returns, each given
  // element is known to be a dense double vector.
  int count = (int)mxGetNumberOfElements(s);
  int64_t total = 0;
  for (int k = 0; k < count; k++) {
    const mxArray *v = mex_field(s, k, field);
    // An absent or empty element adds nothing to the total and is no error.
    if (!mex_given(v)) continue;
    if (!mex_is_dense_double(v))
      mex_raisef(MEX_ID_BADINPUT, "%s(%d).%s must be a double vector\n", label, k + 1, field);
    total += (int64_t)mxGetNumberOfElements(v);
  }
  // The concatenated length must fit an int, since counts and positions are handed on as ints.
  if (total > 2147483647) mex_raisef(MEX_ID_BADINPUT, "%s.%s not representable", label, field);
  return total;
}

/* Index vectors of every element, concatenated; counts per element. */
int *mex_field_index_vector(const mxArray *s, const char *label, const char *field, int offset,
                            int **countsP) {
  // Element lengths 2, 0 and 3 give counts {2, 0, 3} and five values, with the third element's
  // values starting at position 2. If the field is missing altogether, the result is still a
  // non-null array and all counts are 0. The caller frees both arrays.
  int count = (int)mxGetNumberOfElements(s);
  int *counts = (int *)mxCalloc(count > 0 ? count : 1, sizeof(int));
  int64_t total = mex_vector_total(s, label, field);
  char msg[256];
  int *out = (int *)mxMalloc((total > 0 ? total : 1) * sizeof(int));
  int64_t pos = 0;
  for (int k = 0; k < count; k++) {
    const mxArray *v = mex_field(s, k, field);
    if (!mex_given(v)) continue;
    snprintf(msg, sizeof msg, "%s(%d).%s must be a double vector\n", label, k + 1, field);
    int64_t len = (int64_t)mxGetNumberOfElements(v);
    const double *d = mxGetPr(v);
    for (int64_t i = 0; i < len; i++) out[pos++] = mex_double_to_index(d[i], offset, msg);
    // Left at the 0 from mxCalloc for the elements skipped above.
    counts[k] = (int)len;
  }
  *countsP = counts;
  return out;
}

double *mex_field_double_vector(const mxArray *s, const char *label, const char *field,
                                int **countsP) {
  // The double version of the reader above: values are copied unchanged, without a shift, and NaN
  // is kept as NaN.
  int count = (int)mxGetNumberOfElements(s);
  int *counts = (int *)mxCalloc(count > 0 ? count : 1, sizeof(int));
  int64_t total = mex_vector_total(s, label, field);
  double *out = (double *)mxMalloc((total > 0 ? total : 1) * sizeof(double));
  int64_t pos = 0;
  for (int k = 0; k < count; k++) {
    const mxArray *v = mex_field(s, k, field);
    if (!mex_given(v)) continue;
    int64_t len = (int64_t)mxGetNumberOfElements(v);
    memcpy(out + pos, mxGetPr(v), len * sizeof(double));
    pos += len;
    counts[k] = (int)len;
  }
  *countsP = counts;
  return out;
}

char *mex_field_char_scalar(const mxArray *s, const char *label, const char *field, char dflt) {
  if (mxGetFieldNumber(s, field) < 0) return NULL;
  int count = (int)mxGetNumberOfElements(s);
  char *out = (char *)mxMalloc(count > 0 ? count : 1);
  for (int k = 0; k < count; k++) {
    const mxArray *v = mex_field(s, k, field);
    // Null or empty both give dflt, so a constraint without a sense becomes '<' when the caller
    // passes that default.
    if (!mex_given(v)) {
      out[k] = dflt;
      continue;
    }
    if (!mxIsChar(v) || mxGetNumberOfElements(v) != 1)
      mex_raisef(MEX_ID_BADINPUT, "%s(%d).%s must be a char scalar\n", label, k + 1, field);
    // mxChar is wider than char; only the value converted to char is kept, and its meaning is not
    // checked here.
    out[k] = (char)mxGetChars(v)[0];
  }
  return out;
}

void mex_field_sparse_vector(const mxArray *s, const char *label, const char *field, int L,
                             int **countsP, int **indP, double **valP) {
  // Two passes: the first checks each element and counts its nonzeros, the second fills arrays of
  // exactly the total size. Both must apply the same rule for what counts as a nonzero, or the
  // second would run past the allocation.
  int count = (int)mxGetNumberOfElements(s);
  int *counts = (int *)mxCalloc(count > 0 ? count : 1, sizeof(int));
  int64_t total = 0;
  for (int k = 0; k < count; k++) {
    const mxArray *v = mex_field(s, k, field);
    if (!v) {
      // A missing vector is accepted only when the expected length is 0, because there is then
      // nothing to give.
      if (L > 0)
        mex_raisef(MEX_ID_BADINPUT, "%s(%d).%s must be a dense or sparse double vector of length %d\n",
                   label, k + 1, field, L);
      continue;
    }
    if (!mxIsDouble(v) || mxIsComplex(v))
      mex_raisef(MEX_ID_BADINPUT, "%s(%d).%s must be a dense or sparse double vector of length %d\n",
                 label, k + 1, field, L);
    int64_t c = 0;
    if (mxIsSparse(v)) {
      // Only a column is accepted in sparse form, as the code below takes its entries from the
      // first column alone.
      if ((int64_t)mxGetM(v) != L || mxGetN(v) != 1)
        mex_raisef(MEX_ID_BADINPUT, "sparse %s(%d).%s must have size %d-by-1\n", label, k + 1,
                   field, L);
      // For a single column, Jc[1] is the number of stored entries.
      c = (int64_t)mxGetJc(v)[1];
    } else {
      if ((int64_t)mxGetNumberOfElements(v) != L)
        mex_raisef(MEX_ID_BADINPUT, "dense %s(%d).%s must be of length %d\n", label, k + 1, field,
                   L);
      const double *d = mxGetPr(v);
      // The dense vector [0 3 0 5] counts 2 and later gives indices 1 and 3 with values 3 and 5,
      // already 0-based.
      for (int i = 0; i < L; i++) c += d[i] != 0; /* a NaN counts as not 0 */
    }
    counts[k] = (int)c;
    total += c;
  }
  if (total > 2147483647) mex_raisef(MEX_ID_BADINPUT, "%s.%s not representable", label, field);
  int *ind = (int *)mxMalloc((total > 0 ? total : 1) * sizeof(int));
  double *val = (double *)mxMalloc((total > 0 ? total : 1) * sizeof(double));
  int64_t pos = 0;
  for (int k = 0; k < count; k++) {
    const mxArray *v = mex_field(s, k, field);
    // Elements with count 0 were checked in the first pass and take up no space in the output.
    if (!v || counts[k] == 0) continue;
    const double *d = mxGetPr(v);
    if (mxIsSparse(v)) {
      const mwIndex *ir = mxGetIr(v);
      for (int i = 0; i < counts[k]; i++) {
        ind[pos] = (int)ir[i];
        val[pos++] = d[i];
      }
    } else {
      // The comparison matches the counting loop, so a NaN is copied too and pos advances by
      // exactly counts[k].
      for (int i = 0; i < L; i++)
        if (d[i] != 0) {
          ind[pos] = i;
          val[pos++] = d[i];
        }
    }
  }
  *countsP = counts;
  *indP = ind;
  *valP = val;
}

/* Names of every element in one block; null pointers for absent names. */
void mex_field_string(const mxArray *s, const char *label, const char *field, MexNames *names) {
  // Both pointers are cleared first, so an absent field leaves a record that mex_names_free and
  // the builder's lookup can handle.
  names->ptrs = NULL;
  names->block = NULL;
  if (mxGetFieldNumber(s, field) < 0) return;
  int count = (int)mxGetNumberOfElements(s);
  size_t total = 0;
  // All elements are type-checked before the first string is converted.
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
    // The terminator is included, so names "ab" and "c" need 3 + 2 = 5 bytes.
    total += strlen(texts[k]) + 1;
  }
  names->block = (char *)mxMalloc(total > 0 ? total : 1);
  names->ptrs = (char **)mxCalloc(count > 0 ? count : 1, sizeof(char *));
  size_t pos = 0;
  for (int k = 0; k < count; k++) {
    // An element without a name keeps the null pointer from mxCalloc, which later means "no name
    // given" to the library.
    if (!texts[k]) continue;
    size_t len = strlen(texts[k]) + 1;
    memcpy(names->block + pos, texts[k], len);
    // The pointers refer into block, so block must stay allocated as long as ptrs is used.
    names->ptrs[k] = names->block + pos;
    pos += len;
    mxFree(texts[k]);
  }
  mxFree(texts);
}

// Frees both arrays and clears the pointers, so a second call does nothing.
void mex_names_free(MexNames *names) {
  if (names->block) mxFree(names->block);
  if (names->ptrs) mxFree(names->ptrs);
  names->block = NULL;
  names->ptrs = NULL;
}

/* varnames / constrnames: a cell array of count char arrays. */
static void mex_read_name_cells(const mxArray *a, const char *label, int count, MexNames *names) {
  // Allocated even when the names are absent, because the builder reads ptrs[i] for each row and
  // column without testing ptrs. The entries are then null.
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
    // An empty char cell gives a null text without being an error, whereas a cell of another type,
    // an unset cell or a failed conversion is refused below.
    char *t = (c && mxIsChar(c)) ? (mxIsEmpty(c) ? NULL : mex_string_of(c)) : NULL;
    if (!c || !mxIsChar(c) || (!mxIsEmpty(c) && !t))
      mex_raisef(MEX_ID_BADINPUT, "model.%s{%d} must be of type char", label, k + 1);
    texts[k] = t;
    // An empty name still takes one byte for its terminator. Unlike in mex_field_string, it
    // becomes an empty string and not a null pointer.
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
  // Copies the index arrays into the integer widths the library interface takes. The values are
  // not copied; the callers take them from the matrix with mxGetPr.
  int64_t n = (int64_t)mxGetN(a);
  const mwIndex *jc = mxGetJc(a);
  const mwIndex *ir = mxGetIr(a);
  int64_t nnz = (int64_t)jc[n];
  int64_t *beg = (int64_t *)mxMalloc((n + 1) * sizeof(int64_t));
  // There are n + 1 column starts, and the last equals the number of entries. Checking each
  // against the int limit lets the builder cast column lengths to int.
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

/* ---- Quadratic, nonlinear, SOS and piecewise-linear parts ---- */

static void mex_read_quadcon(const mxArray *s, int n, MexQuadcons *q) {
  // Only the first element is tested here for q and rhs; later elements are checked by the field
  // readers at the end.
  if (!mex_is_struct_array(s) || !mxGetField(s, 0, "q") || !mxGetField(s, 0, "rhs"))
    mex_raise(MEX_ID_BADINPUT, "model.quadcon must be a struct array with fields q, and rhs");
  int count = (int)mxGetNumberOfElements(s);
  q->count = count;
  q->qcount = (int *)mxCalloc(count, sizeof(int));
  int64_t total = 0;
  for (int k = 0; k < count; k++) {
    const mxArray *qc = mxGetField(s, k, "Qc");
    const mxArray *tr[3] = {mxGetField(s, k, "Qrow"), mxGetField(s, k, "Qcol"),
                            mxGetField(s, k, "Qval")};
    // The number of triplet fields that have contents, 0 to 3. It must be 0 next to a Qc and
    // exactly 3 without one.
    int given = mex_given(tr[0]) + mex_given(tr[1]) + mex_given(tr[2]);
    // An empty Qc counts as not given, so such an element must supply the triplets instead.
    if (mex_given(qc)) {
      if (!mxIsDouble(qc) || !mxIsSparse(qc) || mxIsComplex(qc) || (int64_t)mxGetM(qc) != n ||
          (int64_t)mxGetN(qc) != n)
        mex_raisef(MEX_ID_BADINPUT, "model.quadcon(%d).Qc must be sparse real matrix of size %d-by-%d",
                   k + 1, n, n);
      int64_t nz = (int64_t)mxGetJc(qc)[n];
      if (nz > 2147483647)
        mex_raisef(MEX_ID_BADINPUT, "model.quadcon(%d).Qc not representable due to too many nonzeros",
                   k + 1);
      if (given)
        mex_raisef(MEX_ID_BADINPUT,
                   "model.quadcon(%d).Qc defined, but one of Qrow, Qcol, Qval defined, too", k + 1);
      // The cast cannot lose anything, since larger counts were refused just above.
      q->qcount[k] = (int)nz;
    } else {
      if (given != 3)
        mex_raisef(MEX_ID_BADINPUT,
                   "model.quadcon(%d) must define either Qc, or all of Qrow, Qcol, Qval", k + 1);
      for (int i = 0; i < 3; i++)
        if (!mex_is_dense_double(tr[i]))
          mex_raisef(MEX_ID_BADINPUT,
                     "In model.quadcon(%d) all of Qrow, Qcol and Qval must be dense real vectors",
                     k + 1);
      int64_t len = (int64_t)mxGetNumberOfElements(tr[0]);
      if (len > 2147483647)
        mex_raisef(MEX_ID_BADINPUT, "model.quadcon(%d) not representable due to too many nonzeros",
                   k + 1);
      // With equal lengths the fill loop below can use a single index for all three vectors.
      if ((int64_t)mxGetNumberOfElements(tr[1]) != len ||
          (int64_t)mxGetNumberOfElements(tr[2]) != len)
        mex_raisef(MEX_ID_BADINPUT,
                   "In model.quadcon(%d) all of Qrow, Qcol and Qval must have the same length",
                   k + 1);
      q->qcount[k] = (int)len;
    }
    total += q->qcount[k];
  }
  if (total > 2147483647) mex_raise(MEX_ID_BADINPUT, "model.quadcon not representable");
  q->qrow = (int *)mxMalloc((total > 0 ? total : 1) * sizeof(int));
  q->qcol = (int *)mxMalloc((total > 0 ? total : 1) * sizeof(int));
  q->qval = (double *)mxMalloc((total > 0 ? total : 1) * sizeof(double));
  int64_t pos = 0;
  char msg[256];
  // Second pass: writes the entries of both input forms into the same triplet arrays, one
  // constraint after the other. pos ends at total because each element adds exactly qcount[k]
  // entries.
  for (int k = 0; k < count; k++) {
    if (q->qcount[k] == 0) continue;
    const mxArray *qc = mxGetField(s, k, "Qc");
    if (mex_given(qc)) {
      const mwIndex *jc = mxGetJc(qc), *ir = mxGetIr(qc);
      const double *v = mxGetPr(qc);
      // Row indices from a sparse matrix are already 0-based and the column is the loop variable,
      // so no shift is applied here.
      for (int j = 0; j < n; j++)
        for (mwIndex e = jc[j]; e < jc[j + 1]; e++) {
          q->qrow[pos] = (int)ir[e];
          q->qcol[pos] = j;
          q->qval[pos++] = v[e];
        }
    } else {
      const double *r = mxGetPr(mxGetField(s, k, "Qrow"));
      const double *c = mxGetPr(mxGetField(s, k, "Qcol"));
      const double *v = mxGetPr(mxGetField(s, k, "Qval"));
      snprintf(msg, sizeof msg, "In model.quadcon(%d) all of Qrow, Qcol and Qval must be dense real vectors",
               k + 1);
      for (int i = 0; i < q->qcount[k]; i++) {
        // The user's triplets are 1-based, so (2, 3) becomes (1, 2). A bad index is reported with
        // the prepared message.
        q->qrow[pos] = mex_double_to_index(r[i], -1, msg);
        q->qcol[pos] = mex_double_to_index(c[i], -1, msg);
        q->qval[pos++] = v[i];
      }
    }
  }
  mex_field_sparse_vector(s, "quadcon", "q", n, &q->lcount, &q->lind, &q->lval);
  // The right-hand side is required: with optional set to 0, an empty element is an error, so the
  // builder can read rhs[i] without a default.
  q->rhs = mex_field_double_scalar(s, "quadcon", "rhs", 0, 0);
  q->sense = mex_field_char_scalar(s, "quadcon", "sense", '<');
  mex_field_string(s, "quadcon", "name", &q->names);
}

/* Expression trees of a structure array: opcode, data and parent per
 * element, variable data and parents made 0-based.  With require_nodes an
 * element without nodes is an error. */
static void mex_read_nodes(const mxArray *s, const char *label, int require_nodes,
                           MexNodes *t) {
  char field_label[64];
  // The field readers get the short name, so "model.nlcon" becomes "nlcon" in their messages. The
  // label must therefore begin with a prefix of exactly six characters.
  snprintf(field_label, sizeof field_label, "%s", label + 6); /* without "model." */
  int count = (int)mxGetNumberOfElements(s);
  int *dcounts = NULL, *pcounts = NULL;
  t->opcode = mex_field_index_vector(s, field_label, "opcode", 0, &t->counts);
  // Each reader returns its own counts. Those of opcode are kept in the record; the others serve
  // only for the comparison and are freed.
  t->data = mex_field_double_vector(s, field_label, "data", &dcounts);
  for (int k = 0; k < count; k++) {
    if (require_nodes && t->counts[k] == 0)
      mex_raisef(MEX_ID_BADINPUT,
                 "Error in %s(%d): opcode is empty, an expression tree needs at least one node",
                 label, k + 1);
    // The builder walks opcode, data and parent with one offset, so a length difference in any
    // element would shift all later ones.
    if (t->counts[k] != dcounts[k])
      mex_raisef(MEX_ID_BADINPUT, "Error in %s(%d): length of opcode, data differ %d/%d", label,
                 k + 1, t->counts[k], dcounts[k]);
  }
  mxFree(dcounts);
  t->parent = mex_field_index_vector(s, field_label, "parent", -1, &pcounts);
  int64_t total = 0;
  for (int k = 0; k < count; k++) {
    if (t->counts[k] != pcounts[k])
      mex_raisef(MEX_ID_BADINPUT, "Error in %s(%d): length of opcode, parent differ %d/%d", label,
                 k + 1, t->counts[k], pcounts[k]);
    total += t->counts[k];
  }
  mxFree(pcounts);
  // This runs only after all lengths are known to agree, so i is valid in both arrays. A variable
  // node (opcode 1) with data 3 ends up with 2, while the data of other nodes keep their value.
  for (int64_t i = 0; i < total; i++)
    if (t->opcode[i] == 1) t->data[i] -= 1;
}

static void mex_read_nlcon(const mxArray *s, MexNlcons *c) {
  // Testing field numbers instead of values lets an element with an empty field reach the later
  // checks, which name the element in their message.
  if (!mex_is_struct_array(s) || mxGetFieldNumber(s, "opcode") < 0 ||
      mxGetFieldNumber(s, "data") < 0 || mxGetFieldNumber(s, "parent") < 0 ||
      mxGetFieldNumber(s, "rhs") < 0)
    mex_raise(MEX_ID_BADINPUT,
              "model.nlcon must be a non-empty struct array with fields opcode, data, parent and rhs");
  c->count = (int)mxGetNumberOfElements(s);
  // With require_nodes set, a constraint without any node is refused.
  mex_read_nodes(s, "model.nlcon", 1, &c->nodes);
  c->rhs = mex_field_double_scalar(s, "nlcon", "rhs", 0, 0);
  c->sense = mex_field_char_scalar(s, "nlcon", "sense", '<');
  mex_field_string(s, "nlcon", "name", &c->names);
}

static void mex_read_sos(const mxArray *s, MexSosData *o) {
  if (!mex_is_struct_array(s) || !mxGetField(s, 0, "type") || !mxGetField(s, 0, "index"))
    mex_raise(MEX_ID_BADINPUT, "model.sos must be a struct array with fields type and index");
  int count = (int)mxGetNumberOfElements(s);
  o->count = count;
  o->types = (int *)mxMalloc(count * sizeof(int));
  // One entry more than there are sets; the last holds the total, so that each set's length is the
  // difference of two neighbors.
  o->starts = (int *)mxMalloc((count + 1) * sizeof(int));
  int64_t total = 0;
  char msg[256];
  for (int k = 0; k < count; k++) {
    const mxArray *index = mxGetField(s, k, "index");
    if (!mex_is_dense_double(index))
      mex_raisef(MEX_ID_BADINPUT, "model.sos(%d).index must be a dense double vector", k + 1);
    const mxArray *type = mxGetField(s, k, "type");
    snprintf(msg, sizeof msg, "model.sos(%d).type must be a dense double scalar", k + 1);
    if (!mex_is_dense_double(type) || mxGetNumberOfElements(type) != 1)
      mex_raise(MEX_ID_BADINPUT, msg);
    // The type is a code and not an index, so it is converted without a shift, and its range is
    // not checked here.
    o->types[k] = mex_double_to_int(mxGetPr(type)[0], msg);
    const mxArray *weight = mxGetField(s, k, "weight");
    // Weights may be missing per set. If given, there must be exactly one per member, and a wrong
    // length gives the same message as a wrong type.
    if (mex_given(weight) &&
        (!mex_is_dense_double(weight) || mxGetNumberOfElements(weight) != mxGetNumberOfElements(index)))
      mex_raisef(MEX_ID_BADINPUT, "model.sos(%d).weight must be a dense double vector", k + 1);
    total += (int64_t)mxGetNumberOfElements(index);
  }
  // Must come before the cast below and the int positions in the fill loop.
  if (total > 2147483647) mex_raise(MEX_ID_BADINPUT, "model.sos not representable");
  o->nmembers = (int)total;
  o->members = (int *)mxMalloc((total > 0 ? total : 1) * sizeof(int));
  o->weights = (double *)mxMalloc((total > 0 ? total : 1) * sizeof(double));
  int pos = 0;
  for (int k = 0; k < count; k++) {
    const mxArray *index = mxGetField(s, k, "index");
    const mxArray *weight = mxGetField(s, k, "weight");
    int len = (int)mxGetNumberOfElements(index);
    const double *iv = mxGetPr(index);
    snprintf(msg, sizeof msg, "model.sos(%d).index must be a dense double vector", k + 1);
    // Sets with 3 and 2 members get starts 0 and 3, and the closing entry is 5.
    o->starts[k] = pos;
    for (int i = 0; i < len; i++) {
      o->members[pos + i] = mex_double_to_index(iv[i], -1, msg);
      // Without weights the position serves as the weight: 0, 1, 2 and so on, which keeps the
      // members in the order given.
      o->weights[pos + i] = mex_given(weight) ? mxGetPr(weight)[i] : i;
    }
    pos += len;
  }
  o->starts[count] = pos;
}

static void mex_read_pwlobj(const mxArray *s, MexPwlobj *p) {
  // Later elements are not covered by this test; the loop below checks the three fields of each
  // one.
  if (!mex_is_struct_array(s) || !mxGetField(s, 0, "var") || !mxGetField(s, 0, "x") ||
      !mxGetField(s, 0, "y"))
    mex_raise(MEX_ID_BADINPUT, "model.pwlobj must be a struct array with fields var, x, and y   ");
  int count = (int)mxGetNumberOfElements(s);
  p->count = count;
  p->var = (int *)mxMalloc(count * sizeof(int));
  p->starts = (int *)mxMalloc((count + 1) * sizeof(int));
  int64_t total = 0;
  char msg[256];
  for (int k = 0; k < count; k++) {
    const mxArray *var = mxGetField(s, k, "var");
    const mxArray *x = mxGetField(s, k, "x");
    const mxArray *y = mxGetField(s, k, "y");
    snprintf(msg, sizeof msg, "model.pwlobj(%d).var must be a dense double scalar", k + 1);
    if (!mex_is_dense_double(var) || mxGetNumberOfElements(var) != 1)
      mex_raise(MEX_ID_BADINPUT, msg);
    // The single value is a variable number, so it is made 0-based.
    p->var[k] = mex_double_to_index(mxGetPr(var)[0], -1, msg);
    if (!mex_is_dense_double(x))
      mex_raisef(MEX_ID_BADINPUT, "model.pwlobj(%d).x must be a dense double vector", k + 1);
    // x and y share the starts array, so their lengths must match for each element.
    if (!mex_is_dense_double(y) || mxGetNumberOfElements(y) != mxGetNumberOfElements(x))
      mex_raisef(MEX_ID_BADINPUT, "model.pwlobj(%d).y must be a dense double vector", k + 1);
    total += (int64_t)mxGetNumberOfElements(x);
  }
  if (total > 2147483647) mex_raise(MEX_ID_BADINPUT, "model.pwlobj not representable");
  p->x = (double *)mxMalloc((total > 0 ? total : 1) * sizeof(double));
  p->y = (double *)mxMalloc((total > 0 ? total : 1) * sizeof(double));
  int pos = 0;
  for (int k = 0; k < count; k++) {
    const mxArray *x = mxGetField(s, k, "x");
    int len = (int)mxGetNumberOfElements(x);
    p->starts[k] = pos;
    // An element without points is accepted and copies nothing; its start equals the next one.
    if (len) {
      memcpy(p->x + pos, mxGetPr(x), len * sizeof(double));
      memcpy(p->y + pos, mxGetPr(mxGetField(s, k, "y")), len * sizeof(double));
    }
    pos += len;
  }
  // The closing entry gives the builder the point count of the last element as well.
  p->starts[count] = pos;
}

static void mex_read_nlobj(const mxArray *s, MexNlobj *o) {
  // There is a single nonlinear objective, so exactly one element is required, and unlike in the
  // constraint reader an empty field is refused at once.
  if (!mxIsStruct(s) || mxGetNumberOfElements(s) != 1 || !mex_given(mxGetField(s, 0, "opcode")) ||
      !mex_given(mxGetField(s, 0, "data")) || !mex_given(mxGetField(s, 0, "parent")))
    mex_raise(MEX_ID_BADINPUT,
              "model.nlobj must be a scalar struct with non-empty fields opcode, data, and parent");
  const mxArray *op = mxGetField(s, 0, "opcode");
  int64_t len = (int64_t)mxGetNumberOfElements(op);
  if (len > 2147483647) mex_raise(MEX_ID_BADINPUT, "model.nlobj not representable");
  // The length of opcode is the reference: it is read with -1, meaning any length, and data and
  // parent are then required to match it.
  o->opcode = mex_read_dense_vector(op, "model.nlobj.opcode", -1, 0);
  o->data = mex_copy_undefined(mxGetField(s, 0, "data"), "model.nlobj.data", len);
  o->parent = mex_read_dense_vector(mxGetField(s, 0, "parent"), "model.nlobj.parent", len, -1);
  // Must follow the copy of data, since the shift is made in the record and the user's array must
  // stay unchanged.
  for (int64_t i = 0; i < len; i++)
    if (o->opcode[i] == 1) o->data[i] -= 1;
  o->count = (int)len;
}

static void mex_read_multiobj(const mxArray *s, int n, MexMultiobj *o) {
  if (!mxIsStruct(s) || mxGetNumberOfElements(s) == 0)
    mex_raise(MEX_ID_BADINPUT, "model.multiobj must be a non-empty struct array.");
  if (!mxGetField(s, 0, "objn")) mex_raise(MEX_ID_BADINPUT, "model.multiobj must have a field 'objn'");
  int count = (int)mxGetNumberOfElements(s);
  o->count = count;
  // Only the array of pointers is allocated. Each entry points into the user's structure, so the
  // free routine releases the array but not the vectors.
  o->objn = (const double **)mxMalloc(count * sizeof(double *));
  for (int k = 0; k < count; k++) {
    const mxArray *v = mxGetField(s, k, "objn");
    // Each objective must be dense and cover all n variables, since the builder sets n values per
    // objective.
    if (!mex_is_dense_double(v) || (int64_t)mxGetNumberOfElements(v) != n)
      mex_raisef(MEX_ID_BADINPUT, "multiobj(%d).objn not a vector of length %d", k + 1, n);
    o->objn[k] = mxGetPr(v);
  }
  // These fields are optional on two levels: a missing field gives a null array, which the builder
  // skips, and an empty element gets the default passed here, 1.0 for the weight and 0 for the
  // others.
  o->con = mex_field_double_scalar(s, "multiobj", "objcon", 1, 0);
  o->priority = mex_field_index_scalar(s, "multiobj", "priority", 0, 1, 0);
  o->weight = mex_field_double_scalar(s, "multiobj", "weight", 1, 1.0);
  o->reltol = mex_field_double_scalar(s, "multiobj", "reltol", 1, 0);
  o->abstol = mex_field_double_scalar(s, "multiobj", "abstol", 1, 0);
  mex_field_string(s, "multiobj", "name", &o->names);
}

/* ---- Attribute arrays set after the build ---- */

struct MexAttrDef {
  const char *field; /* model.<field> */
  const char *attr;
  char length;       /* see mex_attr_length */
  char kind;         /* 'i' int, 'd' double copied (NaN: undefined), 'b' double borrowed */
};

// The position in this table is also the index into the attrs array of the record, and reader and
// builder both use it. The first entries are read before the general constraints and the rest
// after, so an insertion may require a new value for mex_attrs_before_gencons.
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
    {"iissosforce", "IISSOSForce", 's', 'i'},
    {"iisqconstrforce", "IISQConstrForce", 'q', 'i'},
    {"iisnlconstrforce", "IISNLConstrForce", 'l', 'i'},
    {"iisgenconstrforce", "IISGenConstrForce", 'g', 'i'},
};
static const int mex_num_attr_defs = (int)(sizeof mex_attr_defs / sizeof mex_attr_defs[0]);
// Entries 0 to 7, start to varhintpri, are read before the general constraints. The rest, from
// poolignore on, come after, since the last one needs their number.
static const int mex_attrs_before_gencons = 8;

// Reader and builder both take the expected length from here, so the two cannot differ. The counts
// of the parts are filled in by their readers and are 0 before, so an attribute must be read after
// the part it describes.
int mex_attr_length(const MexModelData *d, char length) {
  switch (length) {
    case 'n': return d->n;
    case 'm': return d->m;
    case 's': return d->sos.count;
    case 'q': return d->quadcon.count;
    case 'l': return d->nlcon.count;
    // Stands for 'g', but any unknown letter would end up here as well.
    default: return d->gencon_total;
  }
}

static void mex_read_attr(const mxArray *model, MexModelData *d, int i) {
  const MexAttrDef *def = &mex_attr_defs[i];
  const mxArray *a = mxGetField(model, 0, def->field);
  // An absent attribute leaves both pointers null, which tells the builder to skip it. A present
  // but empty array goes on to the length check and fails unless the expected length is 0.
  if (!a) return;
  char label[64];
  snprintf(label, sizeof label, "model.%s", def->field);
  int64_t len = mex_attr_length(d, def->length);
  // Integer attributes are converted without a shift, because they hold priorities, flags and the
  // like, not indices.
  if (def->kind == 'i') {
    d->attrs[i].ivals = mex_read_dense_vector(a, label, len, 0);
  } else if (def->kind == 'd') {
    d->attrs[i].dvals = mex_copy_undefined(a, label, len);
  } else {
    mex_check_dense_vector(a, label, len);
    // The pointer leads into the user's array. borrowed must be set with it, or
    // mex_model_data_free would free memory that belongs to the structure.
    d->attrs[i].dvals = mxGetPr(a);
    d->attrs[i].borrowed = 1;
  }
}

// Sets *out only at the very end, so the caller gets either a complete record or an error. The
// order of the blocks also decides which message the user sees when several fields are wrong.
void mex_read_model(const mxArray *model, MexModelData **out) {
  // Zeroed memory is essential: null pointers, zero counts and cleared owned flags stand for
  // "absent" in the builder and in the free routine.
  MexModelData *d = (MexModelData *)mxCalloc(1, sizeof(MexModelData));
  const mxArray *A = mxGetField(model, 0, "A");
  // A is the only required field, because the numbers of rows and columns come from its size.
  if (!A) mex_raise(MEX_ID_BADINPUT, "model must have a field 'A'");
  if (!mxIsDouble(A) || !mxIsSparse(A) || mxIsComplex(A))
    mex_raise(MEX_ID_BADINPUT, "model.A must be a sparse double real matrix");
  const mxArray *obj = mxGetField(model, 0, "obj");
  const mxArray *multiobj = mxGetField(model, 0, "multiobj");
  // Several objectives replace the single one, so giving both is refused instead of choosing one
  // silently.
  if (obj && multiobj) mex_raise(MEX_ID_BADINPUT, "Both model.obj and model.multiobj given");
  if (mxGetField(model, 0, "objcon") && multiobj)
    mex_raise(MEX_ID_BADINPUT, "Both model.objcon and model.multiobj given");
  // Checked before the casts below, which would otherwise cut off a larger dimension.
  if ((int64_t)mxGetM(A) > 2147483647 || (int64_t)mxGetN(A) > 2147483647)
    mex_raise(MEX_ID_BADINPUT, "model.A not representable");
  int m = (int)mxGetM(A), n = (int)mxGetN(A);
  d->m = m;
  d->n = n;

  // An absent objective becomes a vector of n zeros, which also provides the obj values for the
  // columns of a model with several objectives.
  if (!obj) {
    d->obj = mex_filled(n, 0.0);
    d->owned_obj = 1;
  } else {
    if (!mex_is_dense_double(obj)) mex_raise(MEX_ID_BADINPUT, "model.obj must be a dense double vector");
    if ((int64_t)mxGetNumberOfElements(obj) != n) mex_raise(MEX_ID_BADINPUT, "Incorrect size(model.obj)");
    d->obj = mxGetPr(obj);
  }

  if (multiobj) {
    /* A pwlobj without elements counts as absent, here as everywhere. */
    if (mex_given(mxGetField(model, 0, "pwlobj")))
      mex_raise(MEX_ID_BADINPUT, "Both model.multiobj and model.pwlobj given");
    // Unlike pwlobj above, a Q of any content conflicts here, even one without entries.
    if (mxGetField(model, 0, "Q")) mex_raise(MEX_ID_BADINPUT, "Both model.multiobj and model.Q given");
    mex_read_multiobj(multiobj, n, &d->multiobj);
  }

  const mxArray *sense = mxGetField(model, 0, "sense");
  if (!sense) {
    d->sense = mex_chars(m, '<');
  } else {
    if (!mxIsChar(sense)) mex_raise(MEX_ID_BADINPUT, "model.sense must be a char vector");
    int64_t len = (int64_t)mxGetNumberOfElements(sense);
    // A single character stands for all rows; otherwise there must be one per row.
    if (len != 1 && len != m) mex_raise(MEX_ID_BADINPUT, "Incorrect size(model.sense)");
    const mxChar *c = mxGetChars(sense);
    if (len == 1) {
      // The characters '<', '=' and '>' are neighbors in ASCII (60 to 62), so the range test
      // accepts exactly these three.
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

  // The three vectors follow the same rule, so a small table drives one loop. Each row holds the
  // field name, the required length, the default and where to store the pointer and its owned
  // flag.
  struct { const char *name; int64_t len; double dflt; double **dst; int *owned; } vecs[3] = {
      {"rhs", m, 0.0, &d->rhs, &d->owned_rhs},
      {"lb", n, 0.0, &d->lb, &d->owned_lb},
      {"ub", n, 1e100, &d->ub, &d->owned_ub}};
  for (int i = 0; i < 3; i++) {
    const mxArray *v = mxGetField(model, 0, vecs[i].name);
    char label[32];
    snprintf(label, sizeof label, "model.%s", vecs[i].name);
    // A missing vector is filled and marked as owned; a given one is checked and borrowed, and its
    // flag stays 0. With n = 2 and no ub, the record gets {1e100, 1e100}.
    if (!v) {
      *vecs[i].dst = mex_filled(vecs[i].len, vecs[i].dflt);
      *vecs[i].owned = 1;
    } else {
      mex_check_dense_vector(v, label, vecs[i].len);
      *vecs[i].dst = mxGetPr(v);
    }
  }

  const mxArray *vbasis = mxGetField(model, 0, "vbasis");
  // Basis statuses are codes, hence offset 0. The builder uses them only when cbasis is given too.
  if (vbasis) d->vbasis = mex_read_dense_vector(vbasis, "model.vbasis", n, 0);
  const mxArray *cbasis = mxGetField(model, 0, "cbasis");
  if (cbasis) {
    /* The constraint basis has its own wording of the type message. */
    if (!mex_is_dense_double(cbasis)) mex_raise(MEX_ID_BADINPUT, "model.cbasis must be dense double vector");
    d->cbasis = mex_read_dense_vector(cbasis, "model.cbasis", m, 0);
  }

  const mxArray *vtype = mxGetField(model, 0, "vtype");
  if (!vtype) {
    d->vtype = mex_chars(n, 'C');
  } else {
    if (!mxIsChar(vtype)) mex_raise(MEX_ID_BADINPUT, "model.vtype must be of type char");
    int64_t len = (int64_t)mxGetNumberOfElements(vtype);
    const mxChar *c = mxGetChars(vtype);
    // One character applies to all n variables. The letters themselves are not checked here.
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
    // The default name needs 7 bytes, six letters and the terminator. It is allocated like a given
    // name, so the free routine treats both alike.
    d->modelname = mex_chars(0, 0);
    d->modelname = (char *)mxRealloc(d->modelname, 7);
    memcpy(d->modelname, "matlab", 7);
  } else {
    if (!mxIsChar(name)) mex_raise(MEX_ID_BADINPUT, "model.modelname must be of type char");
    d->modelname = mex_string_of(name);
    if (!d->modelname) mex_raise(MEX_ID_BADINPUT, "model.modelname must be of type char");
  }

  // Minimization is the default, and any text that does not match below also leaves it at 1.
  d->modelsense = 1;
  const mxArray *ms = mxGetField(model, 0, "modelsense");
  if (ms) {
    if (!mxIsChar(ms)) mex_raise(MEX_ID_BADINPUT, "model.modelsense must be of type char");
    char buf[4] = {0, 0, 0, 0};
    const mxChar *c = mxGetChars(ms);
    int64_t len = (int64_t)mxGetNumberOfElements(ms);
    // Only the first three characters are compared, so "max", "Maximize" and "MAXIMUM" all select
    // -1. The fourth byte of buf stays 0 and ends the string.
    for (int i = 0; i < 3 && i < len; i++) buf[i] = (char)c[i];
    if (!strcmp(buf, "max") || !strcmp(buf, "Max") || !strcmp(buf, "MAX")) d->modelsense = -1;
  }

  /* An objective constant is one number: an empty value is refused rather
   * than read past. */
  const mxArray *objcon = mxGetField(model, 0, "objcon");
  if (objcon) {
    if (!mex_is_dense_double(objcon) || mxGetNumberOfElements(objcon) != 1)
      mex_raise(MEX_ID_BADINPUT, "model.objcon must be a double scalar");
    // An absent constant stays 0 from the zeroed record.
    d->objcon = mxGetPr(objcon)[0];
  }

  mex_read_sparse(A, "model.A", &d->rowind, &d->colbeg, &d->nnz);
  // The values are borrowed from A, while the row indices and column starts above are copies.
  d->vals = mxGetPr(A);

  const mxArray *Q = mxGetField(model, 0, "Q");
  if (Q) {
    if (!mxIsDouble(Q) || !mxIsSparse(Q) || mxIsComplex(Q))
      mex_raise(MEX_ID_BADINPUT, "model.Q must be a sparse double matrix");
    if ((int64_t)mxGetM(Q) != n || (int64_t)mxGetN(Q) != n)
      mex_raise(MEX_ID_BADINPUT, "Incorrect size(model.Q)");
    int64_t *beg = NULL, qnz = 0;
    mex_read_sparse(Q, "model.Q", &d->qrow, &beg, &qnz);
    // The cast is valid because mex_read_sparse refuses matrices with too many entries.
    d->qnz = (int)qnz;
    d->qcol = (int *)mxMalloc((qnz > 0 ? qnz : 1) * sizeof(int));
    // Expands the column starts into one column index per entry: starts {0, 2, 3} give columns {0,
    // 0, 1}. The terms are then in the triplet form that KSMaddqpterms takes.
    for (int j = 0; j < n; j++)
      for (int64_t k = beg[j]; k < beg[j + 1]; k++) d->qcol[k] = j;
    // The starts are needed only for this expansion and are not part of the record.
    mxFree(beg);
    d->qval = mxGetPr(Q);
  }

  /* Structure arrays without elements count as absent. */
  const mxArray *part = mxGetField(model, 0, "quadcon");
  // These parts must be read before the attributes at the end, whose expected lengths are the part
  // counts stored here.
  if (mex_given(part)) mex_read_quadcon(part, n, &d->quadcon);
  part = mxGetField(model, 0, "nlcon");
  if (mex_given(part)) mex_read_nlcon(part, &d->nlcon);
  part = mxGetField(model, 0, "sos");
  if (mex_given(part)) mex_read_sos(part, &d->sos);
  part = mxGetField(model, 0, "pwlobj");
  if (mex_given(part)) mex_read_pwlobj(part, &d->pwlobj);
  part = mxGetField(model, 0, "nlobj");
  if (mex_given(part)) mex_read_nlobj(part, &d->nlobj);

  mex_read_attr(model, d, 0); /* start */
  mex_read_name_cells(mxGetField(model, 0, "varnames"), "varnames", n, &d->varnames);
  // Called even without names, because the reader then still creates the array of null pointers
  // that the builder indexes.
  mex_read_name_cells(mxGetField(model, 0, "constrnames"), "constrnames", m, &d->constrnames);
  for (int i = 1; i < mex_attrs_before_gencons; i++) mex_read_attr(model, d, i);

  mex_read_gencons(model, d);

  // By now the total number of general constraints is known, which the length check of the last
  // attribute needs.
  for (int i = mex_attrs_before_gencons; i < mex_num_attr_defs; i++) mex_read_attr(model, d, i);
  *out = d;
}

// Lets cleanup code pass pointers of parts that were never filled.
void mex_free_if(void *p) {
  if (p) mxFree(p);
}

static void mex_nodes_free(MexNodes *t) {
  mex_free_if(t->counts);
  mex_free_if(t->opcode);
  mex_free_if(t->data);
  mex_free_if(t->parent);
}

// Takes the address of the caller's pointer and clears it at the end, so a repeated call returns
// at once.
void mex_model_data_free(MexModelData **dataP) {
  MexModelData *d = *dataP;
  if (!d) return;
  // Without the flag the pointer refers to the user's array, which must not be freed. The same
  // holds for the next three vectors.
  if (d->owned_obj) mxFree(d->obj);
  if (d->owned_rhs) mxFree(d->rhs);
  if (d->owned_lb) mxFree(d->lb);
  if (d->owned_ub) mxFree(d->ub);
  // Lists only arrays the record allocated itself. vals and qval are missing on purpose, as they
  // belong to A and Q; a new owned array in the record has to be added here or it would not be
  // freed. Of multiobj.objn, only the pointer array is released.
  void *arrays[] = {d->modelname, d->rowind, d->colbeg, d->sense, d->vtype, d->vbasis,
                    d->cbasis, d->qrow, d->qcol,
                    d->quadcon.qcount, d->quadcon.qrow, d->quadcon.qcol, d->quadcon.qval,
                    d->quadcon.lcount, d->quadcon.lind, d->quadcon.lval, d->quadcon.rhs,
                    d->quadcon.sense, d->nlcon.sense, d->nlcon.rhs,
                    d->sos.types, d->sos.starts, d->sos.members, d->sos.weights,
                    d->pwlobj.var, d->pwlobj.starts, d->pwlobj.x, d->pwlobj.y,
                    d->nlobj.opcode, d->nlobj.data, d->nlobj.parent,
                    (void *)d->multiobj.objn, d->multiobj.con, d->multiobj.priority,
                    d->multiobj.weight, d->multiobj.abstol, d->multiobj.reltol};
  for (size_t i = 0; i < sizeof arrays / sizeof arrays[0]; i++) mex_free_if(arrays[i]);
  mex_nodes_free(&d->nlcon.nodes);
  mex_names_free(&d->quadcon.names);
  mex_names_free(&d->nlcon.names);
  mex_names_free(&d->multiobj.names);
  mex_names_free(&d->varnames);
  mex_names_free(&d->constrnames);
  for (int i = 0; i < MEX_NUM_ATTR_ARRAYS; i++) {
    mex_free_if(d->attrs[i].ivals);
    // ivals are always copies, whereas dvals may point into the user's structure, as for pstart
    // and dstart.
    if (!d->attrs[i].borrowed) mex_free_if((void *)d->attrs[i].dvals);
  }
  // Must come before the record itself is freed, since it works on the arrays stored in it.
  mex_gencons_free(d);
  mxFree(d);
  *dataP = NULL;
}

/* Used by the builder: the attribute definitions in setting order. */
int mex_attr_count(void) { return mex_num_attr_defs; }
// Returns the library's attribute name and not the field name. i must be from 0 to
// mex_attr_count() - 1, as it is not checked.
const char *mex_attr_name(int i, char *kind, char *length) {
  *kind = mex_attr_defs[i].kind;
  *length = mex_attr_defs[i].length;
  return mex_attr_defs[i].attr;
}

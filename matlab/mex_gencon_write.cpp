/*
 * The general constraints of a library model back into the structure
 * arrays genconmax ... genconlogistic of a model structure: one array per
 * type that occurs, elements in constraint order, 1-based indices.
 */
#include <stdio.h>
#include <string.h>

#include "mex_common.h"

// Turns a library model's general constraints into MATLAB structure arrays.
// mex_genconstrs_to_struct reads the type codes, sizes shared scratch buffers through
// mex_gencon_max_list, creates one array per type that occurs, and has mex_gencon_element fill one
// element per constraint. The layout table ties the type codes, the structure field names and the
// field numbers used while filling, so all three must change together. The finished arrays are
// attached to the model structure only after each constraint has been converted; on a failure they
// are destroyed and the structure stays as it was.
#define MEX_NUM_GEN_TYPES 19

// The values index mex_gencon_layouts and the per-type arrays directly, so their order must match
// both the library's GenConstrType codes and the rows of the table.
enum {
  MEX_T_MAX, MEX_T_MIN, MEX_T_ABS, MEX_T_AND, MEX_T_OR, MEX_T_NORM, MEX_T_NL, MEX_T_IND,
  MEX_T_PWL, MEX_T_POLY, MEX_T_EXP, MEX_T_EXPA, MEX_T_LOG, MEX_T_LOGA, MEX_T_POW, MEX_T_SIN,
  MEX_T_COS, MEX_T_TAN, MEX_T_LOGISTIC
};

/* Field name and element fields of each library type code. */
struct MexGenconLayout {
  const char *field;
  // Number of leading entries of fields that are in use; it is passed to mxCreateStructMatrix, so
  // it has to be raised with each name added to a row.
  int nfields;
  const char *fields[10];
};

// The order of these five names is the order in which mex_func_attrs writes its values, starting
// from the field number it is given.
#define MEX_FUNC_FIELDS "funcpieces", "funcpiecelength", "funcpieceerror", "funcpieceratio", "funcnonlinear"
// Positions within a row are field numbers that mex_gencon_element uses as literals. A norm keeps
// its name at 2 and "which" at 3, while the shared option fields start at 4 in the rows with "p"
// or "a" and at 3 in the other function rows. Reordering a row without changing the matching case
// would put values under the wrong field names.
static const MexGenconLayout mex_gencon_layouts[MEX_NUM_GEN_TYPES] = {
    {"genconmax", 4, {"resvar", "vars", "con", "name"}},
    {"genconmin", 4, {"resvar", "vars", "con", "name"}},
    {"genconabs", 3, {"resvar", "argvar", "name"}},
    {"genconand", 3, {"resvar", "vars", "name"}},
    {"genconor", 3, {"resvar", "vars", "name"}},
    {"genconnorm", 4, {"resvar", "vars", "name", "which"}},
    {"genconnl", 5, {"resvar", "opcode", "data", "parent", "name"}},
    {"genconind", 6, {"binvar", "binval", "a", "sense", "rhs", "name"}},
    {"genconpwl", 5, {"xvar", "yvar", "xpts", "ypts", "name"}},
    {"genconpoly", 9, {"xvar", "yvar", "p", "name", MEX_FUNC_FIELDS}},
    {"genconexp", 8, {"xvar", "yvar", "name", MEX_FUNC_FIELDS}},
    {"genconexpa", 9, {"xvar", "yvar", "a", "name", MEX_FUNC_FIELDS}},
    {"genconlog", 8, {"xvar", "yvar", "name", MEX_FUNC_FIELDS}},
    {"genconloga", 9, {"xvar", "yvar", "a", "name", MEX_FUNC_FIELDS}},
    {"genconpow", 9, {"xvar", "yvar", "a", "name", MEX_FUNC_FIELDS}},
    {"genconsin", 8, {"xvar", "yvar", "name", MEX_FUNC_FIELDS}},
    {"genconcos", 8, {"xvar", "yvar", "name", MEX_FUNC_FIELDS}},
    {"gencontan", 8, {"xvar", "yvar", "name", MEX_FUNC_FIELDS}},
    {"genconlogistic", 8, {"xvar", "yvar", "name", MEX_FUNC_FIELDS}},
};

// These two signatures let kinds whose getters differ only in the function called share one case;
// the second has an extra double for the parameter written to field "a".
typedef int (*MexFuncGetter)(KSMmodel *, int, int *, int *);
typedef int (*MexFuncGetterA)(KSMmodel *, int, int *, int *, double *);

// The conversion to double comes before the addition, so even the largest int cannot overflow;
// index 0 becomes 1.
static mxArray *mex_index_scalar(int v) { return mxCreateDoubleScalar((double)v + 1); }

/* Maps a value at or beyond the threshold to an infinity. */
static mxArray *mex_threshold_scalar(double v, double threshold) {
  // With a threshold of 1e30, 1e100 becomes Inf, -1e100 becomes -Inf and 2.5 stays as it is. A NaN
  // fails both comparisons and passes through unchanged.
  if (v >= threshold) v = mxGetInf();
  else if (v <= -threshold) v = -mxGetInf();
  return mxCreateDoubleScalar(v);
}

/* The five function-constraint option attributes of constraint id into
 * fields first .. first + 4 of element e. */
static int mex_func_attrs(KSMmodel *model, int id, mxArray *a, int e, int first) {
  // All five values are read before the first field is set, so a failing read leaves the option
  // fields of this element untouched.
  int pieces = 0, nonlinear = 0;
  double length = 0, error = 0, ratio = 0;
  MEX_TRY(KSMgetintattrelement(model, "FuncPieces", id, &pieces));
  MEX_TRY(KSMgetdblattrelement(model, "FuncPieceLength", id, &length));
  MEX_TRY(KSMgetdblattrelement(model, "FuncPieceError", id, &error));
  MEX_TRY(KSMgetdblattrelement(model, "FuncPieceRatio", id, &ratio));
  MEX_TRY(KSMgetintattrelement(model, "FuncNonlinear", id, &nonlinear));
  // mxSetFieldByNumber hands the new scalar over to the structure array, so nothing created here
  // is freed separately.
  mxSetFieldByNumber(a, e, first, mxCreateDoubleScalar(pieces));
  mxSetFieldByNumber(a, e, first + 1, mxCreateDoubleScalar(length));
  mxSetFieldByNumber(a, e, first + 2, mxCreateDoubleScalar(error));
  mxSetFieldByNumber(a, e, first + 3, mxCreateDoubleScalar(ratio));
  mxSetFieldByNumber(a, e, first + 4, mxCreateDoubleScalar(nonlinear));
  return 0;
}

/* One constraint into element e of its type's array; ibuf and dbuf hold
 * the largest list of the model. */
static int mex_gencon_element(KSMmodel *model, int id, int type, int n, mxArray *a, int e,
                              int *ibuf, double *dbuf, int *pbuf, const char *name) {
  // v1, v2, cnt and val are reused by the cases with different meanings: v1 is a result, x or
  // binary variable, and v2 is an argument variable, a y variable or the binary value of an
  // indicator.
  int v1 = 0, v2 = 0, cnt = 0;
  double val = 0;
  int name_field = -1;
  switch (type) {
    case MEX_T_MAX:
    case MEX_T_MIN:
      // Both getters fill the caller's ibuf, which is large enough because mex_gencon_max_list
      // measured this constraint beforehand.
      MEX_TRY(type == MEX_T_MAX ? KSMgetgenconstrMax(model, id, &v1, &cnt, ibuf, &val)
                                : KSMgetgenconstrMin(model, id, &v1, &cnt, ibuf, &val));
      mxSetFieldByNumber(a, e, 0, mex_index_scalar(v1));
      mxSetFieldByNumber(a, e, 1, mex_new_double_vector(cnt, 1, ibuf, 1));
      // A constant at or beyond 1e30 in size is shown as an infinity. The builder passes -1e100
      // for a max and 1e100 for a min without a constant, so such a constraint comes back with
      // -Inf or Inf.
      mxSetFieldByNumber(a, e, 2, mex_threshold_scalar(val, 1e30));
      name_field = 3;
      break;
    case MEX_T_ABS:
      MEX_TRY(KSMgetgenconstrAbs(model, id, &v1, &v2));
      mxSetFieldByNumber(a, e, 0, mex_index_scalar(v1));
      mxSetFieldByNumber(a, e, 1, mex_index_scalar(v2));
      name_field = 2;
      break;
    case MEX_T_AND:
    case MEX_T_OR:
      MEX_TRY(type == MEX_T_AND ? KSMgetgenconstrAnd(model, id, &v1, &cnt, ibuf)
                                : KSMgetgenconstrOr(model, id, &v1, &cnt, ibuf));
      mxSetFieldByNumber(a, e, 0, mex_index_scalar(v1));
      mxSetFieldByNumber(a, e, 1, mex_new_double_vector(cnt, 1, ibuf, 1));
      name_field = 2;
      break;
    case MEX_T_NORM:
      MEX_TRY(KSMgetgenconstrNorm(model, id, &v1, &cnt, ibuf, &val));
      mxSetFieldByNumber(a, e, 0, mex_index_scalar(v1));
      mxSetFieldByNumber(a, e, 1, mex_new_double_vector(cnt, 1, ibuf, 1));
      // Here the cutoff is 1e100, not 1e30, so a value such as 1e50 is still written as a plain
      // number.
      mxSetFieldByNumber(a, e, 3, mex_threshold_scalar(val, 1e100));
      name_field = 2;
      break;
    case MEX_T_NL: {
      // The first call only fetches the node count, which is needed to create the data vector.
      MEX_TRY(KSMgetgenconstrNL(model, id, &v1, &cnt, NULL, NULL, NULL));
      mxArray *data = mxCreateDoubleMatrix(1, cnt, mxREAL);
      // The vector is attached before the next library call, so if that call fails it is released
      // together with the structure array.
      mxSetFieldByNumber(a, e, 2, data);
      MEX_TRY(KSMgetgenconstrNL(model, id, &v1, &cnt, ibuf, mxGetPr(data), NULL));
      MEX_TRY(KSMgetgenconstrNL(model, id, &v1, &cnt, NULL, NULL, pbuf));
      double *d = mxGetPr(data);
      // A node with opcode 1 holds a variable index in its data, so it is made 1-based: 4 becomes
      // 5. The data of other nodes are left alone. The reader subtracts the same 1.
      for (int i = 0; i < cnt; i++)
        if (ibuf[i] == 1) d[i] += 1;
      mxSetFieldByNumber(a, e, 0, mex_index_scalar(v1));
      // Opcodes are codes, not indices, so they are written with shift 0, while the parents below
      // are written with shift 1.
      mxSetFieldByNumber(a, e, 1, mex_new_double_vector(cnt, 1, ibuf, 0));
      mxSetFieldByNumber(a, e, 3, mex_new_double_vector(cnt, 1, pbuf, 1));
      name_field = 4;
      break;
    }
    case MEX_T_IND: {
      char sense = '<';
      MEX_TRY(KSMgetgenconstrIndicator(model, id, &v1, &v2, &cnt, ibuf, dbuf, &sense, &val));
      // A MATLAB sparse column needs its row indices in ascending order. The values are passed
      // along with the indices so that the pairs stay together.
      if (cnt > 1) KSMsortIDi(cnt, ibuf, dbuf);
      // mxCreateString needs a terminated string, so the single sense character gets its own
      // two-byte buffer.
      char s[2] = {sense, '\0'};
      mxSetFieldByNumber(a, e, 0, mex_index_scalar(v1));
      // The binary value is data and not an index, so it is stored without the shift by 1.
      mxSetFieldByNumber(a, e, 1, mxCreateDoubleScalar(v2));
      mxSetFieldByNumber(a, e, 2, mex_new_sparse(n, cnt, ibuf, dbuf));
      mxSetFieldByNumber(a, e, 3, mxCreateString(s));
      mxSetFieldByNumber(a, e, 4, mxCreateDoubleScalar(val));
      name_field = 5;
      break;
    }
    case MEX_T_PWL: {
      // The points are written straight into the result vectors, not through ibuf or dbuf. The
      // count is therefore fetched first, and the vectors are attached before the second call so
      // that a failure there does not strand them.
      MEX_TRY(KSMgetgenconstrPWL(model, id, &v1, &v2, &cnt, NULL, NULL));
      mxArray *x = mxCreateDoubleMatrix(1, cnt, mxREAL), *y = mxCreateDoubleMatrix(1, cnt, mxREAL);
      mxSetFieldByNumber(a, e, 2, x);
      mxSetFieldByNumber(a, e, 3, y);
      MEX_TRY(KSMgetgenconstrPWL(model, id, &v1, &v2, &cnt, mxGetPr(x), mxGetPr(y)));
      mxSetFieldByNumber(a, e, 0, mex_index_scalar(v1));
      mxSetFieldByNumber(a, e, 1, mex_index_scalar(v2));
      name_field = 4;
      break;
    }
    case MEX_T_POLY: {
      // The same two steps as for piecewise-linear constraints: fetch the count, attach a vector
      // of that length, then let the library fill it.
      MEX_TRY(KSMgetgenconstrPoly(model, id, &v1, &v2, &cnt, NULL));
      mxArray *p = mxCreateDoubleMatrix(1, cnt, mxREAL);
      mxSetFieldByNumber(a, e, 2, p);
      MEX_TRY(KSMgetgenconstrPoly(model, id, &v1, &v2, &cnt, mxGetPr(p)));
      mxSetFieldByNumber(a, e, 0, mex_index_scalar(v1));
      mxSetFieldByNumber(a, e, 1, mex_index_scalar(v2));
      MEX_TRY(mex_func_attrs(model, id, a, e, 4));
      name_field = 3;
      break;
    }
    case MEX_T_EXPA:
    case MEX_T_LOGA:
    case MEX_T_POW: {
      // The three getters share a signature, so the only difference between these kinds is which
      // function is called.
      MexFuncGetterA get = type == MEX_T_EXPA   ? KSMgetgenconstrExpA
                           : type == MEX_T_LOGA ? KSMgetgenconstrLogA
                                                : KSMgetgenconstrPow;
      MEX_TRY(get(model, id, &v1, &v2, &val));
      mxSetFieldByNumber(a, e, 0, mex_index_scalar(v1));
      mxSetFieldByNumber(a, e, 1, mex_index_scalar(v2));
      mxSetFieldByNumber(a, e, 2, mxCreateDoubleScalar(val));
      MEX_TRY(mex_func_attrs(model, id, a, e, 4));
      name_field = 3;
      break;
    }
    // Takes exp, log, sin, cos, tan and logistic. The last choice is an unconditional fallback, so
    // a type code added to the enumeration without its own case would be read as a logistic
    // constraint.
    default: {
      MexFuncGetter get = type == MEX_T_EXP   ? KSMgetgenconstrExp
                          : type == MEX_T_LOG ? KSMgetgenconstrLog
                          : type == MEX_T_SIN ? KSMgetgenconstrSin
                          : type == MEX_T_COS ? KSMgetgenconstrCos
                          : type == MEX_T_TAN ? KSMgetgenconstrTan
                                              : KSMgetgenconstrLogistic;
      MEX_TRY(get(model, id, &v1, &v2));
      mxSetFieldByNumber(a, e, 0, mex_index_scalar(v1));
      mxSetFieldByNumber(a, e, 1, mex_index_scalar(v2));
      MEX_TRY(mex_func_attrs(model, id, a, e, 3));
      name_field = 2;
      break;
    }
  }
  // Each case sets name_field, so the initial -1 does not get this far. A null name is stored as
  // an empty string.
  mxSetFieldByNumber(a, e, name_field, mxCreateString(name ? name : ""));
  return 0;
}

/* The largest operand, term or node count of the model's constraints. */
static int mex_gencon_max_list(KSMmodel *model, int count, const int *types, int *maxP) {
  // Counts are fetched with null list pointers. Piecewise-linear and polynomial constraints are
  // left out because their values go straight into their own vectors; they fall to the default
  // case with count 0, as do the kinds without a list.
  int max = 0;
  for (int id = 0; id < count; id++) {
    int v1 = 0, v2 = 0, cnt = 0;
    double val = 0;
    char sense = 0;
    switch (types[id]) {
      case MEX_T_MAX: MEX_TRY(KSMgetgenconstrMax(model, id, &v1, &cnt, NULL, &val)); break;
      case MEX_T_MIN: MEX_TRY(KSMgetgenconstrMin(model, id, &v1, &cnt, NULL, &val)); break;
      case MEX_T_AND: MEX_TRY(KSMgetgenconstrAnd(model, id, &v1, &cnt, NULL)); break;
      case MEX_T_OR: MEX_TRY(KSMgetgenconstrOr(model, id, &v1, &cnt, NULL)); break;
      case MEX_T_NORM: MEX_TRY(KSMgetgenconstrNorm(model, id, &v1, &cnt, NULL, &val)); break;
      case MEX_T_NL: MEX_TRY(KSMgetgenconstrNL(model, id, &v1, &cnt, NULL, NULL, NULL)); break;
      case MEX_T_IND:
        MEX_TRY(KSMgetgenconstrIndicator(model, id, &v1, &v2, &cnt, NULL, NULL, &sense, &val));
        break;
      default: break;
    }
    if (cnt > max) max = cnt;
  }
  *maxP = max;
  return 0;
}

// Returns 0 or a library error code. With no constraints it returns at once, and no gencon field
// is added to s.
int mex_genconstrs_to_struct(KSMmodel *model, mxArray *s, int n, int count) {
  if (count == 0) return 0;
  int code = 0, max = 0;
  int *types = (int *)mxMalloc(count * sizeof(int));
  // Zeroed so that each entry is a null pointer until the name query fills it.
  char **names = (char **)mxCalloc(count, sizeof(char *));
  int *ibuf = NULL, *pbuf = NULL;
  double *dbuf = NULL;
  mxArray *arrays[MEX_NUM_GEN_TYPES];
  // counts holds the number of elements per type and next the element to fill. Types 0, 2, 0 give
  // counts[0] = 2 and counts[2] = 1, and the third constraint becomes element 2 of genconmax.
  int counts[MEX_NUM_GEN_TYPES], next[MEX_NUM_GEN_TYPES];
  // Must be cleared before the first jump to done, because the loop there looks at each entry of
  // arrays.
  memset(arrays, 0, sizeof arrays);
  memset(counts, 0, sizeof counts);
  memset(next, 0, sizeof next);
  MEX_TRY_GOTO(code, KSMgetintattrarray(model, "GenConstrType", 0, count, types), done);
  for (int id = 0; id < count; id++) {
    // This check has to precede the counting below, which uses the type as an array index.
    if (types[id] < 0 || types[id] >= MEX_NUM_GEN_TYPES) {
      /* A kind the model structure has no field for is refused rather
       * than dropped from the returned model. */
      char msg[128];
      snprintf(msg, sizeof msg, "general constraint %d has a type (%d) that a model structure cannot hold",
               id, types[id]);
      mex_note_error(msg);
      code = KSM_ERROR_NOT_SUPPORTED;
      goto done;
    }
  }
  MEX_TRY_GOTO(code, mex_gencon_max_list(model, count, types, &max), done);
  // At least one element is allocated, so the buffers are non-null even if no constraint has a
  // list.
  ibuf = (int *)mxMalloc((max > 0 ? max : 1) * sizeof(int));
  pbuf = (int *)mxMalloc((max > 0 ? max : 1) * sizeof(int));
  dbuf = (double *)mxMalloc((max > 0 ? max : 1) * sizeof(double));
  for (int id = 0; id < count; id++) counts[types[id]]++;
  MEX_TRY_GOTO(code, KSMgetstrattrarray(model, "GenConstrName", 0, count, names), done);
  for (int t = 0; t < MEX_NUM_GEN_TYPES; t++)
    if (counts[t] > 0)
      arrays[t] = mxCreateStructMatrix(counts[t], 1, mex_gencon_layouts[t].nfields,
                                       (const char **)mex_gencon_layouts[t].fields);
  // Walking the ids in ascending order keeps the constraint order within each type's array.
  for (int id = 0; id < count; id++) {
    int t = types[id];
    MEX_TRY_GOTO(code, mex_gencon_element(model, id, t, n, arrays[t], next[t], ibuf, dbuf, pbuf,
                                          names[id]),
                 done);
    next[t]++;
  }
// Reached on success and on failure alike. The buffers may still be null here, hence mex_free_if,
// while types and names were allocated before any jump.
done:
  mxFree(types);
  // Frees the pointer array only; the strings it points to are not released here.
  mxFree(names);
  mex_free_if(ibuf);
  mex_free_if(pbuf);
  mex_free_if(dbuf);
  for (int t = 0; t < MEX_NUM_GEN_TYPES; t++) {
    if (!arrays[t]) continue;
    // On failure no array has been handed to s yet, so each is destroyed here. On success s takes
    // them over.
    if (code) mxDestroyArray(arrays[t]);
    else mex_set_field(s, mex_gencon_layouts[t].field, arrays[t]);
  }
  return code;
}

/* result = kestrum(model, params): solves a model structure. */
#include <string.h>

#include "mex_common.h"

// Turns a MATLAB model struct into a solver model, optimizes it and copies the solution attributes
// into a result struct. mexFunction reads and builds the model, then hands it to
// mex_optimize_result, which asks for the quantities that fit the status, the solution count and
// the kind of model. Small getters fetch attributes and pass back a newly made array through out,
// writing it on success alone; a zero return means success. Values per objective, pool solution or
// pass are selected by setting a parameter on the model's environment, so the set must come before
// the read.
static const char *const mex_status_words[20] = {
    "",           "LOADED",      "OPTIMAL",        "INFEASIBLE",     "INF_OR_UNBD",
    "UNBOUNDED",  "CUTOFF",      "ITERATION_LIMIT", "NODE_LIMIT",    "TIME_LIMIT",
    "SOLUTION_LIMIT", "INTERRUPTED", "NUMERIC",    "SUBOPTIMAL",     "INPROGRESS",
    "USER_OBJ_LIMIT", "WORK_LIMIT", "MEM_LIMIT",   "LOCALLY_OPTIMAL", "LOCALLY_INFEASIBLE"};

// Passed one at a time to KSMprefetchattr after the solve and before the values are read. The loop
// takes its bound from sizeof, so an entry added here is picked up.
static const char *const mex_result_attr_names[] = {
    "Runtime", "Status", "Work", "MemUsed", "MaxMemUsed", "SolCount", "ObjVal", "X", "Slack",
    "QCSlack", "NLCSlack", "Pi", "RC", "VBasis", "CBasis", "QCPi", "IsMIP", "IsMultiObj",
    "PoolObjBound", "UnbdRay", "FarkasDual", "FarkasProof", "MIPGap", "ObjBound", "ObjBoundC",
    "IterCount", "BarIterCount", "NLBarIterCount", "NodeCount", "MaxVio", "PDHGIterCount",
    "IsConvex"};

// The range test keeps the index inside the table: status 2 gives OPTIMAL and 19 the last entry,
// while 0 or 20 is not used as an index.
static const char *mex_status_word(int status) {
  return status >= 1 && status <= 19 ? mex_status_words[status] : "";
}

// A failed query leaves *out untouched, so the caller must test the code before it uses its
// pointer.
static int mex_dbl_scalar(KSMmodel *model, const char *attr, mxArray **out) {
  double v = 0;
  MEX_TRY(KSMgetdblattr(model, attr, &v));
  *out = mxCreateDoubleScalar(v);
  return 0;
}

static int mex_int_scalar(KSMmodel *model, const char *attr, mxArray **out) {
  int v = 0;
  MEX_TRY(KSMgetintattr(model, attr, &v));
  *out = mxCreateDoubleScalar(v);
  return 0;
}

// The matrix is made first so that the library writes straight into its storage. With n equal to 0
// no query is made and the caller gets a 0-by-1 matrix.
static int mex_dbl_vector(KSMmodel *model, const char *attr, int n, mxArray **out) {
  mxArray *a = mxCreateDoubleMatrix(n, 1, mxREAL);
  int code = n > 0 ? KSMgetdblattrarray(model, attr, 0, n, mxGetPr(a)) : 0;
  if (code) {
    // The matrix has no other owner yet, so it is destroyed here and *out keeps its old value.
    mxDestroyArray(a);
    return code;
  }
  *out = a;
  return 0;
}

// The library fills int storage while the result matrix holds doubles, so the values pass through
// a temporary buffer and are converted one by one.
static int mex_int_vector(KSMmodel *model, const char *attr, int n, mxArray **out) {
  int *buf = (int *)mxCalloc(n > 0 ? n : 1, sizeof(int));
  int code = n > 0 ? KSMgetintattrarray(model, attr, 0, n, buf) : 0;
  if (code) {
    mxFree(buf);
    return code;
  }
  mxArray *a = mxCreateDoubleMatrix(n, 1, mxREAL);
  for (int i = 0; i < n; i++) mxGetPr(a)[i] = buf[i];
  mxFree(buf);
  *out = a;
  return 0;
}

/* One objective value, or the vector of every objective's value. */
static int mex_objn_values(KSMmodel *model, const char *attr, mxArray **out) {
  int multi = 0;
  MEX_TRY(KSMgetintattr(model, "IsMultiObj", &multi));
  // attr matters in this case alone; with several objectives the loop below reads ObjNVal whatever
  // attr was passed.
  if (!multi) return mex_dbl_scalar(model, attr, out);
  int k = 0;
  MEX_TRY(KSMgetintattr(model, "NumObj", &k));
  mxArray *a = mxCreateDoubleMatrix(k, 1, mxREAL);
  for (int i = 0; i < k; i++) {
    // ObjNumber picks the objective that the next read refers to. Three objectives give indices 0,
    // 1 and 2 and a 3-by-1 result.
    int code = KSMsetintparam(KSMgetenv(model), "ObjNumber", i);
    if (!code) code = KSMgetdblattr(model, "ObjNVal", mxGetPr(a) + i);
    if (code) {
      mxDestroyArray(a);
      return code;
    }
  }
  *out = a;
  return 0;
}

/* Adds a field whose query may fail: a failing query leaves it out. */
static void mex_optional(mxArray *result, const char *field, int code, mxArray *value) {
  // On failure value may still be an array from an earlier query that the result already owns, so
  // it must not be stored again.
  if (!code) mex_set_field(result, field, value);
}

// Element i describes pool solution i. SolutionNumber is set before both reads because it chooses
// the solution they refer to.
static int mex_pool(KSMmodel *model, int n, int count, mxArray **out) {
  static const char *fields[2] = {"objval", "poolnx"};
  mxArray *pool = mxCreateStructMatrix(1, count, 2, fields);
  for (int i = 0; i < count; i++) {
    mxArray *obj = NULL, *x = NULL;
    int code = KSMsetintparam(KSMgetenv(model), "SolutionNumber", i);
    if (!code) code = mex_objn_values(model, "PoolNObjVal", &obj);
    if (!code) code = mex_dbl_vector(model, "PoolNX", n, &x);
    if (code) {
      // obj is not yet part of the pool and needs its own release. x needs none, because its query
      // is the last step that can fail and sets x on success alone.
      if (obj) mxDestroyArray(obj);
      mxDestroyArray(pool);
      return code;
    }
    mxSetFieldByNumber(pool, i, 0, obj);
    mxSetFieldByNumber(pool, i, 1, x);
  }
  *out = pool;
  return 0;
}

/* The pass (1-based) in which each objective was optimized. */
static int mex_objn_passes(KSMmodel *model, int nobj, mxArray **out) {
  mxArray *a = mxCreateDoubleMatrix(nobj, 1, mxREAL);
  for (int k = 0; k < nobj; k++) {
    int pass = 0;
    int code = KSMsetintparam(KSMgetenv(model), "ObjNumber", k);
    if (!code) code = KSMgetintattr(model, "ObjNPass", &pass);
    if (code) {
      mxDestroyArray(a);
      return code;
    }
    // The attribute value is shifted by one, so 0 is reported as pass 1.
    mxGetPr(a)[k] = pass + 1;
  }
  *out = a;
  return 0;
}

/* The statistics of every pass of a multi-objective solve. */
static int mex_pass_statistics(KSMmodel *model, int passes, mxArray **out) {
  // The row order doubles as the field number in the struct array. A NULL attr marks the status
  // row, which is read as an integer and stored as a word.
  static const struct { const char *field, *attr; int mapped; } stats[9] = {
      {"objpassnitercount", "ObjPassNIterCount", 0},
      {"objpassnmipgap", "ObjPassNMIPGap", 1},
      {"objpassnnodecount", "ObjPassNNodeCount", 0},
      {"objpassnobjbound", "ObjPassNObjBound", 1},
      {"objpassnobjval", "ObjPassNObjVal", 1},
      {"objpassnopennodecount", "ObjPassNOpenNodeCount", 0},
      {"objpassnruntime", "ObjPassNRuntime", 0},
      {"objpassnstatus", NULL, 0},
      {"objpassnwork", "ObjPassNWork", 0}};
  const char *fields[9];
  for (int i = 0; i < 9; i++) fields[i] = stats[i].field;
  mxArray *a = mxCreateStructMatrix(1, passes, 9, fields);
  for (int p = 0; p < passes; p++) {
    // A nonzero code here makes the inner loop end before its first read, and the whole array is
    // then destroyed.
    int code = KSMsetintparam(KSMgetenv(model), "ObjPassNumber", p);
    for (int i = 0; i < 9 && !code; i++) {
      if (!stats[i].attr) {
        int st = 0;
        code = KSMgetintattr(model, "ObjPassNStatus", &st);
        if (!code) mxSetFieldByNumber(a, p, i, mxCreateString(mex_status_word(st)));
        continue;
      }
      double v = 0;
      code = KSMgetdblattr(model, stats[i].attr, &v);
      if (!code && stats[i].mapped) mex_infinity_value(&v, 1);
      if (!code) mxSetFieldByNumber(a, p, i, mxCreateDoubleScalar(v));
    }
    if (code) {
      mxDestroyArray(a);
      return code;
    }
  }
  *out = a;
  return 0;
}

// q comes in as an argument because the caller has already freed the input data. Fields are
// attached as they are read, so a failure midway leaves result partly filled.
static int mex_optimize_result(KSMmodel *model, int q, mxArray *result) {
  int m = 0, n = 0, status = 0, solcount = 0, qcpdual = 0, r = 0, ismip = 0, multi = 0;
  mxArray *v = NULL;
  MEX_TRY(KSMgetintattr(model, "NumConstrs", &m));
  MEX_TRY(KSMgetintattr(model, "NumVars", &n));
  MEX_TRY(KSMoptimize(model));
  for (size_t i = 0; i < sizeof mex_result_attr_names / sizeof mex_result_attr_names[0]; i++)
    MEX_TRY(KSMprefetchattr(model, mex_result_attr_names[i]));
  double runtime = 0;
  MEX_TRY(KSMgetdblattr(model, "Runtime", &runtime));
  // The caller created result with runtime and status in place, so mxSetField can fill them; it
  // does nothing for a name the struct lacks, hence mex_set_field for the later ones.
  mxSetField(result, 0, "runtime", mxCreateDoubleScalar(runtime));
  MEX_TRY(KSMgetintattr(model, "Status", &status));
  mxSetField(result, 0, "status", mxCreateString(mex_status_word(status)));
  MEX_TRY(mex_dbl_scalar(model, "Work", &v));
  mex_set_field(result, "work", v);
  MEX_TRY(mex_dbl_scalar(model, "MemUsed", &v));
  mex_set_field(result, "memused", v);
  MEX_TRY(mex_dbl_scalar(model, "MaxMemUsed", &v));
  mex_set_field(result, "maxmemused", v);
  MEX_TRY(KSMgetintattr(model, "SolCount", &solcount));
  // A time limit stop with two solutions enters this block; the same stop with none, or an
  // unbounded status, skips it.
  if (solcount >= 1 && status != KSM_INF_OR_UNBD && status != KSM_UNBOUNDED) {
    MEX_TRY(KSMgetintparam(KSMgetenv(model), "QCPDual", &qcpdual));
    MEX_TRY(mex_objn_values(model, "ObjVal", &v));
    mex_set_field(result, "objval", v);
    MEX_TRY(mex_dbl_vector(model, "X", n, &v));
    mex_set_field(result, "x", v);
    MEX_TRY(mex_dbl_vector(model, "Slack", m, &v));
    mex_set_field(result, "slack", v);
    if (q > 0) {
      MEX_TRY(mex_dbl_vector(model, "QCSlack", q, &v));
      mex_set_field(result, "qcslack", v);
    }
    MEX_TRY(KSMgetintattr(model, "NumNLConstrs", &r));
    if (r > 0) {
      MEX_TRY(mex_dbl_vector(model, "NLCSlack", r, &v));
      mex_set_field(result, "nlcslack", v);
    }
    // With q = 3 and QCPDual = 0, pi, rc and qcpi are left out, but the basis queries below still
    // run.
    if (q == 0 || qcpdual == 1) {
      int code = mex_dbl_vector(model, "Pi", m, &v);
      mex_optional(result, "pi", code, v);
      code = mex_dbl_vector(model, "RC", n, &v);
      mex_optional(result, "rc", code, v);
    }
    int code = mex_int_vector(model, "VBasis", n, &v);
    mex_optional(result, "vbasis", code, v);
    code = mex_int_vector(model, "CBasis", m, &v);
    mex_optional(result, "cbasis", code, v);
    if (q > 0 && qcpdual == 1) {
      code = mex_dbl_vector(model, "QCPi", q, &v);
      mex_optional(result, "qcpi", code, v);
    }
    MEX_TRY(KSMgetintattr(model, "IsMIP", &ismip));
    if (ismip) {
      MEX_TRY(KSMgetintattr(model, "IsMultiObj", &multi));
      if (!multi) {
        code = mex_dbl_scalar(model, "PoolObjBound", &v);
        mex_optional(result, "poolobjbound", code, v);
      }
      MEX_TRY(mex_pool(model, n, solcount, &v));
      mex_set_field(result, "pool", v);
    }
  }
  // Read again because the earlier read sits inside the solution and MIP branches; without this,
  // multi would still be 0 for a continuous model or a run with no solution.
  MEX_TRY(KSMgetintattr(model, "IsMultiObj", &multi));
  if (multi) {
    int passes = 0, nobj = 0;
    MEX_TRY(KSMgetintattr(model, "NumObjPasses", &passes));
    MEX_TRY(KSMgetintattr(model, "NumObj", &nobj));
    if (nobj > 0) {
      MEX_TRY(mex_objn_passes(model, nobj, &v));
      mex_set_field(result, "objnpass", v);
    }
    if (passes >= 1) {
      MEX_TRY(mex_pass_statistics(model, passes, &v));
      mex_set_field(result, "multiobj", v);
    }
  }
  if (status == KSM_UNBOUNDED) {
    int code = mex_dbl_vector(model, "UnbdRay", n, &v);
    mex_optional(result, "unbdray", code, v);
  }
  if (status == KSM_INFEASIBLE) {
    int code = mex_dbl_vector(model, "FarkasDual", m, &v);
    mex_optional(result, "farkasdual", code, v);
    code = mex_dbl_scalar(model, "FarkasProof", &v);
    mex_optional(result, "farkasproof", code, v);
  }
  // is_int picks the getter, and either way the value ends up in a double scalar. A row added here
  // becomes an optional result field with no other change.
  static const struct { const char *field, *attr; int is_int, mapped; } tail[] = {
      {"mipgap", "MIPGap", 0, 1},          {"objbound", "ObjBound", 0, 1},
      {"objboundc", "ObjBoundC", 0, 1},    {"itercount", "IterCount", 0, 0},
      {"baritercount", "BarIterCount", 1, 0}, {"nlbaritercount", "NLBarIterCount", 1, 0},
      {"nodecount", "NodeCount", 0, 0},    {"maxvio", "MaxVio", 0, 0},
      {"pdhgitercount", "PDHGIterCount", 0, 0}, {"isconvex", "IsConvex", 1, 0}};
  for (size_t i = 0; i < sizeof tail / sizeof tail[0]; i++) {
    int code = tail[i].is_int ? mex_int_scalar(model, tail[i].attr, &v)
                              : mex_dbl_scalar(model, tail[i].attr, &v);
    // Changes the new scalar in place before it is attached. The code test matters: after a
    // failure v may still point to the array of an earlier field, which would be altered instead.
    if (!code && tail[i].mapped) mex_infinity_value(mxGetPr(v), 1);
    mex_optional(result, tail[i].field, code, v);
  }
  return 0;
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  // The count is tested first, so prhs[0] is read only when an argument exists.
  if (nrhs < 1 || nrhs > 2 || nlhs > 1 || !mex_is_struct_1x1(prhs[0]))
    mex_raise(MEX_ID_BADINPUT, "result = kestrum(model, params)");
  const mxArray *params = nrhs == 2 ? prhs[1] : NULL;
  int nparams = mex_params_field_count(params);
  static const char *fields[3] = {"status", "versioninfo", "runtime"};
  mxArray *result = mxCreateStructMatrix(1, 1, 3, fields);
  static const char *vfields[3] = {"major", "minor", "technical"};
  mxArray *version = mxCreateStructMatrix(1, 1, 3, vfields);
  int major = 0, minor = 0, technical = 0;
  KSMversion(&major, &minor, &technical);
  mxSetFieldByNumber(version, 0, 0, mxCreateDoubleScalar(major));
  mxSetFieldByNumber(version, 0, 1, mxCreateDoubleScalar(minor));
  mxSetFieldByNumber(version, 0, 2, mxCreateDoubleScalar(technical));
  mxSetFieldByNumber(result, 0, 1, version);
  // A params struct whose single field is versiononly ends the call here, before a model is read
  // or an environment created; the field's value is not looked at. With a second field the call
  // goes on to solve.
  if (nparams == 1 && mxGetFieldNumber(params, "versiononly") >= 0) {
    mxSetFieldByNumber(result, 0, 0, mxCreateString(""));
    mxSetFieldByNumber(result, 0, 2, mxCreateDoubleScalar(0));
    plhs[0] = result;
    return;
  }
  mex_set_log_enabled(1);
  MexModelData *data = NULL;
  mex_read_model(prhs[0], &data);
  KSMenv *env = NULL;
  mex_create_env(&env, params);
  // Saved now, since data is released before the count is needed.
  int q = data->quadcon.count;
  KSMmodel *model = NULL;
  int code = mex_build_model(env, data, &model);
  mex_model_data_free(&data);
  if (!code) code = mex_optimize_result(model, q, result);
  char buf[512];
  // Called after a failure as well as a success, with code telling the two apart.
  mex_finish(env, NULL, model, code, buf, sizeof buf, result);
  plhs[0] = result;
}

/* result = kestrum_iis(model, params): an irreducible inconsistent
 * subsystem of an infeasible model, as logical arrays. */
#include <string.h>

#include "mex_common.h"

/* The general-constraint fields in result order, each with its position in
 * the order in which the builder adds them. */
static const struct { const char *field; int build_pos; } mex_iis_gencons[19] = {
    {"genconmax", 0},  {"genconmin", 1},  {"genconabs", 2},      {"genconand", 3},
    {"genconor", 4},   {"genconnorm", 5}, {"genconnl", 6},       {"genconind", 7},
    {"genconpwl", 8},  {"genconpoly", 9}, {"genconexp", 13},     {"genconexpa", 10},
    {"genconlog", 14}, {"genconloga", 11}, {"genconpow", 12},    {"genconsin", 15},
    {"genconcos", 16}, {"gencontan", 17}, {"genconlogistic", 18}};

// Sizes and flag arrays read from the solver. A pointer is NULL when its count is 0 or its query
// was not reached, which relies on the caller zeroing the struct first.
struct MexIisResult {
  int m, n, nq, nnl, nsos, ngen;
  int minimal;
  int *constr, *lb, *ub, *qconstr, *nlconstr, *sos, *gen;
};

// longer_than is the suffix length in each call, so a name needs at least one character before the
// suffix and ls - lx cannot wrap: "a.ilp" matches with 5 > 4, while a bare ".ilp" does not.
static int mex_ends_with(const char *s, const char *suffix, size_t longer_than) {
  size_t ls = strlen(s), lx = strlen(suffix);
  return ls > longer_than && !strcmp(s + ls - lx, suffix);
}

// The buffer is stored in *out before the query, so after a failure mex_iis_free can still release
// it.
static int mex_iis_flags(KSMmodel *model, const char *attr, int count, int **out) {
  *out = NULL;
  if (count <= 0) return 0;
  *out = (int *)mxCalloc(count, sizeof(int));
  return KSMgetintattrarray(model, attr, 0, count, *out);
}

static int mex_iis_result(KSMenv *env, KSMmodel *model, MexIisResult *r) {
  MEX_TRY(KSMgetintattr(model, "NumConstrs", &r->m));
  MEX_TRY(KSMgetintattr(model, "NumVars", &r->n));
  MEX_TRY(KSMgetintattr(model, "NumQConstrs", &r->nq));
  MEX_TRY(KSMgetintattr(model, "NumNLConstrs", &r->nnl));
  MEX_TRY(KSMgetintattr(model, "NumSOS", &r->nsos));
  MEX_TRY(KSMgetintattr(model, "NumGenConstrs", &r->ngen));
  /* The name is read whole: the parameter holds longer texts than a fixed
   * buffer, and a cut name would hide or misplace the file. */
  int length = 0;
  char probe[1];
  // The one-byte probe serves to learn the length; a 12-character name then gets a 13-byte buffer,
  // with room for the terminator.
  MEX_TRY(KSMgetlongstrparam(env, "ResultFile", probe, 1, &length));
  char *name = (char *)mxMalloc((size_t)length + 1);
  int code = KSMgetlongstrparam(env, "ResultFile", name, length + 1, &length);
  // Other endings do not stop the computation; they only mean that no file is written here.
  int write = !code && (mex_ends_with(name, ".ilp", 4) || mex_ends_with(name, ".ilp.gz", 7) ||
                        mex_ends_with(name, ".ilp.bz2", 8));
  if (!code) code = KSMcomputeIIS(model);
  // Writing comes after KSMcomputeIIS, since the subsystem has to exist first.
  if (!code && write) {
    mexPrintf("Writing result file '%s'\n", name);
    code = KSMwrite(model, name);
  }
  // Freed before the code is tested, so that the early return does not skip it.
  mxFree(name);
  if (code) return code;
  MEX_TRY(mex_iis_flags(model, "IISConstr", r->m, &r->constr));
  MEX_TRY(mex_iis_flags(model, "IISLB", r->n, &r->lb));
  MEX_TRY(mex_iis_flags(model, "IISUB", r->n, &r->ub));
  MEX_TRY(mex_iis_flags(model, "IISQConstr", r->nq, &r->qconstr));
  MEX_TRY(mex_iis_flags(model, "IISNLConstr", r->nnl, &r->nlconstr));
  MEX_TRY(mex_iis_flags(model, "IISSOS", r->nsos, &r->sos));
  MEX_TRY(mex_iis_flags(model, "IISGenConstr", r->ngen, &r->gen));
  return KSMgetintattr(model, "IISMinimal", &r->minimal);
}

static mxArray *mex_logical_column(const int *flags, int count) {
  mxArray *a = mxCreateLogicalMatrix(count, 1);
  mxLogical *l = mxGetLogicals(a);
  // Without flags the column is all false but keeps its full length; otherwise only the value 1
  // counts as true.
  for (int i = 0; i < count; i++) l[i] = flags && flags[i] == 1;
  return a;
}

// gencon_counts is indexed in build order and needs 19 entries, while the fields are added in the
// table's order. Quadratic, nonlinear, SOS and general constraint fields appear only if the model
// has such constraints; the others are present even when empty.
static mxArray *mex_iis_to_struct(const MexIisResult *r, const int *gencon_counts) {
  mxArray *s = mxCreateStructMatrix(1, 1, 0, NULL);
  mex_set_field(s, "minimal", mxCreateLogicalScalar(r->minimal != 0));
  mex_set_field(s, "Arows", mex_logical_column(r->constr, r->m));
  mex_set_field(s, "lb", mex_logical_column(r->lb, r->n));
  mex_set_field(s, "ub", mex_logical_column(r->ub, r->n));
  if (r->nq > 0) mex_set_field(s, "quadcon", mex_logical_column(r->qconstr, r->nq));
  if (r->nnl > 0) mex_set_field(s, "nlcon", mex_logical_column(r->nlconstr, r->nnl));
  if (r->nsos > 0) mex_set_field(s, "sos", mex_logical_column(r->sos, r->nsos));
  int start[19];
  int pos = 0;
  for (int k = 0; k < 19; k++) {
    // Running sums give the place of each kind in the solver's single flag array: counts 2, 0, 3
    // give starts 0, 2, 2, and the next kind begins at 5.
    start[k] = pos;
    pos += gencon_counts[k];
  }
  for (int i = 0; i < 19; i++) {
    // Translates from result order to build order; genconexp is row 10 here but kind 13 in the
    // counts and starts.
    int k = mex_iis_gencons[i].build_pos;
    if (gencon_counts[k] <= 0) continue;
    // A range that would run past ngen is not read; the field then gets an all-false column.
    const int *flags = r->gen && start[k] + gencon_counts[k] <= r->ngen ? r->gen + start[k] : NULL;
    mex_set_field(s, mex_iis_gencons[i].field, mex_logical_column(flags, gencon_counts[k]));
  }
  return s;
}

// The pointers are not reset, so this may be called only once for the same contents.
static void mex_iis_free(MexIisResult *r) {
  int *arrays[7] = {r->constr, r->lb, r->ub, r->qconstr, r->nlconstr, r->sos, r->gen};
  for (int i = 0; i < 7; i++)
    if (arrays[i]) mxFree(arrays[i]);
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  if (nrhs < 1 || nrhs > 2 || nlhs > 1 || !mex_is_struct_1x1(prhs[0]))
    mex_raise(MEX_ID_BADINPUT, "result = kestrum_iis(model, params)");
  const mxArray *params = nrhs == 2 ? prhs[1] : NULL;
  mex_set_log_enabled(1);
  MexModelData *data = NULL;
  mex_read_model(prhs[0], &data);
  int gencon_counts[MEX_NUM_GEN_KINDS];
  // Copied because data is freed before the result struct needs the counts.
  for (int k = 0; k < MEX_NUM_GEN_KINDS; k++) gencon_counts[k] = data->gencon[k].count;
  KSMenv *env = NULL;
  mex_create_env(&env, params);
  KSMmodel *model = NULL;
  MexIisResult r;
  // Makes mex_iis_free valid even when the build fails and no array was ever allocated.
  memset(&r, 0, sizeof r);
  mxArray *result = NULL;
  char buf[512] = "";
  int code = mex_build_model(env, data, &model);
  mex_model_data_free(&data);
  if (!code) code = mex_iis_result(env, model, &r);
  if (!code) result = mex_iis_to_struct(&r, gencon_counts);
  // Runs on success and failure alike; the logical columns hold copies of the flags, so the result
  // does not depend on these arrays.
  mex_iis_free(&r);
  mex_finish(env, NULL, model, code, buf, sizeof buf, result);
  plhs[0] = result;
}

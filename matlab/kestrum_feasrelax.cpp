/* result = kestrum_feasrelax(model, relaxobjtype, minrelax, pen, params):
 * the feasibility relaxation and its objective value. */
#include "mex_common.h"

// Checks the relaxation arguments, builds the model, relaxes it in the solver and returns the
// relaxed model as a struct beside the objective value. The model is read before the penalties
// because their required lengths come from its variable and constraint counts. mex_penalty hands
// out pointers into the caller's own arrays, which must not be freed or written to.
static const double *mex_penalty(const mxArray *pen, const char *field, int64_t len,
                                 const char *msg) {
  const mxArray *v = mxGetField(pen, 0, field);
  // A missing field is allowed and reaches KSMfeasrelax as NULL.
  if (!v) return NULL;
  if (!mxIsDouble(v) || mxIsSparse(v) || mxIsComplex(v) ||
      (int64_t)mxGetNumberOfElements(v) != len)
    mex_raise(MEX_ID_BADINPUT, msg);
  return mxGetPr(v);
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  if (nrhs < 4 || nlhs > 1)
    mex_raise(MEX_ID_BADINPUT,
              "result = kestrum_feasrelax(model, relaxobjtype, minrelax, penalties)");
  if (nrhs > 5)
    mex_raise(MEX_ID_BADINPUT, "kestrum_feasrelax(model, relaxobjtype, minrelax, pen, params)");
  if (!mex_is_struct_1x1(prhs[0])) mex_raise(MEX_ID_BADINPUT, "model must be a 1x1 struct");
  const mxArray *t = prhs[1];
  // The start value fails the range test below, so an argument of the wrong kind and a wrong
  // number end in the same message.
  double type = -1;
  if (mxIsDouble(t) && !mxIsComplex(t) && !mxIsSparse(t) && mxGetNumberOfElements(t) == 1)
    type = mxGetScalar(t);
  // Compared as a double before the later cast to int, so 1.5 is refused rather than cut to 1; NaN
  // is refused too.
  if (type != 0 && type != 1 && type != 2)
    mex_raise(MEX_ID_BADINPUT, "relaxobjtype must be equal to 0, 1, or 2");
  const mxArray *mr = prhs[2];
  // A numeric 1 is refused here; the argument has to be a logical.
  if (!mxIsLogical(mr) || mxGetNumberOfElements(mr) != 1)
    mex_raise(MEX_ID_BADINPUT, "minrelax must be equal to true or false");
  int minrelax = mxGetLogicals(mr)[0] ? 1 : 0;
  const mxArray *params = nrhs == 5 ? prhs[4] : NULL;
  mex_set_log_enabled(1);
  MexModelData *data = NULL;
  mex_read_model(prhs[0], &data);
  const mxArray *pen = prhs[3];
  if (!mex_is_struct_1x1(pen)) mex_raise(MEX_ID_BADINPUT, "penalties must be a 1x1 struct");
  const double *lbpen = mex_penalty(pen, "lb", data->n,
                                    "penalties.lb not a double vector of length equal to no. variables");
  const double *ubpen = mex_penalty(pen, "ub", data->n,
                                    "penalties.ub not a double vector of length equal to no. variables");
  const double *rhspen = mex_penalty(pen, "rhs", data->m,
                                     "penalties.rhs not a double vector of length equal to no. constraints");
  KSMenv *env = NULL;
  mex_create_env(&env, params);
  KSMmodel *model = NULL;
  mxArray *result = NULL, *mstruct = NULL;
  char buf[512] = "";
  double feasobj = 0;
  int code = mex_build_model(env, data, &model);
  // The penalty pointers belong to the input arrays, not to data, so they stay usable after this.
  mex_model_data_free(&data);
  if (!code) code = KSMfeasrelax(model, (int)type, minrelax, lbpen, ubpen, rhspen, &feasobj);
  if (!code) code = mex_model_to_struct(env, model, &mstruct);
  // The result is made only when every step worked, and it then takes ownership of mstruct.
  if (!code) {
    static const char *fields[2] = {"model", "feasobj"};
    result = mxCreateStructMatrix(1, 1, 2, fields);
    mxSetFieldByNumber(result, 0, 0, mstruct);
    mxSetFieldByNumber(result, 0, 1, mxCreateDoubleScalar(feasobj));
  }
  mex_finish(env, NULL, model, code, buf, sizeof buf, result);
  plhs[0] = result;
}

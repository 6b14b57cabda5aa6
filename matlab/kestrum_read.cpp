/* model = kestrum_read(filename, params): reads a model file into a model
 * structure. */
#include "mex_common.h"

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  if (nrhs < 1 || nrhs > 2 || nlhs > 1)
    mex_raise(MEX_ID_BADINPUT, "model = kestrum_read(filename, params)");
  if (!prhs[0] || !mxIsChar(prhs[0])) mex_raise(MEX_ID_BADINPUT, "filename not a char array");
  /* The whole name in UTF-8, never cut to its element count. */
  char *filename = mex_string_of(prhs[0]);
  if (!filename) mex_raise(MEX_ID_BADINPUT, "'filename' must be a char array");
  const mxArray *params = nrhs == 2 ? prhs[1] : NULL;
  mex_set_log_enabled(0);
  KSMenv *env = NULL;
  mex_create_env(&env, params);
  KSMmodel *model = NULL;
  mxArray *result = NULL;
  char buf[256] = "";
  int code = KSMreadmodel(env, filename, &model);
  mxFree(filename);
  if (!code) code = mex_model_to_struct(env, model, &result);
  mex_finish(env, NULL, model, code, buf, sizeof buf, result);
  plhs[0] = result;
}

/* kestrum_write(model, filename, params): writes a model file; the
 * library picks the format from the name's suffixes. */
#include "mex_common.h"

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  (void)plhs;
  if (nrhs < 2 || nlhs > 0) mex_raise(MEX_ID_BADINPUT, "kestrum_write(model, filename)");
  if (nrhs > 3) mex_raise(MEX_ID_BADINPUT, "kestrum_write(model, filename, params)");
  if (!mex_is_struct_1x1(prhs[0])) mex_raise(MEX_ID_BADINPUT, "'model' must be a struct");
  /* The whole name in UTF-8: a name cut to its element count would write
   * another file. */
  char *filename = mex_string_of(prhs[1]);
  if (!filename) mex_raise(MEX_ID_BADINPUT, "'filename' must be a char array");
  const mxArray *params = nrhs == 3 ? prhs[2] : NULL;
  mex_set_log_enabled(0);
  MexModelData *data = NULL;
  mex_read_model(prhs[0], &data);
  KSMenv *env = NULL;
  mex_create_env(&env, params);
  KSMmodel *model = NULL;
  char buf[512] = "";
  int code = mex_build_model(env, data, &model);
  if (!code) code = KSMwrite(model, filename);
  mxFree(filename);
  mex_model_data_free(&data);
  mex_finish(env, NULL, model, code, buf, sizeof buf, NULL);
}

/*
 * The common body of the modules that return one derived model as a
 * model structure (relaxation, presolved model).
 */
#ifndef KSM_MEX_DERIVED_H
#define KSM_MEX_DERIVED_H

#include <stdio.h>

#include "mex_common.h"

typedef int (*MexDeriveFn)(KSMmodel *model, KSMmodel **result);

struct MexDerivedModule {
  const char *usage;      /* fewer inputs or more outputs */
  const char *usage_long; /* too many inputs */
  int log_enabled;
  MexDeriveFn derive;
  const char *no_model;   /* message when the library gives no model */
};

static inline void mex_derived_module(const MexDerivedModule *mod, int nlhs, mxArray *plhs[],
                                      int nrhs, const mxArray *prhs[]) {
  if (nrhs < 1 || nlhs > 1) mex_raise(MEX_ID_BADINPUT, mod->usage);
  if (nrhs > 2) mex_raise(MEX_ID_BADINPUT, mod->usage_long);
  if (!mex_is_struct_1x1(prhs[0])) mex_raise(MEX_ID_BADINPUT, "model must be a 1x1 struct");
  const mxArray *params = nrhs == 2 ? prhs[1] : NULL;
  mex_set_log_enabled(mod->log_enabled);
  MexModelData *data = NULL;
  mex_read_model(prhs[0], &data);
  KSMenv *env = NULL;
  mex_create_env(&env, params);
  KSMmodel *model = NULL, *derived = NULL;
  mxArray *result = NULL;
  char buf[512] = "";
  int code = mex_build_model(env, data, &model);
  mex_model_data_free(&data);
  if (!code) code = mod->derive(model, &derived);
  if (!code && !derived) {
    snprintf(buf, sizeof buf, "Kestrum error: %s", mod->no_model);
    code = MEX_NOTED_FAILURE;
  }
  if (!code) code = mex_model_to_struct(env, derived, &result);
  mex_finish(env, derived, model, code, buf, sizeof buf, result);
  plhs[0] = result;
}

#endif

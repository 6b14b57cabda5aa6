/* result = kestrum_presolve(model, params): the presolved model. */
#include "mex_derived.h"

// Runs the shared derived-model frame with KSMpresolvemodel and the log on, which params can still
// silence through OutputFlag or LogToConsole at 0.
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  static const MexDerivedModule mod = {"result = kestrum_presolve(model)",
                                       "kestrum_presolve(model, params)", 1, KSMpresolvemodel,
                                       "Could not create presolved model"};
  mex_derived_module(&mod, nlhs, plhs, nrhs, prhs);
}

/* result = kestrum_relax(model, params): the continuous relaxation. */
#include "mex_derived.h"

// Runs the shared derived-model frame with KSMrelaxmodel and the log flag at 0, so
// mex_log_callback drops the library's lines.
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  static const MexDerivedModule mod = {"result = kestrum_relax(model)", "kestrum_relax(model, params)",
                                       0, KSMrelaxmodel, "Could not create relaxed model"};
  mex_derived_module(&mod, nlhs, plhs, nrhs, prhs);
}

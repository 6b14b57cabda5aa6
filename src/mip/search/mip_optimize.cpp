// The branch-and-cut driver.  The search does not run yet: both entries
// record that the MIP solver is missing and return 10024, without a line
// in the log, so that the optimize path around them finishes the result
// and prints the final block as it will for a search.
#include "mip/search/mip_optimize.h"

#include "model/model.h"
#include "model/model_checks.h"
#include "runtime/errors.h"

namespace {

int mip_solver_missing(Model *model) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    set_model_error(model, ERR_NOT_SUPPORTED, 0, "MIP solver is not available in this build");
    return ERR_NOT_SUPPORTED;
}

}  // namespace

int mip_optimize(Model *model, WorkCounter *) { return mip_solver_missing(model); }

int mip_optimize_improve(Model *model, WorkCounter *) { return mip_solver_missing(model); }

// The reductions of this build in the table of the LP presolve loop
// (presolve_lp_passes.h).  The loader of the working model and the change
// tracker's pending-list sets are in place; the reductions of the presolve
// kernel, of the two reduction groups and of the reformulation are not
// part of this build yet: their slots stay null until they land, and the
// loop runs without them.
//
// The build of the presolved model (presolved_model_build) is not handed
// to the loop yet: the continuous-model paths that call presolve_lp do not
// yet carry a presolved model to the end (a cone model would go to the
// barrier instead of the outer approximation), so presolve hands nothing
// over and reports PRESOLVE_OUTCOME_NOT_RUN.  Tests run the loop with the
// build (tests/presolve/presolve_lp_netlib_test.cpp); the build slot and
// presolved_get = presolved_model_get go here once those paths take it.
#include "presolve/presolve_lp_passes.h"

#include "presolve/presolve_load.h"
#include "presolve/presolve_worklist.h"

namespace {

constexpr LpPresolvePasses build_passes() {
    LpPresolvePasses p{};
    p.load = presolve_model_load;
    p.worklist_select_set = presolve_worklist_select_set;
    p.worklist_get_set = presolve_worklist_get_set;
    p.reset_pending = presolve_reset_pending;
    p.take_pending_rows = presolve_take_pending_rows;
    p.pending_cols = presolve_pending_cols;
    return p;
}

constexpr LpPresolvePasses kPasses = build_passes();

}  // namespace

const LpPresolvePasses *lp_presolve_passes(void) { return &kPasses; }

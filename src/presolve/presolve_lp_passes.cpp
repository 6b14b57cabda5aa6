// The reductions of this build in the table of the LP presolve loop
// (presolve_lp_passes.h).  The loader of the working model and the change
// tracker's pending-list sets are in place; the reductions of the presolve
// kernel, of the two reduction groups and of the reformulation are not
// part of this build yet: their slots stay null until they land, and the
// loop runs without them.
//
// The build of the presolved model hands the result over on the model's
// link (presolved_model_build, presolved_model_get).  The special simplex
// methods that could take an LP over (network_simplex, sifting) are not
// part of this build: an LP the loader would hand to them stays with the
// simplex and is presolved.
#include "presolve/presolve_lp_passes.h"

#include "presolve/presolve_load.h"
#include "presolve/presolve_worklist.h"
#include "presolve/presolved_model_build.h"

namespace {

constexpr LpPresolvePasses build_passes() {
    LpPresolvePasses p{};
    p.load = presolve_model_load;
    p.build = presolved_model_build;
    p.presolved_get = presolved_model_get;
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

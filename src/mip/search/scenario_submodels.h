// The sub-model of a combined scenario model's search: a copy of the
// search's model with one scenario's selector fixed to 1, optimized on its
// own in work slices between the search's phases, warm-started from that
// scenario's incumbent.  Its better solutions go to the search, and once it
// is solved its bound raises the scenario's bound in the search, which then
// closes the scenario.  The internal parameter KEST_PAR_SINGLESCENARIO 0
// turns it off; a positive value is the share of the search's work it gets.
#pragma once

struct MipSearch;
struct WorkCounter;

// One step on the calling (main) thread: frees the slot of a closed
// scenario, gives a free slot the next open scenario (round robin, at most
// three runs each), and runs the slot's sub-model for the work its share
// allows, when that is at least a slice.  0 or the first error of the model
// interface on the sub-model.
int scenario_submodels_step(MipSearch *search, WorkCounter *work);

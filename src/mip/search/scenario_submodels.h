// The sub-model slots of a combined scenario model's search, one per
// worker: a copy of the search's model with one scenario's selector fixed
// to 1, optimized on its own in work slices inside the search's
// deterministic phases and warm-started from that scenario's incumbent (or
// from the best point moved to the scenario).  Its better solutions go to
// the search, and its final bound raises the scenario's bound in the
// search, which then closes the scenario.  The internal parameter
// KEST_PAR_SINGLESCENARIO 0 turns the slots off; a positive value is the
// share of the search's work they get, a negative one lets the search
// compute the share from what the sub-models achieved so far.
//
// In every phase the main thread calls scenario_submodels_update, each
// worker scenario_submodel_resolve for its own slot, and the main thread
// then scenario_submodels_harvest and scenario_close_solved, so that the
// results reach the search in a fixed order.
#pragma once

#include <cstdint>

struct MipSearch;
struct ModelData;
struct Timer;
struct WorkCounter;

// Main thread, before a phase whose first `workers` workers run their
// slots (slot t on worker t): frees the slot of a closed scenario and
// every slot from `workers` on, gives each free running slot the next open
// scenario (round robin; a scenario assigned, closed or run three times is
// not taken), and sets each slot's allowance for the phase from the share.
// 0 or the first error of the model interface on a sub-model (10001 among
// them).
int scenario_submodels_update(MipSearch *search, int32_t workers, WorkCounter *work);

// Worker `slot`'s part of a phase: runs the slot's sub-model (when loaded
// or stopped at its work limit) for the allowance the update gave it, when
// that is at least a slice, with phase_timer (may be null) running on
// work, which is charged the sub-model's work.  A better point than the
// sub-model had goes to the search at once when submit is set (the main
// thread), else it waits in the slot for the harvest.  Touches nothing of
// the search but the slot.  0 or the error of the sub-model's optimize.
int scenario_submodel_resolve(MipSearch *search, int32_t slot, int submit, Timer *phase_timer,
                              WorkCounter *work);

// Main thread, after a phase: submits every slot's waiting point, and for
// each slot whose sub-model ended (optimal, infeasible, unbounded or at its
// work limit) with the scenario's incumbent no worse than the sub-model's,
// raises the scenario's bound to the sub-model's bound; a slot whose
// sub-model ended for good (or whose scenario closed) is freed and its
// scenario's run counted.  0 or the first error.
int scenario_submodels_harvest(MipSearch *search, WorkCounter *work);

// Moves x, a point of the model d, to scenario s of its count selectors
// from column first: every selector 0, selector s 1, and each row with s's
// selector and exactly one other column v has v's value moved into the
// bound that row gives v while the selector is 1.
void scenario_adapt_point(const ModelData *d, double *x, int32_t first, int32_t count,
                          int32_t s);

// The combined model of a multi-scenario model: the base model once, one
// binary selector column per scenario (exactly one is 1), and the changes of
// each scenario switched on by its selector: shifted rows for changed
// right-hand sides and bounds, auxiliary binaries with indicator
// constraints where a scenario frees or bounds a row or a bound, and
// products of selector and variable in the objective for changed costs.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Builds the combined model of `model` (which must have scenarios applied)
// into *slot.  A model already in *slot is kept and 0 returned at once.  On
// failure nothing is stored and the code is returned: 10008 with a message
// on `model` for a scenario or base value that cannot be represented
// (an infinite lower bound, upper bound, right-hand side or cost), 10001
// when memory runs out, or the failure of a model call.
//
// Layout: the model's n columns, then the auxiliary binaries, then the S
// selectors (ScenarioData sel_first, sel_count); the model's m rows keep
// their positions (a row that a scenario frees is kept but never binds,
// an indicator constraint takes its place), then one equality per
// auxiliary binary, the bound rows, and the selector row.
int build_combined_scenario_model(Model *model, Model **slot, WorkCounter *work);

// Whether column j of model is a scenario selector of a combined model.
int is_scenario_selector(const Model *model, int32_t j);

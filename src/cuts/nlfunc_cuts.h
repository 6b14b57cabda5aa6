// The cut loop's row for the linearization cuts of function constraints
// (mip/relaxation/func_relaxation.h), of the outer-approximation class.
#pragma once

#include "mip/search/plugin_tables.h"

struct WorkCounter;

int nlfunc_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                          PluginOutcome *outcome, WorkCounter *work);

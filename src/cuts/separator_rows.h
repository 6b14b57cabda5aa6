// The separators' rows of the MIP search's separator table, one per cut
// class, which the install file hands to the search core.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

// The rows, and their number in *count.  Read-only static data.
const SeparatorPlugin *cut_separator_rows(int32_t *count);

struct CutRound;

// The exec of a separator that takes the cut round whole: runs separate on
// a copy of the call's round with a counter of its own, adds what it found
// to the round's counter and reports PLUGIN_SEPARATED or
// PLUGIN_FOUND_NOTHING (PLUGIN_DID_NOT_RUN outside the cut loop).  The
// separator's code is returned.
int cut_round_exec(const SeparatorCall *call, PluginOutcome *outcome, WorkCounter *work,
                   int (*separate)(const CutRound *round, WorkCounter *work));

// The cut classes of the MIP search, one row each: the cut type that names
// its Timer, its statistics slots and its count in the "Cutting planes:"
// summary, its log label, its parameter, the rule by which Cuts resolves
// that parameter into its level in the search's settings, and the level a
// restart's stronger cut setting gives it.  The settings derivation, the
// restart copies and the log summary are loops over this table, so that a
// class is named in one place.
#pragma once

#include <cstdint>

#include "mip/search/mip_search_settings.h"
#include "mip/search/mip_timers.h"
#include "runtime/params.h"

struct CutClassRow {
    int32_t type;      // the CUT_* type, 0 .. MIP_CUT_TYPE_SLOTS - 1
    const char *name;
    // The summary line "  <label>: <count>"; null when the class prints none
    // of its own.
    const char *log_label;
    // The type whose summary line counts this class's cuts (its own type
    // for a class with a label).
    int32_t log_as;
    // 1: its cuts count towards the total that decides whether the
    // summary prints at all.
    int32_t in_log_total;
    int ParamValues::*param;            // null: no parameter of its own
    int32_t MipCutSettings::*level;     // null: no level in the settings
    // The MipCutRule that resolves an automatic parameter against Cuts;
    // -1 when the level is derived apart.
    int32_t rule;
    // The level a restart's stronger cut setting gives the class while its
    // parameter is automatic; -1 when the restart sets it apart.
    int32_t restart_level;
    int32_t copies;  // CUT_COPY_* bits
};

// What takes over a class's setting: the search a restart hands its cut
// settings to (its level), and a helper search (the user's parameter, or 0
// in a cut-free helper).
constexpr int32_t CUT_COPY_RESTART = 1;
constexpr int32_t CUT_COPY_HELPER = 2;

// The rows in the order of the summary's lines; *count the number of rows.
const CutClassRow *mip_cut_classes(int32_t *count);

// The cut classes of the MIP search, one row each: the cut type that names
// its Timer, its statistics slots and its count in the "Cutting planes:"
// summary, its log label, its parameter, the rule by which Cuts resolves
// that parameter into its level in the search's settings, the level a
// restart's stronger cut setting gives it, and how the cut loop switches
// and gates it.  The settings derivation, the restart copies, the log
// summary and the cut loop's switches and gates are loops over this
// table, so that a class is named in one place.
#pragma once

#include <cstdint>

#include "mip/search/mip_search_settings.h"
#include "mip/search/mip_timers.h"
#include "runtime/params.h"

struct MipSearch;
struct MipWorker;

// How the cut loop switches a class on for a call, by its level L in the
// search's settings, the call's round (root rounds from 0, 100 at other
// nodes) and the Gomory round limit G of the call.
enum CutSwitchRule : int32_t {
    CUT_SWITCH_NONE = 0,          // never: its cuts come from elsewhere
    CUT_SWITCH_LEVEL,             // L >= 2 everywhere, L == 1 at the root
    CUT_SWITCH_POSITIVE,          // L > 0 everywhere
    CUT_SWITCH_ROOT,              // L > 0 at the root
    CUT_SWITCH_NONZERO,           // L >= 2 everywhere, L != 0 at the root
    CUT_SWITCH_GOMORY_ROUNDS,     // while the round is below G
    // At the root: L > 0, or L == -1 while the round is below G.
    CUT_SWITCH_ROOT_WITH_GOMORY,
    CUT_SWITCH_LATE_ROOT,         // L >= 2 everywhere, L == 1 in root rounds from 2
    CUT_SWITCH_NONZERO_LATE_ROOT,  // L != 0, in root rounds from 2
    CUT_SWITCH_NONZERO_FIRST_ROUND,  // L != 0, in root round 0
};

// Whether and how the cut loop's automatic gate switches a class off:
// the gate of its own reads the class's Timer and counts and switches off
// the classes of its group whose parameter is automatic, the group being
// the class and the classes gated with it.
enum CutGateKind : int32_t {
    CUT_GATE_NONE = 0,  // never gated
    CUT_GATE_OWN,       // a gate of its own, while one of its group is on and automatic
    // A gate of its own only while its level is automatic too (below 0);
    // switching the class off ends its rounds (G := 0).
    CUT_GATE_OWN_ROUNDS,
    CUT_GATE_WITH,  // gated with the group of the class gate_with
};

// What a class's own switch test reads, beside its level.
struct CutSwitchCall {
    MipSearch *search;
    const MipWorker *worker;  // null at root calls
    int32_t round;
    int32_t at_root;    // round < 100
    int32_t root_node;  // the call is at the search's root node
    int32_t top_level;  // the search is not inside a sub-solve
    int32_t restarted;  // the root search restarted after tree nodes
};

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
    // The cut loop's switch: the plain rule of the level (CutSwitchRule),
    // then the class's own test of the model and the search, when it has
    // one (1: the rule's answer stands, 0: off); shape 1: off from root
    // round 3 on while the level is an automatic 1 and the model has more
    // than ten columns per row.
    int32_t switch_rule = CUT_SWITCH_NONE;
    int32_t (*switch_also)(const CutSwitchCall *call) = nullptr;
    int32_t shape = 0;
    // The automatic gate (CutGateKind); for a class with a gate of its own
    // the position of its gate among the gates of a call (ascending, ties
    // in table order); for a class gated with another, that class's type.
    int32_t gate = CUT_GATE_NONE;
    int32_t gate_position = 0;
    int32_t gate_with = -1;
};

// What takes over a class's setting: the search a restart hands its cut
// settings to (its level), and a helper search (the user's parameter, or 0
// in a cut-free helper).
constexpr int32_t CUT_COPY_RESTART = 1;
constexpr int32_t CUT_COPY_HELPER = 2;

// The rows in the order of the summary's lines; *count the number of rows.
const CutClassRow *mip_cut_classes(int32_t *count);
// The indices of the rows with a gate of their own, by gate position (ties
// in table order); *count their number.
const int32_t *mip_cut_gate_order(int32_t *count);

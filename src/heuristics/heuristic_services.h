// The heuristics the search core asks at its own call points, and the
// heuristics' entries of the MIP search's upper-services table.
#pragma once

#include "mip/search/plugin_tables.h"

struct MipUpperServices;

// The table the library puts in force at load: the search's defaults with
// the heuristics' routines that free and discard their data and prepare
// the fixed-charge heuristic.
const MipUpperServices *heuristic_upper_services(void);

// The execs of the rows at the core's call points (HeuristicCallPoint),
// each reporting PLUGIN_DID_NOT_RUN when asked at another point or
// without its arguments.
// The heuristics that look for a first incumbent, before the root and at
// the root's first heuristics and rounds.
int core_no_incumbent_exec(HeuristicPlugin *self, const HeuristicCall *call,
                           PluginOutcome *outcome, WorkCounter *work);
// The partition heuristic at the root (kind 0) and after the search (1).
int core_partition_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                        WorkCounter *work);
// NoRel at the root, before its LP and after its rounds.
int core_root_norel_exec(HeuristicPlugin *self, const HeuristicCall *call,
                         PluginOutcome *outcome, WorkCounter *work);
// The LP-point fixing at the root.
int core_lp_point_fixing_exec(HeuristicPlugin *self, const HeuristicCall *call,
                              PluginOutcome *outcome, WorkCounter *work);
// The heuristic dispatcher on a node.
int core_node_heuristics_exec(HeuristicPlugin *self, const HeuristicCall *call,
                              PluginOutcome *outcome, WorkCounter *work);
// The adaptation of the heuristic frequencies to the dispatcher's outcomes.
int core_frequency_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                        WorkCounter *work);
// NoRel in the tree between nodes.
int core_tree_norel_exec(HeuristicPlugin *self, const HeuristicCall *call,
                         PluginOutcome *outcome, WorkCounter *work);
// The fixing toward the search's point after a tree restart.
int core_restart_fixing_exec(HeuristicPlugin *self, const HeuristicCall *call,
                             PluginOutcome *outcome, WorkCounter *work);
// The repair of a violated candidate point by a sub-MIP.
int core_repair_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                     WorkCounter *work);
// The random shift walk.
int core_shift_walk_exec(HeuristicPlugin *self, const HeuristicCall *call,
                         PluginOutcome *outcome, WorkCounter *work);
// Fix-and-propagate over the MIP start retry's list.
int core_fix_list_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                       WorkCounter *work);

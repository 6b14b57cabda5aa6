// The runs, tests and work limits of the heuristic table's late rows
// (late_schedule.cpp): the gated heuristics after the cost-ordered step,
// the LP-point fixing and the restricted nonlinear run outside the
// no-incumbent Timer, the RINS family and the improvement heuristic, NoRel
// at the root and the partition heuristics.  The rows themselves, with
// their call points, priorities and schedules, are in heuristic_rows.cpp.
#pragma once

#include "mip/search/plugin_tables.h"

// At the late call point, under the no-incumbent Timer.
int zero_obj_first_applies(const HeuristicPlugin *, const HeuristicCall *call);
// The runs here share one signature: four pointers in the same order and an int result. Leaving a
// parameter unnamed does not change the type, so every run fits the same function pointer type. A
// parameter added to one run has to be added to all of them, and to the table type that holds
// them.
int zero_obj_first_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                        WorkCounter *work);
// A test takes the row as const and gets no WorkCounter, so through its arguments it can neither
// alter the row nor charge work. State that has to change when a heuristic is launched belongs in
// the run, which gets the row without const.
int forced_applies(const HeuristicPlugin *, const HeuristicCall *call);
int forced_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                WorkCounter *work);
int bin_local_search_applies(const HeuristicPlugin *, const HeuristicCall *call);
int bin_local_search_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                          WorkCounter *work);
// This run and lp_point_fixing_exec are declared without a test of the same name, unlike the other
// runs here.
int estimate_fix_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work);
// A test alone, with no run of the same name beside it; a row that uses it has to pair it with a
// run declared elsewhere.
int greedy_late_applies(const HeuristicPlugin *, const HeuristicCall *call);
int hint_dive_applies(const HeuristicPlugin *, const HeuristicCall *call);
int hint_dive_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                   WorkCounter *work);
int hint_fixing_applies(const HeuristicPlugin *, const HeuristicCall *call);
int hint_fixing_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                     WorkCounter *work);
int fixed_charge_applies(const HeuristicPlugin *, const HeuristicCall *call);
int fixed_charge_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work);
int hailmary_applies(const HeuristicPlugin *, const HeuristicCall *call);
int hailmary_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                  WorkCounter *work);
int lp_integral_fix_applies(const HeuristicPlugin *, const HeuristicCall *call);
int lp_integral_fix_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                         WorkCounter *work);
int int2bin_applies(const HeuristicPlugin *, const HeuristicCall *call);
int int2bin_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                 WorkCounter *work);
int lurking_bound_applies(const HeuristicPlugin *, const HeuristicCall *call);
int lurking_bound_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                       WorkCounter *work);
int feas_jump_applies(const HeuristicPlugin *, const HeuristicCall *call);
// The row is named here, as in rins_stamp_exec and improvement_exec. It arrives without const, so
// these runs are able to keep values in it from one call to the next.
int feas_jump_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                   WorkCounter *work);
int zero_obj_applies(const HeuristicPlugin *, const HeuristicCall *call);
int zero_obj_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                  WorkCounter *work);
int pump_applies(const HeuristicPlugin *, const HeuristicCall *call);
int pump_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
              WorkCounter *work);
int slam_applies(const HeuristicPlugin *, const HeuristicCall *call);
int slam_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
              WorkCounter *work);
int minrel_applies(const HeuristicPlugin *, const HeuristicCall *call);
int minrel_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                WorkCounter *work);
int root_bound_submip_applies(const HeuristicPlugin *, const HeuristicCall *call);
int root_bound_submip_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                           WorkCounter *work);
int inf_improve_applies(const HeuristicPlugin *self, const HeuristicCall *call);
int inf_improve_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                     WorkCounter *work);
int set_partition_applies(const HeuristicPlugin *self, const HeuristicCall *call);
// A limit function takes the same two arguments as a test but returns a double, so the compiler
// rejects one put in the other's place. The row is const here too, so computing the limit leaves
// the row's fields as they were.
double set_partition_limit(const HeuristicPlugin *self, const HeuristicCall *call);
int set_partition_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                       WorkCounter *work);
int nonlinear_cover_applies(const HeuristicPlugin *self, const HeuristicCall *call);
double nonlinear_cover_limit(const HeuristicPlugin *self, const HeuristicCall *call);
int nonlinear_cover_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                         WorkCounter *work);

// At the call point outside the no-incumbent Timer.
int lp_point_fixing_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                         WorkCounter *);
int restricted_nl_applies(const HeuristicPlugin *, const HeuristicCall *call);
int restricted_nl_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                       WorkCounter *work);
// The limit of the RINS rows: the root work, or more when the row's main
// Timer spent more.
double rins_limit(const HeuristicPlugin *self, const HeuristicCall *call);
int rins_event_applies(const HeuristicPlugin *self, const HeuristicCall *call);
int rins_event_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                    WorkCounter *work);
int rins_stamp_applies(const HeuristicPlugin *self, const HeuristicCall *call);
int rins_stamp_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                    WorkCounter *work);
int agreement_fix_applies(const HeuristicPlugin *self, const HeuristicCall *call);
int agreement_fix_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                       WorkCounter *work);
int rins_perturbed_applies(const HeuristicPlugin *self, const HeuristicCall *call);
int rins_perturbed_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                        WorkCounter *work);
int pool_average_applies(const HeuristicPlugin *self, const HeuristicCall *call);
int pool_average_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work);
int rins_period_applies(const HeuristicPlugin *self, const HeuristicCall *call);
// This row has a limit function of its own beside rins_limit, so a change to the shared RINS limit
// should be checked against this one as well.
double rins_period_limit(const HeuristicPlugin *self, const HeuristicCall *call);
int rins_period_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                     WorkCounter *work);
int improvement_applies(const HeuristicPlugin *self, const HeuristicCall *call);
// The WorkCounter is unnamed but must stay in the parameter list, as in lp_point_fixing_exec;
// without it the function would no longer have the type shared by the other runs.
int improvement_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                     WorkCounter *);
int root_norel_applies(const HeuristicPlugin *, const HeuristicCall *call);
int root_norel_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                    WorkCounter *work);

// At the last call point, under the no-incumbent Timer again.
double partition_fixing_limit(const HeuristicPlugin *self, const HeuristicCall *call);
int partition_fixing_applies(const HeuristicPlugin *self, const HeuristicCall *call);
int partition_fixing_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                          WorkCounter *work);
// The up and down variants have separate tests and separate runs of identical types. Pairing the
// up test with the down run would therefore compile without complaint, so the names have to be
// matched by hand wherever they are listed.
int relax_and_fix_up_applies(const HeuristicPlugin *, const HeuristicCall *call);
int relax_and_fix_down_applies(const HeuristicPlugin *, const HeuristicCall *call);
int relax_and_fix_up_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                          WorkCounter *work);
int relax_and_fix_down_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                            WorkCounter *work);
int lp_bound_fix_applies(const HeuristicPlugin *, const HeuristicCall *call);
int lp_bound_fix_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                      WorkCounter *work);
int partition_applies(const HeuristicPlugin *, const HeuristicCall *call);
int partition_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                   WorkCounter *work);

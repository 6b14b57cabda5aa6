// Restarts of a MIP search: the requests made while the search runs, the
// tests that decide whether one is made, the restart itself and the model
// it searches next.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct Model;
struct NodeRelaxation;
struct WorkCounter;

// 1 when restarts may be asked for: KEST_PAR_MIPLIM below 1e100, Presolve
// not 0 and KEST_PAR_PREMAKEEQ 0.
int restart_enabled(const Env *env);
// Records a request of level 1 to 4 on search, the current search: only
// when restarts are enabled (restart_enabled), KEST_PAR_MIPSEARCHSTRATEGY
// is not 0 or the level is 4, the root search is below its cap of root
// restarts, the level is above the one pending and the restart model can
// describe the search's model.  The root search gets the largest level
// pending in its chain, which the root processing and the node
// reductions read.
void mip_request_restart(MipSearch *search, int32_t level);
// A restart asked for by the host (from a callback, or between two
// optimize calls of a kept search): the next test of the node loop
// restarts, whatever the rules say.
void mip_force_restart(MipSearch *search);
// 1 when the columns fixed in the search domain beyond fixed_at_start,
// plus the substitutions recorded since the parent's last presolve, exceed
// (C - fixed_at_start) / 5 + 10, C the column count of the search's model.
int mip_large_reductions(const Env *env, MipSearch *search);
// The number of tree nodes since the last restart from which the tree
// counts as large: 50 sqrt(W) KEST_PAR_MIPLIM, W the root search's
// workers (50 * 255 * W^(1/4) for a quadratically constrained model under
// an automatic MIQCPMethod with the default KEST_PAR_MIPLIM).
double restart_tree_limit(const MipSearch *search);
// 1 when five sub-model tests or more have run and the nearest search of
// the chain (from search outwards) that was restarted had reached the
// tree limit by then; 0 otherwise.
int restart_tree_limit_reached(const MipSearch *search);
// The restart rules, asked by the node loop between two nodes of search,
// the current search: 1 restart now, 0 go on, -1 ask the sub-model test.
// Keeps the record of the fixed-column rule, and may set the
// objective-step and predictor marks and the quadratic-objective switch.
int restart_decision(MipSearch *search);
// The test by a sub-model of what the search knows: 0 no restart, 1
// restart, 2 restart with strengthened cut settings.  It may also settle
// the search: its status is then written into the root search, or every
// open node is dropped and the queue's bound becomes 1e100.  A failure of
// a routine it calls answers 0.
int restart_test_by_submodel(MipSearch *search, WorkCounter *work);
// Every worker of the root search gives its nodes back, every open node
// is dropped and the queue's best bound becomes 1e100: nothing better than
// the pool's solutions is left.  0 or an error code.
int restart_empty_tree(MipSearch *search);
// Clears the marks of the restart rules that hold only until the next
// restart; called when a restart goes ahead.
void restart_rules_on_restart(MipSearch *search);

// The payoff predictor of tree restarts: the probability in (0, 1) that a
// tree restart of search pays off; 0.5 and above counts as yes.
constexpr int32_t RESTART_PREDICTOR_FEATURES = 6;
constexpr int32_t RESTART_PREDICTOR_TREES = 19;
double restart_payoff_predictor(const MipSearch *search);
// Its figures, in this order: the share of retired nodes without
// objective gain, the share of flat pseudocosts among the columns observed
// both ways, stored cuts per row, open nodes per tree node, the running
// growth of the tree, and the bound's progress since the last root over
// its progress since the first.
void restart_predictor_features(const MipSearch *search, double *features);
// The probability for given figures.
double restart_payoff_from_features(const double *features);

// Carries a restart out on search, the active search: every open node is
// dropped, the restart model is presolved and, unless presolve settles it
// (then the queue's bound becomes 1e100) or stops on a limit (the status
// goes to the root search), a nested search on it becomes the active
// search, its root processed and queued.  relaxation is the caller's node
// relaxation or null.  0 or an error code.
int restart_search(MipSearch *search, NodeRelaxation *relaxation, WorkCounter *work);
// After a tree restart, on the solved fractional root node with a solution
// or a stored near-feasible point: the fixing heuristic toward that point
// with fixing fraction 0.01 and 5% of the search's total work, under the
// heuristics Timer; then the node's buffer is applied and the implication
// chains sorted.  Nothing without a relaxation.  0 or an error code.
int restart_root_heuristics(MipSearch *search, NodeRelaxation *relaxation, WorkCounter *work);

// 1 when build_restart_model can describe the search's model: linear rows
// and objective, no SOS, quadratic, nonlinear or scenario parts, and a
// search domain.
int restart_model_supported(const MipSearch *search);
// The model of what the search knows, built through the model interface
// in the search's environment: the search model's columns at the search
// domain's bounds with the search's column types, its objective and
// constant, its rows with every '<' right-hand side lowered by the slack
// the domain proves.  With restart_mode and KEST_PAR_OBJCUT, when the
// cutoff objective c is below 1e7 and the objective step g is a positive
// integer, the row objective + constant <= c - g keeps only improving
// points.  *out receives the model also when an error code is returned
// (the caller frees it).  kind 1 gives the model an environment of its
// own (a copy of the search's), 0 the search's.  0, 10001 or the error of
// the model interface.
int build_restart_model(MipSearch *search, int kind, int restart_mode, Model **out,
                        WorkCounter *work);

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
// Records a restart request of level 1 to 4 when the restart bookkeeping
// allows it.
void mip_request_restart(MipSearch *search, int32_t level);
// A restart asked for by the host (from a callback, or between two
// optimize calls of a kept search): the next test of the node loop
// restarts, whatever the rules say.
void mip_force_restart(MipSearch *search);
// 1 when the columns fixed in the search domain beyond fixed_at_start,
// plus the substitutions recorded since the parent's last presolve, exceed
// (C - fixed_at_start) / 5 + 10, C the column count of the search's model.
int mip_large_reductions(const Env *env, MipSearch *search);
// 0 no restart, -1 ask the full test, positive: restart.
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

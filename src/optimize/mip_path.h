// The branch of the algorithm dispatch that runs for MIP-like models: the
// MipResult, the parameter adjustments by MIPFocus and by the presolved
// model's structure, the early exits before any search, presolve, the MIP
// search on the presolved model, the result mapped back to the model, the
// finishing of the result record and the final MIP log.
#pragma once

struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

// The branch itself.  Returns 0 or the error that ended it; an error of
// the search does not stop the result transfer and is returned at the end.
// Every parameter it changes is restored by the dispatch.  force_start is
// KEST_PAR_FORCESTART as the dispatch found it on entry (it sets the
// parameter to 0 for the run), handed to the processing of MIP starts.
int mip_optimize_path(Model *model, WorkCounter *counter, int force_start);

// The presolve of the branch at probing level probe_level.  When its
// verdict is infeasible (or infeasible or unbounded) while known_solutions
// says points are known, and DualReductions is on, the verdict may rest on
// dual arguments: presolve runs again without them (DualReductions 0 for
// that run, restored after).  When its verdict is infeasible or unbounded
// while no point is known, DualReductions is on and Cutoff is finite, the
// verdict may rest on the Cutoff: presolve runs again without it (Cutoff
// 1e100 for that run, restored after).  After a second run the model's
// last_presolve holds the time and work of both.  *status as presolve_run
// gives it.
int mip_path_presolve(Model *model, int probe_level, int known_solutions, WorkCounter *counter,
                      int *status);

// The lines about variable hints, branch priorities and partitions that a
// MIP-like run prints before it solves, distributed or not.
void mip_print_start_messages(Model *model);

// 10024 with a message naming what the search cannot take yet when the
// presolved model pre (of model) holds quadratic, product-term or
// nonlinear constraints or scenarios; else 0.  (Presolve translates general
// constraints: a presolved model holds none.)
int mip_refuse_missing_kinds(Model *model, const Model *pre);

// The PSD verdict on a presolved model of a local solve that presolve
// left with quadratic parts only (no product-term or nonlinear
// constraints, no nonlinear objective): when a quadratic row or the
// objective is not convex, the model data is marked non-convex, so that
// its local optimum is reported as local.  0 or the error of the test.
int presolved_local_mark(Model *pre);

// Parameter defaults for special structures of the presolved data: few or
// many binaries among many columns, set-partitioning-like rows.  Written
// to env and to penv (the presolved model's environment, which may be env
// itself).  May set the data's structure tag.
void mip_params_adapt_to_structure(Env *env, ModelData *data, Env *penv);

// The last step of every MIP-like branch: the clean-up of the incumbent,
// the model's copy of it (Model::final_solution), its slacks and the
// result attributes.  0, 10001 or the error of a clean-up step.
int mip_result_finish(Model *model, WorkCounter *counter);

// The final block of a MIP-like run (nodes, threads, solutions, status,
// best objective and bound); nothing without a MipResult or when the log
// is off.  resumed tells whether the run continued a search that existed
// at entry.  0 or an error code.
int mip_print_final_log(Model *model, WorkCounter *counter, int resumed);

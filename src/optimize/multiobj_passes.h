// The hierarchical passes of a multi-objective optimize (multiobj_optimize,
// solver_entries.h): one pass per priority level, highest first, each
// solving the weighted sum of its level's objectives on the working copy
// the driver made (MultiObjLevel::working_copy) through the internal
// optimize.  MIP-like and quadratically constrained copies keep every
// distinct solution for later passes and the pool and restrict the copy by
// a degradation row on each level; LP copies fix by reduced costs and
// duals instead, and warm-start from the previous basis.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct MultiObjLevel;
struct WorkCounter;

// Length of a level label, without its terminating zero.
constexpr int MULTIOBJ_LABEL_SIZE = 20;
// The line of 75 dashes the pass log prints.
extern const char *const MULTIOBJ_DASHES;

// The next level below *priority (pass `pass`): marks its objectives in
// the record, sums weight times objective into dense (num_vars entries, the
// user's sense) and *constant, and writes its label.  *priority becomes
// the level's priority; without a level below, returns 0 and changes
// nothing.
void multiobj_level_objective(const ModelData *user, MultiObjLevel *level, int32_t pass,
                              int32_t *priority, double *dense, double *constant,
                              char label[MULTIOBJ_LABEL_SIZE + 1]);
// Installs the dense objective and its constant as Obj and ObjCon of the
// pass model and applies the update.
int multiobj_set_pass_objective(Model *pass_model, const double *dense, double constant);
// The opening lines of the passes: "Multi-objectives: starting ...".
void multiobj_print_start(Env *env, const ModelData *user, int32_t levels);
// The lines that open pass k.
void multiobj_print_pass(Env *env, int32_t k, const char *label);
// Solves the pass model with the record's stop request watched as an
// extra terminate flag, cleared before and after.
int multiobj_solve_pass(Model *pass_model, MultiObjLevel *level, WorkCounter *counter);
// The "Runtime" and "Work" of a model, 0 where not available.
void multiobj_time_and_work(Model *model, double *runtime, double *work);
// Closes the user model's result after the passes.  With solutions stored
// in its pool: their count, no bound, and a status that a solution belies
// made UNBOUNDED (for INF_OR_UNBD) or NUMERIC (for INFEASIBLE).  Then the
// status, on the result and on the model.
void multiobj_result_close(Model *user, int32_t status, int stored);
// Pass k's results before it runs: no iterations, nodes, time or work,
// no value or bound (+/-infinity in the model's sense) and status LOADED.
void multiobj_pass_clear(MultiObjLevel *level, int32_t k, double sense);

// The environment of one pass: the model's multi-objective environment of
// that index (KSMgetmultiobjenv) over the pass model's own environment,
// installed on the pass model while the pass runs.  `own` holds the pass
// model's own environment while another one replaces it.
struct MultiObjPassEnv {
    Env *own;
    int32_t own_owned;
};
// Gives pass k on pass_model the multi-objective environment the user made
// for k, or its own environment back when there is none.  runtime and work
// are the pass model's figures at the start of the pass; improve_limits
// also tightens ImproveStartTime and ImproveStartWork (the passes of MIP
// and quadratically constrained models).  *custom is 1 when a
// multi-objective environment runs the pass.
int multiobj_pass_env_enter(Model *user, Model *pass_model, int32_t k, MultiObjPassEnv *state,
                            double runtime, double work, const WorkCounter *counter,
                            int improve_limits, int *custom);
// The pass model's own environment back, on every way out of the passes.
void multiobj_pass_env_leave(Model *pass_model, MultiObjPassEnv *state);
// The warning about multi-objective environments beyond the levels;
// dashes prints the line of dashes before it.
void multiobj_warn_surplus_envs(Model *user, int32_t levels, int dashes);

int multiobj_passes_general(Model *user, MultiObjLevel *level, WorkCounter *counter);
int multiobj_passes_lp(Model *user, MultiObjLevel *level, WorkCounter *counter);

// The pass record of one multi-objective optimize: which pass runs, which
// pass optimized which objective, the statistics of every pass, the best
// solution so far and the models involved.  The pass loops of the optimize
// driver fill it; the user callback's queries and actions read it through
// the link CallbackContext::multiobj of the user environment's context
// while the optimize runs.
//
// The callback relay is the callback of the working copy's environment: it
// forwards the passes' log lines to the user's log and calls the user's
// callback with the user model while a pass runs.
#pragma once

#include <cstdint>

struct CallbackContext;
struct Env;
struct Model;

struct MultiObjLevel {
    int32_t pass;            // pass in progress, -1 before the first
    int32_t solution_count;  // distinct solutions collected so far
    int32_t num_obj;
    int32_t num_levels;
    int32_t *objective_pass;  // per objective: the pass that optimized it, -1 none
    // Per pass (num_levels entries each).
    double *iter_count;
    double *obj_bound;
    double *obj_val;
    double *open_node_count;
    double *mip_gap;  // 1e101 when the pass has no gap
    double *node_count;
    double *runtime;
    int32_t *status;
    double *work;
    int32_t start_setting;  // KEST_PAR_FORCESTART of the pass model before the passes
    // Set by KSMcbstoponemultiobj on a callback thread while the pass's
    // solver threads watch it as an extra terminate flag: only accessed
    // through multiobj_stop_request_*.
    int32_t stop_request;
    const double *best_solution;  // user-space point of the latest pass (owned by the loop)
    Model *user_model;
    Model *working_copy;
    Model *pass_model;    // the model a pass runs on when it is not the working copy
    // With pass_model: the maps between the user's and the pass model's
    // variables, for the user callback (DriverHooks::multiobj_point_out ...).
    void *presolve_map;
    Model *worker_model;  // model of concurrent worker 0 while one solves the pass
    CallbackContext *pass_callback;  // callback data of the relayed call in progress
};

// The record with objective_pass all -1 and the per-pass arrays (unset);
// pass -1.  0 or 10001 (nothing allocated, *out untouched).
int multiobj_level_create(Env *env, MultiObjLevel **out, int32_t num_obj, int32_t num_levels);
// Frees the record and nulls the pointer; nothing for a null pointer.
void multiobj_level_free(Env *env, MultiObjLevel **handle);
// Copies the objective-to-pass map and the first `passes` entries of the
// per-pass statistics into the user model's MipResult (which must exist).
// 0 or 10001.
int multiobj_store_pass_results(Model *user, const MultiObjLevel *level, int32_t passes);

// The stop request: written with release order by the callback thread,
// read with acquire order by the pass loop.
void multiobj_stop_request_set(MultiObjLevel *level, int32_t value);
int32_t multiobj_stop_request_get(const MultiObjLevel *level);
// 1 when the pass in progress is the one whose stop was requested.
int multiobj_pass_stop_requested(const MultiObjLevel *level);

// The callback of the working copy's environment; usrdata is the record.
int multiobj_callback_relay(Model *model, void *cbdata, int where, void *usrdata);
// A query of the user's callback during a multi-objective optimize: where
// code 8 from the record, the other where codes from the relayed call of
// the pass.
int multiobj_cb_get(CallbackContext *ctx, int what, void *result);

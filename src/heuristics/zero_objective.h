// The zero-objective heuristic: the search's model under the node's
// heuristic bounds, without its objective (or, in the reduced-cost
// variant, with the node LP's reduced costs and duals as objective over
// its rows made equations), solved as a node-limited sub-MIP.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipWorker;
struct Model;
struct ModelData;
struct WorkCounter;

// What the progress callback of the copy keeps.
struct ZeroObjProgress {
    WorkCounter *work = nullptr;  // the caller's; its clock start gives the elapsed time
    Env *parent = nullptr;        // the search's environment: lines and polling go there
    double last = 0.0;            // elapsed seconds at the last progress line
    double nodes = 0.0;
    int32_t variant = 0;
    int32_t poll = 0;  // 1: the node runs on the thread that called optimize
};

// Polls the parent's user callback (with poll set) and writes a progress
// line each display interval.
int zero_obj_progress_callback(Model *model, void *cbdata, int where, void *usrdata);

// The size of a model as the heuristic compares it: rows with each
// quadratic, product-term and function constraint counted 10, nonzeros
// with their terms weighted the same way.
void model_size_measures(const ModelData *d, double *rows, double *nonzeros);

// Source 29.  limit: the base work budget in raw units; variant non-zero
// selects the reduced-cost variant.  *infeasible becomes 1 only when the
// copy held the search's global bounds at its root with neither an
// incumbent nor a cutoff, and was found infeasible.  *best_out (may be
// null) the objective of a point the search accepted, 1e100 when none.  In
// a search of several threads the copy that found nothing may be parked
// in the worker.  0 or the first error.
int run_zero_obj_heuristic(MipNode *node, MipWorker *worker, int32_t *infeasible, double limit,
                           double *best_out, int32_t variant, WorkCounter *work);

// The MinRel heuristic: a copy of the search's model without its objective
// whose rows get elastic columns at unit cost, solved as a node-limited
// sub-MIP for the least total violation.  A zero-violation optimum is a
// solution of the model; a bound above zero proves it infeasible.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipWorker;
struct Model;
struct WorkCounter;

// What the progress callback of the copy keeps.
struct MinRelProgress {
    WorkCounter *work = nullptr;  // the caller's; its clock start gives the elapsed time
    double last = 0.0;            // elapsed seconds at the last progress line
    Env *parent = nullptr;        // the search's environment: lines and polling go there
    double nodes = 0.0;
    double best_obj = 1e100;
    double best_bound = -1e100;
    int32_t poll = 0;  // 1: the node runs on the thread that called optimize
};

// Polls the parent's user callback (with poll set), writes a progress line
// each display interval and, once the copy's bound shows a violation that
// no point avoids, ends the copy's search at its next limit test.
int minrel_progress_callback(Model *model, void *cbdata, int where, void *usrdata);

// Source 31.  The copy explores at most node_count nodes within limit raw
// work units (1e100 none); focus is the copy's MIPFocus (-1: the default).
// *infeasible becomes 1 when the run proves the model infeasible, which it
// claims only while the search has neither an incumbent nor a cutoff.
// *best_out (may be null) the objective of a point the search accepted,
// 1e100 when none.  0 or the first error.
int run_minrel_heuristic(MipNode *node, MipWorker *worker, int32_t *infeasible, double limit,
                         int32_t node_count, int32_t focus, double *best_out, WorkCounter *work);

// The link from a model to its presolve results: the presolved model and
// the reduction log that maps solutions back (uncrush).
#pragma once

struct Env;
struct Model;
struct ReductionLog;

struct PresolveLink {
    Model *presolved;  // freed with model_destroy
    ReductionLog *log;
};

// Frees the reduction log held in the link and clears it; the presolved
// model is freed separately.
void reduction_log_free(Env *env, PresolveLink *link);

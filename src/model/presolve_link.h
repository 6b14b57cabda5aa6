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

// Frees the reduction log held in the link (clearing the link's pointer
// first); the presolved model is not touched, model_destroy frees it.  A
// null link or a link without log is left as it is, so freeing twice does
// nothing the second time.
void reduction_log_free(Env *env, PresolveLink *link);

// The presolve link of a model: releasing its reduction log.  The log's
// records and arrays belong to presolve, a higher layer, which frees them
// behind the model's hook table.
#include "model/presolve_link.h"

#include "model/model_hooks.h"

void reduction_log_free(Env *env, PresolveLink *link) {
    if (link == nullptr || link->log == nullptr) return;
    // Cleared first, so that nothing reaches the log while it goes.
    ReductionLog *log = link->log;
    link->log = nullptr;
    model_hooks()->presolve.log_free(env, log);
}

// The presolve link of a model.  Presolve does not keep a reduction log on
// models yet, so there is nothing to release beyond the link's pointer.
#include "model/presolve_link.h"

void reduction_log_free(Env *env, PresolveLink *link) {
    (void)env;
    if (link == nullptr) return;
    link->log = nullptr;
}

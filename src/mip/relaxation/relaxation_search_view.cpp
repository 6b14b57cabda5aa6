// What the relaxation reads of its search through services of other parts
// of the search.
#include "mip/relaxation/relaxation_search_view.h"

#include "kestrum_c.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "runtime/errors.h"

namespace {

const MipSearch *root_of(const MipSearch *search) {
    return search->links.root != nullptr ? search->links.root : search;
}

}  // namespace

Env *relaxation_search_env(const MipSearch *search) {
    if (search->header.model != nullptr) return search->header.model->env;
    return search->header.env;
}

// Stand-in of the search domain: the search model's own bounds.
int relaxation_domain_bounds(MipSearch *search, double *lb, double *ub) {
    Model *model = search->header.model;
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = model->data->num_vars;
    if (n == 0) return 0;
    KSM_TRY(KSMgetdblattrarray(model, "LB", 0, n, lb));
    return KSMgetdblattrarray(model, "UB", 0, n, ub);
}

// Stand-in of the termination test until it reads the limits itself: the
// status the search holds.
int relaxation_check_status(MipSearch *search) { return search->header.status; }

double relaxation_pool_best_obj(const MipSearch *search) {
    const SolutionPool *pool = root_of(search)->parts.solution_pool;
    return pool == nullptr ? 1e100 : solution_pool_best_obj(pool);
}

void relaxation_incumbent_x(const MipSearch *search, double *out, int *found) {
    *found = 0;
    const SolutionPool *pool = root_of(search)->parts.solution_pool;
    const Model *model = search->header.model;
    if (pool == nullptr || model == nullptr || pool->count <= 0) return;
    solution_pool_get_x(pool, model->data->num_vars, 0, out, found);
}

// Stand-in until searches run side by side: one search uses threads.
int32_t relaxation_active_search_threads(const MipSearch *) { return 1; }

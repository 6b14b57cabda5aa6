// What the relaxation reads of its search through services of other parts
// of the search.
#include "mip/relaxation/relaxation_search_view.h"

#include <cstring>

#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/errors.h"

Env *relaxation_search_env(const MipSearch *search) {
    if (search->header.model != nullptr) return search->header.model->env;
    return search->header.env;
}

int relaxation_domain_bounds(MipSearch *search, double *lb, double *ub) {
    Model *model = search->header.model;
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = model->data->num_vars;
    if (n == 0) return 0;
    const double *dlb = mip_domain_lb(search);
    const double *dub = mip_domain_ub(search);
    if (dlb != nullptr && dub != nullptr) {
        std::memcpy(lb, dlb, sizeof(double) * static_cast<size_t>(n));
        std::memcpy(ub, dub, sizeof(double) * static_cast<size_t>(n));
        return 0;
    }
    KSM_TRY(KSMgetdblattrarray(model, "LB", 0, n, lb));
    return KSMgetdblattrarray(model, "UB", 0, n, ub);
}

// The search itself and the background jobs and helper searches that run
// beside it.
int32_t relaxation_active_search_threads(const MipSearch *search) {
    return 1 + active_search_threads(search);
}

// Restarts before the restart machinery exists: no request is recorded and
// no test asks for one, so a search runs on its first presolved model to
// the end.  The size of the reductions is measured all the same.
#include "mip/search/mip_restart.h"

#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"

void mip_request_restart(MipSearch *search, int32_t level) {
    (void)search;
    (void)level;
}

int mip_large_reductions(const Env *env, MipSearch *search) {
    (void)env;
    const Model *model = search->header.model;
    const ImplicationTable *table = search->parts.implications;
    if (model == nullptr || model->data == nullptr || table == nullptr ||
        table->domain == nullptr)
        return 0;
    const int64_t cols = model->data->num_vars;
    const int64_t at_start = search->analysis.fixed_at_start;
    int64_t substitutions = search->substitutions.substitution_count;
    const MipSearch *parent = search->links.parent;
    if (parent != nullptr &&
        parent->substitutions.substitutions_at_presolve <
            parent->substitutions.substitution_count) {
        substitutions = parent->substitutions.substitutions_at_presolve +
                        search->substitutions.substitution_count -
                        parent->substitutions.substitution_count;
        if (substitutions < 0) substitutions = 0;
    }
    const int64_t found = domain_fixed_count(table->domain) - at_start + substitutions;
    return found > (cols - at_start) / 5 + 10 ? 1 : 0;
}

int restart_quick_test(MipSearch *search) {
    (void)search;
    return 0;
}

int restart_full_test(MipSearch *search, WorkCounter *work) {
    (void)search;
    (void)work;
    return 0;
}

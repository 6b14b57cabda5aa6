// Mapping what the model or the parent knows about its columns into the
// columns of a new search.
#include "mip/search/mip_takeovers.h"

#include "mip/search/mip_search.h"
#include "model/model.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/errors.h"

int mip_inherit_branch_priorities(Model *model, MipSearch *search) {
    const MipSearch *parent = search->links.parent;
    const int32_t *source = nullptr;
    int32_t source_count = 0;
    if (parent != nullptr) {
        source = parent->takeovers.branch_priority.data();
        const Model *upper = parent->header.model;
        source_count = upper != nullptr && upper->data != nullptr ? upper->data->num_vars : 0;
    } else if (model != nullptr && model->data != nullptr) {
        source = model->elem_attrs.branch_priority;
        source_count = model->data->num_vars;
    }
    if (source == nullptr) return 0;
    Env *env = search->header.env;
    const int32_t n = search->header.model->data->num_vars;
    // Search column k stands for column map[k] one level up; without a
    // reduction log the columns are the same.
    const int32_t *map = nullptr;
    int32_t mapped = n;
    if (search->header.presolve_link != nullptr)
        KSM_TRY(reduction_log_inverse_col_map(env, search->header.presolve_link, &map, &mapped));
    EnvArray<int32_t> &priority = search->takeovers.branch_priority;
    if (n > 0) KSM_TRY(priority.reserve_zeroed(env, n));
    for (int32_t k = 0; k < n && k < mapped; k++) {
        const int32_t upper = map != nullptr ? map[k] : k;
        if (upper >= 0 && upper < source_count) priority[k] = source[upper];
    }
    return 0;
}

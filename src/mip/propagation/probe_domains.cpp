// The scratch domains of node probing and the bookkeeping they share.
#include <algorithm>
#include <cstdint>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_probing.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

// Results found at the search's root node hold in the whole tree; at another node they hold in its
// subtree alone.
int probe_results_global(const MipNode *node) {
    const MipSearch *search = node->record->search;
    return search->root.root_node == node ? 1 : 0;
}

int probe_domain_make(MipNode *node, double change_factor, NodeDomain **out, WorkCounter *work) {
    *out = nullptr;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    Env *env = search->header.env;
    const ImplicationTable *table = search->parts.implications;
    // Without an implication table or its domain there are no bounds to start from. The call then
    // succeeds with *out still null, so the caller must test the pointer as well as the return
    // code.
    if (table == nullptr || table->domain == nullptr) return 0;
    const NodeDomain *sd = table->domain;
    const int32_t n = sd->counts.num_cols;
    const int32_t m = sd->counts.num_model_rows;
    EnvArray<double> lower;
    EnvArray<double> upper;
    KSM_TRY(lower.reserve(env, static_cast<int64_t>(n) + m));
    KSM_TRY(upper.reserve(env, static_cast<int64_t>(n) + m));
    const double *slo = sd->bounds.lower.data();
    const double *sup = sd->bounds.upper.data();
    // The n column entries come first, followed by the m model row entries.
    for (int32_t k = 0; k < n + m; k++) {
        lower[k] = slo[k];
        upper[k] = sup[k];
    }
    // The node's own bounds only ever tighten the domain's.
    if (rec->lower != nullptr && rec->upper != nullptr) {
        // Intersects the ranges of the columns: [0, 10] in the domain and [2, 12] at the node give
        // [2, 10]. Row entries keep the domain's values.
        for (int32_t j = 0; j < n; j++) {
            lower[j] = std::max(lower[j], rec->lower[j]);
            upper[j] = std::min(upper[j], rec->upper[j]);
        }
    }
    work_counter_charge(work, 2.0 * (n + m));
    NodeDomainOptions options;
    options.level = 2;
    // probe_accumulate_bounds walks the trail's change lists, so the trail has to be kept.
    options.keep_trail = 1;
    options.with_cut_rows = search->parts.cut_manager != nullptr ? 1 : 0;
    NodeDomain *d = nullptr;
    KSM_TRY(domain_create(env, search, lower.data(), upper.data(), &options, &d, work));
    domain_set_min_change_factor(d, change_factor);
    domain_commit(d);
    *out = d;
    return 0;
}

// Merges the moved bounds into running values, the largest lower and the smallest upper bound. The
// caller must have initialised both arrays. An index listed twice does no harm, since max and min
// are unchanged by repetition.
void probe_accumulate_bounds(const NodeDomain *domain, int32_t low, int32_t high, double *acc_lb,
                             double *acc_ub, WorkCounter *work) {
    const double *lo = domain->bounds.lower.data();
    const double *up = domain->bounds.upper.data();
    const int32_t nl = domain->trail.change_count[0];
    const int32_t nu = domain->trail.change_count[1];
    const int32_t *cl = domain->trail.changed_lower.data();
    const int32_t *cu = domain->trail.changed_upper.data();
    for (int32_t k = 0; k < nl; k++) {
        const int32_t i = cl[k];
        // Both ends of [low, high] are included.
        if (i >= low && i <= high) acc_lb[i] = std::max(acc_lb[i], lo[i]);
    }
    for (int32_t k = 0; k < nu; k++) {
        const int32_t i = cu[k];
        if (i >= low && i <= high) acc_ub[i] = std::min(acc_ub[i], up[i]);
    }
    work_counter_charge(work, 3.0 * (nl + nu));
}

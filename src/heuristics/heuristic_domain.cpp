// The node domain of a fixing heuristic.
#include "heuristics/heuristic_domain.h"

#include "mip/branching/mip_node.h"
#include "mip/propagation/node_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

// Builds the starting bounds of a fixing heuristic's domain and propagates them into a private
// NodeDomain. Columns take the bounds seen at the node, while row slacks come from the search's
// domain, or from the row senses if either of its bound arrays is null.
// create_node_heuristic_domain checks its inputs, has this function fill one shared block, then
// passes both halves to domain_create.
void fill_heuristic_bound_block(MipSearch *search, const double *col_lo, const double *col_up,
                                double *lower, double *upper) {
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    for (int32_t j = 0; j < n; j++) {
        lower[j] = col_lo[j];
        upper[j] = col_up[j];
    }
    const double *slack_lo = mip_domain_lb(search);
    const double *slack_up = mip_domain_ub(search);
    for (int32_t r = 0; r < m; r++) {
        if (slack_lo != nullptr && slack_up != nullptr) {
            lower[n + r] = slack_lo[n + r];
            upper[n + r] = slack_up[n + r];
            continue;
        }
        // The sense bounds the slack's sign: '<' gives [0, 1e100], '>' gives [-1e100, 0] and '='
        // fixes it at 0.
        const char sense = model_row_stored_sense(data, r);
        lower[n + r] = sense == '<' || sense == '=' ? 0.0 : -1e100;
        upper[n + r] = sense == '>' || sense == '=' ? 0.0 : 1e100;
    }
}

int create_node_heuristic_domain(MipNode *node, double work_limit, Timer *timer,
                                 NodeDomain **out, WorkCounter *work) {
    *out = nullptr;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    const Model *model = search->header.model;
    if (env == nullptr || model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    const ModelData *data = model->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    const double *col_lo = heur_view_lb(node);
    const double *col_up = heur_view_ub(node);
    if (col_lo == nullptr || col_up == nullptr) return ERR_NULL_ARGUMENT;

    EnvArray<double> block;
    KSM_TRY(block.reserve(env, 2 * (static_cast<int64_t>(n) + m)));
    // One allocation holds both arrays, lower first. With n = 3 and m = 2, lower is entries 0 to 4
    // and upper 5 to 9, so row 1's slack bounds sit at 4 and 9.
    double *lower = block.data();
    double *upper = block.data() + n + m;
    fill_heuristic_bound_block(search, col_lo, col_up, lower, upper);
    work_counter_charge(work, 2.0 * (static_cast<double>(n) + m));

    NodeDomainOptions options;
    options.work_limit = work_limit;
    options.keep_trail = 1;
    options.level = 2;
    options.with_cut_rows = node->record->own_bounds != 0 ? 0 : 1;
    if (timer != nullptr) timer_start(timer, work);
    const int rc = domain_create(env, search, lower, upper, &options, out, work);
    // Stopped before the code is tested, so a failed creation is timed too.
    if (timer != nullptr) timer_stop(timer, work);
    if (rc != 0) {
        domain_free(env, out);
        return rc;
    }
    // A zero code without a domain is reported as out of memory, so on success callers can rely on
    // *out being set.
    return *out != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

// The search domain: a NodeDomain over the search's model held by the
// implication store, made from the model's bounds when the search is made.
// Global bound changes tighten it and the store's global bounds together;
// a new cutoff tightens it over the objective.
#include "mip/propagation/search_domain.h"

#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "mip/search/helper_handover.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Bounds of the slack (right-hand side minus activity) of a row whose
// stored coefficients read with the sense given.
void slack_bounds(char sense, double *lower, double *upper) {
    *lower = sense == '<' || sense == '=' ? 0.0 : -1e100;
    *upper = sense == '>' || sense == '=' ? 0.0 : 1e100;
}

ImplicationStore *search_store(MipSearch *search) {
    ImplicationTable *table = search->parts.implications;
    return table != nullptr ? table->store : nullptr;
}

NodeDomain *search_domain(MipSearch *search) {
    ImplicationStore *store = search_store(search);
    return store != nullptr ? store->domain : nullptr;
}

}  // namespace

int implication_table_create(MipSearch *search, WorkCounter *work) {
    Env *env = search->header.env;
    Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    const ModelData *data = model->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    EnvArray<double> lower;
    EnvArray<double> upper;
    if (n + m > 0) {
        KSM_TRY(lower.reserve(env, static_cast<int64_t>(n) + m));
        KSM_TRY(upper.reserve(env, static_cast<int64_t>(n) + m));
    }
    for (int32_t j = 0; j < n; j++) {
        lower[j] = data->lin.lb[j];
        upper[j] = data->lin.ub[j];
    }
    for (int32_t r = 0; r < m; r++)
        slack_bounds(model_row_stored_sense(data, r), &lower[n + r], &upper[n + r]);
    NodeDomainOptions options;
    options.is_search_domain = 1;
    // Under KEST_PAR_ROOTBOUNDPROP the domain is made at level 2: it starts
    // from what the rows imply over the model's bounds and carries what a
    // flush derives further.  At level 0 it keeps the model's bounds as
    // given and only applies the changes it is handed.  (The fixed-charge
    // arc detection reads the model's bounds, not these: the capacities
    // it tests are the model's.)
    options.level = env->pv.KEST_PAR_ROOTBOUNDPROP != 0 ? 2 : 0;
    // The cut manager, whose active pool would give the cut rows, comes
    // after the domain: the search domain holds the model's rows alone.
    options.with_cut_rows = search->parts.cut_manager != nullptr ? 1 : 0;
    ImplicationTable *table = env_new<ImplicationTable>(env);
    if (table == nullptr) return ERR_OUT_OF_MEMORY;
    if (data->matrix.row_beg == nullptr) table->rows_made_for = model;
    NodeDomain *domain = nullptr;
    int rc = domain_create(env, search, lower.data(), upper.data(), &options, &domain, work);
    if (rc != 0) {
        implication_table_free(env, &table);
        return rc;
    }
    ImplicationSources sources;
    sources.types = search->copies.var_types.data();
    sources.feasibility_tol = env->pv.FeasibilityTol;
    sources.int_tol = env->pv.IntFeasTol;
    sources.inf_bound = env->pv.KEST_PAR_INFBOUND;
    sources.no_implied = env->pv.KEST_PAR_NOIMPLIED;
    rc = implication_store_create(env, domain, n, m, &sources, &table->store);
    if (rc != 0) {
        implication_table_free(env, &table);
        return rc;
    }
    table->domain = table->store->domain;
    search->parts.implications = table;
    return 0;
}

void implication_table_free(Env *env, ImplicationTable **table) {
    if (table == nullptr || *table == nullptr) return;
    implication_store_free(env, &(*table)->store);
    (*table)->domain = nullptr;
    if ((*table)->rows_made_for != nullptr) free_row_matrix((*table)->rows_made_for);
    env_delete(env, *table);
    *table = nullptr;
}

double *domain_lower_bounds(NodeDomain *domain) { return domain->bounds.lower.data(); }
double *domain_upper_bounds(NodeDomain *domain) { return domain->bounds.upper.data(); }
int32_t domain_fixed_count(const NodeDomain *domain) { return domain->state.fixed_count; }
int domain_is_infeasible(const NodeDomain *domain) { return domain->state.infeasible; }

int change_node_bound(MipSearch *search, int32_t column, char sense, double value,
                      WorkCounter *work) {
    ImplicationStore *store = search_store(search);
    if (store == nullptr || store->domain == nullptr) return 0;
    if (column < 0 || column >= store->domain->counts.num_cols || (sense != '<' && sense != '>'))
        return ERR_INVALID_ARGUMENT;
    // Inside a helper search a change that tightens the domain is offered
    // to the helper's owner too (the domain's bounds hold in the whole tree).
    const NodeDomain *domain = store->domain;
    const bool tightens = column < domain->counts.num_cols &&
                          (sense == '>' ? value > domain->bounds.lower[column] + 1e-6
                                        : value < domain->bounds.upper[column] - 1e-6);
    change_node_bound(store, column, sense, value, BOUND_CHANGE_GLOBAL, work);
    if (tightens) helper_forward_bound(search, column, sense, value, work);
    return 0;
}

int apply_objective_bound_fixings(MipSearch *search, WorkCounter *work) {
    ImplicationStore *store = search_store(search);
    if (store == nullptr) return 0;
    // The cutoff, not the incumbent's own objective: a record binds once
    // every solution still wanted lies below its bound.
    return apply_objective_bound_fixings(store, mip_incumbent_obj(search), work);
}

// The domain's bounds hold in the whole tree (node bounds stay in the node
// records), so what the cutoff derives from them holds there too, for
// every solution the cutoff still admits.  Infeasibility is left on the
// domain's flag, where the search reads it.
int objective_cutoff_propagate(MipSearch *search, WorkCounter *work) {
    NodeDomain *domain = search_domain(search);
    if (domain == nullptr) return 0;
    (void)domain_objective_tighten(domain, work);
    return 0;
}

int domain_objective_cutoff_apply(MipSearch *search, WorkCounter *work) {
    NodeDomain *domain = search_domain(search);
    if (domain == nullptr || domain->view.objective == nullptr || domain->state.infeasible)
        return 0;
    // A lower cutoff narrows the gap over the reduced-cost row's minimum:
    // binaries whose reduced cost alone fills it are fixed, and the fixings
    // propagated.
    domain_refresh_objective_limits(domain);
    domain_propagate_rc_row(domain, work);
    (void)domain_propagate(domain, work);
    return 0;
}

int domain_propagate_objective(MipSearch *search, WorkCounter *work) {
    NodeDomain *domain = search_domain(search);
    if (domain == nullptr) return 0;
    // Against the cutoff first, then against the search's proven bound,
    // which no solution of the tree falls below.
    (void)domain_objective_tighten(domain, work);
    (void)domain_objective_bound_tighten(domain, work);
    return 0;
}

int implication_table_sort_chains(Env *env, MipSearch *search, WorkCounter *work) {
    (void)env;
    ImplicationStore *store = search_store(search);
    return store != nullptr ? implication_store_sort_chains(store, work) : 0;
}

int implication_drop_redundant(MipSearch *search, WorkCounter *work) {
    ImplicationStore *store = search_store(search);
    return store != nullptr ? remove_redundant_implications(store, work) : 0;
}

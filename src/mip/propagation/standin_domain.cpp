// The search domain as the search uses it before propagation exists: the
// presolved model's bounds over columns and row slacks, changed only by
// global bound changes.  No row activity is kept and nothing is derived
// from a change or from the cutoff.
#include "mip/propagation/search_domain.h"

#include "mip/propagation/node_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Bounds of the slack (right-hand side minus activity) of a row of sense.
void slack_bounds(char sense, double *lower, double *upper) {
    *lower = sense == '<' || sense == '=' ? 0.0 : -1e100;
    *upper = sense == '>' || sense == '=' ? 0.0 : 1e100;
}

// Positions 0 to n - 1 of the bound arrays hold the columns and n to n + m - 1 the row slacks, so
// the domain must already have room for n + m entries in the working and the saved arrays.
void fill_bounds(const ModelData *data, NodeDomain *domain) {
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    double *lower = domain->bounds.lower.data();
    double *upper = domain->bounds.upper.data();
    for (int32_t j = 0; j < n; j++) {
        lower[j] = data->lin.lb[j];
        upper[j] = data->lin.ub[j];
    }
    // With n = 5, row 2 of sense '<' gets the slack bounds 0 and 1e100 at position 7.
    for (int32_t r = 0; r < m; r++) slack_bounds(data->lin.sense[r], &lower[n + r], &upper[n + r]);
    int32_t fixed = 0;
    for (int32_t j = 0; j < n; j++) {
        // The loop ends at n, so the slack of an equality row, 0 on both sides, does not enter
        // fixed_count.
        if (lower[j] == upper[j]) fixed++;
        if (lower[j] > upper[j]) domain->state.infeasible = 1;
    }
    domain->state.fixed_count = fixed;
    // The committed copies start equal to the working bounds, slacks included; change_node_bound
    // later renews them for the column it changes.
    for (int32_t p = 0; p < n + m; p++) {
        domain->bounds.saved_lower[p] = lower[p];
        domain->bounds.saved_upper[p] = upper[p];
    }
}

// Null while the search has no table; change_node_bound then treats a change as nothing to do, not
// as an error.
NodeDomain *search_domain(MipSearch *search) {
    ImplicationTable *table = search->parts.implications;
    return table != nullptr ? table->domain : nullptr;
}

}  // namespace

// The table is attached to the search as the last step, so an error return leaves
// search->parts.implications as it was.
int implication_table_create(MipSearch *search, WorkCounter *work) {
    Env *env = search->header.env;
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    const ModelData *data = model->data;
    ImplicationTable *table = env_new<ImplicationTable>(env);
    if (table == nullptr) return ERR_OUT_OF_MEMORY;
    NodeDomainCounts counts;
    counts.num_cols = data->num_vars;
    counts.num_model_rows = data->num_constrs;
    counts.num_linear_rows = data->num_constrs;
    int rc = node_domain_alloc(env, &counts, &table->domain, work);
    if (rc != 0) {
        // The table is still known to this function alone, so it has to be released here.
        implication_table_free(env, &table);
        return rc;
    }
    NodeDomain *domain = table->domain;
    domain->setup.search = search;
    domain->setup.is_search_domain = 1;
    domain->setup.submip_level = env->context.sub_solve_level;
    domain->setup.int_tol = env->pv.IntFeasTol;
    domain->view.model = search->header.model;
    fill_bounds(data, domain);
    work_counter_charge(work, 2.0 * (data->num_vars + data->num_constrs));
    search->parts.implications = table;
    return 0;
}

// Clears the caller's pointer, so a second call through the same handle does nothing. The domain
// goes first because the pointer to it lives in the table.
void implication_table_free(Env *env, ImplicationTable **table) {
    if (table == nullptr || *table == nullptr) return;
    domain_free(env, &(*table)->domain);
    env_delete(env, *table);
    *table = nullptr;
}

double *domain_lower_bounds(NodeDomain *domain) { return domain->bounds.lower.data(); }
double *domain_upper_bounds(NodeDomain *domain) { return domain->bounds.upper.data(); }
int32_t domain_fixed_count(const NodeDomain *domain) { return domain->state.fixed_count; }
int domain_is_infeasible(const NodeDomain *domain) { return domain->state.infeasible; }

// Returns 0 whether the bound was tightened, was ignored as too weak, or made the domain
// infeasible; a caller learns of the last through domain_is_infeasible.
int change_node_bound(MipSearch *search, int32_t column, char sense, double value,
                      WorkCounter *work) {
    NodeDomain *domain = search_domain(search);
    if (domain == nullptr) return 0;
    if (column < 0 || column >= domain->counts.num_cols || (sense != '<' && sense != '>'))
        return ERR_INVALID_ARGUMENT;
    double *lower = domain->bounds.lower.data();
    double *upper = domain->bounds.upper.data();
    const bool was_fixed = lower[column] == upper[column];
    if (sense == '>') {
        // The negated comparison also turns away a NaN. With a lower bound of 0, a value of 5e-7
        // is ignored and a value of 1 is stored.
        if (!(value > lower[column] + 1e-6)) return 0;
        lower[column] = value;
    } else {
        if (!(value < upper[column] - 1e-6)) return 0;
        upper[column] = value;
    }
    // A global change holds for every node: the committed bounds follow.
    domain->bounds.saved_lower[column] = lower[column];
    domain->bounds.saved_upper[column] = upper[column];
    // was_fixed was read before the change, so the column is counted at the moment its bounds
    // meet: [0, 1] with '>' 1 becomes [1, 1] and adds one.
    if (!was_fixed && lower[column] == upper[column]) domain->state.fixed_count++;
    // A crossing within the tolerance does not set the flag; lower 3 against upper 2 does. Nothing
    // in this function clears it again.
    if (lower[column] - upper[column] > search->header.env->pv.FeasibilityTol)
        domain->state.infeasible = 1;
    work_counter_charge(work, 1.0);
    return 0;
}

int apply_objective_bound_fixings(MipSearch *search, WorkCounter *work) {
    (void)search;
    (void)work;
    return 0;
}

int objective_cutoff_propagate(MipSearch *search, WorkCounter *work) {
    (void)search;
    (void)work;
    return 0;
}

int domain_objective_cutoff_apply(MipSearch *search, WorkCounter *work) {
    (void)search;
    (void)work;
    return 0;
}

int domain_propagate_objective(MipSearch *search, WorkCounter *work) {
    (void)search;
    (void)work;
    return 0;
}

int implication_table_sort_chains(Env *env, MipSearch *search, WorkCounter *work) {
    (void)env;
    (void)search;
    (void)work;
    return 0;
}

int implication_drop_redundant(MipSearch *search, WorkCounter *work) {
    (void)search;
    (void)work;
    return 0;
}

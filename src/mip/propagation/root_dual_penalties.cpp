// Dual penalties at the root and the clique of binaries whose reduced
// costs exclude each other.
//
// The penalty of moving a basic column from its LP value v to v - s (or
// v + s) comes from one dual ratio test on its tableau row: a dual step
// that stays feasible for the LP with the column bounded at the target,
// so its objective gain is a lower bound on the LP objective there.  An
// infinite penalty proves that no LP point has the column at or beyond the
// target; the bound it gives keeps the step s as slack, and an integer
// column is rounded only past that slack and its integrality tolerance,
// so that no integer point the proof does not reach is cut off.  By the
// convexity of the LP value in the column's bound, a finite penalty p over
// the step s keeps growing at least p / s per unit beyond the target: the
// objective rate recorded for the column.
#include "mip/propagation/root_dual_penalties.h"

#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "mip/search/plugin_tables.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"
#include "simplex/lp_analysis.h"
#include "simplex/lp_solution.h"
#include "simplex/precision_dispatch.h"

namespace {

// The largest doubles below 1e-4 and 1e-5, and the double one unit in the
// last place above 1e5 (the rate per unit of a penalty over one step).
constexpr double INSIDE_MARGIN = 9.999999999999999e-05;
constexpr double PENALTY_STEP = 9.999999999999999e-06;
constexpr double PER_UNIT = 100000.00000000001;
constexpr double PENALTY_INFINITE = 1e100;
constexpr double PENALTY_ZERO = 1e-10;

const char *clique_types(const MipSearch *search) {
    const MipModelCopies &c = search->copies;
    return c.network_implied_types.data() != nullptr ? c.network_implied_types.data()
                                                     : mip_working_types(search);
}

ImplicationStore *search_store(MipSearch *search) {
    ImplicationTable *table = search->parts.implications;
    return table != nullptr ? table->store : nullptr;
}

// The clique of the root's reduced costs, extended by the literals that
// conflict with all its members through the rows and stored by the clique
// separator's row; stored as it is when the search has no such row.
int store_extended_clique(MipNode *root, int32_t size, const int32_t *literals,
                          WorkCounter *work) {
    MipSearch *search = root->record->search;
    SeparatorPlugin *row = mip_separator_of_type(&search->plugins, SEPARATOR_PROBE_CLIQUE);
    if (row == nullptr || row->exec == nullptr) return submit_clique(root, search, size, literals);
    const NodeLpData *lp = root->record->lp_data;
    ProbeCliqueCall call{};
    call.step = PROBE_CLIQUE_LIST;
    call.node = root;
    call.x = lp->x;
    call.reduced_costs = lp->reduced_costs;
    call.length = size;
    call.list = literals;
    SeparatorCall sep{};
    sep.site.search = search;
    sep.site.x = lp->x;
    sep.site.depth = root->record->depth;
    sep.round = 100;
    sep.probe_clique = &call;
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    return row->exec(row, &sep, &outcome, work);
}

// Whether the LP model holds what a penalty needs: an optimal solve whose
// basis factor has had no update since it was computed.
bool penalties_usable(Model *lp) {
    if (lp == nullptr || lp->simplex == nullptr) return false;
    if (simplex_basis_header(lp->simplex) == nullptr) return false;
    const int updates = factor_update_count(lp->simplex);
    if (updates < 0 || updates >= 1) return false;
    int status = 0;
    if (KSMgetintattr(lp, "Status", &status) != 0) return false;
    return status == KSM_OPTIMAL;
}

}  // namespace

int root_dual_penalty_bounds(MipNode *root, NodeRelaxation *relaxation, int32_t *counter,
                             WorkCounter *work) {
    if (counter != nullptr) *counter = 0;
    if (root == nullptr || root->record == nullptr || relaxation == nullptr) return 0;
    MipSearch *search = root->record->search;
    Model *lp = relaxation->lp_model;
    const Model *model = search->header.model;
    ImplicationStore *store = search_store(search);
    if (model == nullptr || model->data == nullptr || store == nullptr) return 0;
    if (!penalties_usable(lp) || lp->data == nullptr) return 0;
    const int32_t n = model->data->num_vars;
    const int32_t lp_cols = lp->data->num_vars;
    if (n <= 0 || lp_cols < n) return 0;
    Env *env = search->header.env;
    EnvArray<double> x;
    KSM_TRY(x.reserve(env, lp_cols));
    if (lp_solution_primal(lp, x.data(), nullptr) != 0) return 0;
    // The rates are compared with the cutoff, which is in minimization
    // form: so is the objective they start from.
    double objective = 0.0;
    if (KSMgetdblattr(lp, "ObjVal", &objective) != 0) return 0;
    if (lp->data->model_sense < 0) objective = -objective;
    const double *lbD = mip_domain_lb(search);
    const double *ubD = mip_domain_ub(search);
    const char *types = mip_working_types(search);
    if (lbD == nullptr || ubD == nullptr || types == nullptr) return 0;
    const double int_tol = env->pv.IntFeasTol;
    for (int32_t j = 0; j < n; j++) {
        const bool continuous = types[j] == 'C';
        if (!continuous && !(ubD[j] - lbD[j] > 1.0)) continue;
        const double v = x[j];
        if (!(lbD[j] + INSIDE_MARGIN < v && v < ubD[j] - INSIDE_MARGIN)) continue;
        const double down_target = v - PENALTY_STEP;
        const double up_target = v + PENALTY_STEP;
        double down = 0.0;
        double up = 0.0;
        KSM_TRY(lp_dual_penalties(lp, j, v, down_target, up_target, &down, &up, work));
        if (down >= PENALTY_INFINITE) {
            // No LP point reaches the down target: the column stays above it.
            const double w =
                continuous ? down_target : std::ceil(v - PENALTY_STEP - int_tol);
            KSM_TRY(change_node_bound(search, j, '>', w, work));
        } else if (down > PENALTY_ZERO) {
            record_column_objective_rate(store, j, down_target, '>', objective, down * PER_UNIT,
                                         counter);
        }
        if (up >= PENALTY_INFINITE) {
            const double w = continuous ? up_target : std::floor(v + PENALTY_STEP + int_tol);
            KSM_TRY(change_node_bound(search, j, '<', w, work));
        } else if (up > PENALTY_ZERO) {
            record_column_objective_rate(store, j, up_target, '<', objective, up * PER_UNIT,
                                         counter);
        }
    }
    return apply_objective_bound_fixings(search, work);
}

int32_t reduced_cost_clique_length(const double *magnitudes, int32_t count, double gap) {
    for (int32_t p = 0; p + 1 < count; p++)
        if (magnitudes[p] + magnitudes[p + 1] <= gap) return p + 1;
    return count;
}

int root_reduced_cost_cliques(MipNode *root, WorkCounter *work) {
    if (root == nullptr || root->record == nullptr) return 0;
    MipSearch *search = root->record->search;
    const NodeLpData *lp = root->record->lp_data;
    const Env *env = search->header.env;
    if (lp == nullptr || lp->x == nullptr || lp->reduced_costs == nullptr) return 0;
    if (env->pv.KEST_PAR_RCFIX == 0) return 0;
    const double incumbent = mip_incumbent_obj(search);
    if (incumbent > 5e99) return 0;
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const int32_t n = model->data->num_vars;
    const double *lbD = mip_domain_lb(search);
    const double *ubD = mip_domain_ub(search);
    const char *types = clique_types(search);
    if (n <= 1 || lbD == nullptr || ubD == nullptr || types == nullptr) return 0;
    const double gap = incumbent - root->record->lp_objective;
    const double *x = lp->x;
    const double *d = lp->reduced_costs;
    // The reduced costs in minimization form.
    const double sense = model->data->model_sense < 0 ? -1.0 : 1.0;
    EnvArray<double> magnitude;
    EnvArray<int32_t> literal;
    KSM_TRY(magnitude.reserve(search->header.env, n));
    KSM_TRY(literal.reserve(search->header.env, n));
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (types[j] != 'B' || lbD[j] != 0.0 || ubD[j] != 1.0) continue;
        // The literal is the value that moves the column off its bound:
        // x_j = 1 for a column at 0, x_j = 0 (the complement) for one at 1.
        const double dj = sense * d[j];
        if (x[j] < 1e-6 && dj > 1e-6) {
            literal[count] = j;
        } else if (x[j] > 0.999999 && dj < -1e-6) {
            literal[count] = ~j;
        } else {
            continue;
        }
        magnitude[count] = std::fabs(dj);
        count++;
    }
    work_counter_charge(work, 3.0 * n);
    if (count < 2) return 0;
    sort_dbl_desc_int(count, magnitude.data(), literal.data());
    const int32_t size = reduced_cost_clique_length(magnitude.data(), count, gap);
    if (size < 2) return 0;
    return store_extended_clique(root, size, literal.data(), work);
}

// What the search keeps from its root for later decisions: the reduced
// costs of the root relaxation, for reduced-cost fixing, and a sample of
// the open nodes, for the restart decisions.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/propagation/domain_rows.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

// Reduced costs below this magnitude do not enter the binaries' order:
// the double just below 1e-4.
constexpr double RC_ORDER_MIN = 9.999999999999999e-05;

NodeDomain *search_domain(MipSearch *search) {
    ImplicationTable *table = search->parts.implications;
    return table != nullptr ? table->domain : nullptr;
}

// Whether the search domain reads the record's arrays.
bool domain_shares(const NodeDomain *domain, const MipRootReducedCosts &rc) {
    return domain != nullptr && rc.root_rc_values.data() != nullptr &&
           domain->objective.rc_row == rc.root_rc_values.data();
}

// The record unusable.  Arrays the search domain still reads stay
// allocated, for the domain, until the search goes or a new record
// replaces them.
void clear_record(MipSearch *search) {
    MipRootReducedCosts &rc = search->root_rc;
    if (!domain_shares(search_domain(search), rc)) {
        rc.root_rc_values.reset();
        rc.root_rc_columns.reset();
    }
    rc.root_rc_count = 0;
    rc.root_rc_constant = -1e100;
    rc.root_rc_rows = -1;
    rc.root_rc_length = 0;
}

}  // namespace

int mip_store_root_reduced_costs(MipSearch *search, NodeRelaxation *relaxation,
                                 WorkCounter *work) {
    Env *env = search->header.env;
    const Model *model = search->header.model;
    const MipNode *root = search->root.root_node;
    if (env == nullptr || model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    if (root == nullptr || root->record == nullptr || root->record->basis.data() == nullptr ||
        root->record->lp_data == nullptr)
        return 0;
    if (search->settings.strategy.dual_reductions == 0 || env->pv.KEST_PAR_RCFIX == 0) return 0;
    const NodeLpData *lp = root->record->lp_data;
    if (lp->x == nullptr || lp->reduced_costs == nullptr || lp->duals == nullptr) return 0;
    const int32_t n = model->data->num_vars;
    const int32_t m = lp->row_count;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const Model *lp_model = relaxation != nullptr ? relaxation->lp_model : nullptr;
    const char *senses = lp_model != nullptr && lp_model->data != nullptr &&
                                 lp_model->data->num_constrs >= m
                             ? lp_model->data->lin.sense
                             : nullptr;

    // The record's values are built apart and moved in at the end, so that
    // an allocation failure leaves the record as it was.
    EnvArray<double> values;
    KSM_TRY(values.reserve(env, static_cast<int64_t>(n) + m));
    double *r = values.data();
    for (int32_t j = 0; j < n; j++) r[j] = lp->reduced_costs[j];
    for (int32_t i = 0; i < m; i++) r[n + i] = lp->duals[i];

    // f = z - sum r_j x_j, summed with a running compensation.
    double sum = 0.0;
    double comp = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const double t = -r[j] * lp->x[j];
        const double s = sum + t;
        comp += std::fabs(sum) >= std::fabs(t) ? (sum - s) + t : (t - s) + sum;
        sum = s;
    }
    const double f = root->record->lp_objective + (sum + comp);

    // Reduced costs of columns away from the bound they push towards do not
    // count.
    for (int32_t j = 0; j < n; j++) {
        if (r[j] > 0.0 && lb != nullptr && lp->x[j] > lb[j] + 1e-6) r[j] = 0.0;
        else if (r[j] < 0.0 && ub != nullptr && lp->x[j] < ub[j] - 1e-6) r[j] = 0.0;
    }
    for (int32_t i = 0; i < m; i++) {
        double &d = r[n + i];
        const double slack = lp->slack != nullptr ? lp->slack[i] : 0.0;
        if (d > 0.0 && slack > 1e-6) {
            d = 0.0;
        } else if (d < -1e-6 && (senses == nullptr || senses[i] != '=')) {
            clear_record(search);
            return 0;
        }
    }

    // The binaries by decreasing reduced-cost magnitude.
    EnvArray<int32_t> columns;
    EnvArray<double> keys;
    KSM_TRY(columns.reserve(env, n));
    KSM_TRY(keys.reserve(env, n));
    int32_t count = 0;
    const char *types = search->copies.col_types.data();
    for (int32_t j = 0; j < n; j++) {
        const char type = types != nullptr ? types[j] : model->data->lin.vtype[j];
        if (type != 'B' || !(std::fabs(r[j]) > RC_ORDER_MIN)) continue;
        keys[count] = std::fabs(r[j]);
        columns[count] = j;
        count++;
    }
    sort_dbl_desc_int(count, keys.data(), columns.data());

    MipRootReducedCosts &rc = search->root_rc;
    NodeDomain *domain = search_domain(search);
    const bool shared = domain_shares(domain, rc);
    const CutManager *manager = search->parts.cut_manager;
    // The stamp is the active pool's rebuild count, which the domains
    // compare with theirs before they read the cut duals.
    rc.root_rc_rows = manager != nullptr ? manager->active.index.index_version : 0;
    rc.root_rc_constant = f;
    rc.root_rc_values = static_cast<EnvArray<double> &&>(values);
    rc.root_rc_length = static_cast<int64_t>(n) + m;
    rc.root_rc_columns = static_cast<EnvArray<int32_t> &&>(columns);
    rc.root_rc_count = count;
    if (shared) {
        domain->objective.rc_row = rc.root_rc_values.data();
        domain->objective.rc_order = rc.root_rc_columns.data();
        domain->objective.rc_order_count = count;
        domain->objective.rc_constant = f;
        // The new record may cover fewer rows than the one it replaces.
        const int32_t model_rows = domain->counts.num_model_rows;
        domain->objective.rc_rows = m < model_rows ? m : model_rows;
        // Its minimum over the domain is that of the new row.
        domain_sum_rc_row(domain);
    }
    if (domain != nullptr) KSM_TRY(domain_reset_rows(env, domain, work));
    return 0;
}

void mip_refresh_node_sample(MipSearch *search) {
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const NodeQueue *queue = root->parts.node_queue;
    MipNodeCounts &nodes = search->nodes;
    if (queue == nullptr || !(queue->main_heap.count > nodes.open_sample_count)) return;
    for (int32_t k = 0; k < MIP_OPEN_SAMPLE_SIZE; k++) {
        const MipNode *node = node_queue_random_node(search);
        const MipNodeRecord *rec = node != nullptr ? node->record : nullptr;
        const MipSearch *owner = rec != nullptr && rec->search != nullptr ? rec->search : search;
        nodes.open_sample_depth[k] = (rec != nullptr ? rec->depth : 0) + owner->links.depth_offset;
        nodes.open_sample_bound[k] = rec != nullptr ? rec->lower_bound : -1e100;
    }
    nodes.open_sample_count = MIP_OPEN_SAMPLE_SIZE;
}

// What the root LP's reduced costs and duals tell the whole search.
// Instead of fixing bounds against today's incumbent, the root keeps
// conditional objective bounds ("unless column j stays at its bound, the
// objective is at least x") and objective rates ("beyond v the objective
// grows at least r per unit from z"), which every later improvement of the
// incumbent turns into global bound changes.  Reduced costs are
// strengthened first through cliques, implications and rows whose maximum
// activity leaves little room, and again by the single-row dual ratio
// tests; the row duals also bound the row slacks and activities.
#include <algorithm>
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/derived_rows.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/reduced_cost_fixing.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The largest doubles below 1e-4 and 1e-5.
constexpr double kBelow1e4 = 9.999999999999999e-05;
constexpr double kBelow1e5 = 9.999999999999999e-06;

// Network-implied types when the search holds them, else the working
// types (columns, then row slacks).
const char *record_types(const MipSearch *search) {
    if (!search->copies.network_implied_types.empty())
        return search->copies.network_implied_types.data();
    return mip_working_types(search);
}

struct RootRecords {
    MipSearch *search = nullptr;
    MipNode *node = nullptr;
    ImplicationStore *store = nullptr;
    int32_t n = 0;
    int32_t m0 = 0;  // model rows
    double z = 0.0;
    double U = 1e100;
    const double *x = nullptr;
    const double *d = nullptr;  // reduced costs of the minimization
    const double *lbN = nullptr;
    const double *ubN = nullptr;
    const double *lbD = nullptr;  // search domain, columns and row slacks
    const double *ubD = nullptr;
    int32_t *counter = nullptr;
};

bool integral_value(double v) { return v - std::floor(v + 1e-10) <= 1e-10; }

// Step 1: conditional bounds of integer columns at a domain bound and
// rates of the others.  The LP workspace keeps no per-column objective
// records, so the reduced costs alone decide.  Work 8 per column.
void column_records(RootRecords &c, const char *types, WorkCounter *work) {
    for (int32_t j = 0; j < c.n; j++) {
        if (std::fabs(c.ubD[j] - c.lbD[j]) < 1e-10) continue;
        const double dj = c.d[j];
        if (std::fabs(dj) < kBelow1e5) continue;
        const bool continuous = types == nullptr || types[j] == 'C';
        if (!continuous) {
            double xL = c.z;
            double xU = c.z;
            if (c.x[j] - c.lbD[j] <= 1e-10 && integral_value(c.lbD[j])) {
                if (dj >= 0.0) xL = c.z + dj;
            } else if (c.x[j] - c.ubD[j] >= -1e-10 && integral_value(c.ubD[j]) && dj <= 0.0) {
                xU = c.z - dj;
            }
            if (c.z < xL - 1e-6)
                record_branch_objective_bound(c.store, xL - 1e-6, j, '<', c.lbD[j], c.counter);
            if (c.z < xU - 1e-6)
                record_branch_objective_bound(c.store, xU - 1e-6, j, '>', c.ubD[j], c.counter);
            if (types[j] == 'B') continue;
        }
        if (c.x[j] - c.lbN[j] <= 1e-10 && dj > 0.0)
            record_column_objective_rate(c.store, j, c.lbN[j], '<', c.z, dj, c.counter);
        else if (c.x[j] - c.ubN[j] >= -1e-10 && dj < 0.0)
            record_column_objective_rate(c.store, j, c.ubN[j], '>', c.z, -dj, c.counter);
    }
    work_counter_charge(work, 8.0 * c.n);
}

// Step 2: the integral slack of a '<' row with dual y cannot exceed
// (U - z) / y in a better solution, and its first unit costs y.
int slack_records(RootRecords &c, const char *types, const double *duals,
                  NodeRelaxation *relaxation, WorkCounter *work) {
    const ModelData *data = c.search->header.model->data;
    const Env *env = c.search->header.env;
    bool changed = false;
    for (int32_t i = 0; i < c.m0; i++) {
        if (data->lin.sense[i] != '<' || reduced_cost_row_reshaped(c.search, i)) continue;
        const int32_t e = c.n + i;
        if (types == nullptr || types[e] == 'C') continue;
        if (!(c.ubD[e] > 0.0)) continue;
        const double y = duals[i];
        if (!(y > 1e-6)) continue;
        const double s = std::floor((c.U - c.z) / (y - 1e-6) + env->pv.IntFeasTol);
        if (c.U < 1e100 && s < c.ubD[e]) {
            change_node_bound(c.store, e, '<', s, BOUND_CHANGE_GLOBAL, work);
            changed = true;
        }
        record_branch_objective_bound(c.store, y + c.z - 1e-6, e, '<', 0.0, c.counter);
    }
    work_counter_charge(work, 2.0 * c.m0);
    if (c.search->parts.singleton_rows != nullptr) {
        int32_t count = 0;
        KSM_TRY(tighten_from_singleton_rows(c.search, c.node, nullptr, relaxation, &count, work));
    }
    if (changed) flush_node_bound_changes(c.store, work);
    return 0;
}

// Step 3: a positive integral slack of an active cut costs at least its
// dual per unit of the cut's scaled slack.
void cut_records(RootRecords &c, const double *duals, int32_t m) {
    CutManager *cm = c.search->parts.cut_manager;
    if (cm == nullptr) return;
    CutPoolList &active = cm->active.list;
    for (int32_t k = 0; k < active.count && c.m0 + k < m; k++) {
        PoolCut *cut = active.cuts[k];
        if (cut == nullptr || cut->sense == '=' || cut->int_class == 'C') continue;
        const double scale = cut->scale != 0.0 ? cut->scale : 1.0;
        cut->init_value = std::max(cut->init_value, duals[c.m0 + k] / scale + c.z);
    }
}

// The clique step of the strengthened reduced costs: binary j at a bound
// with |d_j| = delta; every literal that shares a clique with the literal
// of j that is currently 1 forces j off its bound, so moving that column
// off its own bound costs delta more.  Work 6 per literal, 3 per clique.
void clique_reduced_cost_push(const CliqueTable *table, const double *x, const double *lb,
                              const double *ub, double *D, int32_t *marks, int32_t j,
                              bool at_lower, double delta, WorkCounter *work) {
    if (table == nullptr || table->count == 0 || table->head_pos.empty()) return;
    const int32_t lit = at_lower ? ~j : j;
    CliquePartnerWalk walk;
    clique_partner_walk_begin(&walk, table, lit, 3.0, 6.0);
    int32_t partner = 0;
    int32_t clique = 0;
    while (clique_partner_walk_next(&walk, &partner, &clique, work) != 0) {
        const int32_t k = partner >= 0 ? partner : ~partner;
        if (marks[k] >= j) continue;
        if (partner >= 0) {
            if (x[k] - lb[k] <= 1e-10) {
                D[k] += delta;
                marks[k] = j;
            }
        } else if (ub[k] - x[k] <= 1e-10) {
            D[k] -= delta;
            marks[k] = j;
        }
    }
}

// Step 4: reduced costs strengthened through cliques, implications and
// rows whose maximum activity binds, and the conditional bounds they give.
int strengthened_records(RootRecords &c, const double *duals, WorkCounter *work) {
    const MipSearch *search = c.search;
    const CliqueTable *t0 = search->parts.cliques[0];
    const CliqueTable *t1 = search->parts.cliques[1];
    const bool cliques = (t0 != nullptr && t0->count > 0) || (t1 != nullptr && t1->count > 0);
    if (!cliques && c.store->count == 0) return 0;
    Env *env = search->header.env;
    const char *types = mip_working_types(search);
    const ModelData *data = search->header.model->data;
    const int32_t n = c.n;
    EnvArray<double> D;
    EnvArray<int32_t> marks;
    KSM_TRY(D.reserve(env, std::max(n, 1)));
    KSM_TRY(marks.reserve(env, std::max(n, 1)));
    for (int32_t j = 0; j < n; j++) {
        D[j] = c.d[j];
        marks[j] = -1;
    }
    const ImplicationStore *store = c.store;
    int64_t walked = 0;
    for (int32_t j = 0; j < n; j++) {
        if (c.lbN[j] != c.lbD[j] || c.ubN[j] != c.ubD[j] || !(c.lbN[j] < c.ubN[j])) continue;
        const double dj = c.d[j];
        if (!(std::fabs(dj) > kBelow1e5)) continue;
        const char type = types != nullptr ? types[j] : 'C';
        const bool binary =
            type == 'B' || (type == 'I' && (c.lbN[j] == 0.0 || c.lbN[j] == 1.0) &&
                            (c.ubN[j] == 0.0 || c.ubN[j] == 1.0));
        if (binary) {
            if ((c.x[j] == c.lbN[j] && dj > 0.0) || (c.x[j] == c.ubN[j] && dj < 0.0)) {
                const bool at_lower = c.x[j] - c.lbN[j] <= 1e-10;
                clique_reduced_cost_push(t0, c.x, c.lbN, c.ubN, D.data(), marks.data(), j,
                                         at_lower, std::fabs(dj), work);
                clique_reduced_cost_push(t1, c.x, c.lbN, c.ubN, D.data(), marks.data(), j,
                                         at_lower, std::fabs(dj), work);
            }
            continue;
        }
        if (store->head_ge.empty()) continue;
        const double tol = std::fabs(c.x[j]) * 1e-10 + 1e-10;
        const bool near_lower = c.x[j] - c.lbN[j] <= tol;
        const bool near_upper = c.ubN[j] - c.x[j] <= tol;
        if (!near_lower && !near_upper) continue;
        const bool lower_side = c.x[j] - c.lbN[j] < c.ubN[j] - c.x[j];
        if (lower_side ? !(dj >= 0.0) : !(dj <= 0.0)) continue;
        const int32_t head = lower_side ? store->head_ge[j] : store->head_le[j];
        const double t = lower_side ? std::max(c.lbN[j], c.x[j]) : std::min(c.ubN[j], c.x[j]);
        for (int32_t e = head; e >= 0; e = store->entries[e].chain_next) {
            const ImplicationEntry &entry = store->entries[e];
            walked++;
            if (entry.column != j) continue;
            const double b = entry.bound;
            if (entry.sense == '<' && !(c.ubN[j] - b > 1e-6)) continue;
            if (entry.sense == '>' && !(b - c.lbN[j] > 1e-6)) continue;
            const int32_t k = entry.binary;
            if (k < 0 || k >= n || c.lbD[k] == c.ubD[k]) continue;
            const double delta = std::max(0.0, (b - t) * dj);
            if (entry.complemented == 0) {
                if (c.ubN[k] - c.x[k] < 1e-10) D[k] -= delta;
            } else if (c.x[k] - c.lbN[k] < 1e-10) {
                D[k] += delta;
            }
        }
    }
    work_counter_charge(work, 7.0 * static_cast<double>(walked));

    // Rows: a binary whose move takes the row's maximum activity below its
    // right-hand side forces the slack up, at the row's dual per unit.
    const NodeDomain *domain =
        search->parts.implications != nullptr ? search->parts.implications->domain : nullptr;
    const LinearMatrix &mat = data->matrix;
    if (domain != nullptr && mat.row_beg != nullptr &&
        domain->activity.max_activity.capacity() >= c.m0 && domain->counts.num_model_rows == c.m0) {
        for (int32_t i = 0; i < c.m0; i++) {
            if (data->lin.sense[i] != '<' || domain->activity.max_inf[i] != 0) continue;
            if (reduced_cost_row_reshaped(search, i)) continue;
            const double v = domain->activity.max_activity[i];
            if (!(v > kBelow1e4) || !(duals[i] > kBelow1e5)) continue;
            for (int64_t p = mat.row_beg[i]; p < mat.row_end[i]; p++) {
                const int32_t k = mat.row_col[p];
                const double a = mat.row_coef[p];
                if (types == nullptr || types[k] != 'B') continue;
                if (std::fabs(a) < v + kBelow1e4) continue;
                if (c.lbD[k] == c.ubD[k]) continue;
                if (c.x[k] - c.lbD[k] <= 1e-10 && v + a < -kBelow1e4)
                    D[k] -= (v + a) * duals[i];
                else if (c.x[k] - c.ubD[k] >= -1e-10 && v - a < -kBelow1e4)
                    D[k] += (v - a) * duals[i];
                work_counter_charge(work, 6.0);
            }
        }
    }

    // The conditional bounds, with the same margin on both sides.
    for (int32_t j = 0; j < n; j++) {
        if (types == nullptr || types[j] == 'C') continue;
        if (!(std::fabs(c.d[j]) < std::fabs(D[j]))) continue;
        if (c.x[j] - c.lbD[j] <= 1e-10 && D[j] > 1e-6)
            record_branch_objective_bound(c.store, D[j] + c.z - 1e-6, j, '<', c.lbD[j], c.counter);
        else if (c.x[j] - c.ubD[j] >= -1e-10 && D[j] < -1e-6)
            record_branch_objective_bound(c.store, c.z - 1e-6 - D[j], j, '>', c.ubD[j], c.counter);
    }
    return 0;
}

// The bounds on row activities: the slack of a row with dual y cannot
// exceed (U - z) / y in a better solution.  A product-term relaxation row
// gives none: its dual belongs to the form the LP holds for the node's
// bounds, not to the search model's row that would carry the bound.
int root_row_activity_bounds(RootRecords &c, int32_t m, WorkCounter *work) {
    if (!(c.U < 1e100)) return 0;
    MipSearch *search = c.search;
    const double gap = c.U - c.z;
    const char *types = record_types(search);
    for (int32_t r = 0; r < m; r++) {
        int32_t len = 0;
        const int32_t *ind = nullptr;
        const double *val = nullptr;
        double sign = 1.0, b = 0.0, y = 0.0;
        char sense = '<';
        if (reduced_cost_row_reshaped(search, r)) continue;
        reduced_cost_lp_row(search, c.node, r, &len, &ind, &val, &sign, &b, &sense, &y);
        if (sense == '=' || !(y > kBelow1e4) || len == 0) continue;
        double v = b - gap / (y - 1e-6);
        if (r < c.m0) {
            if (types != nullptr && types[c.n + r] != 'C') v = std::ceil(v - kBelow1e5);
        } else {
            const CutPoolList &active = search->parts.cut_manager->active.list;
            const PoolCut *cut = active.cuts[r - c.m0];
            if (cut->int_class != 'C') {
                const double s = cut->scale != 0.0 ? cut->scale : 1.0;
                v = std::ceil(v * s - kBelow1e5) / s;
            }
        }
        // sign * row >= v: the stored row times -sign is at most -v, which
        // is scale * rhs for scale -sign and rhs sign * v.
        KSM_TRY(propagate_derived_row(search, c.node, len, ind, val, sign * v, -sign, nullptr,
                                      work));
    }
    return 0;
}

// Step 6: the records of the improved reduced costs of the ratio tests.
int push_records(RootRecords &c, NodeRelaxation *relaxation, int32_t m, WorkCounter *work) {
    MipSearch *search = c.search;
    const Env *env = search->header.env;
    if (relaxation != nullptr && relaxation->lp_model != nullptr &&
        model_is_nonlinear(relaxation->lp_model) != 0)
        return 0;
    if (search->settings.relaxation.markowitz_tol > 5.0 * env->pv.MarkowitzTol) return 0;
    if (env->pv.KEST_PAR_PIPUSH == 0) return 0;
    const int32_t n = c.n;
    EnvArray<double> D;
    EnvArray<int32_t> F;
    KSM_TRY(D.reserve(search->header.env, std::max<int64_t>(static_cast<int64_t>(n) + m, 1)));
    KSM_TRY(F.reserve(search->header.env, std::max(n, 1)));
    KSM_TRY(node_improved_reduced_costs(c.node, relaxation, D.data(), F.data(), work));
    const char *types = record_types(search);
    for (int32_t j = 0; j < n; j++) {
        const bool continuous = types == nullptr || types[j] == 'C';
        if (continuous || c.lbN[j] == c.ubN[j] || !integral_value(c.x[j])) continue;
        if (!(std::fabs(D[j]) > std::fabs(c.d[j]) + 1e-6)) continue;
        if (c.x[j] - c.lbN[j] <= 1e-10 && D[j] > 0.0)
            record_branch_objective_bound(c.store, D[j] + c.z - 1e-6, j, '<', c.lbN[j], c.counter);
        else if (c.x[j] - c.ubN[j] >= -1e-10 && D[j] < 0.0)
            record_branch_objective_bound(c.store, c.z - 1e-6 - D[j], j, '>', c.ubN[j], c.counter);
    }
    for (int32_t j = 0; j < n; j++) {
        if (types != nullptr && types[j] == 'B') continue;
        if (F[j] != 0 || !(std::fabs(D[j]) > std::fabs(c.d[j]) + 1e-6)) continue;
        if (D[j] > 0.0)
            record_column_objective_rate(c.store, j, c.lbN[j], '<', c.z, D[j], c.counter);
        else
            record_column_objective_rate(c.store, j, c.ubN[j], '>', c.z, -D[j], c.counter);
    }
    const ModelData *data = search->header.model->data;
    for (int32_t i = 0; i < c.m0 && i < m; i++) {
        if (types == nullptr || types[n + i] == 'C') continue;
        if (data->lin.sense[i] != '<' || reduced_cost_row_reshaped(search, i)) continue;
        int32_t len = 0;
        const int32_t *ind = nullptr;
        const double *val = nullptr;
        double sign = 1.0, b = 0.0, y = 0.0;
        char sense = '<';
        reduced_cost_lp_row(search, c.node, i, &len, &ind, &val, &sign, &b, &sense, &y);
        if (D[n + i] > std::max(y, 1e-6))
            record_branch_objective_bound(c.store, std::fabs(D[n + i]) + c.z - 1e-6, n + i, '<',
                                          0.0, c.counter);
    }
    KSM_TRY(apply_objective_bound_fixings(c.store, mip_incumbent_obj(search), work));
    return root_row_activity_bounds(c, m, work);
}

}  // namespace

int root_reduced_cost_records(MipNode *node, NodeRelaxation *relaxation, int32_t *counter,
                              WorkCounter *work) {
    if (counter != nullptr) *counter = 0;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    Env *env = search->header.env;
    const NodeLpData *lp = rec->lp_data;
    if (lp == nullptr || lp->reduced_costs == nullptr || lp->x == nullptr ||
        env->pv.KEST_PAR_RCFIX == 0 || rec->lower == nullptr)
        return 0;
    ImplicationTable *table = search->parts.implications;
    if (table == nullptr || table->store == nullptr || table->domain == nullptr) return 0;
    RootRecords c;
    c.search = search;
    c.node = node;
    c.store = table->store;
    const ModelData *data = search->header.model->data;
    c.n = data->num_vars;
    c.m0 = data->num_constrs;
    c.z = rec->lp_objective;
    c.U = mip_incumbent_obj(search);
    if (c.U - 1e-10 <= c.z) return 0;
    c.x = lp->x;
    c.lbN = rec->lower;
    c.ubN = rec->upper;
    c.lbD = mip_domain_lb(search);
    c.ubD = mip_domain_ub(search);
    c.counter = counter;
    if (c.lbD == nullptr || c.ubD == nullptr) return 0;
    const int32_t m = reduced_cost_lp_rows(node);
    if (m < c.m0 && lp->duals == nullptr && c.m0 > 0) return 0;

    // The reduced costs of the minimization and the duals of the '<' forms.
    EnvArray<double> d;
    EnvArray<double> duals;
    KSM_TRY(d.reserve(env, std::max(c.n, 1)));
    KSM_TRY(duals.reserve(env, std::max(std::max(m, c.m0), 1)));
    const double ms = data->model_sense < 0 ? -1.0 : 1.0;
    for (int32_t j = 0; j < c.n; j++) d[j] = ms * lp->reduced_costs[j];
    for (int32_t r = 0; r < std::max(m, c.m0); r++) duals[r] = 0.0;
    for (int32_t r = 0; r < m; r++) {
        int32_t len = 0;
        const int32_t *ind = nullptr;
        const double *val = nullptr;
        double sign = 1.0, b = 0.0;
        char sense = '<';
        reduced_cost_lp_row(search, node, r, &len, &ind, &val, &sign, &b, &sense, &duals[r]);
    }
    c.d = d.data();

    column_records(c, record_types(search), work);
    // The singleton-row table is made at the root, once.
    if (search->parts.singleton_rows == nullptr && search->root.root_node == node)
        KSM_TRY(build_singleton_row_table(search, work));
    KSM_TRY(slack_records(c, record_types(search), duals.data(), relaxation, work));
    cut_records(c, duals.data(), m);
    KSM_TRY(strengthened_records(c, duals.data(), work));
    KSM_TRY(apply_objective_bound_fixings(c.store, c.U, work));
    return push_records(c, relaxation, m, work);
}

// Probing of the non-binary columns of a node: each candidate is moved to
// one end of its range on a scratch domain and propagated.  An
// end that is infeasible moves the column's bound past it, and a short
// bisection pushes the bound as far as propagation proves; the proven
// bounds stay in the scratch domain for the later probes, and at the end
// every bound the domain holds tighter than the node goes to the node.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/pseudocost.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_probing.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

// 1e-4 as the largest double below it: how far inside its range a value
// must lie to be probed.
constexpr double kInside = 9.999999999999999e-05;

struct GeneralProbe {
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    MipSearch *search = nullptr;
    Env *env = nullptr;
    NodeDomain *d = nullptr;
    const double *x = nullptr;
    const char *types = nullptr;
    const double *seen_min = nullptr;  // smallest LP value seen per column (may be null)
    const double *seen_max = nullptr;  // largest
    EnvArray<double> acc_lb;
    EnvArray<double> acc_ub;
    int32_t low = 0;
    int32_t high = -1;
    int32_t probes = 0;     // P
    int32_t tightened = 0;  // N
    int dead = 0;           // a proven bound made the domain infeasible
};

double lower_of(const GeneralProbe *g, int32_t j) { return domain_lower_bounds(g->d)[j]; }
double upper_of(const GeneralProbe *g, int32_t j) { return domain_upper_bounds(g->d)[j]; }

// Applies x_j >= p (lower end) or x_j <= p and commits; sets dead when
// that is infeasible.
void commit_bound(GeneralProbe *g, int32_t j, char sense, double p, WorkCounter *work) {
    if (domain_change_bound(g->d, j, sense, p, work) != 0) {
        g->dead = 1;
        return;
    }
    domain_commit(g->d);
}

// The end at the lower bound (lower 1) or at the upper bound of column j
// is infeasible: the bound moves past it and a bisection of at most five
// trials pushes it on while propagation proves the trial infeasible.
void refine(GeneralProbe *g, int32_t j, bool lower, double v, WorkCounter *work) {
    const bool integral = g->types[j] != 'C';
    const double xj = g->x[j];
    const char keep = lower ? '>' : '<';
    const char trial_sense = lower ? '<' : '>';
    domain_undo(g->d, work);
    const double width_before = upper_of(g, j) - lower_of(g, j);
    double p = lower ? (integral ? v + 1.0 : v) : (integral ? v - 1.0 : v);
    commit_bound(g, j, keep, p, work);
    if (g->dead) return;
    p = lower ? std::max(p, lower_of(g, j)) : std::min(p, upper_of(g, j));
    double o = lower ? std::min(upper_of(g, j), g->acc_ub[j]) : std::max(lower_of(g, j), g->acc_lb[j]);
    o = lower ? std::max(std::min(o, 1e6), p) : std::min(std::max(o, -1e6), p);
    for (int step = 0; step < 5; step++) {
        if (std::fabs(o - p) <= 1e-6) break;
        const double lo = std::min(p, o);
        const double hi = std::max(p, o);
        double t = xj > lo + kInside && xj < hi - kInside ? xj : (2.0 * p + o) / 3.0;
        if (integral) t = lower ? std::floor(t + 1e-5) : std::ceil(t - 1e-5);
        // A trial outside the open interval proves nothing new.
        if (lower ? !(t >= p && t < o) : !(t <= p && t > o)) break;
        if (domain_change_bound(g->d, j, trial_sense, t, work) == 0) {
            probe_accumulate_bounds(g->d, g->low, g->high, g->acc_lb.data(), g->acc_ub.data(),
                                    work);
            o = t;
            p = lower ? std::max(p, lower_of(g, j)) : std::min(p, upper_of(g, j));
        } else {
            domain_undo(g->d, work);
            p = lower ? (integral ? t + 1.0 : t) : (integral ? t - 1.0 : t);
            commit_bound(g, j, keep, p, work);
            if (g->dead) return;
            p = lower ? std::max(p, lower_of(g, j)) : std::min(p, upper_of(g, j));
            o = lower ? std::max(o, p) : std::min(o, p);
        }
    }
    domain_undo(g->d, work);
    commit_bound(g, j, keep, p, work);
    if (g->dead) return;
    if (upper_of(g, j) - lower_of(g, j) < width_before - 1e-6) g->tightened++;
}

// Probes one end of column j; returns after the refinement of an
// infeasible end.
void probe_end(GeneralProbe *g, int32_t j, bool lower, WorkCounter *work) {
    double v = 0.0;
    if (lower) {
        v = std::max(lower_of(g, j), -1e6);
        if (!(v < g->acc_ub[j] - 1e-6)) return;
        if (g->seen_min != nullptr && !(v < g->seen_min[j] - 1e-6)) return;
        if (domain_change_bound(g->d, j, '<', v, work) == 0) {
            probe_accumulate_bounds(g->d, g->low, g->high, g->acc_lb.data(), g->acc_ub.data(),
                                    work);
            domain_undo(g->d, work);
            return;
        }
    } else {
        v = std::min(upper_of(g, j), 1e6);
        if (!(g->acc_lb[j] + 1e-6 < v)) return;
        if (g->seen_max != nullptr && !(g->seen_max[j] + 1e-6 < v)) return;
        if (domain_change_bound(g->d, j, '>', v, work) == 0) {
            probe_accumulate_bounds(g->d, g->low, g->high, g->acc_lb.data(), g->acc_ub.data(),
                                    work);
            domain_undo(g->d, work);
            return;
        }
    }
    refine(g, j, lower, v, work);
}

bool inside(const GeneralProbe *g, int32_t j, double lo, double hi) {
    return g->x[j] > lo + kInside && g->x[j] < hi - kInside;
}

// Every bound the domain holds tighter than the node goes to the node:
// global bound changes at the search's root node, the node's own changes
// elsewhere.
int transfer(GeneralProbe *g, int32_t n, WorkCounter *work) {
    MipNodeRecord *rec = g->node->record;
    const double *lo = domain_lower_bounds(g->d);
    const double *hi = domain_upper_bounds(g->d);
    const double *slo = mip_domain_lb(g->search);
    const double *shi = mip_domain_ub(g->search);
    const bool global = probe_results_global(g->node) != 0;
    const bool in_phase = mip_in_parallel_phase(g->search) != 0;
    EnvArray<int32_t> cols;
    EnvArray<char> senses;
    EnvArray<double> values;
    int32_t count = 0;
    bool used_change = false;
    for (int32_t i = 0; i < n; i++) {
        const double nl = rec->lower != nullptr ? std::max(rec->lower[i], slo[i]) : slo[i];
        const double nu = rec->upper != nullptr ? std::min(rec->upper[i], shi[i]) : shi[i];
        for (int side = 0; side < 2; side++) {
            const bool raise = side == 0;
            if (raise ? !(lo[i] > nl + 1e-10) : !(hi[i] < nu - 1e-10)) continue;
            const char sense = raise ? '>' : '<';
            const double value = raise ? lo[i] : hi[i];
            if (global && !in_phase) {
                KSM_TRY(change_node_bound(g->search, i, sense, value, work));
                used_change = true;
            } else if (global) {
                KSM_TRY(submit_global_bound_change(g->node, i, sense, value));
            } else {
                KSM_TRY(cols.grow(g->env, count + 1));
                KSM_TRY(senses.grow(g->env, count + 1));
                KSM_TRY(values.grow(g->env, count + 1));
                cols[count] = i;
                senses[count] = sense;
                values[count] = value;
                count++;
            }
        }
    }
    work_counter_charge(work, 2.0 * n);
    if (used_change) KSM_TRY(flush_node_bound_changes(g->search, work));
    if (count > 0)
        KSM_TRY(mip_node_apply_bound_changes(g->node, nullptr, count, cols.data(), values.data(),
                                             senses.data(), 0, work));
    return 0;
}

// The columns that are a factor of a product-term row, or the resultant
// or an argument of a function constraint: their bounds tighten through
// those constraints from either end.
int mark_nonlinear_columns(Env *env, const ModelData *d, EnvArray<uint8_t> *marks,
                           WorkCounter *work) {
    const int32_t n = d->num_vars;
    KSM_TRY(marks->reserve_zeroed(env, n));
    if (d->num_bilinear > 0 && d->quad.bl_factor != nullptr) {
        for (int32_t r = 0; r < d->num_bilinear; r++)
            for (int k = 0; k < 2; k++) {
                const int32_t j = d->quad.bl_factor[2 * r + k];
                if (j >= 0 && j < n) (*marks)[j] = 1;
            }
        work_counter_charge(work, 2.0 * d->num_bilinear);
    }
    const NonlinearParts &nl = d->nl;
    if (d->num_nlfunc > 0) {
        for (int32_t j = 0; j < n; j++) {
            if ((nl.nlfunc_res_beg != nullptr && nl.nlfunc_res_beg[j + 1] > nl.nlfunc_res_beg[j]) ||
                (nl.nlfunc_arg_beg != nullptr && nl.nlfunc_arg_beg[j + 1] > nl.nlfunc_arg_beg[j]))
                (*marks)[j] = 1;
        }
        work_counter_charge(work, 2.0 * n);
    }
    return 0;
}

// The ends of column j worth probing: 2 both, 1 the end at the lower
// bound only, 0 the end at the upper bound only, -1 none.  Integer columns
// and marked continuous ones take both ends; another continuous column
// takes the end that pushes a row in which it has a big coefficient: the
// upper end for a positive entry of such a row, the lower end for a
// non-positive one.
int32_t probe_directions(const GeneralProbe *g, const EnvArray<uint8_t> &marks, int32_t j) {
    if (g->types[j] == 'B') return -1;
    if (g->types[j] == 'I' || marks[j] != 0) return 2;
    const MipModelAnalysis &an = g->search->analysis;
    const bool pos = !an.col_big_up_locks.empty() && j < an.col_big_up_locks.capacity() &&
                     an.col_big_up_locks[j] > 0;
    const bool neg = !an.col_big_down_locks.empty() && j < an.col_big_down_locks.capacity() &&
                     an.col_big_down_locks[j] > 0;
    if (pos && neg) return 2;
    if (pos) return 0;
    if (neg) return 1;
    return -1;
}

int run(GeneralProbe *g, const EnvArray<int32_t> &cand, int32_t ncand, int32_t n,
        PseudocostTable *table, WorkCounter *work) {
    const double budget =
        static_cast<double>(static_cast<int64_t>(0.1 * g->search->root.root_timer_sum + 1e9));
    Timer timer;
    timer_init_start(&timer, work, 0);
    for (int32_t k = 0; k < ncand; k++) {
        const int32_t code = cand[k];
        const int32_t j = code % n;
        const int32_t dirs = code / n;
        if (!inside(g, j, lower_of(g, j), upper_of(g, j))) continue;
        const double r = std::clamp((g->tightened + 100.0) / (g->probes + 100.0), 0.01, 100.0);
        if (r * budget < timer_elapsed(&timer, work)) break;
        update_pseudocost(table, j, +1.0, 0.0);
        update_pseudocost(table, j, -1.0, 0.0);
        if (dirs >= 1) probe_end(g, j, true, work);
        if (!g->dead && dirs != 1) probe_end(g, j, false, work);
        poll_user_callback(g->env, g->worker);
        if (g->dead || domain_is_infeasible(g->d)) break;
        // A limit ends the call; the bounds found stay unapplied.
        if (check_limits(g->env, work) != 0) return 1;
        g->probes++;
    }
    return 0;
}

// The bounds the probes accumulate, for n columns.
int reserve_accumulated(GeneralProbe *g, int32_t n) {
    KSM_TRY(g->acc_lb.reserve(g->env, n));
    return g->acc_ub.reserve(g->env, n);
}

}  // namespace

int node_probe_general(MipNode *node, MipWorker *worker, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr) return 0;
    MipNodeRecord *rec = node->record;
    const NodeLpData *lp = rec->lp_data;
    if (lp == nullptr || lp->x == nullptr) return 0;
    GeneralProbe g;
    g.node = node;
    g.worker = worker;
    g.search = rec->search;
    g.env = g.search->header.env;
    g.x = lp->x;
    g.types = mip_working_types(g.search);
    const Model *model = g.search->header.model;
    PseudocostTable *table = branch_pseudocost_table(g.search, worker, 2);
    if (g.env == nullptr || model == nullptr || model->data == nullptr || g.types == nullptr ||
        table == nullptr ||
        mip_domain_lb(g.search) == nullptr)
        return 0;
    const int32_t n = model->data->num_vars;
    if (n <= 0 || n > 499999999) return 0;
    // The smallest and largest LP values seen: the worker's copies inside
    // a phase, else the search's.
    const MipRelaxationRanges &ranges = g.search->ranges;
    if (worker != nullptr && mip_in_parallel_phase(g.search) &&
        !worker->phase.value_ranges.empty()) {
        g.seen_min = worker->phase.value_ranges.data();
        g.seen_max = worker->phase.value_ranges.data() + n;
    } else if (!ranges.lp_value_min.empty() && !ranges.lp_value_max.empty()) {
        g.seen_min = ranges.lp_value_min.data();
        g.seen_max = ranges.lp_value_max.data();
    }
    // Candidates: the non-binary columns strictly inside their node range
    // whose probing pseudocosts are not yet reliable.
    const double *slo = mip_domain_lb(g.search);
    const double *shi = mip_domain_ub(g.search);
    bool any_general = false;
    for (int32_t j = 0; j < n && !any_general; j++) any_general = g.types[j] != 'B';
    if (!any_general) return 0;
    EnvArray<uint8_t> factor;
    KSM_TRY(mark_nonlinear_columns(g.env, model->data, &factor, work));
    EnvArray<int32_t> cand;
    int32_t ncand = 0;
    for (int32_t j = 0; j < n; j++) {
        const int32_t dirs = probe_directions(&g, factor, j);
        if (dirs < 0) continue;
        const double lo = rec->lower != nullptr ? std::max(rec->lower[j], slo[j]) : slo[j];
        const double hi = rec->upper != nullptr ? std::min(rec->upper[j], shi[j]) : shi[j];
        if (!inside(&g, j, lo, hi)) continue;
        if (!pseudocost_unreliable(worker, node, g.x, table, j)) continue;
        KSM_TRY(cand.grow(g.env, ncand + 1));
        cand[ncand++] = dirs * n + j;
    }
    work_counter_charge(work, 2.0 * n);
    if (ncand == 0) return 0;

    KSM_TRY(probe_domain_make(node, 0.03, &g.d, work));
    if (g.d == nullptr) return 0;
    int rc = 0;
    if (domain_is_infeasible(g.d)) {
        domain_free(g.env, &g.d);
        mip_node_set_state(node, NODE_INFEASIBLE);
        return 0;
    }
    g.low = cand[0] % n;
    g.high = cand[ncand - 1] % n;
    rc = reserve_accumulated(&g, n);
    if (rc == 0) {
        for (int32_t i = 0; i < n; i++) {
            g.acc_lb[i] = -1e100;
            g.acc_ub[i] = 1e100;
        }
        for (int32_t k = 0; k < ncand; k++) {
            const int32_t j = cand[k] % n;
            g.acc_lb[j] = lower_of(&g, j);
            g.acc_ub[j] = upper_of(&g, j);
        }
        const int limited = run(&g, cand, ncand, n, table, work);
        const bool infeasible = g.dead || domain_is_infeasible(g.d);
        if (!limited && !infeasible && g.tightened > 0) rc = transfer(&g, n, work);
        if (rc == 0 && infeasible) mip_node_set_state(node, NODE_INFEASIBLE);
    }
    domain_free(g.env, &g.d);
    return rc;
}

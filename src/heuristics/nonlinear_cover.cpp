// The nonlinear-term cover heuristic and its covers.
//
// The terms of the quadratic constraints and the product-term rows form a
// graph over the columns: one edge per term x*y, a loop per square term
// x*x.  A vertex cover of that graph, fixed at the node's LP values,
// leaves every term with at most one free factor, so that the sub-MIP
// over the remaining box is linear in its free columns.  The cover is
// greedy by degree; columns of the smaller side of a two-colourable
// component are preferred, which finds the optimal cover of paths and
// stars.
#include "heuristics/nonlinear_cover.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "heuristics/heuristic_domain.h"
#include "heuristics/submip.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr double kFixedWidth = 1e-10;
// Positions the greedy step looks ahead once it has seen a column that
// still covers a term.
constexpr int32_t kLookAhead = 100;
// The sub-MIP's node limit when SubMIPNodes keeps its default: a smaller
// limit would switch this heuristic off inside the sub-MIP.
constexpr int32_t kDefaultSubmipNodes = 500;
constexpr double kCoverSubmipNodes = 2000.0;

bool is_fixed(const double *lb, const double *ub, int32_t j) {
    return ub[j] - lb[j] <= kFixedWidth;
}

// Swaps every member of items[0 .. len) with a random earlier or equal
// position, from the second on.
void shuffle_run(int32_t *items, int32_t len, uint64_t *rng) {
    for (int32_t p = 1; p < len; p++) std::swap(items[p], items[random_int(rng) % (p + 1)]);
}

// The term pairs of the quadratic constraints: the term count from the
// offsets.
int32_t quadratic_term_count(const ModelData *d) {
    if (d->num_qconstrs <= 0 || d->quad.qc_qbeg == nullptr) return 0;
    return d->quad.qc_qbeg[d->num_qconstrs];
}

// The greedy cover over the L listed columns of the graph (adjacency
// adj_beg/adj, the remaining degree of each column, order the columns in
// order of preference): take a column, discount its neighbours, bring the
// best of the next ones forward, until no column covers a term any more.
// The cover is the leading part of order; returns its size.
int32_t take_greedy_cover(int32_t L, const int32_t *adj_beg, const int32_t *adj,
                          int64_t *remaining, int32_t *order, WorkCounter *work) {
    int32_t taken = 0;
    for (;;) {
        const int32_t u = order[taken];
        const int64_t last = remaining[u];
        for (int32_t e = adj_beg[u]; e < adj_beg[u + 1]; e++) remaining[adj[e]]--;
        taken++;
        int32_t best = -1;
        int64_t best_degree = 0;
        int32_t first_positive = -1;
        for (int32_t p = taken; p < L; p++) {
            work_counter_charge(work, 2.0);
            const int64_t d = remaining[order[p]];
            if (d > 0 && d == last) {
                best = p;
                best_degree = d;
                break;
            }
            if (d > best_degree) {
                best = p;
                best_degree = d;
            }
            if (d > 0 && first_positive < 0) first_positive = p;
            if (first_positive >= 0 && p - first_positive >= kLookAhead) break;
        }
        if (best < 0 || best_degree <= 0) break;
        std::swap(order[taken], order[best]);
    }
    return taken;
}

}  // namespace

int compute_pair_cover(Env *env, uint64_t *rng, int32_t column_count, const double *lb,
                       const double *ub, const TermPairs *pairs, char *marks, int32_t *count,
                       int32_t *out, WorkCounter *work) {
    const int32_t n = column_count;
    const int32_t P = pairs->count;
    const int32_t *first = pairs->first;
    const int32_t *second = pairs->second;
    if (n <= 0 || P <= 0) return 0;
    auto left_out = [&](int32_t j) {
        return (marks != nullptr && marks[j] != 0) || is_fixed(lb, ub, j);
    };

    // The graph: columns in order of first appearance, their degrees and
    // adjacency (list positions, one entry per shared pair).
    EnvArray<int32_t> where, cols, adj_beg, adj, colour, queue, order;
    EnvArray<int64_t> degree, remaining;
    EnvArray<double> keys;
    KSM_TRY(where.reserve(env, n));
    KSM_TRY(cols.reserve(env, n));
    KSM_TRY(degree.reserve(env, n));
    KSM_TRY(adj_beg.reserve(env, static_cast<int64_t>(n) + 1));
    for (int32_t j = 0; j < n; j++) where[j] = -1;
    int32_t L = 0;
    int64_t edges = 0;
    auto list = [&](int32_t j) {
        if (where[j] < 0) {
            where[j] = L;
            cols[L] = j;
            degree[L] = 0;
            adj_beg[L + 1] = 0;
            L++;
        }
        return where[j];
    };
    for (int32_t i = 0; i < P; i++) {
        const int32_t a = first[i], b = second[i];
        if (left_out(a) || left_out(b)) continue;
        const int32_t pa = list(a), pb = list(b);
        if (a == b) {
            // A square term: its column has to be in the cover.
            degree[pa] += 2 * static_cast<int64_t>(P);
            continue;
        }
        degree[pa]++;
        degree[pb]++;
        adj_beg[pa + 1]++;
        adj_beg[pb + 1]++;
        edges++;
    }
    work_counter_charge(work, 8.0 * P);
    if (L == 0) return 0;
    adj_beg[0] = 0;
    for (int32_t p = 0; p < L; p++) adj_beg[p + 1] += adj_beg[p];
    KSM_TRY(adj.reserve(env, 2 * edges));
    KSM_TRY(queue.reserve(env, L));
    for (int32_t p = 0; p < L; p++) queue[p] = adj_beg[p];  // fill positions
    for (int32_t i = 0; i < P; i++) {
        const int32_t a = first[i], b = second[i];
        if (a == b || left_out(a) || left_out(b)) continue;
        const int32_t pa = where[a], pb = where[b];
        adj[queue[pa]++] = pb;
        adj[queue[pb]++] = pa;
    }

    // Two-colouring of each component from its first listed column; the
    // smaller colour class of a two-colourable component gets a bonus.
    KSM_TRY(colour.reserve(env, L));
    KSM_TRY(keys.reserve(env, L));
    for (int32_t p = 0; p < L; p++) {
        colour[p] = -1;
        keys[p] = static_cast<double>(degree[p]);
    }
    for (int32_t s = 0; s < L; s++) {
        if (colour[s] >= 0) continue;
        int32_t head = 0, tail = 0;
        queue[tail++] = s;
        colour[s] = 0;
        bool two_colourable = true;
        int32_t sizes[2] = {0, 0};
        while (head < tail) {
            const int32_t u = queue[head++];
            sizes[colour[u]]++;
            work_counter_charge(work, 3.0);
            for (int32_t e = adj_beg[u]; e < adj_beg[u + 1]; e++) {
                const int32_t v = adj[e];
                if (colour[v] < 0) {
                    colour[v] = 1 - colour[u];
                    queue[tail++] = v;
                } else if (colour[v] == colour[u]) {
                    two_colourable = false;
                }
            }
            work_counter_charge(work, 3.0 * (adj_beg[u + 1] - adj_beg[u]));
        }
        if (!two_colourable) continue;
        const int32_t smaller = sizes[1] < sizes[0] ? 1 : 0;
        for (int32_t k = 0; k < tail; k++) {
            const int32_t u = queue[k];
            if (colour[u] == smaller && degree[u] != 1) keys[u] += static_cast<double>(P);
        }
    }

    // Largest degree first, ties in random order; the bonuses only order.
    KSM_TRY(order.reserve(env, L));
    for (int32_t p = 0; p < L; p++) order[p] = p;
    sort_dbl_desc_int(L, keys.data(), order.data());
    for (int32_t i = 0; i < L;) {
        int32_t k = i + 1;
        while (k < L && keys[k] == keys[i]) k++;
        shuffle_run(order.data() + i, k - i, rng);
        i = k;
    }

    KSM_TRY(remaining.reserve(env, L));
    for (int32_t p = 0; p < L; p++) remaining[p] = degree[p];
    const int32_t taken =
        take_greedy_cover(L, adj_beg.data(), adj.data(), remaining.data(), order.data(), work);

    for (int32_t i = 0; i < taken; i++) {
        const int32_t j = cols[order[i]];
        out[*count + i] = j;
        if (marks != nullptr) marks[j] = 1;
    }
    *count += taken;
    return 0;
}

int32_t fix_cover_columns(Model *model, const char *col_types, const double *x,
                          NodeDomain *domain, int32_t count, const int32_t *columns,
                          int32_t target, WorkCounter *work) {
    if (model == nullptr || model->data == nullptr || x == nullptr || domain == nullptr)
        return 0;
    const QuadraticParts &q = model->data->quad;
    const double *lo = domain_lower_bounds(domain);
    const double *up = domain_upper_bounds(domain);
    int32_t fixed = 0;
    for (int32_t i = 0; i < count; i++) {
        if (domain_fixed_count(domain) >= target) break;
        const int32_t u = columns[i];
        if (is_fixed(lo, up, u)) continue;
        // Only a column with a free partner in some product term still
        // makes a term nonlinear.
        bool take = false;
        if (q.qc_var_beg != nullptr) {
            const int32_t b = q.qc_var_beg[u], e = q.qc_var_beg[u + 1];
            for (int32_t k = b; k < e && !take; k++) {
                const int32_t p = q.qc_var_partner[k];
                take = p >= 0 && !is_fixed(lo, up, p);
            }
            work_counter_charge(work, 2.0 * (e - b));
        }
        if (!take) continue;
        double v = x[u];
        if (col_types != nullptr && model_type_integral(col_types[u])) v = std::floor(v + 0.5);
        v = std::min(std::max(v, lo[u]), up[u]);
        int infeasible = domain_change_bound(domain, u, '<', v, work);
        if (infeasible == 0 && !domain_limit_reached(domain))
            infeasible = domain_change_bound(domain, u, '>', v, work);
        if (infeasible != 0 || domain_limit_reached(domain)) break;
        domain_commit(domain);
        fixed++;
    }
    return fixed;
}

int cover_term_pairs(MipNode *node, NodeDomain *domain, uint64_t *rng, const TermPairs *pairs,
                     int32_t target, int32_t *fixed_count, WorkCounter *work) {
    *fixed_count = 0;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr) return 0;
    MipSearch *search = node->record->search;
    const NodeLpData *lp = node->record->lp_data;
    if (lp == nullptr || lp->x == nullptr) return 0;
    const int32_t before = domain_fixed_count(domain);
    if (before >= target) return 0;
    Env *env = search->header.env;
    Model *model = search->header.model;
    const int32_t n = model->data->num_vars;
    EnvArray<int32_t> cover;
    KSM_TRY(cover.reserve(env, n));
    int32_t size = 0;
    KSM_TRY(compute_pair_cover(env, rng, n, domain_lower_bounds(domain),
                               domain_upper_bounds(domain), pairs, nullptr, &size, cover.data(),
                               work));
    if (domain_is_infeasible(domain) || size == 0) return 0;
    fix_cover_columns(model, mip_column_types(search), lp->x, domain, size, cover.data(), target,
                      work);
    *fixed_count = domain_fixed_count(domain) - before;
    return 0;
}

int collect_cover_columns(Model *model, NodeDomain *domain, uint64_t *rng, int32_t *count,
                          int32_t *out, WorkCounter *work) {
    *count = 0;
    if (model == nullptr || model->data == nullptr || domain == nullptr) return 0;
    const ModelData *d = model->data;
    Env *env = model->env;
    const int32_t n = d->num_vars;
    const double *lo = domain_lower_bounds(domain);
    const double *up = domain_upper_bounds(domain);
    EnvArray<char> marks;
    KSM_TRY(marks.reserve_zeroed(env, n));
    if (d->num_bilinear > 0 && d->quad.bl_factor != nullptr) {
        EnvArray<int32_t> pairs;
        KSM_TRY(pairs.reserve(env, 2 * static_cast<int64_t>(d->num_bilinear)));
        for (int32_t b = 0; b < d->num_bilinear; b++) {
            pairs[b] = d->quad.bl_factor[2 * b];
            pairs[d->num_bilinear + b] = d->quad.bl_factor[2 * b + 1];
        }
        const TermPairs products{d->num_bilinear, pairs.data(), pairs.data() + d->num_bilinear};
        KSM_TRY(compute_pair_cover(env, rng, n, lo, up, &products, marks.data(), count, out,
                                   work));
    }
    const int32_t terms = quadratic_term_count(d);
    if (terms > 0) {
        const TermPairs quadratic{terms, d->quad.qc_qrow, d->quad.qc_qcol};
        KSM_TRY(compute_pair_cover(env, rng, n, lo, up, &quadratic, marks.data(), count, out,
                                   work));
    }
    return 0;
}

namespace {

// What one run of the heuristic holds; the domain and the pair lists are
// freed with it.
struct CoverRun {
    Env *env = nullptr;
    MipSearch *search = nullptr;
    Model *model = nullptr;
    NodeDomain *domain = nullptr;
    EnvArray<int32_t> first;
    EnvArray<int32_t> second;
    ~CoverRun() { domain_free(env, &domain); }
};

bool domain_stopped(const NodeDomain *domain) {
    return domain_is_infeasible(domain) || domain_limit_reached(domain);
}

// Steps on the domain: the violated product-term rows, then every term.
// *fixed counts the columns fixed.
int cover_steps(CoverRun *run, MipNode *node, uint64_t *rng, int32_t *fixed, WorkCounter *work) {
    const ModelData *d = run->model->data;
    const int32_t n = d->num_vars;
    const int32_t B = d->num_bilinear > 0 && d->quad.bl_factor != nullptr ? d->num_bilinear : 0;
    const int32_t T = quadratic_term_count(d);
    const double *x = node->record->lp_data->x;
    const double tol = run->env->pv.FeasibilityTol;
    KSM_TRY(run->first.reserve(run->env, static_cast<int64_t>(B) + T));
    KSM_TRY(run->second.reserve(run->env, static_cast<int64_t>(B) + T));
    int32_t *first = run->first.data();
    int32_t *second = run->second.data();

    int32_t violated = 0;
    for (int32_t b = 0; b < B; b++) {
        if (solution_bilinear_violation(run->model, x, b) > tol) {
            first[violated] = d->quad.bl_factor[2 * b];
            second[violated] = d->quad.bl_factor[2 * b + 1];
            violated++;
        }
    }
    work_counter_charge(work, 4.0 * B);
    if (violated > 0) {
        int32_t k = 0;
        const TermPairs pairs{violated, first, second};
        KSM_TRY(cover_term_pairs(node, run->domain, rng, &pairs, n, &k, work));
        *fixed += k;
        if (domain_limit_reached(run->domain)) return 0;
    }

    for (int32_t b = 0; b < B; b++) {
        first[b] = d->quad.bl_factor[2 * b];
        second[b] = d->quad.bl_factor[2 * b + 1];
    }
    for (int32_t t = 0; t < T; t++) {
        first[B + t] = d->quad.qc_qrow[t];
        second[B + t] = d->quad.qc_qcol[t];
    }
    work_counter_charge(work, 4.0 * (static_cast<double>(B) + T));
    int32_t k = 0;
    const TermPairs pairs{B + T, first, second};
    KSM_TRY(cover_term_pairs(node, run->domain, rng, &pairs, n, &k, work));
    *fixed += k;
    return 0;
}

}  // namespace

int run_nonlinear_cover(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                        double work_limit, double *best_out, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr) return 0;
    CoverRun run;
    run.search = node->record->search;
    run.env = run.search->header.env;
    run.model = run.search->header.model;
    if (run.env == nullptr || run.model == nullptr || run.model->data == nullptr) return 0;
    if (!model_is_qcp(run.model)) return 0;
    const NodeLpData *lp = node->record->lp_data;
    if (lp == nullptr || lp->x == nullptr) return 0;
    const ModelData *d = run.model->data;

    MipSearch *root = run.search->links.root != nullptr ? run.search->links.root : run.search;
    double own = 1e4 * (static_cast<double>(d->num_constrs) + d->num_vars) +
                 mip_timer_sum(root, -1, work);
    if (d->num_bilinear > 0 || d->num_nlfunc > 0) own += 5e8;
    const double W = std::min(work_limit, own);

    uint64_t own_rng = 0x2545f4914f6cdd1dULL + static_cast<uint64_t>(run.env->pv.Seed);
    uint64_t *rng = relaxation != nullptr ? &relaxation->random_state : &own_rng;

    KSM_TRY(create_node_heuristic_domain(node, W, nullptr, &run.domain, work));
    if (domain_stopped(run.domain)) return 0;

    int32_t fixed = 0;
    KSM_TRY(cover_steps(&run, node, rng, &fixed, work));
    if (domain_stopped(run.domain) || fixed == 0) return 0;

    // The node limit goes to the sub-MIP's own environment; the search's
    // SubMIPNodes is left as it is.
    const int32_t nodes = run.env->pv.SubMIPNodes;
    const double node_limit = nodes == kDefaultSubmipNodes ? kCoverSubmipNodes : double(nodes);
    double best = 1e100;
    SubmipBox box;
    box.source = SOL_SRC_NONLINEAR_COVER;
    box.node = node;
    box.worker = worker;
    box.lower = domain_lower_bounds(run.domain);
    box.upper = domain_upper_bounds(run.domain);
    box.budget = W;
    box.node_limit = node_limit;
    const int rc = solve_submip(&box, &best, nullptr, nullptr, nullptr, work);
    if (best_out != nullptr) *best_out = best;
    return rc;
}

// The greedy fixing heuristic and its stages.
//
// The stages work on the domain's row activities (minimum and maximum
// activity minus the right-hand side, over the current bounds): a row
// side whose room can be closed by moving one column by one unit, or that
// the LP point meets with equality, is settled by fixing columns of the
// row, then integer columns follow at their LP values.  Every fixing goes
// through domain_probe_fix, which propagates and falls back to the
// neighbouring integer when the value proves infeasible.
#include "heuristics/greedy_fixing.h"

#include <algorithm>
#include <cmath>

#include "heuristics/fix_and_propagate.h"
#include "heuristics/heuristic_domain.h"
#include "heuristics/submip.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr double kTol = 1e-6;
constexpr double kOpenWidth = 1e-10;
constexpr int32_t kMovesPerSide = 100;
constexpr int32_t kRowStatusSpacing = 1000;
constexpr int32_t kSideStatusSpacing = 5;
constexpr int32_t kColumnStatusSpacing = 100;
constexpr double kBinaryRowLpSum = 0.95;

// The row data a stage reads.
struct RowView {
    const ModelData *data = nullptr;
    const LinearMatrix *mat = nullptr;
    const char *types = nullptr;
    int32_t n = 0;
    int32_t m = 0;
};

bool row_view(const GreedyFixingRun *run, RowView *v) {
    if (run->search == nullptr || run->search->header.model == nullptr) return false;
    v->data = run->search->header.model->data;
    if (v->data == nullptr || v->data->matrix.row_beg == nullptr) return false;
    v->mat = &v->data->matrix;
    v->types = mip_column_types(run->search);
    v->n = v->data->num_vars;
    v->m = v->data->num_constrs;
    return v->types != nullptr;
}

bool status_stops(GreedyFixingRun *run) {
    if (mip_check_status(run->search, run->work) == 1) return false;
    run->ended = 1;
    return true;
}

bool at_cap(const GreedyFixingRun *run) { return domain_fixed_count(run->domain) >= run->cap; }

// The side collections of the row stages: keys max(|dual|, 1e-6) without
// noise, a status check before rows 0, 1000, 2000, ... (a stop ends the
// heuristic), 2 x length + 4 charged per row examined.
RowSideScan greedy_scan(GreedyFixingRun *run) {
    RowSideScan scan;
    scan.duals = run->duals;
    scan.dual_count = run->dual_count;
    scan.status_spacing = kRowStatusSpacing;
    scan.stopped = &run->ended;
    scan.row_charge = 1;
    return scan;
}

// A side is settled: the upper side once the maximum activity stays below
// the right-hand side, the lower side once the minimum stays above it.
bool side_done(const NodeDomain *domain, int32_t r, int32_t direction) {
    return direction > 0 ? domain->activity.max_activity[r] < kTol
                         : domain->activity.min_activity[r] > -kTol;
}

enum SideEnd { SIDE_ON = 0, SIDE_INFEASIBLE = 1 };

// Up to 100 one-unit moves on row r's side (direction +1 upper, -1
// lower).  A column k counts as pushed down when a_k * direction is
// positive (negative with reverse): score ub - x_k, target ub - 1; else
// score x_k - lb, target lb + 1.  The best score is probed.
SideEnd side_moves(GreedyFixingRun *run, const RowView &v, int32_t r, int32_t direction,
                   bool reverse) {
    NodeDomain *domain = run->domain;
    const double *lo = domain_lower_bounds(domain);
    const double *up = domain_upper_bounds(domain);
    const double *x = run->x;
    for (int32_t move = 0; move < kMovesPerSide; move++) {
        int32_t best = -1;
        double best_score = 0.0, target = 0.0;
        for (int64_t e = v.mat->row_beg[r]; e < v.mat->row_end[r]; e++) {
            const int32_t k = v.mat->row_col[e];
            if (!(lo[k] < up[k] - kOpenWidth)) continue;
            const double s = v.mat->row_coef[e] * direction;
            const bool down = reverse ? s < 0.0 : s > 0.0;
            const double score = down ? up[k] - x[k] : x[k] - lo[k];
            if (best < 0 || score > best_score) {
                best = k;
                best_score = score;
                target = down ? up[k] - 1.0 : lo[k] + 1.0;
            }
        }
        work_counter_charge(run->work, 2.0 * (v.mat->row_end[r] - v.mat->row_beg[r]));
        if (best < 0) return SIDE_ON;
        timer_start(run->timer, run->work);
        const int infeasible = domain_probe_fix(domain, best, target, run->work);
        timer_stop(run->timer, run->work);
        if (infeasible != 0) return SIDE_INFEASIBLE;
        if (domain_limit_reached(domain) || up[best] - lo[best] > kOpenWidth) return SIDE_ON;
        if (side_done(domain, r, direction)) return SIDE_ON;
        if (domain->activity.max_activity[r] - domain->activity.min_activity[r] < kOpenWidth)
            return SIDE_ON;
    }
    return SIDE_ON;
}

// Works the sides off in order (stages 1 and 3).
int process_sides(GreedyFixingRun *run, const RowView &v, const GreedySideList &list,
                  bool reverse) {
    for (int32_t i = 0; i < list.count; i++) {
        if (at_cap(run)) return 0;
        if (i % kSideStatusSpacing == 0 && status_stops(run)) return 0;
        if (timer_limit_reached(run->timer, run->work)) return 0;
        const int32_t side = list.sides[i];
        const int32_t r = side < v.m ? side : side - v.m;
        const int32_t direction = side < v.m ? 1 : -1;
        if (side_done(run->domain, r, direction)) continue;
        if (side_moves(run, v, r, direction, reverse) == SIDE_INFEASIBLE) return 0;
        if (domain_limit_reached(run->domain)) return 0;
    }
    return 0;
}

// Fixes the listed columns in order at their rounded LP values (stages 4
// and 5).
void fix_columns_in_order(GreedyFixingRun *run, int32_t count, const int32_t *columns) {
    NodeDomain *domain = run->domain;
    const double *lo = domain_lower_bounds(domain);
    const double *up = domain_upper_bounds(domain);
    for (int32_t i = 0; i < count; i++) {
        if (at_cap(run)) return;
        if (i % kColumnStatusSpacing == 0 && status_stops(run)) return;
        if (timer_limit_reached(run->timer, run->work) || domain_limit_reached(domain)) return;
        const int32_t j = columns[i];
        if (up[j] - lo[j] <= kOpenWidth) continue;
        const double v = std::max(lo[j], std::min(up[j], std::floor(run->x[j] + 0.5)));
        timer_start(run->timer, run->work);
        const int infeasible = domain_probe_fix(domain, j, v, run->work);
        timer_stop(run->timer, run->work);
        if (infeasible != 0) return;
    }
}

bool integral(double x, double tol) { return x - std::floor(x + tol) <= tol; }

// The unfixed integer columns whose LP value is (or is not) integral.
int integer_candidates(GreedyFixingRun *run, const RowView &v, bool want_integral,
                       EnvArray<int32_t> *columns, EnvArray<double> *keys, int32_t *count) {
    *count = 0;
    Env *env = run->search->header.env;
    KSM_TRY(columns->reserve(env, v.n));
    KSM_TRY(keys->reserve(env, v.n));
    const double *lo = domain_lower_bounds(run->domain);
    const double *up = domain_upper_bounds(run->domain);
    const double tol = env->pv.IntFeasTol;
    for (int32_t j = 0; j < v.n; j++) {
        if (!model_type_integral(v.types[j]) || up[j] - lo[j] <= kOpenWidth) continue;
        if (integral(run->x[j], tol) != want_integral) continue;
        (*columns)[*count] = j;
        (*count)++;
    }
    work_counter_charge(run->work, 2.0 * v.n);
    return 0;
}

}  // namespace

int greedy_redundancy_sides(GreedyFixingRun *run, GreedySideList *list) {
    list->count = 0;
    RowView v;
    if (!row_view(run, &v)) return 0;
    const RowSideScan scan = greedy_scan(run);
    return collect_redundancy_sides(run->search, run->domain, &scan, list, run->work);
}

int greedy_tight_sides(GreedyFixingRun *run, GreedySideList *list) {
    list->count = 0;
    RowView v;
    if (!row_view(run, &v)) return 0;
    const RowSideScan scan = greedy_scan(run);
    return collect_tight_sides(run->search, run->domain, run->x, &scan, list, run->work);
}

int greedy_stage_row_redundancy(GreedyFixingRun *run) {
    RowView v;
    if (!row_view(run, &v) || v.m > 1000000000 || at_cap(run)) return 0;
    GreedySideList list;
    KSM_TRY(greedy_redundancy_sides(run, &list));
    if (run->ended) return 0;
    return process_sides(run, v, list, false);
}

int greedy_stage_tight_rows(GreedyFixingRun *run) {
    RowView v;
    if (!row_view(run, &v) || v.m > 1000000000 || at_cap(run)) return 0;
    GreedySideList list;
    KSM_TRY(greedy_tight_sides(run, &list));
    if (run->ended) return 0;
    return process_sides(run, v, list, true);
}

int greedy_stage_binary_rows(GreedyFixingRun *run, int32_t mode) {
    RowView v;
    if (!row_view(run, &v) || at_cap(run)) return 0;
    Env *env = run->search->header.env;
    NodeDomain *domain = run->domain;
    const double *lo = domain_lower_bounds(domain);
    const double *up = domain_upper_bounds(domain);
    const NodeDomainActivities &a = domain->activity;

    EnvArray<int32_t> rows;
    EnvArray<double> row_keys;
    KSM_TRY(rows.reserve(env, v.m));
    KSM_TRY(row_keys.reserve(env, v.m));
    int64_t longest = 0;
    for (int32_t r = 0; r < v.m; r++) {
        rows[r] = r;
        row_keys[r] = r < run->dual_count ? std::fabs(run->duals[r]) : 0.0;
        longest = std::max(longest, v.mat->row_end[r] - v.mat->row_beg[r]);
    }
    sort_dbl_desc_int(v.m, row_keys.data(), rows.data());
    // Per row: its binary entries by |a|, largest first, and the literals
    // of one window.
    EnvArray<int32_t> entry, literal;
    EnvArray<double> coef, key;
    KSM_TRY(entry.reserve(env, longest));
    KSM_TRY(coef.reserve(env, longest));
    KSM_TRY(literal.reserve(env, longest));
    KSM_TRY(key.reserve(env, longest));

    const double *x = run->x;
    for (int32_t i = 0; i < v.m; i++) {
        if (at_cap(run)) return 0;
        if (i % kRowStatusSpacing == 0 && status_stops(run)) return 0;
        const int32_t r = rows[i];
        if (a.min_inf[r] != 0) continue;
        const double s = -a.min_activity[r];
        int32_t nb = 0;
        for (int64_t e = v.mat->row_beg[r]; e < v.mat->row_end[r]; e++) {
            if (v.types[v.mat->row_col[e]] != 'B') continue;
            entry[nb] = static_cast<int32_t>(e);
            coef[nb] = std::fabs(v.mat->row_coef[e]);
            nb++;
        }
        sort_dbl_desc_int(nb, coef.data(), entry.data());
        work_counter_charge(run->work, 3.0 * (v.mat->row_end[r] - v.mat->row_beg[r]));
        int32_t o = 0;
        while (o < nb && coef[o] > s + kTol) o++;
        if (o >= nb - 1 || coef[o] + coef[o + 1] <= s + kTol) continue;
        int32_t t = o;
        for (int32_t k = o; k < nb; k++)
            if (coef[k] + coef[o] > s + kTol) t = k;
        auto column = [&](int32_t k) { return v.mat->row_col[entry[k]]; };
        auto is_fixed = [&](int32_t k) { return up[column(k)] - lo[column(k)] <= kOpenWidth; };

        int32_t w = o, j = t;
        while (w <= j) {
            int32_t end = w;
            while (end < j && coef[end] + coef[j] > s + kTol && !is_fixed(end)) end++;
            end = std::max(end, w);
            if (!is_fixed(j)) {
                // The literals: entry j and the free binaries of the
                // entries from o up to the window's end.
                int32_t count = 0;
                double lp_sum = 0.0;
                auto add_literal = [&](int32_t k) {
                    const bool positive = v.mat->row_coef[entry[k]] > 0.0;
                    const double lp = positive ? x[column(k)] : 1.0 - x[column(k)];
                    literal[count] = positive ? column(k) + 1 : -(column(k) + 1);
                    key[count] = k == j || mode == 1 ? coef[k] * lp : lp;
                    lp_sum += lp;
                    count++;
                };
                add_literal(j);
                for (int32_t k = o; k < end; k++)
                    if (!is_fixed(k)) add_literal(k);
                if (count >= 2 && lp_sum > kBinaryRowLpSum) {
                    sort_dbl_desc_int(count, key.data(), literal.data());
                    for (int32_t q = 0; q < count; q++) {
                        const int32_t c = std::abs(literal[q]) - 1;
                        const double value = literal[q] > 0 ? 1.0 : 0.0;
                        timer_start(run->timer, run->work);
                        const int infeasible = domain_probe_fix(domain, c, value, run->work);
                        timer_stop(run->timer, run->work);
                        if (infeasible != 0) return 0;
                        if (domain_limit_reached(domain)) break;
                        if (lo[c] == value && up[c] == value) break;
                    }
                }
            }
            if (domain_limit_reached(domain) || timer_limit_reached(run->timer, run->work))
                return 0;
            if (status_stops(run)) return 0;
            w = end;
            j--;
        }
    }
    return 0;
}

namespace {

// Stages 4 and 5: the unfixed integer columns whose LP value is (integral)
// or is not integral, ordered by their keys and fixed at their rounded LP
// values.  Integral columns: max(|reduced cost|, 1e-6), the tail of keys
// at most 1e-6 re-keyed by |objective| and sorted by itself; fractional
// ones: least fractional first.
int greedy_column_stage(GreedyFixingRun *run, bool integral) {
    RowView v;
    if (!row_view(run, &v) || at_cap(run)) return 0;
    EnvArray<int32_t> columns;
    EnvArray<double> keys;
    int32_t count = 0;
    KSM_TRY(integer_candidates(run, v, integral, &columns, &keys, &count));
    for (int32_t i = 0; i < count; i++) {
        if (integral) {
            const double rc = run->reduced_costs != nullptr
                                  ? std::fabs(run->reduced_costs[columns[i]])
                                  : 0.0;
            keys[i] = rc > kTol ? rc : kTol;
        } else {
            const double f = run->x[columns[i]] - std::floor(run->x[columns[i]]);
            keys[i] = -std::min(f, 1.0 - f);
        }
    }
    sort_dbl_desc_int(count, keys.data(), columns.data());
    if (integral) {
        int32_t tail = count;
        while (tail > 0 && keys[tail - 1] <= kTol) tail--;
        for (int32_t i = tail; i < count; i++) keys[i] = std::fabs(v.data->lin.obj[columns[i]]);
        sort_dbl_desc_int(count - tail, keys.data() + tail, columns.data() + tail);
    }
    work_counter_charge(run->work, 5.0 * count);
    fix_columns_in_order(run, count, columns.data());
    return 0;
}

}  // namespace

int greedy_stage_integral_columns(GreedyFixingRun *run) { return greedy_column_stage(run, true); }

int greedy_stage_fractional_columns(GreedyFixingRun *run) {
    return greedy_column_stage(run, false);
}

namespace {

bool domain_stopped(const NodeDomain *domain) {
    return domain_is_infeasible(domain) || domain_limit_reached(domain);
}

// The stages on the run's domain; *solve is set when the sub-MIP is to be
// solved over what they leave.
int greedy_stages(GreedyFixingRun *run, int32_t mode, int *solve) {
    *solve = 0;
    KSM_TRY(greedy_stage_row_redundancy(run));
    if (run->ended || domain_stopped(run->domain)) return 0;
    if (mode >= 1) {
        KSM_TRY(greedy_stage_binary_rows(run, mode));
        if (run->ended || domain_stopped(run->domain)) return 0;
    }
    KSM_TRY(greedy_stage_tight_rows(run));
    if (run->ended || domain_stopped(run->domain)) return 0;
    KSM_TRY(greedy_stage_integral_columns(run));
    if (run->ended || domain_stopped(run->domain)) return 0;
    KSM_TRY(greedy_stage_fractional_columns(run));
    if (run->ended || domain_stopped(run->domain)) return 0;
    *solve = 1;
    return 0;
}

}  // namespace

int run_greedy_fixing(MipNode *node, MipWorker *worker, int32_t mode, double work_limit,
                      double *best_out, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr) return 0;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    Model *model = search->header.model;
    if (env == nullptr || model == nullptr || model->data == nullptr) return 0;
    const NodeLpData *lp = node->record->lp_data;
    if (lp == nullptr || lp->x == nullptr || lp->duals == nullptr) return 0;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;

    Timer timer;
    timer_init(&timer, 0);
    timer_set_limit(&timer, 1000.0 * static_cast<double>(d->num_nzs) + 1e8);
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const double W = std::min(work_limit, 1e4 * (static_cast<double>(d->num_constrs) + n) +
                                              mip_timer_sum(root, -1, work));

    GreedyFixingRun run;
    run.search = search;
    run.x = lp->x;
    run.duals = lp->duals;
    run.reduced_costs = lp->reduced_costs;
    run.dual_count = lp->row_count > 0 ? std::min(lp->row_count, d->num_constrs) : d->num_constrs;
    run.timer = &timer;
    run.work = work;
    run.cap = 0.95 * n;
    KSM_TRY(create_node_heuristic_domain(node, W, &timer, &run.domain, work));
    int rc = 0;
    int solve = 0;
    if (!domain_stopped(run.domain)) rc = greedy_stages(&run, mode, &solve);
    if (rc == 0 && solve && model_has_q_or_nl_constraints(model) &&
        domain_fixed_count(run.domain) < 0.8 * n)
        solve = 0;
    if (rc == 0 && solve) {
        double best = 1e100;
        SubmipBox box;
        box.source = SOL_SRC_GREEDY_FIXING;
        box.node = node;
        box.worker = worker;
        box.lower = domain_lower_bounds(run.domain);
        box.upper = domain_upper_bounds(run.domain);
        box.budget = W;
        rc = solve_submip(&box, &best, nullptr, nullptr, nullptr, work);
        if (best_out != nullptr) *best_out = best;
    }
    domain_free(env, &run.domain);
    return rc;
}

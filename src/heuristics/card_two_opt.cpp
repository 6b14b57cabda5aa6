// Cardinality two-opt improvement (see the header).  Rows are read in
// their '<' (or '=') form: stored coefficients and right-hand sides times
// model_row_le_sign, slack = right-hand side minus activity.
#include "heuristics/card_two_opt.h"

#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Row feasibility tolerance: a trial fails once a row's slack drops below -1e-6, and on an '=' row
// also when it rises above 1e-6. The entry test of x against the bounds uses it as well.
constexpr double kRowTol = 1e-6;
// Least objective decrease a swap must bring. As every accepted swap lowers the value by more than
// this, the passes cannot cycle between the same points.
constexpr double kGain = 1e-6;
// In a row of more than 200 entries the partner scan covers a random stretch of 200, but only
// after 10 first columns of that row have been given a full scan.
constexpr int32_t kWindow = 200;
constexpr int32_t kFirstBeforeWindow = 10;

struct TwoOptState {
    Env *env = nullptr;
    MipSearch *search = nullptr;
    const ModelData *d = nullptr;
    const double *lb = nullptr;
    const double *ub = nullptr;
    const char *types = nullptr;
    int32_t n = 0;
    int32_t m = 0;
    EnvArray<int64_t> row_beg;  // row-wise copy in '<' form
    EnvArray<int32_t> row_col;
    EnvArray<double> row_coef;
    EnvArray<double> le_sign;   // per row
    EnvArray<char> special;     // per column: never moved
    EnvArray<int32_t> owner;    // per row, -1 none
    // In '<' form; meaningful only where owner is not -1.
    EnvArray<double> owner_coef;
    EnvArray<double> slack;     // per row
    // Zero between trials. set_deltas adds into it, so a leftover would be counted in the next
    // swap.
    EnvArray<double> delta;     // per row: activity change of the trial swap
    EnvArray<int32_t> seen;     // per row: stamp of the trial that checked it
    // Sized m + 2: the two swapped columns plus at most one owner step per row, since a trial
    // checks a row once.
    EnvArray<int32_t> change_col;  // the trial's column changes
    EnvArray<double> change_val;
    int32_t changes = 0;
    int32_t stamp = 0;
    uint64_t rng = 0;
};

// Transposes the column-wise matrix in two passes, one to count the entries of each row and one to
// place them, scaling each coefficient into '<' form on the way.
int build_rows(TwoOptState *s) {
    const ModelData *d = s->d;
    const LinearMatrix &a = d->matrix;
    const int32_t n = s->n, m = s->m;
    int64_t nz = 0;
    for (int32_t j = 0; j < n; j++) nz += a.col_len[j];
    KSM_TRY(s->row_beg.reserve_zeroed(s->env, int64_t(m) + 1));
    KSM_TRY(s->row_col.reserve(s->env, nz));
    KSM_TRY(s->row_coef.reserve(s->env, nz));
    KSM_TRY(s->le_sign.reserve(s->env, m));
    for (int32_t r = 0; r < m; r++) s->le_sign[r] = model_row_le_sign(d, r);
    // Counts go one slot ahead so that the running sum yields row starts: lengths 2 and 3 give 0,
    // 2, 3 here and 0, 2, 5 after the sum.
    for (int32_t j = 0; j < n; j++)
        for (int64_t e = a.col_beg[j]; e < a.col_beg[j] + a.col_len[j]; e++)
            s->row_beg[a.row_ind[e] + 1]++;
    for (int32_t r = 0; r < m; r++) s->row_beg[r + 1] += s->row_beg[r];
    // A separate write cursor per row keeps row_beg intact. Columns are visited in ascending
    // order, so the entries of a row end up sorted by column.
    EnvArray<int64_t> fill;
    KSM_TRY(fill.reserve(s->env, m));
    for (int32_t r = 0; r < m; r++) fill[r] = s->row_beg[r];
    for (int32_t j = 0; j < n; j++)
        for (int64_t e = a.col_beg[j]; e < a.col_beg[j] + a.col_len[j]; e++) {
            const int32_t r = a.row_ind[e];
            const int64_t k = fill[r]++;
            s->row_col[k] = j;
            s->row_coef[k] = s->le_sign[r] * a.coef[e];
        }
    return 0;
}

// Columns with a quadratic objective term, in an SOS, or in a quadratic or
// product-term constraint.
void mark_special(TwoOptState *s) {
    // Trials price a step with the linear objective and check linear rows alone. Moving a marked
    // column would give a wrong objective change or break a constraint that check_rows does not
    // look at.
    const ModelData *d = s->d;
    const QuadraticParts &q = d->quad;
    for (int32_t j = 0; j < s->n; j++) s->special[j] = 0;
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        s->special[q.q_row[k]] = 1;
        s->special[q.q_col[k]] = 1;
    }
    for (int32_t k = 0; k < d->num_sos; k++)
        for (int32_t e = d->sos.beg[k]; e < d->sos.beg[k + 1]; e++) s->special[d->sos.ind[e]] = 1;
    for (int32_t i = 0; i < d->num_qconstrs; i++) {
        for (int32_t e = q.qc_lbeg[i]; e < q.qc_lbeg[i + 1]; e++) s->special[q.qc_lind[e]] = 1;
        for (int32_t e = q.qc_qbeg[i]; e < q.qc_qbeg[i + 1]; e++) {
            s->special[q.qc_qrow[e]] = 1;
            s->special[q.qc_qcol[e]] = 1;
        }
    }
    for (int32_t i = 0; i < d->num_bilinear; i++) {
        for (int32_t e = q.bl_beg[i]; e < q.bl_beg[i + 1]; e++) s->special[q.bl_ind[e]] = 1;
        s->special[q.bl_factor[2 * i]] = 1;
        s->special[q.bl_factor[2 * i + 1]] = 1;
    }
}

// Columns with a single entry are left out because they serve as owners; this keeps the swapped
// pair and the owner steps of a trial disjoint. A binary fixed by the domain fails the bound test.
// The column type is not tested here, as the candidate rows are picked by their class flags.
bool movable_binary(const TwoOptState *s, int32_t j) {
    return s->d->matrix.col_len[j] >= 2 && !s->special[j] && s->lb[j] == 0.0 && s->ub[j] == 1.0;
}

// For a negative coefficient the roles of 0 and 1 turn round. With coefficients 2 and -2 and both
// columns at 1, the first is active and the second inactive; switching both to 0 changes the
// activity by -2 and +2, which cancels.
bool is_active(double x, double a) { return a > 0.0 ? x > 0.5 : x <= 0.5; }
bool is_inactive(double x, double a) { return a > 0.0 ? x < 0.5 : x >= 0.5; }

// Checks the rows of column j under the trial's activity changes, adding
// owner changes; false when a row fails.
bool check_rows(TwoOptState *s, const double *x, int32_t j, double *objective_change,
                WorkCounter *work) {
    const LinearMatrix &a = s->d->matrix;
    const double int_tol = s->env->pv.IntFeasTol;
    for (int64_t e = a.col_beg[j]; e < a.col_beg[j] + a.col_len[j]; e++) {
        const int32_t r = a.row_ind[e];
        // A row shared by both swapped columns is checked once. That is enough because delta
        // already holds the steps of both, and a second visit would record its owner step twice.
        if (s->seen[r] == s->stamp) continue;
        s->seen[r] = s->stamp;
        work_counter_charge(work, 12.0);
        // Slack the row would have after the swap, before any owner step; negative means violated.
        double v = s->slack[r] - s->delta[r];
        const int32_t o = s->owner[r];
        if (o >= 0 && std::fabs(v) > kRowTol) {
            const double c = s->owner_coef[r];
            // The owner step that would bring the slack exactly to zero.
            double t = v / c;
            // An owner that is not continuous needs a whole step, so a fractional one is rounded
            // away from zero. With v = -3 and c = -2, t = 1.5 becomes 2 and the slack ends at -3 +
            // 4 = 1.
            if (s->types[o] != 'C' && !(t - std::floor(t + int_tol) <= int_tol)) {
                if (t > int_tol)
                    t = std::ceil(t - int_tol);
                else if (t < -int_tol)
                    t = std::floor(t + int_tol);
            }
            // The step is cut to the room the owner has within its bounds. What it cannot absorb
            // stays in v and is judged by the tests below.
            const double lo = s->lb[o] - x[o], hi = s->ub[o] - x[o];
            if (t < lo) t = lo;
            if (t > hi) t = hi;
            if (std::fabs(t) > 1e-10) {
                // The step is only recorded here. An owner has no entry in another row, so it
                // cannot disturb rows already checked, and a failed trial just drops the list.
                s->change_col[s->changes] = o;
                s->change_val[s->changes] = t;
                s->changes++;
                v -= c * t;
                *objective_change += s->d->lin.obj[o] * t;
            }
        }
        if (v < -kRowTol) return false;
        if (v > kRowTol && s->d->lin.sense[r] == '=') return false;
    }
    return true;
}

// Applies the trial's changes to x and the slacks.
void apply_changes(TwoOptState *s, double *x, WorkCounter *work) {
    // Expects a trial that passed check_rows. Slacks are updated along each changed column, owners
    // included, so they stay equal to right-hand side minus activity without a recomputation.
    const LinearMatrix &a = s->d->matrix;
    for (int32_t k = 0; k < s->changes; k++) {
        const int32_t j = s->change_col[k];
        const double t = s->change_val[k];
        x[j] += t;
        for (int64_t e = a.col_beg[j]; e < a.col_beg[j] + a.col_len[j]; e++) {
            const int32_t r = a.row_ind[e];
            s->slack[r] -= s->le_sign[r] * a.coef[e] * t;
        }
        work_counter_charge(work, 4.0 * a.col_len[j] + 6.0);
    }
}

// Sets the activity changes of the swap (c by d1, c2 by d2) over the rows
// of both columns; with clear, takes them back.
void set_deltas(TwoOptState *s, int32_t c, double d1, int32_t c2, double d2, bool clear,
                WorkCounter *work) {
    // The setting call adds, so a row containing both columns receives both steps. The clearing
    // call writes exact zeros instead of subtracting, which leaves no rounding residue for later
    // trials.
    const LinearMatrix &a = s->d->matrix;
    const int32_t cols[2] = {c, c2};
    const double steps[2] = {d1, d2};
    for (int32_t i = 0; i < 2; i++) {
        const int32_t j = cols[i];
        for (int64_t e = a.col_beg[j]; e < a.col_beg[j] + a.col_len[j]; e++) {
            const int32_t r = a.row_ind[e];
            if (clear)
                s->delta[r] = 0.0;
            else
                s->delta[r] += s->le_sign[r] * a.coef[e] * steps[i];
        }
        if (!clear) work_counter_charge(work, 3.0 * a.col_len[j]);
    }
}

bool out_of_time(TwoOptState *s, const Timer *timer, WorkCounter *work) {
    return timer_limit_reached(timer, work) != 0 || check_limits(s->env, work) != 0;
}

}  // namespace

int card_two_opt(MipSearch *search, MipNode *node, double *objective, double *x, double limit,
                 int64_t round, WorkCounter *work) {
    // 1.
    if (search == nullptr || search->analysis.row_class.empty()) return 0;
    TwoOptState s;
    s.search = search;
    s.d = search->header.model->data;
    s.env = search->header.env != nullptr ? search->header.env : search->header.model->env;
    s.n = s.d->num_vars;
    s.m = s.d->num_constrs;
    s.lb = mip_domain_lb(search);
    s.ub = mip_domain_ub(search);
    s.types = mip_column_types(search);
    if (s.lb == nullptr || s.ub == nullptr || s.types == nullptr || s.m == 0) return 0;
    Timer timer;
    timer_init_start(&timer, work, 0);
    timer_set_limit(&timer, limit > 0.0 ? limit : -1.0);
    const int32_t n = s.n, m = s.m;

    // 2.
    const uint32_t *flags = search->analysis.row_class.data();
    EnvArray<int32_t> rows;
    KSM_TRY(rows.reserve(s.env, m));
    int32_t count = 0;
    for (int32_t r = 0; r < m; r++) {
        const uint32_t f = flags[r];
        // Candidate rows have coefficients of one absolute value and no continuous column, so that
        // a swap keeps their activity; covering rows that are not also partitioning are left out.
        if ((f & ROW_CLASS_EQUAL_COEFS) == 0 || (f & ROW_CLASS_SOME_CONTINUOUS) != 0) continue;
        if ((f & ROW_CLASS_COVERING) != 0 && (f & ROW_CLASS_PARTITIONING) == 0) continue;
        rows[count++] = r;
    }
    work_counter_charge(work, m);
    if (count == 0) return 0;

    // 3.
    for (int32_t j = 0; j < n; j++)
        if (x[j] < s.lb[j] - kRowTol || x[j] > s.ub[j] + kRowTol) return 0;
    KSM_TRY(s.special.reserve(s.env, n));
    KSM_TRY(s.owner.reserve(s.env, m));
    KSM_TRY(s.owner_coef.reserve(s.env, m));
    mark_special(&s);
    const LinearMatrix &a = s.d->matrix;
    for (int32_t r = 0; r < m; r++) s.owner[r] = -1;
    for (int32_t j = 0; j < n; j++) {
        if (s.special[j] || a.col_len[j] != 1) continue;
        const int32_t r = a.row_ind[a.col_beg[j]];
        s.owner[r] = j;  // the highest index wins
        // The sign is asked from the model because le_sign is not filled until build_rows runs.
        s.owner_coef[r] = model_row_le_sign(s.d, r) * a.coef[a.col_beg[j]];
    }
    work_counter_charge(work, 2.0 * n);
    bool any_owner = false, all_equal = true;
    for (int32_t r = 0; r < m; r++) {
        any_owner = any_owner || s.owner[r] >= 0;
        all_equal = all_equal && s.d->lin.sense[r] == '=';
    }
    // With equalities only and no owner nothing can absorb a change: a swap would have to cancel
    // in all rows of both columns. The search ends before paying for the row copy.
    if (!any_owner && all_equal) return 0;

    KSM_TRY(build_rows(&s));
    KSM_TRY(s.slack.reserve(s.env, m));
    // Both zeroed arrays matter: delta must start clean, and seen must differ from the first
    // stamp, which is 1. All allocations precede the first swap, so running out of memory leaves x
    // untouched.
    KSM_TRY(s.delta.reserve_zeroed(s.env, m));
    KSM_TRY(s.seen.reserve_zeroed(s.env, m));
    KSM_TRY(s.change_col.reserve(s.env, int64_t(m) + 2));
    KSM_TRY(s.change_val.reserve(s.env, int64_t(m) + 2));
    for (int32_t r = 0; r < m; r++) {
        double act = 0.0;
        for (int64_t e = s.row_beg[r]; e < s.row_beg[r + 1]; e++)
            act += s.row_coef[e] * x[s.row_col[e]];
        // Example: x + y >= 1 at x = y = 1 has sign -1, giving -1 - (-2) = 1 unit of slack.
        s.slack[r] = s.le_sign[r] * s.d->lin.rhs[r] - act;
    }
    work_counter_charge(work, double(s.row_beg[m]));
    const double explored = mip_root_search(search)->nodes.explored_nodes;
    s.rng = static_cast<uint64_t>(double(round) * 20200427.0 + double(search->header.env->pv.Seed)) +
            static_cast<uint64_t>(73.0 * explored);
    const double *obj = s.d->lin.obj;
    double value = *objective;

    // 4.
    bool stop = false, improved = true;
    // Passes over the candidate rows repeat until one brings no swap or a limit is reached.
    while (improved && !stop) {
        improved = false;
        // Shuffles the rows anew for each pass, swapping a randomly drawn row into the last open
        // place.
        for (int32_t i = count; i >= 2; i--) {
            const int32_t j = random_int(&s.rng) % i;
            const int32_t t = rows[i - 1];
            rows[i - 1] = rows[j];
            rows[j] = t;
        }
        for (int32_t ri = 0; ri < count && !stop; ri++) {
            const int32_t r = rows[ri];
            const int64_t beg = s.row_beg[r];
            const int32_t len = static_cast<int32_t>(s.row_beg[r + 1] - beg);
            // Smallest own objective change among the first columns that found no partner worth a
            // trial. A later column that is no cheaper is skipped: after a fruitless 3, a 5 is
            // passed over but a 2 is tried.
            double best_w = 1e100;
            int32_t firsts = 0;
            for (int32_t k = 0; k < len && !stop; k++) {
                const int32_t c = s.row_col[beg + k];
                const double ac = s.row_coef[beg + k];
                if (!is_active(x[c], ac) || !movable_binary(&s, c)) continue;
                // The step mirrors the value, x becoming 1 - x: 1 gives -1 and 0 gives +1.
                const double d1 = 1.0 - 2.0 * x[c];
                const double w = d1 * obj[c];
                if (!(w < best_w)) continue;
                int32_t from = 0, to = len;
                // For a row of 500 entries the window starts somewhere in 0 to 299.
                if (firsts >= kFirstBeforeWindow && len > kWindow) {
                    from = random_int(&s.rng) % (len - kWindow);
                    to = from + kWindow;
                }
                firsts++;
                bool trialled = false, accepted = false;
                // Ends with the first accepted swap, since c has then been flipped and d1 no
                // longer fits its value.
                for (int32_t k2 = from; k2 < to && !accepted; k2++) {
                    const int32_t c2 = s.row_col[beg + k2];
                    const double ac2 = s.row_coef[beg + k2];
                    if (c2 == c || !is_inactive(x[c2], ac2) || !movable_binary(&s, c2)) continue;
                    const double d2 = 1.0 - 2.0 * x[c2];
                    // Without owners the two columns alone decide the objective change, so a pair
                    // that cannot gain is dropped before its rows are checked. With owners a
                    // repair step may still turn the balance, so the pair is tried.
                    if (!any_owner && !(w + d2 * obj[c2] < -kGain)) continue;
                    trialled = true;
                    double change = d1 * obj[c] + d2 * obj[c2];
                    set_deltas(&s, c, d1, c2, d2, false, work);
                    // A new stamp makes all rows unseen at once, without clearing the array.
                    s.stamp++;
                    s.changes = 0;
                    s.change_col[s.changes] = c;
                    s.change_val[s.changes++] = d1;
                    s.change_col[s.changes] = c2;
                    s.change_val[s.changes++] = d2;
                    bool ok = check_rows(&s, x, c, &change, work);
                    work_counter_charge(work, 2.0);
                    if (ok) {
                        ok = check_rows(&s, x, c2, &change, work);
                        work_counter_charge(work, 4.0);
                    }
                    // Cleared whether the trial passed or not, before the next pair adds its
                    // steps.
                    set_deltas(&s, c, d1, c2, d2, true, work);
                    // change now includes the owner steps, so a swap that gains by itself is still
                    // refused when its repairs cost too much.
                    if (ok && change < -kGain) {
                        apply_changes(&s, x, work);
                        value += change;
                        improved = true;
                        accepted = true;
                        // The flipped columns change which partners exist, so earlier fruitless
                        // columns no longer justify skipping.
                        best_w = 1e100;
                    }
                }
                work_counter_charge(work, 5.0 * to);
                if (!accepted && !trialled) best_w = w;
                if (out_of_time(&s, &timer, work)) stop = true;
            }
            work_counter_charge(work, 5.0 * len);
            if (node != nullptr && !mip_in_parallel_phase(search))
                poll_user_callback(s.env, nullptr);
            if (out_of_time(&s, &timer, work)) stop = true;
        }
        work_counter_charge(work, 3.0 * count);
    }
    // 5.
    *objective = value;
    return 0;
}

int run_card_two_opt_heuristic(MipNode *node, MipWorker *worker, Timer *heuristic_timers,
                               double *, double limit, double *best_out, WorkCounter *work) {
    // Set before any return, so the caller reads 1e100 unless a point was taken.
    if (best_out != nullptr) *best_out = 1e100;
    MipSearch *search = node->record->search;
    // 1.
    if (search->analysis.row_class.empty() || !mip_has_incumbent(search)) return 0;
    const double *incumbent = mip_incumbent_x(search);
    if (incumbent == nullptr) return 0;
    // 2.
    const Env *env = search->header.env;
    const double total = mip_timer_sum(search, -1, work);
    double budget;
    // 0 switches the heuristic off; 1 and -1 allow a base plus a share of the search's work. At
    // total = 1e10, 1 gives 1.5e9 and -1 gives 3e8. Other values set no budget of their own.
    switch (env->pv.KEST_PAR_CARDTWOOPT) {
        case 0:
            return 0;
        case 1:
            budget = 1e9 + 0.05 * total;
            break;
        case -1:
            budget = 1e8 + 0.02 * total;
            break;
        default:
            budget = 1e100;
            break;
    }
    // Makes the allowance cumulative over all calls: with 3e8 allowed and 1e8 already spent, 2e8
    // remain.
    if (heuristic_timers != nullptr)
        budget -= timer_elapsed(&heuristic_timers[SOL_SRC_CARD_TWO_OPT], work);
    if (limit < budget) budget = limit;
    if (budget < 0.0) return 0;
    // 3.
    const double pool_best = mip_pool_best_obj(search);
    if (worker != nullptr) {
        if (worker->heuristics.two_opt_best == pool_best) return 0;
        // Stored before the run, so a run without success is not repeated for the same pool
        // objective. Without a worker there is no such memory, and round stays 0.
        worker->heuristics.two_opt_best = pool_best;
    }
    // 4.
    Model *model = search->header.model;
    const int32_t n = model->data->num_vars;
    EnvArray<double> x;
    KSM_TRY(x.reserve(search->header.env, n));
    // The swaps work in place, so they get a copy and the incumbent stays as it is.
    for (int32_t j = 0; j < n; j++) x[j] = incumbent[j];
    double value = 0.0;
    KSM_TRY(solution_objective_value(model, x.data(), &value));
    const double start = value;
    const int64_t round = worker != nullptr ? worker->heuristics.two_opt_runs++ : 0;
    KSM_TRY(card_two_opt(search, node, &value, x.data(), budget, round, work));
    // 5.
    if (!(value < pool_best - 1e-10) || !(value < start)) return 0;
    // The swaps' objective changes add up; the point's own value goes in.
    KSM_TRY(solution_objective_value(model, x.data(), &value));
    double taken = 1e100;
    KSM_TRY(submit_heuristic_solution(node, worker, x.data(), value, SOL_SRC_CARD_TWO_OPT, &taken,
                                      work));
    if (best_out != nullptr && taken < 1e100) *best_out = value;
    return 0;
}

int root_card_two_opt(MipNode *node, MipWorker *worker, double limit, WorkCounter *work) {
    MipSearch *search = node->record->search;
    // The callee indexes the timers by source id, so it is handed the position of the first
    // source, not this heuristic's own timer.
    return run_card_two_opt_heuristic(node, worker,
                                      mip_timer_at(search, mip_timer_of_source(SOL_SRC_LP)),
                                      search->stats, limit, nullptr, work);
}

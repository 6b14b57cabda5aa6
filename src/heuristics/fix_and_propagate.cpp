// Fix-and-propagate: the common engine of the fixing heuristics.
//
// A fixing list (columns, senses, target values) is applied in order on a
// private domain that keeps its change trail: each change is propagated,
// a change that makes the domain infeasible is undone and its opposite
// side tried instead, until enough columns are fixed.  A leading part of
// the list that the incumbent satisfies is applied to the starting bounds
// directly.  An entry whose two sides both fail is moved to the front and
// the fixing restarted once; a second such entry ends the call.  What is
// left is solved as a sub-MIP over the domain's bounds.
#include "heuristics/fix_and_propagate.h"

#include <algorithm>
#include <cmath>

#include "heuristics/heuristic_domain.h"
#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

constexpr double kTol = 1e-10;
constexpr double kHugeTarget = 1e8;
constexpr double kPollSpacing = 1e7;
constexpr int32_t kMaxPasses = 3;

// Everything one call works with.
struct FixRun {
    Env *env = nullptr;
    MipSearch *search = nullptr;
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    const FixingPlan *plan = nullptr;  // the list (its arrays may be reordered) and its rules
    const char *types = nullptr;  // column types of the search ('C' continuous)
    int32_t n = 0;
    int32_t m = 0;
    double *lower = nullptr;  // working bounds, n + m entries each
    double *upper = nullptr;
    NodeDomain *domain = nullptr;
    Timer timer{};
    double last_poll = 0.0;
    // The target counts the integer columns only (int_target set): fixing
    // an integer column to a bound fixes the continuous columns it bounds,
    // and a count over all columns may be reached only after (almost)
    // every integer column is fixed.
    int32_t int_target = 0;
    int32_t int_fixed = 0;  // the domain's fixed integer columns (int_target)
};

bool is_integer_column(const FixRun *run, int32_t j) {
    return run->types != nullptr && model_type_integral(run->types[j]);
}

// Counts the domain's fixed integer columns afresh.
void recount_integer_fixed(FixRun *run, WorkCounter *work) {
    if (run->int_target == 0 || run->domain == nullptr) return;
    const double *lo = domain_lower_bounds(run->domain);
    const double *up = domain_upper_bounds(run->domain);
    int32_t fixed = 0;
    for (int32_t j = 0; j < run->n; j++)
        if (is_integer_column(run, j) && up[j] - lo[j] < kTol) fixed++;
    run->int_fixed = fixed;
    work_counter_charge(work, run->n);
}

// Adds the integer columns the changes on the domain's trail fixed; called
// before the trail is committed, while the saved bounds are those of the
// last commit.
void note_integer_fixings(FixRun *run, WorkCounter *work) {
    if (run->int_target == 0) return;
    const NodeDomain *d = run->domain;
    const NodeDomainTrail &t = d->trail;
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    const double *saved_lo = d->bounds.saved_lower.data();
    const double *saved_up = d->bounds.saved_upper.data();
    for (int side = 0; side < 2; side++) {
        const int32_t *changed = side == 0 ? t.changed_lower.data() : t.changed_upper.data();
        for (int32_t k = 0; k < t.change_count[side]; k++) {
            const int32_t p = changed[k];
            // A column changed on both sides is counted on its lower side.
            if (p >= run->n || (side == 1 && t.change_pos[0][p] >= 0)) continue;
            if (is_integer_column(run, p) && up[p] - lo[p] < kTol &&
                saved_up[p] - saved_lo[p] >= kTol)
                run->int_fixed++;
        }
    }
    work_counter_charge(work, t.change_count[0] + t.change_count[1]);
}

// The fixed columns the target is measured in.
int32_t fixed_measure(const FixRun *run) {
    return run->int_target != 0 ? run->int_fixed : domain_fixed_count(run->domain);
}

// The bounds the heuristic sees at the node, columns then the model rows'
// slacks.  The node's own arrays (and, for the deep LP-point fixing,
// always those when it has them) hold the columns only, so the slacks come from the search
// domain, or from the rows' senses while the search has none.
void load_view_bounds(FixRun *run, int32_t source) {
    const MipNodeRecord *rec = run->node->record;
    const double *col_lo = heur_view_lb(run->node);
    const double *col_up = heur_view_ub(run->node);
    if (source == SOL_SRC_LP_POINT_DEEP && rec->lower != nullptr && rec->upper != nullptr) {
        col_lo = rec->lower;
        col_up = rec->upper;
    }
    fill_heuristic_bound_block(run->search, col_lo, col_up, run->lower, run->upper);
}

// Resets the domain to the working bounds under the local Timer.  *stop is
// set when the reset reached the domain's work limit.
int reset_domain(FixRun *run, int *stop, WorkCounter *work) {
    timer_start(&run->timer, work);
    const int rc = domain_reset_bounds(run->env, run->domain, nullptr, run->lower, run->upper, work);
    timer_stop(&run->timer, work);
    if (rc == 0) recount_integer_fixed(run, work);
    if (rc == 0 && domain_limit_reached(run->domain)) *stop = 1;
    return rc;
}

// The incumbent prefix (the first k entries, as long as the incumbent
// satisfies them), applied to the working bounds without propagation.
// Returns the position at which it stopped.
int32_t apply_incumbent_prefix(FixRun *run, const double *incumbent, int32_t k,
                               const int32_t *columns, const char *senses,
                               const double *values) {
    for (int32_t i = 0; i < k; i++) {
        const int32_t j = columns[i];
        const char s = senses != nullptr ? senses[i] : '=';
        const double v = values[i];
        if (std::fabs(v) >= kHugeTarget) continue;
        const double x = incumbent[j];
        const bool violates_up = x - kTol > v;  // the incumbent lies above v
        const bool violates_down = v > x + kTol;
        if ((s == '<' && violates_up) || (s == '>' && violates_down) ||
            (s == '=' && (violates_up || violates_down)))
            return i;
        double &lo = run->lower[j];
        double &up = run->upper[j];
        if ((s == '>' || s == '=') && v <= up + kTol) lo = std::min(v, up);
        if ((s == '<' || s == '=') && v >= lo - kTol) up = std::max(v, lo);
    }
    return k;
}

// The outcome of one side of an entry.
enum SideResult { SIDE_DONE = 0, SIDE_FAILED = 1, SIDE_LIMIT = 2 };

// Pushes column j to w from one side ('>' raises the lower bound, '<'
// lowers the upper one); when that is infeasible, undoes it and bounds the
// column from the other side instead (one unit beyond w for an integer
// column).  Commits what held.
SideResult push_side(FixRun *run, int32_t j, char sense, double w, int32_t *committed,
                     WorkCounter *work) {
    int infeasible = domain_change_bound(run->domain, j, sense, w, work);
    if (domain_limit_reached(run->domain)) return SIDE_LIMIT;
    if (infeasible != 0) {
        domain_undo(run->domain, work);
        const bool continuous = run->types == nullptr || run->types[j] == 'C';
        const char other = sense == '>' ? '<' : '>';
        const double w2 = continuous ? w : (sense == '>' ? w - 1.0 : w + 1.0);
        infeasible = domain_change_bound(run->domain, j, other, w2, work);
        if (domain_limit_reached(run->domain)) return SIDE_LIMIT;
        if (infeasible != 0) return SIDE_FAILED;
    }
    note_integer_fixings(run, work);
    domain_commit(run->domain);
    (*committed)++;
    return SIDE_DONE;
}

// Moves entry i of the three arrays to position p (p < i); the entries
// p .. i-1 shift one place back.
void move_entry_to(int32_t *columns, char *senses, double *values, int32_t i, int32_t p) {
    const int32_t c = columns[i];
    const double v = values[i];
    const char s = senses != nullptr ? senses[i] : '=';
    for (int32_t k = i; k > p; k--) {
        columns[k] = columns[k - 1];
        values[k] = values[k - 1];
        if (senses != nullptr) senses[k] = senses[k - 1];
    }
    columns[p] = c;
    values[p] = v;
    if (senses != nullptr) senses[p] = s;
}

// How the fixing passes ended.
enum PassResult { PASSES_DONE = 0, PASSES_FAILED_ENTRY = 1, PASSES_STOP = 2 };

// The fixing passes over the entries from p on.  *failed receives the
// entry whose two sides both failed (PASSES_FAILED_ENTRY); PASSES_STOP
// means a limit was reached and the call ends quietly.
PassResult run_passes(FixRun *run, int32_t p, int32_t target, int32_t *committed,
                      int32_t *failed, WorkCounter *work) {
    const int32_t count = run->plan->count;
    const int32_t *columns = run->plan->columns;
    const char *senses = run->plan->senses;
    const double *values = run->plan->values;
    const int32_t stop_start = run->plan->stop_start;
    const double *lo = domain_lower_bounds(run->domain);
    const double *up = domain_upper_bounds(run->domain);
    *committed = 0;
    for (int32_t pass = 0; pass < kMaxPasses; pass++) {
        int32_t unfixed_equal = 0;
        for (int32_t i = p; i < count; i++) {
            const int32_t j = columns[i];
            const char s = senses != nullptr ? senses[i] : '=';
            const double v = values[i];
            if (up[j] - lo[j] <= kTol) continue;
            if (std::fabs(v) >= kHugeTarget) continue;
            if ((s == '>' || s == '=') && v > lo[j] + kTol) {
                const SideResult r = push_side(run, j, '>', std::min(v, up[j]), committed, work);
                if (r == SIDE_LIMIT) return PASSES_STOP;
                if (r == SIDE_FAILED) {
                    *failed = i;
                    return PASSES_FAILED_ENTRY;
                }
            }
            if ((s == '<' || s == '=') && v < up[j] - kTol) {
                const SideResult r = push_side(run, j, '<', std::max(v, lo[j]), committed, work);
                if (r == SIDE_LIMIT) return PASSES_STOP;
                if (r == SIDE_FAILED) {
                    *failed = i;
                    return PASSES_FAILED_ENTRY;
                }
            }
            if (s == '=' && up[j] - lo[j] > kTol) unfixed_equal++;
            if (i >= stop_start && fixed_measure(run) > target &&
                domain_fixed_count(run->domain) >= run->plan->min_fixed)
                return PASSES_DONE;
            const double elapsed = timer_elapsed(&run->timer, work);
            if (elapsed - run->last_poll > kPollSpacing) {
                poll_user_callback(run->env, run->worker);
                run->last_poll = elapsed;
                if (timer_limit_reached(&run->timer, work) || check_limits(run->env, work) != 0)
                    return PASSES_STOP;
            }
        }
        if (unfixed_equal == 0 || stop_start < count) break;
    }
    return PASSES_DONE;
}

// The fixing phase proper; the caller frees the working bounds and, unless
// it is handed out, the domain.  *ready is set when the sub-MIP is to be
// solved over the domain's bounds.
int fix_phase(FixRun *run, int32_t *status, int *ready, WorkCounter *work) {
    const FixingPlan *plan = run->plan;
    const int32_t min_fixed = plan->min_fixed;
    const int32_t keep_prefix = plan->keep_prefix;
    load_view_bounds(run, plan->source);

    // The fixing target, over the integer columns when the plan asks so
    // and there are continuous ones.
    int32_t integers = 0;
    if (plan->integer_target != 0)
        for (int32_t j = 0; j < run->n; j++)
            if (is_integer_column(run, j)) integers++;
    run->int_target = plan->integer_target != 0 && integers > 0 && integers < run->n ? 1 : 0;
    const int32_t counted = run->int_target != 0 ? integers : run->n;
    int32_t fixed0 = 0;
    for (int32_t j = 0; j < run->n; j++)
        if ((run->int_target == 0 || is_integer_column(run, j)) &&
            run->upper[j] - run->lower[j] < kTol)
            fixed0++;
    const double wanted = fixed0 + plan->fraction * static_cast<double>(counted - fixed0);
    const int32_t g = wanted >= 2e9 ? 2000000000 : static_cast<int32_t>(wanted);
    const int32_t capped = std::min(std::max(counted - 10, fixed0 + 5), g);
    const int32_t target = run->int_target != 0 ? capped : std::max(min_fixed, capped);

    // The incumbent prefix.
    int32_t p = 0;
    const double *incumbent = mip_incumbent_x(run->search);
    if (incumbent != nullptr) {
        const double share = (keep_prefix != 0 ? 0.9 : 0.3) * static_cast<double>(target);
        const int32_t k = std::min(plan->count, static_cast<int32_t>(std::max(share, 0.0)));
        p = apply_incumbent_prefix(run, incumbent, k, plan->columns, plan->senses, plan->values);
    }

    // The domain over the working bounds.
    NodeDomainOptions options;
    options.work_limit = plan->work_limit;
    options.keep_trail = 1;
    options.level = 2;
    options.with_cut_rows = run->node->record->own_bounds != 0 ? 0 : 1;
    timer_start(&run->timer, work);
    const int created =
        domain_create(run->env, run->search, run->lower, run->upper, &options, &run->domain, work);
    timer_stop(&run->timer, work);
    if (created != 0) return created;
    if (run->domain == nullptr) return ERR_OUT_OF_MEMORY;
    if (domain_limit_reached(run->domain)) return 0;
    recount_integer_fixed(run, work);

    // A prefix that over-fixes or proves infeasible is dropped unless the
    // caller asked to keep it.
    int stop = 0;
    if (p > 0 && keep_prefix == 0 &&
        (domain_is_infeasible(run->domain) || fixed_measure(run) > target)) {
        load_view_bounds(run, plan->source);
        KSM_TRY(reset_domain(run, &stop, work));
        if (stop) return 0;
        p = 0;
    }
    if (domain_is_infeasible(run->domain)) {
        *status = KSM_INFEASIBLE;
        return 0;
    }

    // The fixing passes, restarted once after a failed entry.
    int32_t committed = 0;
    int32_t failures = 0;
    for (;;) {
        int32_t failed = -1;
        timer_start(&run->timer, work);
        const PassResult r = run_passes(run, p, target, &committed, &failed, work);
        timer_stop(&run->timer, work);
        if (r == PASSES_STOP) return 0;
        if (r == PASSES_DONE) break;
        failures++;
        if (failed <= p || failures > 1) {
            *status = KSM_INFEASIBLE;
            return 0;
        }
        move_entry_to(plan->columns, plan->senses, plan->values, failed, p);
        KSM_TRY(reset_domain(run, &stop, work));
        if (stop) return 0;
        if (domain_is_infeasible(run->domain)) {
            *status = KSM_INFEASIBLE;
            return 0;
        }
    }

    if (domain_is_infeasible(run->domain)) {
        *status = KSM_INFEASIBLE;
        return 0;
    }
    if (committed + p == 0 && min_fixed != -1) return 0;
    if (domain_fixed_count(run->domain) < min_fixed) return 0;
    if (timer_limit_reached(&run->timer, work)) return 0;
    *ready = 1;
    return 0;
}

}  // namespace

int fix_and_propagate_domain(MipNode *node, MipWorker *worker, const FixingPlan *plan,
                             NodeDomain **domain_out, int32_t *status_out, WorkCounter *work) {
    *domain_out = nullptr;
    *status_out = 0;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    FixRun run;
    run.search = node->record->search;
    run.node = node;
    run.worker = worker;
    run.plan = plan;
    run.env = run.search->header.env;
    const Model *model = run.search->header.model;
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    run.n = model->data->num_vars;
    run.m = model->data->num_constrs;
    run.types = mip_column_types(run.search);
    timer_init(&run.timer, 0);
    timer_set_limit(&run.timer, plan->work_limit);

    EnvArray<double> bounds;
    KSM_TRY(bounds.reserve(run.env, 2 * (static_cast<int64_t>(run.n) + run.m) + 1));
    run.lower = bounds.data();
    run.upper = bounds.data() + run.n + run.m;

    int ready = 0;
    int32_t status = 0;
    const int rc = fix_phase(&run, &status, &ready, work);
    *status_out = status;
    if (rc == 0 && ready) {
        *domain_out = run.domain;
        run.domain = nullptr;
    }
    domain_free(run.env, &run.domain);
    return rc;
}

int fix_and_propagate(MipNode *node, MipWorker *worker, const FixingPlan *plan, double *best_out,
                      int32_t *status_out, double *nodes_out, WorkCounter *work) {
    double best = 1e100;
    int32_t status = 0;
    double nodes = -1.0;
    if (best_out != nullptr) *best_out = best;
    NodeDomain *domain = nullptr;
    int rc = fix_and_propagate_domain(node, worker, plan, &domain, &status, work);
    if (rc == 0 && domain != nullptr) {
        SubmipBox box;
        box.source = plan->source;
        box.node = node;
        box.worker = worker;
        box.lower = domain_lower_bounds(domain);
        box.upper = domain_upper_bounds(domain);
        box.budget = plan->work_limit;
        rc = solve_submip(&box, &best, &status, &nodes, nullptr, work);
        if (best_out != nullptr) *best_out = best;
    }
    if (domain != nullptr) domain_free(node->record->search->header.env, &domain);
    if (status_out != nullptr) *status_out = status;
    if (nodes_out != nullptr) *nodes_out = nodes;
    return rc;
}

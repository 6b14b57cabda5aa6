// Cuts harvested from short sub-searches (submip_cuts.h).
#include "cuts/submip_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/separator_rows.h"
#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_loop_ask.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_row_utils.h"
#include "mip/cutpool/cut_types.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_takeovers.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/presolve_link.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

constexpr double DUAL_SLACK = 1e-6;     // a row gets a slack column above this dual
constexpr double DUAL_ZERO = 1e-10;     // a row of the LP copy with a smaller dual goes
constexpr double MIN_VIOLATION = 0.01;  // of a harvested cut at the node LP point
// The modulus of the seeds: results lie in 0 to 2000000000 and fit a signed 32-bit integer.
constexpr uint32_t SEED_RANGE = 2000000001u;

// The exact-sum test of two doubles: true when a + b is exact.
bool sum_is_exact(double a, double b, double s) {
    // s must be the rounded sum a + b. bb is the part of b that reached s, and err the part that
    // was lost: for a = 1 and b = 1e-20, s is 1, bb is 0 and err is 1e-20. The order of the
    // operations is the method, so they must not be regrouped.
    const double bb = s - a;
    const double err = (a - (s - bb)) + (b - bb);
    return err == 0.0;
}

// The sub-search's environment: a cut sub-MIP environment, then the
// settings both copies share; the two differ in the rest, which the
// callers write.
int common_env(Env *sub, const Env *parent, uint32_t seed, double deadline,
               const WorkCounter *work) {
    KSM_TRY(aux_env_make(sub, AUX_ENV_CUT_SUBMIP));
    // Both separators return at once unless this level is 0, so a sub-search never starts
    // sub-searches of this kind itself.
    sub->context.sub_solve_level = parent->context.sub_solve_level >= 2 ? 2 : 1;
    RunSettings run = run_settings_keep();
    run.mip.cut_passes = 3;
    run.mip.lift_project_cuts = 0;
    // The copy has an objective of its own, so no cutoff is handed down; lp_cutoff is opened in
    // the same way below.
    run.limit.cutoff = 1e100;
    run.job.seed = static_cast<int>(seed);
    run_settings_apply(sub, &run, nullptr);
    sub->context.lp_cutoff = 1e100;
    if (work != nullptr) env_set_work_deadline(sub, deadline, work);
    return 0;
}

uint32_t node_seed(const MipNode *node, const MipSearch *search) {
    // The round count comes from the outermost search, while the seed parameter, branching column
    // and depth are those of the search at hand. The same node in the same round therefore repeats
    // its seed.
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    return static_cast<uint32_t>(submip_cut_seed(search->header.env->pv.Seed,
                                                 root->root.root_round,
                                                 node->record->branch_column,
                                                 node->record->depth));
}

// The innermost search of sub's solve when its cuts are rows over sub's
// columns (its presolve and every restart kept each column in place);
// null otherwise.
int harvest_search(Model *sub, MipSearch **out) {
    *out = nullptr;
    // Each early return of 0 leaves *out null, which the callers read as nothing to harvest and
    // not as an error.
    Model *presolved = sub->presolve_link.presolved;
    if (presolved == nullptr || presolved->mip_search == nullptr) return 0;
    MipSearch *top = presolved->mip_search;
    MipSearch *active = top->links.active != nullptr ? top->links.active : top;
    int kept = 0;
    // Column indices are carried over without translation, so every step from sub to the innermost
    // search must have left the columns in place. This checks the first step, sub's own presolve.
    KSM_TRY(mip_log_keeps_columns(sub->env, sub->presolve_link.log, sub->data->num_vars, &kept));
    if (kept == 0) return 0;
    // Checks the restarts from the innermost search up to the top one, each against the column
    // count of its parent. One step that moved columns is enough to give up.
    for (MipSearch *s = active; s != top; s = s->links.parent) {
        MipSearch *up = s->links.parent;
        if (up == nullptr || up->header.model == nullptr || s->header.model == nullptr) return 0;
        KSM_TRY(mip_log_keeps_columns(s->header.env, s->header.presolve_link,
                                      up->header.model->data->num_vars, &kept));
        if (kept == 0) return 0;
    }
    if (active->parts.cut_manager == nullptr) return 0;
    *out = active;
    return 0;
}

// The copy of the search's model for separate_submip_cuts: node bounds,
// the search's types, rows read as '<' or '=', a slack column for each
// inequality row of dual above DUAL_SLACK (that row then an equation),
// the reduced costs and duals as objective.  slack_row[k] is the row of
// slack column n + k; *slacks their number.
struct SubmipCopy {
    EnvArray<double> obj, lower, upper, rhs, vals;
    EnvArray<int64_t> beg;
    EnvArray<int32_t> len, ind, slack_row;
    EnvArray<char> sense, types;
    // Counted before the arrays are reserved, since it sets their length; the slack columns follow
    // the n columns of the search.
    int32_t slacks = 0;
};

// The price of the slack column of inequality row i: with d = c - y A,
// c x = d x - y' s + y' b for the row read as '<' with dual y' and slack
// s, and y' <= 0 at a dual feasible LP point, so -y' = |y'| = |y_i|.
double slack_price(const NodeLpData *lp, int32_t i) { return std::fabs(lp->duals[i]); }

int build_submip_copy(MipNode *node, const double *x, SubmipCopy &c, Model **out,
                      WorkCounter *work) {
    *out = nullptr;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const NodeLpData *lp = node->record->lp_data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const char *types = mip_column_types(search);
    if (lb == nullptr || ub == nullptr || types == nullptr) return 0;
    // Must use the same test as the loop that writes the slack columns below, because the arrays
    // are sized from this count.
    for (int32_t i = 0; i < m; i++)
        if (d->lin.sense[i] != '=' && slack_price(lp, i) > DUAL_SLACK) c.slacks++;
    const int32_t cols = n + c.slacks;
    // One entry for each slack column, then the matrix's own.
    int64_t nnz = c.slacks;
    for (int32_t j = 0; j < n; j++) nnz += d->matrix.col_len[j];
    const int64_t one = 1;
    KSM_TRY(c.obj.reserve(env, std::max<int64_t>(cols, one)));
    KSM_TRY(c.lower.reserve(env, std::max<int64_t>(cols, one)));
    KSM_TRY(c.upper.reserve(env, std::max<int64_t>(cols, one)));
    KSM_TRY(c.types.reserve(env, std::max<int64_t>(cols, one)));
    KSM_TRY(c.beg.reserve(env, std::max<int64_t>(cols, one)));
    KSM_TRY(c.len.reserve(env, std::max<int64_t>(cols, one)));
    KSM_TRY(c.ind.reserve(env, std::max(nnz, one)));
    KSM_TRY(c.vals.reserve(env, std::max(nnz, one)));
    KSM_TRY(c.rhs.reserve(env, std::max<int64_t>(m, one)));
    KSM_TRY(c.sense.reserve(env, std::max<int64_t>(m, one)));
    KSM_TRY(c.slack_row.reserve(env, std::max<int64_t>(c.slacks, one)));
    // The objective constant: the LP objective less rc x*, rounded down
    // whenever an addition is inexact, so that it never exceeds the exact
    // value.
    double constant = node->record->lp_objective;
    // After the loop, constant plus the reduced costs at x gives the LP objective again. An
    // objective of 10 with one reduced cost of 2 at x = 3 gives 10 - 6 = 4, and 4 + 2 * 3 = 10.
    for (int32_t j = 0; j < n; j++) {
        const double t = -lp->reduced_costs[j] * x[j];
        const double s = constant + t;
        const bool exact = sum_is_exact(constant, t, s);
        constant = s;
        // Shrinking a positive number and enlarging a negative one in absolute value both move it
        // down.
        if (!exact)
            constant = constant >= 0.0 ? constant * 0.9999999999999998
                                       : constant * 1.0000000000000002;
    }
    for (int32_t i = 0; i < m; i++) {
        // These right-hand sides are used a second time: submip_harvest_cuts receives them as
        // le_rhs to substitute the slacks, so they have to stay in '<' form.
        c.rhs[i] = model_row_le_sign(d, i) * d->lin.rhs[i];
        c.sense[i] = d->lin.sense[i] == '=' ? '=' : '<';
    }
    int64_t k = 0;
    for (int32_t j = 0; j < n; j++) {
        c.beg[j] = k;
        c.len[j] = d->matrix.col_len[j];
        const int64_t b = d->matrix.col_beg[j];
        for (int32_t t = 0; t < d->matrix.col_len[j]; t++, k++) {
            const int32_t i = d->matrix.row_ind[b + t];
            c.ind[k] = i;
            // The entries take the same sign as the right-hand side, so a '>' row stored unnegated
            // is turned as a whole.
            c.vals[k] = model_row_le_sign(d, i) * d->matrix.coef[b + t];
        }
        c.obj[j] = lp->reduced_costs[j];
        c.lower[j] = lb[j];
        c.upper[j] = ub[j];
        c.types[j] = types[j];
    }
    int32_t s = 0;
    for (int32_t i = 0; i < m; i++) {
        if (d->lin.sense[i] == '=' || !(slack_price(lp, i) > DUAL_SLACK)) continue;
        const int32_t j = n + s;
        // Keeps the way back from slack column to row, which the harvest needs to remove the slack
        // from a cut.
        c.slack_row[s++] = i;
        c.beg[j] = k;
        c.len[j] = 1;
        c.ind[k] = i;
        c.vals[k++] = 1.0;
        // Leaving slack in a row now costs its dual. For 2x + 3y <= 12 with a dual of -1.5 the
        // copy holds 2x + 3y + s = 12 with s >= 0 at a price of 1.5.
        c.obj[j] = slack_price(lp, i);
        c.lower[j] = 0.0;
        c.upper[j] = 1e100;
        c.types[j] = 'C';
        // Replaces the '<' written above; with the slack column present the row has to be an
        // equation, or the price could be avoided.
        c.sense[i] = '=';
    }
    work_counter_charge(work, 2.0 * double(nnz) + 3.0 * (n + m));
    return model_load_forward(env, out, 1, 1, nullptr, cols, m, 1, constant, c.obj.data(),
                              c.sense.data(), c.rhs.data(), c.beg.data(), c.len.data(),
                              c.ind.data(), c.vals.data(), c.lower.data(), c.upper.data(),
                              c.types.data(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

// Step 7: the sub-search's best point offered to the search.
int offer_point(MipNode *node, MipWorker *worker, Model *sub, WorkCounter *work) {
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    // The copy holds linear rows only, so a point of it says nothing about these other
    // constraints.
    if (d->num_sos > 0 || d->num_bilinear > 0 || d->num_func_constrs > 0) return 0;
    int solutions = 0;
    // A failed query is treated like having no solution: the point is an extra, and the harvest
    // goes on without it.
    if (KSMgetintattr(sub, "SolCount", &solutions) != 0 || solutions < 1) return 0;
    const int32_t n = d->num_vars;
    EnvArray<double> point;
    KSM_TRY(point.reserve(search->header.env, n > 0 ? n : 1));
    // The first n columns of the copy are the search's own, so the slack values are simply left
    // behind.
    if (n > 0 && KSMgetdblattrarray(sub, "X", 0, n, point.data()) != 0) return 0;
    double obj = 0.0;
    // Evaluated with the search's model, because the copy's objective is written in reduced costs
    // and slack prices.
    KSM_TRY(solution_objective_value(model, point.data(), &obj));
    return submit_heuristic_solution(node, worker, point.data(), obj, SOL_SRC_SUBMODEL, nullptr,
                                     work);
}

// The work arrays of submip_harvest_cuts.
struct Harvest {
    // dense and used are all zero between two cuts, and touched lists the columns to reset. A cut
    // thus costs time in its own length and not in n.
    EnvArray<double> dense;
    EnvArray<char> used;
    EnvArray<int32_t> touched;
    EnvArray<int32_t> out_ind;
    EnvArray<double> out_val;
    EnvArray<double> point;  // x* then the slacks of the rows with slack columns
};

}  // namespace

int submip_harvest_cuts(MipNode *node, const double *x, int32_t slacks, const int32_t *slack_row,
                        const double *le_rhs, const CutPoolList *list, int32_t *found,
                        WorkCounter *work) {
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    // An empty list is a normal outcome, and found stays as it was.
    if (list == nullptr || list->count == 0 || lb == nullptr || ub == nullptr) return 0;
    Harvest h;
    const int32_t cols = n + slacks;
    KSM_TRY(h.dense.reserve_zeroed(env, n > 0 ? n : 1));
    KSM_TRY(h.used.reserve_zeroed(env, n > 0 ? n : 1));
    KSM_TRY(h.touched.reserve(env, n > 0 ? n : 1));
    KSM_TRY(h.out_ind.reserve(env, n > 0 ? n : 1));
    KSM_TRY(h.out_val.reserve(env, n > 0 ? n : 1));
    KSM_TRY(h.point.reserve(env, cols > 0 ? cols : 1));
    for (int32_t j = 0; j < n; j++) h.point[j] = x[j];
    for (int32_t s = 0; s < slacks; s++) {
        const int32_t i = slack_row[s];
        // x must carry the row slacks behind the n column values, that of row i at n + i. A '>'
        // row stored unnegated has its slack turned to match the copy's '<' form.
        h.point[n + s] = model_row_le_sign(d, i) * x[n + i];
    }
    for (int32_t p = 0; p < list->count; p++) {
        const PoolCut *cut = list->cuts[p];
        // Cuts are read in '<' or '=' form; the substitution and the violation below have no case
        // for '>'.
        if (cut == nullptr || cut->len <= 0 || cut->sense == '>') continue;
        // A cut the sub-search holds only below one of its nodes stays.
        if (cut->valid_node >= 0.0 || cut->lazy != 0) continue;
        // The pool's entries and right-hand side are stored unscaled, and the cut meant is scale
        // times both.
        const double scale = cut->scale;
        double activity = 0.0;
        bool outside = false;
        for (int32_t t = 0; t < cut->len; t++) {
            const int32_t j = cut->ind[t];
            // An index past the copy's columns cannot be expressed in the search's columns, so the
            // whole cut is passed over.
            if (j < 0 || j >= cols) {
                outside = true;
                break;
            }
            activity += scale * cut->val[t] * h.point[j];
        }
        work_counter_charge(work, 2.0 * cut->len);
        if (outside) continue;
        double rhs = scale * cut->rhs;
        double violation = activity - rhs;
        // An equation is violated on either side, a '<' cut only when its activity is above the
        // right-hand side.
        if (cut->sense == '=') violation = std::fabs(violation);
        // Tested before the substitution, which is the costlier part. The value is the same either
        // way, as the point holds the slacks that belong to x.
        if (violation < MIN_VIOLATION) continue;
        // Substitute: w s_i = w (b_i - a_i x).
        int32_t touched = 0;
        auto add = [&](int32_t j, double v) {
            // The mark and not the value decides whether a column is new: a sum may return to zero
            // halfway, and listing the column twice would put it into the cut twice.
            if (!h.used[j]) {
                h.used[j] = 1;
                h.dense[j] = 0.0;
                h.touched[touched++] = j;
            }
            h.dense[j] += v;
        };
        for (int32_t t = 0; t < cut->len; t++) {
            const int32_t j = cut->ind[t];
            const double w = scale * cut->val[t];
            if (j < n) {
                add(j, w);
                continue;
            }
            const int32_t i = slack_row[j - n];
            const double sign = model_row_le_sign(d, i);
            int32_t rl = 0;
            const int32_t *ri = nullptr;
            const double *rv = nullptr;
            double rb = 0.0;
            char rs = '<';
            int32_t rdepth = 0;
            mip_get_lp_row(search, i, &rl, &ri, &rv, &rb, &rs, &rdepth);
            // Replaces the slack by the right-hand side less the row. With s = 4 - x1 - x2, the
            // cut x1 + 2s <= 5 becomes -x1 - 2x2 <= -3: the row enters with -2 and the right-hand
            // side falls by 2 * 4.
            for (int32_t q = 0; q < rl; q++) add(ri[q], -w * sign * rv[q]);
            rhs -= w * le_rhs[i];
            work_counter_charge(work, 3.0 * rl);
        }
        int32_t len = 0;
        for (int32_t t = 0; t < touched; t++) {
            const int32_t j = h.touched[t];
            // Only exact cancellation is dropped here; small entries left by rounding are treated
            // below, where the right-hand side can be adjusted.
            if (h.dense[j] != 0.0) {
                h.out_ind[len] = j;
                h.out_val[len++] = h.dense[j];
            }
            // Restores the zero state before any of the skips below can leave this cut.
            h.used[j] = 0;
            h.dense[j] = 0.0;
        }
        // An entry too small to take leaves a '<' cut with its largest
        // contribution over the copy's bounds moved into the right-hand
        // side, so that the cut keeps every point it held; where that
        // bound is infinite the cut goes.  An equation keeps every entry.
        if (cut->sense == '<')
            drop_tiny_coefficients(lb, ub, &len, &rhs, h.out_ind.data(), h.out_val.data(), 1e-10);
        // Everything cancelled or was moved to the right-hand side, so no row is left to offer.
        if (len == 0) continue;
        // A cut outside the sub-search's relaxation must be violated for
        // the right reason at the node LP point.
        if (cut->lp_row < 0 && row_violation_test(len, h.out_ind.data(), h.out_val.data(),
                                                  cut->sense, rhs, ub, lb, x, 0.0, 0.0001) == 0)
            continue;
        // The copy carries the node's bounds: the cut holds below the node.
        const CutOffer offer{.len = len, .ind = h.out_ind.data(), .val = h.out_val.data(),
                             .sense = cut->sense, .rhs = rhs, .type = cut->type,
                             .rank = cut->rank};
        // The node is passed a second time as the place below which the cut holds. found counts
        // the cuts offered here, without asking whether the pool took them.
        KSM_TRY(add_ranked_cut_to_pool(node, node, &offer, nullptr, work));
        (*found)++;
    }
    return 0;
}

// Mixes the seed parameter with the round, branching column and depth, so that different nodes and
// rounds usually get different random paths. A column of -1 is fine: with the other arguments 0
// the sum is 19750807 - 1928 = 19748879.
int32_t submip_cut_seed(int32_t parent_seed, int32_t rounds, int32_t branch, int32_t depth) {
    // Unsigned arithmetic wraps around where signed arithmetic would
    // overflow.
    const uint32_t s = static_cast<uint32_t>(parent_seed) +
                       19750807u * static_cast<uint32_t>(rounds) +
                       1928u * static_cast<uint32_t>(branch) +
                       92371821u * static_cast<uint32_t>(depth) + 19750807u;
    // The remainder is at most 2000000000, so the conversion to a signed integer keeps its value.
    return static_cast<int32_t>(s % SEED_RANGE);
}

// Solves a copy of the search's model with the node's bounds, offers its best point to the search,
// and then turns the cuts its search gathered into cuts over the search's columns. *count grows by
// the cuts found, also when an error ends the work early.
int separate_submip_cuts(MipNode *node, MipWorker *worker, const double *x, int32_t *count,
                         WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || x == nullptr) return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    if (search == nullptr || search->header.model == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const NodeLpData *lp = node->record->lp_data;
    // Runs only in a search that is not itself a sub-solve, and only when there are integer
    // columns to branch on.
    if (env->context.sub_solve_level != 0 || d->num_int_vars == 0) return 0;
    // The duals are read by row index, so the node LP must cover at least the model's own rows. It
    // may have more.
    if (lp == nullptr || lp->x == nullptr || lp->reduced_costs == nullptr ||
        lp->duals == nullptr || lp->row_count < d->num_constrs)
        return 0;
    SubmipCopy copy;
    Model *sub = nullptr;
    KSM_TRY(build_submip_copy(node, x, copy, &sub, work));
    // No copy was made because the search's bounds or types are not available; that is not an
    // error.
    if (sub == nullptr) return 0;
    int32_t found = 0;
    // A lambda, so that an error inside returns to the lines after it, where the copy is
    // destroyed.
    auto body = [&]() -> int {
        Env *senv = sub->env;
        const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
        const double w1 = timer_elapsed(&root->timing.run_timer, work);
        // The deadline grows with the work done so far: with w1 = 5e10 it is 5e8 + 1e8 = 6e8. The
        // constant part gives a young search room for a useful root. The common settings come
        // first, as the call builds the environment anew.
        KSM_TRY(common_env(senv, env, node_seed(node, search), 0.01 * w1 + 1e8, work));
        // BestObjStop and BestBdStop stay at the defaults the cut sub-MIP
        // kind reset them to: the sub-search runs its root to the end.
        RunSettings run = run_settings_keep();
        run.mip.cuts = 3;
        run.mip.mip_sep_cuts = 0;
        run.job.dump = 0;
        run.sub.sub_mip_cuts = 0;
        run.sub.cut_basis = 1;
        run.sub.node_pre = 0;
        run_settings_apply(senv, &run, nullptr);
        // Only where the node's record carries the main thread mark is the sub-search tied to the
        // model's callback.
        if (node->record->main_thread_mark != 0)
            KSM_TRY(callback_forward_polling(search->header.model, sub));
        KSM_TRY(model_hooks()->driver.optimize_internal(sub, work));
        // The point is offered before the harvest, so it is not lost when the columns moved and no
        // cut can be taken.
        KSM_TRY(offer_point(node, worker, sub, work));
        MipSearch *harvest = nullptr;
        KSM_TRY(harvest_search(sub, &harvest));
        if (harvest == nullptr) return 0;
        // Takes the stored list of the sub-search's cuts, while separate_rel_submip_cuts reads the
        // active one. The slack map and right-hand sides must come from the same copy.
        return submip_harvest_cuts(node, x, copy.slacks, copy.slack_row.data(), copy.rhs.data(),
                                   &harvest->parts.cut_manager->stored.list, &found, work);
    };
    const int rc = body();
    model_destroy(&sub);
    // Runs after an error too, as cuts offered before it remain in the pool.
    if (count != nullptr) *count += found;
    return rc;
}

// Solves a copy of the node's LP relaxation, its cut rows included, with integer types restored
// and the rows of zero dual removed. Removing rows only enlarges the set of points, so a cut valid
// for the copy also holds at the node.
int separate_rel_submip_cuts(MipNode *node, NodeRelaxation *relaxation, int32_t *count,
                             WorkCounter *work) {
    if (node == nullptr || node->record == nullptr) return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    if (search == nullptr || search->header.model == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const NodeLpData *lp = node->record->lp_data;
    if (env->context.sub_solve_level != 0) return 0;
    if (relaxation == nullptr || relaxation->lp_model == nullptr ||
        relaxation->lp_model->data == nullptr)
        return 0;
    if (lp == nullptr || lp->x == nullptr || lp->duals == nullptr) return 0;
    Model *source = relaxation->lp_model;
    const int32_t rows = source->data->num_constrs;
    const int32_t h = source->data->num_vars;
    const int32_t n = search->header.model->data->num_vars;
    // The duals are matched to the rows by position, so the LP model must have as many rows as the
    // node's LP data. Its first n columns are taken to be the search's.
    if (lp->row_count != rows || h < n) return 0;
    int32_t zero = 0;
    for (int32_t i = 0; i < rows; i++)
        if (std::fabs(lp->duals[i]) < DUAL_ZERO) zero++;
    work_counter_charge(work, double(rows));
    // Worth a solve only if at least half the rows go and two or more stay. With 9 rows, zero may
    // be 4 to 7; with fewer than 2 rows the test fails.
    if (!(zero >= rows / 2 && zero < rows - 1)) return 0;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const char *types = mip_column_types(search);
    if (lb == nullptr || ub == nullptr || types == nullptr) return 0;
    Model *sub = nullptr;
    KSM_TRY(copy_model_own_env(source, &sub));
    int32_t found = 0;
    auto body = [&]() -> int {
        EnvArray<char> vt;
        EnvArray<double> lo, up;
        EnvArray<int> del;
        KSM_TRY(vt.reserve(env, h > 0 ? h : 1));
        KSM_TRY(lo.reserve(env, h > 0 ? h : 1));
        KSM_TRY(up.reserve(env, h > 0 ? h : 1));
        KSM_TRY(del.reserve(env, zero > 0 ? zero : 1));
        for (int32_t j = 0; j < h; j++) {
            // Columns past the search's own exist only in the LP model: they stay continuous and
            // keep its bounds, while the others take the search's current ones.
            vt[j] = j < n ? types[j] : 'C';
            lo[j] = j < n ? lb[j] : source->data->lin.lb[j];
            up[j] = j < n ? ub[j] : source->data->lin.ub[j];
        }
        int32_t dz = 0;
        // The same test as the count above, so del is filled exactly.
        for (int32_t i = 0; i < rows; i++)
            if (std::fabs(lp->duals[i]) < DUAL_ZERO) del[dz++] = i;
        if (h > 0) {
            KSM_TRY(KSMsetcharattrarray(sub, "VType", 0, h, vt.data()));
            KSM_TRY(KSMsetdblattrarray(sub, "LB", 0, h, lo.data()));
            KSM_TRY(KSMsetdblattrarray(sub, "UB", 0, h, up.data()));
        }
        if (dz > 0) KSM_TRY(KSMdelconstrs(sub, dz, del.data()));
        // The copy's root starts from the node's point and the duals of the
        // rows it keeps.
        EnvArray<double> kept_duals;
        KSM_TRY(kept_duals.reserve(env, std::max(rows - dz, 1)));
        int32_t kept = 0;
        // Keeps the order of the surviving rows, so the k-th dual belongs to the k-th row of the
        // shortened copy. The test is the exact opposite of the deletion's.
        for (int32_t i = 0; i < rows; i++)
            if (!(std::fabs(lp->duals[i]) < DUAL_ZERO)) kept_duals[kept++] = lp->duals[i];
        KSM_TRY(model_set_root_start(sub, kept, h, lp->x, kept_duals.data()));
        Env *senv = sub->env;
        KSM_TRY(common_env(senv, env, node_seed(node, search),
                           0.1 * mip_timer_sum(search, -1, work) + 1e8, work));
        RunSettings run = run_settings_keep();
        run.mip.gomory_passes = 0;
        run_settings_apply(senv, &run, nullptr);
        // The types, bounds and deletions above are put into effect here, before the next test and
        // the solve look at the model.
        KSM_TRY(model_update_apply(sub));
        // With nothing left to branch on there would be no search and no cuts to harvest.
        if (!model_is_mip_like(sub)) return 0;
        KSM_TRY(model_hooks()->driver.optimize_internal(sub, work));
        MipSearch *harvest = nullptr;
        KSM_TRY(harvest_search(sub, &harvest));
        if (harvest == nullptr) return 0;
        // Ranks above every cut of the search's own active pool.
        int32_t stamp = 1;
        if (search->parts.cut_manager != nullptr) {
            const CutPoolList &own = search->parts.cut_manager->active.list;
            for (int32_t p = 0; p < own.count; p++)
                if (own.cuts[p] != nullptr) stamp = std::max(stamp, own.cuts[p]->rank + 1);
        }
        const CutPoolList &list = harvest->parts.cut_manager->active.list;
        EnvArray<double> vals;
        for (int32_t p = 0; p < list.count; p++) {
            const PoolCut *cut = list.cuts[p];
            if (cut == nullptr || cut->len <= 0 || cut->valid_node >= 0.0 || cut->lazy != 0)
                continue;
            bool outside = false;
            // No substitution is done here as there is for the slack columns: a cut with an entry
            // outside the search's n columns is skipped.
            for (int32_t t = 0; t < cut->len && !outside; t++)
                outside = cut->ind[t] < 0 || cut->ind[t] >= n;
            if (outside) continue;
            KSM_TRY(vals.grow(env, cut->len));
            // The pool's arrays are only read; the scaled values go into an own buffer, as the
            // offer has no field for a scale.
            for (int32_t t = 0; t < cut->len; t++) vals[t] = cut->scale * cut->val[t];
            // The copy carries the node's bounds and cuts: the cut holds
            // below the node.
            const CutOffer offer{.len = cut->len, .ind = cut->ind.data(), .val = vals.data(),
                                 .sense = cut->sense, .rhs = cut->scale * cut->rhs,
                                 .type = cut->type, .rank = stamp};
            KSM_TRY(add_ranked_cut_to_pool(node, node, &offer, nullptr, work));
            found++;
        }
        return 0;
    };
    const int rc = body();
    model_destroy(&sub);
    if (count != nullptr) *count += found;
    return rc;
}

namespace {

int submip_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr) return 0;
    // The node's LP point is preferred because the duals and reduced costs that shape the copy
    // belong to it.
    const double *x = round->lp_point != nullptr ? round->lp_point : round->point;
    if (x == nullptr) return 0;
    return separate_submip_cuts(round->node, round->worker, x, round->found, work);
}

int rel_submip_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr) return 0;
    return separate_rel_submip_cuts(round->node, round->relaxation, round->found, work);
}

}  // namespace

int submip_cut_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                              PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    // Runs on a copy of the round with its own counter, which decides the outcome reported for
    // this separator.
    return cut_round_exec(call, outcome, work, submip_round);
}

int rel_submip_cut_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                                  PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, rel_submip_round);
}

int rel_submip_cut_separator_asks(const SeparatorPlugin *self, CutAskCall *call,
                                  int32_t *ask) {
    const CutLoopSwitches &sw = *call->switches;
    const int32_t g = sw.gomory_rounds;
    // At a parameter of -1 the separator asks in just two rounds, starting with the one numbered
    // gomory_rounds: for 3 these are rounds 3 and 4. Any other value asks in every round in which
    // the class is on.
    const int32_t round = call->round->round;
    *ask = cut_ask_class_on(call, self->cut_type) &&
                   (sw.param[self->cut_type] != -1 || (g <= round && round < g + 2))
               ? 1
               : 0;
    return 0;
}

// The reliability stage of the branching selection and its companions.
// For the candidates whose pseudocosts are not yet trustworthy the two
// child relaxations are measured (child solves through node strong
// branching, or the one-pivot bounds of the relaxation's factor); the
// results become pseudocost observations, tightenings of the node's own
// bounds and, at the root, conditional objective bounds.  The implication
// look-ahead then sharpens the gain estimates of binary candidates by the
// gains of the binaries that fixing them forces through rows and cliques.
// Full strong branching (VarBranch 3) measures every candidate.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/branch_estimates.h"
#include "mip/branching/branch_selection.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_strong_branch.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/clique_table.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_run.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/search/symmetry_orbits.h"
#include "model/model.h"
#include "branching/branch_rules.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"
#include "simplex/lp_analysis.h"

namespace {

constexpr double kNotEvaluated = -1e100;
constexpr int32_t kHuge = 2000000000;

const MipSearch *root_search(const MipSearch *search) {
    return search->links.root != nullptr ? search->links.root : search;
}

bool is_continuous(const MipSearch *search, int32_t j) {
    const ModelData *d = search->header.model->data;
    return j >= d->num_vars || d->lin.vtype[j] == 'C';
}


// The node's relaxation reports infeasibility or a cut-off.
bool relaxation_ended(const BranchSelection *sel) {
    return sel->lp_model != nullptr && (sel->lp_model->status == 3 || sel->lp_model->status == 6);
}

// The one-pivot child bounds of candidate j into down/up; a continuous
// candidate is only moved to 0.
int one_pivot_bounds(BranchSelection *sel, int32_t j, double *down, double *up) {
    const double v = sel->x[j];
    if (is_continuous(sel->search, j)) {
        *up = sel->z0;
        const NodeLpData *lp = sel->lp;
        const double r = lp->reduced_costs != nullptr && j < sel->search->header.model->data->num_vars
                             ? lp->reduced_costs[j]
                             : 0.0;
        if (r != 0.0) {
            *down = sel->z0 + std::fabs(r * v);
            return 0;
        }
        double d = kNotEvaluated, u = kNotEvaluated;
        KSM_TRY(lp_child_bound_estimates(sel->lp_model, j, v, 0.0, 0.0, &d, &u, sel->work));
        // For x <= 0 the move to 0 is upward; it is stored as the down
        // bound either way.
        *down = v > 0.0 ? d : u;
        return 0;
    }
    const double f = std::floor(v);
    return lp_child_bound_estimates(sel->lp_model, j, v, f, f + 1.0, down, up, sel->work);
}

// The strong-branching score of two child bounds relative to z0.
double bound_score(const BranchSelection *sel, double down, double up) {
    return strong_branch_score(down - sel->z0, up - sel->z0);
}

// One-pivot evaluation of the n candidates cols[0..n-1] in order, with the
// stall rule.
int one_pivot_pass(BranchSelection *sel, int32_t n, const int32_t *cols, int32_t stall_limit,
                   double *down, double *up) {
    double best = -1e100;
    int32_t stall = 0;
    for (int32_t k = 0; k < n; k++) {
        KSM_TRY(one_pivot_bounds(sel, cols[k], &down[k], &up[k]));
        work_counter_charge(sel->work, 7.0);
        const bool down_out = down[k] >= sel->zstar, up_out = up[k] >= sel->zstar;
        if (down_out && up_out) break;
        if (down_out || up_out) {
            stall = 0;
            continue;
        }
        const double score = bound_score(sel, down[k], up[k]);
        if (score > best) {
            best = score;
            stall = 0;
        } else if (++stall >= stall_limit) {
            break;
        }
    }
    return 0;
}

// Child solves need the relaxation model; the kernel reports the child
// objectives in minimisation form, as lp_objective is.
bool child_solves_usable(const BranchSelection *sel) {
    return sel->lp_model != nullptr && sel->lp_model->data != nullptr;
}

// The orbits of the search's symmetry record at the search's root node,
// where the whole group keeps the node's bounds, so that binary
// candidates of one orbit share one strong-branching evaluation; null
// elsewhere or without orbits.
const int32_t *root_orbits(const BranchSelection *sel) {
    const MipSearch *search = sel->search;
    if (sel->node != search->root.root_node) return nullptr;
    return mip_symmetry_orbit_of(search->symmetry.symmetry, search->header.model->data->num_vars);
}

// Child solves of the n candidates through node strong branching, with
// IterationLimit set from the table's sb_mode for their duration.
int child_solve_pass(BranchSelection *sel, PseudocostTable *pc, int32_t n, const int32_t *cols,
                     int32_t threads, int32_t stall_limit, double *down, double *up) {
    Env *lenv = sel->lp_model->env;
    RunSettings run = run_settings_keep();
    run.limit.iteration_limit = pc->sb_mode >= 2 ? pc->sb_mode : lenv->pv.IterationLimit;
    double iterations = 0.0;
    const NodeStrongBranchCall call{sel->lp_model,
                                    sel->node,
                                    root_orbits(sel),
                                    n,
                                    cols,
                                    threads,
                                    sel->search->header.model->data->lin.vtype,
                                    sel->sb_work_limit,
                                    stall_limit,
                                    down,
                                    up};
    const int rc = relaxation_run(lenv, &run, RELAXATION_RESTORE_EXACT,
                                  [&] { return node_strong_branch(&call, &iterations, sel->work); });
    pc->sb_iterations += iterations;
    return rc;
}

// Preparation of the relaxation for strong branching: C may become -1 or
// -2, *U 0 when no strong branching is to run, and *again is set when the
// working arrays were rebuilt and the unreliable block must be gathered
// again.  Without node strong branching in the build the relaxation stands
// as the node's solve left it.
int prepare_relaxation(BranchSelection *sel, int32_t *U, int *again) {
    *again = 0;
    int32_t outcome = NODE_SB_PREPARE_READY;
    KSM_TRY(node_strong_branch_prepare(sel->node, sel->lp_model, &outcome, 0, sel->work));
    if (outcome == NODE_SB_PREPARE_INFEASIBLE) {
        sel->C = -1;
        *U = 0;
        return 0;
    }
    if (outcome == NODE_SB_PREPARE_CHANGED || outcome == NODE_SB_PREPARE_NO_FRESH_FACTOR) {
        KSM_TRY(branch_selection_reset(sel));
        if (sel->T == 0) {
            sel->C = -2;
            *U = 0;
            return 0;
        }
        if (outcome == NODE_SB_PREPARE_CHANGED)
            *again = 1;
        else
            *U = 0;
        return 0;
    }
    if (outcome == NODE_SB_PREPARE_OTHER) *U = 0;
    return 0;
}

// Gathers the unreliable candidates into one block.
void gather(BranchSelection *sel, int32_t *b, int32_t *U) {
    double *bounds[2] = {sel->arrays[2], sel->arrays[3]};
    const int32_t extra = std::max(sel->lp->sos_candidate_count, 0);
    branch_gather_unreliable(sel->node, sel->worker, sel->cols, sel->F, extra, bounds, b, U,
                             sel->work);
}

// Ranks the U candidates of the block from b: the new order in order[].
int rank_block(BranchSelection *sel, PseudocostTable *pc, int32_t b, int32_t U, int32_t *order) {
    MipSearch *search = sel->search;
    EnvArray<double> score;
    KSM_TRY(score.reserve(sel->env, U));
    double dstar = 0.0;
    for (int32_t k = 0; k < U; k++) {
        const int32_t j = sel->cols[b + k];
        double d = 0.0, u = 0.0;
        pseudocost_estimate(sel->worker, pc, nullptr, j, sel->x[j], &d, &u);
        score[k] = strong_branch_score(d, u);
        dstar = std::max(dstar, score[k]);
        order[k] = k;
    }
    work_counter_charge(sel->work, 8.0 * U);
    // Candidates never observed in some direction are ranked by their dual
    // estimate above every observed one.
    const int32_t saved = pc->reliability;
    pc->reliability = 1;
    const PseudocostTable *inf = branch_pseudocost_table(search, sel->worker, PSEUDOCOST_INFERENCE);
    const double nvars = std::max(1, search->header.model->data->num_vars);
    int rc = 0;
    for (int32_t k = 0; k < U && rc == 0; k++) {
        const int32_t j = sel->cols[b + k];
        if (pseudocost_unreliable(sel->worker, sel->node, sel->x, pc, j) == 0) continue;
        const double v = sel->x[j];
        const double f = v - std::floor(v);
        double d = 0.0, u = 0.0;
        rc = dual_pseudocost_estimate(sel->node, sel->relaxation, sel->all_rows, j, f, 1.0 - f,
                                      &sel->dual_cache, &d, &u, sel->work);
        double id = 0.0, iu = 0.0;
        if (inf != nullptr) pseudocost_estimate(sel->worker, inf, nullptr, j, 0.5, &id, &iu);
        score[k] = (strong_branch_score(d, u) + 2.0 * dstar) *
                   (1.0 + 0.001 * strong_branch_score(id, iu) / nvars);
    }
    pc->reliability = saved;
    KSM_TRY(rc);
    sort_dbl_desc_int(U, score.data(), order);
    return 0;
}

// Raises the search's best bound and records the conditional objective
// bounds of the evaluated candidates of the root node.
void root_records(BranchSelection *sel, int32_t n, const int32_t *cols, const double *down,
                  const double *up) {
    MipSearch *search = sel->search;
    ImplicationStore *store =
        search->parts.implications != nullptr ? search->parts.implications->store : nullptr;
    double best = -1e100;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = cols[k];
        if (is_continuous(search, j)) continue;
        const double v = sel->x[j];
        if (store != nullptr) {
            if (down[k] > sel->z0 + 1e-10 && down[k] < sel->zstar)
                record_branch_objective_bound(store, down[k], j, '>', std::ceil(v), nullptr);
            if (up[k] > sel->z0 + 1e-10 && up[k] < sel->zstar)
                record_branch_objective_bound(store, up[k], j, '<', std::floor(v), nullptr);
        }
        best = std::max(best, std::min(down[k], up[k]));
    }
    // Past the incumbent the bound says only that nothing better exists;
    // it is kept at the incumbent so that the search's bound does not pass
    // its objective.
    if (sel->zstar < 5e99) best = std::min(best, sel->zstar);
    if (!mip_in_parallel_phase(search) && best > -1e100) mip_raise_best_bound(search, best);
}

// Observations and fixings from the evaluated candidates of the block.
int observe(BranchSelection *sel, PseudocostTable *pc, int32_t b, int32_t U,
            const uint8_t *evaluated) {
    MipSearch *search = sel->search;
    const double w = branch_depth_factor(sel->zstar < 5e99, sel->node->record->depth);
    const bool incumbent = sel->zstar < 5e99;
    const int fix = sel->env->pv.KEST_PAR_SBFIX != 0;
    BoundChangeList *list = nullptr;
    bool infeasible = false;
    int rc = 0;
    for (int32_t k = 0; k < U; k++) {
        if (!evaluated[k]) continue;
        const int32_t p = b + k;
        const int32_t j = sel->cols[p];
        const double v = sel->x[j];
        const bool cont = is_continuous(search, j);
        const double f = v - std::floor(v);
        const double change[2] = {cont ? -std::fabs(v) : -f, cont ? 1.0 : 1.0 - f};
        double *bound[2] = {&sel->arrays[2][p], &sel->arrays[3][p]};
        const bool side[2] = {*bound[0] != kNotEvaluated, *bound[1] != kNotEvaluated};
        for (int d = 0; d < 2; d++) *bound[d] = std::max(*bound[d], sel->z0);
        const bool out[2] = {*bound[0] >= sel->zstar, *bound[1] >= sel->zstar};
        // The cache is keyed to the worker's node and iterations.
        if (sel->worker != nullptr && side[0] && side[1] && !out[0] && !out[1])
            KSM_TRY_GOTO(pseudocost_sb_store(sel->env, sel->worker, pc, j, v, change[0],
                                             (*bound[0] - sel->z0) * w, change[1],
                                             (*bound[1] - sel->z0) * w));
        for (int d = 0; d < 2; d++) {
            if (!side[d]) continue;
            if (!out[d]) {
                update_pseudocost(pc, j, change[d], (*bound[d] - sel->z0) * w);
                continue;
            }
            if (incumbent) update_pseudocost(pc, j, change[d], (sel->zstar - sel->z0) * w);
            if (!cont && fix) {
                // The cut-off side is excluded at the node.
                const double value = d == 0 ? std::ceil(v) : std::floor(v);
                const char sense = d == 0 ? '>' : '<';
                KSM_TRY_GOTO(
                    bound_change_list_add(sel->node, &list, 1, &j, &value, &sense, 0, sel->work));
                sel->pstar = p;
            }
        }
        if (side[0] && side[1] && out[0] && out[1]) infeasible = true;
    }
    KSM_TRY_GOTO(bound_change_list_apply(sel->node, sel->relaxation, list, sel->work));
cleanup:
    bound_change_list_free(sel->env, &list);
    KSM_TRY(rc);
    if (infeasible || relaxation_ended(sel)) sel->C = -1;
    return 0;
}

// A column's expected down and up gains for the look-ahead, computed once.
struct LookaheadGains {
    const BranchSelection *sel;
    const PseudocostTable *pc;
    const PseudocostTable *rc;
    double *down;
    double *up;
    uint8_t *done;
    void get(int32_t j, double *gd, double *gu) {
        if (!done[j]) {
            const double v = sel->x[j];
            down[j] = v > 1e-6 && pc != nullptr
                          ? pseudocost_average(sel->worker, pc, rc, j, v, 0) * v
                          : 0.0;
            up[j] = v < 0.999999 && pc != nullptr
                        ? pseudocost_average(sel->worker, pc, rc, j, v, 1) * (1.0 - v)
                        : 0.0;
            done[j] = 1;
        }
        *gd = down[j];
        *gu = up[j];
    }
};

// An entry of a row's best-gain list.
struct ForcedEntry {
    int32_t col;
    double coef;
    double gain;
    int32_t link;  // list index of the best it backs up, -1 none
};

}  // namespace

void branch_work_figures(MipSearch *search, const MipWorker *worker, WorkCounter *work,
                         double *branch_work, double *total) {
    *total = 0.0;
    if (worker != nullptr && mip_in_parallel_phase(search)) {
        // Inside a phase the worker's own Timer copies against its own
        // counter: the search's Timers are merged only after the phase,
        // and its running ones would be read against the calling thread's
        // counter while that thread works.
        const MipSearchTimerGroup &own = worker->work.timers;
        for (const Timer &t : own.phase) *total += timer_elapsed(&t, work);
        *branch_work = timer_elapsed(&own.phase[MIP_TIMER_BRANCHING], work);
        return;
    }
    *total = mip_timer_refresh_total(search);
    *branch_work = timer_elapsed(&search->timing.timers.phase[MIP_TIMER_BRANCHING], work);
}

double branch_depth_factor(int has_incumbent, int32_t depth) {
    return std::pow(1.0 / (depth + 1.0), has_incumbent ? 0.1 : 0.2);
}

int32_t branch_auto_reliability(int32_t R, double branch_work, double total_work,
                                double iterations, double sb_iterations, int32_t *sb_mode) {
    if (branch_work < 0.01 * total_work) {
        *sb_mode = -1;
        return kHuge;
    }
    if (sb_iterations == 0.0) return std::min(R, kHuge);
    const double q = std::trunc(iterations / sb_iterations);
    if (q <= 0.0) return 1;
    return q >= static_cast<double>(R) ? R : static_cast<int32_t>(q);
}

int branch_reliability_stage(BranchSelection *sel) {
    MipSearch *search = sel->search;
    PseudocostTable *pc = branch_pseudocost_table(search, sel->worker, PSEUDOCOST_OBJECTIVE);
    int32_t U = 0, b = 0;
    if (pc != nullptr) {
        if (pc->reliability < 0) {
            double total = 0.0;
            double branch_work = 0.0;
            branch_work_figures(search, sel->worker, sel->work, &branch_work, &total);
            int32_t mode = pc->sb_mode;
            pc->reliability = branch_auto_reliability(-pc->reliability, branch_work, total,
                                                      mip_total_iterations(search),
                                                      pc->sb_iterations, &mode);
            pc->sb_mode = mode;
        }
        gather(sel, &b, &U);
        if (U > 0 && (pc->sb_mode != 1 || U >= 11)) {
            int again = 0;
            KSM_TRY(prepare_relaxation(sel, &U, &again));
            if (sel->C < 0) return 0;
            if (again) gather(sel, &b, &U);
        }
        const int32_t m = sel->env->pv.KEST_PAR_SBMAXCANDS;
        int32_t limit = 0, stall = kHuge, threads = 1;
        if (m == -1) {
            limit = std::min(U, 100);
            stall = 2;
        } else if (m > 0) {
            limit = std::min(U, m);
            const MipSearch *root = root_search(search);
            threads = mip_in_parallel_phase(search)
                          ? 1
                          : std::max(1, root->header.thread_count - active_search_threads(root));
        }
        if (limit > 0) {
            Env *env = sel->env;
            EnvArray<int32_t> order, eval_cols;
            EnvArray<double> down, up;
            EnvArray<uint8_t> evaluated;
            KSM_TRY(order.reserve(env, U));
            KSM_TRY(eval_cols.reserve(env, U));
            KSM_TRY(down.reserve(env, U));
            KSM_TRY(up.reserve(env, U));
            KSM_TRY(evaluated.reserve(env, U));
            for (int32_t k = 0; k < U; k++) {
                order[k] = k;
                evaluated[k] = 0;
            }
            const int32_t mm = m == -1 ? 100 : m;
            if (U > stall || U > mm) KSM_TRY(rank_block(sel, pc, b, U, order.data()));
            const int32_t n = std::min(U, limit);
            for (int32_t k = 0; k < n; k++) {
                eval_cols[k] = sel->cols[b + order[k]];
                down[k] = up[k] = kNotEvaluated;
            }
            bool solved = false;
            if (pc->sb_mode != 1 && child_solves_usable(sel)) {
                KSM_TRY(child_solve_pass(sel, pc, n, eval_cols.data(), threads, stall,
                                         down.data(), up.data()));
                solved = true;
            }
            if (!solved)
                KSM_TRY(one_pivot_pass(sel, n, eval_cols.data(), stall, down.data(), up.data()));
            // The results back in the block's order.
            for (int32_t k = 0; k < n; k++) {
                const int32_t p = b + order[k];
                sel->arrays[2][p] = down[k];
                sel->arrays[3][p] = up[k];
                evaluated[order[k]] = down[k] != kNotEvaluated || up[k] != kNotEvaluated;
            }
            if (sel->node == search->root.root_node)
                root_records(sel, n, eval_cols.data(), down.data(), up.data());
            KSM_TRY(observe(sel, pc, b, U, evaluated.data()));
            if (sel->C < 0) return 0;
        }
    }
    if (sel->C > 0) branch_candidate_estimates(sel->node, sel->worker, sel->C, sel->cols, sel->work);
    const ModelData *data = search->header.model->data;
    if (sel->C > 0 && (U > 0 || root_search(search)->restarts.tree_restarts == 0) &&
        data->num_constrs <= 1000000000)
        KSM_TRY(branch_implication_lookahead(sel, U));
    return 0;
}

namespace {

// What the implication look-ahead scans: the candidates' positions (-1 for
// a column that is not a binary candidate), the node's bounds, the gains
// of columns and the implied gains of each candidate's two branches.
struct LookaheadScan {
    BranchSelection *sel;
    const double *lb;
    const double *ub;
    const int32_t *cand_pos;
    LookaheadGains *gains;
    double *imp_down;
    double *imp_up;
};

// The gains the candidates' branches imply through the rows they are in:
// a branch that forces another column to move gains at least that
// column's gain (the row's best, or its second best when the best is the
// candidate itself).
int lookahead_rows(const LookaheadScan *scan) {
    BranchSelection *sel = scan->sel;
    Env *env = sel->env;
    const ModelData *data = sel->search->header.model->data;
    const int32_t m = data->num_constrs;
    const LinearMatrix &mat = data->matrix;
    if (mat.row_beg == nullptr || m <= 0) return 0;
    const double *lb = scan->lb;
    const double *ub = scan->ub;
    const int32_t *cand_pos = scan->cand_pos;
    LookaheadGains &gains = *scan->gains;
    double *imp_down = scan->imp_down;
    double *imp_up = scan->imp_up;
    EnvArray<uint8_t> row_mark;
    EnvArray<int32_t> rows;
    EnvArray<ForcedEntry> forced;
    KSM_TRY(row_mark.reserve_zeroed(env, m));
    KSM_TRY(rows.reserve(env, m));
    int32_t nrows = 0;
    int32_t longest = 1;
    for (int32_t p = 0; p < sel->C; p++) {
        const int32_t c = sel->cols[p];
        if (cand_pos[c] < 0) continue;
        for (int64_t k = mat.col_beg[c]; k < mat.col_beg[c] + mat.col_len[c]; k++) {
            const int32_t r = mat.row_ind[k];
            if (r < 0 || r >= m || row_mark[r]) continue;
            row_mark[r] = 1;
            rows[nrows++] = r;
            longest = std::max<int32_t>(longest,
                                        static_cast<int32_t>(mat.row_end[r] - mat.row_beg[r]));
        }
    }
    KSM_TRY(forced.reserve(env, longest));
    for (int32_t t = 0; t < nrows; t++) {
        const int32_t r = rows[t];
        const int64_t begin = mat.row_beg[r];
        const int32_t len = static_cast<int32_t>(mat.row_end[r] - begin);
        if (len <= 0) continue;
        const int32_t *rc = mat.row_col + begin;
        const double *rv = mat.row_coef + begin;
        const double a_first = std::fabs(rv[0]);
        // A row is read in its '<' form (a '>' row held as given negated),
        // an equality also as a '>' row.
        const int passes = data->lin.sense[r] == '=' ? 2 : 1;
        for (int pass = 0; pass < passes; pass++) {
            const double s = pass == 0 ? model_row_le_sign(data, r) : -1.0;
            const double minact = row_min_activity(len, rc, rv, lb, ub, s, sel->work);
            if (minact <= -1e30) continue;
            const double q = minact - s * data->lin.rhs[r];
            int32_t count = 0;
            double best = -1e100, second = -1e100;
            int32_t best_index = -1;
            bool best_is_candidate = false;
            for (int32_t k = 0; k < len; k++) {
                const int32_t j = rc[k];
                if (ub[j] - lb[j] < 0.999999) continue;
                work_counter_charge(sel->work, 10.0);
                if (std::fabs(rv[k]) + a_first + q <= 9.999999999999999e-6) break;
                double gd = 0.0, gu = 0.0;
                gains.get(j, &gd, &gu);
                const double g = s * rv[k] > 0.0 ? gd : gu;
                if (g > best) {
                    forced[count] = {j, rv[k], g, -1};
                    best_index = count++;
                    second = best;
                    best = g;
                    best_is_candidate = cand_pos[j] >= 0;
                } else if (g > second && best_is_candidate) {
                    forced[count++] = {j, rv[k], g, best_index};
                    second = g;
                }
            }
            if (count == 0) continue;
            for (int32_t k = 0; k < len; k++) {
                const int32_t c = rc[k];
                const int32_t p = cand_pos[c];
                if (p < 0 || std::fabs(s * rv[k]) + q >= 1e-6) continue;
                int32_t e = count - 1;
                while (e >= 0 &&
                       !(std::fabs(forced[e].coef) + std::fabs(rv[k]) + q > 9.999999999999999e-6))
                    e--;
                if (e < 0) continue;
                if (forced[e].col == c) e--;
                if (e < 0) continue;
                const int32_t link = forced[e].link;
                if (link >= 0 && forced[link].col != c && cand_pos[forced[link].col] >= 0)
                    e = link;
                double &imp = s * rv[k] > 0.0 ? imp_up[p] : imp_down[p];
                imp = std::max(imp, forced[e].gain);
            }
        }
    }
    return 0;
}

// The gains the candidates' branches imply through the cliques they are
// in: the branch that fixes a literal of a clique fixes the others, and
// gains at least the best gain among them.
int lookahead_cliques(const LookaheadScan *scan) {
    BranchSelection *sel = scan->sel;
    MipSearch *search = sel->search;
    Env *env = sel->env;
    const int32_t n = search->header.model->data->num_vars;
    const int32_t *cand_pos = scan->cand_pos;
    LookaheadGains &gains = *scan->gains;
    double *imp_down = scan->imp_down;
    double *imp_up = scan->imp_up;
    for (CliqueTable *table : search->parts.cliques) {
        if (table == nullptr || table->count == 0 || table->head_pos.empty()) continue;
        EnvArray<uint8_t> clique_mark;
        EnvArray<int32_t> cliques;
        KSM_TRY(clique_mark.reserve_zeroed(env, table->count));
        KSM_TRY(cliques.reserve(env, std::max(table->entries, 1)));
        int32_t ncl = 0;
        for (int32_t p = 0; p < sel->C; p++) {
            const int32_t c = sel->cols[p];
            if (cand_pos[c] < 0) continue;
            for (int side = 0; side < 2; side++) {
                int32_t e = side == 0 ? table->head_pos[c] : table->head_neg[c];
                while (e >= 0) {
                    const int32_t k = table->entry_clique[e];
                    if (k >= 0 && k < table->count && !clique_mark[k]) {
                        clique_mark[k] = 1;
                        cliques[ncl++] = k;
                    }
                    e = table->entry_next[e];
                }
            }
        }
        for (int32_t t = 0; t < ncl; t++) {
            const int32_t k = cliques[t];
            const int32_t begin = table->begin[k], end = table->begin[k + 1];
            double best = -1e100, second = -1e100;
            int32_t best_literal = 0;
            bool any = false;
            for (int32_t e = begin; e < end; e++) {
                const int32_t lit = table->literal[e];
                const int32_t j = lit >= 0 ? lit : ~lit;
                if (j >= n) continue;
                work_counter_charge(sel->work, 4.0);
                double gd = 0.0, gu = 0.0;
                gains.get(j, &gd, &gu);
                const double g = lit >= 0 ? gd : gu;
                if (!any || g > best) {
                    second = best;
                    best = g;
                    best_literal = lit;
                    any = true;
                } else if (g > second) {
                    second = g;
                }
            }
            if (!any) continue;
            for (int32_t e = begin; e < end; e++) {
                const int32_t lit = table->literal[e];
                const int32_t j = lit >= 0 ? lit : ~lit;
                if (j >= n || cand_pos[j] < 0) continue;
                const double g = lit == best_literal ? second : best;
                if (g <= -1e100) continue;
                double &imp = lit >= 0 ? imp_up[cand_pos[j]] : imp_down[cand_pos[j]];
                imp = std::max(imp, g);
            }
        }
    }
    return 0;
}

}  // namespace

int branch_implication_lookahead(BranchSelection *sel, int32_t U) {
    (void)U;
    MipSearch *search = sel->search;
    Env *env = sel->env;
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    int32_t nbin = 0;
    for (int32_t p = 0; p < sel->C; p++)
        if (branch_column_is_binary(search, sel->cols[p])) nbin++;
    if (nbin == 0) return 0;
    const double *lb, *ub;
    branch_node_bounds(sel->node, &lb, &ub);
    EnvArray<double> gdown, gup, imp_down, imp_up;
    EnvArray<uint8_t> done;
    EnvArray<int32_t> cand_pos;
    KSM_TRY(gdown.reserve(env, n));
    KSM_TRY(gup.reserve(env, n));
    KSM_TRY(done.reserve_zeroed(env, n));
    KSM_TRY(cand_pos.reserve(env, n));
    KSM_TRY(imp_down.reserve_zeroed(env, sel->C));
    KSM_TRY(imp_up.reserve_zeroed(env, sel->C));
    for (int32_t j = 0; j < n; j++) cand_pos[j] = -1;
    for (int32_t p = 0; p < sel->C; p++)
        if (branch_column_is_binary(search, sel->cols[p])) cand_pos[sel->cols[p]] = p;
    LookaheadGains gains{sel,
                         branch_pseudocost_table(search, sel->worker, PSEUDOCOST_OBJECTIVE),
                         branch_pseudocost_table(search, sel->worker, PSEUDOCOST_REDUCED),
                         gdown.data(),
                         gup.data(),
                         done.data()};
    const LookaheadScan scan{sel, lb, ub, cand_pos.data(), &gains, imp_down.data(), imp_up.data()};
    KSM_TRY(lookahead_rows(&scan));
    KSM_TRY(lookahead_cliques(&scan));
    for (int32_t p = 0; p < sel->C; p++) {
        const int32_t c = sel->cols[p];
        if (cand_pos[c] < 0 || ub[c] - lb[c] < 0.999999) continue;
        sel->arrays[0][p] = std::max(sel->arrays[0][p], imp_down[p]);
        sel->arrays[1][p] = std::max(sel->arrays[1][p], imp_up[p]);
    }
    return 0;
}

int branch_full_strong(BranchSelection *sel, int *abandoned) {
    *abandoned = 0;
    if (!sel->has_basis || sel->lp_model == nullptr || sel->C <= 1) return 0;
    {
        int32_t outcome = NODE_SB_PREPARE_READY;
        KSM_TRY(node_strong_branch_prepare(sel->node, sel->lp_model, &outcome, 0, sel->work));
        if (outcome == NODE_SB_PREPARE_INFEASIBLE) {
            sel->C = -1;
            return 0;
        }
        if (outcome == NODE_SB_PREPARE_CHANGED) {
            KSM_TRY(branch_selection_reset(sel));
            if (sel->C <= 1) return 0;
        } else if (outcome == NODE_SB_PREPARE_NO_FRESH_FACTOR ||
                   outcome == NODE_SB_PREPARE_OTHER) {
            sel->C = sel->F;
            return 0;
        }
    }
    const int32_t C = sel->C;
    double *down = sel->arrays[2], *up = sel->arrays[3];
    int32_t chosen = -1;
    for (int32_t p = 0; p < C && chosen < 0; p++) {
        double d = kNotEvaluated, u = kNotEvaluated;
        KSM_TRY(one_pivot_bounds(sel, sel->cols[p], &d, &u));
        work_counter_charge(sel->work, 7.0);
        down[p] = std::max(d, sel->z0);
        up[p] = std::max(u, sel->z0);
        if (down[p] > sel->zstar || up[p] > sel->zstar) chosen = p;
        if (p % 10 == 0 && check_limits(sel->env, sel->work) != 0) {
            // The final choice decides with the list as it stands.
            *abandoned = 1;
            return 0;
        }
    }
    if (chosen < 0) {
        // By one-pivot score, largest first.
        Env *env = sel->env;
        EnvArray<double> score;
        EnvArray<int32_t> order, cols;
        EnvArray<double> moved;
        KSM_TRY(score.reserve(env, C));
        KSM_TRY(order.reserve(env, C));
        KSM_TRY(cols.reserve(env, C));
        KSM_TRY(moved.reserve(env, C));
        for (int32_t p = 0; p < C; p++) {
            score[p] = bound_score(sel, down[p], up[p]);
            order[p] = p;
        }
        sort_dbl_desc_int(C, score.data(), order.data());
        for (int32_t p = 0; p < C; p++) cols[p] = sel->cols[order[p]];
        for (int32_t p = 0; p < C; p++) sel->cols[p] = cols[p];
        for (int k = 0; k < 4; k++) {
            for (int32_t p = 0; p < C; p++) moved[p] = sel->arrays[k][order[p]];
            for (int32_t p = 0; p < C; p++) sel->arrays[k][p] = moved[p];
        }
        double best = -1e100;
        int32_t best_pos = 0;
        for (int32_t p = 0; p < C; p++) {
            const double s = bound_score(sel, down[p], up[p]);
            if (s > best + 1e-10) {
                best = s;
                best_pos = p;
            }
        }
        {
            EnvArray<double> sd, su;
            KSM_TRY(sd.reserve(env, 20));
            KSM_TRY(su.reserve(env, 20));
            for (int32_t start = 0;
                 start < C && chosen < 0 && child_solves_usable(sel) && node_lp_ready(sel->lp_model);) {
                const int32_t count = std::min<int32_t>(20, C - start);
                double iterations = 0.0;
                const NodeStrongBranchCall call{sel->lp_model, nullptr, root_orbits(sel), count,
                                                sel->cols + start, 1,
                                                sel->search->header.model->data->lin.vtype,
                                                1e100, kHuge, sd.data(), su.data()};
                KSM_TRY(node_strong_branch(&call, &iterations, sel->work));
                bool changed = false;
                for (int32_t k = 0; k < count && chosen < 0; k++) {
                    const int32_t p = start + k;
                    down[p] = std::max(down[p], sd[k]);
                    up[p] = std::max(up[p], su[k]);
                    if (down[p] > sel->zstar || up[p] > sel->zstar) {
                        chosen = p;
                        break;
                    }
                    const double s = bound_score(sel, down[p], up[p]);
                    if (s > best + 1e-10) {
                        best = s;
                        best_pos = p;
                        changed = true;
                    }
                }
                if (!changed) break;
                start += count;
            }
        }
        if (chosen < 0) chosen = best_pos;
    }
    for (int32_t p = 0; p < sel->F; p++) {
        sel->arrays[0][p] = p < C ? down[p] - sel->z0 : 0.0;
        sel->arrays[1][p] = p < C ? up[p] - sel->z0 : 0.0;
    }
    sel->lp->estimates_ready = 1;
    branch_selection_move(sel, chosen, 0);
    sel->C = 1;
    return 0;
}

// The choice of how a fractional node is branched.  The node's candidates
// sit in one list that each stage reorders, survivors to the front, while
// the working count C shrinks: the reliability stage (strong branching of
// the candidates whose pseudocosts are not yet trustworthy, in
// branch_reliability.cpp), the pre-filters (priorities, moderate values,
// integer columns, tight rows), then by VarBranch the level passes
// (pseudocost, dual and inference scores and the Gomory and range
// filters at three levels of strictness) or full strong branching, and
// the final choice.  Per list position the relaxation result holds the
// down and up gain estimates and the down and up child bounds, which move
// with their candidate.  The violated SOS of the node run through the
// same passes beside the columns; one that outscores every column is
// branched on.
//
// Set branchings, row pairs, spatial choices and the implied-integer
// filter need analyses the search does not make yet (branching sets,
// counts of set-partitioning and set-packing rows, function constraints,
// implied-integer types); their steps have nothing to read here.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/branch_estimates.h"
#include "mip/branching/branch_selection.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/pseudocost.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/lp_solution.h"

namespace {

int32_t nonnegative(int32_t n) { return n > 0 ? n : 0; }

// Keeps, in order, the first count positions for which keep(position)
// holds (positions as they were before the call), moving them to the
// front; returns how many were kept.
template <typename Keep>
int32_t keep_front(BranchSelection *sel, int32_t count, Keep keep) {
    int32_t kept = 0;
    for (int32_t p = 0; p < count; p++)
        if (keep(p)) branch_selection_move(sel, p, kept++);
    work_counter_charge(sel->work, 10.0 * kept + count);
    return kept;
}

// The same for the SOS list.
template <typename Keep>
int32_t keep_front_sos(BranchSelection *sel, int32_t count, Keep keep) {
    int32_t kept = 0;
    for (int32_t k = 0; k < count; k++)
        if (keep(k)) sel->sos[kept++] = sel->sos[k];
    work_counter_charge(sel->work, 10.0 * kept + count);
    return kept;
}

const MipSearch *root_search(const MipSearch *search) {
    return search->links.root != nullptr ? search->links.root : search;
}

// The keep factors of the filter passes by level.
double level_factor(int32_t level) {
    return level == 2 ? 0.7 : level == 1 ? 0.98 : 0.9999999999;
}
double inference_factor(int32_t level) {
    return level == 2 ? 0.7 : level == 1 ? 0.9 : 0.9999999999;
}

double fractional_part(double v) { return v - std::floor(v); }


double sos_ratio(const BranchSelection *sel) { return sel->env->pv.KEST_PAR_SOSBRRAT; }

// The all-rows flag of the dual estimates (the activity mode): an
// objective that cannot guide them, or a root bound that has not moved.
int32_t dual_all_rows_flag(const MipSearch *search) {
    const double g = search->objective.objective_step;
    if (g == -1e100) return 1;
    const double pool_best = mip_pool_best_obj(search);
    if (g > 0.0 && std::fabs(g - (pool_best - search->root.root_bound)) < 1e-6) return 1;
    const MipSearch *root = root_search(search);
    if (pool_best >= 1e100 && std::fabs(root->root.root_lp_obj) < 1e-8 &&
        std::fabs(mip_objective_bound(search, 0)) < 1e-8)
        return 1;
    if (search->root.root_bound_copy - root->root.root_lp_obj <= 1e-8) return 1;
    return 0;
}

// The score of the candidate at position p from its estimates.
double candidate_score(const BranchSelection *sel, int32_t p) {
    return strong_branch_score(sel->arrays[0][p], sel->arrays[1][p]);
}

// Keeps the candidates (scores cand[0..C-1]) and SOS (scores sos[0..S-1])
// whose score is at least best times the factor, less 2e-8.
void filter_by_scores(BranchSelection *sel, const double *cand, const double *sos, double best,
                      double factor) {
    const double threshold = best * factor - 2e-8;
    if (sel->C > 0) sel->C = keep_front(sel, sel->C, [&](int32_t p) { return cand[p] >= threshold; });
    if (sel->S > 0)
        sel->S = keep_front_sos(sel, sel->S, [&](int32_t k) { return sos[k] >= threshold; });
}

// The pseudocost stage of one level pass (the branching sets of the
// search are not made yet, so no set is chosen here).
int pseudocost_stage(BranchSelection *sel, int32_t level, EnvArray<double> &cand,
                     EnvArray<double> &sos_scores) {
    MipSearch *search = sel->search;
    const PseudocostTable *pc = branch_pseudocost_table(search, sel->worker, PSEUDOCOST_OBJECTIVE);
    double t = 0.0;
    if (root_search(search)->restarts.tree_restarts == 0)
        t = sel->zstar >= 5e99 ? std::fabs(sel->z0) * 1e-4 + 1e-4 : (sel->zstar - sel->z0) * 0.01;
    double max_down = -1e100, max_up = -1e100, best = -1e100;
    for (int32_t p = 0; p < sel->C; p++) {
        max_down = std::max(max_down, sel->arrays[0][p]);
        max_up = std::max(max_up, sel->arrays[1][p]);
        cand[p] = candidate_score(sel, p);
        best = std::max(best, cand[p]);
    }
    work_counter_charge(sel->work, 2.0 * (sel->C + sel->S));
    const ModelData *data = search->header.model->data;
    const double tol = sel->env->pv.IntFeasTol;
    for (int32_t k = 0; k < sel->S; k++) {
        double left = 0.0, right = 0.0;
        if (pc != nullptr)
            sos_branch_pseudocost_sums(sel->worker, sel->sos[k], data, tol, sel->x, pc, &left,
                                       &right);
        max_down = std::max(max_down, left);
        max_up = std::max(max_up, right);
        const double score = strong_branch_score(right, left) * sos_ratio(sel);
        sos_scores[k] = score;
        if (score > best) {
            if (score > best + 1e-10) {
                sel->C = 0;
                t = 0.0;
            }
            best = score;
        }
    }
    const bool down_over = max_down > t, up_over = max_up > t;
    if (down_over && up_over) {
        filter_by_scores(sel, cand.data(), sos_scores.data(), best, level_factor(level));
    } else if (down_over != up_over) {
        // One direction carries no signal: each estimate is combined with
        // the dual estimate of the same move.
        auto mix = [](double e, double p) {
            return std::sqrt((std::max(e, 1e-10) + 1e-5) * (std::max(p, 1e-10) + 1e-5)) - 1e-5;
        };
        best = -1e100;
        for (int32_t p = 0; p < sel->C; p++) {
            const int32_t j = sel->cols[p];
            const double f = fractional_part(sel->x[j]);
            double pd = 0.0, pu = 0.0;
            KSM_TRY(dual_pseudocost_estimate(sel->node, sel->relaxation, 0, j, f, 1.0 - f,
                                             &sel->dual_cache, &pd, &pu, sel->work));
            cand[p] = strong_branch_score(mix(sel->arrays[0][p], pd), mix(sel->arrays[1][p], pu));
            best = std::max(best, cand[p]);
        }
        work_counter_charge(sel->work, 9.0 * sel->C);
        for (int32_t k = 0; k < sel->S; k++) {
            double left = 0.0, right = 0.0, dl = 0.0, dr = 0.0;
            if (pc != nullptr)
                sos_branch_pseudocost_sums(sel->worker, sel->sos[k], data, tol, sel->x, pc, &left,
                                           &right);
            KSM_TRY(sos_branch_dual_sums(sel->node, sel->relaxation, 0, sel->sos[k],
                                         &sel->dual_cache, &dl, &dr, sel->work));
            sos_scores[k] = strong_branch_score(mix(right, dr), mix(left, dl)) * sos_ratio(sel);
            best = std::max(best, sos_scores[k]);
        }
        filter_by_scores(sel, cand.data(), sos_scores.data(), best, level_factor(level));
    }
    return 0;
}

// The dual stage of one level pass.
int dual_stage(BranchSelection *sel, int32_t level, EnvArray<double> &cand,
               EnvArray<double> &sos_scores) {
    NodeLpData *lp = sel->lp;
    if (sel->all_rows && level == 1) return 0;
    const bool fill = lp->estimates_ready == 0;
    double best = -1e100;
    const int32_t upto = fill ? std::max(sel->C, sel->F) : sel->C;
    for (int32_t p = 0; p < upto; p++) {
        const int32_t j = sel->cols[p];
        const double f = fractional_part(sel->x[j]);
        double d = 0.0, u = 0.0;
        KSM_TRY(dual_pseudocost_estimate(sel->node, sel->relaxation, sel->all_rows, j, f, 1.0 - f,
                                         &sel->dual_cache, &d, &u, sel->work));
        if (p < sel->C) {
            cand[p] = strong_branch_score(d, u);
            best = std::max(best, cand[p]);
        }
        if (fill) {
            sel->arrays[0][p] = d;
            sel->arrays[1][p] = u;
        }
    }
    if (fill) lp->estimates_ready = 1;
    for (int32_t k = 0; k < sel->S; k++) {
        double left = 0.0, right = 0.0;
        KSM_TRY(sos_branch_dual_sums(sel->node, sel->relaxation, sel->all_rows, sel->sos[k],
                                     &sel->dual_cache, &left, &right, sel->work));
        sos_scores[k] = strong_branch_score(right, left) * sos_ratio(sel);
        if (sos_scores[k] > best + 1e-10) sel->C = 0;
        best = std::max(best, sos_scores[k]);
    }
    filter_by_scores(sel, cand.data(), sos_scores.data(), best, level_factor(level));
    return 0;
}

// The inference filter: binaries whose propagation record is incomplete
// or whose value left the node's domain first, then by propagation score.
void inference_filter(BranchSelection *sel, int32_t level, EnvArray<double> &cand) {
    MipSearch *search = sel->search;
    const PseudocostTable *inf = branch_pseudocost_table(search, sel->worker, PSEUDOCOST_INFERENCE);
    const double *dlb = mip_node_domain_lb(search);
    const double *dub = mip_node_domain_ub(search);
    double best = -1e100;
    for (int32_t p = 0; p < sel->C; p++) {
        const int32_t j = sel->cols[p];
        if (!branch_column_is_binary(search, j)) {
            cand[p] = 0.0;
            continue;
        }
        const double v = sel->x[j];
        if (v < dlb[j] - 1e-6 || v > dub[j] + 1e-6 || inf == nullptr ||
            pseudocost_observed_both(inf, j) == 0) {
            cand[p] = 1e100;
        } else {
            double d = 0.0, u = 0.0;
            pseudocost_estimate(sel->worker, inf, nullptr, j, 0.5, &d, &u);
            cand[p] = strong_branch_score(d, u);
        }
        best = std::max(best, cand[p]);
    }
    work_counter_charge(sel->work, 6.0 * sel->C);
    if (best <= -1e100) return;  // no binary among them
    const double threshold = best * inference_factor(level) - 2e-8;
    sel->C = keep_front(sel, sel->C, [&](int32_t p) { return cand[p] >= threshold; });
}

// The 64-bit view of the Gomory score buffer that the orbit and range
// filters move along with the candidates.
int64_t *gomory_extra(BranchSelection *sel) {
    return sel->gomory_scores.empty() ? nullptr
                                      : reinterpret_cast<int64_t *>(sel->gomory_scores.data());
}

// The filters that close a level pass, for C > 1.
int closing_filters(BranchSelection *sel, int32_t level, EnvArray<double> &cand) {
    MipSearch *search = sel->search;
    MipNodeRecord *rec = sel->node->record;
    if (sel->env->pv.KEST_PAR_NODEPRE != 0) inference_filter(sel, level, cand);
    if (sel->C >= 2 && !rec->candidate_orbits.empty())
        KSM_TRY(branch_keep_largest_orbit(search->header.model->data->num_vars, sel->env, sel->lp,
                                          rec->candidate_orbits.data(), &sel->C, sel->cols,
                                          gomory_extra(sel), sel->work));
    if (sel->C >= 2 && sel->relaxation != nullptr)
        KSM_TRY(branch_gomory_filter(sel->node, sel->worker, sel->relaxation, &sel->C, sel->cols,
                                     &sel->gomory_scores, 0, level, sel->work));
    if (sel->C > 1)
        branch_keep_wide_range(search, sel->lp, sel->worker, &sel->C, sel->cols,
                               gomory_extra(sel), level, sel->work);
    return 0;
}

// The level passes L = 2, 1, 0.
int level_passes(BranchSelection *sel, int selection_only) {
    Env *env = sel->env;
    const int32_t n = std::max(sel->T, 1);
    EnvArray<double> cand, sos_scores;
    KSM_TRY(cand.reserve(env, n));
    KSM_TRY(sos_scores.reserve(env, std::max(sel->S, 1)));
    for (int32_t level = 2; level >= 0; level--) {
        if (sel->vb == 0 && sel->C >= 0 && sel->has_basis && sel->lp_model != nullptr &&
            sel->C + sel->S > 1)
            KSM_TRY(pseudocost_stage(sel, level, cand, sos_scores));
        if (selection_only) return 0;
        if (sel->C >= 0 && sel->lp_model != nullptr &&
            (sel->C + sel->S > 1 || (sel->C == 1 && sel->lp->estimates_ready == 0)))
            KSM_TRY(dual_stage(sel, level, cand, sos_scores));
        if (sel->C > 1) KSM_TRY(closing_filters(sel, level, cand));
    }
    return 0;
}

// The pre-filters, each while at least two candidates are in play.
int pre_filters(BranchSelection *sel) {
    MipSearch *search = sel->search;
    const int32_t *priority = search->takeovers.branch_priority.empty()
                                  ? nullptr
                                  : search->takeovers.branch_priority.data();
    if (sel->C >= 2 && priority != nullptr) {
        int32_t best = -2000000000;
        for (int32_t p = 0; p < sel->C; p++) best = std::max(best, priority[sel->cols[p]]);
        sel->C = keep_front(sel, sel->C, [&](int32_t p) { return priority[sel->cols[p]] == best; });
    }
    if (sel->C >= 2) {
        int32_t moderate = 0;
        for (int32_t p = 0; p < sel->C; p++)
            if (std::fabs(sel->x[sel->cols[p]]) <= 1e6) moderate++;
        if (moderate > 0)
            sel->C = keep_front(sel, sel->C,
                                [&](int32_t p) { return std::fabs(sel->x[sel->cols[p]]) <= 1e6; });
    }
    // Integer columns that are integral by implication: the search does
    // not type them yet.
    if (sel->C >= 2 && search->root.set_partitioning)
        KSM_TRY(branch_keep_tight_row_candidates(sel->node->record, &sel->C, sel->cols, sel->work));
    return 0;
}

int32_t sos_kind(const BranchSelection *sel, int32_t s) {
    return sel->search->header.model->data->sos.type[s] == 2 ? BRANCH_SOS2 : BRANCH_SOS1;
}

// The most fractional of the first C candidates to position 0.
void most_fractional(BranchSelection *sel) {
    int32_t chosen = 0;
    double best = -1.0;
    for (int32_t p = 0; p < sel->C; p++) {
        const double f = fractional_part(sel->x[sel->cols[p]]);
        const double frac = std::min(f, 1.0 - f);
        if (frac > best) {
            best = frac;
            chosen = p;
        }
    }
    if (sel->lp->estimates_ready == 0)
        branch_candidate_estimates(sel->node, sel->worker, sel->F, sel->cols, sel->work);
    branch_selection_move(sel, chosen, 0);
    sel->C = 1;
}

struct Outputs {
    int32_t *index, *row1, *row2, *kind;
    double *bounds;
};

// The final choice.  0 or an error code.
int final_choice(BranchSelection *sel, const Outputs &out) {
    NodeLpData *lp = sel->lp;
    if (sel->C > 0 && lp->estimates_ready == 0)
        branch_candidate_estimates(sel->node, sel->worker, sel->C, sel->cols, sel->work);
    if (sel->C >= 0 && sel->S > 0) {
        const int32_t s = sel->sos[0];
        *out.index = s;
        *out.kind = sos_kind(sel, s);
        sel->C = 0;
        return 0;
    }
    if (sel->C >= 2 && sel->vb != 2 && sel->relaxation != nullptr)
        KSM_TRY(branch_gomory_filter(sel->node, sel->worker, sel->relaxation, &sel->C, sel->cols,
                                     &sel->gomory_scores, 1, 0, sel->work));
    if (sel->C >= 2) most_fractional(sel);
    // A row-pair branching needs the search's counts of set-partitioning
    // and set-packing rows, which it does not keep yet.
    if (sel->C == 1) {
        const int32_t j = sel->cols[0];
        // A candidate of huge value stays a column branching, but the node
        // keeps its state.
        if (sel->pstar < 0 && std::fabs(sel->x[j]) > 1e6) sel->C = 0;
        *out.index = j;
        *out.kind = BRANCH_COLUMN;
        out.bounds[0] = sel->arrays[2][0];
        out.bounds[1] = sel->arrays[3][0];
        if (sel->pstar < 0 && sel->relaxation != nullptr && sel->relaxation->lp_model != nullptr)
            KSM_TRY(branch_one_pivot_fixing(&sel->node, sel->relaxation, j, out.bounds, sel->work));
        return 0;
    }
    if (sel->C == 0 && nonnegative(lp->violated_sos_count) > 0) {
        int32_t kind = BRANCH_NONE;
        const int32_t s = branch_sos_violated_at_point(sel->search, lp, &kind);
        if (s >= 0) {
            *out.index = s;
            *out.kind = kind;
        }
    }
    return 0;
}

int run_selection(BranchSelection *sel, const Outputs &out, int selection_only) {
    // Reliability stage.
    if (sel->vb == 0 && sel->has_basis && sel->lp_model != nullptr &&
        sel->F + nonnegative(sel->lp->sos_candidate_count) > 0) {
        KSM_TRY(branch_reliability_stage(sel));
    }
    if (sel->C < 0) return 0;
    // Pre-filters.
    if (sel->pstar >= 0) {
        branch_selection_move(sel, sel->pstar, 0);
        sel->C = 1;
    } else {
        sel->S = nonnegative(sel->lp->violated_sos_count);
        KSM_TRY(pre_filters(sel));
    }
    if (sel->vb == 0 || sel->vb == 1) {
        KSM_TRY(level_passes(sel, selection_only));
    } else if (sel->vb == 3) {
        int abandoned = 0;
        KSM_TRY(branch_full_strong(sel, &abandoned));
        if (abandoned) sel->S = nonnegative(sel->lp->violated_sos_count);
    }
    if (selection_only || sel->C < 0) return 0;
    return final_choice(sel, out);
}

}  // namespace

void branch_selection_move(BranchSelection *sel, int32_t from, int32_t to) {
    if (from == to) return;
    const int32_t c = sel->cols[from];
    double values[4];
    for (int k = 0; k < 4; k++) values[k] = sel->arrays[k][from];
    for (int32_t p = from; p > to; p--) {
        sel->cols[p] = sel->cols[p - 1];
        for (int k = 0; k < 4; k++) sel->arrays[k][p] = sel->arrays[k][p - 1];
    }
    sel->cols[to] = c;
    for (int k = 0; k < 4; k++) sel->arrays[k][to] = values[k];
}

bool branch_column_is_binary(const MipSearch *search, int32_t j) {
    const ModelData *d = search->header.model->data;
    if (j < 0 || j >= d->num_vars) return false;
    const char t = d->lin.vtype[j];
    if (t == 'B') return true;
    return t != 'C' && d->lin.lb[j] >= 0.0 && d->lin.ub[j] <= 1.0;
}

int branch_selection_reset(BranchSelection *sel) {
    NodeLpData *lp = sel->lp;
    sel->x = lp->x;
    sel->z0 = sel->node->record->lp_objective;
    sel->F = nonnegative(lp->fractional_count);
    sel->T = sel->F + nonnegative(lp->sos_candidate_count) +
             nonnegative(lp->bilinear_candidate_count) + nonnegative(lp->nlfunc_candidate_count);
    const int32_t cap = sel->T > 0 ? sel->T : 1;
    if (lp->cand_capacity < cap || lp->cand_block.empty()) {
        KSM_TRY(lp->cand_block.resize(sel->env, 4 * static_cast<int64_t>(cap)));
        lp->cand_capacity = cap;
    }
    double *block = lp->cand_block.data();
    lp->cand_down_est = block;
    lp->cand_up_est = block + lp->cand_capacity;
    lp->cand_down_bound = block + 2 * static_cast<int64_t>(lp->cand_capacity);
    lp->cand_up_bound = block + 3 * static_cast<int64_t>(lp->cand_capacity);
    for (int32_t p = 0; p < sel->T; p++) {
        lp->cand_down_est[p] = 0.0;
        lp->cand_up_est[p] = 0.0;
        lp->cand_down_bound[p] = sel->z0;
        lp->cand_up_bound[p] = sel->z0;
    }
    lp->estimates_ready = 0;
    sel->cols = lp->candidates.data();
    sel->arrays[0] = lp->cand_down_est;
    sel->arrays[1] = lp->cand_up_est;
    sel->arrays[2] = lp->cand_down_bound;
    sel->arrays[3] = lp->cand_up_bound;
    sel->C = sel->F;
    const int32_t nsos = nonnegative(lp->violated_sos_count);
    KSM_TRY(sel->sos.reserve(sel->env, std::max(nsos, 1)));
    for (int32_t k = 0; k < nsos; k++) sel->sos[k] = lp->violated_sos[k];
    sel->S = nsos;
    sel->gomory_scores.reset();
    work_counter_charge(sel->work, 2.0 * sel->T);
    return 0;
}

int select_branching(MipNode **node_handle, MipWorker *worker, NodeRelaxation *relaxation,
                     int32_t *out_index, int32_t *out_row1, int32_t *out_row2, int32_t *out_kind,
                     double out_child_bounds[2], int selection_only, double sb_work_limit,
                     WorkCounter *work) {
    *out_index = *out_row1 = *out_row2 = *out_kind = -1;
    out_child_bounds[0] = out_child_bounds[1] = -1.0;
    MipNode *node = *node_handle;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    NodeLpData *lp = rec->lp_data;
    const int32_t var_branch = search->settings.strategy.var_branch;
    const int32_t vb = var_branch == -1 ? (search->heuristics.quick_dive ? 1 : 0) : var_branch;
    // Mode gate: of the selection-only call only the reliability and the
    // pseudocost stages have effects, and only under VarBranch 0 with a
    // solved relaxation to branch from.
    Model *lp_model = relaxation != nullptr ? relaxation->lp_model : nullptr;
    const int has_basis = lp_model != nullptr && lp_has_basis_info(lp_model) != 0;
    if (selection_only && (vb != 0 || !has_basis)) return 0;
    if (lp == nullptr || lp->x == nullptr) return 0;  // no relaxation point to choose from
    BranchSelection sel;
    sel.node = node;
    sel.worker = worker;
    sel.relaxation = relaxation;
    sel.search = search;
    sel.lp = lp;
    sel.env = search->header.env;
    sel.lp_model = lp_model;
    sel.has_basis = has_basis;
    sel.vb = vb;
    sel.sb_work_limit = sb_work_limit;
    sel.work = work;
    const double incumbent = mip_incumbent_obj(search);
    sel.zstar = incumbent >= 5e99 ? 5e99 : incumbent;
    sel.all_rows = dual_all_rows_flag(search);
    PseudocostTable *pc = branch_pseudocost_table(search, worker, PSEUDOCOST_OBJECTIVE);
    if (pc != nullptr) {
        sel.saved_reliability = pc->reliability;
        sel.saved_sb_mode = pc->sb_mode;
    }
    int rc = branch_selection_reset(&sel);
    const Outputs out{out_index, out_row1, out_row2, out_kind, out_child_bounds};
    if (rc == 0) rc = run_selection(&sel, out, selection_only);
    // Exit: the table's settings as they were, the node's state by C, the
    // bound arrays detached (the estimates stay for the child creation and
    // the node estimate).
    if (pc != nullptr) {
        pc->reliability = sel.saved_reliability;
        pc->sb_mode = sel.saved_sb_mode;
    }
    if (rc != 0) {
        *node_handle = sel.node;
        lp->cand_down_bound = lp->cand_up_bound = nullptr;
        return rc;
    }
    *node_handle = sel.node;
    if (!selection_only) {
        if (sel.C < 0) *out_index = -1;
        mip_node_estimate(sel.node);
    }
    if (sel.C == -1) mip_node_set_state(sel.node, NODE_INFEASIBLE);
    if (sel.C == -2) mip_node_set_state(sel.node, NODE_INTEGRAL);
    lp->cand_down_bound = nullptr;
    lp->cand_up_bound = nullptr;
    return 0;
}

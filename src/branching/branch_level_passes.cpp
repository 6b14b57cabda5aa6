// The level passes of the pseudocost rules (VarBranch 0, pseudo reduced
// costs, and 1, pseudo shadow prices): at the levels L = 2, 1, 0 of
// decreasing strictness, the pseudocost scores (VarBranch 0 only; they may
// choose one of the search's branching sets, or a SOS scoring above it),
// the dual scores, then the inference, orbit, Gomory and range filters
// keep the best candidates and SOS at the front of the selection's lists.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/branch_estimates.h"
#include "mip/branching/branch_selection.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/pseudocost.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "branching/branch_rules.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The keep factors of the filter passes by level.
double level_factor(int32_t level) {
    return level == 2 ? 0.7 : level == 1 ? 0.98 : 0.9999999999;
}
double inference_factor(int32_t level) {
    return level == 2 ? 0.7 : level == 1 ? 0.9 : 0.9999999999;
}

double fractional_part(double v) { return v - std::floor(v); }

double sos_ratio(const BranchSelection *sel) { return sel->env->pv.KEST_PAR_SOSBRRAT; }

// The score of the candidate at position p from its estimates.
double candidate_score(const BranchSelection *sel, int32_t p) {
    return strong_branch_score(sel->arrays[0][p], sel->arrays[1][p]);
}

// Keeps the candidates (scores cand[0..C-1]) and SOS (scores sos[0..S-1])
// whose score is at least best times the factor, less 2e-8.
void filter_by_scores(BranchSelection *sel, const double *cand, const double *sos, double best,
                      double factor) {
    const double threshold = best * factor - 2e-8;
    if (sel->C > 0)
        sel->C =
            branch_selection_keep(sel, sel->C, [&](int32_t p) { return cand[p] >= threshold; });
    if (sel->S > 0)
        sel->S =
            branch_selection_keep_sos(sel, sel->S, [&](int32_t k) { return sos[k] >= threshold; });
}

// The best of the search's branching sets at the point: a set whose
// members from the first to the last nonzero one (at least two of them
// nonzero) split in two halves, scored by the down pseudocosts of the
// halves' nonzero members (a small constant for the others).  -1 when no
// set scores above 0; *score its score.
int32_t best_branching_set(BranchSelection *sel, const PseudocostTable *pc, double *score) {
    const MipModelAnalysis &an = sel->search->analysis;
    const double tol = sel->env->pv.IntFeasTol;
    int32_t chosen = -1;
    double best = 0.0;
    for (int32_t k = 0; k < an.ordered_set_count; k++) {
        const int32_t *members = an.ordered_set_members.data() + an.ordered_set_begin[k];
        const int32_t n = an.ordered_set_begin[k + 1] - an.ordered_set_begin[k];
        int32_t s = -1, e = -1;
        for (int32_t q = 0; q < n; q++)
            if (std::fabs(sel->x[members[q]]) > tol) {
                if (s < 0) s = q;
                e = q + 1;
            }
        work_counter_charge(sel->work, n);
        if (s < 0 || e - s < 2) continue;
        const int32_t m = (s + e) / 2;
        double left = 0.0, right = 0.0;
        for (int32_t q = s; q < e; q++) {
            const int32_t j = members[q];
            double term = 3e-6;
            if (sel->x[j] > tol) {
                double d = 0.0, u = 0.0;
                if (pc != nullptr) pseudocost_estimate(sel->worker, pc, nullptr, j, sel->x[j], &d, &u);
                term = std::max(d, 1e-5);
            }
            (q < m ? left : right) += term;
        }
        work_counter_charge(sel->work, 2.0 * (e - s));
        const double set_score = strong_branch_score(right, left);
        if (set_score > best) {
            best = set_score;
            chosen = k;
        }
    }
    *score = best;
    return chosen;
}

// The pseudocost stage of one level pass.  A branching set of the search,
// or a SOS that scores above it, may become the choice (*index and *kind;
// -1 and BRANCH_NONE when nothing was chosen); otherwise the candidates
// and SOS are filtered by their scores.
int pseudocost_stage(BranchSelection *sel, int32_t level, EnvArray<double> &cand,
                     EnvArray<double> &sos_scores, int32_t *index, int32_t *kind) {
    *index = -1;
    *kind = BRANCH_NONE;
    MipSearch *search = sel->search;
    const PseudocostTable *pc = branch_pseudocost_table(search, sel->worker, PSEUDOCOST_OBJECTIVE);
    double best = -1e100, set_score = 0.0;
    const int32_t set = best_branching_set(sel, pc, &set_score);
    if (set >= 0) {
        *index = set;
        *kind = BRANCH_SET;
        best = set_score;
    }
    double t = 0.0;
    if (mip_root_search(search)->restarts.tree_restarts == 0)
        t = sel->zstar >= 5e99 ? std::fabs(sel->z0) * 1e-4 + 1e-4 : (sel->zstar - sel->z0) * 0.01;
    double max_down = -1e100, max_up = -1e100;
    if (set < 0) {
        for (int32_t p = 0; p < sel->C; p++) {
            max_down = std::max(max_down, sel->arrays[0][p]);
            max_up = std::max(max_up, sel->arrays[1][p]);
            cand[p] = candidate_score(sel, p);
            best = std::max(best, cand[p]);
        }
        work_counter_charge(sel->work, 2.0 * sel->C);
    }
    work_counter_charge(sel->work, 2.0 * sel->S);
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
            // A SOS that scores above the chosen set replaces it.
            if (*kind == BRANCH_SET || *kind == BRANCH_SOS1 || *kind == BRANCH_SOS2) {
                *index = sel->sos[k];
                *kind = data->sos.type[sel->sos[k]] == 2 ? BRANCH_SOS2 : BRANCH_SOS1;
            }
            best = score;
        }
    }
    if (*kind != BRANCH_NONE) return 0;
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
    sel->C = branch_selection_keep(sel, sel->C, [&](int32_t p) { return cand[p] >= threshold; });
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
    // The orbits orbital fixing found at the node.
    if (sel->C >= 2 && !rec->orbit_fixings.empty())
        KSM_TRY(branch_keep_largest_orbit(search->header.model->data->num_vars, sel->env, sel->lp,
                                          rec->orbit_fixings.data(), &sel->C, sel->cols,
                                          gomory_extra(sel), sel->work));
    if (sel->C >= 2 && sel->relaxation != nullptr)
        KSM_TRY(branch_gomory_filter(sel->node, sel->worker, sel->relaxation, &sel->C, sel->cols,
                                     &sel->gomory_scores, 0, level, sel->work));
    if (sel->C > 1)
        branch_keep_wide_range(search, sel->lp, sel->worker, &sel->C, sel->cols,
                               gomory_extra(sel), level, sel->work);
    return 0;
}

}  // namespace

int branch_level_passes(BranchSelection *sel) {
    const int selection_only = sel->selection_only;
    Env *env = sel->env;
    const int32_t n = std::max(sel->T, 1);
    EnvArray<double> cand, sos_scores;
    KSM_TRY(cand.reserve(env, n));
    KSM_TRY(sos_scores.reserve(env, std::max(sel->S, 1)));
    for (int32_t level = 2; level >= 0; level--) {
        int32_t index = -1, kind = BRANCH_NONE;
        if (sel->vb == 0 && sel->C >= 0 && sel->has_basis && sel->lp_model != nullptr &&
            sel->C + sel->S > 1)
            KSM_TRY(pseudocost_stage(sel, level, cand, sos_scores, &index, &kind));
        if (selection_only) return 0;
        // A set or SOS chosen by its pseudocosts is the branching.
        if (kind != BRANCH_NONE) {
            *sel->out.index = index;
            *sel->out.kind = kind;
            sel->C = 0;
            return 0;
        }
        if (sel->C >= 0 && sel->lp_model != nullptr &&
            (sel->C + sel->S > 1 || (sel->C == 1 && sel->lp->estimates_ready == 0)))
            KSM_TRY(dual_stage(sel, level, cand, sos_scores));
        if (sel->C > 1) KSM_TRY(closing_filters(sel, level, cand));
    }
    return 0;
}

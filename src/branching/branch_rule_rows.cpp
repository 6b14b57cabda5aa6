// The library's branching rules, one row of the branching plugin table
// each, which the funnel (select_branching) asks at its steps:
//
//   before the pre-filters  reliability (VarBranch 0): strong branching of
//                           the candidates whose pseudocosts are not yet
//                           trustworthy;
//   after the pre-filters   pseudo reduced costs (VarBranch 0) and pseudo
//                           shadow prices (1): the level passes, which may
//                           choose a branching set or SOS; strong
//                           branching (3) of every candidate left;
//   the final choice        a violated SOS still in play; the Gomory scores
//                           (all but VarBranch 2, maximum infeasibility);
//                           the most fractional candidate; a SOS violated
//                           at the point when no candidate is left;
//   the spatial step        the split of a column's domain, for a node
//                           whose relaxation violates product-term rows or
//                           function constraints (branch_spatial.cpp).
//
// The rows of one step run in priority order, ties in table order; the
// priorities reproduce the funnel's fixed order.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/branch_estimates.h"
#include "mip/branching/branch_selection.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "mip/search/plugin_tables.h"
#include "model/model.h"
#include "branching/branch_rules.h"
#include "branching/branch_spatial.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

int32_t nonnegative(int32_t n) { return n > 0 ? n : 0; }

double fractional_part(double v) { return v - std::floor(v); }

// What a rule that narrows the candidates did to the node: proved it
// infeasible (C -1), left nothing to branch on (C -2) or fixed a side of a
// candidate (pstar), or only reordered the candidates.
PluginOutcome narrowing_outcome(const BranchSelection *sel) {
    if (sel->C == -1) return PLUGIN_CUTOFF;
    if (sel->C == -2 || sel->pstar >= 0) return PLUGIN_REDUCED_DOMAIN;
    return PLUGIN_FOUND_NOTHING;
}

int reliability_exec(BranchingPlugin *, const BranchingCall *call, PluginOutcome *outcome,
                     WorkCounter *) {
    BranchSelection *sel = call->selection;
    *outcome = PLUGIN_DID_NOT_RUN;
    if (sel == nullptr || !sel->has_basis || sel->lp_model == nullptr ||
        sel->F + nonnegative(sel->lp->sos_candidate_count) <= 0)
        return 0;
    KSM_TRY(branch_reliability_stage(sel));
    *outcome = narrowing_outcome(sel);
    return 0;
}

int level_passes_exec(BranchingPlugin *, const BranchingCall *call, PluginOutcome *outcome,
                      WorkCounter *) {
    BranchSelection *sel = call->selection;
    *outcome = PLUGIN_DID_NOT_RUN;
    if (sel == nullptr) return 0;
    KSM_TRY(branch_level_passes(sel));
    *outcome = *sel->out.kind != BRANCH_NONE ? PLUGIN_BRANCHED : narrowing_outcome(sel);
    return 0;
}

// Strong branching of every candidate in play; when a resource limit
// ended it the SOS of the node are back in play for the final choice.
int full_strong_exec(BranchingPlugin *, const BranchingCall *call, PluginOutcome *outcome,
                     WorkCounter *) {
    BranchSelection *sel = call->selection;
    *outcome = PLUGIN_DID_NOT_RUN;
    if (sel == nullptr) return 0;
    int abandoned = 0;
    KSM_TRY(branch_full_strong(sel, &abandoned));
    if (abandoned) sel->S = nonnegative(sel->lp->violated_sos_count);
    *outcome = narrowing_outcome(sel);
    return 0;
}

int32_t sos_kind(const BranchSelection *sel, int32_t s) {
    return sel->search->header.model->data->sos.type[s] == 2 ? BRANCH_SOS2 : BRANCH_SOS1;
}

// A SOS that came through the passes in play is branched on (the front
// one), before any column.
int sos_in_play_exec(BranchingPlugin *, const BranchingCall *call, PluginOutcome *outcome,
                     WorkCounter *) {
    BranchSelection *sel = call->selection;
    *outcome = PLUGIN_DID_NOT_RUN;
    if (sel == nullptr || sel->C < 0 || sel->S <= 0) return 0;
    const int32_t s = sel->sos[0];
    *sel->out.index = s;
    *sel->out.kind = sos_kind(sel, s);
    sel->C = 0;
    *outcome = PLUGIN_BRANCHED;
    return 0;
}

// The final Gomory filter over two or more candidates.
int gomory_scores_exec(BranchingPlugin *, const BranchingCall *call, PluginOutcome *outcome,
                       WorkCounter *) {
    BranchSelection *sel = call->selection;
    *outcome = PLUGIN_DID_NOT_RUN;
    if (sel == nullptr || sel->C < 2 || sel->relaxation == nullptr) return 0;
    KSM_TRY(branch_gomory_filter(sel->node, sel->worker, sel->relaxation, &sel->C, sel->cols,
                                 &sel->gomory_scores, 1, 0, sel->work));
    *outcome = PLUGIN_FOUND_NOTHING;
    return 0;
}

// The most fractional of two or more candidates to the front, the first
// on ties; the funnel branches on it.
int most_fractional_exec(BranchingPlugin *, const BranchingCall *call, PluginOutcome *outcome,
                         WorkCounter *) {
    BranchSelection *sel = call->selection;
    *outcome = PLUGIN_DID_NOT_RUN;
    if (sel == nullptr || sel->C < 2) return 0;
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
    *outcome = PLUGIN_BRANCHED;
    return 0;
}

// With no candidate left, a SOS that the relaxation point violates.
int violated_sos_exec(BranchingPlugin *, const BranchingCall *call, PluginOutcome *outcome,
                      WorkCounter *) {
    BranchSelection *sel = call->selection;
    *outcome = PLUGIN_DID_NOT_RUN;
    if (sel == nullptr || sel->C != 0 || nonnegative(sel->lp->violated_sos_count) <= 0) return 0;
    *outcome = PLUGIN_FOUND_NOTHING;
    int32_t kind = BRANCH_NONE;
    const int32_t s = branch_sos_violated_at_point(sel->search, sel->lp, &kind);
    if (s >= 0) {
        *sel->out.index = s;
        *sel->out.kind = kind;
        *outcome = PLUGIN_BRANCHED;
    }
    return 0;
}

// A split of a column's domain for a node whose relaxation violates
// product-term rows or function constraints.
int spatial_exec(BranchingPlugin *, const BranchingCall *call, PluginOutcome *outcome,
                 WorkCounter *) {
    BranchSelection *sel = call->selection;
    *outcome = PLUGIN_DID_NOT_RUN;
    if (sel == nullptr) return 0;
    int32_t column = -1, kind = BRANCH_NONE;
    KSM_TRY(spatial_branch_select(sel->search->header.model, &sel->node, sel->relaxation,
                                  sel->worker, &sel->C, &column, &kind, sel->work));
    *outcome = PLUGIN_FOUND_NOTHING;
    if (sel->C < 0) {
        *outcome = PLUGIN_CUTOFF;
    } else if (kind == BRANCH_SPATIAL && column >= 0) {
        *sel->out.index = column;
        *sel->out.kind = BRANCH_SPATIAL;
        *outcome = PLUGIN_BRANCHED;
    }
    return 0;
}

constexpr PluginSchedule every_node(int32_t priority) { return {priority, 1, 0, -1}; }

constexpr uint32_t NOT_MAX_INFEASIBILITY =
    var_branch_bit(0) | var_branch_bit(1) | var_branch_bit(3);

const BranchingPlugin ROWS[] = {
    {"reliability", BRANCHING_STEP_PREPARE, var_branch_bit(0), every_node(0), reliability_exec,
     nullptr, nullptr},
    {"pseudo reduced cost", BRANCHING_STEP_SCORE, var_branch_bit(0), every_node(0),
     level_passes_exec, nullptr, nullptr},
    {"pseudo shadow price", BRANCHING_STEP_SCORE, var_branch_bit(1), every_node(0),
     level_passes_exec, nullptr, nullptr},
    {"strong", BRANCHING_STEP_SCORE, var_branch_bit(3), every_node(0), full_strong_exec, nullptr,
     nullptr},
    {"sos in play", BRANCHING_STEP_CHOOSE, VAR_BRANCH_ALL, every_node(300), sos_in_play_exec,
     nullptr, nullptr},
    {"gomory scores", BRANCHING_STEP_CHOOSE, NOT_MAX_INFEASIBILITY, every_node(200),
     gomory_scores_exec, nullptr, nullptr},
    {"most fractional", BRANCHING_STEP_CHOOSE, VAR_BRANCH_ALL, every_node(100),
     most_fractional_exec, nullptr, nullptr},
    {"violated sos", BRANCHING_STEP_CHOOSE, VAR_BRANCH_ALL, every_node(0), violated_sos_exec,
     nullptr, nullptr},
    {"spatial", BRANCHING_STEP_SPATIAL, VAR_BRANCH_ALL, every_node(0), spatial_exec, nullptr,
     nullptr},
};

}  // namespace

const BranchingPlugin *branch_rule_rows(int32_t *count) {
    *count = static_cast<int32_t>(sizeof(ROWS) / sizeof(ROWS[0]));
    return ROWS;
}

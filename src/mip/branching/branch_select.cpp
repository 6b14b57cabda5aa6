// The funnel that chooses how a fractional node is branched.  The node's
// candidates sit in one list that each step reorders, survivors to the
// front, while the working count C shrinks.  The funnel asks the rows of
// the branching plugin table at its steps (the rules, which live above the
// core): before the pre-filters (the reliability stage under VarBranch 0),
// after them (the level passes of the pseudocost rules, or full strong
// branching) and at the final choice (a SOS in play, the Gomory scores,
// the most fractional candidate, a SOS violated at the point).  Between
// them it runs the pre-filters (priorities, moderate values, implied
// integrality, tight rows) and, when a rule left one candidate at the
// front, tries a row pair for it and otherwise makes the column branching
// with its child bounds.  Per list position the relaxation
// result holds the down and up gain estimates and the down and up child
// bounds, which move with their candidate.  The violated SOS of the node
// run through the same passes beside the columns.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/branch_estimates.h"
#include "mip/branching/branch_selection.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/pseudocost.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/plugin_tables.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/lp_solution.h"

namespace {

int32_t nonnegative(int32_t n) { return n > 0 ? n : 0; }

// The all-rows flag of the dual estimates (the activity mode): an
// objective that cannot guide them, or a root bound that has not moved.
int32_t dual_all_rows_flag(const MipSearch *search) {
    const double g = search->objective.objective_step;
    if (g == -1e100) return 1;
    const double pool_best = mip_pool_best_obj(search);
    if (g > 0.0 && std::fabs(g - (pool_best - search->root.root_bound)) < 1e-6) return 1;
    const MipSearch *root = mip_root_search(search);
    if (pool_best >= 1e100 && std::fabs(root->root.root_lp_obj) < 1e-8 &&
        std::fabs(mip_objective_bound(search, 0)) < 1e-8)
        return 1;
    if (search->root.root_bound_copy - root->root.root_lp_obj <= 1e-8) return 1;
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
        sel->C = branch_selection_keep(
            sel, sel->C, [&](int32_t p) { return priority[sel->cols[p]] == best; });
    }
    if (sel->C >= 2) {
        int32_t moderate = 0;
        for (int32_t p = 0; p < sel->C; p++)
            if (std::fabs(sel->x[sel->cols[p]]) <= 1e6) moderate++;
        if (moderate > 0)
            sel->C = branch_selection_keep(
                sel, sel->C, [&](int32_t p) { return std::fabs(sel->x[sel->cols[p]]) <= 1e6; });
    }
    // Integer columns whose single row makes them integral once the
    // others are (typed 'C' in the slack-relaxed types) come last.
    if (sel->C >= 2 && !search->copies.slack_relaxed_types.empty()) {
        const int32_t scanned = sel->C;
        branch_keep_integer_candidates(search->copies.slack_relaxed_types.data(), sel->lp, &sel->C,
                                       sel->cols);
        work_counter_charge(sel->work, 10.0 * sel->C + scanned);
    }
    if (sel->C >= 2 && search->root.set_partitioning)
        KSM_TRY(branch_keep_tight_row_candidates(sel->node->record, &sel->C, sel->cols, sel->work));
    return 0;
}

// Asks the branching rows of one step of the funnel that serve the
// VarBranch in force, in priority order.
int ask_rules(BranchSelection *sel, int32_t step) {
    BranchingCall call{};
    call.site.search = sel->search;
    call.site.worker = sel->worker;
    call.site.x = sel->x;
    call.site.depth = sel->node->record->depth;
    call.candidates = sel->cols;
    call.candidate_count = sel->C;
    call.step = step;
    call.var_branch = sel->vb;
    call.selection = sel;
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    return mip_run_branching(&sel->search->plugins, &call, &outcome, sel->work);
}

// The row pair for a binary candidate j left alone in front whose up
// branch costs far more than its down branch (by the objective or the
// propagation pseudocosts), in a model with a set-partitioning row and
// one more set-partitioning or set-packing row: a pair of rows sharing
// fractional columns splits the node more evenly than j does.  *found is
// set when the pair was written to the outputs.
int row_pair_choice(BranchSelection *sel, int32_t j, bool *found) {
    *found = false;
    MipSearch *search = sel->search;
    const int32_t *counts = search->analysis.row_class_counts;
    const int32_t partitioning = counts[ROW_COUNT_BIN_PARTITIONING];
    const int32_t packing = counts[ROW_COUNT_BIN_PACKING];
    if (partitioning < 1 || partitioning + packing < 2 || !branch_column_is_binary(search, j))
        return 0;
    if (search->header.model->data->matrix.row_beg == nullptr) return 0;
    double d = 0.0, u = 0.0, di = 0.0, ui = 0.0;
    const PseudocostTable *pc = branch_pseudocost_table(search, sel->worker, PSEUDOCOST_OBJECTIVE);
    const PseudocostTable *inf = branch_pseudocost_table(search, sel->worker, PSEUDOCOST_INFERENCE);
    if (pc != nullptr) pseudocost_estimate(sel->worker, pc, nullptr, j, sel->x[j], &d, &u);
    if (inf != nullptr) pseudocost_estimate(sel->worker, inf, nullptr, j, 0.5, &di, &ui);
    if (!(u > 10.0 * d + 1e-10) && !(ui > 10.0 * di + 1e-10)) return 0;
    int32_t row1 = -1, row2 = -1, kind = BRANCH_NONE;
    KSM_TRY(branch_select_row_pair(search, sel->x, sel->worker, j, &row1, &row2, &kind, sel->work));
    if (kind != BRANCH_ROW_PAIR || row1 < 0 || row2 < 0) return 0;
    *sel->out.row1 = row1;
    *sel->out.row2 = row2;
    *sel->out.kind = BRANCH_ROW_PAIR;
    *found = true;
    return 0;
}

// Whether the node's relaxation violates product-term rows or function
// constraints, whose columns a split may branch on.
bool spatial_candidates(const BranchSelection *sel) {
    return sel->lp->violated_bilinear_count > 0 || sel->lp->violated_nlfunc_count > 0;
}

// The final choice: a rule writes a SOS branching or leaves one candidate
// at the front, which becomes a row-pair branching or the column
// branching.  0 or an error code.
int final_choice(BranchSelection *sel) {
    NodeLpData *lp = sel->lp;
    const BranchChoice &out = sel->out;
    if (sel->C > 0 && lp->estimates_ready == 0)
        branch_candidate_estimates(sel->node, sel->worker, sel->C, sel->cols, sel->work);
    KSM_TRY(ask_rules(sel, BRANCHING_STEP_CHOOSE));
    if (sel->C == 1 && sel->pstar < 0 && *out.kind == BRANCH_NONE) {
        bool found = false;
        KSM_TRY(row_pair_choice(sel, sel->cols[0], &found));
        if (found) {
            sel->C = 0;
            return 0;
        }
    }
    if (sel->C == 1) {
        const int32_t j = sel->cols[0];
        // A candidate of huge value stays a column branching, but the node
        // keeps its state.
        if (sel->pstar < 0 && std::fabs(sel->x[j]) > 1e6) sel->C = 0;
        if (sel->pstar < 0 && *out.kind == BRANCH_NONE && spatial_candidates(sel)) {
            // A split of a moderate value, or a node proved infeasible,
            // stands; else the column branching on j.
            KSM_TRY(ask_rules(sel, BRANCHING_STEP_SPATIAL));
            if (sel->C < 0) return 0;
            if (*out.kind == BRANCH_SPATIAL && *out.index >= 0 &&
                std::fabs(sel->x[*out.index]) <= 1e6)
                return 0;
            *out.index = -1;
            *out.kind = BRANCH_NONE;
        }
        *out.index = j;
        *out.kind = BRANCH_COLUMN;
        out.bounds[0] = sel->arrays[2][0];
        out.bounds[1] = sel->arrays[3][0];
        if (sel->pstar < 0 && sel->relaxation != nullptr && sel->relaxation->lp_model != nullptr)
            KSM_TRY(branch_one_pivot_fixing(&sel->node, sel->relaxation, j, out.bounds, sel->work));
        return 0;
    }
    // No candidate left and no SOS listed: a split, or nothing is left to
    // branch on.
    if (sel->C == 0 && *out.kind == BRANCH_NONE && nonnegative(lp->violated_sos_count) == 0 &&
        spatial_candidates(sel)) {
        KSM_TRY(ask_rules(sel, BRANCHING_STEP_SPATIAL));
        if (sel->C == 0 && *out.kind == BRANCH_NONE) sel->C = -2;
    }
    return 0;
}

// The funnel on fresh candidate arrays: the rules before the pre-filters,
// the pre-filters, the rule of the VarBranch in force, the final choice.
int run_selection(BranchSelection *sel) {
    KSM_TRY(branch_selection_reset(sel));
    KSM_TRY(ask_rules(sel, BRANCHING_STEP_PREPARE));
    if (sel->C < 0) return 0;
    // Pre-filters.
    if (sel->pstar >= 0) {
        branch_selection_move(sel, sel->pstar, 0);
        sel->C = 1;
    } else {
        sel->S = nonnegative(sel->lp->violated_sos_count);
        KSM_TRY(pre_filters(sel));
    }
    KSM_TRY(ask_rules(sel, BRANCHING_STEP_SCORE));
    if (sel->selection_only || sel->C < 0) return 0;
    // A rule that chose a set or SOS branching settled the choice.
    if (*sel->out.kind != BRANCH_NONE) return 0;
    return final_choice(sel);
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
                     const BranchChoice *out, int selection_only, double sb_work_limit,
                     WorkCounter *work) {
    *out->index = *out->row1 = *out->row2 = *out->kind = -1;
    out->bounds[0] = out->bounds[1] = -1.0;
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
    sel.selection_only = selection_only;
    sel.out = *out;
    const int rc = run_selection(&sel);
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
        if (sel.C < 0) *out->index = -1;
        mip_node_estimate(sel.node);
    }
    if (sel.C == -1) mip_node_set_state(sel.node, NODE_INFEASIBLE);
    if (sel.C == -2) mip_node_set_state(sel.node, NODE_INTEGRAL);
    lp->cand_down_bound = nullptr;
    lp->cand_up_bound = nullptr;
    return 0;
}

// The choice of the column a fractional node branches on.  The node's
// candidates sit in one list that each stage reorders, survivors to the
// front, while the working count C shrinks: the branching priorities
// first, then the candidates of moderate value, then the most fractional
// one.  Per list position the relaxation result holds the down and up gain
// estimates and the down and up child bounds, which move with their
// candidate.
//
// Strong branching, the pseudocost and dual scoring passes, SOS, set,
// row-pair and spatial choices join this funnel with their own services;
// until then every VarBranch value takes the path of VarBranch 2 (straight
// to the final choice) and a selection-only call has nothing to do.
#include <cmath>
#include <cstdint>

#include "mip/branching/branch_estimates.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The list and its four per-position arrays.
struct CandidateList {
    int32_t *cols;
    double *arrays[4];
};

// Moves the entry at position from to position to (to <= from), shifting
// the entries between one place back.
void move_entry(CandidateList &list, int32_t from, int32_t to) {
    if (from == to) return;
    const int32_t c = list.cols[from];
    double values[4];
    for (int k = 0; k < 4; k++) values[k] = list.arrays[k][from];
    for (int32_t p = from; p > to; p--) {
        list.cols[p] = list.cols[p - 1];
        for (int k = 0; k < 4; k++) list.arrays[k][p] = list.arrays[k][p - 1];
    }
    list.cols[to] = c;
    for (int k = 0; k < 4; k++) list.arrays[k][to] = values[k];
}

// Keeps, in order, the first count positions for which keep(column) holds,
// moving them to the front; returns how many were kept.
template <typename Keep>
int32_t keep_front(CandidateList &list, int32_t count, Keep keep, WorkCounter *work) {
    int32_t kept = 0;
    for (int32_t p = 0; p < count; p++)
        if (keep(list.cols[p])) move_entry(list, p, kept++);
    work_counter_charge(work, 10.0 * kept + count);
    return kept;
}

// Sizes the relaxation result's four per-position arrays for T entries.
int prepare_arrays(Env *env, NodeLpData *lp, int32_t T, double lp_objective) {
    const int32_t cap = T > 0 ? T : 1;
    if (lp->cand_capacity < cap || lp->cand_block.empty()) {
        KSM_TRY(lp->cand_block.resize(env, 4 * static_cast<int64_t>(cap)));
        lp->cand_capacity = cap;
    }
    double *block = lp->cand_block.data();
    lp->cand_down_est = block;
    lp->cand_up_est = block + lp->cand_capacity;
    lp->cand_down_bound = block + 2 * static_cast<int64_t>(lp->cand_capacity);
    lp->cand_up_bound = block + 3 * static_cast<int64_t>(lp->cand_capacity);
    for (int32_t p = 0; p < T; p++) {
        lp->cand_down_est[p] = 0.0;
        lp->cand_up_est[p] = 0.0;
        lp->cand_down_bound[p] = lp_objective;
        lp->cand_up_bound[p] = lp_objective;
    }
    lp->estimates_ready = 0;
    return 0;
}

int32_t nonnegative(int32_t n) { return n > 0 ? n : 0; }

}  // namespace

int select_branching(MipNode **node_handle, MipWorker *worker, NodeRelaxation *relaxation,
                     int32_t *out_index, int32_t *out_row1, int32_t *out_row2, int32_t *out_kind,
                     double out_child_bounds[2], int selection_only, double sb_work_limit,
                     WorkCounter *work) {
    (void)relaxation;
    (void)sb_work_limit;
    *out_index = *out_row1 = *out_row2 = *out_kind = -1;
    out_child_bounds[0] = out_child_bounds[1] = -1.0;
    // The selection-only call of the root processing runs the stages with
    // side effects (strong branching, scoring passes), none of which this
    // path has.
    if (selection_only) return 0;
    MipNode *node = *node_handle;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    NodeLpData *lp = rec->lp_data;
    if (lp == nullptr || lp->x == nullptr) return 0;  // no relaxation point to choose from
    const int32_t F = nonnegative(lp->fractional_count);
    const int32_t T = F + nonnegative(lp->sos_candidate_count) +
                      nonnegative(lp->bilinear_candidate_count) +
                      nonnegative(lp->nlfunc_candidate_count);
    KSM_TRY(prepare_arrays(search->header.env, lp, T, rec->lp_objective));
    work_counter_charge(work, 2.0 * T);
    CandidateList list{
        lp->candidates.data(),
        {lp->cand_down_est, lp->cand_up_est, lp->cand_down_bound, lp->cand_up_bound}};
    const double *x = lp->x;
    int32_t C = F;
    // Pre-filters.  The reliability stage that could fix a candidate first
    // belongs to strong branching; the implied-integer and set-partitioning
    // filters have nothing to read until their analyses exist.
    const int32_t *priority = search->takeovers.branch_priority.empty()
                                  ? nullptr
                                  : search->takeovers.branch_priority.data();
    if (C >= 2 && priority != nullptr) {
        int32_t best = -2000000000;
        for (int32_t p = 0; p < C; p++)
            if (priority[list.cols[p]] > best) best = priority[list.cols[p]];
        C = keep_front(list, C, [&](int32_t c) { return priority[c] == best; }, work);
    }
    if (C >= 2) {
        int32_t moderate = 0;
        for (int32_t p = 0; p < C; p++)
            if (std::fabs(x[list.cols[p]]) <= 1e6) moderate++;
        if (moderate > 0)
            C = keep_front(list, C, [&](int32_t c) { return std::fabs(x[c]) <= 1e6; }, work);
    }
    // Final choice: the most fractional candidate, the first on ties.
    if (C >= 2) {
        int32_t chosen = 0;
        double best = -1.0;
        for (int32_t p = 0; p < C; p++) {
            const double v = x[list.cols[p]];
            const double f = v - std::floor(v);
            const double frac = std::fmin(f, 1.0 - f);
            if (frac > best) {
                best = frac;
                chosen = p;
            }
        }
        move_entry(list, chosen, 0);
        C = 1;
    }
    // The children's gain estimates for every fractional candidate, from
    // the objective and reduced-cost pseudocosts.
    if (F > 0) branch_candidate_estimates(node, worker, F, list.cols, work);
    // The row-pair choice belongs to the set-partitioning analyses and the
    // spatial one to function constraints; neither has candidates here.
    if (C >= 1) {
        // A candidate of huge value stays a column branching, but the node
        // keeps its state.
        *out_index = list.cols[0];
        *out_kind = BRANCH_COLUMN;
        out_child_bounds[0] = lp->cand_down_bound[0];
        out_child_bounds[1] = lp->cand_up_bound[0];
    }
    mip_node_estimate(node);
    // The bound arrays go with this selection; the estimates stay for the
    // child creation and the node estimate.
    lp->cand_down_bound = nullptr;
    lp->cand_up_bound = nullptr;
    return 0;
}

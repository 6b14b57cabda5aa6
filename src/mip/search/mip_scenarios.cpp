// The scenarios of a combined scenario model in its MIP search (see
// mip_scenarios.h): the scenario map, the selector branching, the pruning
// of scenarios at a node, the transfer of a solution to other scenarios,
// the count of open scenarios and the closing of solved scenarios.
#include "mip/search/mip_scenarios.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

// Null for a null search or a search without a model, so callers need a single test before they
// read the scenario fields.
const ModelData *search_data(const MipSearch *search) {
    return search != nullptr && search->header.model != nullptr ? search->header.model->data
                                                                 : nullptr;
}

// The data of the outermost model of the search's chain: the model the
// root search was presolved from, or the root's own without presolve.
const ModelData *outermost_data(const MipSearch *search) {
    // Climbs to the root search first, so a nested search gets the same outermost numbering as its
    // root. The step to the original model is taken only when the root holds a reduction log and
    // the link is set; otherwise the root's own model is the outermost.
    const MipSearch *root = mip_root_search(search);
    const Model *model = root->header.model;
    if (model == nullptr) return nullptr;
    if (root->header.presolve_link != nullptr && model->links.original != nullptr)
        model = model->links.original;
    return model->data;
}

// The root pool's best objective of search scenario k (1e100 when none).
double root_incumbent(const MipSearch *search, int32_t k) {
    return mip_scenario_incumbent_obj(search, k);
}

}  // namespace

// An index out of range or missing model data is no error: the result is 0 with *out at -1, so
// callers must test *out as well as the return value.
int scenario_root_index(MipSearch *search, int32_t k, int32_t *out) {
    *out = -1;
    const ModelData *d = search_data(search);
    if (d == nullptr || k < 0 || k >= d->scen.sel_count) return 0;
    int32_t column = -1;
    KSM_TRY(mip_col_to_original(search, d->scen.sel_first + k, &column));
    const ModelData *outer = outermost_data(search);
    if (column < 0 || outer == nullptr) return 0;
    // Columns are mapped, not scenario numbers, so the outer first selector must come off again.
    // With sel_first 40 here and 55 outside, k = 2 is column 42; if that maps to column 57, the
    // index is 2.
    const int32_t index = column - outer->scen.sel_first;
    if (index >= 0 && index < outer->scen.sel_count) *out = index;
    return 0;
}

// scenario_count is 0 until the last step, so after an error in between scenario_first_selector
// gives -1 and the other routines treat the search as having no scenarios.
int scenario_map_create(MipSearch *search) {
    MipScenarioState &sc = search->scenarios;
    sc.scenario_count = 0;
    const ModelData *d = search_data(search);
    const ModelData *outer = outermost_data(search);
    if (d == nullptr || d->scen.sel_count <= 0 || outer == nullptr || outer->scen.sel_count <= 0)
        return 0;
    Env *env = search->header.env;
    const int32_t count = d->scen.sel_count;
    KSM_TRY(sc.scenario_map.reserve(env, count));
    for (int32_t k = 0; k < count; k++) KSM_TRY(scenario_root_index(search, k, &sc.scenario_map[k]));
    if (search->links.parent == nullptr) {
        // The root's inverse: per scenario of the outermost model, the
        // root's own index, or -1 when presolve removed its selector.
        KSM_TRY(sc.scenario_index.reserve(env, outer->scen.sel_count));
        // All entries start at -1 because the loop below writes only the scenarios that survived.
        // A map of {2, -1, 0} with four outer scenarios gives the inverse {2, -1, 0, -1}.
        for (int32_t s = 0; s < outer->scen.sel_count; s++) sc.scenario_index[s] = -1;
        for (int32_t k = 0; k < count; k++)
            if (sc.scenario_map[k] >= 0) sc.scenario_index[sc.scenario_map[k]] = k;
        sc.original_count = outer->scen.sel_count;
    }
    sc.scenario_count = count;
    return 0;
}

// Needs scenario_map_create to have run: until scenario_count is set there is no first selector
// and nothing is written.
void scenario_queue_init(MipSearch *search) {
    const MipScenarioState &sc = search->scenarios;
    NodeQueue *queue = mip_root_search(search)->parts.node_queue;
    const int32_t first = scenario_first_selector(search);
    const double *ub = mip_domain_ub(search);
    if (queue == nullptr || queue->scenario_bounds.data() == nullptr || first < 0 || ub == nullptr)
        return;
    for (int32_t k = 0; k < sc.scenario_count; k++) {
        // The root queue numbers its bounds by outermost scenario, so k must go through the map;
        // without a map the two numberings are taken as equal.
        const int32_t index = sc.scenario_map.data() != nullptr ? sc.scenario_map[k] : k;
        if (!(ub[first + k] < 0.5) || index < 0 ||
            static_cast<uint32_t>(index) >= queue->num_scenarios)
            continue;
        queue->scenario_bounds[index] = 1e100;
    }
}

// Tests scenario_count as well as the model's data, so the answer stays -1 until the scenario map
// is complete. Callers use that -1 as their test for having no scenarios.
int32_t scenario_first_selector(const MipSearch *search) {
    const ModelData *d = search_data(search);
    return search != nullptr && search->scenarios.scenario_count > 0 && d != nullptr
               ? d->scen.sel_first
               : -1;
}

int scenario_branch_needed(const MipNode *node) {
    const MipSearch *search = node->record->search;
    const int32_t first = scenario_first_selector(search);
    if (first < 0) return 0;
    const double *lb = nullptr, *ub = nullptr;
    branch_node_bounds(node, &lb, &ub);
    if (lb == nullptr || ub == nullptr) return 0;
    bool open = false;
    for (int32_t k = 0; k < search->scenarios.scenario_count; k++) {
        // Returns at once, even if open selectors were seen before: one selector at 1 decides the
        // scenario. A single open selector with lower bound 0 still counts as undecided.
        if (lb[first + k] > 0.5) return 0;
        if (ub[first + k] > 0.5) open = true;
    }
    return open ? 1 : 0;
}

int32_t scenario_branch_column(const MipNode *node) {
    const MipSearch *search = node->record->search;
    const int32_t first = scenario_first_selector(search);
    if (first < 0) return -1;
    const double *lb = nullptr, *ub = nullptr;
    branch_node_bounds(node, &lb, &ub);
    if (lb == nullptr || ub == nullptr) return -1;
    int32_t best = -1;
    double best_obj = -1e100;
    // The whole range is scanned even after a good candidate, since a later selector fixed to 1
    // must still turn the answer into -1.
    for (int32_t k = 0; k < search->scenarios.scenario_count; k++) {
        const int32_t j = first + k;
        if (lb[j] > 0.5) return -1;
        if (!(ub[j] > 0.5)) continue;
        const double obj = root_incumbent(search, k);
        // The test on best lets the first open selector in whatever its objective. A scenario
        // without a solution counts as 1e100 and so goes first: with incumbents 12, 1e100 and
        // 1e100 the second is chosen, and the tie keeps it.
        if (best < 0 || obj > best_obj) {
            best = j;
            best_obj = obj;
        }
    }
    return best;
}

int scenario_node_prune(MipNode *node, NodeRelaxation *relaxation, int *lp_affected,
                        int32_t *fixed, WorkCounter *work) {
    *lp_affected = 0;
    *fixed = 0;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const int32_t first = scenario_first_selector(search);
    const int32_t count = search->scenarios.scenario_count;
    if (first < 0) return 0;
    // The stronger of the inherited bound and the node's own relaxation objective.
    const double bound = std::max(rec->lower_bound, rec->lp_objective);
    const double *lb = nullptr, *ub = nullptr;
    branch_node_bounds(node, &lb, &ub);
    if (lb == nullptr || ub == nullptr) return 0;
    const double *x = rec->lp_data != nullptr ? rec->lp_data->x : nullptr;
    const double tol = search->header.env->pv.IntFeasTol;
    EnvArray<int32_t> cols;
    EnvArray<double> values;
    EnvArray<char> senses;
    int32_t n = 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = first + k;
        if (!(ub[j] > 0.5)) continue;
        // With bound 10 and open scenarios at incumbents 8, 12 and 10, the first and third are
        // closed and *fixed becomes 2. A scenario still at 1e100 stays open under any smaller
        // bound.
        if (!(mip_scenario_incumbent_obj(search, k) <= bound)) continue;
        if (lb[j] > 0.5) {
            // The node belongs to this scenario alone, and its optimum is
            // not below the node's bound.
            mip_node_set_state(node, NODE_CUTOFF);
            *fixed = 1;
            // Changes gathered for earlier scenarios are dropped here, as the node is cut off
            // anyway. *fixed is 1 although no bound was changed.
            return 0;
        }
        // The arrays are made at the first hit only, so a node that closes nothing allocates
        // nothing; count entries are enough for one change per selector.
        if (n == 0) {
            KSM_TRY(cols.reserve(search->header.env, count));
            KSM_TRY(values.reserve(search->header.env, count));
            KSM_TRY(senses.reserve(search->header.env, count));
        }
        cols[n] = j;
        values[n] = 0.0;
        senses[n++] = '<';
        // A positive selector value in the relaxation solution violates the new upper bound of 0.
        // Without a solution the flag stays 0.
        if (x != nullptr && x[j] > tol) *lp_affected = 1;
    }
    if (n == 0) return 0;
    if (work != nullptr) work_counter_charge(work, 2.0 * n);
    // All closings go to the node in one call, and *fixed is set only once it succeeded.
    KSM_TRY(mip_node_apply_bound_changes(node, relaxation, n, cols.data(), values.data(),
                                         senses.data(), 1, work));
    *fixed = n;
    return 0;
}

namespace {

// Whether every row of column j holds at x within 1e-6, read through the
// row-wise copy; true without one (the candidate check decides then).
bool column_rows_hold(const ModelData *d, int32_t j, const double *x) {
    const LinearMatrix &a = d->matrix;
    if (a.row_beg == nullptr || a.row_end == nullptr) return true;
    for (int64_t k = a.col_beg[j]; k < a.col_beg[j] + a.col_len[j]; k++) {
        const int32_t r = a.row_ind[k];
        double activity = 0.0;
        // The activity is summed afresh over the whole row, since x already has its selectors
        // switched.
        for (int64_t e = a.row_beg[r]; e < a.row_end[r]; e++)
            activity += a.row_coef[e] * x[a.row_col[e]];
        const char sense = model_row_stored_sense(d, r);
        const double rhs = d->lin.rhs[r];
        // An equality row is tested on both sides. With right side 5, an activity of 5.0000005
        // passes and 5.000002 fails.
        if ((sense == '<' || sense == '=') && activity > rhs + 1e-6) return false;
        if ((sense == '>' || sense == '=') && activity < rhs - 1e-6) return false;
    }
    return true;
}

}  // namespace

int scenario_solution_transfer(MipSearch *search, MipNode *node, const double *x, int32_t source,
                               WorkCounter *work) {
    const int32_t count = search->scenarios.scenario_count;
    const int32_t first = scenario_first_selector(search);
    // The source mark stops a point made by this routine from being transferred again, which would
    // otherwise pass solutions back and forth between scenarios.
    if (count < 2 || first < 0 || (source & SOL_SRC_SCENARIO_MOVED) != 0) return 0;
    int32_t from = -1;
    for (int32_t k = 0; k < count && from < 0; k++)
        if (x[first + k] > 0.5) from = k;
    if (from < 0) return 0;
    const double *ub = mip_node_domain_ub(search);
    const ModelData *d = search_data(search);
    if (ub == nullptr || d == nullptr) return 0;
    const int32_t n = d->num_vars;
    EnvArray<double> moved;
    for (int32_t l = 0; l < count; l++) {
        if (l == from || !(ub[first + l] > 0.5)) continue;
        // The copy is made for the first open target and reused. Between rounds both the source
        // selector and the targets' selectors are 0, so each trial has just one switched on.
        if (moved.data() == nullptr) {
            KSM_TRY(moved.reserve(search->header.env, n));
            for (int32_t j = 0; j < n; j++) moved[j] = x[j];
            moved[first + from] = 0.0;
        }
        moved[first + l] = 1.0;
        double obj = 1e100;
        if (work != nullptr) work_counter_charge(work, 2.0 * n);
        int rc = solution_objective_value(search->header.model, moved.data(), &obj);
        // The cheap objective test comes first, and a tie with the incumbent is not submitted.
        // Only two entries differ from x, so only the linear rows of those two columns can change.
        if (rc == 0 && obj < mip_scenario_incumbent_obj(search, l) - 1e-10 &&
            column_rows_hold(d, first + from, moved.data()) &&
            column_rows_hold(d, first + l, moved.data())) {
            int status = 0;
            rc = check_candidate_solution(search, node, moved.data(), 0,
                                          source | SOL_SRC_SCENARIO_MOVED, 0, &status, work);
        }
        // Reset before the error test and the next target, or two scenarios would be on at once.
        moved[first + l] = 0.0;
        KSM_TRY(rc);
    }
    return 0;
}

int32_t scenario_count_open(const MipSearch *search) {
    if (search == nullptr || search->scenarios.scenario_count <= 0) return 0;
    const MipSearch *root = mip_root_search(search);
    const int32_t status = root->header.status;
    // The status is read from the root search, but all_solved from the search asked about.
    if (status == 2 || status == 3 || status == 6 || search->scenarios.all_solved != 0) return 0;
    const int32_t first = scenario_first_selector(search);
    const double *ub = mip_node_domain_ub(search);
    // Without domain bounds nothing is known to be closed, so every scenario counts as open.
    if (first < 0 || ub == nullptr) return search->scenarios.scenario_count;
    int32_t open = 0;
    for (int32_t k = 0; k < search->scenarios.scenario_count; k++)
        if (ub[first + k] > 0.5) open++;
    return open;
}

int scenario_close_solved(MipSearch *search, int32_t *closed, WorkCounter *work) {
    if (closed != nullptr) *closed = 0;
    const int32_t count = search->scenarios.scenario_count;
    const int32_t first = scenario_first_selector(search);
    if (count <= 0 || first < 0 || search->scenarios.all_solved != 0) return 0;
    MipSearch *root = mip_root_search(search);
    const Env *env = search->header.env;
    // With a pool search mode of 1 or more, a scenario whose bound is below the search's incumbent
    // stays open even if its own gap has closed; otherwise the threshold lets every bound pass.
    const double threshold =
        search->settings.strategy.pool_search_mode >= 1 ? mip_incumbent_obj(search) : -1e100;
    const double *ub = mip_node_domain_ub(search);
    if (ub == nullptr) return 0;
    int32_t open = -1, done = 0;
    for (int32_t k = 0; k < count; k++) {
        if (!(ub[first + k] > 0.5)) continue;
        const double e = mip_scenario_bound_from(search, k, 1, 1e100);
        const double f = mip_scenario_incumbent_obj(search, k);
        // A scenario without a solution cannot be solved, whatever its bound.
        if (!(f < 1e100)) continue;
        const bool solved = (e >= f || mip_gap_reached(env, f, e) != 0) && e >= threshold;
        if (!solved) continue;
        // Counted once, before the first bound change, so that open - done gives the scenarios
        // left: with three open, the first closing prints 2 and the second 1.
        if (open < 0) {
            open = 0;
            for (int32_t i = 0; i < count; i++)
                if (ub[first + i] > 0.5) open++;
        }
        KSM_TRY(change_node_bound(search, first + k, '<', 0.0, work));
        done++;
        char gap[64] = "";
        // Shown only when a real gap remains: incumbent 200 and bound 199.9 print 0.0500%. The
        // floor of 1e-10 avoids a division by zero for an incumbent of 0.
        if (f - e > 1e-10)
            std::snprintf(gap, sizeof gap, " (gap %.4f%%)",
                          100.0 * std::fabs(f - e) / std::max(std::fabs(f), 1e-10));
        const int32_t index = search->scenarios.scenario_map.data() != nullptr
                                  ? search->scenarios.scenario_map[k]
                                  : k;
        log_printf(root->header.env, "Scenario %d has been solved%s. %d/%d scenarios left.\n",
                   index, gap, open - done, root->scenarios.scenario_count);
    }
    NodeQueue *queue = root->parts.node_queue;
    // Covers every closed selector, including those closed before this call, so the queue's bounds
    // match the domain again.
    for (int32_t k = 0; k < count; k++) {
        if (ub[first + k] > 0.5) continue;
        const int32_t index = search->scenarios.scenario_map[k];
        if (queue != nullptr && index >= 0 && static_cast<uint32_t>(index) < queue->num_scenarios)
            queue->scenario_bounds[index] = 1e100;
    }
    if (work != nullptr) work_counter_charge(work, 2.0 * count);
    // open is still -1 when nothing was closed, so the flag is set only by a call that closes the
    // last open scenarios. Later calls then return early.
    if (open >= 0 && done == open) search->scenarios.all_solved = 1;
    if (done > 0) KSM_TRY(flush_node_bound_changes(search, work));
    if (closed != nullptr) *closed = done;
    return 0;
}

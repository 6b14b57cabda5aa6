// The answers of a running MIP search to the user callback.
#include "mip/search/mip_callback_answers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/search/component_progress.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_scenarios.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// Stands for no value. It loses the std::max at the end of mip_callback_node_values to any larger
// plain bound, so a node without a figure of its own reports the plain bound.
constexpr double NO_BOUND = -1e100;
// The level reported for the root node while the sample of open nodes is
// still empty.
constexpr int32_t EMPTY_SAMPLE_LEVEL = 9;

// The node named by the where data, with its record; null otherwise.
const MipNode *node_of(const void *where_data) {
    const auto *node = static_cast<const MipNode *>(where_data);
    return node != nullptr && node->record != nullptr ? node : nullptr;
}

// Returns -1 when the model or its data is missing, which keeps that case apart from a model with
// 0 columns. Callers test for a negative count before they size a buffer.
int32_t columns_of(const MipSearch *search) {
    const Model *m = search->header.model;
    return m != nullptr && m->data != nullptr ? m->data->num_vars : -1;
}

// Columns of the user's model that the root search's point maps to.
int32_t user_columns(const MipSearch *root) {
    const ReductionLog *log = root->header.presolve_link;
    return log != nullptr ? log->orig_num_vars : columns_of(root);
}

// Sum of the relaxation's candidate counts; unknown counts (-1) add 0.
int32_t candidate_total(const NodeLpData *lp) {
    const int32_t counts[4] = {lp->fractional_count, lp->sos_candidate_count,
                               lp->bilinear_candidate_count, lp->nlfunc_candidate_count};
    // Four int32 counts can exceed the int32 range, so the sum runs in 64 bits and is capped at
    // INT32_MAX. Counts of 3, -1, 2 and 0 give 5.
    int64_t total = 0;
    for (int32_t c : counts) total += std::max<int32_t>(c, 0);
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

// Maps a point of the search's model into user, an array of the user
// model's columns.
int map_to_user(MipSearch *search, const double *point, double *user) {
    // The mapping takes two steps: from the search's model to the root search's model, then
    // through the root's presolve log to the user's columns.
    MipSearch *root = mip_root_search(search);
    const int32_t root_cols = columns_of(root);
    if (root_cols < 0 || columns_of(search) < 0) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    EnvArray<double> at_root;
    KSM_TRY(at_root.reserve(env, std::max<int32_t>(root_cols, 1)));
    KSM_TRY(mip_uncrush_to_root(search, point, at_root.data()));
    const ReductionLog *log = root->header.presolve_link;
    // With no presolve log the root's columns are the user's columns, so the point is copied as it
    // stands. user_columns returns the same count in this case, so a buffer sized by it fits.
    if (log == nullptr) {
        if (root_cols > 0) std::memcpy(user, at_root.data(), sizeof(double) * size_t(root_cols));
        return 0;
    }
    return uncrush_primal(env, log, at_root.data(), user, log->orig_num_vars);
}

// Maps a point, or with ray set the direction it stands for, and writes
// the first n values of the user's model into out.
int map_point(MipSearch *search, const double *point, int ray, int n, double *out) {
    MipSearch *root = mip_root_search(search);
    const int32_t cols = columns_of(search);
    const int32_t user_cols = user_columns(root);
    if (cols < 0 || user_cols < 0) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    EnvArray<double> mapped;
    KSM_TRY(mapped.reserve(env, std::max<int32_t>(user_cols, 1)));
    // The whole point goes into a scratch array first, because out need only hold n values while
    // the mapping writes every user column.
    KSM_TRY(map_to_user(search, point, mapped.data()));
    if (ray) {
        // Presolve's maps are affine: map(2x) - map(x) drops the offsets.
        EnvArray<double> doubled;
        EnvArray<double> doubled_mapped;
        KSM_TRY(doubled.reserve(env, std::max<int32_t>(cols, 1)));
        KSM_TRY(doubled_mapped.reserve(env, std::max<int32_t>(user_cols, 1)));
        // With a map of 3x + 5 and x = 2, the mapped point is 11 and the mapped double is 17; the
        // difference, 6, is the direction 3 * 2 without the offset 5.
        for (int32_t j = 0; j < cols; j++) doubled[j] = 2.0 * point[j];
        KSM_TRY(map_to_user(search, doubled.data(), doubled_mapped.data()));
        for (int32_t j = 0; j < user_cols; j++) mapped[j] = doubled_mapped[j] - mapped[j];
    }
    // If n exceeds the user's column count, the tail of out stays untouched; an n of zero or less
    // copies nothing.
    const int32_t count = std::min<int32_t>(n, user_cols);
    if (count > 0) std::memcpy(out, mapped.data(), sizeof(double) * size_t(count));
    return 0;
}

}  // namespace

void mip_callback_values(MipSearch *search, CallbackMipValues *out) {
    MipSearch *root = mip_root_search(search);
    out->best_obj = mip_pool_best_obj(search);
    out->has_incumbent = mip_has_incumbent(search);
    out->bound = mip_objective_bound(search, 2);
    out->plain_bound = mip_objective_bound(search, 0);
    out->explored = mip_explored_nodes(search);
    out->open = mip_open_nodes(search);
    out->open_logged = mip_log_open_nodes(search);
    out->iterations = mip_total_iterations(search);
    // The root search's count of its root relaxation's simplex iterations,
    // the figure the result reports as IterCount0.
    out->root_value = root->root.root_lp_iterations_total;
    out->sol_count = mip_solution_count(root);
    const CutManager *cuts = root->parts.cut_manager;
    out->cut_count = cuts != nullptr ? cuts->active.list.count : 0;
    out->open_scenarios = scenario_count_open(search);
    out->phase = mip_callback_phase(search);
    // While a group of the component decomposition runs, the figures of
    // the whole search combine it with the others.
    component_progress_values(search, out);
}

void mip_callback_node_values(MipSearch *search, const void *where_data,
                              CallbackNodeValues *out) {
    // The defaults come before the node test, so a call without a node still returns with every
    // field set here filled.
    out->has_node = 0;
    out->status = 1;
    out->bound = NO_BOUND;
    out->level = -1;
    out->lp_count = -1;
    out->lp_status = 1;
    const MipNode *node = node_of(where_data);
    if (node == nullptr) return;
    const MipNodeRecord *rec = node->record;
    const NodeLpData *lp = rec->lp_data;
    out->has_node = 1;
    out->status = rec->state;
    // The relaxation's own status takes precedence. Without relaxation data only a cut off or
    // infeasible node gets a specific status; other states keep the default 1.
    if (lp != nullptr)
        out->lp_status = lp->status;
    else if (rec->state == NODE_CUTOFF)
        out->lp_status = KSM_CUTOFF;
    else if (rec->state == NODE_INFEASIBLE)
        out->lp_status = KSM_INFEASIBLE;
    const double plain_bound = mip_objective_bound(search, 0);
    double value = NO_BOUND;
    // Only a fractional node with relaxation data reports its own bound, level and candidate
    // count. Others keep level and count at -1 and fall back to the plain bound.
    if (rec->state == NODE_FRACTIONAL && lp != nullptr) {
        MipSearch *root = mip_root_search(search);
        value = rec->lower_bound;
        out->level = search->links.depth_offset + rec->depth;
        out->lp_count = candidate_total(lp);
        // Until the root search finishes its root, the root node's bound and level are replaced by
        // figures from the root search's sample of open nodes. The candidate count still comes
        // from the relaxation.
        if (node == search->root.root_node && !root->root.root_done) {
            const int32_t count = root->nodes.open_sample_count;
            if (count > 0) {
                const double explored = std::floor(mip_explored_nodes(search));
                // The explored count walks through the sample in a cycle: 7 explored nodes and a
                // sample of 3 give slot 1. The remainder is taken in double, so the cast only sees
                // a value below count.
                const int32_t slot = static_cast<int32_t>(std::fmod(explored, double(count)));
                value = root->nodes.open_sample_bound[slot];
                out->level = root->nodes.open_sample_depth[slot];
            } else {
                value = mip_objective_bound(search, 2);
                out->level = EMPTY_SAMPLE_LEVEL;
            }
        }
    }
    // The reported bound is never below the plain bound of the search, even when the node's stored
    // bound is.
    out->bound = std::max(value, plain_bound);
}

int32_t mip_callback_phase(MipSearch *search) {
    const MipSearch *root = mip_root_search(search);
    return root->header.mode == 2 || search->header.mode == 2 ? 2 : 1;
}

int mip_callback_node_point(MipSearch *search, const void *where_data, int n, double *out) {
    const MipNode *node = node_of(where_data);
    if (node == nullptr) return ERR_CALLBACK;
    const NodeLpData *lp = node->record->lp_data;
    if (lp == nullptr || lp->x == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // For an unbounded relaxation x is mapped as a direction, so presolve offsets must not enter
    // the result.
    return map_point(search, lp->x, lp->status == KSM_UNBOUNDED, n, out);
}

int mip_callback_user_point(MipSearch *search, const double *point, int n, double *out) {
    return map_point(search, point, 0, n, out);
}

int mip_callback_point_objective(MipSearch *search, const double *point, double *out) {
    Model *model = search->header.model;
    // No mapping happens here: the point must be in the columns of this search's own model, not
    // the user's.
    if (model == nullptr || model->data == nullptr || point == nullptr) return ERR_NULL_ARGUMENT;
    return solution_objective_value(model, point, out);
}

int mip_callback_node_branch_col(MipSearch *search, const void *where_data, int32_t *out) {
    *out = -1;
    const MipNode *node = node_of(where_data);
    if (node == nullptr) return ERR_CALLBACK;
    const int32_t column = node->record->branch_column;
    // A node with no branching column is not an error: the call succeeds and out keeps -1.
    if (column < 0) return 0;
    return mip_col_to_original(search, column, out);
}

void mip_callback_restart_trigger(MipSearch *search) { mip_force_restart(search); }

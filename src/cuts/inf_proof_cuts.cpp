// The learned-row cuts of the cut loop (class CUT_INF_PROOF).
#include "cuts/inf_proof_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/aggregation_context.h"
#include "cuts/cover_cuts.h"
#include "cuts/integer_row_system.h"
#include "cuts/row_cut_services.h"
#include "cuts/separator_rows.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_row_utils.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Rows between two tests of the search's limits.
constexpr int32_t ROWS_PER_STATUS_CHECK = 100;

// Adapter between the shared cut_round_exec and the learned-row separator. A round without node,
// search or point counts as nothing to do and gives 0, whereas separate_learned_row_cuts answers
// the same gap with ERR_NULL_ARGUMENT.
int inf_proof_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->search == nullptr || round->point == nullptr) return 0;
    return separate_learned_row_cuts(round->node, round->search, round->worker, round->point,
                                     round->found, work);
}

}  // namespace

int separate_learned_row_cuts(MipNode *node, MipSearch *search, const MipWorker *worker,
                              const double *point, int32_t *found, WorkCounter *work) {
    if (node == nullptr || search == nullptr || point == nullptr) return ERR_NULL_ARGUMENT;
    // The store is read only if its recorded owner is this very search, so a worker bound to
    // another search contributes no rows here.
    if (worker == nullptr || worker->parts.learned_rows.owner != search) return 0;
    const LearnedRowStore *store = worker->parts.learned_rows.store;
    const int32_t count = learned_rows_count(store);
    if (count <= 0) return 0;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (lb == nullptr || ub == nullptr) return 0;
    double units = 0.0;
    int rc = 0;
    for (int32_t r = 0; r < count && rc == 0; r++) {
        // The test falls on rows 0, 100, 200 and so on, so even a short store is checked once. A
        // break leaves rc at 0 and the cuts already added stay.
        if (r % ROWS_PER_STATUS_CHECK == 0 && mip_check_status(search, work) != 1) break;
        double rhs = 0.0;
        int32_t len = 0;
        const int32_t *ind = nullptr;
        const double *val = nullptr;
        int32_t tag = 0;
        // A row that cannot be read or has no entries is passed over rather than reported, so it
        // does not end the walk over the others.
        if (learned_row_get(store, r, &rhs, &len, &ind, &val, &tag, nullptr) != 0 || len <= 0)
            continue;
        units += 2.0 * len + 1.0;
        if (row_violation_test(len, ind, val, '<', rhs, ub, lb, point, 1e-4, 1e-6) == 0)
            continue;
        // The row enters unchanged and keeps its tag as its rank.
        const CutOffer offer{.len = len, .ind = ind, .val = val, .sense = '<', .rhs = rhs,
                             .type = CUT_INF_PROOF, .rank = tag};
        // The null owner makes this a cut for the whole tree, the same convention
        // integer_row_cut_add follows for its global cuts.
        rc = add_ranked_cut_to_pool(node, nullptr, &offer, nullptr, work);
        if (rc == 0 && found != nullptr) (*found)++;
    }
    // Charged once after the loop, so the rows read before a break or a pool error are still
    // counted.
    work_counter_charge(work, units);
    return rc;
}

int inf_proof_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                             PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, inf_proof_round);
}

// Mode -3 gives 5 and the other negative modes give 2. Modes 0 to 5 give themselves, and above
// that the limit grows half as fast: g = 6 gives 5, g = 9 gives 4 / 2 + 5 = 7.
int32_t inf_proof_rank_limit(int32_t g) {
    if (g == -3) return 5;
    if (g < 0) return 2;
    if (g <= 5) return g;
    return (g - 5) / 2 + 5;
}

namespace {

// The work arrays of one node-proof call.
// A term a x of a '<' row leaves it: *rhs grows by the largest value of
// -a x over the global bounds [lb, ub], so that the row keeps every point
// it held.  False when that needs a bound at or beyond inf.
bool term_leaves_row(double a, double lb, double ub, double inf, double *rhs) {
    // Without the term the rest of the row is at most b - a x, which is largest at the lower bound
    // for a > 0 and at the upper one otherwise. With a = 1e-11 and lb = -1000 the right-hand side
    // grows by 1e-8.
    const double bound = a > 0.0 ? lb : ub;
    // The refusal comes before *rhs is touched, so a failed call leaves the right-hand side as it
    // was.
    if (bound <= -inf || bound >= inf) return false;
    *rhs -= a * bound;
    return true;
}

// Held by the caller and passed in, so that whatever point node_proof_cuts returns from, the
// caller can still release what was allocated.
struct NodeProofWork {
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    EnvArray<double> dense;
    EnvArray<int32_t> best_lower;
    EnvArray<int32_t> best_upper;
    EnvArray<int32_t> vub;
    EnvArray<int32_t> cut_ind;
    EnvArray<double> cut_val;
    AggregatedRowCutWork mir;
    CoverWork cover;
    // Set once cover has been allocated; it tells the caller whether cover_work_free has to run.
    int32_t cover_made = 0;
};

int node_proof_cuts(MipNode *node, MipSearch *search, int32_t n, int32_t m, NodeProofWork *w,
                    WorkCounter *work) {
    Env *env = search->header.env;
    const NodeLpData *lp = node->record->lp_data;
    const ImplicationStore *store = search->parts.implications->store;
    const double *glb = store->global_lower.data();
    const double *gub = store->global_upper.data();
    const double *root_point = search->root.root_lp_point.data();
    // Cuts derived from a proof rank one above it, which is what lets the rank limit stop chains
    // of cuts derived from cuts.
    const int32_t rank = lp->proof_tag + 1;
    // The proof row: the stored coefficients and rhs times the scale.  An
    // entry too small to keep leaves the row with its largest contribution
    // over the global bounds moved into the right-hand side; on a column
    // without the bound that needs, the row gives no cut.
    const double scale = lp->proof_scale;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    KSM_TRY(w->ind.reserve(env, n));
    KSM_TRY(w->val.reserve(env, n));
    int32_t len = 0;
    double dropped = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const double a = scale * lp->proof_values[j];
        if (a == 0.0) continue;
        if (std::fabs(a) <= 1e-10) {
            // dropped starts at 0 and collects the corrections alone; they come from scaled
            // coefficients, so they are added after the stored right-hand side has been scaled.
            if (!term_leaves_row(a, glb[j], gub[j], inf, &dropped)) return 0;
            continue;
        }
        w->ind[len] = j;
        w->val[len] = a;
        len++;
    }
    work_counter_charge(work, double(n));
    if (len == 0) return 0;
    const double rhs = scale * lp->proof_rhs + dropped;
    // The variable bounds at the root point; the implications hold in the
    // whole tree.
    KSM_TRY(w->best_lower.reserve(env, int64_t(n) + m));
    KSM_TRY(w->best_upper.reserve(env, int64_t(n) + m));
    int32_t *const best[2] = {w->best_lower.data(), w->best_upper.data()};
    KSM_TRY(best_variable_bounds_at_point(store, root_point, best, 0, work));
    // The cover cut, over the global bounds.
    KSM_TRY(cover_work_alloc(env, n, m, &w->cover));
    // Set before the next call that can fail, so an error in the cover derivation still leads to
    // the release.
    w->cover_made = 1;
    // The global bounds fill the node's slots as well, so the derivation does not lean on the
    // node's tighter bounds and the cut can be given to the whole tree.
    const KnapsackCoverCall cover{.lb = glb,
                                  .ub = gub,
                                  .global_lb = glb,
                                  .global_ub = gub,
                                  .point = root_point,
                                  .best_lower = best[0],
                                  .best_upper = best[1],
                                  .len = len,
                                  .cols = w->ind.data(),
                                  .coefs = w->val.data(),
                                  .rhs = rhs,
                                  .type = CUT_INF_PROOF,
                                  .rank = rank};
    KSM_TRY(add_knapsack_cover_cut_from_row(node, search, &cover, &w->cover, nullptr, work));
    // The MIR cut of the row, with the variable-upper-bound binaries at
    // the root point.
    KSM_TRY(w->dense.reserve(env, n));
    // Every column is first marked absent, because the dense row must tell a column outside the
    // row from one that is in it.
    for (int32_t j = 0; j < n; j++) w->dense[j] = AGG_ABSENT;
    for (int32_t e = 0; e < len; e++) w->dense[w->ind[e]] = w->val[e];
    work_counter_charge(work, double(n) + 3.0 * len);
    KSM_TRY(w->vub.reserve(env, n));
    // -1 means no paired binary; it is the default for columns that variable_upper_bound_pairs
    // leaves alone.
    for (int32_t j = 0; j < n; j++) w->vub[j] = -1;
    variable_upper_bound_pairs(store, root_point, w->vub.data(), n, nullptr, work);
    KSM_TRY(aggregated_row_cut_work_alloc(env, n, &w->mir));
    int32_t mlen = 0;
    double mrhs = 0.0;
    const AggFormColumns columns{.ncols = n,
                                 .lb = glb,
                                 .ub = gub,
                                 .types = mip_working_types(search),
                                 .x = root_point,
                                 .vb = w->vub.data(),
                                 .infbound = env->pv.KEST_PAR_INFBOUND,
                                 .int_tol = env->pv.IntFeasTol,
                                 .min_efficacy = 1e-5};
    const AggFormRow source{
        .n = len, .sense = '<', .b = rhs, .ind = w->ind.data(), .dense = w->dense.data()};
    derive_aggregated_row_cut(&w->mir, &columns, &source, &mlen, &mrhs, work);
    // The lower limit of 1 covers the case where no MIR cut was derived and mlen is still 0.
    KSM_TRY(w->cut_ind.reserve(env, std::max(mlen, 1)));
    KSM_TRY(w->cut_val.reserve(env, std::max(mlen, 1)));
    // The cut's entries too small to keep leave it as the proof's do.
    int32_t k = 0;
    bool valid = true;
    for (int32_t e = 0; e < mlen; e++) {
        const int32_t j = w->mir.out_ind[e];
        const double v = w->mir.out_dense[j];
        // Reset before the tests below, so that each listed entry of the dense output returns to
        // absent even when the cut does not keep it.
        w->mir.out_dense[j] = AGG_ABSENT;
        if (j >= n || v == 0.0) continue;
        if (!(std::fabs(v) > 1e-10)) {
            // After one failure the short circuit stops further changes to mrhs, but the loop goes
            // on so that the remaining dense entries are reset too.
            valid = valid && term_leaves_row(v, glb[j], gub[j], inf, &mrhs);
            continue;
        }
        w->cut_ind[k] = j;
        w->cut_val[k] = v;
        k++;
    }
    work_counter_charge(work, 4.0 * mlen);
    // With one small term that could not be bounded away the row no longer follows from the proof,
    // so the whole MIR cut is given up; a cover cut added earlier stays.
    if (k == 0 || !valid) return 0;
    const CutOffer offer{.len = k, .ind = w->cut_ind.data(), .val = w->cut_val.data(),
                         .sense = '<', .rhs = mrhs, .type = CUT_INF_PROOF, .rank = rank};
    // The 0 for local sends the cut out as a global one, which holds because the bounds used above
    // are the global ones.
    return integer_row_cut_add(node, &offer, 0, nullptr, work);
}

}  // namespace

int separate_node_inf_proof_cuts(MipNode *node, int32_t rows, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr) return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    if (search == nullptr) return ERR_NULL_ARGUMENT;
    // The settings are taken from the root search; a search without a root link is its own root.
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const int32_t level = root->settings.cuts.inf_proof_cuts;
    const int32_t g = root->settings.cuts.gomory_passes;
    if (level == 0 || g == 0 || node->record->depth > 30) return 0;
    const NodeLpData *lp = node->record->lp_data;
    if (lp == nullptr || lp->proof_length < 0 || lp->proof_values.empty()) return 0;
    const ModelData *data = search->header.model != nullptr ? search->header.model->data : nullptr;
    if (data == nullptr || data->num_vars == 0) return 0;
    const int32_t n = data->num_vars;
    const int32_t m = rows;
    // The kept point must cover the model's columns and rows as they are.
    if (search->root.root_lp_point.empty() || m != data->num_constrs ||
        search->root.root_lp_point.capacity() < int64_t(n) + m)
        return 0;
    // With g = 5 the limit is 5: a proof of rank 4 still gives cuts of rank 5, and a proof of rank
    // 5 gives none.
    if (lp->proof_tag >= inf_proof_rank_limit(g)) return 0;
    const ImplicationTable *table = search->parts.implications;
    if (table == nullptr || table->store == nullptr || table->store->global_lower.empty() ||
        table->store->global_upper.empty())
        return 0;
    NodeProofWork w;
    const int rc = node_proof_cuts(node, search, n, m, &w, work);
    // The release runs on success and on error alike, because node_proof_cuts may leave early from
    // many places after the allocation.
    if (w.cover_made) cover_work_free(&w.cover);
    return rc;
}

int node_inf_proof_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                                  PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    *outcome = PLUGIN_DID_NOT_RUN;
    MipNode *node = call->proof_node;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr ||
        node->record->search->header.model == nullptr)
        return 0;
    const ModelData *data = node->record->search->header.model->data;
    NodeDeferredBuffer *b = node->record->deferred;
    // separate_node_inf_proof_cuts returns just an error code, so success is read from the growth
    // of the node's deferred cut list.
    const int32_t before = b != nullptr ? b->cuts.list.count : 0;
    // An error leaves here before the outcome is set again, so the caller then sees
    // PLUGIN_DID_NOT_RUN together with the code.
    KSM_TRY(separate_node_inf_proof_cuts(node, data->num_constrs, work));
    const int32_t after = b != nullptr ? b->cuts.list.count : 0;
    *outcome = after > before ? PLUGIN_SEPARATED : PLUGIN_FOUND_NOTHING;
    return 0;
}

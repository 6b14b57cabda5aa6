// Pseudocost tables: creation, copies, observations, the strong-branching
// cache, the queries of branching, and the change lists through which
// worker copies are brought up to date and merged back in worker order.
#include "mip/branching/pseudocost.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "runtime/errors.h"

namespace {

// Floor on a gain before it is scaled, so an observation of zero or negative gain still adds a
// small positive amount to its sum.
constexpr double kMinGain = 1e-10;
// Added to the size of the change so that a tiny change cannot make the quotient in unit_gain blow
// up.
constexpr double kChangeOffset = 0.001;
// A cached result is dropped once the worker has done more than this many LP iterations since it
// was stored; exactly 100 is still accepted.
constexpr double kCacheIterations = 100.0;
constexpr double kCacheMove = 0.01;

// The gain per unit of change that an observation or a cached result keeps.
double unit_gain(double gain, double change) {
    // The sign of the change is dropped here, because callers choose the direction themselves. A
    // gain of 2 over a change of -0.5 gives 2 / 0.501, about 3.99.
    return std::max(gain, kMinGain) / (std::fabs(change) + kChangeOffset);
}

// Puts entry e on the changed list while tracking is on.
void note_change(PseudocostTable *table, int32_t e) {
    PseudocostChanges &ch = table->changes;
    // An empty changed_pos means tracking is off. A position of 0 or more means e is already
    // listed; since no entry is listed twice, a list of num_entries slots cannot overflow.
    if (ch.changed_pos.empty() || ch.changed_pos[e] >= 0) return;
    ch.changed_pos[e] = ch.changed_count;
    ch.changed_list[ch.changed_count] = e;
    ch.changed_count++;
}

// On failure the arrays reserved so far stay with the table, and the caller has to delete it.
int alloc_entries(Env *env, PseudocostTable *t, int32_t n) {
    if (n <= 0) return 0;
    KSM_TRY(t->count_down.reserve_zeroed(env, n));
    KSM_TRY(t->count_up.reserve_zeroed(env, n));
    KSM_TRY(t->sum_down.reserve_zeroed(env, n));
    KSM_TRY(t->sum_up.reserve_zeroed(env, n));
    KSM_TRY(t->prior_kept_down.reserve_zeroed(env, n));
    KSM_TRY(t->prior_kept_up.reserve_zeroed(env, n));
    return 0;
}

// The cache test for column j at value x.
bool cache_valid(const MipWorker *worker, const PseudocostTable *t, int32_t j, double x) {
    // Row entries, at num_cols and above, have no cache slot, so they fail here and fall back on
    // counts and sums.
    if (worker == nullptr || t->cache.sb_seq.empty() || j < 0 || j >= t->num_cols) return false;
    // A result holds only for the node it was computed at. Slots never stored to carry -1.
    if (t->cache.sb_seq[j] != worker->progress.node_seq) return false;
    if (worker->progress.lp_iterations - t->cache.sb_stamp[j] > kCacheIterations) return false;
    return std::fabs(x - t->cache.sb_x[j]) <= kCacheMove;
}

}  // namespace

// Entries 0 to num_cols - 1 are the columns and the rows follow, so row r is entry num_cols + r. A
// new table has zero counts and sums, no cache and tracking off.
int pseudocost_table_alloc(Env *env, MipSearch *search, int32_t num_cols, int32_t num_rows,
                           PseudocostTable **out) {
    *out = nullptr;
    // Compared by subtraction because num_cols + num_rows could itself overflow.
    if (num_cols < 0 || num_rows < 0 || num_cols > INT32_MAX - num_rows) return ERR_OUT_OF_MEMORY;
    PseudocostTable *t = env_new<PseudocostTable>(env);
    if (t == nullptr) return ERR_OUT_OF_MEMORY;
    t->num_cols = num_cols;
    t->num_entries = num_cols + num_rows;
    t->search = search;
    const int rc = alloc_entries(env, t, t->num_entries);
    if (rc != 0) {
        env_delete(env, t);
        return rc;
    }
    *out = t;
    return 0;
}

// Carries the old table's knowledge over as priors: an average goes into the sum while the count
// stays 0, a state that update_pseudocost and merge_direction treat specially. Row entries get no
// prior.
int pseudocost_table_create(MipSearch *search, const PseudocostTable *old, const int32_t *map,
                            PseudocostTable **out) {
    *out = nullptr;
    MipSearch *root = mip_root_search(search);
    const int restarted_submodel = root != nullptr ? root->restarts.submodel_restart : 0;
    // The flag serves one creation only: it is cleared at once, even when the allocation below
    // fails.
    if (root != nullptr) root->restarts.submodel_restart = 0;
    const Model *model = search->header.model;
    const int32_t nc = model != nullptr ? model->data->num_vars : 0;
    const int32_t nr = model != nullptr ? model->data->num_constrs : 0;
    PseudocostTable *t = nullptr;
    KSM_TRY(pseudocost_table_alloc(search->header.env, search, nc, nr, &t));
    if (restarted_submodel == 0 && old != nullptr && map != nullptr) {
        for (int32_t i = 0; i < nc; i++) {
            const int32_t v = map[i];
            // The first negative map value ends the copying, so columns with an old counterpart
            // must come before those without.
            if (v < 0) break;
            if (v >= old->num_entries) continue;  // not an entry of the old table
            // With 4 observations summing to 10, the new sum is 2.5 and the count 0. An old prior
            // that was never observed is not passed on.
            if (old->count_down[v] != 0) t->sum_down[i] = old->sum_down[v] / old->count_down[v];
            if (old->count_up[v] != 0) t->sum_up[i] = old->sum_up[v] / old->count_up[v];
        }
    }
    *out = t;
    return 0;
}

// Copies the statistics and settings, but neither the strong-branching cache nor the change list,
// so tracking must be started on the copy separately. The search argument supplies only the
// environment; the copy keeps the search of the source table.
int pseudocost_table_clone(MipSearch *search, const PseudocostTable *table,
                           PseudocostTable **out) {
    *out = nullptr;
    PseudocostTable *t = nullptr;
    KSM_TRY(pseudocost_table_alloc(search->header.env, table->search, table->num_cols,
                                   table->num_entries - table->num_cols, &t));
    t->reliability = table->reliability;
    t->sb_mode = table->sb_mode;
    t->sb_iterations = table->sb_iterations;
    t->is_copy = 1;
    const size_t n = static_cast<size_t>(table->num_entries);
    // An empty table has no arrays, so memcpy must not be given their pointers.
    if (n > 0) {
        std::memcpy(t->count_down.data(), table->count_down.data(), n * sizeof(int32_t));
        std::memcpy(t->count_up.data(), table->count_up.data(), n * sizeof(int32_t));
        std::memcpy(t->sum_down.data(), table->sum_down.data(), n * sizeof(double));
        std::memcpy(t->sum_up.data(), table->sum_up.data(), n * sizeof(double));
        std::memcpy(t->prior_kept_down.data(), table->prior_kept_down.data(),
                    n * sizeof(double));
        std::memcpy(t->prior_kept_up.data(), table->prior_kept_up.data(), n * sizeof(double));
    }
    *out = t;
    return 0;
}

void pseudocost_table_free(Env *env, PseudocostTable **table) {
    if (table == nullptr) return;
    env_delete(env, *table);
}

// The first call turns tracking on with an empty list; later calls empty the list and keep the
// arrays.
int pseudocost_reset_changes(MipSearch *search, PseudocostTable *table) {
    PseudocostChanges &ch = table->changes;
    const int32_t n = table->num_entries;
    if (ch.changed_pos.empty()) {
        ch.changed_count = 0;
        if (n <= 0) return 0;
        Env *env = search->header.env;
        // Both arrays are built aside and moved in together, so a failed reservation leaves
        // tracking off rather than half set up.
        EnvArray<int32_t> list, pos;
        KSM_TRY(list.reserve(env, n));
        KSM_TRY(pos.reserve(env, n));
        for (int32_t e = 0; e < n; e++) pos[e] = -1;
        ch.changed_list = std::move(list);
        ch.changed_pos = std::move(pos);
        return 0;
    }
    // Only listed entries need their position cleared, which makes the cost follow the number of
    // changes instead of the table size. This has to happen before the count is zeroed.
    for (int32_t k = 0; k < ch.changed_count; k++) ch.changed_pos[ch.changed_list[k]] = -1;
    ch.changed_count = 0;
    return 0;
}

void pseudocost_stop_tracking(Env *, PseudocostTable *table) {
    // Emptying changed_pos is what makes note_change do nothing afterwards.
    table->changes.changed_list.reset();
    table->changes.changed_pos.reset();
    table->changes.changed_count = 0;
}

// Overwrites the listed entries with src's values, which brings dst level with src only if the two
// agreed when src's list was last reset. Both tables must number their entries alike. The list of
// src is left as it is, and dst does not record the entries as changed.
void pseudocost_copy_changes(PseudocostTable *dst, const PseudocostTable *src) {
    dst->sb_iterations = src->sb_iterations;
    const PseudocostChanges &ch = src->changes;
    for (int32_t k = 0; k < ch.changed_count; k++) {
        const int32_t e = ch.changed_list[k];
        dst->count_down[e] = src->count_down[e];
        dst->count_up[e] = src->count_up[e];
        dst->sum_down[e] = src->sum_down[e];
        dst->sum_up[e] = src->sum_up[e];
        dst->prior_kept_down[e] = src->prior_kept_down[e];
        dst->prior_kept_up[e] = src->prior_kept_up[e];
    }
}

namespace {

// Merges one direction of an entry whose count grew by grown in the
// worker's copy.  With a base observation the worker's sum beyond the
// base's is added.  Without one, the worker's sum holds the prior it
// started from only as far as its first observation kept it: while the
// target has no observation either, the worker's sum and kept prior take
// the place of the target's prior; after that, the worker's observations
// alone are added.
void merge_direction(int32_t *target_count, double *target_sum, double *target_kept,
                     int32_t grown, int32_t base_count, double base_sum, double worker_sum,
                     double worker_kept) {
    // With base count 2 and sum 6, and worker sum 10, the target gains 4. Without base
    // observations, take a prior of 5 and a first worker observing 3: its sum is 5 with 2 kept,
    // and an unobserved target takes both. A second worker observing 4 has sum 5 with 1 kept and
    // adds 4, so the target ends at 9 = 2 + 3 + 4. The target's count must grow last, since the
    // middle case tests it.
    if (base_count != 0) {
        *target_sum += worker_sum - base_sum;
    } else if (*target_count == 0) {
        *target_sum = worker_sum;
        *target_kept = worker_kept;
    } else {
        *target_sum += worker_sum - worker_kept;
    }
    *target_count += grown;
}

}  // namespace

// Base must be the state the worker's copy started from, and the worker must have tracked its
// changes since then; entries missing from its list are not looked at.
void pseudocost_merge(PseudocostTable *target, const PseudocostTable *base,
                      const PseudocostTable *worker) {
    // Only the growth since base is added, so work already in base is not counted twice: base 100,
    // worker 130 and target 115 give 145.
    target->sb_iterations += worker->sb_iterations - base->sb_iterations;
    const PseudocostChanges &ch = worker->changes;
    for (int32_t k = 0; k < ch.changed_count; k++) {
        const int32_t e = ch.changed_list[k];
        const int32_t grown_down = worker->count_down[e] - base->count_down[e];
        // An entry can be listed because of the other direction, or because its sum was only
        // scaled; without new observations this direction is passed over.
        if (grown_down > 0) {
            merge_direction(&target->count_down[e], &target->sum_down[e],
                            &target->prior_kept_down[e], grown_down, base->count_down[e],
                            base->sum_down[e], worker->sum_down[e], worker->prior_kept_down[e]);
            // Recorded on the target too, so that pseudocost_copy_changes can pass the merged
            // entry on to other copies.
            note_change(target, e);
        }
        const int32_t grown_up = worker->count_up[e] - base->count_up[e];
        if (grown_up > 0) {
            merge_direction(&target->count_up[e], &target->sum_up[e], &target->prior_kept_up[e],
                            grown_up, base->count_up[e], base->sum_up[e], worker->sum_up[e],
                            worker->prior_kept_up[e]);
            note_change(target, e);
        }
    }
}

void pseudocost_set_reliability(PseudocostTable *table, int32_t value) {
    table->reliability = value;
}

void pseudocost_set_sb_mode(MipSearch *search, PseudocostTable *table, int32_t a, int32_t b,
                            int32_t c) {
    const int32_t s = search->settings.strategy.sb_max_iters;
    // Explicit settings decide first: -2 or less gives -1, and 0 or more gives the value itself
    // but at least 1. Only -1 reaches the automatic choice below.
    if (s <= -2) {
        table->sb_mode = -1;
        return;
    }
    if (s >= 0) {
        table->sb_mode = std::max(s, 1);
        return;
    }
    const MipSearch *root = mip_root_search(search);
    // Before the first tree restart the automatic choice is always 1.
    if (root->restarts.tree_restarts == 0) {
        table->sb_mode = 1;
        return;
    }
    // Widened so that large iteration counts do not overflow.
    const int64_t a2 = search->links.parent != nullptr ? 3 * static_cast<int64_t>(a) : a;
    const int32_t focus = search->settings.strategy.mip_focus;
    const double explored = root->nodes.explored_nodes;
    // A relaxation that left no candidate count (-1: unbounded, or not
    // solved to a point) counts as one without candidates.
    const int32_t count = std::max(c, 0);
    // The count is shrunk for a focus of 2 or 3 or for a large tree: 3000 becomes 1000 by the
    // second rule and 300 by the first. The stronger reduction is tested first, as more than
    // 100000 nodes would satisfy both.
    int32_t c2 = count;
    if (focus == 3 || explored > 100000.0) {
        c2 = count / 10;
    } else if (focus == 2 || explored > 10000.0) {
        c2 = count / 3;
    }
    // The 1 added to c2 prevents division by zero. With a2 = 2000, b = 1000 and c2 = 200 this is
    // 2110 / 201, or 10, which becomes the mode.
    const int64_t r = (a2 + b / 10 + 10) / (static_cast<int64_t>(c2) + 1);
    int32_t mode;
    // The size of c2 decides before the ratio does. A ratio of 8 gives mode 1 when c2 is 600 but
    // mode 8 when c2 is 300. The last branch sees only ratios from 5 to 30, so its narrowing cast
    // loses nothing.
    if (c2 > 1000) {
        mode = 1;
    } else if (c2 < 100) {
        mode = -1;
    } else if (r <= 9 && c2 > 500) {
        mode = 1;
    } else if (r <= 4) {
        mode = 1;
    } else if (r >= 31) {
        mode = -1;
    } else {
        mode = static_cast<int32_t>(r);
    }
    table->sb_mode = mode;
}

// Records one observation for entry e, which must lie within the table; the sign of change picks
// the direction.
void update_pseudocost(PseudocostTable *table, int32_t e, double change, double gain) {
    if (!(change > 0.0 || change < 0.0)) return;  // zero or NaN
    // An infinite or NaN value would spoil the sum for good, as later observations are only added
    // to it.
    if (!std::isfinite(change) || !std::isfinite(gain)) return;
    const double g = unit_gain(gain, change);
    int32_t *count = change > 0.0 ? table->count_up.data() : table->count_down.data();
    double *sum = change > 0.0 ? table->sum_up.data() : table->sum_down.data();
    double *kept = change > 0.0 ? table->prior_kept_up.data() : table->prior_kept_down.data();
    if (count[e] == 0) {
        // The first observation meets the prior in sum. With a prior of 5 and g = 3 the sum stays
        // 5 and kept becomes 2; with g = 7 the sum becomes 7 and kept 0. Either way sum - kept
        // equals g, the observed part that merge_direction needs. kept must be set before sum is
        // overwritten.
        kept[e] = sum[e] > g ? sum[e] - g : 0.0;
        sum[e] = std::max(sum[e], g);
    } else {
        sum[e] += g;
    }
    count[e]++;
    note_change(table, e);
}

int pseudocost_sb_cached(const MipWorker *worker, const PseudocostTable *table, int32_t j,
                         double x) {
    return cache_valid(worker, table, j, x) ? 1 : 0;
}

int pseudocost_sb_store(Env *env, const MipWorker *worker, PseudocostTable *table, int32_t j,
                        double x, double down_change, double down_gain, double up_change,
                        double up_gain) {
    PseudocostSbCache &cache = table->cache;
    const int32_t nc = table->num_cols;
    if (j < 0 || j >= nc) return 0;
    // The cache is created at the first store. It is filled aside and moved in whole, because
    // cache_valid takes a non-empty sb_seq as proof that the other arrays exist.
    if (cache.sb_seq.empty()) {
        PseudocostSbCache fresh;
        KSM_TRY(fresh.sb_seq.reserve(env, nc));
        KSM_TRY(fresh.sb_stamp.reserve(env, nc));
        KSM_TRY(fresh.sb_x.reserve(env, nc));
        KSM_TRY(fresh.sb_gain_down.reserve(env, nc));
        KSM_TRY(fresh.sb_gain_up.reserve(env, nc));
        // Only the sequence numbers need a start value: the other arrays are read for a column
        // only after its number has matched.
        for (int32_t i = 0; i < nc; i++) fresh.sb_seq[i] = -1;
        cache = std::move(fresh);
    }
    cache.sb_seq[j] = worker->progress.node_seq;
    cache.sb_stamp[j] = worker->progress.lp_iterations;
    cache.sb_x[j] = x;
    // Stored per unit of change, the same scale as the averages, so pseudocost_average can return
    // it in their place.
    cache.sb_gain_down[j] = unit_gain(down_gain, down_change);
    cache.sb_gain_up[j] = unit_gain(up_gain, up_change);
    return 0;
}

int pseudocost_observed_both(const PseudocostTable *table, int32_t j) {
    return table->count_down[j] >= 1 && table->count_up[j] >= 1 ? 1 : 0;
}

// A valid cached result takes precedence over all recorded observations, including those of the
// second table.
double pseudocost_average(const MipWorker *worker, const PseudocostTable *table,
                          const PseudocostTable *second, int32_t j, double x, int32_t direction) {
    const bool up = direction != 0;
    if (cache_valid(worker, table, j, x))
        return up ? table->cache.sb_gain_up[j] : table->cache.sb_gain_down[j];
    const int32_t count = up ? table->count_up[j] : table->count_down[j];
    const double sum = up ? table->sum_up[j] : table->sum_down[j];
    if (second != nullptr) {
        const int32_t count2 = up ? second->count_up[j] : second->count_down[j];
        const double sum2 = up ? second->sum_up[j] : second->sum_down[j];
        // The two tables are pooled by observation, not by averaging their averages: 3
        // observations summing to 6 and 1 of 10 give 16 / 4 = 4. The counts are added in 64 bits
        // so that the test cannot overflow.
        if (static_cast<int64_t>(count) + count2 > 0)
            return (sum + sum2) / (static_cast<double>(count) + count2);
    }
    // With a count of 0 the sum is at most a prior, and it is not reported as an average.
    return count > 0 ? sum / count : 0.0;
}

void pseudocost_estimate(const MipWorker *worker, const PseudocostTable *table,
                         const PseudocostTable *second, int32_t j, double x, double *out_down,
                         double *out_up) {
    // At x = 3.25 the fraction is 0.25, so averages of 4 down and 2 up give 4 * 0.25 = 1 and 2 *
    // 0.75 = 1.5. The floor of 1e-6 lets the fraction still count for a column without
    // observations. At an integral x the down estimate is 0 and the up estimate the full average.
    const double m_down = pseudocost_average(worker, table, second, j, x, 0);
    const double m_up = pseudocost_average(worker, table, second, j, x, 1);
    // An infinite value has no fractional part.
    const double f = std::isfinite(x) ? x - std::floor(x) : 0.0;
    *out_down = std::max(m_down, 1e-6) * f;
    *out_up = std::max(m_up, 1e-6) * (1.0 - f);
}

int pseudocost_unreliable(const MipWorker *worker, const MipNode *node, const double *node_x,
                          const PseudocostTable *table, int32_t j) {
    const int32_t down = table->count_down[j];
    const int32_t up = table->count_up[j];
    const MipSearch *search = table->search;
    // At the root node one observation in each direction is enough, whatever the reliability
    // threshold.
    if (node != nullptr && search != nullptr && node == search->root.root_node && down > 0 &&
        up > 0)
        return 0;
    if (node_x != nullptr && worker != nullptr && cache_valid(worker, table, j, node_x[j])) return 0;
    // Both directions must reach the threshold; a threshold of 0 or less makes no column
    // unreliable.
    return down < table->reliability || up < table->reliability ? 1 : 0;
}

// Scales down the sums of the branchings on a path, listed from the nearest upwards, with a share
// that halves at each step.
void pseudocost_decay_branchings(PseudocostTable *table, const double *v, double a, double b,
                                 const PseudocostBranching *path, int32_t path_length) {
    if (v == nullptr) return;
    for (int32_t k = 0; k < path_length; k++) {
        // Halved before use and also for skipped entries, so the share depends on the distance
        // alone: starting from 0.5, the first branching gets 0.25 and the second 0.125.
        b *= 0.5;
        const int32_t c = path[k].col;
        const bool down = path[k].dir == '<';
        const double s = down ? a : -a;
        // A down branching is skipped when a * v[c] is below -1e-10, an up branching when it is
        // above 1e-10; a value of zero skips neither.
        if (c >= 0 && c < table->num_cols && !(s * v[c] < -1e-10)) {
            const int32_t count = down ? table->count_down[c] : table->count_up[c];
            double &sum = down ? table->sum_down[c] : table->sum_up[c];
            double &kept = down ? table->prior_kept_down[c] : table->prior_kept_up[c];
            // The more observations, the weaker the effect: a share of 0.25 gives a factor of 0.95
            // at count 4 and 0.75 at count 0. The added 1 also avoids division by zero.
            const double factor = 1.0 - b / (static_cast<double>(count) + 1.0);
            sum *= factor;
            // Scaled together with the sum, so that sum - kept remains the observed part, scaled
            // by the same factor.
            kept *= factor;
            note_change(table, c);
        }
        if (!(b > 0.001)) break;
    }
}

// Picks the vector and scale from the node's LP data, gathers the branchings above the node and
// hands both to pseudocost_decay_branchings. It does nothing when the node has no LP data or no
// usable vector.
void pseudocost_decay_path(const MipNode *node, PseudocostTable *table) {
    const MipNodeRecord *rec = node->record;
    if (rec == nullptr || rec->lp_data == nullptr || table == nullptr) return;
    const NodeLpData *lp = rec->lp_data;
    const double *v = nullptr;
    double a = 1.0, b = 0.5;
    if (lp->status == 6 || lp->proof_length >= 0) {
        // A cut-off node keeps its reduced costs and duals in the proof
        // array; a proof row has its own scale.
        v = lp->proof_values.data();
        if (lp->proof_length >= 0) {
            a = lp->proof_scale;
            b = 1.0;
        }
    } else if (lp->x != nullptr) {
        v = lp->reduced_costs;
    }
    if (v == nullptr) return;
    // The share halves at every step up and the walk ends once it is no
    // longer above 0.001, so a short path suffices whatever the depth.
    constexpr int32_t max_steps = 64;
    PseudocostBranching path[max_steps];
    int32_t length = 0;
    double share = b;
    for (const MipNode *up = node->parent; up != nullptr && length < max_steps; up = up->parent) {
        const MipNodeRecord *ur = up->record;
        // An ancestor without a record still takes a place, with column -1: it is skipped later
        // but halves the share, so those above it keep their distance.
        path[length].col = ur != nullptr ? ur->branch_column : -1;
        path[length].dir = ur != nullptr ? ur->branch_sense : '<';
        length++;
        share *= 0.5;
        // The same stopping rule as in pseudocost_decay_branchings, so no unused entry is
        // gathered: a start of 0.5 ends after 9 steps and one of 1.0 after 10.
        if (!(share > 0.001)) break;
    }
    pseudocost_decay_branchings(table, v, a, b, path, length);
}

// Gives the columns of an orbit the statistics of its member with the highest average, separately
// for each direction. Members without observations receive them too.
int pseudocost_table_share_orbits(Env *env, PseudocostTable *table, const int32_t *orbit_of) {
    const int32_t nc = table->num_cols;
    if (nc <= 0 || orbit_of == nullptr) return 0;
    EnvArray<int32_t> best;
    EnvArray<double> best_average;
    KSM_TRY(best.reserve(env, nc));
    KSM_TRY(best_average.reserve(env, nc));
    for (int dir = 0; dir < 2; dir++) {
        int32_t *count = dir == 0 ? table->count_down.data() : table->count_up.data();
        double *sum = dir == 0 ? table->sum_down.data() : table->sum_up.data();
        double *kept = dir == 0 ? table->prior_kept_down.data() : table->prior_kept_up.data();
        for (int32_t o = 0; o < nc; o++) best[o] = -1;
        for (int32_t j = 0; j < nc; j++) {
            const int32_t o = orbit_of[j];
            // Orbit labels serve as indices into best, so columns with a label outside 0 to nc - 1
            // are left out.
            if (o < 0 || o >= nc || count[j] <= 0) continue;
            const double average = sum[j] / count[j];
            // best is tested first because best_average holds no value for an orbit until a member
            // is found. The strict comparison leaves ties with the lowest column.
            if (best[o] < 0 || average > best_average[o]) {
                best[o] = j;
                best_average[o] = average;
            }
        }
        for (int32_t j = 0; j < nc; j++) {
            const int32_t o = orbit_of[j];
            if (o < 0 || o >= nc || best[o] < 0 || best[o] == j) continue;
            // Entries that already agree are not rewritten, which keeps them off the change list.
            if (count[j] == count[best[o]] && sum[j] == sum[best[o]]) continue;
            // Count, sum and kept prior move together: a mix from two columns would give a wrong
            // average or a wrong observed part.
            count[j] = count[best[o]];
            sum[j] = sum[best[o]];
            kept[j] = kept[best[o]];
            note_change(table, j);
        }
    }
    return 0;
}

void pseudocost_export_table(const PseudocostTable *table, int32_t *out_reliability,
                             int32_t *out_mode, double *out_iterations, int32_t *counts,
                             double *sums) {
    *out_reliability = table->reliability;
    *out_mode = table->sb_mode;
    *out_iterations = table->sb_iterations;
    // counts and sums need 2 * nc places each, the down values first and the up values from nc on.
    // Row entries and kept priors are not exported.
    const int32_t nc = table->num_cols;
    for (int32_t j = 0; j < nc; j++) {
        counts[j] = table->count_down[j];
        counts[nc + j] = table->count_up[j];
        sums[j] = table->sum_down[j];
        sums[nc + j] = table->sum_up[j];
    }
}

int pseudocost_import_table(PseudocostTable *table, int32_t num_cols, int32_t reliability,
                            int32_t mode, double iterations, const int32_t *counts,
                            const double *sums) {
    const int32_t nc = table->num_cols;
    // Refused before anything is written, so a mismatch leaves the table unchanged.
    if (num_cols != nc) return ERR_DATA_NOT_AVAILABLE;
    table->reliability = reliability;
    table->sb_mode = mode;
    table->sb_iterations = iterations;
    for (int32_t j = 0; j < nc; j++) {
        table->count_down[j] = counts[j];
        table->count_up[j] = counts[nc + j];
        table->sum_down[j] = sums[j];
        table->sum_up[j] = sums[nc + j];
        // The exported form carries no kept priors, so an imported sum counts wholly as observed.
        table->prior_kept_down[j] = 0.0;
        table->prior_kept_up[j] = 0.0;
    }
    return 0;
}

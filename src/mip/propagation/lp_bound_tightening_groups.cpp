// Grouping of the column candidates of LP-based bound tightening: columns
// that share rows tighten each other, so they are clustered by their rows
// (a continuous column switched on and off by one binary goes with its
// partner), and each group is scored by how many bounds a probe on its
// members moves.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/mip_node.h"
#include "mip/propagation/lp_bound_tightening.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_probing.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Each listed column is compared with every cluster in every pass, so these two limits bound the
// total work.
constexpr int32_t MAX_CLUSTERS = 100;
constexpr int32_t MAX_PASSES = 50;
constexpr double JOIN_ANYWAY = 0.7;  // similarity that joins a full cluster set

void charge(WorkCounter *work, double counts) { work_counter_charge(work, counts); }

// An integer column counts as binary only while its present bounds are exactly 0 and 1.
bool binary_like(char t, double lb, double ub) {
    return t == 'B' || (t == 'I' && lb == 0.0 && ub == 1.0);
}

// One cluster: its rows ascending with unit-length weights, the pass of
// its last assignment and the members assigned in that pass.
struct Cluster {
    EnvArray<int32_t> rows;
    EnvArray<double> weight;
    int32_t count = 0;
    // The member count means something only together with the stamp: a cluster not yet joined in
    // the current pass still holds the count of an earlier one.
    int32_t stamp = -1;
    int32_t members = 0;
};

// The rows of one visited column (its own and its partner's, each once),
// ascending, with the marks used to test membership.
struct ColumnRows {
    EnvArray<int32_t> rows;
    // All marks are 0 between two columns. gather_rows relies on this to recognise repeated rows,
    // so each call must be matched by clear_rows before the next.
    EnvArray<uint8_t> mark;  // per model row
    int32_t count = 0;
};

void gather_rows(const ModelData *d, int32_t j, int32_t partner, ColumnRows *cr,
                 WorkCounter *work) {
    cr->count = 0;
    const int32_t cols[2] = {j, partner};
    for (int32_t c : cols) {
        if (c < 0) continue;
        const int64_t b = d->matrix.col_beg[c];
        const int32_t len = d->matrix.col_len[c];
        for (int32_t k = 0; k < len; k++) {
            const int32_t r = d->matrix.row_ind[b + k];
            // A row shared by the column and its partner is already marked and enters once.
            if (cr->mark[r] != 0) continue;
            cr->mark[r] = 1;
            cr->rows[cr->count++] = r;
        }
        charge(work, 2.0 * len);
    }
    // cluster_join merges this list with the cluster's rows and needs both ascending.
    std::sort(cr->rows.data(), cr->rows.data() + cr->count);
}

void clear_rows(ColumnRows *cr) {
    // Only the marks that were set are cleared, which avoids a sweep over all model rows for each
    // column.
    for (int32_t k = 0; k < cr->count; k++) cr->mark[cr->rows[k]] = 0;
}

double similarity(const Cluster &c, const ColumnRows &cr, WorkCounter *work) {
    if (c.count == 0 && cr.count == 0) return 1.0;
    if (c.count == 0 || cr.count == 0) return 0.0;
    // This is the cosine between the cluster's weights and the column seen as a vector with 1 /
    // sqrt(R) in each of its R rows. For a cluster of four rows with weight 0.5 each, a column
    // with the same four rows scores 2 / 2 = 1, and one with four rows of which two are shared
    // scores 1 / 2 = 0.5. The cap removes rounding above 1.
    double sum = 0.0;
    for (int32_t k = 0; k < c.count; k++)
        if (cr.mark[c.rows[k]] != 0) sum += c.weight[k];
    charge(work, 3.0 * c.count + 1.0);
    return std::min(sum / std::sqrt(static_cast<double>(cr.count)), 1.0);
}

// Adds the column's rows with weight eta / sqrt(R) each, drops weights of
// 0.01 or less and scales the weights to unit length.
int cluster_join(Env *env, Cluster *c, const ColumnRows &cr, double eta, WorkCounter *work) {
    // The column enters as eta times its unit vector, so eta decides how far one member pulls the
    // cluster towards its own rows. The max avoids a division by zero for a column without rows.
    const double add = eta / std::sqrt(static_cast<double>(std::max(cr.count, 1)));
    // The merged list is longest when no row is shared, so this size is enough for both the
    // scratch arrays and the cluster.
    const int32_t need = c->count + cr.count;
    KSM_TRY(c->rows.grow(env, need > 0 ? need : 1));
    KSM_TRY(c->weight.grow(env, need > 0 ? need : 1));
    // Both lists are ascending: merge them.
    EnvArray<int32_t> rows;
    EnvArray<double> weight;
    KSM_TRY(rows.reserve(env, need > 0 ? need : 1));
    KSM_TRY(weight.reserve(env, need > 0 ? need : 1));
    int32_t a = 0, b = 0, n = 0;
    while (a < c->count || b < cr.count) {
        if (b == cr.count || (a < c->count && c->rows[a] < cr.rows[b])) {
            rows[n] = c->rows[a];
            weight[n++] = c->weight[a++];
        } else if (a == c->count || cr.rows[b] < c->rows[a]) {
            rows[n] = cr.rows[b++];
            weight[n++] = add;
        } else {
            // A shared row is written once, with the new weight added to the old, and both
            // positions advance.
            rows[n] = c->rows[a];
            weight[n++] = c->weight[a++] + add;
            b++;
        }
    }
    charge(work, 2.0 * n);
    double norm = 0.0;
    int32_t kept = 0;
    for (int32_t k = 0; k < n; k++) {
        // Small weights are dropped before the norm is taken, so that the rows that stay have unit
        // length together. Rows that the members seldom share fade out this way, because each
        // scaling shrinks them.
        if (weight[k] <= 0.01) continue;
        rows[kept] = rows[k];
        weight[kept] = weight[k];
        norm += weight[k] * weight[k];
        kept++;
    }
    norm = std::sqrt(norm);
    for (int32_t k = 0; k < kept; k++) {
        c->rows[k] = rows[k];
        c->weight[k] = norm > 0.0 ? weight[k] / norm : 0.0;
    }
    c->count = kept;
    return 0;
}

// Any former content of the slot is overwritten, so a slot emptied by a purge can be used again.
// Equal weights of 1 / sqrt(R) give unit length: four rows get 0.5 each.
int cluster_make(Env *env, Cluster *c, const ColumnRows &cr, int32_t pass) {
    KSM_TRY(c->rows.grow(env, cr.count > 0 ? cr.count : 1));
    KSM_TRY(c->weight.grow(env, cr.count > 0 ? cr.count : 1));
    const double w = cr.count > 0 ? 1.0 / std::sqrt(static_cast<double>(cr.count)) : 0.0;
    for (int32_t k = 0; k < cr.count; k++) {
        c->rows[k] = cr.rows[k];
        c->weight[k] = w;
    }
    c->count = cr.count;
    c->stamp = pass;
    c->members = 1;
    return 0;
}

// Switching pairs: partner[] holds -1 for a non-candidate, -2 for an
// unpaired candidate, for the member switched off by a binary its
// partner's index, and for the partner -(that member) - 5.
void find_switching_pairs(const MipSearch *search, const double *lb, const double *ub,
                          int32_t *partner, WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    const char *types = mip_column_types(search);
    const int32_t n = d->num_vars;
    for (int32_t y = 0; y < n; y++) {
        // Only a binary that appears in exactly two rows can link a pair, and each of those rows
        // must hold just the binary and one other column.
        if (!binary_like(types[y], lb[y], ub[y]) || d->matrix.col_len[y] != 2) continue;
        int32_t on = -1, off = -1, on_count = 0, off_count = 0;
        const int64_t b = d->matrix.col_beg[y];
        for (int32_t k = 0; k < 2; k++) {
            const int32_t r = d->matrix.row_ind[b + k];
            const double a_y = d->matrix.coef[b + k];
            // Without the row-wise matrix no partner can be looked up, so no pairs are formed.
            if (d->matrix.row_beg == nullptr) continue;
            const int64_t rb = d->matrix.row_beg[r];
            if (d->matrix.row_end[r] - rb != 2) continue;
            // The row has two entries, so the other column is at position 1 if y is at 0, and at 0
            // otherwise.
            const int32_t k_x = d->matrix.row_col[rb] == y ? 1 : 0;
            const int32_t x = d->matrix.row_col[rb + k_x];
            const double a_x = d->matrix.row_coef[rb + k_x];
            // The column must be a candidate that is not paired yet and not binary itself, which
            // also keeps a column out of two pairs.
            if (x == y || !(a_x > 1e-10) || partner[x] != -2 ||
                binary_like(types[x], lb[x], ub[x]))
                continue;
            const double h = d->lin.rhs[r];
            const double ratio = a_y / a_x;
            // Example: x - 8 y <= 0 holds x down at y = 0, so x is the column switched on by y. In
            // z + 8 y <= 8 the ratio equals the right-hand side 8, so z is held down at y = 1 and
            // is the column switched off.
            if (std::fabs(h) <= 1e-10 && ratio < -1e-10) {
                on = x;
                on_count++;
            } else if (std::fabs(h - ratio) <= 1e-10) {
                off = x;
                off_count++;
            }
        }
        charge(work, 8.0);
        // Only a binary with one column of each kind makes a pair; the
        // columns looked at stay unpaired otherwise.
        if (on_count == 1 && off_count == 1 && on != off) {
            partner[off] = on;
            // The shift by 5 keeps this value at -5 or below even for column 0, clear of the
            // markers -1 and -2.
            partner[on] = -off - 5;
        }
    }
}

}  // namespace

int obbt_group_candidates(MipSearch *search, int32_t n, const int32_t *cand, int32_t *group,
                          int32_t *n_groups, WorkCounter *work) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t ncols = d->num_vars;
    const int32_t nrows = d->num_constrs;
    // Every early return below leaves all columns ungrouped and the group count at 0.
    for (int32_t j = 0; j < ncols; j++) group[j] = -1;
    if (n_groups != nullptr) *n_groups = 0;
    if (n < 11 || nrows < 5) return 0;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (lb == nullptr || ub == nullptr) return 0;

    EnvArray<int32_t> partner;
    KSM_TRY(partner.reserve(env, ncols));
    for (int32_t j = 0; j < ncols; j++) partner[j] = -1;
    for (int32_t k = 0; k < n; k++) partner[cand[k]] = -2;
    find_switching_pairs(search, lb, ub, partner.data(), work);

    EnvArray<int32_t> list;
    KSM_TRY(list.reserve(env, n));
    int32_t listed = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = cand[k];
        const int32_t p = partner[j];
        // Columns in four rows or fewer say too little about shared rows and stay ungrouped. A
        // pair is listed once, through its switched-off member, and qualifies if either of the two
        // columns is long enough.
        if (p == -2 && d->matrix.col_len[j] > 4) {
            list[listed++] = j;
        } else if (p >= 0 && std::max(d->matrix.col_len[j], d->matrix.col_len[p]) >= 5) {
            list[listed++] = j;
        }
    }
    charge(work, 2.0 * n + 2.0 * listed);
    if (listed < 10) return 0;

    EnvRecords<Cluster> clusters;
    KSM_TRY(clusters.create(env, MAX_CLUSTERS));
    int32_t n_clusters = 0;
    ColumnRows cr;
    KSM_TRY(cr.rows.reserve(env, nrows > 0 ? nrows : 1));
    KSM_TRY(cr.mark.reserve_zeroed(env, nrows > 0 ? nrows : 1));
    // The generator is seeded from the model's seed, so the visiting order, and with it the
    // grouping, repeats for the same seed.
    uint64_t rng = 3ULL * static_cast<uint64_t>(search->header.model->run.seed) + 20041221ULL;
    double tau = 0.5, eta = 0.5;
    int32_t full_passes = 0;
    for (int32_t pass = 0; pass < MAX_PASSES; pass++) {
        double smallest = 1e100;
        int32_t largest_members = 0;
        bool purged = false;
        for (int32_t o = 0; o < listed; o++) {
            // A random column from the part not yet visited is swapped to position o. Each pass
            // therefore visits every listed column exactly once, in a new order.
            const int32_t s = o + random_int(&rng) % (listed - o);
            std::swap(list[o], list[s]);
            const int32_t j = list[o];
            const int32_t p = partner[j] >= 0 ? partner[j] : -1;
            gather_rows(d, j, p, &cr, work);
            double best = -1.0;
            int32_t at = -1;
            for (int32_t c = 0; c < n_clusters; c++) {
                const double v = similarity(clusters[c], cr, work);
                // On equal similarity the later cluster wins.
                if (v >= best) {
                    best = v;
                    at = c;
                }
            }
            if (n_clusters == 0) best = 0.0;
            smallest = std::min(smallest, best);
            if (at >= 0 && best > tau) {
                Cluster &u = clusters[at];
                // The first join in a pass restarts the member count, so members of earlier passes
                // are not counted again.
                if (u.stamp != pass) {
                    u.stamp = pass;
                    u.members = 0;
                }
                u.members++;
                largest_members = std::max(largest_members, u.members);
                KSM_TRY(cluster_join(env, &u, cr, eta, work));
                group[j] = at;
            } else {
                // When the set is full, it is purged at most once per pass. Clusters used in this
                // pass stay, and so do those of the pass before with more than one member.
                if (n_clusters == MAX_CLUSTERS && !purged) {
                    purged = true;
                    EnvArray<int32_t> renumber;
                    KSM_TRY(renumber.reserve(env, MAX_CLUSTERS));
                    int32_t kept = 0;
                    for (int32_t c = 0; c < n_clusters; c++) {
                        const Cluster &k = clusters[c];
                        const bool live = k.stamp == pass || (k.stamp == pass - 1 && k.members > 1);
                        renumber[c] = live ? kept : -1;
                        if (!live) continue;
                        // The live clusters move to the front in their old order. Swapping whole
                        // records lets each keep its own arrays, and the dead ones end up behind
                        // the new count.
                        if (kept != c) std::swap(clusters[kept], clusters[c]);
                        kept++;
                    }
                    n_clusters = kept;
                    for (int32_t k = 0; k < listed; k++) {
                        const int32_t c = list[k];
                        // Group numbers are cluster positions, so they must follow the move;
                        // columns of a removed cluster become ungrouped until they are visited
                        // again.
                        if (group[c] >= 0) group[c] = renumber[group[c]];
                    }
                    charge(work, listed + MAX_CLUSTERS);
                    // The best match found above may have moved, or may itself have been removed,
                    // in which case it becomes -1.
                    if (at >= 0) at = renumber[at];
                }
                if (n_clusters < MAX_CLUSTERS) {
                    KSM_TRY(cluster_make(env, &clusters[n_clusters], cr, pass));
                    group[j] = n_clusters++;
                } else {
                    // The column takes the cluster's number without changing its weights or member
                    // count. As this branch is reached only with best <= tau, the 0.7 test can
                    // succeed only once tau has grown that far, which takes 26 updates from 0.5.
                    group[j] = at >= 0 && best >= JOIN_ANYWAY ? at : -1;
                }
            }
            clear_rows(&cr);
        }
        // The passes with a full set are counted over the whole loop and need not follow each
        // other.
        if (n_clusters == MAX_CLUSTERS && ++full_passes == 3) break;
        // The clustering ends when every column had a match of at least 0.7, or when no join
        // brought a cluster to four members in this pass.
        if (smallest >= 0.7 || largest_members < 4) break;
        // Joining gets stricter and gentler with each pass, so the clusters settle: tau goes from
        // 0.5 to 0.51 and then 0.5198, while eta goes from 0.5 to 0.485.
        tau = 0.98 * tau + 0.02;
        eta *= 0.97;
    }

    // Clusters of two or more listed columns are the groups.
    EnvArray<int32_t> size;
    EnvArray<int32_t> number;
    KSM_TRY(size.reserve_zeroed(env, MAX_CLUSTERS));
    KSM_TRY(number.reserve(env, MAX_CLUSTERS));
    for (int32_t k = 0; k < listed; k++)
        if (group[list[k]] >= 0) size[group[list[k]]]++;
    int32_t groups = 0;
    // Clusters with one listed column get -1 and the others are numbered without gaps: sizes 3, 1,
    // 2 give 0, -1, 1 and two groups. A pair counts as one column here, since only one of its
    // members is listed.
    for (int32_t c = 0; c < n_clusters; c++) number[c] = size[c] >= 2 ? groups++ : -1;
    for (int32_t k = 0; k < listed; k++) {
        const int32_t j = list[k];
        const int32_t g = group[j] >= 0 ? number[group[j]] : -1;
        group[j] = g;
        // The unlisted member of a pair receives its group only here.
        if (partner[j] >= 0) group[partner[j]] = g;
    }
    charge(work, 3.0 * listed);
    if (n_groups != nullptr) *n_groups = groups;
    return 0;
}

int obbt_group_impact(MipNode *node, int32_t n, const int32_t *cand, int32_t n_groups,
                      const int32_t *group, double *value, WorkCounter *work) {
    // The scores are added to value, so the caller must pass it zeroed; this return and the one
    // for a missing domain leave it untouched.
    if (n == 0 || n_groups <= 0) return 0;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    const char *types = mip_column_types(search);
    NodeDomain *domain = nullptr;
    KSM_TRY(probe_domain_make(node, 0.03, &domain, work));
    if (domain == nullptr) return 0;
    // From here on the domain is owned by this function, and errors must leave through cleanup so
    // that it is freed.
    int rc = 0;
    EnvArray<int32_t> samples;
    KSM_TRY_GOTO(samples.reserve_zeroed(env, n_groups));
    if (domain_is_infeasible(domain)) {
        // Probing an infeasible domain says nothing about the groups, so the node is marked and
        // all scores are set to 0.
        mip_node_set_state(node, NODE_INFEASIBLE);
        for (int32_t g = 0; g < n_groups; g++) value[g] = 0.0;
        goto cleanup;
    }
    {
        Timer timer;
        timer_init_start(&timer, work, 0);
        const double h = search->root.total_work_copy;
        int32_t probed = 0;
        bool stopped = false;
        for (int32_t k = 0; k < n && !stopped; k++) {
            const int32_t c = cand[k];
            const int32_t g = group[c];
            if (g < 0 || g >= n_groups) continue;
            const double *lo = domain_lower_bounds(domain);
            const double *up = domain_upper_bounds(domain);
            const double l = lo[c], u = up[c];
            // Each probed column adds two samples, so a group is closed after 16 columns (32
            // samples). Columns that are practically fixed are passed over.
            if (samples[g] > 30 || u - l <= 1e-4) continue;
            // The allowance shrinks as more columns are probed: the full amount at the start, half
            // after 100 columns, and 1 percent from 9900 on. Running out of it only ends the
            // probing; the scores gathered so far are still averaged.
            const double limit = std::max(100.0 / (probed + 100.0), 0.01) * (0.1 * h + 1e8);
            if (timer_elapsed(&timer, work) > limit) break;
            // Each probe cuts off a tenth of the range, at most 1e4: a column in [0, 50] is tried
            // with x >= 5 and then with x <= 45.
            const double step = 0.1 * std::min(u - l, 1e5);
            for (int side = 0; side < 2; side++) {
                double v = side == 0 ? (l <= -1e30 ? -1e4 : l + step) : (u >= 1e30 ? 1e4 : u - step);
                // Discrete columns are rounded towards the inside of the range. A binary thus gets
                // ceil(0.1) = 1 and floor(0.9) = 0, which means it is fixed at each value in turn.
                if (types[c] != 'C') v = side == 0 ? std::ceil(v) : std::floor(v);
                (void)domain_change_bound(domain, c, side == 0 ? '>' : '<', v, work);
                // The trail counts the probed bound and what it implied,
                // also when the probe proved the domain infeasible.
                value[g] += domain->trail.change_count[0] + domain->trail.change_count[1];
                samples[g]++;
                // The undo lets the second side start from the same domain as the first, so that l
                // and u are still its bounds.
                domain_undo(domain, work);
            }
            probed++;
            poll_user_callback(env, nullptr);
            if (k % 10 == 0 && check_limits(env, work) != 0) stopped = true;
        }
        // After a stop by the limits the scores stay raw sums instead of averages per probe.
        if (!stopped)
            for (int32_t g = 0; g < n_groups; g++)
                if (samples[g] > 0) value[g] /= samples[g];
    }
cleanup:
    domain_free(env, &domain);
    return rc;
}

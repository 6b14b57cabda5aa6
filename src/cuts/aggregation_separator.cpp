// The aggregation separator (aggregation_separator.h): the working copy of
// the LP rows and the active pool as equations over the columns and one
// slack per row, the classification of columns and rows at the point, and
// the start-row loop with its choice of the next row to add.
#include "cuts/aggregation_separator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/aggregated_row_cuts.h"
#include "cuts/aggregation_context.h"
#include "cuts/aggregation_store.h"
#include "cuts/cut_generating_lp.h"
#include "cuts/mixing_cuts.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_loop_ask.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/propagation/derived_rows.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/node_processing.h"
#include "model/model.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/sparse_transpose.h"
#include "runtime/work.h"

namespace {

// Marks a dense slot whose column is not on the index list. It is compared exactly, so a listed
// entry that has cancelled to 0 still differs from an absent one. In arithmetic it acts as 0:
// adding any ordinary coefficient absorbs it.
constexpr double kEmpty = 1e-200;
// Magnitudes up to this count as zero, for coefficients, for the gap between two multipliers and
// for the width of a fixed column.
constexpr double kZero = 1e-10;

// Row r of the store with multiplier e evaluated as the next row: the
// count and mass of inside entries the current row would keep.
double next_row_score(const AggregationStore *st, int32_t r, double e, WorkCounter *work) {
    // The score is the change the row would make, and lower is better. Entries the row does not
    // touch would add the same to each candidate, so only the row's tail is read. An inside
    // continuous column at distance 0.5 whose coefficient goes from 2 to 0 gives count -30 and
    // mass -30, a score of -3030.
    const int32_t n = st->n;
    const double *dense = st->scr.cur_dense.data();
    double count = 0.0, mass = 0.0;
    const int64_t tb = st->row.tail_start[r];
    const int32_t tl = st->row.tail_len[r];
    for (int32_t k = 0; k < tl; k++) {
        const int32_t c = st->row.cols[tb + k];
        const double a = st->row.coefs[tb + k];
        const double old = dense[c];
        const double now = old + e * a;
        const uint32_t f = st->col.flags[c];
        const bool inside = (f & AGGCOL_INSIDE) != 0;
        double weight = 1.0;
        int32_t kind = 0;  // 2: the coefficient counts, 1: a half, 0: nothing
        // An inside continuous column that no row defines weighs ten times as much as any other
        // inside column, and its mass grows with its coefficient. The others contribute half their
        // distance whatever their coefficient is.
        if (inside && (f & AGGCOL_CONTINUOUS) != 0 && (f & AGGCOL_ROW_DEFINED) == 0) {
            weight = 30.0;
            kind = 2;
        } else if (inside) {
            weight = 3.0;
            kind = 1;
        }
        const double d = st->col.dist[c];
        if (std::fabs(old) > kZero) {
            count -= weight;
            const double v = kind == 2 ? old : kind == 1 ? 0.5 : 0.0;
            mass -= weight * std::fabs(v * d);
        }
        if (std::fabs(now) > kZero) {
            count += weight;
            const double v = kind == 2 ? now : kind == 1 ? 0.5 : 0.0;
            mass += weight * std::fabs(v * d);
        }
        // At MIR level 0 or 1 a slack with a negative coefficient costs 300 on top of its ordinary
        // weight. The old entry is taken off and the new one added, so a row that turns such a
        // slack nonnegative is rewarded.
        if (st->levels.mir <= 1 && c >= n) {
            if (old < -kZero) {
                count -= 300.0;
                mass -= 300.0 * std::fabs(old * d);
            }
            if (now < -kZero) {
                count += 300.0;
                mass += 300.0 * std::fabs(now * d);
            }
        }
    }
    work_counter_charge(work, 5.0 * tl);
    return count + 100.0 * mass;
}

}  // namespace

// Substitutes fixed columns into the right-hand side at the midpoint of their bounds, compacts the
// index list in place and returns its new length. With coefficient 3, both bounds 2 and a
// right-hand side of 10, the column leaves and 4 remains. A column flagged in keep stays listed;
// indices from keep_count on have no flag and can be folded. The bound arrays must cover each
// listed index, slacks included.
int32_t mir_fold_fixed_columns(int32_t length, double *rhs, int32_t *index_list, double *dense,
                               const double *lower, const double *upper,
                               const uint8_t *keep, int32_t keep_count) {
    int32_t kept = 0;
    for (int32_t k = 0; k < length; k++) {
        const int32_t j = index_list[k];
        const bool held = keep != nullptr && j < keep_count && keep[j] != 0;
        if (upper[j] - lower[j] < kZero && !held) {
            *rhs -= dense[j] * 0.5 * (lower[j] + upper[j]);
            // The slot must go back to the marker, or a later row holding this column would add to
            // a stale coefficient without listing the column again.
            dense[j] = kEmpty;
            continue;
        }
        index_list[kept++] = j;
    }
    return kept;
}

// Adds the row that best eliminates an inside column of the current row;
// 1 when one was added, 0 when no row qualifies.
int mir_aggregate_next_row(AggregationStore *st, int32_t *length, double *rhs, int32_t *rank,
                           int32_t *candidate_count, WorkCounter *work) {
    const int32_t n = st->n;
    int32_t *ind = st->scr.cur_ind.data();
    double *dense = st->scr.cur_dense.data();
    *candidate_count = 0;
    // Candidate columns, in row order.
    int32_t *cand = st->scr.cand_cols.data();
    int32_t nc = 0;
    for (int32_t k = 0; k < *length; k++) {
        const int32_t j = ind[k];
        // Slacks are never eliminated, only structural columns are.
        if (j >= n) continue;
        const uint32_t f = st->col.flags[j];
        if ((f & AGGCOL_INSIDE) != 0 && (f & AGGCOL_AT_VUB) == 0) cand[nc++] = j;
    }
    work_counter_charge(work, 3.0 * *length);
    *candidate_count = nc;
    // The count is already stored here, so the caller can tell "nothing to eliminate" (0) from
    // "candidates but no usable row" (positive), and only the latter counts as a limit.
    if (nc == 0) return 0;
    // Candidate pairs (row, multiplier).
    const int32_t cap = std::min<int32_t>(st->N, 100);
    int32_t pairs = 0, rows = 0;
    int32_t *pair_row = st->scr.pair_row.data();
    double *pair_mult = st->scr.pair_mult.data();
    int32_t *listed = st->scr.pair_listed.data();
    // Holds the index of the latest pair of each row, or -1. It has to be -1 for all rows on
    // entry; the loop after the pair search restores just the rows it listed.
    int32_t *last = st->scr.row_last_pair.data();
    // Rows much longer than the current one are passed over: with 20 entries now, the limit is
    // 300.
    const int64_t long_limit = 10 * int64_t(*length) + 100;
    const double M = st->set.max_mult;
    for (int32_t q = 0; q < nc && pairs < cap; q++) {
        const int32_t j = cand[q];
        const int32_t left = nc - q;
        // The free pair slots are shared evenly, rounded up, among the columns still to come. With
        // 100 slots and 30 candidates the first may take (100 + 29) / 30 = 4 pairs; what a column
        // leaves unused goes to the later ones.
        const int32_t quota = (cap - pairs + left - 1) / left;
        const double a_cur = dense[j];
        const int64_t vb = st->row.cv_start[j];
        const int32_t vl = std::min(st->row.cv_len[j], st->set.scan_limit);
        int32_t mine = 0;
        int32_t scanned = 0;
        for (int32_t k = 0; k < vl && mine < quota && pairs < cap; k++) {
            scanned++;
            const int32_t r = st->row.cv_rows[vb + k];
            // This also keeps out rows already in the aggregation, because joining raises a row's
            // class by 10.
            if (st->row.row_class[r] > AGGROW_ALL_BINARY) continue;
            if (st->row.len[r] > long_limit) continue;
            const double a_row = st->row.cv_coefs[vb + k];
            if (std::fabs(a_row) <= kZero) continue;
            // The multiplier that cancels column j: with 3 in the current row and -1.5 in row r, e
            // = 2 and 3 + 2 * -1.5 = 0. It may be negative, which is valid because added rows are
            // equations that carry their slack.
            const double e = -a_cur / a_row;
            const double ae = std::fabs(e);
            // The range is symmetric in scale: if M were 100, magnitudes from 0.01 to 100 would
            // pass. It keeps either row from swamping the other.
            if (ae < 1.0 / M || ae > M) continue;
            // Two columns may ask for the same row with the same multiplier. Only the row's latest
            // pair is compared here; repeats further back are caught after the sort below.
            if (last[r] >= 0 && std::fabs(pair_mult[last[r]] - e) <= kZero) continue;
            if (last[r] < 0) listed[rows++] = r;
            pair_row[pairs] = r;
            pair_mult[pairs] = e;
            last[r] = pairs;
            pairs++;
            mine++;
        }
        work_counter_charge(work, 6.0 * scanned + 4.0);
    }
    for (int32_t k = 0; k < rows; k++) last[listed[k]] = -1;
    if (pairs == 0) return 0;
    // The winner: the pair whose row keeps the fewest inside entries.
    int32_t best_row = pair_row[0];
    double best_mult = pair_mult[0];
    // A lone pair wins without being scored.
    if (pairs > 1) {
        double best_score = 0.0;
        bool have = false;
        double *mults = st->scr.pair_scratch.data();
        for (int32_t k = 0; k < rows; k++) {
            const int32_t r = listed[k];
            int32_t cnt = 0;
            for (int32_t p = 0; p < pairs; p++)
                if (pair_row[p] == r) mults[cnt++] = pair_mult[p];
            // Sorting brings near-equal multipliers of a row together, so the comparison with the
            // previous one is enough to skip repeats.
            std::sort(mults, mults + cnt, [](double a, double b) { return a > b; });
            work_counter_charge(work, 3.0 * cnt);
            for (int32_t p = 0; p < cnt; p++) {
                if (p > 0 && std::fabs(mults[p] - mults[p - 1]) <= kZero) continue;
                const double score = next_row_score(st, r, mults[p], work);
                // The strict comparison settles ties for the row listed first and, within a row,
                // for the larger multiplier.
                if (!have || score < best_score) {
                    have = true;
                    best_score = score;
                    best_row = r;
                    best_mult = mults[p];
                }
            }
        }
    }
    // The winner joins the row.
    const int32_t r = best_row;
    const double e = best_mult;
    // The full row joins here, slack included, unlike the scoring, which reads only the tail.
    const int64_t rb = st->row.start[r];
    int32_t len = *length;
    for (int32_t k = 0; k < st->row.len[r]; k++) {
        const int32_t c = st->row.cols[rb + k];
        const double a = st->row.coefs[rb + k];
        // The marker decides whether the column is new to the list. Without this test a shared
        // column would be listed twice and the compaction and cleanup would go wrong.
        if (dense[c] == kEmpty) {
            ind[len++] = c;
            dense[c] = e * a;
        } else {
            dense[c] += e * a;
        }
    }
    // Drops what cancelled, the targeted column included, since rounding may leave a tiny residue
    // instead of an exact 0. Each dropped slot gets the marker back, which keeps the list and the
    // dense array in step.
    int32_t kept = 0;
    for (int32_t k = 0; k < len; k++) {
        const int32_t c = ind[k];
        if (std::fabs(dense[c]) <= kZero) {
            dense[c] = kEmpty;
            continue;
        }
        ind[kept++] = c;
    }
    *length = kept;
    *rhs += e * st->row.rhs[r];
    // The aggregation takes the highest rank among its pool cuts; model rows leave it unchanged.
    if (r >= st->m) *rank = std::max(*rank, st->row.pool_rank[r - st->m]);
    // The used list is what lets aggregate_from take the 10 off again, so the two updates belong
    // together.
    st->scr.used[st->scr.used_count++] = r;
    st->row.row_class[r] += 10;
    return 1;
}

// Bound tightening from the aggregated row over the search domain.
// Columns and model-row slacks (in the domain's sign) keep their entries;
// a pool-cut slack (nonnegative) with a positive coefficient is dropped,
// which keeps the row valid, and one with a coefficient of 0 or less
// leaves nothing to propagate.  Nothing while the search runs a
// deterministic phase.
int mir_propagate_aggregated_row(AggregationStore *st, int32_t length, double rhs,
                                 WorkCounter *work) {
    MipSearch *search = st->search;
    if (mip_in_parallel_phase(search)) return 0;
    const int32_t n = st->n, m = st->m;
    // The row is copied into separate scratch because pool slacks are left out of it, while the
    // aggregated row itself must stay whole for the next pass.
    int32_t *cols = st->scr.prop_ind.data();
    double *vals = st->scr.prop_val.data();
    int32_t count = 0;
    for (int32_t k = 0; k < length; k++) {
        const int32_t j = st->scr.cur_ind[k];
        const double a = st->scr.cur_dense[j];
        // Indices run in three blocks: columns below n, model-row slacks up to n + m, then
        // pool-cut slacks. From sum + 2 s = rhs with s >= 0 follows sum <= rhs, whereas -2 s would
        // give no upper limit on the sum.
        if (j >= n + m) {
            if (a > 0.0) continue;
            return 0;
        }
        cols[count] = j;
        vals[count] = a;
        count++;
    }
    if (count == 0) return 0;
    return propagate_derived_row(search, st->node, count, cols, vals, rhs, 1.0, nullptr, work);
}

namespace {

// A start row: a mixed, continuous, defining or general-integer row, or an
// all-binary equality that is a pool cut or not a plain equal-coefficient
// binary row of the model.
bool is_start_row(const AggregationStore *st, int32_t r) {
    // The class must be read at its base value; aggregate_from undoes its increase of 10 before it
    // returns.
    const int32_t c = st->row.row_class[r];
    if (c == AGGROW_DEFINING || c == AGGROW_MIXED || c == AGGROW_CONTINUOUS ||
        c == AGGROW_ALL_INTEGER)
        return true;
    if (c != AGGROW_ALL_BINARY || !st->row.eq[r]) return false;
    if (r >= st->m) return true;
    // Without class words the bits are 0, so an all-binary model equality then counts as not plain
    // and qualifies.
    const uint32_t bits = st->model_row_class != nullptr ? st->model_row_class[r] : 0u;
    const uint32_t plain = ROW_CLASS_ALL_BINARY | ROW_CLASS_EQUAL_COEFS;
    return (bits & plain) != plain;
}

// One aggregation from start row r in one direction.  *found is raised by
// the generator's and the mixing separator's cuts; *limit is set when the
// aggregation ran out of passes or of rows with candidates left.
int aggregate_from(AggregationStore *st, AggregationContext *ctx, int32_t r, double direction,
                   bool store_rows, int32_t *start_row_marks, int32_t *found, bool *limit,
                   WorkCounter *work) {
    const int32_t n = st->n;
    int32_t *ind = st->scr.cur_ind.data();
    double *dense = st->scr.cur_dense.data();
    st->scr.used_count = 0;
    st->scr.used[st->scr.used_count++] = r;
    // Marking the start row as used first keeps mir_aggregate_next_row from adding it to itself.
    st->row.row_class[r] += 10;
    int rc = 0;
    int32_t length = 0;
    double rhs = st->row.rhs[r] * direction;
    // A right-hand side beyond 1e10 in magnitude skips the aggregation, but control still reaches
    // the cleanup at the end, with length 0.
    if (std::fabs(rhs) <= 1e10) {
        const int64_t rb = st->row.start[r];
        // An inequality leaves out its last entry, the slack, and so is read as a '<' row. An
        // equality keeps its full length. This relies on the slack being stored last.
        const int32_t rl = st->row.len[r] - (st->row.eq[r] ? 0 : 1);
        for (int32_t k = 0; k < rl; k++) {
            const int32_t c = st->row.cols[rb + k];
            if (dense[c] == kEmpty) {
                ind[length++] = c;
                dense[c] = st->row.coefs[rb + k] * direction;
            } else {
                dense[c] += st->row.coefs[rb + k] * direction;
            }
        }
        int32_t rank = r >= st->m ? st->row.pool_rank[r - st->m] : 0;
        // The sense stays that of the start row for the whole aggregation, because rows added
        // later are equations with their slacks kept.
        const char sense = st->row.eq[r] ? '=' : '<';
        if (store_rows) agg_rows_clear(st->lists);
        for (int32_t level = 0;; level++) {
            int32_t count = 0;
            // Length and right-hand side are copied by value, so the view is rebuilt on each pass.
            const AggFormRow source{length, sense, rhs, ind, dense};
            const AggregatedRowUse use{rank, level, st->set.second_substitution,
                                       store_rows ? 1 : 0};
            rc = aggregated_row_cuts(ctx, &source, &use, &count, work);
            if (rc != 0) break;
            if (count > 0) {
                *found += count;
                if (level == 0 && start_row_marks != nullptr) start_row_marks[r] = 1;
                break;
            }
            if (count < 0) break;
            // With passes = 5 the cut forms are tried at levels 0 to 5, and the limit is raised
            // only after the last try found nothing.
            if (level >= st->set.passes) {
                *limit = true;
                break;
            }
            bool defined = false;
            // A start row holding a row-defined column is offered again unchanged at level 1
            // before any row is added. That retry uses up one of the passes.
            if (level == 0)
                for (int32_t k = 0; k < length && !defined; k++) {
                    const int32_t c = ind[k];
                    defined = (st->col.flags[c] & AGGCOL_ROW_DEFINED) != 0 &&
                              std::fabs(dense[c]) > kZero;
                }
            if (defined) continue;
            int32_t candidates = 0;
            if (!mir_aggregate_next_row(st, &length, &rhs, &rank, &candidates, work)) {
                if (candidates > 0) *limit = true;
                break;
            }
            // Folding follows each addition, since the new row may bring in fixed columns. The
            // keep flags cover columns and model-row slacks, not pool-cut slacks.
            length = mir_fold_fixed_columns(length, &rhs, ind, dense, st->col.lower.data(),
                                            st->col.upper.data(), st->col.local_fixed.data(),
                                            n + st->m);
            rc = mir_propagate_aggregated_row(st, length, rhs, work);
            if (rc != 0) break;
            if (length == 0) break;
        }
        // Mixing runs once per direction, after the passes end, whether or not they produced a
        // cut, but not after an error.
        if (rc == 0 && store_rows) {
            int32_t mixed = 0;
            rc = separate_mixing_cuts(ctx, &st->mix, st->set.local, &mixed, work);
            *found += mixed;
        }
    }
    // Both undo loops have to run on every way out, which is why errors above break instead of
    // returning. A class left raised would bar the row from later aggregations, and a stale dense
    // entry would leak into the next one.
    for (int32_t k = 0; k < st->scr.used_count; k++) st->row.row_class[st->scr.used[k]] -= 10;
    st->scr.used_count = 0;
    for (int32_t k = 0; k < length; k++) dense[ind[k]] = kEmpty;
    return rc;
}

}  // namespace

int separate_mir_cuts(MipNode *node, MipWorker *worker, const AggregationPoint *at,
                      const CutFormLevels *form_levels, int32_t *start_row_marks,
                      int32_t *cut_count, double *stats, WorkCounter *work) {
    const double *point = at->x;
    const double *reduced_costs = at->reduced_costs;
    const GubTable *gub_table = at->gub_table;
    const int32_t *const best_implications[2] = {at->best_lower_implication,
                                                 at->best_upper_implication};
    if (node == nullptr || node->record == nullptr || point == nullptr) return 0;
    MipSearch *search = node->record->search;
    if (search == nullptr || search->header.model == nullptr) return 0;
    // A private copy, because aggregation_skipped receives it by pointer while the caller's levels
    // are const.
    CutFormLevels levels = *form_levels;
    if (aggregation_skipped(search, &levels)) return 0;

    AggregationStore st;
    AggregationContext ctx;
    int rc = aggregation_store_build(&st, node, worker, point, reduced_costs, &levels, stats, work);
    if (rc == 0 && st.R > 0) rc = aggregation_store_context(&st, &ctx, gub_table, best_implications);
    // The context is released here even when it was never set up, so its default state has to be
    // releasable.
    if (rc != 0 || st.R == 0) {
        aggregation_forms_release(&ctx);
        aggregation_store_free(&st);
        return rc;
    }
    int32_t found = 0;
    int32_t start_rows = 0;
    const bool want_cglp = !st.scr.cglp.empty();
    for (int32_t r = 0; r < st.R && rc == 0; r++) {
        if (!is_start_row(&st, r)) continue;
        // Limits are checked at the first start row and then at every sixteenth. Hitting one ends
        // the loop with rc still 0, so cuts found so far are still counted.
        if (start_rows++ % 16 == 0 && check_limits(st.env, work) != 0) break;
        const bool store_rows = st.lists != nullptr && st.row.row_class[r] != AGGROW_CONTINUOUS;
        bool limit = false;
        // An equality negated first, then as it stands; a '>' row negated;
        // a '<' row as it stands.
        const double directions[2] = {-1.0, 1.0};
        // Only model rows have a row_ge entry, hence the index test before it is read.
        const bool ge = r < st.m && st.row.row_ge[r];
        const int32_t first = st.row.eq[r] || ge ? 0 : 1;
        const int32_t last = ge ? 1 : 2;
        for (int32_t d = first; d < last && rc == 0; d++)
            rc = aggregate_from(&st, &ctx, r, directions[d], store_rows, start_row_marks, &found,
                                &limit, work);
        // The flag is shared by both directions, so a row enters this list at most once.
        if (rc == 0 && limit && want_cglp) st.scr.cglp[st.scr.cglp_count++] = r;
        poll_user_callback(st.env, worker);
    }
    if (rc == 0 && want_cglp && st.scr.cglp_count > 0) {
        int64_t tails = 0;
        for (int32_t r = 0; r < st.R; r++) tails += st.row.tail_len[r];
        // The seed comes from the store's sizes, the number of listed rows and the model seed
        // alone, so equal input gives the same order again.
        uint64_t state = uint64_t(tails) + uint64_t(st.R) + uint64_t(st.scr.cglp_count) +
                         uint64_t(st.set.model_seed);
        for (int32_t k = 0; k + 1 < st.scr.cglp_count; k++) {
            // Draws from the part not yet settled: with 5 rows and k = 2, the remainder modulo 3
            // picks a position from 2 to 4.
            const int32_t pick = k + random_int(&state) % (st.scr.cglp_count - k);
            std::swap(st.scr.cglp[k], st.scr.cglp[pick]);
        }
        int32_t cglp_found = 0;
        // The current-row arrays serve as scratch here; aggregate_from has left the dense one
        // fully marked as absent.
        rc = separate_cglp_cuts(&ctx, st.scr.cglp_count, st.scr.cglp.data(), st.scr.cur_ind.data(),
                                st.scr.cur_dense.data(), st.set.second_substitution, stats, &cglp_found,
                                work);
        found += cglp_found;
    }
    *cut_count += found;
    // The context was set up from the store, so it goes first.
    aggregation_forms_release(&ctx);
    aggregation_store_free(&st);
    return rc;
}

// Runs the separator on the data of the cut round and reports the result. A call without a round,
// node, search or point leaves the outcome at "did not run". Otherwise the outcome and the round's
// total follow the number of cuts added, even when an error code is returned.
int aggregation_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                               PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    *outcome = PLUGIN_DID_NOT_RUN;
    const CutRound *round = call != nullptr ? call->cut_round : nullptr;
    if (round == nullptr || round->node == nullptr || round->search == nullptr ||
        round->point == nullptr)
        return 0;
    const CutFormLevels &f = round->forms;
    const AggregationPoint at{.x = round->point,
                              .reduced_costs = round->reduced_costs,
                              .gub_table = round->gub_table,
                              .best_lower_implication = round->best_lower_implication,
                              .best_upper_implication = round->best_upper_implication};
    // With a worker the statistics go to its own block, otherwise to the search's.
    double *stats = round->worker != nullptr ? mip_node_stats_block(round->worker)
                                             : round->search->stats;
    int32_t added = 0;
    const int rc = separate_mir_cuts(round->node, round->worker, &at, &f, round->row_marks,
                                     &added, stats, work);
    if (round->found != nullptr) *round->found += added;
    *outcome = added > 0 ? PLUGIN_SEPARATED : PLUGIN_FOUND_NOTHING;
    return rc;
}

// Asks to run when MIR, flow cover, strong CG or mixing is switched on, and fills the levels that
// the exec call reads later. Cover, knapsack and GUB cover are set along with them but cannot
// trigger a run alone.
int aggregation_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask) {
    (void)self;
    const int32_t *on = call->switches->on;
    *ask = 0;
    if (!(on[CUT_MIR] || on[CUT_FLOW_COVER] || on[CUT_STRONG_CG] || on[CUT_MIXING])) return 0;
    KSM_TRY(cut_ask_make_row_marks(call));
    CutRound &r = *call->round;
    const MipCutSettings &c = r.search->settings.cuts;
    const int32_t root_restart =
        r.depth == 0 && mip_root_search(r.search)->restarts.tree_restarts > 0 ? 1 : 0;
    // A member's level 1 counts as 2 at the root node of a search that
    // restarted.
    auto member = [&](int32_t level) { return level == 1 && root_restart ? 2 : level; };
    // A mir_cuts setting of 1 becomes 2 at a restarted root and stays 1 elsewhere. The difference
    // shows in next_row_score, whose slack penalty applies only up to level 1.
    CutFormLevels &f = r.forms;
    f.mir = on[CUT_MIR] ? member(c.mir_cuts) : 0;
    f.flow_cover = on[CUT_FLOW_COVER] ? member(c.flow_cover_cuts) : 0;
    f.strong_cg = on[CUT_STRONG_CG] ? member(c.strong_cg_cuts) : 0;
    f.mixing = on[CUT_MIXING] ? member(c.mixing_cuts) : 0;
    // Cover and knapsack ignore any configured level: 1 at the root, 2 there after a restart, 0
    // below it.
    f.cover = on[CUT_COVER] && r.depth == 0 ? 1 + root_restart : 0;
    f.knapsack = on[CUT_KNAPSACK] && r.depth == 0 ? 1 + root_restart : 0;
    // Needs a GUB table as well as a restarted root.
    f.gub = r.gub_table != nullptr && on[CUT_GUB_COVER] && root_restart ? 1 : 0;
    *ask = 1;
    return 0;
}

// The one entry of every bound change into the traced propagation: the
// tightness test, the trail, the queues, the clique and implication
// consequences of a binary column, and the binaries whose implications a
// new bound on another column contradicts.
#include <algorithm>
#include <cmath>

#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/learned_rows.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/propagation_work.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/work.h"

namespace {

// Rows with some binary, mixed columns and two entries: variable-bound
// rows that other machinery handles; they are never queued.
constexpr uint32_t SKIPPED_ROW_CLASS = 0x10u | 0x80u | 0x200000u;

// Appends one entry to the trail; 10001 when it cannot grow.
int trail_record(Env *env, PropagationWork *pw, int32_t key, int32_t reason, double multiplier,
                 double old_bound) {
    // A full trail is not an error: the bound change stands but gets no entry, so last_entry[key]
    // may then describe an older change than the bound in place.
    if (pw->trail_length >= PROPAGATION_TRAIL_MAX) return 0;
    if (pw->trail_length >= pw->trail_capacity) {
        // Doubles the room, with length + 1 covering the empty trail: 0 grows to 1, then 2, then
        // 4. The 64-bit arithmetic keeps the doubling from overflowing before the cap is applied.
        const int64_t grown = std::max<int64_t>(pw->trail_length + 1, 2LL * pw->trail_length);
        const int32_t cap = static_cast<int32_t>(std::min<int64_t>(grown, PROPAGATION_TRAIL_MAX));
        KSM_TRY(pw->entry_prev.reserve(env, cap));
        KSM_TRY(pw->entry_reason.reserve(env, cap));
        KSM_TRY(pw->entry_old_bound.reserve(env, cap));
        KSM_TRY(pw->entry_key.reserve(env, cap));
        // Raised after all four arrays have grown; if one reserve fails, the old capacity stays
        // and a later call tries them all again.
        pw->trail_capacity = cap;
    }
    const int32_t i = pw->trail_length;
    pw->entry_key[i] = key;
    // The sign of the multiplier is folded into the reason: id 7 is stored as 7 for a positive
    // multiplier and as -8 otherwise. This needs ids of 0 or more, and the size of the multiplier
    // is not kept.
    pw->entry_reason[i] = multiplier > 0.0 ? reason : ~reason;
    pw->entry_old_bound[i] = old_bound;
    // Entries of one key form a chain from the newest back to the oldest, with last_entry as its
    // head. The link must be taken before the head is moved to i.
    pw->entry_prev[i] = pw->last_entry[key];
    pw->last_entry[key] = i;
    pw->trail_length = i + 1;
    return 0;
}

// L is 1 for a new upper bound and -1 for a new lower one. In a row read as <=, c * L < 0 means
// the least activity has risen, so the row may now imply more: c = -2 with a lower upper bound, or
// c = 2 with a higher lower bound.
void queue_learned_rows(const LearnedRowStore *store, IndexSet *queue, int32_t col, double L,
                        WorkCounter *work) {
    if (store == nullptr || queue == nullptr) return;
    int32_t count = 0;
    const int32_t *rows = nullptr;
    const double *coefs = nullptr;
    learned_rows_column_get(store, col, &count, &rows, &coefs);
    for (int32_t k = 0; k < count; k++) {
        double c = 0.0;
        if (coefs != nullptr) {
            c = coefs[k];
        } else {
            // Without coefficients in the column index, look the column up in the row.
            int32_t len = 0;
            const int32_t *ind = nullptr;
            const double *val = nullptr;
            learned_row_get(store, rows[k], nullptr, &len, &ind, &val, nullptr, nullptr);
            // A column not found in the row leaves c at 0, and the row is then not queued.
            for (int32_t p = 0; p < len; p++)
                if (ind[p] == col) c = val[p];
        }
        if (c * L < 0.0) index_set_add(queue, rows[k]);
    }
    work_counter_charge(work, 4.0 * count);
}

// One queue holds several kinds by index range: r - m for the reverse side of an equality row, r
// for a row, then from m the SOS and from m + num_sos the function constraints. With m = 10 and 2
// SOS, row 3 is 3, its reverse side -7, SOS 1 is 11 and function 0 is 12.
void queue_constraints(PropagationTarget *t, int32_t col, double L, WorkCounter *work) {
    const ModelData *data = t->model->data;
    const MipSearch *search = t->search;
    const int32_t m = data->num_constrs;
    const LinearMatrix &mat = data->matrix;
    const uint32_t *row_class = search != nullptr && !search->analysis.row_class.empty()
                                    ? search->analysis.row_class.data()
                                    : nullptr;
    const char *senses = search != nullptr && !search->copies.row_senses.empty()
                             ? search->copies.row_senses.data()
                             : data->lin.sense;
    const int64_t beg = mat.col_beg[col];
    const int64_t end = beg + mat.col_len[col];
    for (int64_t p = beg; p < end; p++) {
        const int32_t r = mat.row_ind[p];
        // All three bits must be set for a row to be skipped; a row with just one or two of them
        // is queued as usual.
        if (row_class != nullptr && (row_class[r] & SKIPPED_ROW_CLASS) == SKIPPED_ROW_CLASS)
            continue;
        // The sign brings the row to <= form before the test. A coefficient of 2 in a >= row with
        // a new upper bound gives 2 * 1 * -1 = -2, so the row is queued. A positive product
        // matters to an equality row alone, as its other direction.
        const double aL = mat.coef[p] * L * model_row_le_sign(data, r);
        if (aL < 0.0)
            index_set_add(t->queues.rows, r);
        else if (aL > 0.0 && senses[r] == '=')
            index_set_add(t->queues.rows, r - m);
    }
    work_counter_charge(work, 5.0 * static_cast<double>(end - beg));

    const double int_tol = t->model->env->pv.IntFeasTol;
    // An SOS is queued once zero is ruled out for the column beyond the integrality tolerance,
    // since it is a nonzero member that restricts the others.
    if (data->num_sos > 0 && data->sos.var_beg != nullptr &&
        (t->lb[col] > int_tol || t->ub[col] < -int_tol)) {
        for (int32_t p = data->sos.var_beg[col]; p < data->sos.var_beg[col + 1]; p++)
            index_set_add(t->queues.rows, m + data->sos.var_list[p]);
        work_counter_charge(work, data->sos.var_beg[col + 1] - data->sos.var_beg[col]);
    }
    if (data->num_nlfunc > 0) {
        const int32_t base = m + data->num_sos;
        const int32_t *lists[2][2] = {{data->nl.nlfunc_res_beg, data->nl.nlfunc_res_list},
                                      {data->nl.nlfunc_arg_beg, data->nl.nlfunc_arg_list}};
        // No direction is tested here: a function is queued whether the column is its result or
        // its argument, and for either bound.
        for (const auto &list : lists) {
            if (list[0] == nullptr) continue;
            for (int32_t p = list[0][col]; p < list[0][col + 1]; p++)
                index_set_add(t->queues.rows, base + list[1][p]);
            work_counter_charge(work, list[0][col + 1] - list[0][col]);
        }
    }
    const QuadraticParts &quad = data->quad;
    if (t->queues.nonlinear_rows != nullptr && data->num_qconstrs + data->num_bilinear > 0 &&
        quad.qc_var_beg != nullptr) {
        for (int32_t p = quad.qc_var_beg[col]; p < quad.qc_var_beg[col + 1]; p++)
            index_set_add(t->queues.nonlinear_rows, quad.qc_var_con[p]);
        work_counter_charge(work, quad.qc_var_beg[col + 1] - quad.qc_var_beg[col]);
    }
    queue_learned_rows(t->worker_rows, t->queues.worker_rows, col, L, work);
    if (search != nullptr)
        queue_learned_rows(search->parts.learned_rows[0], t->queues.search_rows, col, L, work);
}

// The clique consequences of binary column col now fixed at v: every other
// literal of a clique holding the literal that is now true becomes false.
int apply_cliques(PropagationTarget *t, int32_t col, double v, int32_t depth, int *infeasible,
                  WorkCounter *work) {
    // Literals are written as col for the column at 1 and ~col for the column at 0. If column 4 is
    // fixed at 1 in a clique of 4, 7 and ~9, column 7 goes to 0 and column 9 to 1.
    const CliqueTable *table = propagation_clique_table(t->search);
    if (table == nullptr || table->count == 0) return 0;
    const int32_t n = t->model->data->num_vars;
    const ReasonRanges ranges = propagation_reason_ranges(t->search, t->worker_rows);
    CliquePartnerWalk walk;
    clique_partner_walk_begin(&walk, table, v > 0.5 ? col : ~col, 4.0, 3.0);
    int32_t lit = 0, q = 0;
    while (clique_partner_walk_next(&walk, &lit, &q, work)) {
        const int32_t c = lit >= 0 ? lit : ~lit;
        // Column n or above has no place in the trail keys: its upper-bound key would coincide
        // with the lower-bound key of column 0.
        if (c >= n) continue;
        // Reason ids run through the rows, then the implications, then the cliques: with 100 rows
        // and 20 implications, clique 3 has id 123.
        const int32_t reason = ranges.rows + ranges.implications + q;
        // Bounds are read afresh for each partner because the recursion may have moved them. A
        // partner already at the wanted value is passed over, while one fixed at the opposite
        // value is still applied, and the crossing is how the conflict shows.
        if (lit < 0 && t->lb[c] == 0.0) {
            KSM_TRY(propagation_apply_bound(t, c, '>', 1.0, reason, 1.0, APPLY_QUEUE, depth + 1,
                                            infeasible, work));
        } else if (lit >= 0 && t->ub[c] == 1.0) {
            KSM_TRY(propagation_apply_bound(t, c, '<', 0.0, reason, 1.0, APPLY_QUEUE, depth + 1,
                                            infeasible, work));
        }
        if (*infeasible) return 0;
    }
    return 0;
}

// An implication's reason id and multiplier: +1 for an entry of sense
// '<', -1 for '>'.
double implication_multiplier(const ImplicationEntry &entry) {
    // trail_record keeps this sign by complementing the reason, so a trail entry still tells the
    // sense of its implication.
    return entry.sense == '<' ? 1.0 : -1.0;
}

// The implications of binary column col now fixed at v: the entries of
// the literal that v makes 0 bound their columns, each applied when it
// tightens by more than 1e-6, queued when the change is significant.
int apply_binary_implications(PropagationTarget *t, const ImplicationStore *store, int32_t col,
                              double v, int32_t depth, int *infeasible, WorkCounter *work) {
    const int32_t n = t->model->data->num_vars;
    const int32_t base = propagation_reason_ranges(t->search, t->worker_rows).rows;
    ImplicationWalk walk;
    implication_walk_literal(&walk, store, col, v > 0.5 ? 1 : 0);
    int32_t e = -1;
    int rc = 0;
    // An error or a conflict ends the walk, yet the entries walked so far are still charged below.
    while (rc == 0 && implication_walk_next(&walk, &e)) {
        const ImplicationEntry &entry = store->entries[e];
        const int32_t x = entry.column;
        if (x >= n) continue;
        const bool upper = entry.sense == '<';
        const double cur = upper ? t->ub[x] : t->lb[x];
        if (upper ? !(entry.bound < cur - 1e-6) : !(entry.bound > cur + 1e-6)) continue;
        // A small move is stored and traced but queues no rows and starts no recursion, which
        // stops long chains of tiny tightenings.
        const int32_t mode = propagation_change_significant(cur, entry.bound, t->lb[x], t->ub[x])
                                 ? APPLY_QUEUE
                                 : APPLY_TRAIL_ONLY;
        rc = propagation_apply_bound(t, x, entry.sense, entry.bound, base + e,
                                     implication_multiplier(entry), mode, depth + 1, infeasible,
                                     work);
        if (*infeasible) break;
    }
    work_counter_charge(work, 10.0 * walk.walked);
    return rc;
}

// The binaries whose implications the new bound (sense, value) of the
// non-binary column col contradicts take the value that keeps the
// implication from holding.
int apply_bound_implications(PropagationTarget *t, const ImplicationStore *store, int32_t col,
                             char sense, double value, int32_t depth, int *infeasible,
                             WorkCounter *work) {
    // Uses each implication backwards. If b = 1 implies y <= 3 and y now has lower bound 5, b must
    // be 0. The reason is the id of that same implication, as in the forward direction.
    const int32_t n = t->model->data->num_vars;
    const int32_t base = propagation_reason_ranges(t->search, t->worker_rows).rows;
    ImplicationWalk walk;
    implication_walk_contradicted(&walk, store, col, sense, value, IMPLICATION_CONTRADICTION_TOL);
    int32_t e = -1;
    int32_t applied = 0;
    int rc = 0;
    while (rc == 0 && implication_walk_next(&walk, &e)) {
        const ImplicationEntry &entry = store->entries[e];
        const int32_t b = entry.binary;
        if (b >= n || t->lb[b] == t->ub[b]) continue;
        char release = '>';
        double release_value = 1.0;
        implication_release_bound(entry, &release, &release_value);
        applied++;
        rc = propagation_apply_bound(t, b, release, release_value, base + e,
                                     implication_multiplier(entry), APPLY_QUEUE, depth + 1,
                                     infeasible, work);
        if (*infeasible) break;
    }
    work_counter_charge(work, 5.0 * walk.walked + 10.0 * applied);
    return rc;
}

}  // namespace

// Either test is enough. In [0, 100], moving the upper bound to 99.5 fails both, as 0.5 is below 1
// and below 100, while moving it to 98 passes the first. With a huge range such as [0, 1e100],
// raising the lower bound from 0 to 5 passes through the second test.
int propagation_change_significant(double cur, double value, double lb, double ub) {
    const double move = std::fabs(value - cur);
    return move > 0.01 * (ub - lb) + 1e-8 || move > std::max(std::fabs(cur), 1e-4);
}

// Applies one bound and follows its consequences by recursion through the clique and implication
// helpers, which call back with depth + 1. The return value reports errors alone; a conflict
// returns 0 with *infeasible set, so callers must check both.
int propagation_apply_bound(PropagationTarget *t, int32_t col, char sense, double value,
                            int32_t reason, double multiplier, int32_t mode, int32_t depth,
                            int *infeasible, WorkCounter *work) {
    *infeasible = 0;
    const int32_t n = t->model->data->num_vars;
    const bool upper = sense == '<';
    PropagationWork *pw = t->trail;
    const int32_t key = upper ? col : n + col;
    // A forced change skips the tightness test unless the trail already has an entry for this
    // bound. The keys are col for the upper and n + col for the lower bound, and last_entry must
    // be negative where there is none.
    bool test = mode != APPLY_FORCED || (pw != nullptr && pw->last_entry[key] >= 0);
    if (test) {
        if (upper ? !(value < t->ub[col] - 1e-10) : !(value > t->lb[col] + 1e-10)) return 0;
    }
    double old_bound;
    if (upper) {
        old_bound = t->ub[col];
        // Taking the minimum, and the maximum below, keeps a forced change with a weaker value
        // from loosening the bound.
        t->ub[col] = std::min(t->ub[col], value);
    } else {
        old_bound = t->lb[col];
        t->lb[col] = std::max(t->lb[col], value);
    }
    if (t->changed.mark != nullptr) {
        work_counter_charge(work, 5.0);
        // The mark lets a column enter the list once, however often its bounds move.
        if (t->changed.mark[col] == 0) {
            t->changed.list[(*t->changed.count)++] = col;
            t->changed.mark[col] = 1;
        }
    }
    // A real crossing gets no trail entry: its reason goes to the conflict fields, and the crossed
    // bounds stay in place.
    if (t->ub[col] + PROPAGATION_CROSS_TOL < t->lb[col]) {
        if (pw != nullptr && reason != -1) {
            pw->conflict_reason = reason;
            pw->conflict_multiplier = multiplier;
        }
        *infeasible = 1;
        return 0;
    }
    // A crossing within the tolerance is clipped to the opposite bound, which leaves the column
    // fixed instead of infeasible.
    if (t->ub[col] < t->lb[col]) {
        if (upper)
            t->ub[col] = t->lb[col];
        else
            t->lb[col] = t->ub[col];
    }
    // Recorded before any recursion, so a cause stands earlier in the trail than its consequences.
    // A reason of -1 means the change is not traced.
    if (pw != nullptr && reason != -1)
        KSM_TRY(trail_record(t->model->env, pw, key, reason, multiplier, old_bound));
    if (mode == APPLY_TRAIL_ONLY) return 0;

    queue_constraints(t, col, upper ? 1.0 : -1.0, work);

    const MipSearch *search = t->search;
    const char *types = search != nullptr && !search->copies.var_types.empty()
                            ? search->copies.var_types.data()
                            : t->model->data->lin.vtype;
    // Past the depth limit the rows are already queued, but clique and implication consequences
    // are not followed.
    if (depth > PROPAGATION_MAX_DEPTH) return 0;
    const ImplicationStore *store = propagation_implication_store(search);
    // Entries refer to columns by index, so a store built for another number of columns is
    // ignored.
    if (store != nullptr && store->ncols != n) store = nullptr;
    if (types[col] == 'B') {
        // Only a binary that now takes one value has consequences: a forced
        // change that fixed nothing implies nothing.
        if (t->lb[col] != t->ub[col]) return 0;
        const double v = t->lb[col];
        // Cliques go first, and a conflict found there ends the work before the implications are
        // walked.
        KSM_TRY(apply_cliques(t, col, v, depth, infeasible, work));
        if (*infeasible || store == nullptr) return 0;
        return apply_binary_implications(t, store, col, v, depth, infeasible, work);
    }
    if (store == nullptr) return 0;
    // The bound now in place: a forced change that did not tighten, or a
    // crossing clipped back, contradicts no more than what holds.
    const double now = upper ? t->ub[col] : t->lb[col];
    return apply_bound_implications(t, store, col, sense, now, depth, infeasible, work);
}

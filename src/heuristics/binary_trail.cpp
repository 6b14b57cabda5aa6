// The binary assignment trail of the binary local search.
#include "heuristics/binary_trail.h"

#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/work.h"

namespace {

// A row is impossible once its reachable activities leave it by more than
// this; a row is queued when one more coefficient of its first entry's
// size could push it there.
constexpr double kConflictTol = 9.999999999999999e-5;
// The starting conflict test, and the width below which a row has nothing
// left to propagate.
constexpr double kTightTol = 9.999999999999999e-6;

// Adds a to the '<' side (lo) of row i and tests it; true on a conflict.
inline bool raise_lo(BinaryTrail *t, int32_t i, double a) {
    double *lo = t->rows.lo.data();
    lo[i] += a;
    if (lo[i] > kConflictTol) return true;
    // The first entry's magnitude stands for the whole row here, so the test covers every entry
    // only where no later one is larger. With w 3, a row at lo -3 could just reach 0 and is not
    // queued; at lo -2 it could reach 1 and is.
    if (lo[i] + t->rows.w[i] > kConflictTol) index_set_add(t->queue, i);
    return false;
}

// Adds a (<= 0) to the '>' side (hi) of row i and tests it for an equality
// row; true on a conflict.
inline bool lower_hi(BinaryTrail *t, int32_t i, double a) {
    double *hi = t->rows.hi.data();
    hi[i] += a;
    // A '<' row cannot be violated from this side, but its hi is still kept current because
    // binary_trail_implied_value and the row choice read it.
    if (t->rows.equality[i] == 0) return false;
    if (hi[i] < -kConflictTol) return true;
    // The complement keeps the two sides of row 0 apart: they are 0 and -1, where a minus sign
    // would give 0 twice.
    if (hi[i] - t->rows.w[i] < -kConflictTol) index_set_add(t->queue, ~i);
    return false;
}

}  // namespace

// The reset leaves model null, so a repeated call finds nothing to free. run_binary_local_search
// relies on this: it frees the trail after the first pass and again at its cleanup label.
void binary_trail_free(BinaryTrail *trail) {
    if (trail == nullptr) return;
    Env *env = trail->model != nullptr ? trail->model->env : nullptr;
    if (env != nullptr) index_set_free(env, &trail->queue);
    *trail = BinaryTrail{};
}

int binary_trail_init(BinaryTrail *trail, MipNode *node, WorkCounter *work) {
    *trail = BinaryTrail{};
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    trail->search = search;
    // Must be set before the first allocation that can fail, since binary_trail_free reaches the
    // environment through it.
    trail->model = model;
    trail->work = work;
    KSM_TRY(index_set_create(env, -m, m, &trail->queue, work));
    KSM_TRY(trail->value.reserve(env, n));
    KSM_TRY(trail->rows.lo.reserve(env, m));
    KSM_TRY(trail->rows.hi.reserve(env, m));
    KSM_TRY(trail->rows.w.reserve(env, m));
    KSM_TRY(trail->rows.conflicts.reserve_zeroed(env, m));
    KSM_TRY(trail->rows.sign.reserve(env, m));
    KSM_TRY(trail->rows.equality.reserve(env, m));
    // Each level holds at least its decided column, so at most n levels open; the extra slot takes
    // the end of the last one.
    KSM_TRY(trail->levels.start.reserve(env, int64_t(n) + 1));
    KSM_TRY(trail->levels.trail.reserve(env, n));

    const double *lb = heur_view_lb(node);
    const double *ub = heur_view_ub(node);
    int32_t *value = trail->value.data();
    int32_t *list = trail->levels.trail.data();
    int32_t assigned = 0;
    for (int32_t j = 0; j < n; j++) {
        value[j] = lb[j] > 0.5 ? 1 : (ub[j] < 0.5 ? 0 : -1);
        if (value[j] != -1) list[assigned++] = j;
    }
    trail->levels.assigned = assigned;
    // Columns fixed by the bounds lie below start[0], where binary_trail_undo never reaches.
    trail->levels.start[0] = assigned;
    work_counter_charge(work, 3.0 * n);

    const LinearMatrix &a = d->matrix;
    double *lo = trail->rows.lo.data();
    double *hi = trail->rows.hi.data();
    double nonzeros = 0.0;
    for (int32_t i = 0; i < m; i++) {
        const double s = model_row_le_sign(d, i);
        trail->rows.sign[i] = s;
        trail->rows.equality[i] = model_row_stored_sense(d, i) == '=' ? 1 : 0;
        // Both sides start at minus the right-hand side. For x + 2y >= 2 with both columns free,
        // the sign is -1 and both start at 2; the coefficients -1 and -2 then take lo to -1 and
        // leave hi at 2.
        lo[i] = hi[i] = -s * d->lin.rhs[i];
        const int64_t b = a.row_beg[i], e = a.row_end[i];
        trail->rows.w[i] = e > b ? std::fabs(a.row_coef[b]) : 0.0;
        for (int64_t k = b; k < e; k++) {
            const double c = s * a.row_coef[k];
            const int32_t v = value[a.row_col[k]];
            if (v == 1) {
                lo[i] += c;
                hi[i] += c;
            } else if (v == -1) {
                (c > 0.0 ? hi[i] : lo[i]) += c;
            }
        }
        nonzeros += static_cast<double>(e - b);
        // Ten times tighter than the test on later assignments. No row is queued here, so one that
        // is already tight propagates only after an assignment queues it.
        if (lo[i] > kTightTol || (trail->rows.equality[i] != 0 && hi[i] < -kTightTol))
            trail->conflict = 1;
    }
    work_counter_charge(work, 5.0 * nonzeros + 7.0 * m);
    return 0;
}

// An agreed value only lowers hi in the open '<' rows, so taking it cannot violate them. This is
// why binary_trail_assign may set it without opening a level or propagating.
int32_t binary_trail_implied_value(BinaryTrail *trail, int32_t j) {
    const ModelData *d = trail->model->data;
    const LinearMatrix &a = d->matrix;
    const int64_t b = a.col_beg[j], e = b + a.col_len[j];
    int32_t preference = -1;
    int32_t result = -2;  // not decided yet
    int64_t examined = 0;
    for (int64_t k = b; k < e && result == -2; k++) {
        examined++;
        const int32_t i = a.row_ind[k];
        if (trail->rows.equality[i] != 0) {
            result = -1;
            break;
        }
        if (trail->rows.hi[i] < 1e-6) continue;  // the row cannot become violated
        const double c = trail->rows.sign[i] * a.coef[k];
        if (c == 0.0) continue;
        const int32_t p = c > 0.0 ? 0 : 1;
        if (preference == -1) {
            preference = p;
        } else if (preference != p) {
            // Open rows with coefficients 2 and -1 for the column ask for 0 and 1, so there is no
            // common value.
            result = -1;
        }
    }
    work_counter_charge(trail->work, 7.0 * static_cast<double>(examined));
    if (result != -2) return result;
    if (preference != -1) return preference;
    return d->lin.obj[j] > 0.0 ? 0 : 1;
}

void binary_trail_set(BinaryTrail *trail, int32_t j, int32_t v) {
    const ModelData *d = trail->model->data;
    const LinearMatrix &a = d->matrix;
    const int64_t b = a.col_beg[j], e = b + a.col_len[j];
    int32_t conflict_row = -1;
    // The loop runs on after a conflict, because binary_trail_undo reverses the column in all its
    // rows and would otherwise take back amounts that were never added.
    for (int64_t k = b; k < e; k++) {
        const int32_t i = a.row_ind[k];
        const double c = trail->rows.sign[i] * a.coef[k];
        bool impossible;
        if (v == 1) {
            impossible = c > 0.0 ? raise_lo(trail, i, c) : lower_hi(trail, i, c);
        } else {
            impossible = c > 0.0 ? lower_hi(trail, i, -c) : raise_lo(trail, i, -c);
        }
        if (impossible) conflict_row = i;
    }
    work_counter_charge(trail->work, 5.0 * static_cast<double>(e - b));
    trail->value[j] = v;
    trail->levels.trail[trail->levels.assigned++] = j;
    // The column is already on the trail, so undoing the level also reverts a conflicting
    // assignment. One call counts at most one row, the last it made impossible.
    if (conflict_row >= 0) {
        trail->conflict = 1;
        trail->rows.conflicts[conflict_row] += 1;
    }
}

void binary_trail_propagate_row(BinaryTrail *trail, int32_t i, int32_t side) {
    const double lo = trail->rows.lo[i], hi = trail->rows.hi[i];
    if (hi - lo < kTightTol) return;
    const ModelData *d = trail->model->data;
    const LinearMatrix &a = d->matrix;
    const double s = trail->rows.sign[i];
    // One reading serves the whole loop, as forced values move only the opposite bound. In 3x + 2y
    // + z <= 3, setting x to 1 brings lo to 0; with no room left, y and z are forced to 0 and only
    // hi falls, from 3 to 0.
    const double room = side > 0 ? -lo : hi;
    int64_t scanned = 0;
    for (int64_t k = a.row_beg[i]; k < a.row_end[i]; k++) {
        scanned++;
        const int32_t col = a.row_col[k];
        if (trail->value[col] != -1) continue;
        const double c = s * a.row_coef[k];
        // Stopping here misses nothing only if the row's entries run from largest to smallest
        // magnitude.
        if (!(std::fabs(c) > room + kConflictTol)) break;
        binary_trail_set(trail, col, side * c > 0.0 ? 0 : 1);
        if (trail->conflict != 0) break;
    }
    work_counter_charge(trail->work, 4.0 * static_cast<double>(scanned));
}

double binary_trail_assign(BinaryTrail *trail, int32_t j, int32_t value, int32_t reason,
                           WorkCounter *work) {
    BinaryTrailLevels &lv = trail->levels;
    if (trail->value[j] == -1) {
        const int32_t q = binary_trail_implied_value(trail, j);
        // At level 0 a level is opened even for an implied value, since binary_trail_undo could
        // not revert the column otherwise; the caller's value is then used, not q.
        if (q == -1 || lv.level == 0) {
            lv.start[lv.level] = lv.assigned;
            // Only the depth-first search reserves this array; in the first pass it stays empty.
            if (!lv.reason.empty()) lv.reason[lv.level] = reason;
            binary_trail_set(trail, j, value);
            while (trail->conflict == 0) {
                const int32_t entry = index_set_pop(trail->queue);
                if (entry == INDEX_NONE) break;
                if (entry < 0) {
                    binary_trail_propagate_row(trail, ~entry, -1);
                } else {
                    binary_trail_propagate_row(trail, entry, 1);
                }
            }
            // Counted even after a conflict, so that one undo removes the decision together with
            // everything it forced.
            lv.level += 1;
        } else {
            binary_trail_set(trail, j, q);
        }
        // Moves the end of the top level. If that level began at 2 and ended at 5, an implied
        // column makes it end at 6, and an undo still returns to 2.
        lv.start[lv.level] = lv.assigned;
    }
    // A conflict can leave entries queued, and they must not carry over to the next assignment.
    index_set_clear(trail->queue, work);
    return work != nullptr ? work->work : 0.0;
}

void binary_trail_undo(BinaryTrail *trail) {
    BinaryTrailLevels &lv = trail->levels;
    if (lv.level == 0) return;
    // The level's reason entry is left in place; binary_conflict_search reads it at this index
    // when it flips the decision.
    lv.level -= 1;
    const ModelData *d = trail->model->data;
    const LinearMatrix &a = d->matrix;
    double *lo = trail->rows.lo.data();
    double *hi = trail->rows.hi.data();
    const int32_t first = lv.start[lv.level];
    double nonzeros = 0.0;
    for (int32_t t = first; t < lv.assigned; t++) {
        const int32_t j = lv.trail[t];
        const int32_t v = trail->value[j];
        const int64_t b = a.col_beg[j], e = b + a.col_len[j];
        for (int64_t k = b; k < e; k++) {
            const int32_t i = a.row_ind[k];
            const double c = trail->rows.sign[i] * a.coef[k];
            // Exact reverse of binary_trail_set, so value must still hold the old assignment here.
            // The rows' conflict counts are not taken back and keep steering the row choice.
            if (v == 1) {
                (c > 0.0 ? lo[i] : hi[i]) -= c;
            } else {
                (c > 0.0 ? hi[i] : lo[i]) += c;
            }
        }
        nonzeros += static_cast<double>(e - b);
        trail->value[j] = -1;
    }
    work_counter_charge(trail->work,
                        3.0 * nonzeros + 2.0 * static_cast<double>(lv.assigned - first));
    lv.assigned = first;
}

// Single-column moves, SOS checks and the violation repair search.
#include "heuristics/repair_moves.h"

#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/indexed_heap.h"
#include "runtime/work.h"

// A missing list shows as a null begin array while the model still counts constraints of that
// kind. One missing list is enough to trigger the build, and when none is missing the call returns
// 0 at once, so it costs little to repeat.
int repair_model_index(MipSearch *search) {
    Model *model = search->header.model;
    const ModelData *d = model->data;
    const bool rows_missing = d->num_constrs > 0 && d->matrix.row_beg == nullptr;
    const bool sos_missing = d->num_sos > 0 && d->sos.var_beg == nullptr;
    // The per-column list serves quadratic and bilinear constraints alike, so the combined count
    // decides whether it is needed.
    const bool nl_missing = repair_nl_count(d) > 0 && d->quad.qc_var_beg == nullptr;
    return rows_missing || sos_missing || nl_missing ? build_row_matrix(model) : 0;
}

// Starts from the signed right-hand sides and subtracts the activity column by column, which needs
// only the column-wise matrix. With x = 1, a row 2x > 6 has factor -1, starts at -6 and ends at -6
// + 2 = -4, which is violated by 4.
void repair_row_slacks(const ModelData *d, const double *x, double *slack, WorkCounter *work) {
    const int32_t R = d->num_constrs;
    for (int32_t r = 0; r < R; r++) slack[r] = model_row_le_sign(d, r) * d->lin.rhs[r];
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double v = x[j];
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        // A column at zero adds nothing to a row, so its entries are skipped. The charge below
        // still counts the full matrix.
        if (v == 0.0) continue;
        for (int64_t k = b; k < e; k++) {
            const int32_t r = d->matrix.row_ind[k];
            slack[r] -= model_row_le_sign(d, r) * d->matrix.coef[k] * v;
        }
    }
    work_counter_charge(work, 2.0 * R + static_cast<double>(d->num_nzs));
}

bool repair_row_violated(const ModelData *d, int32_t r, double slack) {
    if (slack < -1e-6) return true;
    // The factor turns '<' and '>' rows into one-sided tests, but an equality can also fail from
    // the other side, so a positive slack counts against it too.
    return d->lin.sense[r] == '=' && slack > 1e-6;
}

int32_t repair_nl_count(const ModelData *d) { return d->num_qconstrs + d->num_bilinear; }

// An equality keeps factor 1, like '<'. Its orientation does not matter because repair_nl_violated
// tests it on both sides.
double repair_nl_sign(const ModelData *d, int32_t c) {
    const char sense =
        c < d->num_qconstrs ? d->quad.qc_sense[c] : d->quad.bl_sense[c - d->num_qconstrs];
    return sense == '>' ? -1.0 : 1.0;
}

// The two evaluators fill adjacent ranges of one array, with the bilinear slacks starting at index
// Q. The loop after them brings both ranges into '<' form, so callers never look at the sense just
// to orient a slack.
void repair_nl_slacks(Model *model, const double *x, double *nl_slack, WorkCounter *work) {
    const ModelData *d = model->data;
    const int32_t Q = d->num_qconstrs;
    if (Q > 0) solution_qconstr_slacks(model, x, nl_slack);
    if (d->num_bilinear > 0) solution_bilinear_slacks(model, x, nl_slack + Q);
    const int32_t count = repair_nl_count(d);
    for (int32_t c = 0; c < count; c++) nl_slack[c] *= repair_nl_sign(d, c);
    // The last entries of the two begin arrays are the total counts of linear and product terms.
    // The cast comes before the sum so that it is formed in 64 bits.
    const int64_t terms = Q > 0 ? static_cast<int64_t>(d->quad.qc_lbeg[Q]) + d->quad.qc_qbeg[Q] : 0;
    work_counter_charge(work, 4.0 * static_cast<double>(terms) + 4.0 * count);
}

bool repair_nl_violated(const ModelData *d, int32_t c, double slack, double tol) {
    if (slack < -tol) return true;
    const char sense =
        c < d->num_qconstrs ? d->quad.qc_sense[c] : d->quad.bl_sense[c - d->num_qconstrs];
    return sense == '=' && slack > tol;
}

// Reads x[j] as the value before the move, so it has to run before x is changed. It only computes
// the difference and stores nothing.
double repair_objective_change(const MipSearch *search, const double *x, int32_t j,
                               double change) {
    const ModelData *d = search->header.model->data;
    double delta = d->lin.obj[j] * change;
    const MipQuadraticObjective &q = search->quad;
    // The diagonal part is 0.5 q ((x + change)^2 - x^2), factored so that the two squares are not
    // formed. With q = 2, x = 1 and change = 3 it gives 0.5 * 3 * 2 * 5 = 15, which is 16 - 1.
    if (!q.q_diag.empty() && q.q_diag[j] != 0.0)
        delta += 0.5 * change * q.q_diag[j] * (2.0 * x[j] + change);
    // For a product with another column only x[j] moves, so the term changes by the coefficient
    // times the partner's value times the step. The entry is taken at full weight, without the 0.5
    // of the diagonal.
    if (!q.q_begin.empty())
        for (int32_t k = q.q_begin[j]; k < q.q_begin[j + 1]; k++)
            delta += change * q.q_value[k] * x[q.q_index[k]];
    return delta;
}

// The order of the steps matters: the objective and the nonlinear changes are computed from the
// old x[j], and only then is x[j] moved. The row part depends on the step alone and can follow.
void heur_shift_column(MipSearch *search, const int32_t *levels, IndexedHeap *heap, double *x,
                       double *row_slack, double *nl_slack, double *objective, int32_t j,
                       double change, WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    const int32_t R = d->num_constrs;
    if (objective != nullptr) *objective += repair_objective_change(search, x, j, change);
    if (nl_slack != nullptr) {
        repair_nl_changes(d, x, j, change, [&](int32_t c, double delta) {
            nl_slack[c] -= delta;
            // Rows and nonlinear constraints share one key space in the heap and in levels, hence
            // the offset R. The membership test keeps a constraint from being pushed twice. A
            // constraint that this move mends is not removed, so an entry taken from the heap may
            // already hold.
            if (heap != nullptr && repair_nl_violated(d, c, nl_slack[c], 1e-6) &&
                !heap_contains(heap, R + c))
                heap_push_int(heap, R + c, levels != nullptr ? levels[R + c] : REPAIR_NO_LEVEL);
        });
        if (d->quad.qc_var_beg != nullptr)
            work_counter_charge(work, 4.0 * (d->quad.qc_var_beg[j + 1] - d->quad.qc_var_beg[j]));
    }
    x[j] += change;
    // Without row slacks the move is complete here: x, the objective and the nonlinear slacks are
    // already updated.
    if (row_slack == nullptr) return;
    const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
    for (int64_t k = b; k < e; k++) {
        const int32_t r = d->matrix.row_ind[k];
        row_slack[r] -= model_row_le_sign(d, r) * d->matrix.coef[k] * change;
        if (heap != nullptr && row_slack[r] < -1e-6 && !heap_contains(heap, r))
            heap_push_int(heap, r, levels != nullptr ? levels[r] : REPAIR_NO_LEVEL);
    }
    work_counter_charge(work, 2.0 * static_cast<double>(e - b) + 1.0);
}

int heur_shift_column_logged(MipSearch *search, double *objective, double *x, double *row_slack,
                             double *nl_slack, RepairMoveList *moves, int32_t j, double change,
                             WorkCounter *work) {
    // The shift comes before the list grows, the reverse of move_apply. A failed growth therefore
    // leaves a moved point with no entry for the move, and the caller cannot take it back from the
    // list.
    heur_shift_column(search, nullptr, nullptr, x, row_slack, nl_slack, objective, j, change,
                      work);
    if (moves == nullptr) return 0;
    Env *env = search->header.env;
    // Both arrays are grown before either is written and the count rises last, so a failure in
    // between leaves the list at its former length.
    KSM_TRY(moves->columns.grow(env, moves->count + 1));
    KSM_TRY(moves->changes.grow(env, moves->count + 1));
    moves->columns[moves->count] = j;
    moves->changes[moves->count] = change;
    moves->count++;
    return 0;
}

// Rebuilds both values from x instead of adjusting them, so it does not depend on what they held
// before. The stored position is relative to the start of the set, and an empty or all-zero set
// gets count 0 and position -1.
void sos_recount(const ModelData *d, const double *x, double tol, int32_t *counts,
                 int32_t *first, int32_t s, WorkCounter *work) {
    int32_t count = 0, pos = -1;
    const int32_t b = d->sos.beg[s], e = d->sos.beg[s + 1];
    for (int32_t p = b; p < e; p++) {
        if (!(std::fabs(x[d->sos.ind[p]]) > tol)) continue;
        if (pos < 0) pos = p - b;
        count++;
    }
    counts[s] = count;
    first[s] = pos;
    work_counter_charge(work, 2.0 * (e - b));
}

// One pass per set does both the counting and the check. A later non-zero member is compared with
// the first one only, which suffices because the distance from the first is the largest.
void sos_count_nonzeros(const ModelData *d, const double *x, double tol, int32_t *counts,
                        int32_t *first, int32_t stop_at_first, int32_t *violated,
                        WorkCounter *work) {
    if (violated != nullptr) *violated = 0;
    for (int32_t s = 0; s < d->num_sos; s++) {
        const int32_t b = d->sos.beg[s], e = d->sos.beg[s + 1], type = d->sos.type[s];
        int32_t count = 0, pos = -1;
        bool bad = false;
        for (int32_t p = b; p < e; p++) {
            if (!(std::fabs(x[d->sos.ind[p]]) > tol)) continue;
            // For type 2, non-zeros at positions 1 and 2 are 1 apart and pass, while 1 and 3 are 2
            // apart and fail. For type 1 a second non-zero member already fails. The count goes on
            // after a failure so that it is complete for this set.
            if (pos < 0) pos = p - b;
            else if (p - b - pos >= type) bad = true;
            count++;
        }
        work_counter_charge(work, 2.0 * (e - b) + 5.0);
        counts[s] = count;
        first[s] = pos;
        if (bad && violated != nullptr) *violated = 1;
        // The count, the position and the violated flag of this set are already written when the
        // scan stops.
        if (bad && stop_at_first) return;
    }
}

// Makes the same distance test as sos_count_nonzeros but keeps no counts, so it can leave at the
// first failing set. The whole set is charged before its scan, even when the scan ends early.
bool sos_all_hold(const ModelData *d, const double *x, double tol, WorkCounter *work) {
    for (int32_t s = 0; s < d->num_sos; s++) {
        const int32_t b = d->sos.beg[s], e = d->sos.beg[s + 1];
        work_counter_charge(work, 2.0 * (e - b));
        int32_t first = -1;
        for (int32_t p = b; p < e; p++) {
            if (!(std::fabs(x[d->sos.ind[p]]) > tol)) continue;
            if (first < 0) first = p;
            else if (p - first >= d->sos.type[s]) return false;
        }
    }
    return true;
}

// Works from the maintained counts and touches x only for a type-2 set with exactly two non-zero
// members. It relies on counts[s] matching x under the same tolerance.
bool sos_is_violated(const ModelData *d, const double *x, double tol, const int32_t *counts,
                     int32_t *first, int32_t s, WorkCounter *work) {
    const int32_t type = d->sos.type[s];
    // After this test a count of 2 can only belong to a set whose type is at least 2. Counts of 0
    // and 1 always hold.
    if (counts[s] > type) return true;
    if (counts[s] != 2) return false;
    // Type 2 with two non-zero members: one of them is at first[s], the
    // other must be its neighbour.
    const int32_t b = d->sos.beg[s], e = d->sos.beg[s + 1];
    if (first[s] < 0) {
        for (int32_t p = b; p < e; p++) {
            work_counter_charge(work, 2.0);
            if (std::fabs(x[d->sos.ind[p]]) > tol) {
                first[s] = p - b;
                break;
            }
        }
        // The count claimed two non-zero members but the scan found none, so there is nothing to
        // violate the set.
        if (first[s] < 0) return false;
    }
    // The stored position names some non-zero member, not necessarily the lowest, because a lower
    // one may have become non-zero since. Both neighbours are therefore looked at, each guarded by
    // the ends of the set.
    const int32_t at = b + first[s];
    work_counter_charge(work, 4.0);
    const bool before = at - 1 >= b && std::fabs(x[d->sos.ind[at - 1]]) > tol;
    const bool after = at + 1 < e && std::fabs(x[d->sos.ind[at + 1]]) > tol;
    return !before && !after;
}

double move_objective_delta(const MipSearch *search, const double *x, int32_t j, double delta,
                            WorkCounter *work) {
    const MipQuadraticObjective &q = search->quad;
    if (!q.q_begin.empty()) work_counter_charge(work, 3.0 * (q.q_begin[j + 1] - q.q_begin[j]));
    return repair_objective_change(search, x, j, delta);
}

// Logging comes first so that a failed growth returns with x, the slacks and the counts untouched.
int move_apply(MipSearch *search, double *objective, RepairPoint *point, RepairMoveList *log,
               int32_t j, double delta, WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    if (log != nullptr) {
        Env *env = search->header.env;
        KSM_TRY(log->columns.grow(env, log->count + 1));
        KSM_TRY(log->changes.grow(env, log->count + 1));
        log->columns[log->count] = j;
        log->changes[log->count] = delta;
        log->count++;
    }
    // This has to precede the shift, since the quadratic part needs the old x[j]. The shift below
    // gets a null objective so that the change is not added twice.
    if (objective != nullptr) *objective += move_objective_delta(search, point->x, j, delta, work);
    // Kept because the SOS update compares the column before and after the shift.
    const double old = point->x[j];
    heur_shift_column(search, nullptr, nullptr, point->x, point->row_slack, point->nl_slack,
                      nullptr, j, delta, work);
    // heur_shift_column charges 2 per matrix entry plus 1; a kept move
    // costs 3 per entry plus 6.
    work_counter_charge(work, static_cast<double>(d->matrix.col_len[j]) + 5.0);
    if (point->sos_count == nullptr || d->num_sos == 0 || d->sos.var_beg == nullptr) return 0;
    const double tol = search->header.env->pv.IntFeasTol;
    const bool was = std::fabs(old) > tol, now = std::fabs(point->x[j]) > tol;
    // Only a crossing of the tolerance changes a count. A move from 1 to 3 leaves the SOS state
    // alone, and so does one between two values that both count as zero.
    if (was == now) return 0;
    for (int32_t m = d->sos.var_beg[j]; m < d->sos.var_beg[j + 1]; m++) {
        const int32_t s = d->sos.var_list[m];
        // The first position is left as it is when a member becomes non-zero: a known one still
        // names a non-zero member, and an unknown one is found by the next scan that needs it.
        if (now) {
            point->sos_count[s]++;
        } else {
            point->sos_count[s]--;
            const int32_t f = point->sos_first[s];
            // Only type-2 sets read the position.
            if (d->sos.type[s] == 2 && f >= 0 && d->sos.ind[d->sos.beg[s] + f] == j)
                point->sos_first[s] = -1;
        }
    }
    work_counter_charge(work, (now ? 2.0 : 3.0) * (d->sos.var_beg[j + 1] - d->sos.var_beg[j]));
    return 0;
}

// Evaluates the step without changing x or the slacks; the one thing it may write is a first
// position that was unknown. The tests judge the point after the move, so a constraint of column j
// that is already violated blocks a step that merely improves it.
int move_is_feasible(MipSearch *search, RepairPoint *p, double threshold, int32_t j,
                     double delta, WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    const Env *env = search->header.env;
    const double v = p->x[j] + delta;
    if (p->lb != nullptr && v < p->lb[j] - 1e-6) return 0;
    if (p->ub != nullptr && v > p->ub[j] + 1e-6) return 0;
    // The threshold plus the change must stay clearly negative. From -5, a change of 4 gives -1
    // and passes, while a change of 5 gives 0 and fails.
    if (threshold > -1e100 &&
        !(threshold + move_objective_delta(search, p->x, j, delta, work) < -1e-6))
        return 0;
    if (p->row_slack != nullptr) {
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        for (int64_t k = b; k < e; k++) {
            work_counter_charge(work, 4.0);
            const int32_t r = d->matrix.row_ind[k];
            const double s =
                p->row_slack[r] - model_row_le_sign(d, r) * d->matrix.coef[k] * delta;
            // Uses the same test that defines a violated row, so an equality row rejects steps
            // that overshoot as well as steps that fall short.
            if (repair_row_violated(d, r, s)) return 0;
        }
    }
    if (p->nl_slack != nullptr && d->quad.qc_var_beg != nullptr) {
        const double tol = env->pv.FeasibilityTol;
        // The visitor cannot stop the walk over the constraints, so the flag records the first
        // failure and the later visits do nothing.
        bool holds = true;
        repair_nl_changes(d, p->x, j, delta, [&](int32_t k, double change) {
            if (holds && repair_nl_violated(d, k, p->nl_slack[k] - change, tol)) holds = false;
        });
        work_counter_charge(work, 5.0 * (d->quad.qc_var_beg[j + 1] - d->quad.qc_var_beg[j]));
        if (!holds) return 0;
    }
    // Only a column going from zero to non-zero can use up room in a set. A move that stays
    // non-zero, stays zero or goes to zero is accepted at this point.
    const double int_tol = env->pv.IntFeasTol;
    if (d->num_sos == 0 || p->sos_count == nullptr || d->sos.var_beg == nullptr ||
        std::fabs(p->x[j]) > int_tol || !(std::fabs(v) > int_tol))
        return 1;
    // A zero member becomes non-zero: each of its sets must have room, a
    // type-2 set only next to its one non-zero member.
    for (int32_t m = d->sos.var_beg[j]; m < d->sos.var_beg[j + 1]; m++) {
        work_counter_charge(work, 4.0);
        const int32_t s = d->sos.var_list[m];
        const int32_t type = d->sos.type[s];
        const int32_t count = p->sos_count[s];
        // A type-1 set with one non-zero member and a type-2 set with two are full. An empty set
        // accepts the column whatever its position.
        if (count >= type) return 0;
        if (type != 2 || count != 1) continue;
        const int32_t sb = d->sos.beg[s], se = d->sos.beg[s + 1];
        if (p->sos_first[s] < 0) {
            for (int32_t q = sb; q < se; q++) {
                work_counter_charge(work, 2.0);
                if (std::fabs(p->x[d->sos.ind[q]]) > int_tol) {
                    p->sos_first[s] = q - sb;
                    break;
                }
            }
        }
        if (p->sos_first[s] < 0) continue;  // the counts were stale: no non-zero member
        // With the non-zero member at position 1 of a type-2 set, the column passes at position 0
        // or 2 and fails at position 3.
        const int32_t f = sb + p->sos_first[s];
        const bool before = f - 1 >= sb && d->sos.ind[f - 1] == j;
        const bool after = f + 1 < se && d->sos.ind[f + 1] == j;
        if (!before && !after) return 0;
    }
    return 1;
}

namespace {

// What the search reads of the model, once per call.
struct RepairContext {
    // All of these are borrowed for the duration of one local_search_repair call. The slack is
    // held by pointer because each applied move changes it and the next feasibility test must see
    // the new value.
    MipSearch *search;
    const ModelData *d;
    const char *types;
    double int_tol;
    RepairPoint *point;
    RepairMoveList *moves;
    double *objective_slack;
    WorkCounter *work;
    // Per column, for the quadratic and bilinear constraints: the listed
    // columns, a mark, the effective linear and the square coefficient.
    int32_t *scratch_list;
    int32_t *scratch_mark;
    double *scratch_linear;
    double *scratch_square;
};

bool is_integer_column(const RepairContext &c, int32_t j) {
    return model_type_integral(c.types[j]);
}

// The candidate test with the search's objective target.
bool move_is_feasible(const RepairContext &c, int32_t j, double delta) {
    // The target is read afresh for each test, so moves are judged by their joint effect: from
    // -10, a first move costing 4 leaves -6 for the next one.
    return move_is_feasible(c.search, c.point, *c.objective_slack, j, delta, c.work) != 0;
}

// Applies and logs a move, keeping the objective slack when one is set.
int apply_move(RepairContext &c, int32_t j, double delta) {
    // A slack at or below -1e100 stands for no target and is passed as null, so it keeps its value
    // and the objective test stays off.
    return move_apply(c.search, *c.objective_slack > -1e100 ? c.objective_slack : nullptr,
                      c.point, c.moves, j, delta, c.work);
}

// A row step of an integer column: in an equality row only an integral
// step counts (0 otherwise); else the step is rounded away from zero so
// that it reaches or passes the row's boundary.
double round_row_step(const RepairContext &c, int32_t j, int32_t r, double t) {
    // For an integer column in an inequality, 1.3 becomes 2 and -1.3 becomes -2. In an equality
    // 1.3 becomes 0, which the caller skips. The step is rounded, not the resulting value, so an
    // integral result needs an integral x[j].
    if (!is_integer_column(c, j)) return t;
    if (c.d->lin.sense[r] == '=') {
        const double f = std::floor(t + 1e-10);
        return std::fabs(f - t) <= 1e-10 ? f : 0.0;
    }
    // The 1e-10 absorbs rounding noise from the division: a step of 2.00000000001 becomes 2 and
    // not 3.
    return t >= 0.0 ? std::ceil(t - 1e-10) : std::floor(t + 1e-10);
}

// One violated row: the first of its entries whose step passes the test.
// *repaired is 0 when none does.
int repair_row(RepairContext &c, int32_t r, int32_t *repaired) {
    const ModelData *d = c.d;
    *repaired = 1;
    // A move made for an earlier constraint in the list may already have mended this row; that
    // counts as repaired without a move.
    if (!repair_row_violated(d, r, c.point->row_slack[r])) return 0;
    *repaired = 0;
    const double sign = model_row_le_sign(d, r);
    for (int64_t e = d->matrix.row_beg[r]; e < d->matrix.row_end[r]; e++) {
        work_counter_charge(c.work, 15.0);
        const int32_t j = d->matrix.row_col[e];
        const double a = sign * d->matrix.row_coef[e];
        if (a == 0.0) continue;
        // Slack divided by the signed coefficient is the step that brings the slack to exactly 0.
        // With slack -5 and coefficient -2 it is 2.5; an integer column takes 3 and ends with
        // slack -5 + 6 = 1.
        const double t = round_row_step(c, j, r, c.point->row_slack[r] / a);
        // The feasibility test covers row r itself, since j is one of its columns. A step that
        // passes has repaired the row, and no second check is needed.
        if (!(std::fabs(t) > 1e-10) || !move_is_feasible(c, j, t)) continue;
        KSM_TRY(apply_move(c, j, t));
        *repaired = 1;
        return 0;
    }
    return 0;
}

// One violated SOS: its non-zero members are set to 0 in order until the
// set is satisfied.
int repair_sos(RepairContext &c, int32_t s, int32_t *repaired) {
    const ModelData *d = c.d;
    RepairPoint *p = c.point;
    *repaired = 1;
    if (!sos_is_violated(d, p->x, c.int_tol, p->sos_count, p->sos_first, s, c.work)) return 0;
    *repaired = 0;
    for (int32_t m = d->sos.beg[s]; m < d->sos.beg[s + 1]; m++) {
        work_counter_charge(c.work, 15.0);
        const int32_t j = d->sos.ind[m];
        const double t = -p->x[j];
        // Setting a member to zero must also respect its bounds and the other constraints, so a
        // member with a positive lower bound is passed over and the next one is tried.
        if (!(std::fabs(t) > 1e-10) || !move_is_feasible(c, j, t)) continue;
        KSM_TRY(apply_move(c, j, t));
        if (!sos_is_violated(d, p->x, c.int_tol, p->sos_count, p->sos_first, s, c.work)) {
            *repaired = 1;
            return 0;
        }
    }
    return 0;
}

// A step of an integer column that mends a quadratic or bilinear
// constraint: integral only for an equality, else away from zero.
double round_nl_step(const RepairContext &c, int32_t j, char sense, double t) {
    if (!is_integer_column(c, j)) return t;
    // An equality can only be met by the exact step, so a fractional one is given up as 0.
    if (sense == '=') {
        const double f = std::floor(t + 1e-10);
        return std::fabs(f - t) <= 1e-10 ? f : 0.0;
    }
    return t >= 0.0 ? std::ceil(t - 1e-10) : std::floor(t + 1e-10);
}

// One violated quadratic or bilinear constraint k: its columns (those of
// its linear part first, then those first met in its products) with their
// effective linear coefficient (the linear term plus each product's
// coefficient times the partner's value) and square coefficient, all in
// '<' form; for each column in that order the steps that bring the
// activity to the right-hand side are tried, the first that passes the
// test is applied.
int repair_nl(RepairContext &c, int32_t k, int32_t *repaired) {
    const ModelData *d = c.d;
    RepairPoint *p = c.point;
    *repaired = 1;
    if (!repair_nl_violated(d, k, p->nl_slack[k], c.search->header.env->pv.FeasibilityTol))
        return 0;
    *repaired = 0;
    const int32_t Q = d->num_qconstrs;
    const double sign = repair_nl_sign(d, k);
    const char sense = k < Q ? d->quad.qc_sense[k] : d->quad.bl_sense[k - Q];
    int32_t listed = 0;
    // Collects the terms per column. With y = 4, the '<' constraint part 3x + 2xy - x^2 gives x
    // the linear coefficient 3 + 8 = 11 and the square coefficient -1. The mark lists a column
    // once however many terms name it.
    auto add = [&](int32_t j, double linear, double square) {
        if (!c.scratch_mark[j]) {
            c.scratch_mark[j] = 1;
            c.scratch_list[listed++] = j;
        }
        c.scratch_linear[j] += sign * linear;
        c.scratch_square[j] += sign * square;
    };
    // A product of two different columns is linear in each while the other stands still, so each
    // gets the partner's current value as a factor. Equal indices make a square term.
    auto add_product = [&](int32_t i, int32_t q, double v) {
        if (i == q) {
            add(i, 0.0, v);
        } else {
            add(i, v * p->x[q], 0.0);
            add(q, v * p->x[i], 0.0);
        }
    };
    if (k < Q) {
        for (int32_t e = d->quad.qc_lbeg[k]; e < d->quad.qc_lbeg[k + 1]; e++)
            add(d->quad.qc_lind[e], d->quad.qc_lval[e], 0.0);
        for (int32_t t = d->quad.qc_qbeg[k]; t < d->quad.qc_qbeg[k + 1]; t++)
            add_product(d->quad.qc_qrow[t], d->quad.qc_qcol[t], d->quad.qc_qval[t]);
        work_counter_charge(c.work, 4.0 * (d->quad.qc_lbeg[k + 1] - d->quad.qc_lbeg[k]) +
                                        6.0 * (d->quad.qc_qbeg[k + 1] - d->quad.qc_qbeg[k]));
    } else {
        const int32_t b = k - Q;
        for (int32_t e = d->quad.bl_beg[b]; e < d->quad.bl_beg[b + 1]; e++)
            add(d->quad.bl_ind[e], d->quad.bl_val[e], 0.0);
        add_product(d->quad.bl_factor[2 * b], d->quad.bl_factor[2 * b + 1], d->quad.bl_coef[b]);
        work_counter_charge(c.work, 4.0 * (d->quad.bl_beg[b + 1] - d->quad.bl_beg[b]) + 6.0);
    }
    work_counter_charge(c.work, 3.0 * listed);
    int rc = 0;
    // The coefficients were built from x as it was on entry. The loop ends with the first applied
    // move, so they are never used after they have gone out of date.
    for (int32_t l = 0; l < listed && !*repaired; l++) {
        const int32_t j = c.scratch_list[l];
        const double a = c.scratch_linear[j], q = c.scratch_square[j], x = p->x[j];
        const double s = p->nl_slack[k];
        double cand[2];
        int32_t count = 0;
        if (std::fabs(q) <= 1e-10) {
            // Without a square part this is the same step as for a row. A column whose terms
            // cancel out gets no candidate.
            if (std::fabs(a) > 1e-10) cand[count++] = s / a;
        } else {
            // The values y of the column with q y^2 + a y equal to the
            // activity at x plus the slack.
            const double h = a / (2.0 * q);
            // Dividing q y^2 + a y = q x^2 + a x + s by q and completing the square gives (y +
            // h)^2 = D. For y^2 < 2 at x = 3 the slack is -7 and D = -7 + 9 = 2, so the steps to
            // the two roots are about -4.41 and -1.59.
            const double D = s / q + x * x + x * a / q + h * h;
            // When D is clearly negative, no value of this column alone brings the activity to the
            // right-hand side, and the next column is tried.
            if (D > 1e-10) {
                const double root = std::sqrt(D);
                cand[count++] = -h - x - root;
                cand[count++] = -h - x + root;
            } else if (std::fabs(D) <= 1e-10 && !(q > 0.0 && sense == '>') &&
                       !(q < 0.0 && sense == '<')) {
                cand[count++] = -h - x;
            }
        }
        // Rounding can carry a step past the region that holds. In the example the steps become -5
        // and -2: the first leads to y = -2 with 4 > 2 and is rejected, the second to y = 1, which
        // holds.
        for (int32_t i = 0; i < count; i++) cand[i] = round_nl_step(c, j, sense, cand[i]);
        for (int32_t i = 0; i < count; i++) {
            if (!(std::fabs(cand[i]) > 1e-10)) continue;
            // Two different roots can round to the same integer step, and testing it again would
            // only repeat the first result.
            if (i == 1 && !(std::fabs(cand[1] - cand[0]) > 1e-10)) continue;
            work_counter_charge(c.work, 15.0);
            if (!move_is_feasible(c, j, cand[i])) continue;
            // The error code is kept instead of returned at once, because the scratch arrays still
            // have to be cleared below.
            rc = apply_move(c, j, cand[i]);
            *repaired = 1;
            break;
        }
    }
    // Clears only the columns that were listed, so the cost follows the size of the constraint and
    // not the number of columns. Leftover marks or sums would corrupt the next call.
    for (int32_t l = 0; l < listed; l++) {
        const int32_t j = c.scratch_list[l];
        c.scratch_mark[j] = 0;
        c.scratch_linear[j] = 0.0;
        c.scratch_square[j] = 0.0;
    }
    return rc;
}

}  // namespace

// One pass over the list is enough: a move must leave the tracked constraints of its column
// satisfied, so a later repair does not break an earlier one. The moves are made on the caller's
// point, so that each repair sees those before it, and are undone at the end.
int local_search_repair(MipSearch *search, int32_t count, const int32_t *list,
                        RepairPoint *point, RepairMoveList *moves, double *objective_slack,
                        double work_limit, WorkCounter *work) {
    moves->count = 0;
    if (count <= 0) return 0;
    // Has to come before the repairs, which walk rows through the row-wise copy and find a
    // column's sets and nonlinear constraints through the per-column lists.
    KSM_TRY(repair_model_index(search));
    const ModelData *d = search->header.model->data;
    const char *types = mip_working_types(search);
    Env *env = search->header.env;
    const int32_t R = d->num_constrs, NL = repair_nl_count(d);
    RepairContext c{search,  d,     types != nullptr ? types : d->lin.vtype,
                    env->pv.IntFeasTol, point, moves, objective_slack, work,
                    nullptr, nullptr, nullptr, nullptr};
    EnvArray<int32_t> scratch_index;
    EnvArray<double> scratch_values;
    if (NL > 0 && point->nl_slack != nullptr) {
        // Each array is split into two halves of one entry per column. The zero fill is needed
        // because repair_nl adds to the coefficients and tests the marks without setting them
        // first.
        KSM_TRY(scratch_index.reserve_zeroed(env, 2 * static_cast<int64_t>(d->num_vars)));
        KSM_TRY(scratch_values.reserve_zeroed(env, 2 * static_cast<int64_t>(d->num_vars)));
        c.scratch_list = scratch_index.data();
        c.scratch_mark = c.scratch_list + d->num_vars;
        c.scratch_linear = scratch_values.data();
        c.scratch_square = c.scratch_linear + d->num_vars;
    }
    // The counter may already hold earlier work, so the limit is measured from here. It is checked
    // between constraints, and a single repair may run past it.
    const double start = work->work;
    int32_t handled = 0, failed = 0;
    int rc = 0;
    for (; handled < count; handled++) {
        if (work->work - start >= work_limit) {
            failed = 1;
            break;
        }
        const int32_t k = list[handled];
        int32_t repaired = 0;
        // With 10 rows and 3 nonlinear constraints, index 4 is row 4, index 11 is nonlinear
        // constraint 1 and index 14 is SOS 1. An index that fits no branch leaves repaired at 0
        // and fails the search.
        if (k < R) rc = repair_row(c, k, &repaired);
        else if (k < R + NL && c.scratch_list != nullptr) rc = repair_nl(c, k - R, &repaired);
        else if (k >= R + NL && k < R + NL + d->num_sos)
            rc = repair_sos(c, k - R - NL, &repaired);
        if (rc != 0 || !repaired) {
            failed = 1;
            break;
        }
    }
    // The constraint at which the search stopped is charged as well, so a failure at the first one
    // still costs 6.
    work_counter_charge(work, 6.0 * (failed ? handled + 1 : handled));
    // Every move is taken back, last first, so that the point is as on
    // entry; the caller applies the list when it takes the repair.
    for (int32_t m = moves->count - 1; m >= 0; m--) {
        // The log is null so that undoing does not append to the list being walked. The objective
        // is null too, so *objective_slack keeps the changes of the applied moves after the point
        // has been restored.
        KSM_TRY(move_apply(search, nullptr, point, nullptr, moves->columns[m],
                           -moves->changes[m], work));
        work_counter_charge(work, 2.0);
    }
    // Set only now because the loop above needs the real count to undo the moves.
    if (failed) moves->count = -1;
    return rc;
}

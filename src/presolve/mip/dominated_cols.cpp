// Dominated columns: the pair test and the two-phase pass.
//
// Candidates are the pending columns and the columns near them with a
// plain flag word.  The pass copies them column-wise and row-wise (a row
// of the copy holds only candidates), gives each three signature words,
// and marks which of its bounds are implied (bit LOWER_IMPLIED,
// UPPER_IMPLIED).  In the first phase a candidate j dominates in a
// direction s whose bound is implied: every column it can dominate shares
// the row of j where s a_ij > 0 (or an equality row), so the shortest
// such row is scanned.  In the second phase a candidate is the dominated
// column: its dominators share its shortest row with s a_ij < 0.  Rows of
// more than 50 entries that hold many candidates are handled in one batch
// on a row-wise matrix of just those candidates.
#include "presolve/mip/dominated_cols.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/implied_bounds.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double TOL = 1e-10;
// A bound of this magnitude or more is never the value a column is fixed at.
constexpr double BOUND_USABLE = 1e8;
constexpr int32_t SHORT_ROW = 50;
constexpr int32_t LONG_ROW = 1000;
constexpr double PROGRESS_STEP = 1e7;

// Flag bits of a candidate.
enum : uint32_t {
    LOWER_IMPLIED = 1,
    UPPER_IMPLIED = 2,
    UPPER_USABLE = 4,
    LOWER_USABLE = 8,
    CLOSED = 16,
};

void charge(const PresolveModel *pm, double units) { work_counter_charge(pm->work, units); }
double work_now(const PresolveModel *pm) { return pm->work != nullptr ? pm->work->work : 0.0; }

// What a phase does after the stop test.
enum StopVerdict { GO_ON, PHASE_ENDS, PASS_ENDS };

struct DominanceRun {
    PresolveModel *pm;
    Env *env;
    Timer *timer;
    double inf;
    DominanceColumns copy;
    // Row-wise copy: the candidates of row i at rstart[i] .. rstart[i + 1].
    const int64_t *rstart;
    const int32_t *rcol;
    const double *rval;
    uint32_t *flags;
    uint32_t *mask;
    double *buffer;
    // The batch's row-wise matrix: per row its count and start (rows not
    // in the batch at 0), the rows touched, and the entries.
    int32_t *bcount;
    int64_t *bstart;
    EnvArray<int32_t> brows;
    EnvArray<int32_t> bcol;
    EnvArray<double> bval;
    EnvArray<int32_t> blist;
    int64_t bcap;
    double last_check;
    double start_work;
    int64_t fixings;
};

int32_t col_of(const DominanceRun *R, int32_t c) { return R->copy.col[c]; }
bool live(const DominanceRun *R, int32_t c) { return R->pm->col_len[col_of(R, c)] > 0; }
bool closed(const DominanceRun *R, int32_t c) { return (R->flags[c] & CLOSED) != 0; }

// The stop test at the top of each candidate.
int stop_test(DominanceRun *R, StopVerdict *verdict) {
    PresolveModel *pm = R->pm;
    *verdict = GO_ON;
    if (R->timer != nullptr && timer_limit_reached(R->timer, pm->work)) {
        *verdict = PHASE_ENDS;
        return 0;
    }
    if (work_now(pm) - R->last_check <= PROGRESS_STEP) return 0;
    R->last_check = work_now(pm);
    KSM_TRY(presolve_log_progress(R->env, pm));
    int early = 0;
    KSM_TRY(presolve_check_stop(R->env, pm, &early));
    if (pm->settings.pass_limit < 0)
        *verdict = PASS_ENDS;
    else if (early != 0 || work_now(pm) - R->start_work > 0.2 * pm->settings.work_budget)
        *verdict = PHASE_ENDS;
    return 0;
}

int fix_at(DominanceRun *R, int32_t c, double value) {
    KSM_TRY(presolve_fix_col_with_q(R->env, R->pm, col_of(R, c), value, R->inf, 1));
    R->fixings++;
    return 0;
}

// A row's candidates, from the pass's row-wise copy or from a batch.
struct RowEntries {
    int64_t n;
    const int32_t *col;
    const double *val;
};

RowEntries copy_row(const DominanceRun *R, int32_t i) {
    const int64_t b = R->rstart[i];
    return {R->rstart[i + 1] - b, R->rcol + b, R->rval + b};
}
RowEntries batch_row(DominanceRun *R, int32_t i) {
    const int64_t b = R->bstart[i];
    return {R->bcount[i], R->bcol.data() + b, R->bval.data() + b};
}

// The first phase's tests of one row: (j, s) against every other live,
// open candidate k of the row, m = s a_Rj.
int dominate_in_row(DominanceRun *R, int32_t j, double s, double m, bool eq, RowEntries row) {
    PresolveModel *pm = R->pm;
    charge(pm, 5.0 * double(row.n));
    for (int64_t e = 0; e < row.n; e++) {
        const int32_t k = row.col[e];
        if (k == j || !live(R, k) || closed(R, k)) continue;
        const int32_t g = col_of(R, k);
        const double v = row.val[e], lb = pm->col_lb[g], ub = pm->col_ub[g];
        const bool up_ok = eq ? std::fabs(v - m) < TOL : v > m - TOL;
        const bool down_ok = eq ? std::fabs(v + m) < TOL : -v > m - TOL;
        if (std::fabs(lb) < BOUND_USABLE && up_ok &&
            presolve_col_dominates(pm, &R->copy, j, s, k, 1.0, R->buffer) != 0) {
            KSM_TRY(fix_at(R, k, lb));
        } else if (std::fabs(ub) < BOUND_USABLE && down_ok &&
                   presolve_col_dominates(pm, &R->copy, j, s, k, -1.0, R->buffer) != 0) {
            KSM_TRY(fix_at(R, k, ub));
        }
    }
    return 0;
}

// The second phase's tests of one row: the live, open candidates k of the
// row against the dominated (j, s), m = s a_Rj; the first fixing ends it.
int dominated_in_row(DominanceRun *R, int32_t j, double s, double m, double value,
                     RowEntries row) {
    PresolveModel *pm = R->pm;
    charge(pm, 5.0 * double(row.n));
    for (int64_t e = 0; e < row.n; e++) {
        const int32_t k = row.col[e];
        if (k == j || !live(R, k) || closed(R, k)) continue;
        const double v = row.val[e];
        if ((m > v - TOL && (R->flags[k] & UPPER_IMPLIED) != 0 &&
             presolve_col_dominates(pm, &R->copy, k, 1.0, j, s, R->buffer) != 0) ||
            (m > -v - TOL && (R->flags[k] & LOWER_IMPLIED) != 0 &&
             presolve_col_dominates(pm, &R->copy, k, -1.0, j, s, R->buffer) != 0)) {
            return fix_at(R, j, value);
        }
    }
    return 0;
}

// The row of candidate c with the fewest entries among those its
// direction s selects (dominating: s a > 0 or an equality row; dominated:
// s a < 0), counted in the working model or, in a batch, in the batch's
// matrix; -1 when there is none.  *coef receives a_Rc.
int32_t shortest_row(DominanceRun *R, int32_t c, double s, bool dominating, bool in_batch,
                     double *coef) {
    const PresolveModel *pm = R->pm;
    int32_t best = -1, best_len = 0;
    const int64_t b = R->copy.start[c], e = R->copy.start[c + 1];
    charge(pm, 3.0 * double(e - b));
    for (int64_t p = b; p < e; p++) {
        const int32_t i = R->copy.row[p];
        const double sa = s * R->copy.value[p];
        const bool ok = dominating ? sa > TOL || pm->row_sense[i] == '=' : sa < -TOL;
        if (!ok) continue;
        const int32_t len = in_batch ? R->bcount[i] : pm->row_len[i];
        if (best < 0 || len < best_len) {
            best = i;
            best_len = len;
            *coef = R->copy.value[p];
        }
    }
    return best;
}

// Builds the batch's row-wise matrix of the n listed candidates.
int build_batch(DominanceRun *R, int32_t n, const int32_t *list) {
    PresolveModel *pm = R->pm;
    int64_t total = 0;
    int32_t nrows = 0;
    for (int32_t q = 0; q < n; q++) total += R->copy.start[list[q] + 1] - R->copy.start[list[q]];
    if (total > R->bcap || R->bcap == 0) {
        const int64_t cap = std::max<int64_t>(total + 1, int64_t(1.2 * double(total)));
        KSM_TRY(R->bcol.reserve(R->env, cap));
        KSM_TRY(R->bval.reserve(R->env, cap));
        KSM_TRY(R->brows.reserve(R->env, cap));
        R->bcap = cap;
    }
    for (int32_t q = 0; q < n; q++) {
        const int32_t c = list[q];
        for (int64_t p = R->copy.start[c]; p < R->copy.start[c + 1]; p++) {
            const int32_t i = R->copy.row[p];
            if (R->bcount[i]++ == 0) R->brows[nrows++] = i;
        }
    }
    int64_t pos = 0;
    for (int32_t q = 0; q < nrows; q++) {
        const int32_t i = R->brows[q];
        R->bstart[i] = pos;
        pos += R->bcount[i];
        R->bcount[i] = 0;
    }
    for (int32_t q = 0; q < n; q++) {
        const int32_t c = list[q];
        for (int64_t p = R->copy.start[c]; p < R->copy.start[c + 1]; p++) {
            const int32_t i = R->copy.row[p];
            const int64_t at = R->bstart[i] + R->bcount[i]++;
            R->bcol[at] = c;
            R->bval[at] = R->copy.value[p];
        }
    }
    charge(pm, 7.0 * double(total) + 2.0 * double(nrows));
    return 0;
}

// Clears the batch's per-row counts (the rows of the listed candidates).
void clear_batch(DominanceRun *R, int32_t n, const int32_t *list) {
    for (int32_t q = 0; q < n; q++) {
        const int32_t c = list[q];
        for (int64_t p = R->copy.start[c]; p < R->copy.start[c + 1]; p++)
            R->bcount[R->copy.row[p]] = 0;
    }
}

// Collects the open candidates of row i with their masks; the number of
// them with a non-zero mask goes to *nonzero.  The list is R->blist.
int collect_row(DominanceRun *R, int32_t i, bool first_phase, int32_t *n, int32_t *nonzero) {
    const RowEntries row = copy_row(R, i);
    KSM_TRY(R->blist.grow(R->env, row.n + 1));
    const bool eq = R->pm->row_sense[i] == '=';
    *n = 0;
    *nonzero = 0;
    charge(R->pm, (first_phase ? 7.0 : 6.0) * double(row.n));
    for (int64_t e = 0; e < row.n; e++) {
        const int32_t c = row.col[e];
        if (!live(R, c) || closed(R, c)) continue;
        uint32_t m;
        if (first_phase)
            m = eq ? R->flags[c] : R->flags[c] & (row.val[e] > 0.0 ? UPPER_IMPLIED : LOWER_IMPLIED);
        else
            m = R->flags[c] & (row.val[e] > 0.0 ? UPPER_USABLE : LOWER_USABLE);
        R->mask[c] = m;
        R->blist[(*n)++] = c;
        if (m != 0) (*nonzero)++;
    }
    return 0;
}

// One direction of a candidate in a phase: bit is the flag bit that
// allows it, s its sign.
struct Direction {
    uint32_t bit;
    double s;
};
constexpr Direction FIRST_DIRS[2] = {{LOWER_IMPLIED, -1.0}, {UPPER_IMPLIED, 1.0}};
constexpr Direction SECOND_DIRS[2] = {{UPPER_USABLE, -1.0}, {LOWER_USABLE, 1.0}};

// The batch of a row's listed candidates: each direction of each mask is
// handled as a single candidate's is, with the shortest row counted in
// the batch's matrix.
int run_batch(DominanceRun *R, int32_t n, bool first_phase, StopVerdict *verdict) {
    PresolveModel *pm = R->pm;
    const int32_t *list = R->blist.data();
    KSM_TRY(build_batch(R, n, list));
    int rc = 0;
    for (int32_t q = 0; q < n; q++) {
        rc = stop_test(R, verdict);
        if (rc != 0 || *verdict != GO_ON) break;
        const int32_t c = list[q];
        for (const Direction &d : first_phase ? FIRST_DIRS : SECOND_DIRS) {
            if ((R->mask[c] & d.bit) == 0 || !live(R, c) || closed(R, c)) continue;
            double a = 0.0;
            const int32_t r = shortest_row(R, c, d.s, first_phase, true, &a);
            if (r < 0) continue;
            if (first_phase) {
                rc = dominate_in_row(R, c, d.s, d.s * a, pm->row_sense[r] == '=', batch_row(R, r));
            } else {
                const int32_t g = col_of(R, c);
                const double value = d.s < 0.0 ? pm->col_ub[g] : pm->col_lb[g];
                rc = dominated_in_row(R, c, d.s, d.s * a, value, batch_row(R, r));
            }
            if (rc != 0) break;
        }
        if (rc != 0) break;
    }
    clear_batch(R, n, list);
    return rc;
}

// The first phase's batch (the listed candidates as dominating columns)
// and the second phase's (as dominated ones); the fixings go to the
// pass's count.
int presolve_dominating_batch(DominanceRun *R, int32_t n, StopVerdict *verdict) {
    return run_batch(R, n, true, verdict);
}
int presolve_dominated_batch(DominanceRun *R, int32_t n, StopVerdict *verdict) {
    return run_batch(R, n, false, verdict);
}

// Handles row r of candidate j (direction s, m = s a_rj) in either phase:
// a short row, or a long one with few candidates, entry by entry; else
// the batch of the row's candidates.  *handled tells whether a batch ran
// (it cleared or closed j's direction itself).
int handle_row(DominanceRun *R, int32_t j, double s, double m, double value, int32_t r,
               bool first_phase, bool *handled, StopVerdict *verdict) {
    PresolveModel *pm = R->pm;
    const bool eq = pm->row_sense[r] == '=';
    *handled = false;
    if (pm->row_len[r] > SHORT_ROW) {
        int32_t n = 0, nonzero = 0;
        KSM_TRY(collect_row(R, r, first_phase, &n, &nonzero));
        if (nonzero > 5) {
            if (first_phase)
                KSM_TRY(presolve_dominating_batch(R, n, verdict));
            else
                KSM_TRY(presolve_dominated_batch(R, n, verdict));
            for (int32_t q = 0; q < n; q++) {
                const int32_t c = R->blist[q];
                if (first_phase && eq)
                    R->flags[c] |= CLOSED;
                else
                    R->flags[c] &= ~R->mask[c];
            }
            *handled = true;
            return 0;
        }
    }
    if (first_phase) return dominate_in_row(R, j, s, m, eq, copy_row(R, r));
    return dominated_in_row(R, j, s, m, value, copy_row(R, r));
}

int first_phase(DominanceRun *R, StopVerdict *verdict) {
    PresolveModel *pm = R->pm;
    const int32_t limit = std::min(pm->num_cols + 1, LONG_ROW);
    for (int32_t j = 0; j < R->copy.count; j++) {
        KSM_TRY(stop_test(R, verdict));
        if (*verdict != GO_ON) return 0;
        charge(pm, 10.0);
        for (const Direction &d : FIRST_DIRS) {
            if ((R->flags[j] & d.bit) == 0 || !live(R, j) || closed(R, j)) continue;
            double a = 0.0;
            const int32_t r = shortest_row(R, j, d.s, true, false, &a);
            if (r < 0 || pm->row_len[r] >= limit) continue;
            bool handled = false;
            KSM_TRY(handle_row(R, j, d.s, d.s * a, 0.0, r, true, &handled, verdict));
            if (!handled) R->flags[j] &= ~d.bit;
            if (*verdict != GO_ON) return 0;
        }
    }
    return 0;
}

bool has_equality_row(const DominanceRun *R, int32_t c) {
    for (int64_t p = R->copy.start[c]; p < R->copy.start[c + 1]; p++)
        if (R->pm->row_sense[R->copy.row[p]] == '=') return true;
    return false;
}

void prepare_second_phase(DominanceRun *R) {
    const PresolveModel *pm = R->pm;
    for (int32_t c = 0; c < R->copy.count; c++) {
        if (!live(R, c) || closed(R, c)) continue;
        const int32_t g = col_of(R, c);
        uint32_t f = R->flags[c] | UPPER_USABLE | LOWER_USABLE;
        if (std::fabs(pm->col_lb[g]) >= BOUND_USABLE) f &= ~LOWER_USABLE;
        if (std::fabs(pm->col_ub[g]) >= BOUND_USABLE) f &= ~UPPER_USABLE;
        if (has_equality_row(R, c)) f = CLOSED;
        R->flags[c] = f;
    }
    charge(pm, 4.0 * double(R->copy.count));
}

int second_phase(DominanceRun *R, StopVerdict *verdict) {
    PresolveModel *pm = R->pm;
    const int32_t limit = std::min(pm->num_cols + 1, LONG_ROW);
    for (int32_t j = 0; j < R->copy.count; j++) {
        KSM_TRY(stop_test(R, verdict));
        if (*verdict != GO_ON) return 0;
        charge(pm, 10.0);
        for (const Direction &d : SECOND_DIRS) {
            if ((R->flags[j] & d.bit) == 0 || !live(R, j) || closed(R, j)) continue;
            double a = 0.0;
            const int32_t r = shortest_row(R, j, d.s, false, false, &a);
            if (r < 0 || pm->row_len[r] >= limit) continue;
            const int32_t g = col_of(R, j);
            const double value = d.s < 0.0 ? pm->col_ub[g] : pm->col_lb[g];
            bool handled = false;
            KSM_TRY(handle_row(R, j, d.s, d.s * a, value, r, false, &handled, verdict));
            if (*verdict != GO_ON) return 0;
        }
    }
    return 0;
}

void set_signature(uint32_t *word, int32_t row) { *word |= uint32_t(1) << (row % 31); }

}  // namespace

int presolve_col_dominates(PresolveModel *pm, const DominanceColumns *copy, int32_t j, double s,
                           int32_t k, double t, double *buffer) {
    if (pm->num_cols > 1000000) charge(pm, 10.0);
    const int32_t gj = copy->col[j], gk = copy->col[k];
    if (s * pm->col_obj[gj] > t * pm->col_obj[gk] + TOL) return 0;
    if (pm->col_type != nullptr && pm->col_type[gj] != 'C' && pm->col_type[gk] == 'C') return 0;
    if (copy->sig_eq[j] != copy->sig_eq[k]) return 0;
    const uint32_t pj = s > 0.0 ? copy->sig_pos[j] : copy->sig_neg[j];
    const uint32_t nj = s > 0.0 ? copy->sig_neg[j] : copy->sig_pos[j];
    const uint32_t pk = t > 0.0 ? copy->sig_pos[k] : copy->sig_neg[k];
    const uint32_t nk = t > 0.0 ? copy->sig_neg[k] : copy->sig_pos[k];
    if ((pj & ~pk) != 0 || (nk & ~nj) != 0 || (pj | nj | pk | nk) == 0) return 0;
    const int64_t jb = copy->start[j], je = copy->start[j + 1];
    const int64_t kb = copy->start[k], ke = copy->start[k + 1];
    // The entries of j against those of k, then the other way round, so
    // that a row where only one of them has an entry is seen as well.
    for (int64_t p = kb; p < ke; p++) buffer[copy->row[p]] = 0.0;
    for (int64_t p = jb; p < je; p++) buffer[copy->row[p]] = s * copy->value[p];
    charge(pm, 2.0 * double(ke - kb) + 3.0 * double(je - jb) + 4.0 * double(ke - kb));
    for (int64_t p = kb; p < ke; p++) {
        const int32_t i = copy->row[p];
        const double tk = t * copy->value[p], sj = buffer[i];
        if (sj - TOL > tk) return 0;
        if (pm->row_sense[i] == '=' && std::fabs(tk - sj) > TOL) return 0;
    }
    for (int64_t p = jb; p < je; p++) buffer[copy->row[p]] = 0.0;
    for (int64_t p = kb; p < ke; p++) buffer[copy->row[p]] = t * copy->value[p];
    charge(pm, 2.0 * double(je - jb) + 3.0 * double(ke - kb) + 4.0 * double(je - jb));
    for (int64_t p = jb; p < je; p++) {
        const int32_t i = copy->row[p];
        const double sj = s * copy->value[p], tk = buffer[i];
        if (sj > tk + TOL) return 0;
        if (pm->row_sense[i] == '=' && std::fabs(sj - tk) > TOL) return 0;
    }
    return 1;
}

int presolve_dominated_cols(PresolveModel *pm, Env *env, Timer *timer) {
    KSM_TRY(presolve_log_progress(env, pm));
    bool inequality = false;
    int32_t seen = 0;
    for (int32_t i = 0; i < pm->num_rows && !inequality; i++, seen++)
        inequality = pm->row_len[i] > 0 && pm->row_sense[i] == '<';
    charge(pm, 2.0 * double(seen));
    if (!inequality) return 0;

    int32_t n_taken = 0;
    int32_t *taken = nullptr;
    presolve_take_pending_cols_3hop(pm->worklist, pm, &n_taken, &taken);
    EnvArray<int32_t> cols;
    KSM_TRY(cols.reserve(env, int64_t(n_taken) + 1));
    int32_t K = 0;
    int64_t L = 0;
    for (int32_t q = 0; q < n_taken; q++) {
        const int32_t j = taken[q];
        if (j < 0 || j >= pm->num_cols || pm->col_len[j] <= 0 || pm->col_flags[j] != 0) continue;
        cols[K++] = j;
        L += pm->col_len[j];
    }
    charge(pm, 5.0 * double(n_taken));
    if (K == 0 || L > 2000000000 || (K >= 11 && L > 5000 * int64_t(K))) return 0;

    const int32_t m = pm->num_rows;
    EnvArray<int64_t> start, rstart, bstart;
    EnvArray<int32_t> row, rcol, bcount;
    EnvArray<double> value, rval, buffer;
    EnvArray<uint32_t> sig, flags, mask;
    KSM_TRY(start.reserve(env, int64_t(K) + 1));
    KSM_TRY(row.reserve(env, L));
    KSM_TRY(value.reserve(env, L));
    KSM_TRY(rstart.reserve_zeroed(env, int64_t(m) + 1));
    KSM_TRY(rcol.reserve(env, L));
    KSM_TRY(rval.reserve(env, L));
    KSM_TRY(sig.reserve_zeroed(env, 3 * int64_t(K)));
    KSM_TRY(flags.reserve_zeroed(env, K));
    KSM_TRY(mask.reserve_zeroed(env, K));
    KSM_TRY(buffer.reserve_zeroed(env, m));
    KSM_TRY(bcount.reserve_zeroed(env, m));
    KSM_TRY(bstart.reserve_zeroed(env, m));

    // The column-wise copy with the signatures, counting each row's
    // candidates on the way.
    uint32_t *sig_eq = sig.data(), *sig_pos = sig_eq + K, *sig_neg = sig_pos + K;
    int64_t nz = 0;
    for (int32_t c = 0; c < K; c++) {
        start[c] = nz;
        for (const PresolveNode *e = pm->col_head[cols[c]]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0 || pm->row_len[e->row] < 0 || nz >= L) continue;
            row[nz] = e->row;
            value[nz] = e->value;
            nz++;
            rstart[e->row + 1]++;
            if (pm->row_sense[e->row] == '=')
                set_signature(&sig_eq[c], e->row);
            else
                set_signature(e->value > 0.0 ? &sig_pos[c] : &sig_neg[c], e->row);
        }
    }
    start[K] = nz;
    charge(pm, 6.0 * double(nz) + 4.0 * double(nz));
    for (int32_t i = 0; i < m; i++) rstart[i + 1] += rstart[i];
    for (int32_t c = 0; c < K; c++) {
        for (int64_t p = start[c]; p < start[c + 1]; p++) {
            const int64_t at = rstart[row[p]]++;
            rcol[at] = c;
            rval[at] = value[p];
        }
    }
    for (int32_t i = m; i > 0; i--) rstart[i] = rstart[i - 1];
    rstart[0] = 0;
    charge(pm, 5.0 * double(nz) + 2.0 * double(m));

    DominanceRun R{};
    R.pm = pm;
    R.env = env;
    R.timer = timer;
    R.inf = presolve_inf_bound(env);
    R.copy = {K, cols.data(), start.data(), row.data(), value.data(), sig_eq, sig_pos, sig_neg};
    R.rstart = rstart.data();
    R.rcol = rcol.data();
    R.rval = rval.data();
    R.flags = flags.data();
    R.mask = mask.data();
    R.buffer = buffer.data();
    R.bcount = bcount.data();
    R.bstart = bstart.data();
    R.last_check = work_now(pm);
    R.start_work = R.last_check;

    // Which bounds of each candidate the rows (or the objective) imply.
    for (int32_t c = 0; c < K; c++) {
        const int32_t j = cols[c];
        double lo = 0.0, hi = 0.0;
        presolve_col_implied_bounds(pm, j, R.inf, PRESOLVE_IMPLIED_PRIMAL | PRESOLVE_IMPLIED_DUAL,
                                    0, -1, 0.0, &lo, &hi);
        if (lo >= pm->col_lb[j] - 1e-9) flags[c] |= LOWER_IMPLIED;
        if (hi <= pm->col_ub[j] + 1e-9) flags[c] |= UPPER_IMPLIED;
    }
    charge(pm, 4.0 * double(K));

    StopVerdict verdict = GO_ON;
    KSM_TRY(first_phase(&R, &verdict));
    if (verdict == PASS_ENDS) return 0;
    prepare_second_phase(&R);
    verdict = GO_ON;
    KSM_TRY(second_phase(&R, &verdict));
    if (verdict == PASS_ENDS) return 0;
    return presolve_log_progress(env, pm);
}

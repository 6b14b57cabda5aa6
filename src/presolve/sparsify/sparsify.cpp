// Sparsification: the automatic decision, the slack columns, the pivot
// loop over equality rows and the trial run on a private copy of the rows.
//
// For a pivot row r every row i that shares a column with r gets a
// candidate multiplier m (the ratio -a_ij / a_rj of smallest magnitude seen
// for it) and a match count c (the entries for which m is that ratio).
// Adding m times r to i removes at least c entries and creates at most
// L - c (L the length of r), so the rows are combined when 2c - L is at
// least max(10, L / 2).
#include "presolve/sparsify/sparsify.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/sparsify/nonzero_cancel.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

constexpr int32_t PIVOT_MIN_LEN = 10;   // rows shorter than this are no pivots
constexpr int32_t MIN_GAIN = 10;        // entries a combination must save at least
constexpr double RATIO_MAX = 10000.0;   // multipliers of this magnitude are refused
constexpr double RATIO_EQUAL = 1e-10;   // ratios this close count as one
constexpr double ENTRY_TINY = 1e-10;    // the trial deletes entries up to this magnitude
constexpr double MINABS_TINY = 1e-13;   // pivots with a smaller entry are skipped
constexpr double PROGRESS_STEP = 1e7;   // work between two progress checks
constexpr double BUDGET_SHARE = 0.2;    // share of the presolve's work budget
constexpr double TRIAL_POOL = 1.3;      // trial nodes per live entry
constexpr double BIG_MODEL_NZ = 1e7;    // all-binary models from here on get no slacks

double work_now(const PresolveModel *pm) { return pm->work != nullptr ? pm->work->work : 0.0; }
void charge(PresolveModel *pm, double units) { work_counter_charge(pm->work, units); }

int64_t positive_row_total(const PresolveModel *pm) {
    int64_t total = 0;
    for (int32_t i = 0; i < pm->num_rows; i++) total += std::max(pm->row_len[i], 0);
    return total;
}

// The candidate and match-count update for one ratio.  reset_below is the
// magnitude up to which a later ratio clears the row (-1: never, the
// trial's rule); first_lo the magnitude a first ratio must exceed.
inline void visit(double ratio, double first_lo, double reset_below, double *cand,
                  int32_t *count) {
    const double mag = std::fabs(ratio);
    if (*count == 0) {
        *cand = mag > first_lo && mag < RATIO_MAX ? ratio : 0.0;
        *count = 1;
    } else if (mag <= reset_below) {
        *cand = 0.0;
        *count = 0;
    } else if (std::fabs(ratio - *cand) < RATIO_EQUAL) {
        (*count)++;
    } else if (std::fabs(*cand) > mag) {
        *cand = ratio;
        *count = 1;
    }
}

// Whether a target with match count c pays for a pivot of length len;
// slack is 1 when the pivot brings a slack entry of its own (trial only).
inline bool worth_combining(int32_t c, int32_t len, int32_t slack) {
    return 2 * int64_t(c) - len - slack >= std::max(MIN_GAIN, len / 2);
}

// ---------------------------------------------------------------------------
// The pass on the working model.

struct SparsifyRun {
    PresolveModel *pm;
    Env *env;
    Timer *timer;
    EnvArray<double> cand;       // per row: candidate multiplier
    EnvArray<int32_t> count;     // per row: match count, zero between pivots
    EnvArray<PresolveNode *> at; // per column: the pivot's entry, null elsewhere
    EnvArray<int64_t> seen;      // per column: stamp of the last target holding it
    EnvArray<int32_t> range_slot;  // per row its range slot or -1; empty without ranges
    int64_t stamp;
    double start;
    double last;
    int write_records;
    int built_linked;
    int32_t first_slack;
    int32_t num_slacks;
};

// The linked form back into the array form when the pass built it.
int restore_arrays(SparsifyRun *R) {
    if (!R->built_linked) return 0;
    R->built_linked = 0;
    KSM_TRY(presolve_linked_to_arrays(R->env, R->pm));
    R->pm->arr.mode = 1;
    return 0;
}

// Gives every '<' row of PIVOT_MIN_LEN or more entries a slack column:
// a x + s = b with s in [0, infinity).
int add_slacks(SparsifyRun *R) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const int32_t m = pm->num_rows;
    int32_t k = 0;
    for (int32_t i = 0; i < m; i++)
        if (pm->row_len[i] >= PIVOT_MIN_LEN && pm->row_sense[i] == '<' &&
            (R->range_slot.empty() || R->range_slot[i] < 0))
            k++;
    R->first_slack = pm->num_cols;
    if (k == 0) return 0;
    KSM_TRY(presolve_reserve_cols(env, pm, k));
    R->num_slacks = k;
    int32_t j = R->first_slack;
    for (int32_t i = 0; i < m && j < pm->num_cols; i++) {
        if (pm->row_len[i] < PIVOT_MIN_LEN || pm->row_sense[i] != '<') continue;
        if (!R->range_slot.empty() && R->range_slot[i] >= 0) continue;
        KSM_TRY(presolve_insert_nonzero(env, pm, i, j, 1.0, nullptr));
        // The slack's upper bound is infinite: the row's largest activity
        // is from now on.
        pm->row_max_inf[i]++;
        pm->row_sense[i] = '=';
        j++;
    }
    return 0;
}

// Row i becomes row i + mult * row r.  The pivot's entries sit in R->at.
// What can fail (the fill entries, the record) comes first and is undone
// on failure, so that row i is either combined or as it was.
int combine(SparsifyRun *R, int32_t r, int32_t i, double mult) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    charge(pm, 5.0 * double(pm->row_len[r] + pm->row_len[i]));
    const int64_t shared = ++R->stamp;
    for (const PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0 && R->at[e->column] != nullptr) R->seen[e->column] = shared;
    const int64_t filled = ++R->stamp;
    int32_t added = 0;
    int rc = 0;
    for (const PresolveNode *p = pm->row_head[r]; p != nullptr; p = p->next_in_row) {
        const int32_t c = p->column;
        if (c < 0 || R->seen[c] == shared) continue;
        rc = presolve_insert_nonzero(env, pm, i, c, mult * p->value, nullptr);
        if (rc != 0) break;
        R->seen[c] = filled;
        added++;
    }
    if (rc == 0 && R->write_records) rc = reduction_log_sparsify(env, pm, r, i, mult);
    if (rc != 0) {
        // The fill entries lead row i's list: they are deleted again.
        PresolveNode *e = pm->row_head[i];
        for (int32_t k = 0; k < added && e != nullptr; k++, e = e->next_in_row) {
            pm->col_len[e->column]--;
            pm->row_len[i]--;
            e->column = -1;
        }
        return rc;
    }
    for (PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
        const int32_t c = e->column;
        if (c < 0 || R->seen[c] != shared) continue;
        int removed = 0;
        // A remainder below 1e-10 goes unless it could still matter over
        // the column's range.
        presolve_add_to_nonzero(env, pm, 0, e, mult * R->at[c]->value, &removed);
    }
    pm->row_rhs[i] += mult * pm->row_rhs[r];
    // The other side of a ranged row moves with its right-hand side.
    if (!R->range_slot.empty() && R->range_slot[i] >= 0)
        pm->ranges.other[R->range_slot[i]] += mult * pm->row_rhs[r];
    presolve_compute_row_activity(pm, env, 1, &i);
    return 0;
}

// One pivot row: candidates, then the combinations.
int pivot(SparsifyRun *R, int32_t r) {
    PresolveModel *pm = R->pm;
    double minabs = 1e100;
    for (const PresolveNode *p = pm->row_head[r]; p != nullptr; p = p->next_in_row)
        if (p->column >= 0) minabs = std::min(minabs, std::fabs(p->value));
    if (minabs < MINABS_TINY) return 0;
    const double tol = std::max(1e-10 / minabs, 1e-6);
    double *cand = R->cand.data();
    int32_t *count = R->count.data();

    for (PresolveNode *p = pm->row_head[r]; p != nullptr; p = p->next_in_row) {
        const int32_t j = p->column;
        if (j < 0) continue;
        R->at[j] = p;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            visit(-e->value / p->value, tol, tol, &cand[e->row], &count[e->row]);
        }
        charge(pm, 10.0 * double(pm->col_len[j]));
    }

    int rc = 0;
    for (const PresolveNode *p = pm->row_head[r]; p != nullptr && rc == 0; p = p->next_in_row) {
        const int32_t j = p->column;
        if (j < 0) continue;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            const int32_t i = e->row;
            if (i != r && cand[i] != 0.0 && worth_combining(count[i], pm->row_len[r], 0)) {
                rc = combine(R, r, i, cand[i]);
                if (rc != 0) break;
            }
            count[i] = 0;
        }
    }
    // Each row met above had its count set back to zero at its first
    // entry of the second walk; a failure ends the pass, counts and all.
    for (const PresolveNode *p = pm->row_head[r]; p != nullptr; p = p->next_in_row)
        if (p->column >= 0) R->at[p->column] = nullptr;
    return rc;
}

// Takes out the slacks that are still alone in their row with coefficient
// 1: the row is a '<' row again.
void remove_lone_slacks(SparsifyRun *R) {
    PresolveModel *pm = R->pm;
    for (int32_t j = R->first_slack; j < R->first_slack + R->num_slacks; j++) {
        if (pm->col_len[j] != 1) continue;
        PresolveNode *live = pm->col_head[j];
        while (live != nullptr && live->column < 0) live = live->next_in_col;
        if (live == nullptr || live->value != 1.0) continue;
        const int32_t i = live->row;
        if (pm->row_sense[i] != '=') continue;
        pm->row_len[i]--;
        pm->row_sense[i] = '<';
        pm->row_max_inf[i]--;
        pm->col_len[j] = -1;
        // Every node of the column's list (the live one and any deleted
        // ones) waits in the deferred list until the next purge unlinks it
        // from its row.
        while (pm->col_head[j] != nullptr) {
            presolve_defer_node(pm, nullptr, pm->col_head[j], j);
            pm->num_nonzeros--;
        }
        pm->counts.cols_removed++;
    }
}

// The shape tests and the trial of PreSparsify -1; *go tells whether the
// pass runs.
int auto_decision(SparsifyRun *R, int root_restarts, int tree_restarts, bool *go) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    *go = false;
    if (pm->num_rows < 10 || pm->num_cols < 10 || pm->load.mip_presolve != 1) return 0;
    {
        EnvArray<uint8_t> lengths;
        KSM_TRY(lengths.reserve_zeroed(env, int64_t(pm->num_rows) + 1));
        int32_t distinct = 0;
        for (int32_t j = 0; j < pm->num_cols; j++) {
            const int32_t len = pm->col_len[j];
            if (len <= 0 || len > pm->num_rows || lengths[len] != 0) continue;
            lengths[len] = 1;
            distinct++;
        }
        if (distinct < 10) return 0;
    }
    if (root_restarts + tree_restarts == 0) {
        if (pm->col_type == nullptr) return 0;
        for (int32_t j = 0; j < pm->num_cols; j++)
            if (pm->col_len[j] > 0 && pm->col_type[j] != 'B') return 0;
    }
    int64_t rows = 0, cols = 0, n = 0;
    for (int32_t i = 0; i < pm->num_rows; i++)
        if (pm->row_len[i] > 0) {
            rows++;
            n += pm->row_len[i];
        }
    for (int32_t j = 0; j < pm->num_cols; j++)
        if (pm->col_len[j] > 0) cols++;
    if (n < 40 * rows || n < 40 * cols || rows > 10 * cols) return 0;
    if (tree_restarts <= 2 && double(rows) > std::pow(10.0, tree_restarts) * 1e6) return 0;
    if (1.5 * double(n) > 2e9) return 0;
    int64_t removed = 0;
    const int rc = presolve_sparsify_trial(pm, env, R->timer, n, &removed);
    if (rc == 1) return 0;
    KSM_TRY(rc);
    const double need = tree_restarts == 0 ? 0.8 : 0.5;
    *go = double(removed) >= need * double(n);
    return 0;
}

// The pivot loop; *stopped tells that the spent work budget ended it.
int pivot_loop(SparsifyRun *R, int32_t rows, bool *stopped) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    *stopped = false;
    for (int32_t r = 0; r < rows; r++) {
        if (pm->row_len[r] < PIVOT_MIN_LEN || pm->row_sense[r] != '=') continue;
        if (timer_limit_reached(R->timer, pm->work)) break;
        const double now = work_now(pm);
        if (now - R->last > PROGRESS_STEP) {
            KSM_TRY(presolve_log_progress(env, pm));
            KSM_TRY(presolve_check_stop(env, pm, nullptr));
            if (pm->settings.pass_limit < 0) {
                *stopped = true;
                return 0;
            }
            R->last = now;
            if (now - R->start > BUDGET_SHARE * pm->settings.work_budget) break;
        }
        KSM_TRY(pivot(R, r));
    }
    return 0;
}

int run_pass(SparsifyRun *R, int root_restarts, int tree_restarts) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    const ParamValues &pv = env->pv;
    if (pv.PreSparsify == -1) {
        bool go = false;
        KSM_TRY(auto_decision(R, root_restarts, tree_restarts, &go));
        if (!go) return 0;
    }
    if (timer_limit_reached(R->timer, pm->work)) return 0;
    KSM_TRY(presolve_check_stop(env, pm, nullptr));
    if (pm->settings.pass_limit < 0) return 0;

    const int32_t rows = pm->num_rows;
    KSM_TRY(R->cand.reserve(env, int64_t(rows) + 1));
    KSM_TRY(R->count.reserve_zeroed(env, int64_t(rows) + 1));
    if (pm->ranges.slots > 0 && pm->ranges.rows != nullptr && pm->ranges.other != nullptr) {
        KSM_TRY(R->range_slot.reserve(env, int64_t(rows) + 1));
        for (int32_t i = 0; i < rows; i++) R->range_slot[i] = -1;
        for (int32_t k = 0; k < pm->ranges.slots; k++) {
            const int32_t i = pm->ranges.rows[k];
            if (i >= 0 && i < rows) R->range_slot[i] = k;
        }
    }
    if (pm->arr.mode == 1) {
        KSM_TRY(presolve_arrays_to_linked(pm, env));
        // The linked form is the matrix until the switch back.
        pm->arr.mode = 0;
        R->built_linked = 1;
    }

    // An LP presolve adds slacks only when no basis is wanted: a slack that
    // stays would be a column of the presolved model without a place in
    // the original's basis.
    const bool slacks = (pv.PreSparsify >= 1 || pm->load.num_binary < pm->num_cols ||
                         double(pm->num_nonzeros) < BIG_MODEL_NZ) &&
                        (pm->load.mip_presolve == 1 || pm->load.lp_target == 1);
    const int64_t before = positive_row_total(pm);
    R->first_slack = pm->num_cols;
    if (slacks) KSM_TRY(add_slacks(R));
    KSM_TRY(R->at.reserve_zeroed(env, int64_t(pm->num_cols) + 1));
    KSM_TRY(R->seen.reserve_zeroed(env, int64_t(pm->num_cols) + 1));

    bool stopped = false;
    KSM_TRY(pivot_loop(R, rows, &stopped));
    // A spent work budget leaves everything as it is, slacks included.
    if (stopped) return 0;
    remove_lone_slacks(R);

    const int64_t after = positive_row_total(pm);
    if (after < before) {
        const int64_t gone = before - after;
        log_printf(env, "Sparsify removed %lld nonzeros (%.0f%%)\n",
                   static_cast<long long>(gone), 100.0 * double(gone) / double(before));
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The trial on a private copy.

struct TrialCopy {
    EnvArray<PresolveNode> pool;
    EnvArray<PresolveNode *> row_head;
    EnvArray<PresolveNode *> col_head;
    EnvArray<int32_t> row_len;
    EnvArray<double> cand;
    EnvArray<int32_t> count;
    EnvArray<PresolveNode *> at;
    EnvArray<int64_t> seen;
    int64_t capacity;
    int64_t used;     // pool slots taken
    int64_t counter;  // the fill limit's count
    int64_t stamp;
};

// Copies the live entries: rows by increasing column, columns in the
// working model's order.  Returns 1 when they do not fit the pool.
int trial_copy(PresolveModel *pm, Env *env, TrialCopy *T, int64_t nonzeros) {
    const int32_t m = pm->num_rows, n = pm->num_cols;
    T->capacity = int64_t(TRIAL_POOL * double(nonzeros));
    KSM_TRY(T->pool.reserve(env, std::max<int64_t>(T->capacity, 1)));
    KSM_TRY(T->row_head.reserve_zeroed(env, int64_t(m) + 1));
    KSM_TRY(T->col_head.reserve_zeroed(env, int64_t(n) + 1));
    KSM_TRY(T->row_len.reserve_zeroed(env, int64_t(m) + 1));
    KSM_TRY(T->cand.reserve(env, int64_t(m) + 1));
    KSM_TRY(T->count.reserve_zeroed(env, int64_t(m) + 1));
    KSM_TRY(T->at.reserve_zeroed(env, int64_t(n) + 1));
    KSM_TRY(T->seen.reserve_zeroed(env, int64_t(n) + 1));
    EnvArray<PresolveNode *> row_tail;
    KSM_TRY(row_tail.reserve_zeroed(env, int64_t(m) + 1));
    T->used = 0;
    T->stamp = 0;
    for (int32_t j = 0; j < n; j++) {
        PresolveNode *col_tail = nullptr;
        if (pm->col_len[j] <= 0) continue;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0 || e->row < 0 || e->row >= m || pm->row_len[e->row] <= 0) continue;
            if (T->used >= nonzeros || T->used >= T->capacity) return 1;
            PresolveNode *c = &T->pool[T->used++];
            *c = {e->value, e->row, j, nullptr, nullptr};
            if (row_tail[e->row] == nullptr) T->row_head[e->row] = c;
            else row_tail[e->row]->next_in_row = c;
            row_tail[e->row] = c;
            if (col_tail == nullptr) T->col_head[j] = c;
            else col_tail->next_in_col = c;
            col_tail = c;
            T->row_len[e->row]++;
        }
    }
    T->counter = nonzeros;
    return 0;
}

// Row i of the copy becomes row i + mult * row r.  Returns 1 when the fill
// limit is reached.
int trial_combine(PresolveModel *pm, TrialCopy *T, int32_t r, int32_t i, double mult) {
    charge(pm, 5.0 * double(T->row_len[r] + T->row_len[i]));
    const int64_t stamp = ++T->stamp;
    for (PresolveNode *e = T->row_head[i]; e != nullptr; e = e->next_in_row) {
        const int32_t c = e->column;
        if (c < 0) continue;
        const PresolveNode *p = T->at[c];
        if (p == nullptr) continue;
        T->seen[c] = stamp;
        e->value += mult * p->value;
        if (std::fabs(e->value) <= ENTRY_TINY) {
            e->column = -1;
            T->row_len[i]--;
        }
    }
    for (const PresolveNode *p = T->row_head[r]; p != nullptr; p = p->next_in_row) {
        const int32_t c = p->column;
        if (c < 0 || T->seen[c] == stamp) continue;
        if (++T->counter >= T->capacity || T->used >= T->capacity) return 1;
        PresolveNode *f = &T->pool[T->used++];
        *f = {mult * p->value, i, c, T->row_head[i], T->col_head[c]};
        T->row_head[i] = f;
        T->col_head[c] = f;
        T->row_len[i]++;
    }
    return 0;
}

// One pivot of the trial; 1 when the fill limit is reached.
int trial_pivot(PresolveModel *pm, TrialCopy *T, int32_t r, char sense) {
    double *cand = T->cand.data();
    int32_t *count = T->count.data();
    for (PresolveNode *p = T->row_head[r]; p != nullptr; p = p->next_in_row) {
        const int32_t j = p->column;
        if (j < 0) continue;
        T->at[j] = p;
        for (const PresolveNode *e = T->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            visit(-e->value / p->value, -1.0, -1.0, &cand[e->row], &count[e->row]);
        }
        charge(pm, 10.0 * double(std::max(pm->col_len[j], 0)));
    }
    const int32_t slack = sense == '=' ? 0 : 1;
    int rc = 0;
    for (const PresolveNode *p = T->row_head[r]; p != nullptr && rc == 0; p = p->next_in_row) {
        const int32_t j = p->column;
        if (j < 0) continue;
        for (const PresolveNode *e = T->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            const int32_t i = e->row;
            if (i != r && cand[i] != 0.0 && worth_combining(count[i], T->row_len[r], slack)) {
                rc = trial_combine(pm, T, r, i, cand[i]);
                if (rc != 0) break;
            }
            count[i] = 0;
        }
    }
    for (const PresolveNode *p = T->row_head[r]; p != nullptr; p = p->next_in_row)
        if (p->column >= 0) T->at[p->column] = nullptr;
    return rc;
}

}  // namespace

int presolve_sparsify(PresolveModel *pm, Env *env, Timer *timer, int root_restarts,
                      int tree_restarts) {
    if (pm == nullptr || env == nullptr || timer == nullptr) return ERR_NULL_ARGUMENT;
    SparsifyRun R{};
    R.pm = pm;
    R.env = env;
    R.timer = timer;
    R.start = work_now(pm);
    R.last = R.start;
    R.write_records = pm->load.mip_presolve == 0 && pm->load.dual_postsolve_lost == 0;
    const int rc = run_pass(&R, root_restarts, tree_restarts);
    // Whatever ended the pass, a model held in the array form gets it back.
    const int back = restore_arrays(&R);
    return rc != 0 ? rc : back;
}

int presolve_sparsify_trial(PresolveModel *pm, Env *env, Timer *timer, int64_t nonzeros,
                            int64_t *removed) {
    if (removed != nullptr) *removed = 0;
    if (pm == nullptr || env == nullptr || timer == nullptr || removed == nullptr)
        return ERR_NULL_ARGUMENT;
    if (nonzeros <= 0) return 1;
    TrialCopy T{};
    {
        const int rc = trial_copy(pm, env, &T, nonzeros);
        if (rc != 0) return rc;
    }
    double last = work_now(pm);
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (T.row_len[r] < PIVOT_MIN_LEN) continue;
        if (timer_limit_reached(timer, pm->work)) break;
        const double now = work_now(pm);
        if (now - last > PROGRESS_STEP) {
            KSM_TRY(presolve_log_progress(env, pm));
            KSM_TRY(presolve_check_stop(env, pm, nullptr));
            if (pm->settings.pass_limit < 0) return 0;
            last = now;
        }
        if (trial_pivot(pm, &T, r, pm->row_sense[r]) != 0) return 1;
    }
    int64_t left = 0;
    for (int32_t i = 0; i < pm->num_rows; i++) left += std::max(T.row_len[i], 0);
    *removed = nonzeros - left;
    return 0;
}

// The set-partitioning enumeration and its per-worker state.
#include "heuristics/set_partition_search.h"

#include <algorithm>
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

// Sets unassigned column j to 0: the counts of its uncovered rows drop,
// with the lower bound and the cached best row following.
void fix_zero(SetPartitionState *s, int32_t j) {
    // Column j must be unassigned here, because the push has no duplicate check and backtrack pops
    // each entry exactly once. The zero goes on the same stack as the ones, so it is undone in
    // reverse order like any other assignment.
    s->value[j] = 0;
    s->stack.columns[s->stack.top++] = j;
    int32_t *count = s->count.data();
    for (int64_t k = s->col_beg[j]; k < s->col_beg[j] + s->col_len[j]; k++) {
        const int32_t r = s->col_row[k];
        // A covered row stands at -1 and must keep that mark, so only positive counts are lowered.
        // A row that reaches 0 here is uncovered with no column left; choose_row can then return
        // it and the main loop backtracks.
        if (count[r] <= 0) continue;
        count[r] -= 1;
        if (count[r] < s->lower) s->lower = count[r];
        // The test also holds for the cached row itself when its own count drops, so cache_count
        // keeps step with it.
        if (count[r] < s->cache_count) {
            s->cache_row = r;
            s->cache_count = count[r];
        }
    }
}

// Every row asks that exactly one of its binary columns be 1: rows '='
// with right-hand side 1 and coefficients 1, binary columns, no other
// constraints.  The enumeration serves nothing else.
bool is_set_partitioning(const MipSearch *search) {
    const ModelData *d = search->header.model->data;
    if (d->num_constrs <= 0 || d->num_sos > 0 || d->num_qconstrs > 0 || d->num_nl_constrs > 0 ||
        d->num_gen_constrs > 0)
        return false;
    const char *types = mip_column_types(search);
    if (types == nullptr) return false;
    for (int32_t j = 0; j < d->num_vars; j++)
        if (types[j] != 'B') return false;
    // Only a stored '=' row with right-hand side 1 passes, to within 1e-10. With the unit
    // coefficients checked below, a row's count of unassigned columns is then all the enumeration
    // needs to know about it.
    for (int32_t r = 0; r < d->num_constrs; r++)
        if (model_row_stored_sense(d, r) != '=' || std::fabs(d->lin.rhs[r] - 1.0) > 1e-10)
            return false;
    const LinearMatrix &a = d->matrix;
    for (int32_t j = 0; j < d->num_vars; j++)
        for (int64_t k = a.col_beg[j]; k < a.col_beg[j] + a.col_len[j]; k++)
            if (std::fabs(a.coef[k] - 1.0) > 1e-10) return false;
    return true;
}

// Reads the search model's matrices into the state.
void take_matrices(SetPartitionState *s, const ModelData *d) {
    const LinearMatrix &a = d->matrix;
    s->col_beg = a.col_beg;
    s->col_len = a.col_len;
    s->col_row = a.row_ind;
    s->row_beg = a.row_beg;
    s->row_end = a.row_end;
    s->row_col = a.row_col;
}

// Builds the worker's state from the search domain's bounds.  *state null
// when the model is not set partitioning.  0 or 10001 (nothing kept).
int create_state(MipSearch *search, const MipWorker *worker, SetPartitionState **state,
                 WorkCounter *work) {
    *state = nullptr;
    Model *model = search->header.model;
    Env *env = model->env;
    const ModelData *d = model->data;
    work_counter_charge(work, static_cast<double>(d->num_nzs));
    if (!is_set_partitioning(search)) return 0;
    // The row-wise copy is built only for a model that passed the test. The data pointer is then
    // read again, so nothing below relies on the one taken before the build.
    if (d->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    d = model->data;
    const int32_t m = d->num_constrs, n = d->num_vars;
    // For a search that hangs under a root search, an incumbent of either one makes the bounds
    // count as not clean.
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const bool clean = current_cutoff(worker, search) >= 1e100 && mip_has_incumbent(search) == 0 &&
                       mip_has_incumbent(root) == 0;
    SetPartitionState *s = env_new<SetPartitionState>(env);
    if (s == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    KSM_TRY_GOTO(s->count.reserve(env, m));
    KSM_TRY_GOTO(s->value.reserve(env, n));
    // Capacity n is enough, since a column is pushed only while unassigned and popped when it
    // becomes unassigned again.
    KSM_TRY_GOTO(s->stack.columns.reserve(env, n));
    s->search = search;
    s->m = m;
    s->n = n;
    take_matrices(s, d);
    // 1.
    for (int32_t r = 0; r < m; r++)
        s->count[r] = static_cast<int32_t>(s->row_end[r] - s->row_beg[r]);
    work_counter_charge(work, 3.0 * m);
    // All columns must be unassigned and the counts complete before the bounds are applied,
    // because set_partition_fix reads both.
    std::fill(s->value.data(), s->value.data() + n, int8_t(-1));
    // With lower at 0 the first choice cannot take the cached row unless that row's count is 0, so
    // otherwise it scans. The cached count n + 1 is above any row's count, so the first real count
    // that drops replaces it.
    s->lower = 0;
    s->cache_count = n + 1;
    s->cache_row = -1;
    // 2.  A bound that came from an incumbent or a cutoff only removes
    // points that are not better: exhausting such bounds proves no
    // infeasibility.
    s->clean_bounds = clean ? 1 : 0;
    {
        const double *lb = mip_node_domain_lb(search);
        const double *ub = mip_node_domain_ub(search);
        for (int32_t j = 0; j < n; j++) {
            // An earlier column fixed at 1 may already have sent this one to 0. Fixing it again
            // would push it twice and lower its rows' counts twice.
            if (s->value[j] != -1) continue;
            if (lb[j] > 0.5) {
                set_partition_fix(s, j, 1, work);
            } else if (ub[j] < 0.5) {
                set_partition_fix(s, j, 0, work);
            }
        }
        work_counter_charge(work, 2.0 * n);
    }
    // Fixings that come from the bounds lie below base, where backtrack never pops, so they hold
    // for the whole enumeration.
    s->stack.base = s->stack.top;
    // 3.
    s->start = set_partition_start_fraction(worker->thread.index);
    *state = s;
    return 0;
cleanup:
    env_delete(env, s);
    return rc;
}

// The row to branch on, -1 when every row is covered.
int32_t choose_row(SetPartitionState *s, WorkCounter *work) {
    const int32_t *count = s->count.data();
    // A cached row whose count is no higher than the lower bound is taken without a scan. The
    // cache is emptied because the caller acts on that row next.
    if (!(s->cache_count > s->lower) && s->cache_row >= 0) {
        const int32_t r = s->cache_row;
        s->cache_row = -1;
        s->cache_count = s->n + 1;
        return r;
    }
    int32_t best_row = -1, best = s->n + 1;
    int32_t second_row = -1, second = s->n + 1;
    // Starting from the cached row gives the scan a good best early, and the loop skips that row
    // while it is still the best.
    if (s->cache_row >= 0 && count[s->cache_row] >= 0) {
        best_row = s->cache_row;
        best = count[best_row];
    }
    int32_t scanned = 0;
    bool complete = true;
    for (int32_t r = 0; r < s->m; r++) {
        scanned++;
        const int32_t c = count[r];
        if (c >= 0 && r != best_row) {
            if (c < best) {
                second = best;
                second_row = best_row;
                best = c;
                best_row = r;
            } else if (c < second) {
                second = c;
                second_row = r;
            }
        }
        // The scan can stop at the lower bound. If it stops before the last row, the runner-up is
        // only the second best of the rows seen, so it must not raise the bound.
        if (best_row >= 0 && best <= s->lower) {
            complete = r == s->m - 1;
            break;
        }
    }
    work_counter_charge(work, scanned);
    // After a full scan the runner-up's count bounds every uncovered row but the one returned.
    // With counts 4, 2, 3 and lower 0, row 1 is returned, lower becomes 3 and row 2 is cached with
    // 3; if nothing changes these, the next call returns row 2 without scanning.
    if (complete) s->lower = second;
    s->cache_row = second_row;
    s->cache_count = second_row >= 0 ? second : s->n + 1;
    return best_row;
}

// Undoes the enumeration back to the last column set to 1, which is set to
// 0 instead.  Returns false when nothing is left to undo.
bool backtrack(SetPartitionState *s, WorkCounter *work) {
    int32_t *count = s->count.data();
    double ops = 0.0;
    bool flipped = false;
    while (s->stack.top > s->stack.base) {
        const int32_t j = s->stack.columns[--s->stack.top];
        const int8_t v = s->value[j];
        s->value[j] = -1;
        for (int64_t k = s->col_beg[j]; k < s->col_beg[j] + s->col_len[j]; k++) {
            const int32_t r = s->col_row[k];
            // A covered row restarts from 0, not from -1. If a row had 3 unassigned columns when
            // one was set to 1, undoing its two zeros and then the one takes the count from -1 to
            // 1, 2 and 3 again.
            count[r] = std::max(count[r], 0) + 1;
        }
        ops += 2.0 * s->col_len[j] + 4.0;
        // A popped 0 was either forced or is the second value of a column already tried at 1, so
        // it is simply undone. A popped 1 still has its 0 side to explore, and that 0 is pushed in
        // its place.
        if (v == 1) {
            fix_zero(s, j);
            ops += 2.0 * s->col_len[j];
            flipped = true;
            break;
        }
    }
    work_counter_charge(work, ops);
    // The loop raises counts without touching the cache, so the cached count is read again from
    // its row.
    if (s->cache_row >= 0) s->cache_count = count[s->cache_row];
    return flipped;
}

}  // namespace

double set_partition_start_fraction(int32_t worker_index) {
    // Worker indices fill levels of size 1, 2, 4 and so on, each level halving the gaps of the one
    // before. Workers 0 to 3 get 1/2, 1/4, 3/4 and 1/8; a negative index is treated as 0. The
    // result lies strictly between 0 and 1.
    int64_t k = std::max(worker_index, 0);
    int64_t level_size = 1;  // 2^d
    while (k >= level_size) {
        k -= level_size;
        level_size *= 2;
    }
    return static_cast<double>(2 * k + 1) / static_cast<double>(2 * level_size);
}

void set_partition_fix(SetPartitionState *s, int32_t j, int32_t v, WorkCounter *work) {
    if (v == 0) {
        fix_zero(s, j);
        work_counter_charge(work, 2.0 * s->col_len[j]);
        return;
    }
    // Column j is marked and pushed before the zeros it forces. The row loop below then skips it,
    // and backtrack undoes all those zeros before it reaches j.
    s->value[j] = 1;
    s->stack.columns[s->stack.top++] = j;
    int32_t *count = s->count.data();
    double ops = 4.0 * s->col_len[j];
    for (int64_t k = s->col_beg[j]; k < s->col_beg[j] + s->col_len[j]; k++) {
        const int32_t r = s->col_row[k];
        // A count of 1 means j is the row's only unassigned column, so there is nothing to send to
        // 0.
        if (count[r] > 1) {
            for (int64_t e = s->row_beg[r]; e < s->row_end[r]; e++) {
                const int32_t c = s->row_col[e];
                if (s->value[c] != -1) continue;
                fix_zero(s, c);
                ops += 2.0 * s->col_len[c];
            }
            ops += 2.0 * static_cast<double>(s->row_end[r] - s->row_beg[r]);
        }
        // The mark is set only after the row's other columns are zeroed, as fix_zero still lowers
        // this row's count meanwhile. A covered row must also leave the cache, or choose_row could
        // return it.
        count[r] = -1;
        if (r == s->cache_row) {
            s->cache_row = -1;
            s->cache_count = s->n + 1;
        }
    }
    work_counter_charge(work, ops);
}

void set_partition_state_free(Env *env, SetPartitionState **state) {
    if (state == nullptr || *state == nullptr) return;
    env_delete(env, *state);
}

int run_set_partition_search(MipNode *node, MipWorker *worker, double work_limit,
                             double *best_out, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    if (worker == nullptr) return 0;
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = search->header.env;
    SetPartitionState *&held = worker->heuristics.set_partition;
    // 1.
    if (held != nullptr && held->search != search) set_partition_state_free(env, &held);
    if (held == nullptr) {
        KSM_TRY(create_state(search, worker, &held, work));
        // No state without an error means the model is not set partitioning. Nothing is remembered
        // about that, so the test runs again at the next call.
        if (held == nullptr) return 0;
    }
    SetPartitionState *s = held;
    if (model->data->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    // The state only borrows the matrix arrays, so their pointers are refreshed before any step
    // uses them.
    take_matrices(s, model->data);
    Timer timer;
    timer_init_start(&timer, work, 0);
    timer_set_limit(&timer, work_limit);
    if (timer_limit_reached(&timer, work)) return 0;
    // 2.
    while (s->exhausted == 0) {
        // Limits are tested only between whole steps, when counts, stack and cache agree. The kept
        // state can therefore be resumed by the next call.
        if (check_limits(env, work) != 0 || timer_limit_reached(&timer, work)) return 0;
        const int32_t r = choose_row(s, work);
        if (r < 0) {
            // Every row is covered.
            EnvArray<double> point;
            KSM_TRY(point.reserve(env, s->n));
            for (int32_t j = 0; j < s->n; j++) point[j] = s->value[j] == 1 ? 1.0 : 0.0;
            work_counter_charge(work, 2.0 * s->n);
            double obj = 0.0;
            KSM_TRY(solution_objective_value(model, point.data(), &obj));
            double taken = 1e100;
            KSM_TRY(submit_heuristic_solution(node, worker, point.data(), obj,
                                              SOL_SRC_SET_PARTITION, &taken, work));
            if (best_out != nullptr) *best_out = taken;
            if (taken < 1e100) set_partition_state_free(env, &held);
            return 0;
        }
        if (s->count[r] > 0) {
            // The row is searched cyclically from the worker's start fraction, so workers try its
            // columns in different orders. With 5 entries and start 0.25, first is 1 and the order
            // is 1, 2, 3, 4, 0. The positive count ensures that an unassigned column is found.
            const int64_t b = s->row_beg[r];
            const int64_t G = s->row_end[r] - b;
            const int64_t first =
                static_cast<int64_t>(std::floor(static_cast<double>(G) * s->start));
            int64_t looked = 0;
            for (int64_t p = 0; p < G; p++) {
                looked++;
                const int32_t c = s->row_col[b + (first + p) % G];
                if (s->value[c] == -1) {
                    set_partition_fix(s, c, 1, work);
                    break;
                }
            }
            work_counter_charge(work, 2.0 * static_cast<double>(looked));
            continue;
        }
        // The chosen row has count 0, so the current assignments cannot cover it. The flag stays
        // in the kept state, so a later call skips the loop and goes straight to closing its node.
        if (!backtrack(s, work)) s->exhausted = 1;
    }
    // No cover within the bounds the state was built from; the node's
    // region lies inside them.  A cover may still exist outside bounds
    // that depend on an incumbent, so those close a node below the root as
    // cut off and leave the root alone.
    const bool root = search->root.root_node == node;
    if (s->clean_bounds != 0) {
        mip_node_set_state(node, NODE_INFEASIBLE);
    } else if (!root) {
        mip_node_set_state(node, NODE_CUTOFF);
    }
    return 0;
}

// Proof that a stored solution is optimal, from a small substructure.
#include "presolve/mip/stored_solution_proof.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/solution.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/submodel_solve.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// Row marks beside a parent's index.
constexpr int32_t ROW_PLAIN = -1;   // a row without a costed column
constexpr int32_t ROW_ANCHOR = -2;  // a row of the first costed column, not reached
constexpr int32_t ROW_PATTERN = 1;
constexpr int32_t ROW_KEPT = 2;
// Column marks.
constexpr int32_t COL_FREE = 0;
constexpr int32_t COL_COLLECTED = 1;
constexpr int32_t COL_COSTED = 12;  // 12, 13, ... for the costed columns in order

constexpr double TINY = 1e-10;

struct ProofState {
    Env *env;
    PresolveModel *pm;
    const ModelData *data;
    int32_t rows;  // R; a row marked R was examined from an earlier root
    int32_t cols;
    EnvArray<int32_t> col_mark;
    EnvArray<int32_t> row_mark;
    EnvArray<int32_t> row_list;
    int32_t num_listed;
    EnvArray<int32_t> col_list;
    int32_t num_collected;
    EnvArray<int32_t> queue;  // the search tree's rows in order of discovery
    EnvArray<int32_t> depth;  // per row of the queue
    int32_t cycle[5];
    double units;
};

int32_t col_count(const ProofState &S, int32_t j) { return S.data->matrix.col_len[j]; }
int32_t col_row(const ProofState &S, int32_t j, int32_t k) {
    return S.data->matrix.row_ind[S.data->matrix.col_beg[j] + k];
}

void collect(ProofState &S, int32_t j) {
    S.col_mark[j] = COL_COLLECTED;
    S.col_list[S.num_collected++] = j;
}

// The shape and the row and column tests; *anchor the first costed column.
bool shape_holds(ProofState &S, int32_t *anchor) {
    const PresolveModel *pm = S.pm;
    const int32_t R = S.rows, C = S.cols;
    if (C != pm->load.num_binary || C % 4 != 0 || C != pm->num_cols || R != pm->num_rows)
        return false;
    const int32_t F = (R - C / 4 + 1) / 4;
    const int32_t G = 2 * (C / 4) - 2;
    if (!(2.7 * F <= G && G <= 3 * F)) return false;
    S.units += R + C;
    for (int32_t j = 0; j < C; j++) S.col_mark[j] = COL_FREE;
    for (int32_t i = 0; i < R; i++) S.row_mark[i] = ROW_PLAIN;
    *anchor = -1;
    int32_t costed = 0;
    for (int32_t j = 0; j < C; j++) {
        S.units += 4.0 * (1 + col_count(S, j));
        if (std::fabs(pm->col_obj[j]) < TINY) {
            if (col_count(S, j) > 4) return false;
            continue;
        }
        if (*anchor < 0) *anchor = j;
        S.col_mark[j] = COL_COSTED + costed;
        for (int32_t k = 0; k < col_count(S, j); k++) {
            const int32_t i = col_row(S, j, k);
            if (std::fabs(pm->row_rhs[i]) >= TINY || pm->row_len[i] > 4) return false;
            S.row_mark[i] = ROW_ANCHOR - costed;
        }
        costed++;
    }
    if (*anchor < 0) return false;
    for (int32_t i = 0; i < R; i++)
        if (S.row_mark[i] == ROW_PLAIN &&
            (std::fabs(pm->row_rhs[i] - 1.0) >= TINY || pm->row_len[i] != 4))
            return false;
    return true;
}

// The breadth-first search from root for a cycle of five anchor rows.
// 1 with S.cycle filled, 0 when the four levels hold none, -1 when a row
// of another costed column is met (the pass ends).  The tree rows are in
// S.queue[0 .. *tree), the columns met in S.col_list.
int find_five_cycle(ProofState &S, int32_t root, int32_t *tree) {
    int32_t head = 0, tail = 0;
    S.queue[tail] = root;
    S.depth[tail++] = 0;
    S.row_mark[root] = -1;
    int found = 0;
    while (head < tail && found == 0) {
        const int32_t r = S.queue[head];
        const int32_t d = S.depth[head++];
        if (d > 3) break;
        S.units += 10.0;
        // The ancestors of r.
        int32_t up[3] = {-1, -1, -1};
        for (int32_t a = 0, p = r; a < 3 && p != root; a++) {
            p = S.row_mark[p];
            up[a] = p;
        }
        for (const PresolveNode *e = S.pm->row_head[r]; e != nullptr && found == 0;
             e = e->next_in_row) {
            const int32_t j = e->column;
            if (j < 0 || S.col_mark[j] != COL_FREE) continue;
            collect(S, j);
            S.units += 10.0;
            for (int32_t k = 0; k < col_count(S, j) && found == 0; k++) {
                const int32_t u = col_row(S, j, k);
                const int32_t mark = S.row_mark[u];
                if (u == r || u == root || mark == ROW_PLAIN || mark == S.rows) continue;
                if (mark <= ROW_ANCHOR - 1) {
                    found = -1;
                    break;
                }
                if (mark == ROW_ANCHOR) {
                    S.row_mark[u] = r;
                    S.queue[tail] = u;
                    S.depth[tail++] = d + 1;
                    continue;
                }
                // u is in the tree: the cycle through u, their common
                // ancestor and r.
                int32_t count = 0, chain[5];
                for (int32_t v = u;; v = S.row_mark[v]) {
                    if (count < 5) chain[count] = v;
                    count++;
                    S.units += 5.0;
                    int32_t extra = -1;
                    if (v == r) extra = 0;
                    for (int32_t a = 0; a < 3 && extra < 0; a++)
                        if (v == up[a]) extra = a + 1;
                    if (extra >= 0) {
                        const int32_t chain_len = count;
                        count += extra;
                        if (count == 5 && chain_len <= 5) {
                            // The chain rows, then r and its ancestors
                            // below the common one (none when the chain
                            // reached r itself).
                            int32_t c = 0;
                            for (; c < chain_len; c++) S.cycle[c] = chain[c];
                            if (extra > 0) S.cycle[c++] = r;
                            for (int32_t a = 0; a + 1 < extra; a++) S.cycle[c++] = up[a];
                            found = 1;
                            break;
                        }
                    }
                    if (v == root) break;
                }
            }
        }
    }
    *tree = tail;
    return found;
}

// Collects the free columns of row i, listing (and marking) their rows
// that are anchor rows or were examined.  *cols and *rows count them.
void spread(ProofState &S, int32_t i, int32_t *cols, int32_t *rows) {
    for (const PresolveNode *e = S.pm->row_head[i]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0 || S.col_mark[j] != COL_FREE) continue;
        collect(S, j);
        (*cols)++;
        S.units += 10.0;
        for (int32_t k = 0; k < col_count(S, j); k++) {
            const int32_t u = col_row(S, j, k);
            if (S.row_mark[u] != ROW_ANCHOR && S.row_mark[u] != S.rows) continue;
            S.row_mark[u] = ROW_PATTERN;
            S.row_list[S.num_listed++] = u;
            (*rows)++;
        }
    }
}

// The position of row i among the five level-A rows, -1 when not there.
int32_t level_a_position(const ProofState &S, int32_t i) {
    for (int32_t p = 5; p < 10 && p < S.num_listed; p++)
        if (S.row_list[p] == i) return p - 5;
    return -1;
}

// The pattern around the cycle (its rows listed and marked first).
bool pattern_holds(ProofState &S) {
    S.num_listed = 0;
    S.num_collected = 0;
    for (int32_t c = 0; c < 5; c++) {
        S.row_mark[S.cycle[c]] = ROW_PATTERN;
        S.row_list[S.num_listed++] = S.cycle[c];
    }
    int32_t a_cols = 0, a_rows = 0;
    for (int32_t c = 0; c < 5; c++) spread(S, S.cycle[c], &a_cols, &a_rows);
    const int32_t b_first_col = S.num_collected;
    int32_t b_cols = 0, b_rows = 0;
    for (int32_t p = 5; p < 5 + a_rows; p++) spread(S, S.row_list[p], &b_cols, &b_rows);
    if (a_cols != 10 || a_rows != 5 || S.num_listed > 13 || S.num_collected > 17) return false;
    // The level-B columns whose two anchor-side rows are both level-A rows.
    int32_t ends[17][2];
    int32_t joined = 0;
    for (int32_t l = b_first_col; l < S.num_collected; l++) {
        const int32_t j = S.col_list[l];
        int32_t first = -1, second = -1, seen = 0;
        for (int32_t k = 0; k < col_count(S, j); k++) {
            const int32_t u = col_row(S, j, k);
            if (S.row_mark[u] == ROW_PLAIN) continue;
            const int32_t pos = level_a_position(S, u);
            if (seen++ == 0) first = pos;
            else second = pos;
        }
        // A column with one such row has no second end: it joins nothing.
        if (first >= 0 && first < 5 && second >= 0 && second < 5) {
            ends[joined][0] = first;
            ends[joined][1] = second;
            joined++;
        }
    }
    if (joined >= 4) return true;
    if (joined != 3) return false;
    int32_t sharing = 0;
    for (int32_t p = 0; p < 3; p++)
        for (int32_t q = p + 1; q < 3; q++) {
            const int32_t *x = ends[p], *y = ends[q];
            if (x[0] == y[0] || x[0] == y[1] || x[1] == y[0] || x[1] == y[1]) sharing++;
        }
    return sharing >= 2;
}

// Whether every point of binary columns has an integral objective value.
bool objective_integral(const ProofState &S) {
    for (int32_t j = 0; j < S.cols; j++)
        if (std::fabs(S.data->lin.obj[j] - std::floor(S.data->lin.obj[j] + 0.5)) > TINY)
            return false;
    return std::fabs(S.data->lin.obj_con - std::floor(S.data->lin.obj_con + 0.5)) <= TINY;
}

// Solves the model restricted to the rows of the collected columns; *proven
// when its bound shows that no point lies below 4.
int solve_restriction(ProofState &S, int *proven) {
    *proven = 0;
    Env *env = S.env;
    Model *source = S.pm->model;
    const int32_t before = S.num_collected;
    for (int32_t l = 0; l < before; l++) {
        const int32_t j = S.col_list[l];
        for (int32_t k = 0; k < col_count(S, j); k++) {
            const int32_t i = col_row(S, j, k);
            if (S.row_mark[i] != ROW_PLAIN) continue;
            for (const PresolveNode *e = S.pm->row_head[i]; e != nullptr; e = e->next_in_row)
                if (e->column >= 0 && S.col_mark[e->column] == COL_FREE) collect(S, e->column);
        }
    }
    for (int32_t l = 0; l < S.num_collected; l++) {
        const int32_t j = S.col_list[l];
        for (int32_t k = 0; k < col_count(S, j); k++) S.row_mark[col_row(S, j, k)] = ROW_KEPT;
    }
    S.num_listed = 0;
    for (int32_t i = 0; i < S.rows; i++)
        if (S.row_mark[i] != ROW_KEPT) S.row_list[S.num_listed++] = i;
    Model *copy = nullptr;
    int rc = 0, status = 0;
    double bound = 0.0;
    KSM_TRY_GOTO(copy_model_own_env(source, &copy));
    KSM_TRY_GOTO(KSMdelconstrs(copy, S.num_listed, S.row_list.data()));
    KSM_TRY_GOTO(model_update_apply(copy));
    {
        const double budget = std::max(1e8, 100.0 * double(source->data->num_nzs));
        KSM_TRY_GOTO(setup_submip_env(copy->env, env, 0, 5000.0, budget, 1e100, S.pm->work));
        RunSettings run = run_settings_keep();
        run.job.threads = env->pv.Threads;
        run.limit.cutoff = 1e100;
        // The proof reads the bound, which must be the optimum itself.
        run.limit.mip_gap = 0.0;
        run_settings_apply(copy->env, &run, nullptr);
    }
    KSM_TRY_GOTO(submodel_optimize(copy, S.pm->work, &status));
    if (status == KSM_OPTIMAL) {
        KSM_TRY_GOTO(KSMgetdblattr(copy, "ObjBound", &bound));
        // In minimisation form.
        const double low = double(copy->data->model_sense) * bound;
        *proven = objective_integral(S) ? low > 3.5 : low >= 4.0 - 1e-9;
    }
cleanup:
    model_destroy(&copy);
    return rc;
}

}  // namespace

int presolve_stored_solution_proof(Env *env, PresolveModel *pm) {
    Model *source = pm->model;
    if (source == nullptr || source->data == nullptr || source->mip_result == nullptr) return 0;
    const MipResult *result = source->mip_result;
    // The bound proven below is 4: the stored point must have objective 4
    // (minimisation form) to be optimal then.
    if (result->store_count < 1 || result->store_points == nullptr ||
        result->store_points[0] == nullptr || result->store_objs == nullptr ||
        std::fabs(result->store_objs[0] - 4.0) > TINY)
        return 0;
    ProofState S{};
    S.env = env;
    S.pm = pm;
    S.data = source->data;
    S.rows = S.data->num_constrs;
    S.cols = S.data->num_vars;
    if (S.cols <= 0 || S.rows <= 0) return 0;
    KSM_TRY(S.col_mark.reserve(env, S.cols));
    KSM_TRY(S.col_list.reserve(env, S.cols));
    KSM_TRY(S.row_mark.reserve(env, S.rows));
    KSM_TRY(S.row_list.reserve(env, S.rows));
    KSM_TRY(S.queue.reserve(env, S.rows));
    KSM_TRY(S.depth.reserve(env, S.rows));
    int32_t anchor = -1;
    const bool shaped = shape_holds(S, &anchor);
    work_counter_charge(pm->work, S.units);
    S.units = 0.0;
    if (!shaped) return 0;
    int proven = 0;
    for (int32_t k = 0; k < col_count(S, anchor) && !proven; k++) {
        const int32_t root = col_row(S, anchor, k);
        if (S.row_mark[root] == S.rows) continue;
        S.num_collected = 0;
        int32_t tree = 0;
        const int found = find_five_cycle(S, root, &tree);
        work_counter_charge(pm->work, S.units);
        S.units = 0.0;
        if (found != 1) return 0;
        for (int32_t t = 0; t < tree; t++) S.row_mark[S.queue[t]] = ROW_ANCHOR;
        for (int32_t l = 0; l < S.num_collected; l++) S.col_mark[S.col_list[l]] = COL_FREE;
        const bool present = pattern_holds(S);
        work_counter_charge(pm->work, S.units);
        S.units = 0.0;
        if (present) {
            KSM_TRY(solve_restriction(S, &proven));
            break;
        }
        for (int32_t l = 0; l < S.num_collected; l++) S.col_mark[S.col_list[l]] = COL_FREE;
        for (int32_t p = 0; p < S.num_listed; p++) S.row_mark[S.row_list[p]] = S.rows;
    }
    if (!proven) return 0;
    const double *x = result->store_points[0];
    const double inf = env->pv.KEST_PAR_INFBOUND;
    // A point outside the working model's bounds is no solution of it.
    for (int32_t j = 0; j < S.cols; j++)
        if (pm->col_len[j] >= 0 && (x[j] < pm->col_lb[j] - TINY || x[j] > pm->col_ub[j] + TINY))
            return 0;
    for (int32_t j = 0; j < S.cols; j++)
        if (pm->col_len[j] >= 0) KSM_TRY(presolve_fix_col_with_q(env, pm, j, x[j], inf, 1));
    return 0;
}

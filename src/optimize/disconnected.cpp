// Solving an LP whose constraint matrix falls apart into independent
// blocks.  The rows are grouped by a disjoint-set forest (two rows meet when
// a column has nonzeros in both), every group with its columns becomes a
// model of its own, the pieces are solved one after the other by the LP
// driver, and their optimal bases, put together, start one primal simplex
// pass on the whole model, which then holds the complete solution.
#include "optimize/disconnected.h"

#include <cstdint>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "model/solution.h"
#include "optimize/solver_entries.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/union_find.h"
#include "simplex/lp_solution.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// Models smaller than this in rows or columns are not split.
constexpr int32_t kMinSplitSize = 1000;
// A piece holding more than this share of the rows or columns is not worth
// solving on its own.
constexpr double kMaxPieceShare = 0.8;

// The buffers of one run, freed together.
struct PieceRun {
    Env *env;
    int32_t *piece;      // n + m: piece of every column, then of every row
    int32_t *local;      // n + m: index inside the piece
    int32_t *row_count;  // per piece, later the row offset
    int32_t *col_count;  // per piece, later the column offset
    Model **models;      // per piece
    int32_t count;
    int *piece_vbasis;   // n statuses in piece order
    int *piece_cbasis;   // m statuses in piece order
    int *vbasis;         // n statuses in model order
    int *cbasis;         // m statuses in model order
};

void piece_run_free(PieceRun *run) {
    Env *env = run->env;
    if (run->models != nullptr)
        for (int32_t u = 0; u < run->count; u++) model_destroy(&run->models[u]);
    env_free(env, run->models);
    env_free(env, run->piece);
    env_free(env, run->local);
    env_free(env, run->row_count);
    env_free(env, run->col_count);
    env_free(env, run->piece_vbasis);
    env_free(env, run->piece_cbasis);
    env_free(env, run->vbasis);
    env_free(env, run->cbasis);
    *run = PieceRun{};
}

// Solves the pieces in order; *stopped is 1 when a piece ended other than
// optimal (its status is then the model's).  Sums receive the iteration
// counts of the pieces solved.
int solve_pieces(Model *model, PieceRun *run, WorkCounter *counter, bool *stopped,
                 double *simplex_iters, int64_t *barrier_iters, double *pdhg_iters) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const double iteration_limit = env->pv.IterationLimit;
    *stopped = false;
    for (int32_t u = 0; u < run->count; u++) {
        Model *piece = run->models[u];
        Env *penv = piece->env;
        // The combined solve runs on the model itself, so the constant of
        // a later piece does not matter; it carries none.
        piece->data->lin.obj_con = u == 0 ? d->lin.obj_con : 0.0;
        KSM_TRY(callback_copy_settings(penv, env));
        // The piece's solve: no cutoff, and what is left of the iteration
        // limit.
        RunSettings piece_run = run_settings_keep();
        piece_run.limit.cutoff = MODEL_INFINITY;
        if (iteration_limit < MODEL_INFINITY) {
            const double left = iteration_limit - *simplex_iters;
            piece_run.limit.iteration_limit = left > 0.0 ? left : 0.0;
        }
        run_settings_apply(penv, &piece_run, nullptr);
        log_printf(env, "\nSolving piece %d of %d (%d rows, %d columns)\n\n", u + 1, run->count,
                   piece->data->num_constrs, piece->data->num_vars);
        KSM_TRY(lp_optimize(piece, counter));
        const SolutionInfo *info = piece->solution_info;
        if (info != nullptr) {
            *simplex_iters += info->iter_count;
            *barrier_iters += info->bar_iter_count;
            *pdhg_iters += info->pdhg_iter_count;
        }
        if (piece->status != 2) {
            model->status = piece->status;
            *stopped = true;
            return 0;
        }
        KSM_TRY(lp_solution_basis(piece, run->piece_vbasis + run->col_count[u],
                                  run->piece_cbasis + run->row_count[u]));
    }
    return 0;
}

}  // namespace

int disconnected_find_pieces(Env *env, const ModelData *d, int32_t *piece, int32_t *count) {
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    *count = 0;
    UnionFind *uf = nullptr;
    int32_t *root_piece = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(m > 0 ? m : 1)));
    int rc = 0;
    int32_t pieces = 0;
    if (root_piece == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    KSM_TRY_GOTO(union_find_create(env, &uf, m, nullptr, nullptr));
    for (int32_t j = 0; j < n; j++) {
        if (d->matrix.col_len[j] < 2) continue;
        const int64_t beg = d->matrix.col_beg[j];
        const int32_t first = d->matrix.row_ind[beg];
        for (int64_t e = beg + 1; e < beg + d->matrix.col_len[j]; e++)
            union_find_join(uf, first, d->matrix.row_ind[e]);
    }
    for (int32_t i = 0; i < m; i++) root_piece[i] = -1;
    for (int32_t i = 0; i < m; i++) {
        const int32_t r = union_find_root(uf, i);
        if (root_piece[r] < 0) root_piece[r] = pieces++;
        piece[n + i] = root_piece[r];
    }
    for (int32_t j = 0; j < n; j++)
        piece[j] = d->matrix.col_len[j] == 0 ? pieces++
                                             : piece[n + d->matrix.row_ind[d->matrix.col_beg[j]]];
    *count = pieces;

cleanup:
    union_find_free(env, &uf);
    env_free(env, root_piece);
    return rc;
}

int disconnected_build_pieces(const ModelData *d, Env *env, Model **pieces, int32_t count,
                              const int32_t *piece, int32_t *local) {
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    for (int32_t u = 0; u < count; u++) pieces[u] = nullptr;
    // Running row and column numbers of each piece.
    int32_t *next = static_cast<int32_t *>(env_calloc(env, size_t(count) * 2, sizeof(int32_t)));
    int32_t *rows = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(m > 0 ? m : 1)));
    int rc = 0;
    if (next == nullptr || rows == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    for (int32_t u = 0; u < count; u++) {
        KSM_TRY_GOTO(model_new_internal(env, &pieces[u], 1, nullptr, 0, nullptr, nullptr, nullptr,
                                        nullptr, nullptr));
        // A piece is never split again and is solved as it is given.
        RunSettings as_given = run_settings_keep();
        as_given.lp.lp_disconnected = 0;
        as_given.pre.presolve = 0;
        run_settings_apply(pieces[u]->env, &as_given, nullptr);
    }

    // Rows in model order, empty, in the stored form: a stored '>' row
    // has negated coefficients and right-hand side, so it is a '<' row.
    for (int32_t i = 0; i < m; i++) {
        const int32_t u = piece[n + i];
        local[n + i] = next[2 * u]++;
        const char sense = d->lin.sense[i] == '>' ? '<' : d->lin.sense[i];
        KSM_TRY_GOTO(KSMaddconstr(pieces[u], 0, nullptr, nullptr, sense, d->lin.rhs[i], nullptr));
    }
    for (int32_t u = 0; u < count; u++) KSM_TRY_GOTO(model_update_apply(pieces[u]));

    // Columns in model order with their nonzeros on the local rows.
    for (int32_t j = 0; j < n; j++) {
        const int32_t u = piece[j];
        local[j] = next[2 * u + 1]++;
        const int64_t beg = d->matrix.col_beg[j];
        const int32_t len = d->matrix.col_len[j];
        for (int32_t k = 0; k < len; k++) rows[k] = local[n + d->matrix.row_ind[beg + k]];
        KSM_TRY_GOTO(KSMaddvar(pieces[u], len, rows, d->matrix.coef + beg, d->lin.obj[j],
                               d->lin.lb[j], d->lin.ub[j], 'C', nullptr));
    }
    for (int32_t u = 0; u < count; u++) KSM_TRY_GOTO(model_update_apply(pieces[u]));

cleanup:
    if (rc != 0)
        for (int32_t u = 0; u < count; u++) model_destroy(&pieces[u]);
    env_free(env, next);
    env_free(env, rows);
    return rc;
}

int solve_disconnected_pieces(Model *model, int *solved, int32_t *basis_refused,
                              WorkCounter *counter) {
    *solved = 0;
    *basis_refused = 0;
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    if (d->num_pwl_obj_vars > 0 || m < kMinSplitSize || n < kMinSplitSize) return 0;

    PieceRun run{};
    run.env = env;
    const size_t total = size_t(n) + size_t(m);
    int rc = 0;
    int32_t most_rows = 0;
    int32_t most_cols = 0;
    int32_t row_off = 0;
    int32_t col_off = 0;
    double simplex_iters = 0.0;
    int64_t barrier_iters = 0;
    double pdhg_iters = 0.0;
    bool stopped = false;
    run.piece = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * total));
    if (run.piece == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    KSM_TRY_GOTO(disconnected_find_pieces(env, d, run.piece, &run.count));
    if (run.count <= 1) goto cleanup;

    // Rows and columns per piece; a dominant piece is not worth the split.
    run.row_count = static_cast<int32_t *>(env_calloc(env, size_t(run.count), sizeof(int32_t)));
    run.col_count = static_cast<int32_t *>(env_calloc(env, size_t(run.count), sizeof(int32_t)));
    if (run.row_count == nullptr || run.col_count == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    for (int32_t i = 0; i < m; i++) run.row_count[run.piece[n + i]]++;
    for (int32_t j = 0; j < n; j++) run.col_count[run.piece[j]]++;
    for (int32_t u = 0; u < run.count; u++) {
        if (run.row_count[u] > most_rows) most_rows = run.row_count[u];
        if (run.col_count[u] > most_cols) most_cols = run.col_count[u];
    }
    if (most_rows > kMaxPieceShare * m || most_cols > kMaxPieceShare * n) goto cleanup;

    // The pieces take the data without scaling and without negated
    // columns, so that their bases are bases of the model as the user
    // states it; the model's own workspace is rebuilt by the combined
    // solve anyway.
    if (d->scaling.col_scale != nullptr || d->cols_flipped == 1) model_unscale(model, 0);
    simplex_work_free(&model->simplex);
    d = model->data;

    run.local = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * total));
    run.models = static_cast<Model **>(env_calloc(env, size_t(run.count), sizeof(Model *)));
    run.piece_vbasis = static_cast<int *>(env_malloc(env, sizeof(int) * size_t(n)));
    run.piece_cbasis = static_cast<int *>(env_malloc(env, sizeof(int) * size_t(m)));
    run.vbasis = static_cast<int *>(env_malloc(env, sizeof(int) * size_t(n)));
    run.cbasis = static_cast<int *>(env_malloc(env, sizeof(int) * size_t(m)));
    if (run.local == nullptr || run.models == nullptr || run.piece_vbasis == nullptr ||
        run.piece_cbasis == nullptr || run.vbasis == nullptr || run.cbasis == nullptr)
        KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    KSM_TRY_GOTO(disconnected_build_pieces(d, env, run.models, run.count, run.piece, run.local));
    // Counts become the offsets of each piece in the piece-ordered arrays.
    for (int32_t u = 0; u < run.count; u++) {
        const int32_t r = run.row_count[u];
        const int32_t c = run.col_count[u];
        run.row_count[u] = row_off;
        run.col_count[u] = col_off;
        row_off += r;
        col_off += c;
    }

    log_printf(env, "Disconnected model - solving %d pieces independently\n", run.count);
    KSM_TRY_GOTO(solve_pieces(model, &run, counter, &stopped, &simplex_iters, &barrier_iters,
                              &pdhg_iters));
    if (stopped) {
        // A piece that is infeasible, unbounded or stopped by a limit
        // decides the model's outcome; no values come with it.
        KSM_TRY_GOTO(solution_info_ensure(model));
        SolutionInfo *info = model->solution_info;
        const double sense = d->model_sense == -1 ? -1.0 : 1.0;
        info->obj_val = sense * MODEL_INFINITY;
        info->obj_bound = -sense * MODEL_INFINITY;
        info->iter_count = simplex_iters;
        info->bar_iter_count = int32_t(barrier_iters);
        info->pdhg_iter_count = pdhg_iters;
        attr_bind_solution_info(model);
        *solved = 1;
        goto cleanup;
    }

    // The pieces' bases in model order.
    for (int32_t j = 0; j < n; j++)
        run.vbasis[j] = run.piece_vbasis[run.col_count[run.piece[j]] + run.local[j]];
    for (int32_t i = 0; i < m; i++)
        run.cbasis[i] = run.piece_cbasis[run.row_count[run.piece[n + i]] + run.local[n + i]];
    for (int32_t u = 0; u < run.count; u++) model_destroy(&run.models[u]);

    log_printf(env, "\n\nCombining solutions from pieces...\n\n");
    KSM_TRY_GOTO(simplex_solve(model, 0, run.vbasis, run.cbasis, nullptr, nullptr, nullptr, nullptr,
                               counter, basis_refused));
    if (*basis_refused) goto cleanup;
    if (model->simplex != nullptr) model->simplex->stats.prior_iterations += simplex_iters;
    if (model->solution_info != nullptr) {
        SolutionInfo *info = model->solution_info;
        info->iter_count += simplex_iters;
        info->bar_iter_count = int32_t(barrier_iters);
        info->pdhg_iter_count = pdhg_iters;
    }
    *solved = 1;

cleanup:
    piece_run_free(&run);
    return rc;
}

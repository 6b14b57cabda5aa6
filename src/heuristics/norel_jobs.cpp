// The NoRel neighbourhood jobs (norel_jobs.h).
//
// Workers share the state: they read the per-job inputs, the lists, the
// weights and the bounds, write only their own job's result entries, and
// take the lock for the next-job counter, the four counters and the first
// error.  Each job counts on a private copy of one snapshot of the
// caller's counter, so that its work does not depend on the thread that
// ran it or on what that thread did before.
#include "heuristics/norel_jobs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "heuristics/card_two_opt.h"
#include "heuristics/free_column_submodel.h"
#include "heuristics/norel_driver.h"
#include "heuristics/qubo_search.h"
#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/run_settings.h"
#include "runtime/sort.h"
#include "runtime/submip_env.h"
#include "runtime/threads.h"

namespace {

// One bit per callback position, so the callback installed on a sub-model is limited to the
// polling and MIP positions.
constexpr int kProgressMask = (1 << CB_WHERE_POLLING) | (1 << CB_WHERE_MIP);
// Marks the entries of a sub-model's Start vector for which the job has no value, such as slack
// columns.
constexpr double kUndefined = 1e101;

// A worker's buffers, sized by the model and kept over its jobs; the
// row-wise copy is the search model's rows in '<' or '=' form.
struct JobBuffers {
    // lower and upper hold the bounds of the current job's neighbourhood, start the point after
    // hints are applied, and sub_x first the Start vector and later the solution of the sub-model.
    EnvArray<double> lower, upper, scores, average, start, sub_x;
    // cols is the candidate order, whose front gets fixed. taken marks columns already in it or
    // barred from it, and map gives a column's index in the sub-model, negative when it has none.
    EnvArray<int32_t> cols, taken, map, rows, visited;
    EnvArray<int64_t> row_beg;
    EnvArray<int32_t> row_col;
    EnvArray<double> row_coef;
};

bool has_quadratic_parts(const ModelData *d) {
    return d->num_qnzs > 0 || d->num_qconstrs > 0 || d->num_bilinear > 0;
}

// Sizes are at least 1 so that an empty model still gets valid arrays. Rows and SOS constraints
// share one index range, linear rows first, which is why rows and visited cover both.
int make_buffers(Env *env, const ModelData *d, JobBuffers *b) {
    const int64_t n = d->num_vars > 0 ? d->num_vars : 1;
    const int64_t m = d->num_constrs + d->num_sos + 1;
    KSM_TRY(b->lower.reserve(env, n));
    KSM_TRY(b->upper.reserve(env, n));
    KSM_TRY(b->scores.reserve(env, n));
    KSM_TRY(b->average.reserve(env, n));
    KSM_TRY(b->start.reserve(env, n));
    KSM_TRY(b->sub_x.reserve(env, n + m));
    KSM_TRY(b->cols.reserve(env, n));
    KSM_TRY(b->taken.reserve(env, n));
    KSM_TRY(b->map.reserve(env, n));
    KSM_TRY(b->rows.reserve(env, m));
    KSM_TRY(b->visited.reserve(env, m));
    // Row-wise copy from the columns.
    const int32_t rows = d->num_constrs;
    KSM_TRY(b->row_beg.reserve_zeroed(env, rows + 1));
    int64_t nnz = 0;
    for (int32_t j = 0; j < d->num_vars; j++) nnz += d->matrix.col_len[j];
    KSM_TRY(b->row_col.reserve(env, nnz > 0 ? nnz : 1));
    KSM_TRY(b->row_coef.reserve(env, nnz > 0 ? nnz : 1));
    int64_t *beg = b->row_beg.data();
    for (int32_t i = 0; i <= rows; i++) beg[i] = 0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const int64_t s = d->matrix.col_beg[j];
        // Counting one place ahead makes the running sum below yield row starts directly: row
        // lengths 2, 0 and 3 are stored as 0, 2, 0, 3 and become 0, 2, 2, 5.
        for (int32_t t = 0; t < d->matrix.col_len[j]; t++) beg[d->matrix.row_ind[s + t] + 1]++;
    }
    for (int32_t i = 0; i < rows; i++) beg[i + 1] += beg[i];
    EnvArray<int64_t> fill;
    KSM_TRY(fill.reserve(env, rows + 1));
    // The write positions need a copy of their own, because beg must still hold the row starts
    // after the entries are placed.
    for (int32_t i = 0; i <= rows; i++) fill[i] = beg[i];
    for (int32_t j = 0; j < d->num_vars; j++) {
        const int64_t s = d->matrix.col_beg[j];
        for (int32_t t = 0; t < d->matrix.col_len[j]; t++) {
            const int32_t i = d->matrix.row_ind[s + t];
            const int64_t k = fill[i]++;
            b->row_col[k] = j;
            b->row_coef[k] = model_row_le_sign(d, i) * d->matrix.coef[s + t];
        }
    }
    return 0;
}

// Columns with equal bounds are already fixed; listing them as candidates would use up the fixing
// share without shrinking the sub-model.
bool bounds_differ(const NoRelState *s, int32_t j) { return s->upper[j] - s->lower[j] > 1e-10; }

// Whether linear row i is violated at x beyond the feasibility tolerance.
bool row_violated(const ModelData *d, const JobBuffers &b, int32_t i, const double *x,
                  double tol) {
    // Both the activity and the right-hand side carry the row's sign, so one test serves '<' and
    // '>'. For x + y >= 3 at x = y = 1 the activity is -2 and the side -3, a violation of 1.
    double a = 0.0;
    for (int64_t k = b.row_beg[i]; k < b.row_beg[i + 1]; k++) a += b.row_coef[k] * x[b.row_col[k]];
    const double rhs = model_row_le_sign(d, i) * d->lin.rhs[i];
    if (a - rhs > tol) return true;
    // An equality can also fail from below, which the test above does not see.
    return d->lin.sense[i] == '=' && rhs - a > tol;
}

// Shuffles cols[from, to) by swapping each position with a uniformly drawn
// position of the group.
void shuffle_group(int32_t *cols, int32_t from, int32_t to, uint64_t *rng) {
    const int32_t len = to - from;
    if (len < 2) return;
    for (int32_t k = from; k < to; k++) std::swap(cols[k], cols[from + random_int(rng) % len]);
}

// Appends column j to the order at position *m unless it is fixed or marked. The mark keeps a
// column shared by several rows from being listed twice, so cols never needs more than one entry
// per column.
void append_if_free(const NoRelState *s, JobBuffers &b, int32_t j, int32_t *m) {
    if (b.taken[j] != 0 || !bounds_differ(s, j)) return;
    b.taken[j] = 1;
    b.cols[(*m)++] = j;
}

// Operators 0 and 1: the columns of the rows in a random order, violated
// rows last on an even draw in phase 1; operator 1 leaves every
// continuous column out.
int32_t constraint_order(const NoRelState *s, JobBuffers &b, int32_t op, const double *x,
                         uint64_t *rng, WorkCounter *work) {
    const ModelData *d = s->model->data;
    const int32_t n = d->num_vars, rows = d->num_constrs, nsos = d->num_sos;
    const int32_t total = rows + nsos;
    // Indices below rows are linear rows, the rest are SOS constraints, shifted by rows.
    for (int32_t i = 0; i < total; i++) b.rows[i] = i;
    for (int32_t i = total - 1; i > 0; i--) std::swap(b.rows[i], b.rows[random_int(rng) % (i + 1)]);
    // The random draw happens in phase 1 only. Since fixing starts at the front of the column
    // order, putting violated rows last tends to leave their columns free for repair.
    if (s->phase == 1 && random_int(rng) % 2 == 0) {
        const double tol = s->search->header.env->pv.FeasibilityTol;
        int32_t end = total;
        // Walking from the back keeps positions from end onwards violated and those between k and
        // end satisfied. With rows 4, 7, 2 and only 4 violated, the last step swaps positions 0
        // and 2 and gives 2, 7, 4.
        for (int32_t k = total - 1; k >= 0; k--) {
            const int32_t r = b.rows[k];
            if (r < rows && row_violated(d, b, r, x, tol)) std::swap(b.rows[k], b.rows[--end]);
        }
    }
    // Marking continuous columns as taken beforehand keeps them out of the row pass and of the
    // quadratic pass below alike.
    for (int32_t j = 0; j < n; j++) b.taken[j] = op == 1 && s->col_types[j] == 'C' ? 1 : 0;
    int32_t m = 0;
    for (int32_t k = 0; k < total; k++) {
        const int32_t r = b.rows[k];
        const int32_t from = m;
        if (r < rows) {
            for (int64_t t = b.row_beg[r]; t < b.row_beg[r + 1]; t++)
                append_if_free(s, b, b.row_col[t], &m);
        } else {
            const int32_t q = r - rows;
            for (int32_t t = d->sos.beg[q]; t < d->sos.beg[q + 1]; t++)
                append_if_free(s, b, d->sos.ind[t], &m);
        }
        // Only the columns this row added are shuffled, so the order of the rows still decides
        // which columns come first.
        shuffle_group(b.cols.data(), from, m, rng);
    }
    // Columns that only quadratic parts hold come last, fixed ones too.
    if (has_quadratic_parts(d)) {
        const int32_t from = m;
        for (int32_t j = 0; j < n; j++)
            if (b.taken[j] == 0) {
                b.taken[j] = 1;
                b.cols[m++] = j;
            }
        shuffle_group(b.cols.data(), from, m, rng);
    }
    work_counter_charge(work, 2.0 * (total + n) + static_cast<double>(b.row_beg[rows]));
    return m;
}

// Operator 2: a ball in the constraint graph around a random column,
// farthest columns first.
int32_t constraint_ball(const NoRelState *s, JobBuffers &b, uint64_t *rng, WorkCounter *work) {
    // A breadth-first search in which cols is also the queue: p reads the next column to expand
    // while m grows behind it. The search ends when no unvisited row or SOS constraint is
    // reachable, so columns of other components are never candidates.
    const ModelData *d = s->model->data;
    const int32_t n = d->num_vars, rows = d->num_constrs;
    if (n == 0) return 0;
    for (int32_t j = 0; j < n; j++) b.taken[j] = 0;
    for (int32_t i = 0; i < rows + d->num_sos; i++) b.visited[i] = 0;
    int32_t m = 0;
    const int32_t first = random_int(rng) % n;
    // The start column enters without the check for equal bounds, since the search needs a seed
    // even if that column is fixed; the filter after the loop removes it then.
    b.taken[first] = 1;
    b.cols[m++] = first;
    double touched = 0.0;
    for (int32_t p = 0; p < m; p++) {
        const int32_t j = b.cols[p];
        const int32_t from = m;
        const int64_t cb = d->matrix.col_beg[j];
        for (int32_t t = 0; t < d->matrix.col_len[j]; t++) {
            const int32_t i = d->matrix.row_ind[cb + t];
            // Each row is expanded once, at the first column that reaches it, which bounds the
            // work by the nonzeros of the rows reached.
            if (b.visited[i] != 0) continue;
            b.visited[i] = 1;
            for (int64_t k = b.row_beg[i]; k < b.row_beg[i + 1]; k++)
                append_if_free(s, b, b.row_col[k], &m);
            touched += static_cast<double>(b.row_beg[i + 1] - b.row_beg[i]);
        }
        // There is no column-wise index of the SOS constraints, so each unvisited one is scanned
        // for column j.
        for (int32_t q = 0; q < d->num_sos; q++) {
            if (b.visited[rows + q] != 0) continue;
            bool holds = false;
            for (int32_t t = d->sos.beg[q]; t < d->sos.beg[q + 1] && !holds; t++)
                holds = d->sos.ind[t] == j;
            if (!holds) continue;
            b.visited[rows + q] = 1;
            for (int32_t t = d->sos.beg[q]; t < d->sos.beg[q + 1]; t++)
                append_if_free(s, b, d->sos.ind[t], &m);
        }
        shuffle_group(b.cols.data(), from, m, rng);
    }
    // The start column may have equal bounds: it is a candidate only when free.
    int32_t w = 0;
    // Compacting in place works because the write position w never passes the read position k.
    for (int32_t k = 0; k < m; k++)
        if (bounds_differ(s, b.cols[k])) b.cols[w++] = b.cols[k];
    m = w;
    // The fixing takes a prefix, so the reversal fixes the far columns and leaves the
    // neighbourhood of the start column free. With 40 candidates and a weight of 0.5, the 20
    // farthest are fixed.
    std::reverse(b.cols.data(), b.cols.data() + m);
    work_counter_charge(work, 2.0 * n + touched);
    return m;
}

// Operators 4 to 7: columns that agree with the average of the job's list
// (4, 5) or of all three lists (6, 7) first; 5 and 7 leave continuous
// columns out.
int32_t average_agreement(const NoRelState *s, JobBuffers &b, int32_t op, int32_t list,
                          const double *x, uint64_t *rng, WorkCounter *work) {
    const ModelData *d = s->model->data;
    const int32_t n = d->num_vars;
    const NoRelLists &l = s->lists;
    for (int32_t j = 0; j < n; j++) b.average[j] = 0.0;
    int32_t points = 0;
    for (int32_t q = 0; q < NOREL_LISTS; q++) {
        // Operators 4 and 5 average their own list only; any other operator that gets here
        // averages over all the lists.
        if ((op == 4 || op == 5) && q != list) continue;
        for (int32_t i = 0; i < l.count[q]; i++) {
            const double *p = l.point[q][i];
            for (int32_t j = 0; j < n; j++) b.average[j] += p[j];
            points++;
        }
    }
    if (points > 0)
        for (int32_t j = 0; j < n; j++) b.average[j] /= points;
    const bool with_continuous = op == 4 || op == 6;
    int32_t m = 0;
    for (int32_t j = 0; j < n; j++) {
        if (!bounds_differ(s, j)) continue;
        // The distance measures disagreement: values 1, 1 and 0 average to 0.667, so a column at 1
        // scores about 0.333 and comes after one on which all points agree.
        const double dist = std::fabs(x[j] - b.average[j]);
        if (s->col_types[j] != 'C') {
            // Small distances count as 0 and the random term breaks ties, so that jobs with
            // different seeds fix different columns among those that agree equally well.
            b.scores[m] = (dist <= 1e-6 ? 0.0 : dist) + 1e-6 * random_double(rng);
            b.cols[m++] = j;
        } else if (with_continuous && dist <= 1e-6) {
            // A continuous column is a candidate only if it agrees with the average; one that
            // disagrees is left out altogether and stays free.
            b.scores[m] = 1e-6 * random_double(rng);
            b.cols[m++] = j;
        }
    }
    // Ascending scores put the columns that agree best at the front, where the fixing begins.
    sort_dbl_asc_int(m, b.scores.data(), b.cols.data());
    work_counter_charge(work, (points + 3.0) * n);
    return m;
}

// Adds the search's activated lazy constraints to the sub-model: fixed
// columns move to the right-hand side, the others are mapped; in phase 1
// a constraint the start violates gets a penalised slack column.
int add_lazy_rows(NoRelState *s, Model *sub, const int32_t *map, const double *lower,
                  const double *start, WorkCounter *work) {
    const CutManager *cm = s->search->parts.cut_manager;
    if (cm == nullptr || cm->lazy.list.count == 0) return 0;
    Env *env = s->search->header.env;
    const int32_t width = s->model->data->num_vars;
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    // The extra room holds the slack entry that a violated constraint may get in phase 1.
    KSM_TRY(ind.reserve(env, width + 2));
    KSM_TRY(val.reserve(env, width + 2));
    for (int32_t c = 0; c < cm->lazy.list.count; c++) {
        const PoolCut *cut = cm->lazy.list.cuts[c];
        if (cut == nullptr) continue;
        double rhs = cut->rhs;
        double activity = 0.0;
        int32_t len = 0;
        for (int32_t t = 0; t < cut->len; t++) {
            const int32_t j = cut->ind[t];
            const double a = cut->val[t];
            // The activity sums over all columns of the cut, fixed ones included, so it is
            // compared with the cut's own right-hand side below and not with the reduced one.
            activity += a * start[j];
            if (map[j] < 0) {
                // A column without an image contributes a constant. With 2x + 3y <= 10 and x fixed
                // at 2, the sub-model gets 3y <= 6. This relies on lower holding the fixed value
                // of each such column.
                rhs -= a * lower[j];
            } else {
                ind[len] = map[j];
                val[len++] = a;
            }
        }
        if (s->phase == 1) {
            const bool above = cut->sense != '>' && activity > cut->rhs + 1e-6;
            const bool below = (cut->sense == '=' || cut->sense == '>') &&
                               activity < cut->rhs - 1e-6;
            if (above || below) {
                const double scale = cut->scale != 0.0 ? cut->scale : 1.0;
                KSM_TRY(KSMaddvar(sub, 0, nullptr, nullptr, 1.0, 0.0, 1e100, 'C', nullptr));
                // The new column counts in num_vars only after the update, and its index is read
                // from there on the next line.
                KSM_TRY(KSMupdatemodel(sub));
                ind[len] = sub->data->num_vars - 1;
                // Dividing by the scale makes the slack equal the scaled violation, so each unit
                // costs 1 in the objective. A cut with scale 0.5 exceeded by 3 gets coefficient -2
                // and needs a slack of 1.5.
                val[len++] = (above ? -1.0 : 1.0) / scale;
            }
        }
        KSM_TRY(KSMaddconstr(sub, len, ind.data(), val.data(), cut->sense, rhs, nullptr));
        work_counter_charge(work, 2.0 * cut->len);
    }
    return KSMupdatemodel(sub);
}

// The largest violation, in the scale the cuts were added in, of the
// cuts of pool at x; 0 for an empty pool.
double pool_violation(const CutPool &pool, const double *x) {
    // Starting at 0 means satisfied cuts, whatever their slack, do not show in the result.
    double worst = 0.0;
    for (int32_t c = 0; c < pool.list.count; c++) {
        const PoolCut *cut = pool.list.cuts[c];
        if (cut == nullptr) continue;
        worst = std::max(worst, pool_cut_violation(cut, x) * cut->scale);
    }
    return worst;
}

// The job-level figures the lock guards.
struct JobCounts {
    // run_job fills a private instance without locking, and norel_run_jobs adds it to the shared
    // totals afterwards. stop is not added to them: it ends the loop of the worker that set it.
    int32_t improved = 0;
    int32_t two_opt_call = 0;
    int32_t two_opt_improved = 0;
    int32_t stop = 0;
};

// The job a sub-model is solved for: its index, whether it runs on the
// main thread (which forwards the user's callback), and the point x it
// starts from with its value.
struct JobCall {
    int32_t job = 0;
    int32_t main_thread = 0;
    const double *x = nullptr;
    double start_value = 1e100;
};

// Solves the job's sub-model over the bounds of b; a solution that
// improves on the start (or any, when the job needs no improvement) goes
// to point_out and *obj_out with *have_point 1.
int solve_submodel(NoRelState *s, const JobCall *call, JobBuffers &b, double *point_out,
                   double *obj_out, int32_t *have_point, JobCounts *jc, WorkCounter *priv) {
    const int32_t n_job = call->job;
    const double *x = call->x;
    const double start_value = call->start_value;
    Env *env = s->search->header.env;
    const ModelData *d = s->model->data;
    const int32_t n = d->num_vars;
    const int32_t flag = s->jobs.no_improvement_needed[n_job];
    Model *sub = nullptr;
    // The first mapped columns of the sub-model stand for columns of the search's model. The count
    // is taken before add_lazy_rows appends slacks, so that slack values are never read back as
    // values of the model.
    int32_t mapped = 0;
    if (s->phase == 1) {
        KSM_TRY(build_free_column_submodel(s->model, s->col_types, x, &sub, &mapped,
                                           b.map.data(), b.lower.data(), b.upper.data(), priv));
    } else {
        const SubmipSource from{.model = s->model,
                                .col_types = s->col_types,
                                .lower = b.lower.data(),
                                .upper = b.upper.data()};
        KSM_TRY(copy_model_to_submip(env, &from, &sub, b.map.data(), priv));
        if (sub != nullptr) mapped = sub->data->num_vars;
    }
    // No sub-model was built, so there is nothing to solve: the job returns no point and only
    // reports its factor.
    if (sub == nullptr) {
        s->jobs.factor[n_job] = 0.9;
        return 0;
    }
    // The steps sit in a lambda so that an early return from any of them still reaches
    // model_destroy below.
    auto body = [&]() -> int {
        // The rows must come first, because their slacks change the column count that sizes the
        // Start vector and the solution query.
        KSM_TRY(add_lazy_rows(s, sub, b.map.data(), b.lower.data(), x, priv));
        Env *senv = sub->env;
        KSM_TRY(setup_submip_env(senv, env, 1, s->submip_node_limit, s->submip_work_limit, 1e100,
                                 priv));
        RunSettings run = run_settings_keep();
        run.mip.cut_passes = 3;
        run.mip.var_branch = 1;
        run.lp.method = env->pv.Method;
        // Jobs already run side by side: each sub-model on its own thread.
        run.job.threads = 1;
        if (s->phase == 1) run.lp.non_convex = 2;
        run_settings_apply(senv, &run, nullptr);
        const int32_t n_sub = sub->data->num_vars;
        // A start is passed only when the job has to improve on it; a job that needs no
        // improvement lets the solver find its own point.
        if (flag == 0 && mapped > 0) {
            for (int32_t k = 0; k < n_sub; k++) b.sub_x[k] = kUndefined;
            for (int32_t j = 0; j < n; j++)
                if (b.map[j] >= 0 && b.map[j] < mapped) b.sub_x[b.map[j]] = x[j];
            KSM_TRY(KSMsetdblattrarray(sub, "Start", 0, n_sub, b.sub_x.data()));
        }
        if (call->main_thread != 0)
            KSM_TRY(install_callback(senv, sub, norel_submodel_callback, nullptr, s, 1,
                                     kProgressMask));
        KSM_TRY(model_hooks()->driver.optimize_internal(sub, priv));
        int status = 0, count = 0;
        KSM_TRY(KSMgetintattr(sub, "Status", &status));
        KSM_TRY(KSMgetintattr(sub, "SolCount", &count));
        // Without a solution the value stays at 1e100 and cannot pass for an improvement.
        double v = 1e100;
        if (count > 0) KSM_TRY(KSMgetdblattr(sub, "ObjVal", &v));
        const int32_t presolved = sub->presolve_link.presolved != nullptr ? 1 : 0;
        // The gain must exceed 1e-6: from a start of 10, a value of 9.9999995 is refused and 9.99
        // is taken.
        if (count > 0 && (start_value - 1e-6 > v || flag != 0)) {
            KSM_TRY(KSMgetdblattrarray(sub, "X", 0, n_sub, b.sub_x.data()));
            // Columns with no image in the sub-model were fixed, so their value is the lower bound
            // of the job's box.
            for (int32_t j = 0; j < n; j++)
                point_out[j] = b.map[j] >= 0 && b.map[j] < mapped ? b.sub_x[b.map[j]]
                                                                   : b.lower[j];
            *obj_out = v;
            *have_point = 1;
            // Set for any point taken over here, including one that is no better than the start
            // when no improvement was needed, and it stays set if run_job later rejects the point.
            jc->improved = 1;
            s->jobs.factor[n_job] = norel_job_factor(status, 1, presolved);
        } else {
            s->jobs.factor[n_job] = norel_job_factor(status, 0, presolved);
        }
        return 0;
    };
    const int rc = body();
    model_destroy(&sub);
    return rc;
}

// One job: n_job's inputs, neighbourhood, sub-model and improvement.
int run_job(NoRelState *s, int32_t n_job, int32_t main_thread, JobBuffers &b, WorkCounter *priv,
            JobCounts *jc) {
    Env *env = s->search->header.env;
    MipSearch *search = s->search;
    const ModelData *d = s->model->data;
    const int32_t n = d->num_vars;
    NoRelJobs &jobs = s->jobs;
    // Set before any early exit, so that a job which solves nothing leaves a neutral factor.
    jobs.factor[n_job] = 1.0;
    const int32_t op = jobs.op[n_job];
    const int32_t list = jobs.list[n_job];
    // An entry past the end of the list falls back to the last point: entry 5 of a list with 3
    // points becomes 2. An empty list gives -1, and the job ends without a result.
    const int32_t entry = std::min(jobs.entry[n_job], s->lists.count[list] - 1);
    // The draws come from a local copy of the job's seed, so they do not depend on which thread
    // runs the job.
    uint64_t rng = jobs.seed[n_job];
    if (entry < 0) return 0;
    const double *stored = s->lists.point[list][entry];
    const double start_value = s->lists.value[list][entry];
    Timer job_timer, two_opt_timer;
    timer_init_start(&job_timer, priv, 0);
    timer_init(&two_opt_timer, 0);

    const double *x = stored;
    const double *hints = search->takeovers.hint_values.data();
    // Without hints nothing is drawn. With them about one job in five starts from the hint point.
    if (hints != nullptr && random_int(&rng) % 5 == 0) {
        for (int32_t j = 0; j < n; j++) {
            double v = stored[j];
            // Values from 1e100 up mean no hint and keep the stored value; others are clipped so
            // that the start respects the bounds.
            if (hints[j] < 1e100) v = std::min(std::max(hints[j], s->lower[j]), s->upper[j]);
            b.start[j] = v;
        }
        x = b.start.data();
    }

    int32_t m = 0;
    if (op == 0 || op == 1) {
        m = constraint_order(s, b, op, x, &rng, priv);
    } else if (op == 2) {
        m = constraint_ball(s, b, &rng, priv);
    } else {
        m = average_agreement(s, b, op, list, x, &rng, priv);
    }
    const int32_t g = norel_fix_count(m, s->ops.weight[op]);
    for (int32_t j = 0; j < n; j++) {
        b.lower[j] = s->lower[j];
        b.upper[j] = s->upper[j];
    }
    const bool fix_all = d->num_sos > 0 || has_quadratic_parts(d);
    for (int32_t k = 0; k < g; k++) {
        const int32_t j = b.cols[k];
        // A column with at most one matrix entry links no rows and is left free, although it still
        // counts towards g. With SOS or quadratic parts the matrix does not show every link, so
        // every chosen column is fixed.
        if (fix_all || d->matrix.col_len[j] > 1) b.lower[j] = b.upper[j] = x[j];
    }
    work_counter_charge(priv, 2.0 * n + g);

    // This buffer belongs to the job until the end, where it is either handed over as the result
    // or freed.
    double *point = env_calloc_n<double>(env, n > 0 ? n : 1);
    if (point == nullptr) return ERR_OUT_OF_MEMORY;
    double obj = 1e100;
    int32_t have_point = 0;
    const JobCall call{n_job, main_thread, x, start_value};
    // The error code is kept instead of returned at once, because point must still be freed and
    // the work recorded.
    int rc = solve_submodel(s, &call, b, point, &obj, &have_point, jc, priv);

    const ParamValues &pv = env->pv;
    const bool plain = d->num_sos == 0 && d->num_qconstrs == 0 && d->num_bilinear == 0 &&
                       d->num_func_constrs == 0;
    if (rc == 0 && pv.KEST_PAR_CARDTWOOPT != 0 && s->phase == 2 && plain) {
        // The two-opt search may use a share of the work of all jobs. With 200 units in this job,
        // 800 before, a share of 0.1 and 60 already spent, 40 remain; once the share is overspent
        // the search is skipped.
        const double budget = (timer_elapsed(&job_timer, priv) + s->totals.job_work) *
                                  s->totals.two_opt_share -
                              s->totals.two_opt_work;
        if (budget >= 0.0) {
            if (have_point == 0) {
                std::memcpy(point, x, sizeof(double) * static_cast<size_t>(n));
                obj = start_value;
            }
            const double before = obj;
            timer_start(&two_opt_timer, priv);
            rc = card_two_opt(search, main_thread != 0 ? search->root.root_node : nullptr, &obj,
                              point, budget + 1e8, static_cast<int64_t>(jobs.seed[n_job]),
                              priv);
            timer_stop(&two_opt_timer, priv);
            // The point may be no better than the start at this stage; the acceptance test below
            // sorts that out.
            have_point = 1;
            jc->two_opt_call = 1;
            if (obj < before - 1e-6) jc->two_opt_improved = 1;
        }
    }
    if (rc == 0 && have_point != 0 && model_is_qubo(s->model))
        for (int32_t r = 0; r < 5 && rc == 0; r++)
            rc = qubo_tabu_search(s->model, point, &obj, 1, &rng, priv);

    bool accepted = false;
    // The test is repeated on the final objective, since the searches above may have changed the
    // point after the sub-model was solved.
    if (rc == 0 && have_point != 0 &&
        (start_value - 1e-6 > obj || jobs.no_improvement_needed[n_job] != 0)) {
        // Phase 1 minimises violation, so its points may be infeasible and are taken without a
        // check.
        if (s->phase == 1) {
            accepted = true;
        } else {
            double cv = 0.0, iv = 0.0;
            // In phase 2 a point has to satisfy the constraints, integrality and the activated
            // lazy constraints of the full model, whichever search produced it.
            rc = solution_violations(s->model, point, 1, &cv, &iv, 0);
            const CutManager *cm = search->parts.cut_manager;
            const double lazy = cm != nullptr ? pool_violation(cm->lazy, point) : 0.0;
            accepted = rc == 0 && cv <= pv.FeasibilityTol && iv <= pv.IntFeasTol &&
                       lazy <= pv.FeasibilityTol;
        }
    }
    if (accepted) {
        // Ownership of the buffer passes to the result entry, so it must not be freed here.
        jobs.result[n_job] = point;
        jobs.result_obj[n_job] = obj;
    } else {
        env_free(env, point);
    }
    // Recorded for rejected and failed jobs as well, because their work was spent all the same.
    jobs.work[n_job] = timer_elapsed(&job_timer, priv);
    jobs.two_opt_work[n_job] = timer_elapsed(&two_opt_timer, priv);
    if (rc == 0 && s->phase == 2 && accepted) {
        const CutManager *cm = search->parts.cut_manager;
        // The accepted point stays in the results even if it violates a cut of this pool; the
        // worker just claims no further job.
        if (cm != nullptr && pool_violation(cm->model_lazy, jobs.result[n_job]) >
                                 pv.FeasibilityTol)
            jc->stop = 1;
    }
    return rc;
}

}  // namespace

// At least 10 columns are fixed, but never more than there are: with a weight of 0.25, 200
// candidates give 50, 30 give 10 instead of 7, and 6 give 6.
int32_t norel_fix_count(int32_t m, double weight) {
    const double g = std::max(10.0, std::floor(weight * m));
    return static_cast<int32_t>(std::min(static_cast<double>(m), g));
}

// Sub-models solved to the end give factors of at most 1, those stopped by time or work more than
// 1. Without an improvement the steps are larger: a work limit gives 1.2 instead of 1.02.
double norel_job_factor(int32_t status, int32_t improved, int32_t presolved) {
    if (improved != 0) {
        switch (status) {
            case KSM_OPTIMAL:
            case KSM_CUTOFF: return presolved != 0 ? 1.0 : 0.8;
            case KSM_NODE_LIMIT: return 0.98;
            case KSM_TIME_LIMIT:
            case KSM_WORK_LIMIT: return 1.02;
            default: return 1.0;
        }
    }
    switch (status) {
        case KSM_OPTIMAL:
        case KSM_CUTOFF: return 0.9;
        case KSM_NODE_LIMIT: return 0.95;
        case KSM_TIME_LIMIT:
        case KSM_WORK_LIMIT: return 1.2;
        case KSM_INFEASIBLE:
        case KSM_INF_OR_UNBD: return 0.9;
        default: return 1.02;
    }
}

// Returns 0 even on failure; callers find the error in first_job_error. A worker whose buffers
// cannot be allocated claims no job.
int norel_run_jobs(NoRelState *s, int32_t main_thread) {
    Env *env = s->search->header.env;
    WorkCounter snapshot;
    work_counter_copy(&snapshot, s->work);
    JobBuffers b;
    int rc = make_buffers(env, s->model->data, &b);
    while (rc == 0) {
        // Copied anew for each job, so that work charged by an earlier job does not count against
        // the limits of this one.
        WorkCounter priv = snapshot;
        mutex_lock(s->lock);
        // The counter runs past count, as each worker that finds no job left still raises it once;
        // the comparison has to be >= for that reason.
        const int32_t n_job = s->jobs.next++;
        mutex_unlock(s->lock);
        if (n_job >= s->jobs.count) break;
        JobCounts jc;
        rc = run_job(s, n_job, main_thread, b, &priv, &jc);
        mutex_lock(s->lock);
        // Counted also when run_job failed, because the loop checks rc only afterwards.
        s->totals.jobs_done += 1;
        s->totals.jobs_improved += jc.improved;
        s->totals.two_opt_calls += jc.two_opt_call;
        s->totals.two_opt_improvements += jc.two_opt_improved;
        mutex_unlock(s->lock);
        if (jc.stop != 0) break;
    }
    if (rc != 0) {
        mutex_lock(s->lock);
        // Only the first error is kept. The other workers do not look at it here and go on
        // claiming jobs.
        if (s->first_job_error == 0) s->first_job_error = rc;
        mutex_unlock(s->lock);
    }
    return 0;
}

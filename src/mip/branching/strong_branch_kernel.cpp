// The strong-branching kernel: the two child LPs of each candidate column,
// re-solved by the dual simplex from the parent's optimal state, which a
// snapshot of the simplex workspace puts back after every child.  Results
// of earlier children bound the children of later candidates (a child's
// LP point on one side of a later candidate caps that side's objective),
// so that candidates whose caps cannot beat the best score cost no solve.
#include "mip/branching/strong_branch_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "kestrum_c.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/strong_branch_bounds.h"
#include "mip/branching/strong_branch_snapshot.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_run.h"
#include "model/change_elements.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/child_env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/basis_products.h"
#include "simplex/lp_access.h"
#include "simplex/lp_solution.h"
#include "simplex/node_resolve.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_resolve.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double SB_INF = 1e100;

// One dual simplex re-solve of the model from its workspace (a QP by the
// QP simplex); the rows a relaxation excludes stay out of the solve.
int resolve_model(Model *model, WorkCounter *work) {
    if (model_is_qp(model)) return simplex_resolve(model, 1, work);
    return mip_lp_simplex_solve(model, 1, nullptr, nullptr, work, nullptr);
}

// A double attribute of the model, or fallback when the model holds none
// (10005); other errors are passed up.
int read_dbl(Model *model, const char *name, double fallback, double *out) {
    const int rc = KSMgetdblattr(model, name, out);
    if (rc == ERR_DATA_NOT_AVAILABLE) {
        *out = fallback;
        return 0;
    }
    return rc;
}

// Everything one kernel call works with.
struct KernelCall {
    Model *model = nullptr;
    Env *env = nullptr;
    WorkCounter *work = nullptr;
    int32_t n = 0;
    int32_t count = 0, stride = 1;
    const int32_t *candidates = nullptr;
    const char *types = nullptr;
    double int_tol = 0.0;
    double *down = nullptr, *up = nullptr;
    double *iterations = nullptr;
    // Objective values are kept in minimisation form: the model's value
    // times sense (ModelSense, 1 or -1).
    double sense = 1.0;
    double z0 = 0.0, tau = 0.0;
    // Plain path: the column whose branching bound is pending or applied
    // and not yet undone, -1 none (an error puts its bounds back).
    int32_t active_col = -1;
    EnvArray<double> cap_down, cap_up, x0, tail_values;
    // A child's values of all columns, for a workspace that keeps no
    // primal values of its own (the QP simplex).
    EnvArray<double> child_x;
    EnvArray<int32_t> tail_columns;
    EnvArray<double> user_lb, user_ub;  // lb_j and ub_j of every column
    // The clean-up after an error: 2n columns, values and kinds.
    EnvArray<int32_t> restore_cols;
    EnvArray<double> restore_vals;
    EnvArray<char> restore_kinds;
    // Node path.
    bool node_path = false;
    StrongBranchSources sources;
    StrongBranchBounds bounds;
    EnvArray<double> unchanged_lb, unchanged_ub, working_lb, working_ub;
    EnvArray<int32_t> change_list;
    EnvArray<uint8_t> change_flags;
    // Snapshot.
    SimplexWork *snapshot = nullptr;
    LuCopy *lu = nullptr;
    // Whether the children start from the parent's factor as it stands.
    bool kept_start = false;
    // The form in which the simplex read the LP data when the snapshot was
    // taken (read_data_form), and the form after a child.  The snapshot's
    // values, factor and weights belong to that form: a restore into a
    // workspace that reads the data in another one makes a state that is
    // no LP's.
    int32_t form_cols = 0, form_rows = 0;
    EnvArray<double> form_scale, child_scale;
    EnvArray<uint8_t> form_negated, child_negated;
    // A child left the live workspace in another form: the parent is
    // solved again and saved anew once the child's bounds are undone.
    bool parent_lost = false;
};

// The form in which the simplex reads the model's LP data: the factors of
// the columns, the rows and the objective (n + m + 1, 1 where the data is
// unscaled) and, per column, whether it is stored negated.  A model update
// that drops the workspace, or a re-solve that moves to the unscaled data,
// may change it while the bounds change.
void read_data_form(KernelCall *c, double *scale, uint8_t *negated) {
    const ModelData *d = model_lp_data(c->model);
    const int32_t n = c->form_cols, m = c->form_rows;
    const double *cs = d->scaling.col_scale, *rs = d->scaling.row_scale;
    for (int32_t j = 0; j < n; j++) {
        scale[j] = cs != nullptr ? cs[j] : 1.0;
        negated[j] = d->cols_flipped == 1 && d->lin.inf_flags != nullptr &&
                     d->lin.inf_flags[j] == INF_FLAG_LOWER;
    }
    for (int32_t i = 0; i < m; i++) scale[n + i] = cs != nullptr && rs != nullptr ? rs[i] : 1.0;
    scale[n + m] = cs != nullptr ? d->scaling.obj_scale : 1.0;
}

int form_reserve(KernelCall *c) {
    const ModelData *d = model_lp_data(c->model);
    c->form_cols = d->num_vars;
    c->form_rows = d->num_constrs;
    const int64_t len = int64_t(c->form_cols) + c->form_rows + 1;
    KSM_TRY(c->form_scale.reserve(c->env, len));
    KSM_TRY(c->child_scale.reserve(c->env, len));
    KSM_TRY(c->form_negated.reserve(c->env, std::max<int32_t>(c->form_cols, 1)));
    KSM_TRY(c->child_negated.reserve(c->env, std::max<int32_t>(c->form_cols, 1)));
    return 0;
}

// Whether the live workspace reads the LP data in the snapshot's form.
bool form_kept(KernelCall *c) {
    const ModelData *d = model_lp_data(c->model);
    if (c->model->simplex == nullptr || d->num_vars != c->form_cols ||
        d->num_constrs != c->form_rows)
        return false;
    read_data_form(c, c->child_scale.data(), c->child_negated.data());
    const int64_t len = int64_t(c->form_cols) + c->form_rows + 1;
    return std::equal(c->form_scale.data(), c->form_scale.data() + len, c->child_scale.data()) &&
           std::equal(c->form_negated.data(), c->form_negated.data() + c->form_cols,
                      c->child_negated.data());
}

int one_bound(Model *model, int32_t column, double value, char kind) {
    const int ind = column;
    return pending_bounds_change(model, 1, &ind, &value, &kind);
}

// The value of a child by the model status after its re-solve; *optimal is
// 1 for an optimal child (its value then bounds later candidates).
int evaluate_child(KernelCall *c, double *value, int *optimal) {
    *optimal = 0;
    const int status = c->model->status;
    if (status == KSM_OPTIMAL) {
        double v = 0.0;
        KSM_TRY(KSMgetdblattr(c->model, "ObjVal", &v));
        *value = std::max(c->sense * v, c->z0);
        *optimal = 1;
        return 0;
    }
    if (status == KSM_INFEASIBLE || status == KSM_CUTOFF) {
        *value = SB_INF;
        return 0;
    }
    // A run that stopped at an internal request (the refactorization a
    // factor shared with the snapshot may not make ends the run; the solve
    // reports it as 12 and leaves the factor shared) or at a limit: the
    // dual bound a dual simplex run reached is still valid.  The QP simplex
    // is primal: a QP run that stopped early bounds nothing (the ObjBound
    // it leaves is no bound of this child), and the child keeps the
    // parent's value.
    const SimplexWork *w = c->model->simplex;
    const bool quit_at_refactor = status == KSM_NUMERIC && w != nullptr && factor_mode(w) == 2;
    if (status == KSM_ITERATION_LIMIT || status == KSM_INTERRUPTED || quit_at_refactor ||
        status == SIMPLEX_STATUS_QUIT_AT_REFACTOR) {
        if (model_is_qp(c->model)) {
            *value = c->z0;
            return 0;
        }
        // The objective bound the run reports (below a minimum, above a
        // maximum), and the dual objective the workspace reached at a
        // dual feasible basis (in minimisation form).
        double bound = -c->sense * SB_INF;
        KSM_TRY(read_dbl(c->model, "ObjBound", bound, &bound));
        double dual_bound = c->sense * bound;
        if (w != nullptr) dual_bound = std::max(dual_bound, w->run.obj_bound);
        *value = std::max(c->z0, dual_bound);
        return 0;
    }
    *value = c->z0;
    log_printf(c->env, "Strong branch result: %d\n", status);
    return 0;
}

// The child's values of the k columns in tail_columns.  The QP simplex
// keeps its point with the model's solution, not in the workspace: the
// values are read from there.
int child_tail_values(KernelCall *c, int32_t k) {
    const SimplexWork *w = c->model->simplex;
    if (w != nullptr && w->x != nullptr)
        return simplex_get_x_dispatch(c->model, 0, k, c->tail_columns.data(),
                                      c->tail_values.data());
    KSM_TRY(c->child_x.reserve(c->env, c->n));
    KSM_TRY(lp_solution_primal(c->model, c->child_x.data(), nullptr));
    for (int32_t t = 0; t < k; t++) c->tail_values[t] = c->child_x[c->tail_columns[t]];
    return 0;
}

// After an optimal child of value v: caps and settled sides of the
// candidates at the used positions after position i.  The child's point
// satisfies the parent's LP, so it is a point of a later candidate's child
// whenever it meets that child's branching bound: x <= f (down) or
// x >= f + 1 (up), f the rounded-down parent value as the children use it;
// for a probed continuous column the down child is x = 0 and its up side
// is settled already.  (Plain floor and ceiling of the parent value would
// let an integral value, or one within IntFeasTol below an integer, cap
// an up child with a point that child excludes.)
int update_later(KernelCall *c, int32_t i, double v) {
    int32_t k = 0;
    for (int32_t p = i + c->stride; p < c->count; p += c->stride)
        c->tail_columns[k++] = c->candidates[p];
    if (k == 0) return 0;
    KSM_TRY(child_tail_values(c, k));
    const bool equal = v - c->z0 < c->tau;
    k = 0;
    for (int32_t p = i + c->stride; p < c->count; p += c->stride, k++) {
        const int32_t col = c->candidates[p];
        const double xc = c->tail_values[k];
        bool on_down = false, on_up = false;
        if (c->types[col] == 'C') {
            on_down = std::fabs(xc) <= 1e-10;
        } else {
            const double f = std::floor(c->x0[col] + c->int_tol);
            on_down = xc <= f + 1e-10;
            on_up = xc >= f + 1.0 - 1e-10;
        }
        if (on_down) {
            c->cap_down[p] = std::min(c->cap_down[p], v);
            if (equal) c->down[p] = c->z0;
        }
        if (on_up) {
            c->cap_up[p] = std::min(c->cap_up[p], v);
            if (equal) c->up[p] = c->z0;
        }
    }
    return 0;
}

// The statuses the restored workspace publishes become the parent's again.
// A model update judges the workspace by its published statuses: without
// them (an infeasible child publishes none) it drops the workspace, and
// with the child's it would carry the child's basis into the next solve
// instead of the parent's.
int republish_statuses(SimplexWork *w) {
    const int64_t nm = int64_t(w->lp.num_cols) + w->lp.num_rows;
    // A QP's statuses are published in the layout of its KKT system by the
    // QP re-solve itself.
    if (nm <= 0 || w->basis.status == nullptr || w->qp_work != nullptr) return 0;
    if (w->basis.published == nullptr || w->basis.published_len < nm) {
        Env *env = work_env(w);
        auto *grown = static_cast<int32_t *>(
            env_realloc(env, w->basis.published, sizeof(int32_t) * static_cast<size_t>(nm)));
        if (grown == nullptr) return ERR_OUT_OF_MEMORY;
        w->basis.published = grown;
    }
    std::memcpy(w->basis.published, w->basis.status, sizeof(int32_t) * static_cast<size_t>(nm));
    w->basis.published_len = static_cast<int32_t>(nm);
    return 0;
}

// Solves the child whose bounds are pending: update, re-solve, iteration
// count, evaluation, caps of later candidates, then reset and restore of
// the live workspace.
int solve_child(KernelCall *c, int32_t i, double *value) {
    KSM_TRY(model_update_apply(c->model));
    // The update moved the branching bounds into the kept workspace: the
    // child continues there from the restored basis, factor and weights.
    lp_kept_continue_after_bounds(c->model);
    KSM_TRY(resolve_model(c->model, c->work));

    double iters = 0.0;
    KSM_TRY(read_dbl(c->model, "IterCount", 0.0, &iters));
    *c->iterations += iters;
    int optimal = 0;
    KSM_TRY(evaluate_child(c, value, &optimal));
    if (optimal) KSM_TRY(update_later(c, i, *value));
    if (!form_kept(c)) {
        c->parent_lost = true;
        return 0;
    }
    KSM_TRY(strong_branch_workspace_reset(c->model));
    strong_branch_snapshot_copy(c->snapshot, c->model->simplex, c->lu, 1, c->work);
    if (!c->kept_start) c->model->simplex->factor.restored = 0;
    return republish_statuses(c->model->simplex);
}

// Saves the parent's optimal state of the live workspace: its basis
// factorized once, its basic variables numbered in index order as every
// run from given statuses numbers them (a model copy warm-started from the
// same basis does so too), so that every child starts from that factor
// without a factorization of its own (without that factorization the
// children factorize at their start); and the form of the data it reads.
int take_snapshot(KernelCall *c) {
    if (c->model->simplex == nullptr) return ERR_DATA_NOT_AVAILABLE;
    int refactored = 0;
    KSM_TRY(lp_kept_refactor_in_index_order(c->model, c->work, &refactored));
    c->kept_start = refactored != 0;
    const int created = strong_branch_snapshot_create(c->model->simplex, &c->snapshot, &c->lu);
    if (created != 0) return created == ERR_NULL_ARGUMENT ? ERR_DATA_NOT_AVAILABLE : created;
    strong_branch_snapshot_copy(c->model->simplex, c->snapshot, c->lu, 0, c->work);
    strong_branch_snapshot_share(c->model->simplex, c->snapshot);
    if (!c->kept_start) c->model->simplex->factor.restored = 0;
    read_data_form(c, c->form_scale.data(), c->form_negated.data());
    return 0;
}

// After a child that left the live workspace in another form, with the
// child's bounds undone: the parent is solved again from the child's
// basis and its state saved anew.  For an LP that basis stays dual
// feasible once the bound is relaxed; the QP simplex takes the kept
// statuses to the bounds the parent has and goes on from there.  The
// re-solve ends with a factorization, as a snapshot needs a factor without
// updates.  *stop is set when the parent does not end optimal with such a
// factor; the later candidates are then left unevaluated.
int parent_again(KernelCall *c, bool *stop) {
    *stop = false;
    c->parent_lost = false;
    strong_branch_snapshot_release(c->model->simplex, &c->snapshot, &c->lu);
    KSM_TRY(model_update_apply(c->model));
    lp_kept_continue_after_bounds(c->model);
    KSM_TRY(strong_branch_resolve_fresh(c->model, c->work));
    double iters = 0.0;
    KSM_TRY(read_dbl(c->model, "IterCount", 0.0, &iters));
    *c->iterations += iters;
    if (c->model->status != KSM_OPTIMAL || !strong_branch_workspace_fresh(c->model->simplex)) {
        *stop = true;
        return 0;
    }
    return take_snapshot(c);
}

// Applies a branching bound: through the search's consequences on the node
// path, else as one pending bound change.  *infeasible 1 when the node
// path finds the child infeasible without a solve.
int apply_bound(KernelCall *c, int32_t column, char sense, double value, int *infeasible) {
    *infeasible = 0;
    if (c->node_path)
        return strong_branch_apply_bound(&c->bounds, c->model, &c->sources, column, sense, value,
                                         infeasible, c->work);
    // As on the node path: a bound beyond the column's other bound by more
    // than FeasibilityTol makes the child infeasible without a solve, and a
    // bound is only ever tightened (the probe's lower bound 0 must not
    // loosen a positive lower bound, which would fix the column at 0
    // outside its range).
    const double tol = c->env->pv.FeasibilityTol;
    if (sense == '>') {
        if (value - c->user_ub[column] > tol) {
            *infeasible = 1;
            return 0;
        }
        if (value <= c->user_lb[column]) return 0;
    } else {
        if (value - c->user_lb[column] < -tol) {
            *infeasible = 1;
            return 0;
        }
        if (value >= c->user_ub[column]) return 0;
    }
    c->active_col = column;
    return one_bound(c->model, column, value, sense);
}

// The bounds of the column the plain path changed go back (pending).
int undo_column(KernelCall *c, int32_t j, bool lower, bool upper) {
    if (lower) KSM_TRY(one_bound(c->model, j, c->user_lb[j], '>'));
    if (upper) KSM_TRY(one_bound(c->model, j, c->user_ub[j], '<'));
    c->active_col = -1;
    return 0;
}

// Undoes a child's bounds: the recorded changes on the node path, else the
// candidate's changed bounds (nothing when none was changed).
int undo_child(KernelCall *c, int32_t j, bool lower, bool upper) {
    if (c->node_path) return strong_branch_undo_bounds(&c->bounds, c->model, c->work);
    if (c->active_col != j) return 0;
    return undo_column(c, j, lower, upper);
}

// After an error: every bound the call changed goes back as a pending
// change, so that the model's next update gives it its bounds of before
// the call.  A failed model update drops the pending changes it was to
// apply (a child's bounds and the previous child's undo among them), so
// the stored bounds are compared with those of the start, and the columns
// whose changes may still be pending are restored as well.  The arrays
// come from the start of the call; errors of this clean-up are dropped.
void undo_after_error(KernelCall *c) {
    const int32_t n = c->n;
    if (c->restore_cols.empty()) return;
    model_user_lb(c->model, 0, n, nullptr, c->restore_vals.data());
    model_user_ub(c->model, 0, n, nullptr, c->restore_vals.data() + n);
    int32_t k = 0;
    for (int32_t j = 0; j < n; j++) {
        bool restore =
            c->restore_vals[j] != c->user_lb[j] || c->restore_vals[n + j] != c->user_ub[j];
        if (c->node_path) restore = restore || c->change_flags[j] != 0;
        if (j == c->active_col) restore = true;
        if (restore) c->restore_cols[k++] = j;
    }
    for (int32_t q = 0; q < k; q++) {
        const int32_t j = c->restore_cols[q];
        c->restore_cols[k + q] = j;
        c->restore_vals[q] = c->user_lb[j];
        c->restore_vals[k + q] = c->user_ub[j];
        c->restore_kinds[q] = '>';
        c->restore_kinds[k + q] = '<';
    }
    if (k > 0)
        pending_bounds_change(c->model, 2 * k, c->restore_cols.data(), c->restore_vals.data(),
                              c->restore_kinds.data());
    if (c->node_path) {
        for (int32_t q = 0; q < c->bounds.change_count; q++) c->change_flags[c->change_list[q]] = 0;
        c->bounds.change_count = 0;
    }
    c->active_col = -1;
}

// The up child of position i (lower bound `value`); *stop_candidate 1 when
// the down child is not to be solved, *stop_loop when no later child can
// be (the parent could not be solved again).
int up_child(KernelCall *c, int32_t i, int32_t j, double value, double best, bool *skipped,
             bool *stop_candidate, bool *stop_loop) {
    *skipped = false;
    *stop_candidate = false;
    if (c->up[i] > -SB_INF) return 0;
    if (c->cap_down[i] < SB_INF && c->cap_up[i] < SB_INF &&
        strong_branch_score(c->cap_down[i] - c->z0, c->cap_up[i] - c->z0) <= best) {
        *skipped = true;
        return 0;
    }
    c->up[i] = c->z0;
    int infeasible = 0;
    KSM_TRY(apply_bound(c, j, '>', value, &infeasible));
    if (infeasible) {
        c->up[i] = SB_INF;
        KSM_TRY(undo_child(c, j, true, false));
        *stop_candidate = true;
        return 0;
    }
    KSM_TRY(solve_child(c, i, &c->up[i]));
    KSM_TRY(undo_child(c, j, true, false));
    if (c->parent_lost) KSM_TRY(parent_again(c, stop_loop));
    if (c->up[i] >= SB_INF) *stop_candidate = true;
    return 0;
}

// The down child of position i (upper bound `value`; a continuous probe
// fixes the column to zero).  *propagated is set when the node's
// consequences of the bound make the child infeasible without a solve,
// *stop_loop as for the up child.
int down_child(KernelCall *c, int32_t i, int32_t j, bool probe, double value, double best,
               bool *propagated, bool *stop_loop) {
    if (c->down[i] > -SB_INF) return 0;
    if (c->cap_down[i] < SB_INF &&
        strong_branch_score(c->cap_down[i] - c->z0, c->up[i] - c->z0) <= best)
        return 0;
    c->down[i] = c->z0;
    int infeasible = 0;
    if (probe) KSM_TRY(apply_bound(c, j, '>', 0.0, &infeasible));
    if (!infeasible) KSM_TRY(apply_bound(c, j, '<', value, &infeasible));
    if (infeasible) {
        c->down[i] = SB_INF;
        *propagated = c->node_path;
        return undo_child(c, j, probe, true);
    }
    KSM_TRY(solve_child(c, i, &c->down[i]));
    KSM_TRY(undo_child(c, j, probe, true));
    if (c->parent_lost) KSM_TRY(parent_again(c, stop_loop));
    return 0;
}

// The candidate loop (the snapshot is taken).
int candidate_loop(KernelCall *c, const char *types, const Timer *timer, int32_t max_no_improve) {
    const double int_tol = c->int_tol;
    double best = 0.0;
    int32_t stall = 0;
    bool first = true;
    for (int32_t i = 0; i < c->count; i += c->stride) {
        poll_user_callback(c->env, nullptr);
        if (!first && timer_limit_reached(timer, c->work)) break;
        first = false;
        const int32_t j = c->candidates[i];
        const bool probe = types[j] == 'C';
        double down_value = 0.0, up_value = 0.0;
        if (probe) {
            c->down[i] = -SB_INF;
            c->up[i] = c->z0;
        } else {
            down_value = std::floor(c->x0[j] + int_tol);
            up_value = down_value + 1.0;
        }
        bool skipped = false, stop_candidate = false, stop_loop = false;
        KSM_TRY(up_child(c, i, j, up_value, best, &skipped, &stop_candidate, &stop_loop));
        if (stop_loop) break;
        if (stop_candidate) continue;  // the up child is infeasible: stall unchanged
        if (!skipped) {
            bool propagated = false;
            KSM_TRY(down_child(c, i, j, probe, down_value, best, &propagated, &stop_loop));
            if (stop_loop) break;
            if (propagated) continue;  // infeasible by the node's consequences: stall unchanged
        }
        if (c->down[i] >= SB_INF || c->up[i] >= SB_INF) {
            stall = 0;
            continue;
        }
        const double s = strong_branch_score(c->down[i] - c->z0, c->up[i] - c->z0);
        if (s > best) {
            best = s;
            stall = 0;
        } else if (++stall >= max_no_improve) {
            break;
        }
    }
    return 0;
}

// Children of a model without constraints (in minimisation form): the other columns stay at their
// optimal values, so a child's objective is the parent's plus the change
// of the candidate's term when the column moves to the best value of its
// narrowed range.  A range that is empty makes the child infeasible.
int no_row_children(KernelCall *c, const char *types) {
    const int32_t n = c->n;
    EnvArray<double> obj;
    KSM_TRY(obj.reserve(c->env, n));
    model_user_obj(c->model, 0, n, nullptr, obj.data());
    const double tol = c->env->pv.FeasibilityTol;
    const double int_tol = c->env->pv.IntFeasTol;
    for (int32_t i = 0; i < c->count; i += c->stride) {
        const int32_t j = c->candidates[i];
        const double lb = c->user_lb[j], ub = c->user_ub[j], xj = c->x0[j];
        const double cost = c->sense * obj[j];
        // The child's value with the column limited to [lo, hi].
        auto child = [&](double lo, double hi) {
            if (lo - hi > tol) return SB_INF;
            double best_x = std::min(std::max(xj, lo), hi);
            if (cost > 0.0) best_x = lo;
            if (cost < 0.0) best_x = hi;
            if (std::fabs(best_x) >= SB_INF) return -SB_INF;
            return std::max(c->z0 + cost * (best_x - xj), c->z0);
        };
        if (types[j] == 'C') {
            c->up[i] = c->z0;
            c->down[i] = child(std::max(lb, 0.0), std::min(ub, 0.0));
        } else {
            const double f = std::floor(xj + int_tol);
            c->down[i] = child(lb, std::min(ub, f));
            c->up[i] = child(std::max(lb, f + 1.0), ub);
        }
    }
    work_counter_charge(c->work, 2.0 * n + 10.0 * c->count);
    return 0;
}

// lb_j and ub_j of every column as the user sees them.
int read_user_bounds(KernelCall *c) {
    KSM_TRY(c->user_lb.reserve(c->env, c->n));
    KSM_TRY(c->user_ub.reserve(c->env, c->n));
    model_user_lb(c->model, 0, c->n, nullptr, c->user_lb.data());
    model_user_ub(c->model, 0, c->n, nullptr, c->user_ub.data());
    return 0;
}

int node_path_setup(KernelCall *c, MipNode *node) {
    c->sources = strong_branch_sources_of(node->record->search);
    const int32_t n = c->n;
    KSM_TRY(c->unchanged_lb.reserve(c->env, n));
    KSM_TRY(c->unchanged_ub.reserve(c->env, n));
    KSM_TRY(c->working_lb.reserve(c->env, n));
    KSM_TRY(c->working_ub.reserve(c->env, n));
    KSM_TRY(c->change_list.reserve(c->env, n));
    KSM_TRY(c->change_flags.reserve_zeroed(c->env, n));
    for (int32_t j = 0; j < n; j++) {
        c->unchanged_lb[j] = c->working_lb[j] = c->user_lb[j];
        c->unchanged_ub[j] = c->working_ub[j] = c->user_ub[j];
        c->change_flags[j] = 0;
    }
    c->bounds.unchanged_lb = c->unchanged_lb.data();
    c->bounds.unchanged_ub = c->unchanged_ub.data();
    c->bounds.working_lb = c->working_lb.data();
    c->bounds.working_ub = c->working_ub.data();
    c->bounds.change_count = 0;
    c->bounds.change_list = c->change_list.data();
    c->bounds.change_flags = c->change_flags.data();
    // Set once every array exists: the clean-up after an error reads them.
    c->node_path = true;
    return 0;
}

// Steps from the snapshot to the end of the loop, inside the settings of
// the probes; the caller releases the snapshot whatever happens here.
int kernel_body(KernelCall *c, MipNode *node, const char *types, const Timer *timer,
                int32_t max_no_improve) {
    if (c->model->simplex == nullptr) return ERR_DATA_NOT_AVAILABLE;
    KSM_TRY(form_reserve(c));
    KSM_TRY(take_snapshot(c));

    KSM_TRY(lp_solution_primal(c->model, c->x0.data(), nullptr));
    KSM_TRY(KSMgetdblattr(c->model, "ObjVal", &c->z0));
    c->z0 *= c->sense;
    c->tau = std::fabs(c->z0) * 1e-15 + 1e-15;
    if (node != nullptr && node->record != nullptr) KSM_TRY(node_path_setup(c, node));
    KSM_TRY(candidate_loop(c, types, timer, max_no_improve));
    return model_update_apply(c->model);
}

}  // namespace

int strong_branch_workspace_fresh(const SimplexWork *w) {
    if (w == nullptr) return 0;
    const bool pricing = w->arrays_d.dual_pricing != nullptr ||
                         w->arrays_x.dual_pricing != nullptr || w->qp_work != nullptr;
    const bool factor = w->arrays_d.lu != nullptr || w->arrays_x.lu != nullptr;
    return pricing && factor && factor_update_count(w) == 0;
}

int strong_branch_resolve_fresh(Model *model, WorkCounter *work) {
    // Called for KSMstrongbranch, the environment is the user's own: a
    // callback during the re-solve sees these temporary values.
    RunSettings run = run_settings_keep();
    run.lp.simplex_end_fac = 1;
    run.job.threads = 1;
    return relaxation_run(model->env, &run, RELAXATION_RESTORE_EXACT,
                          [&] { return resolve_model(model, work); });
}

int strong_branch_bounds_only_lp(const Model *model) {
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    return d->num_constrs == 0 && !model_is_qp(model) && !model_is_mip_like(model) &&
           !model_has_q_or_nl_constraints(model) && !model_is_nonlinear(model) &&
           !model_has_genconstrs(model) && d->num_pwl_obj_vars == 0;
}

namespace {

// The kernel of one build: Real double keeps every probe in the double
// build (Quad 0), long double in the extended build (Quad 1), so that no
// re-solve of a child moves the workspace to the other build and every
// restore finds the snapshot's build.  What the kernel computes itself
// (objectives, bounds, caps, scores) is double in both.
template <typename Real>
int kernel_member(Model *model, const StrongBranchCall *call, WorkCounter *work) {
    constexpr int member_quad = std::is_same_v<Real, long double> ? 1 : 0;
    if (model == nullptr || model->data == nullptr || call == nullptr) return ERR_NULL_ARGUMENT;
    MipNode *const node = call->node;
    const int32_t count = call->count;
    const int32_t stride = call->stride;
    const int32_t *const candidates = call->candidates;
    const char *const types = call->types;
    const double limit = call->limit;
    const int32_t max_no_improve = call->max_no_improve;
    double *const down = call->down;
    double *const up = call->up;
    double *const iterations = call->iterations;
    if (count > 0 && (candidates == nullptr || types == nullptr || down == nullptr ||
                      up == nullptr || iterations == nullptr))
        return ERR_NULL_ARGUMENT;
    if (count < 0 || stride < 1) return ERR_INVALID_ARGUMENT;
    for (int32_t p = 0; p < count; p += stride)
        if (candidates[p] < 0 || candidates[p] >= model->data->num_vars)
            return ERR_INVALID_ARGUMENT;
    WorkCounter local_work{};
    work = work_counter_or_local(work, &local_work);
    Env *env = model->env;
    Timer timer;
    timer_init_start(&timer, work, 0);
    if (limit < 1e100) timer_set_limit(&timer, limit);
    for (int32_t p = 0; p < count; p += stride) down[p] = up[p] = -SB_INF;
    if (count == 0) return 0;

    KernelCall c;
    c.model = model;
    c.env = env;
    c.work = work;
    c.n = model->data->num_vars;
    c.count = count;
    c.stride = stride;
    c.candidates = candidates;
    c.types = types;
    c.int_tol = env->pv.IntFeasTol;
    c.down = down;
    c.up = up;
    c.iterations = iterations;
    c.sense = model->data->model_sense < 0 ? -1.0 : 1.0;

    KSM_TRY(c.x0.reserve(env, c.n));
    KSM_TRY(read_user_bounds(&c));
    KSM_TRY(c.restore_cols.reserve(env, 2 * int64_t(c.n)));
    KSM_TRY(c.restore_vals.reserve(env, 2 * int64_t(c.n)));
    KSM_TRY(c.restore_kinds.reserve(env, 2 * int64_t(c.n)));
    if (model->data->num_constrs == 0 && !model_is_qp(model)) {
        // Only a linear objective over the column bounds is read from the
        // bounds; anything else leaves the outputs unevaluated.
        if (!strong_branch_bounds_only_lp(model)) return 0;
        KSM_TRY(lp_solution_primal(model, c.x0.data(), nullptr));
        KSM_TRY(KSMgetdblattr(model, "ObjVal", &c.z0));
        c.z0 *= c.sense;
        return no_row_children(&c, types);
    }
    KSM_TRY(c.cap_down.reserve(env, count));
    KSM_TRY(c.cap_up.reserve(env, count));
    KSM_TRY(c.tail_values.reserve(env, count));
    KSM_TRY(c.tail_columns.reserve(env, count));
    for (int32_t p = 0; p < count; p++) c.cap_down[p] = c.cap_up[p] = SB_INF;

    // The probes and the closing re-solve run on one thread; the probes
    // keep the switch to the primal simplex off, stay in the member's
    // build, and refactor at their end only when asked to always.  Called for KSMstrongbranch,
    // env is the user's own: a callback polled during the probes sees
    // these temporary values.
    RunSettings one_thread = run_settings_keep();
    one_thread.job.threads = 1;
    return relaxation_run(env, &one_thread, RELAXATION_RESTORE_EXACT, [&] {
        RunSettings probes = run_settings_keep();
        probes.lp.simplex_end_fac = env->pv.KEST_PAR_SIMPLEXENDFAC != 2 ? 0 : 2;
        probes.lp.prim_dual_switch = 0;
        probes.lp.quad = member_quad;
        int rc = relaxation_run(env, &probes, RELAXATION_RESTORE_EXACT, [&] {
            const int body_rc = kernel_body(&c, node, types, &timer, max_no_improve);
            if (body_rc != 0) undo_after_error(&c);
            return body_rc;
        });
        if (c.snapshot != nullptr || c.lu != nullptr)
            strong_branch_snapshot_release(model->simplex, &c.snapshot, &c.lu);
        // The closing re-solve of the parent continues as well: the
        // restored parent state is its optimum, and its dual pricing
        // weights stay those the call started from.
        if (rc == 0) {
            lp_kept_continue_after_bounds(model);
            rc = resolve_model(model, work);
        }
        return rc;
    });
}

}  // namespace

int strong_branch_kernel(Model *model, const StrongBranchCall *call, WorkCounter *work) {
    return kernel_member<double>(model, call, work);
}

int strong_branch_kernel_ext(Model *model, const StrongBranchCall *call, WorkCounter *work) {
    return kernel_member<long double>(model, call, work);
}

// The member is chosen once, by the build of the workspace at the call; a
// model without a workspace (a model without rows) takes the double member.
int strong_branch_dispatch(Model *model, const StrongBranchCall *call, WorkCounter *work) {
    if (model != nullptr && model->simplex != nullptr && model->simplex->extended != 0)
        return strong_branch_kernel_ext(model, call, work);
    return strong_branch_kernel(model, call, work);
}

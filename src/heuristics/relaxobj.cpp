// The RelaxObj heuristic (see the header).
//
// The root driver runs it only at the top level (no sub-MIP environment),
// and every sub-MIP environment starts from the parameter defaults, so the
// heuristic never runs inside its own sub-MIP and needs no guard of its
// own on the user's KEST_PAR_RELAXHEUR.
#include "heuristics/relaxobj.h"

#include <algorithm>
#include <cstdint>

#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// Searches for a feasible point by trading the objective for slack. The run first looks for a '<'
// row, then gathers inequality rows that hold only continuous columns and gives up unless their
// number lies in a window set by the root's restart count. It next copies the matrix into a
// sub-model with zero costs, appends the penalised slacks and hands it to the solve, which checks
// the resulting point against the original model before submitting it. Finding nothing returns 0,
// just as a successful run does.
constexpr int32_t MIN_CANDIDATES = 5;
constexpr double FRACTIONS[10] = {0.01, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.5};
constexpr double TOL_FACTOR = 1.000001;

// Solves the loaded model and submits a point whose total slack is within
// the tolerance.
int solve_relaxed(MipNode *node, Model *sub, double budget, WorkCounter *work) {
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = search->header.env;
    const int32_t n = model->data->num_vars;
    KSM_TRY(setup_submip_env(sub->env, env, 1, double(env->pv.SubMIPNodes), budget, 1e100,
                             work));
    RunSettings run = run_settings_keep();
    run.mip.cuts = 0;
    run.mip.degen_moves = 0;
    run.limit.best_bd_stop = env->pv.FeasibilityTol;
    run_settings_apply(sub->env, &run, nullptr);
    if (node->record->main_thread_mark != 0)
        KSM_TRY(callback_forward_polling(model, sub));
    KSM_TRY(model_hooks()->driver.optimize_internal(sub, work));
    int solutions = 0;
    KSM_TRY(KSMgetintattr(sub, "SolCount", &solutions));
    if (solutions == 0) return 0;
    double slack = 0.0;
    KSM_TRY(KSMgetdblattr(sub, "ObjVal", &slack));
    if (slack > env->pv.FeasibilityTol * TOL_FACTOR) return 0;
    EnvArray<double> x;
    KSM_TRY(x.reserve(env, n > 0 ? n : 1));
    // The slacks were appended after the model's own columns, so the first n values are the point
    // in the original column order and the slacks are left out.
    if (n > 0) KSM_TRY(KSMgetdblattrarray(sub, "X", 0, n, x.data()));
    double obj = 0.0, cv = 0.0, iv = 0.0;
    // The sub-model's objective measures only slack, so the true objective must be computed from
    // the original model.
    KSM_TRY(solution_objective_value(model, x.data(), &obj));
    // A small total slack is not enough, because the sub-model's rows have a tolerance of their
    // own. With a tolerance of 1e-6, a slack of 1e-6 plus a row violation of 1e-6 breaks the
    // original row by 2e-6.
    KSM_TRY(solution_violations(model, x.data(), 1, &cv, &iv, 0));
    if (iv > env->pv.IntFeasTol * TOL_FACTOR || cv > env->pv.FeasibilityTol * TOL_FACTOR)
        return 0;
    return submit_heuristic_solution(node, nullptr, x.data(), obj, SOL_SRC_RELAXOBJ, nullptr,
                                     work);
}

}  // namespace

double relaxobj_row_fraction(int32_t restarts) {
    // A count of 0 gives 0.01, and 9 or more gives 0.5; the clamp keeps the index inside the
    // table.
    return FRACTIONS[std::clamp(restarts, 0, 9)];
}

int run_relaxobj_heuristic(MipNode *node, double budget, WorkCounter *work) {
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = search->header.env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    bool any_le = false;
    // Without a '<' row no slack could be added, so the scan stops at the first one found and the
    // run ends early if there is none.
    for (int32_t i = 0; i < m && !any_le; i++) any_le = model_row_stored_sense(d, i) == '<';
    work_counter_charge(work, m);
    if (!any_le) return 0;
    // Candidate rows: inequalities of only continuous columns, from the column-wise matrix.
    const char *types = mip_column_types(search);
    EnvArray<int32_t> length;
    EnvArray<char> integral;
    KSM_TRY(length.reserve_zeroed(env, m > 0 ? m : 1));
    KSM_TRY(integral.reserve_zeroed(env, m > 0 ? m : 1));
    int64_t nnz = 0;
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = d->matrix.col_beg[j];
        for (int32_t k = 0; k < d->matrix.col_len[j]; k++) {
            const int32_t i = d->matrix.row_ind[b + k];
            length[i]++;
            // One column of another type rules the row out for good, whatever its other columns
            // are.
            if (types[j] != 'C') integral[i] = 1;
        }
        nnz += d->matrix.col_len[j];
    }
    EnvArray<int32_t> rows;
    int32_t k = 0;
    for (int32_t i = 0; i < m; i++) {
        // Rows of sense '>' also count as candidates here, though they get no slack later.
        if (d->lin.sense[i] == '=' || length[i] == 0 || integral[i] != 0) continue;
        KSM_TRY(rows.grow(env, k + 1));
        rows[k++] = i;
    }
    work_counter_charge(work, 2.0 * double(nnz) + 2.0 * m);
    const MipSearch *root = mip_root_search(search);
    // With no restarts and 1000 rows the limit is 10, so 5 to 9 candidates pass; 5 candidates need
    // more than 500 rows.
    if (k < MIN_CANDIDATES || k >= m * relaxobj_row_fraction(root->restarts.restart_count))
        return 0;

    // The model without objective, under the bounds the node sees.
    EnvArray<double> obj, rhs, vals;
    EnvArray<char> sense;
    EnvArray<int64_t> beg;
    EnvArray<int32_t> len, ind;
    KSM_TRY(obj.reserve_zeroed(env, n > 0 ? n : 1));
    KSM_TRY(beg.reserve(env, n > 0 ? n : 1));
    KSM_TRY(len.reserve(env, n > 0 ? n : 1));
    KSM_TRY(ind.reserve(env, nnz > 0 ? nnz : 1));
    KSM_TRY(vals.reserve(env, nnz > 0 ? nnz : 1));
    KSM_TRY(rhs.reserve(env, m > 0 ? m : 1));
    KSM_TRY(sense.reserve(env, m > 0 ? m : 1));
    int64_t t = 0;
    for (int32_t j = 0; j < n; j++) {
        // Columns are packed without gaps, so starts come from the running total and not from
        // col_beg: lengths 2, 0, 3 give starts 0, 2, 2.
        beg[j] = t;
        len[j] = d->matrix.col_len[j];
        const int64_t b = d->matrix.col_beg[j];
        for (int32_t e = 0; e < d->matrix.col_len[j]; e++, t++) {
            ind[t] = d->matrix.row_ind[b + e];
            vals[t] = d->matrix.coef[b + e];
        }
    }
    for (int32_t i = 0; i < m; i++) {
        rhs[i] = d->lin.rhs[i];
        sense[i] = model_row_stored_sense(d, i);
    }
    work_counter_charge(work, 2.0 * double(nnz) + 2.0 * m + n);
    Model *sub = nullptr;
    const double minus_one = -1.0;
    int rc = 0;
    // From here on errors must go through cleanup, since sub may already exist.
    KSM_TRY_GOTO(model_load_forward(env, &sub, 1, 1, "RelaxObj", n, m, 1, 0.0, obj.data(),
                                    sense.data(), rhs.data(), beg.data(), len.data(), ind.data(),
                                    vals.data(), heur_view_lb(node), heur_view_ub(node), types,
                                    0, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
    // SOS constraints are carried over unrelaxed.
    if (d->num_sos > 0) KSM_TRY_GOTO(submip_add_all_sos(env, d, sub));
    // A slack of cost 1 on each candidate '<' row.
    for (int32_t c = 0; c < k; c++) {
        int32_t row = rows[c];
        if (sense[row] != '<') continue;
        // The coefficient -1 turns x + y <= 4 into x + y - s <= 4, so x + y = 5 needs s = 1 and
        // costs 1.
        KSM_TRY_GOTO(KSMaddvar(sub, 1, &row, &minus_one, 1.0, 0.0, 1e100, 'C', nullptr));
    }
    KSM_TRY_GOTO(model_update_apply(sub));
    KSM_TRY_GOTO(solve_relaxed(node, sub, budget, work));
cleanup:
    model_destroy(&sub);
    return rc;
}

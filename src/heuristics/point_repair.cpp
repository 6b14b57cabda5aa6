// Repair and submission of points obtained elsewhere.
#include "heuristics/point_repair.h"

#include <cmath>

#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/lazy_rows.h"
#include "mip/solutions/point_clip.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The search domain's column bounds, or the model's without a domain.
void domain_bounds(MipSearch *search, const double **lower, const double **upper) {
    *lower = mip_domain_lb(search);
    *upper = mip_domain_ub(search);
    // Both pointers are replaced together even if just one is null, so the two bounds come from
    // the same source.
    if (*lower == nullptr || *upper == nullptr) {
        *lower = mip_node_domain_lb(search);
        *upper = mip_node_domain_ub(search);
    }
}

// Releases the bound of column j that lets a term of coefficient a move
// the activity of a violated row of sense sense back towards feasibility:
// down for '<', up for '>', either way for '='.
void release_for_sense(char sense, double a, int32_t j, const double *dlb, const double *dub,
                       double *lower, double *upper) {
    // Either direction can repair an equality row, so the column gets its whole domain back and
    // the sign of a does not matter.
    if (sense == '=') {
        lower[j] = dlb[j];
        upper[j] = dub[j];
        return;
    }
    // The two tests agree when lowering the column helps. With '<' and a = 2, true == true
    // releases the lower bound; with '<' and a = -3, true == false releases the upper one. With
    // '>' and a = -3, false == false releases the lower bound again.
    const bool decrease = (sense == '<') == (a > 0.0);
    if (decrease)
        lower[j] = dlb[j];
    else
        upper[j] = dub[j];
}

}  // namespace

int point_repair_box(MipSearch *search, const double *point, double *lower, double *upper,
                     PointRepairViolations *violations, WorkCounter *work) {
    *violations = PointRepairViolations{};
    // The counts are already zeroed here, so they read as zero after an error too, while lower and
    // upper are still unwritten.
    if (search == nullptr || search->header.model == nullptr || point == nullptr)
        return ERR_NULL_ARGUMENT;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    Env *env = search->header.env != nullptr ? search->header.env : model->env;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const double *dlb = nullptr, *dub = nullptr;
    domain_bounds(search, &dlb, &dub);
    if (dlb == nullptr || dub == nullptr) return ERR_NULL_ARGUMENT;
    // The box starts as the single point, before the test for undefined values, so that an early
    // return of 0 still leaves both arrays filled and the counts at zero.
    for (int32_t j = 0; j < n; j++) {
        lower[j] = point[j];
        upper[j] = point[j];
    }
    // Without a value for every column there is nothing to keep fixed.
    for (int32_t j = 0; j < n; j++)
        if (point[j] == MODEL_UNDEFINED || !std::isfinite(point[j])) return 0;

    // Row slacks in the stored form (rhs minus activity).
    const LinearMatrix &a = d->matrix;
    if (m > 0) {
        EnvArray<double> slack;
        EnvArray<char> violated;
        KSM_TRY(slack.reserve(env, m));
        KSM_TRY(violated.reserve_zeroed(env, m));
        // The matrix is stored by column, so the slacks start at the right-hand sides and one pass
        // over the columns subtracts every term.
        for (int32_t r = 0; r < m; r++) slack[r] = d->lin.rhs[r];
        int64_t scanned = 0;
        for (int32_t j = 0; j < n; j++) {
            const int64_t beg = a.col_beg[j], end = beg + a.col_len[j];
            for (int64_t e = beg; e < end; e++) slack[a.row_ind[e]] -= a.coef[e] * point[j];
            scanned += a.col_len[j];
        }
        for (int32_t r = 0; r < m; r++) {
            const char sense = model_row_stored_sense(d, r);
            const double s = slack[r];
            // Slack is rhs minus activity: a '<' row with rhs 4 and activity 5 has s = -1 and
            // violation 1, and a '>' row with rhs 5 and activity 2 has s = 3 and violation 3. A
            // negative result means the row holds with room to spare.
            const double vio = sense == '<' ? -s : (sense == '>' ? s : std::fabs(s));
            if (vio > 1e-6) {
                violated[r] = 1;
                violations->rows++;
            }
        }
        // Rows cannot be walked directly, so a second pass over the columns picks out the entries
        // of marked rows. Releases add up: a column that one violated row wants lower and another
        // wants higher gets both domain bounds.
        if (violations->rows > 0)
            for (int32_t j = 0; j < n; j++) {
                const int64_t beg = a.col_beg[j], end = beg + a.col_len[j];
                for (int64_t e = beg; e < end; e++) {
                    const int32_t r = a.row_ind[e];
                    if (violated[r])
                        release_for_sense(model_row_stored_sense(d, r), a.coef[e], j, dlb, dub,
                                          lower, upper);
                }
            }
        work_counter_charge(work, 2.0 * double(scanned) + m);
    }

    // SOS: a nonzero member gets back the domain bound on the far side of
    // zero, so that it may move to zero; members at zero stay there.
    const double int_tol = env->pv.IntFeasTol;
    for (int32_t s = 0; s < d->num_sos; s++) {
        // The negated comparison also skips a violation that is NaN.
        if (!(solution_sos_violation(model, point, nullptr, nullptr, s) > int_tol)) continue;
        violations->sos++;
        for (int32_t e = d->sos.beg[s]; e < d->sos.beg[s + 1]; e++) {
            const int32_t j = d->sos.ind[e];
            // With v = 5 and domain [0, 10] the box becomes [0, 5]: the member may shrink to zero
            // but not grow. With domain [2, 10] zero is out of reach and this step leaves the
            // column alone.
            const double v = point[j];
            // What a row released already stays released.
            if (v > 1e-10 && dlb[j] <= 1e-10 && dlb[j] < lower[j]) lower[j] = dlb[j];
            if (v < -1e-10 && dub[j] >= -1e-10 && dub[j] > upper[j]) upper[j] = dub[j];
        }
    }

    // Product-term rows: the linear part by its sense, both factors free.
    const double feas_tol = env->pv.FeasibilityTol;
    const QuadraticParts &q = d->quad;
    for (int32_t i = 0; i < d->num_bilinear; i++) {
        if (!(solution_bilinear_violation(model, point, i) > feas_tol)) continue;
        violations->bilinear++;
        for (int32_t e = q.bl_beg[i]; e < q.bl_beg[i + 1]; e++)
            release_for_sense(q.bl_sense[i], q.bl_val[e], q.bl_ind[e], dlb, dub, lower, upper);
        // The factors of row i sit at 2i and 2i + 1. Which way a factor moves the product depends
        // on the sign of the other one, so no single bound could be chosen by sense.
        for (int32_t f = 0; f < 2; f++) {
            const int32_t j = q.bl_factor[2 * i + f];
            lower[j] = dlb[j];
            upper[j] = dub[j];
        }
    }
    return 0;
}

int repair_point_by_submip(MipSearch *search, double *point, double, double *result,
                           WorkCounter *work) {
    // Set before any check, so each return other than the final one leaves 1e101, which the caller
    // reads as not repaired.
    if (result != nullptr) *result = 1e101;
    if (search == nullptr || search->header.model == nullptr || point == nullptr ||
        result == nullptr)
        return ERR_NULL_ARGUMENT;
    Model *model = search->header.model;
    Env *env = search->header.env != nullptr ? search->header.env : model->env;
    const int32_t n = model->data->num_vars;
    if (n <= 0) return 0;
    EnvArray<double> lower, upper, mapped, sub_x;
    EnvArray<int32_t> column_map;
    KSM_TRY(lower.reserve(env, n));
    KSM_TRY(upper.reserve(env, n));
    KSM_TRY(column_map.reserve(env, n));
    PointRepairViolations found;
    KSM_TRY(point_repair_box(search, point, lower.data(), upper.data(), &found, work));
    // Nothing was released, so the box is still the single point and a sub-MIP could not move it.
    // A point with an undefined value ends here as well.
    if (found.rows + found.sos + found.bilinear == 0) return 0;

    Model *sub = nullptr;
    const SubmipSource from{.model = model,
                            .col_types = mip_column_types(search),
                            .lower = lower.data(),
                            .upper = upper.data()};
    KSM_TRY(copy_model_to_submip(env, &from, &sub, column_map.data(), work));
    if (sub == nullptr) return 0;  // the box is infeasible
    const double nonzeros = double(model->data->num_nzs);
    // The budget grows with the nonzeros up to a cap: 3000 nonzeros give 3e7, and from 10000 on it
    // stays at 1e8. The count is a double already, so the product cannot overflow an integer.
    const double budget = 1e4 * nonzeros < 1e8 ? 1e4 * nonzeros : 1e8;
    setup_submip_env(sub->env, env, 1, double(env->pv.SubMIPNodes), budget, 1e100, work);
    // These are declared ahead of the first jump to cleanup, because C++ does not let a goto skip
    // an initialisation in the same scope.
    int rc = 0;
    int solutions = 0;
    int sub_n = 0;
    KSM_TRY_GOTO(callback_forward_polling(model, sub));
    KSM_TRY_GOTO(model_hooks()->driver.optimize_internal(sub, work));
    KSM_TRY_GOTO(KSMgetintattr(sub, "SolCount", &solutions));
    // The solution has to be copied out while the sub-model exists; after cleanup only the arrays
    // are read.
    if (solutions > 0) {
        KSM_TRY_GOTO(KSMgetintattr(sub, "NumVars", &sub_n));
        KSM_TRY_GOTO(mapped.reserve(env, n));
        KSM_TRY_GOTO(sub_x.reserve(env, sub_n > 0 ? sub_n : 1));
        if (sub_n > 0) KSM_TRY_GOTO(KSMgetdblattrarray(sub, "X", 0, sub_n, sub_x.data()));
    }
// Success and failure both pass through here, so the sub-model is released on either path before
// rc is looked at.
cleanup:
    model_destroy(&sub);
    if (rc != 0 || solutions <= 0) return rc;

    // Fixed columns keep their value, the others take the sub-model's.
    for (int32_t j = 0; j < n; j++) {
        // An index outside 0..sub_n-1 marks a column without a counterpart in the sub-model. With
        // column_map {-1, 0, 1}, sub_x {4, 7} and lower[0] = 2 the mapped point is 2, 4, 7.
        const int32_t k = column_map[j];
        mapped[j] = k >= 0 && k < sub_n ? sub_x[k] : lower[j];
    }
    double constr_vio = 0.0, var_vio = 0.0;
    // The box was built from some kinds of constraint only, so the mapped point is checked against
    // the full model again. A rejection from here on returns 0 with point and result untouched.
    KSM_TRY(solution_constr_violation(model, mapped.data(), 1, &constr_vio, 1e-6, 0));
    if (constr_vio > 1e-6) return 0;
    // The lazy cuts every accepted solution must satisfy, then the model
    // rows still waiting outside the relaxation.
    if (lazy_cuts_violated(search, mapped.data(), 0, 1e-6)) return 0;
    int lazy = 0;
    KSM_TRY(activate_violated_lazy_rows(search, mapped.data(), 0, 0, &lazy));
    if (lazy) return 0;
    KSM_TRY(solution_var_violation(model, mapped.data(), &var_vio, nullptr, 1e-5));
    if (var_vio > 1e-5) return 0;
    double objective = 0.0;
    KSM_TRY(solution_objective_value(model, mapped.data(), &objective));
    // The caller's point is overwritten only now, after the last call that can fail.
    for (int32_t j = 0; j < n; j++) point[j] = mapped[j];
    *result = objective;
    return 0;
}

int repair_and_submit_point(Model *model, MipSearch *search, MipNode *node, const double *point,
                            int32_t source, WorkCounter *work) {
    if (model == nullptr || search == nullptr || point == nullptr) return ERR_NULL_ARGUMENT;
    if (node == nullptr) node = search->root.root_node;
    if (node == nullptr) return ERR_NULL_ARGUMENT;
    // The point lives in the search model's space: the clipping walks its
    // columns, so the copy must hold as many.
    if (search->header.model == nullptr || model->data == nullptr ||
        model->data->num_vars != search->header.model->data->num_vars)
        return ERR_INVALID_ARGUMENT;
    double objective = 0.0;
    KSM_TRY(solution_objective_value(model, point, &objective));
    Env *env = search->header.env != nullptr ? search->header.env : model->env;
    const int32_t n = model->data->num_vars;
    EnvArray<double> copy;
    KSM_TRY(copy.reserve(env, n > 0 ? n : 1));
    // Clipping and repair work in place, so they get a copy and the caller's point stays as it
    // was.
    for (int32_t j = 0; j < n; j++) copy[j] = point[j];

    const double *lower = nullptr, *upper = nullptr;
    domain_bounds(search, &lower, &upper);
    int32_t changed = 0;
    mip_clip_round_point(search, copy.data(), lower, upper, &changed);
    // This comes before the feasibility test, so an unchanged point ends here whether it is
    // feasible or not. A return of 0 therefore does not tell the caller that something was
    // submitted.
    if (changed == 0) return 0;

    double constr_vio = 0.0, var_vio = 0.0;
    KSM_TRY(solution_violations(model, copy.data(), 1, &constr_vio, &var_vio, 0));
    // When only var_vio is too large and point_repair_box counts no violated constraint, the
    // repair returns at once and the point is dropped.
    if (constr_vio > 1e-6 || var_vio > env->pv.IntFeasTol) {
        double repaired = 1e101;
        KSM_TRY(repair_point_by_submip(search, copy.data(), objective, &repaired, work));
        // The exact comparison works because 1e101 is an assigned marker, not a computed value.
        if (repaired == 1e101) return 0;
    }
    // Clipping, and perhaps the repair, moved the copy, so the objective computed at the start no
    // longer belongs to it.
    KSM_TRY(solution_objective_value(model, copy.data(), &objective));
    return submit_heuristic_solution(node, nullptr, copy.data(), objective,
                                     source | SOL_SRC_AROUND_SOLUTION, nullptr, work);
}

// Handlers of the solution, basis, sensitivity and IIS attributes.
//
// Array handlers receive a count of -1 without a list for the whole array;
// the attribute interface has checked ranges and lists against the number
// of objects of the attribute's kind before calling them.
#include "model/attr_results.h"

#include <cstdint>

#include "kestrum_c.h"
#include "model/attr_table.h"
#include "model/iis_result.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "model/solution_query.h"
#include "model/warm_start.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/work.h"

namespace {

// Method code of solution vectors from the nonlinear barrier.
constexpr int32_t VECTORS_NL_BARRIER = 7;

// Fetches the hook table anew on each call, so the handlers below keep no copy of it.
const SimplexHooks &simplex() { return model_hooks()->simplex; }

// Both counts read model->data without a test, so callers must have found it non-null first.
int32_t num_vars(const Model *model) { return model->data->num_vars; }
int32_t num_constrs(const Model *model) { return model->data->num_constrs; }

// A count of -1 without a list asks for all n objects from 0.
void whole_range(int n, int *start, int *count, const int *ind) {
    // A negative count beside a list is left as it is, and so is a count of 0, which stays an
    // empty request rather than becoming the whole array.
    if (*count < 0 && ind == nullptr) {
        *start = 0;
        *count = n;
    }
}

// Checks a range or list against n objects: 0 or 10006.
int check_range(int n, int start, int count, const int *ind) {
    if (ind == nullptr) {
        // The test subtracts instead of adding so that start + count cannot overflow. With n = 5,
        // start 3 and count 3 fail because 3 > 2, while start 5 and count 0 pass as an empty range
        // at the end.
        if (start < 0 || count < 0 || start > n - count) return ERR_INDEX_OUT_OF_RANGE;
        return 0;
    }
    // With a list, start plays no part. Duplicates and any order are accepted, and a count of 0 or
    // less checks nothing and passes.
    for (int i = 0; i < count; i++)
        if (ind[i] < 0 || ind[i] >= n) return ERR_INDEX_OUT_OF_RANGE;
    return 0;
}

// Copies the requested entries of a cached array of n values.
int copy_cached(const double *cache, int n, int start, int count, const int *ind, double *out) {
    // Callers that have already resolved and checked the request lose nothing here: a second pass
    // changes neither start nor count.
    whole_range(n, &start, &count, ind);
    KSM_TRY(check_range(n, start, count, ind));
    // Output follows the order of the request, not of the cache: the list {4, 1} puts cache[4] in
    // out[0] and cache[1] in out[1].
    for (int i = 0; i < count; i++) out[i] = cache[ind != nullptr ? ind[i] : start + i];
    return 0;
}

// The workspace copy is used when the model has a simplex workspace or no
// solution vectors; the vector copy when it has vectors and no workspace.
bool use_workspace(const Model *model) {
    // The workspace of a quadratic program holds its KKT system: the
    // program's solution is in the solution vectors.
    if (model->simplex != nullptr && model_is_qp(model) && model->solution_vectors != nullptr)
        return false;
    // With both sources present, a model that is not a QP reads the workspace. With neither the
    // answer is still true, so the handlers that ask this first make sure that a solution is
    // available.
    return model->simplex != nullptr || model->solution_vectors == nullptr;
}

// Calls copy once per entry with positions shifted by offset (the slacks
// and duals of quadratic constraints follow those of the linear ones).
int copy_shifted(Model *model, int (*copy)(Model *, int, int, const int *, double *),
                 int offset, int n, int start, int count, const int *ind, double *out) {
    // Here n counts only the quadratic constraints, so a whole-array request covers that block
    // alone. With 10 linear and 3 quadratic constraints it reads entries 10 to 12.
    whole_range(n, &start, &count, ind);
    // A range stays contiguous after the shift and needs one call. An empty one returns 0 without
    // calling copy at all.
    if (ind == nullptr) return count > 0 ? copy(model, offset + start, count, nullptr, out) : 0;
    // The caller's list is const and holds unshifted positions, so each entry becomes a range of
    // length 1. With an offset of 10, the list {2, 0} reads entry 12 and then entry 10. An error
    // part way leaves the earlier entries of out written.
    for (int i = 0; i < count; i++) {
        KSM_TRY(copy(model, offset + ind[i], 1, nullptr, &out[i]));
    }
    return 0;
}

// A barrier solution of a model with quadratic constraints has no duals
// until they are computed from it, which a request for duals or reduced
// costs starts (it needs QCPDual 1; with QCPDual 0 the log says so, once
// per solution).  Not while the model is being optimized, whose driver
// computes them itself, nor after a failed attempt.  0 or the error of
// the computation.
int qcp_duals_on_request(Model *model) {
    // Reads model->data below without a test; the dual handlers call this only after finding it
    // non-null.
    const SolutionVectors *v = model->solution_vectors;
    // The null test of v must stand before the reads of its fields. A missing pi or a missing rc
    // is enough to go on, but x has to exist, since the duals are computed from it.
    if (model->data->num_qconstrs == 0 || model->simplex != nullptr ||
        model->mip_result != nullptr || model->run.busy != 0 || v == nullptr ||
        v->x == nullptr || (v->pi != nullptr && v->rc != nullptr) || v->qcp_dual_failed != 0)
        return 0;
    // Warned already: nothing to check again until QCPDual is set.
    if (v->qcp_dual_warned != 0 && model->env->pv.QCPDual == 0) return 0;
    // Without a registered hook the result is 0, not an error: the caller's own availability test
    // then decides what the user gets.
    const DriverHooks &driver = model_hooks()->driver;
    return driver.qcp_duals != nullptr ? driver.qcp_duals(model, nullptr) : 0;
}

}  // namespace

// ---- Primal and dual values ----

int attr_get_x(Model *model, int, int start, int count, const int *ind, void *out) {
    // A MIP result makes this handler answer 10005, whatever continuous solution the model may
    // hold besides it. attr_x_source repeats this condition, and the two must stay alike.
    if (model->data == nullptr || model->mip_result != nullptr ||
        !simplex().solution_available(model, LP_SOLUTION_PRIMAL))
        return ERR_DATA_NOT_AVAILABLE;
    double *values = static_cast<double *>(out);
    // solution_primal can deliver values and slacks together; the null says that slacks are not
    // wanted. The count is still -1 here, so this branch must come before the calls that take a
    // range.
    if (count < 0 && ind == nullptr) return simplex().solution_primal(model, values, nullptr);
    if (use_workspace(model)) return simplex().workspace_x(model, start, count, ind, values);
    return simplex().solution_x(model, start, count, ind, values);
}

// Tells a caller where X can be read directly. A bound value pointer comes first, then the same
// choice of source as in attr_get_x; if the two differed, direct reads and attribute reads could
// show different points. *array is set only with ATTR_X_ARRAY, and it points into storage the
// caller does not own.
int attr_x_source(Model *model, const double **array) {
    *array = nullptr;
    const int index = attr_find(model, "X");
    if (index >= 0) {
        const AttrSlot *slot = attr_slot_at(model, index);
        // The slot holds the address of a pointer variable, not of the values, hence the two
        // levels. The slot may be unbound, or bound to a variable that is still null; both cases
        // fall through to the handler's choice.
        if (slot->value != nullptr && *static_cast<double *const *>(slot->value) != nullptr) {
            *array = *static_cast<double *const *>(slot->value);
            return ATTR_X_ARRAY;
        }
    }
    // The handler's choice (attr_get_x).
    if (model->data == nullptr || model->mip_result != nullptr ||
        !simplex().solution_available(model, LP_SOLUTION_PRIMAL))
        return ATTR_X_NONE;
    // Asking for zero entries with no output buffer is a probe: only the return code counts, and a
    // failure means that the workspace has no X to give.
    if (use_workspace(model))
        return simplex().workspace_x(model, 0, 0, nullptr, nullptr) == 0 ? ATTR_X_WORKSPACE
                                                                         : ATTR_X_NONE;
    const SolutionVectors *v = model->solution_vectors;
    // use_workspace returns false only when solution vectors exist, but those may still lack x.
    if (v == nullptr || v->x == nullptr) return ATTR_X_NONE;
    *array = v->x;
    return ATTR_X_ARRAY;
}

int attr_get_pool_x(Model *model, int, int start, int count, const int *ind, void *out) {
    // The reverse of attr_get_x: here a MIP result is required. A count of -1 goes on unresolved
    // to the query.
    if (model->data == nullptr || model->mip_result == nullptr) return ERR_DATA_NOT_AVAILABLE;
    return solution_values_for_query(model, start, count, ind, static_cast<double *>(out));
}

int attr_get_bar_x(Model *model, int, int start, int count, const int *ind, void *out) {
    // Either record is enough to try. Unlike attr_get_x, this handler does not look at the
    // workspace or at a MIP result, and a count of -1 is passed on as it is.
    if (model->data == nullptr ||
        (model->solution_info == nullptr && model->solution_vectors == nullptr))
        return ERR_DATA_NOT_AVAILABLE;
    return simplex().solution_x(model, start, count, ind, static_cast<double *>(out));
}

int attr_get_bar_pi(Model *model, int, int start, int count, const int *ind, void *out) {
    if (model->data == nullptr ||
        (model->solution_info == nullptr && model->solution_vectors == nullptr))
        return ERR_DATA_NOT_AVAILABLE;
    // The whole array means the linear constraints only. Duals of quadratic constraints lie behind
    // them in the same array and are read through attr_get_qc_pi.
    whole_range(num_constrs(model), &start, &count, ind);
    return simplex().solution_pi(model, start, count, ind, static_cast<double *>(out));
}

int attr_get_rc(Model *model, int, int start, int count, const int *ind, void *out) {
    // Must run before the availability test, which would otherwise judge the solution while its
    // duals are still missing. A failed computation returns its own error instead of 10005.
    if (model->data != nullptr) KSM_TRY(qcp_duals_on_request(model));
    if (model->data == nullptr || !simplex().solution_available(model, LP_SOLUTION_DUAL))
        return ERR_DATA_NOT_AVAILABLE;
    whole_range(num_vars(model), &start, &count, ind);
    double *values = static_cast<double *>(out);
    // The accessors below take a resolved range, since the -1 was replaced above; a list passes
    // through unchanged.
    if (use_workspace(model)) return simplex().workspace_rc(model, start, count, ind, values);
    return simplex().solution_rc(model, start, count, ind, values);
}

int attr_get_slack(Model *model, int, int start, int count, const int *ind, void *out) {
    // Same conditions as for X, because slacks belong to the same primal point.
    if (model->data == nullptr || model->mip_result != nullptr ||
        !simplex().solution_available(model, LP_SOLUTION_PRIMAL))
        return ERR_DATA_NOT_AVAILABLE;
    double *values = static_cast<double *>(out);
    // The mirror of the call in attr_get_x: null for the values, the buffer for the slacks.
    if (count < 0 && ind == nullptr) return simplex().solution_primal(model, nullptr, values);
    // With a list, start has no meaning; zeroing it keeps a stray offset from reaching the
    // accessors.
    if (ind != nullptr) start = 0;
    if (use_workspace(model)) return simplex().workspace_slack(model, start, count, ind, values);
    return simplex().solution_slack(model, start, count, ind, values);
}

namespace {

// Slacks recomputed at the result's point X, for results that keep no
// slack array of these constraints (a MIP result; a nonlinear solve): the
// right-hand side minus the constraint's value, as the solvers' arrays hold
// them.  X not available: 10005.
int slacks_at_point(Model *model, bool nonlinear, int start, int count, const int *ind,
                    double *out) {
    ModelData *d = model->data;
    const NLStore *nl = d->nl.store;
    // A model without a nonlinear store has zero rows: a whole-array request then succeeds with
    // nothing written, and a request for any entry gives 10006.
    const int32_t rows = nonlinear ? (nl != nullptr ? nl->num_constrs : 0) : d->num_qconstrs;
    whole_range(rows, &start, &count, ind);
    KSM_TRY(check_range(rows, start, count, ind));
    EnvArray<double> x, all;
    // The extra element keeps the requested size above zero for a model without variables; the row
    // buffer below does the same.
    KSM_TRY(x.reserve(model->env, int64_t(d->num_vars) + 1));
    // X is read through the public attribute call, so a MIP incumbent and a continuous point both
    // serve. It comes before the exit for an empty request, so that even such a request reports a
    // missing X.
    KSM_TRY(KSMgetdblattrarray(model, "X", 0, d->num_vars, x.data()));
    if (count == 0) return 0;
    // All rows are evaluated even when one is asked for, and nothing is kept between calls.
    // Reading slacks one at a time therefore repeats the full evaluation each time.
    KSM_TRY(all.reserve(model->env, int64_t(rows) + 1));
    if (nonlinear) {
        for (int32_t i = 0; i < rows; i++) {
            double v = 0.0;
            KSM_TRY(nl_expr_value(model->env, nl->constrs[i], x.data(), &v));
            // Right-hand side 4 and value 3.5 give slack 0.5; value 5 gives -1. The sign has to
            // match the solvers' arrays, because attr_get_qc_slack may answer from either source.
            all.data()[i] = nl->rhs[i] - v;
        }
    } else {
        // Fills one slack per quadratic constraint, so the copy below can use the same positions
        // as in the nonlinear case.
        KSM_TRY(solution_qconstr_slacks(model, x.data(), all.data()));
    }
    // Positions count within the chosen kind of constraint, starting at 0; no offset for linear
    // constraints applies here, unlike in copy_shifted.
    for (int i = 0; i < count; i++) out[i] = all.data()[ind != nullptr ? ind[i] : start + i];
    return 0;
}

}  // namespace

int attr_get_qc_slack(Model *model, int, int start, int count, const int *ind, void *out) {
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // The stored array is used only for a continuous result with solution vectors. Every other
    // case recomputes at X, and ends in an error if X cannot be read.
    if (model->mip_result != nullptr || model->solution_vectors == nullptr)
        return slacks_at_point(model, false, start, count, ind, static_cast<double *>(out));
    // The number of linear constraints is the offset, because quadratic slacks follow the linear
    // ones in the vectors.
    return copy_shifted(model, simplex().solution_slack, num_constrs(model),
                        model->data->num_qconstrs, start, count, ind, static_cast<double *>(out));
}

int attr_get_pi(Model *model, int, int start, int count, const int *ind, void *out) {
    // As in attr_get_rc, missing duals are computed before the availability test looks for them.
    if (model->data != nullptr) KSM_TRY(qcp_duals_on_request(model));
    if (model->data == nullptr || !simplex().solution_available(model, LP_SOLUTION_DUAL))
        return ERR_DATA_NOT_AVAILABLE;
    // Resolves -1 to the linear constraints alone, even where the vectors hold quadratic duals
    // behind them.
    whole_range(num_constrs(model), &start, &count, ind);
    double *values = static_cast<double *>(out);
    if (use_workspace(model)) return simplex().workspace_pi(model, start, count, ind, values);
    return simplex().solution_pi(model, start, count, ind, values);
}

int attr_get_qc_pi(Model *model, int, int start, int count, const int *ind, void *out) {
    if (model->data != nullptr) KSM_TRY(qcp_duals_on_request(model));
    // Weaker than the test in attr_get_pi: solution vectors alone are enough to go on, and
    // solution_pi's return code then settles whether there are duals. There is no workspace
    // branch, since quadratic duals are read from the vectors.
    if (model->data == nullptr || (!simplex().solution_available(model, LP_SOLUTION_DUAL) &&
                                   model->solution_vectors == nullptr))
        return ERR_DATA_NOT_AVAILABLE;
    return copy_shifted(model, simplex().solution_pi, num_constrs(model),
                        model->data->num_qconstrs, start, count, ind, static_cast<double *>(out));
}

int attr_get_nlc_slack(Model *model, int, int start, int count, const int *ind, void *out) {
    // No solver keeps these slacks: they are recomputed at X.
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // The flag picks the nonlinear constraints. Whether there is a point at all is found out when
    // X is read, so no MIP or availability test is needed here.
    return slacks_at_point(model, true, start, count, ind, static_cast<double *>(out));
}

// ---- Status and counts ----

int attr_get_status(Model *model, int, int, int, const int *, void *out) {
    // A MIP result overrides the model's own status for as long as the model holds one.
    const MipResult *result = model->mip_result;
    *static_cast<int *>(out) = result != nullptr ? result->status : model->status;
    return 0;
}

int attr_get_bar_status(Model *model, int, int, int, const int *, void *out) {
    // 1 is the answer when no barrier status is recorded. SolutionInfo comes first if its value is
    // above 0; the vectors count only above 1, so a 0 or 1 there leads to the same default.
    int status = 1;
    if (model->solution_info != nullptr && model->solution_info->bar_status > 0)
        status = model->solution_info->bar_status;
    else if (model->solution_vectors != nullptr && model->solution_vectors->status > 1)
        status = model->solution_vectors->status;
    *static_cast<int *>(out) = status;
    return 0;
}

int attr_get_concurrent_win_method(Model *model, int, int, int, const int *, void *out) {
    // Without a SolutionInfo the read still succeeds and gives -1, unlike
    // attr_get_concurrent_winner, which returns an error when there is no winner.
    const SolutionInfo *info = model->solution_info;
    *static_cast<int *>(out) = info != nullptr ? info->concurrent_win_method : -1;
    return 0;
}

int attr_get_concurrent_winner(Model *model, int, int, int, const int *, void *out) {
    const MipResult *result = model->mip_result;
    // A negative state means that no winner was recorded. On this path *out is left untouched.
    if (result == nullptr || result->extra_states[MIP_RESULT_STATE_WINNER] < 0)
        return ERR_DATA_NOT_AVAILABLE;
    *static_cast<int *>(out) = result->extra_states[MIP_RESULT_STATE_WINNER];
    return 0;
}

int attr_get_sol_count(Model *model, int, int, int, const int *, void *out) {
    // Set to 0 first so that each early return leaves a defined count; the read itself succeeds in
    // all cases.
    int *value = static_cast<int *>(out);
    *value = 0;
    if (model->data == nullptr) return 0;
    // A MIP result decides alone, even with a count of 0: the continuous records below are then
    // not consulted.
    if (model->mip_result != nullptr) {
        *value = model->mip_result->sol_count;
        return 0;
    }
    const SolutionVectors *vectors = model->solution_vectors;
    // has_primal also guards the later read of vectors->kind, which is reached only when vectors
    // is non-null.
    const bool has_primal = vectors != nullptr && vectors->x != nullptr;
    // An optimal continuous solve counts as one solution if a workspace or a primal vector holds
    // it. For other statuses a workspace is not enough: there must be an x, and either the status
    // is suboptimal or the vectors come from the nonlinear barrier.
    if (model->status == KSM_OPTIMAL) {
        *value = model->simplex != nullptr || has_primal ? 1 : 0;
    } else if (has_primal &&
               (model->status == KSM_SUBOPTIMAL || vectors->kind == VECTORS_NL_BARRIER)) {
        *value = 1;
    }
    return 0;
}

// Writes no value in any case. The handler only chooses the message that explains why there is no
// gap, and returns 10005 on all three paths.
int attr_get_mip_gap(Model *model, int, int, int, const int *, void *) {
    if (model->mip_result != nullptr) {
        const int32_t t = model->mip_result->status;
        // The status is given as number and name, since the reason for the missing gap lies in how
        // the search ended.
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1,
                        "MIPGap is not available: the MIP search ended with status %d (%s), "
                        "which has no gap",
                        int(t), status_name(t, nullptr));
    } else if (model->status != KSM_LOADED || model->solution_vectors != nullptr) {
        // Solution vectors count as a result even while the status is still KSM_LOADED.
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1,
                        "MIPGap is not available: the last optimization solved a continuous "
                        "model, which has no gap");
    } else {
        // Reached only with status KSM_LOADED, no solution vectors and no MIP result.
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1,
                        "MIPGap is not available: the model has no optimization result since "
                        "it was loaded or changed");
    }
    return ERR_DATA_NOT_AVAILABLE;
}

int attr_get_first_sol_node(Model *model, int, int, int, const int *, void *out) {
    // Without a MIP result the value is MODEL_INFINITY and the read succeeds, so callers cannot
    // tell this case by the return code.
    const bool known = model->data != nullptr && model->mip_result != nullptr;
    *static_cast<double *>(out) = known ? model->mip_result->first_sol_node : MODEL_INFINITY;
    return 0;
}

// ---- Basis and norms ----

namespace {

// A stored basis that matches the model's current dimensions.
bool basis_record_matches(const Model *model) {
    const BasisRecord *basis = model->basis;
    // The total alone is not enough: a basis for 6 variables and 4 constraints has size 10, and so
    // does a model with 7 and 3. The constraint count seen when the basis was stored tells them
    // apart (4 against 3).
    return basis != nullptr && basis->size == num_vars(model) + num_constrs(model) &&
           basis->num_constrs_seen == num_constrs(model);
}

bool basis_available(const Model *model) {
    if (model->data == nullptr) return false;
    // A basis held by the solver is enough by itself. The stored record is the fallback, and its
    // dimensions are compared before it is asked whether it is usable.
    if (simplex().solution_available(model, LP_SOLUTION_BASIS)) return true;
    return basis_record_matches(model) && basis_record_usable(model);
}

int get_norms(Model *model, int start, int count, const int *ind, void *out, int constr_flag) {
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // The kind is both the availability test (0 means no norms) and an argument of the read below,
    // so the norms are read as the kind that was found.
    const int kind = simplex().workspace_norms_kind(model->simplex);
    if (kind == 0) return ERR_DATA_NOT_AVAILABLE;
    // constr_flag selects the kind of object, and with it the length that -1 stands for.
    whole_range(constr_flag ? num_constrs(model) : num_vars(model), &start, &count, ind);
    // The counter is local and dropped on return: the call needs one, but the work is not reported
    // further.
    WorkCounter counter;
    work_counter_init(&counter, 0);
    return simplex().workspace_norms(model, start, count, ind, static_cast<double *>(out),
                                      constr_flag, kind, &counter);
}

}  // namespace

int attr_get_vbasis(Model *model, int, int start, int count, const int *ind, void *out) {
    // Tested first because a basis may come from the solver or from a matching stored record; the
    // calls below are made for either.
    if (!basis_available(model)) return ERR_DATA_NOT_AVAILABLE;
    // solution_basis can fill both halves of the basis; null marks the constraint half as not
    // wanted.
    if (count < 0 && ind == nullptr)
        return simplex().solution_basis(model, static_cast<int *>(out), nullptr);
    return simplex().workspace_vbasis(model, start, count, ind, static_cast<int *>(out));
}

int attr_get_cbasis(Model *model, int, int start, int count, const int *ind, void *out) {
    if (!basis_available(model)) return ERR_DATA_NOT_AVAILABLE;
    // The counterpart of attr_get_vbasis, with the null on the variable half.
    if (count < 0 && ind == nullptr)
        return simplex().solution_basis(model, nullptr, static_cast<int *>(out));
    return simplex().solution_cbasis(model, start, count, ind, static_cast<int *>(out));
}

int attr_set_vbasis(Model *model, int start, int count, const int *ind, const void *values) {
    const int *v = static_cast<const int *>(values);
    // A whole-array write goes through the call that takes both halves, with null for the half not
    // given. Parts go to the setter of one half, which receives range and list unresolved.
    if (count < 0 && ind == nullptr) return basis_set_arrays(model, v, nullptr);
    return basis_set_vbasis(model, start, count, ind, v);
}

int attr_set_cbasis(Model *model, int start, int count, const int *ind, const void *values) {
    const int *v = static_cast<const int *>(values);
    // Null now stands for the variable half; otherwise the same split as in attr_set_vbasis.
    if (count < 0 && ind == nullptr) return basis_set_arrays(model, nullptr, v);
    return basis_set_cbasis(model, start, count, ind, v);
}

int attr_get_vdual_norm(Model *model, int, int start, int count, const int *ind, void *out) {
    // The last argument is constr_flag: 0 for variables here, 1 for constraints in
    // attr_get_cdual_norm. Swapping them would also change the length used for a whole array.
    return get_norms(model, start, count, ind, out, 0);
}

int attr_get_cdual_norm(Model *model, int, int start, int count, const int *ind, void *out) {
    return get_norms(model, start, count, ind, out, 1);
}

int attr_set_vdual_norm(Model *model, int start, int count, const int *ind, const void *values) {
    // The closing 0 or 1 has the same meaning as in get_norms. A count of -1 is not resolved here
    // but passed on.
    return basis_dual_norms_set(model, start, count, ind, static_cast<const double *>(values), 0);
}

int attr_set_cdual_norm(Model *model, int start, int count, const int *ind, const void *values) {
    return basis_dual_norms_set(model, start, count, ind, static_cast<const double *>(values), 1);
}

// Gives the kind code that get_norms tests, so a value of 0 means that reading the norms returns
// 10005. The read itself succeeds even without model data.
int attr_get_has_dual_norm(Model *model, int, int, int, const int *, void *out) {
    *static_cast<int *>(out) =
        model->data != nullptr ? simplex().workspace_norms_kind(model->simplex) : 0;
    return 0;
}

int attr_get_kappa(Model *model, int, int, int, const int *, void *out) {
    WorkCounter counter;
    work_counter_init(&counter, 0);
    // Whether a basis exists is left to the hook, whose return code becomes the handler's. The
    // work counted is dropped with the local counter.
    return simplex().basis_kappa(model, static_cast<double *>(out), &counter);
}

int attr_get_kappa_exact(Model *model, int, int, int, const int *, void *out) {
    WorkCounter counter;
    work_counter_init(&counter, 0);
    return simplex().basis_kappa_exact(model, static_cast<double *>(out), &counter);
}

int attr_get_n2kappa(Model *model, int, int, int, const int *, void *out) {
    // Unlike the two handlers above, this call takes no work counter.
    return simplex().basis_n2kappa(model, static_cast<double *>(out));
}

// ---- Sensitivity ranges ----

namespace {

// One enum serves three helpers: SA_LOW and SA_UP belong to objective and right-hand side, the
// other four to bounds. A value from the wrong group would make a helper pass null for all its
// outputs, so nothing would be written.
enum SaOutput { SA_LOW, SA_UP, SA_LB_LOW, SA_LB_UP, SA_UB_LOW, SA_UB_UP };

int sa_objective(Model *model, int start, int count, const int *ind, void *out, SaOutput which) {
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    whole_range(num_vars(model), &start, &count, ind);
    double *values = static_cast<double *>(out);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    // Exactly one output is non-null for SA_LOW or SA_UP, which tells the solver which end of the
    // range is wanted.
    return simplex().sensitivity_obj(model, start, count, ind, which == SA_LOW ? values : nullptr,
                                  which == SA_UP ? values : nullptr, &counter);
}

int sa_bound(Model *model, int start, int count, const int *ind, void *out, SaOutput which) {
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    whole_range(num_vars(model), &start, &count, ind);
    double *values = static_cast<double *>(out);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    // The four outputs are the low and high ends for the lower bound, then for the upper bound.
    // The order must match the hook's parameters: they share one type, so a swap would still
    // compile.
    return simplex().sensitivity_bound(model, start, count, ind,
                                    which == SA_LB_LOW ? values : nullptr,
                                    which == SA_LB_UP ? values : nullptr,
                                    which == SA_UB_LOW ? values : nullptr,
                                    which == SA_UB_UP ? values : nullptr, &counter);
}

int sa_rhs(Model *model, int start, int count, const int *ind, void *out, SaOutput which) {
    if (model->data == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // Right-hand sides belong to constraints, so -1 is resolved against their number and not
    // against the variables.
    whole_range(num_constrs(model), &start, &count, ind);
    double *values = static_cast<double *>(out);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    return simplex().sensitivity_rhs(model, start, count, ind, which == SA_LOW ? values : nullptr,
                                  which == SA_UP ? values : nullptr, &counter);
}

}  // namespace

int attr_get_sa_obj_low(Model *model, int, int start, int count, const int *ind, void *out) {
    // Low and up ends are separate attributes, and no result is kept between them: reading both
    // starts two sensitivity calls.
    return sa_objective(model, start, count, ind, out, SA_LOW);
}
int attr_get_sa_obj_up(Model *model, int, int start, int count, const int *ind, void *out) {
    return sa_objective(model, start, count, ind, out, SA_UP);
}
int attr_get_sa_lb_low(Model *model, int, int start, int count, const int *ind, void *out) {
    return sa_bound(model, start, count, ind, out, SA_LB_LOW);
}
int attr_get_sa_lb_up(Model *model, int, int start, int count, const int *ind, void *out) {
    return sa_bound(model, start, count, ind, out, SA_LB_UP);
}
int attr_get_sa_ub_low(Model *model, int, int start, int count, const int *ind, void *out) {
    return sa_bound(model, start, count, ind, out, SA_UB_LOW);
}
int attr_get_sa_ub_up(Model *model, int, int start, int count, const int *ind, void *out) {
    return sa_bound(model, start, count, ind, out, SA_UB_UP);
}
int attr_get_sa_rhs_low(Model *model, int, int start, int count, const int *ind, void *out) {
    return sa_rhs(model, start, count, ind, out, SA_LOW);
}
int attr_get_sa_rhs_up(Model *model, int, int start, int count, const int *ind, void *out) {
    return sa_rhs(model, start, count, ind, out, SA_UP);
}

// ---- Certificates ----

namespace {

// Every certificate needs a simplex workspace, a model that is not a QP,
// the given status and a SolutionInfo.
bool certificate_ready(const Model *model, int status) {
    // The null test of data comes before model_is_qp looks at the model. SolutionInfo is required
    // because the Farkas and ray handlers keep their results there and use it without a further
    // test.
    return model->data != nullptr && model->simplex != nullptr && !model_is_qp(model) &&
           model->status == status && model->solution_info != nullptr;
}

}  // namespace

int attr_get_infeas_var(Model *model, int, int, int, const int *, void *out) {
    if (!certificate_ready(model, KSM_INFEASIBLE)) return ERR_DATA_NOT_AVAILABLE;
    SimplexWorkspaceState state;
    simplex().workspace_state(model->simplex, &state);
    // The variable recorded directly takes precedence, with the one recorded through a row as
    // fallback. Values -1 and 7 give 7; if both are negative, no variable is known and the result
    // is 10005.
    const int32_t var = state.infeasible_var >= 0 ? state.infeasible_var : state.infeasible_row_var;
    if (var < 0) return ERR_DATA_NOT_AVAILABLE;
    *static_cast<int *>(out) = var;
    return 0;
}

int attr_get_unbd_var(Model *model, int, int, int, const int *, void *out) {
    if (!certificate_ready(model, KSM_UNBOUNDED)) return ERR_DATA_NOT_AVAILABLE;
    SimplexWorkspaceState state;
    simplex().workspace_state(model->simplex, &state);
    // A negative index means that none was recorded; there is no second field to fall back on as
    // in attr_get_infeas_var.
    if (state.unbounded_var < 0) return ERR_DATA_NOT_AVAILABLE;
    *static_cast<int *>(out) = state.unbounded_var;
    return 0;
}

int attr_get_farkas_proof(Model *model, int, int, int, const int *, void *out) {
    if (!certificate_ready(model, KSM_INFEASIBLE)) return ERR_DATA_NOT_AVAILABLE;
    SolutionInfo *info = model->solution_info;
    int rc = 0;
    // 0.0 marks a proof value not computed yet, so later reads reuse the stored one. A proof that
    // comes out as exactly 0 is computed again on each read.
    if (info->farkas_proof == 0.0) {
        double proof = 0.0;
        rc = simplex().farkas_proof(model, &proof);
        // Stored only on success. After a failure the field stays 0.0, which is what *out receives
        // along with the error, and the next read tries again.
        if (rc == 0) info->farkas_proof = proof;
    }
    *static_cast<double *>(out) = info->farkas_proof;
    return rc;
}

int attr_get_farkas_dual(Model *model, int, int start, int count, const int *ind, void *out) {
    if (!certificate_ready(model, KSM_INFEASIBLE)) return ERR_DATA_NOT_AVAILABLE;
    const int m = num_constrs(model);
    whole_range(m, &start, &count, ind);
    // Checked before the certificate is computed, so a bad request fails without starting that
    // work.
    KSM_TRY(check_range(m, start, count, ind));
    SolutionInfo *info = model->solution_info;
    // Computed on the first read and kept in SolutionInfo as a full array of m entries; later
    // reads of any range or list only copy from it.
    if (info->farkas_dual == nullptr) {
        KSM_TRY(simplex().farkas_dual(model, m, &info->farkas_dual));
    }
    return copy_cached(info->farkas_dual, m, start, count, ind, static_cast<double *>(out));
}

int attr_get_unbd_ray(Model *model, int, int start, int count, const int *ind, void *out) {
    if (!certificate_ready(model, KSM_UNBOUNDED)) return ERR_DATA_NOT_AVAILABLE;
    SimplexWorkspaceState state;
    simplex().workspace_state(model->simplex, &state);
    // Even with status KSM_UNBOUNDED, a workspace that records an infeasible variable gives no
    // ray.
    if (state.infeasible_var >= 0) return ERR_DATA_NOT_AVAILABLE;
    const int n = num_vars(model);
    whole_range(n, &start, &count, ind);
    KSM_TRY(check_range(n, start, count, ind));
    SolutionInfo *info = model->solution_info;
    // Cached like the Farkas dual, but with one entry per variable.
    if (info->unbd_ray == nullptr) {
        KSM_TRY(simplex().unbounded_ray(model, n, &info->unbd_ray));
    }
    return copy_cached(info->unbd_ray, n, start, count, ind, static_cast<double *>(out));
}

// ---- IIS membership ----

namespace {

// The order is part of the code: iis_membership derives the position in its sizes table from the
// numeric value, so a new kind must be placed in step with that table.
enum IisKind {
    IIS_VAR_LB,
    IIS_VAR_UB,
    IIS_CONSTR,
    IIS_SOS,
    IIS_QCONSTR,
    IIS_GENCONSTR,
    IIS_NLCONSTR,
};

const IisResult *iis_record(const Model *model) {
    const IisResult *iis = model->iis_result;
    // The status is tested too, so a record still attached to a model whose status is no longer
    // infeasible is not served.
    if (model->data == nullptr || model->status != KSM_INFEASIBLE || iis == nullptr ||
        iis->membership == nullptr)
        return nullptr;
    return iis;
}

int iis_membership(Model *model, int start, int count, const int *ind, void *out, IisKind kind) {
    const IisResult *iis = iis_record(model);
    if (iis == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // These kinds are answered only for a model that counts as MIP-like. Otherwise the result is
    // 10005, even for an empty request.
    if ((kind == IIS_SOS || kind == IIS_GENCONSTR || kind == IIS_NLCONSTR) &&
        !model_is_mip_like(model))
        return ERR_DATA_NOT_AVAILABLE;
    if (kind == IIS_QCONSTR && !model_is_qcp(model)) return ERR_DATA_NOT_AVAILABLE;
    const ModelData *d = model->data;
    // Positions in the membership order: variables, linear constraints, SOS,
    // quadratic, general and nonlinear constraints.
    const int64_t sizes[] = {d->num_vars,      d->num_constrs,      d->num_sos,
                             d->num_qconstrs,  d->num_gen_constrs,  d->num_nl_constrs};
    // Both bound kinds share group 0, the variables, so later kinds move down by one: IIS_CONSTR
    // is 2 and gives group 1, IIS_QCONSTR is 4 and gives group 3.
    const int group = kind <= IIS_VAR_UB ? 0 : int(kind) - 1;
    int64_t offset = 0;
    // Sums the groups in front. With 4 variables, 3 linear constraints and 1 SOS, the quadratic
    // constraints start at 8.
    for (int g = 0; g < group; g++) offset += sizes[g];
    const int n = static_cast<int>(sizes[group]);
    // The offsets come from the model's current sizes, the record from the time it was made. If
    // the group would reach past the recorded members, the answer is 10005 instead of a read
    // beyond the array.
    if (offset + n > iis->num_members) return ERR_DATA_NOT_AVAILABLE;
    whole_range(n, &start, &count, ind);
    KSM_TRY(check_range(n, start, count, ind));
    int *values = static_cast<int *>(out);
    for (int i = 0; i < count; i++) {
        // Request positions count within the group; the offset turns them into positions in the
        // membership array.
        const int32_t word = iis->membership[offset + (ind != nullptr ? ind[i] : start + i)];
        switch (kind) {
        // A variable's word carries two flags, 1 for the lower bound and 2 for the upper, so a
        // word of 3 answers 1 to both attributes. The comparison with 0 turns the masked 2 into 1.
        case IIS_VAR_LB: values[i] = (word & 1) != 0; break;
        case IIS_VAR_UB: values[i] = (word & 2) != 0; break;
        // For constraints the word is not split into bits: any non-zero value means membership.
        default: values[i] = word != 0; break;
        }
    }
    return 0;
}

}  // namespace

int attr_get_iis_lb(Model *model, int, int start, int count, const int *ind, void *out) {
    // This and the handlers below differ only in the kind, which selects the group and how its
    // words are read.
    return iis_membership(model, start, count, ind, out, IIS_VAR_LB);
}
int attr_get_iis_ub(Model *model, int, int start, int count, const int *ind, void *out) {
    return iis_membership(model, start, count, ind, out, IIS_VAR_UB);
}
int attr_get_iis_constr(Model *model, int, int start, int count, const int *ind, void *out) {
    return iis_membership(model, start, count, ind, out, IIS_CONSTR);
}
int attr_get_iis_sos(Model *model, int, int start, int count, const int *ind, void *out) {
    return iis_membership(model, start, count, ind, out, IIS_SOS);
}
int attr_get_iis_qconstr(Model *model, int, int start, int count, const int *ind, void *out) {
    return iis_membership(model, start, count, ind, out, IIS_QCONSTR);
}
int attr_get_iis_genconstr(Model *model, int, int start, int count, const int *ind, void *out) {
    return iis_membership(model, start, count, ind, out, IIS_GENCONSTR);
}
int attr_get_iis_nlconstr(Model *model, int, int start, int count, const int *ind, void *out) {
    return iis_membership(model, start, count, ind, out, IIS_NLCONSTR);
}

int attr_get_iis_minimal(Model *model, int, int, int, const int *, void *out) {
    // Uses the same conditions as the membership arrays. Without a usable record *out is set to 0
    // along with the error, so the return code must be read to tell this from a record whose flag
    // is 0.
    const IisResult *iis = iis_record(model);
    *static_cast<int *>(out) = iis != nullptr ? iis->minimal : 0;
    return iis != nullptr ? 0 : ERR_DATA_NOT_AVAILABLE;
}

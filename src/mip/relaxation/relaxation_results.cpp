// Reading relaxation results into the node, and installing node bases.
#include "mip/relaxation/relaxation_results.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/lp_infeasibility_proof.h"
#include "mip/relaxation/func_relaxation.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/relaxation/relaxation_classify.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_search_view.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/derived_models.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"
#include "simplex/node_resolve.h"

namespace {

// Memory kept on a node record is reserved through the search's relaxation environment, while
// scratch space and the value block of mip_lp_read_primal come from the environment of the model
// being read.
Env *node_env(const MipNode *node) {
    return relaxation_search_env(node->record->search);
}

// x, slack, reduced_costs and duals point into the single block owned by values, so they must be
// cleared together with it. The record's basis is separate and is not touched here.
void free_lp_arrays(NodeLpData *data) {
    data->values.reset();
    data->x = data->slack = data->reduced_costs = data->duals = nullptr;
    data->candidates.reset();
    data->violated_sos.reset();
    data->violated_bilinear.reset();
    data->violated_nlfunc.reset();
}

// row_basis points into the array owned by basis and would dangle if it outlived it. basis_rows
// stays while packed_basis still holds something, and becomes 0 only when neither form is left.
void free_basis(MipNodeRecord *record) {
    record->basis.reset();
    record->row_basis = nullptr;
    record->dual_norms.reset();
    if (record->packed_basis.empty()) record->basis_rows = 0;
}

// One allocation holds the four arrays in the order x (n), slack (m), reduced_costs (n), duals
// (m). With n = 3 and m = 2 the block has 11 doubles and the arrays start at 0, 3, 5 and 8. A
// block is reused when the row count matches, so a caller must keep n the same for one NodeLpData.
// A reused block keeps its old values; only a new one is zeroed.
int ensure_block(Env *env, NodeLpData *data, int32_t n, int32_t m) {
    if (data->values.empty() || data->row_count != m) {
        data->values.reset();
        KSM_TRY(data->values.reserve_zeroed(env, 2 * (static_cast<int64_t>(n) + m) + 1));
    }
    double *block = data->values.data();
    // The pointers are set on every call, also for a reused block, because
    // mip_read_relaxation_result sets reduced_costs and duals to null when a solve has no duals.
    data->x = block;
    data->slack = block + n;
    data->reduced_costs = block + n + m;
    data->duals = block + 2 * static_cast<int64_t>(n) + m;
    data->row_count = m;
    return 0;
}

// The dual norms the model publishes (HasDualNorm 2), those of the basic
// variables in order; none otherwise.
int read_model_norms(Env *env, MipNodeRecord *record, Model *lp) {
    int has = 0;
    // Missing norms are no error: the function then returns 0 and leaves dual_norms empty. The
    // attribute reads below follow the same rule, and only a failed reservation is passed on.
    if (KSMgetintattr(lp, "HasDualNorm", &has) != 0 || has != 2) return 0;
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    EnvArray<double> norms;
    KSM_TRY(norms.reserve(env, static_cast<int64_t>(n) + m + 1));
    if (n > 0 && KSMgetdblattrarray(lp, "VDualNorm", 0, n, norms.data()) != 0) return 0;
    if (m > 0 && KSMgetdblattrarray(lp, "CDualNorm", 0, m, norms.data() + n) != 0) return 0;
    KSM_TRY(record->dual_norms.reserve(env, m));
    int32_t count = 0;
    const int32_t *status = record->basis.data();
    // Column norms come first and row norms after them, the same layout as record->basis, so one
    // index serves both arrays. Statuses 0, -1, -1, 0 with n = m = 2 keep norms[0] and norms[3].
    // The basis must therefore have been read before this runs.
    for (int32_t k = 0; k < n + m && count < m; k++)
        if (status[k] == 0) record->dual_norms[count++] = norms[k];
    // A basis has one basic variable per row. With fewer found, the list would not line up with
    // the rows, so it is dropped whole.
    if (count != m) record->dual_norms.reset();
    return 0;
}

// Fills data->candidates as consecutive segments: fractional columns, SOS members, product-term
// columns, function-constraint columns. Each step gets the sum of the earlier counts as its
// offset, so the order of the steps and the stored counts must agree. data->x must already hold
// the point.
int read_candidates(Model *lp, MipNode *node, WorkCounter *work) {
    MipNodeRecord *record = node->record;
    NodeLpData *data = record->lp_data;
    MipSearch *search = record->search;
    Model *model = search->header.model;
    Env *env = node_env(node);
    const int32_t n = lp->data->num_vars;
    EnvArray<char> types;
    KSM_TRY(types.reserve(env, n + 1));
    // The types come from the search model, because the relaxation has every column continuous and
    // would yield no fractional candidate.
    if (n > 0) KSM_TRY(KSMgetcharattrarray(model, "VType", 0, n, types.data()));
    KSM_TRY(data->candidates.reserve(env, n + 1));
    const double *lower = record->lower;
    const double *upper = record->upper;
    EnvArray<double> bounds;
    // A node without its own bound arrays is judged by the bounds the relaxation currently has.
    if (lower == nullptr || upper == nullptr) {
        KSM_TRY(bounds.reserve(env, 2 * static_cast<int64_t>(n) + 1));
        KSM_TRY(KSMgetdblattrarray(lp, "LB", 0, n, bounds.data()));
        KSM_TRY(KSMgetdblattrarray(lp, "UB", 0, n, bounds.data() + n));
        lower = bounds.data();
        upper = bounds.data() + n;
    }
    const double tol = model->env->pv.IntFeasTol;
    data->fractional_count = mip_fractional_candidates(n, types.data(), lower, upper, data->x,
                                                       tol, data->candidates.data(), work);
    int32_t sos_columns = 0;
    KSM_TRY(mip_sos_candidates(node, n, types.data(), lower, upper, data->fractional_count,
                               &sos_columns, work));
    data->sos_candidate_count = sos_columns;
    // The relaxation slack column at the value that makes the search
    // model's switched-off rows hold (its objective coefficient is 0).
    product_map_slack_value(search->parts.product_term_map, search, data->x);
    // Product-term rows and function constraints the point violates, with
    // their factor and argument columns as candidates.
    KSM_TRY(product_rows_list_violated(search, data->x, lower, upper, data,
                                       data->fractional_count + sos_columns, work));
    // With 4 fractional, 2 SOS and 3 product-term candidates, this segment starts at index 9.
    KSM_TRY(nlfunc_rows_list_violated(
        search, data->x, lower, upper, data,
        data->fractional_count + sos_columns + data->bilinear_candidate_count, work));
    work_counter_charge(work, 4.0 * (static_cast<double>(n) + lp->data->num_constrs));
    return 0;
}

}  // namespace

// Returns the node to the state before any relaxation result, keeping the NodeLpData object
// itself. The objectives go to -1e100, which is no bound at all in the minimizing frame they are
// stored in.
void mip_node_reset_lp_data(Env *, MipNode *node) {
    MipNodeRecord *record = node->record;
    NodeLpData *data = record->lp_data;
    if (data != nullptr) {
        free_lp_arrays(data);
        data->simplex_iterations = 0.0;
        data->barrier_iterations = 0.0;
        data->pdhg_iterations = 0.0;
        data->estimates_ready = 0;
        data->point_objective = -1e100;
    }
    record->basis.reset();
    record->row_basis = nullptr;
    if (record->packed_basis.empty()) record->basis_rows = 0;
    record->lp_objective = -1e100;
}

// Lists the columns that are not of type 'C', have a fractional value and lie strictly between
// their bounds. list needs room for n entries in the worst case; the return value is the number
// written, in increasing column order.
int32_t mip_fractional_candidates(int32_t n, const char *types, const double *lower,
                                  const double *upper, const double *x, double tol,
                                  int32_t *list, WorkCounter *work) {
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (types[j] == 'C') continue;
        const double v = x[j];
        // Adding tol before the floor makes one test cover both sides of an integer. With tol =
        // 1e-5, 2.999995 floors to 3 and leaves -5e-6, and 3.000005 leaves 5e-6, so both count as
        // integral; 2.4 leaves 0.4 and goes on.
        if (v - std::floor(v + tol) <= tol) continue;
        // A value at or outside a bound is not listed, so a fixed column never is. The negated
        // form also drops a NaN, which passes the test above.
        if (!(lower[j] < v && v < upper[j])) continue;
        list[count++] = j;
    }
    work_counter_charge(work, 5.0 * n);
    return count;
}

// Looks at each set's first and last nonzero member and, when they lie too far apart, appends the
// nonzero members of that span to the candidates from index listed on. It also fills violated_sos
// and may drop the node's basis, so the basis has to be read before this is called.
int mip_sos_candidates(MipNode *node, int32_t n, const char *types, const double *lower,
                       const double *upper, int32_t listed, int32_t *added, WorkCounter *work) {
    *added = 0;
    MipNodeRecord *record = node->record;
    NodeLpData *data = record->lp_data;
    MipSearch *search = record->search;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    // The count is cleared before the early return, so that a model without SOS does not keep the
    // count of an earlier solve.
    data->violated_sos_count = 0;
    if (d->num_sos <= 0) return 0;
    Env *env = node_env(node);
    const double tol = model->env->pv.IntFeasTol;
    const double *x = data->x;
    // A continuous member is a candidate of its own; an integer one is
    // listed when fractional, as a fractional candidate.
    const char *flagged =
        search->copies.sos_continuous.empty() ? nullptr : search->copies.sos_continuous.data();
    // A column may belong to several sets; the flags are shared by all of them so that it is
    // listed once.
    EnvArray<char> seen;
    KSM_TRY(seen.reserve_zeroed(env, n + 1));
    KSM_TRY(data->violated_sos.reserve(env, d->num_sos));
    int32_t *list = data->candidates.data();
    bool drop_basis = false;
    for (int32_t s = 0; s < d->num_sos; s++) {
        const int32_t beg = d->sos.beg[s], end = d->sos.beg[s + 1];
        int32_t first = -1, last = -1;
        for (int32_t e = beg; e < end; e++) {
            const int32_t j = d->sos.ind[e];
            if (j >= n || !(std::fabs(x[j]) > tol)) continue;
            if (first < 0) first = e;
            last = e;
        }
        // The span is measured in positions within the set: type 2 allows two neighbours, the
        // other type a single nonzero. Nonzeros at positions 2 and 3 satisfy a type 2 set (3 - 2 =
        // 1) but not a type 1 set; at 2 and 4 they break both.
        const int32_t allowed = d->sos.type[s] == 2 ? 1 : 0;
        if (first >= 0 && last - first > allowed) {
            for (int32_t e = first; e <= last; e++) {
                const int32_t j = d->sos.ind[e];
                // Members at zero between the first and last nonzero are passed over, as are
                // columns beyond the relaxation's count.
                if (j >= n || !(std::fabs(x[j]) > tol) || seen[j]) continue;
                const bool member = flagged != nullptr ? flagged[j] != 0 : types[j] == 'C';
                if (!member) continue;
                seen[j] = 1;
                list[listed + (*added)++] = j;
                if (x[j] <= lower[j] + tol || x[j] >= upper[j] - tol) drop_basis = true;
            }
        }
        // Whether the set counts as violated is decided by this measure and not by the span test
        // above, so the two lists are filled independently of each other.
        if (solution_sos_violation(model, x, nullptr, nullptr, s) > tol)
            data->violated_sos[data->violated_sos_count++] = s;
    }
    // A listed member at or beyond one of its node bounds drops the node's
    // basis.
    if (drop_basis) free_basis(record);
    work_counter_charge(work, 5.0 * d->num_sos + (d->sos.beg[d->num_sos] - d->sos.beg[0]));
    return 0;
}

// Reads the point and the row slacks into the node's block. x has to be read first, because the
// slacks of excluded rows are recomputed at it and overwrite what the solver reported for them.
int mip_lp_read_primal(Model *search_model, Model *lp, NodeLpData *data) {
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    KSM_TRY(ensure_block(lp->env, data, n, m));
    if (n > 0) KSM_TRY(KSMgetdblattrarray(lp, "X", 0, n, data->x));
    if (m > 0) KSM_TRY(KSMgetdblattrarray(lp, "Slack", 0, m, data->slack));
    // The solver saw the excluded rows as empty: their slacks come from
    // the rows themselves.
    return mip_lp_excluded_slacks(search_model, lp, data->x, data->slack, nullptr);
}

// Stores column statuses followed by row statuses in one array, and the dual norms of the basic
// variables when they can be had. A solve that leaves no basis is a success here: the record then
// has an empty basis and a null row_basis, which is what callers must test.
int mip_lp_read_basis_norms(Env *search_env, MipNodeRecord *record, Model *lp,
                            WorkCounter *work) {
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    if (record->basis.empty() || record->basis_rows != m) {
        record->basis.reset();
        KSM_TRY(record->basis.reserve(search_env, static_cast<int64_t>(n) + m + 1));
    }
    int32_t *status = record->basis.data();
    int rc = n > 0 ? KSMgetintattrarray(lp, "VBasis", 0, n, status) : 0;
    if (rc == 0 && m > 0) rc = KSMgetintattrarray(lp, "CBasis", 0, m, status + n);
    // Either read may fail after part of the array has been overwritten, so the whole basis goes,
    // together with the norms that belonged to it.
    if (rc != 0) {
        free_basis(record);
        return rc == ERR_DATA_NOT_AVAILABLE ? 0 : rc;
    }
    // Set only now that both parts are valid; basis_rows records the row count for which the
    // statuses hold.
    record->row_basis = status + n;
    record->basis_rows = m;
    record->dual_norms.reset();
    if (m > 0) {
        KSM_TRY(record->dual_norms.reserve(search_env, m));
        // The weights still held by the simplex workspace are preferred. If they cannot be had,
        // the buffer may be partly written, so it is released before the model's published norms
        // are tried.
        if (lp_kept_basic_weights(lp, record->dual_norms.data()) != 0) {
            record->dual_norms.reset();
            KSM_TRY(read_model_norms(search_env, record, lp));
        }
    }
    work_counter_charge(work, 3.0 * (static_cast<double>(n) + m));
    return 0;
}

namespace {

// The bound the duals of lp's solution prove whatever their tolerances:
// the row duals of the wrong sign are taken as 0, the reduced costs
// follow, and every column contributes its reduced cost at the bound that
// is worse for the objective.  A dual feasible within the optimality
// tolerance only (a row dual of 1e-7 of the wrong sign on a row whose
// right-hand side is 1e10) can put the plain objective far above the
// optimum; this bound holds.  *found is false when the duals cannot be
// read, the objective or rows are not linear, or a reduced cost of the
// wrong sign meets an infinite bound.  In lp's own sense.
int safe_dual_bound(Model *lp, double *bound, bool *found) {
    *found = false;
    const ModelData *d = lp->data;
    // The bound rests on linear duality: constant + sum of y_i * rhs_i + sum of r_j * (bound of
    // x_j). Quadratic terms would add parts this sum does not have.
    if (d == nullptr || d->num_qnzs > 0 || d->num_qconstrs > 0 || d->num_sos > 0) return 0;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (n <= 0) return 0;
    Env *env = lp->env;
    const double sense = d->model_sense < 0 ? -1.0 : 1.0;
    EnvArray<double> pi, shift, rc, lb, ub, rhs, val;
    EnvArray<char> row_sense;
    EnvArray<size_t> beg;
    EnvArray<int> ind;
    KSM_TRY(rc.reserve(env, n));
    int got = KSMgetdblattrarray(lp, "RC", 0, n, rc.data());
    // A solve without duals ends with *found false and no error, so the caller keeps the plain
    // objective.
    if (got == ERR_DATA_NOT_AVAILABLE) return 0;
    KSM_TRY(got);
    KSM_TRY(lb.reserve(env, n));
    KSM_TRY(ub.reserve(env, n));
    KSM_TRY(KSMgetdblattrarray(lp, "LB", 0, n, lb.data()));
    KSM_TRY(KSMgetdblattrarray(lp, "UB", 0, n, ub.data()));
    double objcon = 0.0;
    KSM_TRY(KSMgetdblattr(lp, "ObjCon", &objcon));
    // In the minimizing frame: duals and reduced costs times the sense.
    double total = sense * objcon;
    bool shifted = false;
    if (m > 0) {
        KSM_TRY(pi.reserve(env, m));
        KSM_TRY(shift.reserve(env, m));
        KSM_TRY(rhs.reserve(env, m));
        KSM_TRY(row_sense.reserve(env, m));
        got = KSMgetdblattrarray(lp, "Pi", 0, m, pi.data());
        if (got == ERR_DATA_NOT_AVAILABLE) return 0;
        KSM_TRY(got);
        KSM_TRY(KSMgetdblattrarray(lp, "RHS", 0, m, rhs.data()));
        KSM_TRY(KSMgetcharattrarray(lp, "Sense", 0, m, row_sense.data()));
        for (int32_t i = 0; i < m; i++) {
            const double y = sense * pi[i];
            // In the minimizing frame a '<' row has a dual of at most 0 and a '>' row one of at
            // least 0; an '=' row may have either sign and is kept as it is.
            double kept = y;
            if (row_sense[i] == '<') kept = std::min(y, 0.0);
            else if (row_sense[i] == '>') kept = std::max(y, 0.0);
            // The removed part is remembered because the reduced costs must absorb it. For a '<'
            // row with rhs 1e10 and y = 1e-7, kept is 0 and the 1000 it would have added never
            // enters total; a column with coefficient 1 in that row gets 1e-7 added to its reduced
            // cost instead.
            shift[i] = y - kept;
            if (shift[i] != 0.0) shifted = true;
            total += kept * rhs[i];
        }
    }
    // The columns of the matrix are fetched only when some dual was changed; otherwise the
    // solver's reduced costs already fit the duals.
    if (shifted) {
        // r' = c - A'y' = r + A'(y - y').
        int64_t nz = 0;
        {
            int count = 0;
            KSM_TRY(KSMgetintattr(lp, "NumNZs", &count));
            nz = count;
        }
        KSM_TRY(beg.reserve(env, int64_t(n) + 1));
        KSM_TRY(ind.reserve(env, nz + 1));
        KSM_TRY(val.reserve(env, nz + 1));
        size_t got_nz = 0;
        KSM_TRY(KSMXgetvars(lp, &got_nz, beg.data(), ind.data(), val.data(), 0, n));
        // The call is given n starts to fill, so the end of the last column is set here for the
        // beg[j + 1] of the loop.
        beg[n] = got_nz;
        for (int32_t j = 0; j < n; j++) {
            double r = sense * rc[j];
            for (size_t e = beg[j]; e < beg[j + 1]; e++) r += val[e] * shift[ind[e]];
            rc[j] = r;
        }
    } else {
        for (int32_t j = 0; j < n; j++) rc[j] = sense * rc[j];
    }
    for (int32_t j = 0; j < n; j++) {
        const double r = rc[j];
        // Skipping zeros keeps a free column with zero reduced cost from failing the bound test
        // below.
        if (r == 0.0) continue;
        // Over the column's range r * x is smallest at the lower bound for r > 0 and at the upper
        // bound for r < 0. With r = 2 on [1, 5] the column adds 2, with r = -2 it adds -10.
        const double at = r > 0.0 ? lb[j] : ub[j];
        // A bound of 1e30 or more counts as infinite; the column's term then has no finite minimum
        // and the duals prove nothing.
        if (!(std::fabs(at) < 1e30)) return 0;
        total += r * at;
    }
    if (!std::isfinite(total)) return 0;
    *bound = sense * total;
    *found = true;
    return 0;
}

}  // namespace

// Starts from the point's objective and only ever weakens it: the result moves down when
// minimizing and up when maximizing. All values are in lp's own sense; the caller turns the sign.
int mip_lp_proven_objective(Model *lp, double point_objective, double *proven) {
    *proven = point_objective;
    const bool maximize = lp->data->model_sense < 0;
    double safe = 0.0;
    bool found = false;
    KSM_TRY(safe_dual_bound(lp, &safe, &found));
    // Only a bound clearly below the objective is taken: within rounding
    // the objective stands, so that solves whose duals hold their signs
    // keep their own value.
    const double slack = 1e-9 * std::max(1.0, std::fabs(point_objective));
    if (found && (maximize ? safe > point_objective + slack : safe < point_objective - slack))
        *proven = safe;
    double bound = 0.0;
    const int rc = KSMgetdblattr(lp, "ObjBound", &bound);
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    KSM_TRY(rc);
    // An infinite or NaN ObjBound carries no information and must not replace the value found so
    // far.
    if (!(std::fabs(bound) < 1e100)) return 0;
    *proven = maximize ? std::max(*proven, bound) : std::min(*proven, bound);
    return 0;
}

// Copies a solved relaxation into the node: objectives, point, slacks, duals, basis and
// candidates. On an error the value arrays and the basis are freed, so that no half-read result
// stays behind.
int mip_read_relaxation_result(Model *lp, MipNode *node, WorkCounter *work) {
    MipNodeRecord *record = node->record;
    NodeLpData *data = record->lp_data;
    MipSearch *search = record->search;
    Env *env = node_env(node);
    double obj = 0.0, proven = 0.0;
    int rc = 0;
    KSM_TRY_GOTO(KSMgetdblattr(lp, "ObjVal", &obj));
    KSM_TRY_GOTO(mip_lp_proven_objective(lp, obj, &proven));
    // Node objectives are kept in the minimizing frame, so a maximizing relaxation with value 12
    // stores -12. lp_objective is the bound that may prune, point_objective the value of the point
    // itself.
    record->lp_objective = lp->data->model_sense < 0 ? -proven : proven;
    data->point_objective = lp->data->model_sense < 0 ? -obj : obj;
    data->estimates_ready = 0;
    KSM_TRY_GOTO(mip_lp_read_primal(search->header.model, lp, data));
    {
        const int32_t n = lp->data->num_vars;
        const int32_t m = lp->data->num_constrs;
        int got = n > 0 ? KSMgetdblattrarray(lp, "RC", 0, n, data->reduced_costs) : 0;
        if (got == 0 && m > 0) got = KSMgetdblattrarray(lp, "Pi", 0, m, data->duals);
        // Duals may be missing after a solve that still gave a point. Null pointers tell later
        // readers so; the memory stays in the block.
        if (got == ERR_DATA_NOT_AVAILABLE) {
            data->reduced_costs = nullptr;
            data->duals = nullptr;
        } else {
            KSM_TRY_GOTO(got);
        }
    }
    // The basis goes in before the candidates, since the SOS step of read_candidates may decide to
    // drop it. The other way round, the dropped basis would come back.
    KSM_TRY_GOTO(mip_lp_read_basis_norms(env, record, lp, work));
    KSM_TRY_GOTO(read_candidates(lp, node, work));
    return 0;
cleanup:
    free_lp_arrays(data);
    free_basis(record);
    return rc;
}

// On an unbounded relaxation data->x receives the ray, a direction and not a point. Other statuses
// and quadratic models leave the data as it is.
int mip_lp_read_unbounded_ray(Model *lp, NodeLpData *data) {
    if (lp->status != KSM_UNBOUNDED || model_is_qp(lp) || model_is_pure_qcp(lp)) return 0;
    const int32_t n = lp->data->num_vars;
    KSM_TRY(ensure_block(lp->env, data, n, lp->data->num_constrs));
    if (n == 0) return 0;
    const int rc = KSMgetdblattrarray(lp, "UnbdRay", 0, n, data->x);
    if (rc == 0) return 0;
    // A failed read may have written part of the array, so it is zeroed; a missing ray is then
    // reported as success with a zero direction.
    for (int32_t j = 0; j < n; j++) data->x[j] = 0.0;
    return rc == ERR_DATA_NOT_AVAILABLE ? 0 : rc;
}

// Derives a row from an infeasible relaxation that excludes the node, and stores it when it holds
// in the whole tree. proof_length is -1 until every test has passed, so readers can rely on it to
// tell whether there is a proof.
int mip_node_infeasibility_proof(NodeRelaxation *relaxation, MipNode *node, WorkCounter *work) {
    NodeLpData *data = node->record->lp_data;
    data->proof_values.reset();
    data->proof_work.reset();
    data->proof_length = -1;
    MipSearch *search = relaxation->search;
    Model *lp = relaxation->lp_model;
    if (search == nullptr || lp == nullptr || search->header.infproof_level == 0) return 0;
    if (model_is_qp(lp) || model_is_pure_qcp(lp)) return 0;
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    // The n column coefficients come first and the m row multipliers after them; the rank test
    // below reads the multipliers at n + i.
    KSM_TRY(data->proof_values.reserve_zeroed(relaxation_search_env(search),
                                              static_cast<int64_t>(n) + m + 1));
    LpProofRow proof;
    proof.row = data->proof_values.data();
    KSM_TRY(lp_infeasibility_proof_row(lp, search, relaxation, nullptr, 2, 1e-10, &proof, work));
    const double sign = proof.sign, rhs = proof.rhs, efficacy = proof.efficacy;
    const int32_t tag = proof.tag;
    const int status = proof.status;
    if (status != 0) {
        data->proof_values.reset();
        return 0;
    }
    // A row of the relaxation that is neither a model row nor a pooled cut
    // may hold at this node only: a proof that leans on one is no row of
    // the whole tree.
    if (m > 0) {
        EnvArray<int32_t> ranks;
        KSM_TRY(ranks.reserve(relaxation_search_env(search), m));
        KSM_TRY(proof_lp_row_ranks(search, lp, ranks.data(), work));
        for (int32_t i = 0; i < m; i++) {
            // A negative rank marks a row that is neither kind. It spoils the proof only when its
            // multiplier exceeds 1e-10 in size, since otherwise the proof does not lean on it.
            if (ranks[i] >= 0 || std::fabs(data->proof_values[n + i]) <= 1e-10) continue;
            data->proof_values.reset();
            return 0;
        }
    }
    // The proof holds in the whole tree: its consequences for the
    // search's bounds are taken at once.
    KSM_TRY(propagate_infeasibility_proof(search, node, n, data->proof_values.data(), sign, rhs,
                                          nullptr, work));
    data->proof_length = n;
    data->proof_scale = sign < 0.0 ? -1 : 1;
    data->proof_rhs = rhs;
    data->proof_aux = efficacy;
    data->proof_tag = tag;
    data->row_count = m;
    return 0;
}

// After a solve stopped by the cutoff, keeps the reduced costs (n) and then the row duals (m) in
// proof_values, in lp's own sense. No proof row is formed here and proof_length is not set.
int mip_node_cutoff_duals(NodeRelaxation *relaxation, MipNodeRecord *record) {
    Model *lp = relaxation->lp_model;
    NodeLpData *data = record->lp_data;
    MipSearch *search = relaxation->search;
    if (lp->status != KSM_CUTOFF || search->settings.strategy.infproof_level <= 0) return 0;
    if (model_is_qp(lp) || model_is_pure_qcp(lp)) return 0;
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    Env *env = relaxation_search_env(search);
    data->proof_values.reset();
    KSM_TRY(data->proof_values.reserve(env, static_cast<int64_t>(n) + m + 1));
    int rc = n > 0 ? KSMgetdblattrarray(lp, "RC", 0, n, data->proof_values.data()) : 0;
    if (rc == 0 && m > 0) rc = KSMgetdblattrarray(lp, "Pi", 0, m, data->proof_values.data() + n);
    if (rc != 0) {
        data->proof_values.reset();
        return rc == ERR_DATA_NOT_AVAILABLE ? 0 : rc;
    }
    data->row_count = m;
    return 0;
}

int lp_install_basis_with_norms(Model *lp, int32_t rows, const int32_t *col_status,
                                const int32_t *row_status, const double *norms,
                                WorkCounter *work) {
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    // The statuses are read by position, so a basis saved with another number of rows, for example
    // before cuts were added, is refused.
    if (rows != m) return ERR_INVALID_ARGUMENT;
    work_counter_charge(work, 3.0 * (static_cast<double>(n) + m));
    const int rc = lp_kept_install_basis(lp, col_status, row_status, norms, work);
    if (rc != ERR_DATA_NOT_AVAILABLE) return rc;
    // No kept workspace: the basis goes to the model, from which the next
    // solve starts; the norms are computed afresh.
    if (n > 0) KSM_TRY(KSMsetintattrarray(lp, "VBasis", 0, n, const_cast<int32_t *>(col_status)));
    if (m > 0) KSM_TRY(KSMsetintattrarray(lp, "CBasis", 0, m, const_cast<int32_t *>(row_status)));
    return KSMupdatemodel(lp);
}

// Copies the slacks of all relaxation rows, not of a selection. slacks needs room for row_count
// values and is left unwritten when the node has none.
void mip_node_product_row_slacks(const MipNode *node, double *slacks) {
    const NodeLpData *data = node->record->lp_data;
    if (data == nullptr || data->slack == nullptr) return;
    for (int32_t i = 0; i < data->row_count; i++) slacks[i] = data->slack[i];
}

// Rows added since the duals were taken start at 0 and surplus duals are ignored: 5 duals for 8
// rows leave the last three at 0, and for 3 rows only the first three are used.
int mip_lp_set_pdhg_start(const double *x, const double *duals, int32_t dual_count, Model *lp) {
    if (x == nullptr || lp == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    EnvArray<double> dual;
    KSM_TRY(dual.reserve_zeroed(lp->env, static_cast<int64_t>(m) + 1));
    const int32_t kept = duals == nullptr ? 0 : std::min(dual_count, m);
    for (int32_t i = 0; i < kept; i++) dual[i] = duals[i];
    if (n > 0) KSM_TRY(KSMsetdblattrarray(lp, "PStart", 0, n, const_cast<double *>(x)));
    if (m > 0) KSM_TRY(KSMsetdblattrarray(lp, "DStart", 0, m, dual.data()));
    return KSMupdatemodel(lp);
}

int mip_root_norel_trigger(MipNode *node, Model *, Timer *timers, WorkCounter *work) {
    MipSearch *search = node->record->search;
    // The mark that this step has been done is kept on the root search, so that all searches
    // linked to the same root share it.
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const Env *env = relaxation_search_env(search);
    const ParamValues &pv = env->pv;
    if (pv.KEST_PAR_NORELHEURSTAGE != 1) return 0;
    if (pv.NoRelHeurTime == 0 && pv.NoRelHeurWork == 0 && pv.NoRelHeurSolutions <= 0) return 0;
    if (pv.KEST_PAR_FEASHELPER < -1 || env->context.sub_solve_level != 0) return 0;
    if (root->heuristics.norel_done != 0 || node != search->root.root_node) return 0;
    // The NoRel heuristic runs here once its service exists; it finds
    // nothing yet.  The relaxation timer does not count its time.
    if (timers != nullptr) timer_stop(&timers[MIP_TIMER_NODE_LP], work);
    if (timers != nullptr) timer_start(&timers[MIP_TIMER_NODE_LP], work);
    root->heuristics.norel_done = 1;
    return 0;
}

// Takes over the result of a relaxation that is already solved; nothing is solved here. A status
// other than optimal is a success with *evaluated left at 0 and the status in lp_data, so callers
// must look at both.
int mip_node_evaluate_solved_lp(MipNode *node, NodeRelaxation *relaxation, int *evaluated,
                                WorkCounter *work) {
    if (evaluated == nullptr) return ERR_NULL_ARGUMENT;
    *evaluated = 0;
    if (node == nullptr || node->record == nullptr || relaxation == nullptr ||
        relaxation->lp_model == nullptr)
        return ERR_NULL_ARGUMENT;
    MipNodeRecord *record = node->record;
    MipSearch *search = record->search;
    Model *lp = relaxation->lp_model;
    Env *env = relaxation_search_env(search);
    KSM_TRY(mip_node_set_lifecycle(env, node, nullptr, NODE_LEVEL_READY));
    NodeLpData *data = record->lp_data;
    if (data == nullptr) return ERR_NULL_ARGUMENT;
    mip_node_reset_lp_data(env, node);
    KSM_TRY(mip_lp_read_status(lp, search, node, data, 1e101));
    // The counts are cleared before the status test, so that a node without an optimal result
    // shows no candidates from an earlier one.
    data->fractional_count = 0;
    data->sos_candidate_count = 0;
    data->bilinear_candidate_count = 0;
    data->nlfunc_candidate_count = 0;
    if (data->status != KSM_OPTIMAL) return 0;
    KSM_TRY(mip_read_relaxation_result(lp, node, work));
    // The node's bound never falls: with an inherited bound of 10 and a relaxation value of 9.5 it
    // stays at 10.
    record->lower_bound = std::max(record->lower_bound, record->lp_objective);
    KSM_TRY(mip_node_classify_lp_result(node, data, relaxation, work));
    *evaluated = 1;
    return 0;
}

// Solves a copy of the relaxation with the discrete columns fixed at the node's bounds and reads
// the result into the node. lp itself is not changed. When a precondition fails, it returns 0 with
// the node as it was.
int mip_solve_fixed_relaxation(Model *lp, MipNode *node, WorkCounter *work) {
    MipNodeRecord *record = node->record;
    MipSearch *search = record->search;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    // Only a node whose discrete choices are all made: the copy fixes them
    // and leaves a continuous problem.  Nodes of models with SOS,
    // product-term rows or function constraints are left alone, since the
    // tests that those hold by the bounds alone are not made here.
    if (d->num_sos > 0 || d->num_bilinear > 0 || d->num_func_constrs > 0 || d->num_nlfunc > 0 ||
        d->num_nl_constrs > 0)
        return 0;
    const int32_t n = d->num_vars;
    const char *vtype = d->lin.vtype;
    if (record->lower == nullptr || record->upper == nullptr) return 0;
    int32_t fixed_count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (vtype == nullptr || vtype[j] == 'C') continue;
        // The comparison is exact: a single discrete column with any room left ends the attempt.
        if (record->lower[j] != record->upper[j]) return 0;
        fixed_count++;
    }
    Model *copy = nullptr;
    int rc = 0;
    EnvArray<int32_t> rows;
    KSM_TRY(copy_model_simple(lp, nullptr, &copy));
    {
        Env *cenv = copy->env;
        // The copy must not report to the callbacks, as its solve is an inner step and not one of
        // the search's own.
        cenv->callbacks.callback = nullptr;
        cenv->callbacks.active_callback = nullptr;
        cenv->context.root_relaxation_sense = 0;
        cenv->context.careful_barrier = 1;
        // The copy is solved by the homogeneous barrier.
        RunSettings run = run_settings_keep();
        run.lp.bar_homogeneous = 1;
        run.lp.method = 2;
        run_settings_apply(cenv, &run, nullptr);
        mip_limit_lp_threads(search, copy);
        // The cut rows follow the search model's rows; all of them go.
        const int32_t m = copy->data->num_constrs;
        const int32_t base = d->num_constrs;
        // With 100 model rows and 104 rows in the copy, rows 100 to 103 are deleted. The slacks,
        // duals and basis read below then have the search model's row count, not that of lp.
        if (m > base) {
            KSM_TRY_GOTO(rows.reserve(cenv, m - base));
            for (int32_t i = base; i < m; i++) rows[i - base] = i;
            KSM_TRY_GOTO(KSMdelconstrs(copy, m - base, rows.data()));
        }
        // Testing fixed_count also protects vtype, which may be null: the count is then 0 and the
        // loop does not start. Continuous columns keep the bounds lp had.
        for (int32_t j = 0; j < n && fixed_count > 0; j++) {
            if (vtype[j] == 'C') continue;
            KSM_TRY_GOTO(KSMsetdblattrelement(copy, "LB", j, record->lower[j]));
            KSM_TRY_GOTO(KSMsetdblattrelement(copy, "UB", j, record->upper[j]));
        }
        KSM_TRY_GOTO(KSMupdatemodel(copy));
        rc = model_hooks()->driver.optimize_internal(copy, work);
        // A quadratic part the barrier cannot accept is treated as a numerical failure of this
        // solve, so that it reaches the node as a status and does not end the search with an
        // error.
        if (rc == ERR_Q_NOT_PSD) {
            copy->status = KSM_NUMERIC;
            rc = 0;
        }
        KSM_TRY_GOTO(rc);
        KSM_TRY_GOTO(mip_lp_read_status(copy, search, node, record->lp_data, 1e101));
        if (record->lp_data->status == KSM_OPTIMAL)
            KSM_TRY_GOTO(mip_read_relaxation_result(copy, node, work));
    }
cleanup:
    // Reached on success too. rows was reserved through the copy's environment, so it is released
    // before the copy is destroyed.
    rows.reset();
    model_destroy(&copy);
    return rc;
}

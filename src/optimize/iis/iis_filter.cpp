// The deletion filter of the continuous IIS.  In exact arithmetic the set
// read off a proof row of the dual simplex is irreducible: the nonbasic
// bounds and rows are independent, and the violated bound of the row's
// basic variable adds the one dependency among them, whose support is a
// circuit.  In floating point the set may hold more than that circuit
// (rounding left in the row, or a subset that the solves, with their
// tolerances, find infeasible already), so the set is tested element by
// element before it is called minimal.
//
// The tests run on one private LP that holds only the set: the variables
// with the bounds of the set (the others infinite), and each row of the set
// as an equation a x - t = 0 (a x + t = 0 for a '<' row) whose column t
// carries the row's right-hand side as a lower bound (both bounds for an
// equation).  Every element is then a bound of a column, and leaving one
// out is a bound change in the kept simplex workspace: each test continues
// from the basis of the last solve.
#include "optimize/iis/iis_filter.h"

#include <cstdint>

#include "kestrum_c.h"
#include "model/iis_result.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/solution_eval.h"
#include "optimize/iis/iis_continuous.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "simplex/node_resolve.h"

namespace {

constexpr double INF = 1e100;

enum FilterState : int8_t {
    FILTER_UNTESTED = 0,
    FILTER_LEFT_OUT = 1,  // the set stays infeasible without it
    FILTER_NEEDED = 2,    // the set is feasible without it
    FILTER_UNDECIDED = 3, // its test ended without a verdict
};

// One element of the set as a bound of a column of the test LP.
struct FilterElement {
    int32_t col;
    char side;        // 'L' lower, 'U' upper, 'B' both bounds (an equation)
    double lower;     // the bounds the element sets ('L' and 'B': lower,
    double upper;     // 'U' and 'B': upper)
    int64_t position; // its position in the model's element array
    int32_t bit;      // the bound bit of a variable's entry, 0 for a row
    int8_t state;
};

struct FilterLp {
    Model *lp = nullptr;
    EnvArray<FilterElement> elements;
    int32_t count = 0;
    // Scratch of one bound change: at most two entries per element.
    EnvArray<int32_t> cols;
    EnvArray<char> senses;
    EnvArray<double> values;
    EnvArray<int32_t> batch;   // elements changed together
    EnvArray<int32_t> members; // the test LP's element array of a proof
    double feas_tol = 0.0;     // FeasibilityTol of the user's environment
    ~FilterLp() { model_destroy(&lp); }
};

int read_model_data(Model *model, EnvArray<double> *lb, EnvArray<double> *ub,
                    EnvArray<double> *rhs, EnvArray<char> *sense) {
    Env *env = model->env;
    const int32_t n = model->data->num_vars;
    const int32_t m = model->data->num_constrs;
    KSM_TRY(lb->reserve(env, n + 1));
    KSM_TRY(ub->reserve(env, n + 1));
    KSM_TRY(rhs->reserve(env, m + 1));
    KSM_TRY(sense->reserve(env, m + 1));
    if (n > 0) {
        KSM_TRY(KSMgetdblattrarray(model, "LB", 0, n, lb->data()));
        KSM_TRY(KSMgetdblattrarray(model, "UB", 0, n, ub->data()));
    }
    if (m > 0) {
        KSM_TRY(KSMgetdblattrarray(model, "RHS", 0, m, rhs->data()));
        KSM_TRY(KSMgetcharattrarray(model, "Sense", 0, m, sense->data()));
    }
    return 0;
}

// The rows of the set become equations with right-hand side 0, the other
// rows go, and the bounds outside the set become infinite.
int keep_set_rows_and_bounds(Model *lp, const int32_t *set, const EnvArray<double> &lb,
                             const EnvArray<double> &ub) {
    Env *env = lp->env;
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    EnvArray<double> lower, upper, zero;
    EnvArray<char> equal;
    EnvArray<int> gone;
    KSM_TRY(lower.reserve(env, n + 1));
    KSM_TRY(upper.reserve(env, n + 1));
    KSM_TRY(zero.reserve_zeroed(env, m + 1));
    KSM_TRY(equal.reserve(env, m + 1));
    KSM_TRY(gone.reserve(env, m + 1));
    for (int32_t j = 0; j < n; j++) {
        lower[j] = (set[j] & 1) != 0 ? lb[j] : -INF;
        upper[j] = (set[j] & 2) != 0 ? ub[j] : INF;
    }
    int len = 0;
    for (int32_t i = 0; i < m; i++) {
        equal[i] = '=';
        if (set[n + i] == 0) gone[len++] = i;
    }
    if (n > 0) {
        KSM_TRY(KSMsetdblattrarray(lp, "LB", 0, n, lower.data()));
        KSM_TRY(KSMsetdblattrarray(lp, "UB", 0, n, upper.data()));
    }
    if (m > 0) {
        KSM_TRY(KSMsetdblattrarray(lp, "RHS", 0, m, zero.data()));
        KSM_TRY(KSMsetcharattrarray(lp, "Sense", 0, m, equal.data()));
    }
    if (len > 0) KSM_TRY(KSMdelconstrs(lp, len, gone.data()));
    return KSMupdatemodel(lp);
}

// Deletes the variables in no row of the set and without a bound in it;
// *kept receives the model index of each remaining column.
int drop_unused_columns(Model *lp, const int32_t *set, EnvArray<int32_t> *kept, int32_t *count) {
    Env *env = lp->env;
    const int32_t n = lp->data->num_vars;
    EnvArray<int> gone;
    KSM_TRY(gone.reserve(env, n + 1));
    KSM_TRY(kept->reserve(env, n + 1));
    const int32_t *len = lp->data->matrix.col_len;
    int dropped = 0;
    *count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (len[j] == 0 && (set[j] & 3) == 0) gone[dropped++] = j;
        else (*kept)[(*count)++] = j;
    }
    if (dropped == 0) return 0;
    KSM_TRY(KSMdelvars(lp, dropped, gone.data()));
    return KSMupdatemodel(lp);
}

// The activity column of every row of the set, after the kept variables.
int add_activity_columns(Model *lp, const EnvArray<double> &rhs, const EnvArray<char> &sense,
                         const EnvArray<int32_t> &rows, int32_t count) {
    if (count == 0) return 0;
    Env *env = lp->env;
    EnvArray<int> beg, ind;
    EnvArray<double> val, lower, upper;
    KSM_TRY(beg.reserve(env, count));
    KSM_TRY(ind.reserve(env, count));
    KSM_TRY(val.reserve(env, count));
    KSM_TRY(lower.reserve(env, count));
    KSM_TRY(upper.reserve(env, count));
    for (int32_t r = 0; r < count; r++) {
        const int32_t i = rows[r];
        beg[r] = r;
        ind[r] = r;
        // a x <= b as a x + t = 0 with t >= -b: every activity column has
        // a finite lower bound, which leaving out never negates.
        const bool less = sense[i] == '<';
        val[r] = less ? 1.0 : -1.0;
        lower[r] = less ? -rhs[i] : rhs[i];
        upper[r] = sense[i] == '=' ? rhs[i] : INF;
    }
    KSM_TRY(KSMaddvars(lp, count, count, beg.data(), ind.data(), val.data(), nullptr,
                       lower.data(), upper.data(), nullptr, nullptr));
    return KSMupdatemodel(lp);
}

int build_filter_lp(Model *model, FilterLp *f) {
    Env *env = model->env;
    const int32_t n = model->data->num_vars;
    const int32_t m = model->data->num_constrs;
    const int32_t *set = model->iis_result->membership;
    EnvArray<double> lb, ub, rhs;
    EnvArray<char> sense;
    KSM_TRY(read_model_data(model, &lb, &ub, &rhs, &sense));
    EnvArray<int32_t> rows;
    KSM_TRY(rows.reserve(env, m + 1));
    int32_t num_rows = 0;
    for (int32_t i = 0; i < m; i++)
        if (set[n + i] != 0) rows[num_rows++] = i;

    KSM_TRY(iis_make_solve_copy(model, &f->lp));
    Model *lp = f->lp;
    KSM_TRY(keep_set_rows_and_bounds(lp, set, lb, ub));
    EnvArray<int32_t> kept;
    int32_t num_cols = 0;
    KSM_TRY(drop_unused_columns(lp, set, &kept, &num_cols));
    KSM_TRY(add_activity_columns(lp, rhs, sense, rows, num_rows));

    const int64_t most = 2 * int64_t(num_cols) + num_rows + 1;
    KSM_TRY(f->elements.reserve(env, most));
    KSM_TRY(f->cols.reserve(env, 2 * most));
    KSM_TRY(f->senses.reserve(env, 2 * most));
    KSM_TRY(f->values.reserve(env, 2 * most));
    KSM_TRY(f->batch.reserve(env, most));
    KSM_TRY(f->members.reserve(env, int64_t(num_cols) + 2 * int64_t(num_rows) + 1));
    f->count = 0;
    for (int32_t k = 0; k < num_cols; k++) {
        const int32_t j = kept[k];
        if ((set[j] & 1) != 0) f->elements[f->count++] = {k, 'L', lb[j], INF, j, 1, 0};
        if ((set[j] & 2) != 0) f->elements[f->count++] = {k, 'U', -INF, ub[j], j, 2, 0};
    }
    for (int32_t r = 0; r < num_rows; r++) {
        const int32_t i = rows[r];
        const bool less = sense[i] == '<';
        const char side = sense[i] == '=' ? 'B' : 'L';
        f->elements[f->count++] = {num_cols + r, side, less ? -rhs[i] : rhs[i], rhs[i],
                                   int64_t(n) + i, 0, 0};
    }
    return 0;
}

// Leaves out (relax) or puts back the elements of the batch.  The bounds
// change in the kept workspace; a workspace that cannot continue (after a
// solve that ended in trouble, say) takes them through the model update.
int change_elements(FilterLp *f, int32_t len, bool relax, WorkCounter *counter) {
    int32_t k = 0;
    for (int32_t b = 0; b < len; b++) {
        const FilterElement &e = f->elements[f->batch[b]];
        if (e.side != 'U') {
            f->cols[k] = e.col;
            f->senses[k] = 'L';
            f->values[k++] = relax ? -INF : e.lower;
        }
        if (e.side != 'L') {
            f->cols[k] = e.col;
            f->senses[k] = 'U';
            f->values[k++] = relax ? INF : e.upper;
        }
    }
    const int rc =
        lp_kept_change_bounds(f->lp, k, f->cols.data(), f->senses.data(), f->values.data(), counter);
    if (rc != ERR_DATA_NOT_AVAILABLE) return rc;
    for (int32_t p = 0; p < k; p++)
        KSM_TRY(KSMsetdblattrelement(f->lp, f->senses[p] == 'L' ? "LB" : "UB", f->cols[p],
                                     f->values[p]));
    return KSMupdatemodel(f->lp);
}

// Solves the test LP; *status receives its status.
int solve(FilterLp *f, WorkCounter *counter, int *status) {
    KSM_TRY(iis_solve_once(f->lp, counter));
    *status = f->lp->status;
    return 0;
}

// A feasible verdict of a warm-started solve stands on a point that meets
// the rows and bounds within this share of FeasibilityTol.  A set that is
// infeasible by less than the tolerance gives such solves points that
// violate it by nearly that much, where a solve from scratch finds the set
// infeasible; a point further off is therefore tested again from scratch.
constexpr double FEASIBLE_POINT_SHARE = 1e-2;

// After a solve that ended with status 2: keeps it when the solution meets
// the test LP within FEASIBLE_POINT_SHARE of feas_tol, or when a solve of a
// fresh copy of the test LP as it is now ends feasible too.  Two solves
// that disagree decide nothing: the status becomes 12 (numeric trouble).
int confirm_feasible(FilterLp *f, double feas_tol, WorkCounter *counter, int *status) {
    Model *lp = f->lp;
    const int32_t n = lp->data->num_vars;
    EnvArray<double> x;
    KSM_TRY(x.reserve(lp->env, n + 1));
    double constr_vio = 0.0;
    double var_vio = 0.0;
    if (n > 0) KSM_TRY(KSMgetdblattrarray(lp, "X", 0, n, x.data()));
    KSM_TRY(solution_violations(lp, x.data(), 1, &constr_vio, &var_vio, 0));
    const double limit = FEASIBLE_POINT_SHARE * feas_tol;
    if (constr_vio <= limit && var_vio <= limit) return 0;
    Model *fresh = nullptr;
    KSM_TRY(iis_make_solve_copy(lp, &fresh));
    const int rc = iis_solve_once(fresh, counter);
    if (fresh->status != KSM_OPTIMAL) *status = KSM_NUMERIC;
    model_destroy(&fresh);
    return rc;
}

// Tests the set without the batch.  Infeasible: the batch is left out for
// good.  Otherwise it is put back.
int test_without_batch(FilterLp *f, int32_t len, WorkCounter *counter, int *status) {
    KSM_TRY(change_elements(f, len, true, counter));
    KSM_TRY(solve(f, counter, status));
    if (*status == KSM_OPTIMAL) KSM_TRY(confirm_feasible(f, f->feas_tol, counter, status));
    if (*status == KSM_INFEASIBLE) {
        for (int32_t b = 0; b < len; b++) f->elements[f->batch[b]].state = FILTER_LEFT_OUT;
        return 0;
    }
    return change_elements(f, len, false, counter);
}

// After a solve that ended infeasible: the untested elements that its
// proof does not use are left out together when a solve confirms that the
// set stays infeasible without them.  *stop receives the status of that
// solve when a limit or an interrupt ended it, else 0.
int drop_outside_proof(FilterLp *f, double zero_tol, WorkCounter *counter, int *stop) {
    *stop = 0;
    Model *lp = f->lp;
    if (!iis_proof_usable(lp)) return 0;
    const int64_t size = int64_t(lp->data->num_vars) + lp->data->num_constrs;
    int32_t *members = f->members.data();
    for (int64_t p = 0; p < size; p++) members[p] = 0;
    int bounds = 0;
    int constrs = 0;
    const int rc = iis_proof_members(lp, zero_tol, members, counter, &bounds, &constrs);
    // Without a certificate every element is tested on its own.
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    KSM_TRY(rc);
    int32_t len = 0;
    for (int32_t k = 0; k < f->count; k++) {
        const FilterElement &e = f->elements[k];
        if (e.state != FILTER_UNTESTED) continue;
        const int32_t bits = members[e.col];
        const bool used = e.side == 'L' ? (bits & 1) != 0 : e.side == 'U' ? (bits & 2) != 0
                                                                            : bits != 0;
        if (!used) f->batch[len++] = k;
    }
    if (len == 0) return 0;
    int status = 0;
    KSM_TRY(test_without_batch(f, len, counter, &status));
    if (iis_limit_status(status)) *stop = status;
    return 0;
}

// The verdicts written back into the model's element array.
void write_back(Model *model, const FilterLp &f, int *bounds, int *constrs) {
    int32_t *set = model->iis_result->membership;
    const int32_t n = model->data->num_vars;
    const int64_t size = int64_t(n) + model->data->num_constrs;
    for (int32_t k = 0; k < f.count; k++) {
        const FilterElement &e = f.elements[k];
        if (e.state != FILTER_LEFT_OUT) continue;
        if (e.bit != 0) set[e.position] &= ~e.bit;
        else set[e.position] = 0;
    }
    *bounds = 0;
    *constrs = 0;
    for (int64_t p = 0; p < size; p++) {
        if (p < n) *bounds += (set[p] & 1) + ((set[p] >> 1) & 1);
        else if (set[p] != 0) ++*constrs;
    }
}

// The tests; *decided is 1 when every element was decided.
int run_tests(FilterLp *f, Env *env, WorkCounter *counter, int *decided) {
    const double zero_tol = env->pv.KEST_PAR_IISTOL;
    *decided = 0;
    int status = 0;
    KSM_TRY(solve(f, counter, &status));
    if (status != KSM_INFEASIBLE) {
        // Not even the whole set was found infeasible: nothing is verified.
        iis_log_limit_stop(env, status);
        return 0;
    }
    int stop = 0;
    KSM_TRY(drop_outside_proof(f, zero_tol, counter, &stop));
    bool all = true;
    for (int32_t k = 0; k < f->count && stop == 0; k++) {
        FilterElement &e = f->elements[k];
        if (e.state != FILTER_UNTESTED) continue;
        f->batch[0] = k;
        KSM_TRY(test_without_batch(f, 1, counter, &status));
        if (status == KSM_INFEASIBLE) {
            KSM_TRY(drop_outside_proof(f, zero_tol, counter, &stop));
        } else if (status == KSM_OPTIMAL) {
            e.state = FILTER_NEEDED;
        } else {
            e.state = FILTER_UNDECIDED;
            all = false;
            if (iis_limit_status(status)) stop = status;
        }
    }
    if (stop != 0) {
        // The elements not tested yet stay in the set, unverified.
        iis_log_limit_stop(env, stop);
        return 0;
    }
    *decided = all ? 1 : 0;
    return 0;
}

}  // namespace

int iis_filter_irreducible(Model *model, WorkCounter *counter, int *bounds, int *constrs) {
    IisResult *iis = model->iis_result;
    iis->minimal = 0;
    FilterLp f;
    f.feas_tol = model->env->pv.FeasibilityTol;
    KSM_TRY(build_filter_lp(model, &f));
    int decided = 0;
    KSM_TRY(run_tests(&f, model->env, counter, &decided));
    write_back(model, f, bounds, constrs);
    iis->minimal = decided;
    return 0;
}

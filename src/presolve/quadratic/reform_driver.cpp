// The reformulation driver of a presolved model's quadratic parts, the move
// of the whole quadratic objective into a constraint and the test of an
// equality quadratic constraint for linearizability (reform_driver.h).
#include "presolve/quadratic/reform_driver.h"

#include <algorithm>
#include <cstdint>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/nlfunc.h"
#include "model/row_matrix.h"
#include "presolve/kernel/row_entry_order.h"
#include "presolve/mip/switched_vars.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/quadratic/func_relax_rows.h"
#include "presolve/quadratic/product_relax_rows.h"
#include "presolve/quadratic/product_var_table.h"
#include "presolve/quadratic/q_factor_work.h"
#include "presolve/quadratic/quad_reformulate.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

constexpr double kInf = 1e30;

// The objective's terms as they stand in the model data (stored form).
struct ObjectiveTerms {
    int32_t count = 0;
    EnvArray<int32_t> rows;
    EnvArray<int32_t> cols;
    EnvArray<double> vals;
};

int objective_terms_copy(Env *env, const ModelData *d, ObjectiveTerms *t) {
    t->count = d->num_qnzs;
    KSM_TRY(t->rows.reserve(env, t->count));
    KSM_TRY(t->cols.reserve(env, t->count));
    KSM_TRY(t->vals.reserve(env, t->count));
    std::copy(d->quad.q_row, d->quad.q_row + t->count, t->rows.data());
    std::copy(d->quad.q_col, d->quad.q_col + t->count, t->cols.data());
    std::copy(d->quad.q_val, d->quad.q_val + t->count, t->vals.data());
    return 0;
}

// Adds back through the interface the objective terms [first, last) of t,
// whose values are stored ones (2 ModelSense times the interface value).
int objective_terms_add(Model *pre, const ObjectiveTerms &t, int32_t first, int32_t last) {
    const int32_t n = last - first;
    if (n <= 0) return 0;
    EnvArray<double> vals;
    KSM_TRY(vals.reserve(pre->env, n));
    const double scale = 1.0 / (2.0 * double(pre->data->model_sense));
    for (int32_t k = 0; k < n; k++) vals[k] = t.vals[first + k] * scale;
    return KSMaddqpterms(pre, n, t.rows.data() + first, t.cols.data() + first, vals.data());
}

// The constraint -t + (terms [first, last) of t with their stored values)
// <= 0.
int epigraph_constraint_add(Model *pre, int32_t tvar, const ObjectiveTerms &t, int32_t first,
                            int32_t last) {
    const int lind[1] = {tvar};
    const double lval[1] = {-1.0};
    return KSMaddqconstr(pre, 1, lind, lval, last - first, t.rows.data() + first,
                         t.cols.data() + first, t.vals.data() + first, '<', 0.0, nullptr);
}

// Objective mode 1: the squares of variables in no product term, with a
// positive coefficient and switched off by a binary, move into one
// constraint -t + sum <= 0 with t in the objective.
int move_switched_squares(Model *model, Model *pre, WorkCounter *counter) {
    KSM_TRY(model_update_apply(pre));
    Env *env = model->env;
    ModelData *d = pre->data;
    const int32_t n = d->num_vars;
    ObjectiveTerms t;
    KSM_TRY(objective_terms_copy(env, d, &t));
    EnvArray<uint8_t> marked;
    KSM_TRY(marked.reserve_zeroed(env, n));
    for (int32_t k = 0; k < t.count; k++) {
        if (t.rows[k] != t.cols[k]) {
            marked[t.rows[k]] = 1;
            marked[t.cols[k]] = 1;
        }
    }
    work_counter_charge(counter, 4.0 * double(t.count));
    int32_t candidates = 0;
    for (int32_t k = 0; k < t.count; k++)
        if (t.rows[k] == t.cols[k] && !marked[t.rows[k]] && t.vals[k] > 0.0) candidates++;
    if (candidates == 0) return 0;

    if (d->matrix.row_beg == nullptr) {
        KSM_TRY(build_row_matrix(pre));
        KSM_TRY(model_rowwise_sort_entries(pre, d->lin.vtype, counter));
    }
    EnvArray<int32_t> sw;
    KSM_TRY(sw.reserve(env, n));
    KSM_TRY(find_switched_vars(d, env, sw.data(), nullptr, nullptr));

    // Moved terms gather at the end of the copy, from `end` on.
    int32_t end = t.count;
    for (int32_t k = 0; k < end;) {
        const int32_t j = t.rows[k];
        if (j == t.cols[k] && !marked[j] && t.vals[k] > 0.0 && sw[j] >= 0) {
            end--;
            std::swap(t.rows[k], t.rows[end]);
            std::swap(t.cols[k], t.cols[end]);
            std::swap(t.vals[k], t.vals[end]);
            work_counter_charge(counter, 6.0);
            continue;
        }
        work_counter_charge(counter, 2.0);
        k++;
    }
    if (end == t.count) return 0;

    ReductionLog *log = model->presolve_link.log;
    if (log != nullptr) log->perspective_moved = 1;
    const int32_t tvar = d->num_vars;
    KSM_TRY(KSMaddvar(pre, 0, nullptr, nullptr, 0.5 * double(d->model_sense), 0.0, 1e100, 'C',
                      nullptr));
    KSM_TRY(model_update_apply(pre));
    KSM_TRY(epigraph_constraint_add(pre, tvar, t, end, t.count));
    KSM_TRY(KSMdelq(pre));
    KSM_TRY(objective_terms_add(pre, t, 0, end));
    return model_update_apply(pre);
}

// What step 4 finds in one equality constraint: its index and common
// variable.
struct CommonFactor {
    int32_t qc;
    int32_t var;
};

// Whether term k of constraint (rows, cols) contains variable b.
inline bool term_has(const int32_t *rows, const int32_t *cols, int32_t k, int32_t b) {
    return rows[k] == b || cols[k] == b;
}

// The variable of the first term that occurs in every term of the n terms
// (n >= 3), of type 'B' when binary_only; -1 when there is none.
int32_t common_variable(const int32_t *rows, const int32_t *cols, int32_t n, const char *vtype,
                        bool binary_only, WorkCounter *counter) {
    work_counter_charge(counter, 8.0);
    const int32_t candidates[2] = {rows[0], cols[0]};
    for (int c = 0; c < 2; c++) {
        const int32_t b = candidates[c];
        if (c == 1 && b == candidates[0]) break;
        if (binary_only && vtype[b] != 'B') continue;
        bool all = true;
        for (int32_t k = 1; k < n && all; k++) {
            work_counter_charge(counter, 2.0);
            all = term_has(rows, cols, k, b);
        }
        if (all) return b;
    }
    return -1;
}

// Step 4: equality quadratic constraints of at least three terms that
// share one variable b get sum q_j y_j = z - a_b (y_j the other variable of
// term j) as a linear row over a new z, and the constraint (its linear part
// without b) + b z with the original sense and right-hand side.  The
// original stays.
int equality_common_factor(Model *model, Model *pre, WorkCounter *counter) {
    KSM_TRY(model_update_apply(pre));
    Env *env = model->env;
    const ParamValues &pv = env->pv;
    ModelData *d = pre->data;
    const QuadraticParts &q = d->quad;
    const int32_t nq = d->num_qconstrs;
    bool any_common = pv.PreQLinearize == 0;
    for (int32_t i = 0; i < nq; i++) {
        work_counter_charge(counter, 2.0);
        const int32_t b0 = q.qc_qbeg[i];
        const int32_t n = q.qc_qbeg[i + 1] - b0;
        if (q.qc_sense[i] != '=' || n < 3 || any_common) continue;
        for (int32_t k = b0; k < b0 + n && !any_common; k++) {
            const int32_t r = q.qc_qrow[k], c = q.qc_qcol[k];
            any_common = !qreform_binary_like(d->lin.vtype[r], d->lin.lb[r], d->lin.ub[r]) &&
                         !qreform_binary_like(d->lin.vtype[c], d->lin.lb[c], d->lin.ub[c]);
        }
    }
    EnvArray<CommonFactor> found;
    KSM_TRY(found.reserve(env, nq));
    int32_t count = 0;
    for (int32_t i = 0; i < nq; i++) {
        const int32_t b0 = q.qc_qbeg[i];
        const int32_t n = q.qc_qbeg[i + 1] - b0;
        if (q.qc_sense[i] != '=' || n < 3) continue;
        const int32_t b = common_variable(q.qc_qrow + b0, q.qc_qcol + b0, n, d->lin.vtype,
                                          !any_common, counter);
        if (b >= 0) found[count++] = CommonFactor{i, b};
    }
    if (count == 0) return 0;

    const int32_t first = d->num_vars;
    KSM_TRY(KSMaddvars(pre, count, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr));
    KSM_TRY(model_update_apply(pre));
    d = pre->data;
    int32_t width = 1;
    for (int32_t k = 0; k < count; k++) {
        const int32_t i = found[k].qc;
        const int32_t qn = d->quad.qc_qbeg[i + 1] - d->quad.qc_qbeg[i];
        const int32_t ln = d->quad.qc_lbeg[i + 1] - d->quad.qc_lbeg[i];
        width = std::max(width, std::max(qn, ln) + 1);
    }
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    KSM_TRY(ind.reserve(env, width));
    KSM_TRY(val.reserve(env, width));
    for (int32_t k = 0; k < count; k++) {
        // The model data moves with every update: read it afresh.
        d = pre->data;
        const QuadraticParts &qp = d->quad;
        const int32_t i = found[k].qc, b = found[k].var, z = first + k;
        const int32_t q0 = qp.qc_qbeg[i], qn = qp.qc_qbeg[i + 1] - q0;
        const int32_t l0 = qp.qc_lbeg[i], ln = qp.qc_lbeg[i + 1] - l0;
        const char sense = qp.qc_sense[i];
        const double rhs = qp.qc_rhs[i];
        double a_b = 0.0;
        for (int32_t e = l0; e < l0 + ln; e++)
            if (qp.qc_lind[e] == b) a_b += qp.qc_lval[e];
        // The linear row sum q_j y_j - z = -a_b, a variable that occurs in
        // several terms once.
        int32_t m = 0;
        for (int32_t e = q0; e < q0 + qn; e++) {
            const int32_t y = qp.qc_qrow[e] == b ? qp.qc_qcol[e] : qp.qc_qrow[e];
            int32_t at = 0;
            while (at < m && ind[at] != y) at++;
            if (at == m) {
                ind[m] = y;
                val[m++] = 0.0;
            }
            val[at] += qp.qc_qval[e];
        }
        work_counter_charge(counter, 5.0 * double(qn) + 4.0 * double(ln));
        const double lo = row_min_activity(m, ind.data(), val.data(), d->lin.lb, d->lin.ub, 1.0,
                                           nullptr);
        const double hi = -row_min_activity(m, ind.data(), val.data(), d->lin.lb, d->lin.ub, -1.0,
                                            nullptr);
        ind[m] = z;
        val[m] = -1.0;
        KSM_TRY(KSMaddconstr(pre, m + 1, ind.data(), val.data(), '=', -a_b, nullptr));
        KSM_TRY(KSMsetdblattrelement(pre, "LB", z, lo <= -kInf ? lo : lo + a_b));
        KSM_TRY(KSMsetdblattrelement(pre, "UB", z, hi >= kInf ? hi : hi + a_b));
        // The linear part without b, and b z.
        int32_t nl = 0;
        for (int32_t e = l0; e < l0 + ln; e++) {
            if (qp.qc_lind[e] == b) continue;
            ind[nl] = qp.qc_lind[e];
            val[nl++] = qp.qc_lval[e];
        }
        const int qrow[1] = {b};
        const int qcol[1] = {z};
        const double qval[1] = {1.0};
        KSM_TRY(KSMaddqconstr(pre, nl, ind.data(), val.data(), 1, qrow, qcol, qval, sense, rhs,
                              nullptr));
    }
    return model_update_apply(pre);
}

// Step 5: passes of the quadratic reformulation until one neither moved
// the objective nor added a constraint to test; at most three.
int reformulation_rounds(Model *model, int32_t level, WorkCounter *counter) {
    int moved = 0, rerun = 0;
    KSM_TRY(quad_reformulate(model, level, &moved, &rerun, counter));
    for (int pass = 2; pass <= 3 && (moved != 0 || rerun != 0); pass++)
        KSM_TRY(quad_reformulate(model, level, &moved, &rerun, counter));
    if (moved != 0 || rerun != 0) {
        set_default_error_message(model->env, ERR_Q_NOT_PSD);
        return ERR_Q_NOT_PSD;
    }
    return 0;
}

// The automatic choice of the Q factor substitution: few small special
// constraints and many free variables in the quadratic constraints.
int q_factor_automatic(Model *pre, bool *run, WorkCounter *counter) {
    Env *env = pre->env;
    *run = false;
    const int32_t nq = pre->data->num_qconstrs;
    if (nq <= 0) return 0;
    EnvArray<int32_t> kind;
    KSM_TRY(kind.reserve(env, nq));
    QConstrKindCounts counts{};
    KSM_TRY(qconstr_classify_small(pre, kind.data(), &counts, nullptr, counter));
    const ModelData *d = pre->data;
    const double s = double(counts.switch_products) + double(counts.hyperbolic) +
                     double(counts.square_bounds) + double(counts.switched_squares) +
                     double(counts.perspective_forms) + double(counts.binary_perspective);
    EnvArray<uint8_t> seen;
    KSM_TRY(seen.reserve_zeroed(env, d->num_vars));
    int64_t free_count = 0;
    const auto visit = [&](int32_t j) {
        if (seen[j]) return;
        seen[j] = 1;
        if (d->lin.lb[j] <= -kInf && d->lin.ub[j] >= kInf) free_count++;
    };
    const QuadraticParts &q = d->quad;
    for (int32_t e = 0; e < q.qc_lbeg[nq]; e++) visit(q.qc_lind[e]);
    for (int32_t e = 0; e < q.qc_qbeg[nq]; e++) {
        visit(q.qc_qrow[e]);
        visit(q.qc_qcol[e]);
    }
    *run = 2.0 * s < double(nq) &&
           (1.0 - s / double(nq)) * 5.0 * double(free_count) > double(d->num_vars);
    return 0;
}

// Step 6: the relaxation rows of product-term rows and the Q factor
// substitution when the form asks for it.
int q_factor_step(Model *model, Model *pre, WorkCounter *counter) {
    const ParamValues &pv = model->env->pv;
    const ModelData *d = pre->data;
    int form = d->num_qconstrs > 0 ? pv.PreMIQCPForm : 0;
    if (d->num_sos > 0 || d->num_bilinear > 0 || d->num_nlfunc > 0 || d->num_func_constrs > 0)
        form = 0;
    bool run = form == 1 || form == 2;
    if (form == -1) KSM_TRY(q_factor_automatic(pre, &run, counter));
    KSM_TRY(product_rows_add_relaxation(pre, counter));
    KSM_TRY(nlfunc_add_relax_rows(pre, counter));
    if (!run) return 0;
    return presolve_q_factor_substitute(model, 1, 1, counter);
}

}  // namespace

int presolve_reformulate(Model *model, int32_t since, int32_t found, int objective_mode,
                         WorkCounter *counter) {
    Env *env = model->env;
    const ParamValues &pv = env->pv;
    Model *pre = model->presolve_link.presolved;
    if (pre == nullptr) return 0;
    KSM_TRY(model_update_apply(pre));
    const int32_t vars_at_entry = pre->data->num_vars;
    const bool local = use_local_nl_solve(model) != 0;
    if (!local) {
        if (model_has_q_objective(pre)) {
            if (objective_mode == QOBJ_MODE_WHOLE) KSM_TRY(qobj_to_epigraph(pre));
            if (objective_mode == QOBJ_MODE_SWITCHED_SQUARES)
                KSM_TRY(move_switched_squares(model, pre, counter));
            if (pv.Presolve != 0 && pv.KEST_PAR_QOBJSPLIT != 0)
                KSM_TRY(qobj_split(pre, model->presolve_link.log, counter));
        }
        if (pv.Presolve != 0 && pv.KEST_PAR_QCPEQFACTOR != 0 && since == 0 && found == 0)
            KSM_TRY(equality_common_factor(model, pre, counter));
        KSM_TRY(reformulation_rounds(model, found, counter));
        pre = model->presolve_link.presolved;
        KSM_TRY(q_factor_step(model, pre, counter));
    } else {
        KSM_TRY(product_rows_add_relaxation(pre, counter));
    }
    // The substitution may have replaced the presolved model.
    pre = model->presolve_link.presolved;
    if (pre == nullptr) return 0;
    ReductionLog *log = model->presolve_link.log;
    if (log != nullptr) log->reform_added_vars = pre->data->num_vars - vars_at_entry;
    if ((pv.PreMIQCPForm == 2 || pv.PreMIQCPForm == -1) && pv.OptimalityTarget != 1 &&
        env->context.sub_solve_level == 0)
        KSM_TRY(qconstr_cone_split(pre));
    KSM_TRY(build_row_matrix(pre));
    return model_rowwise_sort_entries(pre, pre->data->lin.vtype, counter);
}

int reform_move_switched_squares(Model *model, WorkCounter *counter) {
    Model *pre = model->presolve_link.presolved;
    if (pre == nullptr || !model_has_q_objective(pre)) return 0;
    return move_switched_squares(model, pre, counter);
}

int reform_equality_common_factor(Model *model, WorkCounter *counter) {
    Model *pre = model->presolve_link.presolved;
    return pre == nullptr ? 0 : equality_common_factor(model, pre, counter);
}

int presolve_reformulate_presolved(Model *presolved, int32_t since, int32_t found,
                                   int objective_mode, WorkCounter *counter) {
    Model *model = presolved->links.original;
    if (model == nullptr || model->presolve_link.presolved != presolved) return ERR_INVALID_ARGUMENT;
    return presolve_reformulate(model, since, found, objective_mode, counter);
}

int qobj_to_epigraph(Model *presolved) {
    Model *pre = presolved;
    Env *env = pre->env;
    KSM_TRY(model_update_apply(pre));
    const ModelData *d = pre->data;
    ObjectiveTerms t;
    KSM_TRY(objective_terms_copy(env, d, &t));
    double lo = 0.0, hi = 0.0;
    for (int32_t k = 0; k < t.count; k++) {
        const int32_t r = t.rows[k], c = t.cols[k];
        const double v = t.vals[k];
        const double tmin = r == c ? square_min_activity(r, v, d->lin.lb, d->lin.ub, kInf)
                                   : bilinear_min_activity(r, c, v, d->lin.lb, d->lin.ub, kInf);
        const double tmax = r == c ? -square_min_activity(r, -v, d->lin.lb, d->lin.ub, kInf)
                                   : -bilinear_min_activity(r, c, -v, d->lin.lb, d->lin.ub, kInf);
        lo = lo <= -kInf || tmin <= -kInf ? -kInf : lo + tmin;
        hi = hi >= kInf || tmax >= kInf ? kInf : hi + tmax;
    }
    if (lo < -1e8) lo = -kInf;
    if (hi > 1e8) hi = kInf;
    const int32_t tvar = d->num_vars;
    const double obj = 0.5 * double(d->model_sense);
    const char vtype = 'C';
    KSM_TRY(KSMaddvars(pre, 1, 0, nullptr, nullptr, nullptr, &obj, &lo, &hi, &vtype, nullptr));
    KSM_TRY(model_update_apply(pre));
    KSM_TRY(epigraph_constraint_add(pre, tvar, t, 0, t.count));
    KSM_TRY(KSMdelq(pre));
    return model_update_apply(pre);
}

int qconstr_eq_nonlinearizable(Env *env, int32_t n, const int32_t *rows, const int32_t *cols,
                               const double *, const char *types, const double *lower,
                               const double *upper, char sense) {
    if (sense != '=' || n <= 0) return 0;
    if (env->pv.PreQLinearize == 0) return 1;
    for (int32_t k = 0; k < n; k++) {
        const int32_t r = rows[k], c = cols[k];
        if (!qreform_binary_like(types[r], lower[r], upper[r]) &&
            !qreform_binary_like(types[c], lower[c], upper[c]))
            return 1;
    }
    return 0;
}

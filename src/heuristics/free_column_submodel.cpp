// The free-column sub-model with penalised slacks (see the header).
#include "heuristics/free_column_submodel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/branching.h"
#include "mip/cutpool/cut_derive.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/quadratic.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "runtime/run_settings.h"
#include "runtime/sparse_merge.h"
#include "runtime/work.h"

namespace {

constexpr double FREE_GAP = 1e-10;     // upper - lower above this: the column is free
constexpr double CROSSED_GAP = 1e-6;   // upper below lower by more: the bounds are infeasible
constexpr double START_TOL = 1e-6;     // the start point's activity against a right-hand side
constexpr double MERGE_ZERO = 1e-13;   // merged coefficients this small are dropped

void charge(WorkCounter *work, double ops) { work_counter_charge(work, ops); }

int32_t origin_depth(const Model *source) {
    const Model *origin = source->links.original != nullptr ? source->links.original : source;
    return origin->submip_depth;
}

// A slack column of the violation objective.
int add_slack_column(Model *sub) {
    return KSMaddvar(sub, 0, nullptr, nullptr, 1.0, 0.0, 1e100, 'C', nullptr);
}

// What the builder works with.
struct BuildState {
    Env *env = nullptr;
    Model *source = nullptr;
    const ModelData *d = nullptr;
    const char *types = nullptr;
    const double *start = nullptr;
    const double *lower = nullptr;
    const double *upper = nullptr;
    int32_t *map = nullptr;
    int32_t mapped = 0;
    int32_t slacks = 0;
    int32_t rows = 0;
    int32_t infeasible = 0;
    WorkCounter *work = nullptr;
    Model *sub = nullptr;
    EnvArray<int32_t> ind;  // one row: source columns, then mapped ones
    EnvArray<double> val;
    EnvArray<int32_t> qrow;  // quadratic terms of one constraint
    EnvArray<int32_t> qcol;
    EnvArray<double> qval;
};

bool fixed(const BuildState &s, int32_t j) { return s.map[j] < 0; }

// The linear rows of the source, row by row from its column-wise matrix.
int add_linear_rows(BuildState &s) {
    const ModelData *d = s.d;
    const int32_t m = d->num_constrs, n = d->num_vars;
    if (m == 0) return 0;
    EnvArray<int64_t> beg, next;
    EnvArray<int32_t> cols;
    EnvArray<double> vals;
    int64_t nnz = 0;
    for (int32_t j = 0; j < n; j++) nnz += d->matrix.col_len[j];
    KSM_TRY(beg.reserve_zeroed(s.env, m + 1));
    KSM_TRY(next.reserve(s.env, m));
    KSM_TRY(cols.reserve(s.env, nnz > 0 ? nnz : 1));
    KSM_TRY(vals.reserve(s.env, nnz > 0 ? nnz : 1));
    charge(s.work, 2.0 * static_cast<double>(nnz) + m);
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = d->matrix.col_beg[j];
        for (int32_t k = 0; k < d->matrix.col_len[j]; k++) beg[d->matrix.row_ind[b + k] + 1]++;
    }
    for (int32_t i = 0; i < m; i++) {
        beg[i + 1] += beg[i];
        next[i] = beg[i];
    }
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = d->matrix.col_beg[j];
        for (int32_t k = 0; k < d->matrix.col_len[j]; k++) {
            const int32_t i = d->matrix.row_ind[b + k];
            cols[next[i]] = j;
            vals[next[i]] = d->matrix.coef[b + k];
            next[i]++;
        }
    }
    for (int32_t i = 0; i < m && s.infeasible == 0; i++) {
        const int32_t len = static_cast<int32_t>(beg[i + 1] - beg[i]);
        KSM_TRY(submodel_add_derived_rows(s.env, s.sub, s.mapped, s.map, s.lower, s.upper,
                                          s.types, s.start, len, cols.data() + beg[i],
                                          vals.data() + beg[i], model_row_stored_sense(d, i),
                                          d->lin.rhs[i], s.ind.data(), s.val.data(),
                                          &s.infeasible, &s.slacks, &s.rows, s.work));
    }
    return 0;
}

// One quadratic or product-term constraint: the linear terms lin_len of
// lin_ind/lin_val, the quadratic terms q_len of q_row/q_col/q_val, sense
// and rhs.  Terms on fixed columns fold into the right-hand side or into
// linear terms; what is left is added as a linear, quadratic (product 0)
// or product-term (product 1, at most one quadratic term) constraint.
int add_nonlinear_constraint(BuildState &s, int32_t lin_len, const int32_t *lin_ind,
                             const double *lin_val, int32_t q_len, const int32_t *q_row,
                             const int32_t *q_col, const double *q_val, char sense, double rhs,
                             int32_t product) {
    charge(s.work, 4.0 * lin_len + 6.0 * q_len + 4.0);
    // The '<' reading of a '>' constraint.
    const double sign = sense == '>' ? -1.0 : 1.0;
    if (sense == '>') sense = '<';
    const double own_rhs = sign * rhs;
    double r = own_rhs;
    double activity = 0.0;  // of the start point, over every term
    int32_t lin = 0, quad = 0;
    for (int32_t k = 0; k < lin_len; k++) {
        const int32_t j = lin_ind[k];
        const double a = sign * lin_val[k];
        activity += a * s.start[j];
        if (fixed(s, j)) {
            r -= a * s.upper[j];
        } else if (a != 0.0) {
            s.ind[lin] = j;
            s.val[lin] = a;
            lin++;
        }
    }
    for (int32_t k = 0; k < q_len; k++) {
        const int32_t rr = q_row[k], c = q_col[k];
        const double a = sign * q_val[k];
        activity += a * s.start[rr] * s.start[c];
        const bool fr = fixed(s, rr), fc = fixed(s, c);
        if (fr && fc) {
            r -= a * s.upper[rr] * s.upper[c];
        } else if (fr || fc) {
            s.ind[lin] = fr ? c : rr;
            s.val[lin] = a * (fr ? s.upper[rr] : s.upper[c]);
            lin++;
        } else {
            s.qrow[quad] = rr;
            s.qcol[quad] = c;
            s.qval[quad] = a;
            quad++;
        }
    }
    int count = lin;
    merge_sparse_terms(&count, s.ind.data(), s.val.data(), MERGE_ZERO, nullptr, 1);
    lin = count;
    count = quad;
    merge_sparse_triples(&count, s.qrow.data(), s.qcol.data(), s.qval.data(), MERGE_ZERO,
                         nullptr);
    quad = count;
    if (quad == 0 && lin > 0 && sense != '=' && activity <= own_rhs + START_TOL) {
        int changed = 0;
        int32_t len = lin;
        KSM_TRY(derive_cut_from_row(s.env, &len, s.ind.data(), s.val.data(), &r, s.lower,
                                    s.upper, s.types, s.env->pv.KEST_PAR_PREPOWER,
                                    CUT_DERIVE_FULL, &changed, s.work));
        lin = len;
        if (lin == 0 && r < -s.env->pv.FeasibilityTol) {
            s.infeasible = 1;
            return 0;
        }
    }
    for (int32_t k = 0; k < lin; k++) s.ind[k] = s.map[s.ind[k]];
    for (int32_t k = 0; k < quad; k++) {
        s.qrow[k] = s.map[s.qrow[k]];
        s.qcol[k] = s.map[s.qcol[k]];
    }
    const bool above = activity > own_rhs + START_TOL;
    const bool below = sense == '=' && activity < own_rhs - START_TOL;
    if (above || below) {
        KSM_TRY(add_slack_column(s.sub));
        s.ind[lin] = s.mapped + s.slacks;
        s.val[lin] = above ? -1.0 : 1.0;
        lin++;
        s.slacks++;
    }
    if (lin == 0 && quad == 0) {
        if ((r > START_TOL && sense != '<') || (r < -START_TOL && sense != '>')) s.infeasible = 1;
        return 0;
    }
    s.rows++;
    if (quad == 0) return KSMaddconstr(s.sub, lin, s.ind.data(), s.val.data(), sense, r, nullptr);
    if (product == 0)
        return KSMaddqconstr(s.sub, lin, s.ind.data(), s.val.data(), quad, s.qrow.data(),
                             s.qcol.data(), s.qval.data(), sense, r, nullptr);
    return pending_bilinear_add(s.env, s.sub, lin, s.ind.data(), s.val.data(), s.qrow[0],
                                s.qcol[0], s.qval[0], sense, r, nullptr, 0);
}

int add_quadratic_constraints(BuildState &s) {
    const ModelData *d = s.d;
    const QuadraticParts &q = d->quad;
    for (int32_t i = 0; i < d->num_qconstrs && s.infeasible == 0; i++) {
        const int32_t lb = q.qc_lbeg[i], qb = q.qc_qbeg[i];
        KSM_TRY(add_nonlinear_constraint(s, q.qc_lbeg[i + 1] - lb, q.qc_lind + lb,
                                         q.qc_lval + lb, q.qc_qbeg[i + 1] - qb, q.qc_qrow + qb,
                                         q.qc_qcol + qb, q.qc_qval + qb, q.qc_sense[i],
                                         q.qc_rhs[i], 0));
    }
    for (int32_t i = 0; i < d->num_bilinear && s.infeasible == 0; i++) {
        const int32_t b = q.bl_beg[i];
        KSM_TRY(add_nonlinear_constraint(s, q.bl_beg[i + 1] - b, q.bl_ind + b, q.bl_val + b, 1,
                                         q.bl_factor + 2 * i, q.bl_factor + 2 * i + 1,
                                         q.bl_coef + i, q.bl_sense[i], q.bl_rhs[i], 1));
    }
    return 0;
}

int add_open_sos(BuildState &s) {
    return submip_add_open_sos(s.env, s.d, s.lower, s.upper, s.env->pv.IntFeasTol, s.map, s.sub,
                               3.0, s.work);
}

// The longest constraint of the source, for the row buffers: a row, a
// quadratic or product-term constraint (linear and quadratic terms), or
// the dense objective row.
int64_t longest_constraint(const ModelData *d) {
    int64_t longest = d->num_vars;
    const QuadraticParts &q = d->quad;
    for (int32_t i = 0; i < d->num_qconstrs; i++)
        longest = std::max<int64_t>(longest, int64_t(q.qc_lbeg[i + 1] - q.qc_lbeg[i]) +
                                                 (q.qc_qbeg[i + 1] - q.qc_qbeg[i]));
    for (int32_t i = 0; i < d->num_bilinear; i++)
        longest = std::max<int64_t>(longest, int64_t(q.bl_beg[i + 1] - q.bl_beg[i]) + 1);
    return longest + 1;  // and a slack
}

int build_body(BuildState &s, Model **out) {
    const ModelData *d = s.d;
    const int32_t n = d->num_vars;
    charge(s.work, 3.0 * n);
    int32_t next = 0;
    for (int32_t j = 0; j < n; j++) {
        const double gap = s.upper[j] - s.lower[j];
        if (gap > FREE_GAP) {
            s.map[j] = next++;
        } else {
            if (gap < -CROSSED_GAP) {
                s.infeasible = 1;
                return 0;
            }
            s.map[j] = -1;
        }
    }
    // Every member of an SOS that the bounds leave open stays free.
    const double tol = s.env->pv.IntFeasTol;
    for (int32_t k = 0; k < d->num_sos; k++) {
        charge(s.work, 1.0);
        if (sos_satisfied_by_bounds(d, k, s.lower, s.upper, tol)) continue;
        for (int32_t t = d->sos.beg[k]; t < d->sos.beg[k + 1]; t++) {
            charge(s.work, 2.0);
            const int32_t j = d->sos.ind[t];
            if (s.map[j] < 0) s.map[j] = next++;
        }
    }
    s.mapped = next;

    const int32_t room = next > 0 ? next : 1;
    EnvArray<double> obj, lb, ub;
    EnvArray<char> vtype;
    KSM_TRY(obj.reserve_zeroed(s.env, room));
    KSM_TRY(lb.reserve(s.env, room));
    KSM_TRY(ub.reserve(s.env, room));
    KSM_TRY(vtype.reserve(s.env, room));
    charge(s.work, 4.0 * n);
    for (int32_t j = 0; j < n; j++) {
        const int32_t k = s.map[j];
        if (k < 0) continue;
        lb[k] = s.lower[j];
        ub[k] = s.upper[j];
        vtype[k] = s.types[j];
    }
    KSM_TRY(model_new_internal(s.env, out, 0, nullptr, next, obj.data(), lb.data(), ub.data(),
                               vtype.data(), nullptr));
    s.sub = *out;
    s.sub->env->pv.UpdateMode = 1;
    RunSettings run = run_settings_keep();
    run.job.dump = 0;
    // The copied Cutoff bounds the source's objective, which becomes a row
    // below; against the violation objective of the new model it would cut
    // off points that only lessen the violation.
    run.limit.cutoff = 1e100;
    run_settings_apply(s.sub->env, &run, nullptr);
    s.sub->submip_depth = origin_depth(s.source) + 1;

    const int64_t longest = longest_constraint(d);
    KSM_TRY(s.ind.reserve(s.env, longest));
    KSM_TRY(s.val.reserve(s.env, longest));
    KSM_TRY(s.qrow.reserve(s.env, longest));
    KSM_TRY(s.qcol.reserve(s.env, longest));
    KSM_TRY(s.qval.reserve(s.env, longest));

    // The linear relaxation rows of product-term rows are kept: they hold
    // at every feasible point of the search's model, so they only repeat
    // what the product-term rows added below ask.
    KSM_TRY(add_linear_rows(s));
    if (s.infeasible != 0) return 0;
    const double cutoff = s.source->env->pv.Cutoff;
    if (cutoff < 1e100 && model_has_q_objective(s.source) == 0) {
        // The objective row: the cutoff bounds the objective with its
        // constant, so the constant leaves the right-hand side.
        EnvArray<int32_t> dense_ind;
        EnvArray<double> dense_val;
        KSM_TRY(dense_ind.reserve(s.env, n + 1));
        KSM_TRY(dense_val.reserve(s.env, n + 1));
        KSM_TRY(submodel_add_derived_rows(s.env, s.sub, s.mapped, s.map, s.lower, s.upper,
                                          s.types, s.start, n, nullptr, d->lin.obj, '<',
                                          cutoff - d->lin.obj_con, dense_ind.data(),
                                          dense_val.data(), &s.infeasible, &s.slacks, &s.rows,
                                          s.work));
        if (s.infeasible != 0) return 0;
    }
    KSM_TRY(add_open_sos(s));
    KSM_TRY(add_quadratic_constraints(s));
    if (s.infeasible != 0) return 0;
    return model_update_apply(s.sub);
}

}  // namespace

int submodel_add_derived_rows(Env *env, Model *sub, int32_t mapped_count,
                              const int32_t *column_map, const double *lower,
                              const double *upper, const char *col_types, const double *start,
                              int32_t term_count, const int32_t *term_cols, const double *coefs,
                              char sense, double rhs, int32_t *index_buf, double *coef_buf,
                              int32_t *infeasible, int32_t *slack_count, int32_t *row_count,
                              WorkCounter *work) {
    charge(work, 4.0 * term_count + 2.0);
    // The '<' reading of a '>' row.
    const double sign = sense == '>' ? -1.0 : 1.0;
    if (sense == '>') sense = '<';
    const double b = sign * rhs;
    double r = b;
    double activity = 0.0;
    int32_t len = 0;
    for (int32_t k = 0; k < term_count; k++) {
        const int32_t j = term_cols != nullptr ? term_cols[k] : k;
        const double a = sign * coefs[k];
        activity += a * start[j];
        if (column_map[j] < 0) {
            r -= a * upper[j];
        } else if (a != 0.0) {
            index_buf[len] = j;
            coef_buf[len] = a;
            len++;
        }
    }
    if (len > 0 && sense != '=' && activity <= b + START_TOL) {
        int changed = 0;
        KSM_TRY(derive_cut_from_row(env, &len, index_buf, coef_buf, &r, lower, upper, col_types,
                                    env->pv.KEST_PAR_PREPOWER, CUT_DERIVE_FULL, &changed, work));
        if (len == 0 && r < -env->pv.FeasibilityTol) {
            *infeasible = 1;
            return 0;
        }
    }
    for (int32_t k = 0; k < len; k++) index_buf[k] = column_map[index_buf[k]];
    const bool above = activity > b + START_TOL;
    const bool below = sense == '=' && activity < b - START_TOL;
    if (above || below) {
        KSM_TRY(add_slack_column(sub));
        index_buf[len] = mapped_count + *slack_count;
        coef_buf[len] = above ? -1.0 : 1.0;
        len++;
        (*slack_count)++;
    }
    if (len == 0) return 0;
    (*row_count)++;
    return KSMaddconstr(sub, len, index_buf, coef_buf, sense, r, nullptr);
}

int build_free_column_submodel(Model *model, const char *col_types, const double *start,
                               Model **out, int32_t *mapped_count, int32_t *column_map,
                               const double *lower, const double *upper, WorkCounter *work) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (mapped_count != nullptr) *mapped_count = 0;
    if (model == nullptr || model->data == nullptr || col_types == nullptr || start == nullptr ||
        column_map == nullptr || lower == nullptr || upper == nullptr)
        return ERR_NULL_ARGUMENT;
    BuildState s;
    s.env = model->env;
    s.source = model;
    s.d = model->data;
    s.types = col_types;
    s.start = start;
    s.lower = lower;
    s.upper = upper;
    s.map = column_map;
    s.work = work;
    Model *sub = nullptr;
    const int rc = build_body(s, &sub);
    if (rc != 0) {
        *out = sub;
        return rc;
    }
    if (s.infeasible != 0) {
        model_destroy(&sub);
        return 0;
    }
    *out = sub;
    if (mapped_count != nullptr) *mapped_count = s.mapped;
    return 0;
}

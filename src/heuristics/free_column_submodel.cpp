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

// A row whose activity at the start point lies above its side rhs (or below
// an equation's) gets a slack column of the violation objective, appended
// to the row being built as entry *len.
int add_start_slack(BuildState &s, double activity, double rhs, char sense, int32_t *len) {
    const bool above = activity > rhs + START_TOL;
    const bool below = sense == '=' && activity < rhs - START_TOL;
    if (!above && !below) return 0;
    KSM_TRY(add_slack_column(s.sub));
    s.ind[*len] = s.mapped + s.slacks;
    s.val[*len] = above ? -1.0 : 1.0;
    ++*len;
    s.slacks++;
    return 0;
}

// One constraint of the source as the builder reads it: lin_len linear
// terms over lin_ind (null: a dense row over the first lin_len columns)
// with lin_val, q_len quadratic terms q_row/q_col/q_val, sense '<', '='
// or '>' and right-hand side rhs.
struct SourceConstraint {
    int32_t lin_len = 0;
    const int32_t *lin_ind = nullptr;
    const double *lin_val = nullptr;
    int32_t q_len = 0;
    const int32_t *q_row = nullptr;
    const int32_t *q_col = nullptr;
    const double *q_val = nullptr;
    char sense = '<';
    double rhs = 0.0;
};

// Adds the linear constraint c (no quadratic terms) to the sub-model:
// fixed columns move into the right-hand side at their upper bound; when
// the start satisfies an inequality the free terms are tightened on the
// bounds; when the start violates it, a slack column (objective 1,
// [0, 1e100]) with coefficient -1 (start above) or +1 (start below an
// equality) joins the row.  A constraint left without any term is dropped
// (the bounds are infeasible when the tightening leaves it empty with a
// right-hand side below -FeasibilityTol).  The row buffers hold at least
// lin_len + 1 entries.  0, 10001 or a model error.
int add_linear_constraint(BuildState &s, const SourceConstraint &c) {
    charge(s.work, 4.0 * c.lin_len + 2.0);
    char sense = c.sense;
    // The '<' reading of a '>' row.
    const double sign = sense == '>' ? -1.0 : 1.0;
    if (sense == '>') sense = '<';
    const double b = sign * c.rhs;
    double r = b;
    double activity = 0.0;
    int32_t len = 0;
    for (int32_t k = 0; k < c.lin_len; k++) {
        const int32_t j = c.lin_ind != nullptr ? c.lin_ind[k] : k;
        const double a = sign * c.lin_val[k];
        activity += a * s.start[j];
        if (fixed(s, j)) {
            r -= a * s.upper[j];
        } else if (a != 0.0) {
            s.ind[len] = j;
            s.val[len] = a;
            len++;
        }
    }
    if (len > 0 && sense != '=' && activity <= b + START_TOL) {
        int changed = 0;
        DerivedRow derived{.len = len, .ind = s.ind.data(), .val = s.val.data(), .rhs = r,
                           .lb = s.lower, .ub = s.upper, .vtype = s.types};
        KSM_TRY(derive_cut_from_row(s.env, &derived, s.env->pv.KEST_PAR_PREPOWER, CUT_DERIVE_FULL,
                                    &changed, s.work));
        len = derived.len;
        r = derived.rhs;
        if (len == 0 && r < -s.env->pv.FeasibilityTol) {
            s.infeasible = 1;
            return 0;
        }
    }
    for (int32_t k = 0; k < len; k++) s.ind[k] = s.map[s.ind[k]];
    KSM_TRY(add_start_slack(s, activity, b, sense, &len));
    if (len == 0) return 0;
    s.rows++;
    return KSMaddconstr(s.sub, len, s.ind.data(), s.val.data(), sense, r, nullptr);
}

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
        SourceConstraint c;
        c.lin_len = static_cast<int32_t>(beg[i + 1] - beg[i]);
        c.lin_ind = cols.data() + beg[i];
        c.lin_val = vals.data() + beg[i];
        c.sense = model_row_stored_sense(d, i);
        c.rhs = d->lin.rhs[i];
        KSM_TRY(add_linear_constraint(s, c));
    }
    return 0;
}

// One quadratic or product-term constraint c.  Terms on fixed columns
// fold into the right-hand side or into linear terms; what is left is
// added as a linear, quadratic (product 0) or product-term (product 1, at
// most one quadratic term) constraint.
int add_nonlinear_constraint(BuildState &s, const SourceConstraint &c, int32_t product) {
    const int32_t lin_len = c.lin_len, q_len = c.q_len;
    const int32_t *lin_ind = c.lin_ind, *q_row = c.q_row, *q_col = c.q_col;
    const double *lin_val = c.lin_val, *q_val = c.q_val;
    char sense = c.sense;
    const double rhs = c.rhs;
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
        DerivedRow derived{.len = len, .ind = s.ind.data(), .val = s.val.data(), .rhs = r,
                           .lb = s.lower, .ub = s.upper, .vtype = s.types};
        KSM_TRY(derive_cut_from_row(s.env, &derived, s.env->pv.KEST_PAR_PREPOWER, CUT_DERIVE_FULL,
                                    &changed, s.work));
        len = derived.len;
        r = derived.rhs;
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
    KSM_TRY(add_start_slack(s, activity, own_rhs, sense, &lin));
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
        SourceConstraint c;
        c.lin_len = q.qc_lbeg[i + 1] - lb;
        c.lin_ind = q.qc_lind + lb;
        c.lin_val = q.qc_lval + lb;
        c.q_len = q.qc_qbeg[i + 1] - qb;
        c.q_row = q.qc_qrow + qb;
        c.q_col = q.qc_qcol + qb;
        c.q_val = q.qc_qval + qb;
        c.sense = q.qc_sense[i];
        c.rhs = q.qc_rhs[i];
        KSM_TRY(add_nonlinear_constraint(s, c, 0));
    }
    for (int32_t i = 0; i < d->num_bilinear && s.infeasible == 0; i++) {
        const int32_t b = q.bl_beg[i];
        SourceConstraint c;
        c.lin_len = q.bl_beg[i + 1] - b;
        c.lin_ind = q.bl_ind + b;
        c.lin_val = q.bl_val + b;
        c.q_len = 1;
        c.q_row = q.bl_factor + 2 * i;
        c.q_col = q.bl_factor + 2 * i + 1;
        c.q_val = q.bl_coef + i;
        c.sense = q.bl_sense[i];
        c.rhs = q.bl_rhs[i];
        KSM_TRY(add_nonlinear_constraint(s, c, 1));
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
    RunSettings run = run_settings_keep();
    run.lp.update_mode = 1;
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

    // Every linear row is the model's own: the search's model keeps no
    // linear rows that only relax its product-term rows (their relaxation
    // is built for the node LPs, not stored in the model), so none is left
    // out here, and the product-term rows are added exactly below.
    KSM_TRY(add_linear_rows(s));
    if (s.infeasible != 0) return 0;
    const double cutoff = s.source->env->pv.Cutoff;
    if (cutoff < 1e100 && model_has_q_objective(s.source) == 0) {
        // The objective row: the cutoff bounds the objective with its
        // constant, so the constant leaves the right-hand side.  It is a
        // dense row over every column, which the row buffers hold.
        SourceConstraint c;
        c.lin_len = n;
        c.lin_val = d->lin.obj;
        c.sense = '<';
        c.rhs = cutoff - d->lin.obj_con;
        KSM_TRY(add_linear_constraint(s, c));
        if (s.infeasible != 0) return 0;
    }
    KSM_TRY(add_open_sos(s));
    KSM_TRY(add_quadratic_constraints(s));
    if (s.infeasible != 0) return 0;
    return model_update_apply(s.sub);
}

}  // namespace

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

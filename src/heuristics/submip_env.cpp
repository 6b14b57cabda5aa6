// Sub-MIP environments and the model copy under column bounds.
#include "heuristics/submip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "mip/branching/branching.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/cut_manager.h"
#include "model/model.h"
#include "model/quadratic.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

constexpr double FREE_GAP = 1e-10;      // ub - lb above this: the column stays
constexpr double CROSSED_GAP = -1e-6;   // ub - lb below this: the box is empty
constexpr double SLACK_EQUALITY = 1e-10;


void charge(WorkCounter *work, double ops) { work_counter_charge(work, ops); }

// The depth of the model whose optimization the source belongs to.
int32_t origin_depth(const Model *source) {
    const Model *origin = source->links.original != nullptr ? source->links.original : source;
    return origin->submip_depth;
}

// What the copy works with: the source's data, the bounds, the column map
// and the scratch of one row.
struct CopyState {
    Env *env = nullptr;
    const ModelData *d = nullptr;
    const char *types = nullptr;
    const double *lower = nullptr;
    const double *upper = nullptr;
    int32_t *map = nullptr;
    double feastol = 1e-6;
    double inttol = 1e-5;
    int prepower = 0;
    WorkCounter *work = nullptr;
    Model *model = nullptr;
    int32_t infeasible = 0;
    EnvArray<int32_t> row_ind;  // a row in source columns, then mapped
    EnvArray<double> row_val;
};

bool is_fixed(const CopyState &s, int32_t j) { return s.map[j] < 0; }

// Adds one linear row given in source columns (sense '<' or '='): fixed
// columns go to the right-hand side, a '<' row is tightened against the
// bounds, an empty row is checked and dropped.  len entries of ind/val
// are read; the row scratch is used.
int add_linear_row(CopyState &s, int32_t len, const int32_t *ind, const double *val, char sense,
                   double rhs) {
    charge(s.work, 5.0 * len);
    int32_t kept = 0;
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = ind[k];
        if (is_fixed(s, j)) {
            rhs -= val[k] * s.upper[j];
            continue;
        }
        s.row_ind[kept] = j;
        s.row_val[kept] = val[k];
        kept++;
    }
    if (kept > 0 && sense != '=') {
        int changed = 0;
        DerivedRow derived{.len = kept, .ind = s.row_ind.data(), .val = s.row_val.data(),
                           .rhs = rhs, .lb = s.lower, .ub = s.upper, .vtype = s.types};
        KSM_TRY(derive_cut_from_row(s.env, &derived, s.prepower, CUT_DERIVE_FULL, &changed,
                                    s.work));
        kept = derived.len;
        rhs = derived.rhs;
    }
    if (kept == 0) {
        if (rhs < -s.feastol || (sense == '=' && rhs > s.feastol)) s.infeasible = 1;
        return 0;
    }
    for (int32_t k = 0; k < kept; k++) s.row_ind[k] = s.map[s.row_ind[k]];
    charge(s.work, 2.0 * kept);
    return KSMaddconstr(s.model, kept, s.row_ind.data(), s.row_val.data(), sense, rhs, nullptr);
}

// The linear rows of the source, read from its columns into a row-wise
// copy of the scratch arrays.
int copy_linear_rows(CopyState &s, const double *slack_ub, const char *row_keep) {
    const ModelData *d = s.d;
    const int32_t m = d->num_constrs;
    if (m == 0) return 0;
    EnvArray<int64_t> beg;
    EnvArray<int32_t> cols;
    EnvArray<double> vals;
    int64_t nnz = 0;
    for (int32_t j = 0; j < d->num_vars; j++) nnz += d->matrix.col_len[j];
    KSM_TRY(beg.reserve_zeroed(s.env, m + 1));
    KSM_TRY(cols.reserve(s.env, nnz));
    KSM_TRY(vals.reserve(s.env, nnz));
    for (int32_t j = 0; j < d->num_vars; j++) {
        const int64_t b = d->matrix.col_beg[j];
        for (int32_t k = 0; k < d->matrix.col_len[j]; k++) beg[d->matrix.row_ind[b + k] + 1]++;
    }
    for (int32_t i = 0; i < m; i++) beg[i + 1] += beg[i];
    {
        EnvArray<int64_t> next;
        KSM_TRY(next.reserve(s.env, m));
        for (int32_t i = 0; i < m; i++) next[i] = beg[i];
        for (int32_t j = 0; j < d->num_vars; j++) {
            const int64_t b = d->matrix.col_beg[j];
            for (int32_t k = 0; k < d->matrix.col_len[j]; k++) {
                const int32_t i = d->matrix.row_ind[b + k];
                cols[next[i]] = j;
                vals[next[i]] = d->matrix.coef[b + k];
                next[i]++;
            }
        }
    }
    for (int32_t i = 0; i < m && s.infeasible == 0; i++) {
        charge(s.work, 6.0);
        if (row_keep != nullptr && row_keep[i] == 0) continue;
        const int32_t len = static_cast<int32_t>(beg[i + 1] - beg[i]);
        double *v = vals.data() + beg[i];
        double rhs = d->lin.rhs[i];
        // A '>' row that the data keep as it is reads as '<' negated.
        const char stored = model_row_stored_sense(d, i);
        if (stored == '>') {
            for (int32_t k = 0; k < len; k++) v[k] = -v[k];
            rhs = -rhs;
        }
        char sense = d->lin.sense[i] == '=' ? '=' : '<';
        if (sense != '=' && slack_ub != nullptr && slack_ub[i] < SLACK_EQUALITY) sense = '=';
        KSM_TRY(add_linear_row(s, len, cols.data() + beg[i], v, sense, rhs));
    }
    return 0;
}

// The cuts of the active pool, each as a linear row of its own sense
// ('>' read negated).
int copy_cut_rows(CopyState &s, const CutManager *cuts) {
    const CutPoolList &list = cuts->active.list;
    EnvArray<double> vals;
    for (int32_t c = 0; c < list.count && s.infeasible == 0; c++) {
        charge(s.work, 1.0);
        const PoolCut *cut = list.cuts[c];
        if (cut == nullptr || cut->len < 0) continue;
        KSM_TRY(vals.grow(s.env, cut->len > 0 ? cut->len : 1));
        const double sign = cut->sense == '>' ? -1.0 : 1.0;
        for (int32_t k = 0; k < cut->len; k++) vals[k] = sign * cut->val[k] * cut->scale;
        const char sense = cut->sense == '=' ? '=' : '<';
        KSM_TRY(add_linear_row(s, cut->len, cut->ind.data(), vals.data(), sense,
                               sign * cut->rhs * cut->scale));
    }
    return 0;
}

// The SOS that the bounds do not satisfy, with every member mapped.
int copy_sos(CopyState &s) {
    return submip_add_open_sos(s.env, s.d, s.lower, s.upper, s.inttol, s.map, s.model, 5.0,
                               s.work);
}

// The quadratic objective: terms between free columns stay, a fixed
// factor turns a term linear or constant.  obj and constant are those of
// the new columns, updated in place.
int fold_quadratic_objective(CopyState &s, double *obj, double *constant, int32_t *kept_count,
                             EnvArray<int32_t> &qi, EnvArray<int32_t> &qj,
                             EnvArray<double> &qv) {
    const ModelData *d = s.d;
    const QuadraticParts &q = d->quad;
    int32_t kept = 0;
    charge(s.work, 4.0 * d->num_qnzs);
    for (int32_t t = 0; t < d->num_qnzs; t++) {
        if (!is_fixed(s, q.q_row[t]) && !is_fixed(s, q.q_col[t])) kept++;
    }
    KSM_TRY(qi.reserve(s.env, kept > 0 ? kept : 1));
    KSM_TRY(qj.reserve(s.env, kept > 0 ? kept : 1));
    KSM_TRY(qv.reserve(s.env, kept > 0 ? kept : 1));
    kept = 0;
    for (int32_t t = 0; t < d->num_qnzs; t++) {
        const int32_t i = q.q_row[t], j = q.q_col[t];
        const double c = 0.5 * q.q_val[t];
        const bool fi = is_fixed(s, i), fj = is_fixed(s, j);
        if (fi && fj) {
            *constant += c * s.lower[i] * s.lower[j];
        } else if (fi) {
            obj[s.map[j]] += c * s.lower[i];
        } else if (fj) {
            obj[s.map[i]] += c * s.lower[j];
        } else {
            qi[kept] = s.map[i];
            qj[kept] = s.map[j];
            qv[kept] = c;
            kept++;
        }
    }
    charge(s.work, 4.0 * kept);
    *kept_count = kept;
    return 0;
}

// The quadratic constraints: fixed columns go to the right-hand side or,
// as one factor of a product, turn it into a linear term of the other,
// merged with the row's own (pos, one entry per new column and all -1,
// finds it); tiny linear coefficients go.  A row left with products is
// added as a quadratic constraint, one with linear terms only as a linear
// row, and an empty one is checked and dropped.
int copy_quadratic_rows(CopyState &s) {
    const ModelData *d = s.d;
    const QuadraticParts &q = d->quad;
    const int32_t nq = d->num_qconstrs;
    if (nq == 0) return 0;
    int32_t n_new = 0;
    for (int32_t j = 0; j < d->num_vars; j++) n_new = std::max(n_new, s.map[j] + 1);
    int32_t most_lin = 1, most_quad = 1;
    int64_t terms = 0;
    for (int32_t r = 0; r < nq; r++) {
        const int32_t lin = q.qc_lbeg[r + 1] - q.qc_lbeg[r];
        const int32_t quad = q.qc_qbeg[r + 1] - q.qc_qbeg[r];
        most_lin = std::max(most_lin, lin + quad);
        most_quad = std::max(most_quad, quad);
        terms += quad;
    }
    charge(s.work, 4.0 * static_cast<double>(terms) + nq + static_cast<double>(d->num_vars));
    EnvArray<int32_t> pos, lind, qi, qj;
    EnvArray<double> lval, qv;
    KSM_TRY(pos.reserve(s.env, n_new > 0 ? n_new : 1));
    KSM_TRY(lind.reserve(s.env, most_lin));
    KSM_TRY(lval.reserve(s.env, most_lin));
    KSM_TRY(qi.reserve(s.env, most_quad));
    KSM_TRY(qj.reserve(s.env, most_quad));
    KSM_TRY(qv.reserve(s.env, most_quad));
    for (int32_t k = 0; k < n_new; k++) pos[k] = -1;
    for (int32_t r = 0; r < nq && s.infeasible == 0; r++) {
        charge(s.work, 4.0);
        double rhs = q.qc_rhs[r];
        int32_t nl = 0, nqt = 0, merged = 0;
        auto add_linear = [&](int32_t j, double a) {
            const int32_t k = s.map[j];
            if (pos[k] >= 0) {
                lval[pos[k]] += a;
                merged++;
                return;
            }
            pos[k] = nl;
            lind[nl] = k;
            lval[nl] = a;
            nl++;
        };
        const int32_t lb0 = q.qc_lbeg[r], le = q.qc_lbeg[r + 1];
        charge(s.work, 7.0 * (le - lb0));
        for (int32_t e = lb0; e < le; e++) {
            const int32_t j = q.qc_lind[e];
            if (is_fixed(s, j))
                rhs -= q.qc_lval[e] * s.lower[j];
            else
                add_linear(j, q.qc_lval[e]);
        }
        const int32_t qb = q.qc_qbeg[r], qe = q.qc_qbeg[r + 1];
        charge(s.work, 8.0 * (qe - qb));
        for (int32_t e = qb; e < qe; e++) {
            const int32_t i = q.qc_qrow[e], j = q.qc_qcol[e];
            const double c = q.qc_qval[e];
            const bool fi = is_fixed(s, i), fj = is_fixed(s, j);
            if (fi && fj) {
                rhs -= c * s.lower[i] * s.lower[j];
            } else if (fi) {
                add_linear(j, c * s.lower[i]);
            } else if (fj) {
                add_linear(i, c * s.lower[j]);
            } else {
                qi[nqt] = s.map[i];
                qj[nqt] = s.map[j];
                qv[nqt] = c;
                nqt++;
            }
        }
        charge(s.work, 2.0 * merged);
        // The position map is cleared as the tiny entries are filtered out.
        int32_t kept = 0;
        for (int32_t t = 0; t < nl; t++) {
            pos[lind[t]] = -1;
            if (std::fabs(lval[t]) <= 1e-13) continue;
            lind[kept] = lind[t];
            lval[kept] = lval[t];
            kept++;
        }
        charge(s.work, 2.0 * kept + (nl - kept));
        const char sense = q.qc_sense[r];
        if (nqt > 0) {
            KSM_TRY(KSMaddqconstr(s.model, kept, lind.data(), lval.data(), nqt, qi.data(),
                                  qj.data(), qv.data(), sense, rhs, nullptr));
        } else if (kept > 0) {
            KSM_TRY(KSMaddconstr(s.model, kept, lind.data(), lval.data(), sense, rhs, nullptr));
        } else if ((rhs > s.feastol && sense != '<') || (rhs < -s.feastol && sense != '>')) {
            s.infeasible = 1;
        }
    }
    return 0;
}

// The body of the copy; *out receives the new model, which the caller
// destroys on an error or infeasibility.
int copy_body(CopyState &s, const SubmipSource *from, Model **out) {
    const CutManager *cuts = from->cuts;
    const ModelData *d = s.d;
    const int32_t n = d->num_vars;
    // Parts this copy does not carry over: a sub-model without them would
    // not be the search's model, so none is made.
    if (d->num_bilinear > 0 || d->num_func_constrs > 0 ||
        d->num_nlfunc > 0 || d->num_gen_constrs > 0 || d->num_nl_constrs > 0 ||
        d->num_scenarios > 0 || d->num_cones > 0 || d->multiobj_flag != 0 ||
        d->pwl.active != 0)
        return ERR_NOT_SUPPORTED;

    // Columns: the free ones get dense new indices in source order.
    charge(s.work, 3.0 * n);
    int32_t next = 0;
    bool crossed = false;
    for (int32_t j = 0; j < n; j++) {
        const double gap = s.upper[j] - s.lower[j];
        if (gap > FREE_GAP) {
            s.map[j] = next++;
        } else if (gap < CROSSED_GAP) {
            crossed = true;
        } else {
            s.map[j] = -1;
        }
    }
    if (crossed) {
        s.infeasible = 1;
        return 0;
    }
    // The members of an SOS the bounds leave open stay, fixed or not.
    for (int32_t k = 0; k < d->num_sos; k++) {
        charge(s.work, 1.0);
        if (sos_satisfied_by_bounds(d, k, s.lower, s.upper, s.inttol)) continue;
        for (int32_t t = d->sos.beg[k]; t < d->sos.beg[k + 1]; t++) {
            charge(s.work, 2.0);
            const int32_t j = d->sos.ind[t];
            if (s.map[j] < 0) s.map[j] = next++;
        }
    }
    const int32_t n_new = next;

    // Objective, bounds and types of the new columns; the fixed columns'
    // share of the objective goes to the constant.
    charge(s.work, 9.0 * n);
    EnvArray<double> obj, lb, ub;
    EnvArray<char> vtype;
    const int32_t room = n_new > 0 ? n_new : 1;
    KSM_TRY(obj.reserve(s.env, room));
    KSM_TRY(lb.reserve(s.env, room));
    KSM_TRY(ub.reserve(s.env, room));
    KSM_TRY(vtype.reserve(s.env, room));
    double constant = d->lin.obj_con;
    for (int32_t j = 0; j < n; j++) {
        const double c = d->lin.obj[j];
        const int32_t k = s.map[j];
        if (k < 0) {
            constant += c * (c < 0.0 ? s.lower[j] : s.upper[j]);
            continue;
        }
        obj[k] = c;
        lb[k] = s.lower[j];
        ub[k] = s.upper[j];
        vtype[k] = s.types[j];
    }
    EnvArray<int32_t> qi, qj;
    EnvArray<double> qv;
    int32_t q_kept = 0;
    KSM_TRY(fold_quadratic_objective(s, obj.data(), &constant, &q_kept, qi, qj, qv));

    KSM_TRY(model_new_internal(s.env, out, 0, nullptr, n_new, obj.data(), lb.data(), ub.data(),
                               vtype.data(), nullptr));
    s.model = *out;
    KSM_TRY(KSMsetdblattr(s.model, "ObjCon", constant));
    if (q_kept > 0) KSM_TRY(KSMaddqpterms(s.model, q_kept, qi.data(), qj.data(), qv.data()));

    // Row scratch: the longest row or cut.
    int64_t longest = 1;
    {
        EnvArray<int32_t> row_len;
        if (d->num_constrs > 0) {
            KSM_TRY(row_len.reserve_zeroed(s.env, d->num_constrs));
            for (int32_t j = 0; j < n; j++) {
                const int64_t b = d->matrix.col_beg[j];
                for (int32_t k = 0; k < d->matrix.col_len[j]; k++) {
                    const int32_t i = d->matrix.row_ind[b + k];
                    row_len[i]++;
                    longest = std::max<int64_t>(longest, row_len[i]);
                }
            }
        }
    }
    if (cuts != nullptr)
        for (int32_t c = 0; c < cuts->active.list.count; c++)
            if (cuts->active.list.cuts[c] != nullptr)
                longest = std::max<int64_t>(longest, cuts->active.list.cuts[c]->len);
    KSM_TRY(s.row_ind.reserve(s.env, longest));
    KSM_TRY(s.row_val.reserve(s.env, longest));

    KSM_TRY(copy_linear_rows(s, from->slack_ub, from->row_keep));
    if (s.infeasible == 0 && cuts != nullptr) KSM_TRY(copy_cut_rows(s, cuts));
    if (s.infeasible != 0) return 0;
    KSM_TRY(copy_sos(s));
    KSM_TRY(copy_quadratic_rows(s));
    if (s.infeasible != 0) return 0;
    KSM_TRY(model_update_apply(s.model));
    RunSettings run = run_settings_keep();
    run.job.dump = 0;
    run_settings_apply(s.model->env, &run, nullptr);
    s.model->submip_depth = origin_depth(from->model) + 1;
    return 0;
}

}  // namespace

int copy_model_to_submip(Env *env, const SubmipSource *from, Model **out, int32_t *column_map,
                         WorkCounter *work) {
    if (out != nullptr) *out = nullptr;
    if (from == nullptr) return ERR_NULL_ARGUMENT;
    const Model *source = from->model;
    const char *col_types = from->col_types;
    const double *lower = from->lower;
    const double *upper = from->upper;
    if (env == nullptr || source == nullptr || source->data == nullptr || col_types == nullptr ||
        column_map == nullptr || lower == nullptr || upper == nullptr)
        return ERR_NULL_ARGUMENT;
    CopyState s;
    s.env = env;
    s.d = source->data;
    s.types = col_types;
    s.lower = lower;
    s.upper = upper;
    s.map = column_map;
    s.feastol = env->pv.FeasibilityTol;
    s.inttol = env->pv.IntFeasTol;
    s.prepower = env->pv.KEST_PAR_PREPOWER;
    s.work = work;
    Model *model = nullptr;
    const int rc = copy_body(s, from, &model);
    if (rc != 0 || s.infeasible != 0) {
        model_destroy(&model);
        return rc;
    }
    if (out != nullptr) {
        *out = model;
    } else {
        model_destroy(&model);
    }
    return 0;
}

int copy_rows_le_form(Env *env, const ModelData *d, LeFormRows *out) {
    const int32_t n = d->num_vars, m = d->num_constrs;
    int64_t nnz = 0;
    for (int32_t j = 0; j < n; j++) nnz += d->matrix.col_len[j];
    KSM_TRY(out->beg.reserve(env, n > 0 ? n : 1));
    KSM_TRY(out->len.reserve(env, n > 0 ? n : 1));
    KSM_TRY(out->ind.reserve(env, nnz > 0 ? nnz : 1));
    KSM_TRY(out->vals.reserve(env, nnz > 0 ? nnz : 1));
    KSM_TRY(out->rhs.reserve(env, m > 0 ? m : 1));
    KSM_TRY(out->sense.reserve(env, m > 0 ? m : 1));
    for (int32_t i = 0; i < m; i++) {
        out->rhs[i] = model_row_le_sign(d, i) * d->lin.rhs[i];
        out->sense[i] = d->lin.sense[i] == '=' ? '=' : '<';
    }
    int64_t k = 0;
    for (int32_t j = 0; j < n; j++) {
        out->beg[j] = k;
        out->len[j] = d->matrix.col_len[j];
        const int64_t b = d->matrix.col_beg[j];
        for (int32_t t = 0; t < d->matrix.col_len[j]; t++, k++) {
            const int32_t i = d->matrix.row_ind[b + t];
            out->ind[k] = i;
            out->vals[k] = model_row_le_sign(d, i) * d->matrix.coef[b + t];
        }
    }
    return 0;
}

int submip_add_all_sos(Env *env, const ModelData *d, Model *sub) {
    if (d->num_sos == 0) return 0;
    EnvArray<int> types, begins;
    KSM_TRY(types.reserve(env, d->num_sos));
    KSM_TRY(begins.reserve(env, d->num_sos));
    for (int32_t s = 0; s < d->num_sos; s++) {
        types[s] = d->sos.type[s];
        begins[s] = d->sos.beg[s] - d->sos.beg[0];
    }
    const int32_t members = d->sos.beg[d->num_sos] - d->sos.beg[0];
    return KSMaddsos(sub, d->num_sos, members, types.data(), begins.data(),
                     d->sos.ind + d->sos.beg[0], d->sos.wt + d->sos.beg[0]);
}

int submip_add_open_sos(Env *env, const ModelData *d, const double *lower, const double *upper,
                        double tol, const int32_t *map, Model *target, double member_charge,
                        WorkCounter *work) {
    EnvArray<int32_t> members;
    EnvArray<double> weights;
    for (int32_t k = 0; k < d->num_sos; k++) {
        charge(work, 2.0);
        if (sos_satisfied_by_bounds(d, k, lower, upper, tol)) continue;
        const int32_t b = d->sos.beg[k], len = d->sos.beg[k + 1] - b;
        charge(work, member_charge * len);
        KSM_TRY(members.grow(env, len > 0 ? len : 1));
        KSM_TRY(weights.grow(env, len > 0 ? len : 1));
        for (int32_t t = 0; t < len; t++) {
            members[t] = map[d->sos.ind[b + t]];
            weights[t] = d->sos.wt[b + t];
        }
        const int type = d->sos.type[k];
        const int zero = 0;
        KSM_TRY(KSMaddsos(target, 1, len, &type, &zero, members.data(), weights.data()));
    }
    return 0;
}

// The binary expansion of integer columns in a quadratic objective
// (presolve/quadratic/qobj_expand_integers.h).
#include "presolve/quadratic/qobj_expand_integers.h"

#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "presolve/kernel/row_entry_order.h"
#include "presolve/quadratic/presolve_psd_tests.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

constexpr int32_t EXPAND_MAX_VARS = 5000000;
constexpr int64_t EXPAND_MAX_BINARIES = 20000000;
constexpr double EXPAND_RANGE = 100.0;

// What the pass changes before it appends anything, kept to be put back.
struct ExpandSaved {
    EnvArray<double> obj;
    EnvArray<char> vtype;
    EnvArray<int32_t> q_row;
    EnvArray<int32_t> q_col;
    EnvArray<double> q_val;
    int32_t num_qnzs;
};

int save(Env *env, const ModelData *d, ExpandSaved *s) {
    const int32_t n = d->num_vars, nq = d->num_qnzs;
    KSM_TRY(s->obj.resize(env, n + 1));
    KSM_TRY(s->vtype.resize(env, n + 1));
    KSM_TRY(s->q_row.resize(env, nq + 1));
    KSM_TRY(s->q_col.resize(env, nq + 1));
    KSM_TRY(s->q_val.resize(env, nq + 1));
    std::memcpy(s->obj.data(), d->lin.obj, sizeof(double) * size_t(n));
    std::memcpy(s->vtype.data(), d->lin.vtype, size_t(n));
    std::memcpy(s->q_row.data(), d->quad.q_row, sizeof(int32_t) * size_t(nq));
    std::memcpy(s->q_col.data(), d->quad.q_col, sizeof(int32_t) * size_t(nq));
    std::memcpy(s->q_val.data(), d->quad.q_val, sizeof(double) * size_t(nq));
    s->num_qnzs = nq;
    return 0;
}

void restore(ModelData *d, const ExpandSaved *s) {
    const int32_t n = d->num_vars, nq = s->num_qnzs;
    std::memcpy(d->lin.obj, s->obj.data(), sizeof(double) * size_t(n));
    std::memcpy(d->lin.vtype, s->vtype.data(), size_t(n));
    std::memcpy(d->quad.q_row, s->q_row.data(), sizeof(int32_t) * size_t(nq));
    std::memcpy(d->quad.q_col, s->q_col.data(), sizeof(int32_t) * size_t(nq));
    std::memcpy(d->quad.q_val, s->q_val.data(), sizeof(double) * size_t(nq));
    d->num_qnzs = nq;
}

// The binaries column j needs: one per non-zero integer of its range.
int64_t binaries_of(double lb, double ub) { return int64_t(ub - lb) + (lb * ub > 0.0 ? 1 : 0); }

// Makes the objective's quadratic part convex where it can, with the costs
// of the candidates (marked by type 'B' for the time being) holding half
// their diagonal.  0, 10020 or an error; the caller restores on non-zero.
int convexify(Model *model, const EnvArray<char> &in_q, bool all_diagonal, WorkCounter *work) {
    ModelData *d = model->data;
    Env *env = model->env;
    int32_t *qr = d->quad.q_row, *qc = d->quad.q_col;
    double *qv = d->quad.q_val;
    if (all_diagonal) {
        int32_t kept = 0;
        for (int32_t k = 0; k < d->num_qnzs; k++) {
            const int32_t j = qr[k];
            const double q = qv[k];
            if (d->lin.vtype[j] == 'B') {
                d->lin.obj[j] += 0.5 * q;
                continue;
            }
            if (q < -1e-8) return ERR_Q_NOT_PSD;
            if (q < 0.0) continue;
            qr[kept] = qr[k];
            qc[kept] = qc[k];
            qv[kept++] = q;
        }
        d->num_qnzs = kept;
        return 0;
    }
    int adjusted = 0;
    int rc = presolve_q_psd_check(model, &adjusted, work);
    if (rc != ERR_Q_NOT_PSD) return rc;
    const double tol = env->pv.PSDTol;
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        const int32_t j = qr[k];
        if (qc[k] != j || in_q[j] == 0) continue;
        qv[k] += tol;
        d->lin.obj[j] -= 0.5 * tol;
    }
    KSM_TRY(presolve_q_psd_check(model, &adjusted, work));
    log_printf(env, "Most q diagonal terms adjusted by PSDTOL=%g, final obj. value may change\n",
               tol);
    return 0;
}

// The new binaries, their costs and the rows that tie them to their
// columns.  cand: the candidates in index order; obj_half: their cost
// from the convexification (half their diagonal, or the PSDTol shift).
int append_binaries(Model *model, const EnvArray<int32_t> &cand, int32_t ncand,
                    const EnvArray<double> &obj_half, const ExpandSaved &saved, int64_t total,
                    int *added) {
    ModelData *d = model->data;
    Env *env = model->env;
    const int32_t n = d->num_vars;
    const double sense = double(d->model_sense);
    EnvArray<double> obj, ones;
    EnvArray<char> types;
    KSM_TRY(obj.resize(env, total + 1));
    KSM_TRY(ones.resize(env, total + 1));
    KSM_TRY(types.resize(env, total + 1));
    for (int64_t k = 0; k < total; k++) {
        ones[k] = 1.0;
        types[k] = 'B';
    }
    int64_t p = 0;
    for (int32_t c = 0; c < ncand; c++) {
        const int32_t j = cand[c];
        const double lb = d->lin.lb[j], ub = d->lin.ub[j];
        for (double m = lb; m <= ub; m += 1.0)
            if (m != 0.0) obj[p++] = m * m * sense * obj_half[c];
    }
    // The saved linear costs come back on every column; the expanded ones
    // keep nothing of their diagonal.
    for (int32_t j = 0; j < n; j++) d->lin.obj[j] += saved.obj[j];
    for (int32_t c = 0; c < ncand; c++) {
        const int32_t j = cand[c];
        d->lin.obj[j] = saved.obj[j];
    }
    KSM_TRY(KSMaddvars(model, int(total), 0, nullptr, nullptr, nullptr, obj.data(), nullptr,
                       ones.data(), types.data(), nullptr));
    KSM_TRY(KSMupdatemodel(model));
    *added = int(total);

    EnvArray<int32_t> ind;
    EnvArray<double> val;
    KSM_TRY(ind.resize(env, 2 * EXPAND_RANGE + 2));
    KSM_TRY(val.resize(env, 2 * EXPAND_RANGE + 2));
    int64_t next = n;
    for (int32_t c = 0; c < ncand; c++) {
        const int32_t j = cand[c];
        const double lb = d->lin.lb[j], ub = d->lin.ub[j];
        int32_t len = 0;
        for (double m = lb; m <= ub; m += 1.0) {
            if (m == 0.0) continue;
            ind[len] = int32_t(next++);
            val[len++] = m;
        }
        ind[len] = j;
        val[len] = -1.0;
        KSM_TRY(KSMaddconstr(model, len + 1, ind.data(), val.data(), '=', 0.0, nullptr));
        for (int32_t k = 0; k < len; k++) val[k] = 1.0;
        const bool zero_in = lb <= 0.0 && ub >= 0.0;
        KSM_TRY(KSMaddconstr(model, len, ind.data(), val.data(), zero_in ? '<' : '=', 1.0,
                             nullptr));
    }
    return KSMupdatemodel(model);
}

// The model convexified, and in *obj_half the costs the convexification
// gave the ncand candidates: half the diagonal of a binary, the PSDTol
// shift of a quadratic column.
int convexified_costs(Model *model, const EnvArray<char> &in_q, bool all_diagonal,
                      const int32_t *cand, int32_t ncand, EnvArray<double> *obj_half,
                      WorkCounter *work) {
    KSM_TRY(convexify(model, in_q, all_diagonal, work));
    KSM_TRY(obj_half->resize(model->env, ncand + 1));
    for (int32_t c = 0; c < ncand; c++) (*obj_half)[c] = model->data->lin.obj[cand[c]];
    return 0;
}

}  // namespace

int presolve_qobj_expand_integers(Model *model, int *added, WorkCounter *work) {
    if (model == nullptr || model->data == nullptr || added == nullptr) return ERR_NULL_ARGUMENT;
    *added = 0;
    ModelData *d = model->data;
    Env *env = model->env;
    const int32_t n = d->num_vars;
    if (n > EXPAND_MAX_VARS || d->num_qnzs <= 0) return ERR_Q_NOT_PSD;

    EnvArray<char> in_q;
    KSM_TRY(in_q.resize(env, n + 1));
    std::memset(in_q.data(), 0, size_t(n));
    bool all_diagonal = true;
    for (int32_t k = 0; k < d->num_qnzs; k++) {
        in_q[d->quad.q_row[k]] = 1;
        in_q[d->quad.q_col[k]] = 1;
        if (d->quad.q_row[k] != d->quad.q_col[k]) all_diagonal = false;
    }
    work_counter_charge(work, double(d->num_qnzs) + n);

    ExpandSaved saved{};
    KSM_TRY(save(env, d, &saved));
    EnvArray<int32_t> cand;
    KSM_TRY(cand.resize(env, n + 1));
    int32_t ncand = 0;
    int64_t total = 0;
    for (int32_t j = 0; j < n; j++) {
        if (in_q[j] == 0 || d->lin.vtype[j] != 'I') continue;
        const double lb = d->lin.lb[j], ub = d->lin.ub[j];
        // A fixed column or one with fractional bounds is not expanded: the
        // values stepped through are the integers from lb to ub.
        if (lb < -EXPAND_RANGE || ub > EXPAND_RANGE || lb == ub || lb != std::floor(lb) ||
            ub != std::floor(ub))
            continue;
        cand[ncand++] = j;
        total += binaries_of(lb, ub);
    }
    if (ncand == 0 || total > EXPAND_MAX_BINARIES) return ERR_Q_NOT_PSD;
    // The candidates count as binaries while the objective is convexified:
    // their diagonal goes into their costs.
    for (int32_t c = 0; c < ncand; c++) d->lin.vtype[cand[c]] = 'B';
    for (int32_t j = 0; j < n; j++) d->lin.obj[j] = 0.0;

    EnvArray<double> obj_half;
    int rc = convexified_costs(model, in_q, all_diagonal, cand.data(), ncand, &obj_half, work);
    // The candidates are integers again also after a failure.
    for (int32_t c = 0; c < ncand; c++) d->lin.vtype[cand[c]] = 'I';
    if (rc != 0) {
        restore(d, &saved);
        return rc;
    }
    rc = append_binaries(model, cand, ncand, obj_half, saved, total, added);
    // A failure before the binaries were appended leaves the model as it
    // was.
    if (rc != 0 && model->data->num_vars == n) restore(model->data, &saved);
    KSM_TRY(rc);
    KSM_TRY(build_row_matrix(model));
    return model_rowwise_sort_entries(model, model->data->lin.vtype, work);
}

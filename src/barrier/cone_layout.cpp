// The barrier's copy of a model in the cone layout and the map of its
// results back (cone_layout.h).
#include "barrier/cone_layout.h"

#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// Whether the copy carries every part of the model data: the linear part,
// the quadratic objective and the cones.
bool copy_carries(const ModelData *d) {
    return d->num_qconstrs <= 0 && d->num_bilinear <= 0 && d->num_sos <= 0 &&
           d->num_gen_constrs <= 0 && d->num_func_constrs <= 0 && d->num_nl_constrs <= 0 &&
           d->num_nlfunc <= 0 && d->nl.obj_size <= 0 && d->num_pwl_obj_vars <= 0 &&
           d->num_obj <= 1 && d->multiobj_flag == 0 && d->num_scenarios <= 0;
}

// new_pos of every column: the cone members first, cone by cone as listed,
// then the other columns in their order.  10003 when a column is a member
// of two cones or a member index is out of range (new_pos then partly
// filled).
int column_order(const ModelData *d, int32_t *new_pos) {
    const int32_t n = d->num_vars, q = d->num_cones;
    for (int32_t j = 0; j < n; j++) new_pos[j] = -1;
    int32_t next = 0;
    for (int32_t c = 0; c < q; c++) {
        for (int32_t p = d->quad.cone_beg[c]; p < d->quad.cone_beg[c + 1]; p++) {
            const int32_t j = d->quad.cone_ind[p];
            if (j < 0 || j >= n || new_pos[j] >= 0) return ERR_INVALID_ARGUMENT;
            new_pos[j] = next++;
        }
    }
    for (int32_t j = 0; j < n; j++)
        if (new_pos[j] < 0) new_pos[j] = next++;
    return 0;
}

// The copy of the model data d with its columns at new_pos, loaded on the
// model's environment: rows and their senses as given ('>' rows with their
// own coefficients and right-hand side, which the load stores negated as
// the model data do), the stored objective with the model's sense set
// afterwards, the cones renumbered.  0, 10001 or a model-building error.
int build_copy(Model *model, const int32_t *new_pos, Model **out) {
    *out = nullptr;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs, q = d->num_cones;
    EnvArray<int32_t> old_col;
    EnvArray<int64_t> vbeg;
    EnvArray<int> vlen;
    EnvArray<double> obj, lb, ub, rhs, coef;
    EnvArray<char> vtype;
    KSM_TRY(old_col.reserve(env, n));
    KSM_TRY(vbeg.reserve(env, n));
    KSM_TRY(vlen.reserve(env, n));
    KSM_TRY(obj.reserve(env, n));
    KSM_TRY(lb.reserve(env, n));
    KSM_TRY(ub.reserve(env, n));
    if (d->lin.vtype != nullptr) KSM_TRY(vtype.reserve(env, n));
    for (int32_t j = 0; j < n; j++) old_col[new_pos[j]] = j;
    for (int32_t p = 0; p < n; p++) {
        const int32_t j = old_col[p];
        vbeg[p] = d->matrix.col_beg[j];
        vlen[p] = d->matrix.col_len[j];
        obj[p] = d->lin.obj[j];
        lb[p] = d->lin.lb[j];
        ub[p] = d->lin.ub[j];
        if (d->lin.vtype != nullptr) vtype[p] = d->lin.vtype[j];
    }

    // The rows as given: '>' rows are handed over un-negated.
    const double *row_rhs = d->lin.rhs;
    const double *row_coef = d->matrix.coef;
    bool negated = false;
    for (int32_t i = 0; i < m && !negated; i++) negated = model_row_negated(d, i);
    if (negated) {
        int64_t end = 0;
        for (int32_t j = 0; j < n; j++)
            if (d->matrix.col_beg[j] + d->matrix.col_len[j] > end)
                end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        KSM_TRY(rhs.reserve(env, m));
        KSM_TRY(coef.reserve(env, end > 0 ? end : 1));
        for (int32_t i = 0; i < m; i++)
            rhs[i] = model_row_negated(d, i) ? -d->lin.rhs[i] : d->lin.rhs[i];
        for (int32_t j = 0; j < n; j++)
            for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j];
                 k++)
                coef[k] = model_row_negated(d, d->matrix.row_ind[k]) ? -d->matrix.coef[k]
                                                                     : d->matrix.coef[k];
        row_rhs = rhs.data();
        row_coef = coef.data();
    }

    // The quadratic objective in stored form, renumbered; loaded with
    // objective sense 1 it is stored as it stands.
    const int32_t nq = d->num_qnzs;
    EnvArray<int> qrow, qcol;
    if (nq > 0) {
        KSM_TRY(qrow.reserve(env, nq));
        KSM_TRY(qcol.reserve(env, nq));
        for (int32_t k = 0; k < nq; k++) {
            qrow[k] = new_pos[d->quad.q_row[k]];
            qcol[k] = new_pos[d->quad.q_col[k]];
        }
    }

    Model *copy = nullptr;
    KSM_TRY(model_load_forward(env, &copy, 0, 0, d->model_name, n, m, 1, d->lin.obj_con, obj.data(),
                               d->lin.sense, row_rhs, vbeg.data(), vlen.data(), d->matrix.row_ind,
                               row_coef, lb.data(), ub.data(),
                               d->lin.vtype != nullptr ? vtype.data() : nullptr, nq, qrow.data(),
                               qcol.data(), d->quad.q_val, nullptr, nullptr, 0));
    int rc = 0;
    EnvArray<int> members;
    if (q > 0) {
        const int32_t k = d->quad.cone_beg[q];
        KSM_TRY_GOTO(members.reserve(env, k > 0 ? k : 1));
        for (int32_t p = 0; p < k; p++) members[p] = p;
        for (int32_t c = 0; c < q; c++) {
            const int32_t len = d->quad.cone_beg[c + 1] - d->quad.cone_beg[c];
            KSM_TRY_GOTO(KSMaddcone(copy, len, members.data() + d->quad.cone_beg[c]));
        }
    }
    KSM_TRY_GOTO(model_update_apply(copy));
    copy->data->model_sense = d->model_sense;
    *out = copy;
    return 0;
cleanup:
    model_destroy(&copy);
    return rc;
}

// *dst: an uninitialised array of count doubles when src exists (at least
// one element), else null.  0 or 10001.
int array_like(Env *env, const double *src, int32_t count, double **dst) {
    *dst = nullptr;
    if (src == nullptr) return 0;
    *dst = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(count > 0 ? count : 1)));
    return *dst != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

}  // namespace

bool cones_laid_out(const ModelData *d) {
    const int32_t q = d->num_cones;
    if (q <= 0) return true;
    const int32_t *beg = d->quad.cone_beg;
    const int32_t *ind = d->quad.cone_ind;
    if (beg == nullptr || beg[0] != 0) return false;
    for (int32_t j = 0; j < q; j++)
        if (beg[j + 1] < beg[j]) return false;
    const int32_t k = beg[q];
    if (k > d->num_vars || (k > 0 && ind == nullptr)) return false;
    for (int32_t p = 0; p < k; p++)
        if (ind[p] != p) return false;
    return true;
}

int cone_layout_make(Model *model, ConeLayout *layout) {
    if (layout == nullptr) return ERR_NULL_ARGUMENT;
    *layout = ConeLayout{};
    if (model == nullptr || model->env == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    const ModelData *d = model->data;
    if (cones_laid_out(d)) return 0;
    Env *env = model->env;
    if (!copy_carries(d) || d->quad.cone_beg == nullptr || d->quad.cone_ind == nullptr) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 0,
                        "The barrier solves cones together with linear rows and a quadratic "
                        "objective only");
        return ERR_INVALID_ARGUMENT;
    }
    const int32_t n = d->num_vars;
    int32_t *new_pos = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(n > 0 ? n : 1)));
    if (new_pos == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = column_order(d, new_pos);
    if (rc != 0) {
        env_free(env, new_pos);
        set_model_error(model, rc, 0, "The barrier solves cones whose members are distinct columns only");
        return rc;
    }
    // The copy is built from the model's own values: unscaled, columns not
    // negated.
    UnscaledView view;
    model_unscaled_enter(model, &view);
    Model *copy = nullptr;
    rc = build_copy(model, new_pos, &copy);
    // The view is left whatever the build gave; its own code counts only
    // after a build that worked.
    const int leave_rc = model_unscaled_leave(model, &view);
    rc = rc != 0 ? rc : leave_rc;
    if (rc != 0) {
        model_destroy(&copy);
        env_free(env, new_pos);
        return rc;
    }
    layout->model = copy;
    layout->new_pos = new_pos;
    layout->cols = n;
    return 0;
}

int cone_layout_results(Model *model, const ConeLayout *layout) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr || layout == nullptr)
        return ERR_NULL_ARGUMENT;
    const Model *copy = layout->model;
    if (copy == nullptr || copy->data == nullptr || layout->new_pos == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    const int32_t n = model->data->num_vars, m = model->data->num_constrs;
    if (layout->cols != n || copy->data->num_vars != n || copy->data->num_constrs != m)
        return ERR_INVALID_ARGUMENT;
    if (model->solution_vectors == nullptr) {
        model->solution_vectors = solution_vectors_new(env);
        if (model->solution_vectors == nullptr) return ERR_OUT_OF_MEMORY;
    }
    SolutionVectors *sv = model->solution_vectors;
    const SolutionVectors *src = copy->solution_vectors;
    if (src == nullptr) {
        model->status = copy->status;
        sv->status = copy->status;
        return 0;
    }
    // The new arrays first, so that running out of memory leaves the
    // model's record as it was.
    double *x = nullptr, *rc = nullptr, *slack = nullptr, *pi = nullptr;
    if (array_like(env, src->x, n, &x) != 0 || array_like(env, src->rc, n, &rc) != 0 ||
        array_like(env, src->slack, m, &slack) != 0 || array_like(env, src->pi, m, &pi) != 0) {
        env_free(env, x);
        env_free(env, rc);
        env_free(env, slack);
        env_free(env, pi);
        return ERR_OUT_OF_MEMORY;
    }
    const int32_t *pos = layout->new_pos;
    for (int32_t j = 0; j < n; j++) {
        if (x != nullptr) x[j] = src->x[pos[j]];
        if (rc != nullptr) rc[j] = src->rc[pos[j]];
    }
    if (slack != nullptr && m > 0) std::memcpy(slack, src->slack, sizeof(double) * size_t(m));
    if (pi != nullptr && m > 0) std::memcpy(pi, src->pi, sizeof(double) * size_t(m));

    model->status = copy->status;
    solution_vectors_copy_results(sv, src);
    solution_vectors_take_arrays(env, sv, x, rc, slack, pi);
    attr_bind_solution_vectors(model);
    return 0;
}

void cone_layout_free(Env *env, ConeLayout *layout) {
    if (layout == nullptr) return;
    model_destroy(&layout->model);
    env_free(env, layout->new_pos);
    *layout = ConeLayout{};
}

// The rewrite of the presolved model's data into cone form after the cone
// build (q_factor_work.h).
//
// Both forms first allocate everything they install and only then change
// the model data, so that an allocation failure (10001) leaves the model
// data and the reduction log as they were.
//  - Driver form (from_driver 1): the quadratic constraints are replaced by
//    one cone-form constraint per cone, -t^2 + m_1^2 + ... + m_k^2 <= 0,
//    head first; the quadratic objective stays.
//  - Presolve form (from_driver 0): the quadratic constraints and the
//    quadratic objective go, the columns are reordered so that the cone
//    members come first in cone order (every per-column array of the model
//    data and of the model follows), the cone section is installed, and
//    every variable that serves directly as a member is scaled by its
//    factor sigma (the column then holds sigma x), with one column-affine
//    record (factor 1/sigma) so that postsolve recovers x.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/attr_quality.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/quadratic/q_factor_work.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"

namespace {

constexpr double INF = 1e30;
constexpr double HUGE_BOUND = 1e100;
constexpr double KEEP_RATIO = 1e-13;  // entries at or below |sigma| * this are dropped

// Frees every quadratic-constraint array of the model data with the names,
// tags and name index of the constraints, the model's per-constraint IIS
// marks, and sets the counts and capacities to zero.
void drop_qconstrs(Model *pre) {
    Env *env = pre->env;
    ModelData *d = pre->data;
    QuadraticParts &q = d->quad;
    env_free_clear(env, q.qc_lbeg);
    env_free_clear(env, q.qc_lind);
    env_free_clear(env, q.qc_lval);
    env_free_clear(env, q.qc_qbeg);
    env_free_clear(env, q.qc_qrow);
    env_free_clear(env, q.qc_qcol);
    env_free_clear(env, q.qc_qval);
    env_free_clear(env, q.qc_sense);
    env_free_clear(env, q.qc_rhs);
    env_free_clear(env, d->names.qc_name);
    env_free_clear(env, d->names.qctag);
    if (d->names.qc_index != nullptr) string_table_free(env, &d->names.qc_index);
    env_free_clear(env, pre->elem_attrs.iis_qconstr_force);
    d->num_qconstrs = 0;
    d->num_qcnzs = 0;
    d->cap.qconstrs = 0;
    d->cap.qc_lnz = 0;
    d->cap.qc_qnz = 0;
    q.qc_cone_form = 0;
}

// ---- driver form ----

int rewrite_driver_form(QFactorWork *w) {
    Model *pre = w->presolved;
    Env *env = pre->env;
    ModelData *d = w->data;
    const int32_t cones = w->cone_count;
    const int32_t members = cones > 0 ? w->cone_begin[cones] : 0;
    EnvArray<int32_t> lbeg, qbeg, qrow, qcol;
    EnvArray<double> qval, rhs;
    EnvArray<char> sense;
    KSM_TRY(lbeg.reserve_zeroed(env, int64_t(cones) + 1));
    KSM_TRY(qbeg.reserve(env, int64_t(cones) + 1));
    if (members > 0) {
        KSM_TRY(qrow.reserve(env, members));
        KSM_TRY(qcol.reserve(env, members));
        KSM_TRY(qval.reserve(env, members));
    }
    if (cones > 0) {
        KSM_TRY(sense.reserve(env, cones));
        KSM_TRY(rhs.reserve(env, cones));
    }
    for (int32_t c = 0; c < cones; c++) {
        const int32_t from = w->cone_begin[c];
        const int32_t to = w->cone_begin[c + 1];
        qbeg[c] = from;
        sense[c] = '<';
        rhs[c] = 0.0;
        for (int32_t p = from; p < to; p++) {
            qrow[p] = w->members[p];
            qcol[p] = w->members[p];
            qval[p] = p == from ? -1.0 : 1.0;
        }
    }
    qbeg[cones] = members;

    // The per-variable constraint lists of the row-wise copy name the old
    // constraints.
    free_row_matrix(pre);
    drop_qconstrs(pre);
    QuadraticParts &q = d->quad;
    q.qc_lbeg = lbeg.release();
    q.qc_qbeg = qbeg.release();
    q.qc_qrow = qrow.release();
    q.qc_qcol = qcol.release();
    q.qc_qval = qval.release();
    q.qc_sense = sense.release();
    q.qc_rhs = rhs.release();
    d->num_qconstrs = cones;
    d->num_qcnzs = members;
    d->cap.qconstrs = cones;
    d->cap.qc_qnz = members;
    q.qc_cone_form = 1;
    pre->fingerprint = 0;
    coef_stats_drop(pre);
    return 0;
}

// ---- presolve form ----

// Data the reorder cannot carry along: a presolved model of the LP
// presolve holds none of it.  Refused before anything changes.
bool presolve_form_supported(const ModelData *d) {
    return d->scaling.col_scale == nullptr && d->cols_flipped == 0 && d->num_obj == 0 &&
           d->num_scenarios == 0 && d->num_gen_constrs == 0 && d->num_func_constrs == 0 &&
           d->num_nl_constrs == 0 && d->num_pwl_obj_vars == 0 && d->num_cones == 0 &&
           (d->excluded_rows == nullptr || d->excluded_rows->count == 0);
}

// The reordered copy of a per-column array of cap entries: entry p < n is
// old[order[p]], the entries from n on (one per linear row, then spare
// capacity) stay.  A missing array stays missing.
template <typename T>
int reordered(Env *env, const T *old, int64_t cap, int32_t n, const int32_t *order,
              EnvArray<T> *out) {
    if (old == nullptr) return 0;
    KSM_TRY(out->reserve(env, cap > n ? cap : n));
    T *a = out->data();
    for (int32_t p = 0; p < n; p++) a[p] = old[order[p]];
    for (int64_t p = n; p < cap; p++) a[p] = old[p];
    return 0;
}

// Frees the old array behind slot and installs the new one (a missing new
// array leaves the slot as it is: the old one was missing too).
template <typename T>
void install(Env *env, T *&slot, EnvArray<T> *fresh) {
    if (fresh->empty()) return;
    env_free(env, slot);
    slot = fresh->release();
}

// Per-column arrays of the model (not of its data), each present or not.
struct ModelColumnArrays {
    EnvArray<int32_t> branch_priority, var_hint_pri, partition, pool_ignore, iis_lb_force,
        iis_ub_force;
    EnvArray<double> var_hint_val, var_attr_values;
};

int reorder_model_arrays(Model *pre, int64_t cap, int32_t n, const int32_t *order,
                         ModelColumnArrays *a) {
    Env *env = pre->env;
    KSM_TRY(reordered(env, pre->elem_attrs.branch_priority, cap, n, order, &a->branch_priority));
    KSM_TRY(reordered(env, pre->elem_attrs.var_hint_pri, cap, n, order, &a->var_hint_pri));
    KSM_TRY(reordered(env, pre->elem_attrs.partition, cap, n, order, &a->partition));
    KSM_TRY(reordered(env, pre->elem_attrs.pool_ignore, cap, n, order, &a->pool_ignore));
    KSM_TRY(reordered(env, pre->elem_attrs.iis_lb_force, cap, n, order, &a->iis_lb_force));
    KSM_TRY(reordered(env, pre->elem_attrs.iis_ub_force, cap, n, order, &a->iis_ub_force));
    KSM_TRY(reordered(env, pre->elem_attrs.var_hint_val, cap, n, order, &a->var_hint_val));
    KSM_TRY(reordered(env, pre->elem_attrs.var_attr_values, cap, n, order, &a->var_attr_values));
    return 0;
}

void install_model_arrays(Model *pre, ModelColumnArrays *a) {
    Env *env = pre->env;
    install(env, pre->elem_attrs.branch_priority, &a->branch_priority);
    install(env, pre->elem_attrs.var_hint_pri, &a->var_hint_pri);
    install(env, pre->elem_attrs.partition, &a->partition);
    install(env, pre->elem_attrs.pool_ignore, &a->pool_ignore);
    install(env, pre->elem_attrs.iis_lb_force, &a->iis_lb_force);
    install(env, pre->elem_attrs.iis_ub_force, &a->iis_ub_force);
    install(env, pre->elem_attrs.var_hint_val, &a->var_hint_val);
    install(env, pre->elem_attrs.var_attr_values, &a->var_attr_values);
}

// The reordered copies of the model's start vectors (cap entries each), in
// a block of num_start pointers; none without starts.
struct StartCopies {
    Env *env = nullptr;
    int32_t count = 0;
    double **copies = nullptr;
    ~StartCopies() {
        for (int32_t s = 0; s < count && copies != nullptr; s++) env_free(env, copies[s]);
        env_free(env, copies);
    }
};

int reorder_starts(Model *pre, int64_t cap, int32_t n, const int32_t *order, StartCopies *out) {
    if (pre->mip_starts.count <= 0 || pre->mip_starts.x == nullptr) return 0;
    Env *env = pre->env;
    out->env = env;
    out->copies = env_calloc_n<double *>(env, pre->mip_starts.count);
    if (out->copies == nullptr) return ERR_OUT_OF_MEMORY;
    out->count = pre->mip_starts.count;
    for (int32_t s = 0; s < pre->mip_starts.count; s++) {
        const double *old = pre->mip_starts.x[s];
        if (old == nullptr) continue;
        double *a = env_calloc_n<double>(env, cap > n ? cap : n);
        if (a == nullptr) return ERR_OUT_OF_MEMORY;
        for (int32_t p = 0; p < n; p++) a[p] = old[order[p]];
        for (int64_t p = n; p < cap; p++) a[p] = old[p];
        out->copies[s] = a;
    }
    return 0;
}

void install_starts(Model *pre, StartCopies *in) {
    for (int32_t s = 0; s < in->count; s++) {
        if (in->copies[s] == nullptr) continue;
        env_free(pre->env, pre->mip_starts.x[s]);
        pre->mip_starts.x[s] = in->copies[s];
        in->copies[s] = nullptr;
    }
}

// The scale factor of column j: sigma for a variable of P at entry that
// serves directly as a member, 0 for every other column.
double column_scale(const QFactorWork *w, int32_t j) {
    return j < w->first_new && w->scale != nullptr ? w->scale[j] : 0.0;
}

// Bounds of sigma x for x in [lb, ub]; a negative sigma exchanges the
// sides.  Infinite bounds stay infinite.
void scaled_bounds(double sigma, double lb, double ub, double *out_lb, double *out_ub) {
    if (sigma > 0.0) {
        *out_lb = lb > -INF && lb * sigma > -HUGE_BOUND ? lb * sigma : lb;
        *out_ub = ub < INF && ub * sigma < HUGE_BOUND ? ub * sigma : ub;
        return;
    }
    *out_lb = ub < INF ? std::max(ub * sigma, -HUGE_BOUND) : -INF;
    *out_ub = lb > -INF ? std::min(lb * sigma, HUGE_BOUND) : INF;
}

int rewrite_presolve_form(QFactorWork *w) {
    Model *pre = w->presolved;
    Env *env = pre->env;
    ModelData *d = w->data;
    ReductionLog *log = w->log;
    if (!presolve_form_supported(d)) return ERR_NOT_SUPPORTED;
    const int32_t n = d->num_vars;
    // Column-sized arrays hold cap entries: one per column, one per linear
    // row, then spare capacity.
    const int64_t cap = d->cap.cols;
    if (cap < int64_t(n) + d->num_constrs) return ERR_INVALID_ARGUMENT;
    const int32_t cones = w->cone_count;
    const int32_t members = cones > 0 ? w->cone_begin[cones] : 0;

    // The new order: the members in list order, then every other column in
    // its old order.  order[p] is the old column at new position p.
    EnvArray<int32_t> order, newpos;
    KSM_TRY(order.reserve(env, n));
    KSM_TRY(newpos.reserve(env, n));
    for (int32_t j = 0; j < n; j++) newpos[j] = -1;
    for (int32_t p = 0; p < members; p++) {
        const int32_t j = w->members[p];
        if (j < 0 || j >= n || newpos[j] >= 0) return ERR_INVALID_ARGUMENT;
        newpos[j] = p;
        order[p] = j;
    }
    int32_t next = members;
    for (int32_t j = 0; j < n; j++)
        if (newpos[j] < 0) {
            newpos[j] = next;
            order[next++] = j;
        }

    // Entries kept after the scaling.
    const LinearMatrix &mat = d->matrix;
    int64_t total = 0;
    for (int32_t j = 0; j < n; j++) {
        const double limit = std::fabs(column_scale(w, j)) * KEEP_RATIO;
        const int64_t end = mat.col_beg[j] + mat.col_len[j];
        for (int64_t e = mat.col_beg[j]; e < end; e++)
            if (limit == 0.0 || std::fabs(mat.coef[e]) > limit) total++;
    }

    // Everything that is installed, allocated first.
    EnvArray<int64_t> beg;
    EnvArray<int32_t> len, rind;
    EnvArray<double> coef, obj, lb, ub;
    EnvArray<uint8_t> inf_flags;
    EnvArray<char> vtype;
    EnvArray<char *> var_name, vtag;
    KSM_TRY(beg.reserve(env, cap + 1));
    KSM_TRY(len.reserve(env, cap));
    KSM_TRY(rind.reserve(env, total));
    KSM_TRY(coef.reserve(env, total));
    KSM_TRY(reordered(env, d->lin.obj, cap, n, order.data(), &obj));
    KSM_TRY(reordered(env, d->lin.lb, cap, n, order.data(), &lb));
    KSM_TRY(reordered(env, d->lin.ub, cap, n, order.data(), &ub));
    KSM_TRY(reordered(env, d->lin.inf_flags, cap, n, order.data(), &inf_flags));
    KSM_TRY(reordered(env, d->lin.vtype, cap, n, order.data(), &vtype));
    KSM_TRY(reordered(env, d->names.var_name, cap, n, order.data(), &var_name));
    KSM_TRY(reordered(env, d->names.vtag, cap, n, order.data(), &vtag));
    ModelColumnArrays model_arrays;
    StartCopies starts;
    KSM_TRY(reorder_model_arrays(pre, cap, n, order.data(), &model_arrays));
    KSM_TRY(reorder_starts(pre, cap, n, order.data(), &starts));
    int rc = 0;

    // The scale records, in front of the log's list; on a failure the list
    // is put back as it was (the records stay unused in the arena).
    ReductionRecord *const saved_head = log != nullptr ? log->records : nullptr;
    for (int32_t j = 0; rc == 0 && j < w->first_new && j < n; j++) {
        const double sigma = column_scale(w, j);
        if (sigma == 0.0 || log == nullptr) continue;
        // A presolved column that stands for no column of presolve needs no
        // record: no value of the original model is read from it.
        const int32_t orig = w->orig_col != nullptr ? w->orig_col[j] : -1;
        if (orig < 0) continue;
        rc = reduction_log_push_col_affine_log(env, log, orig, 0.0, 1.0 / sigma);
    }
    if (rc != 0) {
        if (log != nullptr) log->records = saved_head;
        return rc;
    }

    // From here on nothing fails.  The columns in their new order, the
    // direct members scaled: bounds and objective of sigma x, entries a /
    // sigma, the negligible ones dropped.
    int64_t at = 0;
    for (int32_t p = 0; p < n; p++) {
        const int32_t j = order[p];
        const double sigma = column_scale(w, j);
        beg[p] = at;
        const int64_t end = mat.col_beg[j] + mat.col_len[j];
        const double limit = std::fabs(sigma) * KEEP_RATIO;
        for (int64_t e = mat.col_beg[j]; e < end; e++) {
            const double a = mat.coef[e];
            if (sigma != 0.0 && !(std::fabs(a) > limit)) continue;
            rind[at] = mat.row_ind[e];
            coef[at] = sigma != 0.0 ? a / sigma : a;
            at++;
        }
        len[p] = int32_t(at - beg[p]);
        if (sigma != 0.0) {
            scaled_bounds(sigma, d->lin.lb[j], d->lin.ub[j], &lb[p], &ub[p]);
            obj[p] = d->lin.obj[j] / sigma;
            if (sigma < 0.0 && !inf_flags.empty()) {
                const uint8_t f = d->lin.inf_flags[j];
                inf_flags[p] = uint8_t(((f & INF_FLAG_LOWER) ? INF_FLAG_UPPER : 0) |
                                       ((f & INF_FLAG_UPPER) ? INF_FLAG_LOWER : 0));
            }
        }
    }
    for (int64_t p = n; p <= cap; p++) beg[p] = at;
    for (int64_t p = n; p < cap; p++) len[p] = 0;

    free_row_matrix(pre);
    install(env, d->matrix.col_beg, &beg);
    install(env, d->matrix.col_len, &len);
    env_free(env, d->matrix.row_ind);
    env_free(env, d->matrix.coef);
    d->matrix.row_ind = rind.release();
    d->matrix.coef = coef.release();
    d->num_nzs = total;
    d->cap.nzs = total;
    install(env, d->lin.obj, &obj);
    install(env, d->lin.lb, &lb);
    install(env, d->lin.ub, &ub);
    install(env, d->lin.inf_flags, &inf_flags);
    install(env, d->lin.vtype, &vtype);
    install(env, d->names.var_name, &var_name);
    install(env, d->names.vtag, &vtag);
    install_model_arrays(pre, &model_arrays);
    install_starts(pre, &starts);
    // The name index maps names to the old positions.
    if (d->names.var_index != nullptr) string_table_free(env, &d->names.var_index);

    // Other lists of columns.
    if (d->num_sos > 0 && d->sos.ind != nullptr)
        for (int32_t k = 0; k < d->sos.beg[d->num_sos]; k++)
            d->sos.ind[k] = newpos[d->sos.ind[k]];
    if (d->num_bilinear > 0) {
        for (int32_t k = 0; k < d->quad.bl_beg[d->num_bilinear]; k++)
            d->quad.bl_ind[k] = newpos[d->quad.bl_ind[k]];
        for (int32_t k = 0; k < 2 * d->num_bilinear; k++)
            d->quad.bl_factor[k] = newpos[d->quad.bl_factor[k]];
    }

    // No quadratic terms remain.
    drop_qconstrs(pre);
    env_free_clear(env, d->quad.q_row);
    env_free_clear(env, d->quad.q_col);
    env_free_clear(env, d->quad.q_val);
    d->num_qnzs = 0;
    d->cap.qnzs = 0;

    // The cone section: member i is column i.
    env_free(env, d->quad.cone_beg);
    env_free(env, d->quad.cone_ind);
    for (int32_t p = 0; p < members; p++) w->members[p] = p;
    d->quad.cone_beg = w->cone_begin;
    d->quad.cone_ind = w->members;
    w->cone_begin = nullptr;
    w->members = nullptr;
    d->num_cones = cones;
    d->cap.cones = w->cone_total;
    d->cap.cone_nnz = w->member_total;

    // The log's map to the presolved columns; the maps derived from it are
    // built again on their next use.
    if (log != nullptr) {
        for (int32_t c = 0; c < log->num_cols && log->col_map != nullptr; c++) {
            const int32_t k = log->col_map[c];
            if (k >= 0 && k < n) log->col_map[c] = newpos[k];
        }
        Env *owner = env_block_owner(env);
        env_free(owner, log->inverse_col_map);
        log->inverse_col_map = nullptr;
        log->num_inverse_cols = 0;
        env_free(owner, log->crush_col_map);
        log->crush_col_map = nullptr;
        log->reform_added_vars = n - w->first_new;
    }
    pre->fingerprint = 0;
    coef_stats_drop(pre);
    return 0;
}

}  // namespace

int qfactor_rewrite_model_data(QFactorWork *w) {
    if (w == nullptr || w->presolved == nullptr || w->data == nullptr) return ERR_NULL_ARGUMENT;
    return w->from_driver != 0 ? rewrite_driver_form(w) : rewrite_presolve_form(w);
}

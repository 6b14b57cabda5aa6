// The copy engine behind every derived model: a new, independent model
// built from an existing one through the model loader and the public
// adders, with options to relax it, drop its objective, turn bilinear rows
// into quadratic constraints, carry the per-element attributes and keep the
// names.
//
// The source is only read.  Its stored form (objective times ModelSense,
// negated '>' rows, negated columns, scaling) is undone into scratch arrays
// with the same arithmetic the unscaling uses, so a scaled source after a
// solve keeps its scaling, its simplex workspace and every bit of its data,
// also when another thread reads it at the same time.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/element_copy.h"
#include "model/genconstr.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/multi_model_data.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/pending.h"
#include "model/pwl_objective.h"
#include "model/quadratic.h"
#include "model/scenario_data.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/row_store.h"

namespace {

// Updates of the copy are made at least this often while objective vectors
// are copied, so that the pending record never holds more than this many
// variable entries.
constexpr int64_t COPY_UPDATE_VARIABLE_BATCH = 1000000;

struct CopyOptions {
    int relax;
    int no_objective;
    int bilinear_as_quadratic;
    int with_attributes;
    int with_names;
};

// The source's linear data in the form in which a host states it.
struct HostForm {
    int32_t n;
    int32_t m;
    int64_t nz;
    double objcon;
    EnvArray<double> obj;
    EnvArray<double> lb;
    EnvArray<double> ub;
    EnvArray<double> rhs;
    EnvArray<int64_t> beg;
    EnvArray<int32_t> len;
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    int32_t nq;
    EnvArray<int32_t> qrow;
    EnvArray<int32_t> qcol;
    EnvArray<double> qval;
};

template <typename T>
T *scratch_array(Env *env, int64_t count, int *rc) {
    T *p = static_cast<T *>(env_malloc(env, size_t(count > 0 ? count : 1) * sizeof(T)));
    if (p == nullptr && *rc == 0) *rc = ERR_OUT_OF_MEMORY;
    return p;
}

bool column_negated(const ModelData *d, int32_t j) {
    return d->cols_flipped == 1 && d->lin.inf_flags != nullptr &&
           d->lin.inf_flags[j] == INF_FLAG_LOWER;
}

// Fills h from the source's model data: scaling removed exactly as the
// unscaling does it (same operations in the same order), then the column
// negation, the '>' row negation and the objective sense undone.
int host_form_build(Env *env, const ModelData *d, double inf, int no_objective, HostForm *h) {
    *h = HostForm{};
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    h->n = n;
    h->m = m;
    int64_t nz = 0;
    for (int32_t j = 0; j < n; j++) nz += d->matrix.col_len[j];
    h->nz = nz;
    KSM_TRY(h->obj.reserve(env, n));
    KSM_TRY(h->lb.reserve(env, n));
    KSM_TRY(h->ub.reserve(env, n));
    KSM_TRY(h->rhs.reserve(env, m));
    KSM_TRY(h->beg.reserve(env, n));
    KSM_TRY(h->len.reserve(env, n));
    KSM_TRY(h->ind.reserve(env, nz));
    KSM_TRY(h->val.reserve(env, nz));
    if (!no_objective && d->num_qnzs > 0) {
        KSM_TRY(h->qrow.reserve(env, d->num_qnzs));
        KSM_TRY(h->qcol.reserve(env, d->num_qnzs));
        KSM_TRY(h->qval.reserve(env, d->num_qnzs));
    }

    const bool scaled = d->scaling.col_scale != nullptr && d->scaling.row_scale != nullptr;
    const double *s = d->scaling.col_scale;
    const double *t = d->scaling.row_scale;
    const double w = scaled && d->scaling.obj_scale > 0.0 ? d->scaling.obj_scale : 1.0;
    const double sense = d->model_sense < 0 ? -1.0 : 1.0;

    int64_t pos = 0;
    for (int32_t j = 0; j < n; j++) {
        double c = d->lin.obj[j];
        double l = d->lin.lb[j];
        double u = d->lin.ub[j];
        if (scaled) {
            c /= s[j] * w;
            if (l > -inf) l *= s[j];
            if (u < inf) u *= s[j];
        }
        const bool flip = column_negated(d, j);
        if (flip) {
            c = -c;
            const double old_l = l;
            l = -u;
            u = -old_l;
        }
        h->obj[j] = no_objective ? 0.0 : c * sense;
        h->lb[j] = l;
        h->ub[j] = u;
        h->beg[j] = pos;
        h->len[j] = d->matrix.col_len[j];
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j];
             k++) {
            const int32_t i = d->matrix.row_ind[k];
            double a = d->matrix.coef[k];
            if (scaled) a /= t[i] * s[j];
            if (model_row_negated(d, i)) a = -a;
            if (flip) a = -a;
            h->ind[pos] = i;
            h->val[pos] = a;
            pos++;
        }
    }
    for (int32_t i = 0; i < m; i++) {
        double r = d->lin.rhs[i];
        if (scaled && r > -inf && r < inf) r /= t[i];
        if (model_row_negated(d, i)) r = -r;
        h->rhs[i] = r;
    }
    h->objcon = no_objective ? 0.0 : (d->lin.obj_con - d->pwl.obj_con) * sense;
    if (!h->qval.empty()) {
        for (int32_t k = 0; k < d->num_qnzs; k++) {
            const int32_t r = d->quad.q_row[k];
            const int32_t c = d->quad.q_col[k];
            double v = d->quad.q_val[k];
            if (scaled) v /= s[r] * w * s[c];
            if (column_negated(d, r) != column_negated(d, c)) v = -v;
            h->qrow[k] = r;
            h->qcol[k] = c;
            h->qval[k] = v * sense;
        }
        h->nq = d->num_qnzs;
    }
    return 0;
}

// The relaxation of a loaded copy: every variable continuous, the bounds
// of semi-continuous and semi-integer variables widened to contain zero.
void copy_make_continuous(ModelData *d) {
    for (int32_t j = 0; j < d->num_vars; j++) {
        const char t = d->lin.vtype[j];
        if (t == 'S' || t == 'N') {
            if (d->lin.lb[j] > -1e-10) d->lin.lb[j] = 0.0;
            if (d->lin.ub[j] < 1e-10) d->lin.ub[j] = 0.0;
        }
        d->lin.vtype[j] = 'C';
    }
    d->num_int_vars = 0;
    d->num_bin_vars = 0;
}

// ---- Per-element attribute arrays ----

// A new array of cap entries (at least count) holding the first count
// values of src and the default elsewhere.
template <typename T>
int attr_array_copy(Env *env, T **slot, const T *src, int64_t count, int64_t cap, T fill) {
    if (src == nullptr) return 0;
    const int64_t size = std::max<int64_t>(std::max<int64_t>(cap, count), 1);
    T *a = static_cast<T *>(env_malloc(env, size_t(size) * sizeof(T)));
    if (a == nullptr) return ERR_OUT_OF_MEMORY;
    for (int64_t k = 0; k < size; k++) a[k] = k < count ? src[k] : fill;
    env_free(env, *slot);
    *slot = a;
    return 0;
}

int copy_var_and_row_attributes(const Model *source, Model *copy) {
    Env *env = copy->env;
    const ModelData *sd = source->data;
    ModelData *cd = copy->data;
    const int64_t n = sd->num_vars;
    const int64_t m = sd->num_constrs;
    const int64_t cols = cd->cap.cols;
    const int64_t rows = cd->cap.rows;
    KSM_TRY(attr_array_copy<int32_t>(env, &copy->elem_attrs.branch_priority, source->elem_attrs.branch_priority, n, cols, 0));
    KSM_TRY(attr_array_copy<double>(env, &copy->elem_attrs.var_hint_val, source->elem_attrs.var_hint_val, n, cols, MODEL_UNDEFINED));
    KSM_TRY(attr_array_copy<int32_t>(env, &copy->elem_attrs.var_hint_pri, source->elem_attrs.var_hint_pri, n, cols, 0));
    KSM_TRY(attr_array_copy<int32_t>(env, &copy->elem_attrs.partition, source->elem_attrs.partition, n, cols, -1));
    KSM_TRY(attr_array_copy<int32_t>(env, &copy->elem_attrs.pool_ignore, source->elem_attrs.pool_ignore, n, cols, 0));
    KSM_TRY(attr_array_copy<int32_t>(env, &copy->elem_attrs.iis_lb_force, source->elem_attrs.iis_lb_force, n, cols, -1));
    KSM_TRY(attr_array_copy<int32_t>(env, &copy->elem_attrs.iis_ub_force, source->elem_attrs.iis_ub_force, n, cols, -1));
    KSM_TRY(attr_array_copy<double>(env, &copy->elem_attrs.var_attr_values, source->elem_attrs.var_attr_values, n, cols, MODEL_UNDEFINED));
    KSM_TRY(attr_array_copy<int32_t>(env, &copy->elem_attrs.iis_constr_force, source->elem_attrs.iis_constr_force, m, rows, -1));
    // A relaxed copy has no SOS and so no SOS flags.
    if (source->elem_attrs.iis_sos_force != nullptr && cd->num_sos == sd->num_sos)
        KSM_TRY(attr_array_copy<int32_t>(env, &copy->elem_attrs.iis_sos_force, source->elem_attrs.iis_sos_force, sd->num_sos,
                                         std::max(cd->cap.sos, cd->num_sos), -1));
    return copy_mip_starts(source, copy);
}

// ---- Steps of the copy ----

// Point lists made from the piece table of a source that holds only the
// table (a presolved model).  They are built into a shallow view of the
// source's model data, so the source itself is never touched; the arrays
// belong to the caller (pwl_points_free).
struct PwlPoints {
    int32_t *beg;
    int32_t *npts;
    double *x;
    double *y;
    int32_t count;
};

int pwl_points_from_pieces(Env *env, const ModelData *d, PwlPoints *p) {
    *p = PwlPoints{};
    if (d->pwl.npts != nullptr || d->pwl.slope_count == nullptr || d->pwl.aux_count <= 0) return 0;
    ModelData view = *d;
    view.pwl.beg = nullptr;
    view.pwl.npts = nullptr;
    view.pwl.x = nullptr;
    view.pwl.y = nullptr;
    Model reader{};
    reader.env = env;
    reader.data = &view;
    const int rc = pwl_build_segments(&reader);
    p->beg = view.pwl.beg;
    p->npts = view.pwl.npts;
    p->x = view.pwl.x;
    p->y = view.pwl.y;
    p->count = view.num_pwl_obj_vars;
    return rc;
}

void pwl_points_free(Env *env, PwlPoints *p) {
    env_free_clear(env, p->beg);
    env_free_clear(env, p->npts);
    env_free_clear(env, p->x);
    env_free_clear(env, p->y);
}

int copy_sos_and_lazy(const Model *source, Model *copy) {
    const ModelData *d = source->data;
    KSM_TRY(model_sos_copy(source, copy));
    if (source->elem_attrs.lazy != nullptr && d->num_constrs > 0) {
        bool any = false;
        for (int32_t i = 0; i < d->num_constrs && !any; i++) any = source->elem_attrs.lazy[i] != 0;
        if (any) {
            KSM_TRY(KSMsetintattrarray(copy, "Lazy", 0, d->num_constrs, source->elem_attrs.lazy));
            KSM_TRY(KSMupdatemodel(copy));
        }
    }
    return 0;
}

// Sets the non-null tags of one kind through the attribute interface.
int copy_tags(Env *env, Model *copy, const char *attr, char *const *tags, int32_t count) {
    if (tags == nullptr || count <= 0) return 0;
    int32_t k = 0;
    for (int32_t i = 0; i < count; i++)
        if (tags[i] != nullptr) k++;
    if (k == 0) return 0;
    int rc = 0;
    int *ind = scratch_array<int>(env, k, &rc);
    char **val = scratch_array<char *>(env, k, &rc);
    if (rc == 0) {
        k = 0;
        for (int32_t i = 0; i < count; i++) {
            if (tags[i] == nullptr) continue;
            ind[k] = i;
            val[k] = tags[i];
            k++;
        }
        rc = KSMsetstrattrlist(copy, attr, k, ind, val);
    }
    env_free(env, ind);
    env_free(env, val);
    return rc;
}

int copy_qconstrs_and_tags(const Model *source, Model *copy, const CopyOptions &o) {
    const ModelData *d = source->data;
    int rc = 0;
    for (int32_t q = 0; q < d->num_qconstrs && rc == 0; q++) {
        const int32_t lb = d->quad.qc_lbeg[q], le = d->quad.qc_lbeg[q + 1];
        const int32_t qb = d->quad.qc_qbeg[q], qe = d->quad.qc_qbeg[q + 1];
        const char *name =
            o.with_names && d->names.qc_name != nullptr ? d->names.qc_name[q] : nullptr;
        rc = KSMaddqconstr(copy, le - lb, d->quad.qc_lind + lb, d->quad.qc_lval + lb, qe - qb,
                           d->quad.qc_qrow + qb, d->quad.qc_qcol + qb, d->quad.qc_qval + qb,
                           d->quad.qc_sense[q], d->quad.qc_rhs[q], name);
    }
    if (rc == 0 && d->num_qconstrs > 0) rc = KSMupdatemodel(copy);
    if (rc != 0) return rc;
    if (d->names.vtag == nullptr && d->names.ctag == nullptr && d->names.qctag == nullptr) return 0;
    KSM_TRY(copy_tags(copy->env, copy, "VTag", d->names.vtag, d->num_vars));
    KSM_TRY(copy_tags(copy->env, copy, "CTag", d->names.ctag, d->num_constrs));
    KSM_TRY(copy_tags(copy->env, copy, "QCTag", d->names.qctag, d->num_qconstrs));
    return KSMupdatemodel(copy);
}

int copy_bilinear(const Model *source, Model *copy, const CopyOptions &o) {
    const ModelData *d = source->data;
    if (d->num_bilinear <= 0 || o.bilinear_as_quadratic == COPY_BILINEAR_DROP) return 0;
    for (int32_t r = 0; r < d->num_bilinear; r++) {
        const int32_t b = d->quad.bl_beg[r], e = d->quad.bl_beg[r + 1];
        const int32_t v1 = d->quad.bl_factor[2 * r], v2 = d->quad.bl_factor[2 * r + 1];
        const char *name =
            o.with_names && d->quad.bl_name != nullptr ? d->quad.bl_name[r] : nullptr;
        if (o.bilinear_as_quadratic) {
            KSM_TRY(KSMaddqconstr(copy, e - b, d->quad.bl_ind + b, d->quad.bl_val + b, 1, &v1,
                                  &v2, &d->quad.bl_coef[r], d->quad.bl_sense[r],
                                  d->quad.bl_rhs[r], name));
        } else {
            KSM_TRY(pending_bilinear_add(copy->env, copy, e - b, d->quad.bl_ind + b,
                                         d->quad.bl_val + b, v1, v2, d->quad.bl_coef[r],
                                         d->quad.bl_sense[r], d->quad.bl_rhs[r], name, 0));
        }
    }
    return KSMupdatemodel(copy);
}

// The relaxation blocks of the product-term rows and of the function
// constraints and the slack column, on a copy that holds the same rows,
// columns, product-term rows and function constraints in the same order
// (the blocks are then the same rows).
int copy_relaxation_blocks(const Model *source, Model *copy) {
    const ModelData *d = source->data;
    const RelaxationBlocks &b = d->relax_rows;
    ModelData *c = copy->data;
    if (c->num_vars != d->num_vars || c->num_constrs != d->num_constrs) return 0;
    const bool products = b.product_relax_begin != nullptr &&
                          b.product_relax_count == d->num_bilinear &&
                          c->num_bilinear == d->num_bilinear;
    const bool functions = b.nlfunc_relax_begin != nullptr &&
                           b.nlfunc_relax_count == d->num_nlfunc &&
                           c->num_nlfunc == d->num_nlfunc;
    if (!products && !functions) return 0;
    const auto copy_begin = [&](const int32_t *from, int32_t count, int32_t *&to,
                                int32_t &to_count) {
        int rc = 0;
        int32_t *begin = env_calloc_array<int32_t>(copy->env, size_t(count) + 1, &rc);
        KSM_TRY(rc);
        std::memcpy(begin, from, sizeof(int32_t) * (size_t(count) + 1));
        env_free(copy->env, to);
        to = begin;
        to_count = count;
        return 0;
    };
    if (products)
        KSM_TRY(copy_begin(b.product_relax_begin, b.product_relax_count,
                           c->relax_rows.product_relax_begin, c->relax_rows.product_relax_count));
    if (functions)
        KSM_TRY(copy_begin(b.nlfunc_relax_begin, b.nlfunc_relax_count,
                           c->relax_rows.nlfunc_relax_begin, c->relax_rows.nlfunc_relax_count));
    c->relax_rows.relax_slack_col = b.relax_slack_col;
    return 0;
}

int copy_cones(const Model *source, Model *copy) {
    const ModelData *d = source->data;
    if (d->num_cones <= 0) return 0;
    for (int32_t c = 0; c < d->num_cones; c++)
        KSM_TRY(KSMaddcone(copy, d->quad.cone_beg[c + 1] - d->quad.cone_beg[c],
                           d->quad.cone_ind + d->quad.cone_beg[c]));
    return KSMupdatemodel(copy);
}

int copy_genconstrs(const Model *source, Model *copy, const CopyOptions &o) {
    const ModelData *d = source->data;
    if (d->num_gen_constrs <= 0) return 0;
    KSM_TRY(genconstrs_copy_to_model(copy, d->num_gen_constrs, d->nl.gen_constrs, o.with_names));
    return KSMupdatemodel(copy);
}

// Per-quadratic-constraint and per-general-constraint attributes.
int copy_constraint_attributes(const Model *source, Model *copy) {
    const ModelData *d = source->data;
    ModelData *cd = copy->data;
    int rc = 0;
    if (source->elem_attrs.iis_qconstr_force != nullptr && d->num_qconstrs > 0)
        rc = attr_array_copy<int32_t>(copy->env, &copy->elem_attrs.iis_qconstr_force,
                                      source->elem_attrs.iis_qconstr_force, d->num_qconstrs,
                                      std::max(cd->cap.qconstrs, cd->num_qconstrs), -1);
    if (rc == 0 && cd->num_gen_constrs == d->num_gen_constrs) {
        for (int32_t i = 0; i < d->num_gen_constrs; i++)
            cd->nl.gen_constrs[i]->iis_force = d->nl.gen_constrs[i]->iis_force;
    }
    return rc;
}

// Nonlinear objective (unless no objective) and nonlinear constraints with
// their names, tags and IIS force flags.
int copy_nonlinear(const Model *source, Model *copy, const CopyOptions &o) {
    const ModelData *d = source->data;
    const NLStore *store = d->nl.store;
    if (store == nullptr) return 0;
    if (!o.no_objective && store->objective != nullptr && d->nl.obj_set) {
        int32_t n = 0;
        int32_t *opcode = nullptr, *parent = nullptr;
        double *data = nullptr;
        nl_store_get_objective(store, &n, &opcode, &data, &parent);
        if (n > 0) {
            KSM_TRY(KSMsetnlobj(copy, n, opcode, data, parent));
            KSM_TRY(KSMupdatemodel(copy));
        }
    }
    if (store->num_constrs <= 0) return 0;
    // The constraints are copied as they are stored, without the checks
    // they passed when they were added; names as KSMaddnlconstr gives them.
    KSM_TRY(nl_pending_ensure(copy));
    NLPending *p = copy->pending->nl;
    const bool names = o.with_names && !copy->env->pv.IgnoreNames;
    for (int32_t i = 0; i < store->num_constrs; i++) {
        const NLExpr *expr = nullptr;
        char sense = '=';
        double rhs = 0.0;
        const char *name = nullptr;
        nl_store_constr_raw(store, i, &expr, &sense, &rhs, &name);
        char fallback[32];
        if (!names || name == nullptr || name[0] == '\0') {
            std::snprintf(fallback, sizeof fallback, "NLC%d", p->next_index);
            name = fallback;
        }
        KSM_TRY(nl_pending_add_copy(copy->env, p, expr, sense, rhs, name));
    }
    KSM_TRY(KSMupdatemodel(copy));
    if (store->tags != nullptr)
        KSM_TRY(copy_tags(copy->env, copy, "NLCTag", store->tags, store->num_constrs));
    if (o.with_attributes && store->iis_force != nullptr)
        KSM_TRY(KSMsetintattrarray(copy, "IISNLConstrForce", 0, store->num_constrs,
                                   store->iis_force));
    if (store->tags != nullptr || (o.with_attributes && store->iis_force != nullptr))
        KSM_TRY(KSMupdatemodel(copy));
    return 0;
}

// The piecewise-linear objective, from the source's point lists or from
// the lists made from its piece table; the latter are in the scaled space
// of a scaled source (x / s, y * w) and are taken back to the user's.
int copy_pwl_objective(const Model *source, Model *copy, const PwlPoints *made) {
    const ModelData *d = source->data;
    const bool from_pieces = made->npts != nullptr;
    const int32_t *beg = from_pieces ? made->beg : d->pwl.beg;
    const int32_t *npts = from_pieces ? made->npts : d->pwl.npts;
    const double *px = from_pieces ? made->x : d->pwl.x;
    const double *py = from_pieces ? made->y : d->pwl.y;
    const int32_t count = from_pieces ? made->count : d->num_pwl_obj_vars;
    if (npts == nullptr || beg == nullptr || count <= 0) return 0;
    const bool scaled =
        from_pieces && d->scaling.col_scale != nullptr && d->scaling.row_scale != nullptr;
    const double w = scaled && d->scaling.obj_scale > 0.0 ? d->scaling.obj_scale : 1.0;
    int32_t most = 0;
    for (int32_t j = 0; j < d->num_vars; j++) most = std::max(most, npts[j]);
    int rc = 0;
    double *xs = scaled ? scratch_array<double>(copy->env, most, &rc) : nullptr;
    double *ys = scaled ? scratch_array<double>(copy->env, most, &rc) : nullptr;
    for (int32_t j = 0; j < d->num_vars && rc == 0; j++) {
        const int32_t np = npts[j];
        if (np <= 0) continue;
        const double *x = px + beg[j];
        const double *y = py + beg[j];
        if (scaled) {
            for (int32_t k = 0; k < np; k++) {
                xs[k] = x[k] * d->scaling.col_scale[j];
                ys[k] = y[k] / w;
            }
            x = xs;
            y = ys;
        }
        rc = KSMsetpwlobj(copy, j, np, x, y);
    }
    env_free(copy->env, xs);
    env_free(copy->env, ys);
    KSM_TRY(rc);
    return KSMupdatemodel(copy);
}

// Dense row `row` of a row store (its default where nothing is stored),
// read without syncing the store: the working copy of the open row is the
// current one, otherwise the stored entries are.
void row_store_read_dense(const RowStore *store, int32_t row, double *dense, int32_t width) {
    if (store->open_row == row && store->dense != nullptr) {
        for (int32_t j = 0; j < width; j++) dense[j] = store->dense[j];
        return;
    }
    row_store_fill_default(store, row, dense, 0, width);
    if (store->lengths == nullptr || store->row_index == nullptr || store->row_value == nullptr)
        return;
    for (int32_t k = 0; k < store->lengths[row]; k++) {
        const int32_t j = store->row_index[row][k];
        if (j >= 0 && j < width) dense[j] = store->row_value[row][k];
    }
}

// Objective k of the source as objective k of the copy.
int copy_one_objective(const ModelData *d, Model *copy, const CopyOptions &o, int32_t k,
                       double *dense) {
    const int32_t n = d->num_vars;
    row_store_read_dense(d->objn.rows, k, dense, n);
    if (n > 0) KSM_TRY(multiobj_set_objn_at(copy, k, 0, n, nullptr, dense));
    KSM_TRY(multiobj_set_con_at(copy, k, d->objn.con[k]));
    if (o.with_names && d->objn.name != nullptr && d->objn.name[k] != nullptr)
        KSM_TRY(multiobj_set_name_at(copy, k, d->objn.name[k]));
    KSM_TRY(multiobj_set_priority_at(copy, k, d->objn.priority[k]));
    KSM_TRY(multiobj_set_weight_at(copy, k, d->objn.weight[k]));
    KSM_TRY(multiobj_set_abstol_at(copy, k, d->objn.abstol[k]));
    KSM_TRY(multiobj_set_reltol_at(copy, k, d->objn.reltol[k]));
    return 0;
}

// The source's objectives on the copy, each addressed by its index.
int copy_objectives(const ModelData *d, Model *copy, const CopyOptions &o, double *dense) {
    KSM_TRY(multiobj_set_num_obj(copy, d->num_obj));
    int64_t since_update = 0;
    for (int32_t k = 0; k < d->num_obj; k++) {
        KSM_TRY(copy_one_objective(d, copy, o, k, dense));
        since_update += d->num_vars;
        if (since_update > COPY_UPDATE_VARIABLE_BATCH) {
            KSM_TRY(KSMupdatemodel(copy));
            since_update = 0;
        }
    }
    return KSMupdatemodel(copy);
}

int copy_multiobj(const Model *source, Model *copy, const CopyOptions &o) {
    const ModelData *d = source->data;
    if (d->num_obj <= 0 || d->objn.rows == nullptr) return 0;
    Env *env = copy->env;
    int rc = 0;
    double *dense = scratch_array<double>(env, d->num_vars, &rc);
    if (rc != 0) return rc;
    rc = copy_objectives(d, copy, o, dense);
    env_free(env, dense);
    return rc;
}

// The source's scenarios on the copy, each addressed by its index.
int copy_scenario_values(const ModelData *d, Model *copy, double *dense) {
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    KSM_TRY(scenario_set_count(copy, d->num_scenarios));
    RowStore *const stores[SCEN_NUM_STORES] = {d->scen.lb, d->scen.ub, d->scen.obj, d->scen.rhs};
    for (int32_t s = 0; s < d->num_scenarios; s++) {
        for (int k = 0; k < SCEN_NUM_STORES; k++) {
            const int32_t width = k == SCEN_RHS ? m : n;
            if (stores[k] == nullptr || width <= 0) continue;
            row_store_read_dense(stores[k], s, dense, width);
            KSM_TRY(scenario_set_changes_at(copy, s, k, 0, width, nullptr, dense));
        }
        if (d->scen.name != nullptr && d->scen.name[s] != nullptr)
            KSM_TRY(scenario_set_name_at(copy, s, d->scen.name[s]));
    }
    return 0;
}

int copy_scenarios(const Model *source, Model *copy) {
    const ModelData *d = source->data;
    if (d->num_scenarios <= 0) return 0;
    Env *env = copy->env;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    int rc = 0;
    double *dense = scratch_array<double>(env, std::max(n, m), &rc);
    if (rc != 0) return rc;
    rc = copy_scenario_values(d, copy, dense);
    env_free(env, dense);
    KSM_TRY(rc);
    return KSMupdatemodel(copy);
}

// Carries the message a failing call left in the copy's environment over
// to the source, where the caller looks for it.
void copy_report_failure(Model *source, Model *copy, int rc) {
    if (rc == 0) return;
    if (copy != nullptr && copy->env != nullptr && copy->env->shared.error_text != nullptr &&
        copy->env->shared.error_text[0] != '\0')
        set_model_error(source, rc, 0, "%s", copy->env->shared.error_text);
    set_model_default_error_message(source, rc);
}

// The copy loaded on env from the host form of the source's data.  The
// scratch form goes when this returns, before the rest of the copy is built.
int copy_load_host_form(Model *source, Env *env, const CopyOptions &o, Model **copy) {
    ModelData *d = source->data;
    // Scratch memory is taken from the environment the copy is made on.
    HostForm h{};
    KSM_TRY(host_form_build(env, d, source->env->pv.KEST_PAR_INFBOUND, o.no_objective, &h));
    char *name = nullptr;
    if (o.with_names && d->model_name != nullptr) {
        const size_t len = std::strlen(d->model_name) + sizeof("_copy");
        name = static_cast<char *>(env_malloc(env, len));
        if (name == nullptr) return ERR_OUT_OF_MEMORY;
        std::snprintf(name, len, "%s_copy", d->model_name);
    }
    const char *vtype = model_is_mip_like(source) ? d->lin.vtype : nullptr;
    const int sense = o.no_objective ? 1 : (d->model_sense < 0 ? -1 : 1);
    const char *const *varnames = o.with_names ? d->names.var_name : nullptr;
    const char *const *constrnames = o.with_names ? d->names.constr_name : nullptr;
    const int rc = model_load_forward(
        env, copy, 1, 1, name, h.n, h.m, sense, h.objcon, o.no_objective ? nullptr : h.obj.data(),
        d->lin.sense, h.rhs.data(), h.beg.data(), h.len.data(), h.ind.data(), h.val.data(),
        h.lb.data(), h.ub.data(), vtype, h.nq, h.qrow.data(), h.qcol.data(), h.qval.data(),
        varnames, constrnames, 1);
    env_free(env, name);
    return rc;
}

// The internal function constraints, as they are (a relaxation keeps them
// as it keeps the nonlinear constraints); without names when names are not
// copied.
int copy_nlfuncs(const Model *source, Model *copy, const CopyOptions &o) {
    const NLFuncConstrList *list = source->data->nl.nlfunc;
    if (source->data->num_nlfunc <= 0 || list == nullptr || list->len <= 0) return 0;
    KSM_TRY(model_add_nlfuncs(copy, list->len, list->items, nullptr));
    if (!o.with_names) {
        NLFuncConstrList *added = copy->pending->nl_funcs;
        for (int32_t i = added->len - list->len; i < added->len; i++) {
            NLFuncConstr *f = added->items[i];
            env_free(copy->env, f->name_copy);
            f->name_copy = f->name = nullptr;
        }
    }
    return KSMupdatemodel(copy);
}

// Everything after the loader, on a loaded copy.
int copy_build_rest(Model *source, Model *copy, const CopyOptions &o, const PwlPoints *pwl) {
    const ModelData *d = source->data;
    const int mip_like = model_is_mip_like(source);
    if (o.relax && mip_like) copy_make_continuous(copy->data);
    if (!o.relax) KSM_TRY(copy_sos_and_lazy(source, copy));
    if (o.with_attributes) KSM_TRY(copy_var_and_row_attributes(source, copy));
    KSM_TRY(copy_qconstrs_and_tags(source, copy, o));
    KSM_TRY(copy_bilinear(source, copy, o));
    KSM_TRY(copy_cones(source, copy));
    if (!o.relax) KSM_TRY(copy_genconstrs(source, copy, o));
    if (o.with_attributes) KSM_TRY(copy_constraint_attributes(source, copy));
    KSM_TRY(copy_nonlinear(source, copy, o));
    KSM_TRY(copy_nlfuncs(source, copy, o));
    KSM_TRY(copy_relaxation_blocks(source, copy));
    if (!o.no_objective) KSM_TRY(copy_pwl_objective(source, copy, pwl));
    if (!o.relax && !o.no_objective) KSM_TRY(copy_multiobj(source, copy, o));
    if (!o.relax) KSM_TRY(copy_scenarios(source, copy));
    if (!o.relax) {
        copy->data->as_mip = d->as_mip;
        copy->data->scen.sel_first = d->scen.sel_first;
        copy->data->scen.sel_count = d->scen.sel_count;
    }
    return 0;
}

}  // namespace

int copy_mip_starts(const Model *source, Model *copy) {
    Env *env = copy->env;
    const int64_t n = source->data->num_vars;
    const int64_t cols = copy->data->cap.cols;
    int rc = 0;

    // The list keeps its count; each vector covers the copy's column
    // capacity, undefined beyond the source's columns.
    if (source->mip_starts.count > 0 && source->mip_starts.x != nullptr) {
        const int32_t count = source->mip_starts.count;
        double **list = static_cast<double **>(env_calloc(env, size_t(count), sizeof(double *)));
        if (list == nullptr) return ERR_OUT_OF_MEMORY;
        const int64_t width = std::max<int64_t>(std::max(cols, n), 1);
        for (int32_t s = 0; s < count && rc == 0; s++) {
            double *v = static_cast<double *>(env_malloc(env, size_t(width) * sizeof(double)));
            if (v == nullptr) {
                rc = ERR_OUT_OF_MEMORY;
                break;
            }
            const double *src = source->mip_starts.x[s];
            for (int64_t j = 0; j < width; j++)
                v[j] = src != nullptr && j < n ? src[j] : MODEL_UNDEFINED;
            list[s] = v;
        }
        if (rc != 0) {
            for (int32_t s = 0; s < count; s++) env_free(env, list[s]);
            env_free(env, list);
            return rc;
        }
        copy->mip_starts.x = list;
        copy->mip_starts.count = count;
    }
    return 0;
}

namespace {

// The copy engine; report: a failure leaves its message on the source (the
// caller's session), as callers on the source's own thread expect.
int copy_model_with(Model *source, Env *target_env, Model **out, const CopyOptions &o,
                    bool report) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (source == nullptr || source->env == nullptr) return ERR_NULL_ARGUMENT;
    Env *senv = source->env;
    if (source->remote_id > 0) {
        // A model held by a remote session is copied there; this build has
        // no client for that request.
        if (report)
            set_model_error(source, ERR_NOT_SUPPORTED, 1,
                            "Copying a model held by a remote session is not supported");
        return ERR_NOT_SUPPORTED;
    }
    ModelData *d = source->data;
    if (d == nullptr) {
        if (report) set_model_error(source, ERR_INVALID_ARGUMENT, 0, "Model has no data to copy");
        return ERR_INVALID_ARGUMENT;
    }
    Env *env = target_env != nullptr ? target_env : senv;

    PwlPoints pwl{};
    Model *copy = nullptr;
    int rc = 0;
    if (!o.no_objective) KSM_TRY_GOTO(pwl_points_from_pieces(env, d, &pwl));
    KSM_TRY_GOTO(copy_load_host_form(source, env, o, &copy));
    KSM_TRY_GOTO(copy_build_rest(source, copy, o, &pwl));
    pwl_points_free(env, &pwl);
    *out = copy;
    return 0;

cleanup:
    pwl_points_free(env, &pwl);
    if (report) copy_report_failure(source, copy, rc);
    model_destroy(&copy);
    return rc;
}

}  // namespace

int copy_model(Model *source, Env *target_env, Model **out, int relax, int no_objective,
               int bilinear_as_quadratic, int with_attributes, int with_names) {
    const CopyOptions o{relax != 0, no_objective != 0,
                        bilinear_as_quadratic == COPY_BILINEAR_DROP ? COPY_BILINEAR_DROP
                                                                    : bilinear_as_quadratic != 0,
                        with_attributes != 0, with_names != 0};
    return copy_model_with(source, target_env, out, o, true);
}

int copy_model_simple(Model *s, Env *e, Model **o) { return copy_model(s, e, o, 0, 0, 0, 0, 1); }

int copy_model_take_own_env(Model **copy) {
    Model *m = *copy;
    if (m->owns_env) return 0;
    Env *own = nullptr;
    const int rc = env_copy(m->env, &own, 1);
    if (rc != 0) {
        model_destroy(copy);
        return rc;
    }
    m->env = own;
    m->owns_env = 1;
    return 0;
}

int copy_model_own_env(Model *source, Model **out) {
    *out = nullptr;
    Model *copy = nullptr;
    KSM_TRY(copy_model_simple(source, nullptr, &copy));
    KSM_TRY(copy_model_take_own_env(&copy));
    *out = copy;
    return 0;
}

int copy_model_detached(Model *source, Model **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (source == nullptr || source->env == nullptr) return ERR_NULL_ARGUMENT;
    // The copy is loaded on a silent copy of the source's environment and
    // takes a private copy of that one (as every loaded model does), so
    // that it writes nowhere either; the silent copy itself goes after.
    Env *silent = nullptr;
    KSM_TRY(env_copy_silent(source->env, &silent));
    const int rc = copy_model_with(source, silent, out, CopyOptions{0, 0, 0, 0, 1}, false);
    env_release(&silent);
    return rc;
}

int copy_model_no_objective(Model *s, Model **o) { return copy_model(s, nullptr, o, 0, 1, 0, 0, 1); }

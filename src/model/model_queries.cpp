// Queries of the model data in the user's terms: coefficients, columns and
// rows of the matrix, SOS constraints, general constraints, the quadratic
// objective, quadratic constraints and piecewise-linear objective terms.
//
// The model data keeps its values in stored form (model.h): '>' rows
// negated, the quadratic objective doubled and in minimization sense,
// optionally scaled and with some columns flipped.  Every query undoes that
// form.  Queries read the last updated model data; pending edits are not
// seen.
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "model/genconstr_queries.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/model_queries.h"
#include "model/row_matrix.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Counts above this do not fit the int32 interface of KSMgetvars and
// KSMgetconstrs.
constexpr int64_t QUERY_INT_COUNT_LIMIT = 2000000000;
// A count too large to be returned as an int.

bool query_col_flipped(const ModelData *d, int32_t col) {
    return d->cols_flipped == 1 && d->lin.inf_flags != nullptr &&
           d->lin.inf_flags[col] == INF_FLAG_LOWER;
}

}  // namespace

// The user's value of the stored coefficient `stored` of row `row` and
// column `col`.
double query_user_coef(const ModelData *d, int32_t row, int32_t col, double stored) {
    double a = stored;
    if (d->scaling.col_scale != nullptr) {
        double rs = d->scaling.row_scale != nullptr ? d->scaling.row_scale[row] : 1.0;
        a = a / (rs * d->scaling.col_scale[col]);
    }
    if (model_row_negated(d, row)) a = -a;
    if (query_col_flipped(d, col)) a = -a;
    return a;
}

// The user's coefficient of the stored quadratic objective entry `stored`
// on variables `row` and `col`.
double query_user_qobj(const ModelData *d, int32_t row, int32_t col, double stored) {
    double v = stored * 0.5 * (d->model_sense < 0 ? -1.0 : 1.0);
    if (d->scaling.col_scale != nullptr)
        v = v / (d->scaling.col_scale[row] * d->scaling.col_scale[col]);
    return v;
}

namespace {

// The check every query starts with; it also clears the previous message.
int query_begin(Model *model) { return KSMcheckmodel(model); }

// Records the query's general message with the code, not over a more
// specific message recorded first.
int query_fail(Model *model, int rc, const char *general) {
    if (rc != 0 && check_model(model, 0) == 0) set_model_error(model, rc, 0, "%s", general);
    return rc;
}

// The opening of the queries of a range [start, start + len) of the
// elements that the model data counts in `count`: the model check, the
// count check of len, the result pointer, the model data and a local
// model; the index message names the query as `what`.
int range_query_open(Model *model, const char *general, const void *resultP, int start,
                     int len, int32_t ModelData::*count, const char *what, ModelData **out) {
    int rc = query_begin(model);
    if (rc != 0) return query_fail(model, rc, general);
    rc = check_model_count(model, "len", len);
    if (rc != 0) return query_fail(model, rc, general);
    if (resultP == nullptr) return query_fail(model, ERR_NULL_ARGUMENT, general);
    ModelData *d = model->data;
    if (d == nullptr) return query_fail(model, ERR_INVALID_ARGUMENT, general);
    if (start < 0 || len < 1 || int64_t(start) + len > d->*count) {
        set_model_error(model, ERR_INDEX_OUT_OF_RANGE, 0,
                        "Invalid index range for %s query: [%d, %d]", what, start,
                        int(int64_t(start) + len));
        return ERR_INDEX_OUT_OF_RANGE;
    }
    *out = d;
    return 0;
}

}  // namespace

extern "C" KSM_API int KSMgetcoeff(KSMmodel *model, int constr, int var, double *valP) {
    const char *general = "Failed to retrieve coefficient";
    int rc = query_begin(model);
    if (rc != 0) return query_fail(model, rc, general);
    if (valP == nullptr) return query_fail(model, ERR_NULL_ARGUMENT, general);
    ModelData *d = model->data;
    if (d == nullptr) return query_fail(model, ERR_INVALID_ARGUMENT, general);
    if (constr < 0 || constr >= d->num_constrs) {
        set_model_error(model, ERR_INDEX_OUT_OF_RANGE, 0,
                        "Row index %d out of range in coefficient query", constr);
        return ERR_INDEX_OUT_OF_RANGE;
    }
    if (var < 0 || var >= d->num_vars) {
        set_model_error(model, ERR_INDEX_OUT_OF_RANGE, 0,
                        "Column index %d out of range in coefficient query", var);
        return ERR_INDEX_OUT_OF_RANGE;
    }
    if (model->remote_id > 0) {
        rc = model_hooks()->remote_ops.get_coeff(model, constr, var, valP);
        return rc != 0 ? query_fail(model, rc, general) : 0;
    }
    double value = 0.0;
    int64_t end = d->matrix.col_beg[var] + d->matrix.col_len[var];
    for (int64_t k = d->matrix.col_beg[var]; k < end; k++) {
        if (d->matrix.row_ind[k] == constr) {
            value = query_user_coef(d, constr, var, d->matrix.coef[k]);
            break;
        }
    }
    *valP = value;
    return 0;
}

extern "C" KSM_API int KSMXgetvars(KSMmodel *model, size_t *numnzP, size_t *vbeg, int *vind,
                                   double *vval, int start, int len) {
    const char *general = "Failed to retrieve variables";
    ModelData *d = nullptr;
    KSM_TRY(
        range_query_open(model, general, numnzP, start, len, &ModelData::num_vars, "variable", &d));
    if (model->remote_id > 0) {
        const int rc = model_hooks()->remote_ops.xget(model, 0, numnzP, vbeg, vind, vval, start, len);
        return rc != 0 ? query_fail(model, rc, general) : 0;
    }
    int64_t total = 0;
    for (int j = start; j < start + len; j++) total += d->matrix.col_len[j];
    if (vbeg != nullptr && vind != nullptr && vval != nullptr) {
        int64_t pos = 0;
        for (int j = start; j < start + len; j++) {
            vbeg[j - start] = size_t(pos);
            int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
            for (int64_t k = d->matrix.col_beg[j]; k < end; k++, pos++) {
                int32_t row = d->matrix.row_ind[k];
                vind[pos] = row;
                vval[pos] = query_user_coef(d, row, j, d->matrix.coef[k]);
            }
        }
    }
    *numnzP = size_t(total);
    return 0;
}

extern "C" KSM_API int KSMXgetconstrs(KSMmodel *model, size_t *numnzP, size_t *cbeg, int *cind,
                                      double *cval, int start, int len) {
    const char *general = "Failed to retrieve constraints";
    ModelData *d = nullptr;
    KSM_TRY(range_query_open(model, general, numnzP, start, len, &ModelData::num_constrs,
                             "constraint", &d));
    if (model->remote_id > 0) {
        const int rc = model_hooks()->remote_ops.xget(model, 1, numnzP, cbeg, cind, cval, start, len);
        return rc != 0 ? query_fail(model, rc, general) : 0;
    }
    if (d->matrix.row_beg == nullptr) {
        const int rc = build_row_matrix(model);
        if (rc != 0) return query_fail(model, rc, general);
    }
    int64_t total = 0;
    for (int i = start; i < start + len; i++) total += d->matrix.row_end[i] - d->matrix.row_beg[i];
    if (cbeg != nullptr && cind != nullptr && cval != nullptr) {
        int64_t pos = 0;
        for (int i = start; i < start + len; i++) {
            cbeg[i - start] = size_t(pos);
            for (int64_t k = d->matrix.row_beg[i]; k < d->matrix.row_end[i]; k++, pos++) {
                int32_t col = d->matrix.row_col[k];
                cind[pos] = col;
                cval[pos] = query_user_coef(d, i, col, d->matrix.row_coef[k]);
            }
        }
    }
    *numnzP = size_t(total);
    return 0;
}

namespace {

typedef int (*XGetFn)(KSMmodel *, size_t *, size_t *, int *, double *, int, int);

// The int32 form of a 64-bit query: the begins go through a temporary array
// and are narrowed; a count that does not fit is refused with 10025.
int query_narrow(Model *model, XGetFn xget, int *numnzP, int *beg, int *ind, double *val,
                 int start, int len) {
    KSM_TRY(query_begin(model));
    KSM_TRY(check_model_count(model, "len", len));
    if (len == 0) {
        if (numnzP != nullptr) *numnzP = 0;
        return 0;
    }
    size_t *wide = nullptr;
    if (beg != nullptr && ind != nullptr && val != nullptr) {
        wide = static_cast<size_t *>(env_malloc(model->env, sizeof(size_t) * size_t(len)));
        if (wide == nullptr) {
            set_model_error(model, ERR_OUT_OF_MEMORY, 0, "Out of memory");
            return ERR_OUT_OF_MEMORY;
        }
    }
    size_t count = 0;
    int rc = xget(model, numnzP != nullptr ? &count : nullptr, wide, wide ? ind : nullptr,
                  wide ? val : nullptr, start, len);
    if (rc == 0 && count > size_t(QUERY_INT_COUNT_LIMIT)) rc = ERR_EXCEED_2B_NONZEROS;
    if (rc == 0) {
        *numnzP = int(count);
        if (wide != nullptr)
            for (int k = 0; k < len; k++) beg[k] = int(wide[k]);
    }
    if (wide != nullptr) env_free(model->env, wide);
    return rc;
}

}  // namespace

extern "C" KSM_API int KSMgetvars(KSMmodel *model, int *numnzP, int *vbeg, int *vind,
                                  double *vval, int start, int len) {
    return query_narrow(model, KSMXgetvars, numnzP, vbeg, vind, vval, start, len);
}

extern "C" KSM_API int KSMgetconstrs(KSMmodel *model, int *numnzP, int *cbeg, int *cind,
                                     double *cval, int start, int len) {
    return query_narrow(model, KSMXgetconstrs, numnzP, cbeg, cind, cval, start, len);
}

extern "C" KSM_API int KSMgetsos(KSMmodel *model, int *nummembersP, int *sostype, int *beg,
                                 int *ind, double *weight, int start, int len) {
    const char *general = "Failed to retrieve SOS constraints";
    ModelData *d = nullptr;
    KSM_TRY(
        range_query_open(model, general, nummembersP, start, len, &ModelData::num_sos, "SOS", &d));
    if (model->remote_id > 0) {
        const int rc = model_hooks()->remote_ops.get_sos(model, nummembersP, sostype, beg, ind,
                                                         weight, start, len);
        return rc != 0 ? query_fail(model, rc, general) : 0;
    }
    int64_t total = 0;
    for (int s = start; s < start + len; s++) total += d->sos.beg[s + 1] - d->sos.beg[s];
    bool fill = sostype != nullptr && beg != nullptr &&
                (total == 0 || (ind != nullptr && weight != nullptr));
    if (fill) {
        int pos = 0;
        for (int s = start; s < start + len; s++) {
            sostype[s - start] = d->sos.type[s];
            beg[s - start] = pos;
            for (int k = d->sos.beg[s]; k < d->sos.beg[s + 1]; k++, pos++) {
                ind[pos] = d->sos.ind[k];
                weight[pos] = d->sos.wt[k];
            }
        }
    }
    *nummembersP = int(total);
    return 0;
}

extern "C" KSM_API int KSMgetq(KSMmodel *model, int *numqnzP, int *qrow, int *qcol,
                               double *qval) {
    const char *general = "Failed to retrieve Q matrix";
    int rc = query_begin(model);
    if (rc != 0) return query_fail(model, rc, general);
    if (numqnzP == nullptr) return query_fail(model, ERR_NULL_ARGUMENT, general);
    ModelData *d = model->data;
    if (d == nullptr) return query_fail(model, ERR_INVALID_ARGUMENT, general);
    if (model->remote_id > 0) {
        rc = model_hooks()->remote_ops.get_q(model, numqnzP, qrow, qcol, qval);
        return rc != 0 ? query_fail(model, rc, general) : 0;
    }
    *numqnzP = d->num_qnzs;
    if (qrow != nullptr && qcol != nullptr && qval != nullptr) {
        for (int k = 0; k < d->num_qnzs; k++) {
            qrow[k] = d->quad.q_row[k];
            qcol[k] = d->quad.q_col[k];
            qval[k] = query_user_qobj(d, d->quad.q_row[k], d->quad.q_col[k], d->quad.q_val[k]);
        }
    }
    return 0;
}

extern "C" KSM_API int KSMgetqconstr(KSMmodel *model, int qconstr, int *numlnzP, int *lind,
                                     double *lval, int *numqnzP, int *qrow, int *qcol,
                                     double *qval) {
    const char *general = "Failed to retrieve constraints";
    int rc = query_begin(model);
    if (rc != 0) return query_fail(model, rc, general);
    if (numlnzP == nullptr || numqnzP == nullptr)
        return query_fail(model, ERR_NULL_ARGUMENT, general);
    ModelData *d = model->data;
    if (d == nullptr) return query_fail(model, ERR_INVALID_ARGUMENT, general);
    if (qconstr < 0 || qconstr >= d->num_qconstrs) {
        set_model_error(model, ERR_INDEX_OUT_OF_RANGE, 0,
                        "Invalid index (%d) for quadratic constraint query", qconstr);
        return ERR_INDEX_OUT_OF_RANGE;
    }
    if (model->remote_id > 0) {
        rc = model_hooks()->remote_ops.get_qconstr(model, qconstr, numlnzP, lind, lval, numqnzP,
                                                   qrow, qcol, qval);
        return rc != 0 ? query_fail(model, rc, general) : 0;
    }
    int lb = d->quad.qc_lbeg[qconstr], le = d->quad.qc_lbeg[qconstr + 1];
    int qb = d->quad.qc_qbeg[qconstr], qe = d->quad.qc_qbeg[qconstr + 1];
    *numlnzP = le - lb;
    *numqnzP = qe - qb;
    for (int k = lb; k < le; k++) {
        if (lind != nullptr) lind[k - lb] = d->quad.qc_lind[k];
        if (lval != nullptr) lval[k - lb] = d->quad.qc_lval[k];
    }
    for (int k = qb; k < qe; k++) {
        if (qrow != nullptr) qrow[k - qb] = d->quad.qc_qrow[k];
        if (qcol != nullptr) qcol[k - qb] = d->quad.qc_qcol[k];
        if (qval != nullptr) qval[k - qb] = d->quad.qc_qval[k];
    }
    return 0;
}

extern "C" KSM_API int KSMgetpwlobj(KSMmodel *model, int var, int *nptsP, double *x, double *y) {
    const char *general = "Failed to retrieve piecewise-linear objective";
    int rc = query_begin(model);
    if (rc != 0) return query_fail(model, rc, general);
    if (nptsP == nullptr) return query_fail(model, ERR_NULL_ARGUMENT, general);
    ModelData *d = model->data;
    if (d == nullptr) return query_fail(model, ERR_INVALID_ARGUMENT, general);
    if (var < 0 || var >= d->num_vars) {
        set_model_error(model, ERR_INDEX_OUT_OF_RANGE, 0,
                        "Invalid variable index for getpwobj query");
        return ERR_INDEX_OUT_OF_RANGE;
    }
    if (model->remote_id > 0) {
        rc = model_hooks()->remote_ops.get_pwl_obj(model, var, nptsP, x, y);
        return rc != 0 ? query_fail(model, rc, general) : 0;
    }
    int npts = 0;
    if (d->num_pwl_obj_vars > 0 && d->pwl.npts != nullptr) npts = d->pwl.npts[var];
    *nptsP = npts;
    if (npts > 0 && x != nullptr && y != nullptr) {
        int b = d->pwl.beg[var];
        std::memcpy(x, d->pwl.x + b, sizeof(double) * size_t(npts));
        std::memcpy(y, d->pwl.y + b, sizeof(double) * size_t(npts));
    }
    return 0;
}

// ---- General constraints ----

namespace {

int genconstr_query(Model *model, int index, int type, const GenConstrOutputs *q) {
    const char *general = "Failed to retrieve general constraint";
    int rc = query_begin(model);
    if (rc != 0) return query_fail(model, rc, general);
    ModelData *d = model->data;
    if (d == nullptr) return query_fail(model, ERR_INVALID_ARGUMENT, general);
    if (index < 0 || index >= d->num_gen_constrs) {
        set_model_error(model, ERR_INDEX_OUT_OF_RANGE, 0,
                        "Invalid index range for general constraint query: %d", index);
        return query_fail(model, ERR_INDEX_OUT_OF_RANGE, general);
    }
    if (model->remote_id > 0)
        rc = model_hooks()->remote_ops.get_genconstr(model, index, type, q);
    else
        rc = genconstr_get_by_index(model, index, type, q);
    return query_fail(model, rc, general);
}

int genconstr_query_func(Model *model, int id, int type, int *xvarP, int *yvarP, double *aP) {
    GenConstrOutputs q{};
    q.xvar = xvarP;
    q.yvar = yvarP;
    q.a = aP;
    return genconstr_query(model, id, type, &q);
}

}  // namespace

extern "C" KSM_API int KSMgetgenconstrMax(KSMmodel *model, int id, int *resvarP, int *nvarsP,
                                          int *vars, double *constantP) {
    GenConstrOutputs q{};
    q.resvar = resvarP;
    q.nvars = nvarsP;
    q.vars = vars;
    q.constant = constantP;
    return genconstr_query(model, id, GENCONSTR_MAX, &q);
}

extern "C" KSM_API int KSMgetgenconstrMin(KSMmodel *model, int id, int *resvarP, int *nvarsP,
                                          int *vars, double *constantP) {
    GenConstrOutputs q{};
    q.resvar = resvarP;
    q.nvars = nvarsP;
    q.vars = vars;
    q.constant = constantP;
    return genconstr_query(model, id, GENCONSTR_MIN, &q);
}

extern "C" KSM_API int KSMgetgenconstrAbs(KSMmodel *model, int id, int *resvarP, int *argvarP) {
    GenConstrOutputs q{};
    q.resvar = resvarP;
    q.argvar = argvarP;
    return genconstr_query(model, id, GENCONSTR_ABS, &q);
}

extern "C" KSM_API int KSMgetgenconstrAnd(KSMmodel *model, int id, int *resvarP, int *nvarsP,
                                          int *vars) {
    GenConstrOutputs q{};
    q.resvar = resvarP;
    q.nvars = nvarsP;
    q.vars = vars;
    return genconstr_query(model, id, GENCONSTR_AND, &q);
}

extern "C" KSM_API int KSMgetgenconstrOr(KSMmodel *model, int id, int *resvarP, int *nvarsP,
                                         int *vars) {
    GenConstrOutputs q{};
    q.resvar = resvarP;
    q.nvars = nvarsP;
    q.vars = vars;
    return genconstr_query(model, id, GENCONSTR_OR, &q);
}

extern "C" KSM_API int KSMgetgenconstrNorm(KSMmodel *model, int id, int *resvarP, int *nvarsP,
                                           int *vars, double *whichP) {
    GenConstrOutputs q{};
    q.resvar = resvarP;
    q.nvars = nvarsP;
    q.vars = vars;
    q.constant = whichP;
    return genconstr_query(model, id, GENCONSTR_NORM, &q);
}

extern "C" KSM_API int KSMgetgenconstrNL(KSMmodel *model, int id, int *resvarP, int *nnodesP,
                                         int *opcode, double *data, int *parent) {
    GenConstrOutputs q{};
    q.resvar = resvarP;
    q.nvars = nnodesP;
    q.opcode = opcode;
    q.data = data;
    q.parent = parent;
    return genconstr_query(model, id, GENCONSTR_NL, &q);
}

extern "C" KSM_API int KSMgetgenconstrIndicator(KSMmodel *model, int id, int *binvarP,
                                                int *binvalP, int *nvarsP, int *vars,
                                                double *vals, char *senseP, double *rhsP) {
    GenConstrOutputs q{};
    q.resvar = binvarP;
    q.argvar = binvalP;
    q.nvars = nvarsP;
    q.vars = vars;
    q.coefs = vals;
    q.sense = senseP;
    q.rhs = rhsP;
    return genconstr_query(model, id, GENCONSTR_INDICATOR, &q);
}

extern "C" KSM_API int KSMgetgenconstrPWL(KSMmodel *model, int id, int *xvarP, int *yvarP,
                                          int *nptsP, double *xpts, double *ypts) {
    GenConstrOutputs q{};
    q.xvar = xvarP;
    q.yvar = yvarP;
    q.npts = nptsP;
    q.xpts = xpts;
    q.ypts = ypts;
    return genconstr_query(model, id, GENCONSTR_PWL, &q);
}

extern "C" KSM_API int KSMgetgenconstrPoly(KSMmodel *model, int id, int *xvarP, int *yvarP,
                                           int *plenP, double *p) {
    GenConstrOutputs q{};
    q.xvar = xvarP;
    q.yvar = yvarP;
    q.ncoef = plenP;
    q.poly = p;
    return genconstr_query(model, id, GENCONSTR_POLY, &q);
}

extern "C" KSM_API int KSMgetgenconstrExp(KSMmodel *model, int id, int *xvarP, int *yvarP) {
    return genconstr_query_func(model, id, GENCONSTR_EXP, xvarP, yvarP, nullptr);
}

extern "C" KSM_API int KSMgetgenconstrExpA(KSMmodel *model, int id, int *xvarP, int *yvarP,
                                           double *aP) {
    return genconstr_query_func(model, id, GENCONSTR_EXPA, xvarP, yvarP, aP);
}

extern "C" KSM_API int KSMgetgenconstrLog(KSMmodel *model, int id, int *xvarP, int *yvarP) {
    return genconstr_query_func(model, id, GENCONSTR_LOG, xvarP, yvarP, nullptr);
}

extern "C" KSM_API int KSMgetgenconstrLogA(KSMmodel *model, int id, int *xvarP, int *yvarP,
                                           double *aP) {
    return genconstr_query_func(model, id, GENCONSTR_LOGA, xvarP, yvarP, aP);
}

extern "C" KSM_API int KSMgetgenconstrPow(KSMmodel *model, int id, int *xvarP, int *yvarP,
                                          double *aP) {
    return genconstr_query_func(model, id, GENCONSTR_POW, xvarP, yvarP, aP);
}

extern "C" KSM_API int KSMgetgenconstrSin(KSMmodel *model, int id, int *xvarP, int *yvarP) {
    return genconstr_query_func(model, id, GENCONSTR_SIN, xvarP, yvarP, nullptr);
}

extern "C" KSM_API int KSMgetgenconstrCos(KSMmodel *model, int id, int *xvarP, int *yvarP) {
    return genconstr_query_func(model, id, GENCONSTR_COS, xvarP, yvarP, nullptr);
}

extern "C" KSM_API int KSMgetgenconstrTan(KSMmodel *model, int id, int *xvarP, int *yvarP) {
    return genconstr_query_func(model, id, GENCONSTR_TAN, xvarP, yvarP, nullptr);
}

extern "C" KSM_API int KSMgetgenconstrLogistic(KSMmodel *model, int id, int *xvarP,
                                               int *yvarP) {
    return genconstr_query_func(model, id, GENCONSTR_LOGISTIC, xvarP, yvarP, nullptr);
}

// ---- Model predicates ----

// The auxiliary linear model "symm" of the MIP symmetry detection
// (symmetry_aux_model.h).
#include "mip/symmetry/symmetry_aux_model.h"

#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "presolve/kernel/row_entry_order.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Most nonzeros the detection examines.
constexpr int64_t AUX_NONZERO_LIMIT = 2000000000;

// The rows being added and their scratch.
struct AuxRows {
    Model *symm = nullptr;
    double v = 1.0;  // the right-hand side scale
    EnvArray<int32_t> index;
    EnvArray<double> value;
};

// Room for len entries in the scratch; 0 or 10001.
int aux_room(Env *env, AuxRows *rows, int64_t len) {
    KSM_TRY(rows->index.grow(env, len > 0 ? len : 1));
    return rows->value.grow(env, len > 0 ? len : 1);
}

// Adds the row of the first len scratch entries with right-hand side
// multiple times v.
int aux_add_row(AuxRows *rows, int32_t len, double multiple) {
    return KSMaddconstr(rows->symm, len, rows->index.data(), rows->value.data(), '<',
                        multiple * rows->v, nullptr);
}

// Adds a row over the one or two columns i, j with coefficient q on each.
int aux_add_pair_row(AuxRows *rows, int32_t i, int32_t j, double q, double multiple) {
    rows->index[0] = i;
    rows->value[0] = q;
    int32_t len = 1;
    if (j != i) {
        rows->index[1] = j;
        rows->value[1] = q;
        len = 2;
    }
    return aux_add_row(rows, len, multiple);
}

int aux_type_special(Model *symm, const ModelData *d, int32_t j) {
    if (d->lin.vtype[j] != 'C') return 0;
    return KSMsetcharattrelement(symm, "VType", j, 'S');
}

// SOS rows (type 1: one row of ones at 2v; type 2: the members with 1, 2,
// 3, ... and in reverse order with the same weights, both at 3v).  The
// weights of the SOS are not used.
int aux_sos_rows(const ModelData *d, AuxRows *rows, WorkCounter *work) {
    Env *env = rows->symm->env;
    for (int32_t s = 0; s < d->num_sos; s++) {
        const int32_t beg = d->sos.beg[s], len = d->sos.beg[s + 1] - beg;
        KSM_TRY(aux_room(env, rows, len));
        for (int32_t k = 0; k < len; k++) {
            rows->index[k] = d->sos.ind[beg + k];
            rows->value[k] = d->sos.type[s] == 2 ? double(k + 1) : 1.0;
        }
        if (d->sos.type[s] == 2) {
            KSM_TRY(aux_add_row(rows, len, 3.0));
            for (int32_t k = 0; k < len; k++) rows->index[k] = d->sos.ind[beg + len - 1 - k];
            KSM_TRY(aux_add_row(rows, len, 3.0));
        } else {
            KSM_TRY(aux_add_row(rows, len, 2.0));
        }
        for (int32_t k = 0; k < len; k++) KSM_TRY(aux_type_special(rows->symm, d, d->sos.ind[beg + k]));
        work_counter_charge(work, 20.0 * len);
    }
    return 0;
}

// The quadratic objective at multiple w: off-diagonal terms as pair rows,
// diagonal terms of binary columns into the objective, the other diagonal
// terms as one row at w + 1.
int aux_objective_rows(const ModelData *d, AuxRows *rows, double w, WorkCounter *work) {
    Env *env = rows->symm->env;
    const int32_t n = d->num_vars;
    EnvArray<double> obj;
    bool moved = false;
    int32_t diagonal = 0;
    KSM_TRY(aux_room(env, rows, int64_t(d->num_qnzs) + 2));
    for (int32_t t = 0; t < d->num_qnzs; t++) {
        const int32_t i = d->quad.q_row[t], j = d->quad.q_col[t];
        const double q = d->quad.q_val[t];
        if (i != j) continue;
        if (d->lin.vtype[i] == 'B') {
            if (!moved) {
                KSM_TRY(obj.reserve(env, n > 0 ? n : 1));
                for (int32_t c = 0; c < n; c++) obj[c] = d->lin.obj[c];
                moved = true;
            }
            obj[i] += 0.5 * q;
        } else {
            diagonal++;
        }
    }
    // The pair rows reuse the first two scratch entries, so the diagonal
    // terms are gathered after them.
    for (int32_t t = 0; t < d->num_qnzs; t++) {
        const int32_t i = d->quad.q_row[t], j = d->quad.q_col[t];
        if (i != j) KSM_TRY(aux_add_pair_row(rows, i, j, d->quad.q_val[t], w));
    }
    if (diagonal > 0) {
        int32_t len = 0;
        for (int32_t t = 0; t < d->num_qnzs; t++) {
            const int32_t i = d->quad.q_row[t];
            if (i != d->quad.q_col[t] || d->lin.vtype[i] == 'B') continue;
            rows->index[len] = i;
            rows->value[len++] = d->quad.q_val[t];
        }
        KSM_TRY(aux_add_row(rows, len, w + 1.0));
    }
    if (moved) KSM_TRY(KSMsetdblattrarray(rows->symm, "Obj", 0, n, obj.data()));
    work_counter_charge(work, 20.0 * d->num_qnzs);
    return 0;
}

// Quadratic constraint c at multiples w (linear part), w + 1 (diagonal
// terms) and w + 2 (off-diagonal terms).  Its sense and right-hand side
// are not encoded: the multiples of each constraint are its own.
int aux_qconstr_rows(const ModelData *d, AuxRows *rows, int32_t c, double w, WorkCounter *work) {
    Env *env = rows->symm->env;
    const QuadraticParts &qp = d->quad;
    const int32_t lbeg = qp.qc_lbeg[c], llen = qp.qc_lbeg[c + 1] - lbeg;
    const int32_t qbeg = qp.qc_qbeg[c], qlen = qp.qc_qbeg[c + 1] - qbeg;
    KSM_TRY(aux_room(env, rows, int64_t(llen > qlen ? llen : qlen) + 2));
    if (llen > 0) {
        for (int32_t k = 0; k < llen; k++) {
            rows->index[k] = qp.qc_lind[lbeg + k];
            rows->value[k] = qp.qc_lval[lbeg + k];
        }
        KSM_TRY(aux_add_row(rows, llen, w));
    }
    int32_t diagonal = 0;
    for (int32_t k = qbeg; k < qbeg + qlen; k++) {
        if (qp.qc_qrow[k] == qp.qc_qcol[k])
            diagonal++;
        else
            KSM_TRY(aux_add_pair_row(rows, qp.qc_qrow[k], qp.qc_qcol[k], qp.qc_qval[k], w + 2.0));
    }
    if (diagonal > 0) {
        int32_t len = 0;
        for (int32_t k = qbeg; k < qbeg + qlen; k++) {
            if (qp.qc_qrow[k] != qp.qc_qcol[k]) continue;
            rows->index[len] = qp.qc_qrow[k];
            rows->value[len++] = qp.qc_qval[k];
        }
        KSM_TRY(aux_add_row(rows, len, w + 1.0));
    }
    work_counter_charge(work, 20.0 * (llen + qlen));
    return 0;
}

// Product-term row b at multiples w (linear part) and w + 1 (the product).
int aux_product_rows(const ModelData *d, AuxRows *rows, int32_t b, double w, WorkCounter *work) {
    Env *env = rows->symm->env;
    const QuadraticParts &qp = d->quad;
    const int32_t beg = qp.bl_beg[b], len = qp.bl_beg[b + 1] - beg;
    KSM_TRY(aux_room(env, rows, int64_t(len) + 2));
    if (len > 0) {
        for (int32_t k = 0; k < len; k++) {
            rows->index[k] = qp.bl_ind[beg + k];
            rows->value[k] = qp.bl_val[beg + k];
        }
        KSM_TRY(aux_add_row(rows, len, w));
        work_counter_charge(work, 4.0 * len);
    }
    const int32_t f1 = qp.bl_factor[2 * b], f2 = qp.bl_factor[2 * b + 1];
    KSM_TRY(aux_add_pair_row(rows, f1, f2, qp.bl_coef[b], w + 1.0));
    KSM_TRY(aux_type_special(rows->symm, d, f1));
    if (f2 != f1) KSM_TRY(aux_type_special(rows->symm, d, f2));
    work_counter_charge(work, 6.0);
    return 0;
}

// Everything after the load.
int aux_fill(const ModelData *d, AuxRows *rows, int32_t *base_rows, WorkCounter *work) {
    double w = 2.0;
    if (d->num_sos > 0) {
        KSM_TRY(aux_sos_rows(d, rows, work));
        w = 4.0;
    }
    KSM_TRY(model_update_apply(rows->symm));
    *base_rows = rows->symm->data->num_constrs;
    if (d->num_qnzs > 0) {
        KSM_TRY(aux_objective_rows(d, rows, w, work));
        w += 2.0;
    }
    for (int32_t c = 0; c < d->num_qconstrs; c++) {
        KSM_TRY(aux_qconstr_rows(d, rows, c, w, work));
        w += 3.0;
    }
    for (int32_t b = 0; b < d->num_bilinear; b++) {
        KSM_TRY(aux_product_rows(d, rows, b, w, work));
        w += 2.0;
    }
    KSM_TRY(model_update_apply(rows->symm));
    KSM_TRY(build_row_matrix(rows->symm));
    return model_rowwise_sort_entries(rows->symm, rows->symm->data->lin.vtype, work);
}

}  // namespace

int symm_build_aux_model(Model *model, Model **out, int32_t *base_rows, WorkCounter *work) {
    *out = nullptr;
    *base_rows = 0;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    EnvArray<char> sense;
    EnvArray<double> rhs;
    KSM_TRY(sense.reserve(env, m > 0 ? m : 1));
    KSM_TRY(rhs.reserve(env, m > 0 ? m : 1));
    double v = 1.0;
    for (int32_t i = 0; i < m; i++) {
        sense[i] = model_row_stored_sense(d, i);
        rhs[i] = d->lin.rhs[i];
        if (std::fabs(rhs[i]) > v) v = std::fabs(rhs[i]);
    }
    AuxRows rows;
    rows.v = v;
    KSM_TRY(model_load_forward(env, &rows.symm, 0, 0, "symm", n, m, 1, d->lin.obj_con, d->lin.obj,
                               sense.data(), rhs.data(), d->matrix.col_beg, d->matrix.col_len,
                               d->matrix.row_ind, d->matrix.coef, d->lin.lb, d->lin.ub,
                               d->lin.vtype, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
    rows.symm->data->scen.sel_count = d->scen.sel_count;
    work_counter_charge(work, 20.0 * (double(n) + m) + 10.0 * double(d->num_nzs));
    int rc = 0;
    KSM_TRY_GOTO(aux_room(env, &rows, n));
    KSM_TRY_GOTO(aux_fill(d, &rows, base_rows, work));
    if (rows.symm->data->num_nzs > AUX_NONZERO_LIMIT) {
        // Too large to examine: nothing is detected.
        model_destroy(&rows.symm);
        *base_rows = 0;
        return 0;
    }
    *out = rows.symm;
    return 0;
cleanup:
    model_destroy(&rows.symm);
    *base_rows = 0;
    return rc;
}

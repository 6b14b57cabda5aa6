// The model fingerprint.
//
// The state is one unsigned 64-bit value h, advanced by two steps with
// wrapping arithmetic: an integer step h = h*31 + v (v sign-extended) and a
// double step that folds the bit pattern of a fixed multiple of the value
// (with -0.0 taken as +0.0).  The value is a fixed function of the data, in
// a fixed order, so equal models give equal values on every machine.
#include <cstdint>
#include <cstring>

#include "model/fingerprint.h"
#include "model/genconstr_queries.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/solution.h"
#include "model/warm_start.h"
#include "runtime/errors.h"
#include "runtime/row_store.h"

namespace {

constexpr double FINGERPRINT_DOUBLE_FACTOR = 1.9554777523817772;

}  // namespace

// Sign extension makes a negative v wrap: from h = 1, v = -1 gives 30. The multiplication makes
// order count: from 0, mixing 1 then 2 gives 33, and 2 then 1 gives 63.
void fingerprint_mix_int(uint64_t *h, int32_t v) {
    *h = *h * 31u + uint64_t(int64_t(v));
}

// Besides the bit pattern, the step adds the top twelve bits of the old state at the low end. A
// multiplication carries only upward, so those bits would otherwise never reach the lower ones.
void fingerprint_fold_double(uint64_t *h, double x) {
    // Not a no-op: -0.0 compares equal to 0.0 and is replaced by +0.0. Without it the sign bit
    // would give two equal models different values.
    if (x == 0.0) x = 0.0;
    double y = x * FINGERPRINT_DOUBLE_FACTOR;
    uint64_t bits;
    // memcpy reads the bits without breaking the aliasing rules, as a pointer cast would.
    std::memcpy(&bits, &y, sizeof bits);
    *h = *h * 31u + (*h >> 52) + bits;
}

// Adds the two halves with wraparound. 0xFFFFFFFF00000001 sums to 0 and is returned as 1, which
// keeps 0 free for the error case of model_fingerprint.
uint32_t fingerprint_result(uint64_t h) {
    uint32_t r = uint32_t(h) + uint32_t(h >> 32);
    return r == 0 ? 1u : r;
}

namespace {

// The stored value of row i in the user's sign.
double fingerprint_row_value(const ModelData *d, int32_t row, double stored) {
    // A coefficient of -2 stored in a negated row is hashed as 2, so the internal sign flip does
    // not show in the fingerprint.
    return model_row_negated(d, row) ? -stored : stored;
}

// The marker tells apart blocks with the same content: equal values under 5 and under 6 give
// different states. An absent array leaves no trace, not even its marker.
void mix_int_block(uint64_t *h, int32_t marker, const int32_t *values, int32_t count) {
    if (values == nullptr) return;
    fingerprint_mix_int(h, marker);
    for (int32_t k = 0; k < count; k++) fingerprint_mix_int(h, values[k]);
}

void fingerprint_settings(const Model *model, const ModelData *d, uint64_t *h) {
    int32_t n = d->num_vars, m = d->num_constrs;
    if (model->elem_attrs.lazy != nullptr) {
        bool any = false;
        // A lazy array holding only zeros is treated like an absent one. The other blocks make no
        // such test and are mixed whenever their array exists.
        for (int32_t i = 0; i < m && !any; i++) any = model->elem_attrs.lazy[i] != 0;
        if (any) mix_int_block(h, 1, model->elem_attrs.lazy, m);
    }
    // The marker is repeated for each start, and the starts are mixed in stored order, so swapping
    // two different ones changes the state.
    for (int32_t s = 0; s < model->mip_starts.count; s++) {
        fingerprint_mix_int(h, 2);
        for (int32_t j = 0; j < n; j++) fingerprint_fold_double(h, model->mip_starts.x[s][j]);
    }
    mix_int_block(h, 3, model->elem_attrs.branch_priority, n);
    if (model->elem_attrs.var_hint_val != nullptr) {
        fingerprint_mix_int(h, 4);
        for (int32_t j = 0; j < n; j++) {
            fingerprint_fold_double(h, model->elem_attrs.var_hint_val[j]);
            // Hint values without priorities hash the same as hints whose priorities are all 0.
            fingerprint_mix_int(h, model->elem_attrs.var_hint_pri != nullptr ? model->elem_attrs.var_hint_pri[j] : 0);
        }
    }
    mix_int_block(h, 5, model->elem_attrs.partition, n);
    mix_int_block(h, 6, model->elem_attrs.pool_ignore, n);
    mix_int_block(h, 7, model->elem_attrs.iis_lb_force, n);
    mix_int_block(h, 8, model->elem_attrs.iis_ub_force, n);
    mix_int_block(h, 9, model->elem_attrs.iis_constr_force, m);
    mix_int_block(h, 10, model->elem_attrs.iis_sos_force, d->num_sos);
    mix_int_block(h, 11, model->elem_attrs.iis_qconstr_force, d->num_qconstrs);
}

void fingerprint_basis(Model *model, const ModelData *d, uint64_t *h) {
    const BasisRecord *b = model->basis;
    if (b == nullptr || b->size <= 0) return;
    int32_t n = d->num_vars, m = d->num_constrs;
    // The arrays are read up to position n + m - 1, so a record smaller than the present model is
    // passed over.
    if (b->size < n + m) return;
    // The start holds n values for the variables, then m for the rows.
    if (b->start != nullptr) {
        int32_t k = b->start_state;
        // States 2 and 4 add the row part to the variable part here, other states only the
        // variable part. In state 4 without a valid start, the branch below mixes the row part
        // alone.
        if (basis_record_has_start(model) || k == 2 || k == 3) {
            for (int32_t j = 0; j < n; j++) fingerprint_fold_double(h, b->start[j]);
            if (k == 4 || k == 2)
                for (int32_t i = 0; i < m; i++) fingerprint_fold_double(h, b->start[n + i]);
        } else if (k == 4) {
            for (int32_t i = 0; i < m; i++) fingerprint_fold_double(h, b->start[n + i]);
        }
    }
    if (b->status != nullptr && b->basis_state == 2) {
        for (int32_t k = 0; k < n + m; k++) fingerprint_mix_int(h, b->status[k]);
        // Norms are folded only for entries whose status is not negative, and only after all
        // statuses, which already fix which entries those are.
        if (basis_dual_norms_valid(model) && model->basis->dual_norms != nullptr)
            for (int32_t k = 0; k < n + m; k++)
                if (b->status[k] >= 0) fingerprint_fold_double(h, model->basis->dual_norms[k]);
    }
}

}  // namespace

// Each section is mixed in a fixed order, and the steps depend on order, so moving or adding one
// changes the result for existing models.
int model_fingerprint(Model *model, uint32_t *out) {
    *out = 0;
    const ModelData *d = model->data;
    if (d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    int32_t n = d->num_vars, m = d->num_constrs;
    int32_t k_obj = d->num_obj;
    uint64_t h = uint64_t(int64_t(k_obj));

    // Header.
    fingerprint_fold_double(&h, d->lin.obj_con);
    fingerprint_mix_int(&h, d->model_sense);
    fingerprint_fold_double(&h, d->pwl.obj_con);
    fingerprint_mix_int(&h, d->num_pwl_obj_vars);
    fingerprint_mix_int(&h, d->num_qnzs);
    fingerprint_mix_int(&h, n);
    fingerprint_mix_int(&h, m);
    // The nonzero count goes through the double step because the integer step takes only 32 bits.
    fingerprint_fold_double(&h, double(d->num_nzs));
    fingerprint_mix_int(&h, d->num_qconstrs);
    fingerprint_mix_int(&h, d->num_qcnzs);
    fingerprint_mix_int(&h, d->num_cones);
    fingerprint_mix_int(&h, d->num_sos);
    fingerprint_mix_int(&h, d->num_gen_constrs);
    fingerprint_mix_int(&h, d->num_scenarios);
    // Mixed only when positive, so a model without function constraints gets the value it would
    // have without this line.
    if (d->num_nlfunc > 0) fingerprint_mix_int(&h, d->num_nlfunc);

    // Objective.
    if (k_obj < 1) {
        for (int32_t j = 0; j < n; j++) fingerprint_fold_double(&h, d->lin.obj[j]);
        if (d->num_pwl_obj_vars > 0 && d->pwl.npts != nullptr) {
            for (int32_t j = 0; j < n; j++) {
                // The variable number is mixed even when it has no points, which ties the points
                // that follow to their variable.
                fingerprint_mix_int(&h, j);
                for (int32_t p = 0; p < d->pwl.npts[j]; p++) {
                    fingerprint_fold_double(&h, d->pwl.x[d->pwl.beg[j] + p]);
                    fingerprint_fold_double(&h, d->pwl.y[d->pwl.beg[j] + p]);
                }
            }
        }
        for (int32_t k = 0; k < d->num_qnzs; k++) {
            fingerprint_fold_double(&h, d->quad.q_val[k]);
            fingerprint_mix_int(&h, d->quad.q_row[k]);
            fingerprint_mix_int(&h, d->quad.q_col[k]);
        }
    } else {
        for (int32_t i = 0; i < k_obj; i++) {
            fingerprint_fold_double(&h, d->objn.con[i]);
            fingerprint_fold_double(&h, d->objn.weight[i]);
            fingerprint_mix_int(&h, d->objn.priority[i]);
            fingerprint_fold_double(&h, d->objn.reltol[i]);
            fingerprint_fold_double(&h, d->objn.abstol[i]);
            // Each objective's linear terms sit in a row store; a failed read ends the function
            // with *out still 0.
            KSM_TRY(row_store_hash_row(env, d->objn.rows, i, &h));
        }
    }

    // Linear matrix.
    for (int32_t j = 0; j < n; j++) {
        // An empty column leaves a 0 in the state. Without it, an entry in column 0 followed by an
        // empty column 1 would hash like an empty column 0 followed by that entry in column 1.
        if (d->matrix.col_len[j] == 0) fingerprint_mix_int(&h, 0);
        // The end comes from the column's length and not from the next column's start, so gaps
        // between columns are never read.
        int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        for (int64_t k = d->matrix.col_beg[j]; k < end; k++) {
            int32_t row = d->matrix.row_ind[k];
            fingerprint_fold_double(&h, fingerprint_row_value(d, row, d->matrix.coef[k]));
            fingerprint_mix_int(&h, row);
        }
    }
    // Rows.
    for (int32_t i = 0; i < m; i++) {
        fingerprint_mix_int(&h, d->lin.sense[i]);
        // The right-hand side takes the same sign turn as the coefficients of its row.
        fingerprint_fold_double(&h, fingerprint_row_value(d, i, d->lin.rhs[i]));
    }
    // Variables.
    for (int32_t j = 0; j < n; j++) {
        fingerprint_fold_double(&h, d->lin.lb[j]);
        fingerprint_fold_double(&h, d->lin.ub[j]);
        // A missing type array and one filled with 'C' describe the same model and hash alike.
        fingerprint_mix_int(&h, d->lin.vtype != nullptr ? d->lin.vtype[j] : 'C');
    }
    // SOS.
    for (int32_t s = 0; s < d->num_sos; s++) {
        fingerprint_mix_int(&h, d->sos.type[s]);
        // The start arrays here and in the sections below need one entry more than there are
        // objects, since the end of the last is read from position s + 1.
        for (int32_t k = d->sos.beg[s]; k < d->sos.beg[s + 1]; k++) {
            fingerprint_fold_double(&h, d->sos.wt[k]);
            fingerprint_mix_int(&h, d->sos.ind[k]);
        }
    }
    // Quadratic constraints.
    for (int32_t q = 0; q < d->num_qconstrs; q++) {
        for (int32_t k = d->quad.qc_lbeg[q]; k < d->quad.qc_lbeg[q + 1]; k++) {
            fingerprint_fold_double(&h, d->quad.qc_lval[k]);
            fingerprint_mix_int(&h, d->quad.qc_lind[k]);
        }
        for (int32_t k = d->quad.qc_qbeg[q]; k < d->quad.qc_qbeg[q + 1]; k++) {
            fingerprint_fold_double(&h, d->quad.qc_qval[k]);
            fingerprint_mix_int(&h, d->quad.qc_qrow[k]);
            fingerprint_mix_int(&h, d->quad.qc_qcol[k]);
        }
        fingerprint_mix_int(&h, d->quad.qc_sense[q]);
        fingerprint_fold_double(&h, d->quad.qc_rhs[q]);
    }
    // Second-order cones.
    for (int32_t c = 0; c < d->num_cones; c++) {
        // The cone number separates the member lists, so moving a member from the end of one cone
        // to the start of the next changes the state.
        fingerprint_mix_int(&h, c);
        for (int32_t k = d->quad.cone_beg[c]; k < d->quad.cone_beg[c + 1]; k++)
            fingerprint_mix_int(&h, d->quad.cone_ind[k]);
    }
    // Bilinear constraints.
    for (int32_t b = 0; b < d->num_bilinear; b++) {
        for (int32_t k = d->quad.bl_beg[b]; k < d->quad.bl_beg[b + 1]; k++) {
            fingerprint_fold_double(&h, d->quad.bl_val[k]);
            fingerprint_mix_int(&h, d->quad.bl_ind[k]);
        }
        fingerprint_fold_double(&h, d->quad.bl_coef[b]);
        // The two factors of constraint b are stored side by side, at 2b and 2b + 1.
        fingerprint_mix_int(&h, d->quad.bl_factor[2 * b]);
        fingerprint_mix_int(&h, d->quad.bl_factor[2 * b + 1]);
        fingerprint_mix_int(&h, d->quad.bl_sense[b]);
        fingerprint_fold_double(&h, d->quad.bl_rhs[b]);
    }
    // General constraints.
    if (d->num_gen_constrs > 0) genconstr_fingerprint(d, &h);
    // Nonlinear objective and constraints.
    if (d->nl.store != nullptr) nl_store_hash(d->nl.store, &h);
    // Function constraints.
    if (d->num_nlfunc > 0) nlfuncs_hash(d, &h);
    // Scenarios.
    for (int32_t s = 0; s < d->num_scenarios; s++) {
        // The order of the four stores is part of the result. All four are hashed for one scenario
        // before the next begins.
        RowStore *stores[4] = {d->scen.lb, d->scen.ub, d->scen.obj, d->scen.rhs};
        for (RowStore *store : stores) {
            KSM_TRY(row_store_hash_row(env, store, s, &h));
        }
    }
    // Model-level settings, then the stored basis and start.
    fingerprint_settings(model, d, &h);
    // With the settings and the basis included, a new MIP start or a stored basis can change the
    // fingerprint while the constraints stay the same.
    fingerprint_basis(model, d, &h);

    *out = fingerprint_result(h);
    return 0;
}

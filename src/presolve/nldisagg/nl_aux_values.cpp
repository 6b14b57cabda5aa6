// Values of resultant and auxiliary columns at a point (nl_aux_values.h).
#include "presolve/nldisagg/nl_aux_values.h"

#include <cmath>

#include "model/model.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The sentinel is an ordinary finite number (1e101), so arithmetic on it would yield a plausible
// but meaningless value; operands have to be tested before a result is kept.
constexpr double UNDEFINED = NL_VALUE_UNKNOWN;

// Both tests are needed: the sentinel itself passes isfinite, while infinities and NaN differ from
// the sentinel.
bool defined(double v) { return v != UNDEFINED && std::isfinite(v); }

const NLFuncConstrList *items_of(const Model *model) {
    return model != nullptr && model->data != nullptr ? model->data->nl.nlfunc : nullptr;
}

// Zero for a missing model, data or list, so the callers' loops never touch a null list; the
// smaller of the two counts keeps the index inside both.
int32_t item_count(const Model *model) {
    const NLFuncConstrList *list = items_of(model);
    return list == nullptr ? 0 : std::min(model->data->num_nlfunc, list->len);
}

// The product column z of every quadratic equality a z + sum q x_i x_j =
// rhs whose quadratic columns are all defined, in one pass.
void complete_products(const ModelData *d, double *point) {
    const QuadraticParts &q = d->quad;
    // Rows are taken in index order and z is written at once, so a later row can use it as a
    // factor, but an earlier row that needed it is not revisited.
    for (int32_t c = 0; c < d->num_qconstrs; c++) {
        if (q.qc_sense[c] != '=' || q.qc_lbeg[c + 1] - q.qc_lbeg[c] != 1) continue;
        const int32_t z = q.qc_lind[q.qc_lbeg[c]];
        const double a = q.qc_lval[q.qc_lbeg[c]];
        // Only the exact sentinel is replaced; an infinite or NaN entry stays, although it counts
        // as unknown when read as a factor.
        if (a == 0.0 || point[z] != UNDEFINED) continue;
        double sum = 0.0;
        bool known = true;
        for (int32_t e = q.qc_qbeg[c]; e < q.qc_qbeg[c + 1] && known; e++) {
            const double xi = point[q.qc_qrow[e]], xj = point[q.qc_qcol[e]];
            known = defined(xi) && defined(xj);
            sum += q.qc_qval[e] * xi * xj;
        }
        // The sum may already contain a term built from an undefined factor, so it must be dropped
        // here.
        if (!known) continue;
        // For 2 z - 2 x y = 0 with x = 3 and y = 4, sum is -24 and z becomes (0 + 24) / 2 = 12.
        const double v = (q.qc_rhs[c] - sum) / a;
        if (std::isfinite(v)) point[z] = v;
    }
    // The same over the product-term rows a z + q u v = rhs into which the
    // product equalities may have been moved.
    for (int32_t r = 0; r < d->num_bilinear; r++) {
        if (q.bl_sense[r] != '=' || q.bl_beg[r + 1] - q.bl_beg[r] != 1) continue;
        const int32_t z = q.bl_ind[q.bl_beg[r]];
        const double a = q.bl_val[q.bl_beg[r]];
        // Each row owns two consecutive factor entries: row 3 reads positions 6 and 7.
        const double u = point[q.bl_factor[2 * r]], v = point[q.bl_factor[2 * r + 1]];
        if (a == 0.0 || point[z] != UNDEFINED || !defined(u) || !defined(v)) continue;
        const double value = (q.bl_rhs[r] - q.bl_coef[r] * u * v) / a;
        if (std::isfinite(value)) point[z] = value;
    }
}

}  // namespace

int nlfuncs_eval_resultants(Model *model, double *point) {
    const NLFuncConstrList *list = items_of(model);
    const int32_t count = item_count(model);
    for (int32_t i = 0; i < count; i++) {
        const NLFuncConstr *f = list->items[i];
        if (!nlfunc_is_nl(f)) continue;
        double value = UNDEFINED;
        KSM_TRY(nl_expr_value(model->env, nlfunc_expr(f), point, &value));
        // Written in place, so a later expression that reads this resultant sees the new value; an
        // infinite value is stored as it is.
        point[nlfunc_resvar(f)] = std::isnan(value) ? UNDEFINED : value;
    }
    return 0;
}

int nl_disagg_complete_point(Env *env, Model *presolved, double *point, const int32_t *map,
                             int32_t n) {
    if (presolved == nullptr || point == nullptr) return 0;
    const Model *copy = presolved->links.working_copy;
    const NLFuncConstrList *list = items_of(copy);
    const int32_t count = item_count(copy);
    const int32_t num_cols = presolved->data->num_vars;
    if (map != nullptr && n > 0 && count > 0) {
        // One buffer sized for the longest expression serves every evaluation below.
        const int32_t longest = nlfuncs_max_expr_len(count, list->items, nullptr);
        EnvArray<double> values;
        KSM_TRY(values.reserve(env, longest + 1));
        for (int32_t i = 0; i < count; i++) {
            const NLFuncConstr *f = list->items[i];
            if (!nlfunc_is_nl(f)) continue;
            int32_t len = 0, *op = nullptr, *parent = nullptr;
            double *data = nullptr;
            nl_expr_get_arrays(nlfunc_expr(f), &len, &op, &data, &parent);
            double value = UNDEFINED;
            KSM_TRY(nl_expr_eval(env, len, op, data, parent, point, &value, values.data()));
            // NaN (a logarithm of a negative value, say) is no value: the
            // expression's node columns stay undefined.
            if (!defined(value)) continue;
            for (int32_t k = 0; k < len; k++) {
                // Only operator nodes carry an id in data; for a leaf it is a column index or a
                // constant, which must not be looked up in map.
                if (op[k] < NL_OP_PLUS) continue;
                const double id = data[k];
                // The negated form also rejects NaN, and the range is checked before the cast to
                // an integer.
                if (!(id >= 0.0 && id < n)) continue;
                const int32_t c = map[static_cast<int32_t>(id)];
                // With map[2] = 7, a node of id 2 fills point[7]; when the id occurs again, the
                // first value stays.
                if (c < 0 || c >= num_cols || point[c] != UNDEFINED) continue;
                if (defined(values[k])) point[c] = values[k];
            }
        }
    }
    // Runs last so that factors filled from the expressions above are available to the product
    // rows, and runs even without a map.
    complete_products(presolved->data, point);
    return 0;
}

int32_t nlfuncs_max_expr_len(int32_t count, NLFuncConstr *const *items, WorkCounter *work) {
    int32_t longest = 0;
    for (int32_t i = 0; i < count; i++) {
        work_counter_charge(work, 2);
        if (items[i] == nullptr || !nlfunc_is_nl(items[i])) continue;
        const int32_t len = nl_expr_node_count(nlfunc_expr(items[i]));
        if (len > longest) longest = len;
    }
    return longest;
}

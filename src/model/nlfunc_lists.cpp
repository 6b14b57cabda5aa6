// The model data's function constraints as a whole: a list moved into
// them, their fingerprint and the coefficient range of the model's
// nonlinear parts (nlfunc.h).
#include <algorithm>
#include <climits>
#include <cmath>

#include "model/fingerprint.h"
#include "model/genconstr_queries.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_analysis.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/polynomial.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

// Handles the function constraints of a model as one set: a separately built list is handed over
// to the model data, folded into a running hash, and scanned for the largest and smallest
// coefficient magnitude. The hash and the scan stop at the smaller of data->num_nlfunc and the
// list length, and the move sets the two equal. The scan also visits the general constraints,
// reading their polynomials and expressions through query calls.
int nlfunc_list_nonempty(const NLFuncConstrList *list, int *flag) {
    const int nonempty = list != nullptr && list->len > 0 ? 1 : 0;
    if (flag != nullptr) *flag = nonempty;
    return nonempty;
}

// The items change owner by pointer, without being copied. Capacity is settled before the first
// pointer moves, so an error return leaves the source list still holding all its items. An empty
// or null list succeeds with no effect.
int nlfunc_list_move_to_model(Env *env, NLFuncConstrList *list, ModelData *data) {
    if (list == nullptr || list->len <= 0) return 0;
    if (data->nl.nlfunc == nullptr) KSM_TRY(nlfunc_list_create(env, &data->nl.nlfunc, list->len));
    NLFuncConstrList *to = data->nl.nlfunc;
    // Summed in 64 bits because two int32_t lengths can overflow; a total above INT32_MAX is
    // refused before it is narrowed back.
    const int64_t need = int64_t(to->len) + list->len;
    if (need > INT32_MAX) return ERR_EXCEED_2B_NONZEROS;
    if (need > to->capacity) {
        void *grown = env_realloc(env, to->items, sizeof(NLFuncConstr *) * size_t(need));
        if (grown == nullptr) return ERR_OUT_OF_MEMORY;
        to->items = static_cast<NLFuncConstr **>(grown);
        to->capacity = int32_t(need);
    }
    for (int32_t i = 0; i < list->len; i++) {
        to->items[to->len++] = list->items[i];
        // Clearing the old slot keeps the two lists from pointing at the same constraint.
        list->items[i] = nullptr;
    }
    list->len = 0;
    data->num_nlfunc = to->len;
    return 0;
}

uint64_t nlfuncs_hash(const ModelData *data, uint64_t *h) {
    const NLFuncConstrList *list = data->nl.nlfunc;
    for (int32_t i = 0; list != nullptr && i < data->num_nlfunc && i < list->len; i++) {
        const NLFuncConstr *f = list->items[i];
        fingerprint_mix_int(h, f->type);
        // Whether plain char is signed depends on the platform; the cast makes the mixed integer
        // independent of that.
        fingerprint_mix_int(h, static_cast<signed char>(f->sense));
        fingerprint_mix_int(h, static_cast<signed char>(f->alt_sense));
        fingerprint_mix_int(h, f->resvar);
        fingerprint_mix_int(h, f->argvar);
        switch (f->type) {
        case GENCONSTR_NL:
            nl_expr_hash(f->payload.expr, h);
            break;
        case GENCONSTR_POLY:
            // The length goes in ahead of the coefficients, so the place where one polynomial ends
            // is itself part of the hash.
            fingerprint_mix_int(h, f->payload.poly->n);
            for (int32_t k = 0; k < f->payload.poly->n; k++)
                fingerprint_fold_double(h, f->payload.poly->coefs[k]);
            break;
        case GENCONSTR_EXPA:
        case GENCONSTR_LOGA:
        case GENCONSTR_POW:
        case GENCONSTR_SIGNPOW:
            fingerprint_fold_double(h, f->payload.a);
            break;
        default:
            break;
        }
    }
    return *h;
}

namespace {

void fold_magnitude(double v, double *largest, double *smallest) {
    const double a = std::fabs(v);
    *largest = std::max(*largest, a);
    *smallest = std::min(*smallest, a);
}

void fold_expr(const NLExpr *e, double *largest, double *smallest) {
    if (e == nullptr) return;
    nl_expr_coef_range(e->node_count, e->opcode, e->data, e->parent, largest, smallest);
}

}  // namespace

// With nothing to fold the results stay 0 and 1e100, so largest below smallest marks an empty
// range. Coefficients 3 and -0.5 give 3 and 0.5. A failing query returns early with the range only
// partly folded.
int nlfunc_coef_range(const Model *model, double *largest, double *smallest) {
    *largest = 0.0;
    *smallest = 1e100;
    const ModelData *d = model->data;
    if (d == nullptr) return 0;
    const NLFuncConstrList *list = d->nl.nlfunc;
    for (int32_t i = 0; list != nullptr && i < d->num_nlfunc && i < list->len; i++) {
        const NLFuncConstr *f = list->items[i];
        if (f->type == GENCONSTR_POLY) {
            for (int32_t k = 0; k < f->payload.poly->n; k++)
                fold_magnitude(f->payload.poly->coefs[k], largest, smallest);
        } else if (f->type == GENCONSTR_NL) {
            fold_expr(f->payload.expr, largest, smallest);
        } else {
            // Any other type counts as a single coefficient of magnitude 1; a base or exponent in
            // payload.a does not enter the range.
            fold_magnitude(1.0, largest, smallest);
        }
    }
    for (int32_t g = 0; g < d->num_gen_constrs; g++) {
        const int32_t type = d->nl.gen_constrs[g]->type;
        if (type == GENCONSTR_POLY) {
            int ncoef = 0;
            const double *p = nullptr;
            KSM_TRY(genconstr_get_func(model, g, nullptr, nullptr, nullptr, &ncoef, &p, nullptr,
                                       nullptr, nullptr, nullptr, nullptr));
            for (int k = 0; k < ncoef; k++) fold_magnitude(p[k], largest, smallest);
        } else if (type == GENCONSTR_NL) {
            int n = 0;
            const int32_t *opcode = nullptr, *parent = nullptr;
            const double *data = nullptr;
            KSM_TRY(genconstr_get_nl(model, g, nullptr, &n, &opcode, &data, &parent));
            nl_expr_coef_range(n, opcode, data, parent, largest, smallest);
        } else if (genconstr_is_function(type)) {
            fold_magnitude(1.0, largest, smallest);
        }
    }
    return 0;
}

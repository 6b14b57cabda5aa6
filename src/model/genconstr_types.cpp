// The type codes of general constraints: their names, and the counts by
// type that the statistics and the derived models use.
#include <cstring>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "runtime/env.h"

// Translates type codes to names and back with the code as the table index, so the entries must
// stay in enum order. Codes 19 and 20 lie past the table and are matched by separate comparisons.
// The counts rest on one nonlinearity test that combines a record's own option with the
// environment's parameter.
const char *const GENCONSTR_TYPE_NAMES[GENCONSTR_NUM_PUBLIC_TYPES] = {
    "MAX",  "MIN", "ABS",  "AND", "OR",  "NORM", "NL",  "INDICATOR", "PWL",     "POLY",
    "EXP",  "EXPA", "LOG", "LOGA", "POW", "SIN", "COS", "TAN",       "LOGISTIC"};

int genconstr_type_by_name(const char *name) {
    if (name == nullptr) return -1;
    for (int t = 0; t < GENCONSTR_NUM_PUBLIC_TYPES; t++)
        if (std::strcmp(name, GENCONSTR_TYPE_NAMES[t]) == 0) return t;
    if (std::strcmp(name, "TANH") == 0) return GENCONSTR_TANH;
    if (std::strcmp(name, "SIGNPOW") == 0) return GENCONSTR_SIGNPOW;
    return -1;
}

const char *genconstr_type_name(int type) {
    return type >= 0 && type < GENCONSTR_NUM_PUBLIC_TYPES ? GENCONSTR_TYPE_NAMES[type] : nullptr;
}

const char *genconstr_function_name(int type) {
    if (type == GENCONSTR_TANH) return "TANH";
    if (type == GENCONSTR_SIGNPOW) return "SIGNPOW";
    return genconstr_type_name(type);
}

bool genconstr_func_is_nonlinear(const Env *env, const GenConstr *gc) {
    if (!genconstr_is_function(gc->type)) return false;
    // The record's own 0 or 1 wins; only -1 defers to the parameter, so the answer can change
    // while the record does not.
    return gc->func_nonlinear == 1 || (gc->func_nonlinear == -1 && env->pv.FuncNonlinear != 0);
}

bool genconstr_stays_nonlinear(const Env *env, const GenConstr *gc) {
    return gc->type == GENCONSTR_NL || genconstr_func_is_nonlinear(env, gc);
}

void genconstr_count_by_type(const Model *model, int32_t *counts, int32_t *nl_counts) {
    // Cleared before the early return, so a model without constraints gives zeros.
    std::memset(counts, 0, sizeof(int32_t) * GENCONSTR_NUM_PUBLIC_TYPES);
    if (nl_counts != nullptr) std::memset(nl_counts, 0, sizeof(int32_t) * GENCONSTR_NUM_PUBLIC_TYPES);
    const ModelData *d = model->data;
    if (d == nullptr || d->nl.gen_constrs == nullptr) return;
    for (int32_t i = 0; i < d->num_gen_constrs; i++) {
        const GenConstr *gc = d->nl.gen_constrs[i];
        // Codes 19 and 20 would index past both arrays.
        if (gc->type < 0 || gc->type >= GENCONSTR_NUM_PUBLIC_TYPES) continue;
        // An EXP record with option -1 raises counts[10] while the parameter is 0, otherwise
        // nl_counts[10].
        if (!genconstr_stays_nonlinear(model->env, gc))
            counts[gc->type]++;
        else if (nl_counts != nullptr)
            nl_counts[gc->type]++;
    }
}

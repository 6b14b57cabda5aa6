// The start-variable selection: which variables of a solution a MIP start
// must hold for the rest to follow.
#include "model/start_columns.h"

#include <cstring>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/nl_store.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

void mark(char *marks, int n, int j) {
    if (j >= 0 && j < n) marks[j] = 1;
}

// The nonzero members of SOS constraint s marked; 10005 when they do not fit
// the constraint's type.
int mark_sos_nonzeros(Model *model, int s, const double *x, char *marks) {
    const ModelData *d = model->data;
    const SosData &sos = d->sos;
    int first = -1;  // position of the first nonzero member
    int last = -1;
    int nonzeros = 0;
    for (int p = sos.beg[s]; p < sos.beg[s + 1]; p++) {
        if (x[sos.ind[p]] == 0.0) continue;
        if (first < 0) first = p;
        last = p;
        nonzeros++;
    }
    const bool fits = sos.type[s] == 1 ? nonzeros <= 1 : nonzeros <= 2 && last - first <= 1;
    if (!fits) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1,
                        "Solution values of SOS constraint %d do not fit its type %d", s,
                        sos.type[s]);
        return ERR_DATA_NOT_AVAILABLE;
    }
    for (int p = first; p >= 0 && p <= last; p++) {
        if (x[sos.ind[p]] != 0.0) mark(marks, d->num_vars, sos.ind[p]);
    }
    return 0;
}

void mark_gen_constr(const GenConstr *g, int n, char *marks) {
    if (g == nullptr) return;
    mark(marks, n, g->resvar);
    mark(marks, n, g->argvar);
    mark(marks, n, g->binvar);
    mark(marks, n, g->xvar);
    mark(marks, n, g->yvar);
    for (int k = 0; g->vars != nullptr && k < g->nvars; k++) mark(marks, n, g->vars[k]);
}

// Marks the variables of the nonlinear constraints of the expression store
// (the objective's own variables stay free).
void mark_nl_constrs(const NLStore *store, int n, char *marks) {
    if (store == nullptr) return;
    for (int32_t i = 0; i < store->num_constrs; i++) {
        const NLExpr *e = store->constrs[i];
        for (int32_t k = 0; e != nullptr && k < e->node_count; k++) {
            if (e->opcode[k] != NL_OP_VARIABLE) continue;
            const double v = e->data[k];
            if (v >= 0.0 && v < double(n)) marks[int32_t(v)] = 1;
        }
    }
}

// Marks variable j when its range in a per-variable list (n + 1 starts) is
// not empty.
void mark_listed(const int32_t *beg, int n, char *marks) {
    if (beg == nullptr) return;
    for (int j = 0; j < n; j++) {
        if (beg[j + 1] > beg[j]) marks[j] = 1;
    }
}

}  // namespace

int start_column_selection(Env *env, Model *model, const double *x, char *marks) {
    (void)env;
    const ModelData *d = model->data;
    const int n = d != nullptr ? d->num_vars : 0;
    if (n == 0) return 0;
    memset(marks, 0, size_t(n));
    for (int j = 0; j < n; j++) {
        if (d->lin.vtype != nullptr && d->lin.vtype[j] != 'C') marks[j] = 1;
    }
    for (int s = 0; s < d->num_sos; s++) KSM_TRY(mark_sos_nonzeros(model, s, x, marks));
    for (int g = 0; d->nl.gen_constrs != nullptr && g < d->num_gen_constrs; g++)
        mark_gen_constr(d->nl.gen_constrs[g], n, marks);
    mark_nl_constrs(d->nl.store, n, marks);
    mark_listed(d->nl.nlfunc_res_beg, n, marks);
    mark_listed(d->nl.nlfunc_arg_beg, n, marks);
    for (int b = 0; d->quad.bl_factor != nullptr && b < d->num_bilinear; b++) {
        mark(marks, n, d->quad.bl_factor[2 * b]);
        mark(marks, n, d->quad.bl_factor[2 * b + 1]);
    }
    return 0;
}

// Temporary bodies of the first-group passes until their files land.
#include "presolve/nlgraph/nl_passes_first.h"

// The list is emptied before the error is returned, so a caller that goes on to its cleanup finds
// a null ids pointer and zero counts.
int nl_order_list_init(Env *, NLOrderList *list, int64_t) { *list = NLOrderList{}; return 10024; }
void nl_order_list_free(Env *, NLOrderList *list) { *list = NLOrderList{}; }
// Reports an error and stores nothing, so the list stays as it was.
int nl_order_list_push(Env *, NLOrderList *, int32_t) { return 10024; }
// Sets *out to -1, the same value the full builder leaves on failure, so the caller gets no usable
// reference with the error.
int nl_graph_build_scaled_sum(Env *, PresolveModel *, NLGraph *, int32_t, const int32_t *,
                              const double *, double, NLOrderList *, int32_t *out, WorkCounter *) {
    *out = -1;
    return 10024;
}
int nl_graph_build_quotient(Env *, PresolveModel *, NLGraph *, int32_t, int32_t, double, double,
                            NLOrderList *, int32_t *out, WorkCounter *) {
    *out = -1;
    return 10024;
}
// This pass and those below report success without touching the graph or the running total, so to
// a caller they look like passes that found nothing to do.
int nl_presolve_remove_neutral(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
int nl_presolve_remove_chains(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
int nl_presolve_simplify_plusmult(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
int nl_presolve_distribute_mult(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
int nl_presolve_divide_sum(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
int nl_presolve_pullout_divide(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
int nl_presolve_negpow_divide(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
int nl_presolve_divide_prod(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
int nl_presolve_divide_const(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
int nl_manipulate_equations(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
int nl_artificial_nodes(Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; }
// Writes only the exponent, as 1.0. *base keeps whatever the caller stored there, so it must be
// set before the call if it is read afterwards.
void nl_graph_factor_bases(const PresolveModel *, const NLGraph *, int32_t, uint8_t *, int32_t *,
                           int32_t *, int, int32_t *base, double *exponent, int32_t,
                           WorkCounter *) {
    *exponent = 1.0;
    (void)base;
}

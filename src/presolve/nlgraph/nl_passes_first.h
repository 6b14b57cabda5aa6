// The rewrite passes of the first group of the nonlinear presolve (neutral
// operations, chains, like terms, scaling pulled into sums, the quotient
// passes), the manipulation of nonlinear equations and the pre-write step,
// with the helpers they share with the later passes.
//
// Every pass takes (env, presolve model, pointer to the running total,
// work), adds its rewrites to *total (also when it fails) and returns 0,
// 3 (the model is infeasible) or 10001.  A pass walks the graph's order
// list once, drops the dedup tables before its first change and ends with
// nl_graph_sweep_dead.
#pragma once

#include <cstdint>

struct Env;
struct NLGraph;
struct PresolveModel;
struct WorkCounter;

// The new order list a pass builds: each visited node, with the nodes made
// for it right before or after it, so that children stay before parents.
// Grows through the environment's allocator.
struct NLOrderList {
    int32_t *ids;
    int32_t count;
    int32_t capacity;
};

// Room for capacity entries (at least one); 10001 when that fails.
int nl_order_list_init(Env *env, NLOrderList *list, int64_t capacity);
void nl_order_list_free(Env *env, NLOrderList *list);
int nl_order_list_push(Env *env, NLOrderList *list, int32_t id);

// A sum of scaled terms: one term is the term itself when its weight is
// within 1e-13 of 1, else w*u; several terms become w*u (or u) under a new
// n-ary sum; then, when |k| > 1e-13, a one-child sum with constant k on
// top.  Every node made goes to the order list (when given); *out is the
// reference of the result.
int nl_graph_build_scaled_sum(Env *env, PresolveModel *pm, NLGraph *graph, int32_t n,
                              const int32_t *terms, const double *weights, double k,
                              NLOrderList *order, int32_t *out, WorkCounter *work);

// numerator / denominator, either side possibly absent (-1): an absent
// numerator gives denominator^-1 (then c_n*that), an absent denominator
// the numerator or (1/c_d)*numerator, both absent z^0 over the first node
// of the order list (then (c_n/c_d)*that); a column result is wrapped into
// x^1.  *out is always a node.
int nl_graph_build_quotient(Env *env, PresolveModel *pm, NLGraph *graph, int32_t numerator,
                            int32_t denominator, double c_n, double c_d, NLOrderList *order,
                            int32_t *out, WorkCounter *work);

// The factor bases of a term with their exponents: a column is its own
// base; a power with an integral exponent h > 0 gives the factors of its
// n-ary product child with exponent h, or its child with exponent h and
// then the power itself with 1; an n-ary product gives each factor (a
// power factor of that kind: its child with the exponent, then the power
// with 1); any other node is its own base.  marks has one flag per node id
// and one per column at offset + column.  Mode 1 marks every base not yet
// marked and appends its index to list; mode 0 returns in *base the first
// marked base whose implied range excludes 0 and its exponent (-1 and 1 when
// there is none); mode -1 returns the exponent of the base given in *base
// (1 when absent).
void nl_graph_factor_bases(const Env *env, const PresolveModel *pm, const NLGraph *graph,
                           int32_t term, uint8_t *marks, int32_t *list, int32_t *list_len, int mode,
                           int32_t *base, double *exponent, int32_t offset, WorkCounter *work);

// ---- First group ----
int nl_presolve_remove_neutral(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
int nl_presolve_remove_chains(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
int nl_presolve_simplify_plusmult(Env *env, PresolveModel *pm, int32_t *total,
                                  WorkCounter *work);
int nl_presolve_distribute_mult(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
int nl_presolve_divide_sum(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
int nl_presolve_pullout_divide(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
int nl_presolve_negpow_divide(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
int nl_presolve_divide_prod(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
int nl_presolve_divide_const(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);

// ---- Equations and the pre-write step ----
int nl_manipulate_equations(Env *env, PresolveModel *pm, int32_t *count, WorkCounter *work);
int nl_artificial_nodes(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);

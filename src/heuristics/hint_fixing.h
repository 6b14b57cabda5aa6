// The heuristics that turn the user's variable hints (VarHintVal and
// VarHintPri, copied into the search's columns) into solutions.  Both fix
// columns in one order: hinted columns first, higher priority first, and
// within a priority those whose LP value is nearest to the hint; then the
// unhinted integer columns, least fractional first.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct MipWorker;
struct NodeDomain;
struct WorkCounter;

// The fixing order from the LP point x (reduced costs rc or null) within
// the bounds lb/ub: *count entries of columns, with their keys (ascending)
// in keys_values[0 .. n) and their values in keys_values[n .. 2n), n the
// search model's column count.  columns holds n entries.
void order_hint_fixings(MipSearch *search, const double *x, const double *rc, uint64_t *rng,
                        const double *lb, const double *ub, int32_t *count, int32_t *columns,
                        double *keys_values, WorkCounter *work);

// Fixes the entries of the order on domain, in order, until the domain
// holds target fixed columns; continuous and already fixed columns are
// passed over.  *code is the result of the last probe-fixing (1 the domain
// became infeasible, else 0).
void probe_fix_in_order(NodeDomain *domain, int32_t target, int32_t count,
                        const int32_t *columns, const double *values, int32_t *code,
                        WorkCounter *work);

// The node heuristic: the order handed to fix_and_propagate (fraction 0.8
// when flag is set, else 0.9).  *out (may be null) is 1e100 or the best
// objective found.  0, 10001 or the error of fix_and_propagate.
int run_hint_fixing_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, int32_t flag,
                              double *out, WorkCounter *work);

// The root dive: a private node fixed in five growing batches of the
// order, its LP solved again after each, ending with a sub-MIP over what
// is left (or the LP point when it became integral).  *out (may be null)
// is 1e100 or the best objective found.  0, 10001 or the error of an LP
// solve, a repair or the sub-MIP.
int run_root_hint_dive(MipNode *node, MipWorker *worker, uint64_t *rng, double *out,
                       WorkCounter *work);

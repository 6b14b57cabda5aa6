// Fix-and-propagate: the engine of the fixing heuristics.  An ordered
// fixing list is applied on a private node domain with propagation, a
// conflicting fixing undone and reversed, and the rest of the model solved
// as a sub-MIP whose solutions reach the search under the caller's source.
#pragma once

#include <cstdint>

struct MipNode;
struct MipWorker;
struct NodeDomain;
struct WorkCounter;

// Fixes column domain's column at the integral value with propagation,
// falling back to the neighbouring integer; the domain's trail is
// committed.  0 fixed (or ignored), 1 the domain became infeasible.
int domain_probe_fix(NodeDomain *domain, int32_t column, double value, WorkCounter *work);
// The same, with before_commit (may be null) called with ctx before each
// commit of the domain, while its trail still lists the changes made.
int domain_probe_fix_noting(NodeDomain *domain, int32_t column, double value,
                            void (*before_commit)(void *ctx, WorkCounter *work), void *ctx,
                            WorkCounter *work);

// The fixing list is count entries of columns, senses ('<', '>', '=';
// null: all '=') and values; the three arrays may be reordered.
// stop_start: the enough-fixed test is made from this position on (below
// count: one pass); min_fixed: fixed columns the sub-MIP needs (-1 also
// without any fixing applied); fraction: share of the free columns to
// fix; keep_prefix: keep the incumbent's longer prefix.  Outputs may be
// null: best objective (1e100), status (0 no sub-MIP, 3 infeasible, else
// the sub-MIP's), node count (-1 no sub-MIP).  0, 10001 or what the domain
// reset or the sub-MIP returned.
// The fixing phase of fix_and_propagate on its own: the same arguments up
// to work_limit.  On return *domain_out (owned by the caller, freed with
// domain_free) holds the domain whose bounds (columns, then row slacks)
// the remaining problem is to be solved over, or null when no sub-MIP is
// to be solved; *status_out is 3 when the fixings proved the restricted
// problem infeasible, else 0.  0, 10001 or what a domain reset returned.
int fix_and_propagate_domain(int32_t source, MipNode *node, MipWorker *worker, int32_t count,
                             int32_t *columns, char *senses, double *values,
                             int32_t stop_start, int32_t min_fixed, double fraction,
                             int32_t keep_prefix, double work_limit, NodeDomain **domain_out,
                             int32_t *status_out, WorkCounter *work);

int fix_and_propagate(int32_t source, MipNode *node, MipWorker *worker, int32_t count,
                      int32_t *columns, char *senses, double *values, int32_t stop_start,
                      int32_t min_fixed, double fraction, int32_t keep_prefix,
                      double work_limit, double *extra, double *best_out, int32_t *status_out,
                      double *nodes_out, WorkCounter *work);

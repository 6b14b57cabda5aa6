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

// The fixing list is count entries of columns, senses ('<', '>', '=';
// null: all '=') and values; the three arrays may be reordered.
// stop_start: the enough-fixed test is made from this position on (below
// count: one pass); min_fixed: fixed columns the sub-MIP needs (-1 also
// without any fixing applied); fraction: share of the free columns to
// fix; keep_prefix: keep the incumbent's longer prefix.  Outputs may be
// null: best objective (1e100), status (0 no sub-MIP, 3 infeasible, else
// the sub-MIP's), node count (-1 no sub-MIP).  0, 10001 or what the domain
// reset or the sub-MIP returned.
int fix_and_propagate(int32_t source, MipNode *node, MipWorker *worker, int32_t count,
                      int32_t *columns, char *senses, double *values, int32_t stop_start,
                      int32_t min_fixed, double fraction, int32_t keep_prefix,
                      double work_limit, double *extra, double *best_out, int32_t *status_out,
                      double *nodes_out, WorkCounter *work);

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

// A fixing list and how it is applied: count entries of columns, senses
// ('<', '>', '='; null: all '=') and values, which the call may reorder;
// stop_start: the enough-fixed test is made from this position on (below
// count: one pass); min_fixed: fixed columns the sub-MIP needs (-1 also
// without any fixing applied); fraction: share of the free columns to
// fix; keep_prefix: keep the incumbent's longer prefix; work_limit: the
// local Timer's limit and the sub-MIP's budget.  The sub-MIP's solutions
// reach the search under source.
struct FixingPlan {
    int32_t source = 0;
    int32_t count = 0;
    int32_t *columns = nullptr;
    char *senses = nullptr;
    double *values = nullptr;
    int32_t stop_start = 0;
    int32_t min_fixed = 0;
    double fraction = 0.0;
    int32_t keep_prefix = 0;
    double work_limit = 1e100;
    // 1: with continuous columns, the fraction and the fixing target count
    // the integer columns only (min_fixed then gates the stop and the
    // sub-MIP on the count of all columns).
    int32_t integer_target = 0;
};

// The fixing phase of fix_and_propagate on its own.  On return
// *domain_out (owned by the caller, freed with domain_free) holds the
// domain whose bounds (columns, then row slacks) the remaining problem is
// to be solved over, or null when no sub-MIP is to be solved; *status_out
// is 3 when the fixings proved the restricted problem infeasible, else 0.
// 0, 10001 or what a domain reset returned.
int fix_and_propagate_domain(MipNode *node, MipWorker *worker, const FixingPlan *plan,
                             NodeDomain **domain_out, int32_t *status_out, WorkCounter *work);

// Applies plan at node and solves what is left as a sub-MIP.  Outputs may
// be null: best objective (1e100), status (0 no sub-MIP, 3 infeasible,
// else the sub-MIP's), node count (-1 no sub-MIP).  0, 10001 or what the domain reset or the sub-MIP returned.
int fix_and_propagate(MipNode *node, MipWorker *worker, const FixingPlan *plan, double *best_out,
                      int32_t *status_out, double *nodes_out, WorkCounter *work);

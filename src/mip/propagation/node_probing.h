// Probing at a node: each binary (or general) column set tentatively to
// its values, with what the propagation of each side proves kept.
//
// The probe domains start from the search domain's bounds (valid in the
// whole tree) intersected with the node's own bounds.  At the search's
// root node the two agree with the global bounds, so what probing proves
// there holds everywhere: fixings and bounds become global bound changes,
// and implications, conditional objective bounds and two-literal cliques
// are recorded for the search.  At any other node the proofs used the
// node's branching bounds and hold in its subtree only: they become bound
// changes of the node alone, and nothing global is recorded.
#pragma once

#include <cstdint>

struct MipNode;
struct MipWorker;
struct NodeDomain;
struct WorkCounter;

// Both return 0, 10001 when memory runs out, or the error of a called
// step; a limit ends the call with 0.  A node proved infeasible gets state
// NODE_INFEASIBLE; nothing else of the node changes but its bounds.
int node_probe_binaries(MipNode *node, MipWorker *worker, WorkCounter *work);
int node_probe_general(MipNode *node, MipWorker *worker, WorkCounter *work);

// A probe domain for the node: the search domain's bounds with the node's
// column bounds applied, propagated and committed, keeping its trail so
// that a probe can be undone.  *out stays null when the search has no
// domain.  0 or 10001.
int probe_domain_make(MipNode *node, double change_factor, NodeDomain **out, WorkCounter *work);

// 1 when the node's probing proofs hold in the whole tree (the search's
// root node), else 0.
int probe_results_global(const MipNode *node);

// Merges the domain's raised lower bounds (maximum) and lowered upper
// bounds (minimum) of the columns i with low <= i <= high into acc_lb and
// acc_ub; 3 work units per list entry.
void probe_accumulate_bounds(const NodeDomain *domain, int32_t low, int32_t high, double *acc_lb,
                             double *acc_ub, WorkCounter *work);

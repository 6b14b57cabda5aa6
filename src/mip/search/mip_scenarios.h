// The scenarios of a combined scenario model in its MIP search.  The
// selector columns of the search's model (one per scenario, adjacent) tell
// which scenario a node, a solution or a bound belongs to; the search keeps
// one incumbent (the root pool's scenario entries) and one bound (the root
// queue's scenario bounds) per scenario.  A search whose model has no
// selector columns has scenario_count 0, and every routine here returns at
// once for it.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct NodeRelaxation;
struct WorkCounter;

// The scenario of the outermost model (the model the root search was
// presolved from) that selector k of the search's model belongs to: the
// selector's column mapped up through every presolve level, less the
// outermost model's first selector.  -1 when a presolve removed the
// column.  0 or the error of the mapping.
int scenario_root_index(MipSearch *search, int32_t k, int32_t *out);
// The search's scenarios: scenario_count, and the outermost model's index
// of each (scenario_map); a root search also keeps the inverse
// (scenario_index, per scenario of the outermost model its own index or
// -1).  Every search of the chain, nested ones included, works on its
// scenarios.  0 or the error of the mapping (10001 among them).
int scenario_map_create(MipSearch *search);
// When the root's queue keeps one bound per scenario: every scenario whose
// selector is closed (upper bound below 0.5) in the search's domain gets
// the bound 1e100, since it no longer bounds the search.
void scenario_queue_init(MipSearch *search);
// The first selector column of the search's model (-1 without scenarios).
int32_t scenario_first_selector(const MipSearch *search);

// Whether the node's scenario is still undecided: no selector fixed to 1
// (lower bound above 0.5) and at least one open (upper bound above 0.5).
int scenario_branch_needed(const MipNode *node);
// The selector column to branch on at the node, or -1: -1 when a selector
// is fixed to 1 or none is open; else the open selector whose scenario has
// the largest incumbent (the first strictly larger wins, from -1e100).
int32_t scenario_branch_column(const MipNode *node);

// At a node whose objective bound reached the incumbents of some open
// scenarios: their selectors' upper bounds go to 0 at the node (their
// optima are not below it), and a node whose scenario is fixed is cut off.
// *fixed receives how many; *lp_affected is 1 when one of them had a value
// above IntFeasTol in the node's relaxation solution, which must then be
// solved again.  0 or 10001.
int scenario_node_prune(MipNode *node, NodeRelaxation *relaxation, int *lp_affected,
                        int32_t *fixed, WorkCounter *work);

// Offers an accepted point x of one scenario (the first selector above 0.5)
// to every other open scenario: with its selector switched, x is submitted
// through the candidate check (source with SOL_SRC_SCENARIO_MOVED) when its
// objective there beats that scenario's incumbent and the rows of the two
// selectors still hold.  0 or the first error.
int scenario_solution_transfer(MipSearch *search, MipNode *node, const double *x, int32_t source,
                               WorkCounter *work);

// The scenarios still open in the search domain; 0 once the search ended
// (status 2, 3 or 6) or every scenario was solved.
int32_t scenario_count_open(const MipSearch *search);

// Closes every open scenario whose bound reached its incumbent (or whose
// gap is within the tolerances): its selector's upper bound goes to 0 in
// the search domain, its queue bound to 1e100, and the line "Scenario %d
// has been solved%s. %d/%d scenarios left." is printed.  *closed (may be
// null) receives the number closed.  0 or the error of the domain.
int scenario_close_solved(MipSearch *search, int32_t *closed, WorkCounter *work);

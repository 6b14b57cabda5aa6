// The private domain a fixing heuristic works on at a node: the node's
// column bounds and the search domain's row slacks, propagated.
#pragma once

struct MipNode;
struct MipSearch;
struct NodeDomain;
struct Timer;
struct WorkCounter;

// Fills the bound block of a heuristic's domain over search's model:
// lower and upper (NumVars + NumConstrs entries each) get the column
// bounds col_lo and col_up, then the row slacks of the search domain, or
// those the rows' stored senses allow while the search has none.
void fill_heuristic_bound_block(MipSearch *search, const double *col_lo, const double *col_up,
                                double *lower, double *upper);

// Builds the bound block (columns from the bounds the heuristic sees at
// the node, row slacks from the search domain, or from the rows' senses
// while the search has none), frees it once the domain over it is made
// and propagated with work_limit, and returns the domain in *out (null
// on an error).  The domain keeps its trail between commits and includes
// the active cuts unless the node has bounds of its own.  timer (may be
// null) runs around the creation.  0, 10001 or 10003 for a node without
// a search.
int create_node_heuristic_domain(MipNode *node, double work_limit, Timer *timer,
                                 NodeDomain **out, WorkCounter *work);

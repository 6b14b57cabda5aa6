// The processing of a search's root node: its relaxation, cuts,
// heuristics and the restart decisions made there.
#pragma once

struct MipNode;
struct WorkCounter;

// Processes the root node *root of its search.  0 or an error code.
int root_node_driver(MipNode **root, WorkCounter *work);

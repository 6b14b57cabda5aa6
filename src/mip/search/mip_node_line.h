// The node log line of a retired node: the kind of line the node gets and
// its values, gathered from the node and its search.
#pragma once

struct MipNode;
struct WorkCounter;

// Prints the node's line when one is due: a '*' line for a node whose own
// relaxation solution became the incumbent, an ordinary line for the
// first node (and the first after a resume) and whenever the display
// interval has passed, a line for the search's root node until a restart
// asked from outside.
void mip_print_node_line(MipNode *node, WorkCounter *work);

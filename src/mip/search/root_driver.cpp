// The root processing of a search, until the node relaxation exists:
// the root is left unsolved, as a node of the tree still to be processed.
#include "mip/search/root_driver.h"

int root_node_driver(MipNode **root, WorkCounter *work) {
    (void)root;
    (void)work;
    return 0;
}

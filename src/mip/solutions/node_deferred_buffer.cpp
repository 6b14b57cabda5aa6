// Making and freeing a node's deferred buffer.
#include "mip/solutions/node_deferred_buffer.h"

int node_deferred_buffer_create(MipNode *) { return 0; }

void node_deferred_buffer_free(Env *, NodeDeferredBuffer **) {}

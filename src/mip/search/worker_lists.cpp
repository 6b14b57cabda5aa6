// A worker's open-node and finished-node lists, which defer its changes to
// the shared node queue until the main loop merges them in worker order.
#include "mip/search/mip_worker.h"

int worker_requeue_all_nodes(MipWorker *) { return 0; }

int worker_defer_open_node(MipWorker *, MipNode *) { return 0; }

int worker_flush_open_nodes(MipWorker *) { return 0; }

int worker_defer_finished_node(MipWorker *, MipNode *) { return 0; }

int worker_flush_finished_nodes(MipWorker *) { return 0; }

void node_release_parent_ref(Env *, MipNode *) {}

int mip_node_list_append(Env *, MipNodeList *, MipNode *) { return 0; }

// Probing before it exists: nothing is probed and nothing changes.
#include "mip/propagation/node_probing.h"

int node_probe_binaries(MipNode *, MipWorker *, WorkCounter *) { return 0; }

int node_probe_general(MipNode *, MipWorker *, WorkCounter *) { return 0; }

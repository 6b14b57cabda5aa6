// Probing at a node: each binary (or general) column set tentatively to
// its values, with what the propagation of each side proves kept.
#pragma once

struct MipNode;
struct MipWorker;
struct WorkCounter;

int node_probe_binaries(MipNode *node, MipWorker *worker, WorkCounter *work);
int node_probe_general(MipNode *node, MipWorker *worker, WorkCounter *work);

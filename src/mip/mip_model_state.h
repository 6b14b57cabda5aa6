// State the MIP search keeps on a model: the search record, the model-level
// solution store, the node-domain record and the cut and lazy-constraint
// buffers.
#pragma once

struct Env;
struct Model;
struct MipSearch;
struct NodeDomainRecord;
struct MipWorker;

// Frees the search with its sub-searches and clears the pointer.
void mip_free_search(Env *env, MipSearch **handle);
// Releases the solutions held in the model-level solution store.
void model_solution_store_clear(Model *model);
// Releases the model's node-domain record and clears the pointer.
void node_domain_record_free(Env *env, NodeDomainRecord **handle);

// Whether the search of a MIP worker has reached the point from which its
// thread polls the user callback.
int mip_worker_may_poll(const MipWorker *worker);

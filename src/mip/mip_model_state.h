// State the MIP search keeps on a model: the search record, the model-level
// solution store, the node-domain record and the cut and lazy-constraint
// buffers.
#pragma once

#include <cstdint>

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

// The incumbent objective of a search in minimization sense, 1e100 when
// it has none; and its branching priorities per column, null when none.
double mip_incumbent_obj(MipSearch *search);
const int32_t *mip_search_branch_priority(MipSearch *search);

// Whether the search of a MIP worker has reached the point from which its
// thread polls the user callback.
int mip_worker_may_poll(const MipWorker *worker);

// The model-level exchange of search state between the MIP searches of a
// distributed run: open nodes moved as packed node records, the search's
// statistics read and seeded, and the presolve reduction logs of a search
// chain copied out through their flat form (presolve/postsolve/
// reduction_log_flat.h).  Each operation works on the search the model
// keeps (on the model or on its presolved model); a model whose remote
// handle is above 0 sends the same request to its worker
// (remote/remote_distributed.h) and returns the worker's answer.
//
// The operations run on the thread that drives the distributed run,
// between the search's node phases: the search's own workers do not run
// meanwhile.
#pragma once

#include <cstdint>

struct MipSearch;
struct Model;
struct ReductionLog;

// Number of work counters a search's statistics carry (its first timers).
constexpr int32_t SEARCH_STAT_TIMERS = 23;

// Takes up to *count (on entry) of the best open nodes out of the model's
// search, best heap key first, packed back to back into one new zeroed
// buffer of the environment's allocator (*buffer, *bytes; null and 0 when
// none), and releases them; *count becomes the number taken, *best the
// bound of the first one (-1e100 when none).  The workers' nodes are
// brought back to the queue first, also for a wanted count of 0.
// OpenNodeCount and TOpen drop by the number taken.  10005 without a
// search, 10001, or the error of a node-file batch load.
int node_queue_export_nodes(Model *model, int32_t *count, uint64_t *bytes, uint8_t **buffer,
                            double *best);

// Adds the nodes of a buffer of `bytes` bytes (node_queue_export_nodes'
// layout) to the model's search: each record is checked against the bytes
// left and the search's dimensions before it is read; a node whose bound
// is below the cutoff is pushed (lowering the queue's best bound), any
// other released.  OpenNodeCount and TOpen grow by the nodes pushed.  A
// damaged buffer gives 10022 with nothing added (the nodes of the records
// before the damage are released again); 10005 without a search; 10001.
int node_queue_import_nodes(Model *model, uint64_t bytes, const uint8_t *buffer);

// Releases every open node of the model's search (workers' nodes
// included); the queue's best bound becomes 1e100, OpenNodeCount and TOpen
// 0.  10005 without a search.
int node_queue_clear(Model *model);

// Brings every node the search's workers hold (their heaps and dive lists)
// back to the root search's queue; nodes not below the cutoff are
// released.  0 or 10001.
int node_queue_collect_worker_nodes(MipSearch *search);

// The statistics of the model's search; every output may be null.  columns
// of the innermost search's model; the MipResult's objective and its two
// bounds; the global bound of the open nodes; NodeCount and TOpen; the
// cuts in the innermost search's active pool; the root's restart_nodes;
// IterCount and IterCount0; the branching rule in force; the objective
// granularity and constant of the search's model; the root search's first
// SEARCH_STAT_TIMERS timers.  Without a search: columns -1, global bound =
// the MipResult's obj_bound_c, cuts 0, restart_nodes -1, rule -1,
// granularity and constant 0, timers 0.  10005 without a MipResult.
int mip_get_search_stats(Model *model, int32_t *columns, double *obj_val, double *obj_bound,
                         double *obj_bound_c, double *global_bound, double *node_count,
                         double *t_open, int32_t *cut_count, double *restart_nodes,
                         double *iter_count, double *iter_count0, int32_t *var_branch,
                         double *granularity, double *obj_constant, double *timers);

// Seeds the model's search: explored nodes, restart_nodes, the simplex
// iteration total and the root search's first SEARCH_STAT_TIMERS timers
// (then its timed total is recomputed).  Nothing without a search.  0.
int mip_set_search_stats(Model *model, double explored, double restart_nodes, double iterations,
                         const double *timers);

// Copies of the reduction logs of the model's search chain, from the
// innermost search outward, made through the flat form: *logs a new array
// of *count logs (free each with reduction_log_release and the array with
// env_free).  On failure *logs is null and *count the logs made before;
// 10005 without a search; 10022 for a damaged flat form from a worker.
int mip_export_reduction_logs(Model *model, int32_t *count, ReductionLog ***logs);
// Frees what mip_export_reduction_logs handed out.
void mip_free_reduction_logs(Model *model, int32_t count, ReductionLog **logs);

// The pseudocost table of the model's search in the exchange layout of
// mip/branching/pseudocost.h (counts and sums of 2 num_cols entries, the
// caller's), read or written; a remote model asks its worker.  10005
// without a kept search or table, or when num_cols is not the table's.
int pseudocost_get_all(Model *model, int32_t num_cols, int32_t *reliability, int32_t *mode,
                       double *iterations, int32_t *counts, double *sums);
int pseudocost_set_all(Model *model, int32_t num_cols, int32_t reliability, int32_t mode,
                       double iterations, const int32_t *counts, const double *sums);

// Offers x (n values over the columns of the kept search's model) to that
// search's pool as a candidate; a remote model sends it to its worker.
// Nothing without a search; 10003 when n is not the search model's column
// count.
int mip_search_offer_solution(Model *model, int32_t n, const double *x);

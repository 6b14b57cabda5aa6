// The exchange of search state with the workers of a distributed MIP run:
// each operation sends one command to the worker that holds the model and
// copies the reply into the caller's outputs.  The MIP search's own
// operations (mip/branching/node_exchange.h, the pseudocost, cut and
// solution exchanges) call these for a model whose remote handle is above
// 0.  Every operation follows the frame of remote_model.h: 10017 while the
// environment's run is busy, the connection's lock held over the whole
// exchange (the cut export too), no error text fetched from the server.
// Outputs are copied into new buffers of the environment's allocator.
//
// Routines (the model handle ARG_INT first):
//   43  take nodes: ARG_INT wanted; reply status, count (int), packed nodes
//       (bytes), bound of the first node (double)
//   44  give nodes: ARG_INT size, ARG_BYTES nodes; reply status
//   45  drop nodes: reply status
//   47  export cuts: reply status, count, then the seven cut arrays
//       (begins int32 m+1, indices int32, values double, senses bytes m,
//       rhs double m, types int32 m, ranks int32 m)
//   48  search statistics: reply status, then the 14 values in the order
//       of mip_get_search_stats (any numeric type accepted), then the 23
//       work counters (double array)
//   49  seed statistics: ARG_DOUBLE explored, restart nodes, iterations,
//       ARG_DOUBLE_ARRAY 23 counters; reply status
//   50  pseudocosts: reply status, reliability, mode (int), iterations
//       (double), counts (int32 2n), sums (double 2n)
//   51  set pseudocosts: ARG_INT reliability, mode, ARG_DOUBLE iterations,
//       ARG_INT_ARRAY 2n counts, ARG_DOUBLE_ARRAY 2n sums; reply status
//   52  import cuts: ARG_INT m, begins, indices, values, senses, rhs,
//       types, ranks; reply status
//   53  offer a solution: ARG_DOUBLE_ARRAY the search model's point; status
//   54  count nodes below: ARG_DOUBLE value; reply status, count (double)
//   55  reduction logs: reply status, k; then k further replies, each a
//       status and one flat reduction log (bytes)
#pragma once

#include <cstdint>

struct Env;
struct Model;

// Routine 43.  *count wanted on entry, taken on return; *nodes null and
// *size 0 when none; *best -1e100 when none.  10022 for a reply whose
// count, size or bytes disagree.
int remote_worker_take_nodes(Model *model, int32_t *count, uint64_t *size, uint8_t **nodes,
                             double *best);
// Routine 44.
int remote_worker_give_nodes(Model *model, uint64_t size, const uint8_t *nodes);
// Routine 45.
int remote_worker_drop_nodes(Model *model);

// Routine 47: the cut rows of the worker's pool; every array a new buffer
// (null when its count is 0); ranks may be null (not wanted).  10022 for
// arrays that disagree with the count and begins; 10001 with nothing kept.
int remote_worker_export_cuts(Model *model, int32_t *count, int32_t **begins, int32_t **ind,
                              double **val, char **senses, double **rhs, int32_t **types,
                              int32_t **ranks);
// Routine 52.  types and ranks may be null (zeros are sent).
int remote_worker_import_cuts(Model *model, int32_t count, const int32_t *begins,
                              const int32_t *ind, const double *val, const char *senses,
                              const double *rhs, const int32_t *types, const int32_t *ranks);

// Routine 48: outputs as mip_get_search_stats, each set only when given.
int remote_worker_stats(Model *model, int32_t *columns, double *obj_val, double *obj_bound,
                        double *obj_bound_c, double *global_bound, double *node_count,
                        double *t_open, int32_t *cut_count, double *restart_nodes,
                        double *iter_count, double *iter_count0, int32_t *var_branch,
                        double *granularity, double *obj_constant, double *timers);
// Routine 49.
int remote_worker_set_stats(Model *model, double explored, double restart_nodes,
                            double iterations, const double *timers);

// Routine 50: counts and sums hold 2 num_cols entries (the caller's).
// 10022 when the worker's arrays are not 2 num_cols long.
int remote_worker_get_var_stats(Model *model, int32_t num_cols, int32_t *reliability,
                                int32_t *mode, double *iterations, int32_t *counts,
                                double *sums);
// Routine 51.
int remote_worker_set_var_stats(Model *model, int32_t num_cols, int32_t reliability,
                                int32_t mode, double iterations, const int32_t *counts,
                                const double *sums);

// Routine 53: n values of the worker's search model.
int remote_worker_send_solution(Model *model, int32_t n, const double *x);

// Routine 54.
int remote_worker_count_nodes_below(Model *model, double value, double *count);

// Routine 55: *k flat reduction logs, each a new buffer (*flat[i], of
// sizes[i] bytes), in a new array pair; free with
// remote_worker_free_flat_logs.  The first failure stops, with what was
// received freed.
int remote_worker_get_flat_logs(Model *model, int32_t *k, uint8_t ***flat, uint64_t **sizes);
void remote_worker_free_flat_logs(Env *env, int32_t k, uint8_t **flat, uint64_t *sizes);

// The worker URL shared by two of the count worker environments (the last
// such worker in order), or null when every worker has its own server.
// Environments without a remote connection are skipped.
const char *remote_find_shared_server(int32_t count, Env *const *workers);

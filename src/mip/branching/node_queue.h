// The node queue: the store of the open nodes of one branch-and-cut tree,
// kept by the root search of a chain of searches.
//
// Open nodes sit in a binary min-heap by their heap key; nodes in state
// NODE_HELD sit apart in a second heap and are never handed out.  The
// queue also keeps the search's best bound, which only rises, and one
// bound per scenario of a multi-scenario model.  It holds node handles
// without owning what they point to: a node it drops (by pruning, or when
// the queue is freed) is handed to the release routine its creator gave,
// and the memory it counts for its nodes comes from the creator's
// measure.
//
// The queue has no lock: it is used by the thread that runs the node loop,
// and by workers only between deterministic phases, while they are
// stopped.
#pragma once

#include <cstdint>

#include "mip/branching/mip_node.h"
#include "mip/search/mip_worker.h"
#include "runtime/env_array.h"

struct Env;
struct MipSearch;
struct Model;
struct NodeFileBatch;
struct NodeFileStreams;

// How the queue ends and measures the nodes it holds.  `release` is
// required: it ends a node the queue drops (the node's lifecycle level 0).
// `memory_size` gives the counted bytes of a node; without it nodes count
// 0 bytes.
struct NodeQueueNodeOps {
    void (*release)(void *context, MipNode *node) = nullptr;
    uint64_t (*memory_size)(void *context, const MipNode *node) = nullptr;
    void *context = nullptr;
};

// A binary min-heap of nodes by heap key: key(parent) <= key(child).
struct NodeQueueHeap {
    EnvArray<MipNode *> nodes;  // capacity() slots, count in use
    int32_t count = 0;
};

// The node-file batches of a queue (mip/branching/node_file.h): a binary
// min-heap by batch bound, and what writing and reading them needs.
struct NodeFileStore {
    EnvArray<NodeFileBatch *> batches;  // capacity() slots, batch_count in use
    int32_t batch_count = 0;
    int32_t next_file_number = 0;
    // 1 when batches go to files (the search runs in the user's
    // environment); 0 keeps them in memory.
    int32_t write_files = 0;
    NodeFileStreams *streams = nullptr;  // owned; made with the first batch
    int32_t streams_tried = 0;           // 1 once their set-up ran (null: it failed)
    EnvArray<char> dir;                  // the node-file directory once made
};

struct NodeQueue {
    Env *env = nullptr;
    MipSearch *owner = nullptr;  // the root search, set by whoever stores the queue in it
    NodeQueueNodeOps ops;
    uint64_t file_node_count = 0;   // nodes held in node-file batches
    // Branched nodes kept alive for their live children, raised and lowered
    // by the node loop.
    uint64_t inner_node_count = 0;
    double open_memory = 0.0;   // counted bytes of the nodes of both heaps
    double inner_memory = 0.0;  // counted bytes of the inner nodes
    NodeQueueHeap main_heap;    // open nodes; 50 slots at first, doubling
    NodeQueueHeap held_heap;    // held nodes; 1 slot at first, growing to 1.2 times + 100
    // The search's best bound: starts at the trivial bound and only rises.
    double best_bound = -1e100;
    // The least bound of the nodes closed by their own relaxation point
    // while the bound their solve proved lay below that point's objective
    // (an interior solve's gap); the search's bound never passes it.
    // 1e100 when there is none.
    double closed_bound = 1e100;
    double heap_top_bound = 1e100;  // bound of main-heap slot 0 (not the smallest bound); 1e100 empty
    double held_bound = 1e100;      // smallest bound of held nodes; 1e100 when none
    // Smallest bound over the main-heap top, the batches and the workers'
    // nodes that are not held, as last computed by node_queue_update_bound.
    double open_bound = 1e100;
    double batch_top_bound = 1e100;  // bound of the best node-file batch; 1e100 when none
    // Not used by the queue itself; the root driver reads the first.
    double driver_bounds[2] = {-1e100, -1e100};
    uint32_t num_scenarios = 0;
    // Per scenario, starting at the trivial bound; the driver raises an
    // entry, and sets it to 1e100 when the scenario is closed.
    EnvArray<double> scenario_bounds;
    NodeFileStore files;
};

// A lower bound of the objective over the column bounds alone: the
// constant plus c_j times the lower bound of columns with c_j > 0 and times
// the upper bound of columns with c_j < 0, plus for each quadratic term
// (i, j, q) half the smallest of q times the four products of the bounds
// of i and j.  -1e100 when a column the linear part needs is unbounded
// that way (lower bound <= -inf_bound, or upper bound >= inf_bound), or
// when a column of a quadratic term has a bound at or beyond inf_bound.
// The quadratic arrays may be null when q_count is 0.
double node_queue_trivial_bound(int32_t n, const double *obj, const double *lb, const double *ub,
                                double obj_constant, int64_t q_count, const int32_t *q_row,
                                const int32_t *q_col, const double *q_val, double inf_bound);

// The heap moves of the queue's heaps, shared with the workers' node
// heaps.  Sift-up: the entry at slot i moves up past every parent of
// larger key (a parent of equal key stays above).  Sift-down: it moves
// down below every smaller child; between two children of equal key the
// right one moves up.
void node_heap_sift_up(MipNode **slots, int32_t i);
void node_heap_sift_down(MipNode **slots, int32_t count, int32_t i);

// A new, empty queue in storage from env: the best bound and every
// scenario bound start at trivial_bound, the heaps at their first
// capacity; batches go to node files when env is the user's own.  0;
// 10002 without ops->release; 10001 with nothing allocated (*out null on
// failure).
int node_queue_create(Env *env, double trivial_bound, uint32_t num_scenarios,
                      const NodeQueueNodeOps *ops, NodeQueue **out);

// Releases every node of the main heap and then of the held heap, each
// from the last slot to the first, deletes the node-file batches and the
// node-file directory, frees the queue and clears the pointer; a null pointer or a pointer to null is accepted.
void node_queue_free(NodeQueue **queue);

// Files a node, which must have its record: a node in state NODE_HELD goes to the held heap, whose top
// bound becomes held_bound; any other to the main heap, whose top bound
// becomes heap_top_bound.  Its memory is added to open_memory.  Among
// equal keys the node filed first stays above.  0, or 10001 when a heap
// cannot grow: the queue is unchanged and the node not filed.
int node_queue_push(NodeQueue *queue, MipNode *node);

// The open node of smallest heap key (the right child moving up between
// children of equal key).  When heap_top_bound is above batch_top_bound,
// the best node-file batch is loaded into the heap first (one a take).  take 0 only looks at it and sets heap_top_bound
// to its bound.  take 1 removes it: open_memory shrinks by its memory, its
// dive_start_depth becomes its depth, its cut_flag is set, the best_bound of worker_nodes (may
// be null) drops to its bound when smaller, and heap_top_bound becomes the
// new top's bound.  An empty queue gives a null node, heap_top_bound 1e100
// and 0.
int node_queue_take(NodeQueue *queue, MipWorkerNodes *worker_nodes, int take, MipNode **out);

// Drops every node whose bound is not below the cutoff: main-heap nodes
// with bound >= cutoff, and held nodes with bound >= cutoff or every held
// node when the cutoff is at or below -5e99.  Kept nodes stay in slot
// order and are re-heaped; heap_top_bound and held_bound become the bound
// of the new tops (1e100 when empty).  Node-file batches whose bound is not
// below the cutoff are deleted with their files.
void node_queue_prune(NodeQueue *queue, double cutoff);

// Restores the main heap after slots were changed or removed, sifting
// down from the last slot to slot 0.
void node_queue_heapify(NodeQueue *queue);

// The smallest of heap_top_bound, batch_top_bound, held_bound and every
// worker's best and held bound (workers may be null when worker_count is
// 0).  Nothing is stored.
double node_queue_global_bound(const NodeQueue *queue, const MipWorker *workers,
                               int32_t worker_count);

// Recomputes a worker's best_bound and held_bound from the nodes it holds:
// open-node and finished-node lists (empty slots skipped) count held nodes
// in held_bound and the others in best_bound; the node heap and the dive
// list count in best_bound.  Both are 1e100 without nodes.
void worker_refresh_bounds(MipWorkerNodes *worker_nodes);

// Refreshes the bounds of `refresh` (may be null) first, then sets
// open_bound to the smallest of heap_top_bound, batch_top_bound and every
// worker's best_bound, lowers held_bound to every worker's held_bound, and
// raises best_bound to the smaller of the two; best_bound never falls.
// Nothing changes while search_status is KSM_UNBOUNDED (5).
void node_queue_update_bound(NodeQueue *queue, MipWorkerNodes *refresh, const MipWorker *workers,
                             int32_t worker_count, int32_t search_status);

// The queue as the search reaches it, through the root search of its
// chain.

// Drops every open node of the root search's queue whose bound is not
// below cutoff (node_queue_prune); -1e100 drops them all.  Nodes the
// workers hold are not touched.  0.
int prune_open_nodes(MipSearch *search, double cutoff);

// A node of the root queue's main heap drawn uniformly with the random
// stream of the search's model (which advances); null when the heap is
// empty.
MipNode *node_queue_random_node(MipSearch *search);

// The open nodes of the search kept on model (or on its presolved model)
// whose bound is below x: those of every worker's dive list, and those of
// the main heap reached from its top through slots below x (the subtree
// under a slot at or above x is not looked at).  0; 10005 without a
// search; 10001.  A remote model asks its worker (routine 54).
int node_queue_count_below(Model *model, double x, double *count);

// Prints "Heap sizes: " and the memory of the main heap's nodes and their
// ancestors (each once) by lifecycle level 1 to 5, in millions of bytes.
// A diagnostic.  0 or 10001.
int node_queue_print_heap_sizes(MipSearch *search);

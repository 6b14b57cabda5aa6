// The fill-reducing ordering of a sparse symmetric matrix before its
// symbolic factorization.
//
// ordering_compute orders the graph of the matrix on the calling thread
// first.  When that ordering was cheap compared with the factorization it
// serves (or BarOrder asks for it), it runs further orderings with other
// random states on up to T threads, in up to five batches, and keeps the
// order whose factor needs the fewest operations (ties keep the earlier
// order, so the result never depends on thread timing).  One ordering of
// the first batch can be a trial on the augmented row-column graph of the
// model, which tells the barrier whether separating dense columns would pay
// off.  Afterwards it can test whether the factor fits the memory limits.
//
// One ordering (ordering_run) sets dense rows apart, splits every connected
// component above a size threshold by a vertex separator (graph_partition),
// and then orders all nodes by staged minimum degree: ordinary nodes first,
// separator nodes and dense rows second, dense-column nodes last.  The
// exact factor counts of the order found replace the estimates of the
// minimum-degree run.
//
// The graph ordered: with a normal-matrix graph (normal_graph_build), that
// graph (rows, then the dense columns, which therefore take the last
// positions); otherwise the explicit pattern of the CholeskyFactor
// (mat_colptr, mat_rowidx; both triangles, no diagonal).
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct CholeskyFactor;
struct Env;
struct Model;
struct NormalCones;
struct NormalGraph;

// The normal matrix's side of an ordering: the graph to order (null, or
// one without lists: the factor's explicit pattern), and for the trial on
// the augmented row-column graph of the model the cones' rows and the
// caller's dense-column separation (-1 undecided), which the trial sets to
// 1 when separating the dense columns would pay off.  No trial runs
// without the separation or with cones.
struct OrderingNormal {
    const NormalGraph *graph;
    const NormalCones *cones;
    int32_t *dense_sep;
};

// Ordering kinds of ordering_run.
enum {
    // Repeated dissection passes until no component is above the threshold.
    ORDERING_KIND_FULL = 1,
    // The augmented row-column graph of the model (needs the cones): one
    // dissection pass; only the counts are kept, the order is discarded.
    ORDERING_KIND_AUGMENTED = 2,
    // One dissection pass: the first ordering of ordering_compute.
    ORDERING_KIND_FIRST = 3,
};

// One ordering thread's record (an array of them, zeroed, owned by
// ordering_compute).
struct OrderingTask {
    Model *model;
    const OrderingNormal *normal;  // may be null
    CholeskyFactor *factor;
    uint64_t rand_state;   // random state of this ordering
    int32_t *perm;         // this ordering's order (n entries), allocated by its thread
    int32_t n;             // node count
    int64_t nnz;           // nonzero count of its factor
    double ops;            // operation count of its factor
    int32_t status;        // 1 while no limit was reached, else the limit's status
    WorkCounter counter;   // work of this thread (a copy of the caller's)
    int32_t index;         // thread index; 0 runs on the calling thread
    int32_t batch;         // batch number 0 .. 4
    int32_t kind;          // ORDERING_KIND_FULL or ORDERING_KIND_AUGMENTED
    double ops_limit;      // operation limit of the minimum-degree run
    Timer *progress_timer;  // the caller's ordering timer (record 0 only), else null
    double progress_time;   // last progress time printed; 1e100: never print
    int32_t result;         // return code of ordering_run, -1 before it ran
};

// Computes the elimination order of the factor's matrix into factor->perm,
// which is replaced by a new array of n entries (none for n < 1; entry i is
// node i's position), and its exact counts into *nonzeros (entries of the
// factor, diagonal included) and *ops (sum of the squared column counts);
// callers pass &factor->nnz and &factor->ops.  normal may be null (the
// factor's explicit pattern is ordered); its dense-separation setting
// becomes 1 when the augmented-graph trial shows that separating dense
// columns would need under a tenth of the operations.  With memory_test,
// a factor whose 8 nonzeros bytes would pass SoftMemLimit or
// KEST_PAR_BARMEMLIMIT gigabytes sets the environment's soft-memory mark
// and status 17 (result 0), one that would pass MemLimit returns 10001.
// timer (the caller's ordering timer; may be null) runs during the call and
// its seconds are logged as "Ordering time: %.2fs"; counter (may be null)
// is charged with the work of the longest ordering thread.
//
// A limit reached (time, work, interrupt, memory) goes to the model's status
// word and the routine returns 0; the order is then not to be used.
// Returns 0, 10001 (out of memory or a thread that cannot start; perm is
// then freed and null), 10002 for a missing model, factor or graph array,
// or 10003 for a graph whose node count differs from the factor's dim or
// whose lists are not a valid symmetric graph (perm freed and null).
int ordering_compute(Model *model, const OrderingNormal *normal, CholeskyFactor *factor,
                     int memory_test, int64_t *nonzeros, double *ops, Timer *timer,
                     WorkCounter *counter);

// One ordering of the given kind into order (the graph's n entries; kind 2
// uses an array of its own and leaves order untouched): *nonzeros and *ops
// receive its exact counts, and *status a limit's status when one is
// reached (the order is then incomplete).  *random_state is advanced by the
// partitions and the tie-breaking.  index 0 reports progress through
// progress_timer and *progress_time; batch is passed to the partitioner;
// ops_limit ends the minimum-degree run early (*ops = -1; 1e100: none).
// Returns 0, 10001, 10002 for a missing array, or 10003 for bad input.
int ordering_run(Model *model, const OrderingNormal *normal, CholeskyFactor *factor, int32_t kind,
                 uint64_t *random_state, int32_t *order, int64_t *nonzeros, double *ops,
                 int32_t *status, WorkCounter *counter, int32_t index, int32_t batch,
                 double ops_limit, Timer *progress_timer, double *progress_time);

// Thread body for one OrderingTask (arg): allocates its perm and runs
// ordering_run on its fields, the return code going to result.
void ordering_thread_main(void *arg);

// Progress of an ordering: when *progress_time is below 1e100 and the
// timer's seconds t lie in a later multiple of DisplayInterval than
// *progress_time, stores t and logs "Elapsed ordering time = %.0fs".  Then
// polls the user callback.  Only the calling thread of ordering_compute
// calls it.  A null timer logs nothing.
void ordering_progress(Env *env, Timer *timer, double *progress_time, WorkCounter *counter);

// The heuristic entry points the MIP search calls, as one table of its
// own.  The heuristics sit in a layer above the search; the layer that
// installs the solvers puts their routines into the table, and until then
// every entry is a default that finds nothing and changes nothing.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct NodeRelaxation;
struct NoRelData;
struct SetPartitionState;
struct Timer;
struct WorkCounter;

struct MipUpperServices {
    // The heuristics of the root phase on a node: a local-search repair
    // when an incumbent exists, then those that build one.
    int (*run_no_incumbent_heuristics)(MipNode *node, MipWorker *worker, int32_t a, int32_t b,
                                       Timer *heuristic_timers, double *stats,
                                       WorkCounter *work);
    // The heuristic dispatcher at the root and at the nodes: the explored
    // node and iteration counts as the caller sees them, 1 on the root
    // processing's last call; the caller's outcome values (RINS step
    // counter, improvement count and log sum, zeroed by the caller), the
    // enable flags of the three RINS modes and the improvement heuristic,
    // the caller's 23 main Timers, the heuristic Timers (one per source
    // id) and the statistics block.
    int (*run_node_heuristics)(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                               double explored_nodes, double iterations, int32_t final_root_call,
                               int32_t *rins_adjust, const int32_t *heur_enable,
                               int32_t *improve_runs, double *improve_log_sum,
                               Timer *search_timers, Timer *heuristic_timers, double *stats,
                               WorkCounter *work);
    // The NoRel heuristic in the tree, when its stage parameters ask for it.
    int (*norel_tree_step)(Env *env, MipSearch *search, int32_t a, WorkCounter *work);
    // The NoRel heuristic under its Timer.
    int (*run_norel_timed)(MipSearch *search, Model *model, Timer *heuristic_timers,
                           double *stats, int32_t kind, double objective_limit, int32_t flags,
                           void *none, WorkCounter *work);
    // Adapts the search's two heuristic frequency factors.
    void (*adapt_heuristic_frequency)(MipSearch *search, int32_t count_a, int32_t count_b,
                                      double sum);
    // Repairs point in place into a feasible point of the search; *out_obj
    // is its objective, 1e101 when the repair fails.
    int (*repair_point)(MipSearch *search, double *point, double obj, double *out_obj,
                        WorkCounter *work);
    // Prepares the fixed-charge heuristic when the search is created.
    int (*fixed_charge_prepare)(MipSearch *search, WorkCounter *work);
    // Frees the NoRel heuristic's data and clears the pointer.
    void (*norel_data_free)(Env *env, NoRelData **data);
    // The heuristics the root processing runs at fixed points, each on the
    // root node (limits in work units, 1e100 none).
    // The feasibility jump of the GPU build.
    int (*gpu_feas_jump_entry)(MipSearch *search, WorkCounter *work);
    // The partition heuristic of the given kind.
    int (*run_partition_heuristic)(MipNode *node, int32_t kind, WorkCounter *work);
    // The sub-MIP around the incumbent within the root bounds.
    int (*submip_around_incumbent)(MipNode *node, MipWorker *worker, WorkCounter *work);
    // Discards the heuristic sub-problems the worker keeps parked (a null
    // worker is accepted): when the worker is freed and when the search
    // restarts.
    void (*discard_pending)(Env *env, MipWorker *worker);
    // Frees the worker's set-partitioning enumeration state and clears the
    // reference, when the worker is freed.
    void (*set_partition_state_free)(Env *env, SetPartitionState **state);
    // After a tree restart: fixes the given fraction of the columns of a
    // solved root node toward the incumbent (or the stored near-feasible
    // point) and solves the rest as a sub-MIP within work_limit units.
    int (*restart_point_fixing)(MipNode *node, double fraction, double work_limit,
                                WorkCounter *work);
    // The LP-point fixing heuristic on the root node (SOL_SRC_LP_POINT_ROOT); stats is
    // its record of calls and successes in the search's statistics.
    int (*run_lp_point_fixing)(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                               double *stats, WorkCounter *work);
    // The random shift walk on a point of model (in and out) within
    // lower/upper toward a point that satisfies every linear row with its
    // objective at most cutoff: best_point and best_score (each may be
    // null) receive the best point seen and its count of violated rows
    // (0 feasible, 2000000000 nothing found); the model is only read.
    int (*random_shift_local_search)(Model *model, uint64_t *rng, double *point,
                                     const char *col_types, const double *lower,
                                     const double *upper, double cutoff, double *best_point,
                                     int32_t *best_score, int32_t iteration_limit, Timer *timer,
                                     WorkCounter *work);
    // Fix-and-propagate from node over a fixing list: count columns and
    // their values (both may be reordered), fixed in order with
    // propagation; the enough-fixed test starts after the first
    // stop_start entries; fraction is the share of the free columns to
    // fix; work_limit bounds the run (1e100 none).  The rest is solved as a
    // sub-MIP whose solutions are submitted under source through the
    // search's candidate check.  The MIP start retry at the root uses it.
    int (*fix_and_propagate_list)(int32_t source, MipNode *node, int32_t count,
                                  int32_t *columns, double *values, int32_t stop_start,
                                  double fraction, double work_limit, WorkCounter *work);
    // Outer-approximation cuts of the search's quadratic rows at a
    // candidate point x, straight into the search's cut manager: mode 2
    // for a point whose largest row violation is violation (tolerance the
    // check's), cutting it off, mode 4 tangents of the rows active at an
    // accepted point, mode 3 cuts of the unbounded ray x of the root
    // relaxation.  *added grows by the cuts that reached the store.
    int (*oa_candidate_cuts)(MipSearch *search, const double *x, int32_t mode,
                             double violation, double tolerance, int32_t *added,
                             WorkCounter *work);
};

// The table in force: the installed one, or the library's own, or the
// defaults.
const MipUpperServices *mip_upper_services(void);
// The library's own table, put in force at library load (null: the
// defaults).
void mip_upper_services_set_library(const MipUpperServices *services);
// Puts a table in force (null: the library's own again).  Only while no
// search runs.
void mip_upper_services_install(const MipUpperServices *services);
// The library's own table, or the defaults when none is set.
const MipUpperServices *mip_upper_services_library(void);
// The defaults, which find nothing.
const MipUpperServices *mip_upper_services_defaults(void);

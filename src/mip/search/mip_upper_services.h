// The routines of the layers above the MIP search that are not plugins:
// the heuristics' preparation, freeing and discarding of their own data,
// and the outer-approximation cuts of the candidate check.  The layer that
// installs the solvers puts them into the table, and until then every
// entry is a default that changes nothing.  The heuristics themselves are
// rows of the heuristic table (plugin_tables.h), which the core asks at
// its call points.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct MipWorker;
struct NoRelData;
struct SetPartitionState;
struct WorkCounter;

struct MipUpperServices {
    // Prepares the fixed-charge heuristic when the search is created.
    int (*fixed_charge_prepare)(MipSearch *search, WorkCounter *work);
    // Frees the NoRel heuristic's data and clears the pointer.
    void (*norel_data_free)(Env *env, NoRelData **data);
    // Discards the heuristic sub-problems the worker keeps parked (a null
    // worker is accepted): when the worker is freed and when the search
    // restarts.
    void (*discard_pending)(Env *env, MipWorker *worker);
    // Frees the worker's set-partitioning enumeration state and clears the
    // reference, when the worker is freed.
    void (*set_partition_state_free)(Env *env, SetPartitionState **state);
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

// The work budgets of the pass groups of the main presolve loop: each group
// is timed by its own Timer, whose limit is a multiple of a base budget
// that grows with the size of the model, and a budgeted pass runs only
// while its group has used less than half its limit.
#pragma once

struct Env;
struct MipSearch;
struct ModelData;
struct PresolveModel;
struct Timer;
struct WorkCounter;

enum PresolvePassGroup {
    PRESOLVE_GROUP_SINGLETONS,       // singleton columns and rows, redundant rows
    PRESOLVE_GROUP_AGGREGATE,        // aggregator, equality aggregation
    PRESOLVE_GROUP_BOUNDS,           // bound tightening
    PRESOLVE_GROUP_COEFFICIENTS,     // coefficient tightening, row reduction, partial objective
    PRESOLVE_GROUP_DUAL,             // dual passes, fixing, infinite bounds, substitution
    PRESOLVE_GROUP_QUICK_AGGREGATE,  // quick aggregator, aggregator with Q substitution
    PRESOLVE_GROUP_PARALLEL,         // parallel rows and columns
    PRESOLVE_GROUP_TWO_ROWS,
    PRESOLVE_GROUP_PROBE_CYCLES,  // probing between outer cycles
    PRESOLVE_GROUP_PROBE_TAIL,    // probing in the cycle tail
    PRESOLVE_GROUP_PROBE_IMPLICATIONS,
    PRESOLVE_GROUP_CLIQUE_BLOCK,
    PRESOLVE_GROUP_CLIQUE_MERGE,
    PRESOLVE_GROUP_VUBS,  // merging and lifting of variable upper bounds
    PRESOLVE_GROUP_CLIQUES,
    PRESOLVE_GROUP_CANCEL_ROWS,
    PRESOLVE_GROUP_CANCEL_COLS,
    PRESOLVE_GROUP_DOMINATED,
    PRESOLVE_GROUP_SUBSUMED,  // subsumed rows, clique subsumption
    PRESOLVE_GROUP_DEPENDENT_ROWS,
    PRESOLVE_GROUP_SPARSIFY,  // sparsify passes, semi-continuous to MIP form
    PRESOLVE_GROUP_COMPONENTS,
    PRESOLVE_GROUP_BICONNECTED,
    PRESOLVE_GROUP_COVERS,
    PRESOLVE_GROUP_SYMMETRY,
    PRESOLVE_GROUP_TRANSITIVE,
    PRESOLVE_GROUP_XOR,
    PRESOLVE_GROUP_PURGES,  // purges, compaction, row activities
    PRESOLVE_PASS_GROUPS
};

// Sets the limit of every group's timer (timers has PRESOLVE_PASS_GROUPS
// entries) from the size of the working model and the model data; the
// work the timers have measured is kept.  Presolve 2, PrePasses above 1,
// probing above 1 or sparsification asked for remove the budgets; the
// probing groups get three times their budget on equality-dense models or
// at probe level 3 and above.
void presolve_set_pass_budgets(Env *env, const ModelData *data, MipSearch *search,
                               PresolveModel *pm, Timer *timers, int probe_level);

// Whether a pass of the group may run: it has used less than half its
// limit.
int presolve_group_within_budget(const Timer *timers, int group, const WorkCounter *counter);

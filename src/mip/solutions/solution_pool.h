// The solution pool of a MIP search: the best solutions the search has
// accepted, objective ascending, with a duplicate test so that the same
// point is never held twice.  Points are stored dense, or sparse when at
// most half of their values are nonzero, except the first model-space
// entry, which stays dense for fast reading.  Fingerprints keep the
// duplicate test cheap: the full comparison runs only on an exact match.
//
// The routines take the narrow records they read: a view of the search's
// model (column types and the column memberships the comparisons need),
// a view of the original model for the original-space duplicate test, and
// the pool's settings (capacity, Cutoff, granularity, the pool gaps).
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct Model;
struct WorkCounter;

// A stored point.  Exactly one of x and x_orig is set when a point is
// stored: x whenever the caller gave a model-space point.  A sparse
// solution has x freed and holds its model-space point in indices/values.
struct PoolSolution {
    double *x;       // dense over the search's model columns, or null
    double *x_orig;  // dense over the original model's columns, or null
    double nodes;    // explored nodes of the root search when stored
    int32_t source;  // solution-source id with its flag bits
    int32_t force;   // force level of the submission (0 in the pool)
    int32_t storage; // 0 dense not yet examined, 1 sparse, -1 dense and kept dense
    int32_t nnz;     // stored nonzeros when sparse
    int32_t *indices;
    double *values;
};

struct PoolEntry {
    double obj;               // minimisation form; 1e100 marks an empty entry
    double fingerprint;       // model-space fingerprint; 0 when stored without one
    double orig_fingerprint;  // original-space fingerprint; 0 otherwise
    PoolSolution *solution;   // owned
};

// What the fingerprint and the model-space equality read of the search's
// model.  The membership arrays are per column (nonzero: member) and may
// be null when the model has no such column.
struct PoolModelView {
    int32_t col_count;
    const char *col_types;       // 'C' continuous, anything else rounds
    const char *sos_member;      // member of an SOS
    const char *product_member;  // occurs in a quadratic or bilinear constraint
    const char *function_member; // result or argument of a function constraint
    int32_t product_row_count;   // product-term rows
    const int32_t *product_factor_a;  // the two factor columns of each
    const int32_t *product_factor_b;
    // With scenarios: the first of the scenario-selector columns, one per
    // scenario in order.
    int32_t selector_begin;
};

// The original (user's) model for the original-space duplicate test;
// col_count 0 when the search has no original model to compare in.
struct PoolOriginalView {
    int32_t col_count;
    const char *col_types;      // 'C' and 'S' count as continuous
    const int32_t *pool_ignore; // PoolIgnore per column, or null
    // Maps a model-space point to the original model (col_count values
    // into out) through the search's presolve map; null when the caller
    // has none, and then only points given in original space take part.
    // 0 or an error code.
    int (*uncrush)(void *context, const double *x, double *out);
    void *uncrush_context;
    // With scenarios: the first scenario-selector column of the original
    // model, and the search's index of each original scenario (-1 when
    // presolve removed its selector; null for the identity).
    int32_t selector_begin;
    int32_t scenario_count;  // scenarios of the original model
    const int32_t *scenario_to_search;
};

// The values the pool works with, fixed when it is made.
struct SolutionPoolSettings {
    int32_t capacity;          // most entries kept
    int32_t is_root;           // the search is its own root
    double cutoff_param;       // the Cutoff parameter
    double objective_step;     // objective granularity; <= 0 none
    double objective_constant; // the model's objective constant
    double int_feas_tol;
    double optimality_tol;
    double pool_gap;           // PoolGap; 1e100 none
    double pool_gap_abs;       // PoolGapAbs; 1e100 none
    int32_t scenario_count;    // scenarios of the search's model; 0 none
};

struct SolutionPool {
    MipSearch *search;  // owning search, or null for a pool made on its own
    int32_t count;      // entries in use
    int32_t allocated;  // entries allocated; starts at 1, doubles when full
    int32_t capacity;
    int32_t insert_count;  // successful insertions
    PoolEntry *entries;    // objective ascending; entries past count are empty
    int32_t scenario_count;
    PoolEntry *scenario_entries;
    double *scenario_bound;
    double best_cutoff;
    double cutoff;
    double first_solution_nodes;  // smallest explored-node count seen at an insertion
    int32_t first_model_point;    // first entry holding a model-space point; -1 none
    double lp_solution_node;      // node whose own LP solution was last accepted
    int32_t point_cache_index;
    double *point_cache;
    int32_t scenario_cache_index;
    double *scenario_cache;
    // The pool's own working values (not parameters of the user's model).
    SolutionPoolSettings settings;
};

// The capacity a search's pool gets: PoolSolutions for a root search or
// when the search's PoolSearchMode is above 0, 3 otherwise.
int32_t solution_pool_capacity_for(int32_t is_root, int32_t pool_search_mode,
                                   int32_t pool_solutions);

// Makes an empty pool (one empty entry allocated) with one empty entry per
// scenario.  A nested search's pool passes the root pool and the root's
// index of each of its scenarios (root_pool null for a root search): its
// scenario cutoffs start from the root's.  0 or 10001 (*out null, nothing
// left allocated).
int solution_pool_create(Env *env, const SolutionPoolSettings *settings, MipSearch *search,
                         const SolutionPool *root_pool, const int32_t *scenario_map,
                         SolutionPool **out);
// The settings of a search's pool, from the parameters of the search's
// environment and the search's own figures (granularity, PoolSearchMode,
// scenarios).
void solution_pool_settings_for_search(const MipSearch *search, SolutionPoolSettings *out);
// Makes the search's pool from those settings (a nested search's scenario
// cutoffs start from its root's pool) and stores it in the search's pool
// field.  0 or 10001 (the field stays null).
int solution_pool_create_for_search(MipSearch *search);

// The views the pool routines read of a search's model and of the model
// the root search was made from (its presolve map's original model; the
// original view has col_count 0 when the root search has no presolve map
// or no original model).
struct SearchPoolViews {
    PoolModelView model;
    PoolOriginalView orig;
    Model *original;  // or null
};
void solution_pool_views_for_search(MipSearch *search, SearchPoolViews *out);
// Maps a point of the search's model up the chain and through the root's
// presolve map to the original model's columns (out has room for them).
// 0, 10002 without a model or original model, 10001, or the error of a
// mapping step.
int mip_uncrush_to_original(MipSearch *search, const double *x, double *out);

// Frees every entry, the caches, the arrays and the record; nulls *pool.
void solution_pool_free(Env *env, SolutionPool **pool);
// Frees the entry's solution and marks it empty.
void solution_pool_entry_clear(Env *env, PoolEntry *entry);
void pool_solution_free(Env *env, PoolSolution **solution);
// Bit 1 drops the point cache, bit 2 the scenario cache.
void solution_pool_drop_caches(Env *env, SolutionPool *pool, int flags);
// The model-space point of entry index into out (col_count values; sparse
// entries scattered into zeros).  *found is 1 only when index < count and
// the entry holds a model-space point.
void solution_pool_get_x(const SolutionPool *pool, int32_t col_count, int32_t index,
                         double *out, int *found);

// The model-space fingerprint of x (tolerance IntFeasTol); never exactly 0.
double solution_fingerprint(const PoolModelView *model, double tol, const double *x);
// The original-space fingerprint over the columns whose PoolIgnore is 0.
double solution_orig_fingerprint(const PoolOriginalView *orig, const double *x);
// Whether x equals the entry's model-space point in the columns that
// matter.  0 or 10001 (a sparse entry is made dense to compare).
int pool_solution_equal(const PoolModelView *model, Env *env, double tol, const double *x,
                        PoolEntry *entry, int *equal, WorkCounter *work);
// Original-space equality over the columns whose PoolIgnore is 0.
int pool_solution_orig_equal(const PoolOriginalView *orig, double tol, const double *x,
                             const double *y);

// A point offered to the pool: x over the search's model, x_orig over the
// original model with orig_cols columns (-1 when none); at least one is
// given.  nodes is the root search's explored-node count.
struct PoolOffer {
    const double *x = nullptr;
    const double *x_orig = nullptr;
    double obj = 0.0;
    int32_t orig_cols = -1;
    int32_t source = 0;
    double nodes = 0.0;
};

// Inserts the offered point.  *stored (may be null) receives 1 when the
// point was kept.  0 whether or not it was kept; 10001 on allocation
// failure, or the code of a failed map to the original space, with the
// pool as it was.
int solution_pool_insert(Env *env, SolutionPool *pool, const PoolModelView *model,
                         const PoolOriginalView *orig, const PoolOffer *offer, int *stored,
                         WorkCounter *work);
// The position of an entry equal to x with objective obj, or -1.
int solution_list_find_duplicate(const PoolModelView *model, Env *env, SolutionPool *pool,
                                 const double *x, double obj, int32_t *index,
                                 WorkCounter *work);

// The objective cutoff that an objective value v implies, with the
// objective granularity: the next granular value below v plus a small
// tolerance, or v less a relative epsilon without granularity.
double cutoff_from_objective(const SolutionPoolSettings *settings, double v);
// The largest objective the pool keeps under PoolGap and PoolGapAbs.
double pool_gap_limit(const SolutionPool *pool);
// Objective of the best entry; 1e100 when empty.
double solution_pool_best_obj(const SolutionPool *pool);

// Pseudocost tables: for every entry of a search's model (the columns, then
// one entry per row slack) what past branchings taught about moving it down
// or up, as the number of observations and the sum of the observed gains per
// unit of change, per direction.  Branching reads averages and estimates;
// node processing and strong branching add observations.  A table also
// holds the reliability threshold and the strong-branching iteration
// setting of the candidate selection, a per-column cache of strong-branching
// results, and the list of entries changed since the last reset, through
// which the deterministic parallel search copies tables between workers and
// merges them back in worker order, so that the result does not depend on
// thread timing.
//
// Every gain stored is a gain per unit of change: max(gain, 1e-10) /
// (|change| + 0.001).
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;

// The strong-branching results of the columns, with when and where each was
// stored; allocated on the first store.
struct PseudocostSbCache {
    EnvArray<int32_t> sb_seq;      // the worker's node_seq at the store; -1 for none
    EnvArray<double> sb_stamp;     // the worker's lp_iterations at the store
    EnvArray<double> sb_x;         // the column's relaxation value at the store
    EnvArray<double> sb_gain_down;  // per unit change
    EnvArray<double> sb_gain_up;
};

// Entries changed since the last reset, in order of first change; the
// arrays are empty while change tracking is off.
struct PseudocostChanges {
    int32_t changed_count = 0;
    EnvArray<int32_t> changed_list;  // n entries
    EnvArray<int32_t> changed_pos;   // n entries: position in changed_list, -1 when not on it
};

struct PseudocostTable {
    int32_t num_entries = 0;  // n: columns plus rows of the search's model
    int32_t num_cols = 0;     // nc
    EnvArray<int32_t> count_down;  // n each; empty when n is 0
    EnvArray<int32_t> count_up;
    // While a direction's count is 0 its sum may hold a prior estimate.
    EnvArray<double> sum_down;
    EnvArray<double> sum_up;
    // The part of a direction's sum that is a prior rather than an
    // observation: the first observation keeps a larger prior in place of
    // its gain, and the difference is held here (0 while the count is 0),
    // so that a merge can tell the observations from the prior.
    EnvArray<double> prior_kept_down;
    EnvArray<double> prior_kept_up;
    PseudocostSbCache cache;
    PseudocostChanges changes;
    // Reliable: both counts reach this.  Negative means automatic: the
    // candidate selection puts a threshold of its own in its place for one
    // selection.
    int32_t reliability = 1;
    // Strong-branching iterations: 1 the one-pivot estimate, above 1 the
    // iteration limit of each child solve, 0 or -1 the relaxation's own.
    int32_t sb_mode = 0;
    double sb_iterations = 0.0;  // spent in strong branching, summed by the callers
    MipSearch *search = nullptr;
    int32_t is_copy = 0;  // 1 for a table made by pseudocost_table_clone
};

// A table of num_cols + num_rows empty entries for the search (which may be
// null): reliability 1, sb_mode 0, no cache, no tracking.  0, or 10001 with
// *out null and nothing allocated.
int pseudocost_table_alloc(Env *env, MipSearch *search, int32_t num_cols, int32_t num_rows,
                           PseudocostTable **out);

// A table for the search's model.  With an old table and a column map, and
// unless the root search's submodel_restart flag is set, the averages of
// the old table become priors: for column i of the new model, map[i] is its
// old index, and the first negative entry ends the transfer; the counts
// stay 0.  The root search's flag is cleared in every case.  0, or 10001
// with *out null.
int pseudocost_table_create(MipSearch *search, const PseudocostTable *old, const int32_t *map,
                            PseudocostTable **out);

// A copy of the counts, sums and settings of the table, marked as a copy;
// the cache and the changed list are not copied.  0, or 10001 with *out
// null.
int pseudocost_table_clone(MipSearch *search, const PseudocostTable *table,
                           PseudocostTable **out);

// Frees every array and the table and sets the pointer to null; a null
// pointer or a pointer to null is accepted.
void pseudocost_table_free(Env *env, PseudocostTable **table);

// Starts or restarts change tracking with an empty list.  0, or 10001 with
// tracking as it was (off when it had not started).
int pseudocost_reset_changes(MipSearch *search, PseudocostTable *table);

// Ends change tracking: the list is freed and its count is 0.
void pseudocost_stop_tracking(Env *env, PseudocostTable *table);

// Copies sb_iterations and, for every entry on the source's changed list,
// both counts, both sums and both kept priors from the source; the tables
// have the same entries.
void pseudocost_copy_changes(PseudocostTable *dst, const PseudocostTable *src);

// Adds to the target what the worker's copy observed beyond the base
// snapshot it started from: per changed entry and direction, the growth of
// the count and the sum observed since.  When the base had no observation,
// the worker's whole sum, the prior it kept included, takes the place of
// the target's sum while the target has no observation either; once the
// target has one, only the worker's sum without the prior it kept is
// added, so that the prior counts once however many workers observe the
// entry.  Entries whose count did not grow are not merged.
void pseudocost_merge(PseudocostTable *target, const PseudocostTable *base,
                      const PseudocostTable *worker);

void pseudocost_set_reliability(PseudocostTable *table, int32_t value);

// Sets sb_mode from the search's strong-branching iteration setting; when
// that is automatic, from a (the root relaxation's iterations), b (rows) and
// c (branching candidates of the root relaxation).
void pseudocost_set_sb_mode(MipSearch *search, PseudocostTable *table, int32_t a, int32_t b,
                            int32_t c);

// Adds one observation of entry e: change > 0 up, < 0 down, 0 nothing.  A
// change or gain that is not a finite number adds nothing either.  The
// first observation of a direction leaves its sum at the larger of the
// prior and the gain, the prior's excess held as the kept prior.
void update_pseudocost(PseudocostTable *table, int32_t e, double change, double gain);

// 1 when the cache holds a result for column j stored at the worker's
// current node, within 100 of its simplex iterations, at a value within
// 0.01 of x.
int pseudocost_sb_cached(const MipWorker *worker, const PseudocostTable *table, int32_t j,
                         double x);

// Stores a strong-branching result of column j at value x in the cache,
// allocating it on first use.  0 or 10001 (the cache as it was).
int pseudocost_sb_store(Env *env, const MipWorker *worker, PseudocostTable *table, int32_t j,
                        double x, double down_change, double down_gain, double up_change,
                        double up_gain);

// 1 when both counts of column j are at least 1.
int pseudocost_observed_both(const PseudocostTable *table, int32_t j);

// The average gain per unit of column j at value x in the direction (0
// down, 1 up): the cached result when valid, else the pooled average of the
// table and the second one (may be null), else 0 without observations.
double pseudocost_average(const MipWorker *worker, const PseudocostTable *table,
                          const PseudocostTable *second, int32_t j, double x, int32_t direction);

// The expected objective gains of rounding x down and up: each direction's
// average (at least 1e-6) times the distance to the rounded value.
void pseudocost_estimate(const MipWorker *worker, const PseudocostTable *table,
                         const PseudocostTable *second, int32_t j, double x, double *out_down,
                         double *out_up);

// 1 when column j still needs strong branching at the node: not when the
// node is the search's root node and both directions were observed, nor
// when the worker's cache holds a result at the node's value of j
// (node_x, the node relaxation's primal values, or null without them);
// otherwise 1 exactly when a count is below the table's reliability.
int pseudocost_unreliable(const MipWorker *worker, const MipNode *node, const double *node_x,
                          const PseudocostTable *table, int32_t j);

// One branching on the path from a retired node's parent to the root: the
// branched column (negative for none) and its direction, '<' down.
struct PseudocostBranching {
    int32_t col;
    char dir;
};

// Lowers the sums of the branchings on the path (parent first) after a
// node retired without improving much: v is the node's proof or
// reduced-cost vector over the columns, a its factor and b the start
// share.  At each step up the share halves; a branching whose column has
// in v the sign that makes its bound bind keeps its sum, the others' sum
// is multiplied by 1 - share / (count + 1).  The walk ends at the root or
// once the share is no longer above 0.001.
void pseudocost_decay_branchings(PseudocostTable *table, const double *v, double a, double b,
                                 const PseudocostBranching *path, int32_t path_length);

// The same over the path of a retired node, from its parent up: v is the
// proof vector of the node's relaxation result when the relaxation was
// cut off or left a proof (factor the proof's scale and start share 1 with
// a proof row, else 1 and 0.5), otherwise its reduced costs (nothing
// without a primal solution); a and b as above.  Ancestors whose record
// is released count as branchings on no column.
void pseudocost_decay_path(const MipNode *node, PseudocostTable *table);

// Shares observations over symmetry orbits: orbit_of gives each column's
// orbit id (below the column count; negative for none).  Per direction,
// each orbit's column with the largest average (the first in index order
// on ties) gives its count and sum to every column of the orbit.  0, or
// 10001 with the table as it was.
int pseudocost_table_share_orbits(Env *env, PseudocostTable *table, const int32_t *orbit_of);
// The same over the orbits of the search's symmetry record, when it has
// at least one orbit; nothing otherwise.
int pseudocost_share_orbits(Env *env, const MipSearch *search, PseudocostTable *table);

// The exchange of a table with a distributed worker, in a fixed layout:
// reliability, sb_mode and sb_iterations, then the counts of the columns
// (down counts, then up counts: 2 nc entries) and their sums in the same
// layout.  Row entries are not exchanged.
void pseudocost_export_table(const PseudocostTable *table, int32_t *out_reliability,
                             int32_t *out_mode, double *out_iterations, int32_t *counts,
                             double *sums);

// Writes the same fields and arrays back, the sums as observations (no
// kept prior).  0, or 10005 with the table as it was when num_cols is not
// the table's column count.
int pseudocost_import_table(PseudocostTable *table, int32_t num_cols, int32_t reliability,
                            int32_t mode, double iterations, const int32_t *counts,
                            const double *sums);

// The table of the search kept on model (or on its presolved model), in
// that search's innermost search, exported and imported in the layout
// above.  10005 without a kept search or table, and for an import with a
// column count other than the table's.
int pseudocost_export(Model *model, int32_t *out_reliability, int32_t *out_mode,
                      double *out_iterations, int32_t *counts, double *sums);
int pseudocost_import(Model *model, int32_t num_cols, int32_t reliability, int32_t mode,
                      double iterations, const int32_t *counts, const double *sums);

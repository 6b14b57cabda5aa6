// The integer-row machinery shared by the zero-half and mod-k separators
// (and open to presolve's congruence reduction): the all-integer form of
// a candidate row, cached per row code, and the residue system modulo a
// small prime k with its elimination.
//
// Row codes.  With R model rows and P active-pool cuts, code c < R is
// model row c read as a.x <= b, R <= c < 2R the negation of equality row
// c - R (empty for other rows), and 2R + j the active-pool cut j.
//
// Residue system.  Each row holds the residues (1 .. k-1) of its
// coefficients on the columns that still count, the residue of its
// right-hand side, its accumulated slack at the point, and the list of
// row codes (with multipliers) whose combination it is.  Adding a multiple
// of one row to another and absorbing a column (taking it at its nearer
// bound, which moves its distance into the slack) keep that meaning; a
// row whose columns are all gone with a rhs residue above its slack gives
// a violated Chvatal-Gomory cut of multiplier 1/k once its combination is
// rebuilt in real arithmetic.
#pragma once

#include <cstdint>

#include "cuts/row_cut_out.h"
#include "runtime/env_array.h"

struct CutOffer;
struct Env;
struct IndexedHeap;
struct MipNode;
struct MipSearch;
struct Timer;
struct WorkCounter;

// What integer rows are read against.  lb, ub are the bounds in use (the
// node's); global_lb, global_ub (null when none are kept) tell whether a
// row depends on bounds only the node has.
struct IntegerRowSource {
    MipSearch *search = nullptr;
    const double *point = nullptr;  // column values
    const double *lb = nullptr;
    const double *ub = nullptr;
    const double *global_lb = nullptr;
    const double *global_ub = nullptr;
    const char *types = nullptr;  // per column
    const int32_t *best_lower = nullptr;  // implication entries per column, -1 none; may be null
    const int32_t *best_upper = nullptr;
    int32_t columns = 0;
    int32_t rows = 0;       // R
    int32_t pool_rows = 0;  // P (0 when pool cuts are not used)
};

// Fills the source of one call over the search's model: the search
// domain's bounds as the bounds in use, the implication store's global
// bounds where it keeps them, and the active pool's cuts when use_pool.
// False when the search lacks what the rows are read from.
bool integer_row_source_make(MipSearch *search, const double *point, const int32_t *best_lower,
                             const int32_t *best_upper, int32_t use_pool,
                             IntegerRowSource *src);

// How a row is turned into its integer form.
struct IntegerRowRules {
    double pool_slack_limit = 0.1;  // a pool cut slacker than this gives the empty row
    int32_t divide_by_gcd = 0;      // divide the rounded row by the gcd of its coefficients
    int32_t raise_modulus = 0;      // k > 0: raise coefficients of columns at their upper bound
};

// The integer rows of one call, derived once per code.  length -1: not
// derived yet.  node_bounds is 1 when the row read a bound that differs
// from the global one (or came from a cut valid only in a subtree).
struct IntegerRowCache {
    EnvArray<int64_t> offset;
    EnvArray<int32_t> length;
    EnvArray<double> rhs;
    EnvArray<double> slack;
    EnvArray<uint8_t> node_bounds;
    EnvArray<int32_t> rank;  // of the source: 0 model rows, the cut's rank for pool cuts
    EnvArray<int32_t> ind;   // shared by all rows
    EnvArray<double> val;
    int64_t used = 0;
    int32_t codes = 0;
    // Scratch of the row being built.
    EnvArray<int32_t> position;  // per column, never reset (checked against the row)
    EnvArray<int32_t> build_ind;
    EnvArray<double> build_val;
};

struct IntegerRowView {
    int32_t len = 0;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
    double rhs = 0.0;
    double slack = 0.0;
    int32_t node_bounds = 0;
    int32_t rank = 0;
};

// Makes the cache for codes row codes over columns.  0 or 10001.
int integer_row_cache_init(Env *env, IntegerRowCache *cache, int32_t codes, int32_t columns);
// The integer row of a code, derived on first use.  0 or an error of the
// strengthening step (10001).
int integer_row_get(Env *env, IntegerRowCache *cache, const IntegerRowSource *src,
                    const IntegerRowRules *rules, int32_t code, IntegerRowView *out,
                    WorkCounter *work);

// One residue entry: value 1 .. k-1 on a column of a row; column -1 marks a
// dead entry that stays linked until the lists are swept.
struct ModKEntry {
    int32_t value;
    int32_t row;
    int32_t column;
    int32_t next_in_row;
    int32_t next_in_column;
};

// The variants of the elimination.  The zero-half separator runs k = 2
// with the widest pivot, slack rows in the heap and deletion of rows whose
// slack passes the limit; the mod-k separator and presolve run the plain
// form.
struct ModKRules {
    int32_t k = 3;
    int32_t track_origins = 1;
    int32_t widest_pivot = 0;        // pivot on the column farthest from its bounds
    int32_t slack_rows_in_heap = 0;  // rows with slack stay pivot candidates (after the others)
    int32_t delete_slack_rows = 0;   // a row whose slack passes the limit is deleted at once
    int32_t drop_repeated_row = 1;   // a new row equal to the one before it is deleted
    int32_t max_origins = 50;        // rows with this many origins are no pivot candidates
};

struct ModKRowArrays {
    EnvArray<int32_t> head;
    EnvArray<int32_t> nnz;  // live entries; -1 deleted
    EnvArray<double> rhs;   // residue 0 .. k-1
    EnvArray<double> slack;
    EnvArray<int64_t> origin_begin;
    EnvArray<int32_t> origin_count;
};

struct ModKColumnArrays {
    EnvArray<int32_t> head;
    EnvArray<int32_t> count;  // live entries
};

struct ModKSystem {
    Env *env = nullptr;
    WorkCounter *work = nullptr;
    ModKRules rules;
    double slack_limit = 1.5;  // k - 1.5
    const double *lb = nullptr;
    const double *ub = nullptr;
    const double *point = nullptr;  // null: every column sits at its lower bound
    double int_tol = 1e-5;
    int32_t row_capacity = 0;
    int32_t row_count = 0;
    int32_t columns = 0;
    ModKRowArrays rows;
    ModKColumnArrays cols;
    EnvArray<ModKEntry> entries;
    int64_t entry_used = 0;
    int32_t free_entry = -1;
    int64_t live = 0;  // linked entries
    int64_t dead = 0;  // dead entries still linked
    // Origin lists: per row count codes then count multipliers, back to
    // back in one arena.
    EnvArray<int32_t> origins;
    int64_t origin_used = 0;
    EnvArray<int32_t> mark;  // max(rows, columns, codes) entries, kept zero between uses
    int32_t mark_size = 0;
    IndexedHeap *heap = nullptr;
    double work_done = 0.0;  // the elimination's own row and origin units
    int32_t stopped = 0;     // the elimination's poll asked to stop
};

// The columns a mod-k system is read against: count of them with their
// bounds lb, ub, the point (may be null) and the integrality tolerance.
struct ModKColumns {
    int32_t count = 0;
    const double *lb = nullptr;
    const double *ub = nullptr;
    const double *point = nullptr;
    double int_tol = 0.0;
};

// An empty system for up to row_capacity rows over the columns; codes is
// the size of the code space the origins name.  0 or 10001.
int mod_k_create(Env *env, ModKSystem *sys, const ModKRules *rules, const ModKColumns *columns,
                 int32_t row_capacity, int32_t codes, WorkCounter *work);
void mod_k_free(ModKSystem *sys);
// Appends a row of len entries (columns, residues 1 .. k-1) with rhs
// residue rho and slack, whose origin is code (multiplier 1).  *row_out
// (may be null) is the new row, -1 when it was dropped as a repeat.  0 or
// 10001.
int mod_k_new_row(ModKSystem *sys, int32_t code, double slack, int32_t len, const int32_t *cols,
                  const int32_t *residues, int32_t rho, int32_t *row_out);
// row += m * other (mod k), with the origin lists combined.  0 or 10001.
int mod_k_add_multiple(ModKSystem *sys, int32_t row, int32_t other, int32_t m);
bool mod_k_rows_identical(ModKSystem *sys, int32_t r1, int32_t r2);
// Kills every live entry of the row and marks it deleted.
void mod_k_delete_row(ModKSystem *sys, int32_t row);
// Takes the entry's column at its nearer bound in its row.
void mod_k_absorb_entry(ModKSystem *sys, int32_t entry);
// Absorbs every column left with one live entry.
void mod_k_absorb_singletons(ModKSystem *sys);
// Removes rows that repeat another row's residues: one of two equal rows
// goes; two rows equal but for the rhs residue leave an empty row.
int mod_k_remove_duplicates(ModKSystem *sys);
// Makes the heap of pivot candidates.  0 or 10001.
int mod_k_make_heap(ModKSystem *sys);
void mod_k_heap_update(ModKSystem *sys, int32_t row);
// How long the elimination runs.  Without a timer: up to budget units of
// its own row and origin work, with poll (may be null) asked every 1e7 of
// those units.  With a timer: until the Timer's limit over the system's
// WorkCounter is reached, with poll asked whenever the counter's work has
// grown by more than 1e7 since the last ask.  A poll that returns 0 ends
// the elimination (stopped set).
struct ModKLimits {
    double budget = 0.0;
    const Timer *timer = nullptr;
    int (*poll)(void *context) = nullptr;
    void *context = nullptr;
};
// The elimination under its limits.  0 or 10001.
int mod_k_eliminate(ModKSystem *sys, const ModKLimits *limits);
// The steps of both separators between the system's rows and its
// extraction: singleton columns absorbed, duplicate rows removed,
// singletons absorbed again, the pivot heap made, and the elimination run
// while the search's status stays 1.  Without a timer it runs under its
// budget of 10 x the model's nonzeros + 1e7 units of its own (*budget);
// with one, until the Timer's limit is reached (*budget 0).  0 or 10001.
int mod_k_settle_and_eliminate(ModKSystem *sys, MipSearch *search, const Timer *timer,
                               double *budget, WorkCounter *work);
// Unlinks dead entries from every list when they are many.
void mod_k_reclaim(ModKSystem *sys);
// The origin list of a row: *count codes at codes[0..), multipliers at
// codes[*count..).
const int32_t *mod_k_origins(const ModKSystem *sys, int32_t row, int32_t *count);
// -v^-1 mod k for k in {2, 3, 5, 7, 11, 13} and v in 1 .. k-1, else 0:
// adding (w * t) mod k times a row whose entry on a column is v to a row
// whose entry there is w clears that column.
int32_t mod_k_negated_inverse(int32_t v, int32_t k);
// The residue of an integer value modulo k in 0 .. k-1.
int32_t mod_k_residue(double value, int32_t k);

// Rebuilds the combination of a row in real arithmetic from the integer
// rows of its origins and turns it into the Chvatal-Gomory cut with
// multiplier 1/k into *cut (its ind and val have room for the columns;
// its local flag set when it depends on node bounds), with in *rank the
// largest rank of the pool cuts it combines.  The slot array (per column,
// all -1) is left so.
int mod_k_rebuild_cut(ModKSystem *sys, IntegerRowCache *cache, const IntegerRowSource *src,
                      const IntegerRowRules *rules, int32_t row, int32_t *slot, RowCutOut *cut,
                      int32_t *rank, WorkCounter *work);

// The residue rows of a set of candidate codes entered into the system:
// the integer row of each code, its columns at their lower bound folded
// into the rhs, those at their upper bound already raised (mod-k) or
// folded into the parity (k = 2), kept when the slack lies in (-1e-6,
// k - 1.5).  0 or an error.
int mod_k_add_code(ModKSystem *sys, IntegerRowCache *cache, const IntegerRowSource *src,
                   const IntegerRowRules *rules, int32_t code, int32_t *scratch_cols,
                   int32_t *scratch_res, WorkCounter *work);

// How an extraction takes the rows of a settled system as cuts.
struct ModKExtraction {
    int32_t cut_type = 0;
    int32_t fixed_rank = 0;     // > 0: the rank of every cut; 0: 1 + the largest origin rank
    double entry_charge = 0.0;  // work per entry absorbed
    double row_charge = 0.0;    // work per system row, charged at the end
    // Whether settled row r with `origins` source rows becomes a cut.
    bool (*wanted)(const ModKSystem *sys, int32_t r, int32_t origins, const void *data) = nullptr;
    const void *data = nullptr;
    const Timer *timer = nullptr;  // the zero-half bound of the extraction
};

// The plain extraction of both separators: every live row of the system,
// its remaining columns absorbed, that `how` wants is rebuilt over the
// model's columns and handed to the node's pool.  Without a timer in `how`
// it stops once it has spent 1.2 x budget units of work: its rebuilds of
// long combinations may cost far more than the cuts they give.  With one
// it stops at the Timer's limit, and asks the search's status (which polls
// the user callback) whenever 5 units per origin-row entry rebuilt have
// grown by more than 1e7; a status other than 1 ends it with 0.  0 or an
// error.
int mod_k_extract_cuts(MipNode *node, MipSearch *search, ModKSystem *sys, IntegerRowCache *cache,
                       const IntegerRowSource *src, const IntegerRowRules *rules, double budget,
                       const ModKExtraction *how, int32_t *found, WorkCounter *work);

// The number of entries of the integer rows a row's origins name (the rows
// derived so far).
int64_t mod_k_origin_entries(const ModKSystem *sys, const IntegerRowCache *cache, int32_t row);

// Hands the cut (a '<' offer) to the node's pool: local to the node's
// subtree when it depends on the node's bounds (local) below the root.
// *found grows by one whenever the pool takes it, a copy the buffer drops
// included.
int integer_row_cut_add(MipNode *node, const CutOffer *offer, int32_t local, int32_t *found,
                        WorkCounter *work);

// The working copy the aggregation separator builds once per call: the
// extended columns (structural columns, the slack of every model row, the
// slack of every active-pool cut taken in) with their bounds, types,
// distances and flag words; the row store in which every row is an
// equation over them; the inside sections ("tails") of the rows with
// their column-wise view; the row classes and scores; and the scratch of
// the start-row loop.  Everything is freed by aggregation_store_free.
//
// Every model row is kept as the model stores it, a x + s = b with the
// slack s of the search domain (rhs minus activity of the stored row): at
// least 0 for a row that reads '<', at most 0 for one that reads '>', none
// for '='.  So the slacks' bounds, values and implications are the
// domain's, and a row handed to the domain's propagation needs no turning
// around.  A row that reads '>' starts an aggregation negated (row_ge
// marks it): -a x <= -b.  Pool cuts are kept in '<' form.
#pragma once

#include <cstdint>

#include "cuts/mixing_cuts.h"
#include "mip/cutpool/cut_round.h"
#include "runtime/env_array.h"

struct AggregatedRowList;
struct AggregationContext;
struct Env;
struct GubTable;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct WorkCounter;

// Settings of one call.
struct AggStoreSettings {
    int32_t depth = 0;
    int32_t numeric_focus = 0;
    int32_t use_pool = 0;          // active-pool cuts join the store
    int32_t pool_rank_limit = 0;   // pool cuts of this rank or more keep no entry
    int32_t passes = 0;            // aggregation passes, 0 or more
    int32_t scan_limit = 100;      // rows scanned per candidate column
    double max_mult = 100.0;       // largest multiplier magnitude
    double infbound = 1e30;        // KEST_PAR_INFBOUND
    double int_tol = 1e-5;         // IntFeasTol
    int64_t model_seed = 0;        // the model's seed value
    int32_t second_substitution = 0;
    int32_t local = 0;             // cuts hold in the node's subtree only
};

// Extended columns (N entries each).
struct AggStoreColumns {
    EnvArray<double> lower;
    EnvArray<double> upper;
    EnvArray<double> x;      // the point, slacks in the store's sign
    EnvArray<double> dist;   // bound distances
    EnvArray<char> types;
    EnvArray<uint32_t> flags;
    EnvArray<int32_t> vub;   // variable-upper-bound binary, -1 none
    EnvArray<int32_t> def_row;     // defining row, -1 none
    EnvArray<double> def_coef;     // the column's coefficient there
    EnvArray<double> cover_weight; // |reduced cost| per column, 0 per slack; empty when unused
    // Per structural column: 1 when the node fixes it but the whole tree
    // does not.  Such a column stays in the rows (as a fixed entry), so
    // that the generator sees that a cut from the row rests on node bounds.
    EnvArray<uint8_t> local_fixed;
};

// The row store (R rows: model rows, then pool cuts).
struct AggStoreRows {
    EnvArray<double> rhs;
    EnvArray<int64_t> start;
    EnvArray<int32_t> len;
    EnvArray<int32_t> cols;
    EnvArray<double> coefs;
    EnvArray<int32_t> pool_rank;   // P
    EnvArray<int64_t> tail_start;
    EnvArray<int32_t> tail_len;
    EnvArray<char> eq;             // 1 for an equality
    EnvArray<int32_t> row_class;
    EnvArray<double> score;
    EnvArray<double> int_mass;
    EnvArray<int32_t> cont_inside;  // continuous inside entries
    EnvArray<char> row_ge;   // m: a row that reads '>', whose slack is at most 0
    // Column view of the tails over the structural columns.
    EnvArray<int64_t> cv_start;     // n + 1
    EnvArray<int32_t> cv_len;       // n
    EnvArray<int32_t> cv_rows;
    EnvArray<double> cv_coefs;
};

// Scratch of the start-row loop.
struct AggStoreScratch {
    EnvArray<int32_t> cur_ind;     // N
    EnvArray<double> cur_dense;    // N, 1e-200 when empty
    EnvArray<int32_t> used;        // rows of the aggregation under way
    int32_t used_count = 0;
    EnvArray<int32_t> cand_cols;   // N
    EnvArray<int32_t> pair_row;    // 100
    EnvArray<double> pair_mult;
    EnvArray<int32_t> pair_listed;
    EnvArray<double> pair_scratch;
    EnvArray<int32_t> row_last_pair;  // R, -1
    EnvArray<int32_t> prop_ind;    // N
    EnvArray<double> prop_val;
    EnvArray<int32_t> cglp;        // candidates of the cut-generating LP; empty when it cannot run
    int32_t cglp_count = 0;
};

struct AggregationStore {
    Env *env = nullptr;
    MipSearch *search = nullptr;
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    int32_t n = 0, m = 0, P = 0, N = 0, R = 0;
    CutFormLevels levels;
    AggStoreSettings set;
    AggStoreColumns col;
    AggStoreRows row;
    AggStoreScratch scr;
    MixingScratch mix;
    const uint32_t *model_row_class = nullptr;  // the search's row class bits, m
    AggregatedRowList *lists = nullptr;         // the mixing pair; null when mixing is off
};

// 1 when the call is skipped before anything is built: too many nonzeros,
// or a model of many columns and few integers where neither MIR nor flow
// cover was asked for.
bool aggregation_skipped(MipSearch *search, const CutFormLevels *levels);

// Builds the store of one call.  stats (may be null) is read for the
// cut-generating LP's entry test.  0 or 10001; on failure the caller still
// calls aggregation_store_free.
int aggregation_store_build(AggregationStore *st, MipNode *node, MipWorker *worker,
                            const double *point, const double *reduced_costs,
                            const CutFormLevels *levels, const double *stats, WorkCounter *work);

// The generator's context over the store, with its scratch and the work
// of the cover, GUB cover and knapsack forms.  0 or 10001; the caller
// releases the forms' work (aggregation_forms_release) on every way out.
int aggregation_store_context(AggregationStore *st, AggregationContext *ctx,
                              const GubTable *gub_table,
                              const int32_t *const best_implications[2]);

void aggregation_store_free(AggregationStore *st);

// Cut rows travelling between searches of one model: a search's cuts
// written out as plain sparse rows, rows stored in a model for its next
// MIP search, and the load of such rows into a new search.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct Model;
struct WorkCounter;

// Cut rows written out of a pool: count rows, row k's entries ind/val from
// begins[k] to begins[k + 1] (count + 1 entries), its sense, rhs, cut type
// and rank (ranks null when not asked for).  The arrays are the caller's.
struct CutRowsOut {
    int32_t count = 0;
    int32_t *begins = nullptr;
    int32_t *ind = nullptr;
    double *val = nullptr;
    char *senses = nullptr;
    double *rhs = nullptr;
    int32_t *types = nullptr;
    int32_t *ranks = nullptr;
};
// Frees the arrays and clears the record.
void cut_rows_out_free(Env *env, CutRowsOut *rows);

// Writes the global cuts of a search's cut manager into *out as sparse
// rows, each multiplied back by its scale (the cut as it was added); cuts
// that hold only below some node stay behind.  With a model the search is
// the active search of the model's MIP search (a remote model asks its
// session); without one, search.  which 0 or 2 writes the stored pool,
// any other value the active pool; with 2 the cuts in the LP come first,
// then the others, each part in pool order.  with_ranks 0 leaves
// out->ranks null.  0; 10005 without a search or without a cut manager;
// 10001; 10025 when the entries do not fit 32-bit positions.  On failure
// *out is empty.
int cut_pool_export(Env *env, Model *model, MipSearch *search, int32_t which,
                    int32_t with_ranks, CutRowsOut *out);

// Stores count rows in the model's imported-cut block, replacing the rows
// it held; the caller keeps its arrays.  The entries of the rows are
// ind/val[0 .. begins[count]); types and ranks may be null (0 each).  A
// row is kept only when imported_row_valid (model/imported_cuts.h) over
// the model's columns accepts it: any other row is left out, unread
// beyond what shows it is bad, and counted in the block's rejected.  count
// 0 leaves the block as it was.  A remote model sends the rows to its
// session instead.  0; 10002 for a missing array, 10003 for a negative
// count; 10001 or 10025 (the kept rows' entries do not fit 32-bit
// positions) with the block empty.
int cut_pool_import(Model *model, int32_t count, const int32_t *begins, const int32_t *ind,
                    const double *val, const char *senses, const double *rhs,
                    const int32_t *types, const int32_t *ranks, int32_t to_lp);

// Loads the model's imported rows into a search without a parent: every
// row that is valid over the search's columns goes to
// add_cut_with_strengthening as a CUT_IMPORTED cut, direct, with its rank
// (others raise the block's rejected); with the block's to_lp the stored
// cuts the load added enter the active pool; then the active pool's index
// is rebuilt and the search domain's row activities are recomputed.  0 or
// the first error.
int mip_load_imported_cuts(Model *model, MipSearch *search, WorkCounter *work);

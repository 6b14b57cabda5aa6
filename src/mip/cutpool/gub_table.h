// The GUB table of a cut round: the rows of the search's model that are
// generalized upper bounds over binary literals, as literal lists, and for
// each column the GUB rows that hold it.  The cut loop builds it when the
// GUB cover class is on and hands it to the GUB cover separator and the
// aggregation family; it is read-only for them.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct Model;

// Classes of the model rows.
constexpr int32_t GUB_ROW_GUB = 1;    // a sum of binary literals at most 1
constexpr int32_t GUB_ROW_MIXED = 2;  // binaries with other coefficients or columns
constexpr int32_t GUB_ROW_OTHER = 4;

// n columns, m model rows, G GUB rows (ids 0 .. G-1 in row order), L
// literals in all.  A literal is a column index c (the literal x_c) or its
// complement ~c (the literal 1 - x_c).  Every array is allocated through
// the Env the table was made with.
struct GubTable {
    int32_t gub_count = 0;       // G
    int32_t ncols = 0;           // n
    int32_t nrows = 0;           // m
    int32_t *row_class = nullptr;  // m: GUB_ROW_*
    int32_t *gub_start = nullptr;  // G + 1: literals of GUB g at gub_start[g] .. gub_start[g+1]-1
    int32_t *literals = nullptr;   // L: per GUB row its non-fixed columns in row order
    // n + m + 2: the GUB ids of column j at col_start[j] .. col_start[j+1]-1
    // of gub_ids; every index from n on holds L.
    int32_t *col_start = nullptr;
    int32_t *gub_ids = nullptr;    // L: per column its GUBs, ascending
    int32_t *gub_row = nullptr;    // G: the model row of each GUB
};

// Classifies the rows of model (the search's model) with the node bounds
// lb, ub and the model's right-hand sides rhs, and sets *out to a new
// table, or to null when the model has no rows, no GUB row or no mixed row.
// A non-binary column counts as implied when either best-implication
// array names an entry for it (null arrays: none does).  A '>' row whose
// entries are not stored negated is read negated, an '=' row as '<'.
// Columns fixed at the given bounds fold into the right-hand side, so a
// GUB row may hold only where those bounds do.  0, or 10001 with *out
// null.
int classify_rows_for_cuts(Model *model, const int32_t *best_lower, const int32_t *best_upper,
                           const char *types, const double *lb, const double *ub,
                           const double *rhs, GubTable **out);
// Frees the table's arrays, then the record; clears the pointer.
void gub_table_free(Env *env, GubTable **table);

// The switch-off of the GUB cover class, decided once when the search is
// set up so that no worker writes the shared level: with fewer than one
// row per 1000 columns and no table at the search domain's bounds (no
// implications known yet), the class level becomes 0.  0 or 10001.
int gub_cover_setup_level(MipSearch *search);

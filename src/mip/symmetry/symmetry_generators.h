// Candidate symmetries of the MIP symmetry detection: verifying that a
// column and row permutation maps the working model onto itself,
// recording a symmetry that was found (orbit union, support reduction
// against the generators found before, split by cycle length), storing
// generators in a list, and checking the generators an earlier detection
// left on the search against the current model.
#pragma once

#include <cstdint>

#include "mip/symmetry/symmetry_records.h"

struct Env;
struct MipSearch;
struct ModelData;
struct WorkCounter;

// Bits of the column and row flag words used here.
inline constexpr int32_t SYMM_TOUCHED = 0x20;  // element is in the touched list
inline constexpr int32_t SYMM_VISITED = 0x80;  // column visited in a cycle walk
// On the flag word of index length - 1: a cycle of that length was seen.
inline constexpr int32_t SYMM_LENGTH_SEEN = 0x100;

// A permutation in work: column and row images (identity outside the
// touched elements), the flag words, and the touched lists with their
// counts (capacity the number of columns and rows).
struct SymmPermutation {
    int32_t *col_perm = nullptr;
    int32_t *row_perm = nullptr;
    int32_t *col_flags = nullptr;
    int32_t *row_flags = nullptr;
    int32_t col_count = 0;
    int32_t *cols = nullptr;
    int32_t row_count = 0;
    int32_t *rows = nullptr;
};

// What a permutation is checked against: the working model (column types,
// objective, the columns and the row-wise copy, senses and right-hand
// sides), the length of each row, a bound vector pair over the columns,
// and an f64 scratch of max(rows, columns) entries, all zero between calls.
struct SymmVerifyData {
    const ModelData *model = nullptr;
    const int32_t *row_length = nullptr;
    const double *lb = nullptr;
    const double *ub = nullptr;
    double *scratch = nullptr;
};

// Scratch of the recording, each with one entry per column: a permutation
// copy, the first column and the length of each cycle, and the distinct
// cycle lengths.
struct SymmGeneratorScratch {
    int32_t *perm_copy = nullptr;
    int32_t *cycle_start = nullptr;
    int32_t *cycle_length = nullptr;
    int32_t *lengths = nullptr;
};

// The orbit state of a detection: a label per column (equal labels: one
// orbit), and per column the first position of its cell in cell_order,
// which lists the columns cell by cell.
struct SymmOrbitState {
    int32_t *label = nullptr;
    const int32_t *cell_first = nullptr;
    const int32_t *cell_order = nullptr;
};

// The first 10,000 primes in increasing order.
const int32_t *symm_prime_table();
inline constexpr int32_t SYMM_PRIME_COUNT = 10000;

// Checks the permutation against the model: every moved column must match
// its image in type, length, objective and bounds (1e-9) and in its
// coefficients through the row permutation (1e-6); every moved row its
// image in sense, length, right-hand side (1e-9) and coefficients through
// the column permutation.  *kind is 0 when it is no symmetry, 1 for an
// involution of the columns (then *moved_cols counts its transpositions),
// else 2.
void symm_verify_permutation(const SymmVerifyData &data, const SymmPermutation &perm,
                             int32_t *moved_cols, int32_t *moved_rows, int32_t *kind,
                             WorkCounter *work);
// The part of a permutation a generator is stored from: col_perm over the
// listed columns (col_count of them on cols) and row_perm over the listed
// rows (listed_rows on rows; row_perm and rows may be null with none
// listed).  The listed columns and rows are the ones looked at.
struct SymmPermView {
    const int32_t *col_perm = nullptr;
    int32_t col_count = 0;
    const int32_t *cols = nullptr;
    const int32_t *row_perm = nullptr;
    int32_t listed_rows = 0;
    const int32_t *rows = nullptr;
};

// Appends the permutation to a list: kind -1 classifies it first (count
// is then found here); count is the number of column entries (pairs for
// kind 1), row_count the number of row entries to keep.  Nothing is stored
// for a count of 0.  0 or 10001 (the list is left as it was).
int symm_generator_store(Env *env, SymmGeneratorList *list, int32_t kind, int32_t count,
                         int32_t row_count, const SymmPermView *view, WorkCounter *work);

// Where a found symmetry goes: the main list, shortened by composing with
// its generators when reduce is set; the second list, which takes the
// symmetry with its rows when store_second is set; the scratch of the
// reduction and the orbits it joins.
struct SymmGeneratorSink {
    SymmGeneratorList *main = nullptr;
    SymmGeneratorList *second = nullptr;
    int reduce = 0;
    int store_second = 0;
    const SymmGeneratorScratch *scratch = nullptr;
    SymmOrbitState *orbits = nullptr;
};

// A found symmetry: its kind (1 involution, 2 other), the columns and rows
// it moves, and its permutation.
struct SymmFound {
    int32_t kind = 0;
    int32_t moved = 0;
    int32_t moved_rows = 0;
    SymmPermutation *perm = nullptr;
};

// Records a found symmetry: joins the orbits it links, stores it with its
// rows in the sink's second list when store_second is set, shortens it
// when reduce is set (root only, before the first finished node), splits
// off the cycles of every length coprime to all other cycle lengths as
// generators of their own (kind 2, root only), and appends what remains to
// the main list.  The permutation may be changed; the touched column list
// may grow and lose the columns fixed by the changes.  0 or 10001.
int symm_record_automorphism(Env *env, MipSearch *search, const SymmGeneratorSink *sink,
                             const SymmFound *found, WorkCounter *work);
// Checks every generator of the search's stored list against the model
// and records the ones that still hold into the sink's main list (its
// store_second is not read; *recorded grows by their number).  With
// install set, the ones that hold move to the end of the sink's second
// list and the others are freed; without it the stored list stays as it
// was.  The permutation must be the identity with no touched elements on
// entry, and is so again on return.  0 or the first error.
int symm_revalidate_stored_generators(Env *env, const SymmVerifyData &data, MipSearch *search,
                                      int install, const SymmGeneratorSink *sink,
                                      SymmPermutation *perm, int32_t *recorded,
                                      WorkCounter *work);

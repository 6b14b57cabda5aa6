// Colour refinement of the two-sided coloured graph of a MIP model:
// columns on one side, rows on the other, an edge for every nonzero
// coefficient with the colour of its coefficient class.
//
// An ordered partition of one side of n elements is two arrays: order
// lists the elements cell by cell, and cell gives for each element the
// position in order where its cell begins (the cell's identifier).  A cell
// is the run of positions from its identifier up to the next position
// whose element has another identifier; it is open when it has two
// elements or more.
//
// Every array belongs to the caller and no kernel allocates or fails.
#pragma once

#include <cstdint>

struct Timer;
struct WorkCounter;

// Bits of the per-element flag words the kernels share with the search.
inline constexpr int32_t SYMM_IN_WORK_LIST = 0x2;  // element is in the refinement work list
inline constexpr int32_t SYMM_RECORDED = 0x4;      // element is in a list of changed elements
// Set on the flag word whose index is a position: the element at that
// position of the order changed since the last undo.
inline constexpr int32_t SYMM_POSITION_CHANGED = 0x40;

// The adjacency of one side: the entries of element e run from start[e]
// to start[e + 1], each a neighbour on the other side and an edge colour.
struct SymmAdjacency {
    const int32_t *start = nullptr;
    const int32_t *neighbour = nullptr;
    const int32_t *colour = nullptr;
};

// One side as the alternating refinement sees it.  previous_cell keeps the
// identifier an element had before its first change; changed_position_count
// and changed_positions (may be null) collect the positions marked with
// SYMM_POSITION_CHANGED, each once.  recorded receives the elements whose
// identifier changed (each once, capacity n) and recorded_count their
// number.
struct SymmRefineSide {
    int32_t n = 0;
    int32_t *order = nullptr;
    int32_t *cell = nullptr;
    int32_t *flags = nullptr;
    SymmAdjacency adjacency;
    int32_t *previous_cell = nullptr;
    int32_t *changed_position_count = nullptr;
    int32_t *changed_positions = nullptr;
    int32_t *recorded = nullptr;
    int32_t recorded_count = 0;
};

// The hash of one edge to a neighbour in cell c with colour k, and the
// hash of an element's neighbourhood: the wrapping sum of its edge hashes
// over the other side's cell identifiers, so that it does not depend on
// the order of the adjacency list.
uint32_t symm_edge_hash(int32_t c, int32_t k);
int32_t symm_neighbourhood_hash(const SymmAdjacency &adjacency, int32_t element,
                                const int32_t *other_cell);

// Compares two columns by type (unsigned), length, objective, lower and
// upper bound, in that order; values within 1e-9 count as equal.  -1, 0
// or 1.
int symm_compare_column_keys(char type_a, int32_t length_a, const double values_a[3],
                             char type_b, int32_t length_b, const double values_b[3]);
// Sort the n columns (rows) listed in index ascending by the keys above
// (rows: sense, length, right-hand side, 1e-9 on the right-hand side).
void symm_sort_columns(int32_t n, int32_t *index, const char *type, const int32_t *length,
                       const double *obj, const double *lb, const double *ub, WorkCounter *work);
void symm_sort_rows(int32_t n, int32_t *index, const char *sense, const int32_t *length,
                    const double *rhs, WorkCounter *work);
// Sorts the n elements listed in index by key[element] ascending and makes
// every run of equal keys one cell of (order, cell); sort_scratch holds n
// entries.
void symm_cells_from_keys(int32_t n, const int32_t *key, int32_t *index, int32_t *cell,
                          int32_t *order, int32_t *sort_scratch, WorkCounter *work);
// Clears both flag outputs and sets 1 for every element alone in its cell.
void symm_mark_singleton_cells(int32_t num_cols, int32_t num_rows, int32_t *col_flag,
                               const int32_t *col_order, const int32_t *col_cell,
                               int32_t *row_flag, const int32_t *row_order,
                               const int32_t *row_cell, WorkCounter *work);
// The number of open cells and of the elements in them (either output may
// be null).
void symm_count_open_cells(const int32_t *order, const int32_t *cell, int32_t n,
                           int32_t *open_cells, int32_t *open_elements);
// Splits every cell of a side once by the neighbourhood hash over the
// other side's cells; hash_scratch holds n entries.  The number of cells
// afterwards.
int32_t symm_refine_by_hash(int32_t n, int32_t *order, int32_t *cell,
                            const SymmAdjacency &adjacency, const int32_t *other_cell,
                            int32_t *hash_scratch, WorkCounter *work);
// Splits the cells of the count elements listed (each flagged
// SYMM_IN_WORK_LIST) by neighbourhood hash: in each such cell the elements
// outside the list stay first under the old identifier, the listed ones
// follow in hash order.  The elements whose identifier changed go to
// changed (capacity count), their first previous identifier to
// previous_cell; the number of them is returned.  hash_scratch and
// sort_scratch hold count entries.  The side's recorded list is not used.
int32_t symm_refine_side(SymmRefineSide *side, int32_t count, int32_t *list,
                         const int32_t *other_cell, int32_t *changed, int32_t *hash_scratch,
                         int32_t *sort_scratch, WorkCounter *work);
// Refines both sides alternately until the partition is equitable, from a
// work list of rows (start_side 1) or of columns (start_side 2).  list has
// room for the larger side and is used as the work list throughout;
// changed_scratch, hash_scratch and sort_scratch also hold as many
// entries.  The elements whose identifier changed are left in each side's
// recorded list.  When the timer (may be null) reaches its limit the
// refinement stops after recording the last round's changes, with a valid
// partition that need not be equitable, and SYMM_RECORDED stays set on the
// recorded elements.  Returns 0.
int symm_refine_partition(int start_side, int32_t count, int32_t *list,
                          int32_t *changed_scratch, SymmRefineSide *rows, SymmRefineSide *cols,
                          int32_t *hash_scratch, int32_t *sort_scratch, const Timer *timer,
                          WorkCounter *work);

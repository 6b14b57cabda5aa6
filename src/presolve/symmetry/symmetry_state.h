// Working state of one detect_symmetry call, shared by the refinement
// (symmetry_detect.cpp) and the certification of integer cells
// (symmetry_certify.cpp).  Nothing here outlives the call.
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct Env;
struct IndexSet;
struct PresolveModel;

// Tolerance of every value comparison of the detection.
constexpr double SYMM_TOL = 1e-9;

// Work charged per element or entry a loop visits, and per element sorted.
constexpr double SYMM_WORK_ELEMENT = 1.0;
constexpr double SYMM_WORK_ENTRY = 2.0;
constexpr double SYMM_WORK_SORT = 7.0;

// The partition of one side (the columns or the rows).  Every cell
// occupies the stretch order[start[c] .. start[c] + size[c]).
struct SymmSide {
    int32_t n;
    int32_t removed;  // elements removed from the symmetry, one cell each
    int32_t ncells;   // a new cell takes the next id
    int32_t settled;  // cells with one element
    int32_t *cell;    // per element
    int32_t *order;   // per element
    int32_t *start;   // per cell id
    int32_t *size;    // per cell id
    uint64_t *hash;   // per element
    IndexSet *work;   // cells to refine; settled cells are excluded
    IndexSet *aux;    // overlap (columns) or adjacency (rows) worklist while
                      // integer cells are certified, else null
};

// One orientation of the matrix: per line (column or row) its entries into
// the other side.  The full arrays keep every entry; the hashing view
// starts as the full arrays and may become a compacted copy without the
// entries whose other end lies in a settled cell.
struct SymmMatrix {
    int32_t lines;
    int64_t nnz;
    const int64_t *beg;  // lines + 1 starts, beg[0] == 0
    const int32_t *ind;
    const double *val;
    int64_t *key;  // exact integer form of every value

    const int64_t *hbeg;  // hashing view
    const int32_t *hind;
    const int64_t *hkey;
    int64_t hnnz;
    int64_t removable;  // view entries whose other end is settled
    int64_t *own_beg;   // the compacted copy, when one exists
    int32_t *own_ind;
    int64_t *own_key;
};

struct SymmDetect {
    Env *env;
    PresolveModel *presolve;  // null: the periodic check runs check_limits
    WorkCounter *wc;
    Timer timer;
    double last_check;
    uint64_t random_state;
    int32_t ncols;
    int32_t nrows;
    int32_t maxn;  // max(ncols, rows)

    SymmSide cols;
    SymmSide rows;
    SymmMatrix cm;   // column-wise
    SymmMatrix rm;   // row-wise
    uint64_t *rand;  // per cell id, both sides

    const char *col_type;  // null: all continuous
    int32_t live_cols;
    int32_t live_int;  // live integer columns
    int32_t int_active;

    // Scratch, maxn (+1) entries each.
    int32_t *iscr;
    int32_t *iscr2;
    double *dscr;
    uint64_t *uscr;
    int32_t *mark_a;
    int32_t *mark_b;
    int32_t *list_a;
    int32_t *list_b;
    double *sum_a;
    double *sum_b;
    int64_t *kscr;
    int32_t stamp;

    // Certification of integer cells.
    uint64_t *row_mask;   // per column
    int32_t *label;       // per column, -1 unset
    int32_t *row_mark;    // per row
    IndexSet *overlap;    // column cells
    IndexSet *component;  // column cells
    IndexSet *adjacency;  // row cells
    IndexSet *bfs_cols;   // stack of the component search
};

inline void symm_charge(SymmDetect *d, double ops) { work_counter_charge(d->wc, ops); }

inline int symm_is_int(const SymmDetect *d, int32_t j) {
    return d->col_type != nullptr && d->col_type[j] != 'C';
}

// Marks cell id of side s settled (one element).
void symm_settle(SymmDetect *d, SymmSide *s, int32_t id, int32_t element);

// Makes the stretch order[pos .. pos + len) of cell c one cell: c itself
// when keep, else a new cell whose members are relabelled.  With move set,
// every relabelled element updates the hashes of its neighbours on the
// other side and puts their cells on that side's worklist.
void symm_take_group(SymmDetect *d, SymmSide *s, int32_t c, int32_t pos, int32_t len, int keep,
                     int move);

// Splits cell c of side s into cells of one element each (the first keeps
// c), updating the neighbours' hashes.
void symm_split_singles(SymmDetect *d, SymmSide *s, int32_t c);

// Certification of the integer column cells of a stable partition.
enum { SYMM_CERT_DONE = 0, SYMM_CERT_SPLIT = 1, SYMM_CERT_ASK = 2 };
int symm_certify(SymmDetect *d);
// Allocates the certification state; 0 or 10001.
int symm_certify_begin(SymmDetect *d);
void symm_certify_free(SymmDetect *d);

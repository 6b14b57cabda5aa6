// Row-driven fixing: columns are fixed row by row on a private domain,
// the row with the fewest free columns first.  Each row starts from the
// node's LP point rounded into the domain, has its violation repaired by
// the cheapest moves of its columns, and then has its columns fixed at the
// repaired values, those that use most of the row's slack first, with
// propagation after every fixing.  Once enough columns are fixed the rest
// is solved as a sub-MIP.  No LP is solved.
#pragma once

#include <cstdint>

struct IndexedHeap;
struct MipNode;
struct MipWorker;
struct ModelData;
struct NodeDomain;
struct WorkCounter;

// What the row steps of one run work on.  The arrays belong to the
// caller; per column: fixed, tried, coef and val; per model row:
// free_count; cols and key hold one row's columns by position.
struct RowFixState {
    const ModelData *data = nullptr;  // the search's model, row-wise copy built
    NodeDomain *domain = nullptr;     // keeps its trail: every change is committed here
    IndexedHeap *heap = nullptr;      // rows keyed by minus their free count (may be null)
    const char *types = nullptr;      // the search's column types ('C' continuous)
    const double *x = nullptr;        // the node's LP point
    const double *rc = nullptr;       // its reduced costs (may be null)
    int32_t *fixed = nullptr;         // 1 once the domain fixes the column
    int32_t *tried = nullptr;         // 1 once fixing the column was given up
    int32_t *free_count = nullptr;    // columns of the row not fixed
    int32_t *cols = nullptr;
    double *coef = nullptr;  // the current row's coefficient, in its '<' or '=' form
    double *val = nullptr;   // the value the column is to be fixed at
    double *key = nullptr;
};

// Flags the columns the domain fixes (width below 1e-10) and counts each
// row's columns that are not fixed.
void row_fix_init(RowFixState *s, WorkCounter *work);

// Repairs and fixes the columns of model row r: up to three passes of
// dropping the fixed columns, repairing the row's violation at the
// current values and fixing the columns in order of the share of slack
// they use.  Ends early once the row is settled (its maximum activity
// cannot exceed the right-hand side), the domain is infeasible or its
// propagation stopped at its limit.
void row_fix_step(RowFixState *s, int32_t r, WorkCounter *work);

// For every column the domain changed since its last commit and now
// fixes, not flagged before: flags it and lowers the free count of each
// row that holds it, updating the row's heap key when it is still in the
// heap.
void row_heap_note_fixings(RowFixState *s, WorkCounter *work);

// The heuristic at node.  *best_out (may be null) is 1e100 unless the
// sub-MIP submitted a solution (source SOL_SRC_ROW_FIXING).  0, or 10001
// when the domain or an array cannot be made; infeasibility and limits
// end it with 0.
int run_row_fixing_heuristic(MipNode *node, MipWorker *worker, double *best_out,
                             WorkCounter *work);

// The improvement heuristic: a share of the columns fixed at the reference
// point's values in one of six constraint-wise orders, the rest solved as
// a sub-MIP.
#pragma once

#include <cstdint>

struct Env;
struct GuidedFixingList;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct WorkCounter;

// Source 39; improve_runs, improve_log_sum and best_out may be null.
int run_improvement_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, int32_t mode,
                              double work_limit, int32_t *improve_runs, double *improve_log_sum,
                              double *best_out, WorkCounter *work);

// The column list of the given mode.  0 or 10001 (*count 0).  Modes 0
// and 3 take the activity-based order, which needs the node's LP point:
// at a node without one, mode 0 takes the order of mode 1 and mode 3 that
// of mode 5 instead.
int improve_order_columns(Env *env, MipNode *node, const double *reference, uint64_t *rng,
                          int32_t mode, int32_t *count, int32_t *out, WorkCounter *work);

// The activity-based order of modes 0 and 3; *count holds on entry the
// columns already listed, which lead the order.  At a node without an LP
// point nothing is built and *count and out stay as they are.  0 or
// 10001 (*count as on entry).
int improve_order_by_activity(Env *env, MipNode *node, const double *reference, uint64_t *rng,
                              int32_t *count, int32_t *out, WorkCounter *work);

// Constraint items of the search's model, numbered in one range: the m
// rows, the SOS constraints, the quadratic constraints, the product terms,
// the function constraints.
struct ImproveItemCounts {
    int32_t rows = 0;
    int32_t sos = 0;
    int32_t quadratic = 0;
    int32_t products = 0;
    int32_t functions = 0;
};
ImproveItemCounts improve_item_counts(const MipSearch *search);

// Lists the columns of the items in list order (items index the range
// above) by the column rule flag (0 or 1), appending to out behind the
// *count columns already there, each column at most once, until out holds
// every column.  0 or 10001.
int improve_list_item_columns(Env *env, MipSearch *search, const double *reference,
                              uint64_t *rng, int32_t flag, int32_t item_count,
                              const int32_t *items, int32_t *count, int32_t *out,
                              WorkCounter *work);

// A column list built from the columns of model items: the bounds, column
// types and reference point its rules read, the random state of its
// shuffles, and the list itself, *count columns in out, with marks 1 for
// every listed column.
struct ItemColumnList {
    const double *lb = nullptr;
    const double *ub = nullptr;
    const char *col_types = nullptr;
    const double *reference = nullptr;
    uint64_t *rng = nullptr;
    int32_t *count = nullptr;
    int32_t *out = nullptr;
    char *marks = nullptr;
};

// The columns of one item: lin_count linear columns lin_cols, and
// pair_count products of first[i] and second[i].
struct ItemTerms {
    int32_t lin_count = 0;
    const int32_t *lin_cols = nullptr;
    int32_t pair_count = 0;
    const int32_t *first = nullptr;
    const int32_t *second = nullptr;
};

// Appends to list the unfixed, unlisted columns of item that the rule
// allows (0 integer; 1 every column; 2 integer and continuous ones at
// about 0 in the reference point; 3 integer, and of a pair a continuous
// column whose partner is continuous, unfixed and unlisted), linear
// columns first, then the first and then the second columns of the pairs;
// then shuffles the appended part.
void improve_add_item_columns(const ItemColumnList *list, int32_t rule, const ItemTerms *item,
                              WorkCounter *work);

// The fixing list of the improvement heuristic at the node: the columns of
// improve_order_columns with the reference values (rounded for integer
// columns, clamped), the search's improvement factor as the fraction and
// stop-test start 0.  Count 0 without a reference point.  0 or 10001.
int improve_build_fixing_list(MipNode *node, uint64_t *rng, int32_t mode,
                              GuidedFixingList *list, WorkCounter *work);

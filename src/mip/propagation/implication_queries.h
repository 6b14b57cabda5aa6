// What the search's implication table tells the model analyses and the
// branching about single columns: the binary that switches a column, the
// continuous columns a binary at 0 forces to 0, and the objective bounds
// recorded for branchings.
#pragma once

#include <cstdint>

struct MipSearch;

struct WorkCounter;

// The search-level form of switching_binary_map below: the two-way map
// between the columns of the search model and the binary literals that
// switch them off, from the implications of the search's table and from
// its SOS1 constraints (a binary member y at 1 forces every other member
// to 0, the literal 1 - y).  Encoding, counting and the choice by point as
// in the store's form; map is -1 throughout without a table.
void switching_binary_map(const MipSearch *search, const double *point, int32_t *map,
                          double *best_value, int32_t *count_out, WorkCounter *work);

// marks (one per column) := 1 for a continuous column with lower bound 0
// and upper bound at most 1e9 that a binary at 0 forces to 0, else 0.
void implication_switch_marks(const MipSearch *search, int32_t *marks, WorkCounter *work);

// The objective bound recorded in the search's table for the child that
// branches column j in direction dir ('<' or '>') at value v; -1e100 when
// none applies or the search has no table.
double branch_objective_bound(const MipSearch *search, int32_t j, char dir, double v);

// The same questions asked of an implication store (see
// implication_table.h).  Bounds L and U are the store's global bounds, so
// that every variable bound they give holds in the whole tree; an unfixed
// binary has L = 0 and U = 1 there.  A literal's value at a point p is
// p[binary], or 1 - p[binary] for a complemented entry.  A switch-off
// implication is an uncomplemented '<' entry with bound below 1e-10 (y = 0
// forces x <= 0).  Arrays named pair or map are indexed by column and hold
// -1 for none.
struct ImplicationStore;

// best[0][e] and best[1][e] := the implication whose variable bound at
// point is the tightest lower and upper bound of position e, -1 when none
// beats the bounds by more than 1e-6; on a tie within 1e-6 a binary column
// is preferred to a row slack.  Row-slack binaries count only with
// allow_slack_binaries.  0 or 10001.
int best_variable_bounds_at_point(const ImplicationStore *store, const double *point,
                                  int32_t *const best[2], int32_t allow_slack_binaries,
                                  WorkCounter *work);
// Implication entry as x (sense) constant + slope * y over its binary y;
// returns the binary, -1 for a negative entry.
int32_t implication_query(const ImplicationStore *store, int32_t entry, int32_t *binary_out,
                          double *slope_out, double *constant_out);
// pair[k] := an unfixed binary with a switch-off implication on column
// k < limit (L = 0, U <= 1e9), the one with the clearly smallest value at
// point; *count_out (when given) := the columns paired.
void variable_upper_bound_pairs(const ImplicationStore *store, const double *point,
                                int32_t *pair, int32_t limit, int32_t *count_out,
                                WorkCounter *work);
// The same without a point: the last qualifying binary wins.
void variable_upper_bound_pairs_any(const ImplicationStore *store, int32_t *pair, int32_t limit,
                                    WorkCounter *work);
// map[k] (for k < len, left alone when already set) := the first unfixed
// binary whose value 0 forces column k to 0.  0 or 10001.
int zero_forcing_binary_map(const ImplicationStore *store, int32_t *map, int32_t len);
// The entries of the bound chain of column that would push it to its
// opposite bound: direction +1 the '>' chain reaching U, -1 the '<' chain
// reaching L; only unfixed binaries below binary_limit.
void forcing_implications_of_column(const ImplicationStore *store, int32_t *list_out,
                                    int32_t column, int32_t direction, int32_t binary_limit,
                                    int32_t *count_out);
// The two-way map between columns and the literals that switch them off
// (implications only): map[x] = y for literal y (y = 0 switches x off),
// ncols + y for literal 1 - y; for a binary map[y] = -2 - x or
// -ncols - 2 - x names one column it switches off.  With point, each
// column takes the literal of smallest value (best_value holds it) and each
// binary the column of largest value.  *count_out (when given) := the
// columns mapped.
void switching_binary_map(const ImplicationStore *store, const double *point, int32_t *map,
                          double *best_value, int32_t *count_out, WorkCounter *work);

// The implications one change sets off, shared by the node domain and the
// traced propagation.  A binary taking value v makes the literal of its
// uncomplemented entries 0 for v = 0, of its complemented ones for v = 1:
// the entries of that literal chain hold.  A new bound on a column
// contradicts the sorted entries of its bound chain against the change
// (a new upper bound the '>' entries above it, a new lower bound the '<'
// entries below it) by more than the walk's margin; the chains run
// strongest first, so the walk ends at the first entry the bound does not
// contradict.  Deleted entries and entries of other positions are passed
// over.  `walked` counts the entries looked at, the one that ended the
// walk included, for the caller's work units.
struct ImplicationWalk {
    const ImplicationStore *store = nullptr;
    int32_t owner = -1;    // the binary (literal chain) or the column (bound chain)
    int32_t next = -1;     // the next entry to look at, -1 at the end
    bool bound_chain = false;
    bool upper = false;    // bound chain: the change is a new upper bound
    double value = 0.0;    // bound chain: the new bound
    double margin = 0.0;   // bound chain: contradiction beyond this
    int32_t walked = 0;
};
// The entries that hold once binary takes value (0 or 1).
void implication_walk_literal(ImplicationWalk *walk, const ImplicationStore *store,
                              int32_t binary, int32_t value);
// The entries that the new bound value (sense '<' upper, '>' lower) of
// column contradicts by more than margin.
void implication_walk_contradicted(ImplicationWalk *walk, const ImplicationStore *store,
                                   int32_t column, char sense, double value, double margin);
// The next entry of the walk in *entry; 0 when the walk is over.
int implication_walk_next(ImplicationWalk *walk, int32_t *entry);
// The bound on the entry's binary that keeps its trigger false, so that
// the entry cannot hold: a plain entry (triggered by y = 0) gives y >= 1
// ('>' 1), a complemented one y <= 0 ('<' 0).
struct ImplicationEntry;
void implication_release_bound(const ImplicationEntry &entry, char *sense, double *value);

// The model's rows by column and by row, as fixed_charge_pairs reads
// them; borrowed.
struct FixedChargeView {
    const int64_t *col_beg = nullptr;  // ncols + 1
    const int32_t *col_row = nullptr;
    const double *col_coef = nullptr;
    const int64_t *row_beg = nullptr;  // rows + 1
    const int32_t *row_col = nullptr;
    const double *row_coef = nullptr;
    const char *row_sense = nullptr;  // '<', '>' or '='
    const double *rhs = nullptr;
    const double *objective = nullptr;  // ncols
    // Nonzero for a column with an entry in a quadratic or bilinear
    // constraint or a nonlinear expression; null for none.
    const uint8_t *nonlinear = nullptr;
};

// pair[x] := y (else -1, for every column) for a binary-like column y of
// positive cost, in no '=' row, whose one negative coefficient lies in a
// two-entry row d x - a y <= 0 with d > 1e-4, and x is a column in [0, U]
// with U > 1e-4 that is not a binary: y = 0 forces x to 0.
void fixed_charge_pairs(const ImplicationStore *store, const FixedChargeView *view, int32_t *pair,
                        WorkCounter *work);

// pair[k] := j for a switch-off implication of binary j on column
// k < limit with x[j] and x[k] below 1e-10 at the LP point x, L = 0,
// U <= 1e7, pair[k] still -1 and (filter null or filter[j] == -1); the
// first pair of a column stays.  *count_out (when given) := pairs made.
void vub_pairs_at_zero(const ImplicationStore *store, const double *x, const int32_t *filter,
                       int32_t *pair, int32_t limit, int32_t *count_out, WorkCounter *work);
// A row (len entries cols / coefs) whose least activity is asked with
// column kept from its bound opposite to direction, over the binaries
// below binary_limit.
struct ForcingRow {
    int32_t len = 0;
    const int32_t *cols = nullptr;
    const double *coefs = nullptr;
    int32_t column = -1;
    int32_t direction = 0;
    int32_t binary_limit = 0;
};

// The least activity of the row over the binary bounds lo and hi when no
// literal may push the column to its opposite bound (the chain of
// forcing_implications_of_column): each such trigger is made impossible in
// lo / hi for the sum and listed in list.  A trigger already true in lo /
// hi gives *minact_out = 1e100 and *count_out = -1; else *count_out is the
// number listed.  lo and hi are restored on return.
void min_activity_avoiding_forcing_literals(const ImplicationStore *store, double *lo, double *hi,
                                            const ForcingRow *row, int32_t *list,
                                            double *minact_out, int32_t *count_out,
                                            WorkCounter *work);

// Bound tightening by linear programs at the root: a private LP copy of
// the root relaxation, with its objective replaced by 0 and an objective
// cutoff row, on which small LPs minimise and maximise chosen columns
// (their bounds come from the LPs' dual certificates and become global
// bound changes) and maximise the other terms of big-M rows (whose binary
// coefficient is then shrunk, or whose binary is fixed).  The candidate
// columns of a model without quadratic and nonlinear rows are grouped by
// the rows they share and the groups ordered by how far their bounds
// propagate.
//
// Files: lp_bound_tightening.cpp (the driver and the LP copy),
// lp_bound_tightening_columns.cpp (the column solves),
// lp_bound_tightening_bigm.cpp (the big-M rows),
// lp_bound_tightening_groups.cpp (grouping and impact of candidates).
//
// Every routine charges its work to the caller's WorkCounter in counts
// (1e9 counts are one reported work unit); budgets are decided on them.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"
#include "runtime/work.h"

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct NodeRelaxation;
struct ProductRelaxation;
struct ProductTermMap;
struct WorkCounter;

// What the LP-based bound tightening holds of the proof row of one
// tightened bound: the valid row sum val[k] x[ind[k]] <= rhs built from
// the duals of the tightening LP (which carries the objective cutoff row
// with right-hand side `cutoff`), the dense per-column array the row was
// accumulated in, and a dense per-column scratch.  Every array has room
// for one entry per column of the search's model.
struct BoundTighteningWork {
    MipSearch *search = nullptr;
    double cutoff = 1e100;
    int32_t proof_len = 0;
    double proof_rhs = 0.0;
    int32_t *proof_ind = nullptr;
    double *proof_val = nullptr;
    double *proof_dense = nullptr;  // by column; 1e-200 marks a column already read
    double *scratch = nullptr;      // by column
};

// The objective cutoff row of the LP copy.
struct ObbtCutoffRow {
    int32_t len = 0;  // 0: no row (no incumbent, or an objective it would not bound)
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    double rhs = 0.0;
};

// The row-wise copy of the LP copy's matrix as its host states it
// (unscaled), every row turned into a '<' or '=' row: a '>' row is stored
// negated with dual_sign -1, so that dual_sign times its dual "Pi" is the
// dual of the stored row.
struct ObbtRowSnapshot {
    int32_t rows = 0;
    EnvArray<int64_t> begin;
    EnvArray<int64_t> end;
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    EnvArray<double> rhs;
    EnvArray<double> dual_sign;
    EnvArray<char> sense;  // '<' or '='
};

// The gains of the last solves of one kind: a ring of `window` entries,
// zero at the start.
struct ObbtGainRing {
    EnvArray<double> gains;
    int32_t window = 0;
    int32_t next = 0;
};

// The state of one call of bound_tightening_by_lp.
struct ObbtState {
    MipNode *node = nullptr;             // the root node given by the caller
    MipSearch *search = nullptr;         // its search
    MipWorker *worker = nullptr;         // the calling worker
    NodeRelaxation *relaxation = nullptr;  // the caller's root relaxation
    NodeRelaxation *lp_copy = nullptr;   // the private copy all solves use
    ObbtCutoffRow cutoff;
    double incumbent_obj = 1e100;  // when the call began
    ObbtRowSnapshot rows;
    EnvArray<int32_t> fix_list;   // column-sized: implication entries of one solve
    EnvArray<int32_t> min_label;  // per column: the label of its lower-bound candidate
    EnvArray<int32_t> max_label;  // and of its upper-bound candidate
    // The dual certificate of the last column solve, kept in the proof-row
    // record the learned-row store reads: proof_ind the touched columns,
    // proof_dense the dense accumulator, proof_val the compacted values.
    BoundTighteningWork proof;
    EnvArray<int32_t> cert_ind;
    EnvArray<double> cert_dense;
    EnvArray<double> cert_val;
    EnvArray<double> scratch;
    EnvArray<double> x_buf;     // column-sized: the last LP solution
    EnvArray<double> dual_buf;  // max(rows + 1, columns)
    Timer timer{};              // the call's budget
    ObbtGainRing col_hist;
    ObbtGainRing row_hist;
    int32_t learn_rows = 0;  // 1 when OBBT is not 1
    double min_gain = 0.0;   // g
    int32_t level = 0;
    double early_work = 0.0;  // no stopping test applies before the timer passes it
    int32_t model_changed = 0;  // the copy changed since its last solve
};

// Runs the bound tightening on the root node after its relaxation was
// solved.  *restart is 1 when the caller should restart the root
// processing, else 0.  0 or an error code; a limit ends the call with 0.
int bound_tightening_by_lp(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                           int *restart, WorkCounter *work);

// The cutoff row of an incumbent objective z of the search's model: its
// objective coefficients above 1e-10 in magnitude, right-hand side z minus
// the objective constant.  The row c x <= z - c0 follows from
// c x + x'Qx + c0 <= z only when x'Qx >= 0 everywhere: with a quadratic
// objective the row is made only when the PSD test (run on check_model, a
// model whose errors and log may take its messages) proves Q positive
// semidefinite; otherwise out->len stays 0.  No row either when z >= 5e99.
// 0 or an error code (10001).
int obbt_cutoff_row(Model *search_model, Model *check_model, double z, ObbtCutoffRow *out,
                    WorkCounter *work);

// Sets the objective of every column to 0 (from zeros), ObjCon to 0,
// deletes the quadratic objective, makes the model minimise and, when
// n >= 1, adds the row
// sum val[k] x[ind[k]] <= rhs named "cutoff".  The first error.
int obbt_set_cutoff_objective(Model *model, const double *zeros, int32_t n, const int32_t *ind,
                              const double *val, double rhs);

// Allocates the state's arrays for lp_model (the rings zeroed, the
// certificate accumulator at 1e-200) and takes the row snapshot.  0 or
// 10001.
int obbt_state_create(Env *env, ObbtState *state, Model *lp_model, int32_t col_window,
                      int32_t row_window, WorkCounter *work);
// Renews the row snapshot from lp_model (unscaled).  0 or 10001.
int obbt_snapshot_rows(Model *lp_model, ObbtState *state);

// Refreshes the copy's product-term rows for the temporary node's bounds
// (the copy changed), updates the copy and counts into *violated the map
// entries one of whose rows the node's LP point violates by more than 0.01.
int obbt_refresh_copy(MipNode *tmp, ObbtState *state, int32_t *violated, WorkCounter *work);
// Restarts the budget timer with limit slice, resets the copy's work
// deadline to that of the relaxation's environment and lowers it to the
// current work plus spent + 1e8 + slice.
void obbt_restart_budget(Timer *timer, Model *lp_model, Model *relax_model, double spent,
                         double slice, WorkCounter *work);
// Gives the copy the search model's objective back (sense, linear part,
// constant and quadratic terms).  0 or an error code.
int obbt_restore_objective(Model *lp_model, Model *search_model, WorkCounter *work);

// Stores gain at the next position of the ring.
void obbt_ring_push(ObbtGainRing *ring, double gain);
// The mean of the first count entries (all with count < 0).
double obbt_ring_mean(const ObbtGainRing *ring, int32_t count);

// The column candidates of the search: the 'C' and 'I' columns that are
// arguments of function constraints, factors of bilinear constraints,
// continuous columns of adaptive rows of the map, or the non-binary member
// of a two-member SOS of type 1 with a binary partner; in increasing
// order, and none at all unless there are 11 or more.  0 or 10001.
int obbt_column_candidates(MipSearch *search, const ProductTermMap *map, EnvArray<int32_t> *out,
                           int32_t *count, WorkCounter *work);
// The marked columns (mark[j] nonzero) as a candidate list, when there are
// at least 11 of them (and at most 1e9); *count 0 otherwise.
void obbt_candidates_from_marks(const uint8_t *mark, int32_t n, int32_t *out, int32_t *count,
                                WorkCounter *work);

// The big-M rows of the relaxation model (rows of the search's model
// flagged at its creation as switched by one binary) that qualify for a
// solve, best score first; none unless at least 11 qualify and they are at
// least 1 % of the search model's inequality rows.  0 or 10001.
int obbt_bigm_candidates(MipNode *node, NodeRelaxation *relaxation, EnvArray<int32_t> *out,
                         int32_t *count, WorkCounter *work);

// Clusters the candidates by the rows they occur in: group[j] for every
// column of the search's model, -1 outside any group; *n_groups (may be
// null) the number of groups.  No grouping with fewer than 11 candidates
// or fewer than 5 rows.  0 or 10001.
int obbt_group_candidates(MipSearch *search, int32_t n, const int32_t *cand, int32_t *group,
                          int32_t *n_groups, WorkCounter *work);
// value[g] (zeroed by the caller): the mean number of bounds a probe on a
// member of group g moves in the root node's domain.  0 or 10001.
int obbt_group_impact(MipNode *node, int32_t n, const int32_t *cand, int32_t n_groups,
                      const int32_t *group, double *value, WorkCounter *work);

// The processing labels of the lower-bound and upper-bound candidates
// (state->min_label, max_label) from their groups and attempt counts.
int obbt_group_labels(MipSearch *search, int32_t *n_labels, ObbtState *state,
                      const int32_t *group, int32_t n_groups, int32_t n_lo, const int32_t *lo,
                      int32_t n_up, const int32_t *up, WorkCounter *work);
// Moves the candidates of list with labels[c] = label to out, in order.
void obbt_take_group(int32_t *n, int32_t *list, int32_t label, const int32_t *labels,
                     int32_t *n_out, int32_t *out, WorkCounter *work);

// Outcomes of a phase call.
enum : int32_t {
    OBBT_STATUS_EXHAUSTED = 0,
    OBBT_STATUS_NODE_SETTLED = 1,  // the root can hold no solution better than the incumbent
    OBBT_STATUS_BUDGET = 2,
    OBBT_STATUS_NOT_PAYING = 3,
    OBBT_STATUS_LIMIT = 4,
};

// Solves the column bounds of the group lists, one LP per candidate.
int obbt_solve_column_bounds(ObbtState *state, int32_t *n_lo, int32_t *lo, int32_t *n_raised,
                             int32_t *n_up, int32_t *up, int32_t *n_lowered, int32_t *n_solves,
                             int32_t *status, WorkCounter *work);

// Handles big-M rows from the front of rows[]; the rewritten rows are
// queued in queue (for the LP copy) and in the root search's pending-change
// queue.
int obbt_tighten_bigm_rows(const double *x, ObbtState *state, int32_t *n_rows, int32_t *rows,
                           int32_t *n_tightened, int32_t *n_cut, int32_t *n_handled,
                           int32_t *status, ProductRelaxation *queue, WorkCounter *work);

// The rewrite of a big-M row rest + c y <= b whose rest can reach at most
// m (largest value over the bounds M): gain (M - m) / M (M > 1e-10), else
// min(M - m, 1); *rewrite is 1 when the gain exceeds 0.05 or was capped,
// and then the row becomes rest + w y <= rhs.
struct ObbtBigmRewrite {
    double gain = 0.0;
    int rewrite = 0;
    double w = 0.0;
    double rhs = 0.0;
};
ObbtBigmRewrite obbt_bigm_rewrite(double b, double c, double big_m, double m);

// Solves the LP copy's model: KEST_PAR_WARMBASIS 3 for the solve when the
// copy changed since the last one.  *status the model's Status.
int obbt_solve_copy(ObbtState *state, int32_t *status, WorkCounter *work);

// The random shift walk that repairs a point of the search's model into
// feasibility one column shift at a time, and the heuristic built on it.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct MipNode;
struct MipWorker;
struct Model;
struct Timer;
struct WorkCounter;

// The linear data the walk reads, in the user's space (scaling and column
// negation undone) with every row in '<' or '=' form: slack = rhs - activity.  Built by the
// walk from the model without writing it; the model's own arrays are lent
// where they already have that form, owned copies made where they do not.
struct ShiftWalkData {
    int32_t n = 0;
    int32_t m = 0;
    // Column-wise matrix.
    const int64_t *col_beg = nullptr;
    const int32_t *col_len = nullptr;
    const int32_t *col_row = nullptr;
    const double *col_val = nullptr;
    // Row-wise matrix: row i's entries are [row_beg[i], row_end[i]).
    const int64_t *row_beg = nullptr;
    const int64_t *row_end = nullptr;
    const int32_t *row_col = nullptr;
    const double *row_val = nullptr;
    const double *rhs = nullptr;
    const char *sense = nullptr;  // '=' marks an equality row, anything else '<'
    const double *obj = nullptr;  // linear objective, minimization form
    // Columns the model stores negated (their values and data change sign
    // between the model and the walk); none when no column is.
    const uint8_t *flipped = nullptr;

    // The copies behind the pointers above where the model's arrays do not
    // fit.
    struct Owned {
        EnvArray<double> col_val;
        EnvArray<int64_t> row_beg;
        EnvArray<int32_t> row_col;
        EnvArray<double> row_val;
        EnvArray<double> rhs;
        EnvArray<double> obj;
        EnvArray<uint8_t> flipped;
    } owned;
};

// Fills data from model's linear part, reading the model only.  0 or
// 10001.
int shift_walk_data_build(Model *model, ShiftWalkData *data);

// The change of the violation count (*count_change) and of the weighted
// violation (*weighted_change) that shifting column j by shift would
// make, given the row slacks, the current objective and the cutoff, the
// row weights and the objective weight: a row counts when violated, the
// objective when above cutoff.
void evaluate_shift_move(const ShiftWalkData *data, int32_t j, double shift, const double *slacks,
                         double objective, double cutoff, const double *weights,
                         double objective_weight, int32_t *count_change,
                         double *weighted_change, WorkCounter *work);

// Walks from point (in and out, one value per column) within lower/upper
// toward a point that satisfies every linear row of model and whose
// objective is at most cutoff.  best_point and best_score (each may be
// null) receive the best point seen and its count of violated rows plus
// one when its objective is above cutoff (0: feasible within the cutoff;
// 2000000000 when the walk could not start).  The walk stops after
// iteration_limit iterations or when timer (may be null) reaches its
// limit.  The model is only read: its scaled data stay as they are.  rng
// is required.  0, 10001 or the error of an objective step.
int random_shift_local_search(Model *model, uint64_t *rng, double *point, const char *col_types,
                              const double *lower, const double *upper, double cutoff,
                              double *best_point, int32_t *best_score, int32_t iteration_limit,
                              Timer *timer, WorkCounter *work);

// The shift repair heuristic at node (source 15): rounds point (may be
// null: nothing to do) within the search domain, walks it with the shift
// walk for at most iteration_limit iterations and work_limit raw work
// units, and when the walk reaches a feasible point within the cutoff
// fixes the integer columns there and solves the rest as a sub-MIP.
// best_point (may be null) receives the walk's best point.  0, 10001 or
// 10011.
int run_shift_repair_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng,
                               const double *point, double *best_point, int32_t iteration_limit,
                               double work_limit, WorkCounter *work);

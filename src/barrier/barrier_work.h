// The barrier method's work record, as far as the sparse Cholesky
// factorization reads and writes it, and the small record of the factor
// service (a factor of an explicit symmetric matrix that needs a work record
// for its timers and its index maps).
//
// The barrier's device entry points do nothing in this library and report
// success.
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct Env;
struct Model;

constexpr int BARRIER_TIMER_COUNT = 11;
// The timer of the fill-reducing ordering among the barrier's timers.
constexpr int BARRIER_TIMER_ORDERING = 0;

struct BarrierWork {
    // Sizes.
    int32_t rows;        // m, the rows of the normal matrix
    int32_t rows_cost;   // m once more: the one the factor's cost estimate reads
    int32_t cols;        // n, the model columns
    int32_t num_dense;   // k, the dense columns (extra rows of the factor after the m rows)
    // Dense columns: per model column its dense index, negative for a
    // regular column (null: no dense column); and one entry per extra row of
    // the factor naming its model column.
    int32_t *dense_of_col;
    int32_t *dense_list;
    // Second-order cones, each standing in the normal matrix as one cone
    // column whose rows are the union of the rows of the cone's columns:
    // the rows of cone c are cone_rows[cone_row_beg[c] .. cone_row_beg[c +
    // 1]); row i's cone-column entries name their cones in
    // row_cone[row_cone_beg[i] .. row_cone_beg[i + 1]) (a cone may appear
    // more than once).  Per cone its dense index, negative for a sparse cone
    // (null: none is dense).  Optional: per row the densest sparse cone
    // column it lies in (or -1), and per cone its reduced row set, its rows
    // outside that densest cone column (the densest keeps all its rows).
    int32_t num_cones;
    int64_t *cone_row_beg;
    int32_t *cone_rows;
    int64_t *row_cone_beg;
    int32_t *row_cone;
    int32_t *dense_of_cone;
    int32_t *densest_cone_of_row;
    int64_t *cone_reduced_beg;
    int32_t *cone_reduced_rows;
    // The normal-equations assembly, rows in factor order: theta holds one
    // scaling per model column followed by one per row for the row's slack
    // (row i at cols + i); theta_inv the reciprocal scaling w, laid out like
    // theta (the normal-equations assembly reads its column values, the
    // augmented system of the KKT form all n + m);
    // uniform_coef (optional) per model column the common value of its
    // coefficients, or 0 when they differ; row_entry_pos per entry of the
    // row-wise copy of A the index of the same entry in the column-wise
    // arrays.  The cone columns: the values of cone c's entries parallel to
    // cone_rows (rows ascending), the cone's scaling, its head (first member)
    // column, and parallel to row_cone the index of the row's entry in the
    // cone column.
    double *theta;
    double *theta_inv;
    double *uniform_coef;
    int64_t *row_entry_pos;
    double *cone_values;
    double *cone_theta;
    int32_t *cone_head;
    int64_t *row_cone_entry;
    // The adjacency graph of the normal matrix that the ordering reads:
    // graph_nodes = m + k nodes (the rows, then the dense columns in list
    // order); node i's neighbours are graph_adj[graph_beg[i] .. graph_beg[i
    // + 1]), sorted, graph_len entries in all.  Built by normal_graph_build,
    // freed by normal_graph_free right after the ordering.
    int32_t graph_nodes;
    int64_t *graph_beg;
    int32_t *graph_adj;
    int64_t graph_len;
    // Written by the factor's cost estimate: twice the nonzero count of A, a
    // count from 1 to 20 and the value 3 or 5 (read by the barrier's driver).
    double a_nnz2;
    int32_t cost_count;
    int32_t cost_mode;
    // Set while the barrier runs on a device: the release then also calls the
    // device's other release entries.
    int32_t on_device;
    Timer timers[BARRIER_TIMER_COUNT];
    // The factor service's maps: local index -> model variable, model
    // variable -> local index (set only for the occurring variables), factor
    // position -> model variable; and two vectors of n doubles.
    int32_t *service_vars;
    int32_t *service_local;
    int32_t *service_order;
    double *service_x;
    double *service_y;
    // The ordering's verdict on separating dense columns: -1 undecided, 0
    // off, 1 on (the barrier starts it at KEST_PAR_BARDENSESEP; the ordering
    // sets 1 when its augmented-graph trial pays off).
    int32_t dense_sep;
    // The iterative solve of the normal equations (barrier/iterative_solve.h).
    // iterative_solve asks the normal-equations solve to run it instead of
    // the factor.  The first cone_cols model columns belong to cones, each
    // cone's columns consecutive from cone_head[c]; cone_of_col gives per
    // model column its cone or -1 (null without cones), and cone_vec, per
    // cone column, the rank-one part of its cone's scaling operator (whose
    // weight is cone_theta[c] and whose diagonal is theta).  scratch holds
    // cols + rows doubles.  iteration is the barrier's iteration counter (-1
    // before the first), residual_norm its current residual norm;
    // iter_budget bounds the iterations of one solve (ten per unit),
    // iter_total counts the iterations of all solves, and iter_start is the
    // start flag of the solve's worker threads.
    int32_t iterative_solve;
    int32_t cone_cols;
    int32_t *cone_of_col;
    double *cone_vec;
    double *scratch;
    int32_t iteration;
    double residual_norm;
    int32_t iter_budget;
    int64_t iter_total;
    int32_t iter_start;
    // Solve state.  The barrier's projected work for the whole run, in
    // counter units: the factorization workers stop once it exceeds the
    // internal limit KEST_PAR_VTIMELIMIT (0 in a fresh record).
    double projected_work;
    // The normal-equations solve (barrier/normal_solve.h): the length of the
    // barrier's row-side vectors, at least rows (a zeroed record: rows); the
    // solve clears dy beyond the rows up to it.
    int32_t row_len;
};

// A device entry point of the barrier (release, factorization, iterative
// solve, augmented solve, symbolic steps): 0, nothing done.
int barrier_device_entry(BarrierWork *work);

// The factor service's work record: zeroed, column count n, its timers
// without the wall clock, and for n > 0 two zeroed vectors of n doubles.
// 0 with *out set, or 10001 (a negative n: 10003) with *out null and nothing
// left allocated.
int barrier_work_create_minimal(Model *model, int32_t n, BarrierWork **out);

// Calls the device release entries and frees every array of the record and
// the record itself; a null record is accepted.  The first nonzero code of
// the device calls, that is 0.
int barrier_work_free(Env *env, BarrierWork *work);

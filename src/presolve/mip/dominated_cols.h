// Dominated columns of the main presolve loop (linked form).
//
// A signed column (j, s), s = +1 or -1, stands for the variable s x_j.
// (j, s) dominates (k, t), j != k, when s c_j <= t c_k, an integer j does
// not face a continuous k, s a_ij <= t a_ik in every inequality row and
// s a_ij = t a_ik in every equality row (tolerance 1e-10, a missing entry
// counting as 0).  Then, when the bound of x_j in direction s is infinite
// or implied, some optimal solution has x_k at the bound opposite to t,
// and the pass fixes it there.  The fixings rest on the objective: the
// pass is a dual reduction.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct Timer;

// The pass's local column-wise copy of its candidate columns, with the
// signature words of each: bit (row mod 31) of the equality, positive or
// negative word is set for every entry in an equality row, a positive
// entry or a negative entry of an inequality row.
struct DominanceColumns {
    int32_t count;         // candidates
    const int32_t *col;    // candidate -> column of the working model
    const int64_t *start;  // count + 1
    const int32_t *row;    // entries of candidate c: start[c] .. start[c + 1] - 1
    const double *value;
    const uint32_t *sig_eq;
    const uint32_t *sig_pos;
    const uint32_t *sig_neg;
};

// Whether (j, s) dominates (k, t); j and k are candidates of the copy, s
// and t are +1.0 or -1.0.  buffer has one double per row of the working
// model; the test clears the positions it reads, so it needs no clean
// state.  1 or 0.
int presolve_col_dominates(PresolveModel *pm, const DominanceColumns *copy, int32_t j, double s,
                           int32_t k, double t, double *buffer);

// The pass over the pending columns (and the columns near them): first
// each candidate as the dominating column, then as the dominated one.
// Every fixing goes through presolve_fix_col_with_q.  0, 10001, or the
// code of the progress line, the stop test or the fixing.
int presolve_dominated_cols(PresolveModel *pm, Env *env, Timer *timer);

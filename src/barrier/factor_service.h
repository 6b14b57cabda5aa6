// The factor service: a list of quadratic terms over model variables turned
// into a factored symmetric matrix, with the record of the diagonal raises
// the factorization needed.
//
// Triplets (row variable, column variable, value) over the model's
// variables.  Only the variables that occur take part; they get local
// indices 0 .. nL-1 in order of first occurrence (triplets in order, the
// row before the column).  The matrix M over them has
//  - the diagonal M[i][i] = the sum of the values of the diagonal triplets
//    of local variable i (0 without one);
//  - for every off-diagonal triplet (r, c, v) the entry v/2 in row r of
//    column c and in row c of column r; triplets of the same pair add up.
// So x^T M x is the sum of v x_r x_c over all triplets.  Repeated terms of
// one variable are summed like every other repeated term: keeping only one
// of them would test another matrix than the form the triplets describe.
//
// The factor holds M as its explicit matrix (mode 1).  After the analysis
// it is kept in factor order, strict lower triangle only (column p lists
// the entries whose row position is larger than p, each off-diagonal
// triplet once), mat_diag[p] the diagonal of position p.  With adjustments
// asked for, diag_added[p] holds after a factorization how much the pivot
// rule raised position p, so that M + diag(diag_added) is the matrix
// factored.
//
// The service's work record holds the numbering, the ordering's timer and
// the worker team of the factorization passes.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"
#include "runtime/work.h"

struct Env;
struct Model;
struct CholeskyFactor;
struct FactorTeam;

// The factor service's record of one factored matrix (allocated through
// the model's environment, freed with its factor by
// barrier_free_work_and_factor).
struct FactorServiceWork {
    // The numbering: local index -> model variable (vars), model variable
    // -> local index (var_pos, set only for the occurring variables), and
    // factor position -> model variable (order, made with the matrix in
    // factor order).
    EnvArray<int32_t> vars;
    EnvArray<int32_t> var_pos;
    EnvArray<int32_t> order;
    Timer ordering_timer;  // without the wall clock
    // The worker team of the factorizations of the matrix and of its
    // refactorizations (made by the first pass on several threads).
    FactorTeam *team;
};

// A record without numbering, its timer stopped.  0 with *out set, or
// 10001 (10002 for a missing argument) with *out null.
int factor_service_work_create(Model *model, FactorServiceWork **out);

// Joins the record's team and frees the record; null is accepted.
void factor_service_work_free(Env *env, FactorServiceWork *work);

// Numbers, orders, analyses and factors the triplets' matrix (threads: the
// factor's, from the environment).  The environment's output is off during
// the ordering and the analysis and is restored on every way out.  The
// model's status is set to loaded first; a limit reached on the way is left
// there.  0 with *work and *factor set, both the caller's (free them with
// barrier_free_work_and_factor), when the status is still loaded at the
// end; otherwise both null: 0 when a limit was reached, or the error
// (10001 out of memory, 10002 a null array, 10003 a negative count or a
// value that is not finite, 10006 a variable outside the model).
int q_factor_triplets(Model *model, FactorServiceWork **work, CholeskyFactor **factor, int want_adjust,
                      int64_t count, const int32_t *rows, const int32_t *cols, const double *vals,
                      WorkCounter *counter);

// Replaces the factor's explicit matrix, held in input order with both
// triangles, by the same matrix in factor order, strict lower triangle
// only; fills iperm and the work's order when they are absent.
// 0, 10001 (the factor and the work as they were), or 10002.
int q_matrix_permute_lower(Env *env, FactorServiceWork *work, CholeskyFactor *factor);

// Column `position` of L with its rows as model variables: *count entries
// of vars and values (room for col_count[position] entries), the unit
// diagonal first.  Stores the pivot D[position] in *pivot and returns it;
// a zero pivot (or a position outside the factor) gives count 0 and pivot 0.
double q_factor_column_vars(int32_t position, const FactorServiceWork *work,
                            const CholeskyFactor *factor, int32_t *count, double *pivot,
                            int32_t *vars, double *values);

// Frees the numbering arrays vars and var_pos (work may be null) and the
// factor's per-thread scratch; order, the structure and the values stay,
// so q_factor_column_vars keeps working.
void q_factor_trim(Env *env, FactorServiceWork *work, CholeskyFactor *factor);

// Frees the factor, then the work (either may be null); 0.
int barrier_free_work_and_factor(Env *env, FactorServiceWork *work, CholeskyFactor *factor);

// The reformulation of a presolved model's quadratic parts: the driver that
// presolve runs once the presolved model is built, the move of the
// quadratic objective into a constraint, the test of an equality quadratic
// constraint for linearizability, the split of switched objective squares
// and the split of sums of squares into small rotated cones.
//
// Every routine works on the presolved model (a Model of its own, held by
// the original model's presolve link) through the model-building interface,
// and leaves the model's pending updates applied.  On a failure the
// presolved model keeps what was added so far; the caller discards it.
//
//  - reform_driver.cpp: presolve_reformulate, qobj_to_epigraph,
//    qconstr_eq_nonlinearizable;
//  - qobj_split.cpp: qobj_split and the separable diagonal amounts it reads;
//  - qc_cone_split.cpp: qconstr_cone_split.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ReductionLog;
struct WorkCounter;

// The objective modes of presolve_reformulate (KEST_PAR_QOBJTOCONSTR).
enum : int {
    QOBJ_MODE_KEEP = 0,
    QOBJ_MODE_SWITCHED_SQUARES = 1,  // move the separable switched squares
    QOBJ_MODE_WHOLE = 2,             // move the whole objective
};

// Rewrites the presolved model of model (held by its presolve link): the
// objective moves of objective_mode and the objective split, the common-
// factor step of equality quadratic constraints (only when both restart
// counters since and found are 0), up to three passes of the quadratic
// reformulation, the Q factor substitution when it pays, the relaxation
// rows of product-term rows, the cone split, and the presolved model's
// row-wise copy.  A model solved by local nonlinear optimization gets only
// the relaxation rows and the row-wise copy.  Writes reform_added_vars of
// the presolve link's log.  0 or an error code; 10020 when the quadratic
// reformulation does not settle within three passes.
int presolve_reformulate(Model *model, int32_t since, int32_t found, int objective_mode,
                         WorkCounter *counter);

// Two steps of presolve_reformulate on model's presolved model.  Objective
// mode 1: the objective squares of variables in no product term, with a
// positive coefficient and switched off by a binary, move into one
// constraint -t + sum <= 0 with t in the objective (perspective_moved of the
// link's log set).  The common factor: every equality quadratic constraint
// of at least three terms that share a variable b (of type 'B' unless
// PreQLinearize is 0 or some such constraint has a term of two variables
// that are not binary-like) gets a new variable z with the linear row
// sum q_j y_j - z = -a_b (y_j the other variable of term j, a_b the linear
// coefficient of b) and the constraint (linear part without b) + b z with
// the original sense and right-hand side; the original stays.  0 or an
// error code.
int reform_move_switched_squares(Model *model, WorkCounter *counter);
int reform_equality_common_factor(Model *model, WorkCounter *counter);

// presolve_reformulate in the form of the presolve service slot, which is
// handed the presolved model: it runs on the model the presolved model was
// built from.
int presolve_reformulate_presolved(Model *presolved, int32_t since, int32_t found,
                                   int objective_mode, WorkCounter *counter);

// Moves the whole quadratic objective of the presolved model into one
// constraint -t + (the objective's terms) <= 0 with a new variable t of
// objective coefficient 1/2 (stored form) and bounds from the terms' range
// over the variable bounds (a side beyond 1e8 in magnitude infinite; [0, 0]
// without terms).  0 or an error code.
int qobj_to_epigraph(Model *presolved);

// 1 when an equality quadratic constraint of n terms (row variables rows,
// column variables cols; values are not read) cannot become linear: sense
// '=', n > 0 and PreQLinearize 0, or some term whose two variables are both
// not binary-like (qreform_binary_like).  0 otherwise.
int qconstr_eq_nonlinearizable(Env *env, int32_t n, const int32_t *rows, const int32_t *cols,
                               const double *values, const char *types, const double *lower,
                               const double *upper, char sense);

// Splits every objective square q x^2 whose variable x a binary z switches
// off into a square of a new variable b that is 0 whenever z is, with
// x = b + s z (s the on-range end nearest 0) and linear terms that keep the
// objective value; for x in product terms only the separable part of its
// diagonal moves.  Sets log->perspective_moved (log may be null) when it
// split a square.  counter may be null.  0 or an error code.
int qobj_split(Model *presolved, ReductionLog *log, WorkCounter *counter);

// For every variable, the amount w >= 0 of its stored diagonal objective
// coefficient that can move out of the objective while what remains stays
// positive semidefinite when the objective was (w has num_vars entries; 0
// for variables without a positive diagonal term).  0.
int qobj_separable_diagonal(Model *presolved, double *w, WorkCounter *counter);

// Rewrites each quadratic constraint sum q_l x_l^2 + q0 y w <= r (q_l > 0,
// one negative term, no linear part, r <= 0, y, w >= 0) of at least 4 terms
// (PreMIQCPForm 2) or 6 (otherwise) into rotated cones B q_l x_l^2 <= y t_l
// (B the square root of the term count) that share one linear row
// B q0 w + sum t <= 0, and deletes it.  Afterwards every two-term
// constraint that begins with a square of another variable has its terms
// exchanged.  0 or an error code.
int qconstr_cone_split(Model *presolved);

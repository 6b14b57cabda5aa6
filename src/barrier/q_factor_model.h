// The barrier's model with a diagonal quadratic objective: the objective
// matrix M (the model data's quadratic triplets, factor_service.h) is
// factored as L D L^T, and every column i of L with a nonzero pivot and an
// entry below its diagonal gives a free variable y = (L^T x)_i, linked to
// x by an equality row.  Since x^T M x = sum D_i (L^T x)_i^2, the
// objective's quadratic part becomes sum (D_i / 2) y_i^2, plus (D_i / 2)
// x_v^2 for a column of L that holds only its diagonal (variable v at that
// position).  Zero pivots (directions along which M vanishes) give no
// variable, row or term.
//
// The derived model, for a model of n variables and m rows whose factor
// yields t such columns (in position order):
//  - variables 0 .. n-1: the model's, with bounds, types, linear objective
//    and column coefficients as the model data store them; variables
//    n .. n+t-1: the y, free, continuous, objective 0;
//  - rows 0 .. m-1: the model's rows with their stored coefficients and
//    right-hand sides, the senses '<' and '=' kept; a '>' row becomes '<'
//    over the negated row (the model data store a '>' row negated already
//    when rows_negated is set, and then the stored row is copied as it is),
//    so the derived rows are the model's rows;
//  - rows m .. m+t-1: sum_k L[k][i] x_var(k) - y_j = 0;
//  - the quadratic objective: the diagonal terms above; constant and name
//    the model's; the objective sense of the model data (stored form, so
//    the derived objective is the model's in minimization form);
//  - the model's cones, on the same columns.
// The derived model is kept in the model's derived-model slot
// model->derived.q_diagonal, owned by the model.
#pragma once

struct Model;
struct WorkCounter;

// Builds the derived model of the model's quadratic objective (undoing the
// model data's scaling first) and stores it in the slot, destroying the
// model held there before.  A matrix whose largest entry is below 1 is
// factored multiplied by the power of two that brings that entry near 1
// (the pivots divided by it again), so that the factor's absolute floor
// for zero pivots does not take the curvature of a small objective for
// none.  A limit reached while factoring (the model's
// status then holds it) returns 0 and leaves the slot untouched.  On an
// error the slot is left empty: 10001 out of memory, 10002 a null model,
// or the error of the factorization or of a model-building call.
int barrier_q_factor_model(Model *model, WorkCounter *counter);

// Copies the results of the derived model in the slot back into the model:
// the derived model's status becomes the model's; its solution record's
// status, iteration counts, objective values and bounds and other scalar
// results, and the first n primal values and reduced costs and the first
// m slacks and duals (n, m of the model data; arrays of length 0 or absent
// in the derived record stay null) go to the model's solution record,
// created when missing.  The result attributes are then bound to it.
// 0; 10001 out of memory (the model's record then as it was, possibly
// newly created and empty); 10002 a null model; 10005 no derived model or
// no solution record in it; 10003 a derived model smaller than the model.
int barrier_q_factor_results(Model *model);

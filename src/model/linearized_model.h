// The linearized model of a quadratic objective: every product of a
// binary variable b with a bounded expression s becomes a new bounded
// variable w and one linear row, so that the objective no longer holds the
// product.  KSMlinearizemodel returns such a model; presolve runs the same
// engine with an automatic mode that decides by size estimates and a
// convexity test whether the rewrite pays.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;
struct FactorServiceWork;
struct CholeskyFactor;

// Per-variable working states of the linearization.
enum {
    QLIN_FREE = 0,      // in no product
    QLIN_IN_PRODUCT = 1,
    QLIN_FIXED = -1,    // upper minus lower bound at most 1e-10
    QLIN_BINARY = -2,   // chosen as the binary of its products
    QLIN_KEPT = -3,     // kept in a quadratic term
};

// Modes: 1 one new variable per product; 2 one per chosen binary, shared by
// all its products; 0 nothing rewritten; -1 and -2 automatic (-1 also gives
// up when a term has no binary-like factor, -2 skips the convexity test).
//
// *out stays null and the result is 0 whenever nothing is rewritten.  work
// and factor (null, or both given) receive what the convexity test factored
// (freed by the caller with the barrier's free routine).  counter receives
// the work of the covering sub-model and of the convexity test.
int qp_linearize(Model *model, Model **out, FactorServiceWork **work, CholeskyFactor **factor,
                 int mode, WorkCounter *counter);

// The new model from the choices of qp_linearize: state per variable (the
// values above), products terms (binary rows[k], other variable cols[k],
// coefficient vals[k] as the host gave it in minimization form) for k <
// num_products, sorted by their binary, then num_kept kept quadratic terms
// in the same form.  num_binaries is the number of distinct binaries of
// the products.  On failure *out is null.
int qp_linearized_model_build(Model *model, Model **out, int mode, int32_t num_binaries,
                              int32_t num_products, int32_t num_kept, const int32_t *state,
                              const int32_t *rows, const int32_t *cols, const double *vals);

// The parts of presolve_model_load that live in files of their own: the
// quadratic objective and constraints, the linked form of the matrix, the
// semi-continuous columns of negative threshold, and the copies of the
// general and nonlinear parts.  Each takes the load's state.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct MipSearch;
struct PresolveModel;
struct WorkCounter;

// What the steps of one load share.
struct PresolveLoadState {
    Env *env;
    Model *model;
    const ModelData *data;  // the model data in use
    MipSearch *search;
    WorkCounter *work;
    PresolveModel *pm;
    int32_t n;           // columns of the model
    int32_t m;           // rows of the model
    int64_t nnz;         // the model's nonzeros
    int64_t kept;        // entries placed in the linked form or the arrays
    int64_t slack;       // free nodes of the first block beyond the model's nonzeros
    int64_t *row_count;  // m + 2 per-row counters, zeroed
    // The sign of the stored '>' rows: -1 when they are stored as they read
    // (the loader negates them), 1 when already negated.
    double gt_sign;
    int32_t folded;  // 1 when the single quadratic constraint was folded
};

// A stored coefficient of the given row as the working model holds it:
// '>' rows are negated when the model data do not hold them so.
double presolve_load_coef(const PresolveLoadState *st, int32_t row, double stored);

// The symmetric quadratic objective from the model's terms.  0,
// 10001 or 10025 (with its message).
int presolve_load_qobj(PresolveLoadState *st);
// Folding a single quadratic constraint into the objective, when the
// model allows it; st->folded says whether it happened.  0 or 10001.
int presolve_load_try_fold(PresolveLoadState *st);
// The quadratic and bilinear constraints (unless folded).  0 or 10001.
int presolve_load_qconstrs(PresolveLoadState *st);

// Counts of the kinds of coefficients a build of the matrix met, from
// which the structure code follows (presolve_load_arrays.cpp): 1 for +-1
// entries, columns longer than 4 and more than half the rows equalities;
// 4 for a network pattern (columns of at most two entries, as many +1 as
// -1, every row an equality); else 0.
struct PresolveEntryCensus {
    int64_t plus_one;
    int64_t minus_one;
    int64_t other;
    int32_t longest_col;
};
void presolve_set_structure_code(PresolveModel *pm, const PresolveEntryCensus &census);

// The linked form of the matrix, the structure code and the step of
// an integral objective.  0 or 10001.
int presolve_build_linked(PresolveLoadState *st);

// Semi-continuous columns with a negative threshold are negated, or,
// when their flag word forbids it, given a mirror column.  0 or an error.
int presolve_load_negative_semicont(PresolveLoadState *st);

// The flags of the general constraints' columns; the copies of the
// nonlinear store and the nonlinear function constraints.  0, 10001 or
// 10024.
void presolve_mark_genconstr_vars(PresolveLoadState *st);
int presolve_load_nonlinear(PresolveLoadState *st);

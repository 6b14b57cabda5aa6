// Linearization of one quadratic row at a point: the kernels of the
// outer-approximation separator (oa_cuts.h), and the classification of
// small quadratic rows into the forms the structured kernel knows.
//
// A row (QuadRowTerms) is read as
// lhs(x) = sum a_j x_j + sum q_k x_I[k] x_J[k] <= b;
// r(x) = b - lhs(x) is its slack and g(x) the gradient of lhs.  Neither
// kernel adds anything to a cut store: each fills the caller's cut
// arrays (len, columns, values, right-hand side rho of sum c_j y_j <= rho)
// and reports the cut's efficacy at the point,
// (sum c_j x_j - rho) / max(1e-10, max_j |c_j|); efficacy 0 means no cut.
#pragma once

#include <cstdint>

#include "model/quad_row.h"

struct Env;
struct ModelData;
struct WorkCounter;

// The empty-entry marker of the dense accumulators: an entry holding it is
// untouched; the first write appends its column to the touched list.
constexpr double OA_ACC_MARK = 1e-200;

// Structure codes of a quadratic row (one int per row).
enum QrowStructure : int32_t {
    QROW_GENERAL = 0,         // no special form
    QROW_FRACTIONAL = 1,      // x_a + t x_b - t x_a x_b <= 0: x_a <= v/(1+v), v = -t x_b >= 0
    QROW_FRACTIONAL_IND = 2,  // the same with an indicator column of x_a
    QROW_PRODUCT_INT = 4,     // -x_p x_q <= b, b < 0, an integer factor: x_p x_q >= -b
    QROW_SQUARE_INT = 5,      // -y + a x_s^2 <= 0, x_s integer >= 0
    QROW_SQUARE_IND = 6,      // the same, x_s with an indicator column
    QROW_PRODUCT_BIN = 8,     // -x_p x_q + a z^2 <= 0, z binary: x_p x_q >= a z
};

// One quadratic row in the normalized form of its structure code, read as
// <= b: at most two linear and two quadratic terms, in the order the code
// names them (code 1: a first, with coefficient 1; code 5: the linear
// column y; code 8: the product first, then the square of z).
struct QrowForm {
    int32_t lin_len;
    int32_t lin_col[2];
    double lin_val[2];
    int32_t quad_len;
    int32_t quad_i[2];
    int32_t quad_j[2];
    double quad_val[2];
    double rhs;
};

// Scratch of the general kernel over the n columns: the dense accumulator
// (every entry OA_ACC_MARK, and returned so), its touched list, a scratch
// point (overwritten on the row's columns) and the candidate cut of the
// refinement (indices and values).
struct OaKernelScratch {
    double *acc;
    int32_t *touched;
    double *point;
    int32_t *cand_ind;
    double *cand_val;
};

// The cut a kernel writes: the caller's arrays and what it reports.
struct OaCut {
    int32_t *ind;
    double *val;
    int32_t len;
    double rhs;
    double efficacy;
};

// lhs(x) of the row.
double oa_row_activity(const QuadRowTerms *row, const double *x);

// The general kernel: no cut unless r(x) <= -e.  It linearizes the row at
// x, moving the point onto the row's boundary along its first quadratic
// term when that term is the head of a cone (a square with a negative
// coefficient) or of a rotated cone (a product), and then takes up to five
// deeper cuts from projections of x along the cut's normal.  lower and
// upper are the column bounds; FeasibilityTol is read from env.
int oa_general_row_cut(const Env *env, const double *lower, const double *upper,
                       const QuadRowTerms *row, const double *x, OaKernelScratch *scratch, double e,
                       OaCut *cut);

// The structured kernel of a row of the given code (the row in its
// normalized form).  col_types ('C', 'B', 'I') and indicator (a binary z
// with z = 0 forcing the column to 0, or -1; null: none) are per column;
// with scaled_point the linearization point of codes 5 and 6 is where the
// ray through the point meets the row's boundary.  The cut arrays hold at
// least three entries.  An unknown code gives no cut.
void oa_structured_row_cut(const double *lower, const double *upper, const char *col_types,
                           const int32_t *indicator, const QrowForm *row, const double *x,
                           int32_t code, int scaled_point, OaCut *cut);

// Counts of the rows qrow_classify recognised, by code (index 0 the
// general rows).
struct QrowCounts {
    int32_t by_code[9];
};

// Classifies every quadratic row of the model with at most two quadratic
// and two linear terms over the column bounds lower/upper: one structure
// code per row into codes, and the normalized form of a recognised row
// into forms[row] (general rows leave their entry unset).  A '>' row is
// read negated, an '=' row as its '<' side.  indicator (may be null)
// gives the indicator columns of codes 2 and 6.  The model is only read.
void qrow_classify(const ModelData *data, const double *lower, const double *upper,
                   const int32_t *indicator, int32_t *codes, QrowForm *forms,
                   QrowCounts *counts, WorkCounter *work);

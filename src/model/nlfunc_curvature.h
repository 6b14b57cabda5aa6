// Curvature classes of the univariate functions of function constraints
// over an interval of their argument, and the row slots of the linear
// relaxation block of one such constraint.
//
// The relaxation of y <sense> f(x) is a block of at most eight rows over
// the argument column x, the resultant column y and the model's relaxation
// slack column z (z >= 0, no upper bound, no cost), each row
//     x_coef x + y_coef y + slack_coef z <= rhs,
// passed as five parallel arrays of RELAX_BLOCK_SLOTS entries owned by the
// caller.  A slot that holds no usable row is switched off: (1, 1, -1, 0),
// the row x + y - z <= 0 that never binds.  Keeping it instead of deleting
// it keeps the block's sparsity fixed (x, y and z in every row), so that a
// node can turn it into a live row (slack_coef 0) by changing coefficients
// only.  Every routine here reads only its arguments.
#pragma once

#include <cstdint>

struct PolyRecord;
struct WorkCounter;

enum : int32_t {
    CURV_CONVEX = 0,
    CURV_CONCAVE = 1,
    CURV_NONCONVEX = 2,   // no single curvature (wide or huge interval, degree 5 or more)
    CURV_INFLECTION = 3,  // exactly one inflection point inside
    CURV_POLE = 4,        // x^n, n a negative integer, over an interval that holds 0
    CURV_TAN_POLE = 5,    // tangent over an interval that reaches a pole
    CURV_LINEAR = 10,     // treated as linear or constant
};

// The class of f over [lower, upper] for the function type (9 to 20) with
// parameter a (base or exponent) and, for POLY, the polynomial record
// (classified with its degree limit: degree 5 or more is nonconvex);
// ylb, yub are the bounds of y.  Writes *code and returns it; a type
// outside 9 to 20 leaves *code as it was.
int32_t univariate_curvature(const PolyRecord *poly, int32_t type, double a, double ylb,
                             double yub, double lower, double upper, int32_t *code,
                             WorkCounter *work);

// The per-type classes; each writes *code and returns it.
// x^a: linear for a 0 or 1 (within 1e-10); a fractional exponent is taken
// on x >= 0 only.
int32_t pow_curvature_over_interval(double a, double lower, double upper, int32_t *code);
// sin(x + shift) over the box (shift 0 for SIN, pi/2 for COS); linear when
// both the argument and the result are narrow.
int32_t sincos_curvature_over_interval(double ylb, double yub, double lower, double upper,
                                       double shift, int32_t *code);
int32_t tan_curvature_over_interval(double lower, double upper, int32_t *code);
// Convex when upper <= 1e-10, else concave when lower >= -1e-10, else one
// inflection point inside.
int32_t logistic_curvature_over_interval(double lower, double upper, int32_t *code);
int32_t tanh_curvature_over_interval(double lower, double upper, int32_t *code);
// sign(x)|x|^a (a >= 1): linear for a 1, concave when upper <= 1e-10,
// convex when lower >= -1e-10, else one inflection point inside.
int32_t signpow_curvature_over_interval(double a, double lower, double upper, int32_t *code);

// The univariate function type of an expression opcode (model/nl_store.h)
// for the reformulation into function constraints: SIN 15, COS 16, TAN 17,
// POW 14, EXP 10, LOG 12, LOG2 and LOG10 13, LOGISTIC 18, TANH 19,
// SIGNPOW 20, NL_OP_POW_B 14 (a power x^a), NL_OP_POW_C 11 (a^x); -1 for
// every other opcode.
int32_t nl_opcode_func_type(int32_t opcode);

// ---- Relaxation row slots ----
constexpr int RELAX_BLOCK_SLOTS = 8;

// Switches slot k off.
void relax_row_switch_off(double *x_coef, double *y_coef, double *slack_coef, double *rhs,
                          int k);
// Every slot switched off and not part of the block (slot_exists 0).
void relax_block_clear(int32_t *slot_exists, double *x_coef, double *y_coef,
                       double *slack_coef, double *rhs);
// 1 when slot k holds the switched-off row.
int relax_row_is_switched_off(const double *x_coef, const double *y_coef,
                              const double *slack_coef, const double *rhs, int k);

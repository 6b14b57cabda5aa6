// The routines of the translation pass that its files share
// (genconstr_translate.h has the pass, its context and its services).
#pragma once

#include <cstdint>

#include "presolve/genconstr/genconstr_translate.h"

struct Env;
struct GenConstr;

// Steps 3 and 4 of the pass over the function constraints that are
// approximated: their argument bounds clamped into [-FuncMaxVal,
// FuncMaxVal] and applied, the result bounds likewise within the
// approximation's error allowance, then the breakpoint budget, which sets
// t->piece_length and t->max_points.  0 (infeasibility through
// t->infeasible), 10003 over the budget, or a callee's error.
int gencon_function_prepass(GenconTranslate *t);

// The breakpoint estimate of one function constraint in a length mode:
// floor(w / length) points (or `pieces` when it is 2 or more) plus 4, the
// 4 being 6 for SIN, COS and TAN and ncoef + 1 for POLY when the governing
// piece ratio is not negative.  Computed in double, so that no quotient
// can overflow.
double gencon_length_estimate(int32_t type, double w, double length, int32_t pieces,
                              double ratio, int32_t ncoef);
// The budget test of a total estimate: 0 when it is at most PIECE_LIMIT,
// else the log line "Error: exceeding piece limit 200000000 for function
// PWL tanslation" and 10003 with "GC function PWL translation".
int gencon_check_piece_budget(Env *env, double total);

// The translator of MAX, MIN, ABS, AND and OR.
int gencon_translate_maxmin_family(GenconTranslate *t, const GenConstr *gc);

// The translator of NORM.
int gencon_translate_norm(GenconTranslate *t, const GenConstr *gc);
// The 2-norm y = sqrt(sum weights[k] cols[k]^2) over merged operands (y
// not among them is the usual case; y among them fixes the others at 0):
// the quadratic constraint of the directions the locks of y ask for, and
// a record when one is left out.  0 (infeasibility through t->infeasible)
// or a callee's error.
int presolve_translate_norm2(GenconTranslate *t, int32_t y, int32_t n, const int32_t *cols,
                             const double *weights);

// 10024 with a message naming the type: the types this build does not
// translate yet are refused rather than dropped.
int gencon_refuse_untranslated(GenconTranslate *t, const GenConstr *gc);

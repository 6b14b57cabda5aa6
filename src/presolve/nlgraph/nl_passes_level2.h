// The rewrite passes of the expression graph that run after the first group
// (KEST_PAR_PRENL 2), in the driver's order: recognition of powers,
// logistic functions and signed powers; polynomial expansion; coefficient
// adjustment (preparation, then adjustment); logarithm and exponential
// flattening; signomials; sine and cosine standardisation; sin^2 + cos^2.
//
// Every pass takes the model whose graph it rewrites, adds its rewrites to
// *total (also when it fails) and returns 0, 3 (a node operation proved the
// model infeasible) or an error code.  Each pass checks the node kinds it
// needs itself and returns 0 at once without them; the driver checks the
// switches.
#pragma once

#include <cstdint>

struct Env;
struct NLGraph;
struct PresolveModel;
struct WorkCounter;

// "POWs recognized", "LOGISTICs recognized", "SIGNPOWs recognized"; each
// part under its own KEST_PAR_NLDAGRECOGNIZE... switch.
int nl_recognize_special_functions(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
// "Poly expanded" (KEST_PAR_NLDAGEXPANDPOLY).
int nl_presolve_expand_poly(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
// "coefs adjusted prep", then "coefs adjusted" (KEST_PAR_NLDAGCOEFIMPROV).
int nl_presolve_coef_prep(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
int nl_presolve_coef_adjust(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
// "Logs flattened" (KEST_PAR_NLDAGFLATTENLOG), "Exp flattened"
// (KEST_PAR_NLDAGFLATTENEXP).
int nl_presolve_flatten_log(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
int nl_presolve_flatten_exp(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
// "Signomials reformulated" (KEST_PAR_NLDAGSIGREFORM).
int nl_presolve_signomials(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
// "COS/SIN standardized" (KEST_PAR_NLDAGSTANDSINCOS), "sin^2 + cos^2 found"
// (KEST_PAR_NLDAGFINDSIN2COS2).
int nl_presolve_standardize_sincos(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);
int nl_presolve_find_sin2cos2(Env *env, PresolveModel *pm, int32_t *total, WorkCounter *work);

// ---- Helpers of the passes (exposed for their tests) ----
// Candidates of a constant move across function node f: *v the inner
// constant when the outer constant l moves inside, *u the outer constant
// when the inner constant m moves outside (1e101 each: no move).
void nl_coef_candidates(const NLGraph *graph, double m, double l, int32_t f, double *v, double *u);
// 0: keep, 1: move inside, 2: move outside.
int nl_coef_choice(double m, double l, double v, double u);
// 1 when ref has the form of an absolute value |d|·g (g > 0).
int nl_match_abs(const NLGraph *graph, int32_t ref, int32_t *d, double *g);

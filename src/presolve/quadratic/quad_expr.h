// A quadratic expression built term by term: a constant, linear terms
// c x and product terms c x_i x_j (a square when i = j), each variable or
// pair held once, terms added for one already present being summed into
// it.  Terms keep the order of their first insertion.  The presolve passes
// that substitute a column through a quadratic constraint assemble each new
// constraint and the objective's quadratic part in one.
#pragma once

#include <cstdint>

struct Env;
struct QuadExpr;

// An empty expression with room for max(hint, 128) terms of each kind;
// 0 or 10001 (*out null).
int quad_expr_create(Env *env, QuadExpr **out, int32_t hint);
// Frees the expression and clears the handle; a null handle is accepted.
void quad_expr_free(Env *env, QuadExpr **handle);

// Adds coefficient x_var; 0 or 10001.
int quad_expr_add_linear(Env *env, QuadExpr *e, int32_t var, double coefficient);
// Adds coefficient x_i x_j, the pair held as (min, max); 0 or 10001.
int quad_expr_add_bilinear(Env *env, QuadExpr *e, int32_t i, int32_t j, double coefficient);

void quad_expr_set_constant(QuadExpr *e, double value);
double quad_expr_constant(const QuadExpr *e);
int32_t quad_expr_num_linear(const QuadExpr *e);
int32_t quad_expr_num_bilinear(const QuadExpr *e);
// The term at a position (0 .. count - 1), in order of first insertion.
void quad_expr_linear_term(const QuadExpr *e, int32_t position, int32_t *var, double *coefficient);
void quad_expr_bilinear_term(const QuadExpr *e, int32_t position, int32_t *i, int32_t *j,
                             double *coefficient);

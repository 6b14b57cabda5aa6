// QuadExpr: a quadratic expression collected term by term (a constant,
// linear terms c*x_j and bilinear terms c*x_i*x_j).  Repeated variables and
// variable pairs are merged as they arrive through a hash over the
// expression's own arrays; terms keep the order in which each variable or
// pair first arrived, and a term whose coefficients cancel stays with 0.
#pragma once

#include <cstdint>

struct Env;
struct HashTable;
struct WorkCounter;

struct QuadLinearPart {
    HashTable *lookup;
    int32_t *vars;
    double *coefs;
    int32_t length;
    int32_t capacity;
};

// Pairs are stored with first <= second.
struct QuadBilinearPart {
    HashTable *lookup;
    int32_t *first;
    int32_t *second;
    double *coefs;
    int32_t length;
    int32_t capacity;
};

struct QuadExpr {
    QuadLinearPart linear;
    QuadBilinearPart bilinear;
    double constant;
};

int quad_expr_create(Env *env, QuadExpr **out, int32_t n);
void quad_expr_free(Env *env, QuadExpr **handle);
int quad_expr_clear(Env *env, QuadExpr *expr);
int quad_expr_add_linear(Env *env, QuadExpr *expr, int32_t var, double coef);
int quad_expr_add_bilinear(Env *env, QuadExpr *expr, int32_t var_i, int32_t var_j, double coef);
int quad_expr_add_linear_terms(Env *env, QuadExpr *expr, const int32_t *vars,
                               const double *coefs, int32_t count, WorkCounter *counter);
int quad_expr_add_expr(Env *env, QuadExpr *expr, const QuadExpr *other, WorkCounter *counter);
int quad_expr_scale(Env *env, QuadExpr *expr, double factor, WorkCounter *counter);
void quad_expr_print(Env *env, const QuadExpr *expr);
double quad_expr_constant(const QuadExpr *expr);
void quad_expr_set_constant(QuadExpr *expr, double value);
int32_t quad_expr_num_linear(const QuadExpr *expr);
int32_t quad_expr_num_bilinear(const QuadExpr *expr);
void quad_expr_linear_term(const QuadExpr *expr, int32_t k, int32_t *var, double *coef);
void quad_expr_bilinear_term(const QuadExpr *expr, int32_t k, int32_t *first, int32_t *second,
                             double *coef);

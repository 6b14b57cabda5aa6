// The product variables of one pass of the quadratic reformulation: every
// product x_a * x_b (or square x_a * x_a) that the pass replaces by a
// linear variable w gets one entry, however often the product occurs in the
// objective and the quadratic constraints.  An entry remembers how w is to
// be defined (its kind and its relation to the product), and products that
// the model already defines through a row of its own (q (x_a x_b - w) sense
// 0) are registered so that such a row's variable is reused.
//
// After the pass has replaced the products and applied the pending updates,
// product_vars_scale rescales the continuous product variables whose
// coefficients have grown large and product_vars_add_definitions writes the
// rows, auxiliary variables and SOS1 sets that tie each w to its factors
// (product_defs.cpp).
//
// The table lives for one pass and is freed at its end; every array comes
// from the environment's allocator.  New variables, rows and SOS sets go to
// the model's pending updates and the rows name variables added in the same
// update: the pass runs with UpdateMode 1.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct HashTable;
struct Model;

// How a product variable is defined.
enum : int32_t {
    // w = (x_a - l_a)(x_b - l_b), bounds [0, r_a r_b]; big-M rows.  One factor
    // is binary-like, the other's range at most the big-M limit.
    PRODUCT_KIND_SHIFTED = 0,
    // w = x_a x_b through two SOS1 sets with a free and a binary auxiliary
    // variable.  One factor is binary-like, the other's range above the
    // big-M limit.
    PRODUCT_KIND_SOS = 1,
    // w = x_a x_b through one product-term row, or for a square with
    // relation '>' (w >= x_a^2) through one convex quadratic constraint.
    PRODUCT_KIND_GENERAL = 2,
    // The variable of a row w = x_a x_b the model already has; nothing is
    // written for it.
    PRODUCT_KIND_DEFINED = 3,
};

// A factor that takes only the values 0 and 1: type 'B', or an integer or
// semi-integer ('I', 'N') whose bounds lie within [0, 1].  A semi-continuous
// column ('S') is never binary-like, whatever its bounds: it takes every
// value of its on-range besides 0.  This one test decides wherever the
// quadratic reformulation treats a factor as binary (x^2 = x, big-M and SOS
// definitions of products).
inline bool qreform_binary_like(char type, double lb, double ub) {
    if (type == 'B') return true;
    if (type != 'I' && type != 'N') return false;
    return lb >= 0.0 && ub <= 1.0;
}

// The interval of values a factor takes: its bounds (rounded inward to
// integers for an integral type), widened to include 0 for a
// semi-continuous or semi-integer column ('S', 'N'), which may also be 0
// below its lower (or above its upper) bound.  Product variable bounds,
// shifts and big-M ranges are computed on this interval, so that a shift
// is always a value the factor can take.
inline void qreform_factor_domain(char type, double lb, double ub, double *lo, double *hi) {
    *lo = lb;
    *hi = ub;
    if (type == 'B' || type == 'I' || type == 'N') {
        *lo = std::ceil(lb - 1e-9);
        *hi = std::floor(ub + 1e-9);
    }
    if (type == 'S' || type == 'N') {
        if (*lo > 0.0) *lo = 0.0;
        if (*hi < 0.0) *hi = 0.0;
    }
}

struct ProductPair {
    int32_t first;   // the smaller variable index
    int32_t second;  // the larger (equal to first for a square)
};

struct ProductVarTable {
    // Entries of kind PRODUCT_KIND_DEFINED, keyed by pair and relation.
    HashTable *key_index;
    // Entries of every other kind, keyed by the pair alone.
    HashTable *pair_index;
    // capacity + 1 entries each: slot count is the probe slot a lookup
    // writes the key it seeks into.
    EnvArray<ProductPair> pairs;
    // '<' (w <= x_a x_b), '>' (w >= x_a x_b) or '='.
    EnvArray<char> relations;
    EnvArray<int32_t> kinds;      // capacity entries, PRODUCT_KIND_*
    EnvArray<int32_t> variables;  // capacity entries, model index of w
    // One factor per added product variable (index variable - base), set by
    // product_vars_scale when it scaled one; empty (has_scales 0) otherwise.
    EnvArray<double> scales;
    int32_t has_scales;
    int32_t capacity;
    int32_t count;
    int32_t added;  // product variables added to the model so far
    int32_t base;   // the model's variable count when the table was made
    // 0 until a request that is not a square with relation '>'; then 1.
    int32_t mixed;
    // The entry the last product_var_get returned (-1 before the first):
    // a request may meet an entry of another kind, whose variable stands
    // for the unshifted product (product_var_shifted).
    int32_t last;
};

// Makes a table for the model (base = its current variable count) with
// room for max(size_hint, 100) entries (a hint of at most 100 gives 100).
// 0, or 10001 with nothing left allocated.
int product_table_create(Env *env, Model *model, int64_t size_hint, ProductVarTable **out);

// Frees the table and clears the handle; a null handle or table is ignored.
void product_table_free(Env *env, ProductVarTable **handle);

// Appends an entry and indexes it (kind PRODUCT_KIND_DEFINED by pair and
// relation, every other kind by pair), growing the table when full.  first
// must be the smaller index.  0 or 10001; a failed insert leaves the
// earlier entries and both indexes intact.
int product_table_insert(Env *env, ProductVarTable *table, int32_t first, int32_t second,
                         char relation, int32_t kind, int32_t variable);

// Offers one quadratic constraint with nlin linear terms (lind, lval) and
// the single product term q x_a x_b, sense and rhs.  When it reads
// q (x_a x_b - w) sense 0 (nlin 1, |rhs| <= 1e-10, |q| >= 0.001, |lval[0] +
// q| <= 1e-10), the linear variable w is registered as defined by the
// product, with the relation the row implies, unless an entry of that
// relation (or '=') is there already.  0 or 10001.
int product_table_register_definition(Env *env, ProductVarTable *table, int32_t nlin,
                                      const int32_t *lind, const double *lval, int32_t a, int32_t b,
                                      double q, char sense, double rhs);

// The product variable of x_a x_b with the given relation: an existing
// entry of the pair (its relation widened to '=' when it differs; an
// equality request also reuses a registered definition of relation '='), or
// a new variable of the given kind added to the model's pending updates
// with objective coefficient obj_coef (in minimisation form; multiplied by
// the model's sense for the add).  *variable (when given) receives its
// index.  0 or the add's error code.
int product_var_get(Env *env, Model *model, ProductVarTable *table, int32_t a, int32_t b,
                    char relation, int32_t kind, double obj_coef, int32_t *variable);

// 1 once a request was made that is not a square with relation '>'.
int product_table_mixed(const ProductVarTable *table);

// Whether the variable the last product_var_get returned stands for the
// shifted product (x_a - l_a)(x_b - l_b) (kind PRODUCT_KIND_SHIFTED) rather
// than for x_a x_b itself: the caller adds the shift's linear terms then.
inline bool product_var_shifted(const ProductVarTable *table) {
    return table->last >= 0 && table->kinds[table->last] == PRODUCT_KIND_SHIFTED;
}

// Rescales every continuous product variable of kind PRODUCT_KIND_SHIFTED
// or PRODUCT_KIND_GENERAL whose largest coefficient (linear rows, linear
// parts of quadratic constraints and product-term rows) t exceeds 1.000001,
// so that the model's column stands for t w; the factors are kept as the
// table's scales.  Works on the model data, whose pending updates must be
// applied.  0 or 10001.
int product_vars_scale(Model *model, ProductVarTable *table);

// Writes, for every entry in table order, the rows, auxiliary variables and
// SOS1 sets that define its product variable (to the model's pending
// updates).  bigm is the big-M limit the pass chose kinds with.  0, 10020
// when an entry of kind PRODUCT_KIND_SHIFTED or PRODUCT_KIND_SOS has no
// binary-like factor (or a shifted entry's other factor is wider than
// bigm), or the error of an add function.
int product_vars_add_definitions(Model *model, ProductVarTable *table, double bigm);

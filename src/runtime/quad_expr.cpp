// QuadExpr: quadratic expression accumulator.
#include "runtime/quad_expr.h"

#include <algorithm>

#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

constexpr int32_t QUAD_MIN_CAPACITY = 128;
constexpr int32_t QUAD_TABLE_SLOTS = 1024;
constexpr int32_t QUAD_MAX_TERMS = 2000000000;
constexpr double QUAD_GROWTH = 1.2;
constexpr uint32_t QUAD_HASH_MULTIPLIER = 65535;

// Hashes and equality over the parts' own arrays; the probe is always a slot
// of those arrays (the next free one during an addition).
int32_t linear_hash(void *owner, int32_t index, const void *) {
    const QuadLinearPart *part = static_cast<const QuadLinearPart *>(owner);
    return static_cast<int32_t>(static_cast<uint32_t>(part->vars[index]) * QUAD_HASH_MULTIPLIER);
}

int32_t linear_equal(void *owner, int32_t stored, int32_t probe, const void *) {
    const QuadLinearPart *part = static_cast<const QuadLinearPart *>(owner);
    return part->vars[stored] != part->vars[probe];
}

int32_t bilinear_hash(void *owner, int32_t index, const void *) {
    const QuadBilinearPart *part = static_cast<const QuadBilinearPart *>(owner);
    return static_cast<int32_t>(static_cast<uint32_t>(part->first[index]) * QUAD_HASH_MULTIPLIER +
                                static_cast<uint32_t>(part->second[index]));
}

int32_t bilinear_equal(void *owner, int32_t stored, int32_t probe, const void *) {
    const QuadBilinearPart *part = static_cast<const QuadBilinearPart *>(owner);
    return part->first[stored] != part->first[probe] || part->second[stored] != part->second[probe];
}

uint32_t quad_bucket_count(int32_t capacity) { return static_cast<uint32_t>(next_prime(capacity)); }

int linear_table_create(Env *env, QuadLinearPart *part, HashTable **out) {
    return hash_table_create(env, out, QUAD_TABLE_SLOTS, quad_bucket_count(part->capacity), part,
                             linear_hash, linear_equal);
}

int bilinear_table_create(Env *env, QuadBilinearPart *part, HashTable **out) {
    return hash_table_create(env, out, QUAD_TABLE_SLOTS, quad_bucket_count(part->capacity), part,
                             bilinear_hash, bilinear_equal);
}

// The room after the next growth, or 0 when no more terms fit.
int32_t quad_next_capacity(int32_t length) {
    if (length > QUAD_MAX_TERMS - 1) return 0;
    double grown = std::min(static_cast<double>(QUAD_MAX_TERMS), length * QUAD_GROWTH + 1.0);
    return static_cast<int32_t>(grown);
}

int linear_grow(Env *env, QuadLinearPart *part) {
    int32_t capacity = quad_next_capacity(part->length);
    if (capacity == 0) return ERR_OUT_OF_MEMORY;
    if (env_array_resize(env, part->vars, capacity) ||
        env_array_resize(env, part->coefs, capacity))
        return ERR_OUT_OF_MEMORY;
    part->capacity = capacity;
    return hash_table_rebuild(env, &part->lookup, quad_bucket_count(capacity), part, linear_hash,
                              linear_equal);
}

int bilinear_grow(Env *env, QuadBilinearPart *part) {
    int32_t capacity = quad_next_capacity(part->length);
    if (capacity == 0) return ERR_OUT_OF_MEMORY;
    if (env_array_resize(env, part->first, capacity) ||
        env_array_resize(env, part->second, capacity) ||
        env_array_resize(env, part->coefs, capacity))
        return ERR_OUT_OF_MEMORY;
    part->capacity = capacity;
    return hash_table_rebuild(env, &part->lookup, quad_bucket_count(capacity), part,
                              bilinear_hash, bilinear_equal);
}

void linear_part_free(Env *env, QuadLinearPart *part) {
    hash_table_free(env, &part->lookup);
    env_free(env, part->vars);
    env_free(env, part->coefs);
    part->vars = nullptr;
    part->coefs = nullptr;
}

void bilinear_part_free(Env *env, QuadBilinearPart *part) {
    hash_table_free(env, &part->lookup);
    env_free(env, part->first);
    env_free(env, part->second);
    env_free(env, part->coefs);
    part->first = nullptr;
    part->second = nullptr;
    part->coefs = nullptr;
}

}  // namespace

int quad_expr_create(Env *env, QuadExpr **out, int32_t n) {
    if (!out) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    QuadExpr *expr = static_cast<QuadExpr *>(env_calloc(env, 1, sizeof(QuadExpr)));
    if (!expr) return ERR_OUT_OF_MEMORY;
    int32_t capacity = std::max(n, QUAD_MIN_CAPACITY);
    size_t room = static_cast<size_t>(capacity);
    QuadLinearPart *lin = &expr->linear;
    QuadBilinearPart *bil = &expr->bilinear;
    lin->capacity = capacity;
    bil->capacity = capacity;
    lin->vars = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * room));
    lin->coefs = static_cast<double *>(env_malloc(env, sizeof(double) * room));
    bil->first = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * room));
    bil->second = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * room));
    bil->coefs = static_cast<double *>(env_malloc(env, sizeof(double) * room));
    int status = 0;
    if (!lin->vars || !lin->coefs || !bil->first || !bil->second || !bil->coefs) {
        status = ERR_OUT_OF_MEMORY;
    }
    if (!status) status = linear_table_create(env, lin, &lin->lookup);
    if (!status) status = bilinear_table_create(env, bil, &bil->lookup);
    if (status) {
        quad_expr_free(env, &expr);
        return status;
    }
    *out = expr;
    return 0;
}

void quad_expr_free(Env *env, QuadExpr **handle) {
    if (!handle || !*handle) return;
    linear_part_free(env, &(*handle)->linear);
    bilinear_part_free(env, &(*handle)->bilinear);
    env_free(env, *handle);
    *handle = nullptr;
}

int quad_expr_clear(Env *env, QuadExpr *expr) {
    // Both empty tables are made before anything changes: the old tables
    // must not survive next to emptied parts, or later additions would find
    // stale slots.
    HashTable *lin_table = nullptr;
    HashTable *bil_table = nullptr;
    int status = linear_table_create(env, &expr->linear, &lin_table);
    if (!status) status = bilinear_table_create(env, &expr->bilinear, &bil_table);
    if (status) {
        hash_table_free(env, &lin_table);
        return status;
    }
    hash_table_free(env, &expr->linear.lookup);
    hash_table_free(env, &expr->bilinear.lookup);
    expr->linear.lookup = lin_table;
    expr->bilinear.lookup = bil_table;
    expr->linear.length = 0;
    expr->bilinear.length = 0;
    expr->constant = 0;
    return 0;
}

int quad_expr_add_linear(Env *env, QuadExpr *expr, int32_t var, double coef) {
    QuadLinearPart *part = &expr->linear;
    if (part->length == part->capacity) {
        int status = linear_grow(env, part);
        if (status) return status;
    }
    int32_t slot = part->length;
    part->vars[slot] = var;
    int32_t found = hash_table_find(part->lookup, slot, nullptr);
    if (found != HASH_NOT_FOUND) {
        part->coefs[found] += coef;
        return 0;
    }
    int status = hash_table_insert(env, part->lookup, slot);
    if (status) return status;
    part->coefs[slot] = coef;
    part->length++;
    return 0;
}

int quad_expr_add_bilinear(Env *env, QuadExpr *expr, int32_t var_i, int32_t var_j, double coef) {
    QuadBilinearPart *part = &expr->bilinear;
    if (part->length == part->capacity) {
        int status = bilinear_grow(env, part);
        if (status) return status;
    }
    int32_t slot = part->length;
    part->first[slot] = std::min(var_i, var_j);
    part->second[slot] = std::max(var_i, var_j);
    int32_t found = hash_table_find(part->lookup, slot, nullptr);
    if (found != HASH_NOT_FOUND) {
        part->coefs[found] += coef;
        return 0;
    }
    int status = hash_table_insert(env, part->lookup, slot);
    if (status) return status;
    part->coefs[slot] = coef;
    part->length++;
    return 0;
}

int quad_expr_add_linear_terms(Env *env, QuadExpr *expr, const int32_t *vars,
                               const double *coefs, int32_t count, WorkCounter *counter) {
    for (int32_t k = 0; k < count; k++) {
        int status = quad_expr_add_linear(env, expr, vars[k], coefs[k]);
        if (status) return status;
    }
    if (count > 0) work_counter_charge(counter, count);
    return 0;
}

int quad_expr_add_expr(Env *env, QuadExpr *expr, const QuadExpr *other, WorkCounter *counter) {
    // Lengths are read once: adding an expression to itself only changes
    // coefficients, never the number of terms.
    int32_t num_linear = other->linear.length;
    for (int32_t k = 0; k < num_linear; k++) {
        int status = quad_expr_add_linear(env, expr, other->linear.vars[k], other->linear.coefs[k]);
        if (status) return status;
    }
    work_counter_charge(counter, num_linear);
    expr->constant += other->constant;
    int32_t num_bilinear = other->bilinear.length;
    for (int32_t k = 0; k < num_bilinear; k++) {
        int status = quad_expr_add_bilinear(env, expr, other->bilinear.first[k],
                                            other->bilinear.second[k], other->bilinear.coefs[k]);
        if (status) return status;
    }
    work_counter_charge(counter, num_bilinear);
    return 0;
}

int quad_expr_scale(Env *env, QuadExpr *expr, double factor, WorkCounter *counter) {
    if (factor == 0.0) return quad_expr_clear(env, expr);
    for (int32_t k = 0; k < expr->linear.length; k++) expr->linear.coefs[k] *= factor;
    for (int32_t k = 0; k < expr->bilinear.length; k++) expr->bilinear.coefs[k] *= factor;
    expr->constant *= factor;
    work_counter_charge(counter, static_cast<double>(expr->linear.length) + expr->bilinear.length);
    return 0;
}

void quad_expr_print(Env *env, const QuadExpr *expr) {
    for (int32_t k = 0; k < expr->linear.length; k++) {
        log_printf(env, "%+g x%i ", expr->linear.coefs[k], expr->linear.vars[k]);
    }
    for (int32_t k = 0; k < expr->bilinear.length; k++) {
        log_printf(env, "%+g x%i x%i ", expr->bilinear.coefs[k], expr->bilinear.first[k],
                   expr->bilinear.second[k]);
    }
    log_printf(env, " %+g\n", expr->constant);
}

double quad_expr_constant(const QuadExpr *expr) { return expr->constant; }

void quad_expr_set_constant(QuadExpr *expr, double value) { expr->constant = value; }

int32_t quad_expr_num_linear(const QuadExpr *expr) { return expr->linear.length; }

int32_t quad_expr_num_bilinear(const QuadExpr *expr) { return expr->bilinear.length; }

void quad_expr_linear_term(const QuadExpr *expr, int32_t k, int32_t *var, double *coef) {
    if (var) *var = expr->linear.vars[k];
    if (coef) *coef = expr->linear.coefs[k];
}

void quad_expr_bilinear_term(const QuadExpr *expr, int32_t k, int32_t *first, int32_t *second,
                             double *coef) {
    if (first) *first = expr->bilinear.first[k];
    if (second) *second = expr->bilinear.second[k];
    if (coef) *coef = expr->bilinear.coefs[k];
}

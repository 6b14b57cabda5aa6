// The product variable table of a pass of the quadratic reformulation: two
// hash indexes over one entry list (registered definitions by pair and
// relation, the pass's own product variables by pair alone), the lookup
// with its probe slot, and the creation of new product variables with their
// bounds and types.
#include "presolve/quadratic/product_var_table.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"
#include "runtime/term_activity.h"

namespace {

// A size hint of 50 still gives 100 entries, while a hint of 5000 is taken as it stands.
constexpr int32_t TABLE_MIN_CAPACITY = 100;
// Entry numbers are int32_t and two arrays need capacity + 1 slots, so the limit stays below 2^31
// - 1 with the probe slot counted.
constexpr int64_t TABLE_MAX_ENTRIES = 1999999999;
constexpr int32_t INDEX_FIRST_CAPACITY = 1024;
constexpr double BOUND_INF = 1e30;

// The hashes are computed in wrapping 32-bit arithmetic.
int32_t pair_hash_of(const ProductPair &p) {
    // Unsigned arithmetic makes the overflow for large indices well defined. The pair (2, 5)
    // hashes to 2 * 65535 + 5 = 131075. The order of the pair matters, so callers store the
    // smaller index first.
    return static_cast<int32_t>(static_cast<uint32_t>(p.first) * 65535u +
                                static_cast<uint32_t>(p.second));
}

int32_t product_pair_hash(void *owner, int32_t index, const void *) {
    const ProductVarTable *t = static_cast<const ProductVarTable *>(owner);
    return pair_hash_of(t->pairs[index]);
}

int32_t product_key_hash(void *owner, int32_t index, const void *) {
    const ProductVarTable *t = static_cast<const ProductVarTable *>(owner);
    // The cast gives the same hash whether plain char is signed or not.
    const int32_t rel = static_cast<signed char>(t->relations[index]);
    return static_cast<int32_t>(static_cast<uint32_t>(pair_hash_of(t->pairs[index])) +
                                static_cast<uint32_t>(rel) * 16777215u);
}

int32_t product_pair_differs(void *owner, int32_t stored, int32_t probe, const void *) {
    const ProductVarTable *t = static_cast<const ProductVarTable *>(owner);
    const ProductPair &a = t->pairs[stored];
    const ProductPair &b = t->pairs[probe];
    return a.first != b.first || a.second != b.second;
}

int32_t product_key_differs(void *owner, int32_t stored, int32_t probe, const void *pd) {
    const ProductVarTable *t = static_cast<const ProductVarTable *>(owner);
    // The relation is part of this key, so one pair can have separate '<' and '>' definitions. The
    // relation of a filed definition must therefore not change.
    return product_pair_differs(owner, stored, probe, pd) ||
           t->relations[stored] != t->relations[probe];
}

// Makes the two indexes for the table's capacity and files entries 0 ..
// count-1 in them; on failure nothing is left allocated.
int indexes_build(Env *env, ProductVarTable *t, HashTable **key, HashTable **pair) {
    *key = nullptr;
    *pair = nullptr;
    const uint32_t buckets = static_cast<uint32_t>(next_prime(t->capacity));
    // The indexes hold entry numbers and reach the keys through t on each callback, so the key
    // arrays may be reallocated but t itself must stay at its address.
    int rc = hash_table_create(env, key, INDEX_FIRST_CAPACITY, buckets, t, product_key_hash,
                               product_key_differs);
    if (rc == 0)
        rc = hash_table_create(env, pair, INDEX_FIRST_CAPACITY, buckets, t, product_pair_hash,
                               product_pair_differs);
    // This choice of index by kind must match the one in product_table_insert, or entries would be
    // lost to lookups after a growth.
    for (int32_t e = 0; rc == 0 && e < t->count; e++)
        rc = hash_table_insert(env, t->kinds[e] == PRODUCT_KIND_DEFINED ? *key : *pair, e);
    if (rc != 0) {
        hash_table_free(env, key);
        hash_table_free(env, pair);
    }
    return rc;
}

// Room for one more entry: the capacity doubles (at least count + 1) and
// both indexes are rebuilt; the old indexes go only once the new ones stand.
int table_grow(Env *env, ProductVarTable *t) {
    // A full table of 100 entries grows to 200. A doubled size above the limit is reported as out
    // of memory before anything is changed.
    const int64_t grown = std::max<int64_t>(2 * int64_t(t->capacity), int64_t(t->count) + 1);
    if (grown > TABLE_MAX_ENTRIES) return ERR_OUT_OF_MEMORY;
    KSM_TRY(t->pairs.reserve(env, grown + 1));
    KSM_TRY(t->relations.reserve(env, grown + 1));
    KSM_TRY(t->kinds.reserve(env, grown));
    KSM_TRY(t->variables.reserve(env, grown));
    const int32_t old_capacity = t->capacity;
    // Set before the rebuild because indexes_build takes its bucket count from it. If the rebuild
    // fails the old value returns, and the arrays are merely larger than needed.
    t->capacity = static_cast<int32_t>(grown);
    HashTable *key = nullptr, *pair = nullptr;
    const int rc = indexes_build(env, t, &key, &pair);
    if (rc != 0) {
        t->capacity = old_capacity;
        return rc;
    }
    hash_table_free(env, &t->key_index);
    hash_table_free(env, &t->pair_index);
    t->key_index = key;
    t->pair_index = pair;
    return 0;
}

// The probe slot receives the key a lookup seeks.
void probe_set(ProductVarTable *t, int32_t first, int32_t second, char relation) {
    // Slot count belongs to no entry, so writing it disturbs nothing stored. It exists even in a
    // full table because pairs and relations have one slot more than capacity.
    t->pairs[t->count] = ProductPair{first, second};
    t->relations[t->count] = relation;
}

// Bounds and type of a new product variable of x_a x_b.
void new_var_bounds(const ModelData *d, int32_t a, int32_t b, int32_t kind, double *lb, double *ub,
                    char *type) {
    double lo[2], hi[2];
    const char ta = d->lin.vtype[a], tb = d->lin.vtype[b];
    // The domain is used instead of the raw bounds because a semi-continuous factor with bounds
    // [2, 5] may also be 0, which makes its interval [0, 5].
    qreform_factor_domain(ta, d->lin.lb[a], d->lin.ub[a], &lo[0], &hi[0]);
    qreform_factor_domain(tb, d->lin.lb[b], d->lin.ub[b], &lo[1], &hi[1]);
    bool integral = model_type_integral(ta) && model_type_integral(tb);
    if (kind == PRODUCT_KIND_SHIFTED) {
        // With x in [2, 5] and y in [0, 1] the ranges are 3 and 1, so w lies in [0, 3]. The
        // infinity test comes before the multiplication, so an infinite range times a zero range
        // cannot yield NaN.
        const double ra = hi[0] - lo[0], rb = hi[1] - lo[1];
        *lb = 0.0;
        *ub = ra >= BOUND_INF || rb >= BOUND_INF ? BOUND_INF : std::min(ra * rb, BOUND_INF);
        // The shifted product is integral only when the shifts are.
        integral = integral && std::floor(lo[0]) == lo[0] && std::floor(lo[1]) == lo[1];
    } else {
        // A square names interval 0 for both factors. The distinction matters: for x in [-2, 3]
        // the square stays within [0, 9], while two separate factors with that range could reach
        // -6.
        const int32_t j = a == b ? 0 : 1;
        const double m = bilinear_min_activity(0, j, 1.0, lo, hi, BOUND_INF);
        // The maximum is obtained as the negated minimum of the negated product. For x in [-1, 2]
        // and y in [0, 3] the minima are -3 and -6, giving bounds [-3, 6].
        const double neg_max = bilinear_min_activity(0, j, -1.0, lo, hi, BOUND_INF);
        *lb = std::max(m, -BOUND_INF);
        *ub = std::min(-neg_max, BOUND_INF);
    }
    if (!integral)
        *type = 'C';
    else
        *type = *lb == 0.0 && *ub == 1.0 ? 'B' : 'I';
}

}  // namespace

int product_table_create(Env *env, Model *model, int64_t size_hint, ProductVarTable **out) {
    *out = nullptr;
    ProductVarTable *t = env_new<ProductVarTable>(env);
    if (t == nullptr) return ERR_OUT_OF_MEMORY;
    const int64_t cap = size_hint > TABLE_MIN_CAPACITY ? std::min(size_hint, TABLE_MAX_ENTRIES)
                                                       : TABLE_MIN_CAPACITY;
    t->capacity = static_cast<int32_t>(cap);
    // New variables are numbered from this count, which holds only while the product variables are
    // the only columns added to the model during the pass.
    t->base = model->data->num_vars;
    t->last = -1;
    int rc = 0;
    KSM_TRY_GOTO(t->pairs.reserve(env, cap + 1));
    KSM_TRY_GOTO(t->relations.reserve(env, cap + 1));
    KSM_TRY_GOTO(t->kinds.reserve(env, cap));
    KSM_TRY_GOTO(t->variables.reserve(env, cap));
    KSM_TRY_GOTO(indexes_build(env, t, &t->key_index, &t->pair_index));
    *out = t;
    return 0;
cleanup:
    product_table_free(env, &t);
    return rc;
}

void product_table_free(Env *env, ProductVarTable **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    ProductVarTable *t = *handle;
    hash_table_free(env, &t->key_index);
    hash_table_free(env, &t->pair_index);
    env_delete(env, *handle);
}

int product_table_insert(Env *env, ProductVarTable *t, int32_t first, int32_t second, char relation,
                         int32_t kind, int32_t variable) {
    // Duplicates are not checked here; both callers in this file search first.
    if (t->count >= t->capacity) KSM_TRY(table_grow(env, t));
    const int32_t e = t->count;
    t->pairs[e] = ProductPair{first, second};
    t->relations[e] = relation;
    t->kinds[e] = kind;
    t->variables[e] = variable;
    // The hash callback reads pairs and relations at e, so the entry is written before it is
    // filed. The count rises only afterwards, so after a failure slot e is simply the probe slot
    // again.
    KSM_TRY(hash_table_insert(env, kind == PRODUCT_KIND_DEFINED ? t->key_index : t->pair_index, e));
    t->count = e + 1;
    return 0;
}

int product_table_register_definition(Env *env, ProductVarTable *t, int32_t nlin,
                                      const int32_t *lind, const double *lval, int32_t a, int32_t b,
                                      double q, char sense, double rhs) {
    if (nlin != 1 || std::fabs(rhs) > 1e-10 || std::fabs(q) < 0.001 ||
        std::fabs(lval[0] + q) > 1e-10)
        return 0;
    // q (x_a x_b - w) sense 0: for q > 0 the row bounds the product by w
    // from the other side.
    char relation = sense;
    // For 2 x_a x_b - 2 w <= 0 the row says w >= x_a x_b, hence '>'. With q = -1 the row -x_a x_b
    // + w <= 0 says w <= x_a x_b, and the sense already is the relation.
    if (q > 0.0 && sense == '<') relation = '>';
    if (q > 0.0 && sense == '>') relation = '<';
    const int32_t first = std::min(a, b), second = std::max(a, b);
    probe_set(t, first, second, relation);
    if (hash_table_find(t->key_index, t->count, nullptr) != HASH_NOT_FOUND) return 0;
    // An equality definition already implies either inequality, so a one-sided row adds nothing
    // beside it. The reverse does not hold: an '=' row is registered even when a '<' or '>' entry
    // exists.
    if (relation != '=') {
        probe_set(t, first, second, '=');
        if (hash_table_find(t->key_index, t->count, nullptr) != HASH_NOT_FOUND) return 0;
    }
    return product_table_insert(env, t, first, second, relation, PRODUCT_KIND_DEFINED, lind[0]);
}

int product_var_get(Env *env, Model *model, ProductVarTable *t, int32_t a, int32_t b, char relation,
                    int32_t kind, double obj_coef, int32_t *variable) {
    if (variable != nullptr) *variable = -1;
    // Set before the lookup, so requests answered by an existing entry count as well.
    if (a != b || relation != '>') t->mixed = 1;
    const int32_t first = std::min(a, b), second = std::max(a, b);
    probe_set(t, first, second, relation);
    int32_t found = HASH_NOT_FOUND;
    // Only equality requests search the registered definitions, and they match only those with
    // relation '='. Every request then falls back to the pass's own variables, whose index ignores
    // the relation.
    if (relation == '=') found = hash_table_find(t->key_index, t->count, nullptr);
    if (found == HASH_NOT_FOUND) found = hash_table_find(t->pair_index, t->count, nullptr);
    if (found != HASH_NOT_FOUND) {
        // On a hit, kind and obj_coef are not used: the entry keeps the kind of its first request,
        // and the caller can learn it through product_var_shifted.
        t->last = found;
        // A '<' entry met by a '>' request must now hold from both sides. Changing the relation in
        // place is possible because a differing entry can only come from pair_index, whose hash
        // does not include it.
        if (t->relations[found] != relation) t->relations[found] = '=';
        if (variable != nullptr) *variable = t->variables[found];
        return 0;
    }

    // The number follows added, not count, because registered definitions take entries without
    // adding a variable. With base 10, two definitions and one added variable, the next index is
    // 11.
    const int32_t w = t->base + t->added;
    KSM_TRY(product_table_insert(env, t, first, second, relation, kind, w));
    t->last = t->count - 1;
    double lb, ub;
    char type;
    new_var_bounds(model->data, a, b, kind, &lb, &ub, &type);
    // With a model sense of -1, a coefficient of 3 is added as -3.
    const double obj = obj_coef * model->data->model_sense;
    KSM_TRY(KSMaddvars(model, 1, 0, nullptr, nullptr, nullptr, &obj, &lb, &ub, &type, nullptr));
    // Counted only once the add has succeeded, since the next variable's index depends on it.
    t->added++;
    if (variable != nullptr) *variable = w;
    return 0;
}

int product_table_mixed(const ProductVarTable *table) { return table->mixed; }

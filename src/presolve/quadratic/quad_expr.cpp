// Quadratic expressions assembled term by term (quad_expr.h).  Each kind
// of term is indexed by a hash table over its own arrays, whose buckets
// grow with the number of terms so that chains stay short.
#include "presolve/quadratic/quad_expr.h"

#include <algorithm>
#include <new>

#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"

// Keeps the terms of a quadratic expression in parallel arrays and finds them again through a hash
// over term indices. Both add functions end in terms_add, which looks a key up by probe and either
// sums into the stored coefficient or appends an entry and enters its index in the hash. The hash
// is given only indices: its callbacks read the keys from the arrays through the QuadExprTerms
// pointer passed at creation, so a QuadExpr must keep its address while its tables live. Terms are
// not removed, so a position stays valid until the expression is freed.
struct QuadExprKey {
    int32_t i;
    int32_t j;  // -1 for a linear term
};

// One kind of term: keys and coefficients in insertion order, and the
// hash over them.
struct QuadExprTerms {
    EnvArray<int32_t> first;
    EnvArray<int32_t> second;  // unused for linear terms
    EnvArray<double> coef;
    // Also the index the next new term gets; entries at or past it do not belong to the
    // expression.
    int32_t count;
    HashTable *hash;
    bool pairs;
};

struct QuadExpr {
    double constant;
    QuadExprTerms lin;
    QuadExprTerms bil;
};

namespace {

// (3, 7) and (7, 3) are different keys here, so a pair must be put in one order before it is
// looked up. The casts through uint32_t turn a j of -1 into 0xFFFFFFFF instead of spreading its
// sign over 64 bits.
uint32_t key_hash(QuadExprKey k) {
    uint64_t h = uint64_t(uint32_t(k.i)) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(uint32_t(k.j)) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    return uint32_t(h ^ (h >> 32));
}

QuadExprKey stored_key(const QuadExprTerms *t, int32_t index) {
    return {t->first[index], t->pairs ? t->second[index] : -1};
}

// The stored terms hash by their key; a probe (index -1) by the key it
// points to.
int32_t terms_hash(void *owner, int32_t index, const void *probe) {
    const QuadExprTerms *t = static_cast<const QuadExprTerms *>(owner);
    const QuadExprKey k = index < 0 ? *static_cast<const QuadExprKey *>(probe) : stored_key(t, index);
    // The mask clears the top bit, so the conversion to int32_t cannot give a negative hash.
    return int32_t(key_hash(k) & 0x7fffffffu);
}

// Returns 0 when the keys are equal, as a comparison does, not 1.
int32_t terms_differ(void *owner, int32_t stored, int32_t, const void *probe) {
    const QuadExprTerms *t = static_cast<const QuadExprTerms *>(owner);
    const QuadExprKey a = stored_key(t, stored);
    const QuadExprKey *b = static_cast<const QuadExprKey *>(probe);
    return a.i != b->i || a.j != b->j;
}

int terms_init(Env *env, QuadExprTerms *t, int32_t room, bool pairs) {
    t->pairs = pairs;
    t->count = 0;
    KSM_TRY(t->first.reserve(env, room));
    if (pairs) KSM_TRY(t->second.reserve(env, room));
    KSM_TRY(t->coef.reserve(env, room));
    return hash_table_create(env, &t->hash, room, uint32_t(next_prime(room)), t, terms_hash,
                             terms_differ);
}

// A table whose terms outnumber its buckets twice is built again with
// buckets for twice the terms.
int terms_rehash(Env *env, QuadExprTerms *t) {
    // With 131 buckets the rebuild comes at 262 terms. Above 2^29 terms the table is left as it
    // is, which keeps 2 * count within int32_t.
    if (uint64_t(t->count) < 2ull * t->hash->bucket_count || t->count > (1 << 29)) return 0;
    HashTable *fresh = nullptr;
    KSM_TRY(hash_table_create(env, &fresh, 2 * t->count, uint32_t(next_prime(2 * t->count)), t,
                              terms_hash, terms_differ));
    for (int32_t k = 0; k < t->count; k++) {
        const int rc = hash_table_insert(env, fresh, k);
        if (rc != 0) {
            // The old table is still in t->hash, so after a failure the stored terms can still be
            // found.
            hash_table_free(env, &fresh);
            return rc;
        }
    }
    hash_table_free(env, &t->hash);
    t->hash = fresh;
    return 0;
}

int terms_add(Env *env, QuadExprTerms *t, QuadExprKey key, double coefficient) {
    const int32_t at = hash_table_find(t->hash, -1, &key);
    if (at != HASH_NOT_FOUND) {
        // A sum that cancels keeps its entry: adding 2 and then -2 leaves a term with coefficient
        // 0 that still counts.
        t->coef[at] += coefficient;
        return 0;
    }
    if (t->count == INT32_MAX) return ERR_OUT_OF_MEMORY;
    const int64_t need = int64_t(t->count) + 1;
    KSM_TRY(t->first.grow(env, need));
    if (t->pairs) KSM_TRY(t->second.grow(env, need));
    KSM_TRY(t->coef.grow(env, need));
    // The key must be in the arrays before the insert, because terms_hash reads it back from there
    // by index. The count rises only after the insert succeeds, so a failure leaves the new entry
    // outside the expression.
    t->first[t->count] = key.i;
    if (t->pairs) t->second[t->count] = key.j;
    t->coef[t->count] = coefficient;
    KSM_TRY(hash_table_insert(env, t->hash, t->count));
    t->count++;
    return terms_rehash(env, t);
}

}  // namespace

int quad_expr_create(Env *env, QuadExpr **out, int32_t hint) {
    *out = nullptr;
    QuadExpr *e = static_cast<QuadExpr *>(env_calloc(env, 1, sizeof(QuadExpr)));
    if (e == nullptr) return ERR_OUT_OF_MEMORY;
    // The memory is raw, so the array members need their constructors run; the value
    // initialization also leaves both hash pointers null for a release after a partial init.
    new (e) QuadExpr{};
    const int32_t room = std::max(hint, 128);
    auto init = [&]() -> int {
        KSM_TRY(terms_init(env, &e->lin, room, false));
        return terms_init(env, &e->bil, room, true);
    };
    const int rc = init();
    if (rc != 0) {
        quad_expr_free(env, &e);
        return rc;
    }
    *out = e;
    return 0;
}

void quad_expr_free(Env *env, QuadExpr **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    QuadExpr *e = *handle;
    hash_table_free(env, &e->lin.hash);
    hash_table_free(env, &e->bil.hash);
    // env_free only takes back the block, so the destructor of the array members has to be called
    // by hand first.
    e->~QuadExpr();
    env_free(env, e);
    *handle = nullptr;
}

int quad_expr_add_linear(Env *env, QuadExpr *e, int32_t var, double coefficient) {
    return terms_add(env, &e->lin, {var, -1}, coefficient);
}

int quad_expr_add_bilinear(Env *env, QuadExpr *e, int32_t i, int32_t j, double coefficient) {
    // Sorting the pair makes (7, 3) and (3, 7) one term: coefficients 2 and 1.5 added under both
    // orders give 3.5 at (3, 7).
    return terms_add(env, &e->bil, {std::min(i, j), std::max(i, j)}, coefficient);
}

void quad_expr_set_constant(QuadExpr *e, double value) { e->constant = value; }
double quad_expr_constant(const QuadExpr *e) { return e->constant; }
int32_t quad_expr_num_linear(const QuadExpr *e) { return e->lin.count; }
int32_t quad_expr_num_bilinear(const QuadExpr *e) { return e->bil.count; }

void quad_expr_linear_term(const QuadExpr *e, int32_t position, int32_t *var, double *coefficient) {
    *var = e->lin.first[position];
    *coefficient = e->lin.coef[position];
}

void quad_expr_bilinear_term(const QuadExpr *e, int32_t position, int32_t *i, int32_t *j,
                             double *coefficient) {
    *i = e->bil.first[position];
    *j = e->bil.second[position];
    *coefficient = e->bil.coef[position];
}

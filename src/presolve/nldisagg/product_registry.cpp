// The product registry of the disaggregation and the resolution of its
// n-ary terms into product equalities (product_registry.h).
#include "presolve/nldisagg/product_registry.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/add_items.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Smallest starting capacity of the registry and of the score table, so a requested size of 0
// still gives room for 128 entries.
constexpr int32_t REGISTRY_MIN_CAPACITY = 128;
constexpr int32_t INDEX_FIRST_ENTRIES = 1024;
constexpr int64_t TERM_CAPACITY_LIMIT = 2000000000;
constexpr int64_t PAIR_COUNT_LIMIT = 1999999999;
// The scored pairing's limits on the terms and pool entries.
constexpr int32_t SCORED_MAX_TERMS = 100000;
constexpr int32_t SCORED_MAX_POOL = 1000000;
// A proposal no registration counts as new.
constexpr int32_t NEVER_NEW = INT32_MAX;

// ---- Hashes and equality ----

int32_t term_hash(void *owner, int32_t slot, const void *) {
    // The hash depends on the order of the factors, so a term is found again only because
    // product_table_add_product sorts them before the lookup. Factors (2, 5) give 3 after the
    // first step and 31 * 3 + 6 = 99 after the second. The arithmetic is unsigned so that long
    // terms wrap around instead of overflowing a signed integer.
    const ProductTable *t = static_cast<const ProductTable *>(owner);
    const int32_t *f = t->pool.data() + t->term_start[slot];
    uint32_t h = 0;
    for (int32_t k = 0; k < t->term_len[slot]; k++) h = 31u * h + static_cast<uint32_t>(f[k]) + 1u;
    return static_cast<int32_t>(h);
}

int32_t term_differs(void *owner, int32_t stored, int32_t probe, const void *) {
    // Both arguments are slots of the table: the probe is a term already written into the slot
    // behind the last registered one. Zero means equal, and the lengths are compared first so that
    // the loop stays inside both factor lists.
    const ProductTable *t = static_cast<const ProductTable *>(owner);
    const int32_t n = t->term_len[stored];
    if (n != t->term_len[probe]) return 1;
    const int32_t *a = t->pool.data() + t->term_start[stored];
    const int32_t *b = t->pool.data() + t->term_start[probe];
    for (int32_t k = 0; k < n; k++)
        if (a[k] != b[k]) return 1;
    return 0;
}

int32_t pair_key_hash(int32_t a, int32_t b) {
    // Callers pass the smaller column first, which makes (x, y) and (y, x) one key. The pair (2,
    // 5) hashes to 65535 * 2 + 5 = 131075, and larger columns wrap modulo 2^32.
    return static_cast<int32_t>(65535u * static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t pair_hash(void *owner, int32_t slot, const void *) {
    const ProductTable *t = static_cast<const ProductTable *>(owner);
    return pair_key_hash(t->pair_small[slot], t->pair_large[slot]);
}

int32_t pair_differs(void *owner, int32_t stored, int32_t probe, const void *) {
    const ProductTable *t = static_cast<const ProductTable *>(owner);
    return t->pair_small[stored] != t->pair_small[probe] ||
           t->pair_large[stored] != t->pair_large[probe];
}

int32_t score_hash(void *owner, int32_t slot, const void *) {
    const PairScoreTable *t = static_cast<const PairScoreTable *>(owner);
    return pair_key_hash(t->small[slot], t->large[slot]);
}

int32_t score_differs(void *owner, int32_t stored, int32_t probe, const void *) {
    const PairScoreTable *t = static_cast<const PairScoreTable *>(owner);
    return t->small[stored] != t->small[probe] || t->large[stored] != t->large[probe];
}

uint32_t buckets_for(int64_t capacity) {
    // The capacity can approach 2000000000, so it is cut to half the int32_t range first; that
    // leaves room for the next prime above it to be an int32_t as well.
    return static_cast<uint32_t>(
        next_prime(static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX / 2))));
}

// A new index over the first `count` slots of owner; *out is replaced only
// on success.
int index_build(Env *env, HashTable **out, int64_t capacity, void *owner, HashFn hash,
                EqualFn equal, int32_t count) {
    HashTable *index = nullptr;
    // The index stores slot numbers only and reads the keys through the owner, so the owner's
    // arrays must already hold the first count slots. The bucket count is fixed here, which is why
    // a growing table builds a new index instead of enlarging the old one.
    KSM_TRY(hash_table_create(env, &index, std::max(INDEX_FIRST_ENTRIES, count + 1),
                              buckets_for(capacity), owner, hash, equal));
    for (int32_t k = 0; k < count; k++) {
        const int rc = hash_table_insert(env, index, k);
        if (rc != 0) {
            hash_table_free(env, &index);
            return rc;
        }
    }
    hash_table_free(env, out);
    *out = index;
    return 0;
}

// ---- Capacities ----

int terms_reserve(Env *env, ProductTable *t, int64_t capacity) {
    KSM_TRY(t->pool.reserve(env, capacity));
    // The per-term arrays get one entry more than the capacity because the slot behind the last
    // term serves as the probe of a lookup. The alias arrays need no such slot: finish_terms drops
    // a term once and records at most one alias for it.
    KSM_TRY(t->term_start.reserve(env, capacity + 1));
    KSM_TRY(t->term_len.reserve(env, capacity + 1));
    KSM_TRY(t->term_col.reserve(env, capacity + 1));
    KSM_TRY(t->term_consumed.reserve(env, capacity + 1));
    KSM_TRY(t->alias_product.reserve(env, capacity));
    KSM_TRY(t->alias_other.reserve(env, capacity));
    return 0;
}

int pairs_reserve(Env *env, ProductTable *t, int64_t capacity) {
    // The extra entry is the probe slot at index num_pairs. It must exist even when the table is
    // full, since pair_lookup writes its key there without growing anything.
    KSM_TRY(t->pair_small.reserve(env, capacity + 1));
    KSM_TRY(t->pair_large.reserve(env, capacity + 1));
    KSM_TRY(t->pair_col.reserve(env, capacity + 1));
    return 0;
}

// Room for `more` further pool entries.
int terms_grow(Env *env, ProductTable *t, int32_t more) {
    // The capacity counts pool entries and also bounds the number of terms, since a stored term
    // takes at least three of them. With capacity 128, 120 entries used and 10 more wanted, the
    // new capacity is max(192, 130) = 192.
    if (int64_t(t->pool_used) + more < t->term_capacity) return 0;
    const int64_t grown =
        std::max<int64_t>(int64_t(1.5 * t->term_capacity), int64_t(t->pool_used) + more);
    if (grown >= TERM_CAPACITY_LIMIT) return ERR_OUT_OF_MEMORY;
    KSM_TRY(terms_reserve(env, t, grown));
    t->term_capacity = static_cast<int32_t>(grown);
    return index_build(env, &t->term_index, grown, t, term_hash, term_differs, t->num_terms);
}

int32_t pair_lookup(const ProductTable *t, int32_t x, int32_t y) {
    // The lookup writes its key into the free slot behind the last pair, hence the const_cast; the
    // registered pairs stay as they are. The order of x and y does not matter, and -1 means the
    // pair is not registered.
    ProductTable *m = const_cast<ProductTable *>(t);
    m->pair_small[t->num_pairs] = std::min(x, y);
    m->pair_large[t->num_pairs] = std::max(x, y);
    const int32_t found = hash_table_find(t->pair_index, t->num_pairs, nullptr);
    return found == HASH_NOT_FOUND ? -1 : t->pair_col[found];
}

int alias_add(ProductTable *t, int32_t product, int32_t other) {
    if (t->num_aliases >= t->term_capacity) return ERR_OUT_OF_MEMORY;
    t->alias_product[t->num_aliases] = product;
    t->alias_other[t->num_aliases] = other;
    t->num_aliases++;
    return 0;
}

// ---- Resolution ----

// The working state of product_table_emit.
struct Emit {
    Env *env;
    ProductTable *t;
    int32_t next;  // the index of the next product column made here
    WorkCounter *work;
};

int terms_too_large(Env *env) {
    set_env_error(env, ERR_NUMERIC, 0, "Internal Error: n-ary product terms too large");
    return ERR_NUMERIC;
}

int32_t *term_factors(ProductTable *t, int32_t k) { return t->pool.data() + t->term_start[k]; }

// Claims every disjoint occurrence of (x, y) among the unconsumed factors
// of every term; *claimed tells whether any term claimed it.
void claim_pair(Emit *E, int32_t x, int32_t y, bool *claimed) {
    // Each term keeps its claimed pairs in front: positions 0 to 2 * term_consumed - 1 hold them
    // side by side, and only the factors behind are searched. Claiming (3, 7) in (3, 7, 3, 7, 3)
    // marks two pairs and leaves the last 3 free. The claims stay marks until substitute_pairs
    // replaces them.
    ProductTable *t = E->t;
    *claimed = false;
    for (int32_t k = 0; k < t->num_terms; k++) {
        const int32_t len = t->term_len[k];
        if (len < 2) continue;
        int32_t *f = term_factors(t, k);
        int32_t u = 2 * t->term_consumed[k];
        work_counter_charge(E->work, 3 + 0.5 * (len - u));
        while (u + 1 < len) {
            int32_t i = -1, j = -1;
            for (int32_t p = u; p < len && i < 0; p++)
                if (f[p] == x) i = p;
            if (i < 0) break;
            // The position i is excluded so that a square needs two separate occurrences of its
            // column; a single x must not be claimed as x * x.
            for (int32_t p = u; p < len && j < 0; p++)
                if (p != i && f[p] == y) j = p;
            if (j < 0) break;
            std::swap(f[u], f[i]);
            // If y stood at position u, the swap before has just moved it to i. For the pair (x,
            // y) in (y, x, z), i is 1 and j is 0; after the first swap y is at 1, and without this
            // correction the second swap would undo the first.
            if (j == u) j = i;
            std::swap(f[u + 1], f[j]);
            t->term_consumed[k]++;
            u += 2;
            *claimed = true;
        }
    }
}

// Writes the product column of every consumed pair into the pair's first
// position and the term's last factor into its second; *two counts the
// terms now of length 2.
void substitute_pairs(Emit *E, int32_t *two) {
    ProductTable *t = E->t;
    *two = 0;
    for (int32_t k = 0; k < t->num_terms; k++) {
        int32_t c = t->term_consumed[k];
        int32_t *f = term_factors(t, k);
        // The pairs are replaced from the last to the first, so the factor moved in from the end
        // is never half of a claimed pair still waiting. With (3, 7) registered as column 20, (3,
        // 7, 3, 7, 3) becomes (3, 7, 20, 3) and then (20, 3, 20).
        for (int32_t p = c - 1; p >= 0; p--) {
            // Every claimed pair must be registered by now, otherwise the lookup would put -1 into
            // the term as a column.
            f[2 * p] = pair_lookup(t, f[2 * p], f[2 * p + 1]);
            f[2 * p + 1] = f[t->term_len[k] - 1];
            t->term_len[k]--;
        }
        // The next round of claims starts again from the front of the term, where the new product
        // columns now stand and can be paired themselves.
        t->term_consumed[k] = 0;
        work_counter_charge(E->work, 4 + c);
        if (t->term_len[k] == 2) (*two)++;
    }
}

// Sorts the terms longest first and resolves the trailing terms of length
// 2 into pairs of their own product columns (or aliases), then drops them.
int finish_terms(Emit *E) {
    ProductTable *t = E->t;
    const int32_t n = t->num_terms;
    if (n == 0) return 0;
    EnvArray<int32_t> order, keys, scratch;
    KSM_TRY(order.reserve(E->env, n));
    KSM_TRY(keys.reserve(E->env, n));
    KSM_TRY(scratch.reserve(E->env, n));
    for (int32_t k = 0; k < n; k++) {
        order[k] = k;
        // Negated lengths make the ascending sort put the longest terms first, so the finished
        // ones gather at the end and can be cut off by lowering num_terms.
        keys[k] = -t->term_len[k];
    }
    // By length, then by slot (an in-place sort: no buffer outside the
    // environment's allocator).
    std::sort(order.data(), order.data() + n, [&](int32_t a, int32_t b) {
        return keys[a] < keys[b] || (keys[a] == keys[b] && a < b);
    });
    // Only the per-term fields move; the factors stay in the pool and are reached through
    // term_start. The slots change their meaning here without an update of term_index, so no
    // product may be registered through product_table_add_product once the resolution has begun.
    int32_t *fields[] = {t->term_start.data(), t->term_len.data(), t->term_col.data(),
                         t->term_consumed.data()};
    for (int32_t *field : fields) {
        for (int32_t k = 0; k < n; k++) scratch[k] = field[order[k]];
        for (int32_t k = 0; k < n; k++) field[k] = scratch[k];
    }
    work_counter_charge(E->work, 5.0 * n);
    int32_t kept = n;
    while (kept > 0 && t->term_len[kept - 1] <= 2) kept--;
    for (int32_t k = kept; k < n; k++) {
        const int32_t *f = term_factors(t, k);
        int32_t product = t->term_col[k];
        int32_t unused = 0;
        if (t->term_len[k] == 2) {
            // The term's own column is proposed for its last pair, which saves a new column. If
            // (4, 5, 6) has column 30 and (4, 5) became 31, the pair (6, 31) is registered with
            // column 30. NEVER_NEW keeps that existing column from being counted as one to add.
            KSM_TRY(product_table_add_pair(E->env, t, f[0], f[1], &product, NEVER_NEW, &unused));
        } else {
            product = f[0];  // a single factor left: the term is that column
        }
        // The pair was known under another column, or the term shrank to one factor: the term's
        // column is already used elsewhere, so it is tied to the found column by an equality row.
        if (product != t->term_col[k]) KSM_TRY(alias_add(t, product, t->term_col[k]));
    }
    t->num_terms = kept;
    return 0;
}

// Registers (x, y) with the next product column as proposal.
int register_new_pair(Emit *E, int32_t x, int32_t y) {
    // The column index advances only if the pair was really new. A pair that is already registered
    // keeps its column, and the proposed index stays free for the next one.
    int32_t product = E->next, fresh = 0;
    KSM_TRY(product_table_add_pair(E->env, E->t, x, y, &product, E->next, &fresh));
    E->next += fresh;
    return 0;
}

// Claims every pair registered so far in all terms once (the pairs with a
// mark already claimed are skipped); *any tells whether one was claimed.
int claim_known_pairs(Emit *E, EnvArray<uint8_t> *marked, bool *any) {
    ProductTable *t = E->t;
    *any = false;
    // The count is taken once, so the pass covers the pairs known at its start. Pairs that
    // finish_terms registers afterwards are tried by the next call, for which the marks array
    // grows while earlier marks keep their meaning.
    const int32_t q = t->num_pairs;
    KSM_TRY(marked->reserve_zeroed(E->env, q + 1));
    for (int32_t p = 0; p < q && t->num_terms > 0; p++) {
        if ((*marked)[p]) continue;
        bool claimed = false;
        claim_pair(E, t->pair_small[p], t->pair_large[p], &claimed);
        if (claimed) {
            (*marked)[p] = 1;
            *any = true;
        }
        if ((p + 1) % 10000 == 0) KSM_TRY(check_limits(E->env, E->work));
    }
    return 0;
}

int substitute_and_finish(Emit *E) {
    int32_t two = 0;
    // The order matters: the lengths shrink only in the substitution, and finish_terms decides by
    // length which terms are done.
    substitute_pairs(E, &two);
    return finish_terms(E);
}

// The score of every factor pair of the remaining terms.
int score_pairs(Emit *E, PairScoreTable *S) {
    ProductTable *t = E->t;
    for (int32_t k = 0; k < t->num_terms; k++) {
        const int32_t len = t->term_len[k];
        const int32_t *f = term_factors(t, k);
        int32_t listed = 0;
        for (int32_t p = 0; p < len; p++) {
            if (f[p] >= S->col_count_size) return ERR_OUT_OF_MEMORY;
            // The first pass counts how often each column occurs in this term and lists the
            // distinct ones, so that the counters can be cleared afterwards without touching those
            // of all columns.
            if (S->col_count[f[p]]++ == 0) S->scratch[listed++] = f[p];
        }
        for (int32_t a = 0; a < len; a++) {
            for (int32_t b = a + 1; b < len; b++) {
                const int32_t x = f[a], y = f[b];
                // The weight makes a term contribute the number of disjoint occurrences it offers,
                // not the number of position pairs. In (x, x, y) the pair (x, y) occurs twice with
                // d = 2 and adds 1, and (x, x) occurs once with d = 1 and adds 1. In general a
                // mixed pair adds the smaller of the two counts, a square half its count.
                const double d =
                    x == y ? S->col_count[x] - 1 : std::max(S->col_count[x], S->col_count[y]);
                if (S->count >= S->capacity) {
                    const int64_t grown =
                        std::min<int64_t>(PAIR_COUNT_LIMIT, int64_t(1.5 * S->capacity) + 1);
                    if (grown <= S->capacity) return ERR_OUT_OF_MEMORY;
                    KSM_TRY(S->small.reserve(E->env, grown + 1));
                    KSM_TRY(S->large.reserve(E->env, grown + 1));
                    KSM_TRY(S->score.reserve(E->env, grown + 1));
                    S->capacity = static_cast<int32_t>(grown);
                    KSM_TRY(index_build(E->env, &S->index, grown, S, score_hash, score_differs,
                                        S->count));
                }
                // The key goes into the first free slot, which is both the probe of the lookup
                // and, if the pair is new, its final place. If it is found, count stays and the
                // next pair overwrites the slot.
                S->small[S->count] = std::min(x, y);
                S->large[S->count] = std::max(x, y);
                const int32_t found = hash_table_find(S->index, S->count, nullptr);
                if (found != HASH_NOT_FOUND) {
                    S->score[found] += 1.0 / d;
                } else {
                    S->score[S->count] = 1.0 / d;
                    KSM_TRY(hash_table_insert(E->env, S->index, S->count));
                    S->count++;
                }
                work_counter_charge(E->work, 2);
            }
        }
        // The counters must be zero again before the next term, because a column is listed only
        // when its counter rises from 0.
        for (int32_t p = 0; p < listed; p++) S->col_count[S->scratch[p]] = 0;
    }
    // The small bonus puts a square ahead of a mixed pair with the same score: in (x, x, y) the
    // square ends at 1.1 against 1.0.
    for (int32_t p = 0; p < S->count; p++)
        if (S->small[p] == S->large[p]) S->score[p] += 0.1;
    return 0;
}

int scored_pairing(Emit *E) {
    ProductTable *t = E->t;
    EnvArray<uint8_t> marked;
    // Pairs that already have a column are used up first, since they cost no new one. The
    // substitution can bring two known factors together again, hence several passes; a pass that
    // claims nothing ends the phase early.
    for (int32_t pass = 0; pass < 10 && t->num_pairs > 0 && t->num_terms > 0; pass++) {
        bool any = false;
        KSM_TRY(claim_known_pairs(E, &marked, &any));
        if (!any) break;
        KSM_TRY(substitute_and_finish(E));
        KSM_TRY(check_limits(E->env, E->work));
    }
    if (t->num_terms == 0) return 0;
    PairScoreTable *S = nullptr;
    int rc = 0;
    EnvArray<int32_t> order;
    EnvArray<double> keys;
    const int64_t passes = int64_t(t->pool_used) + 1;
    // The counters must cover every column index that can still arise. A new column is made only
    // after a claim, and each claim shortens a term by one factor, so fewer than pool_used columns
    // can follow E->next.
    KSM_TRY_GOTO(pair_score_table_create(E->env, &S, REGISTRY_MIN_CAPACITY, E->next + t->pool_used,
                                         t->pool_used));
    for (int64_t pass = 0; pass < passes && t->num_terms > 0; pass++) {
        KSM_TRY_GOTO(score_pairs(E, S));
        KSM_TRY_GOTO(order.reserve(E->env, S->count + 1));
        KSM_TRY_GOTO(keys.reserve(E->env, S->count + 1));
        for (int32_t p = 0; p < S->count; p++) {
            order[p] = p;
            keys[p] = S->score[p];
        }
        // Greedy choice: the pair with the highest score claims its factors first, and lower pairs
        // get only what is left. The scores are not updated during the pass, but computed afresh
        // after the substitution.
        sort_dbl_desc_int(S->count, keys.data(), order.data());
        for (int32_t r = 0; r < S->count; r++) {
            const int32_t p = order[r];
            bool claimed = false;
            claim_pair(E, S->small[p], S->large[p], &claimed);
            // Only pairs that some term really claimed are registered, so a candidate whose
            // factors were taken by better pairs creates no column. This must happen before the
            // substitution, which looks the column up.
            if (claimed) KSM_TRY_GOTO(register_new_pair(E, S->small[p], S->large[p]));
            if ((r + 1) % 1000 == 0) KSM_TRY_GOTO(check_limits(E->env, E->work));
        }
        KSM_TRY_GOTO(substitute_and_finish(E));
        // The substituted terms contain other columns, so scores of this pass must not be added to
        // those of the next.
        pair_score_table_reset(S);
        KSM_TRY_GOTO(check_limits(E->env, E->work));
    }
    // Every pass claims at least one pair and so shortens a term; a term
    // left over is an internal fault.
    if (t->num_terms > 0) rc = terms_too_large(E->env);
cleanup:
    pair_score_table_free(E->env, &S);
    return rc;
}

int simple_pairing(Emit *E) {
    ProductTable *t = E->t;
    EnvArray<uint8_t> marked;
    bool any = false;
    KSM_TRY(claim_known_pairs(E, &marked, &any));
    KSM_TRY(substitute_and_finish(E));
    for (int32_t pass = 0; t->num_terms > 0; pass++) {
        // A pass takes a term from w to w - w / 2 factors. Stored terms have at most 20, which go
        // to 10, 5, 3 and 2, so four passes are enough and the limit of ten is not reached in
        // regular operation.
        if (pass >= 10) return terms_too_large(E->env);
        for (int32_t k = 0; k < t->num_terms; k++) {
            int32_t *f = term_factors(t, k);
            const int32_t w = t->term_len[k];
            // The factors are paired in place while unused ones are drawn in from the end. For (a,
            // b, c, d, e), the first step makes P = a * b and moves e beside it, the second makes
            // Q = e * c and moves d down. The first three entries are then (P, Q, d), which
            // matches the new length 5 - 2.
            for (int32_t j = 0; j < w / 2; j++) {
                int32_t product = E->next, fresh = 0;
                KSM_TRY(
                    product_table_add_pair(E->env, t, f[j], f[j + 1], &product, E->next, &fresh));
                E->next += fresh;
                f[j] = product;
                f[j + 1] = f[w - 1 - j];
            }
            t->term_len[k] = w - w / 2;
            work_counter_charge(E->work, 3 + w);
            if ((k + 1) % 1000 == 0) KSM_TRY(check_limits(E->env, E->work));
        }
        KSM_TRY(finish_terms(E));
    }
    return 0;
}

// Adds the product columns made here, one product equality per pair and
// one row per alias, then applies the update.
int emit_to_model(Emit *E, Model *model, int32_t first_new) {
    ProductTable *t = E->t;
    // The columns made during the resolution were numbered from first_new without being added, so
    // first_new must be the index the model gives to its next column. They are added before the
    // constraints, which refer to them by these numbers.
    const int32_t fresh = E->next - first_new;
    if (fresh > 0) {
        EnvArray<double> lb;
        KSM_TRY(lb.reserve(E->env, fresh));
        for (int32_t k = 0; k < fresh; k++) lb[k] = -1e100;
        KSM_TRY(KSMaddvars(model, fresh, 0, nullptr, nullptr, nullptr, nullptr, lb.data(), nullptr,
                           nullptr, nullptr));
    }
    const double one = 1.0, minus_one = -1.0;
    for (int32_t p = 0; p < t->num_pairs; p++) {
        const int z = t->pair_col[p], x = t->pair_small[p], y = t->pair_large[p];
        // Each pair becomes z - x * y = 0; a square simply has x and y equal.
        KSM_TRY(KSMaddqconstr(model, 1, &z, &one, 1, &x, &y, &minus_one, '=', 0.0, nullptr));
        work_counter_charge(E->work, 3);
    }
    for (int32_t a = 0; a < t->num_aliases; a++) {
        const int64_t beg = 0;
        const int ind[2] = {t->alias_product[a], t->alias_other[a]};
        const double val[2] = {1.0, -1.0};
        const char sense = '=';
        const double rhs = 0.0;
        KSM_TRY(model_add_constrs(model, 1, 2, &beg, ind, val, &sense, nullptr, &rhs, nullptr));
        work_counter_charge(E->work, 4);
    }
    return model_update_apply(model);
}

}  // namespace

int product_table_create(Env *env, ProductTable **out, int64_t size) {
    *out = nullptr;
    ProductTable *t = env_new<ProductTable>(env);
    if (t == nullptr) return ERR_OUT_OF_MEMORY;
    const int64_t cap =
        std::min<int64_t>(std::max<int64_t>(REGISTRY_MIN_CAPACITY, size), TERM_CAPACITY_LIMIT - 1);
    int rc = 0;
    // The capacities are set before anything is reserved, so both kinds of storage start with the
    // same limit: a size of 0 gives 128, a size of 5000 gives 5000. *out stays null until
    // everything has succeeded, and a failure releases the partly built table.
    t->term_capacity = static_cast<int32_t>(cap);
    t->pair_capacity = static_cast<int32_t>(cap);
    KSM_TRY_GOTO(terms_reserve(env, t, cap));
    KSM_TRY_GOTO(pairs_reserve(env, t, cap));
    KSM_TRY_GOTO(index_build(env, &t->term_index, cap, t, term_hash, term_differs, 0));
    KSM_TRY_GOTO(index_build(env, &t->pair_index, cap, t, pair_hash, pair_differs, 0));
    *out = t;
    return 0;
cleanup:
    product_table_free(env, &t);
    return rc;
}

void product_table_free(Env *env, ProductTable **table) {
    if (table == nullptr || *table == nullptr) return;
    hash_table_free(env, &(*table)->term_index);
    hash_table_free(env, &(*table)->pair_index);
    env_delete(env, *table);
}

int product_table_add_pair(Env *env, ProductTable *t, int32_t x, int32_t y, int32_t *product,
                           int32_t first_new, int32_t *new_count) {
    // *product is both input and output: the caller proposes a column for x * y and gets back the
    // one that holds. If (3, 7) is registered with 12, a later call for (7, 3) that proposes 15
    // returns 12. The caller must compare the result with its proposal and tie the two columns if
    // they differ.
    if (t->num_pairs == t->pair_capacity) {
        if (t->num_pairs > PAIR_COUNT_LIMIT) return ERR_OUT_OF_MEMORY;
        const int64_t grown =
            std::min<int64_t>(TERM_CAPACITY_LIMIT, int64_t(1.5 * t->num_pairs) + 1);
        KSM_TRY(pairs_reserve(env, t, grown));
        t->pair_capacity = static_cast<int32_t>(grown);
        KSM_TRY(index_build(env, &t->pair_index, grown, t, pair_hash, pair_differs, t->num_pairs));
    }
    const int32_t slot = t->num_pairs;
    t->pair_small[slot] = std::min(x, y);
    t->pair_large[slot] = std::max(x, y);
    const int32_t found = hash_table_find(t->pair_index, slot, nullptr);
    if (found != HASH_NOT_FOUND) {
        *product = t->pair_col[found];
        return 0;
    }
    t->pair_col[slot] = *product;
    // The slot becomes a pair only when num_pairs is raised, after the insertion; if that fails,
    // the table still ends before it.
    KSM_TRY(hash_table_insert(env, t->pair_index, slot));
    t->num_pairs++;
    // A proposal below first_new is a column that exists already, such as a node's own column.
    // Only a new index obliges the caller to add a column, and a pair found above never does.
    if (*product >= first_new) (*new_count)++;
    return 0;
}

int product_table_add_product(Env *env, ProductTable *t, int32_t n, int32_t *factors,
                              int32_t *product, int32_t first_new, int32_t *new_count,
                              WorkCounter *work) {
    if (n < 2) return ERR_INVALID_ARGUMENT;
    if (n == 2) {
        KSM_TRY(
            product_table_add_pair(env, t, factors[0], factors[1], product, first_new, new_count));
        if (t->num_pairs % 10000 == 0) KSM_TRY(check_limits(env, work));
        return 0;
    }
    KSM_TRY(terms_grow(env, t, n));
    if (n <= 20) {
        // The sort works on the caller's array, whose order is therefore lost. It makes x * y * z
        // and z * x * y the same term.
        sort_int_asc(n, factors);
        const int32_t slot = t->num_terms;
        // The term is written behind the used part of the pool as a probe. If it is already known,
        // neither pool_used nor num_terms moves and the next term overwrites it.
        int32_t *dest = t->pool.data() + t->pool_used;
        for (int32_t k = 0; k < n; k++) dest[k] = factors[k];
        work_counter_charge(work, n);
        t->term_start[slot] = t->pool_used;
        t->term_len[slot] = n;
        const int32_t found = hash_table_find(t->term_index, slot, nullptr);
        if (found != HASH_NOT_FOUND) {
            *product = t->term_col[found];
            return 0;
        }
        t->term_col[slot] = *product;
        t->term_consumed[slot] = 0;
        KSM_TRY(hash_table_insert(env, t->term_index, slot));
        t->num_terms++;
        t->pool_used += n;
        if (*product >= first_new) (*new_count)++;
        return 0;
    }
    // Long products: g groups of s consecutive factors, the last taking the
    // rest; a rest of one factor or none borrows one from the group before.
    const int32_t g = static_cast<int32_t>(std::ceil(0.05 * n));
    // Rounding up keeps every group at 20 factors or fewer. For n = 21 there are 2 groups of 11
    // and 10. For n = 401 there are 21 groups of 20, the last with a single factor; it borrows
    // one, which leaves 19 and 2, because a product needs at least two factors.
    const int32_t s = (n + g - 1) / g;
    EnvArray<int32_t> sizes, columns;
    KSM_TRY(sizes.reserve(env, g));
    KSM_TRY(columns.reserve(env, g));
    for (int32_t k = 0; k < g; k++) sizes[k] = s;
    sizes[g - 1] = n - (g - 1) * s;
    if (sizes[g - 1] <= 1) {
        sizes[g - 2]--;
        sizes[g - 1]++;
    }
    int32_t at = 0;
    for (int32_t k = 0; k < g; k++) {
        // The next unused index is first_new plus the columns counted so far, so *new_count has to
        // be in step with first_new when the call is made. A group that is already registered
        // returns its old column and uses up no index.
        int32_t column = first_new + *new_count;
        KSM_TRY(product_table_add_product(env, t, sizes[k], factors + at, &column, first_new,
                                          new_count, work));
        columns[k] = column;
        at += sizes[k];
    }
    // The product of the group columns is registered in the same way and is split again if there
    // are more than 20: 21 groups become 11 and 10. The caller's proposal is not used for a long
    // product but overwritten, so a caller that wanted a particular column must link it to the
    // result.
    int32_t column = first_new + *new_count;
    KSM_TRY(
        product_table_add_product(env, t, g, columns.data(), &column, first_new, new_count, work));
    *product = column;
    return 0;
}

int product_table_emit(Model *model, ProductTable *t, int32_t first_new, WorkCounter *work) {
    // An empty registry leaves the model untouched and does not apply pending updates either; in
    // the other case emit_to_model ends with the update.
    if (t->num_terms == 0 && t->num_pairs == 0) return 0;
    Env *env = model->env;
    Emit E{env, t, first_new, work};
    // The n-ary terms are broken down first, because only pairs and aliases can be written to the
    // model. The scored variant looks at every pair of factors of every term and is therefore kept
    // to registries within both limits; larger ones, or a nonzero parameter, take the simple
    // pairing.
    if (t->num_terms > 0) {
        if (env->pv.KEST_PAR_PRODDISAGSIMPLE == 0 && t->num_terms <= SCORED_MAX_TERMS &&
            t->pool_used <= SCORED_MAX_POOL)
            KSM_TRY(scored_pairing(&E));
        else
            KSM_TRY(simple_pairing(&E));
    }
    return emit_to_model(&E, model, first_new);
}

int pair_score_table_create(Env *env, PairScoreTable **out, int32_t capacity,
                            int32_t first_col_count, int32_t scratch_size) {
    *out = nullptr;
    PairScoreTable *S = env_new<PairScoreTable>(env);
    if (S == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    S->capacity = std::max(REGISTRY_MIN_CAPACITY, capacity);
    S->col_count_size = std::max(1, first_col_count);
    S->scratch_size = std::max(1, scratch_size);
    KSM_TRY_GOTO(S->small.reserve(env, S->capacity + 1));
    KSM_TRY_GOTO(S->large.reserve(env, S->capacity + 1));
    KSM_TRY_GOTO(S->score.reserve(env, S->capacity + 1));
    // The counters must start at zero, since score_pairs recognises the first occurrence of a
    // column by its zero counter.
    KSM_TRY_GOTO(S->col_count.reserve_zeroed(env, S->col_count_size));
    KSM_TRY_GOTO(S->scratch.reserve(env, S->scratch_size));
    KSM_TRY_GOTO(index_build(env, &S->index, S->capacity, S, score_hash, score_differs, 0));
    *out = S;
    return 0;
cleanup:
    pair_score_table_free(env, &S);
    return rc;
}

void pair_score_table_free(Env *env, PairScoreTable **table) {
    if (table == nullptr || *table == nullptr) return;
    hash_table_free(env, &(*table)->index);
    env_delete(env, *table);
}

void pair_score_table_reset(PairScoreTable *S) {
    // Arrays and buckets are kept for the next scoring pass. Setting the count to 0 and every
    // bucket head to -1 is enough to forget the old pairs, whose slots are then overwritten.
    S->count = 0;
    HashTable *h = S->index;
    if (h == nullptr) return;
    h->count = 0;
    for (uint32_t b = 0; b < h->bucket_count; b++) h->heads[b] = -1;
}

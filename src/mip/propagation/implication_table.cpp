// The implication store: creation and release, adding implications with
// their key index and two chains, sorting the pending entries into the
// bound chains, compacting and purging, and fixing the binaries whose
// implications the bounds contradict.
#include "mip/propagation/implication_table.h"

#include <algorithm>
#include <cmath>

#include "mip/propagation/node_domain.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// 1e-4 less one unit in the last place.
constexpr double SIGNIFICANT_MARGIN = 9.999999999999999e-05;
// How far past the variable bound the root point must lie before violated_at_root reports a cut.
constexpr double VIOLATION_MARGIN = 9.999999999999999e-05;

// The 32-bit finalizer of MurmurHash3. Each step can be inverted, so it spreads the bits without
// making two different inputs collide.
uint32_t fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// Hashes binary, column, sense and complement flag. The bound is left out on purpose: an
// implication with the same key but another bound must find the stored entry so that add can
// strengthen it. The fields used here have to stay the same as those compared in entry_equal.
uint32_t key_hash(const ImplicationEntry &e) {
    uint32_t h = (static_cast<uint32_t>(e.binary) + 995628825u) ^ 0x9e3779b9u;
    h ^= (h >> 2) + (h << 6) + static_cast<uint32_t>(e.column) - 1028477387u;
    // Sense and complement flag pack into 0 to 3, for example 3 for a complemented '<' entry and 0
    // for a plain '>' one.
    const uint32_t c = (e.sense == '<' ? 1u : 0u) + (e.complemented != 0 ? 2u : 0u);
    h ^= c + (h << 6) + (h >> 2) + 668265263u;
    return fmix32(h);
}

// The table holds slot numbers, not entries, and reads the key through the store passed as owner.
// A slot in the index must therefore keep its key; moving entries makes the index invalid.
int32_t entry_hash(void *owner, int32_t index, const void *) {
    const ImplicationStore *store = static_cast<const ImplicationStore *>(owner);
    return static_cast<int32_t>(key_hash(store->entries[index]));
}

// Returns 0 for equal keys and 1 otherwise, as a comparison function does, despite the name.
int32_t entry_equal(void *owner, int32_t stored, int32_t probe, const void *) {
    const ImplicationStore *store = static_cast<const ImplicationStore *>(owner);
    const ImplicationEntry &a = store->entries[stored];
    const ImplicationEntry &b = store->entries[probe];
    const bool same = a.binary == b.binary && a.column == b.column &&
                      a.complemented == b.complemented && a.sense == b.sense;
    return same ? 0 : 1;
}

// Positions run over the columns first and then the rows; the bound arrays and chain heads are
// indexed this way.
int32_t positions(const ImplicationStore *store) { return store->ncols + store->nrows; }

// Whether bound a is at least as strong as bound b in sense.
bool at_least_as_strong(char sense, double a, double b) { return sense == '>' ? a >= b : a <= b; }

// Plain entries, triggered by the binary at 0, hang on head_ge and complemented ones on head_le.
// The same two arrays head the bound chains of the implied columns, so a position can serve as
// trigger or as implied column, but not as both.
int32_t *literal_head(ImplicationStore *store, const ImplicationEntry &e) {
    return e.complemented != 0 ? &store->head_le[e.binary] : &store->head_ge[e.binary];
}
int32_t *chain_head(ImplicationStore *store, int32_t column, char sense) {
    return sense == '>' ? &store->head_ge[column] : &store->head_le[column];
}
// Pending lists are linked one way through chain_next, and their entries keep chain_prev at -1.
// That is how add tells them from sorted entries that have a predecessor.
int32_t *pending_head(ImplicationStore *store, int32_t column, char sense) {
    return sense == '>' ? &store->pending_ge[column] : &store->pending_le[column];
}

// Puts entry slot in its bound chain: the new head when it is at least as
// strong as the head, otherwise on the pending list.
void link_bound_chain(ImplicationStore *store, int32_t slot) {
    // Takes constant time, since the sorted chain is never searched here. With a '>' chain headed
    // by bound 5, a new bound 7 (or another 5) becomes the head, while a 3 goes to the pending
    // list until implication_store_sort_chains merges it.
    ImplicationEntry &e = store->entries[slot];
    int32_t *head = chain_head(store, e.column, e.sense);
    if (*head < 0 || at_least_as_strong(e.sense, e.bound, store->entries[*head].bound)) {
        e.chain_prev = -1;
        e.chain_next = *head;
        if (*head >= 0) store->entries[*head].chain_prev = slot;
        *head = slot;
        return;
    }
    int32_t *pending = pending_head(store, e.column, e.sense);
    e.chain_prev = -1;
    e.chain_next = *pending;
    *pending = slot;
    store->flags |= IMPLICATIONS_PENDING;
}

// Every stored entry is in two lists at once: the literal chain of its binary through
// literal_next, and the bound chain or pending list of its column through chain_next.
void link_entry(ImplicationStore *store, int32_t slot) {
    ImplicationEntry &e = store->entries[slot];
    int32_t *head = literal_head(store, e);
    e.literal_next = *head;
    *head = slot;
    link_bound_chain(store, slot);
}

// Takes a sorted chain entry out of its bound chain.
void unlink_sorted(ImplicationStore *store, int32_t slot) {
    // The entry must not be pending: with chain_prev at -1 it would be taken for the head, and the
    // real head would be overwritten.
    ImplicationEntry &e = store->entries[slot];
    if (e.chain_prev >= 0)
        store->entries[e.chain_prev].chain_next = e.chain_next;
    else
        *chain_head(store, e.column, e.sense) = e.chain_next;
    if (e.chain_next >= 0) store->entries[e.chain_next].chain_prev = e.chain_prev;
    e.chain_prev = e.chain_next = -1;
}

// Whether the implication cuts off the root LP point.
bool violated_at_root(const ImplicationStore *store, int32_t binary, int32_t complemented,
                      int32_t column, char sense, double bound) {
    const double *point = store->sources.root_point;
    if (point == nullptr) return false;
    // The literal's value slides the limit from the implied bound at 0 to the global bound at 1.
    // With U = 10, bound 0 and a literal value of 0.3 the limit is 3, so x = 4 is cut off and x =
    // 2 is not. Without a root point nothing counts as violated.
    double v = point[binary];
    if (complemented != 0) v = 1.0 - v;
    const double x = point[column];
    const double *lower = store->global_lower.data();
    const double *upper = store->global_upper.data();
    if (sense == '<') return x > bound + VIOLATION_MARGIN + (upper[column] - bound) * v;
    return x < bound - VIOLATION_MARGIN + (lower[column] - bound) * v;
}

int build_index(ImplicationStore *store) {
    // Sized by the larger of the capacity and a tenth of the limit, at most 20 million, so that
    // the index seldom has to be rebuilt while the store grows. index_size keeps this figure
    // before it is rounded up to a prime, because grow_entries compares against it.
    const int32_t wanted = std::min(std::max(store->capacity, store->limit / 10), 20000000);
    store->index_size = static_cast<uint32_t>(wanted);
    KSM_TRY(hash_table_create(store->env, &store->index, store->count + 1024,
                              static_cast<uint32_t>(next_prime(wanted)), store, entry_hash,
                              entry_equal));
    for (int32_t i = 0; i < store->count; i++) {
        const int rc = hash_table_insert(store->env, store->index, i);
        if (rc != 0) {
            // A partly filled index would miss stored keys and let duplicates in, so it is dropped
            // as a whole; add builds it again when it finds none.
            hash_table_free(store->env, &store->index);
            return rc;
        }
    }
    return 0;
}

// Room for one more entry: 10 slots first, then doubling.  0 with *room
// 0 when the capacity is exhausted, 10001 on allocation failure.
int grow_entries(ImplicationStore *store, int *room) {
    *room = 1;
    if (store->count < store->capacity) return 0;
    // Capping the capacity at 1e9 before doubling keeps the result within 2e9, which still fits an
    // int32_t.
    const int64_t grown =
        store->capacity == 0 ? 10 : 2 * static_cast<int64_t>(std::min(store->capacity, 1000000000));
    if (grown > 2000000000) {
        *room = 0;
        return 0;
    }
    KSM_TRY(store->entries.reserve(store->env, grown));
    store->capacity = static_cast<int32_t>(grown);
    // The index is dropped once its wanted size exceeds 1.5 times the size it was built for, and
    // add then rebuilds it. With a limit of 120000 it starts at 12000, and so goes when the
    // capacity doubles from 10240 to 20480.
    const double wanted = std::min(std::max(store->capacity, store->limit / 10), 20000000);
    if (store->index != nullptr && wanted > 1.5 * store->index_size)
        hash_table_free(store->env, &store->index);
    return 0;
}

// The store's arrays over the n columns and rows and the rate arrays over
// its ncols columns.
int reserve_store(Env *env, ImplicationStore *store, int32_t n, int32_t ncols) {
    // A failure part way leaves the earlier arrays reserved; implication_store_create then
    // releases the whole store.
    if (n > 0) {
        KSM_TRY(store->global_lower.reserve(env, n));
        KSM_TRY(store->global_upper.reserve(env, n));
        KSM_TRY(store->cond_bound.reserve(env, n));
        KSM_TRY(store->cond_value.reserve(env, n));
        KSM_TRY(store->cond_sense.reserve(env, n));
        KSM_TRY(store->head_ge.reserve(env, n));
        KSM_TRY(store->head_le.reserve(env, n));
        KSM_TRY(store->pending_ge.reserve(env, n));
        KSM_TRY(store->pending_le.reserve(env, n));
    }
    if (ncols > 0) {
        KSM_TRY(store->rate_ref.reserve(env, ncols));
        KSM_TRY(store->rate_bound.reserve(env, ncols));
        KSM_TRY(store->rate.reserve(env, ncols));
        KSM_TRY(store->rate_sense.reserve(env, ncols));
    }
    return 0;
}

}  // namespace

// For n = 1000 the limit is 120000. The switch to the constant comes where 20 * n + 100000 reaches
// 2e9, so the product cannot overflow. A limit of 0 makes the store count as full from the start,
// and add then takes only implications that cut off the root point.
int32_t implication_limit(int32_t n, int32_t no_implied) {
    if (no_implied != 0) return 0;
    return n < 99995000 ? 20 * n + 100000 : 2000000000;
}

// Takes over domain in all cases: it is freed on failure too, directly or with the store, so the
// caller must not free it. On failure *out stays null.
int implication_store_create(Env *env, NodeDomain *domain, int32_t ncols, int32_t nrows,
                             const ImplicationSources *sources, ImplicationStore **out) {
    *out = nullptr;
    ImplicationStore *store = env_new<ImplicationStore>(env);
    if (store == nullptr) {
        domain_free(env, &domain);
        return ERR_OUT_OF_MEMORY;
    }
    store->env = env;
    store->ncols = ncols;
    store->nrows = nrows;
    // Set before the arrays are reserved, so that implication_store_free releases the domain when
    // a reservation fails.
    store->domain = domain;
    if (sources != nullptr) store->sources = *sources;
    const int32_t n = ncols + nrows;
    const int rc = reserve_store(env, store, n, ncols);
    if (rc != 0) {
        implication_store_free(env, &store);
        return rc;
    }
    // The global bounds are copied from the domain as it stands now, which must cover columns and
    // rows. Without a domain all positions start unbounded at -1e30 and 1e30.
    const double *lower = domain != nullptr ? domain->bounds.lower.data() : nullptr;
    const double *upper = domain != nullptr ? domain->bounds.upper.data() : nullptr;
    for (int32_t e = 0; e < n; e++) {
        store->global_lower[e] = lower != nullptr ? lower[e] : -1e30;
        store->global_upper[e] = upper != nullptr ? upper[e] : 1e30;
        store->cond_bound[e] = -1e100;
        store->cond_value[e] = 0.0;
        store->cond_sense[e] = '<';
        store->head_ge[e] = store->head_le[e] = -1;
        store->pending_ge[e] = store->pending_le[e] = -1;
    }
    for (int32_t j = 0; j < ncols; j++) {
        store->rate_ref[j] = 0.0;
        store->rate_bound[j] = -1e100;
        store->rate[j] = 0.0;
        store->rate_sense[j] = '>';
    }
    store->limit = implication_limit(n, store->sources.no_implied);
    *out = store;
    return 0;
}

void implication_store_free(Env *env, ImplicationStore **store) {
    if (store == nullptr || *store == nullptr) return;
    domain_free(env, &(*store)->domain);
    hash_table_free(env, &(*store)->index);
    env_delete(env, *store);
}

// Decides whether an implied bound tightens [lb, ub] enough to be worth a slot. For '<' on [0, 10]
// the gain must exceed 5% of 10 plus about 1e-4: bound 9 passes with gain 1, bound 9.6 fails with
// 0.4. For '>' the reference is lb = 0, so there a bound of 0.01 already passes.
int implication_is_significant(double lb, double ub, char sense, double bound) {
    if (sense != '<' && sense != '>') return 0;
    const double gain = sense == '>' ? bound - lb : ub - bound;
    const double reference = sense == '>' ? lb : ub;
    // Written as a negation so that a NaN gain is rejected as well.
    if (!(gain > 1e-10)) return 0;
    if (std::fabs(reference) >= 1e30) return 1;
    // A gain of the whole width fixes the column or empties its range, which is significant
    // however small the range is.
    if (gain >= ub - lb - 1e-10) return 1;
    return gain > 0.05 * std::min(ub - lb, std::fabs(reference)) + SIGNIFICANT_MARGIN ? 1 : 0;
}

int implication_store_is_restricted(const ImplicationStore *store) {
    if (store->count >= store->limit) return 1;
    return (store->flags & IMPLICATIONS_RESTRICTED) != 0 ? 1 : 0;
}

// Returns 0 both when the implication is stored and when it is dropped; a nonzero result means
// that memory or the index failed. The column must not itself be a binary that triggers
// implications, because the chain heads are shared.
int implication_store_add(ImplicationStore *store, int32_t binary, int32_t complemented,
                          int32_t column, char sense, double bound) {
    if (sense != '<' && sense != '>') return 0;
    const double lb = store->global_lower[column];
    const double ub = store->global_upper[column];
    if (implication_is_significant(lb, ub, sense, bound) == 0) return 0;
    // The root point is consulted only when space is short; otherwise significance and finite
    // bounds decide.
    const bool full = store->count >= store->limit;
    const bool restricted = (store->flags & IMPLICATIONS_RESTRICTED) != 0;
    bool violated = false;
    if (full || restricted)
        violated = violated_at_root(store, binary, complemented, column, sense, bound);
    if (std::fabs(bound) > 1e8 || (restricted && !violated)) return 0;
    // An infinite global bound passes the significance test, but x <= bound + (U - bound) * y
    // needs a finite U to be of use, and likewise L for '>'.
    if ((sense == '<' && ub >= 1e30) || (sense == '>' && lb <= -1e30)) return 0;
    if (full) {
        if (!violated) return 0;
        // Makes room for just this entry, so a new key leaves the store full again.
        store->limit = store->count + 1;
    }
    int room = 0;
    KSM_TRY(grow_entries(store, &room));
    if (room == 0) return 0;
    // Built before the new slot is written, so it covers the counted entries only.
    if (store->index == nullptr) KSM_TRY(build_index(store));

    // The candidate is written one past the counted entries because the hash callbacks can only
    // look at slots. If its key already exists, or the insertion fails, count stays as it is and
    // the slot is simply overwritten next time.
    const int32_t slot = store->count;
    ImplicationEntry &fresh = store->entries[slot];
    fresh.bound = bound;
    fresh.binary = binary;
    fresh.column = column;
    fresh.literal_next = fresh.chain_next = fresh.chain_prev = -1;
    fresh.complemented = complemented != 0 ? 1 : 0;
    fresh.sense = sense;
    const int32_t found = hash_table_find(store->index, slot, nullptr);
    if (found == HASH_NOT_FOUND) {
        KSM_TRY(hash_table_insert(store->env, store->index, slot));
        link_entry(store, slot);
        store->count++;
        return 0;
    }
    ImplicationEntry &old = store->entries[found];
    // The sign turns "stronger" into "larger" for both senses: a '<' bound going from 5 to 3 gives
    // (3 - 5) * -1 = 2 and is taken, while one going from 3 to 5 is dropped.
    const double s = sense == '>' ? 1.0 : -1.0;
    if (!((bound - old.bound) * s > 1e-10)) return 0;
    // The bound is no part of the key, so neither the index nor the literal chain needs an update.
    old.bound = bound;
    // A pending entry keeps its place until the next sort; a sorted one
    // that passed its predecessor moves to the front or to the pending list.
    if (old.chain_prev >= 0 &&
        at_least_as_strong(sense, bound, store->entries[old.chain_prev].bound) &&
        bound != store->entries[old.chain_prev].bound) {
        // Only the bound chain is relinked; calling link_entry here would put the entry into its
        // literal chain a second time.
        unlink_sorted(store, found);
        link_bound_chain(store, found);
    }
    return 0;
}

// Merges the pending lists into the bound chains, after which each chain runs from strongest to
// weakest. Walks that stop at the first bound too weak to matter depend on this order, so it has
// to run after adding and before such walks.
int implication_store_sort_chains(ImplicationStore *store, WorkCounter *work) {
    if ((store->flags & IMPLICATIONS_PENDING) == 0) return 0;
    const int32_t n = positions(store);
    const char *types = store->sources.types;
    EnvArray<int32_t> slots;
    EnvArray<double> keys;
    int64_t room = std::min<int64_t>(128, std::max(store->count, 1));
    KSM_TRY(slots.reserve(store->env, room));
    KSM_TRY(keys.reserve(store->env, room));
    double units = n;
    for (int32_t i = 0; i < n; i++) {
        // The heads of a binary position belong to literal chains, which have no order by bound.
        if (types != nullptr && types[i] == 'B') continue;
        for (const char sense : {'>', '<'}) {
            int32_t *pending = pending_head(store, i, sense);
            if (*pending < 0) continue;
            units += 4.0;
            int64_t k = 0;
            for (int32_t p = *pending; p >= 0; p = store->entries[p].chain_next) {
                if (k >= room) {
                    // No list can hold more entries than the store, so the room never needs to
                    // grow beyond count.
                    room = std::min<int64_t>(2 * room, std::max(store->count, 1));
                    KSM_TRY(slots.reserve(store->env, room));
                    KSM_TRY(keys.reserve(store->env, room));
                }
                slots[k] = p;
                keys[k] = store->entries[p].bound;
                k++;
            }
            units += 4.0 * k;
            if (k > 1) {
                // Strongest first: descending bounds for '>', ascending for '<'.
                if (sense == '>')
                    sort_dbl_desc_int(k, keys.data(), slots.data());
                else
                    sort_dbl_asc_int(k, keys.data(), slots.data());
                units += 4.0 * k;
            }
            // One pass from the head: each pending entry goes before the
            // first chain entry that is not strictly stronger.
            int32_t *head = chain_head(store, i, sense);
            // Since both sequences are sorted, prev and at only move forward and the merge is
            // linear. A '>' chain 9, 7, 4 with pending 8, 5 stops at 7 to insert 8, goes on to 4
            // to insert 5, and ends as 9, 8, 7, 5, 4.
            int32_t prev = -1;
            int32_t at = *head;
            for (int64_t q = 0; q < k; q++) {
                const int32_t p = slots[q];
                ImplicationEntry &e = store->entries[p];
                while (at >= 0 && !at_least_as_strong(sense, e.bound, store->entries[at].bound)) {
                    prev = at;
                    at = store->entries[at].chain_next;
                    units += 2.0;
                }
                e.chain_prev = prev;
                e.chain_next = at;
                // An entry whose bound was strengthened while pending can beat the head, so prev
                // may still be -1 here.
                if (prev >= 0)
                    store->entries[prev].chain_next = p;
                else
                    *head = p;
                if (at >= 0) store->entries[at].chain_prev = p;
                prev = p;
                units += 4.0;
            }
            *pending = -1;
        }
    }
    // Cleared only after all positions are done. When a reservation fails, the flag and the
    // unmerged lists remain, and a later call can finish the work.
    store->flags &= ~IMPLICATIONS_PENDING;
    work_counter_charge(work, units);
    return 0;
}

// Drops the entries marked by binary -1 and closes the gaps in order. Slot numbers change, so
// callers must not keep any across this call, and all links and the index are rebuilt from
// nothing.
int implication_store_compact(ImplicationStore *store, WorkCounter *work) {
    int32_t kept = 0;
    for (int32_t i = 0; i < store->count; i++) {
        if (store->entries[i].binary == -1) continue;
        if (kept != i) store->entries[kept] = store->entries[i];
        kept++;
    }
    if (kept == store->count) return 0;
    store->count = kept;
    const int32_t n = positions(store);
    for (int32_t e = 0; e < n; e++) {
        store->head_ge[e] = store->head_le[e] = -1;
        store->pending_ge[e] = store->pending_le[e] = -1;
    }
    // The pending lists were just emptied; link_entry sets the flag again if an entry does not fit
    // at the head of its chain.
    store->flags &= ~IMPLICATIONS_PENDING;
    for (int32_t i = 0; i < kept; i++) {
        ImplicationEntry &e = store->entries[i];
        e.literal_next = e.chain_next = e.chain_prev = -1;
        link_entry(store, i);
    }
    // The index still refers to the old slots. It is left out until the next add needs it.
    hash_table_free(store->env, &store->index);
    return implication_store_sort_chains(store, work);
}

// Removes implications that the global bounds have caught up with, then decides whether add should
// be restricted. It reaches entries through the literal chains, so without column types nothing is
// removed.
int remove_redundant_implications(ImplicationStore *store, WorkCounter *work) {
    const int32_t n = positions(store);
    const char *types = store->sources.types;
    const double *lower = store->global_lower.data();
    const double *upper = store->global_upper.data();
    bool deleted = false;
    double units = 3.0 * n;
    for (int32_t b = 0; b < n; b++) {
        if (types == nullptr || types[b] != 'B') continue;
        for (const int32_t start : {store->head_ge[b], store->head_le[b]}) {
            for (int32_t i = start; i >= 0; i = store->entries[i].literal_next) {
                ImplicationEntry &e = store->entries[i];
                units += 4.0;
                if (e.binary == -1) continue;
                // After U drops from 10 to 4, an implied x <= 5 says nothing more and goes; bounds
                // within 1e-6 of the global one go too.
                const bool redundant = e.sense == '<' ? e.bound > upper[e.column] - 1e-6
                                                      : lower[e.column] + 1e-6 > e.bound;
                if (redundant) {
                    // Only marked here: literal_next stays intact, so the walk can go on past the
                    // entry, and the compaction comes after all chains have been walked.
                    e.binary = e.column = -1;
                    deleted = true;
                }
            }
        }
    }
    work_counter_charge(work, units);
    if (deleted) KSM_TRY(implication_store_compact(store, work));
    // Restriction starts when fewer free places than columns, or just as many, are left, and it is
    // lifted again once removals have made more room. It is decided anew on each call, even if
    // nothing was deleted.
    if (store->count >= store->limit - store->ncols)
        store->flags |= IMPLICATIONS_RESTRICTED;
    else
        store->flags &= ~IMPLICATIONS_RESTRICTED;
    return 0;
}

// With both nonzero an entry goes when either its binary or its column is fixed; with both zero it
// goes only when the two are fixed.
int remove_fixed_implications(ImplicationStore *store, int32_t both, WorkCounter *work) {
    const double *lower = store->global_lower.data();
    const double *upper = store->global_upper.data();
    bool deleted = false;
    for (int32_t i = 0; i < store->count; i++) {
        ImplicationEntry &e = store->entries[i];
        if (e.binary == -1) continue;
        const bool binary_fixed = upper[e.binary] - lower[e.binary] <= 1e-10;
        const bool column_fixed = upper[e.column] - lower[e.column] <= 1e-10;
        if (both != 0 ? (binary_fixed || column_fixed) : (binary_fixed && column_fixed)) {
            e.binary = e.column = -1;
            deleted = true;
        }
    }
    // Charged before compaction, which lowers count.
    work_counter_charge(work, 6.0 * store->count);
    if (deleted) KSM_TRY(implication_store_compact(store, work));
    return 0;
}

// Uses implications in reverse: if the implied bound contradicts the column's bounds, the trigger
// cannot happen. When y = 0 forces x <= 0 but x has lower bound 2, y is raised to 1; for a
// complemented entry y is lowered to 0. The store must have a domain.
int fix_binaries_from_implications(ImplicationStore *store, WorkCounter *work) {
    const double tol = store->sources.feasibility_tol;
    bool changed = false;
    for (int32_t i = 0; i < store->count; i++) {
        const ImplicationEntry e = store->entries[i];
        work_counter_charge(work, 5.0);
        if (e.binary == -1) continue;
        const double *lower = store->domain->bounds.lower.data();
        const double *upper = store->domain->bounds.upper.data();
        auto contradicted = [&](const double *lo, const double *up) {
            return e.sense == '<' ? lo[e.column] > e.bound + tol : e.bound - tol > up[e.column];
        };
        // A contradiction by the global bounds rules the trigger out in the
        // whole tree; one by the node's bounds only at this node.
        int32_t scope = -1;
        if (contradicted(store->global_lower.data(), store->global_upper.data()))
            scope = BOUND_CHANGE_GLOBAL;
        else if (contradicted(lower, upper))
            scope = BOUND_CHANGE_NODE;
        if (scope < 0) continue;
        const bool global = scope == BOUND_CHANGE_GLOBAL;
        // Compared in the scope of the change, so a binary fixed only at this node still gets its
        // global fixing.
        const double binary_lower = global ? store->global_lower[e.binary] : lower[e.binary];
        const double binary_upper = global ? store->global_upper[e.binary] : upper[e.binary];
        if (e.complemented != 0) {
            if (binary_upper > 0.5) {
                change_node_bound(store, e.binary, '<', 0.0, scope, work);
                changed = true;
            }
        } else if (binary_lower < 0.5) {
            // A binary already fixed at 0 passes the test as well, so the conflicting bound is
            // handed to change_node_bound rather than skipped.
            change_node_bound(store, e.binary, '>', 1.0, scope, work);
            changed = true;
        }
    }
    // The changes are flushed once after the loop, and the result of the flush is the return
    // value; without changes it is 0.
    return changed ? flush_node_bound_changes(store, work) : 0;
}

// With fresh nonzero domain_rebuild_rows gets a null pointer as its third argument, otherwise the
// store's own domain a second time. A store without a domain has nothing to rebuild.
int implication_store_sync_domain(ImplicationStore *store, int32_t fresh, WorkCounter *work) {
    if (store->domain == nullptr) return 0;
    return domain_rebuild_rows(store->env, store->domain, fresh != 0 ? nullptr : store->domain,
                               work);
}

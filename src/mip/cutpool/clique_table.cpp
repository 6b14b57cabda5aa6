// The clique table: creation, the adding of cliques with the duplicate
// test and the complementary-pair test, and the queries over the literals'
// occurrence lists.  The extraction from rows is in clique_extraction.cpp.
#include "mip/cutpool/clique_table.h"

#include <algorithm>
#include <cstring>

#include "mip/cutpool/cliques.h"
#include "mip/propagation/substitutions.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr int32_t kFirstIndexCapacity = 1024;
// One below CLIQUE_ENTRY_LIMIT_MAX, so a table at that ceiling counts as full whatever its own
// limit is.
constexpr int32_t kFullEntries = 1999999999;

// Zero counts as a plain literal: column 0 is 0 for x_0 = 1 and ~0 = -1 for x_0 = 0, so the sign
// alone separates the two.
int32_t column_of(int32_t literal) { return literal >= 0 ? literal : ~literal; }

int32_t head_of(const CliqueTable *t, int32_t literal) {
    return literal >= 0 ? t->head_pos[literal] : t->head_neg[~literal];
}

int32_t occurrences_of(const CliqueTable *t, int32_t literal) {
    return literal >= 0 ? t->occ_pos[literal] : t->occ_neg[~literal];
}

// Without a model the count is 0, and add_clique's range test then rejects whatever literal it is
// given.
int32_t column_count(const MipSearch *search) {
    const Model *model = search != nullptr ? search->header.model : nullptr;
    return model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
}

// Hash of clique k: h = h * 31 + literal over its sorted literals, in 32
// bits without sign.
int32_t clique_hash(void *owner, int32_t k, const void *) {
    // Unsigned arithmetic wraps where int would overflow. For the sorted literals -3, 5 the value
    // goes from 2^32 - 3 to -93 + 5 = -88 modulo 2^32, returned as -88. Equal sets hash alike
    // because add_clique sorts before it looks them up.
    const CliqueTable *t = static_cast<const CliqueTable *>(owner);
    uint32_t h = 0;
    for (int32_t e = t->begin[k]; e < t->begin[k + 1]; e++)
        h = h * 31u + static_cast<uint32_t>(t->literal[e]);
    return static_cast<int32_t>(h);
}

// 0 when cliques a and b hold the same literals.
int32_t clique_differs(void *owner, int32_t a, int32_t b, const void *) {
    // Comparing bytes is enough because both literal runs are sorted. One of the two may be the
    // clique add_clique has just written at index count, so begin must be set at both of its ends
    // before the lookup.
    const CliqueTable *t = static_cast<const CliqueTable *>(owner);
    const int32_t size = t->begin[a + 1] - t->begin[a];
    if (size != t->begin[b + 1] - t->begin[b]) return 1;
    return std::memcmp(&t->literal[t->begin[a]], &t->literal[t->begin[b]],
                       sizeof(int32_t) * static_cast<size_t>(size)) != 0;
}

// A grown capacity: floor(1.2 capacity + 100), at least needed; 0 when no
// int holds it.
int32_t grown_capacity(int32_t capacity, int64_t needed) {
    // Capacity 1000 grows to 1300. The needed size wins when it is larger: from capacity 0 with
    // 500 entries needed, 100 becomes 500. The sum is taken in 64 bits so that the int test below
    // sees the true value.
    int64_t grown = static_cast<int64_t>(1.2 * static_cast<double>(capacity) + 100.0);
    grown = std::max(grown, needed);
    return grown > INT32_MAX ? 0 : static_cast<int32_t>(grown);
}

int grow_cliques(Env *env, CliqueTable *t) {
    // Two slots beyond count: the new clique writes begin[count] and also begin[count + 1], its
    // end. The capacity is raised after both arrays have grown, so a failure between them leaves
    // it at a size both still have.
    const int32_t grown = grown_capacity(t->clique_capacity, static_cast<int64_t>(t->count) + 2);
    if (grown == 0) return ERR_OUT_OF_MEMORY;
    KSM_TRY(t->begin.reserve(env, grown));
    KSM_TRY(t->mark.reserve_zeroed(env, grown));
    t->clique_capacity = grown;
    return 0;
}

// The three per-entry arrays share one capacity, which changes last; after a partial failure it
// still describes room that each of them has.
int grow_entries(Env *env, CliqueTable *t, int32_t n) {
    const int32_t grown = grown_capacity(t->entry_capacity, static_cast<int64_t>(t->entries) + n);
    if (grown == 0) return ERR_OUT_OF_MEMORY;
    KSM_TRY(t->entry_clique.reserve(env, grown));
    KSM_TRY(t->entry_next.reserve(env, grown));
    KSM_TRY(t->literal.reserve(env, grown));
    t->entry_capacity = grown;
    return 0;
}

// True when a stored clique of at least two literals holds both c1 and c2:
// the cliques of the rarer one are marked, then the other's are looked up.
bool pair_in_stored_clique(CliqueTable *t, int32_t c1, int32_t c2) {
    // The test is symmetric in the two literals, so swapping them changes the cost and not the
    // answer.
    if (occurrences_of(t, c2) < occurrences_of(t, c1)) std::swap(c1, c2);
    bool marked = false;
    for (int32_t e = head_of(t, c1); e >= 0; e = t->entry_next[e]) {
        const int32_t k = t->entry_clique[e];
        if (t->begin[k + 1] - t->begin[k] > 1) {
            t->mark[k] = 1;
            marked = true;
        }
    }
    // Nothing was marked, so there is nothing to clear before leaving.
    if (!marked) return false;
    bool found = false;
    for (int32_t e = head_of(t, c2); e >= 0 && !found; e = t->entry_next[e])
        found = t->mark[t->entry_clique[e]] != 0;
    // Walking the same list again restores the all-zero state of mark that the next call starts
    // from. This must also happen when a match was found, hence no early return from the search
    // above.
    for (int32_t e = head_of(t, c1); e >= 0; e = t->entry_next[e]) t->mark[t->entry_clique[e]] = 0;
    return found;
}

}  // namespace

int clique_table_create(CliqueTable **out, MipSearch *search, int32_t capacity, int64_t limit) {
    *out = nullptr;
    if (search == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t ncols = d->num_vars;
    if (capacity < 0) capacity = 0;
    // The scaling is done in 64 bits and comes before the clamp: a limit of 5,000,000 becomes
    // 5,000,000,000 and is then cut to 2,000,000,000, which fits the int field.
    if (search->settings.cuts.clique_cuts == 2) limit *= 1000;
    limit = std::clamp<int64_t>(limit, 0, CLIQUE_ENTRY_LIMIT_MAX);

    CliqueTable *t = env_new<CliqueTable>(env);
    if (t == nullptr) return ERR_OUT_OF_MEMORY;
    t->search = search;
    t->clique_capacity = capacity;
    t->entry_capacity = capacity;
    t->entry_limit = static_cast<int32_t>(limit);
    int rc = 0;
    KSM_TRY_GOTO(t->begin.reserve(env, capacity));
    KSM_TRY_GOTO(t->mark.reserve_zeroed(env, capacity));
    KSM_TRY_GOTO(t->entry_clique.reserve(env, capacity));
    KSM_TRY_GOTO(t->entry_next.reserve(env, capacity));
    KSM_TRY_GOTO(t->literal.reserve(env, capacity));
    KSM_TRY_GOTO(t->head_pos.reserve(env, ncols));
    KSM_TRY_GOTO(t->head_neg.reserve(env, ncols));
    KSM_TRY_GOTO(t->occ_pos.reserve_zeroed(env, ncols));
    KSM_TRY_GOTO(t->occ_neg.reserve_zeroed(env, ncols));
    // Entry 0 is a valid entry, so an empty list needs -1; zeroed memory would point it at the
    // first clique stored.
    for (int32_t j = 0; j < ncols; j++) t->head_pos[j] = t->head_neg[j] = -1;
    // The table itself is passed as owner, and clique_hash and clique_differs read the literals
    // through it. The index works on clique numbers, so growth of the entry arrays does not
    // disturb it.
    KSM_TRY_GOTO(hash_table_create(env, &t->index, kFirstIndexCapacity,
                                   static_cast<uint32_t>(next_prime(d->num_constrs + 1024)), t,
                                   clique_hash, clique_differs));
    *out = t;
    return 0;
cleanup:
    // Reached with the table partly built; index is still null if one of the reserves failed.
    clique_table_free(env, &t);
    return rc;
}

void clique_table_free(Env *env, CliqueTable **table) {
    if (table == nullptr || *table == nullptr) return;
    // The index goes first because its pointer is held in the table that is deleted next.
    hash_table_free(env, &(*table)->index);
    env_delete(env, *table);
    *table = nullptr;
}

int clique_table_fill_state(const CliqueTable *table) {
    // With a limit of 1000 the state is 1 from 1000 entries and 2 from 4000. A limit of 0 gives 2
    // even for an empty table. The state is advice to callers: add_clique does not test it, while
    // extract_row does before and after adding.
    if (table->entries > kFullEntries || table->entries / 4 >= table->entry_limit) return 2;
    return table->entries >= table->entry_limit ? 1 : 0;
}

int add_clique(Env *env, CliqueTable *table, MipSearch *search, int32_t n,
               const int32_t *literals, int check_pair) {
    if (n <= 1) return 0;
    CliqueTable *t = table;
    // The columns are those of the table's owner, since the search argument may be null, which
    // just turns the pair test off.
    const int32_t ncols = column_count(t->search);
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = column_of(literals[k]);
        if (j < 0 || j >= ncols) return ERR_INDEX_OUT_OF_RANGE;
    }
    // Written as a subtraction so that the test itself cannot overflow; it keeps first + n below
    // within an int.
    if (n > INT32_MAX - 2 - t->entries) return ERR_OUT_OF_MEMORY;

    // l1 + l2 <= 1 beside a stored clique with ~l1 + ~l2 <= 1 means
    // l1 + l2 = 1: the two columns are equal or complementary.
    if (n == 2 && check_pair != 0 && search != nullptr &&
        pair_in_stored_clique(t, ~literals[0], ~literals[1])) {
        // Both plain: x1 + x2 <= 1 and (1 - x1) + (1 - x2) <= 1 give x2 = 1 - x1, so factor -1 and
        // offset 1; both complemented gives the same. One complemented: x1 + (1 - x2) = 1 gives x2
        // = x1, so factor 1 and offset 0.
        const bool one_complemented = (literals[0] < 0) != (literals[1] < 0);
        const double factor = one_complemented ? 1.0 : -1.0;
        const double offset = one_complemented ? 0.0 : 1.0;
        int accepted = 0;
        // The pair is stored below whether or not the substitution was accepted; an error here
        // returns before the table has been touched.
        KSM_TRY(record_column_substitution(search, column_of(literals[1]), column_of(literals[0]),
                                           factor, offset, &accepted));
    }

    if (t->clique_capacity < t->count + 2) KSM_TRY(grow_cliques(env, t));
    if (t->entry_capacity < t->entries + n) KSM_TRY(grow_entries(env, t, n));
    // The clique is written past the counted part of the table because the index hashes and
    // compares by clique number. Until count and entries move at the end, queries do not see it,
    // so a duplicate or a failed insert needs no undoing.
    const int32_t k = t->count;
    const int32_t first = t->entries;
    t->begin[k] = first;
    t->begin[k + 1] = first + n;
    int32_t *lits = &t->literal[first];
    std::memcpy(lits, literals, sizeof(int32_t) * static_cast<size_t>(n));
    // Order must not matter to the duplicate test: 7, -3 and -3, 7 are both stored as -3, 7.
    sort_int_asc(n, lits);
    // A duplicate leaves the written slots to the next clique.
    if (hash_table_find(t->index, k, nullptr) != HASH_NOT_FOUND) return 0;
    KSM_TRY(hash_table_insert(env, t->index, k));
    // Nothing can fail from here on. Entries are linked at the head, so clique numbers fall along
    // a list, which clique_table_common_clique relies on. If literal 4 sits at entry 1 of clique 0
    // and entry 6 of clique 2, its head is 6, then 1, then -1.
    for (int32_t e = first; e < first + n; e++) {
        const int32_t l = t->literal[e];
        int32_t &head = l >= 0 ? t->head_pos[l] : t->head_neg[~l];
        t->entry_clique[e] = k;
        t->entry_next[e] = head;
        head = e;
        (l >= 0 ? t->occ_pos[l] : t->occ_neg[~l])++;
    }
    t->count = k + 1;
    t->entries = first + n;
    return 0;
}

int add_clique(MipSearch *search, int32_t size, const int32_t *literals) {
    CliqueTable *table = search != nullptr ? search->parts.cliques[0] : nullptr;
    if (table == nullptr) return 0;
    // With check_pair 0, a pair added this way records no column substitution.
    return add_clique(search->header.env, table, search, size, literals, 0);
}

int32_t clique_table_common_clique(const CliqueTable *table, int32_t l1, int32_t l2,
                                   WorkCounter *work) {
    int32_t e1 = head_of(table, l1);
    int32_t e2 = head_of(table, l2);
    if (e1 < 0 || e2 < 0) {
        work_counter_charge(work, 2.0);
        return -1;
    }
    double steps = 0.0;
    int32_t found = -1;
    while (e1 >= 0 && e2 >= 0) {
        steps += 1.0;
        const int32_t k1 = table->entry_clique[e1];
        const int32_t k2 = table->entry_clique[e2];
        if (k1 == k2) {
            found = k1;
            break;
        }
        // Both lists run by falling clique number, so the larger one cannot occur further along
        // the other list and is skipped. For 9, 5, 2 against 7, 5 the steps compare 9 and 7, 5 and
        // 7, then 5 and 5: clique 5 after three steps, 6 work units.
        if (k1 > k2)
            e1 = table->entry_next[e1];
        else
            e2 = table->entry_next[e2];
    }
    work_counter_charge(work, 2.0 * steps);
    return found;
}

void clique_table_literal_counts(const CliqueTable *table, int32_t j, int32_t *pos,
                                 int32_t *neg) {
    *pos = table->occ_pos[j];
    *neg = table->occ_neg[j];
}

void clique_table_query(const CliqueTable *table, int32_t j, int32_t value, int pos, int neg,
                        int32_t *marks, WorkCounter *work) {
    // marks needs a slot per stored clique. The negative side runs second, so its mark would stand
    // in a clique reached from both sides.
    double visited = 0.0;
    if (pos)
        for (int32_t e = table->head_pos[j]; e >= 0; e = table->entry_next[e], visited += 1.0)
            marks[table->entry_clique[e]] = value;
    if (neg)
        for (int32_t e = table->head_neg[j]; e >= 0; e = table->entry_next[e], visited += 1.0)
            marks[table->entry_clique[e]] = -value;
    work_counter_charge(work, 3.0 * visited);
}

int clique_table_literal_in_marked(const CliqueTable *table, const int32_t *marks, int32_t j,
                                   int pos, int neg, int32_t *sign, int32_t *which,
                                   WorkCounter *work) {
    *sign = -1;
    *which = -1;
    double visited = 0.0;
    for (int32_t side = 0; side < 2; side++) {
        if (side == 0 ? !pos : !neg) continue;
        for (int32_t e = side == 0 ? table->head_pos[j] : table->head_neg[j]; e >= 0;
             e = table->entry_next[e]) {
            visited += 1.0;
            const int32_t m = marks[table->entry_clique[e]];
            if (m != 0) {
                *sign = m < 0 ? 1 : 0;
                *which = side;
                // The early exit charges its work here, as the charge after the loops is not
                // reached.
                work_counter_charge(work, 3.0 * visited);
                return 1;
            }
        }
    }
    work_counter_charge(work, 3.0 * visited);
    return 0;
}

void clique_partner_walk_begin(CliquePartnerWalk *walk, const CliqueTable *table,
                               int32_t literal, double per_clique, double per_literal) {
    walk->table = table;
    walk->column = column_of(literal);
    walk->next_entry = head_of(table, literal);
    walk->clique = -1;
    // An empty range makes the first call of clique_partner_walk_next go straight on to the first
    // clique.
    walk->at = 0;
    walk->end = 0;
    walk->per_clique = per_clique;
    walk->per_literal = per_literal;
}

int clique_partner_walk_next(CliquePartnerWalk *walk, int32_t *literal, int32_t *clique,
                             WorkCounter *work) {
    // The position lives in the walk, so a call resumes right after the partner returned last. It
    // is kept as indices, and cliques added meanwhile are linked at the list's head, behind the
    // walk, so they are not visited.
    const CliqueTable *t = walk->table;
    for (;;) {
        while (walk->at < walk->end) {
            work_counter_charge(work, walk->per_literal);
            const int32_t l = t->literal[walk->at++];
            if (column_of(l) == walk->column) continue;
            *literal = l;
            *clique = walk->clique;
            return 1;
        }
        if (walk->next_entry < 0) return 0;
        walk->clique = t->entry_clique[walk->next_entry];
        // Moved on before the clique's literals are scanned, so -1 here still leaves the current
        // clique to be finished.
        walk->next_entry = t->entry_next[walk->next_entry];
        walk->at = t->begin[walk->clique];
        walk->end = t->begin[walk->clique + 1];
        work_counter_charge(work, walk->per_clique);
    }
}

void clique_table_neighbours(const CliqueTable *table, int32_t j, int pos, int neg, int32_t *n,
                             int32_t *cols, int32_t *colmark, WorkCounter *work) {
    double cliques = 0.0, scanned = 0.0;
    for (int32_t side = 0; side < 2; side++) {
        if (side == 0 ? !pos : !neg) continue;
        for (int32_t e = side == 0 ? table->head_pos[j] : table->head_neg[j]; e >= 0;
             e = table->entry_next[e]) {
            cliques += 1.0;
            const int32_t k = table->entry_clique[e];
            for (int32_t f = table->begin[k]; f < table->begin[k + 1]; f++) {
                scanned += 1.0;
                const int32_t l = table->literal[f];
                const int32_t c = column_of(l);
                // The column itself is no neighbour of its own literal.
                if (c == j || colmark[c] != 0) continue;
                // A complement partner on the negative side gives 2 * 1 + 2 = 4. The first meeting
                // decides: a column already marked from the positive side keeps its 1 or 2. The
                // mark also keeps a column from being appended twice, so cols needs no more room
                // than there are columns besides j.
                colmark[c] = 2 * side + (l >= 0 ? 1 : 2);
                cols[(*n)++] = c;
            }
        }
    }
    // Two cliques of 3 and 5 literals cost 2 * 8 + 3 * 2 = 22 units; literals passed over count as
    // well.
    work_counter_charge(work, 2.0 * scanned + 3.0 * cliques);
}

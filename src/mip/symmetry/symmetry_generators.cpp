// Verification, recording, storage and re-checking of the generators of
// the MIP symmetry detection.
#include "mip/symmetry/symmetry_generators.h"

#include <array>
#include <cmath>

#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The tolerance is absolute, and a difference equal to it still counts as a match.
bool close(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

// Column x against its image y: attributes, then the coefficients through
// the row permutation.  The scratch is zero again on return.
bool column_matches(const SymmVerifyData &data, const int32_t *row_perm, int32_t x, int32_t y,
                    double *ops) {
    const ModelData *d = data.model;
    const LinearMatrix &m = d->matrix;
    // These cheap tests come before the scratch is written, so an early return leaves it zero.
    if (d->lin.vtype[x] != d->lin.vtype[y] || m.col_len[x] != m.col_len[y]) return false;
    if (!close(d->lin.obj[x], d->lin.obj[y], 1e-9) || !close(data.lb[x], data.lb[y], 1e-9) ||
        !close(data.ub[x], data.ub[y], 1e-9))
        return false;
    double *s = data.scratch;
    const int64_t xb = m.col_beg[x], xe = xb + m.col_len[x];
    const int64_t yb = m.col_beg[y], ye = yb + m.col_len[y];
    // Each coefficient of x goes to the slot of its row's image, where y must have the same value.
    // If x has rows 1 and 2, mapped to 3 and 4, and y has rows 3 and 5, slot 5 reads 0 and the
    // comparison fails. This needs a scratch that is all zero on entry and a row permutation that
    // is the identity on rows not moved.
    for (int64_t k = xb; k < xe; k++) s[row_perm[m.row_ind[k]]] = m.coef[k];
    bool ok = true;
    for (int64_t k = yb; k < ye && ok; k++) {
        const int32_t r = m.row_ind[k];
        ok = close(s[r], m.coef[k], 1e-6);
        s[r] = 0.0;
    }
    // Whatever of x's entries no entry of y met (a mismatch, or a
    // coefficient within the tolerance of zero met by an empty slot) is
    // cleared here.
    for (int64_t k = xb; k < xe; k++) {
        double &v = s[row_perm[m.row_ind[k]]];
        if (v != 0.0) ok = false;
        v = 0.0;
    }
    *ops += 4.0 * (xe - xb) + 3.0 * (ye - yb) + 3.0 * (xe - xb);
    return ok;
}

// Row r against its image t, through the column permutation.
bool row_matches(const SymmVerifyData &data, const int32_t *col_perm, int32_t r, int32_t t,
                 double *ops) {
    const ModelData *d = data.model;
    const LinearMatrix &m = d->matrix;
    if (d->lin.sense[r] != d->lin.sense[t] || data.row_length[r] != data.row_length[t])
        return false;
    if (!close(d->lin.rhs[r], d->lin.rhs[t], 1e-9)) return false;
    // This is the scratch column_matches uses, indexed by column here and by row there, so it has
    // to be as long as the larger of the two counts.
    double *s = data.scratch;
    const int64_t rb = m.row_beg[r], re = m.row_end[r];
    const int64_t tb = m.row_beg[t], te = m.row_end[t];
    for (int64_t k = rb; k < re; k++) s[col_perm[m.row_col[k]]] = m.row_coef[k];
    bool ok = true;
    for (int64_t k = tb; k < te && ok; k++) {
        const int32_t c = m.row_col[k];
        ok = close(s[c], m.row_coef[k], 1e-6);
        s[c] = 0.0;
    }
    // As for columns, a slot still nonzero belongs to an entry of r that no entry of t met, and
    // every slot written is cleared even after a mismatch.
    for (int64_t k = rb; k < re; k++) {
        double &v = s[col_perm[m.row_col[k]]];
        if (v != 0.0) ok = false;
        v = 0.0;
    }
    *ops += 4.0 * (re - rb) + 3.0 * (te - tb) + 3.0 * (re - rb);
    return ok;
}

// The flag keeps a column from being listed twice, so cols never needs more entries than there are
// columns, and clearing by the list clears every flag set here.
void touch(SymmPermutation *perm, int32_t column) {
    if ((perm->col_flags[column] & SYMM_TOUCHED) != 0) return;
    perm->col_flags[column] |= SYMM_TOUCHED;
    perm->cols[perm->col_count++] = column;
}

// The kind and the moved count (transpositions for kind 1) of the
// permutation over its touched columns.
void classify(const SymmPermutation &perm, int32_t *kind, int32_t *moved) {
    int32_t count = 0;
    bool involution = true;
    for (int32_t i = 0; i < perm.col_count; i++) {
        const int32_t x = perm.cols[i];
        // A touched column may be back at its own place after a composition or a split, so it is
        // passed over. If no column moves, the result is kind 1 with 0 moved. For (0 1)(2 3) it is
        // kind 1 with 2, for a 3-cycle kind 2 with 3.
        const int32_t y = perm.col_perm[x];
        if (y == x) continue;
        count++;
        if (perm.col_perm[y] != x) involution = false;
    }
    *kind = involution ? 1 : 2;
    *moved = involution ? count / 2 : count;
}

// Columns a generator moves.
int32_t moved_by(const SymmGenerator *g) { return g->kind == 1 ? 2 * g->n : g->n; }

// The last generator of the run from g on that the kind shortcut may skip
// (none of them of kind 1), with the shortcut shortened to it.
SymmGenerator *kind_run_end(SymmGenerator *g) {
    // Follows and shortens the shortcuts much as union-find compresses paths. It must start at a
    // generator that is not of kind 1. For kinds 2, 2, 2, 1 it ends at the third, and the caller
    // goes on with the fourth. Generators appended later are still found, because the next walk
    // continues from the stored end through its next pointer.
    SymmGenerator *h = g->next_kind1;
    while (h->next != nullptr && h->next->kind != 1) h = h->next->next_kind1;
    g->next_kind1 = h;
    return h;
}

// The last generator of the run from g on whose members all move at least
// as many columns as g, with the size shortcut shortened to it.
SymmGenerator *size_run_end(SymmGenerator *g) {
    // Jumping over a whole run is valid because the members of the run of h->next move at least as
    // many columns as h->next, which itself moves at least as many as g.
    const int32_t least = moved_by(g);
    SymmGenerator *h = g->next_smaller;
    while (h->next != nullptr && moved_by(h->next) >= least) h = h->next->next_smaller;
    g->next_smaller = h;
    return h;
}

// The change in moved columns that composing with g would bring, or a
// value of 0 or more when it is not worth it or not allowed.
int32_t composition_gain(const SymmGenerator *g, const int32_t *p, bool perm_kind1,
                         double *ops) {
    // The composition sends x to p[g(x)]. With y = g(x), x becomes fixed when p[y] is x, which
    // saves one moved column, and y starts to move when p fixes it, which costs one. For p = (0
    // 1)(2 3) and g = (0 1) both directions save one, so the gain is -2.
    const int32_t per_entry = g->kind == 1 ? 2 : 1;
    int32_t total = 0;
    for (int32_t i = 0; i < g->n; i++) {
        // Each entry left can save at most per_entry columns, so the scan stops once even that
        // cannot bring the total below 0. With single entries, n = 4, i = 3 and total = 1 the best
        // result is 0, and the scan ends.
        if (total - per_entry * (g->n - i) >= 0) return 0;
        const int32_t x = g->col_from[i];
        const int32_t y = g->col_to[i];
        *ops += per_entry;
        if (p[y] == x) {
            total--;
        } else if (p[y] == y) {
            // For an involution p, a transposition is accepted only if p contains it, and it then
            // cancels, or if p fixes both its columns, and it is then added. In the other cases
            // the product would no longer be an involution, so 0 is returned.
            total++;
        } else if (perm_kind1) {
            return 0;
        }
        if (g->kind != 1) continue;
        if (p[x] == y) {
            total--;
        } else if (p[x] == x) {
            total++;
        } else if (perm_kind1) {
            return 0;
        }
    }
    return total;
}

// Replaces the permutation by its composition with g and touches the
// columns involved.
void compose(const SymmGenerator *g, SymmPermutation *perm, int32_t *copy) {
    // After this p[x] is the old p[g(x)]. The row permutation is not carried along, so a
    // permutation changed here can only be stored without its rows.
    int32_t *p = perm->col_perm;
    if (g->kind == 1) {
        for (int32_t i = 0; i < g->n; i++) {
            const int32_t x = g->col_from[i], y = g->col_to[i];
            const int32_t t = p[x];
            p[x] = p[y];
            p[y] = t;
            touch(perm, x);
            touch(perm, y);
        }
        return;
    }
    // The old images are all read before one is overwritten, since a column that is the target of
    // one entry is the source of another.
    for (int32_t i = 0; i < g->n; i++) copy[i] = p[g->col_to[i]];
    for (int32_t i = 0; i < g->n; i++) {
        p[g->col_from[i]] = copy[i];
        touch(perm, g->col_from[i]);
        touch(perm, g->col_to[i]);
    }
}

// Shortens the permutation with the generators of the main list found
// before it; *moved is updated.
void reduce_support(const MipSearch *search, const SymmGeneratorList *main, int32_t kind,
                    int32_t *moved, SymmPermutation *perm, int32_t *copy, WorkCounter *work) {
    // m counts moved columns for both kinds, while *moved counts transpositions for kind 1; it is
    // converted back after the loop.
    int32_t m = kind == 1 ? 2 * *moved : *moved;
    const bool kind1 = kind == 1;
    Timer timer;
    timer_init_start(&timer, work, 0);
    // The allowance grows with the support: 50 moved columns in a model of 10000 give 10000 + 5000
    // = 15000.
    timer_set_limit(&timer, search->header.model->data->num_vars + 100.0 * m);
    int32_t reductions = 0;
    for (SymmGenerator *g = main->head; g != nullptr;) {
        work_counter_charge(work, 10.0);
        if (kind1 && g->kind != 1) {
            g = kind_run_end(g)->next;
            continue;
        }
        // No gain is possible here. Of the columns g moves, at least moved_by(g) - m are fixed by
        // the permutation and would start to move, which is m or more, while at most m can come to
        // rest. The same holds for the rest of the run, whose members are no smaller.
        if (moved_by(g) >= 2 * m) {
            g = size_run_end(g)->next;
            continue;
        }
        double ops = 0.0;
        const int32_t gain = composition_gain(g, perm->col_perm, kind1, &ops);
        work_counter_charge(work, ops);
        if (gain < 0) {
            compose(g, perm, copy);
            m += gain;
            reductions++;
        }
        // Polled after a composition is complete, so stopping leaves a valid, merely less reduced
        // permutation.
        if (timer_limit_reached(&timer, work)) break;
        g = g->next;
    }
    *moved = kind1 ? m / 2 : m;
    if (reductions == 0) return;
    // Columns that came to rest lose their flag and leave the list. They already map to
    // themselves, so a caller that resets the permutation by the list misses nothing.
    int32_t kept = 0;
    for (int32_t i = 0; i < perm->col_count; i++) {
        const int32_t x = perm->cols[i];
        if (perm->col_perm[x] == x) {
            perm->col_flags[x] &= ~SYMM_TOUCHED;
        } else {
            perm->cols[kept++] = x;
        }
    }
    perm->col_count = kept;
}

// Joins the orbits of every touched column and its image.
void join_orbits(const MipSearch *search, const SymmPermutation &perm, SymmOrbitState *orbits,
                 WorkCounter *work) {
    const int32_t n = search->header.model->data->num_vars;
    int32_t *label = orbits->label;
    double ops = 5.0 * perm.col_count;
    for (int32_t i = 0; i < perm.col_count; i++) {
        const int32_t x = perm.cols[i];
        const int32_t y = perm.col_perm[x];
        // The smaller label wins and replaces the larger one throughout the cell of x. Only that
        // cell is walked, which relies on an orbit never reaching beyond one cell. With labels 4,
        // 4, 6, 6 in the cell, joining 4 and 6 leaves four times 4.
        if (label[x] == label[y]) continue;
        const int32_t lo = label[x] < label[y] ? label[x] : label[y];
        const int32_t hi = label[x] < label[y] ? label[y] : label[x];
        const int32_t first = orbits->cell_first[x];
        for (int32_t k = first; k < n && orbits->cell_first[orbits->cell_order[k]] == first;
             k++) {
            if (label[orbits->cell_order[k]] == hi) label[orbits->cell_order[k]] = lo;
            ops += 3.0;
        }
    }
    work_counter_charge(work, ops);
}

// Accepts, in the order a sieve over the primes decides them, the cycle
// lengths that share no prime factor with any other; lengths[] is used up
// (positive undecided, negative removed, 0 accepted).  accept(length)
// returns 0 or an error, which ends the sieve.
template <typename Accept>
int sieve_coprime_lengths(int32_t count, int32_t *lengths, WorkCounter *work, Accept accept) {
    const int32_t *primes = symm_prime_table();
    int32_t undecided = count;
    for (int32_t pi = 0; pi < SYMM_PRIME_COUNT && undecided > 0; pi++) {
        const int32_t q = primes[pi];
        // A removed length keeps its value with a minus sign, since it can still rule out others.
        // With 6, 3 and 4, the prime 2 removes 6 and 4; at 3 only the length 3 is undecided, but
        // the removed 6 shares the factor, so 3 goes too.
        int32_t dividing = 0;
        bool removed_dividing = false;
        for (int32_t i = 0; i < count; i++) {
            if (lengths[i] > 0 && lengths[i] % q == 0) dividing++;
            if (lengths[i] < 0 && (-lengths[i]) % q == 0) removed_dividing = true;
        }
        if (dividing >= 2 || (dividing == 1 && removed_dividing)) {
            for (int32_t i = 0; i < count; i++)
                if (lengths[i] > 0 && lengths[i] % q == 0) {
                    lengths[i] = -lengths[i];
                    undecided--;
                }
        }
        for (int32_t i = 0; i < count; i++) {
            // A length below q that is still undecided has had all its prime factors tested, so it
            // is accepted. One equal to q waits for the next prime: with 2, 3 and 4, the prime 2
            // removes 2 and 4, and 3 is accepted at 5. Lengths still undecided when the table ends
            // are not split off.
            if (lengths[i] <= 0 || lengths[i] > q || lengths[i] % q == 0) continue;
            const int32_t length = lengths[i];
            lengths[i] = 0;
            undecided--;
            KSM_TRY(accept(length));
        }
        work_counter_charge(work, 2.0 * count);
    }
    return 0;
}

// Splits off the cycles of each length coprime to the other lengths as
// generators of their own; *kind and *moved are those of what remains
// (moved 0: nothing).
int split_cycles(Env *env, SymmGeneratorList *main, SymmPermutation *perm,
                 const SymmGeneratorScratch &scratch, int32_t *kind, int32_t *moved,
                 WorkCounter *work) {
    // Cycles of length L may stand alone when L is coprime to the other lengths, because some
    // power of the permutation keeps them and turns all others into the identity. With a 2-cycle
    // and a 3-cycle, the third power is the 2-cycle alone and the fourth power the 3-cycle alone.
    int32_t *p = perm->col_perm;
    int32_t *flags = perm->col_flags;
    int32_t cycles = 0;
    int32_t distinct = 0;
    double ops = 0.0;
    for (int32_t i = 0; i < perm->col_count; i++) {
        const int32_t x = perm->cols[i];
        if (p[x] == x || (flags[x] & SYMM_VISITED) != 0) continue;
        int32_t length = 0;
        for (int32_t y = x; (flags[y] & SYMM_VISITED) == 0; y = p[y]) {
            flags[y] |= SYMM_VISITED;
            length++;
        }
        ops += 2.0 * length;
        scratch.cycle_start[cycles] = x;
        scratch.cycle_length[cycles++] = length;
        // The column flags double as a set of the lengths seen. A length lies between 2 and the
        // number of columns, so slot length - 1 is in range; these bits are cleared again before
        // anything is stored.
        if ((flags[length - 1] & SYMM_LENGTH_SEEN) == 0) {
            flags[length - 1] |= SYMM_LENGTH_SEEN;
            scratch.lengths[distinct++] = length;
        }
    }
    for (int32_t i = 0; i < distinct; i++) flags[scratch.lengths[i] - 1] &= ~SYMM_LENGTH_SEEN;
    // Clears every mark only if each column of a cycle is listed in cols, which the callers of
    // touch have to ensure.
    for (int32_t i = 0; i < perm->col_count; i++) flags[perm->cols[i]] &= ~SYMM_VISITED;
    work_counter_charge(work, ops);
    if (distinct >= 2) {
        KSM_TRY(sieve_coprime_lengths(distinct, scratch.lengths, work, [&](int32_t length) {
            // All cycles of one length form a single generator. Two 2-cycles list 4 columns but
            // are stored with a count of 2, as kind 1 counts transpositions.
            int32_t listed = 0;
            int32_t count = 0;
            for (int32_t c = 0; c < cycles; c++) {
                if (scratch.cycle_length[c] != length) continue;
                int32_t y = scratch.cycle_start[c];
                for (int32_t k = 0; k < length; k++, y = p[y]) scratch.perm_copy[listed++] = y;
                count++;
            }
            const int32_t g_kind = length == 2 ? 1 : 2;
            const SymmPermView view{p, listed, scratch.perm_copy};
            KSM_TRY(symm_generator_store(env, main, g_kind, g_kind == 1 ? count : listed, 0, &view,
                                         work));
            // Only after the store may the cycles be taken out, as it reads the images from p. The
            // columns stay listed as fixed ones, which classify passes over.
            for (int32_t k = 0; k < listed; k++) p[scratch.perm_copy[k]] = scratch.perm_copy[k];
            return 0;
        }));
    }
    classify(*perm, kind, moved);
    return 0;
}

}  // namespace

const int32_t *symm_prime_table() {
    // Built on the first call and kept. Candidates are divided by the primes found so far up to
    // their square root: 25 is tried with 2, 3 and 5 and dropped at 5.
    static const std::array<int32_t, SYMM_PRIME_COUNT> primes = [] {
        std::array<int32_t, SYMM_PRIME_COUNT> out{};
        int32_t found = 0;
        for (int32_t v = 2; found < SYMM_PRIME_COUNT; v++) {
            bool prime = true;
            for (int32_t k = 0; k < found && out[k] * out[k] <= v; k++)
                if (v % out[k] == 0) {
                    prime = false;
                    break;
                }
            if (prime) out[found++] = v;
        }
        return out;
    }();
    return primes.data();
}

// Compares each moved column and row with its image and reports kind 0 on a mismatch, 1 for an
// involution and 2 otherwise; the columns alone decide between 1 and 2. Both passes are needed: a
// column that stays put may have entries in moved rows, and only the row pass sees those. With
// kind 0 the counts cover just the part examined.
void symm_verify_permutation(const SymmVerifyData &data, const SymmPermutation &perm,
                             int32_t *moved_cols, int32_t *moved_rows, int32_t *kind,
                             WorkCounter *work) {
    const int32_t *cp = perm.col_perm;
    const int32_t *rp = perm.row_perm;
    int32_t cols = 0;
    int32_t rows = 0;
    int32_t k = 1;
    double ops = 17.0 * perm.col_count + 13.0 * perm.row_count;
    bool ok = true;
    for (int32_t i = 0; i < perm.col_count && ok; i++) {
        const int32_t x = perm.cols[i];
        const int32_t y = cp[x];
        if (y == x) continue;
        cols++;
        // A swapped pair is compared once, at its smaller column: for (3 7) the test runs at 3 and
        // is passed over at 7. Both columns are counted before that, which is why the count is
        // halved at the end for kind 1.
        if (cp[y] != x) {
            k = 2;
        } else if (y < x) {
            continue;
        }
        ok = column_matches(data, rp, x, y, &ops);
    }
    for (int32_t i = 0; i < perm.row_count && ok; i++) {
        const int32_t r = perm.rows[i];
        const int32_t s = rp[r];
        if (s == r) continue;
        rows++;
        if (s < r && rp[s] == r) continue;
        ok = row_matches(data, cp, r, s, &ops);
    }
    work_counter_charge(work, ops);
    if (!ok) k = 0;
    if (k == 1) cols /= 2;
    *moved_cols = cols;
    *moved_rows = rows;
    *kind = k;
}

int symm_generator_store(Env *env, SymmGeneratorList *list, int32_t kind, int32_t count,
                         int32_t row_count, const SymmPermView *view, WorkCounter *work) {
    const int32_t *col_perm = view->col_perm;
    const int32_t col_count = view->col_count;
    const int32_t *cols = view->cols;
    const int32_t *row_perm = view->row_perm;
    const int32_t listed_rows = view->listed_rows;
    const int32_t *rows = view->rows;
    // Kind -1 asks for the kind and the count to be worked out from the listed columns; otherwise
    // the caller's count is used, in transpositions for kind 1.
    if (kind == -1) {
        count = 0;
        bool involution = true;
        for (int32_t i = 0; i < col_count; i++) {
            const int32_t x = cols[i];
            if (col_perm[x] == x) continue;
            count++;
            if (col_perm[col_perm[x]] != x) involution = false;
        }
        kind = involution ? 1 : 2;
        if (involution) count /= 2;
    }
    // The identity is not stored, and that is no error.
    if (count <= 0) return 0;
    if (row_count < 0) row_count = 0;
    SymmGenerator *g = symm_generator_alloc(env, count, row_count);
    if (g == nullptr) return ERR_OUT_OF_MEMORY;
    g->kind = kind;
    // The entries are written up to the counts the record was made for.
    int32_t n = 0;
    for (int32_t i = 0; i < col_count && n < count; i++) {
        const int32_t x = cols[i];
        const int32_t y = col_perm[x];
        // An involution is written once per pair, from the smaller column, so (3 7) becomes the
        // single entry 3 to 7.
        if (y == x || (kind == 1 && y < x)) continue;
        g->col_from[n] = x;
        g->col_to[n++] = y;
    }
    // With a row count of 0 the loop ends before the row arrays are read, so a view without rows
    // is enough.
    int32_t m = 0;
    for (int32_t i = 0; i < listed_rows && m < row_count; i++) {
        const int32_t r = rows[i];
        if (row_perm[r] == r) continue;
        g->row_from[m] = r;
        g->row_to[m++] = row_perm[r];
    }
    g->n = n;
    g->m = m;
    // Appending keeps the order in which the generators were found. The tail is read only for a
    // list that has a head, and must then be its last node.
    if (list->head == nullptr) {
        list->head = g;
    } else {
        list->tail->next = g;
    }
    list->tail = g;
    work_counter_charge(work, 4.0 * (col_count + listed_rows));
    return 0;
}

int symm_record_automorphism(Env *env, MipSearch *search, const SymmGeneratorSink *sink,
                             const SymmFound *found, WorkCounter *work) {
    SymmGeneratorList *main = sink->main;
    const SymmGeneratorScratch &scratch = *sink->scratch;
    int32_t kind = found->kind;
    int32_t moved = found->moved;
    SymmPermutation *perm = found->perm;
    WorkCounter local;
    work = work_counter_or_local(work, &local);
    // The orbits and the second list take the permutation as it was found. This has to come first,
    // because the reduction and the splitting rewrite the columns in place and leave the row
    // permutation behind.
    join_orbits(search, *perm, sink->orbits, work);
    if (sink->store_second != 0) {
        const SymmPermView view{perm->col_perm, perm->col_count, perm->cols,
                                perm->row_perm, perm->row_count, perm->rows};
        KSM_TRY(symm_generator_store(env, sink->second, kind, moved, found->moved_rows, &view,
                                     work));
    }
    // Shortening and splitting are done only before the first node is explored; later the
    // permutation is stored as found.
    const bool at_root = search->nodes.explored_nodes == 0.0;
    // A single transposition moves 2 columns and cannot get shorter, hence the least size of 3 for
    // the reduction.
    const int32_t m = kind == 1 ? 2 * moved : moved;
    if (sink->reduce != 0 && main->head != nullptr && at_root && m >= 3)
        reduce_support(search, main, kind, &moved, perm, scratch.perm_copy, work);
    if (kind == 2 && at_root) {
        KSM_TRY(split_cycles(env, main, perm, scratch, &kind, &moved, work));
        // All cycles were split off and stored, or the reduction left the identity.
        if (moved == 0) return 0;
    }
    const SymmPermView view{perm->col_perm, perm->col_count, perm->cols};
    return symm_generator_store(env, main, kind, moved, 0, &view, work);
}

int symm_revalidate_stored_generators(Env *env, const SymmVerifyData &data, MipSearch *search,
                                      int install, const SymmGeneratorSink *sink,
                                      SymmPermutation *perm, int32_t *recorded,
                                      WorkCounter *work) {
    SymmGeneratorList *second = sink->second;
    // What holds is recorded into the main list only; the second list
    // takes the stored generator itself.
    SymmGeneratorSink into_main = *sink;
    into_main.second = nullptr;
    into_main.store_second = 0;
    int32_t found = 0;
    int rc = 0;
    // link is the pointer that leads to g, so a generator can be taken out at the head or in the
    // middle in the same way.
    SymmGenerator **link = &search->symmetry.symmetry_list;
    for (SymmGenerator *g = *link; g != nullptr && rc == 0;) {
        // Read first, because g may be freed or moved to the other list below.
        SymmGenerator *next = g->next;
        work_counter_charge(work, 8.0);
        int32_t *cp = perm->col_perm;
        int32_t *rp = perm->row_perm;
        // Builds the full permutation on arrays that must be the identity on entry. Kind 1 stores
        // one direction only, so the way back is filled in here.
        for (int32_t i = 0; i < g->n; i++) {
            const int32_t x = g->col_from[i], y = g->col_to[i];
            cp[x] = y;
            touch(perm, x);
            if (g->kind == 1) {
                cp[y] = x;
                touch(perm, y);
            }
        }
        for (int32_t i = 0; i < g->m; i++) {
            const int32_t r = g->row_from[i];
            rp[r] = g->row_to[i];
            if ((perm->row_flags[r] & SYMM_TOUCHED) == 0) {
                perm->row_flags[r] |= SYMM_TOUCHED;
                perm->rows[perm->row_count++] = r;
            }
        }
        work_counter_charge(work, (g->kind == 1 ? 6.0 : 4.0) * g->n + 4.0 * g->m);
        int32_t moved = 0, moved_rows = 0, kind = 0;
        symm_verify_permutation(data, *perm, &moved, &moved_rows, &kind, work);
        bool unlinked = false;
        if (kind == 0) {
            // Without install the search's list is left as it is, including generators that no
            // longer hold.
            if (install != 0) {
                *link = next;
                symm_generator_free(env, g);
                unlinked = true;
            }
        } else {
            const SymmFound holds{kind, moved, moved_rows, perm};
            rc = symm_record_automorphism(env, search, &into_main, &holds, work);
            if (rc == 0) {
                found++;
                if (install != 0) {
                    *link = next;
                    // The node becomes the tail of the second list, so its link into the old list
                    // has to be cut.
                    g->next = nullptr;
                    if (second->head == nullptr) {
                        second->head = g;
                    } else {
                        second->tail->next = g;
                    }
                    second->tail = g;
                    unlinked = true;
                }
            }
        }
        // The link moves on only past a generator that stayed; after a removal it already leads to
        // the next one.
        if (!unlinked) link = &g->next;
        // Restores the identity through the touched lists, after an error too, so the next
        // generator does not inherit entries. Columns that the reduction dropped from the list are
        // already at rest.
        for (int32_t i = 0; i < perm->col_count; i++) {
            const int32_t x = perm->cols[i];
            cp[x] = x;
            perm->col_flags[x] &= ~SYMM_TOUCHED;
        }
        for (int32_t i = 0; i < perm->row_count; i++) {
            const int32_t r = perm->rows[i];
            rp[r] = r;
            perm->row_flags[r] &= ~SYMM_TOUCHED;
        }
        work_counter_charge(work, 2.0 * (perm->col_count + perm->row_count));
        perm->col_count = 0;
        perm->row_count = 0;
        g = next;
    }
    *recorded += found;
    return rc;
}

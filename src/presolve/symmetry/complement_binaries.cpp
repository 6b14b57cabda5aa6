// Binary columns complemented or split for symmetry (complement_binaries.h).
#include "presolve/symmetry/complement_binaries.h"

#include <cmath>
#include <cstdint>

#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Codes of the columns after grouping.
constexpr int8_t CODE_NONE = 0;
// The codes are the verdict of group_col. Only CODE_COMPLEMENT and CODE_SPLIT lead to a rewrite of
// the column later in run.
constexpr int8_t CODE_KEEP = -1;
constexpr int8_t CODE_COMPLEMENT = -2;
constexpr int8_t CODE_SPLIT = -3;

// Working state shared by the steps and, as the hash table's owner, by the two callbacks at the
// end. The arrays fill in a fixed order: cls, then row_hash (which reads cls), then the column
// hashes (which read row_hash), then code. The column hashes must not change while the table is in
// use.
struct ComplementRun {
    PresolveModel *pm;
    EnvArray<int8_t> cls;    // class per column, 0 for a column that takes no part
    EnvArray<int8_t> code;
    EnvArray<uint32_t> row_hash;
    // Column hashes of the index c and of its complement ~c.
    EnvArray<uint32_t> hash_pos, hash_neg;
};

// Callers add the results modulo 2^32, so a row or column hashes alike whatever the order of its
// entry list.
uint32_t mix(int64_t x, int64_t y) {
    constexpr uint64_t A = 6364136223846793005ull;
    constexpr uint64_t C = 1442695040888963407ull;
    const uint64_t v = (uint64_t(x) + C + uint64_t(y) * A) * A + C;
    uint32_t h = uint32_t(v >> 32);
    h ^= h >> 11;
    h ^= (h << 7) & 0x9d2c5680u;
    h ^= (h << 15) & 0xefc60000u;
    h ^= h >> 18;
    return h;
}

// floor(x + 0.5) clamped to [-2^62, 2^62].
int64_t round_clamped(double x) {
    constexpr double LIMIT = 4.611686018427388e18;
    const double r = std::floor(x + 0.5);
    // The negated test also catches a NaN, which goes to the lower limit instead of reaching an
    // undefined integer conversion.
    if (!(r > -LIMIT)) return -int64_t(1) << 62;
    if (r > LIMIT) return int64_t(1) << 62;
    return int64_t(r);
}

// Hashing works on a grid of 1/256, so tiny numerical differences mostly vanish: 1.5 gives 384 and
// 0.001 gives 0.
int64_t scaled(double v) { return round_clamped(256.0 * v); }

// A column of length 0 still takes part; a negative length marks a removed one. Bounds must be
// exactly 0 and 1, since x = 1 - x' then keeps them unchanged.
bool takes_part(const PresolveModel *pm, int32_t j) {
    return pm->col_type[j] == 'B' && pm->col_lb[j] == 0.0 && pm->col_ub[j] == 1.0 &&
           pm->col_len[j] >= 0 && pm->col_flags[j] == 0;
}

// Step 1: the classes; false when no column is of class 2 or 3.
bool classify(ComplementRun &R, double *units) {
    PresolveModel *pm = R.pm;
    int32_t ones = 0, twos = 0, threes = 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        *units += 4.0;
        R.cls[j] = 0;
        if (!takes_part(pm, j)) continue;
        int8_t c = 1;
        const double obj = pm->col_obj[j];
        if (obj < 0.0) {
            c = 2;
        } else if (obj == 0.0 && pm->col_len[j] > 0) {
            // With zero cost the signs of the live entries decide. Entries 2, -1, -3 give pos 1
            // and other 2, hence class 2; an empty column of zero cost stays in class 1.
            int32_t pos = 0, other = 0;
            for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
                if (e->column < 0) continue;
                *units += 3.0;
                if (e->value > 0.0) pos++;
                else other++;
            }
            c = pos < other ? 2 : pos == other ? 3 : 1;
        }
        R.cls[j] = c;
        if (c == 1) ones++;
        else if (c == 2) twos++;
        else threes++;
    }
    // If every participating column is of class 1, they already share one orientation and no
    // hashing is needed.
    if (twos == 0 && threes == 0) return false;
    // Step 2: the orientation of the majority is the one kept.
    if (twos > ones)
        for (int32_t j = 0; j < pm->num_cols; j++) {
            // With 3 columns of class 1 and 5 of class 2 the labels trade places, while balanced
            // columns keep class 3. From here on a label only says which columns are read alike,
            // no longer which sign the cost has.
            if (R.cls[j] == 1) R.cls[j] = 2;
            else if (R.cls[j] == 2) R.cls[j] = 1;
        }
    *units += pm->num_cols;
    return true;
}

// Step 3: the row hashes, every column read in its class's orientation.
void hash_rows(ComplementRun &R, double *units) {
    PresolveModel *pm = R.pm;
    for (int32_t i = 0; i < pm->num_rows; i++) {
        *units += 2.0;
        R.row_hash[i] = 0;
        if (pm->row_len[i] <= 0) continue;
        // b is a local copy that follows the right-hand side as the row would read after the
        // changes; the model itself is not touched here.
        double b = pm->row_rhs[i];
        uint32_t h = 0;
        for (const PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
            const int32_t c = e->column;
            if (c < 0) continue;
            *units += 7.0;
            double a = e->value, o = pm->col_obj[c];
            // Since a x = a - a x', complementing negates the entry and takes a off the right-hand
            // side: 3x + y <= 4 reads -3x' + y <= 1.
            if (R.cls[c] == 2) {
                a = -a;
                o = -o;
                b -= e->value;
            } else if (R.cls[c] == 3 && e->value < 0.0) {
                // A balanced column is read as if already split, with its negative entries on the
                // complement: -2x <= 0 hashes as 2x' <= 2. Its cost is zero and needs no sign
                // change.
                a = -a;
                b -= e->value;
            }
            const int64_t type = pm->col_type != nullptr ? int64_t(pm->col_type[c]) : 0;
            h += mix(scaled(a), pm->col_len[c]);
            // Classes run from 0 to 3, so the factor 4 keeps every pair of class and type
            // distinct.
            h += mix(scaled(o), int64_t(R.cls[c]) + 4 * type);
        }
        h += mix(scaled(b), int64_t(pm->row_sense[i]));
        R.row_hash[i] = h;
    }
}

// The column hash of column c read with direction d (256 or -256).
uint32_t col_hash(const ComplementRun &R, int32_t c, double d) {
    const PresolveModel *pm = R.pm;
    // The sign of d flips cost and entries together, which gives the column as x or as 1 - x. Rows
    // enter through their hash rather than their index, so columns lying in different but alike
    // rows can match.
    uint32_t h = mix(round_clamped(pm->col_obj[c] * d), 0);
    for (const PresolveNode *e = pm->col_head[c]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        h += mix(round_clamped(e->value * d), int64_t(int32_t(R.row_hash[e->row])));
    }
    return h;
}

// The complement is ~s rather than -s because column 0 needs one too: ~0 is -1.
int32_t column_of(int32_t s) { return s >= 0 ? s : ~s; }

// The objective of a signed index as it reads.
double read_obj(const PresolveModel *pm, int32_t s) {
    return s >= 0 ? pm->col_obj[s] : -pm->col_obj[~s];
}

// The result is the index as it was stored, so its sign tells in which orientation the group was
// entered.
int32_t find(const HashTable *table, int32_t s) { return hash_table_find(table, s, nullptr); }

// Step 4 for one column: its code.
int group_col(Env *env, ComplementRun &R, HashTable *table, int32_t l) {
    const int8_t *code = R.code.data();
    // Relies on the group's first column having its code already, which holds because columns are
    // grouped in ascending order and coded when inserted.
    const auto split_or = [&](int32_t s, int8_t other) {
        return code[column_of(s)] == CODE_SPLIT ? CODE_SPLIT : other;
    };
    switch (R.cls[l]) {
        case 1: {
            const int32_t f = find(table, l);
            if (f == HASH_NOT_FOUND) {
                KSM_TRY(hash_table_insert(env, table, l));
                R.code[l] = CODE_KEEP;
            } else {
                // A negative f means that l, read as it stands, looks like the complement of the
                // stored column, so l has to be turned round.
                R.code[l] = f >= 0 ? CODE_KEEP : CODE_COMPLEMENT;
            }
            return 0;
        }
        case 2: {
            // Class 2 enters and probes as ~l. Meeting a plain index f >= 0 therefore means 1 -
            // x_l matches x_f, and l is complemented; meeting another ~c means both already agree.
            const int32_t f = find(table, ~l);
            if (f == HASH_NOT_FOUND) {
                KSM_TRY(hash_table_insert(env, table, ~l));
                R.code[l] = CODE_KEEP;
            } else {
                R.code[l] = f >= 0 ? CODE_COMPLEMENT : CODE_KEEP;
            }
            return 0;
        }
        case 3: {
            // A balanced column has no preferred side, so both orientations are tried before it
            // starts a group of its own.
            int32_t f = find(table, l);
            if (f != HASH_NOT_FOUND) {
                R.code[l] = split_or(f, f >= 0 ? CODE_KEEP : CODE_COMPLEMENT);
                return 0;
            }
            f = find(table, ~l);
            if (f != HASH_NOT_FOUND) {
                R.code[l] = split_or(f, f >= 0 ? CODE_COMPLEMENT : CODE_KEEP);
                return 0;
            }
            KSM_TRY(hash_table_insert(env, table, l));
            // Found now only when the column equals its own complement.
            R.code[l] = find(table, ~l) == l ? CODE_SPLIT : CODE_KEEP;
            return 0;
        }
        default: return 0;
    }
}

// The split of column l into l (its positive entries) and k (the others,
// negated), tied by the new row x_l + x_k = 1.  The two entries of that row
// come first, so that a failed insertion leaves the model as it was.
int split_col(Env *env, PresolveModel *pm, int32_t l, int32_t k, int32_t row, double *units) {
    PresolveNode *tie_l = nullptr;
    KSM_TRY(presolve_insert_nonzero(env, pm, row, l, 1.0, &tie_l));
    const int rc = presolve_insert_nonzero(env, pm, row, k, 1.0, nullptr);
    if (rc != 0) {
        // Undoes the first insertion: the entry stays linked but is marked dead by its negative
        // column, which list walks skip, and the counts go back down.
        tie_l->column = -1;
        pm->col_len[l]--;
        pm->row_len[row]--;
        pm->num_nonzeros--;
        return rc;
    }
    PresolveNode *prev = nullptr;
    for (PresolveNode *e = pm->col_head[l]; e != nullptr;) {
        // Saved first, because moving the entry to column k overwrites its link.
        PresolveNode *next = e->next_in_col;
        if (e->column >= 0 && e != tie_l && e->value <= 0.0) {
            if (prev == nullptr) pm->col_head[l] = next;
            else prev->next_in_col = next;
            // The right-hand side must move before the sign flips. For an entry -2, -2 x_l = -2 +
            // 2 x_k, so the right-hand side rises by 2 and the entry becomes 2.
            pm->row_rhs[e->row] -= e->value;
            e->value = -e->value;
            // The node itself changes column, so the row's list and length stay valid without an
            // update.
            e->column = k;
            e->next_in_col = pm->col_head[k];
            pm->col_head[k] = e;
            pm->col_len[k]++;
            pm->col_len[l]--;
            *units += 6.0;
        } else {
            prev = e;
        }
        e = next;
    }
    return 0;
}

// x_l = 1 - x'_l in place.
int complement_col(Env *env, PresolveModel *pm, int32_t l, double *units) {
    // Logged first, so that a failure returns with the column untouched.
    KSM_TRY(reduction_log_push_col_affine(env, pm, l, 1.0, -1.0));
    // The constant needs the old cost: with cost -3, -3x = -3 + 3x', so the constant falls by 3
    // and the cost becomes 3.
    pm->obj_constant += pm->col_obj[l];
    pm->col_obj[l] = -pm->col_obj[l];
    for (PresolveNode *e = pm->col_head[l]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        pm->row_rhs[e->row] -= e->value;
        e->value = -e->value;
        *units += 5.0;
    }
    return 0;
}

int run(Env *env, ComplementRun &R, double *units) {
    PresolveModel *pm = R.pm;
    const int32_t n = pm->num_cols, m = pm->num_rows;
    if (n == 0 || pm->col_type == nullptr) return 0;
    KSM_TRY(R.cls.reserve(env, n));
    KSM_TRY(R.code.reserve(env, n));
    if (!classify(R, units)) return 0;
    KSM_TRY(R.row_hash.reserve(env, m));
    hash_rows(R, units);
    KSM_TRY(R.hash_pos.reserve(env, n));
    KSM_TRY(R.hash_neg.reserve(env, n));
    for (int32_t j = 0; j < n; j++) {
        R.code[j] = CODE_NONE;
        if (R.cls[j] == 0) continue;
        R.hash_pos[j] = col_hash(R, j, 256.0);
        R.hash_neg[j] = col_hash(R, j, -256.0);
    }
    HashTable *table = nullptr;
    // The cap keeps the doubling within 32 bits: at most 2000000000.
    const int32_t buckets = next_prime(2 * std::min<int32_t>(n, 1000000000));
    KSM_TRY(hash_table_create(env, &table, std::min<int32_t>(n, 1024), uint32_t(buckets), &R,
                              presolve_symm_col_hash, presolve_symm_col_compare));
    int rc = 0;
    int32_t splits = 0, changed = 0;
    for (int32_t j = 0; j < n && rc == 0; j++) {
        *units += 10.0;
        rc = group_col(env, R, table, j);
        if (R.code[j] == CODE_SPLIT) splits++;
        if (R.code[j] == CODE_SPLIT || R.code[j] == CODE_COMPLEMENT) changed++;
    }
    // Freed before rc is examined, so a failed grouping releases the table too.
    hash_table_free(env, &table);
    KSM_TRY(rc);
    if (changed == 0) return 0;

    // Step 6: the split columns' partners and their tie rows.
    if (splits > 0) {
        KSM_TRY(presolve_reserve_cols(env, pm, splits));
        KSM_TRY(presolve_reserve_rows(env, pm, splits));
        for (int32_t g = 0; g < splits; g++) {
            // n and m still hold the sizes from before the reservation, so the new columns and
            // rows follow the old ones in step.
            const int32_t k = n + g, row = m + g;
            pm->col_type[k] = 'B';
            pm->col_lb[k] = 0.0;
            pm->col_ub[k] = 1.0;
            pm->load.num_binary++;
            pm->row_sense[row] = '=';
            pm->row_rhs[row] = 1.0;
            // Two binaries sum to between 0 and 2, one unit either side of the right-hand side 1,
            // and both extremes are finite.
            pm->row_max_gap[row] = 1.0;
            pm->row_min_gap[row] = -1.0;
            pm->row_max_inf[row] = 0;
            pm->row_min_inf[row] = 0;
            *units += 6.0;
        }
    }
    // Step 7.  Replacing a x by -a x' + a leaves both activity bounds the
    // same distance from the moved right-hand side: no activity changes.
    int32_t g = 0;
    // Visits the split columns in ascending order, g pairing each with its prepared column and
    // row. A failure returns at once and keeps the columns rewritten so far.
    for (int32_t j = 0; j < n; j++) {
        *units += 3.0;
        if (R.code[j] == CODE_SPLIT) {
            KSM_TRY(split_col(env, pm, j, n + g, m + g, units));
            g++;
            pm->counts.col_transforms++;
        } else if (R.code[j] == CODE_COMPLEMENT) {
            KSM_TRY(complement_col(env, pm, j, units));
            pm->counts.col_transforms++;
        }
    }
    // Reached only on success; any earlier return leaves the 0 set by the caller.
    pm->load.symmetry_result = splits;
    return 0;
}

}  // namespace

int32_t presolve_symm_col_hash(void *owner, int32_t index, const void *) {
    const ComplementRun *R = static_cast<const ComplementRun *>(owner);
    return int32_t(index >= 0 ? R->hash_pos[index] : R->hash_neg[~index]);
}

int32_t presolve_symm_col_compare(void *owner, int32_t stored, int32_t probe, const void *) {
    const ComplementRun *R = static_cast<const ComplementRun *>(owner);
    // Returns 1 for different and 0 for equal, with no ordering. The entries are not compared one
    // by one; their hash stands for them.
    if (presolve_symm_col_hash(owner, stored, nullptr) != presolve_symm_col_hash(owner, probe, nullptr))
        return 1;
    const PresolveModel *pm = R->pm;
    if (pm->col_len[column_of(stored)] != pm->col_len[column_of(probe)]) return 1;
    return std::fabs(read_obj(pm, stored) - read_obj(pm, probe)) <= 1e-10 ? 0 : 1;
}

int presolve_complement_binaries(Env *env, PresolveModel *pm) {
    pm->load.symmetry_result = 0;
    // The rewrites adjust only linear costs, rows and the constant, so a model with quadratic
    // terms is left alone.
    if (pm->qobj.diag != nullptr || pm->qobj.start != nullptr || pm->load.dual_postsolve_lost != 0) return 0;
    ComplementRun R{pm, {}, {}, {}, {}, {}};
    double units = 0.0;
    const int rc = run(env, R, &units);
    // Charged on failure as well, since the work was done.
    work_counter_charge(pm->work, units);
    return rc;
}

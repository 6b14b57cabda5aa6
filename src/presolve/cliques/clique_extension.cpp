// Clique extension of set-packing rows (see clique_extension.h).
//
// Per seed row R the members are handled in blocks of up to 31 literals,
// one bit each: a literal's conflicts with a whole block are one OR into
// its conflict mask, and a literal conflicts with every member of the
// block when its mask holds all the block's bits.  After the first block,
// bit 1 stands for "conflicts with every earlier member", so that only
// the literals still in the candidate list are followed.
#include "presolve/cliques/clique_extension.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "presolve/cliques/clique_merge.h"
#include "presolve/cliques/clique_subsumption.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double COEF_TOL = 1e-10;
constexpr int32_t MAX_COLS = 1000000000;
// Row classes of one call.
constexpr int32_t CLASS_OPEN = 0;     // may give conflicts, not a clique
constexpr int32_t CLASS_UNUSED = 1;   // gives nothing
constexpr int32_t CLASS_LESS = 2;     // clique row '<'
constexpr int32_t CLASS_EQUAL = 3;    // clique row '='
constexpr int32_t FIRST_BLOCK = 31;
constexpr int32_t LATER_BLOCK = 30;
// Candidates whose columns vote for the row that supplies literals.
constexpr int32_t SOURCE_VOTERS = 10;

double work_now(const PresolveModel *pm) { return pm->work != nullptr ? pm->work->work : 0.0; }

bool is_clique_class(int32_t c) { return c == CLASS_LESS || c == CLASS_EQUAL; }

struct Ext {
    PresolveModel *pm;
    Env *env;
    int32_t n;
    double feas_tol;
    double inf;
    EnvArray<uint8_t> ranged;
    EnvArray<int32_t> seeds;
    EnvArray<int32_t> row_class;
    EnvArray<int32_t> source;  // -1, or 0 for a clique row that can supply literals
    EnvArray<int32_t> member_count;
    EnvArray<double> spent;
    EnvArray<uint32_t> row_bits;  // bits of the block's members in the row
    EnvArray<uint8_t> row_seen;   // recorded in the neighbourhood
    EnvArray<uint8_t> sorted;     // classed open and sorted: fit for conflict bits
    EnvArray<int32_t> touched;
    int32_t num_touched;
    EnvArray<int32_t> visited_rows;
    int32_t num_visited_rows;
    EnvArray<uint8_t> col_seen;
    EnvArray<int32_t> visited_cols;
    int32_t num_visited_cols;
    EnvArray<uint32_t> member_bit;  // per literal
    EnvArray<uint32_t> mask;        // per literal
    EnvArray<int32_t> cand;
    int32_t num_cand;
    EnvArray<int32_t> fix_flag;  // per column: 1 must be 0, 2 must be 1
    EnvArray<int32_t> fix_list;
    int32_t num_fix;
    EnvArray<int32_t> members;  // literals of R
    EnvArray<int32_t> voted;    // rows whose source counter moved
    int64_t appended;
    double allowance;
};

int32_t literal_of(int32_t n, int32_t column, double a) { return a > 0.0 ? column : column + n; }
int32_t complement(int32_t n, int32_t lit) { return lit < n ? lit + n : lit - n; }

// Removes a clique row that another row implies.
void delete_row(PresolveModel *pm, int32_t r) {
    presolve_mark_row_cols(pm->worklist, pm, r);
    presolve_remove_row_linked(pm, r);
    pm->counts.rows_implied_removed = 1;
}

// Fixes the columns of the row whose bounds meet; *live receives the live
// entries left.
int fix_equal_bounds(Ext *x, int32_t r, int32_t *live) {
    PresolveModel *pm = x->pm;
    int32_t count = 0;
    double units = 0.0;
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        units += 1.0;
        const int32_t j = e->column;
        if (j < 0) continue;
        if (pm->col_lb[j] == pm->col_ub[j]) {
            KSM_TRY(presolve_fix_col_with_q(x->env, pm, j, pm->col_lb[j], x->inf, 1));
            continue;
        }
        count++;
    }
    work_counter_charge(pm->work, units);
    *live = count;
    return 0;
}

// Whether every live entry is binary with a magnitude equal to the gap
// between the row's minimum activity and its right-hand side; with
// max_col_len >= 0 columns longer than that fail as well.
bool clique_entries(const Ext *x, int32_t r, int32_t max_col_len) {
    const PresolveModel *pm = x->pm;
    if (pm->row_min_inf[r] != 0 || x->ranged[r] != 0) return false;
    const double gap = pm->row_min_gap[r];
    double units = 0.0;
    bool ok = true;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr && ok; e = e->next_in_row) {
        units += 1.0;
        const int32_t j = e->column;
        if (j < 0) continue;
        ok = pm->col_type[j] == 'B' && (max_col_len < 0 || pm->col_len[j] <= max_col_len) &&
             std::fabs(std::fabs(e->value) + gap) <= COEF_TOL;
    }
    work_counter_charge(pm->work, units);
    return ok;
}

void accept_clique(Ext *x, int32_t r) {
    x->row_class[r] = x->pm->row_sense[r] == '=' ? CLASS_EQUAL : CLASS_LESS;
    x->source[r] = 0;
    presolve_clique_row_normalize(x->pm, r);
}

void clear_list(int64_t size, int32_t *count, const int32_t *list, uint8_t *marks) {
    if (int64_t(*count) > size / 4)
        std::memset(marks, 0, size_t(size));
    else
        for (int32_t k = 0; k < *count; k++) marks[list[k]] = 0;
    *count = 0;
}

// The conflicts a knapsack-like row gives (the row sorted by
// presolve_sort_row_binaries): active literals in direction s whose
// contributions, added to offset, reach 0 conflict.  Members of the block
// among the leading binaries take positions; each leading binary's active
// literal receives the OR of the bits of the positions it conflicts with.
// With first set, literals enter the candidate list; otherwise only
// listed literals (nonzero mask) are updated.
void row_conflict_bits(Ext *x, int32_t r, double s, double offset, bool first) {
    PresolveModel *pm = x->pm;
    const int32_t n = x->n;
    double value[FIRST_BLOCK];
    uint32_t prefix[FIRST_BLOCK];
    int32_t positions = 0;
    double units = 0.0;
    uint32_t acc = 0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0) continue;
        if (pm->col_type[j] != 'B') break;
        units += 1.0;
        if (pm->col_lb[j] == pm->col_ub[j]) continue;
        const double v = s * e->value;
        const uint32_t bit = x->member_bit[literal_of(n, j, v)];
        if (bit == 0) continue;
        acc |= bit;
        prefix[positions] = acc;
        value[positions] = offset + std::fabs(v);
        if (++positions == FIRST_BLOCK) break;
    }
    if (positions == 0) {
        work_counter_charge(pm->work, units);
        return;
    }
    int32_t k = positions - 1;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0) continue;
        if (pm->col_type[j] != 'B') break;
        units += 1.0;
        if (pm->col_lb[j] == pm->col_ub[j]) continue;
        const double v = s * e->value;
        while (k >= 0 && value[k] + std::fabs(v) < 0.0) k--;
        if (k < 0) break;
        const int32_t lit = literal_of(n, j, v);
        if (x->mask[lit] == 0) {
            if (!first) continue;
            x->cand[x->num_cand++] = lit;
        }
        x->mask[lit] |= prefix[k];
    }
    work_counter_charge(pm->work, units);
}

// Tests the recorded row as a clique (no bound on column lengths) and
// classes it.
int class_neighbour(Ext *x, int32_t q) {
    PresolveModel *pm = x->pm;
    if (x->row_class[q] == CLASS_OPEN && pm->row_len[q] >= 1) {
        // Fixed columns leave every open row, not only the clique
        // candidates: the conflict rule takes each binary entry for one
        // that can still move.
        const bool candidate = std::fabs(pm->row_min_gap[q]) > 1e-9 && pm->row_len[q] != 1;
        int32_t live = 0;
        KSM_TRY(fix_equal_bounds(x, q, &live));
        if (candidate && live > 1 && clique_entries(x, q, -1)) accept_clique(x, q);
    }
    if (is_clique_class(x->row_class[q]) || x->row_class[q] == CLASS_UNUSED) return 0;
    if (pm->row_len[q] < 2 ||
        (pm->row_min_inf[q] != 0 && (pm->row_max_inf[q] != 0 || pm->row_sense[q] == '<'))) {
        x->row_class[q] = CLASS_UNUSED;
        return 0;
    }
    KSM_TRY(presolve_sort_row_binaries(x->env, pm, q));
    const PresolveNode *a1 = nullptr, *a2 = nullptr;
    for (const PresolveNode *e = pm->row_head[q]; e != nullptr && a2 == nullptr;
         e = e->next_in_row) {
        if (e->column < 0) continue;
        if (a1 == nullptr)
            a1 = e;
        else
            a2 = e;
    }
    const double tol = 100.0 * x->feas_tol;
    if (a2 == nullptr || pm->col_type[a1->column] != 'B' || pm->col_type[a2->column] != 'B') {
        x->row_class[q] = CLASS_UNUSED;
        return 0;
    }
    const double top = std::fabs(a1->value) + std::fabs(a2->value);
    const bool low_side = pm->row_min_inf[q] == 0 && pm->row_min_gap[q] + top >= tol;
    const bool high_side = pm->row_sense[q] == '=' && pm->row_max_inf[q] == 0 &&
                           top - pm->row_max_gap[q] >= tol;
    if (!low_side && !high_side) {
        x->row_class[q] = CLASS_UNUSED;
        return 0;
    }
    x->sorted[q] = 1;
    return 0;
}

// Step 2 of a block: the members' bits and the rows that hold them.
void mark_block(Ext *x, int32_t r, const int32_t *block, int32_t count, uint32_t first_bit) {
    PresolveModel *pm = x->pm;
    const int32_t n = x->n;
    double units = 0.0;
    // The row bits of the earlier blocks go.
    for (int32_t t = 0; t < x->num_touched; t++) x->row_bits[x->touched[t]] = 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t lit = block[k];
        const uint32_t bit = first_bit << k;
        x->member_bit[lit] = bit;
        const int32_t j = lit < n ? lit : lit - n;
        const bool positive = lit < n;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            units += 2.0;
            if (e->column < 0) continue;
            const int32_t q = e->row;
            if (q == r || x->row_class[q] == CLASS_UNUSED || (e->value > 0.0) != positive)
                continue;
            if (x->member_count[q] == 0) x->touched[x->num_touched++] = q;
            x->row_bits[q] |= bit;
            x->member_count[q]++;
        }
    }
    work_counter_charge(pm->work, units);
}

// Step 4: the conflicts of the touched rows with the block.
void block_conflicts(Ext *x, bool first) {
    PresolveModel *pm = x->pm;
    const double tol = 100.0 * x->feas_tol;
    for (int32_t t = 0; t < x->num_touched; t++) {
        const int32_t q = x->touched[t];
        if (x->row_bits[q] == 0 || x->member_count[q] == pm->row_len[q] ||
            x->spent[q] > x->allowance)
            continue;
        const double before = work_now(pm);
        if (is_clique_class(x->row_class[q])) {
            double units = 0.0;
            for (const PresolveNode *e = pm->row_head[q]; e != nullptr; e = e->next_in_row) {
                units += 1.0;
                if (e->column < 0) continue;
                const int32_t lit = literal_of(x->n, e->column, e->value);
                if (x->mask[lit] == 0) {
                    if (!first) continue;
                    x->cand[x->num_cand++] = lit;
                }
                x->mask[lit] |= x->row_bits[q];
            }
            work_counter_charge(pm->work, units);
        } else if (x->row_class[q] == CLASS_OPEN && x->sorted[q] != 0) {
            if (pm->row_min_inf[q] == 0)
                row_conflict_bits(x, q, 1.0, pm->row_min_gap[q] - tol, first);
            if (pm->row_sense[q] == '=' && pm->row_max_inf[q] == 0)
                row_conflict_bits(x, q, -1.0, -(pm->row_max_gap[q] + tol), first);
        }
        x->spent[q] += work_now(pm) - before + 1.0;
    }
}

// Step 5: the literals that conflict with the whole block stay.
void filter_candidates(Ext *x, uint32_t full) {
    int32_t kept = 0;
    for (int32_t c = 0; c < x->num_cand; c++) {
        const int32_t lit = x->cand[c];
        if (x->mask[lit] == full && x->member_bit[lit] == 0 &&
            x->member_bit[complement(x->n, lit)] == 0)
            x->cand[kept++] = lit;
        else
            x->mask[lit] = 0;
    }
    work_counter_charge(x->pm->work, double(x->num_cand));
    x->num_cand = kept;
}

// Appends the literal to R at *tail; false when no node can be had.
bool append_literal(Ext *x, int32_t r, int32_t lit, PresolveNode ***tail) {
    PresolveModel *pm = x->pm;
    const bool plain = lit < x->n;
    const int32_t j = plain ? lit : lit - x->n;
    PresolveNode *node = nullptr;
    if (presolve_insert_nonzero_after(x->env, pm, j, r, plain ? 1.0 : -1.0, nullptr, *tail,
                                      &node) != 0)
        return false;
    *tail = &node->next_in_row;
    if (!plain) pm->row_rhs[r] -= 1.0;
    pm->row_max_gap[r] += 1.0;
    presolve_mark_col(pm->worklist, j);
    x->appended++;
    return true;
}

// Steps 7: picks the supplying row and appends what it can; the appended
// literals go to *out (at most the candidates' number).
int32_t extend_row(Ext *x, int32_t r, int32_t *out) {
    PresolveModel *pm = x->pm;
    const int32_t n = x->n;
    double units = 0.0;
    int32_t num_voted = 0, best = -1, best_count = 0;
    const int32_t voters = std::min(x->num_cand, SOURCE_VOTERS);
    for (int32_t c = 0; c < voters; c++) {
        const int32_t lit = x->cand[c];
        const int32_t j = lit < n ? lit : lit - n;
        const bool positive = lit < n;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            units += 2.0;
            if (e->column < 0 || e->row == r || x->source[e->row] < 0 ||
                (e->value > 0.0) != positive)
                continue;
            const int32_t q = e->row;
            if (x->source[q] == 0) x->voted[num_voted++] = q;
            x->source[q]++;
            if (x->source[q] > best_count) {
                best_count = x->source[q];
                best = q;
            }
        }
    }
    for (int32_t k = 0; k < num_voted; k++) x->source[x->voted[k]] = 0;
    PresolveNode **tail = &pm->row_head[r];
    while (*tail != nullptr) {
        tail = &(*tail)->next_in_row;
        units += 1.0;
    }
    int32_t count = 0;
    if (best >= 0) {
        for (const PresolveNode *e = pm->row_head[best]; e != nullptr; e = e->next_in_row) {
            units += 1.0;
            if (e->column < 0) continue;
            const int32_t lit = literal_of(n, e->column, e->value);
            if (x->mask[lit] == 0 || x->member_bit[lit] != 0) continue;
            if (!append_literal(x, r, lit, &tail)) break;
            out[count++] = lit;
        }
    } else if (append_literal(x, r, x->cand[0], &tail)) {
        out[count++] = x->cand[0];
    }
    work_counter_charge(pm->work, units);
    if (count > 0) {
        pm->counts.coef_changes += count;
        presolve_mark_row(pm->worklist, r);
    }
    return count;
}

void clear_seed(Ext *x) {
    for (int32_t t = 0; t < x->num_touched; t++) {
        const int32_t q = x->touched[t];
        x->member_count[q] = 0;
        x->row_bits[q] = 0;
    }
    x->num_touched = 0;
    for (int32_t c = 0; c < x->num_cand; c++) x->mask[x->cand[c]] = 0;
    x->num_cand = 0;
}

// Processes seed R: blocks, conflicts, candidates; fix flags for an
// equality R, appended literals and dominated rows for an inequality R.
int process_seed(Ext *x, int32_t r) {
    PresolveModel *pm = x->pm;
    const int32_t n = x->n;
    KSM_TRY(x->members.grow(x->env, int64_t(pm->row_len[r]) + 1));
    int32_t nm = 0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) x->members[nm++] = literal_of(n, e->column, e->value);
    if (nm < 2) return 0;
    KSM_TRY(x->members.grow(x->env, int64_t(nm) + n));
    const bool equality = pm->row_sense[r] == '=';
    int32_t start = 0, total = nm;
    bool first = true;
    while (start < total) {
        const int32_t room = first ? FIRST_BLOCK : LATER_BLOCK;
        const int32_t count = std::min(room, total - start);
        const uint32_t first_bit = first ? 1u : 2u;
        uint32_t full = first ? 0u : 1u;
        for (int32_t k = 0; k < count; k++) full |= first_bit << k;
        if (!first)
            for (int32_t c = 0; c < x->num_cand; c++) x->mask[x->cand[c]] = 1;
        const int32_t *block = x->members.data() + start;
        mark_block(x, r, block, count, first_bit);
        if (start + count == total) {
            // R inside another clique row.
            for (int32_t t = 0; t < x->num_touched; t++) {
                const int32_t q = x->touched[t];
                if (!is_clique_class(x->row_class[q]) || x->member_count[q] != total) continue;
                if (!equality) delete_row(pm, r);
                x->row_class[r] = CLASS_UNUSED;
                x->source[r] = -1;
                for (int32_t k = 0; k < count; k++) x->member_bit[block[k]] = 0;
                clear_seed(x);
                return 0;
            }
        }
        block_conflicts(x, first);
        filter_candidates(x, full);
        start += count;
        if (start == total && x->num_cand > 0) {
            if (equality) {
                for (int32_t c = 0; c < x->num_cand; c++) {
                    const int32_t lit = x->cand[c];
                    const int32_t j = lit < n ? lit : lit - n;
                    if (x->fix_flag[j] == 0) x->fix_list[x->num_fix++] = j;
                    x->fix_flag[j] |= lit < n ? 1 : 2;
                }
            } else {
                const int32_t got = extend_row(x, r, x->members.data() + total);
                if (got > 0) {
                    // The appended literals leave the candidates; the rest
                    // must conflict with them too.
                    for (int32_t k = 0; k < got; k++) {
                        x->mask[x->members[total + k]] = 0;
                    }
                    int32_t kept = 0;
                    for (int32_t c = 0; c < x->num_cand; c++)
                        if (x->mask[x->cand[c]] != 0) x->cand[kept++] = x->cand[c];
                    x->num_cand = kept;
                    total += got;
                }
            }
        }
        for (int32_t k = 0; k < count; k++) x->member_bit[block[k]] = 0;
        first = false;
        if (x->num_cand == 0) break;
    }
    if (!equality) {
        // Clique rows inside the extended R.
        for (int32_t t = 0; t < x->num_touched; t++) {
            const int32_t q = x->touched[t];
            if (!is_clique_class(x->row_class[q]) || x->member_count[q] != pm->row_len[q] ||
                pm->row_len[q] < 0)
                continue;
            if (x->row_class[q] == CLASS_LESS) delete_row(pm, q);
            x->row_class[q] = CLASS_UNUSED;
            x->source[q] = -1;
        }
    }
    clear_seed(x);
    return 0;
}

int fix_flagged(Ext *x) {
    PresolveModel *pm = x->pm;
    for (int32_t k = 0; k < x->num_fix; k++) {
        const int32_t j = x->fix_list[k];
        const int32_t flag = x->fix_flag[j];
        if (flag == 3) {
            pm->infeas.col = j;
            return 3;
        }
        const double value = flag == 1 ? 0.0 : 1.0;
        if (pm->col_lb[j] > value + x->feas_tol || pm->col_ub[j] < value - x->feas_tol) {
            pm->infeas.col = j;
            return 3;
        }
        if (pm->col_len[j] < 0) continue;
        KSM_TRY(presolve_fix_col_with_q(x->env, pm, j, value, x->inf, 1));
    }
    return 0;
}

}  // namespace

void presolve_clique_row_normalize(PresolveModel *pm, int32_t row) {
    int32_t live = 0, negative = 0;
    double units = 0.0;
    for (PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        units += 1.0;
        if (e->column < 0) continue;
        live++;
        if (e->value > 0.0) {
            e->value = 1.0;
        } else {
            e->value = -1.0;
            negative++;
        }
    }
    work_counter_charge(pm->work, units);
    pm->row_rhs[row] = 1.0 - double(negative);
    pm->row_min_gap[row] = -1.0;
    pm->row_max_gap[row] = double(live) - 1.0;
    pm->row_min_inf[row] = 0;
    pm->row_max_inf[row] = 0;
}

int presolve_sort_row_binaries(Env *env, PresolveModel *pm, int32_t row) {
    // Three chains: binaries (sorted below), other live entries, deleted.
    PresolveNode *others = nullptr, **others_tail = &others;
    PresolveNode *deleted = nullptr, **deleted_tail = &deleted;
    PresolveNode *bins = nullptr, **bins_tail = &bins;
    int32_t nb = 0;
    double units = 0.0;
    for (PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        units += 1.0;
        if (e->column >= 0 && pm->col_type[e->column] == 'B') nb++;
    }
    EnvArray<PresolveNode *> a;
    KSM_TRY(a.reserve(env, nb));
    for (PresolveNode *e = pm->row_head[row]; e != nullptr;) {
        PresolveNode *next = e->next_in_row;
        PresolveNode ***tail = e->column < 0                      ? &deleted_tail
                               : pm->col_type[e->column] == 'B' ? &bins_tail
                                                                : &others_tail;
        **tail = e;
        *tail = &e->next_in_row;
        e = next;
    }
    *bins_tail = nullptr;
    *others_tail = nullptr;
    *deleted_tail = nullptr;
    int32_t k = 0;
    for (PresolveNode *e = bins; e != nullptr; e = e->next_in_row) a[k++] = e;
    // A Shell sort by decreasing magnitude; the gaps start at half the
    // count and shrink by 5/11 (a gap of 2 becomes 1).
    for (int32_t gap = nb / 2; gap > 0; gap = gap == 2 ? 1 : gap * 5 / 11) {
        for (int32_t i = gap; i < nb; i++) {
            PresolveNode *v = a[i];
            const double key = std::fabs(v->value);
            int32_t p = i;
            while (p >= gap && std::fabs(a[p - gap]->value) < key) {
                a[p] = a[p - gap];
                p -= gap;
            }
            a[p] = v;
        }
        units += double(nb);
    }
    PresolveNode **link = &pm->row_head[row];
    for (int32_t i = 0; i < nb; i++) {
        *link = a[i];
        link = &a[i]->next_in_row;
    }
    *link = others;
    while (*link != nullptr) link = &(*link)->next_in_row;
    *link = deleted;
    work_counter_charge(pm->work, units);
    return 0;
}

int presolve_clique_extend(PresolveModel *pm, Env *env, Timer *timer, int mode) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->worklist == nullptr) return ERR_INVALID_ARGUMENT;
    if (pm->col_type == nullptr || pm->num_rows <= 0 || pm->num_cols < 2) return 0;
    if (pm->num_cols > MAX_COLS) return 0;
    const int32_t m = pm->num_rows, n = pm->num_cols;
    int32_t max_seed = 32, max_col = 0;
    if (mode == 2) {
        max_seed = 3200;
        max_col = m;
    } else {
        const double size = std::min(double(m), std::max(double(n), 1000000.0));
        max_col = std::max(32, 4 * int32_t(std::pow(size, 0.4)));
    }
    int32_t taken = 0;
    int32_t *taken_rows = nullptr;
    presolve_take_pending_rows(pm->worklist, pm, &taken, &taken_rows);
    if (taken == 0) return 0;

    Ext x{};
    x.pm = pm;
    x.env = env;
    x.n = n;
    x.feas_tol = env->pv.FeasibilityTol;
    x.inf = presolve_inf_bound(env);
    const int64_t lits = 2 * int64_t(n);
    KSM_TRY(presolve_ranged_row_flags(env, pm, &x.ranged));
    KSM_TRY(x.seeds.reserve(env, taken));
    KSM_TRY(x.row_class.reserve_zeroed(env, m));
    KSM_TRY(x.source.reserve(env, m));
    KSM_TRY(x.member_count.reserve_zeroed(env, m));
    KSM_TRY(x.spent.reserve_zeroed(env, m));
    KSM_TRY(x.row_bits.reserve_zeroed(env, m));
    KSM_TRY(x.row_seen.reserve_zeroed(env, m));
    KSM_TRY(x.sorted.reserve_zeroed(env, m));
    KSM_TRY(x.touched.reserve(env, m));
    KSM_TRY(x.visited_rows.reserve(env, m));
    KSM_TRY(x.col_seen.reserve_zeroed(env, n));
    KSM_TRY(x.visited_cols.reserve(env, n));
    KSM_TRY(x.member_bit.reserve_zeroed(env, lits));
    KSM_TRY(x.mask.reserve_zeroed(env, lits));
    KSM_TRY(x.cand.reserve(env, lits));
    KSM_TRY(x.fix_flag.reserve_zeroed(env, n));
    KSM_TRY(x.fix_list.reserve(env, n));
    KSM_TRY(x.voted.reserve(env, m));
    std::fill(x.source.data(), x.source.data() + m, -1);
    // A copy of the pending rows (in touched, free until the seeds run):
    // the fixings below queue rows again.
    std::memcpy(x.touched.data(), taken_rows, size_t(taken) * sizeof(int32_t));

    // The clique test and the conflict rule read the activity data; they
    // are recomputed for the rows examined, whatever the passes before
    // left.
    presolve_compute_row_activity(pm, env, taken, x.touched.data());

    // Seeds.
    int32_t num_seeds = 0;
    int32_t longest = 2;
    for (int32_t k = 0; k < taken; k++) {
        const int32_t r = x.touched[k];
        if (pm->row_len[r] < 2 || x.row_class[r] != CLASS_OPEN ||
            !(pm->row_min_gap[r] <= -x.feas_tol))
            continue;
        int32_t live = 0;
        KSM_TRY(fix_equal_bounds(&x, r, &live));
        if (live < 2 || !clique_entries(&x, r, max_col)) continue;
        accept_clique(&x, r);
        if (pm->row_len[r] <= max_seed) {
            x.seeds[num_seeds++] = r;
            longest = std::max(longest, pm->row_len[r]);
        }
    }
    if (num_seeds == 0) return 0;

    // The neighbourhood of the seeds, classed.
    x.num_visited_rows = 0;
    x.num_visited_cols = 0;
    for (int32_t s = 0; s < num_seeds; s++) {
        const int32_t r = x.seeds[s];
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t j = e->column;
            if (j < 0 || x.col_seen[j] != 0) continue;
            x.col_seen[j] = 1;
            x.visited_cols[x.num_visited_cols++] = j;
            double units = 0.0;
            for (const PresolveNode *f = pm->col_head[j]; f != nullptr; f = f->next_in_col) {
                units += 1.0;
                if (f->column < 0 || x.row_seen[f->row] != 0) continue;
                x.row_seen[f->row] = 1;
                x.visited_rows[x.num_visited_rows++] = f->row;
            }
            work_counter_charge(pm->work, units);
        }
    }
    presolve_compute_row_activity(pm, env, x.num_visited_rows, x.visited_rows.data());
    for (int32_t k = 0; k < x.num_visited_rows; k++) {
        const int32_t q = x.visited_rows[k];
        if (pm->row_len[q] < 0) continue;
        KSM_TRY(class_neighbour(&x, q));
        longest = std::max(longest, pm->row_len[q]);
    }
    clear_list(n, &x.num_visited_cols, x.visited_cols.data(), x.col_seen.data());
    clear_list(m, &x.num_visited_rows, x.visited_rows.data(), x.row_seen.data());

    const double limit = timer != nullptr ? timer->limit : 0.0;
    x.allowance = limit > 0.0 ? 0.01 * (limit - timer_elapsed(timer, pm->work)) + 100000.0 : 1e100;
    if (!(x.allowance > 0.0)) return 0;
    // Members of R and what it may take in.
    KSM_TRY(x.members.reserve(env, int64_t(longest) + n));

    PresolveTick tick = presolve_tick_start(pm);
    for (int32_t s = 0; s < num_seeds; s++) {
        const int32_t r = x.seeds[s];
        if (timer != nullptr && timer_limit_reached(timer, pm->work)) break;
        KSM_TRY(presolve_tick(env, pm, &tick));
        if (tick.spent) return 0;
        if (tick.early) break;
        if (!is_clique_class(x.row_class[r]) || pm->row_len[r] < 2) continue;
        KSM_TRY(process_seed(&x, r));
    }
    return fix_flagged(&x);
}

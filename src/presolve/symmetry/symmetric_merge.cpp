// Columns identified with each other through the symmetry record of the
// MIP search that the main presolve runs for.
#include "presolve/symmetry/symmetric_merge.h"

#include <algorithm>

#include "presolve/aggregation/column_substitution.h"
#include "presolve/cliques/clique_subsumption.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/load/presolve_load.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/union_find.h"
#include "runtime/work.h"

namespace {

constexpr double BOX_TOL = 1e-10;
// The only roles a column replaced by a kind 3 or 4 merge may have: its
// SOS sets are dropped with it.
constexpr uint32_t REPLACEABLE_FLAGS = COLFLAG_SOS1 | COLFLAG_SOS2;

struct Pairs {
    const int32_t *cols;  // first, second, first, second, ...
    int32_t n;            // pairs
};

Pairs pairs_of(const MipSymmetryData *sym, int32_t i) {
    const int32_t beg = sym->sym_entry_beg[i];
    return Pairs{sym->sym_pairs + beg, (sym->sym_entry_beg[i + 1] - beg) / 2};
}

bool entry_valid(const MipSymmetryData *sym, int32_t i, int32_t n) {
    const int32_t beg = sym->sym_entry_beg[i], end = sym->sym_entry_beg[i + 1];
    if (beg < 0 || end < beg || (end - beg) % 2 != 0) return false;
    for (int32_t p = beg; p < end; p++)
        if (sym->sym_pairs[p] < 0 || sym->sym_pairs[p] >= n) return false;
    return true;
}

bool integral(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] != 'C';
}

bool boxes_meet(const PresolveModel *pm, int32_t a, int32_t b) {
    return pm->col_lb[a] <= pm->col_ub[b] + BOX_TOL && pm->col_lb[b] <= pm->col_ub[a] + BOX_TOL;
}

void intersect_boxes(PresolveModel *pm, int32_t a, int32_t b) {
    const double lo = std::max(pm->col_lb[a], pm->col_lb[b]);
    const double hi = std::max(lo, std::min(pm->col_ub[a], pm->col_ub[b]));
    pm->col_lb[a] = pm->col_lb[b] = lo;
    pm->col_ub[a] = pm->col_ub[b] = hi;
}

// The root of c in the links of the kind 3 and 4 merges: a positive mark v
// links a column to column v - 1.
int32_t find(const int32_t *mark, int32_t c) {
    while (mark[c] > 0) c = mark[c] - 1;
    return c;
}

// Drops the entries whose first and second columns both meet an earlier
// entry of kind 3 or 4.
void disjointness_filter(MipSymmetryData *sym, int32_t *mark, int32_t n, WorkCounter *work) {
    int32_t group = 0;
    double units = 0.0;
    for (int32_t i = 0; i < sym->num_sym_entries; i++) {
        const int32_t kind = sym->sym_entry_kind[i];
        if (kind != 3 && kind != 4) continue;
        const Pairs p = pairs_of(sym, i);
        bool first = false, second = false;
        for (int32_t k = 0; k < p.n; k++) {
            first = first || mark[p.cols[2 * k]] != 0;
            second = second || mark[p.cols[2 * k + 1]] != 0;
        }
        units += 2.0 * p.n;
        if (first && second) {
            sym->sym_entry_kind[i] = 0;
            continue;
        }
        if (!first) {
            group++;
            for (int32_t k = 0; k < p.n; k++) mark[p.cols[2 * k]] = group;
        }
        if (!second) {
            group++;
            for (int32_t k = 0; k < p.n; k++) mark[p.cols[2 * k + 1]] = group;
        }
    }
    for (int32_t j = 0; j < n; j++) mark[j] = 0;
    work_counter_charge(work, units + n);
}

// Replaces column u by column t: the record, the cost, the rows of u and u
// itself go.
int replace_col(Env *env, PresolveModel *pm, int32_t u, int32_t t) {
    KSM_TRY(reduction_log_subst_col_single_counted(env, pm, u, t, 1.0, 0.0));
    pm->col_obj[t] += pm->col_obj[u];
    pm->col_obj[u] = 0.0;
    double units = 0.0;
    for (const PresolveNode *e = pm->col_head[u]; e != nullptr; e = e->next_in_col) {
        units += 2.0;
        if (e->column < 0 || pm->row_len[e->row] < 0) continue;
        presolve_remove_row_linked(pm, e->row);
        pm->row_len[e->row] = -1;
    }
    work_counter_charge(pm->work, units);
    pm->col_len[u] = -3;
    if (pm->worklist != nullptr) {
        presolve_mark_col(pm->worklist, t);
        presolve_mark_col_rows(pm->worklist, pm, t);
    }
    return 0;
}

// The entries of kinds 3 and 4.  mark is zero on entry and on return;
// list has room for the columns.  *merged counts the replaced columns.
int merge_pairs(Env *env, PresolveModel *pm, MipSymmetryData *sym, int32_t *mark, int32_t *list,
                int32_t *merged) {
    double units = 0.0;
    for (int32_t i = 0; i < sym->num_sym_entries; i++) {
        const int32_t kind = sym->sym_entry_kind[i];
        if (kind != 3 && kind != 4) continue;
        const Pairs p = pairs_of(sym, i);
        units += 4.0 * p.n;
        int32_t listed = 0;
        bool abandoned = false;
        for (int32_t k = 0; k < p.n && !abandoned; k++) {
            const int32_t ra = find(mark, p.cols[2 * k]), rb = find(mark, p.cols[2 * k + 1]);
            if (ra == rb) continue;
            abandoned = mark[ra] < 0 || mark[rb] < 0 || pm->col_len[ra] < 0 ||
                        pm->col_len[rb] < 0 || !boxes_meet(pm, ra, rb) ||
                        (integral(pm, rb) && !integral(pm, ra)) ||
                        (pm->col_flags[rb] & ~REPLACEABLE_FLAGS) != 0;
            if (abandoned) break;
            mark[rb] = -1;
            list[listed++] = rb;
            intersect_boxes(pm, ra, rb);
        }
        if (!abandoned) {
            for (int32_t k = 0; k < p.n; k++) {
                const int32_t t = find(mark, p.cols[2 * k]), u = find(mark, p.cols[2 * k + 1]);
                if (t == u) continue;
                const int rc = replace_col(env, pm, u, t);
                if (rc != 0) {
                    for (int32_t q = 0; q < listed; q++)
                        if (mark[list[q]] < 0) mark[list[q]] = 0;
                    return rc;
                }
                mark[u] = t + 1;
                (*merged)++;
            }
        }
        // What stays tentative is a root again.
        for (int32_t q = 0; q < listed; q++)
            if (abandoned || mark[list[q]] < 0) mark[list[q]] = 0;
    }
    work_counter_charge(pm->work, units);
    return 0;
}

// Drops the SOS sets that hold a column replaced by a kind 3 or 4 merge
// (mark > 0) and sets the member flags of the others again.
void drop_sets_of_replaced(PresolveModel *pm, const int32_t *mark) {
    if (pm->sos.count <= 0 || pm->sos.type == nullptr) return;
    presolve_clear_sos_col_marks(pm, 0, pm->sos.count, pm->work);
    for (int32_t s = 0; s < pm->sos.count; s++) {
        if (pm->sos.type[s] <= 0) continue;
        for (int32_t q = pm->sos.begin[s]; q < pm->sos.end[s]; q++) {
            if (mark[pm->sos.member[q]] <= 0) continue;
            pm->sos.type[s] = 0;
            pm->counts.sos_removed++;
            break;
        }
    }
    presolve_mark_sos_cols(pm, 0, pm->sos.count, pm->work);
}

// The entries of kind 5: the classes of the joined pairs, each member
// mapped to its class root, whose box becomes the class's intersection.
// codes is zero on entry; map receives the representative map.
int join_classes(Env *env, PresolveModel *pm, const MipSymmetryData *sym, int32_t *codes,
                 int32_t *map) {
    const int32_t n = pm->num_cols;
    EnvArray<int32_t> touched;
    EnvArray<double> lo, hi;
    KSM_TRY(touched.resize(env, n));
    KSM_TRY(lo.resize(env, n));
    KSM_TRY(hi.resize(env, n));
    UnionFind *uf = nullptr;
    KSM_TRY(union_find_create(env, &uf, n, codes, touched.data()));
    double units = 0.0;
    for (int32_t i = 0; i < sym->num_sym_entries; i++) {
        if (sym->sym_entry_kind[i] != 5) continue;
        const Pairs p = pairs_of(sym, i);
        bool ok = true;
        for (int32_t k = 0; k < p.n && ok; k++) {
            const int32_t a = p.cols[2 * k], b = p.cols[2 * k + 1];
            ok = pm->col_len[a] >= 0 && pm->col_len[b] >= 0 && boxes_meet(pm, a, b);
            if (ok) intersect_boxes(pm, a, b);
        }
        units += 4.0 * p.n;
        if (!ok) continue;
        for (int32_t k = 0; k < p.n; k++) union_find_join(uf, p.cols[2 * k], p.cols[2 * k + 1]);
    }
    for (int32_t j = 0; j < n; j++) {
        const int32_t r = union_find_root(uf, j);
        // A member must not be freer than its representative: an integer
        // column is not mapped to a continuous one.
        map[j] = r == j || (integral(pm, j) && !integral(pm, r)) ? -1 : r;
        lo[j] = pm->col_lb[j];
        hi[j] = pm->col_ub[j];
    }
    union_find_free(env, &uf);
    for (int32_t j = 0; j < n; j++) {
        const int32_t r = map[j];
        if (r < 0) continue;
        lo[r] = std::max(lo[r], pm->col_lb[j]);
        hi[r] = std::min(hi[r], pm->col_ub[j]);
    }
    // The representative takes the box of its whole class, so that every
    // member's value in postsolve lies within the member's bounds; a class
    // whose boxes do not meet is left alone.
    for (int32_t j = 0; j < n; j++) {
        const int32_t r = map[j];
        if (r >= 0 && lo[r] > hi[r] + BOX_TOL) map[j] = -1;
    }
    for (int32_t j = 0; j < n; j++) {
        if (map[j] >= 0 || lo[j] > hi[j] + BOX_TOL) continue;
        pm->col_lb[j] = lo[j];
        pm->col_ub[j] = std::max(lo[j], hi[j]);
    }
    work_counter_charge(pm->work, units + 6.0 * n);
    return 0;
}

}  // namespace

int presolve_merge_symmetric_cols(PresolveModel *pm, Env *env, MipSymmetryData *sym,
                                  int keep_activity, int32_t *out) {
    if (out != nullptr) *out = 0;
    if (pm == nullptr || env == nullptr || out == nullptr) return ERR_NULL_ARGUMENT;
    if (sym == nullptr || sym->num_sym_entries <= 0 || sym->sym_entry_kind == nullptr ||
        sym->sym_entry_beg == nullptr || sym->sym_pairs == nullptr)
        return 0;
    const int32_t n = pm->num_cols;
    if (n <= 0) return 0;

    // 1. Counts; entries that name columns outside the model are dropped.
    int32_t k5 = 0, k34 = 0;
    for (int32_t i = 0; i < sym->num_sym_entries; i++) {
        int32_t &kind = sym->sym_entry_kind[i];
        if (kind <= 2) continue;
        if ((kind == 3 || kind == 4 || kind == 5) && !entry_valid(sym, i, n)) {
            kind = 0;
            continue;
        }
        if (kind == 5) k5++;
        else k34++;
    }
    work_counter_charge(pm->work, sym->num_sym_entries);
    if (k5 == 0 && k34 == 0) return 0;

    // 2. Kind 5 entries that would move a general constraint's column.
    if (pm->gencon.count > 0 && k5 > 0) {
        for (int32_t i = 0; i < sym->num_sym_entries; i++) {
            if (sym->sym_entry_kind[i] != 5) continue;
            const Pairs p = pairs_of(sym, i);
            for (int32_t k = 0; k < p.n; k++) {
                if ((pm->col_flags[p.cols[2 * k]] & COLFLAG_GENCON) == 0) continue;
                sym->sym_entry_kind[i] = 0;
                break;
            }
        }
    }

    EnvArray<int32_t> mark, list;
    KSM_TRY(mark.reserve_zeroed(env, n));
    KSM_TRY(list.resize(env, n));

    // 3. and 4. The pair merges of kinds 3 and 4.
    if (k34 > 1) disjointness_filter(sym, mark.data(), n, pm->work);
    if (k34 > 0) {
        int32_t merged = 0;
        const int merge_rc = merge_pairs(env, pm, sym, mark.data(), list.data(), &merged);
        if (merged > 0) drop_sets_of_replaced(pm, mark.data());
        KSM_TRY(merge_rc);
        for (int32_t j = 0; j < n; j++) mark[j] = 0;
    }

    // 5. The classes of kind 5.
    int rc = 0;
    if (k5 > 0) {
        KSM_TRY(join_classes(env, pm, sym, mark.data(), list.data()));
        rc = presolve_substitute(pm, env, -1, nullptr, list.data(), nullptr, nullptr,
                                 keep_activity, out);
    }
    // The intersected boxes moved activities that a caller keeping them
    // relies on.
    if (keep_activity != 0) presolve_compute_row_activity(pm, env, 0, nullptr);
    return rc;
}

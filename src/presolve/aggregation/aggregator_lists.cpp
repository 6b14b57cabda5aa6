// The aggregator's small services on the linked form: the unlinking of
// deleted entries from one row or column list, the release of a whole
// column list, the compaction of the lists, the implied-free test of a candidate column and the test
// for the tiny-coefficient doubleton pattern.
#include <cmath>

#include "presolve/aggregation/aggregator.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_col_tests.h"
#include "runtime/work.h"

namespace {

void defer(PresolveModel *pm, PresolveNode *e) {
    e->next_in_col = pm->nodes.deferred_head;
    pm->nodes.deferred_head = e;
    pm->nodes.deferred_count++;
    pm->num_nonzeros--;
}

bool unit(double v) { return std::fabs(std::fabs(v) - 1.0) <= 1e-10; }

// The first live entry of a row list whose column is not `skip`; null when
// none.  Charges `units` per entry passed.
const PresolveNode *first_other(const PresolveModel *pm, int32_t row, int32_t skip,
                                double units) {
    double walked = 0.0;
    const PresolveNode *found = nullptr;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        walked += units;
        if (e->column >= 0 && e->column != skip) {
            found = e;
            break;
        }
    }
    work_counter_charge(pm->work, walked);
    return found;
}

}  // namespace

void presolve_prune_row_list(PresolveNode **row_heads, WorkCounter *work, int32_t row) {
    double units = 0.0;
    PresolveNode **link = &row_heads[row];
    while (*link != nullptr) {
        PresolveNode *e = *link;
        units += 2.0;
        if (e->column < 0)
            *link = e->next_in_row;
        else
            link = &e->next_in_row;
    }
    work_counter_charge(work, units);
}

void presolve_prune_col_list(PresolveModel *pm, int32_t column) {
    double units = 0.0;
    PresolveNode **link = &pm->col_head[column];
    while (*link != nullptr) {
        PresolveNode *e = *link;
        units += 2.0;
        if (e->column >= 0) {
            link = &e->next_in_col;
            continue;
        }
        *link = e->next_in_col;
        defer(pm, e);
    }
    work_counter_charge(pm->work, units);
}

void presolve_release_col_list(PresolveModel *pm, int32_t column) {
    double units = 0.0;
    PresolveNode *e = pm->col_head[column];
    while (e != nullptr) {
        PresolveNode *next = e->next_in_col;
        units += 3.0;
        if (e->column >= 0) {
            pm->row_len[e->row]--;
            e->column = -1;
        }
        defer(pm, e);
        e = next;
    }
    work_counter_charge(pm->work, units);
}

void presolve_agg_compact_lists(PresolveModel *pm) {
    double walked = 0.0;
    for (const PresolveNode *e = pm->nodes.deferred_head; e != nullptr; e = e->next_in_col) {
        walked += 1.0;
        if (presolve_row_needs_prune(pm->worklist, e->row) == 0)
            presolve_touch_row(pm->worklist, e->row);
    }
    work_counter_charge(pm->work, walked);
    presolve_compact_lists(pm->worklist, pm);
}

int presolve_agg_implied_free(AggregateCall *call, int32_t j, int test_finite) {
    PresolveModel *pm = call->pm;
    auto implied = [&](int32_t side) {
        return presolve_row_implies_col_bound(pm, call->env, call->implied_coef, j, side,
                                              pm->work);
    };
    switch (call->col_inf[j] & (AGG_LB_INFINITE | AGG_UB_INFINITE)) {
    case AGG_LB_INFINITE | AGG_UB_INFINITE: return 1;
    case AGG_UB_INFINITE: return implied(PRESOLVE_SIDE_LOWER) ? 1 : 0;
    case AGG_LB_INFINITE: return implied(PRESOLVE_SIDE_UPPER) ? 1 : 0;
    default:
        if (test_finite == 0) return 0;
        return implied(PRESOLVE_SIDE_UPPER) && implied(PRESOLVE_SIDE_LOWER) ? 1 : 0;
    }
}

int presolve_agg_tiny_pattern(PresolveModel *pm, int32_t t, int32_t e, double big, double inf) {
    if (pm->col_len[e] != 3) return 0;
    // The two other rows of e: '<' rows of length 2.
    int32_t g1 = -1, g2 = -1;
    double walked = 0.0;
    for (const PresolveNode *n = pm->col_head[e]; n != nullptr; n = n->next_in_col) {
        walked += 5.0;
        if (n->column < 0 || n->row == t) continue;
        if (pm->row_len[n->row] != 2 || pm->row_sense[n->row] != '<') break;
        if (g1 < 0) {
            g1 = n->row;
        } else {
            g2 = n->row;
            break;
        }
    }
    work_counter_charge(pm->work, walked);
    if (g2 < 0) return 0;
    // Both share one other column h with unit coefficients.
    const PresolveNode *n1 = first_other(pm, g1, e, 3.0);
    if (n1 == nullptr || !unit(n1->value)) return 0;
    const int32_t h = n1->column;
    const PresolveNode *n2 = first_other(pm, g2, e, 3.0);
    if (n2 == nullptr || n2->column != h || !unit(n2->value)) return 0;
    // h is free with three entries.
    if (pm->col_len[h] != 3 || pm->col_lb[h] > -inf || pm->col_ub[h] < inf) return 0;
    // The row of h's first entry: a unit entry, every other one large.
    const PresolveNode *first = nullptr;
    walked = 0.0;
    for (const PresolveNode *n = pm->col_head[h]; n != nullptr; n = n->next_in_col) {
        walked += 3.0;
        if (n->column >= 0) {
            first = n;
            break;
        }
    }
    work_counter_charge(pm->work, walked);
    if (first == nullptr || !unit(first->value)) return 0;
    const int32_t q = first->row;
    int32_t large = 0;
    walked = 0.0;
    for (const PresolveNode *n = pm->row_head[q]; n != nullptr; n = n->next_in_row) {
        walked += 3.0;
        if (n->column >= 0 && std::fabs(n->value) > big) large++;
    }
    work_counter_charge(pm->work, walked);
    return large == pm->row_len[q] - 1 ? 1 : 0;
}

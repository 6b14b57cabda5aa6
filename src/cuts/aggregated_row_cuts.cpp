// The aggregated-row cut generator and its add step.
#include "cuts/aggregated_row_cuts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/aggregation_cut_forms.h"
#include "cuts/cover_cuts.h"
#include "cuts/gub_cover_cuts.h"
#include "cuts/knapsack_cuts.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_row_utils.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/derived_rows.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Form bits of one row.
constexpr uint32_t FORM_FLOW_COVER = 0x1;
constexpr uint32_t FORM_MIR = 0x2;
constexpr uint32_t FORM_COVER = 0x4;
constexpr uint32_t FORM_GUB_COVER = 0x8;
constexpr uint32_t FORM_STRONG_CG = 0x10;
constexpr uint32_t FORM_KNAPSACK = 0x20;

constexpr double FORM_MIN_EFFICACY = 1e-5;

Env *search_env_of(const MipSearch *search) {
    const Model *model = search->header.model;
    return model != nullptr && model->env != nullptr ? model->env : search->header.env;
}

// The working row of the generator: an index list over a dense array
// whose absent entries hold AGG_ABSENT.
struct WorkRow {
    int32_t *ind;
    double *val;
    int32_t len;
    double rhs;

    void add(int32_t j, double v) {
        if (val[j] == AGG_ABSENT) {
            val[j] = v;
            ind[len++] = j;
        } else {
            val[j] += v;
        }
    }
    // Adds g times store row r (its slack entry included) and g times its
    // right-hand side.
    void add_row(const AggregationRowStore &rows, int32_t r, double g, WorkCounter *work) {
        const int64_t s = rows.start[r];
        const int32_t l = rows.length[r];
        for (int32_t k = 0; k < l; k++) add(rows.columns[s + k], g * rows.coefs[s + k]);
        rhs += g * rows.rhs[r];
        work_counter_charge(work, 2.0 * l);
    }
    void clear() {
        for (int32_t e = 0; e < len; e++) val[ind[e]] = AGG_ABSENT;
        len = 0;
    }
};

// Clean-up of the working row: zero entries leave the list, fixed columns
// move to the right-hand side at the middle of their bounds.
void clean_up(WorkRow *row, const double *lb, const double *ub, WorkCounter *work) {
    int32_t kept = 0;
    for (int32_t e = 0; e < row->len; e++) {
        const int32_t j = row->ind[e];
        const double v = row->val[j];
        if (std::fabs(v) <= AGG_ZERO) {
            row->val[j] = AGG_ABSENT;
            continue;
        }
        if (ub[j] - lb[j] <= AGG_ZERO) {
            row->rhs -= v * 0.5 * (lb[j] + ub[j]);
            row->val[j] = AGG_ABSENT;
            continue;
        }
        row->ind[kept++] = j;
    }
    work_counter_charge(work, 2.0 * row->len);
    row->len = kept;
}

// Propagation of the working row over columns and model-row slacks at the
// node.  A pool-cut slack with a positive coefficient is left out (it is
// nonnegative) and moved to the end of the list; one with a coefficient of
// 0 or less cancels the propagation.
int propagate_row(AggregationContext *ctx, WorkRow *row, WorkCounter *work) {
    const int32_t positions = ctx->size.n + ctx->size.m;
    int32_t *cols = ctx->scratch.work_int[0].data();
    int32_t *tail = ctx->scratch.work_int[1].data();
    double *coefs = ctx->scratch.work_double[0].data();
    int32_t count = 0, tails = 0;
    bool cancel = false;
    for (int32_t e = 0; e < row->len; e++) {
        const int32_t j = row->ind[e];
        const double v = row->val[j];
        if (j >= positions) {
            if (!(v > 0.0)) cancel = true;
            tail[tails++] = j;
            continue;
        }
        cols[count] = j;
        coefs[count] = v;
        count++;
    }
    // The list in its new order: the kept entries, then the pool slacks.
    for (int32_t e = 0; e < count; e++) row->ind[e] = cols[e];
    for (int32_t e = 0; e < tails; e++) row->ind[count + e] = tail[e];
    work_counter_charge(work, 2.0 * row->len);
    if (cancel || count == 0) return 0;
    return propagate_derived_row(ctx->search, ctx->node, count, cols, coefs, row->rhs, 1.0,
                                 nullptr, work);
}

// Whether column j has a defining row through which the second pass may
// substitute it.
bool second_substitution_allowed(const AggregationContext *ctx, const WorkRow &row, int32_t j,
                                 int32_t r) {
    const AggregationRowStore &rows = ctx->rows;
    const int64_t s = rows.start[r];
    const int32_t l = rows.length[r];
    bool other_binary = true;
    for (int32_t k = 0; k < l; k++) {
        const int32_t c = rows.columns[s + k];
        if (c == j) continue;
        const double v = row.val[c];
        if (v != AGG_ABSENT && std::fabs(v) > AGG_ZERO) return true;
        if (ctx->cols.types[c] != 'B') other_binary = false;
    }
    return ctx->cols.types[j] != 'B' && other_binary && l != 2;
}

// The forms the levels allow for this row at aggregation level `level`.
uint32_t choose_forms(const AggregationContext *ctx, const WorkRow &row, int32_t level) {
    const AggregationLevels &lv = ctx->levels;
    uint32_t forms = 0;
    auto at_level = [level](int32_t value) {
        return level >= 1 && value != 0 && (value == 2 || level == 1);
    };
    if (lv.mir != 0) forms |= FORM_MIR;
    if (at_level(lv.cover)) forms |= FORM_COVER;
    if (at_level(lv.gub) && ctx->gub_table != nullptr) forms |= FORM_GUB_COVER;
    if (lv.strong_cg != 0) forms |= FORM_STRONG_CG;
    if (at_level(lv.knapsack)) forms |= FORM_KNAPSACK;
    if (lv.flow_cover == 2) {
        forms |= FORM_FLOW_COVER;
    } else if (lv.flow_cover != 0) {
        // Only rows without a general integer strictly inside its bounds
        // whose variable bound is not tight, and with a variable bound.
        bool inside_integer = false, has_vub = false;
        for (int32_t e = 0; e < row.len; e++) {
            const uint32_t f = ctx->cols.flags[row.ind[e]];
            if ((f & (AGGCOL_INTEGER | AGGCOL_INSIDE | AGGCOL_AT_VUB)) ==
                (AGGCOL_INTEGER | AGGCOL_INSIDE))
                inside_integer = true;
            if (f & AGGCOL_HAS_VUB) has_vub = true;
        }
        if (!inside_integer && has_vub) forms |= FORM_FLOW_COVER;
    }
    return forms;
}

// Hands one cut of a form to the add step.  cut_ind and cut_dense hold the
// cut; the add step leaves cut_dense clean.
int add_form_cut(AggregationContext *ctx, int32_t count, double rhs, int32_t type,
                 int32_t rank, int32_t local, double threshold_a, double threshold_b,
                 int32_t *added, WorkCounter *work) {
    AggregationScratch &s = ctx->scratch;
    const AggregatedCut cut{.count = count,
                            .rhs = rhs,
                            .ind = s.cut_index.data(),
                            .dense = s.cut_dense.data(),
                            .out_values = s.cut_compact.data(),
                            .type = type,
                            .rank = rank,
                            .local = local,
                            .threshold_a = threshold_a,
                            .threshold_b = threshold_b};
    return aggregated_row_add_cut(ctx->node, ctx->search, ctx->point, &ctx->rows, &cut, added,
                                  work);
}

// A cut held in list form (cut_ind, values) copied into the cut dense
// array; duplicate columns add up.
int32_t spread_compact(AggregationScratch &s, int32_t count, const int32_t *cols,
                       const double *values) {
    int32_t *ci = s.cut_index.data();
    double *cd = s.cut_dense.data();
    int32_t out = 0;
    for (int32_t e = 0; e < count; e++) {
        const int32_t j = cols[e];
        const double v = values[e];
        if (cd[j] == AGG_ABSENT) {
            cd[j] = v;
            ci[out++] = j;
        } else {
            cd[j] += v;
        }
    }
    return out;
}

// Runs the chosen forms on the cleaned row in their fixed order.
int run_forms(AggregationContext *ctx, WorkRow *row, uint32_t forms, char sense, int32_t rank,
              int32_t local, int32_t *added, WorkCounter *work) {
    MipSearch *search = ctx->search;
    Env *env = search_env_of(search);
    const double infbound = env->pv.KEST_PAR_INFBOUND;
    const double int_tol = env->pv.IntFeasTol;
    AggregationScratch &s = ctx->scratch;
    AggregationColumns &c = ctx->cols;
    int32_t *ci = s.cut_index.data();
    double *cd = s.cut_dense.data();
    double *cc = s.cut_compact.data();
    double *wd[7];
    for (int k = 0; k < 7; k++) wd[k] = s.work_double[k].data();
    int32_t *wi0 = s.work_int[0].data();
    int32_t *wi1 = s.work_int[1].data();
    const int32_t n = ctx->size.n;
    const int32_t cut_rank = rank + 1;
    if ((forms & (FORM_COVER | FORM_GUB_COVER | FORM_KNAPSACK)) != 0)
        KSM_TRY(aggregation_forms_prepare(ctx));
    AggregationFormWork &fw = ctx->forms;
    const AggFormColumns columns{.ncols = n,
                                 .lb = c.lb,
                                 .ub = c.ub,
                                 .types = c.types,
                                 .x = ctx->point,
                                 .vb = c.vub_binary,
                                 .flags = c.flags,
                                 .infbound = infbound,
                                 .int_tol = int_tol,
                                 .min_efficacy = FORM_MIN_EFFICACY};
    const AggFormRow source{
        .n = row->len, .sense = sense, .b = row->rhs, .ind = row->ind, .dense = row->val};
    const AggFormRecords records{wi0, wd[0], wi1, wd[1], wd[2]};

    if (forms & FORM_FLOW_COVER) {
        const FlowCoverScratch scratch{wi0,   wd[0], wd[1], wd[2], wd[3],
                                       wd[4], wd[5], wd[6], wi1};
        AggFormCut cut{ci, cd};
        flow_cover_cut_from_row(&columns, row->len, row->rhs, row->ind, row->val, &scratch, &cut,
                                work);
        if (cut.count > 0)
            KSM_TRY(add_form_cut(ctx, cut.count, cut.rhs, CUT_FLOW_COVER, cut_rank, local, 0.0,
                                 1e-6, added, work));
    }
    if ((forms & FORM_COVER) && fw.cover_ready) {
        int32_t count = 0, cover_local = 0;
        double rhs = 0.0;
        KSM_TRY(cover_cut_from_row(&fw.cover_ctx, &fw.cover, row->len, row->ind, row->val,
                                   row->rhs, &count, &rhs, &cover_local, work));
        if (count > 0) {
            const int32_t k = spread_compact(s, count, fw.cover.cut_ind, fw.cover.cut_val);
            KSM_TRY(add_form_cut(ctx, k, rhs, CUT_COVER, cut_rank, local | cover_local, 0.0,
                                 0.0, added, work));
        }
    }
    if ((forms & FORM_GUB_COVER) && fw.gub_ready && fw.cover_ready) {
        RowCutOut cut{wi0, cc};
        gub_cover_cut_from_row(&fw.cover_ctx, ctx->gub_table, fw.gub_local.data(), &fw.cover,
                               &fw.gub, &source, &cut, 0.001, int_tol, work);
        if (cut.count > 0) {
            const int32_t k = spread_compact(s, cut.count, wi0, cc);
            KSM_TRY(add_form_cut(ctx, k, cut.rhs, CUT_GUB_COVER, cut_rank, local | cut.local, 0.0,
                                 0.0, added, work));
        }
    }
    if ((forms & FORM_KNAPSACK) && fw.knapsack_ready) {
        // The best-implication arrays cover columns and model-row slacks
        // only: a row over a pool-cut slack is not relaxed to a knapsack.
        const int32_t positions = n + ctx->size.m;
        bool over_pool = false;
        for (int32_t e = 0; e < row->len && !over_pool; e++) over_pool = row->ind[e] >= positions;
        if (!over_pool && row->len <= KNAPSACK_MAX_ROW_LENGTH) {
            const KnapsackPoint at{ctx->point, c.lb,           c.ub,
                                   c.types,    ctx->best_lower, ctx->best_upper};
            RowCutOut cut{wi0, cc};
            knapsack_cut_from_dense_row(search, ctx->worker, &at, row->len, row->rhs, row->ind,
                                        row->val, &fw.knapsack, &cut, work);
            if (cut.count > 0) {
                const int32_t k = spread_compact(s, cut.count, wi0, cc);
                KSM_TRY(add_form_cut(ctx, k, cut.rhs, CUT_KNAPSACK, cut_rank, local, 0.0, 0.0,
                                     added, work));
            }
        }
    }
    if (forms & FORM_MIR) {
        AggFormCut cut{ci, cd};
        mir_cut_from_row(&columns, &source, nullptr, n, &records, &cut, work);
        if (cut.count > 0)
            KSM_TRY(add_form_cut(ctx, cut.count, cut.rhs, CUT_MIR, cut_rank, local, 0.0, 1e-6,
                                 added, work));
    }
    if (forms & FORM_STRONG_CG) {
        AggFormCut cut{ci, cd};
        KSM_TRY(strong_cg_cut_from_row(search, &columns, &source, &records, &cut, work));
        if (cut.count > 0)
            KSM_TRY(add_form_cut(ctx, cut.count, cut.rhs, CUT_STRONG_CG, cut_rank, local, 0.0,
                                 1e-6, added, work));
    }
    return 0;
}

// The generator's steps on the working row; the caller clears it after.
int generate(AggregationContext *ctx, WorkRow *row, const AggFormRow *source,
             const AggregatedRowUse *use, int32_t *out_count, WorkCounter *work) {
    const int32_t count = source->n;
    const char sense = source->sense;
    const int32_t *ind = source->ind;
    const double *dense = source->dense;
    const int32_t rank = use->rank;
    const int32_t level = use->level;
    const int32_t second_substitution = use->second_substitution;
    const int32_t store = use->store;
    const AggregationColumns &c = ctx->cols;
    const AggregationRowStore &rows = ctx->rows;
    const int32_t m = ctx->size.m;
    const double mult = ctx->max_multiplier;
    int32_t tracked = rank;
    // First pass, substituting continuous columns through their
    // defining rows from level 1 on.
    bool substituted = false;
    for (int32_t e = 0; e < count; e++) {
        const int32_t j = ind[e];
        const double v = dense[j];
        if (!(std::fabs(v) > AGG_ZERO)) continue;
        row->add(j, v);
        if (level < 1 || !(c.flags[j] & AGGCOL_ROW_DEFINED)) continue;
        const int32_t r = c.defining_row[j];
        if (r < 0 || !(c.ub[j] - c.lb[j] > AGG_ZERO) || c.defining_coef[j] == 0.0) continue;
        const double g = -v / c.defining_coef[j];
        if (std::fabs(g) < 1.0 / mult || std::fabs(g) > mult) continue;
        row->add_row(rows, r, g, work);
        if (r >= m && rows.pool_rank != nullptr) tracked = std::max(tracked, rows.pool_rank[r - m]);
        substituted = true;
    }
    work_counter_charge(work, 3.0 * count);
    // The cuts of the row rest on the bounds of every column it met.
    int32_t local = 0;
    const MipNode *node = ctx->node;
    const bool below_root = node != nullptr && node->record != nullptr && node->record->depth > 0;
    if (below_root)
        local = ctx->store_local ? 1 : aggregation_bounds_local(ctx, row->len, row->ind);
    // Clean-up.
    clean_up(row, c.lb, c.ub, work);
    // Propagation after a substitution.  It tightens the search domain,
    // which holds for the whole tree: a row that rests on node bounds
    // (fixed columns moved to the right-hand side, a local cut's slack)
    // would carry them into every other node.
    if (substituted && local == 0 && !mip_in_parallel_phase(ctx->search))
        KSM_TRY(propagate_row(ctx, row, work));
    // Second pass through the zero-rhs equality definitions.
    if (second_substitution) {
        bool again = false;
        for (int32_t p = 0; p < row->len; p++) {
            const int32_t j = row->ind[p];
            const double v = row->val[j];
            if (!(std::fabs(v) > AGG_ZERO) || !(c.flags[j] & AGGCOL_EQ_DEFINED)) continue;
            const int32_t r = c.defining_row[j];
            if (r < 0 || c.defining_coef[j] == 0.0) continue;
            if (!second_substitution_allowed(ctx, *row, j, r)) continue;
            row->add_row(rows, r, -v / c.defining_coef[j], work);
            if (r >= m && rows.pool_rank != nullptr)
                tracked = std::max(tracked, rows.pool_rank[r - m]);
            again = true;
        }
        if (again) {
            if (below_root && !local) local = aggregation_bounds_local(ctx, row->len, row->ind);
            clean_up(row, c.lb, c.ub, work);
        }
    }
    // Nothing left.
    if (row->len == 0) {
        *out_count = -1;
        return 0;
    }
    // The forms.
    const uint32_t forms = choose_forms(ctx, *row, level);
    int32_t added = 0;
    const int rc = run_forms(ctx, row, forms, sense, tracked, local, &added, work);
    *out_count = added;
    KSM_TRY(rc);
    // The cleaned row for the mixing cuts.
    if (store && ctx->mixing != nullptr)
        KSM_TRY(agg_rows_append(search_env_of(ctx->search), ctx->mixing, row->len, tracked,
                                row->rhs, row->ind, row->val, nullptr, work));
    return 0;
}

}  // namespace

int aggregated_row_cuts(AggregationContext *ctx, const AggFormRow *source,
                        const AggregatedRowUse *use, int32_t *out_count, WorkCounter *work) {
    *out_count = 0;
    if (source->n <= 0) {
        *out_count = -1;
        return 0;
    }
    if (ctx->search == nullptr || ctx->node == nullptr) return ERR_NULL_ARGUMENT;
    if (ctx->scratch.index.empty() || ctx->scratch.size < ctx->size.N)
        KSM_TRY(aggregation_scratch_alloc(search_env_of(ctx->search), ctx->size.N, &ctx->scratch));
    WorkRow row{ctx->scratch.index.data(), ctx->scratch.dense.data(), 0, source->b};
    const int rc = generate(ctx, &row, source, use, out_count, work);
    // The work vector is left clean on every way out.
    row.clear();
    return rc;
}

int aggregated_row_add_cut(MipNode *node, MipSearch *search, const double *point,
                           const AggregationRowStore *rows, const AggregatedCut *cut,
                           int32_t *added, WorkCounter *work) {
    int32_t count = cut->count;
    double rhs = cut->rhs;
    int32_t *ind = cut->ind;
    double *dense = cut->dense;
    double *out_values = cut->out_values;
    const double *row_rhs = rows->rhs;
    const int64_t *row_start = rows->start;
    const int32_t *row_length = rows->length;
    const int32_t *row_columns = rows->columns;
    const double *row_coefs = rows->coefs;
    const int32_t type = cut->type;
    const int32_t rank = cut->rank;
    int32_t local = cut->local;
    const double threshold_a = cut->threshold_a;
    const double threshold_b = cut->threshold_b;
    double max_ratio = cut->max_ratio;
    if (node == nullptr || search == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr) {
        for (int32_t e = 0; e < count; e++) dense[ind[e]] = AGG_ABSENT;
        return ERR_NULL_ARGUMENT;
    }
    const int32_t n = search->header.model->data->num_vars;
    // Slacks rewritten through their rows: s = rhs_r - (row without s).
    int32_t len = count;
    for (int32_t e = 0; e < len; e++) {
        const int32_t i = ind[e];
        if (i < n) continue;
        const double t = dense[i];
        if (!(std::fabs(t) > AGG_ZERO)) continue;
        dense[i] = 0.0;
        const int32_t r = i - n;
        const int64_t s = row_start[r];
        const int32_t l = row_length[r];
        // A row without its slack entry is an equality, whose slack is 0.
        if (l == 0 || row_columns[s + l - 1] != i) continue;
        for (int32_t k = 0; k < l - 1; k++) {
            const int32_t j = row_columns[s + k];
            const double v = -t * row_coefs[s + k];
            if (dense[j] == AGG_ABSENT) {
                dense[j] = v;
                ind[len++] = j;
            } else {
                dense[j] += v;
            }
        }
        rhs -= t * row_rhs[r];
        work_counter_charge(work, 2.0 * l);
    }
    // Compaction.
    int32_t k = 0;
    double largest = 0.0, smallest = 1e300;
    for (int32_t e = 0; e < len; e++) {
        const int32_t j = ind[e];
        const double v = dense[j];
        dense[j] = AGG_ABSENT;
        if (!(std::fabs(v) > AGG_ZERO) || j >= n) continue;
        ind[k] = j;
        out_values[k] = v;
        k++;
        largest = std::max(largest, std::fabs(v));
        smallest = std::min(smallest, std::fabs(v));
    }
    work_counter_charge(work, 2.0 * len);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const int32_t depth = node->record != nullptr ? node->record->depth : 0;
    // Coefficient range.
    const double ratio = max_ratio >= 0.0 ? max_ratio : (rank < 2 ? 1e8 : 1e6);
    if (k > 0 && lb != nullptr && ub != nullptr && largest > smallest * ratio) {
        const double threshold = largest / ratio;
        // Dropping moves the bound of each small entry into the
        // right-hand side: a bound only the node has makes the cut local.
        if (depth > 0 && !local) {
            const ImplicationTable *table = search->parts.implications;
            const ImplicationStore *store = table != nullptr ? table->store : nullptr;
            for (int32_t e = 0; e < k && !local; e++) {
                if (!(std::fabs(out_values[e]) < threshold)) continue;
                const int32_t j = ind[e];
                if (store == nullptr || store->global_lower.empty() ||
                    store->global_upper.empty() || lb[j] != store->global_lower[j] ||
                    ub[j] != store->global_upper[j])
                    local = 1;
            }
        }
        drop_tiny_coefficients(lb, ub, &k, &rhs, ind, out_values, threshold);
        work_counter_charge(work, 2.0 * k);
    }
    // Violation.
    if ((threshold_a > 0.0 || threshold_b > 0.0) && lb != nullptr && ub != nullptr) {
        work_counter_charge(work, 3.0 * k);
        if (!row_violation_test(k, ind, out_values, '<', rhs, ub, lb, point, threshold_a,
                                threshold_b))
            return 0;
    }
    // Into the node's pool.
    if (local && depth > 0)
        KSM_TRY(add_local_cut_to_pool(node, node, k, ind, out_values, '<', rhs, type, work));
    else
        KSM_TRY(add_cut_to_pool(node, k, ind, out_values, '<', rhs, type, work));
    if (added != nullptr) (*added)++;
    return 0;
}

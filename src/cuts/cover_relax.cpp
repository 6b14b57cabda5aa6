// The relaxation of a row to a knapsack over binary columns: every other
// column is replaced by the bound the row's direction needs (at the point,
// a column sitting at that bound), by a variable-bound expression over
// binaries, or by the tightest implication of a binary.
#include <cmath>
#include <cstdint>

#include "cuts/cover_cuts.h"
#include "mip/cutpool/cut_round.h"
#include "mip/propagation/implication_queries.h"
#include "runtime/work.h"

namespace {

constexpr double INFINITE_BOUND = 1e30;

bool is_binary(const CoverRelaxContext *ctx, int32_t p) {
    return p >= 0 && p < ctx->ncols && ctx->types != nullptr && ctx->types[p] == 'B';
}

// Adds m to the accumulated coefficient of column p.
void accumulate(CoverRelaxedRow *out, int32_t *position, int32_t p, double m) {
    const int32_t slot = position[p];
    if (slot >= 0 && slot < out->count && out->ind[slot] == p) {
        out->val[slot] += m;
        return;
    }
    position[p] = out->count;
    out->ind[out->count] = p;
    out->val[out->count] = m;
    out->count++;
}

// Marks the row local when the bound read at p is not the global one.
void note_bound(const CoverRelaxContext *ctx, CoverRelaxedRow *out, int32_t p, bool lower) {
    if (ctx->global_lb == nullptr || ctx->global_ub == nullptr) return;
    const double node = lower ? ctx->lb[p] : ctx->ub[p];
    const double global = lower ? ctx->global_lb[p] : ctx->global_ub[p];
    if (node != global) out->local = 1;
}

// Substitutes the simple bound the direction needs: the lower bound for a
// positive multiplier, the upper one otherwise.  False when it is infinite.
bool substitute_bound(const CoverRelaxContext *ctx, CoverRelaxedRow *out, int32_t p, double m) {
    const bool lower = m > 0.0;
    const double b = lower ? ctx->lb[p] : ctx->ub[p];
    if (!(std::fabs(b) < INFINITE_BOUND)) return false;
    note_bound(ctx, out, p, lower);
    out->rhs -= m * b;
    return true;
}

// Substitutes the variable-bound expression of p on the side m needs when
// there is one over binary columns that this row did not produce.
bool substitute_expression(const CoverRelaxContext *ctx, CoverRelaxedRow *out, int32_t *position,
                           int32_t row_id, int32_t p, double m, WorkCounter *work) {
    const VarBoundTables *t = ctx->tables;
    if (t == nullptr || p >= ctx->ncols || t->packed_int == nullptr || t->packed_val == nullptr)
        return false;
    const bool lower = m > 0.0;
    const int32_t *entry = lower ? t->lower_entry : t->upper_entry;
    const int32_t *source = lower ? t->lower_source : t->upper_source;
    if (entry == nullptr || entry[p] < 0) return false;
    if (row_id >= 0 && ctx->use_sources && source != nullptr && source[p] == row_id) return false;
    const int32_t s = entry[p];
    const int32_t terms = t->packed_int[s];
    for (int32_t k = 1; k <= terms; k++)
        if (!is_binary(ctx, t->packed_int[s + k])) return false;
    for (int32_t k = 1; k <= terms; k++) accumulate(out, position, t->packed_int[s + k], m * t->packed_val[s + k]);
    out->rhs -= m * t->packed_val[s];
    // The expression's constant may rest on node bounds of other columns.
    out->local = 1;
    work_counter_charge(work, 6.0 * terms);
    return true;
}

// Substitutes the best implication of p on the side m needs: p >= slope y +
// constant (lower side) or p <= slope y + constant (upper side) over a
// binary column y.  The implications hold in the whole tree.
bool substitute_implication(const CoverRelaxContext *ctx, CoverRelaxedRow *out,
                            int32_t *position, int32_t p, double m) {
    const int32_t *best = m > 0.0 ? ctx->best_lower : ctx->best_upper;
    if (best == nullptr || ctx->implications == nullptr) return false;
    int32_t y = -1;
    double slope = 0.0, constant = 0.0;
    implication_query(ctx->implications, best[p], &y, &slope, &constant);
    if (!is_binary(ctx, y) || !std::isfinite(slope) || !(std::fabs(constant) < INFINITE_BOUND))
        return false;
    accumulate(out, position, y, m * slope);
    out->rhs -= m * constant;
    return true;
}

}  // namespace

int32_t cover_relax_row(const CoverRelaxContext *ctx, int32_t row_id, int32_t len,
                        const int32_t *ind, const double *val, double rhs, double sign,
                        int32_t *position, CoverRelaxedRow *out, WorkCounter *work) {
    out->count = 0;
    out->rhs = sign * rhs;
    out->local = 0;
    const int32_t positions = ctx->ncols + ctx->nrows;
    bool ok = true;
    for (int32_t k = 0; k < len && ok; k++) {
        const int32_t p = ind[k];
        const double m = sign * val[k];
        if (m == 0.0) continue;
        if (p < 0 || p >= positions) {
            ok = false;
            break;
        }
        const bool binary = is_binary(ctx, p);
        if (!binary && ctx->x != nullptr &&
            ((m > 0.0 && ctx->lb[p] + 1e-6 > ctx->x[p]) ||
             (m < 0.0 && ctx->x[p] > ctx->ub[p] - 1e-6))) {
            ok = substitute_bound(ctx, out, p, m);
            continue;
        }
        if (!binary && substitute_expression(ctx, out, position, row_id, p, m, work)) continue;
        if (binary) {
            accumulate(out, position, p, m);
            continue;
        }
        if (substitute_implication(ctx, out, position, p, m)) continue;
        ok = substitute_bound(ctx, out, p, m);
    }
    work_counter_charge(work, 12.0 * len + 6.0 * out->count);
    if (!ok) {
        out->count = 0;
        return 0;
    }
    // Tiny coefficients go (a negative one moves its largest effect to the
    // right-hand side so that the row stays valid); fixed columns fold at
    // their bound.
    int32_t kept = 0;
    for (int32_t k = 0; k < out->count; k++) {
        const int32_t p = out->ind[k];
        const double v = out->val[k];
        if (std::fabs(v) < 1e-13) {
            if (v < 0.0) out->rhs -= v;
            continue;
        }
        if (ctx->ub[p] - ctx->lb[p] <= 1e-10) {
            note_bound(ctx, out, p, true);
            note_bound(ctx, out, p, false);
            out->rhs -= v * ctx->lb[p];
            continue;
        }
        out->ind[kept] = p;
        out->val[kept] = v;
        position[p] = kept;
        kept++;
    }
    out->count = kept;
    return kept;
}

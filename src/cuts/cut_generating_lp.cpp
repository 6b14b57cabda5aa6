// The cut-generating LP (cut_generating_lp.h).
#include "cuts/cut_generating_lp.h"

#include <cstdint>

#include "cuts/aggregation_context.h"

int32_t cglp_row_hash(void *owner, int32_t row, const void *probe) {
    (void)probe;
    const AggregationContext *ctx = static_cast<const AggregationContext *>(owner);
    const int64_t b = ctx->rows.tail_start[row];
    const int32_t len = ctx->rows.tail_length[row];
    uint32_t h = 0;
    if (len == 0) return 0;
    const bool first_positive = ctx->rows.coefs[b] > 0.0;
    const uint32_t R = uint32_t(ctx->size.R);
    for (int32_t k = 0; k < len; k++) {
        h = 31u * h + uint32_t(ctx->rows.columns[b + k]);
        if ((ctx->rows.coefs[b + k] > 0.0) != first_positive) h += R;
    }
    return int32_t(h);
}

int32_t cglp_row_equal(void *owner, int32_t row_a, int32_t row_b, const void *probe) {
    (void)probe;
    const AggregationContext *ctx = static_cast<const AggregationContext *>(owner);
    const int32_t len = ctx->rows.tail_length[row_a];
    if (len != ctx->rows.tail_length[row_b]) return 1;
    if (len == 0) return 0;
    const int64_t a = ctx->rows.tail_start[row_a], b = ctx->rows.tail_start[row_b];
    const bool flip = (ctx->rows.coefs[a] > 0.0) != (ctx->rows.coefs[b] > 0.0);
    for (int32_t k = 0; k < len; k++) {
        if (ctx->rows.columns[a + k] != ctx->rows.columns[b + k]) return 1;
        const bool pa = (ctx->rows.coefs[a + k] > 0.0) != flip;
        if (pa != (ctx->rows.coefs[b + k] > 0.0)) return 1;
    }
    return 0;
}

int separate_cglp_cuts(AggregationContext *ctx, int32_t candidate_count, const int32_t *candidates,
                       int32_t *index_scratch, double *dense_scratch, int32_t second_substitution,
                       double *stats, int32_t *cut_count_out, WorkCounter *work) {
    (void)ctx, (void)candidate_count, (void)candidates, (void)index_scratch, (void)dense_scratch;
    (void)second_substitution, (void)stats, (void)work;
    *cut_count_out = 0;
    return 0;
}

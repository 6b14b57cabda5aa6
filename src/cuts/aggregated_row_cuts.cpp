// The aggregated-row cut generator and its add step.
#include <cstdint>

#include "cuts/aggregated_row_cuts.h"

int aggregated_row_cuts(AggregationContext *ctx, int32_t count, char sense, double rhs,
                        const int32_t *ind, const double *dense, int32_t rank, int32_t level,
                        int32_t second_substitution, int32_t store, int32_t *out_count,
                        WorkCounter *work) {
    (void)ctx, (void)sense, (void)rhs, (void)ind, (void)dense, (void)rank, (void)level;
    (void)second_substitution, (void)store, (void)work;
    *out_count = count <= 0 ? -1 : 0;
    return 0;
}

int aggregated_row_add_cut(MipNode *node, MipSearch *search, const double *point, int32_t count,
                           double rhs, int32_t *ind, double *dense, double *out_values,
                           const double *row_rhs, const int64_t *row_start,
                           const int32_t *row_length, const int32_t *row_columns,
                           const double *row_coefs, int32_t type, int32_t rank, int32_t local,
                           double threshold_a, double threshold_b, double max_ratio,
                           int32_t *added, WorkCounter *work) {
    (void)node, (void)search, (void)point, (void)count, (void)rhs, (void)ind, (void)dense;
    (void)out_values, (void)row_rhs, (void)row_start, (void)row_length, (void)row_columns;
    (void)row_coefs, (void)type, (void)rank, (void)local, (void)threshold_a, (void)threshold_b;
    (void)max_ratio, (void)added, (void)work;
    return 0;
}

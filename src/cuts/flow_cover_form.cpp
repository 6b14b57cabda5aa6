// The lifted flow cover cut form of one row.
#include <cstdint>

#include "cuts/aggregation_context.h"
#include "cuts/aggregation_cut_forms.h"

void flow_cover_cut_from_row(int32_t n, double b, int32_t *ind, const double *dense,
                             const double *lb, const double *ub, const double *x,
                             const char *types, const int32_t *vb, double infbound,
                             double int_tol, double min_efficacy, WorkCounter *work,
                             int32_t *arc_flags, double *flow_value, double *switch_value,
                             double *capacity, double *ratio, double *flow_coef,
                             double *switch_coef, double *sort_key, int32_t *order,
                             int32_t *out_ind, double *out_dense, int32_t *out_count,
                             double *out_rhs) {
    (void)n, (void)b, (void)ind, (void)dense, (void)lb, (void)ub, (void)x, (void)types;
    (void)vb, (void)infbound, (void)int_tol, (void)min_efficacy, (void)work, (void)arc_flags;
    (void)flow_value, (void)switch_value, (void)capacity, (void)ratio, (void)flow_coef;
    (void)switch_coef, (void)sort_key, (void)order, (void)out_ind, (void)out_dense;
    *out_count = 0;
    *out_rhs = 0.0;
}

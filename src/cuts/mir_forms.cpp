// The MIR and strong CG cut forms of one row.
#include <cstdint>

#include "cuts/aggregation_context.h"
#include "cuts/aggregation_cut_forms.h"

void mir_cut_from_row(int32_t n, char sense, double b, const int32_t *ind, const double *dense,
                      int32_t ncols, const double *lb, const double *ub, int32_t *vb,
                      const double *x, int32_t *rec_col, double *rec_coef, int32_t *rec_kind,
                      double *rec_dist, const char *types, const int32_t *side,
                      int32_t candidate_limit, double *candidates, int32_t *out_count,
                      double *out_rhs, int32_t *out_ind, double *out_dense, double infbound,
                      double int_tol, double min_efficacy, WorkCounter *work) {
    (void)n, (void)sense, (void)b, (void)ind, (void)dense, (void)ncols, (void)lb, (void)ub;
    (void)vb, (void)x, (void)rec_col, (void)rec_coef, (void)rec_kind, (void)rec_dist;
    (void)types, (void)side, (void)candidate_limit, (void)candidates, (void)out_ind;
    (void)out_dense, (void)infbound, (void)int_tol, (void)min_efficacy, (void)work;
    *out_count = MIR_NO_ROW;
    *out_rhs = 0.0;
}

double mir_delta_efficacy(int32_t f, int32_t g, int32_t h, char sense, double b,
                          const double *coef, const double *dist, double p_sum, double c2_sum,
                          double cd_sum, double delta, double best, int32_t *subtract,
                          WorkCounter *work) {
    (void)f, (void)g, (void)h, (void)sense, (void)b, (void)coef, (void)dist, (void)p_sum;
    (void)c2_sum, (void)cd_sum, (void)delta, (void)best, (void)work;
    *subtract = 0;
    return 0.0;
}

int strong_cg_cut_from_row(MipSearch *search, const uint32_t *col_flags, int32_t n, double b,
                           const int32_t *ind, const double *dense, const double *lb,
                           const double *ub, const double *x, double min_efficacy,
                           double int_tol, const int32_t *vb, int32_t ncols, double *candidates,
                           int32_t *out_count, double *out_rhs, int32_t *out_ind,
                           double *out_dense, int32_t *scratch_col, double *scratch_coef,
                           int32_t *scratch_kind, double *scratch_dist, WorkCounter *work) {
    (void)search, (void)col_flags, (void)n, (void)b, (void)ind, (void)dense, (void)lb, (void)ub;
    (void)x, (void)min_efficacy, (void)int_tol, (void)vb, (void)ncols, (void)candidates;
    (void)out_ind, (void)out_dense, (void)scratch_col, (void)scratch_coef, (void)scratch_kind;
    (void)scratch_dist, (void)work;
    *out_count = 0;
    *out_rhs = 0.0;
    return 0;
}

double strong_cg_round(double a, double f0) {
    (void)f0;
    return a;
}

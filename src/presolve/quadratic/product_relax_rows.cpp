// McCormick rows of bilinear constraints and the relaxation blocks of a
// model.
#include "presolve/quadratic/product_relax_rows.h"

#include "runtime/errors.h"

int32_t mccormick_rows(const Model *, const double *, const double *, int32_t, double, double,
                       int32_t *x_out, int32_t *y_out, McCormickSlots *slots, int) {
    for (int k = 0; k < 4; k++) {
        slots->slot_exists[k] = 0;
        slots->x_coef[k] = slots->y_coef[k] = slots->rhs[k] = 0.0;
        slots->slack_coef[k] = -1.0;
    }
    if (x_out != nullptr) *x_out = -1;
    if (y_out != nullptr) *y_out = -1;
    return -1;
}

int add_product_relaxation_rows(Model *, WorkCounter *) { return 0; }
int product_rows_add_relaxation(Model *model, WorkCounter *work) {
    return add_product_relaxation_rows(model, work);
}
int ensure_relax_slack_col(Model *) { return ERR_NOT_SUPPORTED; }
int add_relaxation_row(Model *, int32_t, int32_t *, double *, double, double, const char *) {
    return ERR_NOT_SUPPORTED;
}
int32_t relax_slack_col_value(const Model *, double *) { return -1; }
int is_relaxation_row(const Model *, int32_t) { return 0; }
void relaxation_rows_mask(const Model *, uint8_t *) {}
int delete_relaxation_rows(Model *, const Model *) { return 0; }

int quad_term_nonconvex(int32_t num_linear, int32_t num_quadratic, const int32_t *first,
                        const int32_t *second, const double *coefs, const double *lb, char sense) {
    if (num_quadratic != 1) return 0;
    if (sense == '=') return 1;
    if (first[0] != second[0]) return 1;
    const double q = sense == '<' ? coefs[0] : -coefs[0];
    if (q >= 0.0) return 0;
    if (num_linear > 0) return 1;
    return lb[first[0]] < 0.0 ? 1 : 0;
}

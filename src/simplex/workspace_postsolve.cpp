// The end state of a presolved model's workspace as postsolve reads it
// (simplex_results.h).
#include "simplex/simplex_results.h"

#include "model/simplex_codes.h"
#include "runtime/errors.h"
#include "simplex/simplex_work.h"

namespace {

// The plain nonbasic code of a live status (basis positions stay).
int32_t plain_status(int32_t s) {
    if (s >= 0) return s;
    // Codes are negative and run downwards from the LOWER code to the FREE code, so one added
    // shift maps the whole block and keeps its inner order.
    if (s <= NONBASIC_ASIDE_LOWER && s >= NONBASIC_ASIDE_FREE) return s + NONBASIC_ASIDE_SHIFT;
    if (s <= NONBASIC_WIDE_LOWER && s >= NONBASIC_WIDE_FREE) return s + NONBASIC_WIDE_SHIFT;
    return s;
}

}  // namespace

int simplex_postsolve_state(SimplexWork *work, int32_t *num_cols, int32_t *num_rows,
                            int32_t *status, double *x, double *dual) {
    // All four arrays are required even when the caller passes null for the matching output.
    if (work == nullptr || work->basis.status == nullptr || work->x == nullptr ||
        work->pi == nullptr || work->rc == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    if (num_cols != nullptr) *num_cols = n;
    if (num_rows != nullptr) *num_rows = m;
    // The 64-bit index keeps n + m from overflowing.
    if (status != nullptr)
        for (int64_t j = 0; j < int64_t(n) + m; j++) status[j] = plain_status(work->basis.status[j]);
    // An error here leaves the dimensions and statuses already written and dual untouched.
    if (x != nullptr) KSM_TRY(simplex_get_x_slack_dispatch(work, x, x + n));
    // Reduced costs come first and row duals follow at n, the same layout as status and x.
    if (dual != nullptr) {
        for (int32_t j = 0; j < n; j++) dual[j] = work->rc[j];
        for (int32_t i = 0; i < m; i++) dual[n + i] = work->pi[i];
    }
    return 0;
}

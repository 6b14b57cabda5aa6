// Continuous columns of network-like row sets, integral at every vertex
// once the integer columns are: the network-implied types of the root.
#include <cmath>
#include <utility>

#include "mip/propagation/root_structure.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/row_matrix.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// How far from an integer a bound, right-hand side or coefficient ratio
// may lie and still count as that integer: rounding noise of data that
// is integral, not a fractional value.
constexpr double kIntegralTol = 1e-10;

bool integral(double t) { return std::fabs(t - std::floor(t + kIntegralTol)) <= kIntegralTol; }

bool is_fixed(const double *lower, const double *upper, int32_t j) {
    return upper[j] - lower[j] <= 1e-10;
}

// The two rows a continuous column of good rows lies in, with the signs of
// its coefficients there; row -1 when absent.
struct NetworkOccurrences {
    EnvArray<int32_t> row[2];
    EnvArray<signed char> sign[2];
    EnvArray<char> bad;
};

// Marks the bad columns and rows and records the occurrences of the
// columns in the good rows with at least two unfixed continuous columns.
// A column's bounds are data of the network like the right-hand sides:
// with a fractional finite bound the vertices are not integral, and
// rounding that bound would admit points the model forbids (rounding up)
// or cut off feasible ones (rounding down), so such a column is bad and
// its component is left alone.
void classify_rows(const ModelData *d, const char *types, const double *lower,
                   const double *upper, NetworkOccurrences *occ, WorkCounter *work) {
    const int32_t n = d->num_vars;
    for (int32_t j = 0; j < n; j++) {
        occ->row[0][j] = occ->row[1][j] = -1;
        occ->sign[0][j] = occ->sign[1][j] = 0;
        occ->bad[j] = 0;
        if (types[j] != 'C' || is_fixed(lower, upper, j)) continue;
        if ((std::fabs(lower[j]) < 1e30 && !integral(lower[j])) ||
            (std::fabs(upper[j]) < 1e30 && !integral(upper[j])))
            occ->bad[j] = 1;
    }
    if (work != nullptr) work->work += 4.0 * n;
    for (int32_t r = 0; r < d->num_constrs; r++) {
        const int64_t beg = d->matrix.row_beg[r], end = d->matrix.row_end[r];
        double rhs = d->lin.rhs[r], least = 1e100, most = 0.0;
        int32_t k = 0;
        for (int64_t e = beg; e < end; e++) {
            const int32_t j = d->matrix.row_col[e];
            const double a = d->matrix.row_coef[e];
            if (is_fixed(lower, upper, j)) {
                rhs -= a * (lower[j] + upper[j]) / 2.0;
            } else if (types[j] == 'C') {
                least = std::fabs(a) < least ? std::fabs(a) : least;
                most = std::fabs(a) > most ? std::fabs(a) : most;
                k++;
            }
        }
        if (work != nullptr) work->work += 5.0 * (end - beg);
        if (k == 0) continue;
        bool bad = !integral(rhs / most) || most - least > 1e-10;
        for (int64_t e = beg; e < end && !bad; e++)
            if (!is_fixed(lower, upper, d->matrix.row_col[e]) &&
                !integral(std::fabs(d->matrix.row_coef[e]) / most))
                bad = true;
        if (work != nullptr) work->work += 4.0 * (end - beg);
        for (int64_t e = beg; e < end; e++) {
            const int32_t j = d->matrix.row_col[e];
            if (types[j] != 'C' || is_fixed(lower, upper, j)) continue;
            if (bad) {
                occ->bad[j] = 1;
                continue;
            }
            if (k < 2) continue;
            const signed char s = d->matrix.row_coef[e] > 0 ? 1 : -1;
            if (occ->row[0][j] < 0) {
                occ->row[0][j] = r;
                occ->sign[0][j] = s;
            } else if (occ->row[1][j] < 0) {
                occ->row[1][j] = r;
                occ->sign[1][j] = s;
            } else {
                occ->bad[j] = 1;
            }
        }
        if (work != nullptr) work->work += 5.0 * (end - beg);
    }
}

}  // namespace

int detect_network_integers(MipSearch *search, double *lower, double *upper, WorkCounter *work) {
    if (search == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr || lower == nullptr || upper == nullptr)
        return ERR_NULL_ARGUMENT;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (model_is_qp(model) || model_has_q_or_nl_constraints(model) || n == 0 ||
        d->num_int_vars >= n)
        return 0;
    const EnvArray<char> &working = search->copies.var_types;
    if (working.capacity() < static_cast<int64_t>(n) + m) return 0;
    bool any_continuous = false;
    for (int32_t j = 0; j < n && !any_continuous; j++) any_continuous = working[j] == 'C';
    if (!any_continuous) return 0;
    if (d->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    Env *env = search->header.env;

    NetworkOccurrences occ;
    for (int side = 0; side < 2; side++) {
        KSM_TRY(occ.row[side].reserve(env, n));
        KSM_TRY(occ.sign[side].reserve(env, n));
    }
    KSM_TRY(occ.bad.reserve(env, n));
    classify_rows(d, working.data(), lower, upper, &occ, work);

    EnvArray<char> copy;
    EnvArray<int32_t> orientation, queue;
    KSM_TRY(copy.reserve(env, static_cast<int64_t>(n) + m));
    KSM_TRY(orientation.reserve(env, m + 1));
    KSM_TRY(queue.reserve(env, m + 1));
    for (int64_t p = 0; p < static_cast<int64_t>(n) + m; p++) copy[p] = working[p];
    for (int32_t r = 0; r < m; r++) orientation[r] = 0;
    int32_t typed = 0;
    for (int32_t start = 0; start < n; start++) {
        const int32_t root_row = occ.row[0][start];
        if (root_row < 0 || orientation[root_row] != 0) continue;
        // Breadth first over the rows linked by columns with two rows.
        int32_t tail = 0;
        orientation[root_row] = 1;
        queue[tail++] = root_row;
        bool rejected = false;
        for (int32_t head = 0; head < tail; head++) {
            const int32_t r = queue[head];
            const int64_t beg = d->matrix.row_beg[r], end = d->matrix.row_end[r];
            if (work != nullptr) work->work += 10.0 * (end - beg);
            for (int64_t e = beg; e < end; e++) {
                const int32_t j = d->matrix.row_col[e];
                if (occ.bad[j]) rejected = true;
                if (occ.row[1][j] < 0) continue;
                const int side = occ.row[0][j] == r ? 0 : 1;
                const int32_t other = occ.row[1 - side][j];
                const int32_t s1 = occ.sign[side][j], s2 = occ.sign[1 - side][j];
                if (orientation[other] == 0) {
                    orientation[other] = -(orientation[r] * s1 * s2);
                    queue[tail++] = other;
                } else if (s1 * s2 * orientation[r] * orientation[other] > 0) {
                    rejected = true;
                }
            }
        }
        if (rejected) continue;
        // No column of an accepted component is bad: its finite bounds are
        // integral within kIntegralTol, and the rounding only takes away
        // that noise.
        for (int32_t q = 0; q < tail; q++) {
            const int32_t r = queue[q];
            const int64_t beg = d->matrix.row_beg[r], end = d->matrix.row_end[r];
            if (work != nullptr) work->work += 6.0 * (end - beg);
            for (int64_t e = beg; e < end; e++) {
                const int32_t j = d->matrix.row_col[e];
                if (occ.row[0][j] < 0 || copy[j] != 'C') continue;
                if (!(lower[j] >= -1e8 || lower[j] <= -1e100)) continue;
                if (!(upper[j] <= 1e8 || upper[j] >= 1e100)) continue;
                if (lower[j] > -2e9) lower[j] = std::round(lower[j]);
                if (upper[j] < 2e9) upper[j] = std::round(upper[j]);
                copy[j] = lower[j] == 0.0 && upper[j] == 1.0 ? 'B' : 'I';
                typed++;
            }
        }
    }
    // The copy replaces an older one, whose block the move frees.
    if (typed > 0) search->copies.network_implied_types = std::move(copy);
    return 0;
}

// Bound tightening of the search domain from one derived row: an
// inequality by its minimum activity, an equality over integral columns
// by the residue its coefficients force on one column.
#include <cmath>
#include <numeric>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/derived_rows.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/node_domain_sums.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Bounds at or beyond this magnitude are infinite.
constexpr double DERIVED_INF = 1e30;

// Where a derived row reads its bounds and sends its changes.
struct DerivedRowTarget {
    MipSearch *search = nullptr;
    MipNode *node = nullptr;  // the node whose buffer takes deferred changes
    bool deferred = false;
    const double *lower = nullptr;  // the search domain's bounds
    const double *upper = nullptr;
    const char *types = nullptr;  // working types; null: the model's
    double feas_tol = 0.0;
    double int_tol = 0.0;
    int32_t changes = 0;  // made through change_node_bound
};

// Sets up the target; false when the routines have nothing to do (the
// strengthening is off or the search keeps no domain).
bool derived_target_init(DerivedRowTarget *target, MipSearch *search, MipNode *node) {
    if (search == nullptr || search->header.env == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr)
        return false;
    const Env *env = search->header.env;
    if (env->pv.KEST_PAR_MIPBDSTRENGTH == 0) return false;
    target->search = search;
    target->node = node;
    target->lower = mip_domain_lb(search);
    target->upper = mip_domain_ub(search);
    if (target->lower == nullptr || target->upper == nullptr) return false;
    target->deferred = node != nullptr && node->record != nullptr &&
                       node != search->root.root_node && mip_in_parallel_phase(search) != 0;
    const MipModelCopies &copies = search->copies;
    target->types = copies.var_types_override.data() != nullptr ? copies.var_types_override.data()
                    : copies.var_types.data() != nullptr     ? copies.var_types.data()
                                                              : search->header.model->data->lin.vtype;
    target->feas_tol = env->pv.FeasibilityTol;
    target->int_tol = env->pv.IntFeasTol;
    return true;
}

bool derived_integral(const DerivedRowTarget *target, int32_t column) {
    return target->types == nullptr || target->types[column] != 'C';
}

// One bound change: queued on the node in deferred mode, else applied to
// the search domain and counted.  A row slack (a position beyond the
// columns) takes part in the activity only: its bounds follow from its
// row, and neither the domain nor the node's buffer takes a change of it.
int derived_pass_on(DerivedRowTarget *target, int32_t column, char sense, double value,
                    WorkCounter *work) {
    if (column >= target->search->header.model->data->num_vars) return 0;
    if (target->deferred) return submit_global_bound_change(target->node, column, sense, value);
    KSM_TRY(change_node_bound(target->search, column, sense, value, work));
    target->changes++;
    return 0;
}

// The row proves that no point within the bounds satisfies it.  Direct
// mode: the search is infeasible.  Deferred mode: the node's buffer gets
// contradictory bounds for column 0, which the merge turns into
// infeasibility of the search domain.
int derived_report_infeasible(DerivedRowTarget *target) {
    if (!target->deferred) {
        target->search->header.status = KSM_INFEASIBLE;
        return 0;
    }
    const double l = target->lower[0];
    const double u = target->upper[0];
    if (l > -DERIVED_INF) return submit_global_bound_change(target->node, 0, '<', l - 1.0);
    if (u < DERIVED_INF) return submit_global_bound_change(target->node, 0, '>', u + 1.0);
    KSM_TRY(submit_global_bound_change(target->node, 0, '<', 0.0));
    return submit_global_bound_change(target->node, 0, '>', 1.0);
}

int derived_finish(DerivedRowTarget *target, int32_t *changes_out, WorkCounter *work) {
    if (changes_out != nullptr) *changes_out = target->changes;
    if (!target->deferred && target->changes > 0)
        return flush_node_bound_changes(target->search, work);
    return 0;
}

// x mod w in [0, w) for w > 0, whatever the sign of x.
int64_t floor_mod(int64_t x, int64_t w) {
    const int64_t r = x % w;
    return r < 0 ? r + w : r;
}

// The new upper bound of an entry a x with a > 0, given the room D of the
// row over the other entries and the bound base the room is measured from
// (the lower bound of x, or 0 for the entry with the infinite
// contribution).  false when the bound is not kept.
bool derived_new_upper(const DerivedRowTarget *target, int32_t column, double a, double room,
                       double base, double lower, double upper, bool finite_min, double *out) {
    double h = base + room / a;
    if (!(h < upper - 1e-6 && h < 1e10)) return false;
    if (derived_integral(target, column)) {
        h = std::floor(h + target->int_tol);
        if (!(h < upper)) return false;
    }
    // A row that holds only within the tolerance at its minimum leaves the
    // column at its lower bound, not below it.
    if (finite_min && h < lower) h = lower;
    *out = h;
    return true;
}

bool derived_new_lower(const DerivedRowTarget *target, int32_t column, double a, double room,
                       double base, double lower, double upper, bool finite_min, double *out) {
    double h = base + room / a;
    if (!(h > lower + 1e-6 && h > -1e10)) return false;
    if (derived_integral(target, column)) {
        h = std::ceil(h - target->int_tol);
        if (!(h > lower)) return false;
    }
    if (finite_min && h > upper) h = upper;
    *out = h;
    return true;
}

}  // namespace

int propagate_derived_row(MipSearch *search, MipNode *node, int32_t count,
                          const int32_t *columns, const double *coefficients, double rhs,
                          double scale, int32_t *changes_out, WorkCounter *work) {
    if (changes_out != nullptr) *changes_out = 0;
    DerivedRowTarget target;
    if (count <= 0 || !derived_target_init(&target, search, node)) return 0;
    Env *env = search->header.env;

    // The entries' bounds as the minimum activity reads them: in direct
    // mode the domain changes under the loop, and every new bound must be
    // measured from the bound the minimum used.
    EnvArray<double> lo, up;
    KSM_TRY(lo.reserve(env, count));
    KSM_TRY(up.reserve(env, count));
    double min_sum = 0.0;
    int32_t infinite = 0;
    for (int32_t k = 0; k < count; k++) {
        lo[k] = target.lower[columns[k]];
        up[k] = target.upper[columns[k]];
        const double a = scale * coefficients[k];
        if (a == 0.0) continue;
        const double bound = a > 0.0 ? lo[k] : up[k];
        if (bound <= -DERIVED_INF || bound >= DERIVED_INF) {
            infinite++;
            continue;
        }
        min_sum = domain_round_min(min_sum + a * bound);
    }
    work_counter_charge(work, double(count));
    if (infinite >= 2) return 0;

    const double side = scale * rhs;
    if (infinite == 0 && min_sum > side + 1000.0 * target.feas_tol) {
        KSM_TRY(derived_report_infeasible(&target));
        if (!target.deferred) return 0;
    }
    double room = side - min_sum;
    if (room > 1e12) room *= 1.0 + 2.220446049250313e-16;
    const double t = 100.0 * target.feas_tol;
    const bool finite_min = infinite == 0;

    for (int32_t k = 0; k < count; k++) {
        const double a = scale * coefficients[k];
        if (a == 0.0) continue;
        const int32_t j = columns[k];
        const double l = lo[k], u = up[k];
        const bool own_infinite = (a > 0.0 && l <= -DERIVED_INF) || (a < 0.0 && u >= DERIVED_INF);
        if (!finite_min && !own_infinite) continue;
        const double range = finite_min ? u - l : 1e100;
        const double abs_a = std::fabs(a);
        if (!(range * abs_a - room > std::fmax(abs_a, 0.01) * t)) continue;
        double h = 0.0;
        if (a > t) {
            if (derived_new_upper(&target, j, a, room, finite_min ? l : 0.0, l, u, finite_min, &h))
                KSM_TRY(derived_pass_on(&target, j, '<', h, work));
        } else if (a < -t) {
            if (derived_new_lower(&target, j, a, room, finite_min ? u : 0.0, l, u, finite_min, &h))
                KSM_TRY(derived_pass_on(&target, j, '>', h, work));
        }
    }
    work_counter_charge(work, double(count));
    return derived_finish(&target, changes_out, work);
}

int propagate_derived_equality(MipSearch *search, MipNode *node, int32_t count,
                               const int32_t *columns, const double *coefficients, double rhs,
                               int32_t *changes_out, WorkCounter *work) {
    if (changes_out != nullptr) *changes_out = 0;
    DerivedRowTarget target;
    if (count < 2 || !derived_target_init(&target, search, node)) return 0;
    Env *env = search->header.env;
    work_counter_charge(work, double(count));

    // Unfixed entries must be integral; a row whose unfixed coefficients
    // are all equal and divide the right-hand side says nothing new.
    const double a0 = std::fabs(coefficients[0]);
    bool all_equal = a0 > 0.0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = columns[k];
        if (target.lower[j] == target.upper[j]) continue;
        if (!derived_integral(&target, j)) return 0;
        if (std::fabs(std::fabs(coefficients[k]) - a0) > 1e-10) all_equal = false;
    }
    if (all_equal) {
        const double q = rhs / a0;
        if (std::fabs(q - std::floor(q + 0.5)) <= 1e-4) return 0;
    }

    // The unfixed entries with nonzero coefficients; the fixed ones move
    // to the right-hand side.
    EnvArray<int32_t> entry;
    EnvArray<double> magnitude;
    EnvArray<int64_t> v;
    EnvArray<double> integral, excluded;
    KSM_TRY(entry.reserve(env, count));
    KSM_TRY(magnitude.reserve(env, count));
    int32_t n = 0;
    double r = rhs;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = columns[k];
        const double a = coefficients[k];
        if (target.lower[j] == target.upper[j]) {
            if (std::fabs(target.lower[j]) >= DERIVED_INF) return 0;
            r -= a * target.lower[j];
        } else if (a != 0.0) {
            entry[n] = k;
            magnitude[n] = std::fabs(a);
            n++;
        }
    }
    if (n < 2) return 0;

    const double g = dbl_vector_gcd(n, magnitude.data());
    if (g < 0.001 || g > 1e4) return 0;
    KSM_TRY(v.reserve(env, n));
    KSM_TRY(integral.reserve(env, n));
    KSM_TRY(excluded.reserve(env, n));
    for (int32_t p = 0; p < n; p++) {
        const double q = coefficients[entry[p]] / g;
        const double rounded = std::floor(q + 0.5);
        // A divisor that leaves a coefficient off the integers, or integers
        // too large for exact residues, says nothing safe.
        if (std::fabs(q - rounded) > 1e-6 || std::fabs(rounded) > 1e9) return 0;
        v[p] = int64_t(rounded);
    }
    r /= g;
    if (std::fabs(r) > 1e6) return 0;
    const double r_near = std::floor(r + 0.5);
    if (std::fabs(r - r_near) > 1e-4) {
        KSM_TRY(derived_report_infeasible(&target));
        if (!target.deferred) return 0;
    }
    const int64_t r_int = int64_t(r_near);

    // excluded[p]: the gcd of every v but v[p] (the v are integers below
    // 1e9, exact as doubles).
    for (int32_t p = 0; p < n; p++) integral[p] = double(v[p]);
    KSM_TRY(gcd_excluding_each(env, n, integral.data(), excluded.data(), work));
    int32_t pick = -1;
    for (int32_t p = 0; p < n && pick < 0; p++)
        if (excluded[p] > 1.5) pick = p;
    if (pick < 0) return 0;

    // Every solution has v x = r modulo w, so x = c modulo w with c the
    // product of r and the inverse of v.
    const int64_t w = int64_t(excluded[pick]);
    if (w > 100000000) return 0;
    const int64_t v_mod = floor_mod(v[pick], w);
    if (std::gcd(v_mod, w) != 1) return 0;
    const int64_t inverse = int_mod_inverse(int32_t(v_mod), int32_t(w));
    if (floor_mod(v_mod * inverse, w) != 1) return 0;
    const int64_t tr = inverse * r_int;
    if (tr > 100000000 || tr < -100000000) return 0;
    const int64_t c = floor_mod(tr, w);

    const int32_t j = columns[entry[pick]];
    const double l = target.lower[j], u = target.upper[j];
    if (std::fabs(l) < 2e9) {
        const int64_t L = int64_t(std::ceil(l - target.int_tol));
        const int64_t m = floor_mod(L - c, w);
        const double raised = double(m == 0 ? L : L + w - m);
        if (raised > l) KSM_TRY(derived_pass_on(&target, j, '>', raised, work));
    }
    if (std::fabs(u) < 2e9) {
        const int64_t U = int64_t(std::floor(u + target.int_tol));
        const double lowered = double(U - floor_mod(U - c, w));
        if (lowered < u) KSM_TRY(derived_pass_on(&target, j, '<', lowered, work));
    }
    return derived_finish(&target, changes_out, work);
}

int strengthen_integer_row(MipSearch *search, int32_t count, const int32_t *cols,
                           const double *coefs, double rhs, WorkCounter *work) {
    return propagate_derived_equality(search, nullptr, count, cols, coefs, rhs, nullptr, work);
}

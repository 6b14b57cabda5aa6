// Orbit bound propagation at the root of a MIP search.
#include "mip/symmetry/orbit_propagation.h"

#include "mip/propagation/global_bounds.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Marks a column or orbit without a record and is tested by exact comparison, so it must equal the
// value the store uses for an empty entry. It is also the starting point of the maxima in gather.
constexpr double NONE = -1e100;
constexpr double MEET_TOL = 1e-10;   // an orbit's bounds meet within this
constexpr double BOUND_TOL = 1e-8;   // a bound moves only when off by more

// What one orbit holds at best, indexed by its orbit start.
struct OrbitBest {
    EnvArray<double> upper;  // smallest upper bound
    EnvArray<double> lower;  // largest lower bound
    // The value and sense belong to the column that supplied this bound. They are set only once
    // the bound exceeds NONE, so check the bound before reading them.
    EnvArray<double> cond_bound;
    EnvArray<double> cond_value;
    EnvArray<char> cond_sense;
    // Base, step, reference and sense are copied together from one column, the one with the
    // largest base plus step.
    EnvArray<double> rate_base;
    EnvArray<double> rate_step;
    EnvArray<double> rate_ref;
    EnvArray<char> rate_sense;
};

// Orbit starts are used directly as indices, so each array needs n slots even when there are few
// orbits.
int orbit_best_make(Env *env, OrbitBest *b, int32_t n) {
    KSM_TRY(b->upper.reserve(env, n));
    KSM_TRY(b->lower.reserve(env, n));
    KSM_TRY(b->cond_bound.reserve(env, n));
    KSM_TRY(b->cond_value.reserve(env, n));
    KSM_TRY(b->cond_sense.reserve(env, n));
    KSM_TRY(b->rate_base.reserve(env, n));
    KSM_TRY(b->rate_step.reserve(env, n));
    KSM_TRY(b->rate_ref.reserve(env, n));
    return b->rate_sense.reserve(env, n);
}

void gather(const ImplicationStore *store, const MipSymmetry *sym, int32_t n, OrbitBest *b,
            WorkCounter *work) {
    const double *lb = store->domain->bounds.lower.data();
    const double *ub = store->domain->bounds.upper.data();
    for (int32_t o = 0; o < n; o++) {
        b->upper[o] = 1e100;
        b->lower[o] = NONE;
        b->cond_bound[o] = NONE;
        b->rate_base[o] = NONE;
        // A zero step keeps the starting sum at NONE, so the first real rate can win.
        b->rate_step[o] = 0.0;
    }
    for (int32_t p = 0; p < n; p++) {
        const int32_t j = sym->orbit_order[p];
        const int32_t o = sym->orbit_first[j];
        if (ub[j] < b->upper[o]) b->upper[o] = ub[j];
        if (lb[j] > b->lower[o]) b->lower[o] = lb[j];
        // The strict comparison keeps the first column in orbit order on a tie.
        if (store->cond_bound[j] > b->cond_bound[o]) {
            b->cond_bound[o] = store->cond_bound[j];
            b->cond_value[o] = store->cond_value[j];
            b->cond_sense[o] = store->cond_sense[j];
        }
        const double base = store->rate_bound[j];
        // Rates compete by their sum: base 5 with step 2 gives 7 and replaces base 6 with step
        // 0.5, although its base is smaller.
        if (base > NONE && base + store->rate[j] > b->rate_base[o] + b->rate_step[o]) {
            b->rate_base[o] = base;
            b->rate_step[o] = store->rate[j];
            b->rate_ref[o] = store->rate_ref[j];
            b->rate_sense[o] = store->rate_sense[j];
        }
    }
    work_counter_charge(work, 10.0 * n);
}

// The common bounds of one orbit (positions begin .. end of the orbit
// order) on its columns; false when the domain is infeasible.
int equalise_orbit(MipSearch *search, ImplicationStore *store, const MipSymmetry *sym,
                   int32_t begin, int32_t end, double upper, double lower, bool *stop,
                   WorkCounter *work) {
    // The caller admits a lower bound up to MEET_TOL above the upper one. Taking the larger as
    // target keeps the new upper bound from falling below the common lower bound.
    const double target = upper > lower ? upper : lower;
    NodeDomain *domain = store->domain;
    for (int32_t p = begin; p < end; p++) {
        if (domain_is_infeasible(domain)) break;
        const int32_t j = sym->orbit_order[p];
        // At gathering time no lower bound in the orbit exceeded target, so a column skipped here
        // has been tightened since.
        if (domain->bounds.lower[j] > target + BOUND_TOL) continue;
        if (domain->bounds.upper[j] > target + BOUND_TOL)
            KSM_TRY(change_node_bound(search, j, '<', target, work));
        if (domain_is_infeasible(domain)) break;
        // Bounds are read again because the change above may have moved them. With columns at [0,
        // 5] and [2, 9], the first gets lower bound 2 and the second upper bound 5.
        if (domain->bounds.upper[j] >= lower - BOUND_TOL &&
            domain->bounds.lower[j] < lower - BOUND_TOL)
            KSM_TRY(change_node_bound(search, j, '>', lower, work));
    }
    work_counter_charge(work, 6.0 * (end - begin));
    *stop = domain_is_infeasible(domain) != 0;
    // Infeasibility is reported through *stop; the return value carries only error statuses.
    return 0;
}

void share_objective(ImplicationStore *store, const MipSymmetry *sym, const OrbitBest &b,
                     int32_t o, int32_t begin, int32_t end, int32_t *improvements,
                     WorkCounter *work) {
    // Without a record in the orbit, the value and sense entries were never filled, so nothing may
    // be passed on.
    if (b.cond_bound[o] > NONE) {
        for (int32_t p = begin; p < end; p++) {
            const int32_t j = sym->orbit_order[p];
            if (store->cond_bound[j] < b.cond_bound[o])
                record_branch_objective_bound(store, b.cond_bound[o], j, b.cond_sense[o],
                                              b.cond_value[o], improvements);
        }
    }
    if (b.rate_base[o] > NONE) {
        const double best = b.rate_base[o] + b.rate_step[o];
        for (int32_t p = begin; p < end; p++) {
            const int32_t j = sym->orbit_order[p];
            // A column without a rate takes the best one whatever its step entry holds; one with a
            // rate takes it only if its own sum is smaller.
            if (store->rate_bound[j] == NONE || store->rate_bound[j] + store->rate[j] < best)
                record_column_objective_rate(store, j, b.rate_ref[o], b.rate_sense[o],
                                             b.rate_base[o], b.rate_step[o], improvements);
        }
    }
    work_counter_charge(work, 4.0 * (end - begin));
}

}  // namespace

// Works from one snapshot of orbit extremes, then handles the orbits one by one. Bound changes are
// flushed before any objective fixings are applied.
int symm_orbit_propagate_bounds(MipSearch *search, const MipSymmetry *symmetry,
                                WorkCounter *work) {
    ImplicationTable *table = search->parts.implications;
    ImplicationStore *store = table != nullptr ? table->store : nullptr;
    if (store == nullptr || store->domain == nullptr || symmetry == nullptr) return 0;
    const int32_t n = search->header.model->data->num_vars;
    int32_t improvements = 0;
    if (n > 0 && symmetry->orbit_first != nullptr && symmetry->orbit_order != nullptr) {
        OrbitBest best;
        // Allocation comes before the first bound change, so this failure leaves the domain as it
        // was.
        if (orbit_best_make(search->header.env, &best, n) != 0) return ERR_OUT_OF_MEMORY;
        gather(store, symmetry, n, &best, work);
        bool stop = false;
        // Relies on orbit_order keeping the columns of an orbit adjacent. Orbit starts 0, 0, 0, 3,
        // 4, 4 along the order give the runs 0-2, 3 and 4-5; the single column has nothing to
        // share.
        for (int32_t begin = 0; begin < n && !stop;) {
            const int32_t o = symmetry->orbit_first[symmetry->orbit_order[begin]];
            int32_t end = begin + 1;
            while (end < n && symmetry->orbit_first[symmetry->orbit_order[end]] == o) end++;
            if (end - begin >= 2) {
                const double upper = best.upper[o];
                const double lower = best.lower[o];
                // An orbit with lower 4 and upper 3 keeps its bounds, but its objective records
                // are still shared below.
                if (lower - MEET_TOL <= upper) {
                    KSM_TRY(equalise_orbit(search, store, symmetry, begin, end, upper, lower,
                                           &stop, work));
                    if (stop) break;
                }
                share_objective(store, symmetry, best, o, begin, end, &improvements, work);
            }
            begin = end;
        }
    }
    // Also reached after an infeasible stop, or when there are no orbits.
    KSM_TRY(flush_node_bound_changes(search, work));
    if (improvements > 0) return apply_objective_bound_fixings(search, work);
    return 0;
}

// Fixing one integer column of a domain with a fallback value.
//
// The column is first narrowed to a range one unit wide with the wanted
// value at one end and that narrowing committed, so that a failed fix can
// be undone back to it and the other end tried instead.  The fallback is
// the integer below the value, or the one above when the value is the
// column's lower bound.
#include "heuristics/fix_and_propagate.h"

#include <cmath>

#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"

int domain_probe_fix(NodeDomain *domain, int32_t column, double value, WorkCounter *work) {
    return domain_probe_fix_noting(domain, column, value, nullptr, nullptr, work);
}

int domain_probe_fix_noting(NodeDomain *domain, int32_t column, double value,
                            void (*before_commit)(void *ctx, WorkCounter *work), void *ctx,
                            WorkCounter *work) {
    int result = 0;
    // An infeasible domain stays infeasible: the undo of a failed fix
    // would clear its flag and let the fallback report a fixing.
    if (std::fabs(value) <= 1e10 && domain->state.infeasible != 0) {
        result = 1;
    } else if (std::fabs(value) <= 1e10) {
        const double *lo = domain_lower_bounds(domain);
        const double *up = domain_upper_bounds(domain);
        if (up[column] - lo[column] > 1.0) {
            const double c = value == lo[column] ? value : value - 1.0;
            if (c > lo[column]) result = domain_change_bound(domain, column, '>', c, work);
            if (result == 0 && up[column] > lo[column] + 1.0)
                result = domain_change_bound(domain, column, '<', lo[column] + 1.0, work);
        }
        if (result == 0) {
            if (before_commit != nullptr) before_commit(ctx, work);
            domain_commit(domain);
            const double l = lo[column];
            const double u = up[column];
            if (l != u) {
                result = value >= u ? domain_change_bound(domain, column, '>', value, work)
                                    : domain_change_bound(domain, column, '<', value, work);
                if (result != 0) {
                    domain_undo(domain, work);
                    result = value < u ? domain_change_bound(domain, column, '>', u, work)
                                       : domain_change_bound(domain, column, '<', l, work);
                }
            }
        }
    }
    if (before_commit != nullptr) before_commit(ctx, work);
    domain_commit(domain);
    return result;
}

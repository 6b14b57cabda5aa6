// Domain repair of argument bounds (nl_domain_repair.h).
#include "model/nl_domain_repair.h"

#include <algorithm>
#include <cmath>

#include "model/nl_store.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

// The smallest magnitude a continuous argument keeps away from 0.
constexpr double DOMAIN_EPS = 1e-10;
// An exponent this close above an integer counts as that integer.
constexpr double INTEGRAL_TOL = 1e-10;

// A null types array makes every column continuous; with an array, anything but 'C' takes the
// integer branch.
bool continuous(const char *types, int32_t j) { return types == nullptr || types[j] == 'C'; }

// The shared warning of a domain that cannot be repaired: printed only by
// the first such domain of the pass.
void unrepairable(Env *env, DomainWarnings *w, const char *message) {
    if (w->shared == 0) log_printf(env, "%s", message);
    w->shared = 1;
}

// The bound can only tighten, as max keeps a lower bound that is already larger. From a lower
// bound of 0 a continuous column goes to 1e-10 and an integer one to 1, its first positive value.
void keep_above_zero(double *lower, const char *types, int32_t j) {
    lower[j] = std::max(lower[j], continuous(types, j) ? DOMAIN_EPS : 1.0);
}

void keep_below_zero(double *upper, const char *types, int32_t j) {
    upper[j] = std::min(upper[j], continuous(types, j) ? -DOMAIN_EPS : -1.0);
}

void divisor_repair(Env *env, double *lower, double *upper, const char *types, DomainWarnings *w,
                    int32_t j) {
    if (lower[j] == 0.0 && upper[j] == 0.0) {
        unrepairable(env, w, "Warning: Division by zero.\n");
        return;
    }
    // A box of more than the point 0 gets here: [0, 4] becomes [1e-10, 4], [-4, 0] becomes [-4,
    // -1e-10], and [-2, 3], with 0 strictly inside, enters neither branch and keeps its bounds.
    if (lower[j] >= 0.0) {
        // The flag silences only the message; the bound itself is still moved for every later
        // column that needs it.
        if (lower[j] < DOMAIN_EPS && w->div_lower == 0) {
            log_printf(env, "Warning: 0 <= x < 1e-10 in domain of division.\n");
            log_printf(env, "         Setting lower bound to 1e-10.\n");
            w->div_lower = 1;
        }
        keep_above_zero(lower, types, j);
    } else if (upper[j] <= 0.0) {
        if (upper[j] > -DOMAIN_EPS && w->div_upper == 0) {
            log_printf(env, "Warning: -1e10 < x <= 0 in domain of division.\n");
            log_printf(env, "         Setting upper bound to -1e-10.\n");
            w->div_upper = 1;
        }
        keep_below_zero(upper, types, j);
    }
}

}  // namespace

void log_domain_repair(Env *env, double *lower, double *upper, const char *types,
                       DomainWarnings *w, int32_t j) {
    // No positive argument: nothing to move the bound to.
    if (upper[j] <= 0.0) {
        unrepairable(env, w, "Warning: log of zero.\n");
        return;
    }
    // upper[j] is positive from here on, so a column in [-3, 8] becomes [1e-10, 8] if continuous
    // and [1, 8] if integer.
    if (lower[j] < DOMAIN_EPS && w->log_lower == 0) {
        log_printf(env, "Warning: x < 1e-10 in domain of log(x).\n");
        log_printf(env, "         Setting lower bound to 1e-10.\n");
        w->log_lower = 1;
    }
    keep_above_zero(lower, types, j);
}

void pow_domain_repair(Env *env, double *lower, double *upper, const char *types,
                       DomainWarnings *w, double a, int32_t j) {
    // Adding the tolerance before floor also accepts values just below an integer: 1.99999999995
    // floors to 2 and leaves a negative difference, so it is integral, while 2.5 leaves 0.5 and is
    // fractional.
    const bool integral = a - std::floor(a + INTEGRAL_TOL) <= INTEGRAL_TOL;
    if (!integral && a > 0.0) {
        // The crossing of x in [0, u < 0] is left to the infeasibility
        // checks of the caller.
        lower[j] = std::max(lower[j], 0.0);
        if (upper[j] < 0.0)
            unrepairable(env, w, "Warning: pow(x,a) with fractional a and negative argument.\n");
        return;
    }
    // An integral a >= 0 is defined for every x. Below this line a is negative, and the point to
    // avoid is x = 0, as for a divisor.
    if (a >= 0.0) return;
    if (lower[j] == 0.0 && upper[j] == 0.0) {
        unrepairable(env, w, "Warning: Division by zero.\n");
        return;
    }
    if (lower[j] >= 0.0) {
        if (lower[j] < DOMAIN_EPS && w->pow_lower == 0) {
            log_printf(env, "Warning: 0 <= x < 1e-10 in domain of pow(x,a) with a=%.3f.\n", a);
            log_printf(env, "         Setting lower bound to 1e-10.\n");
            w->pow_lower = 1;
        }
        keep_above_zero(lower, types, j);
    } else if (upper[j] <= 0.0) {
        if (upper[j] > -DOMAIN_EPS && w->pow_upper == 0) {
            log_printf(env, "Warning: -1e-10 < x <= 0 in domain of pow(x,a) with a=%.3f.\n", a);
            log_printf(env, "         Setting upper bound to -1e-10.\n");
            w->pow_upper = 1;
        }
        keep_below_zero(upper, types, j);
    }
}

void nl_domain_repair(Env *env, const int32_t *opcode, const double *data, const int32_t *parent,
                      int32_t n, double *lower, double *upper, const char *types,
                      DomainWarnings *w, int32_t *scratch, WorkCounter *work) {
    work_counter_charge(work, 0.5 * double(n));
    for (int32_t i = 0; i < n; i++) scratch[i] = 0;
    // scratch[P] of a power node: its base column + 1 once seen; of a
    // division: 1 once its numerator was passed.
    for (int32_t i = 1; i < n; i++) {
        // The parent's opcode decides the role a node plays, so the loop looks upward from each
        // child and starts at 1, past the root.
        const int32_t P = parent[i];
        if (P < 0 || P >= n) continue;
        const int32_t Q = opcode[P];
        const bool variable = opcode[i] == NL_OP_VARIABLE;
        // For x3^2.5 the VARIABLE node stores 4 in scratch[P]; the CONSTANT node then finds the 4
        // and repairs column 3 with a = 2.5. The + 1 keeps column 0 apart from "nothing seen". An
        // operator as the base leaves 0, so its constant exponent repairs nothing.
        if (Q == NL_OP_POW || Q == NL_OP_POW_B) {
            if (variable && scratch[P] == 0)
                scratch[P] = int32_t(data[i]) + 1;
            else if (opcode[i] == NL_OP_CONSTANT && scratch[P] > 0)
                pow_domain_repair(env, lower, upper, types, w, data[i], scratch[P] - 1);
            continue;
        }
        // Prefix order brings the numerator first. Whatever its opcode, it only sets the mark,
        // which tells the next child of P that it is the divisor.
        if (Q == NL_OP_DIVIDE && scratch[P] == 0) {
            scratch[P] = 1;
            continue;
        }
        if (!variable) continue;
        const int32_t j = int32_t(data[i]);
        switch (Q) {
        case NL_OP_SQRT:
            // A square root is the power 0.5, fractional and positive, so the lower bound is
            // raised to at least 0.
            pow_domain_repair(env, lower, upper, types, w, 0.5, j);
            break;
        case NL_OP_LOG:
        case NL_OP_LOG2:
        case NL_OP_LOG10:
            log_domain_repair(env, lower, upper, types, w, j);
            break;
        case NL_OP_DIVIDE:
            divisor_repair(env, lower, upper, types, w, j);
            break;
        default:
            break;
        }
    }
    work_counter_charge(work, n < 2 ? 4.0 : 4.0 * double(n));
}

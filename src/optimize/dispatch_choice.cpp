// The choice of the concrete solver of one dispatch.
#include "optimize/dispatch_choice.h"

#include "optimize/optimize.h"

namespace {

// Nonzeros from which the automatic choice runs the concurrent optimizer.
constexpr int64_t AUTO_CONCURRENT_NZS = 30000;
// Magnitudes that count as signs of a numerically hard LP.
constexpr double LARGE_VALUE = 9.5e7;
constexpr double LARGE_RATIO = 9.5e9;

// Number of signs of large numbers in the coefficient statistics.
int large_number_signs(const CoefStats *s) {
    int signs = 0;
    // Size and spread of the coefficients share one sign, so the result lies between 0 and 4. The
    // 1e-10 keeps the quotient defined when min_coef is 0; a maximum of 1e6 over a minimum of 1e-5
    // gives about 1e11 and counts.
    if (s->max_coef >= LARGE_VALUE || s->max_coef / (s->min_coef + 1e-10) >= LARGE_RATIO) signs++;
    if (s->max_obj >= LARGE_VALUE) signs++;
    if (s->max_bound >= LARGE_VALUE) signs++;
    if (s->max_rhs >= LARGE_VALUE) signs++;
    return signs;
}

// Method for a QP, and the decision about checking that Q is PSD.
void choose_qp(const DispatchChoiceInput *in, DispatchChoice *out) {
    int m = out->method;
    // A local run arrives with METHOD_NL_BARRIER already set. Skipping this block keeps it, since
    // a piecewise-linear objective would otherwise turn it into METHOD_BARRIER.
    if (!in->local) {
        if (m == METHOD_CONCURRENT || m == METHOD_DET_CONCURRENT) {
            out->warnings |= DISPATCH_WARN_QP_CONCURRENT;
            m = METHOD_DUAL;
            if (in->convex_pwl_vars > 0) {
                out->warnings |= DISPATCH_WARN_QP_PWL_BARRIER;
                m = METHOD_BARRIER;
            }
        } else {
            // Automatic is resolved before the tests below, so a run that asked for no particular
            // method draws no warning.
            if (m == METHOD_AUTO) m = METHOD_BARRIER;
            if (in->convex_pwl_vars > 0) {
                if (m != METHOD_BARRIER) {
                    out->warnings |= DISPATCH_WARN_QP_PWL_BARRIER;
                    m = METHOD_BARRIER;
                }
            } else if (m == METHOD_PDHG) {
                out->warnings |= DISPATCH_WARN_QP_PDHG;
                m = METHOD_BARRIER;
            }
        }
    }
    out->method = m;

    const int q = in->psd_check;
    // With q == -1 the check runs now if nonconvex is 0, or if presolve is 0 and either a barrier
    // method runs or no basis is stored. So presolve 0, nonconvex -1, METHOD_DUAL and a stored
    // basis lead to the deferred check instead. With q == 0 neither branch applies and psd stays
    // DISPATCH_PSD_NONE.
    const bool now = q >= 1 || (q == -1 && in->nonconvex == 0) ||
                     (q == -1 && in->presolve == 0 &&
                      (m == METHOD_BARRIER || m == METHOD_NL_BARRIER || !in->has_basis_info));
    if (now) {
        if (m == METHOD_BARRIER && in->presolve == 0)
            out->psd = DISPATCH_PSD_CHECK_PLAIN;
        else if (!in->local)
            out->psd = DISPATCH_PSD_CHECK_ADJUST;
    } else if (q < 0 && m != METHOD_NL_BARRIER) {
        out->psd = DISPATCH_PSD_DEFERRED;
    }
    // A QP drops the crossover parameter, which lets METHOD_BARRIER reach the barrier entry in
    // choose_continuous_solver.
    out->crossover = 0;
}

// The automatic LP choice from counts and warm-start data.
int choose_auto_lp(const DispatchChoiceInput *in, int c, int lp_warm_start) {
    const bool no_pwl = in->convex_pwl_vars <= 0;
    // A warm start goes to the dual simplex (and crossover from start
    // vectors) where the barrier would take it but has no solver.
    const bool barrier = no_pwl && c != 0 && !in->barrier_missing;
    // A stored basis is tested before start vectors and outranks them. lp_warm_start can still be
    // -1 here, because dispatch_choose resolves that value only after this call; it counts as a
    // warm start and gives the dual simplex.
    if (in->has_basis_info && lp_warm_start != 0)
        return (barrier && lp_warm_start == 2 && in->presolve != 0) ? METHOD_BARRIER : METHOD_DUAL;
    if (in->warm_start_full && lp_warm_start != 0) return barrier ? METHOD_BARRIER : METHOD_DUAL;
    if (in->num_nzs >= AUTO_CONCURRENT_NZS) {
        if (no_pwl) return METHOD_CONCURRENT;
        // Many breakpoints per variable make the LP larger than its nonzeros tell.
        const double points_per_var =
            in->num_vars > 0 ? double(in->pwl_points) / double(in->num_vars) : 0.0;
        // The threshold grows with the breakpoints: 20000 points on 10000 variables are 2 per
        // variable, so the concurrent solve needs 30000 * 2 + 30000 = 90000 nonzeros.
        if (double(in->num_nzs) >= double(AUTO_CONCURRENT_NZS) * points_per_var +
                                       double(AUTO_CONCURRENT_NZS))
            return METHOD_CONCURRENT;
    }
    return METHOD_DUAL;
}

// The solver entry of a continuous run once m, c and SolutionTarget are fixed.
void choose_continuous_solver(const DispatchChoiceInput *in, DispatchChoice *out) {
    const int m = out->method, c = out->crossover, st = out->solution_target;
    // The distributed flag outranks the method, whatever was chosen before.
    if (in->distributed) {
        out->solver = DISPATCH_SOLVER_DISTRIBUTED_CONCURRENT;
    } else if (m == METHOD_CONCURRENT || m == METHOD_DET_CONCURRENT) {
        // The LP entry takes a concurrent run only if nothing has to be carried along: no
        // piecewise-linear objective, concurrent environments, basis or start vectors.
        const bool plain_lp = in->plp_concurrent != 0 && in->convex_pwl_vars <= 0 &&
                              !in->has_concurrent_envs && !in->has_basis_info &&
                              !in->warm_start_full;
        out->solver = plain_lp ? DISPATCH_SOLVER_LP : DISPATCH_SOLVER_CONCURRENT;
    } else if (m == METHOD_BARRIER && c == 0 && st != 1) {
        out->solver = DISPATCH_SOLVER_BARRIER;
        // A target of 0 can occur only for a pure LP, since dispatch_choose sets it to -1 for
        // other models. A target of 1 does not get here: it goes to the LP entry even with
        // crossover 0.
        if (st == 0) out->warnings |= DISPATCH_WARN_CROSSOVER_TARGET;
    } else if (m == METHOD_PDHG && c == 0 && st != 1) {
        out->solver = DISPATCH_SOLVER_PDHG;
        if (st == 0) out->warnings |= DISPATCH_WARN_CROSSOVER_TARGET;
    } else if (m == METHOD_NL_BARRIER && !in->local && c != 0) {
        // Only the default crossover together with a positive target stays on the NL barrier; an
        // explicit crossover, or a target of 0 or -1, sends the run to the LP entry.
        if (c == -1 && st > 0) {
            out->solver = DISPATCH_SOLVER_CONTINUOUS;
        } else {
            out->solver = DISPATCH_SOLVER_LP;
            out->crossover_mark = 1;
        }
    } else if (m == METHOD_NL_BARRIER) {
        out->solver = DISPATCH_SOLVER_CONTINUOUS;
        if (st == 0) out->warnings |= DISPATCH_WARN_CROSSOVER_TARGET_NL;
    } else {
        out->solver = DISPATCH_SOLVER_LP;
    }
}

}  // namespace

// The steps depend on their order: parameters are normalised, the method is chosen from them, a
// pure LP is refined by its solution target, and the solver entry is picked last from the final
// method, crossover and target.
void dispatch_choose(const DispatchChoiceInput *in, DispatchChoice *out) {
    *out = DispatchChoice{};
    out->method = in->method;
    out->crossover = in->crossover;
    out->auto_method = -1;
    out->method_param = in->method;
    out->concurrent_method = in->concurrent_method;
    out->lp_warm_start = in->lp_warm_start;
    out->ml_alg_selection = in->ml_alg_selection;
    out->solution_target = in->solution_target;
    out->psd = DISPATCH_PSD_NONE;

    const bool mip = in->run_class == DISPATCH_CLASS_MIP;

    // Normalisation for the run.
    if (out->method == METHOD_DET_CONCURRENT_SIMPLEX) {
        out->warnings |= DISPATCH_WARN_METHOD5;
        out->method_param = METHOD_CONCURRENT;
        if (in->concurrent_method != -1) out->warnings |= DISPATCH_WARN_IGNORE_CONC_METHOD;
        out->concurrent_method = 3;
        out->method = METHOD_CONCURRENT;
    }
    if (mip || in->is_qp || in->has_q_or_nl_constraints || in->local) out->lp_warm_start = 1;
    // This must precede the method choice, which replaces METHOD_AUTO and would make an automatic
    // run look like an explicit request.
    if (out->ml_alg_selection == -1 && out->method != METHOD_AUTO) out->ml_alg_selection = 0;

    // Method choice for continuous runs.
    if (!mip) {
        if (in->local) {
            out->method = METHOD_NL_BARRIER;
            // The method stays as set; the call supplies the PSD decision and clears the
            // crossover.
            if (in->is_qp) choose_qp(in, out);
        } else if (in->is_qp) {
            choose_qp(in, out);
        } else if (in->is_pure_qcp) {
            if (out->method == METHOD_AUTO) out->method = METHOD_BARRIER;
            if (out->method != METHOD_BARRIER && out->method != METHOD_NL_BARRIER) {
                out->warnings |= DISPATCH_WARN_SOCP_BARRIER;
                out->method = METHOD_BARRIER;
            }
            out->crossover = 0;
        } else if (in->network_alg == 1) {
            out->free_basis = 1;
            out->method = METHOD_PRIMAL;
        } else if (out->method == METHOD_AUTO) {
            out->method = choose_auto_lp(in, out->crossover, out->lp_warm_start);
            // Keeps this first choice even when the solution target replaces the method further
            // down.
            out->auto_method = out->method;
            out->reset_win_method = 1;
        }
    }

    // Needs the chosen method, so it follows the choice above.
    if (in->cont_opt == 0 && out->lp_warm_start == -1)
        out->lp_warm_start = out->method == METHOD_PDHG ? 2 : 1;

    // Refinement of a pure LP by the solution target.
    const bool pure_lp = !mip && !in->local && !in->is_qp && !in->has_q_or_nl_constraints;
    if (pure_lp) {
        // The test reads method_param because method no longer holds METHOD_AUTO once the
        // automatic choice has run.
        if (in->solution_target == 0 && out->method_param == METHOD_AUTO && out->crossover != 0) {
            // One sign is not enough: max_obj 1e8 with max_rhs 2e8 qualifies, either alone does
            // not. Without statistics the model counts as not large.
            const bool large = in->stats != nullptr && large_number_signs(in->stats) >= 2;
            if (large || in->barrier_missing) {
                // Without a barrier solver the concurrent simplex solves
                // the LP in place of the barrier.
                out->method_param = METHOD_CONCURRENT;
                out->method = METHOD_CONCURRENT;
                // An explicit concurrent_method is kept, and a missing barrier alone leaves the
                // default.
                if (large && out->concurrent_method == -1) out->concurrent_method = 1;
            } else {
                out->method_param = METHOD_BARRIER;
                out->method = METHOD_BARRIER;
            }
        } else if (in->solution_target == 1 && out->method_param == METHOD_AUTO) {
            out->method_param = METHOD_CONCURRENT;
            out->method = METHOD_CONCURRENT;
            // Applies below 9 threads and only when the objective magnitudes differ by more than
            // 1e-10.
            if (out->concurrent_method == -1 && in->thread_count < 9 && in->stats != nullptr &&
                in->stats->max_obj - in->stats->min_obj > 1e-10)
                out->concurrent_method = 1;
        }
    } else {
        out->solution_target = -1;
    }

    if (mip) {
        // The distributed flag is tested first, so distributed_mip_jobs matters only without it.
        if (in->distributed)
            out->solver = in->concurrent_jobs < 1 ? DISPATCH_SOLVER_CONCURRENT_MIP
                                                  : DISPATCH_SOLVER_DISTRIBUTED_CONC_MIP;
        else if (in->distributed_mip_jobs > 0)
            out->solver = DISPATCH_SOLVER_DISTRIBUTED_MIP;
        else
            out->solver = DISPATCH_SOLVER_MIP_PATH;
    } else {
        choose_continuous_solver(in, out);
    }
}

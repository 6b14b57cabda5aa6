// The LP-based fixing strategies.
#include "heuristics/lp_fixing.h"

namespace {
int none(double *best_out) {
    if (best_out != nullptr) *best_out = 1e100;
    return 0;
}
}  // namespace

int run_lp_rounding_fixing(MipNode *, MipWorker *, double, double, double *best_out,
                           WorkCounter *) {
    return none(best_out);
}
int run_continuous_fixing(MipNode *, MipWorker *, double, double *best_out, WorkCounter *) {
    return none(best_out);
}
int run_lp_integral_fixing(MipNode *, MipWorker *, double, double *best_out, WorkCounter *) {
    return none(best_out);
}
int run_lp_bound_fixing(MipNode *, MipWorker *, double *best_out, WorkCounter *) {
    return none(best_out);
}
int run_estimate_rounding_fixing(MipNode *, MipWorker *, double, double *best_out,
                                 WorkCounter *) {
    return none(best_out);
}
int run_lp_range_fixing(MipNode *, MipWorker *, double *best_out, WorkCounter *) {
    return none(best_out);
}

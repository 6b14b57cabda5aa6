// The work rate of PDHG iterations.  PDHG spreads its products over the
// threads, so the rate depends on the model size relative to what a given
// thread count handles well; the constants were fitted separately for
// models below and from 150,000 non-zeros.
#include "pdhg/pdhg_work.h"

#include <cmath>

#include "runtime/env.h"
#include "runtime/threads.h"

namespace {

struct PdhgRateModel {
    double base_size;      // A0: size at which u = v = 1 with 8 threads
    double size_exponent;  // e1: growth of that size with the thread scale
    double thread_exponent;  // e2
    double small_exponent;   // e3: models smaller than the base size
    double large_exponent;   // e4: models larger than the base size
    double rate;             // k
};

constexpr PdhgRateModel PDHG_RATE_SMALL = {3840.0, -0.3055, 0.4677, 0.184, 0.0, 0.1359};
constexpr PdhgRateModel PDHG_RATE_LARGE = {397600.0, 1.403, 1.202, 0.4876, 0.2943, 0.2904};
constexpr int64_t PDHG_RATE_LARGE_FROM = 150000;

}  // namespace

void pdhg_work_scale(Env *env, int64_t nonzeros, double *factor) {
    if (env->pv.KEST_PAR_PDHGWORKSCALE > 0.0) {
        *factor = env->pv.KEST_PAR_PDHGWORKSCALE;
        return;
    }
    const PdhgRateModel &m = nonzeros < PDHG_RATE_LARGE_FROM ? PDHG_RATE_SMALL : PDHG_RATE_LARGE;
    int threads = get_thread_count(env);
    if (threads < 8) threads = 8;
    double s = threads / 8.0;
    double a = nonzeros > 1 ? static_cast<double>(nonzeros) : 1.0;
    double p = m.base_size * std::pow(s, m.size_exponent);
    double u = p / a > 1.0 ? p / a : 1.0;
    double v = a / p > 1.0 ? a / p : 1.0;
    *factor = m.rate * std::pow(s, m.thread_exponent) * std::pow(u, m.small_exponent) *
              std::pow(v, m.large_exponent);
}

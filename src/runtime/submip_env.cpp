// The environment of a sub-model (submip_env.h).
#include "runtime/submip_env.h"

#include <algorithm>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Added to the sub-model's Seed, so that its random choices differ from
// the parent's.
constexpr int SEED_SHIFT = 19760722;
constexpr int SEED_MODULUS = 2000000001;

}  // namespace

int setup_submip_env(Env *sub, Env *parent, int flag, double node_limit, double work_limit,
                     double cutoff, const WorkCounter *counter) {
    if (sub == nullptr || parent == nullptr) return ERR_NULL_ARGUMENT;
    if (flag != 0) return ERR_INVALID_ARGUMENT;
    const ParamValues kept = sub->pv;
    KSM_TRY(KSMresetparams(sub));
    ParamValues &pv = sub->pv;
    const ParamValues &pp = parent->pv;
    pv.TimeLimit = kept.TimeLimit;
    pv.KEST_PAR_VTIMELIMIT = kept.KEST_PAR_VTIMELIMIT;
    pv.FeasibilityTol = std::min(kept.FeasibilityTol, pp.FeasibilityTol);
    pv.IntFeasTol = std::min(kept.IntFeasTol, pp.IntFeasTol);
    pv.IntegralityFocus = pp.IntegralityFocus;
    pv.KEST_PAR_CONTOPT = pp.KEST_PAR_CONTOPT;
    pv.KEST_PAR_RCFIX = pp.KEST_PAR_RCFIX;
    if (pp.NonConvex != -1) pv.NonConvex = pp.NonConvex;
    pv.KEST_PAR_PREPWLRED = pp.KEST_PAR_PREPWLRED;
    pv.KEST_PAR_PWLRC = pp.KEST_PAR_PWLRC;
    pv.OutputFlag = -1;
    pv.Threads = 1;
    pv.Seed = int((int64_t(pv.Seed) + SEED_SHIFT) % SEED_MODULUS);
    pv.NodeLimit = node_limit;
    pv.Cutoff = std::min(pv.Cutoff, cutoff);
    pv.Disconnected = 0;
    sub->context.sub_solve_level = parent->context.sub_solve_level > 1 ? 2 : 1;
    if (counter != nullptr && work_limit < 1e100) env_set_work_deadline(sub, work_limit, counter);
    return 0;
}

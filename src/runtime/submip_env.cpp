// The environment of a sub-model (submip_env.h).
#include "runtime/submip_env.h"

#include <algorithm>
#include <cstdint>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/method_values.h"
#include "runtime/params.h"
#include "runtime/work.h"

namespace {

// Added to the parent's Seed, so that a sub-model's random choices differ
// from its parent's, and the range Seed wraps around in.
constexpr uint32_t SEED_SHIFT = 19760722u;
constexpr uint32_t SEED_MODULUS = 2000000001u;

// The default of a parameter of env; fallback when env has no table.
double default_of(Env *env, const char *name, double fallback) {
    ParamEntry *entry = nullptr;
    // A failed lookup and a lookup that finds no entry are treated alike, so callers get a usable
    // number and no error to handle.
    if (find_param(env, name, -1, &entry) != 0 || entry == nullptr) return fallback;
    return entry->default_value;
}

// The limit, stopping-rule and pool parameters a sub-model must not take
// from its parent, in the order they are reset.
constexpr const char *const LIMIT_PARAMS[] = {
    "MIPGap",           "MIPGapAbs",          "BestObjStop",
    "BestBdStop",       "BarIterLimit",       "NLBarIterLimit",
    "IterationLimit",   "NodeLimit",          "PDHGIterLimit",
    "SolutionLimit",    "StartNodeLimit",     "StartTimeLimit",
    "StartWorkLimit",   "TimeLimit",          "WorkLimit",
    "ImproveStartTime", "ImproveStartWork",   "ImproveStartGap",
    "ImproveStartNodes", "NoRelHeurTime",     "NoRelHeurWork",
    "NoRelHeurSolutions", "KEST_PAR_TIMESOFTLIMIT", "KEST_PAR_VTIMELIMIT",
    "KEST_PAR_VTIMESOFTLIMIT", "KEST_PAR_SOFTLIMITMINITER", "KEST_PAR_PRELIMIT",
    "PoolSolutions",    "PoolSearchMode",     "PoolGap",
    "PoolGapAbs",
};

// The limits of the user's run that must not stop an auxiliary LP, in the
// order they are reset.
constexpr const char *const AUX_LP_LIMIT_PARAMS[] = {
    "TimeLimit",     "WorkLimit",     "IterationLimit", "BarIterLimit", "PDHGIterLimit",
    "NodeLimit",     "SolutionLimit", "BestObjStop",    "BestBdStop",   "KEST_PAR_TIMESOFTLIMIT",
};

// Resets the parameters names[0 .. count) of env to their defaults; a name
// env's table lacks is an error when required, else skipped.
int reset_to_defaults(Env *env, const char *const *names, int count, bool required) {
    for (int k = 0; k < count; k++) {
        ParamEntry *entry = nullptr;
        // The lookup code is held back until required has been considered. With required false a
        // failed lookup only skips that name, but a failing param_reset still ends the loop,
        // leaving the names before it already reset.
        const int rc = find_param(env, names[k], -1, &entry);
        if (!required && (rc != 0 || entry == nullptr)) continue;
        KSM_TRY(rc);
        KSM_TRY(param_reset(env, entry));
    }
    return 0;
}

// Writes the defaults of the parameters names[0 .. count) of env into their
// slots directly: no line, no range check, no record of a change.
int write_defaults(Env *env, const char *const *names, int count) {
    for (int k = 0; k < count; k++) {
        ParamEntry *entry = nullptr;
        // An unknown name is an error here, with no optional mode; the names before it have
        // already been written by then.
        KSM_TRY(find_param(env, names[k], -1, &entry));
        void *slot = param_slot(env, entry);
        // The table keeps each default as a double, so an int parameter needs the cast before it
        // is stored. A parameter of another type is passed over and keeps its value.
        if (entry->type == PARAM_TYPE_INT)
            *static_cast<int *>(slot) = static_cast<int>(entry->default_value);
        else if (entry->type == PARAM_TYPE_DBL)
            *static_cast<double *>(slot) = entry->default_value;
    }
    return 0;
}

}  // namespace

// Some kinds build on others by calling this function again on the same aux and then overwriting
// fields, so within a case the base call or reset comes first and the kind's own values after it.
int aux_env_make(Env *aux, AuxEnvKind kind) {
    if (aux == nullptr) return ERR_NULL_ARGUMENT;
    ParamValues &pv = aux->pv;
    switch (kind) {
    case AUX_ENV_LP: {
        pv.OutputFlag = -1;
        pv.KEST_PAR_DUMP = 0;
        pv.Threads = 1;
        const int count =
            static_cast<int>(sizeof AUX_LP_LIMIT_PARAMS / sizeof AUX_LP_LIMIT_PARAMS[0]);
        // Passing false lets a name missing from the table be skipped, where the sub-model kind
        // below passes true and reports it.
        KSM_TRY(reset_to_defaults(aux, AUX_LP_LIMIT_PARAMS, count, false));
        pv.Method = 1;
        return 0;
    }
    case AUX_ENV_SUBMODEL: {
        pv.OutputFlag = -1;
        const int count = static_cast<int>(sizeof LIMIT_PARAMS / sizeof LIMIT_PARAMS[0]);
        return reset_to_defaults(aux, LIMIT_PARAMS, count, true);
    }
    case AUX_ENV_PRESOLVE_LP:
        pv.Cutoff = 1e100;
        // The cutoff is held twice, as the parameter and as lp_cutoff in the context; cases that
        // change one change the other too, so that the two agree.
        aux->context.lp_cutoff = 1e100;
        pv.Presolve = 0;
        pv.Method = METHOD_DUAL;
        pv.Threads = 1;
        aux->callbacks.callback = nullptr;
        aux->callbacks.active_callback = nullptr;
        return 0;
    case AUX_ENV_CUT_SUBMIP:
        // This must precede the assignments below: NodeLimit is one of LIMIT_PARAMS, so a later
        // reset would replace the node limit of 1 with the default.
        KSM_TRY(aux_env_make(aux, AUX_ENV_SUBMODEL));
        pv.Presolve = 0;
        pv.DualReductions = 0;
        pv.Heuristics = 0;
        pv.NodeLimit = 1;
        pv.VarBranch = 1;
        pv.DegenMoves = 0;
        pv.KEST_PAR_MIPLIM = 1e100;
        pv.KEST_PAR_WIDESPLITCUTS = 0;
        pv.KEST_PAR_NOSOLCUTOFF = 1;
        pv.Threads = 1;
        pv.LazyConstraints = 0;
        return 0;
    case AUX_ENV_HELPER_SEARCH:
        // The quiet copy resets no limits, so the time, work and node limits already in aux stay
        // in force for this search.
        KSM_TRY(aux_env_make(aux, AUX_ENV_QUIET_COPY));
        pv.Threads = 1;
        pv.Presolve = 0;
        pv.DegenMoves = 0;
        pv.VarBranch = 1;
        pv.KEST_PAR_MIPLIM = 1e100;
        pv.Symmetry = 0;
        pv.NoRelHeurTime = 0.0;
        pv.NoRelHeurWork = 0.0;
        return 0;
    case AUX_ENV_HINTED_HELPER:
        KSM_TRY(aux_env_make(aux, AUX_ENV_QUIET_COPY));
        pv.Threads = 1;
        pv.Disconnected = 0;
        pv.PDHGMIPHeurTime = 0.0;
        pv.PDHGMIPHeurWork = 0.0;
        pv.PDHGMIPHeurSolutions = 0;
        pv.KEST_PAR_UNDERCOVERHEUR = 0;
        pv.NLPHeur = 0;
        pv.NoRelTreeHeur = 0;
        pv.StartNumber = -1;
        pv.DegenMoves = 0;
        pv.VarBranch = 1;
        // Assigning the field directly is what allows a value outside the public range, since no
        // range check is run.
        pv.PreQLinearize = -2;
        pv.KEST_PAR_PREQLINEARSUBMIP = 0;
        pv.KEST_PAR_MIPLIM = 1e100;
        return 0;
    case AUX_ENV_FEASIBILITY_JOB:
        pv.KEST_PAR_FEASHELPER = -2;
        pv.OutputFlag = -1;
        pv.Cuts = 0;
        pv.Threads = 1;
        pv.Symmetry = 0;
        pv.KEST_PAR_UNDERCOVERHEUR = 0;
        pv.NoRelTreeHeur = 0;
        pv.DegenMoves = 0;
        pv.KEST_PAR_INTBASIS = 0;
        pv.VarBranch = 1;
        pv.KEST_PAR_ROOTPROBE = 0;
        pv.KEST_PAR_NODEPROBE = 0;
        // Replaces whatever node limit aux arrived with; the time and work limits are left as they
        // were.
        pv.NodeLimit = 100;
        pv.Heuristics = 0.2;
        pv.Cutoff = 1e100;
        aux->context.lp_cutoff = 1e100;
        return 0;
    case AUX_ENV_QUIET_COPY:
        pv.OutputFlag = -1;
        pv.KEST_PAR_DUMP = 0;
        return 0;
    case AUX_ENV_COMPONENT: {
        aux->callbacks.callback = nullptr;
        aux->callbacks.active_callback = nullptr;
        pv.OutputFlag = 0;
        const int count = static_cast<int>(sizeof LIMIT_PARAMS / sizeof LIMIT_PARAMS[0]);
        // OutputFlag is 0 here and not -1, so the defaults go straight into the slots, which
        // writes no line. The zeros for the gaps and the NoRelHeur parameters must follow, because
        // those names are in LIMIT_PARAMS and would otherwise end at their defaults.
        KSM_TRY(write_defaults(aux, LIMIT_PARAMS, count));
        pv.MIPGap = 0.0;
        pv.MIPGapAbs = 0.0;
        pv.Cutoff = 1e100;
        aux->context.lp_cutoff = 1e100;
        pv.Disconnected = 1;
        pv.MinRelNodes = 0;
        pv.ZeroObjNodes = 0;
        pv.NoRelHeurTime = 0.0;
        pv.NoRelHeurWork = 0.0;
        pv.NoRelHeurSolutions = 0;
        pv.KEST_PAR_DUMP = 0;
        return 0;
    }
    case AUX_ENV_DEFAULTS:
        // The reset writes no line while the output is off.
        pv.OutputFlag = -1;
        KSM_TRY(KSMresetparams(aux));
        // The reset covers OutputFlag too, so the silent value has to be written again.
        pv.OutputFlag = -1;
        return 0;
    }
    // Each case returns by itself, so only a value outside the enumeration gets here, and aux is
    // then unchanged.
    return ERR_INVALID_ARGUMENT;
}

// The result points at the constant table itself, so it stays valid for the whole run and must not
// be freed. count must not be null.
const char *const *submodel_limit_params(int *count) {
    *count = static_cast<int>(sizeof LIMIT_PARAMS / sizeof LIMIT_PARAMS[0]);
    return LIMIT_PARAMS;
}

int setup_submip_env(Env *sub, const Env *parent, int restricted, double node_limit,
                     double budget, double cutoff, const WorkCounter *work) {
    if (sub == nullptr || parent == nullptr) return ERR_NULL_ARGUMENT;
    ParamValues &pv = sub->pv;
    const ParamValues &pp = parent->pv;
    // These values belong to sub and not to parent, and they are read now because the reset below
    // wipes them.
    const double kept_vtime = pv.KEST_PAR_VTIMELIMIT;
    const double kept_time = pv.TimeLimit;
    const double kept_work = pv.WorkLimit;
    const int kept_seed = pv.Seed;
    // Also taken before the reset, while pv.Cutoff still holds sub's own value: with 50 there and
    // an argument of 40, c is 40.
    const double c = std::min(pv.Cutoff, cutoff);

    // The reset writes no line while the output is off.
    pv.OutputFlag = -1;
    (void)KSMresetparams(sub);

    pv.IntegralityFocus = pp.IntegralityFocus;
    // The parent can tighten a tolerance but not loosen it. If the default were 1e-6, a parent at
    // 1e-4 would give 1e-6 and a parent at 1e-9 would give 1e-9.
    pv.FeasibilityTol = std::min(default_of(sub, "FeasibilityTol", pv.FeasibilityTol), pp.FeasibilityTol);
    pv.IntFeasTol = std::min(default_of(sub, "IntFeasTol", pv.IntFeasTol), pp.IntFeasTol);
    pv.KEST_PAR_CONTOPT = pp.KEST_PAR_CONTOPT;
    pv.KEST_PAR_RCFIX = pp.KEST_PAR_RCFIX;
    // Below the public minimum: the environment writes nowhere at all.
    pv.OutputFlag = -1;
    // Unsigned arithmetic keeps the sum from overflowing an int. A seed of 0 becomes 19760722, and
    // 2000000000 wraps around to 19760721.
    pv.Seed = static_cast<int>((static_cast<uint32_t>(kept_seed) + SEED_SHIFT) % SEED_MODULUS);
    pv.Threads = 1;
    pv.NodeLimit = node_limit;
    // The result is 1 or 2, never deeper. An unrestricted sub-model gets 1 when its parent is at
    // level 0 or 1, so level 1 can repeat; a nonzero restricted or a parent at level 2 gives 2.
    const int32_t level = restricted == 0 && parent->context.sub_solve_level < 2 ? 1 : 2;
    sub->context.sub_solve_level = level;
    pv.Cutoff = c;
    sub->context.lp_cutoff = c;
    pv.KEST_PAR_QPSDCHECK = 0;
    pv.PartitionPlace = 0;
    pv.KEST_PAR_ROOTQCCUTTHR = 1e100;
    pv.Disconnected = 0;
    // The comparison is strict: a limit of 1999 takes this branch, while 2000 keeps the defaults
    // left by the reset.
    if (node_limit < 2000.0) {
        pv.KEST_PAR_MIPLIM = 1e100;
        pv.KEST_PAR_UNDERCOVERHEUR = 0;
    }
    // The parent's setting is passed on at level 1 only; at level 2 it is forced to 0.
    pv.KEST_PAR_PREQLINEARSUBMIP = level == 1 ? pp.KEST_PAR_PREQLINEARSUBMIP : 0;
    pv.LiftProjectCuts = 0;
    pv.KEST_PAR_WIDESPLITCUTS = 0;
    // The three saved limits go back, undoing the reset for them alone.
    pv.TimeLimit = kept_time;
    pv.WorkLimit = kept_work;
    pv.KEST_PAR_VTIMELIMIT = kept_vtime;
    // A deadline needs both a counter to measure from and a finite budget; 1e100 stands for no
    // budget.
    if (work != nullptr && budget < 1e100) env_set_work_deadline(sub, budget, work);
    pv.KEST_PAR_PREPWLRED = pp.KEST_PAR_PREPWLRED;
    pv.KEST_PAR_PREOBJPWLRED = pp.KEST_PAR_PREOBJPWLRED;
    pv.KEST_PAR_PWLRC = pp.KEST_PAR_PWLRC;
    // A parent value of 0 is not copied, so sub then keeps the default from the reset.
    if (pp.NonConvex != 0) pv.NonConvex = pp.NonConvex;
    pv.KEST_PAR_NLPALG = pp.KEST_PAR_NLPALG;
    pv.NLBarIterLimit = pp.NLBarIterLimit;
    pv.KEST_PAR_NLBARSLOPPYLIMIT = pp.KEST_PAR_NLBARSLOPPYLIMIT;
    pv.NLBarStartPush = pp.NLBarStartPush;
    pv.KEST_PAR_NLBARSCALING = pp.KEST_PAR_NLBARSCALING;
    pv.KEST_PAR_NLBARVARSUBST = pp.KEST_PAR_NLBARVARSUBST;
    // Level 1 keeps the default here.
    if (level == 2) pv.KEST_PAR_PRESINGLECOL = 4;
    return 0;
}

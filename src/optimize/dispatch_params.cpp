// Save and restore of the parameters the algorithm dispatch may change.
#include "optimize/dispatch_params.h"

#include <cstddef>
#include <cstring>

#include "runtime/env.h"

namespace {

// Copies a fixed list of parameter slots out of an environment and writes the same slots back
// later. One table gives each slot its name, its place in ParamValues and its width. Save, restore
// and name lookup all walk that table by the same index, so entry i of the saved bits belongs to
// row i. A save has to come before the restore that uses its record.
struct SavedSlot {
    const char *name;
    size_t offset;  // within ParamValues
    size_t size;    // sizeof(int) or sizeof(double)
};

// Name, offset and width all come from the one field name, so a row cannot describe two different
// fields.
#define SAVED_SLOT(field) {#field, offsetof(ParamValues, field), sizeof(ParamValues::field)}

const SavedSlot SAVED_SLOTS[] = {
    SAVED_SLOT(Method),
    SAVED_SLOT(Crossover),
    SAVED_SLOT(Heuristics),
    SAVED_SLOT(KEST_PAR_ASPIRE),
    SAVED_SLOT(KEST_PAR_CUTORTHTOL),
    SAVED_SLOT(KEST_PAR_ROOTQCCUTTHR),
    SAVED_SLOT(MarkowitzTol),
    SAVED_SLOT(KEST_PAR_AGGMULTLIMIT),
    SAVED_SLOT(CutPasses),
    SAVED_SLOT(GomoryPasses),
    SAVED_SLOT(BranchDir),
    SAVED_SLOT(VarBranch),
    SAVED_SLOT(CutAggPasses),
    SAVED_SLOT(Presolve),
    SAVED_SLOT(ObjScale),
    SAVED_SLOT(DualReductions),
    SAVED_SLOT(PreCrush),
    SAVED_SLOT(KEST_PAR_MLALGSELECTION),
    SAVED_SLOT(KEST_PAR_DYNAMICHEURFAC),
    SAVED_SLOT(RINS),
    SAVED_SLOT(NoRelTreeHeur),
    SAVED_SLOT(KEST_PAR_FEASJUMP),
    SAVED_SLOT(KEST_PAR_SIMPLEXENDFAC),
    SAVED_SLOT(KEST_PAR_ROOTPROBE),
    SAVED_SLOT(KEST_PAR_NODEPROBE),
    SAVED_SLOT(PDHGMIPHeurTime),
    SAVED_SLOT(PDHGMIPHeurWork),
    SAVED_SLOT(PDHGMIPHeurSolutions),
    SAVED_SLOT(UpdateMode),
    SAVED_SLOT(ObjNumber),
    SAVED_SLOT(ObjPassNumber),
    SAVED_SLOT(ScenarioNumber),
    SAVED_SLOT(SolutionNumber),
    SAVED_SLOT(Cuts),
    SAVED_SLOT(Quad),
    SAVED_SLOT(OutputFlag),
    SAVED_SLOT(Seed),
    SAVED_SLOT(KEST_PAR_PRESYMMPASSES),
    SAVED_SLOT(KEST_PAR_DUMP),
    SAVED_SLOT(NonConvex),
    SAVED_SLOT(LPWarmStart),
    SAVED_SLOT(SolutionTarget),
    SAVED_SLOT(ConcurrentMethod),
    SAVED_SLOT(KEST_PAR_CROSSOVERDETERMINISTIC),
    SAVED_SLOT(MIQCPMethod),
    SAVED_SLOT(KEST_PAR_FORCESTART),
    SAVED_SLOT(KEST_PAR_NLBARLS),
    SAVED_SLOT(KEST_PAR_SCALINGSTATS),
    SAVED_SLOT(KEST_PAR_LPDISCONNECTED),
    SAVED_SLOT(KEST_PAR_FIXQCPUSEPRETRANSLP),
    SAVED_SLOT(StartNumber),
    SAVED_SLOT(DegenMoves),
};

#undef SAVED_SLOT

// The bits array and the loops below are sized by the constant, so a new row needs the constant
// raised with it.
static_assert(sizeof(SAVED_SLOTS) / sizeof(SAVED_SLOTS[0]) == DISPATCH_NUM_SAVED_PARAMS,
              "DISPATCH_NUM_SAVED_PARAMS must match the slot table");

}  // namespace

void dispatch_params_save(const Env *env, DispatchSavedParams *saved) {
    const char *base = reinterpret_cast<const char *>(&env->pv);
    for (int i = 0; i < DISPATCH_NUM_SAVED_PARAMS; i++) {
        // An int fills just part of the 64-bit entry. Clearing it first gives the remaining bytes
        // a defined value.
        saved->bits[i] = 0;
        std::memcpy(&saved->bits[i], base + SAVED_SLOTS[i].offset, SAVED_SLOTS[i].size);
    }
}

// Copies back the slot's own width rather than the full 64 bits, so the field next to an int is
// left alone.
void dispatch_params_restore(Env *env, const DispatchSavedParams *saved) {
    char *base = reinterpret_cast<char *>(&env->pv);
    for (int i = 0; i < DISPATCH_NUM_SAVED_PARAMS; i++)
        std::memcpy(base + SAVED_SLOTS[i].offset, &saved->bits[i], SAVED_SLOTS[i].size);
}

const char *dispatch_params_name(int i) {
    // An index outside the table yields null instead of a read past its end.
    if (i < 0 || i >= DISPATCH_NUM_SAVED_PARAMS) return nullptr;
    return SAVED_SLOTS[i].name;
}

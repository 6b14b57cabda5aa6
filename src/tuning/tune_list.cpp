// The tunable-parameter list of a tuning pass: built from the static table
// of tunable parameters (or from the user's tuning specifications),
// narrowed for the model class and the parameters the user fixed, widened
// by what the tune base settings change, given its dependency rules, adapted
// after a MIP baseline, and drawn from by candidate generation.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/params.h"
#include "runtime/tune_params.h"
#include "tuning/tune_internal.h"

namespace {

// One row of the static tables. Only name, class_code, min, max and weight reach the tunable list;
// type and def are used just by KSMtuneparamsPrint, because tune_list_add_entry takes the type and
// the default from the parameter table. Changing def here therefore changes the printout and not
// what the tuner treats as the default.
struct TunableRow {
    const char *name;
    // Lowest model class the row applies to, or -1 for class 1 alone; see applies_to.
    int class_code;
    int type;  // 1 int, 2 double
    // min and max can only tighten the parameter's own range, since tune_list_add_entry intersects
    // the two.
    double min;
    double max;
    double def;
    // Relative chance of being drawn, turned into a probability over the rows that apply. A row
    // with weight 0 is listed but not drawn: NoRelHeurTime starts that way and gets its weight in
    // tune_list_adapt.
    double weight;
};

// Upper end for int rows with a very wide range. It fits in a 32-bit int, and a double holds it
// exactly.
constexpr double BIG = 2000000000;

// The public rows (printed by KSMtuneparamsPrint), in table order.
const TunableRow PUBLIC_ROWS[] = {
    {"Presolve", 0, 1, -1, 2, -1, 100},         {"PrePasses", 0, 1, -1, 8, -1, 50},
    {"Aggregate", 1, 1, 0, 2, 1, 50},           {"AggFill", 1, 1, -1, 1000, -1, 50},
    {"PreDepRow", 0, 1, -1, 1, -1, 10},         {"PreDual", 1, 1, -1, 1, -1, 10},
    {"PreSparsify", 0, 1, -1, 2, -1, 40},       {"PreMIQCPForm", 6, 1, -1, 2, -1, 20},
    {"Method", 1, 1, -1, 7, -1, 60},            {"NormAdjust", 1, 1, -1, 3, -1, 30},
    {"SimplexPricing", 1, 1, -1, 3, -1, 30},    {"DegenMoves", 4, 1, -1, 3, -1, 30},
    {"Cuts", 4, 1, -1, 3, -1, 80},              {"CutPasses", 4, 1, -1, BIG, -1, 50},
    {"GomoryPasses", 4, 1, -1, BIG, -1, 30},    {"ZeroHalfCuts", 4, 1, -1, 2, -1, 10},
    {"CoverCuts", 4, 1, -1, 2, -1, 10},         {"FlowCoverCuts", 4, 1, -1, 2, -1, 10},
    {"MIRCuts", 4, 1, -1, 2, -1, 10},           {"StrongCGCuts", 4, 1, -1, 2, -1, 10},
    {"LiftProjectCuts", 4, 1, -1, 2, -1, 10},   {"RLTCuts", 5, 1, -1, 2, -1, 10},
    {"OBBT", 4, 1, -1, 3, -1, 30},              {"Disconnected", 4, 1, -1, 2, -1, 30},
    {"Heuristics", 4, 2, 0, 1, 0.05, 100},      {"MinRelNodes", 4, 1, -1, BIG, -1, 10},
    {"PumpPasses", 4, 1, -1, BIG, -1, 10},      {"ZeroObjNodes", 4, 1, -1, BIG, -1, 10},
    {"RINS", 4, 1, -1, BIG, -1, 50},            {"NoRelTreeHeur", 4, 1, -1, 3, -1, 50},
    {"NoRelHeurTime", 4, 2, 0, 1e100, 0, 0},    {"VarBranch", 4, 1, -1, 3, -1, 50},
    {"Symmetry", 4, 1, -1, 2, -1, 50},          {"BranchDir", 4, 1, -1, 1, 0, 50},
    {"ScaleFlag", 1, 1, -1, 3, -1, 50},         {"ObjScale", 1, 2, -1, 1e100, 0, 10},
    {"PreQLinearize", 5, 1, -1, 2, -1, 50},     {"MIQCPMethod", 6, 1, -1, 1, -1, 50},
    {"MIPFocus", 4, 1, 0, 3, 0, 100},           {"NumericFocus", 0, 1, 0, 3, 0, 30},
    {"IntegralityFocus", 4, 1, 0, 1, 0, 30},    {"MultiObjMethod", 1, 1, -1, 2, -1, 100},
    {"MultiObjPre", 1, 1, -1, 2, -1, 100},
};

// The internal rows, in table order (int, weight 30 unless noted).
const TunableRow INTERNAL_ROWS[] = {
    {"Quad", 1, 1, -1, 1, -1, 30},
    {"SiftMethod", 1, 1, -1, 2, -1, 30},
    {"Sifting", 1, 1, -1, 2, -1, 30},
    {"BarCorrectors", 1, 1, -1, 100, -1, 30},
    {"BarHomogeneous", 1, 1, -1, 1, -1, 30},
    {"BarOrder", 1, 1, -1, 1, -1, 30},
    {"Crossover", 1, 1, -1, 5, -1, 30},
    {"CrossoverBasis", 1, 1, -1, 1, -1, 30},
    {"NodeMethod", 4, 1, -1, 2, -1, 30},
    {"SubMIPNodes", 4, 1, 0, 10000, 500, 30},
    {"CutAggPasses", 4, 1, -1, 100, -1, 30},
    {"CliqueCuts", 4, 1, -1, 2, -1, 30},
    {"FlowPathCuts", 4, 1, -1, 2, -1, 30},
    {"GUBCoverCuts", 4, 1, -1, 2, -1, 30},
    {"ImpliedCuts", 4, 1, -1, 2, -1, 30},
    {"ProjImpliedCuts", 4, 1, -1, 2, -1, 30},
    {"MIPSepCuts", 4, 1, -1, 2, -1, 30},
    {"NetworkCuts", 4, 1, -1, 2, -1, 30},
    {"SubMIPCuts", 4, 1, -1, 2, -1, 30},
    {"ModKCuts", 4, 1, -1, 2, -1, 30},
    {"DualReductions", 1, 1, 0, 1, 1, 30},
    {"InfUnbdInfo", 1, 1, 0, 1, 0, 30},
    {"PreCrush", 1, 1, 0, 1, 0, 30},
    {"NLPHeur", 2, 1, 0, 1, 1, 30},
    {"KEST_PAR_PRIMDUALSWITCH", 1, 1, -1, 1, 1, 30},
    {"KEST_PAR_PRIMALPARTIAL", 1, 1, 0, 2, 0, 30},
    {"KEST_PAR_SIMPLEXENDFAC", 1, 1, 0, 2, 1, 30},
    {"KEST_PAR_EXACTNORM", 1, 1, -1, 1, -1, 0},
    {"KEST_PAR_WARMBASIS", 1, 1, -1, 3, -1, 30},
    {"KEST_PAR_MIPLIM", 4, 2, 0, 100000, 510, 30},
    {"KEST_PAR_NODEPRE", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_ROOTBOUNDPROP", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_OBJCUT", 4, 1, 0, 1, 0, 0},
    {"KEST_PAR_IMPLIEDINT", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_NETIMPLIED", 4, 1, 0, 1, 0, 30},
    {"KEST_PAR_PREPROBE", 4, 1, 0, 3, 1, 30},
    {"KEST_PAR_PREPROBE0", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_PRETWOROWS", 4, 1, -1, 2, -1, 30},
    {"KEST_PAR_PREBOUND", 1, 1, 0, 2, 1, 30},
    {"KEST_PAR_PREDOMINATE", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_PRECOEFFICIENT", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_PRECLIQUE", 4, 1, 0, 2, 1, 30},
    {"KEST_PAR_PRECLIQSUB", 4, 1, 0, 1, 0, 30},
    {"KEST_PAR_PRESUBSUME", 4, 1, 0, 1, 0, 30},
    {"KEST_PAR_PREDUALSLACK", 4, 1, 0, 1, 0, 30},
    {"KEST_PAR_PREPARALLEL", 1, 1, 0, 2, 1, 30},
    {"KEST_PAR_RELAXPREP", 4, 1, -1, 2, -1, 30},
    {"KEST_PAR_PRESINGLECOL", 1, 1, -1, 4, -1, 30},
    {"KEST_PAR_PRESPLITROWS", 1, 1, -1, 1, -1, 30},
    {"KEST_PAR_QCAGG", 6, 1, 0, 3, 1, 30},
    {"KEST_PAR_QPSDADJUST", 4, 1, -1, 1, -1, 30},
    {"KEST_PAR_SOLREDUCTION", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_NONDEGENFLIP", 1, 1, 0, 1, 0, 30},
    {"KEST_PAR_UNSCALEDVIO", 1, 1, -2, 1, -2, 30},
    {"KEST_PAR_SIMPLEXCRASH", 1, 1, -1, 2, -1, 30},
    {"KEST_PAR_STMPFIXES", 1, 1, 0, 1000, 100, 30},
    {"KEST_PAR_INTBASIS", 4, 1, -1, 4, -1, 0},
    {"KEST_PAR_KSMCUT1", 4, 1, -1, 2, -1, 30},
    {"KEST_PAR_SYMMCUT", 4, 1, -1, 2, -1, 30},
    {"KEST_PAR_SYMMFIXPASSES", 4, 1, -1, BIG, -1, 30},
    {"KEST_PAR_PRECANCEL", 4, 1, -1, 4, -1, 30},
    {"KEST_PAR_DISJOINT", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_PREPOWER", 4, 1, 0, 1, 0, 30},
    {"KEST_PAR_GREEDYHEUR", 4, 1, 0, 1000, 0, 30},
    {"KEST_PAR_PREPREHEUR", 4, 1, -1, 1, -1, 30},
    {"KEST_PAR_QUICKDIVE", 4, 1, 0, 1, 0, 30},
    {"KEST_PAR_NOIMPLIED", 4, 1, 0, 1, 0, 30},
    {"KEST_PAR_BARLOOSE", 1, 1, 0, 1, 1, 30},
    {"KEST_PAR_BARDENSEGS", 1, 1, 0, 1, 0, 30},
    {"KEST_PAR_BARQUICKSTART", 1, 1, -1, 1, -1, 30},
    {"KEST_PAR_BARSTART", 1, 1, 0, 2, 0, 30},
    {"KEST_PAR_BARUNBD", 1, 1, 0, 1, 1, 30},
    {"KEST_PAR_INFPROP", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_QPREDUCE", 5, 1, 0, 1, 1, 30},
    {"KEST_PAR_FORCEQP", 4, 1, 0, 1, 0, 0},
    {"KEST_PAR_FORCESOCP", -1, 1, 0, 1, 0, 30},
    {"KEST_PAR_ROOTHELPER", 4, 1, -1, 3, -1, 30},
    {"KEST_PAR_FEASHELPER", 4, 1, -1, 1, -1, 30},
    {"KEST_PAR_ROOTPROBE", 4, 1, -1, 2, -1, 30},
    {"KEST_PAR_NODEPROBE", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_RCFIX", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_SBFIX", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_MIPBDSTRENGTH", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_MIPCOESTRENGTH", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_PARPRE", 4, 1, -1, 3, -1, 0},
    {"KEST_PAR_IMPLICITEQ", 4, 1, -1, 2, -1, 30},
    {"KEST_PAR_ONEROWLP", 4, 1, -1, 1, -1, 30},
    {"KEST_PAR_CUTLIFT", 4, 1, -1, 2, -1, 0},
    {"KEST_PAR_PROBECUTS", 4, 1, -1, 2, -1, 30},
    {"KEST_PAR_MIPCLEANUP", 4, 1, -1, 2, -1, 30},
    {"KEST_PAR_RECROSSOVER", 1, 1, 0, 1, 1, 30},
    {"KEST_PAR_FIXEDCHARGE", 4, 1, 0, 1, 0, 30},
    {"KEST_PAR_CROSSOVERLU", 1, 1, -1, 2, -1, 30},
    {"KEST_PAR_LUINTERVAL", 4, 1, 0, 100000, 0, 30},
    {"KEST_PAR_INFPROOF", 4, 1, -1, 1, -1, 30},
    {"KEST_PAR_BINHEUR", 4, 1, 0, 3, 1, 30},
    {"KEST_PAR_SLAMHEUR", 4, 1, -1, 0, -1, 30},
    {"KEST_PAR_INT2BINNODES", 4, 1, -1, BIG, -1, 30},
    {"KEST_PAR_PREGUBPROBE", 4, 1, -1, 1, -1, 30},
    {"KEST_PAR_PRETRANSRED", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_CUTDENSEFAC", 4, 2, 0, 1e100, 0, 30},
    {"KEST_PAR_FORCEHEUR", 4, 1, -1, 61, 0, 30},
    {"KEST_PAR_CROSSOVERADJ", 4, 1, -1, 3, -1, 30},
    {"KEST_PAR_PRECONNECTED", 4, 1, -1, 1, -1, 30},
    {"KEST_PAR_PRELIFTGROW", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_PLPCONCURRENT", 1, 1, -1, 1, -1, 30},
    {"KEST_PAR_PAIRVARCUT", 4, 1, -1, 2, -1, 30},
    {"KEST_PAR_WIDESPLITCUTS", 4, 1, -1, 2, -1, 30},
    {"KEST_PAR_SYMMTRANS", 4, 1, -1, 2, -1, 30},
    {"KEST_PAR_PREKNAPLIFTLEN", 4, 1, -1, BIG, -1, 30},
    {"KEST_PAR_PAIRVARS", 4, 1, 0, 1, 1, 30},
    {"KEST_PAR_PRESYMMPASSES", 1, 1, -2, BIG, -1, 30},
};

// A fixed set of values to draw from in place of the whole range of a parameter.
struct BuiltinValues {
    const char *name;
    // Number of slots in use, at most 6; the rest of both arrays is zero-filled and not read.
    int n;
    double values[6];
    double weights[6];  // all 0: equal weights
};

// Applied only to the list built from the static tables, not to one made from user specifications.
// A set may leave out values the range allows: Method runs from -1 to 7, but 3, 4 and 5 are not
// offered. Its weights add up to 4 * 0.225 + 2 * 0.05 = 1, so 2 comes up in 22.5% of its draws and
// 6 in 5%.
const BuiltinValues BUILTIN_VALUES[] = {
    {"PrePasses", 5, {-1, 1, 2, 3, 5}, {}},
    {"AggFill", 5, {-1, 0, 10, 100, 1000}, {}},
    {"CutPasses", 5, {-1, 1, 3, 5, 10}, {}},
    {"GomoryPasses", 5, {-1, 0, 1, 5, 15}, {}},
    {"Heuristics", 5, {0, 0.001, 0.05, 0.2, 0.5}, {}},
    {"MinRelNodes", 4, {-1, 100, 500, 2500}, {}},
    {"PumpPasses", 4, {-1, 10, 25, 50}, {}},
    {"ZeroObjNodes", 4, {-1, 100, 500, 2500}, {}},
    {"RINS", 5, {-1, 0, 100, 500, 2500}, {}},
    {"ObjScale", 3, {-1, -0.5, 0}, {}},
    {"VarBranch", 4, {-1, 0, 1, 3}, {0.2, 0.2, 0.4, 0.2}},
    {"MIPFocus", 4, {0, 1, 2, 3}, {0.2, 0.3, 0.4, 0.1}},
    {"DegenMoves", 4, {-1, 0, 1, 3}, {0.3, 0.5, 0.1, 0.1}},
    {"Method", 6, {-1, 0, 1, 2, 6, 7}, {0.225, 0.225, 0.225, 0.225, 0.05, 0.05}},
};

// Pairs value va of parameter a with value vb of parameter b. The names are turned into list
// indexes by tune_rules_build.
struct RuleRow {
    const char *a;
    double va;
    const char *b;
    double vb;
};

// In each row vb equals the default that PUBLIC_ROWS gives for b, such as 1 for Aggregate and -1
// for CutPasses. A change to one of those defaults needs the same change here.
const RuleRow RULE_ROWS[] = {
    {"Method", 2, "NormAdjust", -1},       {"Method", 0, "NormAdjust", -1},
    {"Method", 6, "NormAdjust", -1},       {"Method", 7, "NormAdjust", -1},
    {"Method", 2, "SimplexPricing", -1},   {"Method", 6, "SimplexPricing", -1},
    {"Method", 7, "SimplexPricing", -1},   {"Cuts", 0, "CutPasses", -1},
    {"Cuts", 0, "GomoryPasses", -1},       {"Cuts", 0, "ZeroHalfCuts", -1},
    {"Cuts", 0, "CoverCuts", -1},          {"Cuts", 0, "FlowCoverCuts", -1},
    {"Cuts", 0, "MIRCuts", -1},            {"Cuts", 0, "StrongCGCuts", -1},
    {"Cuts", 0, "LiftProjectCuts", -1},    {"Cuts", 0, "RLTCuts", -1},
    {"Presolve", 0, "PrePasses", -1},      {"Presolve", 0, "AggFill", -1},
    {"Presolve", 0, "Aggregate", 1},       {"Presolve", 0, "PreDepRow", -1},
    {"Presolve", 0, "PreDual", -1},        {"Presolve", 0, "PreSparsify", -1},
    {"Heuristics", 0, "MinRelNodes", -1},  {"Heuristics", 0, "PumpPasses", -1},
    {"Heuristics", 0, "ZeroObjNodes", -1}, {"Heuristics", 0, "RINS", -1},
    {"Aggregate", 0, "AggFill", -1},
};

// A code of 0 or more covers its own class and all higher ones: code 4 applies to classes 4, 5 and
// 6 but not to 1. A negative code covers class 1 only.
bool applies_to(int class_code, int c) { return class_code >= 0 ? c >= class_code : c == 1; }

// The selection probabilities and the tuned count for class c.
void list_probabilities(TunableList *list, int c) {
    double sum = 0;
    // Counted afresh on each call, so the function can run again whenever weights have changed.
    list->tuned = 0;
    for (int k = 0; k < list->count; k++) {
        const TunableEntry &e = list->entries[k];
        // Entries the user fixed carry weight -1 and count as 0 here, like entries of another
        // class, so a negative weight never lowers the sum.
        const double q = e.weight > 0 && applies_to(e.class_code, c) ? e.weight : 0;
        list->probabilities[k] = q;
        if (q > 0) list->tuned++;
        sum += q;
    }
    // With nothing to tune the sum is 0 and the division is skipped, leaving all probabilities at
    // 0. Otherwise they add up to 1: weights 100, 50 and -1, all applicable, give 2/3, 1/3 and 0.
    if (list->tuned > 0)
        for (int k = 0; k < list->count; k++) list->probabilities[k] /= sum;
}

// Grows both arrays to the given capacity and never shrinks them. The entries may move, so a
// TunableEntry pointer taken before this call must not be used after it.
int list_reserve(Env *env, TunableList *list, int capacity) {
    if (capacity <= list->capacity) return 0;
    TunableEntry *entries = static_cast<TunableEntry *>(
        env_realloc(env, list->entries, sizeof(TunableEntry) * size_t(capacity)));
    if (entries == nullptr) return ERR_OUT_OF_MEMORY;
    // Stored at once, before the second allocation: if that one fails, the list must already own
    // the moved block so that tune_list_free releases the right one.
    list->entries = entries;
    double *probabilities = static_cast<double *>(
        env_realloc(env, list->probabilities, sizeof(double) * size_t(capacity)));
    if (probabilities == nullptr) return ERR_OUT_OF_MEMORY;
    list->probabilities = probabilities;
    // New slots start zeroed, so their pointers are null and their probabilities are 0 until
    // list_probabilities runs.
    for (int k = list->capacity; k < capacity; k++) {
        memset(&list->entries[k], 0, sizeof(TunableEntry));
        list->probabilities[k] = 0;
    }
    // Set last, so that after a failure the old capacity still stands and is true of both arrays.
    list->capacity = capacity;
    return 0;
}

// On an error the rows added so far stay in the list, and the caller's cleanup frees them.
int add_rows(Env *env, TunableList *list, const TunableRow *rows, int n) {
    for (int i = 0; i < n; i++) {
        const int p = param_index(env, rows[i].name);
        if (p < 0) continue;  // a row of a parameter this build does not have
        // No value set is passed, so the entry draws from its range unless tune_list_build finds a
        // built-in set for it afterwards.
        KSM_TRY(tune_list_add_entry(env, list, rows[i].class_code, p, rows[i].min, rows[i].max,
                                    rows[i].weight, 0, nullptr, nullptr));
    }
    return 0;
}


}  // namespace

// Appends one entry whose range is the overlap of [lo, hi] and the parameter's own limits: 0 to 10
// asked of a parameter limited to 0 to 5 becomes 0 to 5. p must be a valid index into the
// parameter table, as it is used without a check.
int tune_list_add_entry(Env *env, TunableList *list, int class_code, int p, double lo, double hi,
                        double weight, int n, const double *values,
                        const double *value_weights) {
    const ParamEntry &param = env->shared.param_table->entries[p];
    const double min = lo > param.min ? lo : param.min;
    const double max = hi < param.max ? hi : param.max;
    // An empty overlap or a single possible value leaves nothing to tune. The parameter is logged
    // and skipped, which is not an error.
    if (min >= max) {
        log_printf(env, "Ignore parameter %s for tuning with parameter range [%g,%g]\n", param.name,
                   lo, hi);
        return 0;
    }
    // Must come before the address of the new entry is taken, because it may move the array.
    KSM_TRY(list_reserve(env, list, list->count + 1));
    TunableEntry *entry = &list->entries[list->count];
    // tune_entry_set_values frees the entry's old arrays first, so these pointers have to be null
    // on a new entry.
    memset(entry, 0, sizeof(*entry));
    const size_t len = strlen(param.name);
    // The entry owns its copy of the name, and tune_list_free releases it.
    entry->name = static_cast<char *>(env_malloc(env, len + 1));
    if (entry->name == nullptr) return ERR_OUT_OF_MEMORY;
    memcpy(entry->name, param.name, len + 1);
    entry->class_code = class_code;
    entry->type = param.type;
    entry->min = min;
    entry->max = max;
    // Both defaults start equal. tune_list_narrow may later replace def with the value the user
    // set, while param_default keeps the built-in one.
    entry->param_default = param.default_value;
    entry->def = param.default_value;
    entry->weight = weight;
    entry->param = p;
    // Counted before the values are set: if that step fails, tune_list_free still reaches this
    // entry and releases its name.
    list->count++;
    if (n > 0) KSM_TRY(tune_entry_set_values(env, entry, n, values, value_weights));
    return 0;
}

// Replaces the entry's value set with copies of the given arrays. The old arrays are freed first,
// so the arguments must not point into the entry itself.
int tune_entry_set_values(Env *env, TunableEntry *entry, int n, const double *values,
                          const double *value_weights) {
    env_free_clear(env, entry->values);
    env_free_clear(env, entry->value_weights);
    // Stays 0 until both arrays are filled, so after a failed allocation the entry is simply one
    // without a value set.
    entry->num_values = 0;
    if (n <= 0 || values == nullptr) return 0;
    entry->values = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(n)));
    entry->value_weights = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(n)));
    if (entry->values == nullptr || entry->value_weights == nullptr) {
        env_free_clear(env, entry->values);
        env_free_clear(env, entry->value_weights);
        return ERR_OUT_OF_MEMORY;
    }
    // Weights count only if at least one is positive. A null array or one without a positive
    // weight falls back to 1/n each, which also keeps the sum above 0 for the division below.
    bool any_positive = false;
    if (value_weights != nullptr)
        for (int i = 0; i < n; i++) any_positive = any_positive || value_weights[i] > 0;
    double sum = 0;
    for (int i = 0; i < n; i++) {
        // A value above the entry's maximum is lowered to it, which can make two values of the set
        // equal; their weights then add up in the draw.
        entry->values[i] = values[i] < entry->max ? values[i] : entry->max;
        entry->value_weights[i] =
            any_positive ? (value_weights[i] > 0 ? value_weights[i] : 0) : 1.0 / n;
        sum += entry->value_weights[i];
    }
    // The draw compares running sums with a random number, so the weights must add up to 1.
    // Weights 1 and 3 become 0.25 and 0.75, while a sum that is off by rounding alone is left as
    // it is.
    if (std::fabs(sum - 1) > 1e-6)
        for (int i = 0; i < n; i++) entry->value_weights[i] /= sum;
    entry->num_values = n;
    return 0;
}

int tune_list_find(const TunableList *list, const char *name) {
    for (int k = 0; k < list->count; k++)
        if (strcasecmp(list->entries[k].name, name) == 0) return k;
    return -1;
}

int tune_list_set_values_by_name(Env *env, TunableList *list, const char *name, int n,
                                 const double *values, const double *value_weights) {
    const int k = tune_list_find(list, name);
    // Built-in sets and adaptations name parameters that may have been skipped when the list was
    // built, so a missing name is passed over in silence.
    if (k < 0) return 0;
    return tune_entry_set_values(env, &list->entries[k], n, values, value_weights);
}

void tune_list_set_weight(TunableEntry *entries, int n, const char *name, double weight) {
    for (int k = 0; k < n; k++) {
        if (strcasecmp(entries[k].name, name) != 0) continue;
        // A negative weight marks a parameter the user fixed and must survive later changes. A
        // weight of 0 can be raised again, as happens to NoRelHeurTime.
        if (entries[k].weight >= 0) entries[k].weight = weight;
        return;
    }
}

// Also serves a partly built list: the structure starts zeroed, and only the first count entries
// are visited, each of which owns its name and its value arrays.
void tune_list_free(Env *env, TunableList **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    TunableList *list = *handle;
    for (int k = 0; k < list->count; k++) {
        env_free(env, list->entries[k].name);
        env_free(env, list->entries[k].values);
        env_free(env, list->entries[k].value_weights);
    }
    env_free(env, list->entries);
    env_free(env, list->probabilities);
    env_free(env, list->rules);
    env_free(env, list);
    *handle = nullptr;
}

int tune_list_build(Env *env, TunableList **out) {
    *out = nullptr;
    // Zeroed memory gives null arrays and zero counts, so the cleanup path can free the list after
    // a failure at any step.
    TunableList *list = static_cast<TunableList *>(env_calloc(env, 1, sizeof(TunableList)));
    if (list == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    // The user's specifications replace the static tables altogether: neither the table rows nor
    // the built-in value sets are used then.
    if (env->tuning.num_tune_params > 0) {
        // Makes tune_list_adapt leave the user's choices alone.
        list->user_specified = 1;
        for (int i = 0; i < env->tuning.num_tune_params; i++) {
            const TuneParamEntry &spec = env->tuning.tune_params[i];
            // Class code 1 makes a specified parameter apply to every class from 1 up, whatever
            // class its table row has.
            KSM_TRY_GOTO(tune_list_add_entry(env, list, 1, spec.param_index, spec.min, spec.max,
                                             spec.weight, spec.num_values, spec.values,
                                             spec.value_weights));
        }
    } else {
        KSM_TRY_GOTO(add_rows(env, list, PUBLIC_ROWS, int(sizeof(PUBLIC_ROWS) / sizeof(PUBLIC_ROWS[0]))));
        // The internal rows join only when this parameter is exactly 1. They come after the public
        // rows, so the indexes of the public entries do not depend on it.
        if (env->pv.KEST_PAR_TUNEALLPARAMS == 1)
            KSM_TRY_GOTO(add_rows(env, list, INTERNAL_ROWS,
                                  int(sizeof(INTERNAL_ROWS) / sizeof(INTERNAL_ROWS[0]))));
        // Runs after the rows are added, since the sets are attached by name to entries that
        // exist.
        for (const BuiltinValues &b : BUILTIN_VALUES) {
            // Only the first weight is looked at, so a row that has weights must start with a
            // positive one; otherwise all its values get equal weight.
            const bool weighted = b.weights[0] > 0;
            KSM_TRY_GOTO(tune_list_set_values_by_name(env, list, b.name, b.n, b.values,
                                                      weighted ? b.weights : nullptr));
        }
    }
    // Gives an empty list allocated arrays too, so that entries and probabilities are not null
    // after a successful build.
    if (list->count == 0) KSM_TRY_GOTO(list_reserve(env, list, 1));
    *out = list;
    return 0;
// The caller's pointer is still null here, so a failed build hands out nothing.
cleanup:
    tune_list_free(env, &list);
    return rc;
}

// Takes the parameters the user has set out of the draw, then computes the probabilities for class
// c. The entries themselves stay in the list, so indexes do not shift.
int tune_list_narrow(Env *env, TunableList *list, int multiobj, int c) {
    for (int k = 0; k < list->count; k++) {
        TunableEntry &e = list->entries[k];
        if (!param_flags_user_set(env->param_flags[e.param])) continue;
        // Negative rather than 0, so that tune_list_set_weight cannot bring the parameter back
        // when tune_list_adapt raises weights.
        e.weight = -1;
        // def takes the value the user chose. An int parameter is read into an int first, because
        // def is a double.
        if (e.type == PARAM_TYPE_INT) {
            int value = 0;
            KSM_TRY(KSMgetintparam(env, e.name, &value));
            e.def = value;
        } else {
            KSM_TRY(KSMgetdblparam(env, e.name, &e.def));
        }
    }
    if (!multiobj) {
        tune_list_set_weight(list->entries, list->count, "MultiObjMethod", 0);
        tune_list_set_weight(list->entries, list->count, "MultiObjPre", 0);
    }
    // Has to come last, as it works from the weights set above.
    list_probabilities(list, c);
    return 0;
}

// Goes through the parameter table twice with the same tests: the first pass counts the parameters
// base changes, the second adds them. The array is thus enlarged once for all of them.
int tune_list_add_base_changes(Env *env, TunableList *list, Env *base) {
    const ParamTable *table = env->shared.param_table;
    int counted = 0;
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) {
            // Without a change in base the list is left untouched.
            if (counted == 0) return 0;
            KSM_TRY(list_reserve(env, list, list->count + counted));
        }
        for (int p = 0; p < table->count; p++) {
            const ParamEntry &entry = table->entries[p];
            if (entry.type != PARAM_TYPE_INT && entry.type != PARAM_TYPE_DBL) continue;
            if (entry.value_offset == 0 || param_flags_user_set(env->param_flags[p])) continue;
            // Parameters already listed are passed over, so each one has at most one entry from
            // here; the existing entry keeps its weight and values.
            if (tune_param_excluded(env, p) || tune_list_find(list, entry.name) >= 0) continue;
            double value;
            if (entry.type == PARAM_TYPE_INT) {
                int v = 0;
                // The value comes from base, while the user flags and exclusions above are tested
                // on env.
                KSM_TRY(KSMgetintparam(base, entry.name, &v));
                value = v;
            } else {
                KSM_TRY(KSMgetdblparam(base, entry.name, &value));
            }
            if (value == entry.default_value) continue;
            if (pass == 0) {
                counted++;
            } else {
                const int before = list->count;
                // Weight 0 lets the parameter be found in the list without being offered by the
                // draw. Its range is the full one from the parameter table.
                KSM_TRY(tune_list_add_entry(env, list, 1, p, entry.min, entry.max, 0, 0, nullptr,
                                            nullptr));
                // The count grows only if the entry was accepted, and then before is its index.
                // Without this test a skipped parameter would write to a slot that belongs to no
                // entry.
                if (list->count > before) list->probabilities[before] = 0;
            }
        }
    }
    return 0;
}

// Turns the named rule rows into index pairs for this list and replaces any earlier rules.
int tune_rules_build(Env *env, TunableList *list) {
    const int rows = int(sizeof(RULE_ROWS) / sizeof(RULE_ROWS[0]));
    env_free_clear(env, list->rules);
    list->num_rules = 0;
    // Sized for the case that every row applies, so the loop needs no bounds check.
    list->rules = static_cast<TuneRule *>(env_malloc(env, sizeof(TuneRule) * size_t(rows)));
    if (list->rules == nullptr) return ERR_OUT_OF_MEMORY;
    for (const RuleRow &row : RULE_ROWS) {
        const int a = tune_list_find(list, row.a);
        const int b = tune_list_find(list, row.b);
        // A rule is kept only if both parameters are listed. A user list of just Cuts and
        // CutPasses keeps one rule: Cuts at 0 with CutPasses at -1.
        if (a < 0 || b < 0) continue;
        // The indexes stay correct as long as entries are only appended, never moved or removed.
        list->rules[list->num_rules++] = TuneRule{a, b, row.va, row.vb};
    }
    return 0;
}

// Adjusts weights and value sets by the averages of the n baseline runs, then recomputes the
// probabilities. Parameters the user fixed may get new values here but keep their negative weight,
// so they are still not drawn.
int tune_list_adapt(Env *env, TunableList *list, int n, const TuneRunResult *results,
                    const TuneRunDetail *details, int numeric, int c) {
    if (list->user_specified || n <= 0) return 0;
    const double b = 1.0 / n;
    // Plain means over the runs, built up in steps of 1/n: run times 10 and 30 give a T of 20.
    double T = 0, N = 0, F = 0, R = 0, H19 = 0;
    bool all_infeasible = true;
    bool symmetry = false;
    for (int i = 0; i < n; i++) {
        T += b * results[i].run_time;
        N += b * details[i].nodes;
        F += b * details[i].first_sol_node;
        R += b * details[i].root_rounds;
        H19 += b * details[i].phase_shares[19];
        // One run with another status is enough to clear this flag, whereas one run with symmetry
        // is enough to set the other.
        if (results[i].status != KSM_INFEASIBLE) all_infeasible = false;
        if (details[i].symmetry != 0) symmetry = true;
    }
    // This pointer stays valid to the end because nothing below adds entries; the calls only
    // change entries in place.
    TunableEntry *e = list->entries;
    const int count = list->count;
    auto values = [&](const char *name, int k, const double *v, const double *w) {
        return tune_list_set_values_by_name(env, list, name, k, v, w);
    };
    // Three cases: with symmetry seen, -1 and 2 are tried with equal chance; without it but with
    // H19 above 1, only 0 is tried; otherwise Symmetry drops out of the draw.
    if (symmetry) {
        const double v[2] = {-1, 2};
        KSM_TRY(values("Symmetry", 2, v, nullptr));
        tune_list_set_weight(e, count, "Symmetry", 110);
    } else if (H19 > 1) {
        const double v[1] = {0};
        KSM_TRY(values("Symmetry", 1, v, nullptr));
        tune_list_set_weight(e, count, "Symmetry", 110);
    } else {
        tune_list_set_weight(e, count, "Symmetry", 0);
    }
    // Parameters with weight 0 keep their value sets and could be weighted again later.
    if (F < 300) {
        tune_list_set_weight(e, count, "MinRelNodes", 0);
        tune_list_set_weight(e, count, "PumpPasses", 0);
        tune_list_set_weight(e, count, "ZeroObjNodes", 0);
    }
    // Fewer than 10 nodes on average raises Method from 60 to 300 and NormAdjust from 30 to 100.
    // CutPasses keeps its built-in values, but 1 now has half the chance instead of a fifth.
    if (N < 10) {
        tune_list_set_weight(e, count, "Method", 300);
        tune_list_set_weight(e, count, "NormAdjust", 100);
        const double v[5] = {-1, 1, 3, 5, 10};
        const double w[5] = {0.2, 0.5, 0.1, 0.1, 0.1};
        KSM_TRY(values("CutPasses", 5, v, w));
    }
    // The table weight of 100 stays for averages above 2 and up to 20: an R of 2.5 changes
    // nothing, while 2 or 21 doubles it.
    if (R <= 2 || R > 20) tune_list_set_weight(e, count, "MIPFocus", 200);
    // When every run was infeasible, Heuristics and RINS keep a good chance of being drawn, but 0
    // is the only value they can take. This comes after the tests above, so its settings win.
    if (all_infeasible) {
        tune_list_set_weight(e, count, "MinRelNodes", 0);
        tune_list_set_weight(e, count, "PumpPasses", 0);
        tune_list_set_weight(e, count, "ZeroObjNodes", 0);
        tune_list_set_weight(e, count, "NoRelTreeHeur", 0);
        const double zero[1] = {0};
        KSM_TRY(values("Heuristics", 1, zero, nullptr));
        tune_list_set_weight(e, count, "Heuristics", 100);
        KSM_TRY(values("RINS", 1, zero, nullptr));
        tune_list_set_weight(e, count, "RINS", 100);
    }
    // These weights replace the table values rather than scale them: Cuts goes from 80 to 200,
    // ScaleFlag from 50 to 300.
    if (numeric > 0) {
        tune_list_set_weight(e, count, "Cuts", 200);
        tune_list_set_weight(e, count, "Aggregate", 200);
        tune_list_set_weight(e, count, "AggFill", 200);
        tune_list_set_weight(e, count, "NumericFocus", 300);
        tune_list_set_weight(e, count, "ScaleFlag", 300);
        tune_list_set_weight(e, count, "IntegralityFocus", 100);
    }
    // The table weight is 0, so this is where the parameter enters the draw.
    tune_list_set_weight(e, count, "NoRelHeurTime", 80);
    // A mean run time of 100 gives the choices 0, 25, 50 and 90. Short runs make some coincide: a
    // T of 1 gives 0, 0, 1 and 1, so each of the two values has half the chance.
    const double v[4] = {0, std::round(0.25 * T), std::round(0.5 * T), std::round(0.9 * T)};
    KSM_TRY(values("NoRelHeurTime", 4, v, nullptr));
    // Needed because the weights have changed; without it tune_list_draw would go on using the old
    // probabilities.
    list_probabilities(list, c);
    return 0;
}

// Picks an entry by walking the running sum of the probabilities until it reaches a random number,
// then picks a value for that entry with a second one. The choice follows the weights only if at
// least one probability is positive.
void tune_list_draw(const TunableList *list, uint64_t *rng, int *entry, double *value) {
    const double r = random_double(rng);
    int k = list->count - 1;
    double sum = 0;
    for (int i = 0; i < list->count; i++) {
        sum += list->probabilities[i];
        // An r of exactly 0 stops at the first entry even if its probability is 0; the check after
        // the loop then moves the choice to one that can be drawn.
        if (r - sum <= 0) {
            k = i;
            break;
        }
    }
    // Rounding may leave r above the total: the last entry that can be
    // drawn takes it.
    if (k >= 0 && !(list->probabilities[k] > 0)) {
        for (int i = list->count - 1; i >= 0; i--)
            if (list->probabilities[i] > 0) {
                k = i;
                break;
            }
    }
    *entry = k;
    // Reached only with an empty list, where the starting k of count - 1 is -1.
    if (k < 0) {
        *value = 0;
        return;
    }
    const TunableEntry &e = list->entries[k];
    if (e.num_values == 0) {
        // Int parameters take a whole number from the range. Others are rounded down to
        // hundredths: with a range of 0 to 1, a random number of 0.537 gives 0.53.
        if (e.type == PARAM_TYPE_INT) {
            // The width of the range in 64 bits: a range of two billion and
            // more has no room in an int.
            const int64_t lo = int64_t(e.min);
            const int64_t hi = int64_t(e.max);
            // The 1 makes the upper end reachable: a range of -1 to 3 has 5 values, and a random 7
            // gives -1 + 7 % 5 = 1.
            const int64_t width = hi - lo + 1;
            *value = double(lo + int64_t(random_int(rng)) % width);
        } else {
            *value = std::floor((random_double(rng) * (e.max - e.min) + e.min) * 100) * 0.01;
        }
        return;
    }
    // For VarBranch, with values -1, 0, 1, 3 and weights 0.2, 0.2, 0.4, 0.2, an r2 of 0.5 passes
    // the sums 0.2 and 0.4 and stops at 0.8, giving 1. The last value is set beforehand in case
    // rounding keeps the total below r2.
    const double r2 = random_double(rng);
    double acc = 0;
    *value = e.values[e.num_values - 1];
    for (int i = 0; i < e.num_values; i++) {
        acc += e.value_weights[i];
        if (r2 - acc <= 0) {
            *value = e.values[i];
            break;
        }
    }
}

// Prints the static public table and needs no environment, so the ranges and defaults shown are
// those of the rows, not the ones tune_list_add_entry narrows to the parameter table.
extern "C" KSM_API int KSMtuneparamsPrint(void) {
    // Indexed by class code + 1, so code -1 is the first label and code 6 the last: Cuts, with
    // code 4, prints as MILP*. A new class code needs a label here, or the lookup runs past the
    // array.
    static const char *const LABELS[] = {"LP",    "LOCALNLP", "LP*",   "QP*",
                                         "QCP*",  "MILP*",    "MIQP*", "MIQCP"};
    printf("Model type order\n");
    printf("\tLP, QP, QCP, MILP, MIQP, MIQCP\n");
    printf("\n");
    printf("%-30s %-5s %5s %8s %8s %8s\n", "Name", "Model", "Typ", "Min", "Max", "Default");
    for (const TunableRow &row : PUBLIC_ROWS) {
        printf("%-30s %-5s %5s %8g %8g %8g\n", row.name, LABELS[row.class_code + 1],
               row.type == 1 ? "Int" : "Dbl", row.min, row.max, row.def);
    }
    // Pushes the table out at once instead of leaving it in the stdout buffer.
    fflush(stdout);
    return 0;
}

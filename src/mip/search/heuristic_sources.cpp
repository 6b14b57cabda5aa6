// The table of the search's solution sources (heuristic_sources.h).
#include "mip/search/heuristic_sources.h"

#include "mip/search/mip_codes.h"

namespace {

// The families with a main Timer of their own: RINS in its first two modes,
// agreement fixing, RINS around a perturbed point, pool-average fixing, the
// improvement heuristic and the LP-point fixing at the root, at the root's
// last call and at deep nodes; every other source resumes under the
// no-incumbent heuristics' Timer.
constexpr HeuristicSourceRow kSources[] = {
    {SOL_SRC_LP, "lp", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_SUBMODEL, "submodel", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_MIP_START_RETRY, "mip start retry", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_BLIND_FIXING, "blind fixing", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_LEVEL_REPAIR, "level repair", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_ROUND_REPAIR, "round repair", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_LP_ROUND_FIX, "lp round fix", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_CONTINUOUS_FIX, "continuous fix", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_ROW_FIXING, "row fixing", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_BIN_LOCAL_SEARCH, "bin local search", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_LP_INTEGRAL_FIX, "lp integral fix", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_LOWER_BOUND_FIXING, "lower bound fixing", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_ESTIMATE_FIX, "estimate fix", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_SHIFT_REPAIR, "shift repair", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_GREEDY_FIXING, "greedy fixing", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_HINT_FIXING, "hint fixing", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_RINS_DIVE, "rins dive", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_FIX_DIVE_SWITCHING, "fix dive switching", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_FIX_DIVE_REDCOST, "fix dive redcost", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_FIX_DIVE_INTEGRAL, "fix dive integral", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_HAILMARY, "hailmary", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_RINS, "rins", MIP_TIMER_RINS},
    {SOL_SRC_AGREEMENT_FIX, "agreement fix", MIP_TIMER_AGREEMENT_FIX},
    {SOL_SRC_RINS_PERTURBED, "rins perturbed", MIP_TIMER_RINS_PERTURBED},
    {SOL_SRC_POOL_AVERAGE_FIX, "pool average fix", MIP_TIMER_POOL_AVERAGE_FIX},
    {SOL_SRC_NOREL, "norel", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_PUMP, "pump", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_ZERO_OBJ, "zero obj", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_ROOT_BOUND_SUBMIP, "root bound submip", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_MINREL, "minrel", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_COMPONENTS, "components", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_FIXED_CHARGE, "fixed charge", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_INT2BIN, "int2bin", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_RELAXOBJ, "relaxobj", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_LP_RANGE_FIX, "lp range fix", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_LURKING_BOUND, "lurking bound", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_IMPROVEMENT, "improvement", MIP_TIMER_IMPROVEMENT},
    {SOL_SRC_CARD_TWO_OPT, "card two opt", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_LOCAL_REPAIR, "local repair", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_RELAX_AND_FIX, "relax and fix", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_SUBMIP_HEUR, "submip heur", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_SET_PARTITION, "set partition", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_QUBO_TABU, "qubo tabu", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_LP_POINT_ROOT, "lp point root", MIP_TIMER_LP_POINT_FIXING},
    {SOL_SRC_LP_POINT_FINAL, "lp point final", MIP_TIMER_LP_POINT_FIXING},
    {SOL_SRC_LP_POINT_INTEGRAL, "lp point integral", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_LP_POINT_DEEP, "lp point deep", MIP_TIMER_LP_POINT_FIXING},
    {SOL_SRC_NONLINEAR_COVER, "nonlinear cover", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_QUBO_RANK2, "qubo rank2", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_PARTITION, "partition", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_DEGEN_MOVES, "degen moves", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_UNIFORM_BINARY_FIX, "uniform binary fix", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_NOREL_TREE, "norel tree", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_PDHGMIP, "pdhgmip", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_NL_RESTRICTION, "nl restriction", MIP_TIMER_NO_INCUMBENT_HEUR},
    {SOL_SRC_FEAS_JUMP, "feas jump", MIP_TIMER_NO_INCUMBENT_HEUR},
};

// The count follows from the array itself, so a row added to or removed from the table needs no
// second edit. The division works because kSources is still an array here; on a pointer to its
// first row it would give a wrong number. With the 56 rows above, and 24 bytes a row where
// pointers take 8 bytes, it is 1344 / 24 = 56.
constexpr int32_t kSourceCount = int32_t(sizeof(kSources) / sizeof(kSources[0]));

}  // namespace

// Hands out the table itself, not a copy: the rows are constant and live as long as the program,
// so a caller may keep the pointer and must not free it. count is written without a test and must
// not be null. It is a number of rows, not a bound on the ids, so a loop should read each row's
// source field and not take the position for the id.
const HeuristicSourceRow *mip_heuristic_sources(int32_t *count) {
    *count = kSourceCount;
    return kSources;
}

// Finds a row by comparing ids, never by using the id as an index, so gaps between ids or a row
// moved within the table do no harm. The result points into the same constant table that
// mip_heuristic_sources returns.
const HeuristicSourceRow *mip_heuristic_source(int32_t source) {
    // The flag bits go before the comparison because the rows hold bare ids: an id with a flag set
    // would otherwise match nothing. Only the argument is masked, so an id in the table must not
    // use a bit of SOL_SRC_FLAG_MASK, or its row could not be found.
    const int32_t id = source & ~SOL_SRC_FLAG_MASK;
    // The scan stops at the first match, after at most 56 comparisons. Ids must therefore be
    // unique: a second row with the same id would never be returned, and its family_timer would
    // have no effect here.
    for (const HeuristicSourceRow &row : kSources)
        if (row.source == id) return &row;
    // A source id added without a row in the table ends up here at run time, as nothing checks for
    // it at compile time. Callers have to test for null before they read name or family_timer.
    return nullptr;
}

// The ids shared by the whole MIP search: the sources a solution comes
// from, the internal status that reruns a search in its improvement phase,
// the slots of the search's Timers and of its statistics array.  Node
// states belong to the nodes (mip/branching/mip_node.h).
#pragma once

#include <cstdint>

#include "mip/search/mip_timers.h"

// Status that makes the optimize driver rerun the search in its
// improvement phase; never reported to the user.
constexpr int MIP_IMPROVE_START = -9234;

// Where a candidate solution comes from.  The id also selects the
// heuristic Timer (MIP_TIMER_HEURISTIC_BASE + id) and the heuristic's
// statistics; the flag bits above the base id say how the point got
// there, and code that compares ids clears them first (SOL_SRC_FLAG_MASK).
enum MipSolutionSource : int32_t {
    SOL_SRC_LP = 0,  // the node's own relaxation solution
    SOL_SRC_SUBMODEL = 1,
    SOL_SRC_MIP_START_RETRY = 4,
    SOL_SRC_BLIND_FIXING = 5,
    SOL_SRC_LEVEL_REPAIR = 6,  // the relaxation repair toward a level
    SOL_SRC_ROUND_REPAIR = 7,  // rounding the relaxation point and repairing it
    SOL_SRC_LP_ROUND_FIX = 8,
    SOL_SRC_CONTINUOUS_FIX = 9,
    SOL_SRC_ROW_FIXING = 10,
    SOL_SRC_BIN_LOCAL_SEARCH = 11,
    SOL_SRC_LP_INTEGRAL_FIX = 12,
    SOL_SRC_LOWER_BOUND_FIXING = 13,
    SOL_SRC_ESTIMATE_FIX = 14,
    SOL_SRC_SHIFT_REPAIR = 15,
    SOL_SRC_GREEDY_FIXING = 16,
    SOL_SRC_HINT_FIXING = 17,
    SOL_SRC_RINS_DIVE = 18,
    SOL_SRC_FIX_DIVE_SWITCHING = 19,
    SOL_SRC_FIX_DIVE_REDCOST = 20,
    SOL_SRC_FIX_DIVE_INTEGRAL = 21,
    SOL_SRC_HAILMARY = 22,
    SOL_SRC_RINS = 23,
    SOL_SRC_AGREEMENT_FIX = 24,
    SOL_SRC_RINS_PERTURBED = 25,  // RINS around a perturbed point
    SOL_SRC_POOL_AVERAGE_FIX = 26,
    SOL_SRC_NOREL = 27,  // 56 at the tree level
    SOL_SRC_PUMP = 28,
    SOL_SRC_ZERO_OBJ = 29,
    SOL_SRC_ROOT_BOUND_SUBMIP = 30,
    SOL_SRC_MINREL = 31,
    SOL_SRC_COMPONENTS = 32,
    SOL_SRC_FIXED_CHARGE = 33,
    SOL_SRC_INT2BIN = 34,
    SOL_SRC_RELAXOBJ = 36,
    SOL_SRC_LP_RANGE_FIX = 37,
    SOL_SRC_LURKING_BOUND = 38,
    SOL_SRC_IMPROVEMENT = 39,  // the improvement heuristic of several orderings
    SOL_SRC_SCENARIO_SUBMODEL = 40,  // the sub-model of one scenario
    SOL_SRC_CARD_TWO_OPT = 41,
    SOL_SRC_LOCAL_REPAIR = 42,
    SOL_SRC_RELAX_AND_FIX = 43,
    SOL_SRC_SUBMIP_HEUR = 44,
    SOL_SRC_SET_PARTITION = 45,
    SOL_SRC_QUBO_TABU = 46,
    // The LP-point fixing heuristic: its first run at the root, the run at
    // the root's last call, and those at integral and at deep nodes.
    SOL_SRC_LP_POINT_ROOT = 47,
    SOL_SRC_LP_POINT_FINAL = 48,
    SOL_SRC_LP_POINT_INTEGRAL = 49,
    SOL_SRC_LP_POINT_DEEP = 50,
    SOL_SRC_NONLINEAR_COVER = 51,
    SOL_SRC_QUBO_RANK2 = 52,
    SOL_SRC_PARTITION = 53,
    SOL_SRC_DEGEN_MOVES = 54,
    SOL_SRC_UNIFORM_BINARY_FIX = 55,
    SOL_SRC_PDHGMIP = 57,
    SOL_SRC_NL_RESTRICTION = 58,
    SOL_SRC_FEAS_JUMP = 59,
    // Flag bits.
    SOL_SRC_LOCAL_SEARCH_FLAG = 0x400,  // improved by the local search
    SOL_SRC_FROM_HELPER = 0x800,        // taken from a helper search
    SOL_SRC_SCENARIO_MOVED = 0x1000,    // moved to another scenario
    SOL_SRC_AROUND_SOLUTION = 0x2000,   // found by the sub-MIP around a given solution
};
constexpr int32_t SOL_SRC_FLAG_MASK = 0x3c00;
constexpr int32_t SOL_SRC_NOREL_TREE = 56;

// Timer slots of a search (MipSearchTimerGroup), numbered over the four
// groups: phase Timers 0..22, activity Timers 23..40, heuristic Timers
// 41..101 (one per solution source) and cut Timers 102..139 (one per cut
// type).
enum MipTimerSlot : int32_t {
    MIP_TIMER_NODE_LP = 0,
    // The pushes of a degenerate node LP point to bounds and the dual
    // degenerate moves after a node LP.
    MIP_TIMER_DEGENERATE_PUSH = 1,
    MIP_TIMER_CUT_LOOP = 3,
    MIP_TIMER_NO_INCUMBENT_HEUR = 4,  // heuristics, also those run in place of the root
    // The families of sub-MIP heuristics, each also under its heuristic Timer.
    MIP_TIMER_RINS = 5,
    MIP_TIMER_AGREEMENT_FIX = 6,
    MIP_TIMER_RINS_PERTURBED = 7,
    MIP_TIMER_POOL_AVERAGE_FIX = 8,
    MIP_TIMER_IMPROVEMENT = 9,
    MIP_TIMER_LP_POINT_FIXING = 10,
    MIP_TIMER_SCENARIO_SUBMODELS = 11,  // the sub-models of single scenarios
    MIP_TIMER_BRANCHING = 12,         // branching at the root and at nodes
    MIP_TIMER_ROOT_PROBING = 13,
    MIP_TIMER_RC_FIXING = 14,         // reduced-cost fixing at nodes
    MIP_TIMER_PROOF_PUSH = 15,        // infeasibility proofs pushed to a node's bounds
    MIP_TIMER_NODE_PROPAGATION = 16,
    MIP_TIMER_NODE_PROBING = 17,      // probing at nodes, symmetric probing
    MIP_TIMER_PRESOLVE = 18,          // the presolve that produced the search's model
    MIP_TIMER_SYMMETRY = 19,          // symmetry detection and orbital fixing
    MIP_TIMER_CREATE = 20,            // the creation of the search
    MIP_TIMER_DRIEBEEK = 21,          // the root's Driebeek penalties
    MIP_TIMER_HELPER_PARENT = 22,     // the parent's work when a helper search made the model
    MIP_TIMER_IDLE = MIP_PHASE_TIMERS,  // 23: idle work of workers in deterministic phases
    MIP_TIMER_CLAIMED_WORKERS = MIP_PHASE_TIMERS + 1,  // 24: idle slots claimed before a restart
    // The work of the infeasibility proofs overall, the part of it inside
    // node propagation and the part inside symmetric probing, which set
    // the search's proof level; the learned rows run under the first.
    MIP_TIMER_INFPROOF = 25,
    MIP_TIMER_INFPROOF_PROPAGATION = 26,
    MIP_TIMER_INFPROOF_PROBING = 27,
    MIP_TIMER_DUAL_DEGENERATE_MOVES = 28,  // the root's dual degenerate moves
    // The steps of adding a cut: its derivation, propagation, lifting,
    // sparsification and the duplicate test.
    MIP_TIMER_CUT_DERIVE = 29,
    MIP_TIMER_CUT_PROPAGATE = 30,
    MIP_TIMER_CUT_LIFT = 31,
    MIP_TIMER_CUT_SPARSIFY = 32,
    MIP_TIMER_CUT_DUPLICATES = 33,
    MIP_TIMER_LP_BOUND_TIGHTENING = 34,  // the root's LP-based bound tightening
    MIP_TIMER_NOREL = MIP_PHASE_TIMERS + 16,  // 39: the NoRel heuristic's runs
    MIP_TIMER_HEURISTIC_BASE = MIP_PHASE_TIMERS + MIP_ACTIVITY_TIMERS,  // 41
    MIP_TIMER_CUT_BASE = MIP_TIMER_HEURISTIC_BASE + MIP_HEURISTIC_TIMERS,  // 102
};
static_assert(MIP_TIMER_CUT_BASE + MIP_CUT_TYPE_SLOTS == MIP_TIMER_COUNT,
              "the cut Timers close the numbering");

// Slots of the search's statistics array.  0 and 1 merge as minima, 2 to
// 5 as maxima, the rest as sums.
enum MipStatSlot : int32_t {
    MIP_STAT_PRIMAL_RESIDUAL_MAX = 2,  // largest sampled primal residual
    MIP_STAT_DUAL_RESIDUAL_MAX = 3,    // largest sampled dual residual
    MIP_STAT_FIRST_SUM = 6,            // the first slot merged as a sum
    MIP_STAT_PROPAGATION_INFEASIBLE = 6,  // node propagations that proved a node infeasible
    MIP_STAT_PROPAGATIONS = 7,
    MIP_STAT_SYMMETRIC_PROBE_FOUND = 8,
    MIP_STAT_SYMMETRIC_PROBES = 9,
    MIP_STAT_PROOF_FOUND = 10,  // infeasibility proofs that succeeded
    MIP_STAT_PROOFS = 11,       // proofs tried
    // First-round LPs of the fix-and-dive heuristic that stopped
    // interrupted or at their work limit.
    MIP_STAT_FIX_DIVE_LIMITED = 21,
    // Scenarios whose sub-model finished them (its bound reached the
    // scenario's incumbent, or met the gap).
    MIP_STAT_SCENARIOS_BY_SUBMODEL = 18,
    // State of the LP-point fixing heuristic: 0 before its first run,
    // 2e9 or more switches its automatic runs off.
    MIP_STAT_LP_POINT_FIXING_STATE = 23,
    MIP_STAT_FIXING_NODES = 26,      // nodes the fixing statistics examined
    MIP_STAT_FIXING_ONE_NODES = 27,  // of those, nodes where fixings to one dominate
    MIP_STAT_BOUND_IMPROVED = 28,    // retired nodes whose bound improved on the parent's
    MIP_STAT_BOUND_KEPT = 29,        // and those whose bound did not
    MIP_STAT_RESIDUAL_FIRST = 30,    // residual sampling sums and counts, 30..40
    MIP_STAT_RESIDUAL_ACCUMULATOR = 30,      // the fraction of a sample owed to the next solve
    MIP_STAT_PRIMAL_RESIDUAL_SUM = 31,
    MIP_STAT_PRIMAL_RESIDUAL_CLASSES = 32,   // four slots: good, OK, bad, other
    MIP_STAT_DUAL_RESIDUAL_SUM = 36,
    MIP_STAT_DUAL_RESIDUAL_CLASSES = 37,     // four slots
    MIP_STAT_RESIDUAL_LAST = 40,
    // Calls of the cut loop's separators per cut type (41..78), then of
    // those the calls that found a cut (79..116).
    MIP_STAT_CUT_CALLS = MIP_STAT_RESIDUAL_LAST + 1,
    MIP_STAT_CUT_SUCCESSES = MIP_STAT_CUT_CALLS + MIP_CUT_TYPE_SLOTS,
    // Heuristic calls and calls that found a solution, per solution-source
    // id (117..177 and 178..238), then the calls and successes of the
    // improvement heuristic's six ordering modes (239..244, 245..250).
    MIP_STAT_HEUR_CALLS = 117,
    MIP_STAT_HEUR_SUCCESSES = 178,
    MIP_STAT_ARM_CALLS = 239,
    MIP_STAT_ARM_SUCCESSES = 245,
    MIP_STAT_ADAPTIVE_FIRST = 251,   // adaptive node-solve counts, iterations and work, 251..259
    MIP_STAT_ADAPTIVE_COUNT = 251,       // three slots each
    MIP_STAT_ADAPTIVE_ITERATIONS = 254,
    MIP_STAT_ADAPTIVE_WORK = 257,
    MIP_STAT_ADAPTIVE_LAST = 259,
    MIP_STAT_DEGENERATE_MOVES = 262,  // degenerate-move runs
};

// The heuristic Timer slot and the two statistics slots of a solution
// source (flag bits cleared by the caller).
constexpr int32_t mip_timer_of_source(int32_t source) { return MIP_TIMER_HEURISTIC_BASE + source; }
constexpr int32_t mip_stat_heur_calls(int32_t source) { return MIP_STAT_HEUR_CALLS + source; }
constexpr int32_t mip_stat_heur_successes(int32_t source) {
    return MIP_STAT_HEUR_SUCCESSES + source;
}

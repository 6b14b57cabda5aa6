// The component decomposition of a MIP search: after the root, a model
// that falls apart into pieces sharing no constraint under the search
// domain's bounds is solved piece by piece (small pieces gathered into
// groups), each group as a sub-MIP of its own; the groups' solutions are
// combined into points of the whole search, which enter through its
// candidate check, and their bounds add up to a bound of the search.
//
// Disconnected: -1 automatic, 0 off, 1 one pass over the groups with
// SubMIPNodes nodes each, 2 that pass (with an incumbent) and then rounds
// of growing node allowances until every group is finished.  SubMIPNodes
// 0 turns the decomposition off.  Groups solved to optimality are fixed in
// the search domain when a stage ends.  Rounds stopped by a limit with two
// or more groups open are kept on the search (parts.components) and the
// next call goes on with them; while sub-MIPs run, parts.components_active
// is set and the host's callback and the node log see the combined
// figures (component_progress.h).
#pragma once

#include <cstdint>

struct ComponentRecord;
struct CombinedSolution;
struct Env;
struct MipSearch;
struct WorkCounter;

// Runs the decomposition once on a search after its root processing.  It
// sets the root search's status when a group proves that nothing better
// than the incumbent exists (2), that nothing under the Cutoff exists (6)
// or that the model is infeasible (3, only when no cutoff took part), on
// numerical trouble (12) or the memory limit (17), and when the groups'
// bounds close the gap.  0 or the first error.
int solve_components(MipSearch *search, WorkCounter *work);

// Frees what the decomposition keeps on the search between calls;
// nothing when it keeps nothing.
void components_discard_stored(MipSearch *search);

// Whether a complete combined point of objective x is submitted after a
// group's run, with best the search's best pool objective and bound its
// objective bound: always without a pool solution or once more than 10
// units of work were charged since the last submission; sooner only when x
// meets the gap test against the bound or closes much of the gap.
int components_submit_wanted(const Env *env, double best, double bound, double x,
                             double last_submit_work, const WorkCounter *work);

// The status the root search takes when a group's sub-model is infeasible
// under the search domain's bounds: 2 with an incumbent (the domain holds
// cutoff fixings, so no better point exists), 6 under a cutoff without a
// solution, 3 when no cutoff took part.
int32_t components_infeasible_status(const MipSearch *search);

// The fixing rules of the fix-and-dive heuristic.
//
// Each rule reads the node's LP point, picks candidate columns (or row
// sides), orders them by a key, largest first, and fixes columns on a
// private NodeDomain until the domain's fixed-column count reaches the
// round's target, the domain becomes infeasible, or its propagation stops
// at its work limit.  No rule solves an LP.  Every key compared between
// candidates carries tie-breaking noise random_double x 1e-8 from the
// caller's random state, so that equal keys are ordered alike for equal
// states.
//
// Every rule returns 0 or 10001 (a candidate list could not be made) and
// does nothing when the fixed count already meets the target; an
// infeasible domain or one stopped at its limit is no error: the caller
// tests the domain.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct MipSearch;
struct NodeDomain;
struct WorkCounter;

// What every rule reads.  slack, rc and duals may be null (the rules that
// need them do not run); x must be given.
struct DiveRuleInput {
    MipSearch *search = nullptr;
    NodeDomain *domain = nullptr;
    const double *x = nullptr;      // LP values per column
    const double *slack = nullptr;  // LP row slacks (rhs - activity)
    const double *rc = nullptr;     // reduced costs per column
    const double *duals = nullptr;  // row duals
    uint64_t *rng = nullptr;        // tie-breaking noise
    int32_t target = 0;             // the fixed-column count to reach
};

// Directions of fix_in_order.
constexpr int32_t DIVE_ROUND_NEAREST = 0;
constexpr int32_t DIVE_ROUND_UP = 1;
constexpr int32_t DIVE_ROUND_DOWN = -1;
constexpr int32_t DIVE_AT_LOWER = -2;
constexpr int32_t DIVE_AT_UPPER = 2;

// Commits the domain's trail and changes one bound of column ('<' lowers
// the upper bound to value, '>' raises the lower bound); when that proves
// infeasibility and alternative is not 1e101, undoes it and changes the
// opposite bound to alternative instead.  Commits again.  Returns the last
// change's infeasibility (1 infeasible); a domain infeasible on entry is
// left as it is, with 1.
int domain_fix_or_flip(NodeDomain *domain, int32_t column, char sense, double value,
                       double alternative, WorkCounter *work);

// Fixes columns[0 .. count) in order (fixed ones skipped) until the
// domain's fixed count reaches target: direction 0 (or no directions)
// rounds x to the nearest integer, 1 up, -1 down, -2 fixes at the lower
// bound, 2 at the upper bound; a fixing that proves infeasibility is
// flipped to the neighbouring value (domain_fix_or_flip).  Stops at an
// infeasible result, at the domain's limit, or when the search status
// (checked before every 100th candidate) says stop.  *infeasible is 1
// when the last fixing failed both ways.
void fix_in_order(MipSearch *search, NodeDomain *domain, int32_t count, const int32_t *columns,
                  const int32_t *directions, int32_t target, const double *x,
                  int32_t *infeasible, WorkCounter *work);

// Row sides: side r is the upper side of row r, r + NumConstrs its lower
// side; keys max(|dual|, 1e-6) plus noise (noise alone without duals),
// sides ordered by key, largest first.
struct DiveRowSides {
    EnvArray<int32_t> sides;
    EnvArray<double> keys;
    int32_t count = 0;
};

// How a collection of row sides runs, for the heuristics that share it.
// Keys: 0 without duals, else max(|dual|, 1e-6), a row at or beyond
// dual_count counting |dual| 0; each key gets rng's noise (none when rng
// is null).  With status_spacing s > 0 the search status is checked before
// rows 0, s, 2 s, ...; a stop sets *stopped and ends the collection with
// the sides found so far, unsorted.  Work: nz_charge x NumNZs once, and
// with row_charge 2 x its length + 4 for every row that passes the tests
// on its activities.
struct RowSideScan {
    const double *duals = nullptr;
    int32_t dual_count = 0;
    uint64_t *rng = nullptr;
    int32_t status_spacing = 0;
    int32_t *stopped = nullptr;
    double nz_charge = 0.0;
    int32_t row_charge = 0;
};

// The sides that the domain's bounds can still violate and that one unit
// move of any unfixed column of the row can end: no infinite contribution
// to either activity, the side's excess w above 1e-5 while its opposite
// activity stays below 1e-6, and every unfixed column of the row an
// integer column with |coefficient| >= w - 1e-6.  0 or 10001 (the list
// then empty).
int collect_redundancy_sides(MipSearch *search, const NodeDomain *domain,
                             const RowSideScan *scan, DiveRowSides *out, WorkCounter *work);
// The sides of rows that x meets with equality (activity above rhs -
// 1e-6) and that pushing one unfixed column to a bound settles: no
// infinite contribution, minimum and maximum activity apart by more than
// 1e-6, the side's room u below -1e-6 and every unfixed column an integer
// column with |coefficient| + u >= -1e-6.  0 or 10001.
int collect_tight_sides(MipSearch *search, const NodeDomain *domain, const double *x,
                        const RowSideScan *scan, DiveRowSides *out, WorkCounter *work);

// The two collections as the dive's rules make them: duals over every
// row, noise from rng, no status checks, NumNZs (redundancy) and 2 x
// NumNZs (tight rows) charged.
int collect_redundancy_row_sides(MipSearch *search, const NodeDomain *domain,
                                 const double *duals, uint64_t *rng, DiveRowSides *out,
                                 WorkCounter *work);
int collect_tight_row_sides(MipSearch *search, const NodeDomain *domain, const double *x,
                            const double *duals, uint64_t *rng, DiveRowSides *out,
                            WorkCounter *work);

// The eight rules.
// Columns of tight switching rows (class bit 0x800), by the LP value of
// their switching literal: fixed at the upper bound for a plain literal,
// at the lower bound for a complemented one.  Runs only when the search
// counted switching rows, the model has quadratic parts and some column
// has a switching literal.
int dive_rule_switching_rows(const DiveRuleInput *in, WorkCounter *work);
// Fractional integer columns closer than distance to an integer, nearest
// first, rounded.
int dive_rule_near_integral(const DiveRuleInput *in, double distance, WorkCounter *work);
// One-unit moves on the redundancy row sides until each side can no
// longer be violated.
int dive_rule_row_redundancy(const DiveRuleInput *in, WorkCounter *work);
// Each SOS not yet satisfied by the bounds keeps a window (one member, two
// adjacent for type 2) around its largest LP member; the others get upper
// bound 0.
int dive_rule_sos(const DiveRuleInput *in, WorkCounter *work);
// Tight row sides settled by pushing the column nearest a bound to it.
int dive_rule_tight_rows(const DiveRuleInput *in, WorkCounter *work);
// Integer columns with |reduced cost| > 1e-6, largest first, rounded.
int dive_rule_reduced_cost(const DiveRuleInput *in, WorkCounter *work);
// Integral integer columns with |reduced cost| < 1e-6, by their number of
// matrix entries, rounded.
int dive_rule_zero_reduced_cost(const DiveRuleInput *in, WorkCounter *work);
// Integral integer columns by max(|reduced cost|, 1e-6), those with the
// smallest key then by |objective coefficient|, rounded.
int dive_rule_integral_columns(const DiveRuleInput *in, WorkCounter *work);

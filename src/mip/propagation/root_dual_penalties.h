// Two further uses of a fractional root LP: dual penalties of moving a
// column a small step off its LP value (bound changes and per-column
// objective rates), and a clique of binaries whose reduced costs forbid
// any two of them to leave their bounds in an improving solution.
#pragma once

#include <cstdint>

struct MipNode;
struct NodeRelaxation;
struct WorkCounter;

// For every continuous column, and every integer column whose search
// domain is wider than 1, whose root LP value v lies more than 1e-4 inside
// the domain: the penalties of moving it to v - 1e-5 and v + 1e-5 from
// one dual ratio test on its tableau row.  An infinite penalty bounds the
// column at once (an integer column to ceil(v - 1e-5 - IntFeasTol) or
// floor(v + 1e-5 + IntFeasTol), the proof's own step and the integrality
// tolerance as slack); a finite one is recorded as an objective rate.
// Only with an optimal LP whose factor has had no update.  counter (may
// be null) is set to 0 and counts the improved rate records.  0, 10001
// or the error of a called routine.
int root_dual_penalty_bounds(MipNode *root, NodeRelaxation *relaxation, int32_t *counter,
                             WorkCounter *work);

// With an incumbent and KEST_PAR_RCFIX on: the binaries at a bound of the
// root LP, sorted by |reduced cost| descending, of which every two
// reduced costs add up to more than the gap (incumbent minus root LP
// objective), as a clique of the literals that move each off its bound,
// extended by the literals that conflict through the rows with all of its
// members and stored (by the search's probe-clique separator row; as it
// is without one).  0 or 10001.
int root_reduced_cost_cliques(MipNode *root, WorkCounter *work);

// The prefix length of the reduced-cost clique: the first position p with
// magnitudes[p] + magnitudes[p + 1] <= gap gives p + 1, none gives count.
// magnitudes are sorted descending.
int32_t reduced_cost_clique_length(const double *magnitudes, int32_t count, double gap);

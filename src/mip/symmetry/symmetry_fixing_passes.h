// Root symmetry fixing over the rows: a row side that some member of an
// orbit must satisfy by itself raises the lower bound of one member, on
// private copies of the search domain's bounds, which go to the search
// domain once the passes end.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSymmetry;
struct SymmetryDetectRequest;
struct WorkCounter;

// The orbits of the part of the record's group that keeps a lower-bound
// vector: labels (one per column) receives for every column the smallest
// position in orbit_order of its orbit under the record's symmetries that
// map every column's lower bound onto its image's within 1e-10; a column
// no such symmetry moves keeps its own position.  orbit_first and
// orbit_order (the record's orbits of its whole group) are read only.
// *elements (may be null) receives the number of symmetries used; marks
// (may be null, one per generator) the power taken of each generator
// used, 0 for the others.  0 or 10001.
int symmetry_refine_orbits(Env *env, const MipSymmetry *symmetry, int32_t columns,
                           int32_t *labels, const double *lower, const int32_t *orbit_first,
                           const int32_t *orbit_order, int32_t *elements, int32_t *marks,
                           WorkCounter *work);

// The row passes of the root symmetry fixing, for the root node of a
// search that holds a symmetry record.  A side s a x <= s rhs of a row,
// with every column of an orbit o at the bound of least activity except
// that o's unfixed members take one common value, holds only when that
// value reaches t; averaging any solution over the part of the group that
// keeps the working bounds gives such a point, so some member of o
// reaches t in every solution, and by the symmetry the first member of
// the row may be taken for it.  That lower bound is raised on the working
// copies, propagated, and the orbits refined to the symmetries that keep
// the new lower bounds; after a pass that fixed something the symmetry is
// detected again on the working lower bounds and installed (detection:
// the caller's request, whose reduced budget is kept; may be null).
//
// Passes and budget come from KEST_PAR_SYMMFIXPASSES (negative: 20 passes
// and 0.1 of the search's recorded total work plus 1e8; 0: nothing).
// When something changed, the search's record is freed (the root then
// detects again) and the working bounds go to the search domain through
// queued changes and one propagation; the search's symmetry mode becomes
// -2 unless that propagation proves infeasibility.  A root proved
// infeasible is marked NODE_INFEASIBLE.  On an error nothing reaches the
// search domain, and a record the passes installed is freed.  0, 10001,
// or the error of the propagation, refinement or detection.
int symmetry_fixing_passes(MipNode *node, const SymmetryDetectRequest *detection,
                           WorkCounter *work);

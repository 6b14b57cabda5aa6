// Orbit bound propagation at the root of a MIP search: the group maps the
// feasible set onto itself, so a bound derived for one column from the
// global bounds holds for every column of its orbit.
#pragma once

struct MipSearch;
struct MipSymmetry;
struct WorkCounter;

// Gives every column of each orbit of symmetry the tightest global lower
// and upper bound of the orbit (an orbit whose bounds do not intersect is
// left alone) and shares the best conditional objective bound and the best
// objective rate of the orbit with its other columns; then propagates the
// search domain.  Global: only the root processing calls it, before node
// workers start.  0, 10001 before anything changed, or the status of the
// objective-bound fixings that new records make binding.
int symm_orbit_propagate_bounds(MipSearch *search, const MipSymmetry *symmetry,
                                WorkCounter *work);

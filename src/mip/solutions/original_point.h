// Points from another space offered to a MIP search: a point of the
// original (user's) model, or of the model one level up (the parent
// search's columns, or the model a root search was made from).
#pragma once

#include <cstdint>

struct MipSearch;
struct Model;
struct WorkCounter;

// Turns point into a checked candidate of search.  With original given
// the point has original's columns and its objective o is computed there
// (o is 1e100 without it); otherwise it has the columns one level up.
//
// The point is crushed into the search's columns (a point that cannot be
// represented goes no further) and fitted to the search domain's bounds
// (mip_clip_round_point).  A point within ten times the feasibility and
// integrality tolerances (lazy cuts included) goes on; one violated beyond
// 1e-6 or IntFeasTol is handed to the repair service, and dropped when
// that fails; any other is dropped.
//
// store_original set: the source takes the flag 0x2000; when the crushed
// point's objective differs from o by more than 1e-10 |o| + 1e-10 it is
// checked as a candidate of force 0 and the original point goes into the
// pool alone, otherwise the original point goes in with the crushed one
// (or alone) at objective o.  A point with a value at or beyond 1e30 in
// magnitude is never stored: only its fitted image is checked, as a
// candidate of force 0.  store_original 0: the crushed point is mapped
// back and compared with point; a difference above 1e-6 in some entry
// checks it with force 1 and the flag 0x2000, else with force 2 and the
// source as given.  report is passed to the candidate check as its
// scenario-step flag.
//
// While the search's pool has no incumbent, a crushed point that needed
// fewer than max(500, 0.05 C) changes and whose objective is below the
// near-feasible slot's replaces the slot's point (rank 0).
//
// *result (may be null) is 0, the candidate check's status, or 1 when the
// point went into the pool directly.  0 or the first error (10001 when out
// of memory).
int mip_check_original_point(Model *original, MipSearch *search, const double *point,
                             int store_original, int report, int32_t source, int32_t *result,
                             WorkCounter *work);

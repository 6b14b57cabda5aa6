// What the rest of a MIP search reads of its symmetry record besides the
// record itself: the orbits through which global bound changes are
// repeated, and the record as the MIP presolve sees it.
#pragma once

struct MipPresolveView;
struct MipSearch;

// Points the search's implication store at the orbits of the search's
// record (or at none without a record or without generators of kinds 1 to
// 3), so that a change valid in the whole tree is repeated on its orbit.
// Called whenever the record changes.
void mip_symmetry_share_orbits(MipSearch *search);
// Frees the search's record after withdrawing its orbits from the store.
void mip_symmetry_drop(MipSearch *search);
// Fills the symmetry fields of the presolve view from the search's
// record: its generator count, the orbit of each column and the record's
// generators (kinds, starts and column lists, which presolve may edit).
// Without a record the fields stay empty.
void mip_symmetry_presolve_view(MipSearch *search, MipPresolveView *view);

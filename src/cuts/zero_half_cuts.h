// The zero-half separator: {0, 1/2}-Chvatal-Gomory cuts from sums of
// model rows, negated equality rows and cuts of the LP whose integer forms
// have odd coefficients only on columns at a bound and an odd right-hand
// side.  The sums are found on the rows modulo 2 (integer_row_system.h).
// At the root, at level 2 or when cuts are wanted strongly, every
// surviving sum slacker than 1/2 is instead handed whole to the MIR and
// (over binaries, at the strongest setting) the lifted cover derivations
// (row_cut_services.h), which also use sums of one row or of even parity.
//
// Validity.  The integer rows and the rounding of a sum read the bounds in
// use at the node; a cut that read a bound the node has tightened, or that
// combines a cut valid only in a subtree, is filed local to the node.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

struct MipNode;
struct MipSearch;
struct WorkCounter;

// Separates at point (column values) with the search's zero-half level;
// best_lower and best_upper are the implication entries per column the
// cut loop prepared (may be null).  *found grows by the cuts added.  0,
// 10001 or the error of adding a cut.
int separate_zero_half_cuts(MipNode *node, MipSearch *search, const double *point,
                            const int32_t *best_lower, const int32_t *best_upper, int32_t level,
                            int32_t *found, WorkCounter *work);

// The exec of the separator row (CUT_ZERO_HALF): the cut round's node, search,
// point and implication entries with the round's level.  Outside the cut loop it does not
// run.
int zero_half_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                         PluginOutcome *outcome, WorkCounter *work);

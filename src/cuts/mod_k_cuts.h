// The mod-k separator: Chvatal-Gomory cuts with multipliers in
// {0, 1/k, .., (k-1)/k} for k = 3 or 5, found by elimination on the
// candidate rows modulo k (integer_row_system.h).  Root rounds only; a cut
// that read bounds the node has tightened is still filed local to it.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

struct MipNode;
struct MipSearch;
struct WorkCounter;

// pool_flag 1: of the LP's cuts only learned ones enter; 2 or more: every
// cut but Gomory cuts.  k one of 2, 3, 5, 7, 11, 13.  0, 10001 or the
// error of adding a cut.
int separate_mod_k_cuts(MipNode *node, MipSearch *search, const double *point,
                        const int32_t *best_lower, const int32_t *best_upper, int32_t pool_flag,
                        int32_t k, int32_t *found, WorkCounter *work);

// The exec of the separator row (CUT_MOD_K): the cut round's node, search,
// point and implication entries with the modulus of the round's variant.  Outside the cut loop it does not
// run.
int mod_k_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                         PluginOutcome *outcome, WorkCounter *work);
// The rows' test in the cut loop: asked while mod-k cuts are on and
// neither the zero half cuts nor a modulus before found a cut in this
// pass.
int mod_k_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask);

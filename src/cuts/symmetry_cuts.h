// Symmetry cuts: the images of the cuts in the LP under the generators of
// the search's symmetry group.  For a column permutation pi of the group
// the image sum a_j x_pi(j) (sense) b of a cut valid in the whole tree is
// valid as well; the images the point violates go to the node's deferred
// buffer with the type of the cut they come from.  A cut that holds only
// in a node's subtree has no valid image elsewhere and is never mapped.
#pragma once

#include <cstdint>

struct MipNode;
struct SeparatorCall;
struct SeparatorPlugin;
struct WorkCounter;
enum PluginOutcome : int32_t;

// Maps the active cuts through every involution-like generator and
// through the powers (up to 999) of every cyclic generator of the
// search's record, from a start that moves with the node; *found rises by
// the images added.  Nothing at a node whose symmetry handling was
// switched off.  The enumeration ends early, without error, once its
// work passes 1000 times the model's nonzeros plus 1e9.  0, 10001, or the
// error of adding a cut (the images added before stay).
int separate_symmetry_cuts(MipNode *node, const double *point, int32_t *found,
                           WorkCounter *work);

// The exec of the separator row (CUT_SYMMETRY): separate_symmetry_cuts
// at the round's node and point.
int symmetry_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                            PluginOutcome *outcome, WorkCounter *work);

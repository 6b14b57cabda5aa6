// Cuts from the search's implications: the implied-bound separator (a
// variable bound x >= slope * z + constant or x <= ... with z binary,
// strengthened by a clique of further implications on x) and the
// projected implied-bound separator (a row restricted to one value of a
// binary b, joined with the other value's bounds linearly through b).
#pragma once

#include <cstdint>

struct CliqueTable;
struct MipNode;
struct MipSearch;
struct ProbeRowCutCall;
struct SeparatorCall;
struct SeparatorPlugin;
struct WorkCounter;
enum PluginOutcome : int32_t;

// For every non-binary column and row slack and each side, the implication
// that bounds it tightest at point (columns, then row slacks) becomes a cut
// when point violates it by more than 0.001.  Cuts go to the node's
// deferred buffer; *found rises by their number.  0, 10001, or the code of
// add_cut_to_pool (the cuts added before it stay).
int separate_implied_bound_cuts(MipNode *node, MipSearch *search, const double *point,
                                int32_t *found, WorkCounter *work);

// For each unfixed binary column b among the candidates, the columns'
// bounds for b = 0 and b = 1 that its implications and cliques give, and a
// disjunctive cut from each row in which at least two columns have bounds
// depending on b.  Same codes as above.
int separate_proj_implied_cuts(MipNode *node, MipSearch *search, const double *point,
                               int32_t candidate_count, const int32_t *candidates,
                               int32_t *found, WorkCounter *work);

// The cut of one row of the call, multiplier (+1 or -1) times sum coefs *
// x <= rhs over len entries, given the bounds of every column with the
// binary at 0 (lower[0], upper[0]) and at 1 (lower[1], upper[1]):
// *out_len 0 when there is none, else the cut sum out_coefs * x <=
// *out_rhs, violated at the point x by more than 0.1.  out_cols and
// out_coefs have room for len + 1.
void proj_implied_cut_from_row(MipSearch *search, const ProbeRowCutCall *row);

// The exec of the probe-row separator (SEPARATOR_PROBE_ROW): derives the
// cut of the call's probe row with proj_implied_cut_from_row and
// reports PLUGIN_SEPARATED when there is one (the cut is left in the
// call's outputs for the prober to add).  Without a probe row it does not
// run.
int probe_row_cut_exec(SeparatorPlugin *self, const SeparatorCall *call, PluginOutcome *outcome,
                       WorkCounter *work);

// The conditional bounds of a projection on a binary: for its sides s = 0
// and 1, lower[s] and upper[s] over the columns; a changed column is
// marked in marks and listed in changed[0 .. *changed_count).
struct ProjConditionalBounds {
    double *lower[2] = {nullptr, nullptr};
    double *upper[2] = {nullptr, nullptr};
    uint8_t *marks = nullptr;
    int32_t *changed = nullptr;
    int32_t *changed_count = nullptr;
};

// The conditional bounds for b = s that the cliques of table holding the
// literal of b true at x_b = s give: members on other columns go to their
// value 0 in *bounds.  *violated is set to 1 (and the table left) when
// point violates a clique met.  ncols bounds the columns.
void proj_implied_clique_fixings(const CliqueTable *table, int32_t ncols, const double *point,
                                 ProjConditionalBounds *bounds, int32_t b, int32_t s,
                                 int32_t *violated);

// The exec of the two rows of the separator table (CUT_IMPLIED_BOUND and
// CUT_PROJ_IMPLIED_BOUND): unpacks the cut loop's CutRound and calls the
// separator of the row's class.  Outside the cut loop (no round) it does
// not run.
int implied_bound_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                                 PluginOutcome *outcome, WorkCounter *work);

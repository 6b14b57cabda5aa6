// GUB cover cuts: lifted cover cuts of a binary knapsack whose columns are
// grouped by the model's GUB rows (sums of binary literals at most 1), so
// that a cover takes at most one member per group and lifting goes group
// by group.
//
// A GUB row of the table may rest on columns the node bounds fix; a cut
// that uses such a group, or whose knapsack relaxation used node bounds,
// is local to the node's subtree below the root.
#pragma once

#include <cstdint>

#include "cuts/aggregation_cut_forms.h"
#include "cuts/cover_cuts.h"
#include "mip/search/plugin_tables.h"

struct CutRound;
struct Env;
struct GubTable;
struct Model;
struct WorkCounter;

// The workspaces of gub_cover_lift_knapsack for knapsacks of up to
// `capacity` entries over ncols columns and the table's GUBs.  The per-GUB
// counts and the dense coefficients are zero between calls.
struct GubCoverWork {
    Env *env = nullptr;
    int32_t capacity = 0;
    int32_t *gub_count = nullptr;   // per GUB
    int32_t *touched = nullptr;     // per GUB
    double *dense = nullptr;        // per column
    int32_t *group_start = nullptr; // capacity + 1
    int32_t *group_gub = nullptr;   // per group: its GUB id, -1 for a singleton
    int32_t *member_col = nullptr;
    int32_t *member_flag = nullptr;
    int32_t *group_order = nullptr;
    int32_t *chosen = nullptr;      // per group: its candidate, or its cover member
    double *score = nullptr;
    double *zbar = nullptr;
    double *prefix = nullptr;       // capacity + 1
    double *lift = nullptr;         // capacity + 1
    double *sort_scratch = nullptr;
    double *coef = nullptr;         // member coefficients, then the cut's
    double *weight = nullptr;       // member weights
    int32_t *cover = nullptr;       // cover members
};

int gub_cover_work_alloc(Env *env, int32_t ncols, int32_t gubs, GubCoverWork *w);
void gub_cover_work_free(GubCoverWork *w);

// The knapsack sum val[e] x[cols[e]] <= beta over k binary columns at the
// point x, with the least violation g of its cut and the capacity
// tolerance h.
struct GubKnapsack {
    int32_t k = 0;
    double beta = 0.0;
    const int32_t *cols = nullptr;
    const double *val = nullptr;
    const double *x = nullptr;
    double g = 0.0;
    double h = 0.0;
};

// The GUB cover cut of the knapsack from the table's GUB groups into *cut
// (count 0: none; its local flag is not written).  The GUB ids of the
// groups stay in w->group_gub[0 .. *group_count).  No error: every refusal
// is count 0.
void gub_cover_lift_knapsack(const GubTable *table, GubCoverWork *w, const GubKnapsack *knapsack,
                             RowCutOut *cut, int32_t *group_count, WorkCounter *work);

// Per GUB of the table, 1 when its row folded a column that the node
// bounds of ctx fix but the global bounds do not.  flags holds one slot
// per GUB.
void gub_local_flags(const GubTable *table, const CoverRelaxContext *ctx, const Model *model,
                     int32_t *flags);

// One aggregated row (source->n columns on source->ind, coefficients in
// the dense array source->dense, right-hand side source->b) in, one GUB
// cover cut out in *cut, its local flag set when it rests on node bounds
// (gub_local may be null: no GUB is local).  cw is the cover work of the
// relaxation (its position map and relaxed-row arrays), w the GUB
// workspace.  Nothing is added.
void gub_cover_cut_from_row(const CoverRelaxContext *ctx, const GubTable *table,
                            const int32_t *gub_local, CoverWork *cw, GubCoverWork *w,
                            const AggFormRow *source, RowCutOut *cut, double min_violation,
                            double tol, WorkCounter *work);

// The separator of one cut round over the mixed rows of the round's GUB
// table; no table, nothing to do.  Raises *round->found.  0, 10001 or the
// pool's error; a limit stops it quietly with 0.
int separate_gub_cover_cuts(const CutRound *round, WorkCounter *work);

int gub_cover_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                             PluginOutcome *outcome, WorkCounter *work);
// The row's test in the cut loop: asked while GUB cover cuts are on, with
// the loop's row marks made first (the separator marks the rows it used).
int gub_cover_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask);

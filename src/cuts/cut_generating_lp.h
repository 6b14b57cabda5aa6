// The cut-generating LP: start rows on which the aggregation gave up are
// combined by a small LP, named "cglp", whose variables are row
// multipliers.  Continuous columns strictly inside their bounds must
// cancel; the other inside columns may keep a coefficient at a price.  The
// LP is built once per call from a random sample of tight rows restricted
// to a few columns, solved once per start row with that row's multiplier
// fixed to 1, and every optimal combination goes to the aggregated-row cut
// generator as one equality row.  The LP is an internal model on its own
// copy of the environment: it writes no log, reaches no user callback and
// is not recorded.
#pragma once

#include <cstdint>

struct AggregationContext;
struct WorkCounter;

// candidates: store rows (already shuffled).  index_scratch holds N
// entries, dense_scratch N entries at 1e-200 (left so).  stats is the
// statistics block holding the build and cut counts (AGG_STAT_CGLP_*).
// *cut_count_out receives the cuts added.  0 or the first error of an
// allocation, the LP or the generator; early stops return 0.
int separate_cglp_cuts(AggregationContext *ctx, int32_t candidate_count, const int32_t *candidates,
                       int32_t *index_scratch, double *dense_scratch, int32_t second_substitution,
                       double *stats, int32_t *cut_count_out, WorkCounter *work);

// The hash of a row's tail for the LP's duplicate test: over the tail in
// order, h = 31 h + column, plus R where the coefficient's sign differs
// from the first one's (32-bit unsigned).
// owner is the AggregationContext; probe data are not read.
int32_t cglp_row_hash(void *owner, int32_t row, const void *probe);
// 0 when the two rows' tails hold the same columns with the same sign
// pattern (or its negation), else 1.  Magnitudes are not compared.
int32_t cglp_row_equal(void *owner, int32_t row_a, int32_t row_b, const void *probe);

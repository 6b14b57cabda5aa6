// The aggregator's stages after the substitution through equality rows:
// slack substitution through inequality rows, paired aggregation of
// four-entry equality rows and doubleton equality rows.  Not part of this
// build yet: each stage does nothing and reports success, so that the
// aggregator runs without them.
#include "presolve/aggregator.h"

int presolve_agg_slack_substitute(AggregateCall *call) {
    (void)call;
    return 0;
}

int presolve_agg_pair_rows(AggregateCall *call) {
    (void)call;
    return 0;
}

int presolve_agg_doubleton_rows(AggregateCall *call) {
    (void)call;
    return 0;
}

int presolve_agg_pair_compatible(AggregateCall *call, int32_t p, int32_t n) {
    (void)call;
    (void)p;
    (void)n;
    return 0;
}

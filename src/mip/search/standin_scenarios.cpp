// Scenarios before scenario selectors are branched on and solved scenarios
// are closed: every scenario of the search stays open.
#include "mip/search/mip_scenarios.h"

#include "mip/search/mip_search.h"

int32_t scenario_count_open(const MipSearch *search) {
    return search != nullptr ? search->scenarios.scenario_count : 0;
}

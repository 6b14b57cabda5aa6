// The service of the node relaxation that branching calls: lowering the
// relaxation's cutoff.
#pragma once

#include <cstdint>

struct NodeRelaxation;

// Lowers the relaxation's cutoff to value when value is smaller; nothing
// without a relaxation model.
void mip_lp_lower_cutoff(NodeRelaxation *relaxation, double value);

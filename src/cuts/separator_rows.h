// The separators' rows of the MIP search's separator table, one per cut
// class, which the install file hands to the search core.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

// The rows, and their number in *count.  Read-only static data.
const SeparatorPlugin *cut_separator_rows(int32_t *count);

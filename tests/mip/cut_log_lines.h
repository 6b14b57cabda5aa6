// The class lines of a run's "Cutting planes:" block.
#pragma once

#include <string>

// Whether a line starting with `prefix` follows the "Cutting planes:" line
// of the log (within the block's indented lines).
inline bool block_has(const std::string &log, const std::string &prefix) {
    const size_t at = log.find("Cutting planes:\n");
    if (at == std::string::npos) return false;
    size_t pos = log.find('\n', at) + 1;
    while (pos < log.size() && log.compare(pos, 2, "  ") == 0) {
        if (log.compare(pos, prefix.size(), prefix) == 0) return true;
        pos = log.find('\n', pos);
        if (pos == std::string::npos) break;
        pos++;
    }
    return false;
}

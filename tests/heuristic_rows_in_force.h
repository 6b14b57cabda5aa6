// Test-only heuristic rows for the searches a test makes: the library's
// separators and branching rules stay, the heuristic table is the test's
// (none: no heuristic runs anywhere in the search).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "mip/search/plugin_tables.h"

// The rows the library installed at load, taken before any test put
// others in force.
inline const MipPluginRows *library_plugin_rows() {
    static const MipPluginRows *library = mip_plugins_installed();
    return library;
}

// The library's row of a call point of the search core, or null.
inline const HeuristicPlugin *library_heuristic_row(uint32_t point) {
    const MipPluginRows *library = library_plugin_rows();
    for (int32_t i = 0; i < library->heuristic_count; i++)
        if ((library->heuristics[i].call_points & point) != 0) return &library->heuristics[i];
    return nullptr;
}

// A row asked at points, whatever the depth.
inline HeuristicPlugin test_heuristic_row(const char *name, uint32_t points,
                                          int (*exec)(HeuristicPlugin *, const HeuristicCall *,
                                                      PluginOutcome *, WorkCounter *)) {
    HeuristicPlugin row{};
    row.name = name;
    row.schedule = {0, 1, 0, -1};
    row.exec = exec;
    row.source = -1;
    row.call_points = points;
    row.charges_itself = 1;
    return row;
}

// Puts the rows in force for the searches made while it lives; the
// library's rows come back when it goes.
class HeuristicRowsInForce {
  public:
    explicit HeuristicRowsInForce(std::vector<HeuristicPlugin> rows = {})
        : library_(library_plugin_rows()), rows_(std::move(rows)) {
        installed_ = *library_;
        installed_.heuristics = rows_.empty() ? nullptr : rows_.data();
        installed_.heuristic_count = static_cast<int32_t>(rows_.size());
        mip_plugins_install(&installed_);
    }
    ~HeuristicRowsInForce() { mip_plugins_install(library_); }
    HeuristicRowsInForce(const HeuristicRowsInForce &) = delete;
    HeuristicRowsInForce &operator=(const HeuristicRowsInForce &) = delete;

  private:
    const MipPluginRows *library_;
    std::vector<HeuristicPlugin> rows_;
    MipPluginRows installed_{};
};

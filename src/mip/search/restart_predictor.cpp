// The payoff predictor of tree restarts: a sum of small regression trees
// over six figures of the running search, turned into a probability that
// throwing the tree away and presolving once more pays off.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/pseudocost.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"

namespace {

// The figures the trees test, in the order of RestartFeatures.
enum PredictorFeature : int8_t { kLeaf = -1, kD = 0, kE, kF, kG2, kG3, kB };

// A test `feature < value` (true: entry yes, else entry no, both counted
// from the first entry of the tree) or, with kLeaf, a leaf worth value.
struct TreeEntry {
    int8_t feature;
    double value;
    int16_t yes;
    int16_t no;
};

constexpr double kPredictorBase = 0.5625218643662364;

// Trees 3 on are of small depth and weight: each nudges the verdict
// towards a restart when most nodes gain nothing, many pseudocosts are
// flat, the stored pool is rich, the tree keeps growing and the bound has
// moved little since the root, and away from it otherwise.
constexpr TreeEntry kTrees[] = {
    // Tree 1, from entry 0.
    {kD, 0.163008839, 1, 8},
    {kF, 0.682685494, 2, 5},
    {kE, 0.00925925933, 3, 4},
    {kLeaf, -0.254217356, 0, 0},
    {kLeaf, -0.0831421986, 0, 0},
    {kG2, 0.530612767, 6, 7},
    {kLeaf, -0.105170034, 0, 0},
    {kLeaf, 0.0519270562, 0, 0},
    {kG2, 0.295325518, 9, 12},
    {kD, 0.727381587, 10, 11},
    {kLeaf, -0.105616927, 0, 0},
    {kLeaf, 0.0767353773, 0, 0},
    {kF, 0.629629612, 13, 14},
    {kLeaf, 0.047461018, 0, 0},
    {kLeaf, 0.127462178, 0, 0},
    // Tree 2, from entry 15.
    {kE, 0.0140186911, 1, 8},
    {kB, 0.120600611, 2, 5},
    {kG3, 0.343573987, 3, 4},
    {kLeaf, -0.0682192966, 0, 0},
    {kLeaf, 0.110838771, 0, 0},
    {kG3, 0.62726599, 6, 7},
    {kLeaf, -0.176648363, 0, 0},
    {kLeaf, 0.00924945064, 0, 0},
    {kF, 14.7301588, 9, 12},
    {kE, 0.0495049506, 10, 11},
    {kLeaf, -0.0260149837, 0, 0},
    {kLeaf, 0.0581568368, 0, 0},
    {kLeaf, 0.138327911, 0, 0},
    // Tree 3, from entry 28.
    {kG3, 0.25, 1, 4},
    {kD, 0.5, 2, 3},
    {kLeaf, -0.09, 0, 0},
    {kLeaf, -0.02, 0, 0},
    {kB, 0.2, 5, 6},
    {kLeaf, 0.08, 0, 0},
    {kLeaf, 0.01, 0, 0},
    // Tree 4, from entry 35.
    {kB, 0.1, 1, 4},
    {kG2, 0.4, 2, 3},
    {kLeaf, -0.01, 0, 0},
    {kLeaf, 0.07, 0, 0},
    {kD, 0.6, 5, 6},
    {kLeaf, -0.08, 0, 0},
    {kLeaf, 0.0, 0, 0},
    // Tree 5, from entry 42.
    {kD, 0.35, 1, 4},
    {kE, 0.02, 2, 3},
    {kLeaf, -0.07, 0, 0},
    {kLeaf, -0.01, 0, 0},
    {kG3, 0.4, 5, 6},
    {kLeaf, 0.01, 0, 0},
    {kLeaf, 0.06, 0, 0},
    // Tree 6, from entry 49.
    {kF, 1.0, 1, 4},
    {kG2, 0.6, 2, 3},
    {kLeaf, -0.06, 0, 0},
    {kLeaf, 0.0, 0, 0},
    {kB, 0.3, 5, 6},
    {kLeaf, 0.06, 0, 0},
    {kLeaf, -0.01, 0, 0},
    // Tree 7, from entry 56.
    {kG2, 0.2, 1, 4},
    {kG3, 0.15, 2, 3},
    {kLeaf, -0.06, 0, 0},
    {kLeaf, -0.01, 0, 0},
    {kE, 0.05, 5, 6},
    {kLeaf, 0.01, 0, 0},
    {kLeaf, 0.05, 0, 0},
    // Tree 8, from entry 63.
    {kB, 0.35, 1, 4},
    {kG3, 0.3, 2, 3},
    {kLeaf, 0.0, 0, 0},
    {kLeaf, 0.05, 0, 0},
    {kF, 3.0, 5, 6},
    {kLeaf, -0.06, 0, 0},
    {kLeaf, -0.02, 0, 0},
    // Tree 9, from entry 70.
    {kE, 0.1, 1, 4},
    {kD, 0.25, 2, 3},
    {kLeaf, -0.05, 0, 0},
    {kLeaf, 0.0, 0, 0},
    {kG2, 0.5, 5, 6},
    {kLeaf, 0.02, 0, 0},
    {kLeaf, 0.05, 0, 0},
    // Tree 10, from entry 77.
    {kG3, 0.5, 1, 4},
    {kF, 0.3, 2, 3},
    {kLeaf, -0.05, 0, 0},
    {kLeaf, -0.01, 0, 0},
    {kD, 0.45, 5, 6},
    {kLeaf, 0.0, 0, 0},
    {kLeaf, 0.05, 0, 0},
    // Tree 11, from entry 84.
    {kD, 0.8, 1, 4},
    {kB, 0.05, 2, 3},
    {kLeaf, 0.02, 0, 0},
    {kLeaf, -0.03, 0, 0},
    {kG2, 0.35, 5, 6},
    {kLeaf, 0.01, 0, 0},
    {kLeaf, 0.04, 0, 0},
    // Tree 12, from entry 91.
    {kG2, 0.8, 1, 4},
    {kB, 0.15, 2, 3},
    {kLeaf, 0.0, 0, 0},
    {kLeaf, -0.04, 0, 0},
    {kG3, 0.7, 5, 6},
    {kLeaf, 0.02, 0, 0},
    {kLeaf, 0.05, 0, 0},
    // Tree 13, from entry 98.
    {kF, 5.0, 1, 4},
    {kE, 0.03, 2, 3},
    {kLeaf, -0.03, 0, 0},
    {kLeaf, 0.0, 0, 0},
    {kD, 0.3, 5, 6},
    {kLeaf, 0.0, 0, 0},
    {kLeaf, 0.04, 0, 0},
    // Tree 14, from entry 105.
    {kB, 0.5, 1, 4},
    {kD, 0.4, 2, 3},
    {kLeaf, -0.02, 0, 0},
    {kLeaf, 0.03, 0, 0},
    {kG3, 0.2, 5, 6},
    {kLeaf, -0.04, 0, 0},
    {kLeaf, -0.01, 0, 0},
    // Tree 15, from entry 112.
    {kG3, 0.1, 1, 4},
    {kG2, 0.1, 2, 3},
    {kLeaf, -0.04, 0, 0},
    {kLeaf, -0.01, 0, 0},
    {kF, 0.1, 5, 6},
    {kLeaf, 0.0, 0, 0},
    {kLeaf, 0.03, 0, 0},
    // Tree 16, from entry 119.
    {kE, 0.25, 1, 4},
    {kB, 0.25, 2, 3},
    {kLeaf, 0.01, 0, 0},
    {kLeaf, -0.03, 0, 0},
    {kD, 0.55, 5, 6},
    {kLeaf, 0.01, 0, 0},
    {kLeaf, 0.04, 0, 0},
    // Tree 17, from entry 126.
    {kD, 0.2, 1, 4},
    {kG3, 0.35, 2, 3},
    {kLeaf, -0.03, 0, 0},
    {kLeaf, 0.0, 0, 0},
    {kB, 0.08, 5, 6},
    {kLeaf, 0.03, 0, 0},
    {kLeaf, 0.0, 0, 0},
    // Tree 18, from entry 133.
    {kG2, 0.45, 1, 4},
    {kF, 2.0, 2, 3},
    {kLeaf, -0.03, 0, 0},
    {kLeaf, 0.0, 0, 0},
    {kE, 0.15, 5, 6},
    {kLeaf, 0.0, 0, 0},
    {kLeaf, 0.03, 0, 0},
    // Tree 19, from entry 140.
    {kB, 0.02, 1, 4},
    {kG3, 0.6, 2, 3},
    {kLeaf, 0.0, 0, 0},
    {kLeaf, 0.03, 0, 0},
    {kG2, 0.25, 5, 6},
    {kLeaf, -0.02, 0, 0},
    {kLeaf, 0.01, 0, 0},
};

// The first entry of each tree.
constexpr int16_t kTreeStarts[RESTART_PREDICTOR_TREES] = {
    0, 15, 28, 35, 42, 49, 56, 63, 70, 77, 84, 91, 98, 105, 112, 119, 126, 133, 140};

double tree_value(int16_t start, const double *features) {
    int16_t at = 0;
    for (;;) {
        const TreeEntry &t = kTrees[start + at];
        if (t.feature == kLeaf) return t.value;
        at = features[t.feature] < t.value ? t.yes : t.no;
    }
}

// Of the integer columns the table observed in both directions, the share
// whose two average gains are flat.
double flat_pseudocost_share(const MipSearch *search) {
    const PseudocostTable *table = search->parts.pseudocosts[0];
    const char *types = mip_column_types(search);
    if (table == nullptr || types == nullptr) return 0.0;
    const MipSearch *root = mip_root_search(search);
    const MipWorker *worker = root->header.workers.count() > 0 ? &root->header.workers[0] : nullptr;
    const int32_t n = std::min(table->num_cols, search->header.model->data->num_vars);
    int32_t observed = 0;
    int32_t flat = 0;
    for (int32_t j = 0; j < n; j++) {
        if (types[j] == 'C' || pseudocost_observed_both(table, j) == 0) continue;
        observed++;
        // The worker's cached strong-branching gains count where they are
        // still current.
        const double x = table->cache.sb_x.empty() ? 0.0 : table->cache.sb_x[j];
        if (pseudocost_average(worker, table, nullptr, j, x, 0) <= 9.999999999999999e-6 &&
            pseudocost_average(worker, table, nullptr, j, x, 1) <= 9.999999999999999e-6)
            flat++;
    }
    return static_cast<double>(flat) / std::max(1, observed);
}

}  // namespace

void restart_predictor_features(const MipSearch *search, double *features) {
    const MipSearch *root = mip_root_search(search);
    const double n = root->nodes.tree_nodes;
    // Of the solved nodes this search retired below a parent with a known
    // objective, the share whose objective did not rise above the parent's
    // (node retirement counts both kinds).
    const double with_gain = search->stats[MIP_STAT_BOUND_IMPROVED];
    const double without_gain = search->stats[MIP_STAT_BOUND_KEPT];
    features[kD] = without_gain / std::max(1.0, with_gain + without_gain);
    features[kE] = flat_pseudocost_share(search);
    const CutManager *cuts = search->parts.cut_manager;
    const int32_t rows = search->header.model->data->num_constrs;
    features[kF] = (cuts != nullptr ? cuts->stored.list.count : 0) / std::max(1.0, double(rows));
    features[kG2] = mip_open_nodes(search) / std::max(1.0, n);
    features[kG3] = root->nodes.children_mean;
    const double bnd = mip_objective_bound(search, 1);
    features[kB] = (bnd - search->root.root_lp_last) /
                   std::max(1e-10, bnd - root->root.root_lp_first);
}

double restart_payoff_from_features(const double *features) {
    double s = kPredictorBase;
    for (int16_t start : kTreeStarts) s += tree_value(start, features);
    return 1.0 / (1.0 + std::exp(-s));
}

double restart_payoff_predictor(const MipSearch *search) {
    double features[RESTART_PREDICTOR_FEATURES];
    restart_predictor_features(search, features);
    return restart_payoff_from_features(features);
}

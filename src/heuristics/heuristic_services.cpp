// The heuristics' entries of the MIP search's upper-services table; the
// entries of heuristics not built yet keep the search's defaults, which
// find nothing.
#include "heuristics/heuristic_services.h"

#include "heuristics/heuristic_dispatch.h"
#include "heuristics/heuristic_outcomes.h"
#include "heuristics/pending_subproblems.h"
#include "heuristics/point_repair.h"
#include "mip/search/mip_upper_services.h"

namespace {

void discard_pending(Env *env, MipWorker *worker) {
    discard_pending_lp(env, worker);
    discard_pending_submip(env, worker);
}

MipUpperServices make_table() {
    MipUpperServices t = *mip_upper_services_defaults();
    t.run_node_heuristics = run_node_heuristics;
    t.adapt_heuristic_frequency = adapt_heuristic_frequency;
    t.repair_point = repair_point_by_submip;
    t.discard_pending = discard_pending;
    return t;
}

}  // namespace

const MipUpperServices *heuristic_upper_services(void) {
    static const MipUpperServices table = make_table();
    return &table;
}

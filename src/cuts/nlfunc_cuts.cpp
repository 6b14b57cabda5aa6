// The cut loop's row for function constraints: tangents at the graph point
// nearest to the node's LP point of every violated univariate function
// constraint, into the node's deferred buffer.
#include "cuts/nlfunc_cuts.h"

#include "cuts/separator_rows.h"
#include "mip/cutpool/cut_round.h"
#include "mip/relaxation/func_relaxation.h"
#include "mip/search/mip_search.h"
#include "model/model.h"

namespace {

// The least violation of a cut the loop adds.
constexpr double LOOP_MIN_VIOLATION = 1e-4;

int separate(const CutRound *round, WorkCounter *work) {
    MipSearch *search = round->search;
    const double *x = round->lp_point;
    if (search == nullptr || x == nullptr || search->header.model->data->num_nlfunc <= 0)
        return 0;
    return nlfunc_separate_cuts(search->header.env, round->node, search, x, 0, LOOP_MIN_VIOLATION,
                                round->found, work);
}

}  // namespace

int nlfunc_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                          PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, separate);
}

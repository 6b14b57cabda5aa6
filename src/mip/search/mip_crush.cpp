// Points moving down the chain of searches: from the user's model above
// the root search, or from the root search's model, into the model of a
// nested search, one reduction log at a time.
#include <algorithm>

#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/partial_solution.h"
#include "model/model.h"
#include "presolve/postsolve/crush.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// Solution kinds the crush is told: a point from the user's model, and a
// point of the root search's model.
constexpr int CRUSH_KIND_USER_POINT = -4;
constexpr int CRUSH_KIND_ROOT_POINT = -5;

int32_t columns_of(const MipSearch *s) {
    const Model *m = s->header.model;
    return m != nullptr && m->data != nullptr ? m->data->num_vars : 0;
}

// One step down: through the search's own log into out, or a copy of the
// first `columns` values without a log.
int crush_step(MipSearch *s, const double *in, double *out, int *incomplete, int kind,
               WorkCounter *work) {
    *incomplete = 0;
    ReductionLog *log = s->header.presolve_link;
    if (log == nullptr) {
        std::copy(in, in + columns_of(s), out);
        return 0;
    }
    return crush_primal(s->header.env, log, s, s->header.model, in, out, incomplete, kind, work);
}

// The searches from the root's first nested level down to search, in
// order (the root excluded).
int chain_below_root(MipSearch *search, EnvArray<MipSearch *> *chain, int32_t *count) {
    *count = 0;
    for (MipSearch *s = search; s != nullptr && s->links.parent != nullptr; s = s->links.parent)
        (*count)++;
    if (*count == 0) return 0;
    KSM_TRY(chain->reserve(search->header.env, *count));
    int32_t k = *count;
    for (MipSearch *s = search; s != nullptr && s->links.parent != nullptr; s = s->links.parent)
        (*chain)[--k] = s;
    return 0;
}

int32_t longest_columns(MipSearch *search) {
    int32_t longest = 0;
    for (MipSearch *s = search; s != nullptr; s = s->links.parent)
        longest = std::max(longest, columns_of(s));
    return longest;
}

// Carries a point of the root search's space (in, overwritten) through
// the searches below the root down to search's space (out); next is
// scratch as long as in (the longest column count of the chain).
// *last_incomplete is the last step's.
int crush_down_chain(MipSearch *search, double *in, double *next, double *out,
                     int *last_incomplete, int kind, WorkCounter *work) {
    EnvArray<MipSearch *> chain;
    int32_t levels = 0;
    KSM_TRY(chain_below_root(search, &chain, &levels));
    for (int32_t k = 0; k + 1 < levels; k++) {
        int step_incomplete = 0;
        KSM_TRY(crush_step(chain[k], in, next, &step_incomplete, kind, work));
        std::swap(in, next);
    }
    return crush_step(search, in, out, last_incomplete, kind, work);
}

}  // namespace

int mip_crush_from_root(MipSearch *search, const double *point, double *root_point, double *out,
                        int *incomplete, WorkCounter *work) {
    int last_incomplete = 0;
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    if (root == search) {
        KSM_TRY(crush_step(search, point, out, &last_incomplete, CRUSH_KIND_USER_POINT, work));
        if (root_point != nullptr) std::copy(out, out + columns_of(search), root_point);
        if (incomplete != nullptr) *incomplete = last_incomplete;
        return 0;
    }
    Env *env = search->header.env;
    const int32_t longest = longest_columns(search);
    EnvArray<double> a;
    EnvArray<double> b;
    KSM_TRY(a.reserve(env, longest));
    KSM_TRY(b.reserve(env, longest));
    int first_incomplete = 0;
    KSM_TRY(crush_step(root, point, a.data(), &first_incomplete, CRUSH_KIND_USER_POINT, work));
    if (first_incomplete == 0 && root_point != nullptr)
        std::copy(a.data(), a.data() + columns_of(root), root_point);
    KSM_TRY(crush_down_chain(search, a.data(), b.data(), out, &last_incomplete,
                             CRUSH_KIND_USER_POINT, work));
    if (incomplete != nullptr) *incomplete = last_incomplete;
    if (root_point != nullptr && first_incomplete != 0 && last_incomplete == 0)
        KSM_TRY(mip_uncrush_to_root(search, out, root_point));
    return 0;
}

int mip_crush_root_point(MipSearch *search, const double *point, int32_t count, double *out,
                         int *incomplete, WorkCounter *work) {
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    Env *env = search->header.env;
    const int32_t root_columns = columns_of(root);
    int partial = 0;
    EnvArray<double> completed;
    KSM_TRY(completed.reserve(env, std::max(root_columns, 1)));
    const int32_t given = std::min(std::max(count, 0), root_columns);
    std::copy(point, point + given, completed.data());
    if (count < root_columns) {
        partial = 1;
        std::fill(completed.data() + given, completed.data() + root_columns, 1e101);
        double objective = 1e101;
        KSM_TRY(complete_partial_solution(root->header.model, 1e100, completed.data(),
                                          completed.data(), 0, &objective, nullptr,
                                          CRUSH_KIND_ROOT_POINT, work));
        if (objective != 1e101) partial = 0;
    }
    if (root == search) {
        std::copy(completed.data(), completed.data() + root_columns, out);
        if (incomplete != nullptr) *incomplete = partial;
        return 0;
    }
    const int32_t longest = longest_columns(search);
    EnvArray<double> a;
    EnvArray<double> b;
    KSM_TRY(a.reserve(env, longest));
    KSM_TRY(b.reserve(env, longest));
    std::copy(completed.data(), completed.data() + root_columns, a.data());
    int last_incomplete = 0;
    KSM_TRY(crush_down_chain(search, a.data(), b.data(), out, &last_incomplete,
                             CRUSH_KIND_ROOT_POINT, work));
    if (incomplete != nullptr) *incomplete = last_incomplete;
    return 0;
}

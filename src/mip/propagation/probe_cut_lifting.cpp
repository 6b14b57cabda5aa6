// Lifting of stored cuts by the two probes of a binary column c.  With c
// at 0 every point of the subtree lies in the down domain, where the cut
// a x <= b leaves a slack sd = b - max a x; so a x - sd c <= b - sd holds
// (at c = 1 it is the cut itself).  Likewise a x + su c <= b with the up
// domain's slack su.  The lifted copies the LP solution violates become
// new cuts: cuts of the whole tree at the search's root node, cuts of the
// node's subtree below it, since the domains used the node's bounds.
#include "mip/propagation/probe_cut_lifting.h"

#include <algorithm>
#include <cstdint>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/node_domain.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// The slot of column c in copy k, or -1.
int32_t slot_of(const ProbeLiftCopies *copies, int32_t k, int32_t c) {
    for (int32_t e = copies->begin[k]; e < copies->end[k]; e++)
        if (copies->ind[e] == c) return e;
    return -1;
}

}  // namespace

void probe_lift_copies_free(ProbeLiftCopies *copies) {
    copies->begin.reset();
    copies->end.reset();
    copies->ind.reset();
    copies->val.reset();
    copies->rhs.reset();
    copies->origin.reset();
    copies->count = 0;
}

int probe_lift_copies_make(MipSearch *search, int32_t level, const int32_t *candidates,
                           int32_t candidate_count, const uint8_t *is_candidate,
                           ProbeLiftCopies *copies, WorkCounter *work) {
    Env *env = search->header.env;
    copies->count = 0;
    copies->level = level;
    CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr || level <= 0 || (level == 1 && candidate_count == 0)) return 0;
    const CutPool &pool = manager->stored;
    copies->pool_size = pool.list.count;
    // Count first: the cuts of the whole tree with sense '<' (level 1:
    // holding a candidate).
    int32_t count = 0;
    int64_t entries = 0;
    for (int32_t i = 0; i < pool.list.count; i++) {
        const PoolCut *cut = pool.list.cuts[i];
        if (cut == nullptr || cut->sense != '<' || cut->len <= 0 || cut->valid_node != -1.0 ||
            cut->lazy != 0)
            continue;
        bool take = level >= 2;
        for (int32_t k = 0; !take && k < cut->len; k++) take = is_candidate[cut->ind[k]] != 0;
        if (!take) continue;
        count++;
        entries += cut->len + (level >= 2 ? 5 : 0);
    }
    work_counter_charge(work, static_cast<double>(pool.list.nonzeros));
    (void)candidates;
    if (count == 0) return 0;
    int rc = 0;
    KSM_TRY_GOTO(copies->begin.reserve(env, count + 1));
    KSM_TRY_GOTO(copies->end.reserve(env, count));
    KSM_TRY_GOTO(copies->ind.reserve(env, entries));
    KSM_TRY_GOTO(copies->val.reserve(env, entries));
    KSM_TRY_GOTO(copies->rhs.reserve(env, count));
    KSM_TRY_GOTO(copies->origin.reserve(env, count));
    {
        int32_t k = 0;
        int64_t at = 0;
        for (int32_t i = 0; i < pool.list.count; i++) {
            const PoolCut *cut = pool.list.cuts[i];
            if (cut == nullptr || cut->sense != '<' || cut->len <= 0 ||
                cut->valid_node != -1.0 || cut->lazy != 0)
                continue;
            bool take = level >= 2;
            for (int32_t e = 0; !take && e < cut->len; e++) take = is_candidate[cut->ind[e]] != 0;
            if (!take) continue;
            copies->begin[k] = static_cast<int32_t>(at);
            for (int32_t e = 0; e < cut->len; e++) {
                copies->ind[at] = cut->ind[e];
                copies->val[at] = cut->val[e] * cut->scale;
                at++;
            }
            copies->end[k] = static_cast<int32_t>(at);
            if (level >= 2) at += 5;
            copies->rhs[k] = cut->rhs * cut->scale;
            copies->origin[k] = i;
            k++;
        }
        copies->begin[count] = static_cast<int32_t>(at);
        copies->count = count;
        work_counter_charge(work, 2.0 * static_cast<double>(at));
    }
    return 0;
cleanup:
    probe_lift_copies_free(copies);
    return rc;
}

void probe_lift_pool_cuts(ProbeLiftCopies *copies, int32_t c, double v, NodeDomain *const sides[2],
                          WorkCounter *work) {
    for (int32_t k = 0; k < copies->count; k++) {
        int32_t e = slot_of(copies, k, c);
        bool added = false;
        if (e < 0) {
            // Level 2 only: c joins the copy with coefficient 0 when a spare
            // slot is left.
            if (copies->level < 2 || copies->end[k] >= copies->begin[k + 1]) continue;
            e = copies->end[k];
            copies->ind[e] = c;
            copies->val[e] = 0.0;
            added = true;
        }
        const int32_t len = copies->end[k] - copies->begin[k] + (added ? 1 : 0);
        const int32_t *ind = copies->ind.data() + copies->begin[k];
        const double *val = copies->val.data() + copies->begin[k];
        double slack[2];
        for (int s = 0; s < 2; s++) {
            const double max_act =
                -row_min_activity(len, ind, val, sides[s]->bounds.lower.data(),
                                  sides[s]->bounds.upper.data(), -1.0, work);
            slack[s] = max_act >= 1e99 ? -1e100 : copies->rhs[k] - max_act;
        }
        const double sd = slack[0];
        const double su = slack[1];
        int side = -1;
        if (sd > 0.01 && su > 0.01) side = (1.0 - v) * sd > v * su ? 0 : 1;
        else if (sd > 0.01) side = 0;
        else if (su > 0.01) side = 1;
        if (side < 0) continue;
        if (side == 0) {
            copies->val[e] -= sd;
            copies->rhs[k] -= sd;
        } else {
            copies->val[e] += su;
        }
        if (added) copies->end[k]++;
        copies->strengthened++;
        if (copies->origin[k] < copies->pool_size) copies->origin[k] += copies->pool_size;
    }
}

int probe_add_lifted_cuts(MipNode *node, int local, const ProbeLiftCopies *copies, const double *x,
                          WorkCounter *work) {
    MipSearch *search = node->record->search;
    const CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr || node->record->deferred == nullptr) return 0;
    for (int32_t k = 0; k < copies->count; k++) {
        if (copies->origin[k] < copies->pool_size) continue;
        const int32_t b = copies->begin[k];
        const int32_t len = copies->end[k] - b;
        double r = -copies->rhs[k];
        double q = 0.0;
        for (int32_t e = b; e < b + len; e++) {
            r += copies->val[e] * x[copies->ind[e]];
            q += copies->val[e] * copies->val[e];
        }
        work_counter_charge(work, 2.0 * len);
        if (!(r > 0.0 && r * r > 1e-5 * q)) continue;
        const int32_t pos = copies->origin[k] - copies->pool_size;
        const PoolCut *source =
            pos < manager->stored.list.count ? manager->stored.list.cuts[pos] : nullptr;
        const int32_t type = source != nullptr ? source->type : 0;
        // A strengthened copy keeps the rank of the cut it copies.
        const int32_t rank = source != nullptr ? source->rank : 0;
        const CutOffer offer{.len = len, .ind = copies->ind.data() + b,
                             .val = copies->val.data() + b, .sense = '<', .rhs = copies->rhs[k],
                             .type = type, .rank = rank};
        KSM_TRY(add_ranked_cut_to_pool(node, local ? node : nullptr, &offer, nullptr, work));
    }
    return 0;
}

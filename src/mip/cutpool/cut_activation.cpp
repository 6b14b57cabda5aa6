// Activation of violated stored cuts: the stored cuts that the LP point
// violates are ranked by their efficacy, cuts nearly parallel to the
// objective or to a cut chosen before are passed over, and the chosen ones
// are appended to the active pool, within row, nonzero, count and density
// limits.
#include <algorithm>
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Movable entries: those whose column can move in the direction that
// lowers the row's activity (a > 0 above its lower bound, a < 0 below its
// upper bound); with up set the other direction.
bool movable(double a, double x, double lb, double ub, bool up) {
    if (up) a = -a;
    return (a > 0.0 && x > lb + 1e-6) || (a < 0.0 && x < ub - 1e-6);
}

// The per-call arrays of the selection.
struct SelectArrays {
    EnvArray<double> norm;       // per source position: sqrt(N)
    EnvArray<double> violation;  // per source position
    EnvArray<double> score;      // per candidate
    EnvArray<int32_t> position;  // per candidate
    // Column index of the chosen cuts: per column the first entry, per
    // entry the chosen slot, the normalised coefficient and the next entry.
    EnvArray<int32_t> head;
    EnvArray<int32_t> entry_slot;
    EnvArray<double> entry_coef;
    EnvArray<int32_t> entry_next;
    EnvArray<int32_t> chosen;   // source positions of the chosen cuts, by slot
    EnvArray<int32_t> count;    // per chosen slot: the sign counter of the test
    EnvArray<double> dot;       // per chosen slot: the dot product of the test
    EnvArray<int32_t> touched;  // slots touched by the current test
};

// What the steps of one selection read: the node, the points, the bounds
// and the limits as the rule and the defaults settle them.
struct SelectRun {
    MipNode *node;
    MipSearch *search;
    Env *env;
    const CutManager *manager;
    const double *x;
    const double *xinc;
    const double *lb;
    const double *ub;
    const double *obj;
    double obj_norm;
    bool objective_test;
    bool at_root;
    bool shared;
    double feastol;
    double maxlen;
    double pt;
    int32_t mincount;
    int32_t rootpass;
    int64_t maxrows;
    int64_t maxnnz;
    int64_t maxcount;
    int64_t maxtotalnnz;
    int32_t nskip;
    const int32_t *skip;
};

// The candidates: the source's cuts from its first unmerged one on that
// the point violates, not in the LP, not skipped, valid at the node and
// not nearly parallel to the objective, with their efficacy scores
// (positions in a.position, *candidates of them, *entries their length).
// A cut offered again is taken first whatever its violation.
void collect_candidates(const SelectRun &r, CutPoolList &list, int32_t first, SelectArrays &a,
                        int32_t *candidates_out, int64_t *entries_out, WorkCounter *work) {
    const double *x = r.x;
    const double *xinc = r.xinc;
    const double *lb = r.lb;
    const double *ub = r.ub;
    int32_t candidates = 0;
    int64_t candidate_entries = 0;
    int32_t si = 0;
    for (int32_t p = first; p < list.count; p++) {
        PoolCut *cut = list.cuts[p];
        while (si < r.nskip && r.skip[si] < p) si++;
        const bool skipped = si < r.nskip && r.skip[si] == p;
        const int32_t readd = cut->readd;
        cut->readd = 0;
        work_counter_charge(work, 4.0);
        if (cut->lp_row >= 0 || skipped) continue;
        // A local cut holds only in its subtree, and enters the LP only
        // while one worker processes the nodes: workers of a parallel phase
        // share the active pool over nodes of every subtree.
        if (cut->valid_node >= 0.0 && (!node_in_cut_subtree(r.node, cut->valid_node) || r.shared))
            continue;
        if (readd == 0 && cut->type != CUT_USER && cut->lazy == 0 && cut->direct == 0 &&
            cut->type != CUT_MODEL_LAZY && r.objective_test) {
            double d = 0.0;
            for (int32_t k = 0; k < cut->len; k++) d += r.obj[cut->ind[k]] * cut->val[k];
            work_counter_charge(work, 3.0 * cut->len);
            if (-d / r.obj_norm > 0.99) continue;
        }
        double n1 = 0.0, n2 = 0.0, act = 0.0, actinc = 0.0;
        for (int32_t k = 0; k < cut->len; k++) {
            const int32_t j = cut->ind[k];
            const double v = cut->val[k];
            if (movable(v, x[j], lb[j], ub[j], false)) n1 += v * v;
            if (cut->sense != '<' && movable(v, x[j], lb[j], ub[j], true)) n2 += v * v;
            act += v * x[j];
            if (xinc != nullptr) actinc += v * xinc[j];
        }
        work_counter_charge(work, 2.0 * cut->len);
        double v = act - cut->rhs;
        double nn = n1;
        double w = actinc - cut->rhs;
        // A '>' cut is violated below its right-hand side, an '=' cut on
        // either side.
        if (cut->sense == '>' || (cut->sense == '=' && v < 0.0)) {
            v = -v;
            nn = n2;
            w = cut->sense == '=' ? std::fabs(w) : -w;
        } else if (cut->sense == '=') {
            w = std::fabs(w);
        }
        nn = std::max(nn, 1e-10);
        double e = v / std::sqrt(nn);
        if (v > 0.0 && xinc != nullptr && !(w < -1e-6)) e *= 100.0;
        if (readd == 0) {
            if (!(e > 0.0)) continue;
            if (double(cut->len) > r.maxlen) e = -1.0 / e;
        } else {
            e = 1e100;
            v = 1e100;
        }
        a.norm[p - first] = std::sqrt(nn);
        a.violation[p - first] = v;
        a.score[candidates] = e;
        a.position[candidates++] = p;
        candidate_entries += cut->len;
    }
    *candidates_out = candidates;
    *entries_out = candidate_entries;
}

// The selection: the candidates by descending score, each taken unless
// its violation is below its class's threshold, it was found violated
// too rarely, it would exceed the nonzero total, or it is nearly parallel
// to a cut taken before; within the target's row and nonzero limits and
// the count limit.  Returns the number taken (their source positions in
// a.chosen).
int select_candidates(const SelectRun &r, CutPool *target, CutPoolList &list, int32_t first,
                      int32_t candidates, int64_t candidate_entries, SelectArrays &a,
                      int32_t *taken, WorkCounter *work) {
    Env *env = r.env;
    const int32_t n = r.search->header.model->data->num_vars;
    const double *x = r.x;
    const double *lb = r.lb;
    const double *ub = r.ub;
    sort_dbl_desc_int(candidates, a.score.data(), a.position.data());
    KSM_TRY(a.head.reserve(env, n > 0 ? n : 1));
    for (int32_t j = 0; j < n; j++) a.head[j] = -1;
    KSM_TRY(a.entry_slot.reserve(env, candidate_entries > 0 ? candidate_entries : 1));
    KSM_TRY(a.entry_coef.reserve(env, candidate_entries > 0 ? candidate_entries : 1));
    KSM_TRY(a.entry_next.reserve(env, candidate_entries > 0 ? candidate_entries : 1));
    KSM_TRY(a.chosen.reserve(env, candidates));
    KSM_TRY(a.count.reserve_zeroed(env, candidates));
    KSM_TRY(a.dot.reserve_zeroed(env, candidates));
    KSM_TRY(a.touched.reserve(env, candidates));
    int32_t k = 0;
    int64_t t = 0;
    int64_t entries = 0;
    for (int32_t c = 0; c < candidates; c++) {
        const double e = a.score[c];
        const int32_t p = a.position[c];
        PoolCut *cut = list.cuts[p];
        const double v = a.violation[p - first];
        const double norm = a.norm[p - first];
        work_counter_charge(work, 7.0);
        if (e < 0.0 && k >= 1) break;
        double threshold = 0.001;
        if (cut->type == CUT_OA || cut->type == CUT_OA_ROW) {
            threshold = r.feastol;
        } else if ((cut->type == CUT_GOMORY || cut->type == CUT_MIR ||
                    cut->type == CUT_STRONG_CG) &&
                   r.rootpass < 4 && r.at_root) {
            threshold = r.feastol;
        }
        if (!(v > threshold)) continue;
        cut->select_count++;
        if (e < 1e100 && (cut->select_count < r.mincount || t + cut->len > r.maxtotalnnz))
            continue;
        // Parallelism against the chosen cuts that share a movable column.
        int32_t touched = 0;
        bool parallel = false;
        for (int32_t q = 0; q < cut->len; q++) {
            const int32_t j = cut->ind[q];
            const double val = cut->val[q];
            if (!movable(val, x[j], lb[j], ub[j], false)) continue;
            const double b = val / norm;
            work_counter_charge(work, 5.0);
            for (int32_t at = a.head[j]; at >= 0; at = a.entry_next[at]) {
                const int32_t slot = a.entry_slot[at];
                const double bq = a.entry_coef[at];
                work_counter_charge(work, 4.0);
                if (a.count[slot] == 0) {
                    a.count[slot] = cut->len + 1;
                    a.touched[touched++] = slot;
                }
                a.count[slot] += b * bq > 0.0 ? 1 : -1;
                a.dot[slot] += b * bq;
            }
        }
        for (int32_t i = 0; i < touched; i++) {
            const int32_t slot = a.touched[i];
            const PoolCut *other = list.cuts[a.chosen[slot]];
            work_counter_charge(work, 8.0);
            if (!parallel && (cut->sense != '=' || other->sense == '=')) {
                const double g = double(a.count[slot] - cut->len - 1);
                const double measure = g / double(other->len) + a.dot[slot];
                if (measure > r.pt) parallel = true;
            }
            a.count[slot] = 0;
            a.dot[slot] = 0.0;
        }
        if (parallel) continue;
        a.chosen[k] = p;
        if (target->list.count + k < r.maxrows && target->list.nonzeros + t < r.maxnnz &&
            cut->len > 0) {
            for (int32_t q = 0; q < cut->len; q++) {
                const int32_t j = cut->ind[q];
                if (!movable(cut->val[q], x[j], lb[j], ub[j], false)) continue;
                a.entry_slot[entries] = k;
                a.entry_coef[entries] = cut->val[q] / norm;
                a.entry_next[entries] = a.head[j];
                a.head[j] = int32_t(entries);
                entries++;
            }
            t += cut->len;
            k++;
            if (!(e >= 1e100 || k - 1 < r.maxcount)) break;
        } else {
            k++;
            break;
        }
    }
    *taken = k;
    return 0;
}

}  // namespace

int cut_pool_select_violated(MipNode *node, CutPool *source, CutPool *target, const double *x,
                             const double *xinc, const CutSelectRule *rule, int32_t *added,
                             double *maxoaviol, WorkCounter *work) {
    if (added != nullptr) *added = 0;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    const CutManager *manager = search->parts.cut_manager;
    const Model *model = search->header.model;
    const ModelData *data = model->data;
    const double m = double(data->num_constrs) + data->num_qconstrs;
    const double z = double(data->num_nzs) + data->num_qcnzs;
    double dense = rule->dense;
    int64_t maxrows = rule->maxrows;
    int64_t maxnnz = rule->maxnnz;
    int64_t maxcount = rule->maxcount;
    int64_t maxtotalnnz = rule->maxtotalnnz;
    if (dense == 0.0)
        dense =
            mip_root_search(search)->restarts.tree_restarts > 0 || env->pv.Cuts > 1 ? 1000.0 : 20.0;
    if (maxrows < 0) maxrows = manager != nullptr ? manager->row_limit : 0;
    if (maxnnz < 0) maxnnz = manager != nullptr ? manager->nnz_limit : 0;
    if (maxcount < 0) maxcount = int64_t(std::floor(0.05 * m + 1000.0));
    if (maxtotalnnz < 0) maxtotalnnz = int64_t(std::floor(0.02 * z + 10000.0));
    const double maxlen = std::min(2e9, std::floor(dense * z / (m + 1.0) + 1000.0));
    const double pt = rule->orth == 0.0 ? 1.5 : 2.0 * rule->orth;
    // The node's bounds, else the search domain's.
    const double *lb = node->record->lower;
    const double *ub = node->record->upper;
    if (lb == nullptr || ub == nullptr) {
        lb = mip_domain_lb(search);
        ub = mip_domain_ub(search);
    }
    if (lb == nullptr || ub == nullptr) {
        lb = data->lin.lb;
        ub = data->lin.ub;
    }
    const double *obj = data->lin.obj;
    const double obj_norm = search->objective.objective_norm;
    // The active pool is shared over nodes of every subtree while several
    // workers run, and through a whole parallel phase, in which local cuts
    // do not leave the LP (a nested search has no worker slots of its own,
    // so its slot count alone does not tell).
    const bool shared =
        mip_root_search(search)->header.worker_slots > 1 || mip_in_parallel_phase(search) != 0;
    const SelectRun r{node,
                      search,
                      env,
                      manager,
                      x,
                      xinc,
                      lb,
                      ub,
                      obj,
                      obj_norm,
                      !model_is_qp(model) && obj != nullptr && obj_norm > 0.0,
                      node == search->root.root_node,
                      shared,
                      env->pv.FeasibilityTol,
                      maxlen,
                      pt,
                      rule->mincount,
                      rule->rootpass,
                      maxrows,
                      maxnnz,
                      maxcount,
                      maxtotalnnz,
                      rule->nskip,
                      rule->skip};

    CutPoolList &list = source->list;
    const int32_t first = std::min(list.first_unmerged, list.count);
    const int32_t span = list.count - first;
    SelectArrays a;
    const int64_t room = span > 0 ? span : 1;
    KSM_TRY(a.norm.reserve(env, room));
    KSM_TRY(a.violation.reserve(env, room));
    KSM_TRY(a.score.reserve(env, room));
    KSM_TRY(a.position.reserve(env, room));

    int32_t candidates = 0;
    int64_t candidate_entries = 0;
    collect_candidates(r, list, first, a, &candidates, &candidate_entries, work);
    if (candidates == 0) return 0;
    int32_t k = 0;
    KSM_TRY(select_candidates(r, target, list, first, candidates, candidate_entries, a, &k, work));

    // Transfer.
    const bool to_active = manager != nullptr && target == &manager->active;
    for (int32_t s = 0; s < k; s++) {
        PoolCut *cut = list.cuts[a.chosen[s]];
        const int32_t row = target->list.count;
        int dup = 0;
        KSM_TRY(cut_pool_add(env, target, cut, 0, &dup));
        if (to_active) cut->lp_row = row;
        if (added != nullptr) (*added)++;
        if (maxoaviol != nullptr && (cut->type == CUT_OA || cut->type == CUT_OA_ROW))
            *maxoaviol = std::max(*maxoaviol, a.violation[a.chosen[s] - first]);
        work_counter_charge(work, 3.0);
    }
    return 0;
}

int cut_manager_activate_violated(MipNode *node, int32_t nskip, const int32_t *skip,
                                  int32_t *added, double *maxoaviol, WorkCounter *work) {
    if (added != nullptr) *added = 0;
    if (node == nullptr || node->record == nullptr) return 0;
    MipSearch *search = node->record->search;
    CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    if (manager->active.list.count >= manager->row_limit ||
        manager->active.list.nonzeros >= manager->nnz_limit)
        return 0;
    // A search that switched its cuts off adds none to its LP, stored ones
    // included.
    if (search->symmetry.cuts_off != 0) return 0;
    if (search->header.env->pv.KEST_PAR_DISTRIBUTED >= 2) return 0;
    const double *x = node->record->lp_data != nullptr ? node->record->lp_data->x : nullptr;
    if (x == nullptr) {
        const MipNode *root = search->root.root_node;
        if (root != nullptr && root->record != nullptr && root->record->lp_data != nullptr)
            x = root->record->lp_data->x;
    }
    if (x == nullptr) return 0;
    manager->activation_count++;
    int32_t count = 0;
    CutSelectRule rule;
    rule.orth = search->header.env->pv.KEST_PAR_CUTORTHTOL;
    rule.dense = search->header.env->pv.KEST_PAR_CUTDENSEFAC;
    rule.mincount = node->record->depth > 0 ? 2 : 0;
    rule.rootpass = search->root.root_round;
    rule.nskip = nskip;
    rule.skip = skip;
    KSM_TRY(cut_pool_select_violated(node, &manager->stored, &manager->active, x,
                                     mip_incumbent_x(search), &rule, &count, maxoaviol, work));
    if (added != nullptr) *added = count;
    // The search's row senses and slack types follow the active pool.
    if (count > 0) KSM_TRY(cut_pool_cleanup(search, &manager->active));
    return 0;
}

// Branching on sets of columns: an SOS constraint or one of the search's
// branching sets splits its ordered members in two halves, each child
// fixing one half to 0; a pair of rows splits into the child in which the
// two rows share their nonzero column and the child in which they do not.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

const char *search_types(const MipSearch *search) {
    if (!search->copies.var_types.empty()) return search->copies.var_types.data();
    return search->header.model->data->lin.vtype;
}

double int_feas_tol(const MipSearch *search) {
    return search->header.model->env->pv.IntFeasTol;
}

// The bound changes of one child, collected before the child is made.
struct ChildChanges {
    EnvArray<int32_t> cols;
    EnvArray<double> values;
    EnvArray<char> senses;
    int32_t count = 0;

    int reserve(Env *env, int64_t n) {
        KSM_TRY(cols.reserve(env, n));
        KSM_TRY(values.reserve(env, n));
        return senses.reserve(env, n);
    }
    void add(int32_t c, double v, char sense) {
        cols[count] = c;
        values[count] = v;
        senses[count] = sense;
        count++;
    }
};

// Fixes column c to 0 within [lb, ub]: ub := 0 when above 0, lb := 0 when
// below 0 (two changes at most).
void add_zero(ChildChanges *out, int32_t c, double lb, double ub) {
    if (ub > 0.0) out->add(c, 0.0, '<');
    if (lb < 0.0) out->add(c, 0.0, '>');
}

// Forces the integer column c within [lb, ub] (lb >= 0 or ub <= 0) away
// from 0: at least 1 on the nonnegative side, at most -1 on the other.
void add_away_from_zero(ChildChanges *out, int32_t c, double lb, double ub) {
    if (lb >= 0.0) out->add(c, std::max(lb, 1.0), '>');
    else out->add(c, std::min(ub, -1.0), '<');
}

// Whether the column is integer with a sign fixed by its bounds, so that
// "not 0" means at least 1 away from 0.
bool signed_integer(const char *types, int32_t c, double lb, double ub) {
    return types[c] != 'C' && (lb >= 0.0 || ub <= 0.0);
}

// The ordered members of an SOS (kinds 1 and 2) or of a branching set
// (any other kind); false when the index names none.
bool set_members(const MipSearch *search, int32_t index, int32_t kind, const int32_t **members,
                 int32_t *count) {
    if (kind == BRANCH_SOS1 || kind == BRANCH_SOS2) {
        const ModelData *d = search->header.model->data;
        if (index < 0 || index >= d->num_sos) return false;
        *members = d->sos.ind + d->sos.beg[index];
        *count = d->sos.beg[index + 1] - d->sos.beg[index];
        return true;
    }
    const MipModelAnalysis &an = search->analysis;
    if (index < 0 || index >= an.ordered_set_count) return false;
    *members = an.ordered_set_members.data() + an.ordered_set_begin[index];
    *count = an.ordered_set_begin[index + 1] - an.ordered_set_begin[index];
    return true;
}

// A new child of node in the slot with the changes applied; the record's
// further fields are the caller's.
int make_child(MipNode *node, NodeRelaxation *relaxation, const ChildChanges &changes,
               MipNode *children[2], int32_t slot, WorkCounter *work) {
    MipNode *child = nullptr;
    KSM_TRY(mip_node_create(node, node->record->search, &child));
    if (child == nullptr) return ERR_OUT_OF_MEMORY;
    children[slot] = child;
    if (changes.count == 0) return 0;
    return mip_node_apply_bound_changes(child, relaxation, changes.count, changes.cols.data(),
                                        changes.values.data(), changes.senses.data(), 1, work);
}

}  // namespace

bool sos_satisfied_by_bounds(const ModelData *d, int32_t k, const double *lb, const double *ub,
                             double tol) {
    int32_t first = -1, last = -1, pos = 0;
    for (int32_t e = d->sos.beg[k]; e < d->sos.beg[k + 1]; e++, pos++) {
        const int32_t c = d->sos.ind[e];
        if (ub[c] > tol || lb[c] < -tol) {
            if (first < 0) first = pos;
            last = pos;
        }
    }
    if (first < 0 || first == last) return true;
    if (d->sos.type[k] == 1) return false;
    if (d->sos.type[k] == 2) return last - first <= 1;
    return true;
}

int32_t branch_sos_violated_at_point(MipSearch *search, const NodeLpData *lp, int32_t *kind) {
    *kind = BRANCH_NONE;
    if (lp == nullptr || lp->x == nullptr || lp->violated_sos_count <= 0) return -1;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    const double tol = int_feas_tol(search);
    for (int32_t s = 0; s < d->num_sos; s++) {
        if (!(solution_sos_violation(model, lp->x, nullptr, nullptr, s) > tol)) continue;
        *kind = d->sos.type[s] == 2 ? BRANCH_SOS2 : BRANCH_SOS1;
        return s;
    }
    return -1;
}

int32_t branch_sos_violated_by_bounds(const MipSearch *search, const double *lb,
                                      const double *ub, int32_t *kind) {
    *kind = BRANCH_NONE;
    const ModelData *d = search->header.model->data;
    const double tol = int_feas_tol(search);
    for (int32_t s = 0; s < d->num_sos; s++) {
        if (sos_satisfied_by_bounds(d, s, lb, ub, tol)) continue;
        *kind = d->sos.type[s] == 2 ? BRANCH_SOS2 : BRANCH_SOS1;
        return s;
    }
    return -1;
}

int32_t branch_sos_on_unbounded_ray(const MipSearch *search, const NodeLpData *lp,
                                    const double *lb, const double *ub, int32_t *kind) {
    *kind = BRANCH_NONE;
    if (lp == nullptr || lp->status != 5 || lp->x == nullptr) return -1;
    const ModelData *d = search->header.model->data;
    const double tol = int_feas_tol(search);
    double largest = 0.0;
    for (int32_t j = 0; j < d->num_vars; j++) largest = std::max(largest, std::fabs(lp->x[j]));
    if (!(largest > 0.0) || !std::isfinite(largest)) return -1;
    for (int32_t s = 0; s < d->num_sos; s++) {
        if (sos_satisfied_by_bounds(d, s, lb, ub, tol)) continue;
        for (int32_t e = d->sos.beg[s]; e < d->sos.beg[s + 1]; e++) {
            if (!ray_moves_column(lp->x[d->sos.ind[e]], largest)) continue;
            *kind = d->sos.type[s] == 2 ? BRANCH_SOS2 : BRANCH_SOS1;
            return s;
        }
    }
    return -1;
}

int branch_on_set(MipNode *node, NodeRelaxation *relaxation, int32_t index, int32_t kind,
                  MipNode *children[2], WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const int32_t *members = nullptr;
    int32_t n = 0;
    if (!set_members(search, index, kind, &members, &n)) return ERR_INVALID_ARGUMENT;
    const char *types = search_types(search);
    const double tol = int_feas_tol(search);
    const double *lb = nullptr, *ub = nullptr;
    branch_node_bounds(node, &lb, &ub);
    const NodeLpData *lp = rec->lp_data;
    const double *x = rec->state == NODE_FRACTIONAL && lp != nullptr ? lp->x : nullptr;
    // The members that are nonzero at the relaxation point, or without one
    // those whose bounds allow a nonzero value: the first at s, the last
    // at e - 1.
    auto nonzero = [&](int32_t c) {
        return x != nullptr ? std::fabs(x[c]) > tol : (lb[c] < -tol || ub[c] > tol);
    };
    int32_t s = n, e = n;
    for (int32_t p = 0; p < n; p++)
        if (nonzero(members[p])) {
            if (s == n) s = p;
            e = p + 1;
        }
    work_counter_charge(work, 2.0 * n);
    const int32_t M = s + e;
    const int32_t half = M / 2;
    // A feasible point of an SOS1 (a branching set) has its nonzero member
    // at a position >= half (child 1) or < half (child 2); one of an SOS2
    // its two adjacent nonzero members within half.. (child 1) or ..half
    // (child 2).
    const int32_t q = half + (kind == BRANCH_SOS2 ? 1 : 0);
    // Forcing makes the children disjoint where one of them leaves a
    // single integer member free: in child 2 m_0 (when child 1 fixes just
    // m_0), in child 1 m_q (when child 2 fixes just m_q).
    int32_t mode = 0;
    double c0 = 1e100;
    const int32_t m0 = n > 0 ? members[0] : -1;
    if ((M == 2 || M == 3) && m0 >= 0 && signed_integer(types, m0, lb[m0], ub[m0])) {
        mode = 2;
        c0 = ub[m0] - lb[m0];
    }
    if (n - q == 1) {
        const int32_t mq = members[q];
        if (signed_integer(types, mq, lb[mq], ub[mq]) && (mode == 0 || c0 > ub[mq] - lb[mq]))
            mode = 1;
    }
    Env *env = search->header.env;
    ChildChanges first, second;
    KSM_TRY(first.reserve(env, 2 * static_cast<int64_t>(n) + 1));
    KSM_TRY(second.reserve(env, 2 * static_cast<int64_t>(n) + 1));
    for (int32_t p = 0; p < half && p < n; p++)
        add_zero(&first, members[p], lb[members[p]], ub[members[p]]);
    if (mode == 1) add_away_from_zero(&first, members[q], lb[members[q]], ub[members[q]]);
    for (int32_t p = q; p < n; p++)
        add_zero(&second, members[p], lb[members[p]], ub[members[p]]);
    if (mode == 2) add_away_from_zero(&second, m0, lb[m0], ub[m0]);
    work_counter_charge(work, 2.0 * (first.count + second.count));
    const double F = rec->state == NODE_FRACTIONAL && lp != nullptr && lp->fractional_count > 0
                         ? lp->fractional_count
                         : 0.0;
    const double key = search->objective.objective_step == -1e100 ? F : rec->lower_bound;
    const ChildChanges *changes[2] = {&first, &second};
    for (int32_t slot = 0; slot < 2; slot++) {
        KSM_TRY(make_child(node, relaxation, *changes[slot], children, slot, work));
        MipNodeRecord *cr = children[slot]->record;
        cr->lower_bound = rec->lower_bound;
        cr->estimate = rec->lower_bound;
        cr->progress_score = rec->progress_score;
        cr->orbital_mode = 0;
        cr->heap_key = key;
    }
    return 0;
}

int branch_on_row_pair(MipNode *node, NodeRelaxation *relaxation, int32_t p, int32_t q,
                       MipNode *children[2], WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    if (p < 0 || q < 0 || p >= d->num_constrs || q >= d->num_constrs || p == q)
        return ERR_INVALID_ARGUMENT;
    if (d->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    const LinearMatrix &a = d->matrix;
    Env *env = search->header.env;
    const int32_t n = d->num_vars;
    // In how many of the two rows each column occurs.
    EnvArray<uint8_t> in_rows;
    KSM_TRY(in_rows.reserve_zeroed(env, n + 1));
    const int32_t rows[2] = {p, q};
    for (int32_t r : rows)
        for (int64_t k = a.row_beg[r]; k < a.row_end[r]; k++) in_rows[a.row_col[k]]++;
    const int64_t entries = (a.row_end[p] - a.row_beg[p]) + (a.row_end[q] - a.row_beg[q]);
    work_counter_charge(work, 2.0 * entries);
    const double *lb = nullptr, *ub = nullptr;
    branch_node_bounds(node, &lb, &ub);
    // Child 1 (slot 0): the rows' nonzero column is one they share, so
    // the columns of one row only go to 0.  Child 2 (slot 1): it is not,
    // so the shared columns go to 0.
    ChildChanges same, different;
    KSM_TRY(same.reserve(env, entries + 1));
    KSM_TRY(different.reserve(env, entries + 1));
    for (int32_t r : rows)
        for (int64_t k = a.row_beg[r]; k < a.row_end[r]; k++) {
            const int32_t c = a.row_col[k];
            if (in_rows[c] == 1 && ub[c] > 0.0) same.add(c, 0.0, '<');
        }
    for (int64_t k = a.row_beg[p]; k < a.row_end[p]; k++) {
        const int32_t c = a.row_col[k];
        if (in_rows[c] == 2 && ub[c] > 0.0) different.add(c, 0.0, '<');
    }
    const NodeLpData *lp = rec->lp_data;
    const int32_t F = lp != nullptr && lp->fractional_count > 0 ? lp->fractional_count : 0;
    double estimates[2] = {rec->estimate, rec->estimate};
    if (lp != nullptr && lp->estimates_ready && lp->cand_down_est != nullptr) {
        for (int32_t i = 0; i < F; i++) {
            const int32_t c = lp->candidates[i];
            const double down = lp->cand_down_est[i], up = lp->cand_up_est[i];
            const double gain = down - std::min(down, up);
            if (in_rows[c] == 1) estimates[0] += gain;
            else if (in_rows[c] == 2) estimates[1] += gain;
        }
    }
    const ChildChanges *changes[2] = {&same, &different};
    const double b = rec->lower_bound;
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const int32_t last = root->root.root_fractional;
    const double L = last < 2 ? 1.0 : static_cast<double>(last);
    for (int32_t slot = 0; slot < 2; slot++) {
        KSM_TRY(make_child(node, relaxation, *changes[slot], children, slot, work));
        MipNodeRecord *cr = children[slot]->record;
        cr->lower_bound = b;
        cr->estimate = estimates[slot];
        cr->progress_score = rec->progress_score + changes[slot]->count;
        cr->orbital_mode = 0;
        if (search->objective.objective_step != -1e100)
            cr->heap_key = b + std::max(std::fabs(b), 1.0) * std::ldexp(1.0, -48) *
                                   std::min(F / L, 1.0);
        else
            cr->heap_key = static_cast<double>(cr->progress_score) / std::max(n, 1) + F;
    }
    return 0;
}

// The children of a spatial branching: the domain of one column split at
// a point.  The point is pulled from the relaxation value toward the
// middle of the domain (so that neither child is a sliver), set to 0 when
// the domain holds 0 strictly inside, moved to a characteristic point of
// the column's functions and kept off the bounds; the children's bounds
// then step off the points where a function of the column is undefined.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/branch_domain.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/implication_queries.h"
#include "mip/search/mip_search.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "model/nlfunc_checks.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

const char *search_types(const MipSearch *search) {
    if (!search->copies.var_types.empty()) return search->copies.var_types.data();
    return search->header.model->data->lin.vtype;
}

// Whether |value - target| <= 1e-10.
bool near(double value, double target) { return std::fabs(value - target) <= 1e-10; }

// Whether value lies within 1e-10 below (side -1) or above (side 1) p.
bool just_beside(double value, double p, int side) {
    const double gap = side < 0 ? p - value : value - p;
    return gap >= 0.0 && gap <= 1e-10;
}

// A function whose value is undefined at an argument of 0.
bool singular_at_zero(const NLFuncConstr *item) {
    int32_t type = -1;
    double a = 0.0;
    nlfunc_get(item, &type, nullptr, nullptr, nullptr, &a, nullptr, nullptr);
    return type == GENCONSTR_LOG || type == GENCONSTR_LOGA || (type == GENCONSTR_POW && a < 0.0);
}

}  // namespace

void nlfunc_move_split_off_singularity(const NLFuncConstrList *list, const int32_t *starts,
                                       const int32_t *args, int32_t c, char type,
                                       double *down_ub, double *up_lb, WorkCounter *work) {
    if (list == nullptr || starts == nullptr || args == nullptr || c < 0) return;
    // Every rule tests the bounds as they came in, so that two functions
    // of one kind move a bound once.
    const double d0 = *down_ub, u0 = *up_lb;
    const bool continuous = type == 'C';
    const double delta = continuous ? 1e-10 : 1.0;
    for (int32_t p = starts[c]; p < starts[c + 1]; p++) {
        const NLFuncConstr *item = list->items[args[p]];
        work_counter_charge(work, 2.0);
        if (item == nullptr || nlfunc_argvar(item) != c) continue;
        if (singular_at_zero(item)) {
            if (near(d0, 0.0)) *down_ub = -delta;
            if (near(u0, 0.0)) *up_lb = delta;
            continue;
        }
        if (nlfunc_type(item) != GENCONSTR_TAN || !continuous) continue;
        const double h = kPi * std::floor(d0 / kPi + 0.5);
        const double upper_pole = h + kPi / 2.0, lower_pole = h - kPi / 2.0;
        if (just_beside(d0, upper_pole, -1)) *down_ub = d0 - 1e-10;
        else if (just_beside(d0, lower_pole, 1)) *down_ub = d0 - 2e-10;
        if (just_beside(u0, upper_pole, -1)) *up_lb = u0 + 2e-10;
        else if (just_beside(u0, lower_pole, 1)) *up_lb = u0 + 1e-10;
    }
}

double spatial_split_point(const Model *model, int32_t c, double l, double u, double v,
                           int has_value, WorkCounter *work) {
    const double t = (l + u) / 2.0;
    double h = has_value ? std::min(std::max(v, l), u) : t;
    if (l > -1e30 && u < 1e30) {
        // Toward the middle, by less the nearer the value already is.
        if (h < t - 1e-6) h = h - 1.0 + std::sqrt(1.0 + t - h);
        else if (h > t + 1e-6) h = h + 1.0 - std::sqrt(1.0 + h - t);
        else h = t;
    } else if (std::fabs(h) > 1e6) {
        // A value far out on an unbounded side: a moderate point instead.
        double w;
        if (l <= -1e6 && u >= 1e6) w = 0.0;
        else if (l <= -1e6) w = std::min(-1e6, 2.0 * u);
        else w = std::max(1e6, 2.0 * l);
        h = std::fabs(w) < 1e30 ? w : t;
    }
    double p = std::min(std::max(h, l), u);
    const ModelData *d = model != nullptr ? model->data : nullptr;
    if (p != 0.0 && d != nullptr && d->num_nlfunc > 0 && d->nl.nlfunc_arg_beg != nullptr &&
        c >= 0 && c < d->num_vars && d->nl.nlfunc_arg_beg[c + 1] > d->nl.nlfunc_arg_beg[c])
        nlfunc_branch_point(model, l, u, c, &p, work);
    if (p - l <= 1e-10) p += std::min(0.1, 0.1 * (t - p));
    if (u - p <= 1e-10) p -= std::min(0.1, 0.1 * (p - t));
    if (l < -1e-6 && u > 1e-6) return 0.0;
    return p;
}

bool branch_column_is_product_factor(const ModelData *d, int32_t c) {
    if (d == nullptr || d->num_bilinear <= 0 || d->quad.bl_factor == nullptr) return false;
    for (int32_t k = 0; k < d->num_bilinear; k++) {
        const int32_t p = d->quad.bl_factor[2 * k], q = d->quad.bl_factor[2 * k + 1];
        if ((p == c && q >= 0) || (q == c && p >= 0)) return true;
    }
    return false;
}

bool branch_column_has_functions(const ModelData *d, int32_t c) {
    return d != nullptr && d->num_nlfunc > 0 && d->nl.nlfunc_arg_beg != nullptr && c >= 0 &&
           c < d->num_vars && d->nl.nlfunc_arg_beg[c + 1] > d->nl.nlfunc_arg_beg[c];
}

int branch_on_domain_point(MipNode *node, NodeRelaxation *relaxation, int32_t c,
                           MipNode *children[2], WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const Model *model = search->header.model;
    const ModelData *d = model->data;
    if (c < 0 || c >= d->num_vars) return ERR_INVALID_ARGUMENT;
    const double *lb, *ub;
    branch_node_bounds(node, &lb, &ub);
    const double l = lb[c], u = ub[c];
    // A domain far beyond any moderate value: no split point there means
    // anything; the node is held apart.
    if (l >= 1e10 || u <= -1e10) return branch_hold_node(node, search, children);
    const NodeLpData *lp = rec->lp_data;
    const bool has_value = rec->state == NODE_FRACTIONAL && lp != nullptr && lp->x != nullptr;
    const double p = spatial_split_point(model, c, l, u, has_value ? lp->x[c] : 0.0, has_value,
                                         work);
    const char type = search_types(search)[c];
    const bool functions = branch_column_has_functions(d, c);
    double down = p, up = p;
    if (type != 'C') {
        down = std::floor(p);
        up = down + 1.0;
        if (up > u && l <= down - 1.0) {
            down -= 1.0;
            up -= 1.0;
        }
    }
    if (functions)
        nlfunc_move_split_off_singularity(d->nl.nlfunc, d->nl.nlfunc_arg_beg,
                                          d->nl.nlfunc_arg_list, c, type, &down, &up, work);
    // A continuous child whose side points far outwards ends a dive when
    // the split is numerically doubtful: a huge factor value of a product
    // row, or a function that is nearly vertical at the split.
    bool doubtful = false;
    if (type == 'C') {
        if (std::fabs(p) > 1e6 && branch_column_is_product_factor(d, c)) doubtful = true;
        if (!doubtful && functions) {
            for (int32_t q = d->nl.nlfunc_arg_beg[c]; q < d->nl.nlfunc_arg_beg[c + 1]; q++) {
                const NLFuncConstr *item = d->nl.nlfunc->items[d->nl.nlfunc_arg_list[q]];
                if (item == nullptr || nlfunc_is_nl(item) || nlfunc_argvar(item) != c) continue;
                if (std::fabs(nlfunc_eval_at(item, 1, p)) > 1e5) {
                    doubtful = true;
                    break;
                }
            }
        }
    }
    for (int32_t dir = 0; dir < 2; dir++) {
        const double value = dir == 0 ? down : up;
        const char sense = dir == 0 ? '<' : '>';
        if (dir == 0 ? !(value >= l - 1e-10) : !(value <= u + 1e-10)) continue;
        MipNode *child = nullptr;
        KSM_TRY(mip_node_create(node, search, &child));
        if (child == nullptr) return ERR_OUT_OF_MEMORY;
        children[dir] = child;
        const bool tightens = dir == 0 ? value < u - 1e-10 : value > l + 1e-10;
        if (tightens)
            KSM_TRY(mip_node_apply_bound_changes(child, relaxation, 1, &c, &value, &sense, 1, work));
        MipNodeRecord *cr = child->record;
        cr->branch_column = c;
        cr->branch_value = p;
        cr->branch_sense = sense;
        if (doubtful && (dir == 0 ? p < -10.0 : p > 10.0)) cr->dive_stop = 1;
        const double bound =
            std::max(cr->lower_bound, branch_objective_bound(search, c, sense, value));
        cr->lower_bound = bound;
        cr->estimate = rec->estimate;
        cr->heap_key = branch_child_heap_key(search, node, bound);
    }
    return 0;
}

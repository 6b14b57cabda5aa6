// The row passes of the root symmetry fixing (symmetry_fixing_passes.h).
//
// Why a fixing is valid.  Let H be the part of the group that keeps the
// working bounds (the record's symmetries that keep the working lower
// bounds; the upper bounds the propagation derived hold in every solution
// above those lower bounds, so H keeps the solution set of the working
// domain).  For a solution x, the average of its images under H is a
// point of the relaxation that is constant on every orbit of H, at the
// orbit's mean value.  With every other column at its bound of least
// activity, a row side then bounds the mean of orbit o from below by t,
// so some member of o reaches t; an element of H maps x onto a solution
// of the same objective where the chosen member does.  Every fixing is
// made under orbits refined to the then current lower bounds, so the
// argument holds step by step.
#include "mip/symmetry/symmetry_fixing_passes.h"

#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_propagation.h"
#include "mip/propagation/propagation_work.h"
#include "mip/propagation/quadratic_propagation.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/stabilizer_orbits.h"
#include "mip/symmetry/symmetry_detection.h"
#include "mip/symmetry/symmetry_install.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/work.h"

namespace {

constexpr double OPEN_WIDTH = 1e-13;   // a column whose bounds differ by more is unfixed
constexpr double INFINITE = 1e30;      // bounds at or beyond are infinite
constexpr double MOVE_SHARE = 0.2;     // least raise, as a share of the column's width
constexpr double APPLY_MARGIN = 1e-6;  // working bounds tighter by more reach the domain
constexpr int32_t DEFAULT_PASSES = 20;
constexpr double SCAN_BUDGET_FACTOR = 5.0;

// The working state of one call.
struct PassState {
    Env *env = nullptr;
    MipSearch *search = nullptr;
    MipNode *node = nullptr;
    const ModelData *data = nullptr;
    const char *types = nullptr;
    int32_t n = 0;
    int32_t m = 0;
    double int_tol = 0.0;
    double feas_tol = 0.0;
    EnvArray<int32_t> labels;       // orbit label per column (a position < n)
    EnvArray<double> coef_sum;      // per orbit label
    EnvArray<double> activity_sum;  // per orbit label
    EnvArray<int32_t> row_cache;    // two cursors per row
    EnvArray<double> lb;
    EnvArray<double> ub;
    IndexSet *rows = nullptr;
    IndexSet *nonlinear_rows = nullptr;
    QuadRowScratch scratch;
    PropagationTarget target;
    ConflictGlobals globals;
    Timer timer{};
};

void state_free(PassState *s) {
    index_set_free(s->env, &s->rows);
    index_set_free(s->env, &s->nonlinear_rows);
}

int state_allocate(PassState *s, const double *glb, const double *gub, WorkCounter *work) {
    Env *env = s->env;
    const ModelData *d = s->data;
    const int32_t n = s->n, m = s->m;
    KSM_TRY(s->labels.reserve(env, n));
    KSM_TRY(s->coef_sum.reserve_zeroed(env, n));
    KSM_TRY(s->activity_sum.reserve_zeroed(env, n));
    KSM_TRY(s->row_cache.reserve_zeroed(env, 2 * static_cast<int64_t>(m)));
    KSM_TRY(s->lb.reserve(env, n));
    KSM_TRY(s->ub.reserve(env, n));
    KSM_TRY(index_set_create(env, -m, m + d->num_sos + d->num_nlfunc + 1, &s->rows, work));
    if (d->num_qconstrs + d->num_bilinear > 0) {
        KSM_TRY(index_set_create(env, 0, d->num_qconstrs + d->num_bilinear + 1,
                                 &s->nonlinear_rows, work));
        KSM_TRY(propagation_scratch_reserve(env, &s->scratch, s->search->header.model));
    }
    for (int32_t j = 0; j < n; j++) {
        s->lb[j] = glb[j];
        s->ub[j] = gub[j];
    }
    work_counter_charge(work, 4.0 * n + 2.0 * m);
    PropagationTarget &t = s->target;
    t.model = s->search->header.model;
    t.search = s->search;
    t.node = s->node;
    t.lb = s->lb.data();
    t.ub = s->ub.data();
    t.queues.rows = s->rows;
    t.queues.nonlinear_rows = s->nonlinear_rows;
    t.scratch = s->nonlinear_rows != nullptr ? &s->scratch : nullptr;
    s->globals.env = env;
    s->globals.lb = glb;
    s->globals.ub = gub;
    s->globals.types = s->types;
    return 0;
}

// A candidate of one row side: the column and the bound its lower bound
// is raised to.
struct Candidate {
    int32_t column = -1;
    double bound = 0.0;
};

// One side d (a . x) <= d rhs of row i under the current labels.
Candidate scan_side(PassState *s, int32_t i, double d, WorkCounter *work) {
    const LinearMatrix &mat = s->data->matrix;
    const int64_t beg = mat.row_beg[i];
    const int64_t end = mat.row_end[i];
    const int32_t *cols = mat.row_col;
    const double *coefs = mat.row_coef;
    const double *lb = s->lb.data();
    const double *ub = s->ub.data();
    const int32_t *label = s->labels.data();
    double *S = s->coef_sum.data();
    double *A = s->activity_sum.data();
    work_counter_charge(work, 6.0 * static_cast<double>(end - beg));
    Candidate out;
    double activity = 0.0;
    bool bounded = true;
    int64_t k = beg;
    for (; k < end; k++) {
        const int32_t j = cols[k];
        const double c = d * coefs[k];
        if (c == 0.0) continue;
        if (ub[j] - lb[j] > OPEN_WIDTH) {
            if (c > 0.0 ? lb[j] <= -INFINITE : ub[j] >= INFINITE) {
                bounded = false;
                break;
            }
            const double term = c * (c > 0.0 ? lb[j] : ub[j]);
            S[label[j]] += c;
            A[label[j]] += term;
            activity += term;
        } else {
            activity += c * lb[j];
        }
    }
    if (bounded) {
        const double slack_term = activity - d * s->data->lin.rhs[i];
        for (int64_t q = beg; q < end && out.column < 0; q++) {
            const int32_t j = cols[q];
            if (d * coefs[q] == 0.0 || !(ub[j] - lb[j] > OPEN_WIDTH)) continue;
            const int32_t o = label[j];
            if (!(S[o] < 0.0)) continue;
            double t = (A[o] - slack_term) / S[o];
            if (s->types[j] != 'C') t = std::ceil(t - s->int_tol);
            if (t > lb[j] + s->feas_tol && t - lb[j] >= MOVE_SHARE * (ub[j] - lb[j])) {
                out.column = j;
                out.bound = t;
            }
        }
    }
    // The accumulators are zero again for the next side (only the entries
    // reached were touched).
    const int64_t reached = bounded ? end : k;
    for (int64_t q = beg; q < reached; q++) {
        S[label[cols[q]]] = 0.0;
        A[label[cols[q]]] = 0.0;
    }
    return out;
}

// Raises the candidate's lower bound on the working bounds and propagates.
int apply_candidate(PassState *s, const Candidate &c, int *infeasible, WorkCounter *work) {
    *infeasible = 0;
    KSM_TRY(propagation_apply_bound(&s->target, c.column, '>', c.bound, -1, 1.0, APPLY_QUEUE, 0,
                                    infeasible, work));
    if (*infeasible) return 0;
    int conflict = 0;
    return propagation_run(&s->target, &s->globals, s->row_cache.data(), infeasible, &conflict,
                           work);
}

bool record_usable(const MipSearch *search) {
    const MipSymmetry *r = search->symmetry.symmetry;
    return r != nullptr && r->orbit_first != nullptr && r->orbit_order != nullptr;
}

bool out_of_budget(PassState *s, double budget, WorkCounter *work) {
    return timer_elapsed(&s->timer, work) > budget ||
           mip_limit_reached(s->search, s->node, work) != 0;
}

// The working bounds that improve on the search domain's go to it; the
// search's symmetry mode records that the passes fixed.
void move_to_domain(PassState *s, NodeDomain *domain, const double *glb, const double *gub,
                    WorkCounter *work) {
    MipSearch *search = s->search;
    int infeasible = 0;
    for (int32_t j = 0; j < s->n && !infeasible; j++) {
        if (s->lb[j] > glb[j] + APPLY_MARGIN) {
            infeasible = domain_queue_bound_change(domain, j, '>', s->lb[j], work);
            search->symmetry.symmetry_bound_changes++;
        }
        if (!infeasible && s->ub[j] < gub[j] - APPLY_MARGIN) {
            infeasible = domain_queue_bound_change(domain, j, '<', s->ub[j], work);
            search->symmetry.symmetry_bound_changes++;
        }
    }
    if (domain_propagate(domain, work) == 0 && !domain_is_infeasible(domain))
        search->settings.strategy.symmetry = -2;
}

}  // namespace

int symmetry_refine_orbits(Env *env, const MipSymmetry *symmetry, int32_t columns,
                           int32_t *labels, const double *lower, const int32_t *orbit_first,
                           const int32_t *orbit_order, int32_t *elements, int32_t *marks,
                           WorkCounter *work) {
    return symm_stabilizer_orbits(env, symmetry, columns, labels, lower, orbit_first, orbit_order,
                                  elements, marks, work);
}

int symmetry_fixing_passes(MipNode *node, const SymmetryDetectRequest *detection,
                           WorkCounter *work) {
    MipSearch *search = node->record->search;
    const Model *model = search->header.model;
    const ImplicationTable *table = search->parts.implications;
    if (model == nullptr || model->data == nullptr || table == nullptr ||
        table->domain == nullptr)
        return 0;
    NodeDomain *domain = table->domain;
    const ModelData *data = model->data;
    // Nothing to do without symmetry, with an infeasible domain or on
    // fewer than three rows.
    if (domain_is_infeasible(domain) || !record_usable(search) || data->num_constrs < 3 ||
        data->matrix.row_beg == nullptr)
        return 0;
    // Passes and work budget.
    const int32_t setting = search->header.env->pv.KEST_PAR_SYMMFIXPASSES;
    if (setting == 0) return 0;
    const int32_t passes = setting < 0 ? DEFAULT_PASSES : setting;
    const double budget = setting < 0 ? 0.1 * search->root.total_work_copy + 1e8 : 1e100;

    const double *glb = mip_domain_lb(search);
    const double *gub = mip_domain_ub(search);
    PassState s;
    s.env = search->header.env;
    s.search = search;
    s.node = node;
    s.data = data;
    s.types = propagation_column_types(search, model);
    s.n = data->num_vars;
    s.m = data->num_constrs;
    s.int_tol = model->env->pv.IntFeasTol;
    s.feas_tol = model->env->pv.FeasibilityTol;
    // Working state.
    int rc = state_allocate(&s, glb, gub, work);
    if (rc != 0) {
        state_free(&s);
        return rc;
    }
    timer_init_start(&s.timer, work, 0);

    bool replaced = false;  // a detection of the passes installed the record
    bool changed = false;
    bool infeasible = false;
    for (int32_t pass = 0; rc == 0 && !infeasible; pass++) {
        if (domain_is_infeasible(domain)) break;
        // The orbits of the record's part that keeps the working lower
        // bounds: the record a detection of the passes installed was made
        // for them, but one that a failed or partial detection left in
        // place may be older.
        {
            const MipSymmetry *r = search->symmetry.symmetry;
            rc = symmetry_refine_orbits(s.env, r, s.n, s.labels.data(), s.lb.data(),
                                        r->orbit_first, r->orbit_order, nullptr, nullptr, work);
            if (rc != 0) break;
        }
        bool found = false;
        bool scan_over = false;
        for (int32_t i = 0; i < s.m && !scan_over && rc == 0 && !infeasible;) {
            const double sign = model_row_le_sign(data, i);
            const bool equation = data->lin.sense[i] == '=';
            Candidate c;
            for (int32_t side = equation ? 0 : 1; side < 2 && c.column < 0; side++)
                c = scan_side(&s, i, (side == 0 ? -1.0 : 1.0) * sign, work);
            if (c.column < 0) {
                i++;
                continue;
            }
            int bad = 0;
            rc = apply_candidate(&s, c, &bad, work);
            if (rc != 0) break;
            changed = true;
            found = true;
            if (bad) {
                infeasible = true;
                break;
            }
            // The fixing breaks the symmetries that move the raised bounds.
            const MipSymmetry *r = search->symmetry.symmetry;
            rc = symmetry_refine_orbits(s.env, r, s.n, s.labels.data(), s.lb.data(),
                                        r->orbit_first, r->orbit_order, nullptr, nullptr, work);
            if (rc != 0) break;
            if (out_of_budget(&s, SCAN_BUDGET_FACTOR * budget, work)) scan_over = true;
        }
        if (rc != 0 || infeasible) break;
        if (!found || out_of_budget(&s, budget, work)) break;
        // Symmetry of the fixed working domain, installed for the next pass.
        SymmetryDetectRequest request;
        if (detection != nullptr) request.reduced_budget = detection->reduced_budget;
        request.node = node;
        request.lower = s.lb.data();
        request.install = 1;
        request.propagate = 0;
        int32_t generators = 0;
        SymmetryDetectOutputs outputs;
        outputs.generators = &generators;
        rc = mip_detect_symmetry(search, &request, &outputs, work);
        if (rc != 0) break;
        if (generators > 0) replaced = true;
        if (generators <= 0 || !record_usable(search) || out_of_budget(&s, budget, work) ||
            pass + 1 >= passes)
            break;
    }
    state_free(&s);
    if (rc != 0) {
        // The record a detection of the passes installed fits the working
        // bounds only, which stay private.
        if (replaced) mip_symmetry_drop(search);
        return rc;
    }
    // The fixings reach the search domain; the record, whose orbits do
    // not keep them, goes first.
    if (changed) {
        mip_symmetry_drop(search);
        if (infeasible) mip_node_set_state(node, NODE_INFEASIBLE);
        else if (!domain_is_infeasible(domain)) move_to_domain(&s, domain, glb, gub, work);
    }
    if (domain_is_infeasible(domain)) mip_node_set_state(node, NODE_INFEASIBLE);
    return 0;
}

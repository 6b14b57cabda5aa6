// The root processing's calls into other parts of the search.
#include "mip/search/root_pending.h"

#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_search_view.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/deferred_buffer.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

// The root's solves run under the search's node-relaxation Timer.  A
// root processing without a relaxation leaves the node as it is.
int solve_root(MipNode **node, NodeRelaxation *relaxation, int first, int32_t round,
               int32_t degenerate_moves, WorkCounter *work) {
    if (relaxation == nullptr) return 0;
    MipSearch *search = (*node)->record->search;
    // Holds the address of the caller's handle, not the node, so the solve can put another node in
    // its place; callers must read *node again afterwards. Members not named here keep their
    // defaults.
    const NodeLpSolve node_lp{.node_ref = node,
                              .relaxation = relaxation,
                              .raise_bound = first,
                              .cut_round = round,
                              .degenerate_moves = degenerate_moves,
                              .timers = search->timing.timers.phase,
                              .cut_timers = search->timing.timers.cut,
                              .statistics = search->stats};
    return mip_solve_relaxation(&node_lp, work);
}

int submit_heuristic(MipNode *node, MipWorker *worker, const double *x, double obj,
                     int32_t source, WorkCounter *work) {
    return submit_heuristic_solution(node, worker, x, obj, source, nullptr, work);
}

int submit_node_lp(MipNode *node, MipWorker *worker, const double *x, double obj,
                   WorkCounter *work) {
    return submit_node_lp_solution(node, worker, x, obj, work);
}

// Fits branch_node to the table by fixing the two arguments the table leaves out;
// root_repeat_branching reaches it this way.
int branch_selection(MipNode **node, MipWorker *worker, NodeRelaxation *relaxation,
                     double budget, WorkCounter *work) {
    return branch_node(node, worker, relaxation, nullptr, 0, budget, work);
}

// The entries are matched by position, so they must stay in the order of the fields of
// RootPendingCalls.
const RootPendingCalls kDefaults = {solve_root, submit_heuristic, submit_node_lp,
                                    branch_selection};

// One plain pointer for the whole process, without a lock. root_resolve reads it once per call and
// root_repeat_branching in every turn, so a change during a search would mix two tables.
const RootPendingCalls *installed = &kDefaults;

}  // namespace

const RootPendingCalls *root_pending_calls(void) { return installed; }

// Only the pointer is kept, so the caller's table must live until another one is installed.
void root_pending_calls_install(const RootPendingCalls *calls) {
    installed = calls != nullptr ? calls : &kDefaults;
}

int root_relaxation_create(MipSearch *search, NodeRelaxation **out, WorkCounter *work) {
    // The map of the rows whose coefficients follow the bounds comes
    // first, so that the relaxation is made with its refresh state; the
    // adaptive rows are found in the relaxation's rows afterwards.
    Env *env = search->header.env;
    KSM_TRY(product_map_build(env, search, work));
    KSM_TRY(node_relaxation_create(search, 0, out, 1, work));
    const int rc = product_map_add_adaptive_rows(env, *out, search, work);
    // The relaxation already exists when the adaptive rows fail, so it is freed here and the
    // caller gets the error with nothing left to free.
    if (rc != 0) node_relaxation_free(relaxation_search_env(search), out);
    return rc;
}

void root_relaxation_free(Env *env, NodeRelaxation **relaxation) {
    node_relaxation_free(env, relaxation);
}

int32_t root_relaxation_root_method(const NodeRelaxation *relaxation) {
    return relaxation != nullptr ? relaxation->root_method : -1;
}

// The value is read into a local first, so *kappa keeps its 1 on every path that does not deliver
// an estimate, errors included.
int root_relaxation_kappa(NodeRelaxation *relaxation, double *kappa) {
    *kappa = 1.0;
    if (relaxation == nullptr || relaxation->lp_model == nullptr) return 0;
    double value = 1.0;
    const int rc = KSMgetdblattr(relaxation->lp_model, "Kappa", &value);
    // An estimate that is not available is a normal outcome here, not an error; other codes go
    // back to the caller.
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    KSM_TRY(rc);
    *kappa = value;
    return 0;
}

// Cut rows appended to the LP count as well, so the result can be larger than the model's own
// number of rows.
int32_t root_relaxation_rows(const NodeRelaxation *relaxation) {
    if (relaxation == nullptr || relaxation->lp_model == nullptr) return 0;
    return relaxation->lp_model->data->num_constrs;
}

// Meant to be called in pairs: root_resolve sets a value before a solve and passes the saved one
// back after it, before it looks at the solve's error code.
void root_relaxation_start_use(NodeRelaxation *relaxation, int32_t value, int32_t *saved) {
    *saved = -1;
    if (relaxation == nullptr || relaxation->lp_model == nullptr) return;
    Env *env = relaxation->lp_model->env;
    *saved = env->pv.KEST_PAR_SPXSTARTUSE;
    // The old value is stored before this return, so a negative value serves to read the setting
    // without changing it.
    if (value < 0) return;
    // Starts from a record that keeps every setting, so only the start use changes when it is
    // applied.
    RunSettings run = run_settings_keep();
    run.lp.spx_start_use = value;
    run_settings_apply(env, &run, nullptr);
}

// *started becomes 1 only after the vectors were accepted; root_resolve then leaves the start use
// as it is for that solve and drops the start afterwards.
int root_relaxation_set_start(MipSearch *search, const MipNode *node, NodeRelaxation *relaxation,
                              int *started) {
    *started = 0;
    if (relaxation == nullptr || relaxation->lp_model == nullptr ||
        relaxation->lp_model->data == nullptr || node == nullptr || node->record == nullptr)
        return 0;
    const MipTakeovers &t = search->takeovers;
    Model *lp = relaxation->lp_model;
    // Both counts must match exactly: vectors for 500 columns and 200 rows are not used on an LP
    // that has grown to 203 rows. A node with a basis of its own keeps that instead.
    if (t.root_start_cols <= 0 || t.root_start_cols != lp->data->num_vars ||
        t.root_start_rows != lp->data->num_constrs || node->record->basis_rows > 0)
        return 0;
    KSM_TRY(KSMsetdblattrarray(lp, "PStart", 0, t.root_start_cols,
                               t.root_start_primal.data()));
    // An LP without rows has no duals to set, and the primal vector alone then counts as a start.
    if (t.root_start_rows > 0)
        KSM_TRY(KSMsetdblattrarray(lp, "DStart", 0, t.root_start_rows,
                                   t.root_start_dual.data()));
    *started = 1;
    return 0;
}

void root_relaxation_drop_start(NodeRelaxation *relaxation) {
    if (relaxation == nullptr || relaxation->lp_model == nullptr) return;
    BasisRecord *basis = relaxation->lp_model->basis;
    // Only the start state is cleared; the basis record itself stays in place for the later
    // solves.
    if (basis != nullptr) basis->start_state = START_STATE_NONE;
}

void root_sub_threads(MipSearch *search, NodeRelaxation *relaxation) {
    if (relaxation != nullptr && relaxation->lp_model != nullptr)
        mip_sub_threads(search, relaxation->lp_model);
}

void root_lp_lower_cutoff(NodeRelaxation *relaxation, double value) {
    mip_lp_lower_cutoff(relaxation, value);
}

// The loaded node's number is recorded by the load itself.
int root_load_node_lp(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work) {
    // A root without a relaxation has nothing to load, which counts as success, so the tightening
    // steps of the re-solve can call this without a test.
    if (relaxation == nullptr) return 0;
    return mip_load_node_lp(node, relaxation, work);
}

int root_apply_callback_solutions(MipNode *node, WorkCounter *work) {
    return apply_callback_solutions(node, work);
}

int root_apply_deferred_buffer(MipNode *node, int32_t *activated, int32_t *added,
                               double *violation, WorkCounter *work) {
    *violation = 0.0;
    // The hold on the buffered cuts is set to 0 before the merge below, so that the merge can take
    // the cuts too.
    node_deferred_buffer_hold_cuts(node, 0);
    return apply_node_deferred_buffer(node, activated, added, 0, work);
}

void root_print_node_line(MipNode *, WorkCounter *) {}

void root_log_progress(MipSearch *search, WorkCounter *work) {
    mip_print_root_progress(search, work);
}

// The test that decides whether a tree restart pays: the model of what the
// search knows now (build_restart_model) is presolved, and when presolve
// removes enough of it the search restarts; otherwise, every few tests, it
// is solved as a small MIP with strong cut settings, whose answer may
// settle the search, hand its cuts over or ask for a restart with
// strengthened cut settings.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "mip/branching/node_queue.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_takeovers.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/symmetry/symmetry_records.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/model_solution_store.h"
#include "model/callbacks.h"
#include "model/fingerprint.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/presolve_link.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// Source of the points the test takes from its sub-model: a sub-model of
// the search's own model.
constexpr int32_t kSourceSubmodel = 0x2001;
// The Seed step between two solves of the test.
constexpr int64_t kSeedStep = 19450806;

// The figures of the search the test compares.
struct SubmodelFigures {
    double inc = 1e100;   // best objective of the pool
    double bnd = -1e100;  // objective bound of the current search
    double rb = -1e100;   // its root bound
    double delta = 0.0;   // bound progress since the previous test
    double gain = 0.0;    // bound progress since the root
};

// Frees the sub-model with what presolve left in its presolve slot.
void drop_submodel(Model **sub) {
    if (*sub == nullptr) return;
    model_destroy(&(*sub)->presolve_link.presolved);
    reduction_log_free((*sub)->env, &(*sub)->presolve_link);
    model_destroy(sub);
}

void set_status(MipSearch *search, int32_t status) {
    MipSearch *root = mip_root_search(search);
    if (root->header.status == 1) root->header.status = status;
}

// Integer and binary columns of the search's model over its domain.
void count_integer_columns(MipSearch *search, int32_t *integers, int32_t *binaries) {
    *integers = 0;
    *binaries = 0;
    const char *types = mip_column_types(search);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (types == nullptr || lb == nullptr || ub == nullptr) return;
    const int32_t n = search->header.model->data->num_vars;
    for (int32_t j = 0; j < n; j++) {
        if (types[j] != 'B' && types[j] != 'I') continue;
        (*integers)++;
        if (types[j] == 'B' || (lb[j] > -1.0 && ub[j] < 2.0)) (*binaries)++;
    }
}

// The MinRel heuristic's request of a long search without a solution on a
// model without objective: 1 when a request was made (the answer is then
// a restart, whose root runs the heuristic with that budget).
int minrel_request(MipSearch *search, double tree_nodes) {
    MipSearch *root = mip_root_search(search);
    const Env *env = search->header.env;
    if (!(tree_nodes > 50000.0) || env->pv.MinRelNodes != -1) return 0;
    if (root->objective.objective_step != -1e100 || search->root.root_node == nullptr) return 0;
    if (!(mip_pool_best_obj(root) > 5e99)) return 0;
    int32_t integers = 0;
    int32_t binaries = 0;
    count_integer_columns(search, &integers, &binaries);
    const int32_t columns = search->header.model->data->num_vars;
    if (!(integers - binaries > 0.01 * columns)) return 0;
    MipHeuristicState &h = root->heuristics;
    if (h.minrel_granted == 0) {
        h.minrel_requests = 50000;
        return 1;
    }
    if (h.minrel_granted <= 499999 && tree_nodes >= 5.0 * h.minrel_granted) {
        h.minrel_requests = 500000;
        return 1;
    }
    return 0;
}

// The objective of x, a point of the search's model, in minimisation form
// with the objective constant, as the pool keeps objectives.
int point_objective(Model *model, const double *x, double *value) {
    const int32_t n = model->data->num_vars;
    EnvArray<double> obj;
    KSM_TRY(obj.reserve(model->env, n + 1));
    if (n > 0) KSM_TRY(KSMgetdblattrarray(model, "Obj", 0, n, obj.data()));
    double constant = 0.0;
    int sense = 1;
    KSM_TRY(KSMgetdblattr(model, "ObjCon", &constant));
    KSM_TRY(KSMgetintattr(model, "ModelSense", &sense));
    double sum = constant;
    for (int32_t j = 0; j < n; j++) sum += obj[j] * x[j];
    *value = sense < 0 ? -sum : sum;
    return 0;
}

// The quiet environment of the sub-model: no callback of its own (the
// user's is polled through the search's model), no log, no feasibility
// helper, no gap, no early stops, and the threads the search leaves free.
int submodel_env_setup(MipSearch *search, Model *sub) {
    Env *env = search->header.env;
    Env *senv = sub->env;
    senv->callbacks.callback = nullptr;
    senv->callbacks.active_callback = nullptr;
    KSM_TRY(aux_env_make(senv, AUX_ENV_QUIET_COPY));
    RunSettings run = run_settings_keep();
    run.mip.feas_helper = 0;
    run.limit.mip_gap = 0.0;
    run.limit.best_obj_stop = -1e100;
    run.limit.best_bd_stop = 1e100;
    run_settings_apply(senv, &run, nullptr);
    const int level = env->context.sub_solve_level + 1;
    senv->context.sub_solve_level = level < 2 ? level : 2;
    mip_remaining_threads(senv, search);
    return callback_forward_polling(search->header.model, sub);
}

// The settings of the small MIP solve: every automatic cut class at its
// strongest, many cut passes, no presolve, heuristics, restarts or
// symmetry, a node limit and a work deadline of a share of the work done.
void submodel_solve_settings(MipSearch *search, Env *senv, const WorkCounter *work) {
    const ParamValues &u = search->header.env->pv;
    ParamValues &s = senv->pv;
    s.Cuts = 2;
    auto strong = [](int user, int *level, int value) {
        if (user == -1) *level = value;
    };
    strong(u.CoverCuts, &s.CoverCuts, 2);
    strong(u.CliqueCuts, &s.CliqueCuts, 2);
    strong(u.ImpliedCuts, &s.ImpliedCuts, 2);
    strong(u.ProjImpliedCuts, &s.ProjImpliedCuts, 2);
    strong(u.DualImpliedCuts, &s.DualImpliedCuts, 2);
    strong(u.MIRCuts, &s.MIRCuts, 2);
    strong(u.StrongCGCuts, &s.StrongCGCuts, 2);
    strong(u.FlowCoverCuts, &s.FlowCoverCuts, 2);
    strong(u.MixingCuts, &s.MixingCuts, 2);
    strong(u.MasterKnapsackCuts, &s.MasterKnapsackCuts, 2);
    strong(u.FlowPathCuts, &s.FlowPathCuts, 2);
    strong(u.GUBCoverCuts, &s.GUBCoverCuts, 2);
    strong(u.MIPSepCuts, &s.MIPSepCuts, 2);
    strong(u.KEST_PAR_KSMCUT1, &s.KEST_PAR_KSMCUT1, 2);
    strong(u.InfProofCuts, &s.InfProofCuts, 2);
    strong(u.RLTCuts, &s.RLTCuts, 2);
    strong(u.RelaxLiftCuts, &s.RelaxLiftCuts, 2);
    strong(u.BQPCuts, &s.BQPCuts, 2);
    strong(u.PSDCuts, &s.PSDCuts, 2);
    strong(u.ZeroHalfCuts, &s.ZeroHalfCuts, 2);
    strong(u.NetworkCuts, &s.NetworkCuts, 2);
    strong(u.LiftProjectCuts, &s.LiftProjectCuts, 1);
    strong(u.CutAggPasses, &s.CutAggPasses, 5);
    strong(u.SubMIPCuts, &s.SubMIPCuts, 1);
    strong(u.KEST_PAR_WIDESPLITCUTS, &s.KEST_PAR_WIDESPLITCUTS, 1);
    s.KEST_PAR_ROOTHELPER = 4;
    s.OutputFlag = -1;
    s.Presolve = 0;
    s.PreQLinearize = 0;
    s.Heuristics = 0.0;
    s.CutPasses = 20;
    s.NodeLimit = 300.0;
    s.DegenMoves = 0;
    s.VarBranch = 1;
    s.KEST_PAR_NODEPRE = 0;
    s.KEST_PAR_IMPLIEDINT = 0;
    s.KEST_PAR_MIPLIM = 1e100;
    s.KEST_PAR_ASPIRE = 0.001;
    s.Cutoff = 1e100;
    s.StartNumber = 0;
    s.PartitionPlace = 0;
    s.Disconnected = 0;
    s.NoRelHeurTime = 0.0;
    s.NoRelHeurWork = 0.0;
    s.NodefileStart = 1e100;
    // Each solve of the test gets a seed of its own; the sum is taken
    // modulo the range of Seed so that it never overflows.
    const int64_t count = mip_root_search(search)->restarts.submodel.test_count;
    const int64_t seed = static_cast<int64_t>(u.Seed) + kSeedStep * count;
    s.Seed = static_cast<int>(seed % 2000000001LL);
    s.Symmetry = 0;
    const double ratio = u.KEST_PAR_MIPLIMRATIO >= 1e100 ? 0.2 : u.KEST_PAR_MIPLIMRATIO;
    env_set_work_deadline(senv, ratio * work->work, work);
}

// Offers the sub-model's point (of the search's model: the sub-model has
// the search model's columns) to the candidate check.
int check_submodel_point(MipSearch *search, Model *sub, int32_t force, WorkCounter *work) {
    int solutions = 0;
    KSM_TRY(KSMgetintattr(sub, "SolCount", &solutions));
    const int32_t n = search->header.model->data->num_vars;
    if (solutions <= 0 || sub->data->num_vars != n) return 0;
    EnvArray<double> x;
    KSM_TRY(x.reserve(search->header.env, n + 1));
    if (n > 0) KSM_TRY(KSMgetdblattrarray(sub, "X", 0, n, x.data()));
    int status = 0;
    return check_candidate_solution(search, nullptr, x.data(), force, kSourceSubmodel, 1, &status,
                                    work);
}

// Offers the best point of every scenario of the sub-model (a combined
// scenario model, whose selectors are the search model's) to the candidate
// check: the sub-model's incumbent is only its best scenario's, and a
// search that ends on the sub-model's answer must hold each scenario's.
int submit_submodel_scenario_solutions(MipSearch *search, Model *sub, WorkCounter *work) {
    const int32_t count = sub->data->scen.sel_count;
    const int32_t n = search->header.model->data->num_vars;
    if (count <= 0 || sub->data->num_vars != n) return 0;
    EnvArray<double> x;
    KSM_TRY(x.reserve(search->header.env, n + 1));
    for (int32_t s = 0; s < count; s++) {
        double obj = 1e100, bound = -1e100;
        int found = 0, kept = 0;
        KSM_TRY(mip_pool_scenario_point(sub, s, x.data(), n, &obj, &bound, &found, &kept));
        if (kept == 0) return 0;
        if (found == 0 || !(obj < 1e100)) continue;
        int status = 0;
        KSM_TRY(check_candidate_solution(search, nullptr, x.data(), -1, kSourceSubmodel, 0,
                                         &status, work));
    }
    return 0;
}

// The sub-model's objective in minimisation form, from one of its double
// attributes; 1e100 (or -1e100 for a bound) when it has none.
double submodel_value(Model *sub, const char *name, double none) {
    double value = none;
    int sense = 1;
    if (KSMgetdblattr(sub, name, &value) != 0) return none;
    if (KSMgetintattr(sub, "ModelSense", &sense) != 0) return none;
    if (std::fabs(value) >= 1e100) return none;
    return sense < 0 ? -value : value;
}

// Presolve of the sub-model (steps of the fingerprint and the removal
// counts).  *answer_set is 1 when the test ends here with *answer.
int presolve_submodel(MipSearch *search, Model *sub, int *answer, int *answer_set,
                      WorkCounter *work) {
    MipSubmodelTest &t = search->restarts.submodel;
    const Env *env = search->header.env;
    *answer_set = 0;
    uint32_t fingerprint = 0;
    KSM_TRY(model_fingerprint(sub, &fingerprint));
    if (static_cast<int32_t>(fingerprint) == t.fingerprint && t.fingerprint != 0) return 0;
    int32_t probe = env->pv.KEST_PAR_PREPROBE;
    if (probe == 1) probe = env->pv.Presolve == 2 || env->pv.Presolve == -1 ? 4 : 3;
    int status = 0;
    KSM_TRY(presolve_run(sub, probe, search, work, &status));
    *answer = 0;
    if (status == 9 || status == 11 || status == 16 || status == 17) {
        if (status == 17) limits_mark_soft_mem(search->header.env);
        set_status(search, status);
        *answer_set = 1;
        return 0;
    }
    if (status == KSM_INFEASIBLE || status == KSM_INF_OR_UNBD) {
        // Nothing the search has not seen yet is feasible.
        *answer_set = 1;
        return restart_empty_tree(search);
    }
    Model *presolved = sub->presolve_link.presolved;
    const bool solved = status == KSM_OPTIMAL ||
                        (status == 0 && (presolved == nullptr || presolved->data == nullptr ||
                                         presolved->data->num_vars == 0));
    if (solved) {
        *answer_set = 1;
        if (sub->presolve_link.log == nullptr) return 0;
        const int32_t n = sub->data->num_vars;
        EnvArray<double> x;
        KSM_TRY(x.reserve(search->header.env, n + 1));
        const double none[1] = {0.0};
        KSM_TRY(uncrush_primal(sub->env, sub->presolve_link.log, none, x.data(), n));
        double v = 1e100;
        KSM_TRY(point_objective(search->header.model, x.data(), &v));
        // Offered only when it beats the search's cutoff: the check pools
        // a point of this force even when it is no better, and the Cutoff
        // parameter excludes it before there is an incumbent.
        if (v < mip_incumbent_obj(search)) {
            int check = 0;
            KSM_TRY(check_candidate_solution(search, nullptr, x.data(), 3, kSourceSubmodel, 1,
                                             &check, work));
        }
        // The sub-model's optimum is no better than the incumbent: the
        // open nodes hold nothing better either.
        const double inc = mip_pool_best_obj(search);
        if (v >= inc - 1e-10 - 1e-10 * std::fabs(v)) KSM_TRY(restart_empty_tree(search));
        return 0;
    }
    if (status != 0 || presolved == nullptr || presolved->data == nullptr) {
        *answer_set = 1;
        return 0;
    }
    t.fingerprint = static_cast<int32_t>(fingerprint);
    t.cols_removed = sub->data->num_vars - presolved->data->num_vars;
    t.rows_removed = sub->data->num_constrs - presolved->data->num_constrs;
    return 0;
}

// 1 when presolve removed enough of the sub-model for a restart to pay.
int reductions_pay(const MipSearch *search, const Model *sub, const SubmodelFigures &f) {
    const MipSubmodelTest &t = search->restarts.submodel;
    int32_t cols = std::max<int32_t>(10, sub->data->num_vars / 5);
    int32_t rows = std::max<int32_t>(10, sub->data->num_constrs / 5);
    if (f.inc < 1e100) {
        const double gap = f.inc - f.bnd;
        int32_t divisor = 1;
        if (f.delta < 2e-4 * gap)
            divisor = 10;
        else if (f.gain < 0.1 * gap)
            divisor = 4;
        else if (f.gain < 0.3 * gap)
            divisor = 3;
        else if (f.gain < 0.5 * gap)
            divisor = 2;
        cols /= divisor;
        rows /= divisor;
    }
    return t.cols_removed > cols || t.rows_removed > rows ? 1 : 0;
}

// 1 when this test goes on to solve the sub-model; counts the test.
int solve_is_due(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    MipSubmodelTest &t = root->restarts.submodel;
    const Env *env = search->header.env;
    const int32_t before = t.test_count;
    if (t.test_count < 2000000000) t.test_count += 1;
    if (env->pv.Cuts != -1) return 0;
    if (env->pv.CutPasses != -1 && env->pv.CutPasses < 6) return 0;
    if (root->nodes.troubled_node_lps > 10 || root->restarts.restart_with_cuts != 0)
        return 0;
    int32_t integers = 0;
    int32_t binaries = 0;
    count_integer_columns(search, &integers, &binaries);
    const int32_t columns = search->header.model->data->num_vars;
    if (integers == binaries && integers < columns / 8 && integers < 60) return 0;
    return before <= 99 && t.test_count % 5 == 2 ? 1 : 0;
}

// *in_place is 1 when the cuts of sub_active, the innermost search of the
// sub-model's solve, are rows over the sub-model's columns: the sub-model's
// presolve and every restart of that solve kept each column in place.
int submodel_cuts_in_place(Model *sub, MipSearch *sub_active, int *in_place) {
    *in_place = 0;
    Model *presolved = sub->presolve_link.presolved;
    MipSearch *sub_search = presolved->mip_search;
    int kept = 0;
    KSM_TRY(mip_log_keeps_columns(sub->env, sub->presolve_link.log, sub->data->num_vars, &kept));
    if (kept == 0) return 0;
    for (MipSearch *s = sub_active; s != sub_search; s = s->links.parent) {
        MipSearch *up = s->links.parent;
        if (up == nullptr || up->header.model == nullptr || s->header.model == nullptr) return 0;
        KSM_TRY(mip_log_keeps_columns(s->header.env, s->header.presolve_link,
                                      up->header.model->data->num_vars, &kept));
        if (kept == 0) return 0;
    }
    *in_place = 1;
    return 0;
}

// What the solved sub-model tells (its status and its search's cut
// manager).  *answer_set is 1 when the test ends with *answer.
int read_submodel_solve(MipSearch *search, Model *sub, const SubmodelFigures &f, int *answer,
                        WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    *answer = 0;
    Model *presolved = sub->presolve_link.presolved;
    if (presolved == nullptr || presolved->mip_search == nullptr) return 0;
    MipSearch *sub_search = presolved->mip_search;
    MipSearch *sub_active =
        sub_search->links.active != nullptr ? sub_search->links.active : sub_search;
    int status = 0;
    KSM_TRY(KSMgetintattr(sub, "Status", &status));
    const double sub_obj = submodel_value(sub, "ObjVal", 1e100);
    auto agree = [&]() {
        const double inc = mip_pool_best_obj(root);
        return inc < 1e100 && inc <= sub_obj + std::fabs(inc) * 1e-8 + 1e-8;
    };
    if (status == KSM_INFEASIBLE || status == KSM_INF_OR_UNBD) {
        // No point of the search's domain is feasible beyond the pool's.
        set_status(search, mip_has_incumbent(root) || mip_pool_best_obj(root) < 1e100
                               ? KSM_OPTIMAL
                               : KSM_INFEASIBLE);
        return restart_empty_tree(search);
    }
    if (status == KSM_OPTIMAL) {
        KSM_TRY(check_submodel_point(search, sub, -1, work));
        KSM_TRY(submit_submodel_scenario_solutions(search, sub, work));
        if (agree()) {
            set_status(search, KSM_OPTIMAL);
            return restart_empty_tree(search);
        }
    } else if (status == 1 || status == 8 || status == 9 || status == 16 || status == 17) {
        if (mip_root_search(sub_active)->nodes.troubled_node_lps > 0) return 0;
        KSM_TRY(check_submodel_point(search, sub, -1, work));
        KSM_TRY(submit_submodel_scenario_solutions(search, sub, work));
    } else {
        return 0;
    }

    // The sub-model has the search model's columns and maybe more; its
    // search's cuts are taken only when they stand over those columns.
    CutManager *cuts = sub_active->parts.cut_manager;
    const int32_t n = search->header.model->data->num_vars;
    const bool same_columns = sub_active->header.model != nullptr &&
                              sub_active->header.model->data != nullptr &&
                              sub_active->header.model->data->num_vars >= n &&
                              sub->data->num_vars >= n;
    int in_place = 0;
    if (cuts != nullptr && same_columns)
        KSM_TRY(submodel_cuts_in_place(sub, sub_active, &in_place));
    const bool e = in_place != 0 && agree();
    if (e && sub_active->header.model->data->num_vars > n)
        cut_manager_drop_columns(sub_active->header.env, cuts, n, -1);
    const double p = mip_objective_bound(sub_active, 1);
    const double q = std::fabs(f.bnd) * 1e-6 + 1e-6;
    const Env *env = search->header.env;
    const double sub_rb = sub_active->root.root_bound;
    const double sub_first = sub_active->root.root_lp_first;
    if (p > f.bnd + q || env->pv.KEST_PAR_MIPLIMRATIO >= 1e100 ||
        (f.inc < 1e100 && f.inc - f.bnd > f.gain && sub_rb > sub_first + 1e-6) ||
        sub_rb > f.rb + 0.3 * f.gain + q) {
        // The sub-model goes with the test: the next search of a restart
        // takes its cuts from copies kept by this search.
        if (e) KSM_TRY(mip_adopt_cuts(search, &cuts->active));
        root->restarts.submodel.test_count = 0;
        root->restarts.restart_with_cuts = 1;
        *answer = 2;
        return 0;
    }
    const MipSymmetry *symmetry = search->symmetry.symmetry;
    if (symmetry != nullptr && symmetry->lower_bound_fixing != 0) {
        if (e) KSM_TRY(mip_adopt_cuts(search, &cuts->active));
        root->restarts.submodel_restart = 1;
        *answer = 1;
        return 0;
    }
    if (e) KSM_TRY(cut_pool_readd_all(search, &cuts->active, work));
    return 0;
}

// The test on the built sub-model; *answer as restart_test_by_submodel.
int test_on_submodel(MipSearch *search, Model *sub, SubmodelFigures &f, int *answer,
                     WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    *answer = 0;
    KSM_TRY(submodel_env_setup(search, sub));
    int answer_set = 0;
    KSM_TRY(presolve_submodel(search, sub, answer, &answer_set, work));
    if (answer_set) return 0;
    // The presolved copy was only counted: the solve below starts from the
    // sub-model itself.
    model_destroy(&sub->presolve_link.presolved);
    reduction_log_free(sub->env, &sub->presolve_link);
    if (reductions_pay(search, sub, f)) {
        root->restarts.submodel_restart = 1;
        *answer = 1;
        return 0;
    }
    if (f.gain > 0.9 * (f.inc - f.rb) && f.delta > 0.002 * (f.inc - f.rb)) return 0;
    if (solve_is_due(search) == 0) return 0;
    KSM_TRY(model_reset(sub, 0));
    submodel_solve_settings(search, sub->env, work);
    KSM_TRY(model_hooks()->driver.optimize_internal(sub, work));
    return read_submodel_solve(search, sub, f, answer, work);
}

}  // namespace

int restart_empty_tree(MipSearch *search) {
    MipSearch *root = mip_root_search(search);
    MipSearchHeader &header = root->header;
    const int64_t slots = std::min<int64_t>(header.worker_slots, header.workers.count());
    for (int64_t k = 0; k < slots; k++) KSM_TRY(worker_requeue_all_nodes(&header.workers[k]));
    mip_refresh_node_sample(root);
    KSM_TRY(prune_open_nodes(root, -1e100));
    if (root->parts.node_queue != nullptr) root->parts.node_queue->best_bound = 1e100;
    return 0;
}

int restart_test_by_submodel(MipSearch *search, WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    const Env *env = search->header.env;
    if (restart_model_supported(search) == 0) return 0;
    const CutManager *cuts = search->parts.cut_manager;
    if (cuts != nullptr && (cuts->lazy.list.count > 0 || cuts->model_lazy.list.count > 0)) return 0;
    if (env->pv.LazyConstraints != 0) return 0;
    const int32_t strategy = env->pv.KEST_PAR_MIPSEARCHSTRATEGY;
    if (strategy == 0 || strategy == 1) return 0;
    const double tree_nodes = root->nodes.tree_nodes;
    if (minrel_request(search, tree_nodes)) return 1;

    SubmodelFigures f;
    f.inc = mip_pool_best_obj(root);
    f.bnd = mip_objective_bound(search, 1);
    f.rb = search->root.root_bound;
    MipSubmodelTest &shared = root->restarts.submodel;
    shared.test_nodes = root->nodes.explored_nodes;
    shared.test_bound = f.bnd;
    MipSubmodelTest &own = search->restarts.submodel;
    f.delta = f.bnd - own.last_test_bound;
    own.last_test_bound = f.bnd;
    f.gain = f.bnd - f.rb;

    Model *sub = nullptr;
    int answer = 0;
    int rc = build_restart_model(search, 1, 0, 0, &sub, work);
    if (rc == 0 && sub != nullptr) rc = test_on_submodel(search, sub, f, &answer, work);
    drop_submodel(&sub);
    // A failure of the test is no failure of the search: it only does not
    // restart.
    return rc == 0 ? answer : 0;
}

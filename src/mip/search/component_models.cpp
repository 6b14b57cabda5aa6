// The sub-models of the component decomposition (component_models.h).
#include "mip/search/component_models.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "kestrum_c.h"
#include "mip/search/component_progress.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/method_values.h"
#include "runtime/params.h"
#include "runtime/run_settings.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// A column whose bounds lie no further apart than this counts as fixed; component_find.h uses the
// same figure to decide which columns carry a label.
constexpr double kFixedRange = 1e-10;

// What the callback of a running sub-MIP of the first pass needs.
struct ComponentRun {
    // Used for the status test; the status itself is written on the root of this search, which may
    // be another object.
    MipSearch *search = nullptr;
    WorkCounter *work = nullptr;
    // The group being run. Its stopped flag and end_request are how the callback reports and
    // stops, since the callback itself returns 0 on every path.
    ComponentRecord *component = nullptr;
};

// The main search's status test, polled from the sub-MIP: a limit of the
// main search or an interruption sets its status and ends the sub-MIP;
// any other stopping result also ends the run (the group stays open).
int component_status_callback(Model *, void *, int where, void *usrdata) {
    auto *run = static_cast<ComponentRun *>(usrdata);
    if (where != CB_WHERE_POLLING && where != CB_WHERE_MIP && where != CB_WHERE_MIPNODE) return 0;
    // A stop has already been requested. The sub-MIP may call again before it notices the flag,
    // and the test need not be repeated.
    if (run->component->stopped != 0) return 0;
    const int status = mip_check_status(run->search, run->work);
    // Status 1 means that nothing asks for a stop, so the sub-MIP carries on.
    if (status == 1) return 0;
    MipSearch *root = mip_root_search(run->search);
    // The root's status is written only while it is still 1, so a result already recorded there is
    // not overwritten.
    if ((status == KSM_TIME_LIMIT || status == KSM_INTERRUPTED || status == KSM_MEM_LIMIT ||
         status == KSM_WORK_LIMIT) &&
        root->header.status == 1)
        root->header.status = status;
    run->component->stopped = 1;
    component_end_run(run->component);
    return 0;
}

}  // namespace

// Looks the parameter up by name and writes through the slot's own type. An entry that is neither
// int nor double is left as it is, and the result is still 0.
int component_param_default(Env *env, const char *name) {
    ParamEntry *entry = nullptr;
    KSM_TRY(find_param(env, name, -1, &entry));
    void *slot = param_slot(env, entry);
    if (entry->type == PARAM_TYPE_INT)
        *static_cast<int *>(slot) = static_cast<int>(entry->default_value);
    else if (entry->type == PARAM_TYPE_DBL)
        *static_cast<double *>(slot) = entry->default_value;
    return 0;
}

// Picks a value from the bounds and the objective coefficient alone. With bounds [2, 7], a
// coefficient of 3 gives 2 and one of -3 gives 7. With coefficient 0 the result is the bound
// nearer to zero, here 2, while bounds [-1, 4] give 0.
double component_start_value(MipSearch *search, int32_t column) {
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const ModelData *d = search->header.model->data;
    // The two arrays are replaced together, so a lower bound of the domain is never paired with an
    // upper bound of the model.
    if (lb == nullptr || ub == nullptr) {
        lb = d->lin.lb;
        ub = d->lin.ub;
    }
    const double l = lb[column];
    const double u = ub[column];
    if (u - l <= kFixedRange) return l;
    const double c = d->lin.obj[column];
    // Coefficients within 1e-10 of zero express no preference and fall through to the choice by
    // magnitude.
    if (c > 1e-10) return l;
    if (c < -1e-10) return u;
    if (l <= 0.0 && 0.0 <= u) return 0.0;
    return std::fabs(l) <= std::fabs(u) ? l : u;
}

// Builds in a fixed order: member columns, then rows, then SOS constraints with their extra
// columns. Rows and SOS constraints translate column indices through position_map, so the member
// loop must fill it first. combined->point must already hold the values of columns outside the
// group, because they are folded into right-hand sides and fixed bounds here and are not refreshed
// later.
int component_build_model(MipSearch *search, ComponentRecord **out, const ComponentMembers *members,
                          const CombinedSolution *combined, int32_t *position_map,
                          WorkCounter *work) {
    const int32_t group = members->group;
    const int32_t num_cols = members->num_cols;
    const int32_t *cols = members->cols;
    const int32_t num_rows = members->num_rows;
    const int32_t *rows = members->rows;
    const int32_t num_sos = members->num_sos;
    const int32_t *sos = members->sos;
    *out = nullptr;
    Env *env = search->header.env;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    ComponentRecord *c = env_new<ComponentRecord>(env);
    // Nothing has been allocated or mapped yet, so this return can bypass the cleanup label.
    if (c == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    // Declared ahead of the first jump to cleanup, since C++ does not allow a goto to enter the
    // scope of an initialised variable past its declaration.
    EnvArray<double> obj;
    EnvArray<double> lb;
    EnvArray<double> ub;
    EnvArray<char> types;
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    char name[32];
    c->group = group;
    c->num_cols = num_cols;
    c->num_rows = num_rows;
    KSM_TRY_GOTO(c->start_values.reserve(env, num_cols + 1));
    // One array serves both kinds of member: column p sits at index p, row p at num_cols + p.
    KSM_TRY_GOTO(c->members.reserve(env, int64_t(num_cols) + num_rows + 1));
    KSM_TRY_GOTO(obj.reserve(env, num_cols + 1));
    KSM_TRY_GOTO(lb.reserve(env, num_cols + 1));
    KSM_TRY_GOTO(ub.reserve(env, num_cols + 1));
    KSM_TRY_GOTO(types.reserve(env, num_cols + 1));
    c->zero_objective = 1;
    for (int32_t p = 0; p < num_cols; p++) {
        const int32_t j = cols[p];
        c->members[p] = j;
        // From here on, a non-negative entry means "in this group" and gives the column's index in
        // the sub-model.
        position_map[j] = p;
        obj[p] = d->lin.obj[j];
        // The bounds come from the combined record, under which the pieces were found, and not
        // from the model's own arrays.
        lb[p] = combined->lb[j];
        ub[p] = combined->ub[j];
        types[p] = d->lin.vtype[j];
        // An exact test: even a coefficient below the 1e-10 threshold of component_start_value
        // makes the objective count as nonzero.
        if (obj[p] != 0.0) c->zero_objective = 0;
        c->start_values[p] = component_start_value(search, j);
        c->start_objective += obj[p] * c->start_values[p];
    }
    for (int32_t p = 0; p < num_rows; p++) c->members[num_cols + p] = rows[p];
    work_counter_charge(work, 6.0 * num_cols + num_rows);
    // The longest possible name is 9 letters, 11 characters of a negative 32-bit number and the
    // terminator, 21 in all, so the buffer cannot truncate it.
    std::snprintf(name, sizeof(name), "component%d", group);
    KSM_TRY_GOTO(model_new_internal(env, &c->model, 0, name, num_cols, obj.data(), lb.data(),
                                    ub.data(), types.data(), nullptr));
    KSM_TRY_GOTO(KSMupdatemodel(c->model));
    {
        // Sizes the shared ind and val buffers once for the longest row or SOS constraint.
        // Starting at 1 keeps the request nonzero for a group without either. The enclosing braces
        // end the variable's scope before the cleanup label.
        int64_t longest = 1;
        for (int32_t p = 0; p < num_rows; p++)
            longest = std::max<int64_t>(longest, d->matrix.row_end[rows[p]] - d->matrix.row_beg[rows[p]]);
        for (int32_t p = 0; p < num_sos; p++)
            longest = std::max<int64_t>(longest, d->sos.beg[sos[p] + 1] - d->sos.beg[sos[p]]);
        KSM_TRY_GOTO(ind.reserve(env, longest));
        KSM_TRY_GOTO(val.reserve(env, longest));
    }
    // Rows: the terms of columns outside the group (fixed ones) move to
    // the right-hand side at their combined value.
    for (int32_t p = 0; p < num_rows; p++) {
        const int32_t i = rows[p];
        int32_t len = 0;
        double rhs = d->lin.rhs[i];
        for (int64_t q = d->matrix.row_beg[i]; q < d->matrix.row_end[i]; q++) {
            const int32_t j = d->matrix.row_col[q];
            const double a = d->matrix.row_coef[q];
            // For 2x + 3y + z <= 10 with y outside the group at 2, the terms of x and z are kept
            // and the right-hand side becomes 10 - 3 * 2 = 4.
            if (position_map[j] >= 0) {
                ind[len] = position_map[j];
                val[len] = a;
                len++;
            } else {
                rhs -= a * combined->point[j];
            }
        }
        work_counter_charge(work, 3.0 * double(d->matrix.row_end[i] - d->matrix.row_beg[i]));
        KSM_TRY_GOTO(KSMaddconstr(c->model, len, ind.data(), val.data(),
                                  model_row_stored_sense(d, i), rhs, nullptr));
    }
    KSM_TRY_GOTO(KSMupdatemodel(c->model));
    // SOS constraints: a member outside the group enters as an extra
    // column fixed at its combined value.
    for (int32_t p = 0; p < num_sos; p++) {
        const int32_t k = sos[p];
        int32_t len = 0;
        for (int32_t q = d->sos.beg[k]; q < d->sos.beg[k + 1]; q++) {
            const int32_t j = d->sos.ind[q];
            if (position_map[j] < 0) {
                const double v = combined->point[j];
                KSM_TRY_GOTO(KSMaddvar(c->model, 0, nullptr, nullptr, 0.0, v, v,
                                       d->lin.vtype[j], nullptr));
                // Extra columns are numbered after the members: with 4 member columns the first
                // gets index 4 and the next 5. Counting only after the column was added keeps
                // num_extra equal to the extras the sub-model holds.
                position_map[j] = num_cols + c->num_extra;
                c->num_extra++;
                KSM_TRY_GOTO(KSMupdatemodel(c->model));
            }
            ind[len] = position_map[j];
            val[len] = d->sos.wt[q];
            len++;
        }
        const int type = d->sos.type[k];
        const int beg = 0;
        KSM_TRY_GOTO(KSMaddsos(c->model, 1, len, &type, &beg, ind.data(), val.data()));
        KSM_TRY_GOTO(KSMupdatemodel(c->model));
        // The extra columns are mapped for this constraint only.
        for (int32_t q = d->sos.beg[k]; q < d->sos.beg[k + 1]; q++) {
            const int32_t j = d->sos.ind[q];
            // Members map below num_cols and keep their entries. A column outside the group that
            // occurs in two SOS constraints therefore gets an extra column for each of them.
            if (position_map[j] >= num_cols) position_map[j] = -1;
        }
    }
    // Allocated only now because num_extra is not final until the last SOS constraint has been
    // added.
    KSM_TRY_GOTO(c->solution.reserve_zeroed(env, int64_t(num_cols) + c->num_extra + 1));
    c->results.best_bound = -1e100;
    c->results.best_bound_c = -1e100;
cleanup:
    // Reached on success as well as on failure: the map is shared between groups, and a member
    // entry left behind would make the next group take a foreign column for its own.
    for (int32_t p = 0; p < num_cols; p++) position_map[cols[p]] = -1;
    if (rc != 0) {
        // Also destroys a partly built sub-model. The caller's reference is still null from the
        // start of the function.
        component_free(env, &c);
        return rc;
    }
    *out = c;
    return 0;
}

// Expects a built sub-model, and writes to that model's environment only; parent is just read for
// its nesting level.
int component_set_params(ComponentRecord *component, const Env *parent) {
    Env *sub = component->model->env;
    // The sub-model's environment is its own copy: written directly, so
    // that nothing is logged, recorded or checked against public ranges.
    // The limits, stopping rules and pool settings start from their
    // defaults: the main search's own limits are tested from the sub-MIP's
    // callback instead.
    KSM_TRY(aux_env_make(sub, AUX_ENV_COMPONENT));
    RunSettings run = run_settings_keep();
    // A group of continuous columns only is a linear program.
    if (model_needs_mip_search(component->model) == 0) run.lp.method = METHOD_DET_CONCURRENT;
    const int32_t level = parent->context.sub_solve_level + 1;
    // The depth saturates at 2: a parent at level 0 gives 1, while parents at 1 and 2 both give 2.
    // The mip_cleanup setting below thus applies only to the first level of nesting.
    sub->context.sub_solve_level = level < 2 ? level : 2;
    if (sub->context.sub_solve_level <= 1) run.mip.mip_cleanup = 2;
    run_settings_apply(sub, &run, nullptr);
    // NodefileDir is a string parameter: the copy of the environment
    // carries the parent's value.
    return 0;
}

// Prefers the incumbent and falls back to the near-feasible point, which is held to a stricter
// standard: it must also be feasible for the sub-model to be used as a start. With neither
// available nothing changes.
int component_set_start(MipSearch *search, ComponentRecord *component,
                        CombinedSolution *combined, WorkCounter *work) {
    const double *source = mip_incumbent_x(search);
    const bool incumbent = source != nullptr;
    if (!incumbent) {
        MipNearFeasible &near = search->near_feasible;
        if (near.near_feasible_objective < 1e100 && !near.near_feasible_point.empty())
            source = near.near_feasible_point.data();
    }
    if (source == nullptr) return 0;
    const Env *env = search->header.env;
    const double tol = env->pv.FeasibilityTol;
    ComponentRecord *c = component;
    bool inside = true;
    for (int32_t p = 0; p < c->num_cols; p++) {
        const int32_t j = c->members[p];
        const double v = source[j];
        c->solution[p] = v;
        // Written before the bound test, so an incumbent's values reach the combined point even
        // when they cannot serve as a start.
        combined->point[j] = v;
        if (v < combined->lb[j] - tol || v > combined->ub[j] + tol) {
            inside = false;
            // For an incumbent the loop goes on after a violation, so that all member columns are
            // copied; a near-feasible point is abandoned at the first one.
            if (!incumbent) break;
        }
    }
    work_counter_charge(work, 3.0 * c->num_cols);
    if (!inside) return 0;
    const int32_t total = c->num_cols + c->num_extra;
    // An extra column has equal bounds, so its lower bound is its value. The full vector is needed
    // by the feasibility check and by Start.
    if (c->num_extra > 0)
        KSM_TRY(KSMgetdblattrarray(c->model, "LB", c->num_cols, c->num_extra,
                                   c->solution.data() + c->num_cols));
    int feasible = 0;
    KSM_TRY(solution_is_feasible(c->model, c->solution.data(), &feasible));
    if (feasible != 0) {
        double value = 0.0;
        KSM_TRY(solution_objective_value(c->model, c->solution.data(), &value));
        // new_solution stays 0 because the member values are already in the combined point. A
        // later run counts as an improvement only if it beats this objective.
        c->results.has_solution = 1;
        c->results.best_objective = value;
    } else if (!incumbent) {
        return 0;
    }
    if (total > 0) KSM_TRY(KSMsetdblattrarray(c->model, "Start", 0, total, c->solution.data()));
    return KSMupdatemodel(c->model);
}

// Folds one run's figures into the running results: bounds only rise and the best objective only
// falls, so a weaker later report does no harm. The node figures are skipped for a linear group
// and keep their earlier values.
int component_read_results(ComponentRecord *component, WorkCounter *work) {
    ComponentRecord *c = component;
    ComponentResults &r = c->results;
    Model *sub = c->model;
    (void)work;
    const bool linear = model_needs_mip_search(sub) == 0;
    KSM_TRY(KSMgetdblattr(sub, "IterCount", &r.iterations));
    if (!linear) {
        KSM_TRY(KSMgetdblattr(sub, "NodeCount", &r.nodes));
        KSM_TRY(KSMgetdblattr(sub, "OpenNodeCount", &r.open_nodes));
    }
    int status = 1;
    KSM_TRY(KSMgetintattr(sub, "Status", &status));
    r.status = status;
    // Objective and bounds are left as they were; callers have to recognise this outcome by the
    // status.
    if (status == KSM_INFEASIBLE || status == KSM_INF_OR_UNBD) return 0;
    if (linear) {
        // A linear group's optimum is its bound.
        if (status != KSM_OPTIMAL) return 0;
        double value = 1e100;
        KSM_TRY(KSMgetdblattr(sub, "ObjVal", &value));
        r.best_bound = std::max(r.best_bound, value);
        r.best_bound_c = std::max(r.best_bound_c, value);
        r.bound_known = 1;
        // A strict comparison: a run that merely repeats the known objective marks nothing for
        // component_collect_solution.
        if (value < r.best_objective) {
            r.best_objective = value;
            r.new_solution = 1;
            r.has_solution = 1;
        }
        return 0;
    }
    double bound = -1e100;
    // A failed query or a bound of -1e100 is no error here; it leaves bound_known as it was.
    if (KSMgetdblattr(sub, "ObjBound", &bound) == 0 && bound > -1e100) {
        r.best_bound = std::max(r.best_bound, bound);
        r.bound_known = 1;
    }
    double bound_c = -1e100;
    if (KSMgetdblattr(sub, "ObjBoundC", &bound_c) == 0)
        r.best_bound_c = std::max(r.best_bound_c, bound_c);
    double value = 1e100;
    const int rc = KSMgetdblattr(sub, "ObjVal", &value);
    // A run that ended without any solution is a normal outcome; other query errors are returned.
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    KSM_TRY(rc);
    if (value < r.best_objective) {
        r.best_objective = value;
        r.new_solution = 1;
        r.has_solution = 1;
    }
    return 0;
}

// Meant to follow component_read_results, whose new_solution flag it consumes. If reading X fails,
// the flag stays set and the solution still counts as uncollected.
int component_collect_solution(ComponentRecord *component, CombinedSolution *combined,
                               WorkCounter *work) {
    ComponentRecord *c = component;
    if (c->results.new_solution == 0) return 0;
    const int32_t total = c->num_cols + c->num_extra;
    if (total > 0) KSM_TRY(KSMgetdblattrarray(c->model, "X", 0, total, c->solution.data()));
    // Only member columns are scattered; the extra columns at the end of the vector belong to
    // columns outside this group.
    for (int32_t p = 0; p < c->num_cols; p++) combined->point[c->members[p]] = c->solution[p];
    work_counter_charge(work, 2.0 * total);
    c->results.new_solution = 0;
    combined->new_point = 1;
    return 0;
}

int component_run(MipSearch *search, ComponentRecord *component, double allowance,
                  double others_nodes, ComponentProgress *progress, WorkCounter *work) {
    ComponentRecord *c = component;
    Env *sub_env = c->model->env;
    const double main_limit = search->header.env->pv.NodeLimit;
    // The limit is a total, not an increment. With 300 nodes explored and an allowance of 500 it
    // is 800; a main limit of 1000 with 400 nodes elsewhere lowers it to 600. The outer max keeps
    // it from going negative when the others have used up everything.
    double limit = c->results.nodes + allowance;
    // The search's own nodes count with the other groups' ones: the
    // pieces together never explore past the main NodeLimit.
    if (main_limit < 1e100) limit = std::max(0.0, std::min(limit, main_limit - others_nodes));
    RunSettings nodes = run_settings_keep();
    nodes.limit.node_limit = limit;
    run_settings_apply(sub_env, &nodes, nullptr);
    c->stopped = 0;
    // Lives on this stack frame and is handed to the callback by address, which is why the
    // callback is removed again before the result of the run is examined.
    ComponentRun run;
    run.search = search;
    run.work = work;
    run.component = c;
    const int mask = (1 << CB_WHERE_POLLING) | (1 << CB_WHERE_MIP) | (1 << CB_WHERE_MIPNODE);
    if (progress != nullptr)
        KSM_TRY(install_callback(sub_env, c->model, component_progress_callback, nullptr, progress,
                                 1, mask));
    else
        KSM_TRY(install_callback(sub_env, c->model, component_status_callback, nullptr, &run, 1,
                                 mask));
    // A request left from an earlier stop would end this run at once, so it is cleared before the
    // flag is attached.
    terminate_flag_write(&c->end_request, 0);
    env_push_terminate_flag(sub_env, &c->end_watch, &c->end_request);
    // The error is held back until the terminate flag is detached, the callback removed and the
    // progress record marked idle.
    const int rc = model_hooks()->driver.optimize_internal(c->model, work);
    env_pop_terminate_flag(sub_env);
    const int removed = install_callback(sub_env, c->model, nullptr, nullptr, nullptr, 1, 0);
    if (progress != nullptr) progress->running = nullptr;
    KSM_TRY(rc);
    KSM_TRY(removed);
    KSM_TRY(component_read_results(c, work));
    // A run the main search's test ended leaves the group open.
    if (c->stopped != 0 && c->results.status != KSM_OPTIMAL &&
        c->results.status != KSM_INFEASIBLE && c->results.status != KSM_INF_OR_UNBD)
        c->results.status = KSM_NODE_LIMIT;
    return 0;
}

// progress->others must already describe the other groups, as component_progress_aggregate leaves
// it. With a group best of 40 and 60 for the others, an incumbent of 95 beats 100 and is prepared,
// while one of 100 is not.
int component_prepare_start(ComponentRecord *component, MipSearch *search,
                            const ComponentProgress *progress, const CombinedSolution *combined,
                            WorkCounter *work) {
    ComponentRecord *c = component;
    const double *inc = mip_incumbent_x(search);
    if (inc == nullptr) return 0;
    const double value = mip_incumbent_entry_obj(search);
    if (combined->complete != 0 &&
        !(value < c->results.best_objective + progress->others.objective))
        return 0;
    const int32_t total = c->num_cols + c->num_extra;
    // Allocated on first use and kept for later rounds, which then rewrite only the member part.
    if (c->start_vector.empty()) {
        KSM_TRY(c->start_vector.reserve(search->header.env, int64_t(total) + 1));
        // Extra columns are fixed: their value never changes.
        if (c->num_extra > 0)
            KSM_TRY(KSMgetdblattrarray(c->model, "LB", c->num_cols, c->num_extra,
                                       c->start_vector.data() + c->num_cols));
    }
    for (int32_t p = 0; p < c->num_cols; p++) c->start_vector[p] = inc[c->members[p]];
    work_counter_charge(work, 2.0 * c->num_cols);
    // Cleared last, once the vector is complete. The progress callback sets it back to 1 when it
    // posts the vector, so each preparation is posted at most once.
    c->start_posted = 0;
    return 0;
}

// Only raises the flag and returns without waiting. The flag stays raised until the next
// component_run clears it.
void component_end_run(ComponentRecord *component) {
    terminate_flag_write(&component->end_request, 1);
}

void component_free(Env *env, ComponentRecord **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    ComponentRecord *c = *handle;
    // The model goes first: its environment may still refer to end_watch, which is part of the
    // record freed next.
    model_destroy(&c->model);
    env_delete(env, c);
    *handle = nullptr;
}

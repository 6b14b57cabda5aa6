// The log lines that open a run: the version banner with the machine and
// thread lines and the non-default parameters, and the model summary with
// the fingerprint line and the model statistics.
#include "kestrum_c.h"
#include "model/fingerprint.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_stats.h"
#include "model/nlfunc.h"
#include "optimize/optimize.h"
#include "optimize/optimize_entry.h"
#include "optimize/solver_entries.h"
#include "pdhg/gpu.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/param_files.h"
#include "runtime/threads.h"
#include "simplex/lp_solution.h"

namespace {

// Gives the environment whose machine fields the banner reads: the shared master when one is set,
// otherwise env itself, so the result is non-null for a non-null env.
const Env *optimize_master(const Env *env) {
    return env->shared.master != nullptr ? env->shared.master : env;
}

// The banner and the fingerprint line reach the log when output is on, or
// when it is off (0, not silent) and a user callback receives the lines.
int optimize_log_visible(const Env *env) {
    // A negative OutputFlag hides the lines even when a callback is active; the basis run in
    // pdhg_start_vectors_from_basis sets -1 to be silent in this way.
    return env->pv.OutputFlag > 0 ||
           (env->pv.OutputFlag == 0 && env->callbacks.active_callback != nullptr);
}

void optimize_log_version_line(Env *env, const char *product) {
    const Env *master = optimize_master(env);
    int has_os = master->machine.os_text[0] != '\0';
    // The operating system text is optional: the " - " separator is printed only together with it,
    // so an empty os_text leaves no dangling dash before the closing bracket.
    log_printf(env, "%s version %d.%d.%d%s build %s (%s%s%s%s%s)\n", product, KSM_VERSION_MAJOR,
               KSM_VERSION_MINOR, KSM_VERSION_TECHNICAL, "", KSMgitrevision(), KSMplatform(),
               gpu_ext_text(), KSMplatformext(), has_os ? " - " : "",
               has_os ? master->machine.os_text : "");
}

}  // namespace

// Does not test optimize_log_visible, unlike print_version_banner, so a caller that needs that
// condition has to check it first.
void optimize_print_version_line(Env *env) { optimize_log_version_line(env, "Kestrum Optimizer"); }

void print_version_banner(Env *env, int worker) {
    if (!optimize_log_visible(env)) return;
    const Env *master = optimize_master(env);
    if (worker != 0) {
        optimize_log_version_line(env, "Kestrum Zazariv Erodaz Worker");
    } else if (env->context.api_type == API_TYPE_CL || env->context.api_type == API_TYPE_TUNE) {
        // These API types get the library path in place of a version line, or no opening line at
        // all when the path is empty; the machine lines below still follow.
        if (master->machine.library_path[0] != '\0')
            log_printf(env, "Using Kestrum shared library %s\n", master->machine.library_path);
    } else {
        optimize_log_version_line(env, "Kestrum Optimizer");
    }
    // With a positive remote_mode the banner ends here, without machine, thread or parameter
    // lines.
    if (env->owner.remote_mode > 0) return;

    log_printf(env, "\n");
    const char *cpu = master->machine.cpu_name[0] != '\0' ? master->machine.cpu_name : "unknown";
    if (master->machine.cpu_features[0] != '\0')
        log_printf(env, "CPU model: %s, instruction set [%s]\n", cpu, master->machine.cpu_features);
    else
        log_printf(env, "CPU model: %s\n", cpu);
    // Fetched once so that the printed count and the warning below work from the same number.
    int threads = get_thread_count_logical(env);
    log_printf(env,
               "Thread count: %d physical cores, %d logical processors, using up to %d threads\n",
               env_core_count(env), env_logical_cores(env), threads);
    warn_thread_count(env, threads);
    log_printf(env, "\n");

    write_params(env, env, nullptr, 0, nullptr);
}

namespace {

// Setting 0 turns the line off and -1 decides by the tests below; any other value forces it, even
// in a sub-solve or with a hidden log.
int optimize_fingerprint_wanted(Model *model) {
    Env *env = model->env;
    int setting = env->pv.KEST_PAR_FINGERPRINT;
    if (setting == 0) return 0;
    if (setting != -1) return 1;
    if (env->context.sub_solve_level != 0 || model->links.helper_search != nullptr) return 0;
    if (!optimize_log_visible(env)) return 0;
    // In automatic mode a continuous model that is not headed for the local NL solve gets the line
    // only when it has neither basis information nor a ready warm start.
    return model_is_mip_like(model) || use_local_nl_solve(model) ||
           (!lp_has_basis_info(model) && !warm_start_ready(model));
}

int optimize_print_fingerprint(Model *model) {
    if (model->optimize.async_state != 0) {
        // On the asynchronous thread the attribute interface would refuse
        // the busy model; compute the value directly.
        uint32_t value = 0;
        KSM_TRY(model_fingerprint(model, &value));
        model->fingerprint = value;
    } else {
        // The busy mark is lifted just for the attribute query and put back before rc is tested,
        // so a failed query also leaves the model marked as it was.
        int busy = model->run.busy;
        model->run.busy = 0;
        int value = 0;
        int rc = KSMgetintattr(model, "Fingerprint", &value);
        model->run.busy = busy;
        if (rc != 0) return rc;
    }
    // Prints the model's field in both branches, padded to eight hex digits: 0x1a2b appears as
    // 0x00001a2b.
    log_printf(model->env, "Model fingerprint: 0x%08x\n", model->fingerprint);
    return 0;
}

}  // namespace

// The verb opens the sentence, as in "Optimize a model with 3 rows, ...". An error from the
// fingerprint or the statistics is returned at once, and the lines after it are not printed.
int print_model_summary(Model *model, const char *verb) {
    Env *env = model->env;
    const ModelData *data = model->data;
    log_printf(env, "%s a model with %d rows, %d columns and %lu nonzeros (%s)\n", verb,
               data->num_constrs, data->num_vars, static_cast<unsigned long>(data->num_nzs),
               data->model_sense == -1 ? "Max" : "Min");
    if (optimize_fingerprint_wanted(model)) {
        KSM_TRY(optimize_print_fingerprint(model));
    }
    KSM_TRY(print_model_statistics(model));
    if (env->context.sub_solve_level == 0 && model_is_mip_like(model)) print_variable_types(model);
    return 0;
}

// The tuning entry points and the driver of a tuning call: the models are
// checked, named and classified, the criterion and trials chosen, the
// tunable list and the ignored sets built, the trial loop run for one or
// two passes, the kept sets ranked and summarized, and a TuneResult stored
// in every model.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_table.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/model_class.h"
#include "model/model_interrupt.h"
#include "model/tune_result.h"
#include "optimize/optimize.h"
#include "remote/remote_tune.h"
#include "replay/record_model.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/tune_params.h"
#include "runtime/work.h"
#include "tuning/tune_internal.h"

namespace {

const char *const LOG_SEPARATOR =
    "\n- - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n\n";

char *copy_text(Env *env, const char *text) {
    const size_t n = strlen(text);
    char *copy = static_cast<char *>(env_malloc(env, n + 1));
    if (copy != nullptr) memcpy(copy, text, n + 1);
    return copy;
}

// model_is_qp decides before model_is_pure_qcp, so a model for which both hold counts as QP or
// MIQP. The continuous classes have codes below TUNE_CLASS_MILP, which prepare_pass relies on.
int model_class_of(Model *model) {
    const int mip = tune_model_mip_like(model);
    const int qp = model_is_qp(model);
    const int qcp = model_is_pure_qcp(model);
    if (!mip) return qp ? TUNE_CLASS_QP : qcp ? TUNE_CLASS_QCP : TUNE_CLASS_LP;
    return qp ? TUNE_CLASS_MIQP : qcp ? TUNE_CLASS_MIQCP : TUNE_CLASS_MILP;
}

// Works on a half-built context, because tune_driver comes here from failures at different steps
// and the block starts zeroed. ctx->models is left alone, since the array is the caller's. The
// pass state is reset first, while the queues and job slots still exist.
void context_free(Env *env, TuneContext **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    TuneContext *ctx = *handle;
    tune_pass_reset(env, ctx);
    env_free(env, ctx->runs.pending);
    env_free(env, ctx->runs.free_requests);
    env_free(env, ctx->runs.free_records);
    for (int i = 0; i < ctx->jobs.allocated; i++) {
        TuneJobSlot *slot = ctx->jobs.slots[i];
        tune_slot_free_copies(env, ctx, slot);
        env_release(&slot->worker);
        env_free(env, slot->copies);
        env_free(env, slot);
    }
    env_free(env, ctx->jobs.slots);
    ctx->jobs.used = 0;
    if (ctx->jobs.starter != nullptr) {
        TuneWorkerStarter *W = ctx->jobs.starter;
        // stop is raised before a start in progress is aborted, so that the thread can find it set
        // once that start returns. W must outlive the thread: its worker, its mutex and W itself
        // are released only after the join. A null lock or thread means that the setup failed
        // before that point.
        W->stop.store(1, std::memory_order_release);
        if (W->lock != nullptr) tune_worker_abort_start(W);
        if (ctx->jobs.starter_thread != nullptr) os_thread_join(env, &ctx->jobs.starter_thread);
        env_release(&W->worker);
        mutex_destroy(&W->lock);
        W->~TuneWorkerStarter();
        env_free(env, W);
    }
    if (ctx->names != nullptr)
        for (int i = 0; i < ctx->num_models; i++) env_free(env, ctx->names[i]);
    env_free(env, ctx->names);
    env_free(env, ctx->senses);
    env_free(env, ctx->stats);
    env_free(env, ctx->order);
    env_free(env, ctx);
    *handle = nullptr;
}

// The start values are ceilings that an ordinary result lies below. best.set = -1 makes rank_sets
// list the baseline alone, and cleanup_base = -1 with the flag cleared lets cleanup_step start
// anew in a second pass.
void reset_best(TuneContext *ctx) {
    ctx->best.value = TUNE_INF;
    ctx->best.set = -1;
    ctx->best.penalised = TUNE_INF;
    ctx->best.longest = TUNE_INF;
    ctx->best.shortest = TUNE_INF;
    ctx->best.bad_runs = TUNE_NO_COUNT;
    for (int &f : ctx->best.failures) f = TUNE_NO_COUNT;
    ctx->cleanup_base = -1;
    ctx->cleanup_step = 0;
    ctx->cleanup_step_limit_hit = 0;
}

// The ignored sets of the tune ignore-settings environments (pass step g).
int build_ignored_sets(Env *env, TuneContext *ctx) {
    // Turns the ignore environments into parameter sets that tune_generate_candidate compares with
    // its candidates. Redundant and duplicate ones are counted and freed, so the array has room
    // for n sets but num_ignored may be smaller. On an error the sets stored so far stay with ctx.
    const int n = env->tuning.num_tune_ignore_envs;
    if (n == 0) return 0;
    ctx->sets.ignored = static_cast<ParamSet **>(env_calloc(env, size_t(n), sizeof(ParamSet *)));
    if (ctx->sets.ignored == nullptr) return ERR_OUT_OF_MEMORY;
    const ParamTable *table = env->shared.param_table;
    const TunableList *list = ctx->list;
    for (int i = 0; i < n; i++) {
        Env *E = env->tuning.tune_ignore_envs[i];
        if (E == nullptr) continue;
        ParamSet *set = nullptr;
        KSM_TRY(param_set_new(env, &set, list, 1));
        bool redundant = false;
        int rc = 0;
        for (int p = 0; p < table->count && !redundant; p++) {
            const ParamEntry &entry = table->entries[p];
            if (tune_param_excluded(env, p) || entry.value_offset == 0) continue;
            // A parameter that is neither double nor integer keeps both at TUNE_UNSET, so value !=
            // def is false and it does not make the set redundant.
            double value = TUNE_UNSET, def = TUNE_UNSET;
            if (entry.type == PARAM_TYPE_DBL) {
                rc = KSMgetdblparaminfo(E, entry.name, &value, nullptr, nullptr, &def);
            } else if (entry.type == PARAM_TYPE_INT) {
                int v = 0, d = 0;
                rc = KSMgetintparaminfo(E, entry.name, &v, nullptr, nullptr, &d);
                value = v;
                def = d;
            }
            if (rc != 0) break;
            const int k = ctx->param_map[p];
            // A parameter outside the tunable list does not vary between candidates, so no
            // candidate could match a non-default value there and the set is redundant. For a
            // parameter the user has set in env, the yardstick is the list's starting value and
            // not the parameter default: where the user chose 3, an environment holding 1 makes
            // the set redundant.
            if (k < 0) {
                redundant = value != def;
            } else if (param_flags_user_set(env->param_flags[p])) {
                redundant = value != list->entries[k].def;
            } else {
                set->values[k] = value;
            }
        }
        if (rc != 0) {
            param_set_free(env, &set);
            return rc;
        }
        if (redundant) {
            ctx->sets.redundant++;
            param_set_free(env, &set);
            continue;
        }
        set->nondefaults = param_set_count_nondefaults(set, list);
        set->hash = param_set_hash(set, list);
        bool duplicate = false;
        for (int j = 0; j < ctx->sets.count && !duplicate; j++)
            duplicate = param_set_equal(set, ctx->sets.kept[j], list->count);
        for (int j = 0; j < ctx->sets.num_ignored && !duplicate; j++)
            duplicate = param_set_equal(set, ctx->sets.ignored[j], list->count);
        if (duplicate) {
            ctx->sets.duplicates++;
            param_set_free(env, &set);
            continue;
        }
        ctx->sets.ignored[ctx->sets.num_ignored++] = set;
    }
    return 0;
}

// Steps a to i of a pass.
int prepare_pass(Env *env, TuneContext *ctx) {
    // Runs again for a second pass with another model class, so what depends on the class is built
    // here and not in tune_driver. The sequence matters: trials gives the size of seeds, and the
    // ignored sets need both the list and param_map.
    tune_pass_reset(env, ctx);
    ctx->base_cursor = 0;
    ctx->baseline_set = -1;
    // With TuneTrials 0 the number is chosen here: 3, lowered to 1 below for LP, QP and QCP. Local
    // optimization keeps 3, so its class, which is also less than TUNE_CLASS_MILP, has to be
    // tested first.
    ctx->trials = env->pv.TuneTrials > 0 ? env->pv.TuneTrials : 3;
    const int out = env->pv.TuneOutput;
    const int crit = env->pv.TuneCriterion;
    if (ctx->model_class == TUNE_CLASS_LOCAL) {
        ctx->criterion = TUNE_CRIT_RUNTIME;
        if (crit >= 1 && out >= 1) {
            log_printf(env, "\n");
            log_printf(env, "Warning: tune only runtime for local optimization\n");
        }
    } else if (ctx->model_class < TUNE_CLASS_MILP) {
        if (env->pv.TuneTrials == 0) ctx->trials = 1;
        ctx->criterion = TUNE_CRIT_RUNTIME;
        if (crit >= 1 && out >= 1) {
            log_printf(env, "\n");
            log_printf(env, "Warning: tuning criterion ignored for continuous model\n");
        }
    } else if (ctx->multiobj && crit >= 2) {
        ctx->criterion = TUNE_CRIT_GAP;
        if (out >= 1) {
            log_printf(env, "\n");
            log_printf(env,
                       "Warning: tuning criterion ignored for multi-objective model; using MIP gap "
                       "instead\n");
        }
    } else {
        // -1 asks for the automatic choice, the gap. A multi-objective model also gets here when
        // the criterion is -1, 0 or 1.
        ctx->criterion = crit == -1 ? TUNE_CRIT_GAP : crit;
    }
    // The entries must be settled before anything refers to them by position: the rules name
    // entries by number, and param_map stores their indices.
    KSM_TRY(tune_list_build(env, &ctx->list));
    KSM_TRY(tune_list_narrow(env, ctx->list, ctx->multiobj, ctx->model_class));
    for (int i = 0; i < env->tuning.num_tune_base_envs; i++)
        if (env->tuning.tune_base_envs[i] != nullptr)
            KSM_TRY(tune_list_add_base_changes(env, ctx->list, env->tuning.tune_base_envs[i]));
    KSM_TRY(tune_rules_build(env, ctx->list));
    const int num_params = env->shared.param_table->count;
    ctx->param_map = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(num_params)));
    if (ctx->param_map == nullptr) return ERR_OUT_OF_MEMORY;
    for (int p = 0; p < num_params; p++) ctx->param_map[p] = -1;
    // The inverse of entries[k].param: if entry 4 holds parameter 57, param_map[57] is 4.
    // Parameters outside the list stay at -1, which build_ignored_sets tests.
    for (int k = 0; k < ctx->list->count; k++) ctx->param_map[ctx->list->entries[k].param] = k;
    const int results = env->pv.TuneResults;
    // A starting size only, since append_kept doubles the array when it is full. TuneResults 25
    // gives room for 25 sets; small and negative values give 10.
    ctx->sets.capacity = results >= 11 ? results : 10;
    ctx->sets.kept = static_cast<ParamSet **>(
        env_calloc(env, size_t(ctx->sets.capacity), sizeof(ParamSet *)));
    if (ctx->sets.kept == nullptr) return ERR_OUT_OF_MEMORY;
    reset_best(ctx);
    ctx->candidates = 0;
    ctx->generation_stop = 0;
    KSM_TRY(build_ignored_sets(env, ctx));
    ctx->seeds = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(ctx->trials)));
    if (ctx->seeds == nullptr) return ERR_OUT_OF_MEMORY;
    for (int t = 0; t < ctx->trials; t++) {
        // Added in 64 bits, because a Seed near the integer maximum would overflow, and then
        // capped. Seed 5 with 3 trials gives 5, 6 and 7; a Seed of PARAM_INT_MAX gives the same
        // seed for every trial.
        const int64_t seed = int64_t(env->pv.Seed) + t;
        ctx->seeds[t] = int32_t(seed < PARAM_INT_MAX ? seed : PARAM_INT_MAX);
    }
    for (int i = 0; i < ctx->num_models; i++)
        ctx->stats[i] = TuneModelStats{0, 0, 0, 0, TUNE_INF, -TUNE_INF, 0};
    KSM_TRY(tune_run_requests_grow(env, ctx));
    KSM_TRY(tune_trial_records_grow(env, ctx));
    if (out >= 1) {
        const int tuned = ctx->list->tuned;
        log_printf(env, "Tune %d parameter%s.\n", tuned, tuned >= 2 ? "s" : "");
        // Counts the sets that candidates are compared with, without the dropped ones. Five
        // environments of which one is redundant and one a duplicate are reported as 3 ignored (1
        // redundant, 1 duplicate).
        const int ignored = ctx->sets.num_ignored;
        if (ignored > 0 || ctx->sets.redundant > 0 || ctx->sets.duplicates > 0)
            log_printf(env, "In total %d parameter set%s ignored (%d redundant, %d duplicate).\n",
                       ignored, ignored == 1 ? " is" : "s are", ctx->sets.redundant,
                       ctx->sets.duplicates);
    }
    return 0;
}

// The result order of the kept sets: the baseline, the improved sets
// (best first) and the other ranked sets.
struct Ranking {
    // When there is a baseline it sits at position 0 and the improved sets follow at 1 to
    // improved; print_summary and store_result count on this layout.
    EnvArray<int32_t> list;  // kept-set positions
    int count = 0;
    int improved = 0;
    int tested = 0;
};

// Smaller is better for each of the four, the bound being stored negated. A criterion outside 0 to
// 3 falls back to the run time.
double metric_of(const ParamSet *s, int c) { return s->metrics[c >= 0 && c <= 3 ? c : 0]; }

// For each number d of non-defaults the best set is found, and it counts as improved only if no
// best set with fewer non-defaults has a strictly smaller metric. Take metrics 10, 8, 9 and 5 for
// d = 0 to 3, the 10 being the baseline: d = 2 is dropped because 8 < 9, so the list is the
// baseline, the set with 5, the set with 8, and then the rest by metric, among them the 9.
int rank_sets(Env *env, const TuneContext *ctx, Ranking *out) {
    const int K = ctx->sets.count;
    const int B = ctx->baseline_set;
    const int c = ctx->criterion;
    KSM_TRY(out->list.reserve(env, K + 1));
    if (B != -1) out->list[out->count++] = B;
    // Without a best set only the baseline is listed and tested stays 0, so store_result writes no
    // value table.
    if (K == 0 || ctx->best.set == -1) return 0;
    EnvArray<double> score;
    EnvArray<int32_t> sorted;
    KSM_TRY(score.reserve(env, K));
    KSM_TRY(sorted.reserve(env, K));
    int D = 0;
    for (int i = 0; i < K; i++) {
        const ParamSet *s = ctx->sets.kept[i];
        // TUNE_UNSET keeps a set out of the last group, because it is already placed: the baseline
        // here, the improved sets further down. It is larger than TUNE_INF, so a set with an
        // infinite metric is still listed.
        score[i] = i == B ? TUNE_UNSET : metric_of(s, c);
        if (s->evaluated || s->discarded) out->tested++;
        D = std::max(D, s->nondefaults);
    }
    EnvArray<double> bestv;
    EnvArray<double> raw;
    EnvArray<int32_t> index;
    KSM_TRY(bestv.reserve(env, D + 1));
    KSM_TRY(raw.reserve(env, D + 1));
    KSM_TRY(index.reserve(env, D + 1));
    for (int d = 0; d <= D; d++) {
        bestv[d] = TUNE_INF;
        index[d] = -1;
    }
    const ParamSet *best = ctx->sets.kept[ctx->best.set];
    for (int i = 0; i < K; i++) {
        const ParamSet *s = ctx->sets.kept[i];
        if (best->bad_runs > 0) {
            int cmp = 0;
            // The first counter that differs decides: against a best set with 0, 0, 0, 1 a set
            // with 0, 0, 1, 0 is worse in the third counter and is passed over, although its
            // fourth is lower.
            for (int f = 0; f < TUNE_FAILURE_COUNTERS && cmp == 0; f++)
                cmp = s->failures[f] < best->failures[f] ? -1 : s->failures[f] > best->failures[f];
            if (cmp > 0) continue;
        }
        const int d = s->nondefaults < 0 ? 0 : s->nondefaults;
        // Strict, so among equal sets the one kept earlier wins, and an infinite metric does not
        // make a set the best of its d.
        if (metric_of(s, c) < bestv[d]) {
            bestv[d] = metric_of(s, c);
            index[d] = i;
        }
    }
    for (int d = 0; d <= D; d++) raw[d] = bestv[d];
    for (int d = D; d >= 0; d--) {
        if (!(bestv[d] < TUNE_INF)) continue;
        bool dominated = false;
        for (int e = 0; e < d && !dominated; e++) dominated = raw[e] < raw[d];
        if (dominated) {
            bestv[d] = TUNE_INF;
            index[d] = -1;
        } else {
            score[index[d]] = TUNE_UNSET;
        }
    }
    for (int i = 0; i < K; i++) sorted[i] = i;
    std::stable_sort(sorted.data(), sorted.data() + K,
                     [&](int a, int b) { return score[a] < score[b]; });
    // After the domination test the metrics of the survivors do not rise with d, so going down
    // from D lists the best first.
    for (int d = D; d >= 0; d--) {
        const int i = index[d];
        if (i < 0 || i == B) continue;
        out->list[out->count++] = i;
        out->improved++;
    }
    for (int j = 0; j < K; j++)
        if (score[sorted[j]] < TUNE_UNSET) out->list[out->count++] = sorted[j];
    return 0;
}

void print_summary(Env *env, TuneContext *ctx, const Ranking &rank) {
    if (env->pv.TuneOutput == 0 || ctx->sets.count == 0) return;
    log_printf(env, "%s", TUNE_DASHED_LINE);
    log_printf(env, "\n");
    log_printf(env, "Tested %d parameter sets in %.2fs\n", rank.tested, wall_clock() - ctx->start_time);
    log_printf(env, "Total optimization run time for up to %d concurrent runs: %.2fs\n",
               ctx->jobs.max_busy, ctx->total_run_time);
    if (ctx->jobs.lost > 0) log_printf(env, "Warning: lost connection to %d workers\n", ctx->jobs.lost);
    const int B = ctx->baseline_set;
    if (B != -1) {
        const ParamSet *s = ctx->sets.kept[B];
        log_printf(env, "\n");
        log_printf(env, "Baseline parameter set: %s\n", ctx->baseline_text);
        tune_print_param_set(env, s, ctx->list, ctx->param_map, nullptr);
        tune_print_set_table(env, ctx, s->run_results);
        log_printf(env, "\n");
    }
    for (int i = 1; i <= rank.improved && i < rank.count; i++) {
        const ParamSet *s = ctx->sets.kept[rank.list[i]];
        char text[TUNE_TEXT];
        tune_format_set_summary(env->pv.TuneMetric, ctx->num_models, ctx->trials, ctx->criterion,
                                s, text);
        log_printf(env, "Improved parameter set %d (%s):\n", i, text);
        tune_print_param_set(env, s, ctx->list, ctx->param_map, nullptr);
        tune_print_set_table(env, ctx, s->run_results);
        log_printf(env, "\n");
    }
    // The test of candidates keeps this message away when no set was evaluated at all.
    if (ctx->candidates > 0 && rank.improved == 0) {
        log_printf(env, "Unable to improve on baseline parameter set.\n");
        log_printf(env, "\n");
    }
}

// The TuneResult of model i.
int store_result(TuneContext *ctx, int i, const Ranking &rank) {
    // The result is allocated in the model's own environment, because it outlasts ctx and is freed
    // from there; TuneResults is read from that environment too. The ranking is shared by the
    // models, while logs and base values belong to this one.
    Model *model = ctx->models[i];
    Env *env = model->env;
    TuneResult *result = static_cast<TuneResult *>(env_calloc(env, 1, sizeof(TuneResult)));
    if (result == nullptr) return ERR_OUT_OF_MEMORY;
    const int E = rank.count;
    const int R = env->pv.TuneResults;
    int r = 0;
    // How many ranked sets to report: with 7 listed and 2 improved, TuneResults 5 gives 5, -1
    // gives 3 (the baseline and the improved ones), -2 gives 7 and 0 gives none.
    if (R > 0)
        r = std::min(R, E);
    else if (R == -1)
        r = std::min(rank.improved + 1, E);
    else if (R == -2)
        r = E;
    int rc = 0;
    TextBuffer *buffer = nullptr;
    const TunableList *list = ctx->list;
    if (r > 0) {
        const ParamTable *table = env->shared.param_table;
        result->num_base_values = table->count;
        result->base_values = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(table->count)));
        result->set_rows = static_cast<int32_t *>(env_calloc(env, size_t(r), sizeof(int32_t)));
        result->logs = static_cast<char **>(env_calloc(env, size_t(r), sizeof(char *)));
        if (result->base_values == nullptr || result->set_rows == nullptr || result->logs == nullptr)
            KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
        result->count = r;
        for (int p = 0; p < table->count; p++) {
            const ParamEntry &entry = table->entries[p];
            // TUNE_UNSET stands for a parameter that is at its default or has no numeric slot; the
            // other entries hold the value in the environment.
            double value = TUNE_UNSET;
            if (entry.value_offset != 0 && entry.type == PARAM_TYPE_INT) {
                const int v = *static_cast<const int *>(param_slot(env, &entry));
                if (v != int(entry.default_value)) value = v;
            } else if (entry.value_offset != 0 && entry.type == PARAM_TYPE_DBL) {
                const double v = *static_cast<const double *>(param_slot(env, &entry));
                if (v != entry.default_value) value = v;
            }
            result->base_values[p] = value;
        }
        KSM_TRY_GOTO(text_buffer_new(env, &buffer));
        for (int j = 0; j < r; j++) {
            const ParamSet *s = ctx->sets.kept[rank.list[j]];
            text_buffer_clear(buffer);
            for (int t = 0; t < ctx->trials; t++) {
                if (t > 0) KSM_TRY_GOTO(text_buffer_append(buffer, LOG_SEPARATOR));
                // The texts are grouped by model: with 3 trials, trial 1 of model 2 is text 2 * 3
                // + 1 = 7.
                const char *log = s->run_logs != nullptr ? s->run_logs[i * ctx->trials + t] : nullptr;
                if (log != nullptr) KSM_TRY_GOTO(text_buffer_append(buffer, log));
            }
            if (buffer->length > 0 && buffer->data != nullptr) {
                result->logs[j] = copy_text(env, buffer->data);
                if (result->logs[j] == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
            }
        }
    }
    if (rank.tested > 0 && list != nullptr) {
        const int columns = list->count;
        result->columns = columns;
        if (columns > 0) {
            result->column_params = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(columns)));
            result->values = static_cast<double *>(
                env_malloc(env, sizeof(double) * size_t(columns) * size_t(rank.tested)));
            if (result->column_params == nullptr || result->values == nullptr)
                KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
            for (int k = 0; k < columns; k++) result->column_params[k] = list->entries[k].param;
        }
        EnvArray<int32_t> row_of;
        KSM_TRY_GOTO(row_of.reserve(env, ctx->sets.count));
        for (int s = 0; s < ctx->sets.count; s++) row_of[s] = -1;
        int rows = 0;
        for (int s = 0; s < ctx->sets.count; s++) {
            const ParamSet *set = ctx->sets.kept[s];
            // Must stay the same test as the one that counts tested in rank_sets: values is sized
            // by that count, and a looser test here would write past its end.
            if (!set->evaluated && !set->discarded) continue;
            row_of[s] = rows;
            for (int k = 0; k < columns; k++)
                result->values[size_t(rows) * size_t(columns) + size_t(k)] = set->values[k];
            rows++;
        }
        result->rows = rows;
        for (int j = 0; j < r; j++) {
            const int row = row_of[rank.list[j]];
            result->set_rows[j] = row >= 0 ? row : 0;
        }
    }
    text_buffer_free(env, &buffer);
    // The old result goes only when the new one is complete, so a failure above leaves the model
    // as it was.
    tune_result_free(env, &model->tune_result);
    model->tune_result = result;
    env->tuning.tune_result_count = r;
    // The attribute is bound to an address, so the count has to sit in the environment and not in
    // the local r.
    attr_bind_pointer(model, "TuneResultCount", &env->tuning.tune_result_count);
    return 0;
// Reached on failure only; success returns above, because by then result belongs to the model.
cleanup:
    text_buffer_free(env, &buffer);
    tune_result_free(env, &result);
    return rc;
}

int tune_driver(Env *env, Model *signal, int n, Model **models) {
    // The extra turn at i = n is for the signal model. Stop requests left from an earlier call are
    // cleared, or tuning could end at once.
    for (int i = 0; i <= n; i++) {
        Env *e = i < n ? models[i]->env : signal->env;
        env_terminate_reset(e);
        terminate_flag_write(&e->stop.solved_elsewhere, 0);
    }
    callback_capture(signal);
    TuneContext *ctx = static_cast<TuneContext *>(env_calloc(env, 1, sizeof(TuneContext)));
    if (ctx == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    ctx->signal = signal;
    ctx->num_models = n;
    ctx->models = models;
    // Zeroed memory would read as kept set 0 and TUNE_CLASS_LOCAL, both valid, so the marks for
    // unknown are written out.
    ctx->baseline_set = -1;
    ctx->model_class = TUNE_CLASS_UNKNOWN;
    ctx->names = static_cast<char **>(env_calloc(env, size_t(n), sizeof(char *)));
    ctx->senses = static_cast<int32_t *>(env_calloc(env, size_t(n), sizeof(int32_t)));
    ctx->stats = static_cast<TuneModelStats *>(env_calloc(env, size_t(n), sizeof(TuneModelStats)));
    ctx->order = static_cast<int32_t *>(env_calloc(env, size_t(n), sizeof(int32_t)));
    if (ctx->names == nullptr || ctx->senses == nullptr || ctx->stats == nullptr ||
        ctx->order == nullptr)
        KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    for (int i = 0; i < n; i++) {
        char *name = nullptr;
        KSM_TRY_GOTO(KSMgetstrattr(models[i], "ModelName", &name));
        // Lives until the end of this turn of the loop, which is long enough because copy_text
        // runs before that. Model 7 without a name becomes model_007.
        char fallback[32];
        if (name == nullptr || name[0] == '\0' || strncmp(name, "(null)", 6) == 0) {
            snprintf(fallback, sizeof(fallback), "model_%03d", i);
            name = fallback;
        }
        ctx->names[i] = copy_text(env, name);
        if (ctx->names[i] == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
        ctx->senses[i] = models[i]->data != nullptr && models[i]->data->model_sense < 0 ? -1 : 1;
        ctx->order[i] = i;
    }
    ctx->baseline_time_limit = env->pv.TimeLimit;
    ctx->rng = uint64_t(env->pv.Seed);
    for (int i = 0; i < n; i++) {
        int starts = 0;
        KSM_TRY_GOTO(KSMgetintattr(models[i], "NumStart", &starts));
        if (starts >= 1) {
            ctx->mip_start = 1;
            break;
        }
    }
    for (int i = 0; i < n; i++) {
        const int cls = model_class_of(models[i]);
        const int mo = models[i]->data != nullptr && models[i]->data->multiobj_flag ? 1 : 0;
        if (i == 0) {
            ctx->model_class = cls;
            ctx->multiobj = mo;
        } else if (cls != ctx->model_class || mo != ctx->multiobj) {
            // One tunable list and one criterion serve the models together, so class and
            // multi-objective flag have to agree.
            set_env_error(env, ERR_TUNE_MODEL_TYPES, 1, "Unable to tune models of different type");
            KSM_TRY_GOTO(ERR_TUNE_MODEL_TYPES);
        }
    }
    // Replaces the class only after the comparison, so a mixed list of models fails for local
    // optimization too.
    if (env->pv.OptimalityTarget == 1) ctx->model_class = TUNE_CLASS_LOCAL;
    ctx->distributed = env->pv.TuneJobs != 0 || env->pv.TuneDynamicJobs != 0;
    if (ctx->distributed) {
        void *block = env_calloc(env, 1, sizeof(TuneWorkerStarter));
        if (block == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
        // The record holds atomics, whose lifetime placement new begins in the raw block. It is
        // hung into ctx before the mutex and the thread are made, so that context_free finds it if
        // either fails; the mutex must exist before the thread starts.
        TuneWorkerStarter *W = new (block) TuneWorkerStarter{};
        W->env = env;
        ctx->jobs.starter = W;
        KSM_TRY_GOTO(mutex_create(&W->lock));
        KSM_TRY_GOTO(os_thread_start(env, tune_worker_starter, W, &ctx->jobs.starter_thread));
    }
    // A zeroed queue is a valid empty one, since tune_queue_push and tune_queue_pop test head and
    // tail for null.
    ctx->runs.pending = static_cast<TuneQueue<TuneRunRequest> *>(env_calloc(env, 1, sizeof(TuneQueue<TuneRunRequest>)));
    ctx->runs.free_requests = static_cast<TuneQueue<TuneRunRequest> *>(env_calloc(env, 1, sizeof(TuneQueue<TuneRunRequest>)));
    ctx->runs.free_records = static_cast<TuneQueue<TuneTrialRecord> *>(env_calloc(env, 1, sizeof(TuneQueue<TuneTrialRecord>)));
    if (ctx->runs.pending == nullptr || ctx->runs.free_requests == nullptr ||
        ctx->runs.free_records == nullptr)
        KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    if (env->pv.TuneOutput >= 1) {
        const int jobs = env->pv.TuneJobs;
        const int dynamic = env->pv.TuneDynamicJobs;
        if (jobs == 0 && dynamic == 0)
            log_printf(env, "Start tuning.\n");
        else if (dynamic < 0)
            log_printf(env,
                       "Start distributed tuning, using up to %d permanent worker%s and unlimited "
                       "dynamic workers\n",
                       jobs, jobs == 1 ? "" : "s");
        else
            log_printf(env,
                       "Start distributed tuning, using up to %d permanent worker%s and %d dynamic "
                       "worker%s\n",
                       jobs, jobs == 1 ? "" : "s", dynamic, dynamic == 1 ? "" : "s");
    }
    ctx->start_time = wall_clock();
    // The second pass follows only when the trial loop asks for a restart. prepare_pass then
    // rebuilds list, criterion and trials for TUNE_CLASS_MILP: with TuneTrials 0 a QP had 1 trial
    // and now gets 3. start_time is set before the loop, so both passes share one time limit.
    for (int pass = 0; pass < 2; pass++) {
        KSM_TRY_GOTO(prepare_pass(env, ctx));
        int restart = 0;
        KSM_TRY_GOTO(tune_trial_loop(env, ctx, &restart));
        if (!restart) break;
        if (env->pv.TuneOutput >= 1) {
            log_printf(env, "\n");
            log_printf(env, "\n");
            log_printf(env, "%s", TUNE_DASHED_LINE);
            log_printf(env, "Restart tuning, problem is non-convex\n");
            log_printf(env, "%s", TUNE_DASHED_LINE);
            log_printf(env, "\n");
        }
        ctx->model_class = TUNE_CLASS_MILP;
    }
    if (env->pv.TuneOutput >= 1) {
        const char *text = nullptr;
        bool time_text = false;
        if (env->pv.TuneTimeLimit < TUNE_INF) {
            const double remaining = env->pv.TuneTimeLimit - (wall_clock() - ctx->start_time);
            // The limit also counts as reached when time is left but another set would not fit: a
            // shortest time of 4, 3 trials and 2 models make 24, more than a remaining 20. The
            // estimate applies to the run-time criterion only.
            time_text = remaining <= 0 ||
                        (ctx->criterion == TUNE_CRIT_RUNTIME && ctx->best.set >= 0 &&
                         ctx->best.shortest * ctx->trials * ctx->num_models > remaining);
        }
        if (time_text)
            text = "Tune time limit reached\n";
        else if (tune_stop_requested(ctx))
            text = "Tuning Interrupted\n";
        if (text != nullptr) {
            log_printf(env, "\n");
            log_printf(env, "\n");
            log_printf(env, "%s", text);
            log_printf(env, "\n");
        }
    }
    {
        // Earlier jumps to cleanup may not pass over the initialisation of rank in C++, so it has
        // a block of its own. Interrupted and timed-out calls come here as well and still store
        // their results.
        Ranking rank;
        KSM_TRY_GOTO(rank_sets(env, ctx, &rank));
        print_summary(env, ctx, rank);
        for (int i = 0; i < n; i++) KSM_TRY_GOTO(store_result(ctx, i, rank));
    }
cleanup:
    context_free(env, &ctx);
    // The caller destroys signal after this, so the captured pointers must not outlast the call.
    signal->env->callbacks.captured_callback = nullptr;
    signal->env->callbacks.captured_model = nullptr;
    signal->env->callbacks.captured_callback_data = nullptr;
    return rc;
}

int check_models(Env *env, int n, KSMmodel **models) {
    if (n < 1) return ERR_INVALID_ARGUMENT;
    if (models == nullptr) return ERR_NULL_ARGUMENT;
    for (int i = 0; i < n; i++) KSM_TRY(KSMcheckmodel(models[i]));
    if (n > 1) {
        // Sorting a copy puts equal pointers side by side and leaves the caller's order alone,
        // which numbers the models in names and logs.
        EnvArray<KSMmodel *> sorted;
        KSM_TRY(sorted.reserve(env, n));
        for (int i = 0; i < n; i++) sorted[i] = models[i];
        std::sort(sorted.data(), sorted.data() + n);
        for (int i = 1; i < n; i++)
            if (sorted[i] == sorted[i - 1]) {
                set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Models must be different");
                return ERR_INVALID_ARGUMENT;
            }
    }
    return 0;
}

// The argument checks, then the tuning record of a recording environment
// (a failed record fails the call before any work).
int check_and_record(Env *env, int n, KSMmodel **models) {
    KSM_TRY(check_models(env, n, models));
    if (env->owner.recording) KSM_TRY(record_tune(env, n, models));
    return 0;
}

}  // namespace

// Wraps the tuning in state that has to be undone: the locale, the in_api_call flags, the signal
// model, its SIGINT handler and the callback model. Until marked is reserved a failure returns
// directly, as nothing needs undoing yet; from push_c_locale on it goes through cleanup.
extern "C" KSM_API int KSMtunemodels(KSMenv *env, int nummodels, KSMmodel **models) {
    KSM_TRY(check_env(env));
    int rc = check_and_record(env, nummodels, models);
    if (rc != 0) {
        set_default_error_message(env, rc);
        return rc;
    }
    LocaleGuard locale{};
    Model *signal = nullptr;
    EnvArray<int32_t> marked;
    rc = marked.reserve_zeroed(env, nummodels);
    if (rc != 0) {
        set_default_error_message(env, rc);
        return rc;
    }
    CallbackContext *cb = env->callbacks.callback_context;
    Model *cb_model = cb != nullptr ? cb->model : nullptr;
    bool sigint = false;
    KSM_TRY_GOTO(push_c_locale(env, &locale));
    for (int i = 0; i < nummodels; i++) {
        Env *e = models[i]->env;
        // Only the flags set by this call are noted in marked, so an environment that is already
        // inside an API call keeps its flag afterwards.
        if (!e->run.in_api_call) {
            e->run.in_api_call = 1;
            marked[i] = 1;
        }
    }
    for (int i = 0; i < nummodels; i++) {
        Model *m = models[i];
        // Pending changes are applied before the driver classifies the model. The old tuning
        // result is dropped here, so a call that fails later does not leave an outdated one.
        KSM_TRY_GOTO(model_update_apply(m));
        m->optimize.run_marker = 0;
        m->optimize.solfile_counter = 0;
        m->env->callbacks.proceed_flag = 0;
        tune_result_free(m->env, &m->tune_result);
    }
    print_version_banner(env, 0);
    // An empty model that stands for the whole tuning call: the interrupt handler and the callback
    // context are tied to it and not to one of the tuned models.
    KSM_TRY_GOTO(KSMnewmodel(env, &signal, "signal", 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    if (env->context.api_type == 0 || env->context.api_type == 7) {
        install_sigint_handler(signal);
        sigint = true;
    }
    if (cb != nullptr && env->callbacks.callback != nullptr) cb->model = signal;
    {
        const bool remote = signal->remote_id > 0;
        for (int i = 0; i < nummodels; i++) {
            if ((models[i]->remote_id > 0) != remote) {
                set_env_error(env, ERR_NOT_SUPPORTED, 1, "Unsupported operation");
                KSM_TRY_GOTO(ERR_NOT_SUPPORTED);
            }
        }
        if (remote)
            rc = remote_tune(env, signal, nummodels, models);
        else
            rc = tune_driver(env, signal, nummodels, models);
    }
cleanup:
    set_default_error_message(env, rc);
    for (int i = 0; i < nummodels; i++)
        if (marked[i]) models[i]->env->run.in_api_call = 0;
    pop_c_locale(&locale);
    // Goes back before signal is destroyed, or cb->model would be left pointing at a freed model.
    // The comparison leaves it alone if it was not redirected.
    if (cb != nullptr && cb->model == signal) cb->model = cb_model;
    if (signal != nullptr) {
        if (sigint) restore_sigint_handler(signal);
        model_destroy(&signal);
    }
    return rc;
}

extern "C" KSM_API int KSMtunemodel(KSMmodel *model) {
    KSM_TRY(KSMcheckmodel(model));
    Env *env = model->env;
    env->callbacks.active_callback = env->callbacks.callback;
    KSMmodel *models[1] = {model};
    return KSMtunemodels(env, 1, models);
}

// Candidate parameter sets: the tune base settings, the default set, the
// Method sequence of LPs, random neighbours of the best set and the
// clean-up that puts subsets of the best set's non-defaults back; each made
// consistent with the dependency rules and compared with the kept and the
// ignored sets.
#include <cmath>

#include "kestrum_c.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/params.h"
#include "runtime/work.h"
#include "tuning/tune_internal.h"

namespace {

// Bounds the retry counter a of tune_generate_candidate, which starts from 0 in each call, so a
// search that meets only duplicates comes to an end.
constexpr int MAX_ATTEMPTS = 1000;
// The clean-up walks the subsets of at most this many non-defaults: 2^d
// steps are counted in 64 bits, and with more non-defaults than this the
// subsets could never all be run anyway.
constexpr int CLEANUP_MAX_BITS = 62;

// The last TuneCleanup share of the time limit belongs to the clean-up: with TuneCleanup 0.25 and
// a limit of 100 s it begins once more than 75 s have passed. A reached target starts it at any
// time, even when TuneCleanup is 0.
bool in_cleanup(Env *env, const TuneContext *ctx) {
    if (tune_target_reached(env, ctx)) return true;
    return env->pv.TuneCleanup > 0 &&
           wall_clock() - ctx->start_time > (1 - env->pv.TuneCleanup) * env->pv.TuneTimeLimit;
}

// Takes ownership of set on success and numbers it by its position. The array doubles when full
// (10, 20, 40), and sets.kept is replaced only after the null check; on failure the caller still
// owns set.
int append_kept(Env *env, TuneContext *ctx, ParamSet *set) {
    TuneSets &sets = ctx->sets;
    if (sets.count == sets.capacity) {
        const int capacity = sets.capacity > 0 ? 2 * sets.capacity : 10;
        ParamSet **grown = static_cast<ParamSet **>(
            env_realloc(env, sets.kept, sizeof(ParamSet *) * size_t(capacity)));
        if (grown == nullptr) return ERR_OUT_OF_MEMORY;
        sets.kept = grown;
        sets.capacity = capacity;
    }
    set->number = sets.count;
    sets.kept[sets.count++] = set;
    return 0;
}

// One request per model and trial, so 2 models with 3 trials give 6, all sharing record R and
// taken in the sequence of ctx->order. Queueing stops when the free requests run out.
void queue_runs(TuneContext *ctx, const ParamSet *set) {
    TuneTrialRecord *R = tune_trial_record_take(ctx->runs.free_records);
    for (int i = 0; i < ctx->num_models; i++) {
        const int m = ctx->order[i];
        for (int t = 0; t < ctx->trials; t++) {
            TuneRunRequest *q = tune_queue_pop(ctx->runs.free_requests);
            if (q == nullptr) return;
            tune_run_request_assign(q, m, t, set->number, R);
            tune_queue_push(ctx->runs.pending, q);
        }
    }
}

// One step of the clean-up into C: 0 when a subset was made, 1 when the
// clean-up has nothing left.
int cleanup_step(Env *env, TuneContext *ctx, ParamSet *C) {
    // Once taken, the base stays fixed here while cleanup_step advances across calls, because the
    // bits number the non-defaults of that one set. Without a best set, cleanup_base stays -1 and
    // the range check below ends the clean-up.
    if (ctx->cleanup_base == -1 && !ctx->cleanup_step_limit_hit) {
        ctx->cleanup_base = ctx->best.set;
        ctx->cleanup_step = 0;
        ctx->cleanup_step_limit_hit = 1;  // the start is announced once per pass
        log_printf(env, "Tuner cleanup start\n");
    }
    if (ctx->cleanup_base < 0 || ctx->cleanup_base >= ctx->sets.count) return 1;
    const ParamSet *base = ctx->sets.kept[ctx->cleanup_base];
    const int d = base->nondefaults;
    if (d <= 0) return 1;
    const int bits = d < CLEANUP_MAX_BITS ? d : CLEANUP_MAX_BITS;
    if (ctx->cleanup_step >= (int64_t(1) << bits)) return 1;
    const TunableList *list = ctx->list;
    param_set_copy_values(base, C, list->count);
    // Every one of the d non-defaults takes part: bit i of the step names the
    // i-th non-default of the base set.
    for (int i = 0; i < bits; i++) {
        // A set bit puts that non-default back: with d = 3, step 5 is binary 101 and resets the
        // 0th and the 2nd. Step 0 resets nothing, so C equals the base and the caller rejects it
        // as already kept.
        if ((ctx->cleanup_step & (int64_t(1) << i)) == 0) continue;
        // The search runs on base and not on C, where earlier resets would shift the numbering for
        // the later bits.
        const int k = param_set_nth_nondefault(base, list->entries, list->count, i);
        if (k < list->count) param_set_assign(C, k, list->entries[k].def, list->entries[k].def);
    }
    ctx->cleanup_step++;
    return 0;
}

// A neighbour: one more change to C.
void neighbour_step(Env *env, TuneContext *ctx, ParamSet *C, double r) {
    const TunableList *list = ctx->list;
    const int k = C->nondefaults;
    // Adds a change when there is room for one and either C has nothing to undo or r is below
    // 0.75; otherwise a random non-default goes back to its default.
    if (k < env->pv.KEST_PAR_TUNEMAXNONDEFAULT && (k == 0 || r < 0.75)) {
        int entry = -1;
        double value = 0;
        // Draws until the value differs from the present one by at least 0.01; after 1001 draws
        // the last one is used regardless.
        for (int draw = 0; draw < 1001; draw++) {
            tune_list_draw(list, &ctx->rng, &entry, &value);
            if (entry < 0) return;
            if (std::fabs(value - C->values[entry]) >= 0.01) break;
        }
        param_set_assign(C, entry, value, list->entries[entry].def);
        return;
    }
    const int e = param_set_random_nondefault(C, list, &ctx->rng);
    if (e >= 0 && e < list->count) param_set_assign(C, e, list->entries[e].def, list->entries[e].def);
}

}  // namespace

// base_cursor is both position and state: at n the default set is still due, at n + 1 it has been
// given. With n = 2 the calls yield setting 0 (cursor 1), setting 1 (cursor 2) and the defaults
// (cursor 3). Null environments are passed over.
int tune_next_base_setting(Env *env, TuneContext *ctx, ParamSet *set) {
    const int n = env->tuning.num_tune_base_envs;
    const TunableList *list = ctx->list;
    for (int i = ctx->base_cursor; i < n; i++) {
        Env *E = env->tuning.tune_base_envs[i];
        if (E == nullptr) continue;
        for (int k = 0; k < list->count; k++) {
            const TunableEntry &e = list->entries[k];
            if (e.weight == -1) {
                set->values[k] = e.def;
            } else if (e.type == PARAM_TYPE_INT) {
                int v = 0;
                KSM_TRY(KSMgetintparam(E, e.name, &v));
                set->values[k] = v;
            } else {
                KSM_TRY(KSMgetdblparam(E, e.name, &set->values[k]));
            }
        }
        set->nondefaults = param_set_count_nondefaults(set, list);
        ctx->base_cursor = i + 1;
        return 0;
    }
    for (int k = 0; k < list->count; k++) set->values[k] = list->entries[k].def;
    set->nondefaults = 0;
    ctx->base_cursor = n + 1;
    return 0;
}

// Returns 0 also when no candidate was found; sets.count grows only when one is kept. A rejected C
// is not reset, so further neighbour steps move away from the best set, while a clean-up step
// copies its base afresh.
int tune_generate_candidate(Env *env, TuneContext *ctx) {
    const TunableList *list = ctx->list;
    ParamSet *C = nullptr;
    KSM_TRY(param_set_new(env, &C, list, ctx->num_models * ctx->trials));
    int rc = 0;
    bool kept = false;
    if (ctx->best.set >= 1 && ctx->best.set < ctx->sets.count)
        param_set_copy_values(ctx->sets.kept[ctx->best.set], C, list->count);
    else if (ctx->sets.count > 0)
        param_set_copy_values(ctx->sets.kept[0], C, list->count);
    const bool cleanup = in_cleanup(env, ctx);
    const int method = tune_list_find(list, "Method");
    const bool method_sequence = method >= 0 && ctx->model_class == TUNE_CLASS_LP;
    const int num_base = env->tuning.num_tune_base_envs;
    for (int a = 0;;) {
        bool base_setting = false;
        bool check_rules = true;
        if (ctx->base_cursor < num_base) {
            const int index = ctx->base_cursor;
            KSM_TRY_GOTO(tune_next_base_setting(env, ctx, C));
            // If only null environments were left, the call made the default set instead and the
            // cursor is num_base + 1; the over-limit report and the exemption from the ignored
            // sets then do not apply.
            base_setting = ctx->base_cursor <= num_base;
            check_rules = false;
            if (base_setting && C->nondefaults > env->pv.KEST_PAR_TUNEMAXNONDEFAULT) {
                // An over-limit base setting is reported and skipped.
                if (env->pv.TuneOutput >= 1) {
                    log_printf(env, "%s", TUNE_DASHED_LINE);
                    log_printf(env,
                               "Ignore base setting %d with more non-default parameters (%d) "
                               "than allowed (%d)\n",
                               ctx->base_cursor - 1 >= index ? ctx->base_cursor - 1 : index,
                               C->nondefaults, env->pv.KEST_PAR_TUNEMAXNONDEFAULT);
                }
                if (++a > MAX_ATTEMPTS) break;
                continue;
            }
        } else if (ctx->base_cursor == num_base) {
            KSM_TRY_GOTO(tune_next_base_setting(env, ctx, C));
            check_rules = false;
        } else if (method_sequence && list->entries[method].weight > 0 && ctx->sets.count <= 5 &&
                   num_base == 0) {
            static const double SEQUENCE[4] = {2, 1, 0, 6};
            // The count includes the default set, so the first candidate after it has j = 0 and
            // gets Method 2, the next ones 1, 0, 6 and then 7. A rejected try raises a and so
            // moves on along the sequence.
            const int j = a + ctx->sets.count - 1;
            const double value = j >= 0 && j < 4 ? SEQUENCE[j] : 7;
            param_set_assign(C, method, value, list->entries[method].def);
            check_rules = false;
        } else {
            const double r = random_double(&ctx->rng);
            if (list->tuned == 0) break;
            if (cleanup) {
                if (cleanup_step(env, ctx, C) != 0) break;
            } else {
                neighbour_step(env, ctx, C, r);
            }
        }
        if (check_rules) {
            param_set_apply_rules(C, list);
            if (param_set_breaks_rule(C, list)) {
                if (a == MAX_ATTEMPTS) break;
                a++;
                continue;
            }
        }
        C->hash = param_set_hash(C, list);
        bool rejected = false;
        if (C->nondefaults > env->pv.KEST_PAR_TUNEMAXNONDEFAULT) {
            rejected = true;
        } else {
            for (int i = 0; i < ctx->sets.count && !rejected; i++)
                if (param_set_equal(C, ctx->sets.kept[i], list->count)) rejected = true;
            for (int i = 0; i < ctx->sets.num_ignored && !rejected && !base_setting; i++)
                if (param_set_equal(C, ctx->sets.ignored[i], list->count)) rejected = true;
        }
        if (rejected) {
            if (a > MAX_ATTEMPTS - 1) break;
            a++;
            continue;
        }
        KSM_TRY_GOTO(append_kept(env, ctx, C));
        // From here the kept list owns C, so the exit below must not free it.
        kept = true;
        break;
    }
    if (ctx->candidates == 0) ctx->generation_stop = 1;
    if (kept) {
        queue_runs(ctx, C);
        return 0;
    }
cleanup:
    if (!kept) param_set_free(env, &C);
    return rc;
}

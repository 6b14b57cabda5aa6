// Parameter sets of a tuning call: one value per entry of the tunable list,
// their non-default counts, hashes and dependency rules, their listing in
// the log, and the growable text buffer in which run logs are assembled.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/params.h"
#include "runtime/tune_params.h"
#include "tuning/tune_internal.h"

namespace {

// Weight 0 or more: the entry takes part in counting and picking.
bool takes_part(const TunableEntry &entry) { return entry.weight >= 0; }

// A NaN compares as different.
bool differs(double a, double b) { return !(a == b); }

}  // namespace

// The set starts on the default values with a zero count of non-defaults, so the two agree. A null
// or empty list leaves values null, and a run_count of 0 leaves the result and log arrays null. On
// failure *out stays null.
int param_set_new(Env *env, ParamSet **out, const TunableList *list, int run_count) {
    *out = nullptr;
    ParamSet *set = static_cast<ParamSet *>(env_calloc(env, 1, sizeof(ParamSet)));
    if (set == nullptr) return ERR_OUT_OF_MEMORY;
    const int n = list != nullptr ? list->count : 0;
    if (n > 0) set->values = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(n)));
    if (run_count > 0) {
        set->run_results = static_cast<TuneRunResult *>(
            env_calloc(env, size_t(run_count), sizeof(TuneRunResult)));
        set->run_logs = static_cast<char **>(env_calloc(env, size_t(run_count), sizeof(char *)));
    }
    // This is stored before the check below because param_set_free walks run_logs up to run_count.
    set->run_count = run_count;
    if ((n > 0 && set->values == nullptr) ||
        (run_count > 0 && (set->run_results == nullptr || set->run_logs == nullptr))) {
        param_set_free(env, &set);
        return ERR_OUT_OF_MEMORY;
    }
    set->number = -1;
    for (int k = 0; k < n; k++) set->values[k] = list->entries[k].def;
    for (double &m : set->metrics) m = TUNE_UNSET;
    *out = set;
    return 0;
}

// Frees the set with each run log it owns and nulls the caller's pointer, so a second call with
// the same handle does nothing.
void param_set_free(Env *env, ParamSet **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    ParamSet *set = *handle;
    env_free(env, set->values);
    env_free(env, set->run_results);
    if (set->run_logs != nullptr) {
        for (int i = 0; i < set->run_count; i++) env_free(env, set->run_logs[i]);
        env_free(env, set->run_logs);
    }
    env_free(env, set);
    *handle = nullptr;
}

// Unlike a new set, whose metrics are TUNE_UNSET, a cleared one holds TUNE_INF, which
// tune_format_value prints as "-".
void param_set_clear_metrics(ParamSet *set) {
    for (double &m : set->metrics) m = TUNE_INF;
}

// The count and hash travel with the values because both are derived from them. Number, metrics,
// results and logs of the target stay as they are. Both sets need room for n values.
void param_set_copy_values(const ParamSet *from, ParamSet *to, int n) {
    if (n > 0) memmove(to->values, from->values, sizeof(double) * size_t(n));
    to->nondefaults = from->nondefaults;
    to->hash = from->hash;
}

// Keeps nondefaults in step without a recount: the old value is taken out of the count, then the
// new one is added. With default 1, going from 3 to 1 lowers the count by one, and going from 3 to
// 5 leaves it unchanged. The weight is not looked at, whereas param_set_count_nondefaults skips
// entries of negative weight.
void param_set_assign(ParamSet *set, int k, double value, double def) {
    if (differs(set->values[k], def)) set->nondefaults--;
    set->values[k] = value;
    if (differs(value, def)) set->nondefaults++;
}

int param_set_count_nondefaults(const ParamSet *set, const TunableList *list) {
    int count = 0;
    for (int k = 0; k < list->count; k++)
        if (takes_part(list->entries[k]) && differs(set->values[k], list->entries[k].def)) count++;
    return count;
}

// Each term depends on the position k and on the distance of the value from the entry's minimum.
// For k = 0 a value at the minimum adds 1 / 0.1 = 10, and one unit above it 1 / 1.1, about 0.909.
// The result is returned only; the caller has to store it in set->hash.
double param_set_hash(const ParamSet *set, const TunableList *list) {
    double hash = 0;
    for (int k = 0; k < list->count; k++)
        hash += (k + 1) / (k + 0.1 + set->values[k] - list->entries[k].min);
    return hash;
}

// The hashes reject most unequal pairs cheaply, and the values then decide, so a chance match of
// hashes does no harm. Both hash fields must be up to date. A NaN hash fails the negated test and
// gives unequal.
int param_set_equal(const ParamSet *a, const ParamSet *b, int n) {
    if (!(std::fabs(a->hash - b->hash) < 1e-13)) return 0;
    for (int k = 0; k < n; k++)
        if (differs(a->values[k], b->values[k])) return 0;
    return 1;
}

// A rule says that when entry a has value va, entry b must have value vb.
int param_set_breaks_rule(const ParamSet *set, const TunableList *list) {
    for (int r = 0; r < list->num_rules; r++) {
        const TuneRule &rule = list->rules[r];
        // A rule counts only if at least one of its two entries has a weight above 0.
        if (!(list->entries[rule.a].weight > 0 || list->entries[rule.b].weight > 0)) continue;
        if (set->values[rule.a] == rule.va && differs(set->values[rule.b], rule.vb)) return 1;
    }
    return 0;
}

// Forces b to vb wherever a rule's condition holds. Rules run in list order on the values as
// already changed, so an earlier rule can trigger a later one, but not the reverse.
int param_set_apply_rules(ParamSet *set, const TunableList *list) {
    int forced = 0;
    int overwritten = 0;
    for (int r = 0; r < list->num_rules; r++) {
        const TuneRule &rule = list->rules[r];
        const TunableEntry &b = list->entries[rule.b];
        if (!(b.weight > 0) || set->values[rule.a] != rule.va) continue;
        if (differs(set->values[rule.b], b.def)) overwritten++;
        set->values[rule.b] = rule.vb;
        if (differs(rule.vb, b.def)) forced++;
    }
    // Non-default values that were overwritten leave the count and forced non-default ones enter
    // it. If b goes from one non-default value to another, both counters rise and the total stays
    // the same.
    set->nondefaults += forced - overwritten;
    return forced;
}

// Ranks start at 0, and n is returned when there are fewer than r + 1 non-default entries.
int param_set_nth_nondefault(const ParamSet *set, const TunableEntry *entries, int n, int r) {
    int rank = 0;
    for (int k = 0; k < n; k++) {
        if (!takes_part(entries[k]) || !differs(set->values[k], entries[k].def)) continue;
        if (rank == r) return k;
        rank++;
    }
    return n;
}

int param_set_random_nondefault(const ParamSet *set, const TunableList *list, uint64_t *rng) {
    if (set->nondefaults <= 0) return -1;
    // The stored count must match what param_set_nth_nondefault finds; with a larger one the rank
    // could run past the last match and yield list->count.
    const int r = random_int(rng) % set->nondefaults;
    return param_set_nth_nondefault(set, list->entries, list->count, r);
}

int tune_print_param_set(Env *env, const ParamSet *set, const TunableList *list,
                         const int32_t *map, TextBuffer *buffer) {
    int rc = 0;
    // Text goes to the log or, if a buffer is given, into it. After the first failed append the
    // rest is skipped and that error is returned.
    auto put = [&](const char *text) {
        if (buffer == nullptr)
            log_printf(env, "%s", text);
        else if (rc == 0)
            rc = text_buffer_append(buffer, text);
    };
    put("\n");
    const ParamTable *table = env->shared.param_table;
    int listed = 0;
    for (int pass = 0; pass < 2 && table != nullptr; pass++) {
        for (int p = 0; p < table->count; p++) {
            const ParamEntry &entry = table->entries[p];
            if (entry.type != PARAM_TYPE_INT && entry.type != PARAM_TYPE_DBL) continue;
            if (entry.value_offset == 0 || tune_param_excluded(env, p)) continue;
            const int user = param_flags_user_set(env->param_flags[p]);
            // Pass 0 lists the parameters set by the user, pass 1 the others.
            if ((pass == 0) != (user != 0)) continue;
            const int k = map != nullptr ? map[p] : -1;
            double value;
            if (k < 0) {
                // A parameter that is neither set by the user nor mapped to an entry is not
                // listed.
                if (pass == 1) continue;
                value = entry.type == PARAM_TYPE_INT
                            ? double(*static_cast<const int *>(param_slot(env, &entry)))
                            : *static_cast<const double *>(param_slot(env, &entry));
            } else {
                value = set->values[k];
                if (pass == 1) {
                    // Ints are compared after truncation, as they are printed: 2.7 counts as equal
                    // to a default of 2.
                    const bool same = entry.type == PARAM_TYPE_INT
                                          ? int(value) == int(entry.default_value)
                                          : value == entry.default_value;
                    if (same) continue;
                }
            }
            char line[TUNE_TEXT];
            const char *suffix = pass == 0 ? " (fixed)" : "";
            if (entry.type == PARAM_TYPE_DBL)
                snprintf(line, sizeof(line), "\t%s %g%s\n", entry.name, value, suffix);
            else
                snprintf(line, sizeof(line), "\t%s %d%s\n", entry.name, int(value), suffix);
            put(line);
            listed++;
        }
    }
    (void)list;
    if (listed == 0) put("\tDefault parameters\n");
    put("\n");
    return rc;
}

int text_buffer_new(Env *env, TextBuffer **out) {
    *out = static_cast<TextBuffer *>(env_calloc(env, 1, sizeof(TextBuffer)));
    if (*out == nullptr) return ERR_OUT_OF_MEMORY;
    (*out)->env = env;
    return 0;
}

int text_buffer_append(TextBuffer *buffer, const char *text) {
    const size_t add = strlen(text);
    if (buffer->capacity == 0) {
        buffer->data = static_cast<char *>(env_malloc(buffer->env, 4096));
        if (buffer->data == nullptr) return ERR_OUT_OF_MEMORY;
        buffer->capacity = 4096;
        buffer->length = 0;
        buffer->data[0] = '\0';
    }
    const int64_t need = int64_t(buffer->length) + int64_t(add);
    // The test includes equality because the terminating zero needs a byte beyond the text.
    if (need >= buffer->capacity) {
        int64_t grown = int64_t(1.6 * double(buffer->capacity));
        // Growth is by 1.6 or to the exact need, whichever is larger. From 4096 bytes the factor
        // gives 6553; a need of 9000 gives 9001.
        int64_t capacity = need + 1 > grown ? need + 1 : grown;
        if (capacity > INT32_MAX) return ERR_OUT_OF_MEMORY;
        // The result goes to a local first, so on failure the buffer keeps its pointer and
        // capacity.
        char *data = static_cast<char *>(env_realloc(buffer->env, buffer->data, size_t(capacity)));
        if (data == nullptr) return ERR_OUT_OF_MEMORY;
        buffer->data = data;
        buffer->capacity = int32_t(capacity);
    }
    memcpy(buffer->data + buffer->length, text, add + 1);
    buffer->length += int32_t(add);
    return 0;
}

// Gives the memory back but keeps env, so the buffer can be used again; the next append allocates
// afresh.
void text_buffer_clear(TextBuffer *buffer) {
    if (buffer == nullptr) return;
    env_free(buffer->env, buffer->data);
    buffer->data = nullptr;
    buffer->capacity = 0;
    buffer->length = 0;
}

void text_buffer_free(Env *env, TextBuffer **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, (*handle)->data);
    env_free(env, *handle);
    *handle = nullptr;
}

// The progress log of the MIP-based IIS: the bounds on the IIS size for
// constraints and for bounds (Min confirmed members, Max members of the
// current set, Guess the size estimate) with the elapsed time, at most one
// line per DisplayInterval, each line also reported to the user callback.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "optimize/iis/iis_work.h"
#include "runtime/env.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

// The width of the table, the length of the line under its header.
constexpr int HEADER_WIDTH = 74;

// The guess shown for one kind: the caller's guess when above 0, the count
// itself once min and max agree, clamped into [min, max]; -1 for none.
int32_t shown_guess(int32_t guess, int64_t min, int64_t max) {
    int64_t g = guess > 0 ? guess : -1;
    if (min == max) g = min;
    if (g < 0) return -1;
    return int32_t(std::clamp(g, min, max));
}

void guess_text(int32_t guess, char *text, size_t size) {
    if (guess < 0) std::snprintf(text, size, "-");
    else std::snprintf(text, size, "%d", guess);
}

void print_header(Env *env) {
    log_printf(env, "\n");
    log_printf(env, "Computing Irreducible Inconsistent Subsystem (IIS)...\n");
    log_printf(env, "\n");
    log_printf(env, "           Constraints          |            Bounds           |  Runtime\n");
    log_printf(env, "      Min       Max     Guess   |   Min       Max     Guess   |\n");
    char dashes[HEADER_WIDTH + 1];
    std::memset(dashes, '-', HEADER_WIDTH);
    dashes[HEADER_WIDTH] = '\0';
    log_printf(env, "%s\n", dashes);
}

}  // namespace

int iis_log_progress(IisWork *w, int32_t force) {
    Env *env = w->env;
    double elapsed = 0.0;
    if (w->counter != nullptr && w->counter->start_time >= 0.0)
        elapsed = std::max(0.0, wall_clock() - w->counter->start_time);
    const int interval = std::max(env->pv.DisplayInterval, 1);
    const int32_t line = int32_t(std::min(elapsed / interval, 2e9));
    if (w->last_line >= line && force == 0) return 0;

    int64_t constraints[2], bounds[2];
    const int32_t *confirmed = w->arrays.confirmed.data();
    iis_count_members(w->model, confirmed, constraints, bounds);
    if (w->last_line < 0) print_header(env);
    const int32_t guess_c = shown_guess(w->stats.guesses[0], constraints[0], constraints[1]);
    const int32_t guess_b = shown_guess(w->stats.guesses[1], bounds[0], bounds[1]);
    char text_c[16], text_b[16];
    guess_text(guess_c, text_c, sizeof text_c);
    guess_text(guess_b, text_b, sizeof text_b);
    log_printf(env, "%9d %9d %9s %9d %9d %9s   %9.0fs\n", int(constraints[0]),
               int(constraints[1]), text_c, int(bounds[0]), int(bounds[1]), text_b, elapsed);
    w->last_line = line;

    // The record the what codes 9001 to 9006 read.
    int32_t record[6] = {int32_t(constraints[0]), int32_t(bounds[0]), int32_t(constraints[1]),
                         int32_t(bounds[1]),      guess_c,            guess_b};
    return invoke_user_callback(env, nullptr, CB_WHERE_IIS, record, w->counter);
}

// The switch of the calling thread to the "C" locale around interface calls
// that parse or print numbers, so that a host program running in a locale
// with a decimal comma still reads and writes "1.5".  Only the calling
// thread is affected: the switch uses the POSIX per-thread locale
// (uselocale), and the process-wide locale is never changed.
#include <clocale>
#include <cstdlib>
#include <cstring>

#include <locale.h>

#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/text.h"

// A locale state: the thread locale object to put in place.  For the target
// state it is a "C" locale made by newlocale (owned by the state); for the
// saved state it is what uselocale reported before the switch, which may be
// LC_GLOBAL_LOCALE (the thread followed the process locale).  The states
// live on the C heap because pop_c_locale has no Env to free through.
struct LocaleState {
    locale_t locale;
};

namespace {

// True when the calling thread already runs in the "C" locale for all
// categories.  A thread locale of its own is only recognized as "C" when it
// is the one the library put there; any other one is switched.
int locale_thread_is_c(void) {
    locale_t current = uselocale(static_cast<locale_t>(0));
    if (current != LC_GLOBAL_LOCALE) return 0;
    const char *name = setlocale(LC_ALL, nullptr);
    return name != nullptr && strcmp(name, "C") == 0;
}

}  // namespace

int push_c_locale(Env *env, LocaleGuard *guard) {
    guard->saved = nullptr;
    guard->target = nullptr;
    if (env != nullptr && (env->pv.KEST_PAR_KEEPLOCALE != 0 || env->run.in_api_call != 0)) return 0;
    if (locale_thread_is_c()) return 0;

    LocaleState *target = static_cast<LocaleState *>(calloc(1, sizeof(LocaleState)));
    LocaleState *saved = static_cast<LocaleState *>(calloc(1, sizeof(LocaleState)));
    locale_t c_locale = target != nullptr && saved != nullptr
                            ? newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))
                            : static_cast<locale_t>(0);
    if (c_locale == static_cast<locale_t>(0)) {
        free(target);
        free(saved);
        return ERR_OUT_OF_MEMORY;
    }
    target->locale = c_locale;
    saved->locale = uselocale(c_locale);
    guard->target = target;
    guard->saved = saved;
    return 0;
}

void pop_c_locale(LocaleGuard *guard) {
    if (guard->saved != nullptr) {
        uselocale(guard->saved->locale);
        free(guard->saved);
        guard->saved = nullptr;
    }
    if (guard->target != nullptr) {
        // Freed only after the thread has left it.
        freelocale(guard->target->locale);
        free(guard->target);
        guard->target = nullptr;
    }
}

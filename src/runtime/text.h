// Name normalization, owned strings, bounded formatting, number printing,
// status names, the name hash index and the "C" locale switch of interface
// entries.  KSMsnprintf, KSMvsnprintf, KSMissamestring and KSMparsecsv are
// exported and declared in kestrum_c.h.
#pragma once

struct Env;

constexpr int NAME_BUFFER = 513;

// The lookup key of a parameter or attribute name; out holds 513 bytes.
// Returns the key's length.
int normalize_name(const char *name, char *out);
// Replaces an Env-owned text by a copy of text (null or empty: no text).
int replace_string(Env *env, char **owned, const char *text);
void format_double(char *buffer, double value);  // buffer of at least 32 bytes
const char *status_name(int status, const char **out);
unsigned name_hash(const char *name, unsigned size);
int name_hash_lookup(const char *name, const char *const *names, const int *buckets,
                     const int *overflow, unsigned size);
void sleep_us(double microseconds);

// An interface entry that parses or prints numbers keeps one guard, starting
// with both pointers null, from push_c_locale to pop_c_locale.
struct LocaleState;
struct LocaleGuard {
    LocaleState *saved;
    LocaleState *target;
};
int push_c_locale(Env *env, LocaleGuard *guard);
void pop_c_locale(LocaleGuard *guard);

// Name normalization, owned strings, bounded formatting, number printing,
// status names and the "C" locale switch of interface entries.
#pragma once

struct Env;

constexpr int NAME_BUFFER = 513;

int normalize_name(const char *name, char *out);  // out holds 513 bytes; returns the length
int replace_string(Env *env, char **owned, const char *text);
int split_list(Env *env, const char *text, int *count, char ***items);
void unpack_string_array(int n, const char *block, const char **out);
void format_double(char *buffer, double value);  // buffer of at least 32 bytes
const char *status_name(int status, const char **out);
unsigned name_hash(const char *name, unsigned size);
int name_hash_lookup(const char *name, const char *const *names, const int *buckets,
                     const int *overflow, unsigned size);
int env_flag_set(const char *variable);
void sleep_us(double microseconds);

struct LocaleState;
struct LocaleGuard {
    LocaleState *saved;
    LocaleState *target;
};
int push_c_locale(Env *env, LocaleGuard *guard);
void pop_c_locale(LocaleGuard *guard);

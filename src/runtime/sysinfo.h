// Processor features, processor and system queries, the library's own module
// path and the dense-algebra workaround reference count.
#pragma once

#include "kestrum_c.h"  // KSMgetcpu, KSMgetdistro and the other system exports

struct Env;

constexpr int SYSINFO_BUFFER = 512;

int sse2_present(void);
void cpu_feature_text(char *buffer);  // at least 32 bytes; "SSE2|AVX|AVX2|AVX512" subset
// The vector level of the processor: 512 with AVX2 and AVX-512 (DQ), 2 with
// AVX2, 1 with AVX only, 0 without AVX.
int cpu_simd_level(void);

int dense_algebra_workaround_acquire(void);
void dense_algebra_workaround_release(void);

// The processors the calling thread may run on (its affinity mask, as a
// container or taskset sets it; the online processors where the mask cannot
// be read), the cores and the packages they lie on.  Any of the out
// pointers may be null.
void processor_counts(int *logical, int *physical, int *sockets);
void module_path(char *buffer);  // buffer of 513 bytes
int cap_threads_by_cores(Env *env, int n, int force);

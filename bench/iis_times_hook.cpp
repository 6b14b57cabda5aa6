// The test times of the MIP-based IIS for bench/iis_mip.py: linked with the
// library's objects into a library of its own, which the bench loads in
// place of libkestrum140.so.  Besides the library's functions it exports
// ksm_bench_iis_times, the totals of the subset tests of the last IIS
// computation in the process: the seconds spent making the sub-models,
// the seconds of the tests and their count.  The library shows them
// nowhere else.
#include <cstdint>

#include "optimize/iis/iis_work.h"

namespace {

IisTestTimes last_times{};
int seen = 0;

void record(const IisTestTimes *times, void *) {
    last_times = *times;
    seen = 1;
}

struct Install {
    Install() { iis_set_times_observer(record, nullptr); }
} install;

}  // namespace

// 1 with the totals of the last computation, 0 before the first.
extern "C" __attribute__((visibility("default"))) int ksm_bench_iis_times(double *build,
                                                                          double *test,
                                                                          int64_t *tests) {
    *build = last_times.build_seconds;
    *test = last_times.test_seconds;
    *tests = last_times.tests;
    return seen;
}

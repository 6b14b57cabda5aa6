// The processors the calling thread may run on, and a guard that narrows
// them for the length of a test and puts the old mask back.
#pragma once

#include <sched.h>
#include <stdlib.h>

#include <string>
#include <vector>

// The processor numbers of the calling thread's affinity mask, in order;
// empty when the mask cannot be read.
inline std::vector<int> cpu_mask_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// Narrows the calling thread to the given processors; restores the mask it
// found when it goes.  ok() says whether the narrowing took effect.
class CpuMaskGuard {
  public:
    explicit CpuMaskGuard(const std::vector<int> &cpus) {
        CPU_ZERO(&saved_);
        saved_ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (int cpu : cpus) CPU_SET(cpu, &narrow);
        ok_ = saved_ok_ && sched_setaffinity(0, sizeof narrow, &narrow) == 0;
    }
    ~CpuMaskGuard() {
        if (saved_ok_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    CpuMaskGuard(const CpuMaskGuard &) = delete;
    CpuMaskGuard &operator=(const CpuMaskGuard &) = delete;
    bool ok() const { return ok_; }

  private:
    cpu_set_t saved_;
    bool saved_ok_ = false;
    bool ok_ = false;
};

// Clears the variables that give an environment its processor counts at
// start (KSM_CORES, KSM_PHYSICALCORES; the test entries set them, so that
// a run's default thread count is the same on every machine) for a test
// of the counts found on the machine; puts them back when it goes.
class ProcessorVariablesCleared {
  public:
    ProcessorVariablesCleared() {
        for (int k = 0; k < 2; k++) {
            const char *value = getenv(NAMES[k]);
            had_[k] = value != nullptr;
            if (had_[k]) saved_[k] = value;
            unsetenv(NAMES[k]);
        }
    }
    ~ProcessorVariablesCleared() {
        for (int k = 0; k < 2; k++)
            if (had_[k]) setenv(NAMES[k], saved_[k].c_str(), 1);
    }
    ProcessorVariablesCleared(const ProcessorVariablesCleared &) = delete;
    ProcessorVariablesCleared &operator=(const ProcessorVariablesCleared &) = delete;

  private:
    static constexpr const char *NAMES[2] = {"KSM_CORES", "KSM_PHYSICALCORES"};
    bool had_[2] = {false, false};
    std::string saved_[2];
};

// Whole solves of quick MIPLIB models with the user's partitions and
// hints: the partition heuristic's and relax-and-fix's log lines, the
// runs' repeatability on four threads, and the optimum with hints at good,
// poor and infeasible points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../mip/mip_answer_check.h"
#include "../mip/mip_run_figures.h"
#include "kestrum_c.h"
#include "log_times.h"
#include "test_env.h"

namespace {

struct IntParam {
    const char *name;
    int value;
};

// One solve of a MIPLIB model with each column's Partition given by part
// (empty: none), the parameters set, the log captured.
struct MiplibRun {
    MipRunFigures figures;
    std::string log;
    std::vector<double> x;
};

std::string model_file(const std::string &name) {
    return (miplib_folder() / (name + ".mps.gz")).string();
}

// Partition numbers 1..P in blocks of consecutive columns.
std::vector<int> block_partitions(int n, int P) {
    std::vector<int> part(n);
    for (int j = 0; j < n; j++) part[j] = 1 + static_cast<int>((int64_t(j) * P) / n);
    return part;
}

int model_columns(const std::string &name) {
    KSMenv *env = nullptr;
    start_quiet_env(&env);
    KSMmodel *model = nullptr;
    int n = 0;
    if (KSMreadmodel(env, model_file(name).c_str(), &model) == 0)
        KSMgetintattr(model, "NumVars", &n);
    KSMfreemodel(model);
    KSMfreeenv(env);
    return n;
}

// Solves name with the settings; hints (when given) set VarHintVal and
// VarHintPri (priority 1 for every column).  The point returned is
// checked feasible in the model as read.
void solve_miplib(const std::string &name, int threads, const std::vector<IntParam> &params,
                  const std::vector<int> &part, const std::vector<double> &hints,
                  MiplibRun *run) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, threads));
    for (const IntParam &p : params) ASSERT_EQ(KSMsetintparam(env, p.name, p.value), 0) << p.name;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, model_file(name).c_str(), &model), 0);
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    std::vector<int> p = part;
    if (!p.empty()) {
        ASSERT_EQ(KSMsetintattrarray(model, "Partition", 0, n, p.data()), 0);
    }
    std::vector<double> h = hints;
    if (!h.empty()) {
        std::vector<int> pri(n, 1);
        ASSERT_EQ(KSMsetdblattrarray(model, "VarHintVal", 0, n, h.data()), 0);
        ASSERT_EQ(KSMsetintattrarray(model, "VarHintPri", 0, n, pri.data()), 0);
    }
    capture_model_log(model, &run->log);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &run->figures));
    run->x.assign(n, 0.0);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, run->x.data()), 0);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
    KSMfreemodel(model);
    KSMfreeenv(env);
}

void expect_optimum(const std::string &name, const MiplibRun &run) {
    const double opt = miplib_optimum(miplib_folder(), name);
    EXPECT_EQ(run.figures.status, KSM_OPTIMAL);
    EXPECT_NEAR(run.figures.obj_val, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
    EXPECT_LE(run.figures.obj_bound,
              run.figures.obj_val + 1e-6 * std::max(1.0, std::fabs(run.figures.obj_val)));
}

std::vector<std::string> lines_with(const std::string &log, const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

// The lines of the partition heuristic (but its elapsed-time lines) and
// of the node log's heuristic solutions, in their order, without their
// times.
std::vector<std::string> heuristic_lines(const std::string &log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("partition heuristic") != std::string::npos &&
            line.find("Elapsed time") == std::string::npos)
            out.push_back(line);
        else if (heuristic_node_line(line))
            out.push_back(log_line_without_times(line));
    }
    return out;
}

class PartitionRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::isnan(miplib_optimum(miplib_folder(), kModel)))
            GTEST_SKIP() << "no model or optimum for " << kModel;
        n_ = model_columns(kModel);
        ASSERT_GT(n_, 0);
    }
    static constexpr const char *kModel = "p0201";
    int n_ = 0;
};

// With Threads 4 the partition heuristic announces its partitions and
// threads and completes; two runs repeat their figures and heuristic
// lines, and both reach the optimum.
TEST_F(PartitionRuns, PartitionHeuristicRepeatsOnFourThreads) {
    const int P = 6;
    MiplibRun runs[2];
    for (MiplibRun &run : runs)
        ASSERT_NO_FATAL_FAILURE(solve_miplib(kModel, 4, {}, block_partitions(n_, P), {}, &run));
    for (const MiplibRun &run : runs) {
        ASSERT_NO_FATAL_FAILURE(expect_optimum(kModel, run));
        const auto started = lines_with(run.log, "Starting partition heuristic: ");
        ASSERT_FALSE(started.empty()) << run.log;
        // The threads are those the helper searches leave free.
        int partitions = 0, threads = 0;
        ASSERT_EQ(std::sscanf(started[0].c_str(),
                              "Starting partition heuristic: %d partitions, %d threads",
                              &partitions, &threads),
                  2)
            << started[0];
        EXPECT_EQ(partitions, P);
        EXPECT_GE(threads, 1);
        EXPECT_LE(threads, 4);
        EXPECT_EQ(lines_with(run.log, "Completed partition heuristic").size(), started.size());
    }
    expect_same_run(runs[0].figures, runs[1].figures);
    EXPECT_EQ(heuristic_lines(runs[0].log), heuristic_lines(runs[1].log));
}

// Without a positive partition, or with PartitionPlace 0, the heuristic
// stays silent and the optimum is the same.
TEST_F(PartitionRuns, SilentWithoutPartitionsOrPlaces) {
    struct Case {
        const char *name;
        std::vector<IntParam> params;
        std::vector<int> part;
    };
    const std::vector<Case> cases = {
        {"every partition -1", {}, std::vector<int>(n_, -1)},
        {"every partition 0", {}, std::vector<int>(n_, 0)},
        {"PartitionPlace 0", {{"PartitionPlace", 0}}, block_partitions(n_, 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MiplibRun run;
        ASSERT_NO_FATAL_FAILURE(solve_miplib(kModel, 4, c.params, c.part, {}, &run));
        ASSERT_NO_FATAL_FAILURE(expect_optimum(kModel, run));
        EXPECT_TRUE(lines_with(run.log, "partition heuristic").empty()) << run.log;
    }
}

// Relax-and-fix announces its partitions, visits them ascending (1) or
// descending (2), and ends with one of its closing lines; the optimum is
// unchanged.
TEST_F(PartitionRuns, RelaxAndFixVisitsThePartitionsInOrder) {
    const int K = 3;
    for (int direction_setting : {1, 2}) {
        SCOPED_TRACE(direction_setting);
        MiplibRun run;
        ASSERT_NO_FATAL_FAILURE(solve_miplib(kModel, 1,
                                             {{"KEST_PAR_PARTRELAXANDFIXHEUR", direction_setting}},
                                             block_partitions(n_, K), {}, &run));
        ASSERT_NO_FATAL_FAILURE(expect_optimum(kModel, run));
        const auto all = lines_with(run.log, "Relax-and-fix");
        ASSERT_FALSE(all.empty()) << run.log;
        EXPECT_EQ(all[0], "Relax-and-fix started: explore 500 nodes per partition (" +
                              std::to_string(K) + " partitions)...");
        std::vector<int> visited;
        for (const std::string &line : lines_with(run.log, ": intvars ")) {
            int p = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "Relax-and-fix partition %d:", &p), 1) << line;
            visited.push_back(p);
        }
        ASSERT_FALSE(visited.empty());
        for (size_t i = 0; i < visited.size(); i++)
            EXPECT_EQ(visited[i], direction_setting == 1 ? int(i) + 1 : K - int(i)) << i;
        const std::string &last = all.back();
        const bool closed = last.find("found solution at objective") != std::string::npos ||
                            last.find("extended solution infeasible") != std::string::npos ||
                            last.find("unable to extend solution") != std::string::npos ||
                            last.find("would exceed cutoff") != std::string::npos ||
                            last.find("no extended solution found in") != std::string::npos;
        EXPECT_TRUE(closed) << last;
    }
}

// Hints at the optimum, at a poor feasible point and at an infeasible
// point leave the optimum unchanged, with the hints used and ignored.
TEST_F(PartitionRuns, HintsNeverChangeTheOptimum) {
    MiplibRun optimal, poor;
    ASSERT_NO_FATAL_FAILURE(solve_miplib(kModel, 1, {}, {}, {}, &optimal));
    ASSERT_NO_FATAL_FAILURE(expect_optimum(kModel, optimal));
    // The first solution the search finds stands for a poor point.
    ASSERT_NO_FATAL_FAILURE(solve_miplib(kModel, 1, {{"SolutionLimit", 1}}, {}, {}, &poor));
    // Every binary flipped from the optimum breaks the model's rows.
    std::vector<double> flipped(optimal.x.size());
    for (size_t j = 0; j < flipped.size(); j++) flipped[j] = 1.0 - std::round(optimal.x[j]);
    {
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, model_file(kModel).c_str(), &model), 0);
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(model, flipped, &v), 0);
        EXPECT_GT(v.row + v.bound, 1e-6);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    struct Case {
        const char *name;
        std::vector<double> hints;
    };
    const std::vector<Case> cases = {
        {"optimal point", optimal.x}, {"poor point", poor.x}, {"infeasible point", flipped}};
    for (const Case &c : cases) {
        for (int ignore : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (ignore ? ", ignored" : ", used"));
            MiplibRun run;
            ASSERT_NO_FATAL_FAILURE(
                solve_miplib(kModel, 1, {{"KEST_PAR_IGNOREHINTS", ignore}}, {}, c.hints, &run));
            ASSERT_NO_FATAL_FAILURE(expect_optimum(kModel, run));
        }
    }
}

}  // namespace

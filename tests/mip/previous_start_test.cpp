// The start a model keeps from its previous MIP run: a second optimize
// after a parameter change loads the first run's point and ends at the
// same optimum; an update of the model's data, a reset, StartNodeLimit -3
// or a first run without a solution leave no such start; its continuous values
// are kept or worked out anew by StartNodeLimit; very large values are
// left to the completion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"

namespace {

void collect_log(const char *message, void *data) {
    *static_cast<std::string *>(data) += message;
}

constexpr const char *kLoaded = "Loaded MIP start from previous solve with objective ";
constexpr const char *kNotLoaded =
    "MIP start from previous solve did not produce a new incumbent solution\n";

class PreviousStartTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    void make(std::vector<double> obj, std::vector<double> lb, std::vector<double> ub,
              const std::string &types) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_EQ(KSMnewmodel(env, &model, "m", int(obj.size()), obj.data(), lb.data(), ub.data(),
                              types.c_str(), nullptr),
                  0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, collect_log, &log), 0);
    }
    // min 3x0 + 2x1 + 4x2 + y0 + 1.4y1, x integer in [0, 4], y continuous
    // in [0, 10]: c0: x0 + x1 + y0 >= 2.5, c1: x1 + x2 + y1 >= 3.5,
    // c2: 2x0 + x2 - y0 >= 1.  Optimum 9 at x = (1, 1, 0), y = (0.5, 2.5).
    void mixed() {
        ASSERT_NO_FATAL_FAILURE(make({3.0, 2.0, 4.0, 1.0, 1.4}, {0, 0, 0, 0, 0},
                                     {4, 4, 4, 10, 10}, "IIICC"));
        const int i0[] = {0, 1, 3}, i1[] = {1, 2, 4}, i2[] = {0, 2, 3};
        const double v0[] = {1, 1, 1}, v1[] = {1, 1, 1}, v2[] = {2, 1, -1};
        ASSERT_EQ(KSMaddconstr(model, 3, const_cast<int *>(i0), const_cast<double *>(v0), '>', 2.5,
                               "c0"),
                  0);
        ASSERT_EQ(KSMaddconstr(model, 3, const_cast<int *>(i1), const_cast<double *>(v1), '>', 3.5,
                               "c1"),
                  0);
        ASSERT_EQ(KSMaddconstr(model, 3, const_cast<int *>(i2), const_cast<double *>(v2), '>', 1.0,
                               "c2"),
                  0);
    }
    // Binaries x0, x1, x2: min x0 + 2x1 + 3x2 s.t. c0: x0 + x1 + x2 >= 1.
    // Presolve settles it: optimum 1.
    void b3() {
        ASSERT_NO_FATAL_FAILURE(make({1.0, 2.0, 3.0}, {0, 0, 0}, {1, 1, 1}, "BBB"));
        const int ind[] = {0, 1, 2};
        const double val[] = {1.0, 1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 3, const_cast<int *>(ind), const_cast<double *>(val), '>',
                               1.0, "c0"),
                  0);
    }
    KSMenv *menv() { return KSMgetenv(model); }
    // One optimize; the log of that run alone.
    void optimize() {
        log.clear();
        ASSERT_EQ(KSMoptimize(model), 0);
    }
    // One optimize that starts a new search instead of continuing the one
    // the run before kept: the kept search was built for another
    // OptimalityTarget (-1 and 0 in turn, both the global optimum of a
    // MIP), so the run drops it while the model keeps its previous point.
    void optimize_anew() {
        int target = 0;
        ASSERT_EQ(KSMgetintparam(menv(), "OptimalityTarget", &target), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "OptimalityTarget", target == 0 ? -1 : 0), 0);
        ASSERT_NO_FATAL_FAILURE(optimize());
    }
    void expect_optimum(double opt) {
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        double obj = 0.0, bound = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_NEAR(obj, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
        EXPECT_LE(bound, obj + 1e-6 * std::max(1.0, std::fabs(obj)));
        ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
};

// A second run that starts a new search loads the first run's point with
// its objective and ends at the same optimum: after a parameter change on
// a model that presolve settles, and after a change that drops the search
// the first run kept.  A run's point stands for the next run in its turn.
TEST_F(PreviousStartTest, SecondRunStartsFromThePreviousSolution) {
    struct Case {
        const char *label;
        void (PreviousStartTest::*build)();
        bool anew;
        double opt;
        const char *line;
    };
    const Case cases[] = {
        {"settled by presolve", &PreviousStartTest::b3, false, 1.0, "1\n"},
        {"search dropped", &PreviousStartTest::mixed, true, 9.0, "9\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE((this->*c.build)());
        ASSERT_NO_FATAL_FAILURE(optimize());
        EXPECT_EQ(log.find("previous solve"), std::string::npos) << log;
        ASSERT_NO_FATAL_FAILURE(expect_optimum(c.opt));
        for (const char *param : {"Cuts", "Presolve"}) {
            ASSERT_EQ(KSMsetintparam(menv(), param, 1), 0);
            if (c.anew) {
                ASSERT_NO_FATAL_FAILURE(optimize_anew());
            } else {
                ASSERT_NO_FATAL_FAILURE(optimize());
            }
            EXPECT_NE(log.find(std::string(kLoaded) + c.line), std::string::npos) << log;
            ASSERT_NO_FATAL_FAILURE(expect_optimum(c.opt));
        }
    }
}

// A parameter change alone continues the search the first run kept, which
// reads no start.
TEST_F(PreviousStartTest, ContinuedSearchReadsNoStart) {
    ASSERT_NO_FATAL_FAILURE(mixed());
    ASSERT_NO_FATAL_FAILURE(optimize());
    ASSERT_EQ(KSMsetdblparam(menv(), "MIPGap", 0.0), 0);
    ASSERT_NO_FATAL_FAILURE(optimize());
    EXPECT_NE(log.find("Continuing optimization...\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("previous solve"), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(expect_optimum(9.0));
}

// Changes of the model's data drop the start: the next run finds its
// optimum on its own.  A change of names alone keeps it.
TEST_F(PreviousStartTest, ModelUpdatesDropTheStart) {
    struct Case {
        const char *label;
        void (*change)(KSMmodel *);
        double opt;
    };
    const Case cases[] = {
        {"variable added",
         [](KSMmodel *m) { ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 1.0, 0, 1, 'B', "z"), 0); },
         9.0},
        {"row added",
         [](KSMmodel *m) {
             const int ind[] = {1};
             const double val[] = {1.0};
             ASSERT_EQ(KSMaddconstr(m, 1, const_cast<int *>(ind), const_cast<double *>(val), '<',
                                    0.0, "c3"),
                       0);
         },
         11.4},
        {"type changed",
         [](KSMmodel *m) { ASSERT_EQ(KSMsetcharattrelement(m, "VType", 4, 'I'), 0); }, 9.7},
        {"bound changed",
         [](KSMmodel *m) { ASSERT_EQ(KSMsetdblattrelement(m, "UB", 1, 0.0), 0); }, 11.4},
        {"objective changed",
         [](KSMmodel *m) { ASSERT_EQ(KSMsetdblattrelement(m, "Obj", 0, 3.5), 0); }, 9.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(mixed());
        ASSERT_NO_FATAL_FAILURE(optimize());
        c.change(model);
        ASSERT_NO_FATAL_FAILURE(optimize());
        EXPECT_EQ(log.find("previous solve"), std::string::npos) << log;
        ASSERT_NO_FATAL_FAILURE(expect_optimum(c.opt));
    }
    // The names alone change nothing of the data.
    ASSERT_NO_FATAL_FAILURE(mixed());
    ASSERT_NO_FATAL_FAILURE(optimize());
    ASSERT_EQ(KSMsetstrattrelement(model, "VarName", 0, "renamed"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_NO_FATAL_FAILURE(optimize_anew());
    EXPECT_NE(log.find(std::string(kLoaded) + "9\n"), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(expect_optimum(9.0));
}

// What else leaves the second run without the start, or the start without
// a solution: StartNodeLimit -3, a Cutoff the start misses, a reset (one
// that keeps the user's starts as well as one that clears them).
TEST_F(PreviousStartTest, SkippedOrRefusedStart) {
    ASSERT_NO_FATAL_FAILURE(mixed());
    ASSERT_NO_FATAL_FAILURE(optimize());
    ASSERT_EQ(KSMsetintparam(menv(), "StartNodeLimit", -3), 0);
    ASSERT_NO_FATAL_FAILURE(optimize_anew());
    EXPECT_NE(log.find("Skipped MIP start processing due to StartNodeLimit parameter\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("previous solve"), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(expect_optimum(9.0));

    // Not better than the Cutoff: refused, and the run finds nothing.
    ASSERT_EQ(KSMsetintparam(menv(), "StartNodeLimit", -1), 0);
    ASSERT_EQ(KSMsetdblparam(menv(), "Cutoff", 8.5), 0);
    ASSERT_NO_FATAL_FAILURE(optimize_anew());
    EXPECT_NE(log.find(kNotLoaded), std::string::npos) << log;
    int status = 0, count = -1;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
    EXPECT_EQ(status, KSM_CUTOFF);
    EXPECT_EQ(count, 0);

    // The run without a point kept the one before it.
    ASSERT_EQ(KSMsetdblparam(menv(), "Cutoff", 1e100), 0);
    ASSERT_NO_FATAL_FAILURE(optimize_anew());
    EXPECT_NE(log.find(std::string(kLoaded) + "9\n"), std::string::npos) << log;

    for (int clearall : {0, 1}) {
        SCOPED_TRACE(clearall);
        ASSERT_EQ(KSMreset(model, clearall), 0);
        ASSERT_NO_FATAL_FAILURE(optimize_anew());
        EXPECT_EQ(log.find("previous solve"), std::string::npos) << log;
        ASSERT_NO_FATAL_FAILURE(expect_optimum(9.0));
    }
}

// A first run that ends without a solution leaves nothing to start from.
TEST_F(PreviousStartTest, InfeasibleFirstRunLeavesNoStart) {
    ASSERT_NO_FATAL_FAILURE(make({1.0, 1.0}, {0, 0}, {1, 1}, "BB"));
    const int ind[] = {0, 1};
    const double val[] = {1.0, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 2, const_cast<int *>(ind), const_cast<double *>(val), '>', 3.0,
                           "r"),
              0);
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        ASSERT_NO_FATAL_FAILURE(optimize());
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_INFEASIBLE);
        EXPECT_EQ(log.find("previous solve"), std::string::npos) << log;
        ASSERT_EQ(KSMsetintparam(menv(), "Presolve", 0), 0);
    }
}

// The continuous values of the previous point: StartNodeLimit -2 keeps
// them and the point loads as it stands; by default (few continuous
// variables) and with a node limit they are dropped, and the completion
// sub-MIP works them out anew and reports the point it found.
TEST_F(PreviousStartTest, ContinuousValuesByStartNodeLimit) {
    struct Case {
        int start_node_limit;
        bool completed;  // by a sub-MIP
    };
    const Case cases[] = {{-2, false}, {-1, true}, {10, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start_node_limit);
        ASSERT_NO_FATAL_FAILURE(mixed());
        ASSERT_NO_FATAL_FAILURE(optimize());
        ASSERT_EQ(KSMsetintparam(menv(), "StartNodeLimit", c.start_node_limit), 0);
        ASSERT_NO_FATAL_FAILURE(optimize_anew());
        EXPECT_NE(log.find(std::string(kLoaded) + "9\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("MIP start from previous solve produced solution with objective 9") !=
                      std::string::npos,
                  c.completed)
            << log;
        ASSERT_NO_FATAL_FAILURE(expect_optimum(9.0));
    }
}

// A value beyond 1e8 in magnitude of the previous point is left to the
// completion rather than fixed.  min -x + y, x integer in [0, 1e9] with
// x <= 3e8 + y, y binary: the point (3e8, 0) keeps only y = 0 fixed, and
// StartNodeLimit -2 forbids completing the rest.
TEST_F(PreviousStartTest, LargeValuesAreLeftFree) {
    ASSERT_NO_FATAL_FAILURE(make({-1.0, 1.0}, {0, 0}, {1e9, 1}, "IB"));
    const int ind[] = {0, 1};
    const double val[] = {1.0, -1.0};
    ASSERT_EQ(KSMaddconstr(model, 2, const_cast<int *>(ind), const_cast<double *>(val), '<', 3e8,
                           "cap"),
              0);
    ASSERT_NO_FATAL_FAILURE(optimize());
    ASSERT_NO_FATAL_FAILURE(expect_optimum(-3e8));
    ASSERT_EQ(KSMsetintparam(menv(), "StartNodeLimit", -2), 0);
    ASSERT_NO_FATAL_FAILURE(optimize());
    EXPECT_NE(log.find(kNotLoaded), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(expect_optimum(-3e8));
    // Completed by a sub-MIP, the point is found again.
    ASSERT_EQ(KSMsetintparam(menv(), "StartNodeLimit", -1), 0);
    ASSERT_NO_FATAL_FAILURE(optimize());
    EXPECT_NE(log.find(std::string(kLoaded) + "-3e+08\n"), std::string::npos) << log;
    ASSERT_NO_FATAL_FAILURE(expect_optimum(-3e8));
}

// A MIPLIB model optimized twice, the second time anew after a parameter
// change, in two fresh sequences: the second run loads the first's
// optimum and ends there, and the two sequences repeat their figures.
TEST_F(PreviousStartTest, RepeatedSequencesOnAMiplibModelAreDeterministic) {
    const std::string name = "p0201";
    const double opt = miplib_optimum(miplib_folder(), name);
    ASSERT_FALSE(std::isnan(opt));
    const std::string file = (miplib_folder() / (name + ".mps.gz")).string();
    ASSERT_EQ(KSMsetintparam(env, "Threads", 2), 0);
    MipRunFigures figures[2][2];
    for (int sequence = 0; sequence < 2; sequence++) {
        SCOPED_TRACE(sequence);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, collect_log, &log), 0);
        ASSERT_NO_FATAL_FAILURE(optimize());
        ASSERT_NO_FATAL_FAILURE(expect_optimum(opt));
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &figures[sequence][0]));
        ASSERT_EQ(KSMsetintparam(menv(), "Seed", 7), 0);
        ASSERT_NO_FATAL_FAILURE(optimize_anew());
        const size_t at = log.find(kLoaded);
        ASSERT_NE(at, std::string::npos) << log.substr(0, 2000);
        const double loaded = std::strtod(log.c_str() + at + std::string(kLoaded).size(), nullptr);
        EXPECT_NEAR(loaded, opt, 5e-6 * std::max(1.0, std::fabs(opt)));
        ASSERT_NO_FATAL_FAILURE(expect_optimum(opt));
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &figures[sequence][1]));
    }
    expect_same_run(figures[0][0], figures[1][0]);
    expect_same_run(figures[0][1], figures[1][1]);
}

}  // namespace

// The MIP branch of the optimize driver through the public interface: a
// MIP that presolve removes entirely, a MIP that presolve proves
// infeasible, the kinds of model the search refuses, the parameters the
// branch adjusts for one call, and the parameter defaults for special
// structures of the presolved model.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "optimize/mip_path.h"
#include "runtime/env.h"

namespace {

void collect_log(const char *message, void *data) {
    *static_cast<std::string *>(data) += message;
}

class MipPathTest : public ::testing::Test {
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

    // Columns with their costs, bounds and types; sense 1 min, -1 max.  A
    // model made before goes, with its rows and its log.
    void make(int sense, std::vector<double> obj, std::vector<double> lb, std::vector<double> ub,
              const std::string &types) {
        KSMfreemodel(model);
        model = nullptr;
        rows.clear();
        log.clear();
        ASSERT_EQ(KSMnewmodel(env, &model, "m", int(obj.size()), obj.data(), lb.data(), ub.data(),
                              types.c_str(), nullptr),
                  0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, collect_log, &log), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
        this->lb = lb;
        this->ub = ub;
        this->types = types;
    }
    void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, nullptr),
                  0);
        rows.push_back({ind, val, sense, rhs});
    }
    // min (sense 1) or max (-1) 2x - y over integers x, y in [-2, 4] with
    // x >= 2.5 and, when both_rows, y <= 1.5: presolve turns the rows into
    // bounds and fixes every column.
    void bounded_pair(int sense, bool both_rows) {
        ASSERT_NO_FATAL_FAILURE(make(sense, {2.0, -1.0}, {-2.0, -2.0}, {4.0, 4.0}, "II"));
        ASSERT_NO_FATAL_FAILURE(row({0}, {1.0}, '>', 2.5));
        if (both_rows) {
            ASSERT_NO_FATAL_FAILURE(row({1}, {1.0}, '<', 1.5));
        }
    }
    // Twenty binaries under three knapsack rows, a_ij = ((7i + 13j^2) mod
    // 23) + 5 and b_i half the row sum, maximizing c_j = ((11j + 3) mod 17)
    // + 10: a model presolve does not settle.
    void knapsacks() {
        std::vector<double> c(20), zero(20, 0.0), one(20, 1.0);
        for (int j = 0; j < 20; j++) c[size_t(j)] = ((11 * j + 3) % 17) + 10;
        make(-1, c, zero, one, std::string(20, 'B'));
        for (int i = 0; i < 3; i++) {
            std::vector<int> ind(20);
            std::vector<double> a(20);
            double sum = 0.0;
            for (int j = 0; j < 20; j++) {
                ind[size_t(j)] = j;
                a[size_t(j)] = ((7 * i + 13 * j * j) % 23) + 5;
                sum += a[size_t(j)];
            }
            row(ind, a, '<', std::floor(sum / 2.0));
        }
    }
    int optimize() {
        const int rc = KSMupdatemodel(model);
        return rc != 0 ? rc : KSMoptimize(model);
    }

    int int_attr(const char *name) {
        int v = -12345;
        EXPECT_EQ(KSMgetintattr(model, name, &v), 0) << name;
        return v;
    }
    double dbl_attr(const char *name) {
        double v = -12345.0;
        EXPECT_EQ(KSMgetdblattr(model, name, &v), 0) << name;
        return v;
    }
    int count(const std::string &text) const {
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
        return n;
    }

    // X read back satisfies bounds, integrality and every row as built.
    void expect_feasible(const std::vector<double> &x) {
        for (size_t j = 0; j < x.size(); j++) {
            EXPECT_GE(x[j], lb[j] - 1e-6) << j;
            EXPECT_LE(x[j], ub[j] + 1e-6) << j;
            if (types[j] != 'C') {
                EXPECT_NEAR(x[j], std::round(x[j]), 1e-5) << j;
            }
        }
        for (const Row &r : rows) {
            double a = 0.0;
            for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[size_t(r.ind[k])];
            if (r.sense == '<') {
                EXPECT_LE(a, r.rhs + 1e-6);
            } else if (r.sense == '>') {
                EXPECT_GE(a, r.rhs - 1e-6);
            } else {
                EXPECT_NEAR(a, r.rhs, 1e-6);
            }
        }
    }

    struct Row {
        std::vector<int> ind;
        std::vector<double> val;
        char sense;
        double rhs;
    };
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
    std::vector<double> lb, ub;
    std::string types;
    std::vector<Row> rows;
};

// Integer columns whose rows presolve turns into bounds, so that it fixes
// every column: the empty presolved model's solution mapped back is the
// optimum, in either sense.
TEST_F(MipPathTest, PresolveRemovesEverything) {
    struct Case {
        int sense;
        double objective;
        std::vector<double> x;
    };
    const Case cases[] = {{1, 5.0, {3.0, 1.0}}, {-1, 10.0, {4.0, -2.0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sense);
        // Minimizing: x = 3, y = 1; maximizing: x = 4, y = -2.
        ASSERT_NO_FATAL_FAILURE(bounded_pair(c.sense, true));
        // The heuristics before presolve find this optimum and close the
        // gap against the bound of the column bounds before presolve runs:
        // they stay off here, so that presolve settles the model.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_PREPREHEUR", 0), 0);
        EXPECT_EQ(optimize(), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(count("Presolve: All rows and columns removed\n"), 1) << log;
        EXPECT_EQ(int_attr("Status"), 2);
        EXPECT_EQ(int_attr("SolCount"), 1);
        std::vector<double> x(2, -1.0);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x.data()), 0);
        EXPECT_NEAR(x[0], c.x[0], 1e-9);
        EXPECT_NEAR(x[1], c.x[1], 1e-9);
        expect_feasible(x);
        EXPECT_NEAR(dbl_attr("ObjVal"), c.objective, 1e-9);
        EXPECT_NEAR(dbl_attr("ObjBound"), c.objective, 1e-9);
        EXPECT_NEAR(dbl_attr("ObjBoundC"), c.objective, 1e-9);
        EXPECT_EQ(dbl_attr("MIPGap"), 0.0);
        std::vector<double> slack(2, -1.0);
        ASSERT_EQ(KSMgetdblattrarray(model, "Slack", 0, 2, slack.data()), 0);
        EXPECT_NEAR(slack[0], 2.5 - x[0], 1e-9);
        EXPECT_NEAR(slack[1], 1.5 - x[1], 1e-9);
        EXPECT_EQ(count("Optimal solution found (tolerance 1.00e-04)\n"), 1) << log;
        EXPECT_EQ(count("Explored 0 nodes (0 simplex iterations) in "), 1) << log;
    }
}

// The solution of a MIP that presolve removes entirely goes to the host's
// callback as a new solution; the callback's non-zero result is the
// optimize call's.
struct MipsolCalls {
    int calls = 0;
    int result = 0;
};

int count_mipsol(KSMmodel *, void *, int where, void *usrdata) {
    auto *seen = static_cast<MipsolCalls *>(usrdata);
    if (where != CB_WHERE_MIPSOL) return 0;
    seen->calls++;
    return seen->result;
}

TEST_F(MipPathTest, PresolveRemovesEverythingReportsTheSolution) {
    for (int result : {0, 12345}) {
        SCOPED_TRACE(result);
        ASSERT_NO_FATAL_FAILURE(bounded_pair(1, false));
        MipsolCalls seen;
        seen.result = result;
        ASSERT_EQ(KSMsetcallbackfunc(model, count_mipsol, &seen), 0);
        EXPECT_EQ(optimize(), result);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(count("User-callback calls "), 1) << log;
        if (result == 0) {
            EXPECT_EQ(int_attr("Status"), 2);
            EXPECT_NEAR(dbl_attr("ObjVal"), 2.0, 1e-9);
        }
    }
}

// A lazy constraint the host posts at the MIPSOL call of the empty
// presolved model's solution rejects it: presolve fixed every column, so
// no point is left and the model is infeasible.
struct LazyCap {
    int posted = 0;
};

int cap_x_at_two(KSMmodel *, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_MIPSOL) return 0;
    double x = 0.0;
    if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, &x) != 0) return 1;
    if (x <= 2.5) return 0;
    static_cast<LazyCap *>(usrdata)->posted++;
    const int ind[] = {0};
    const double val[] = {1.0};
    return KSMcblazy(cbdata, 1, ind, val, '<', 2.0);
}

TEST_F(MipPathTest, PresolveRemovesEverythingLazyRowRejectsTheSolution) {
    // Minimize x over integers in [0, 3] with x >= 2.5: presolve fixes x = 3.
    ASSERT_NO_FATAL_FAILURE(make(1, {1.0}, {0.0}, {3.0}, "I"));
    ASSERT_NO_FATAL_FAILURE(row({0}, {1.0}, '>', 2.5));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "LazyConstraints", 1), 0);
    LazyCap lazy;
    ASSERT_EQ(KSMsetcallbackfunc(model, cap_x_at_two, &lazy), 0);
    EXPECT_EQ(optimize(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(count("Presolve: All rows and columns removed\n"), 1) << log;
    EXPECT_GE(lazy.posted, 1);
    EXPECT_EQ(int_attr("Status"), 3) << log;
    EXPECT_EQ(int_attr("SolCount"), 0);
    double x = 0.0;
    EXPECT_EQ(KSMgetdblattrelement(model, "X", 0, &x), 10005);
}

// The same model with a cutoff the empty solution does not beat.
TEST_F(MipPathTest, PresolveRemovesEverythingAboveTheCutoff) {
    ASSERT_NO_FATAL_FAILURE(bounded_pair(1, true));
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", 4.0), 0);
    EXPECT_EQ(optimize(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(int_attr("Status"), 6);
    EXPECT_EQ(int_attr("SolCount"), 0);
    EXPECT_NEAR(dbl_attr("ObjBound"), 4.0, 1e-6);
    double x = 0.0;
    EXPECT_EQ(KSMgetdblattrelement(model, "X", 0, &x), 10005);
    EXPECT_EQ(count("Model objective exceeds cutoff\n"), 1) << log;
}

// An integer column whose two rows leave no integer value: presolve proves
// the model infeasible before any search.
TEST_F(MipPathTest, PresolveProvesInfeasibility) {
    for (int sense : {1, -1}) {
        SCOPED_TRACE(sense);
        make(sense, {1.0, 1.0}, {0.0, 0.0}, {10.0, 10.0}, "IC");
        row({0}, {1.0}, '>', 0.4);
        row({0}, {1.0}, '<', 0.6);
        row({0, 1}, {1.0, 1.0}, '<', 5.0);
        EXPECT_EQ(optimize(), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(int_attr("Status"), 3);
        EXPECT_EQ(int_attr("SolCount"), 0);
        EXPECT_EQ(dbl_attr("ObjBound"), sense * 1e100);
        EXPECT_EQ(dbl_attr("MIPGap"), 1e100);
        double v = 0.0;
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &v), 10005);
        EXPECT_EQ(count("\nSolution count 0\n"), 1) << log;
        EXPECT_EQ(count("Model is infeasible\n"), 1) << log;
        EXPECT_EQ(count("Best objective -, best bound -, gap -\n"), 1) << log;
    }
}

// max 8 x0 - 7 x1 - 3 x0^2 - 2 x0 x1 - 2 x1^2 over integers, x0 in [-2, 0]
// and x1 free, with -3 x0 + x1 >= 1, -3 x0 + 3 x1 >= 5, x0 + 2 x1 <= 1:
// -18 at (-1, 1), with -28 at (-2, 0) the first point found.  With the
// barrier at the nodes the root point, read back in the model's columns,
// is a little better than in the presolved ones, so the search keeps it
// there alone; the reported X is that point, not the first one at the
// search's objective, and the run never ends optimal without a solution.
TEST_F(MipPathTest, BestPointHeldInTheModelsColumnsIsReported) {
    for (int node_method : {-1, 2}) {
        SCOPED_TRACE(node_method);
        make(-1, {8.0, -7.0}, {-2.0, -1e100}, {0.0, 1e100}, "II");
        row({0, 1}, {-3.0, 1.0}, '>', 1.0);
        row({0, 1}, {-3.0, 3.0}, '>', 5.0);
        row({0, 1}, {1.0, 2.0}, '<', 1.0);
        int qi[] = {0, 0, 1}, qj[] = {0, 1, 1};
        double qv[] = {-3.0, -2.0, -2.0};
        ASSERT_EQ(KSMaddqpterms(model, 3, qi, qj, qv), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "NodeMethod", node_method), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", 1), 0);
        ASSERT_EQ(optimize(), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(int_attr("Status"), KSM_OPTIMAL);
        ASSERT_GE(int_attr("SolCount"), 1);
        std::vector<double> x(2);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x.data()), 0);
        expect_feasible(x);
        const double at_x =
            8 * x[0] - 7 * x[1] - 3 * x[0] * x[0] - 2 * x[0] * x[1] - 2 * x[1] * x[1];
        EXPECT_NEAR(dbl_attr("ObjVal"), -18.0, 1e-6 * 18.0);
        EXPECT_NEAR(at_x, dbl_attr("ObjVal"), 1e-6 * 18.0);
        EXPECT_GE(dbl_attr("ObjBound"), -18.0 - 1e-6 * 18.0);
    }
}

// Every kind of model the search cannot take yet ends with 10024 and a
// message that names it; a model with an SOS constraint, a convex
// quadratic constraint under outer approximation, a lazy
// constraint, a convex MIQP and a plain MIP reach the search and are
// solved.
TEST_F(MipPathTest, RefusedKindsNameWhatIsMissing) {
    struct Case {
        const char *label;
        void (*extend)(KSMmodel *m);
        const char *message;
    };
    const Case cases[] = {
        {"SOS constraint",
         [](KSMmodel *m) {
             const int types[1] = {1}, beg[1] = {0}, ind[2] = {0, 1};
             const double weight[2] = {1.0, 2.0};
             ASSERT_EQ(KSMaddsos(m, 1, 2, types, beg, ind, weight), 0);
         },
         nullptr},
        {"quadratic constraint",
         [](KSMmodel *m) {
             const int lind[1] = {2}, qrow[2] = {0, 1}, qcol[2] = {0, 1};
             const double lval[1] = {1.0}, qval[2] = {1.0, 1.0};
             ASSERT_EQ(KSMaddqconstr(m, 1, lind, lval, 2, qrow, qcol, qval, '<', 1.5, nullptr),
                       0);
             // Presolve would make the constraint over binaries a linear row.
             ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Presolve", 0), 0);
         },
         nullptr},
        {"convex quadratic constraint under outer approximation",
         [](KSMmodel *m) {
             const int lind[1] = {2}, qrow[2] = {0, 1}, qcol[2] = {0, 1};
             const double lval[1] = {1.0}, qval[2] = {1.0, 1.0};
             ASSERT_EQ(KSMaddqconstr(m, 1, lind, lval, 2, qrow, qcol, qval, '<', 1.5, nullptr),
                       0);
             ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Presolve", 0), 0);
             ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "MIQCPMethod", 1), 0);
             ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Threads", 1), 0);
         },
         nullptr},
        {"nonconvex quadratic constraint",
         [](KSMmodel *m) {
             const int lind[1] = {2}, qrow[2] = {0, 1}, qcol[2] = {0, 1};
             const double lval[1] = {1.0}, qval[2] = {1.0, -1.0};
             ASSERT_EQ(KSMaddqconstr(m, 1, lind, lval, 2, qrow, qcol, qval, '<', 1.5, nullptr),
                       0);
             ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Presolve", 0), 0);
         },
         nullptr},
        {"lazy constraint",
         [](KSMmodel *m) { ASSERT_EQ(KSMsetintattrelement(m, "Lazy", 0, 1), 0); },
         nullptr},
        {"convex quadratic objective",
         [](KSMmodel *m) {
             const int qrow[1] = {0}, qcol[1] = {0};
             const double qval[1] = {-1.0};
             ASSERT_EQ(KSMaddqpterms(m, 1, qrow, qcol, qval), 0);
         },
         nullptr},
        {"linear", [](KSMmodel *) {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        knapsacks();
        c.extend(model);
        if (c.message == nullptr) {
            // Reaches the search, which solves it.
            EXPECT_EQ(optimize(), 0);
            EXPECT_EQ(int_attr("Status"), KSM_OPTIMAL);
            EXPECT_GE(int_attr("SolCount"), 1);
            continue;
        }
        EXPECT_EQ(optimize(), 10024);
        EXPECT_STREQ(KSMgeterrormsg(env), c.message);
        EXPECT_EQ(int_attr("SolCount"), 0);
    }
}

// With presolve on, the presolved model's size is logged before the
// search; with presolve off it is not.
TEST_F(MipPathTest, PresolvedLineWithPresolveOn) {
    const std::regex line("(^|\n)Presolved: \\d+ rows, \\d+ columns, \\d+ nonzeros\n");
    for (int presolve : {-1, 0}) {
        SCOPED_TRACE(presolve);
        knapsacks();
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", presolve), 0);
        EXPECT_EQ(optimize(), 0);
        EXPECT_EQ(std::regex_search(log, line), presolve != 0) << log;
        EXPECT_EQ(count("Presolve: All rows and columns removed"), 0);
    }
}

// The refusal over hand-filled presolved data, for the kinds a model
// built through the interface cannot bring to the search (presolve turns
// them into others, or the dispatch sends them elsewhere).
TEST(MipRefusal, NamesTheFirstMissingKind) {
    struct Case {
        const char *label;
        void (*setup)(ModelData &d);
        const char *what;  // null: not refused
    };
    const Case cases[] = {
        {"linear", [](ModelData &) {}, nullptr},
        {"quadratic objective", [](ModelData &d) { d.num_qnzs = 3; }, nullptr},
        {"SOS", [](ModelData &d) { d.num_sos = 1; }, nullptr},
        {"cone", [](ModelData &d) { d.num_cones = 1; }, "quadratic constraints"},
        // Product terms are searched over their McCormick rows.
        {"product terms", [](ModelData &d) { d.num_bilinear = 2; }, nullptr},
        {"nonlinear constraint", [](ModelData &d) { d.num_nl_constrs = 1; },
         "nonlinear constraints"},
        // Univariate function constraints are searched over their envelope
        // rows; a nonlinear objective term left in the store is not.
        {"function constraint", [](ModelData &d) { d.num_nlfunc = 1; }, nullptr},
        {"nonlinear objective term", [](ModelData &d) { d.nl.obj_size = 3; },
         "nonlinear constraints"},
        // Presolve translates general constraints; the search takes what
        // they became.
        {"general constraint", [](ModelData &d) { d.num_gen_constrs = 1; }, nullptr},
        {"scenarios", [](ModelData &d) { d.num_scenarios = 2; }, "multiple scenarios"},
        {"SOS beside product terms",
         [](ModelData &d) {
             d.num_bilinear = 1;
             d.num_sos = 1;
         },
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        KSMenv *env = nullptr;  // one per case: a message stays until the next call clears it
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ModelData user_data{}, pre_data{};
        c.setup(pre_data);
        Model user{}, pre{};
        user.magic = MODEL_MAGIC;
        user.env = env;
        user.data = &user_data;
        pre.data = &pre_data;
        const int rc = mip_refuse_missing_kinds(&user, &pre);
        if (c.what == nullptr) {
            EXPECT_EQ(rc, 0);
        } else {
            EXPECT_EQ(rc, 10024);
            EXPECT_EQ(std::string(KSMgeterrormsg(env)), std::string("MIP search of models with ") +
                                                            c.what +
                                                            " is not available in this build");
        }
        KSMfreeenv(env);
    }
}

// Product terms that presolve made of a nonlinear part of the user's model
// are refused as that part.
// What presolve made of a nonlinear model: its product terms are searched;
// a part the search lacks is refused as the model's nonlinear part.
TEST(MipRefusal, PartsOfANonlinearModelAreSearchedOrRefusedAsIt) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ModelData user_data{}, pre_data{};
    user_data.num_nlfunc = 1;
    pre_data.num_bilinear = 1;
    Model user{}, pre{};
    user.magic = MODEL_MAGIC;
    user.env = env;
    user.data = &user_data;
    pre.data = &pre_data;
    EXPECT_EQ(mip_refuse_missing_kinds(&user, &pre), 0);
    pre_data.num_cones = 1;
    EXPECT_EQ(mip_refuse_missing_kinds(&user, &pre), 10024);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)),
              "Optimization of models with nonlinear constraints is not available in this build");
    KSMfreeenv(env);
}

// The lines about hints, priorities and partitions before the solve.
TEST_F(MipPathTest, StartMessages) {
    struct Case {
        const char *label;
        void (*setup)(KSMmodel *m);
        const char *line;  // null: none of the three kinds of line
    };
    const Case cases[] = {
        {"hint", [](KSMmodel *m) { ASSERT_EQ(KSMsetdblattrelement(m, "VarHintVal", 0, 3.0), 0); },
         "Using variable hints.\n"},
        {"hint ignored",
         [](KSMmodel *m) {
             ASSERT_EQ(KSMsetdblattrelement(m, "VarHintVal", 0, 3.0), 0);
             ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "KEST_PAR_IGNOREHINTS", 1), 0);
         },
         "Ignoring variable hints.\n"},
        {"priority",
         [](KSMmodel *m) { ASSERT_EQ(KSMsetintattrelement(m, "BranchPriority", 1, 2), 0); },
         "Using branch priorities.\n"},
        {"priorities all 0",
         [](KSMmodel *m) { ASSERT_EQ(KSMsetintattrelement(m, "BranchPriority", 1, 0), 0); },
         "Using branch priorities (all 0).\n"},
        {"priorities ignored",
         [](KSMmodel *m) {
             ASSERT_EQ(KSMsetintattrelement(m, "BranchPriority", 1, 2), 0);
             ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "KEST_PAR_IGNOREPRIORITIES", 1), 0);
         },
         "Ignoring branch priorities.\n"},
        {"partition", [](KSMmodel *m) { ASSERT_EQ(KSMsetintattrelement(m, "Partition", 0, 1), 0); },
         "Using partitions.\n"},
        {"partition ignored",
         [](KSMmodel *m) {
             ASSERT_EQ(KSMsetintattrelement(m, "Partition", 0, 1), 0);
             ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "PartitionPlace", 0), 0);
         },
         "Ignoring partitions.\n"},
        {"partitions all 0",
         [](KSMmodel *m) { ASSERT_EQ(KSMsetintattrelement(m, "Partition", 0, 0), 0); }, nullptr},
        {"nothing set", [](KSMmodel *) {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(bounded_pair(1, false));
        c.setup(model);
        EXPECT_EQ(optimize(), 0) << KSMgeterrormsg(env);
        if (c.line != nullptr) {
            EXPECT_EQ(count(c.line), 1) << log;
        }
        for (const char *kind : {"hints.", "priorities", "partitions."}) {
            const bool named = c.line != nullptr && std::string(c.line).find(kind) != std::string::npos;
            EXPECT_EQ(count(kind), named ? 1 : 0) << kind;
        }
    }
}

// The values the branch gives parameters for one call (the MIPFocus
// table, the determinism and disconnection switches, the defaults for a
// model of many columns and few binaries) are gone after the call.
TEST_F(MipPathTest, ParametersReadAsSetAfterTheCall) {
    const int n = 5001;
    std::vector<double> obj(n, 1.0), lo(n, 0.0), hi(n, 10.0);
    std::string kinds(n, 'C');
    kinds[0] = 'B';
    make(1, obj, lo, hi, kinds);
    std::vector<int> ind(n);
    std::vector<double> val(n);
    // Coefficients rise along one row and fall along the other, so that no
    // column is parallel to or dominated by another and presolve keeps
    // them all.
    for (int j = 0; j < n; j++) {
        ind[size_t(j)] = j;
        val[size_t(j)] = 1.0 + 1e-3 * j;
    }
    row(ind, val, '>', 3.5);
    for (int j = 0; j < n; j++) val[size_t(j)] = 7.0 - 1e-3 * j;
    row(ind, val, '>', 2.5);
    KSMenv *menv = KSMgetenv(model);
    const char *int_params[] = {"Cuts", "CutPasses", "CutAggPasses", "VarBranch", "RINS",
                                "NoRelTreeHeur", "Presolve", "DegenMoves", "KEST_PAR_FEASJUMP",
                                "KEST_PAR_CROSSOVERDETERMINISTIC", "KEST_PAR_LPDISCONNECTED",
                                "MIPFocus"};
    const char *dbl_params[] = {"Heuristics", "KEST_PAR_DYNAMICHEURFAC", "KEST_PAR_CUTORTHTOL",
                                "KEST_PAR_ROOTQCCUTTHR", "KEST_PAR_ASPIRE"};
    for (int focus : {0, 1, 2, 3}) {
        SCOPED_TRACE(focus);
        ASSERT_EQ(KSMsetintparam(menv, "MIPFocus", focus), 0);
        std::vector<int> ints;
        std::vector<double> dbls;
        for (const char *name : int_params) {
            int v = 0;
            ASSERT_EQ(KSMgetintparam(menv, name, &v), 0) << name;
            ints.push_back(v);
        }
        for (const char *name : dbl_params) {
            double v = 0.0;
            ASSERT_EQ(KSMgetdblparam(menv, name, &v), 0) << name;
            dbls.push_back(v);
        }
        EXPECT_EQ(optimize(), 0);
        for (size_t i = 0; i < ints.size(); i++) {
            int v = 0;
            ASSERT_EQ(KSMgetintparam(menv, int_params[i], &v), 0);
            EXPECT_EQ(v, ints[i]) << int_params[i];
        }
        for (size_t i = 0; i < dbls.size(); i++) {
            double v = 0.0;
            ASSERT_EQ(KSMgetdblparam(menv, dbl_params[i], &v), 0);
            EXPECT_EQ(v, dbls[i]) << dbl_params[i];
        }
    }
}

// Parameter defaults for special structures, over hand-filled presolved
// data: each case gives the data and the parameters that must change.
class AdaptToStructureTest : public ::testing::Test {
public:
    void SetUp() override { ASSERT_EQ(KSMemptyenv(&env), 0); }
    void TearDown() override { KSMfreeenv(env); }

    // n columns, all binary unless bins is smaller (the first bins are
    // binary, the rest continuous); m rows.  Row i holds the columns j with
    // j % m == i, coefficient coef; right-hand sides rhs.
    void build(int n, int m, int bins, double coef, double rhs, double cost) {
        obj.assign(size_t(n), cost);
        vtype.assign(size_t(n), 'C');
        for (int j = 0; j < bins; j++) vtype[size_t(j)] = 'B';
        col_beg.assign(size_t(n) + 1, 0);
        col_len.assign(size_t(n), 1);
        row_ind.resize(size_t(n));
        values.assign(size_t(n), coef);
        for (int j = 0; j < n; j++) {
            col_beg[size_t(j) + 1] = j + 1;
            row_ind[size_t(j)] = j % m;
        }
        rhs_values.assign(size_t(m), rhs);
        data = ModelData{};
        data.model_sense = 1;
        data.num_vars = n;
        data.num_constrs = m;
        data.num_nzs = n;
        data.num_int_vars = bins;
        data.num_bin_vars = bins;
        data.lin.obj = obj.data();
        data.lin.vtype = vtype.data();
        data.lin.rhs = rhs_values.data();
        data.matrix.col_beg = col_beg.data();
        data.matrix.col_len = col_len.data();
        data.matrix.row_ind = row_ind.data();
        data.matrix.coef = values.data();
    }

    KSMenv *env = nullptr;
    ModelData data{};
    std::vector<double> obj, values, rhs_values;
    std::vector<int64_t> col_beg;
    std::vector<int32_t> col_len, row_ind;
    std::string vtype;
};

TEST_F(AdaptToStructureTest, SpecialStructures) {
    struct Case {
        const char *label;
        int n, m, bins;
        double coef, rhs, cost;
        int cuts, rins, root_probe, node_probe, degen, var_branch;
        double heuristics;
        int structure;
    };
    // Defaults: Cuts -1, RINS -1, root probing -1, node probing 1,
    // DegenMoves -1, VarBranch -1, Heuristics 0.05.
    const Case cases[] = {
        {"set partitioning, 30 rows of 5000 binaries", 5000, 30, 5000, 1.0, 1.0, 1.0,
         0, 0, 0, 0, -1, -1, 0.05, 9},
        {"set partitioning with a row too many for the switches", 4000, 40, 4000, 1.0, 1.0, 1.0,
         -1, -1, -1, 1, -1, -1, 0.05, 9},
        {"coefficients 2: not set partitioning", 5000, 30, 5000, 2.0, 1.0, 1.0,
         -1, -1, -1, 1, -1, -1, 0.05, 0},
        {"many columns, few binaries", 6000, 20, 10, 3.0, 7.0, 1.0,
         0, -1, -1, 1, 0, 1, 0.0, 0},
        {"many columns, some binaries, zero objective", 6000, 20, 50, 3.0, 7.0, 0.0,
         0, -1, -1, 1, -1, -1, 0.05, 0},
        {"many columns, some binaries, with costs", 6000, 20, 50, 3.0, 7.0, 1.0,
         -1, -1, -1, 1, -1, -1, 0.05, 0},
        {"one row only", 5000, 1, 5000, 1.0, 1.0, 1.0, -1, -1, -1, 1, -1, -1, 0.05, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Env *e = env;
        ASSERT_EQ(KSMresetparams(env), 0);
        build(c.n, c.m, c.bins, c.coef, c.rhs, c.cost);
        mip_params_adapt_to_structure(e, &data, e);
        EXPECT_EQ(e->pv.Cuts, c.cuts);
        EXPECT_EQ(e->pv.RINS, c.rins);
        EXPECT_EQ(e->pv.KEST_PAR_ROOTPROBE, c.root_probe);
        EXPECT_EQ(e->pv.KEST_PAR_NODEPROBE, c.node_probe);
        EXPECT_EQ(e->pv.DegenMoves, c.degen);
        EXPECT_EQ(e->pv.VarBranch, c.var_branch);
        EXPECT_EQ(e->pv.Heuristics, c.heuristics);
        EXPECT_EQ(data.structure_code, c.structure);
    }
}

// A value the user set is kept; only the original environment loses its
// node probing.
TEST_F(AdaptToStructureTest, UserValuesStayAndBothEnvironmentsChange) {
    KSMenv *other = nullptr;
    ASSERT_EQ(KSMemptyenv(&other), 0);
    ASSERT_EQ(KSMsetintparam(env, "Cuts", 2), 0);
    ASSERT_EQ(KSMsetintparam(other, "Cuts", 2), 0);
    build(5000, 30, 5000, 1.0, 1.0, 1.0);
    mip_params_adapt_to_structure(env, &data, other);
    for (Env *e : {env, other}) {
        EXPECT_EQ(e->pv.Cuts, 2);
        EXPECT_EQ(e->pv.RINS, 0);
        EXPECT_EQ(e->pv.KEST_PAR_ROOTPROBE, 0);
    }
    EXPECT_EQ(env->pv.KEST_PAR_NODEPROBE, 0);
    EXPECT_EQ(other->pv.KEST_PAR_NODEPROBE, 1);
    KSMfreeenv(other);
}

}  // namespace

// The IIS that tests sub-models, as its driver decides it: the refusals,
// the candidate and forced sets from the bounds and the IIS force
// attributes, the seeds from the IIS presolve and from the continuous
// relaxation, the reuse of a stored result, the log lines and the progress
// table with its callback, and the state the computation puts back on
// every way out.  Every IIS found is checked to be infeasible.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/callback_query.h"
#include "model/callbacks.h"
#include "model/genconstr_store.h"
#include "model/iis_result.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "model/quadratic.h"
#include "optimize/dense_lp_fixture.h"
#include "optimize/iis/iis_work.h"
#include "optimize/iis_sub_model_checks.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

using iis_checks::int_array;
using iis_checks::int_attr;

// b1 + b2 <= 0 and b1 + b2 + b3 >= 2 over binaries: the two rows conflict
// only through the domains of the binaries, which are no elements.
const DenseLp two_binaries = {1, {0, 0, 0}, {{1, 1, 0}, {1, 1, 1}}, "<>", {0, 2}, {0, 0, 0},
                              {1, 1, 1}};

size_t occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// The lines of the progress table: those after the dashes up to the
// blank line before the result.
std::vector<std::string> progress_lines(const std::string &log) {
    std::vector<std::string> lines;
    const std::string dashes(74, '-');
    size_t at = log.find(dashes + "\n");
    if (at == std::string::npos) return lines;
    at += dashes.size() + 1;
    while (at < log.size()) {
        const size_t end = log.find('\n', at);
        if (end == std::string::npos || end == at) break;
        const std::string line = log.substr(at, end - at);
        if (line.size() < 2 || line.back() != 's') break;
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

class IisMipTest : public DenseLpTest {
public:
    // lp with the column types of vtypes ('B', 'I' or 'C' per column).
    void load_typed(const DenseLp &lp, const std::string &vtypes) {
        ASSERT_NO_FATAL_FAILURE(load(lp));
        std::string t = vtypes;
        ASSERT_EQ(KSMsetcharattrarray(model, "VType", 0, int(t.size()), t.data()), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    void set_int(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
    }
    void force_constrs(const std::vector<int> &force) {
        std::vector<int> f = force;
        ASSERT_EQ(KSMsetintattrarray(model, "IISConstrForce", 0, int(f.size()), f.data()), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    // The IIS sub-model of the model solves infeasible.
    void expect_iis_infeasible() {
        KSMmodel *sub = nullptr;
        ASSERT_EQ(KSMiismodel(model, &sub), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(sub), "DualReductions", 0), 0);
        ASSERT_EQ(KSMoptimize(sub), 0) << KSMgetmerrormsg(sub);
        EXPECT_EQ(int_attr(sub, "Status"), KSM_INFEASIBLE);
        KSMfreemodel(sub);
    }
    // A stored result reported again: after the version banner only the
    // blank line, the result line and the run-time line.
    void expect_reported_again(const std::string &line) {
        const size_t at = log.find("\n" + line + "IIS runtime: ");
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.substr(0, at).find("IIS"), std::string::npos) << log;
        EXPECT_EQ(occurrences(log.substr(at), "\n"), 3u) << log;
        EXPECT_EQ(int_attr(model, "IISMinimal"), 1);
        EXPECT_EQ(int_attr(model, "Status"), KSM_INFEASIBLE);
    }
    // The nonlinear constraint x_i + x_j <= 2 (an expression tree), which
    // every point of [0, 1] bounds meets.
    void add_nl_sum(int i, int j) {
        const int op[3] = {2, 1, 1};  // plus of two variables
        const double data[3] = {0, double(i), double(j)};
        const int parent[3] = {-1, 0, 0};
        ASSERT_EQ(KSMaddnlconstr(model, 3, op, data, parent, '<', 2.0, "nl"), 0)
            << KSMgetmerrormsg(model);
    }
    KSMmodel *the_model() { return model; }
    int n() { return model->data->num_vars; }
    int m() { return model->data->num_constrs; }
};

// ---- Log lines and the stored result ----

TEST_F(IisMipTest, TableHeaderResultLineAndReportAgain) {
    // Neither presolve nor the relaxation settles the set: the passes
    // confirm both rows.
    ASSERT_NO_FATAL_FAILURE(load_typed(two_binaries, "BBB"));
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    const std::string header =
        "\nComputing Irreducible Inconsistent Subsystem (IIS)...\n\n"
        "           Constraints          |            Bounds           |  Runtime\n"
        "      Min       Max     Guess   |   Min       Max     Guess   |\n" +
        std::string(74, '-') + "\n";
    EXPECT_TRUE(logged(header)) << log;
    EXPECT_TRUE(logged("\nIIS computed: 2 constraints, 0 bounds\n")) << log;
    EXPECT_FALSE(logged("Non-minimal")) << log;
    EXPECT_EQ(int_attr(model, "IISMinimal"), 1);
    EXPECT_EQ(int_array(model, "IISConstr", 2), std::vector<int>({1, 1}));
    // The bounds 0 and 1 of a binary are its type.
    EXPECT_EQ(int_array(model, "IISLB", 3), std::vector<int>({0, 0, 0}));
    EXPECT_EQ(int_array(model, "IISUB", 3), std::vector<int>({0, 0, 0}));
    ASSERT_NO_FATAL_FAILURE(expect_iis_infeasible());

    // Unchanged model and forces: the stored IIS is reported again.
    log.clear();
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    expect_reported_again("IIS computed: 2 constraints, 0 bounds\n");
}

// ---- Refusals ----

TEST_F(IisMipTest, RefusedModelKinds) {
    struct Case {
        const char *name;
        void (*add)(KSMmodel *);
        const char *message;
    };
    const Case cases[] = {
        // Bilinear rows are refused before the scenarios are looked at.
        {"bilinear and scenarios",
         [](KSMmodel *m) {
             ASSERT_EQ(pending_bilinear_add(m->env, m, 0, nullptr, nullptr, 0, 1, 1.0, '<', 1.0,
                                            "bil", 0),
                       0);
             ASSERT_EQ(KSMsetintattr(m, "NumScenarios", 2), 0);
         },
         "IIS for model with bilinear constraints not supported"},
        {"function constraint item",
         [](KSMmodel *m) {
             const NLFuncArgs none{};
             ASSERT_EQ(model_add_nlfunc(m, "f", GENCONSTR_EXP, '=', 2, 0, &none), 0);
         },
         "IIS for model with nonlinear constraints not supported"},
        {"cone",
         [](KSMmodel *m) {
             const int members[3] = {2, 0, 1};
             ASSERT_EQ(KSMaddcone(m, 3, members), 0);
         },
         "IIS for model with cone constraints not supported"},
        {"scenarios",
         [](KSMmodel *m) { ASSERT_EQ(KSMsetintattr(m, "NumScenarios", 1), 0); },
         "IIS for multi-scenario model not supported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load_typed(two_binaries, "BBC"));
        ASSERT_NO_FATAL_FAILURE(c.add(model));
        ASSERT_EQ(KSMupdatemodel(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(KSMcomputeIIS(model), KSM_ERROR_NOT_SUPPORTED);
        EXPECT_STREQ(KSMgetmerrormsg(model), c.message);
        EXPECT_FALSE(logged("Computing Irreducible")) << log;
        int v = 0;
        EXPECT_EQ(KSMgetintattr(model, "IISMinimal", &v), KSM_ERROR_DATA_NOT_AVAILABLE);
    }
}

// ---- Seeds and bound elements ----

TEST_F(IisMipTest, SeedSetsAndBoundElements) {
    struct Case {
        const char *name;
        DenseLp lp;
        const char *vtypes;
        int method;
        int relaxation;  // KEST_PAR_IISRELAXATION
        std::vector<int> constr, lb, ub;
        const char *line;
    };
    // x >= b1 and x + b2 <= 0.5 with b1 fixed to 1: the relaxation's IIS
    // also holds the bound 0 of b2, which is its type.
    const DenseLp fixed_through_rows = {1, {0, 0, 0}, {{1, 0, -1}, {0, 1, 1}}, "<<", {0, 0.5},
                                        {1, 0, 0}, {1, 1, INF}};
    const Case cases[] = {
        // Found by the IIS presolve: one row and the fixed binary's bound.
        {"binary fixed to one", {1, {0, 0}, {{1, 1}}, "<", {0}, {1, 0}, {1, 1}}, "BB", -1, 1,
         {1}, {1, 0}, {0, 0}, "\nIIS computed: 1 constraints, 1 bounds\n"},
        // No conflict in one row: the seed is the relaxation's IIS,
        // reported as it stands when IISMethod 3 stops there.
        {"relaxation under method 3", two_binaries, "BBB", 3, 1, {1, 1}, {0, 0, 0}, {0, 0, 0},
         "\nNon-minimal IIS computed: 2 constraints, 0 bounds\n"},
        {"binary fixed in the relaxation", fixed_through_rows, "BBC", 3, 1, {1, 1}, {1, 0, 0},
         {0, 0, 0}, "\nNon-minimal IIS computed: 2 constraints, 1 bounds\n"},
        // Without the relaxation the passes start from every candidate (the
        // rows, the bound of the fixed binary and that of the column) and
        // drop the column's bound, which the conflict does not need.
        {"candidates", fixed_through_rows, "BBC", -1, 0, {1, 1}, {1, 0, 0}, {0, 0, 0},
         "\nIIS computed: 2 constraints, 1 bounds\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load_typed(c.lp, c.vtypes));
        set_int("IISMethod", c.method);
        set_int("KEST_PAR_IISRELAXATION", c.relaxation);
        ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(c.line)) << log;
        }
        EXPECT_EQ(int_attr(model, "Status"), KSM_INFEASIBLE);
        EXPECT_EQ(int_array(model, "IISConstr", m()), c.constr);
        EXPECT_EQ(int_array(model, "IISLB", n()), c.lb);
        EXPECT_EQ(int_array(model, "IISUB", n()), c.ub);
        ASSERT_NO_FATAL_FAILURE(expect_iis_infeasible());
    }
}

TEST_F(IisMipTest, ContinuousModelTakesTheMipRouteWhenAsked) {
    // x + y >= 2 and x + y <= 1 over x, y >= 0.
    ASSERT_NO_FATAL_FAILURE(load({1, {1, 1}, {{1, 1}, {1, 1}}, "><", {2, 1}, {}, {}}));
    set_int("KEST_PAR_FORCEMIP", 1);
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    EXPECT_TRUE(logged("Computing IIS for continuous model based on MIP IIS algorithm\n")) << log;
    EXPECT_TRUE(logged("Computing Irreducible Inconsistent Subsystem (IIS)...\n")) << log;
    EXPECT_TRUE(logged("\nIIS computed: 2 constraints, 0 bounds\n")) << log;
    EXPECT_EQ(int_attr(model, "IISMinimal"), 1);
    EXPECT_EQ(int_array(model, "IISConstr", 2), std::vector<int>({1, 1}));
    int force = 0;
    ASSERT_EQ(KSMgetintparam(KSMgetenv(model), "KEST_PAR_FORCEMIP", &force), 0);
    EXPECT_EQ(force, 1);
    EXPECT_EQ(int_attr(model, "IsMIP"), 0);
    EXPECT_EQ(model->data->as_mip, 0);
    ASSERT_NO_FATAL_FAILURE(expect_iis_infeasible());
}

TEST_F(IisMipTest, ApproximatedFunctionConstraintsWarnOnce) {
    // The conflict of the binaries, and two y = exp(x) over columns of
    // their own, approximated by the parameter or by their own option.
    const DenseLp lp = {1, {0, 0, 0, 0, 0}, {{1, 1, 0, 0, 0}, {1, 1, 1, 0, 0}}, "<>", {0, 2},
                        {0, 0, 0, -1, 0}, {1, 1, 1, 1, 10}};
    const char *warning =
        "\nWarning: PWL approximation of function constraints may cause unreliable IIS result!\n";
    struct Case {
        int param;
        const char *options;
    };
    for (const Case &c : {Case{0, ""}, Case{1, "FuncNonlinear=0"}}) {
        SCOPED_TRACE(c.param);
        ASSERT_NO_FATAL_FAILURE(load_typed(lp, "BBBCC"));
        ASSERT_EQ(KSMaddgenconstrExp(model, "e1", 3, 4, c.options), 0);
        ASSERT_EQ(KSMaddgenconstrExp(model, "e2", 3, 4, c.options), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        set_int("FuncNonlinear", c.param);
        ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(occurrences(log, warning), 1u) << log;
        EXPECT_EQ(int_array(model, "IISConstr", 2), std::vector<int>({1, 1}));
        ASSERT_NO_FATAL_FAILURE(expect_iis_infeasible());
    }
}

// ---- Forces ----

TEST_F(IisMipTest, ForcesKeepAndDropElements) {
    // A row that can never be violated is kept when forced.
    DenseLp with_slack_row = two_binaries;
    with_slack_row.a.push_back({0, 0, 1});
    with_slack_row.sense += "<";
    with_slack_row.rhs.push_back(1);
    ASSERT_NO_FATAL_FAILURE(load_typed(with_slack_row, "BBB"));
    ASSERT_NO_FATAL_FAILURE(force_constrs({-1, -1, 1}));
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(int_array(model, "IISConstr", 3), std::vector<int>({1, 1, 1}));
    ASSERT_NO_FATAL_FAILURE(expect_iis_infeasible());

    // A minimal IIS, then one of its rows excluded: nothing is left to
    // conflict.
    ASSERT_NO_FATAL_FAILURE(load_typed(two_binaries, "BBB"));
    ASSERT_NO_FATAL_FAILURE(force_constrs({1, 1}));
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    ASSERT_EQ(int_attr(model, "IISMinimal"), 1);
    ASSERT_NO_FATAL_FAILURE(force_constrs({0, 1}));
    EXPECT_EQ(KSMcomputeIIS(model), KSM_ERROR_IIS_NOT_INFEASIBLE);
    EXPECT_STREQ(KSMgetmerrormsg(model), "Cannot compute IIS on a feasible model");
    int v = 0;
    EXPECT_EQ(KSMgetintattr(model, "IISMinimal", &v), KSM_ERROR_DATA_NOT_AVAILABLE);

    // The same with a second conflict (b4 + b5 >= 3) left: a new IIS
    // without the excluded row.
    DenseLp two_conflicts = {1, {0, 0, 0, 0, 0},
                             {{1, 1, 0, 0, 0}, {1, 1, 1, 0, 0}, {0, 0, 0, 1, 1}},
                             "<>>", {0, 2, 3}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}};
    ASSERT_NO_FATAL_FAILURE(load_typed(two_conflicts, "BBBBB"));
    ASSERT_NO_FATAL_FAILURE(force_constrs({1, 1, 1}));
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    ASSERT_EQ(int_array(model, "IISConstr", 3), std::vector<int>({1, 1, 1}));
    ASSERT_NO_FATAL_FAILURE(force_constrs({1, 0, 1}));
    log.clear();
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(int_array(model, "IISConstr", 3), std::vector<int>({1, 0, 1}));
    EXPECT_TRUE(logged("\nIIS computed: 2 constraints, 0 bounds\n")) << log;
    ASSERT_NO_FATAL_FAILURE(expect_iis_infeasible());
}

// A stored minimal result stays valid while the forces read the same: an
// absent force array reads -1 everywhere.
TEST_F(IisMipTest, StoredResultValidWhileForcesReadTheSame) {
    struct Case {
        const char *name;
        std::vector<int> saved;  // empty: none saved
        std::vector<int> current;  // empty: none set
        int minimal;
        int reusable;
    };
    const Case cases[] = {
        {"nothing saved, nothing set", {}, {}, 1, 1},
        {"nothing saved, -1 set", {}, {-1, -1}, 1, 1},
        {"nothing saved, 0 set", {}, {0, -1}, 1, 0},
        {"nothing saved, 1 set", {}, {-1, 1}, 1, 0},
        {"-1 saved, nothing set", {-1, -1}, {}, 1, 1},
        {"same saved", {1, 0}, {1, 0}, 1, 1},
        {"other saved", {1, 0}, {1, -1}, 1, 0},
        {"not minimal", {}, {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load_typed(two_binaries, "BBB"));
        if (!c.current.empty()) {
            ASSERT_NO_FATAL_FAILURE(force_constrs(c.current));
        }
        ASSERT_EQ(iis_result_make(model->env, 5, &model->iis_result), 0);
        model->iis_result->minimal = c.minimal;
        if (!c.saved.empty()) {
            ASSERT_EQ(iis_save_force_array(model->env, 2,
                                           &model->iis_result->saved_force[IIS_FORCE_CONSTR],
                                           c.saved.data()),
                      0);
        }
        EXPECT_EQ(iis_result_reusable(model), c.reusable);
        // What a computation saves is what it finds reusable.
        ASSERT_EQ(iis_save_model_forces(model), 0);
        EXPECT_EQ(iis_result_reusable(model), c.minimal);
    }
    // A general constraint keeps its force on its own record.
    ASSERT_NO_FATAL_FAILURE(load_typed(two_binaries, "BBB"));
    const int operands[2] = {0, 1};
    ASSERT_EQ(KSMaddgenconstrMax(model, "max", 2, 2, operands, -1e100), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMsetintattrelement(model, "IISGenConstrForce", 0, 1), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(iis_result_make(model->env, 6, &model->iis_result), 0);
    model->iis_result->minimal = 1;
    EXPECT_EQ(iis_result_reusable(model), 0);
    ASSERT_EQ(iis_save_model_forces(model), 0);
    EXPECT_EQ(iis_result_reusable(model), 1);

    // Through the interface: a minimal IIS found without forces (one row
    // no pair of binaries meets), again with every force -1, and none once
    // its row is excluded.
    ASSERT_NO_FATAL_FAILURE(load_typed({1, {0, 0}, {{1, 1}}, ">", {3}, {0, 0}, {1, 1}}, "BB"));
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    ASSERT_EQ(int_attr(model, "IISMinimal"), 1);
    ASSERT_NO_FATAL_FAILURE(force_constrs({-1}));
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(int_attr(model, "IISMinimal"), 1);
    EXPECT_EQ(int_array(model, "IISConstr", 1), std::vector<int>({1}));
    ASSERT_NO_FATAL_FAILURE(force_constrs({0}));
    EXPECT_EQ(KSMcomputeIIS(model), KSM_ERROR_IIS_NOT_INFEASIBLE);
}

// Forces set through the interface change no model data: the update keeps
// a stored minimal IIS, which is reported again while the forces read as
// when it was found, and keeps the solution of an optimize.
TEST_F(IisMipTest, ForceSettingsKeepTheStoredResultAndTheSolution) {
    // The conflict of the binaries beside x, y in [0, 1] with the SOS1
    // {x, y}, y = max(x), x^2 <= 1 and the nonlinear x + y <= 2, which no
    // IIS needs.
    const DenseLp lp = {1, {0, 0, 0, 0, 0}, {{1, 1, 0, 0, 0}, {1, 1, 1, 0, 0}}, "<>", {0, 2},
                        {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}};
    ASSERT_NO_FATAL_FAILURE(load_typed(lp, "BBBCC"));
    const int sos_type = 1, sos_beg = 0, sos_ind[2] = {3, 4}, x = 3;
    const double sos_wt[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, &sos_type, &sos_beg, sos_ind, sos_wt), 0);
    ASSERT_EQ(KSMaddgenconstrMax(model, "max", 4, 1, &x, -1e100), 0);
    const double one = 1.0;
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, &x, &x, &one, '<', 1.0, "q"), 0);
    ASSERT_NO_FATAL_FAILURE(add_nl_sum(x, 4));
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    const std::string line = "IIS computed: 2 constraints, 0 bounds\n";
    ASSERT_TRUE(logged("\n" + line)) << log;
    ASSERT_EQ(int_attr(model, "IISMinimal"), 1);

    // -1 for every element of every kind, by array and by element.
    std::vector<int> minus(5, -1);
    ASSERT_EQ(KSMsetintattrarray(model, "IISConstrForce", 0, 2, minus.data()), 0);
    ASSERT_EQ(KSMsetintattrarray(model, "IISUBForce", 0, 5, minus.data()), 0);
    ASSERT_EQ(KSMsetintattrelement(model, "IISLBForce", 3, -1), 0);
    ASSERT_EQ(KSMsetintattrelement(model, "IISSOSForce", 0, -1), 0);
    ASSERT_EQ(KSMsetintattrelement(model, "IISGenConstrForce", 0, -1), 0);
    ASSERT_EQ(KSMsetintattrelement(model, "IISQConstrForce", 0, -1), 0);
    ASSERT_EQ(KSMsetintattrelement(model, "IISNLConstrForce", 0, -1), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(int_attr(model, "Status"), KSM_INFEASIBLE);
    EXPECT_EQ(int_array(model, "IISConstr", 2), std::vector<int>({1, 1}));
    log.clear();
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    ASSERT_NO_FATAL_FAILURE(expect_reported_again(line));
    // Left pending, the computation applies it.
    ASSERT_EQ(KSMsetintattrelement(model, "IISConstrForce", 1, -1), 0);
    log.clear();
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    ASSERT_NO_FATAL_FAILURE(expect_reported_again(line));

    // A member excluded: the stored result goes, and nothing else
    // conflicts.
    ASSERT_EQ(KSMsetintattrelement(model, "IISConstrForce", 0, 0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    log.clear();
    EXPECT_EQ(KSMcomputeIIS(model), KSM_ERROR_IIS_NOT_INFEASIBLE);
    EXPECT_FALSE(logged(line)) << log;
    int v = 0;
    EXPECT_EQ(KSMgetintattr(model, "IISMinimal", &v), KSM_ERROR_DATA_NOT_AVAILABLE);

    // A solved LP, MIP and MIP with the nonlinear x1 + x2 <= 2 (min x1 +
    // x2 + x3 with x1 + x2 + x3 >= 1) keep their solution through force
    // changes.  (Presolve makes a row of the nonlinear constraint, so the
    // MIP path solves that model.)
    struct Solved {
        const char *vtypes;
        bool nl;
    };
    for (const Solved &c : {Solved{"CCC", false}, Solved{"BBB", false}, Solved{"BBB", true}}) {
        SCOPED_TRACE(std::string(c.vtypes) + (c.nl ? " with a nonlinear constraint" : ""));
        ASSERT_NO_FATAL_FAILURE(
            load_typed({1, {1, 1, 1}, {{1, 1, 1}}, ">", {1}, {0, 0, 0}, {1, 1, 1}}, c.vtypes));
        if (c.nl) {
            ASSERT_NO_FATAL_FAILURE(add_nl_sum(0, 1));
        }
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(int_attr(model, "Status"), KSM_OPTIMAL);
        ASSERT_EQ(KSMsetintattrelement(model, "IISConstrForce", 0, 1), 0);
        ASSERT_EQ(KSMsetintattrarray(model, "IISLBForce", 0, 3, minus.data()), 0);
        ASSERT_EQ(KSMsetintattrelement(model, "IISUBForce", 2, 0), 0);
        if (c.nl) {
            ASSERT_EQ(KSMsetintattrelement(model, "IISNLConstrForce", 0, -1), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        EXPECT_EQ(int_attr(model, "Status"), KSM_OPTIMAL);
        double obj = 0;
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, 1.0, 1e-9);
        std::vector<double> xv(3, -1);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 3, xv.data()), 0);
        EXPECT_NEAR(xv[0] + xv[1] + xv[2], 1.0, 1e-6);
        // Read back as set.
        EXPECT_EQ(int_array(model, "IISConstrForce", 1), std::vector<int>({1}));
        EXPECT_EQ(int_array(model, "IISUBForce", 3), std::vector<int>({-1, -1, 0}));
        // With a change of the model in the same update, the solution goes.
        ASSERT_EQ(KSMsetintattrelement(model, "IISConstrForce", 0, -1), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 0, 2.0), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        EXPECT_EQ(int_attr(model, "Status"), KSM_LOADED);
    }
}

// ---- Test times ----

struct TimesSeen {
    int calls = 0;
    IisTestTimes last{};
};

void record_times(const IisTestTimes *times, void *data) {
    TimesSeen *seen = static_cast<TimesSeen *>(data);
    seen->calls++;
    seen->last = *times;
}

// Each computation hands the observer the totals of its tests: the part
// spent making sub-models lies within the test time, and a stored result
// reported again ran no test.
TEST_F(IisMipTest, TestTimesReachTheObserver) {
    TimesSeen seen;
    iis_set_times_observer(record_times, &seen);
    struct Unset {
        ~Unset() { iis_set_times_observer(nullptr, nullptr); }
    } unset;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ASSERT_NO_FATAL_FAILURE(load_typed(two_binaries, "BBB"));
        set_int("Threads", threads);
        seen = TimesSeen{};
        ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(seen.calls, 1);
        EXPECT_GT(seen.last.tests, 0);
        EXPECT_GE(seen.last.build_seconds, 0.0);
        EXPECT_LE(seen.last.build_seconds, seen.last.test_seconds);
        ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(seen.calls, 2);
        EXPECT_EQ(seen.last.tests, 0);
        EXPECT_EQ(seen.last.test_seconds, 0.0);
    }
    // A refused model ends before the working state: nothing is handed on.
    ASSERT_NO_FATAL_FAILURE(load_typed(two_binaries, "BBB"));
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 1), 0);
    seen = TimesSeen{};
    EXPECT_EQ(KSMcomputeIIS(model), KSM_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(seen.calls, 0);
}

// ---- Progress log ----

struct IisCallbackSeen {
    int calls = 0;
    int terminate_at = 0;  // call number that terminates, 0 none
    std::vector<std::vector<int>> values;  // 9001 .. 9006 per call
    std::vector<int> types;                // KSMgetcbwhatinfo of 9001 .. 9006
};

int record_iis_callback(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    auto *seen = static_cast<IisCallbackSeen *>(usrdata);
    if (where != CB_WHERE_IIS) return 0;
    seen->calls++;
    std::vector<int> v;
    seen->types.clear();
    for (int what = 9001; what <= 9006; what++) {
        int value = -7, type = -1, array = -1;
        EXPECT_EQ(KSMcbget(cbdata, where, what, &value), 0);
        EXPECT_EQ(KSMgetcbwhatinfo(cbdata, what, &type, &array), 0);
        v.push_back(value);
        seen->types.push_back(type * 10 + array);
    }
    seen->values.push_back(v);
    if (seen->calls == seen->terminate_at) KSMterminate(model);
    return 0;
}

// The five numbers of a progress line: constraint min, max, guess, bound
// min, max, guess; a guess "-" reads -1.
std::vector<int> line_numbers(const std::string &line) {
    std::vector<int> out;
    size_t at = 0;
    for (int k = 0; k < 6; k++) {
        while (at < line.size() && line[at] == ' ') at++;
        size_t end = line.find(' ', at);
        const std::string word = line.substr(at, end - at);
        out.push_back(word == "-" ? -1 : std::stoi(word));
        at = end;
    }
    return out;
}

class IisProgressTest : public IisMipTest {
public:
    // A work record on the two-binary model with the given set, confirmed
    // elements and guesses; the clock of its counter is not started.
    void make_work(const std::vector<int> &set, const std::vector<int> &confirmed, int guess_c,
                   int guess_b) {
        ASSERT_NO_FATAL_FAILURE(load_typed(two_binaries, "BBC"));
        work_counter_init(&counter, 0);
        work = std::make_unique<IisWork>();
        ASSERT_EQ(iis_work_make(model, &counter, work.get()), 0);
        ASSERT_EQ(iis_result_make(model->env, 5, &model->iis_result), 0);
        for (int p = 0; p < 5; p++) {
            model->iis_result->membership[p] = set[size_t(p)];
            work->arrays.confirmed[p] = confirmed[size_t(p)];
        }
        work->stats.guesses[0] = guess_c;
        work->stats.guesses[1] = guess_b;
        ASSERT_EQ(KSMsetcallbackfunc(model, record_iis_callback, &seen), 0);
        model->env->callbacks.active_callback = model->env->callbacks.callback;
    }
    void TearDown() override {
        work.reset();
        IisMipTest::TearDown();
    }
    WorkCounter counter{};
    std::unique_ptr<IisWork> work;
    IisCallbackSeen seen;
};

TEST_F(IisProgressTest, GuessesAreShownClampedAndOnlyOnceKnown) {
    struct Case {
        const char *name;
        std::vector<int> set, confirmed;
        int guess_c, guess_b;
        const char *line;
        std::vector<int> record;  // 9001 .. 9006
    };
    // Variables first (bit 0 lower, bit 1 upper bound), then the two rows.
    const std::vector<int> set = {3, 1, 2, 1, 1};
    const Case cases[] = {
        {"no guess yet", set, {1, 0, 0, 1, 0}, -1, -1,
         "        1         2         -         1         4         -           0s",
         {1, 2, -1, 1, 4, -1}},
        {"a guess of 0 is none", set, {1, 0, 0, 1, 0}, 0, 0,
         "        1         2         -         1         4         -           0s",
         {1, 2, -1, 1, 4, -1}},
        {"inside", set, {1, 0, 0, 1, 0}, 2, 3,
         "        1         2         2         1         4         3           0s",
         {1, 2, 2, 1, 4, 3}},
        {"clamped", set, {1, 0, 0, 1, 0}, 9, 9,
         "        1         2         2         1         4         4           0s",
         {1, 2, 2, 1, 4, 4}},
        {"settled constraints show their count", set, {3, 0, 0, 1, 1}, -1, 2,
         "        2         2         2         2         4         2           0s",
         {2, 2, 2, 2, 4, 2}},
        {"nothing left", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 5, -1,
         "        0         0         0         0         0         0           0s",
         {0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seen = IisCallbackSeen{};
        ASSERT_NO_FATAL_FAILURE(make_work(c.set, c.confirmed, c.guess_c, c.guess_b));
        ASSERT_EQ(iis_log_progress(work.get(), 0), 0);
        EXPECT_TRUE(logged("Computing Irreducible Inconsistent Subsystem (IIS)...\n")) << log;
        EXPECT_TRUE(logged(std::string(c.line) + "\n")) << log;
        ASSERT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.values[0], c.record);
        EXPECT_EQ(seen.types, std::vector<int>(6, 10 * CB_TYPE_INT));
    }
}

TEST_F(IisProgressTest, OneLinePerIntervalUnlessForced) {
    ASSERT_NO_FATAL_FAILURE(make_work({3, 0, 0, 1, 1}, {0, 0, 0, 0, 0}, -1, -1));
    ASSERT_EQ(iis_log_progress(work.get(), 0), 0);
    EXPECT_EQ(work->last_line, 0);
    // Within the same interval: nothing, unless forced; the header once.
    ASSERT_EQ(iis_log_progress(work.get(), 0), 0);
    EXPECT_EQ(seen.calls, 1);
    model->iis_result->membership[3] = 0;
    ASSERT_EQ(iis_log_progress(work.get(), 1), 0);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(occurrences(log, "Computing Irreducible"), 1u);
    const std::vector<std::string> lines = progress_lines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(line_numbers(lines[1]), std::vector<int>({0, 1, -1, 0, 2, -1}));
    EXPECT_EQ(seen.values[1], std::vector<int>({0, 1, -1, 0, 2, -1}));
}

// ---- Callback ----

TEST_F(IisMipTest, CallbackAtEveryProgressLine) {
    IisCallbackSeen seen;
    ASSERT_NO_FATAL_FAILURE(load_typed(two_binaries, "BBB"));
    ASSERT_EQ(KSMsetcallbackfunc(model, record_iis_callback, &seen), 0);
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    const std::vector<std::string> lines = progress_lines(log);
    ASSERT_FALSE(lines.empty()) << log;
    ASSERT_EQ(size_t(seen.calls), lines.size()) << log;
    for (size_t k = 0; k < lines.size(); k++) {
        SCOPED_TRACE(k);
        const std::vector<int> shown = line_numbers(lines[k]);
        const std::vector<int> &got = seen.values[k];
        // The what codes read constraint min, max, guess, bound min, max,
        // guess, as the line shows them.
        EXPECT_EQ(got, shown);
    }
}

TEST_F(IisMipTest, TerminateFromTheProgressCallback) {
    // The host stops the computation at its first progress line: the
    // call ends without error and the set it had, not shown as minimal.
    IisCallbackSeen seen;
    seen.terminate_at = 1;
    ASSERT_NO_FATAL_FAILURE(load_typed(two_binaries, "BBB"));
    ASSERT_EQ(KSMsetcallbackfunc(model, record_iis_callback, &seen), 0);
    ASSERT_EQ(KSMcomputeIIS(model), 0) << KSMgetmerrormsg(model);
    EXPECT_GE(seen.calls, 1);
    EXPECT_TRUE(logged("\nNon-minimal IIS computed: ")) << log;
    EXPECT_EQ(int_attr(model, "IISMinimal"), 0);
    EXPECT_EQ(int_array(model, "IISLB", 3), std::vector<int>({0, 0, 0}));
    EXPECT_EQ(int_array(model, "IISUB", 3), std::vector<int>({0, 0, 0}));
    ASSERT_NO_FATAL_FAILURE(expect_iis_infeasible());
}

// ---- State put back ----

TEST_F(IisMipTest, StateRestoredOnEveryWayOut) {
    struct Case {
        const char *name;
        void (*prepare)(IisMipTest *);
        int rc;
        int reported;
    };
    const Case cases[] = {
        {"computed", [](IisMipTest *) {}, 0, 1},
        {"feasible",
         [](IisMipTest *t) { ASSERT_NO_FATAL_FAILURE(t->force_constrs({0, -1})); },
         KSM_ERROR_IIS_NOT_INFEASIBLE, 0},
        {"limit in the initial solve",
         [](IisMipTest *t) {
             ASSERT_EQ(KSMsetdblparam(KSMgetenv(t->the_model()), "TimeLimit", 0.0), 0);
         },
         0, 0},
        {"refused",
         [](IisMipTest *t) { ASSERT_EQ(KSMsetintattr(t->the_model(), "NumScenarios", 1), 0); },
         KSM_ERROR_NOT_SUPPORTED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load_typed(two_binaries, "BBB"));
        set_int("KEST_PAR_FORCEMIP", 1);
        ASSERT_EQ(KSMsetintattr(model, "NumObj", 2), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_NO_FATAL_FAILURE(c.prepare(this));
        ASSERT_EQ(KSMupdatemodel(model), 0);
        model_set_seed(model, 5, nullptr);
        const ModelData before = *model->data;
        const int64_t seed = model->run.seed;
        EXPECT_EQ(KSMcomputeIIS(model), c.rc) << KSMgetmerrormsg(model);
        const ModelData *d = model->data;
        EXPECT_EQ(model->run.seed, seed);
        EXPECT_EQ(d->num_obj, before.num_obj);
        EXPECT_EQ(d->multiobj_flag, before.multiobj_flag);
        EXPECT_EQ(d->num_scenarios, before.num_scenarios);
        EXPECT_EQ(d->as_mip, 0);
        int force = 0;
        ASSERT_EQ(KSMgetintparam(KSMgetenv(model), "KEST_PAR_FORCEMIP", &force), 0);
        EXPECT_EQ(force, 1);
        const EnvCallbacks &cb = model->env->callbacks;
        EXPECT_EQ(cb.captured_callback, nullptr);
        EXPECT_EQ(cb.captured_model, nullptr);
        int v = 0;
        EXPECT_EQ(KSMgetintattr(model, "IISMinimal", &v) == 0, c.reported == 1);
    }
}

}  // namespace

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
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

// b1 + b2 <= 0 and b1 + b2 + b3 >= 2 over binaries: the two rows conflict
// only through the domains of the binaries, which are no elements.
const DenseLp two_binaries = {1, {0, 0, 0}, {{1, 1, 0}, {1, 1, 1}}, "<>", {0, 2}, {0, 0, 0},
                              {1, 1, 1}};

int int_attr(KSMmodel *m, const char *name) {
    int v = -1;
    EXPECT_EQ(KSMgetintattr(m, name, &v), 0) << name << ": " << KSMgetmerrormsg(m);
    return v;
}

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
    KSMmodel *the_model() { return model; }
    int n() { return model->data->num_vars; }
    int m() { return model->data->num_constrs; }
};

// ---- Forces ----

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

}  // namespace

// After KSMoptimize every public parameter, read through the public
// enumeration (KSMgetnumparams, KSMgetparamname and the typed getters),
// reads as the host set it: on the model's environment and on the
// environment the model was made in.  The table covers each model kind
// (LP, MIP, QP, MIQP, QCP, SOS, semi-continuous, lazy rows), with and
// without presolve, on one thread and on four, and a MIPLIB model whose
// search runs its tree on several workers.  Whatever a run decides for
// itself belongs to its own records; a parameter that reads otherwise
// afterwards is named in the failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/search/mip_parallel_loop.h"
#include "mip_answer_check.h"
#include "mip_test_models.h"
#include "test_env.h"

namespace {

// One public parameter as the host reads it.
struct PublicParam {
    std::string name;
    int type = 0;
    int ivalue = 0;
    uint64_t dbits = 0;  // the double bit for bit
    std::string text;
    bool operator==(const PublicParam &) const = default;
};

std::vector<PublicParam> read_params(KSMenv *env) {
    std::vector<PublicParam> out;
    const int count = KSMgetnumparams(env);
    EXPECT_GT(count, 0);
    for (int i = 0; i < count; i++) {
        char *name = nullptr;
        EXPECT_EQ(KSMgetparamname(env, i, &name), 0);
        if (name == nullptr) continue;
        PublicParam p;
        p.name = name;
        p.type = KSMgetparamtype(env, name);
        if (p.type == 1) {
            EXPECT_EQ(KSMgetintparam(env, name, &p.ivalue), 0) << name;
        } else if (p.type == 2) {
            double v = 0.0;
            EXPECT_EQ(KSMgetdblparam(env, name, &v), 0) << name;
            std::memcpy(&p.dbits, &v, sizeof v);
        } else if (p.type == 3) {
            char buffer[KSM_MAX_STRLEN + 1] = {};
            EXPECT_EQ(KSMgetstrparam(env, name, buffer), 0) << name;
            p.text = buffer;
        }
        out.push_back(p);
    }
    return out;
}

// The names of the parameters that read otherwise than before.
std::string changed(const std::vector<PublicParam> &before, const std::vector<PublicParam> &after) {
    std::string names;
    if (before.size() != after.size()) return "the parameter count";
    for (size_t k = 0; k < before.size(); k++)
        if (!(before[k] == after[k])) names += (names.empty() ? "" : ", ") + before[k].name;
    return names;
}

using Build = std::function<KSMmodel *(KSMenv *)>;

KSMmodel *from_mip(KSMenv *env, const TestMip &m) {
    KSMmodel *model = nullptr;
    EXPECT_EQ(build_test_mip(env, m, &model), 0);
    return model;
}

// A knapsack of 24 items with a second row, continuous (LP) or binary.
TestMip two_row_knapsack(bool integer) {
    TestMip m = generated_knapsack(24, -1);
    TestRow second = m.rows[0];
    for (size_t k = 0; k < second.val.size(); k++) second.val[k] = 120.0 - second.val[k];
    double total = 0.0;
    for (double v : second.val) total += v;
    second.rhs = std::floor(total / 2.0);
    m.rows.push_back(second);
    if (!integer) m.types.assign(m.types.size(), 'C');
    return m;
}

// The knapsack with the diagonal quadratic term 3 x_j^2 on every column,
// minimised (the profits negated).
TestMip quadratic_knapsack(bool integer) {
    TestMip m = two_row_knapsack(integer);
    m.sense = 1;
    for (double &c : m.obj) c = -c;
    for (int j = 0; j < int(m.obj.size()); j++) {
        m.q_col.push_back(j);
        m.q_val.push_back(3.0);
    }
    return m;
}

KSMmodel *lp_model(KSMenv *env) { return from_mip(env, two_row_knapsack(false)); }
KSMmodel *mip_model(KSMenv *env) { return from_mip(env, two_row_knapsack(true)); }
KSMmodel *qp_model(KSMenv *env) { return from_mip(env, quadratic_knapsack(false)); }
KSMmodel *miqp_model(KSMenv *env) { return from_mip(env, quadratic_knapsack(true)); }

// The continuous knapsack with the ball sum x_j^2 <= 6 as a quadratic
// constraint.
KSMmodel *qcp_model(KSMenv *env) {
    KSMmodel *model = from_mip(env, two_row_knapsack(false));
    if (model == nullptr) return nullptr;
    const int n = 24;
    std::vector<int> idx(n);
    std::vector<double> one(n, 1.0);
    for (int j = 0; j < n; j++) idx[size_t(j)] = j;
    EXPECT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, n, idx.data(), idx.data(), one.data(),
                            '<', 6.0, "ball"),
              0);
    return model;
}

// The binary knapsack with an SOS1 over each pair of neighbouring items.
KSMmodel *sos_model(KSMenv *env) {
    KSMmodel *model = from_mip(env, two_row_knapsack(true));
    if (model == nullptr) return nullptr;
    for (int p = 0; p < 12; p++) {
        int beg = 0, ind[2] = {2 * p, 2 * p + 1}, type = 1;
        double weight[2] = {1.0, 2.0};
        EXPECT_EQ(KSMaddsos(model, 1, 2, &type, &beg, ind, weight), 0);
    }
    return model;
}

// The knapsack with every column semi-continuous in {0} or [0.5, 1], and
// every fourth one semi-integer.
KSMmodel *semicontinuous_model(KSMenv *env) {
    TestMip m = two_row_knapsack(false);
    for (size_t j = 0; j < m.types.size(); j++) {
        m.types[j] = j % 4 == 0 ? 'N' : 'S';
        m.lb[j] = 0.5;
    }
    return from_mip(env, m);
}

// The binary knapsack whose second row is lazy.
KSMmodel *lazy_row_model(KSMenv *env) {
    KSMmodel *model = from_mip(env, two_row_knapsack(true));
    if (model == nullptr) return nullptr;
    EXPECT_EQ(KSMsetintattrelement(model, "Lazy", 1, 1), 0);
    return model;
}

struct Kind {
    const char *name;
    Build build;
};

struct Setting {
    const char *name;
    int presolve;
    int threads;
    int lazy_constraints;
};

// The model kind's run under the setting; the parameters are read before
// and after the optimize on both environments.
void expect_parameters_kept(KSMenv *env, const Kind &kind, const Setting &s) {
    SCOPED_TRACE(std::string(kind.name) + ", " + s.name);
    KSMmodel *model = kind.build(env);
    ASSERT_NE(model, nullptr);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", s.presolve), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", s.threads), 0);
    ASSERT_EQ(KSMsetintparam(menv, "LazyConstraints", s.lazy_constraints), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const std::vector<PublicParam> model_before = read_params(menv);
    const std::vector<PublicParam> user_before = read_params(env);
    ASSERT_EQ(KSMoptimize(model), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_EQ(changed(model_before, read_params(menv)), "");
    EXPECT_EQ(changed(user_before, read_params(env)), "");
    KSMfreemodel(model);
}

class ParamReadback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override { KSMfreeenv(env); }
    KSMenv *env = nullptr;
};

TEST_F(ParamReadback, EveryModelKindAndSetting) {
    const std::vector<Kind> kinds = {
        {"LP", lp_model},           {"MIP", mip_model},
        {"QP", qp_model},           {"MIQP", miqp_model},
        {"QCP", qcp_model},         {"SOS", sos_model},
        {"semi-continuous", semicontinuous_model}, {"lazy rows", lazy_row_model},
    };
    const std::vector<Setting> settings = {
        {"defaults", -1, 1, 0},
        {"presolve off", 0, 1, 0},
        {"four threads", -1, 4, 0},
        {"presolve off, four threads", 0, 4, 0},
        {"LazyConstraints 1", -1, 1, 1},
        {"LazyConstraints 1, presolve off, four threads", 0, 4, 1},
    };
    for (const Kind &kind : kinds)
        for (const Setting &s : settings) expect_parameters_kept(env, kind, s);
}

// A MIPLIB model whose tree runs on four workers in deterministic phases,
// with and without presolve and with a row made lazy.
TEST_F(ParamReadback, TreeOnSeveralWorkers) {
    const std::filesystem::path file = miplib_folder() / "p0201.mps.gz";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no " << file;
    const int was = mip_parallel_loop_enabled();
    mip_parallel_loop_set_enabled(1);
    const Build read = [&file](KSMenv *e) {
        KSMmodel *model = nullptr;
        EXPECT_EQ(KSMreadmodel(e, file.string().c_str(), &model), 0);
        return model;
    };
    const Build lazy = [&read](KSMenv *e) {
        KSMmodel *model = read(e);
        if (model != nullptr) {
            EXPECT_EQ(KSMsetintattrelement(model, "Lazy", 0, 1), 0);
        }
        return model;
    };
    for (const Setting &s : {Setting{"four threads", -1, 4, 0},
                             Setting{"presolve off, four threads", 0, 4, 0}}) {
        expect_parameters_kept(env, {"p0201", read}, s);
        expect_parameters_kept(env, {"p0201 with a lazy row", lazy}, s);
    }
    mip_parallel_loop_set_enabled(was);
}

}  // namespace

// The LP presolve against the solve without it on generated LPs: seeded
// models of 10 to 40 rows and columns with singleton, doubleton, parallel,
// free and ranged rows, and singleton, doubleton, parallel, free and fixed
// columns (coefficients of mixed magnitudes), solved with presolve off as
// the reference and under each presolve setting.  A model with an optimum
// must reach it under every setting (status 2, the objective to 1e-6 of
// the reference's, or of a reference solved to tolerances of 1e-9, X
// feasible in the model as given, and the basis re-solving without
// presolve in no iteration); an infeasible model never gets 2 or 5, an
// unbounded one never 2 or 3.  A failure prints the seed, the setting and
// the model.  The parallel presolve of both forms runs on two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "sanitizer_build.h"
#include "small_lp.h"
#include "test_env.h"

namespace {

using small_lp::INF;
using small_lp::Lp;
using small_lp::Param;
using small_lp::Row;

struct Draw {
    std::mt19937 rng;
    int in(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool coin(int percent) { return in(0, 99) < percent; }
    // A nonzero coefficient: small integers and halves mostly, now and then
    // a decimal or a value some powers of ten away.
    double coef() {
        static const double decimals[] = {0.1, 0.3, 1.5, 2.5, 7.82, 0.25, 1.1};
        double v = coin(60) ? double(in(1, 4)) : coin(50) ? in(1, 9) / 2.0 : decimals[in(0, 6)];
        if (coin(5)) v *= std::pow(10.0, in(-3, 3));
        return coin(50) ? v : -v;
    }
    std::vector<int> subset(int n, int k) {
        std::vector<int> all(static_cast<size_t>(n));
        for (int j = 0; j < n; j++) all[size_t(j)] = j;
        std::shuffle(all.begin(), all.end(), rng);
        all.resize(size_t(std::min(n, k)));
        std::sort(all.begin(), all.end());
        return all;
    }
};

double activity(const Row &r, const std::vector<double> &x) {
    double a = 0.0;
    for (auto [j, v] : r.terms) a += v * x[size_t(j)];
    return a;
}

Lp generate(uint32_t seed) {
    Draw d{std::mt19937(seed)};
    Lp lp;
    const int n = d.in(10, 40), m = d.in(10, 40);
    lp.sense = d.coin(20) ? -1 : 1;
    // Columns: boxed, half-bounded, free and fixed, with a point x0 inside
    // the bounds that the feasible models' rows pass through.
    std::vector<double> x0(static_cast<size_t>(n), 0.0);
    for (int j = 0; j < n; j++) {
        const int kind = d.in(0, 99);
        double lb = double(d.in(-3, 2)), ub = lb + double(d.in(1, 6));
        if (kind < 40) {
        } else if (kind < 65) {
            ub = INF;
        } else if (kind < 75) {
            lb = -INF;
        } else if (kind < 87) {
            lb = -INF;
            ub = INF;
        } else {
            ub = lb;
        }
        lp.lb.push_back(lb);
        lp.ub.push_back(ub);
        const double lo = lb > -INF ? lb : (ub < INF ? ub - 4 : -3);
        const double hi = ub < INF ? ub : lo + 5;
        x0[size_t(j)] = lo + (hi - lo) * d.in(0, 4) / 4.0;
        lp.obj.push_back(d.coin(20) ? 0.0 : d.coef());
    }
    // Rows: singletons, doubletons, longer ones and copies of earlier rows
    // scaled (parallel rows).
    std::vector<std::vector<std::pair<int, double>>> terms;
    for (int i = 0; i < m; i++) {
        const int kind = d.in(0, 99);
        std::vector<std::pair<int, double>> t;
        if (kind < 12 && !terms.empty()) {
            const double f = d.coin(50) ? -2.0 : d.coin(50) ? 0.5 : 3.0;
            for (auto [j, v] : terms[size_t(d.in(0, int(terms.size()) - 1))]) t.push_back({j, f * v});
        } else {
            const int len = kind < 22 ? 1 : kind < 45 ? 2 : d.in(3, std::min(8, n));
            for (int j : d.subset(n, len)) t.push_back({j, d.coef()});
        }
        terms.push_back(t);
    }
    // Columns without an entry go into one row (singleton columns); some
    // columns become multiples of others (parallel columns).
    std::vector<int> count(size_t(n), 0);
    for (const auto &t : terms)
        for (auto [j, v] : t) count[size_t(j)]++;
    for (int j = 0; j < n; j++)
        if (count[size_t(j)] == 0 && d.coin(80))
            terms[size_t(d.in(0, m - 1))].push_back({j, d.coef()});
    for (int p = d.in(0, 3); p > 0; p--) {
        const int src = d.in(0, n - 1), dst = d.in(0, n - 1);
        if (src == dst) continue;
        const double f = d.coin(50) ? 2.0 : -0.5;
        for (auto &t : terms) {
            t.erase(std::remove_if(t.begin(), t.end(), [&](auto e) { return e.first == dst; }),
                    t.end());
            for (size_t k = 0, e = t.size(); k < e; k++)
                if (t[k].first == src) t.push_back({dst, f * t[k].second});
        }
        if (d.coin(50)) lp.obj[size_t(dst)] = f * lp.obj[size_t(src)];
    }
    // Right-hand sides through x0 with some slack; an infeasible model now
    // and then (random sides instead).
    const bool through_x0 = d.coin(85);
    for (auto &t : terms) {
        if (t.empty()) continue;
        Row r{t, -INF, INF};
        const double a = through_x0 ? activity(r, x0) : double(d.in(-6, 6));
        const double below = d.coin(40) ? 0.0 : double(d.in(0, 3));
        const double above = d.coin(40) ? 0.0 : double(d.in(0, 3));
        const int kind = d.in(0, 99);
        if (kind < 35) {
            r.hi = a + above;
        } else if (kind < 60) {
            r.lo = a - below;
        } else if (kind < 85) {
            r.lo = r.hi = a;
        } else if (kind < 96) {
            r.lo = a - below;
            r.hi = a + above + 1.0;
        }  // else free: both sides infinite
        lp.rows.push_back(r);
    }
    return lp;
}

struct Setting {
    const char *name;
    std::vector<Param> params;
};

const std::vector<Setting> &settings() {
    static const std::vector<Setting> all = {
        {"default", {}},
        {"Presolve 2", {{"Presolve", 2}}},
        {"DualReductions 0", {{"DualReductions", 0}}},
        {"Aggregate 0", {{"Aggregate", 0}}},
        {"Aggregate 2", {{"Aggregate", 2}}},
        {"PreDual 1", {{"PreDual", 1}}},
        {"PreDual 2", {{"PreDual", 2}, {"Threads", 2}}},
        {"PreSparsify 2", {{"PreSparsify", 2}}},
        {"KEST_PAR_PRETWOROWS 2", {{"KEST_PAR_PRETWOROWS", 2}}},
        {"PreDepRow 1", {{"PreDepRow", 1}}},
    };
    return all;
}

class LpPresolveGeneratedTest : public QuietEnvTest {
protected:
    LpPresolveGeneratedTest() : QuietEnvTest(1) {}
};

// What a seed's reference solves found: the solve without presolve and,
// when a setting's objective differs from it, the same with tolerances of
// 1e-9.  Points within the tolerances of these badly scaled models may
// differ in objective by more than 1e-6 (a row violated by 1e-7 can buy
// more than that), in either solve.
struct Reference {
    small_lp::Result plain;
    small_lp::Result tight;
    bool have_tight = false;
};

// Why the result r of a setting fails the reference, or empty.
std::string judge(KSMenv *env, const Lp &lp, const small_lp::Result &r, double method,
                  Reference *ref) {
    const int want = ref->plain.status;
    if (want == 3) return r.status == 2 || r.status == 5 ? "an infeasible model gets a solution status" : "";
    if (want == 4 || want == 5) return r.status == 2 || r.status == 3 ? "an unbounded model gets status 2 or 3" : "";
    if (r.status != 2) return "status " + std::to_string(r.status) + " for a model with an optimum";
    if (!r.has_x) return "no X";
    if (small_lp::primal_violation(lp, r.x) > 1e-6) return "X violates the model";
    const double scale = 1.0 + std::fabs(ref->plain.obj);
    if (std::fabs(small_lp::objective(lp, r.x) - r.obj) > 1e-6 * scale) return "ObjVal is not the objective of X";
    if (std::fabs(r.obj - ref->plain.obj) > 1e-6 * scale) {
        if (!ref->have_tight) {
            ref->tight = small_lp::solve(env, lp,
                                         {{"Presolve", 0},
                                          {"Method", method},
                                          {"FeasibilityTol", 1e-9, true},
                                          {"OptimalityTol", 1e-9, true}});
            ref->have_tight = true;
        }
        const bool near_tight =
            ref->tight.status == 2 && std::fabs(r.obj - ref->tight.obj) <= 1e-6 * scale;
        // Better than both (in the model's sense) is what a point within
        // the tolerances may buy; worse is a lost optimum.
        const double s = lp.sense;
        const bool better = s * r.obj < s * ref->plain.obj &&
                            (ref->tight.status != 2 || s * r.obj < s * ref->tight.obj);
        if (!near_tight && !better) return "objective " + small_lp::number(r.obj) + " misses the optimum";
    }
    if (r.vbasis.empty()) return "no basis";
    const auto [iters, status] = small_lp::resolve_from_basis(env, lp, r);
    if (status != 2 || iters != 0.0)
        return "the basis re-solves in " + small_lp::number(iters) + " iterations to status " +
               std::to_string(status);
    return "";
}

// Thousands of seeds in the optimised build, a few dozen under the
// sanitizers.
TEST_F(LpPresolveGeneratedTest, EverySettingAgreesWithTheSolveWithoutPresolve) {
    const uint32_t seeds = SANITIZER_BUILD ? 40 : 2000;
    int outcomes[6] = {};  // by reference status 2 to 5
    int printed = 0;
    for (uint32_t seed = 1; seed <= seeds; seed++) {
        const Lp lp = generate(seed);
        const double method = double(int(seed % 3) - 1);
        Reference ref;
        ref.plain = small_lp::solve(env, lp, {{"Presolve", 0}, {"Method", method}});
        ASSERT_EQ(ref.plain.error, 0) << "seed " << seed;
        const int want = ref.plain.status;
        ASSERT_TRUE(want >= 2 && want <= 5) << "seed " << seed << ": reference status " << want
                                            << "\n" << small_lp::describe(lp);
        outcomes[want]++;
        if (want == 2) {
            ASSERT_LE(small_lp::primal_violation(lp, ref.plain.x), 1e-6)
                << "seed " << seed << ": the reference violates the model\n"
                << small_lp::describe(lp);
        }
        for (const Setting &s : settings()) {
            std::vector<Param> params = s.params;
            params.push_back({"Method", method});
            const small_lp::Result r = small_lp::solve(env, lp, params);
            ASSERT_EQ(r.error, 0) << "seed " << seed << ", " << s.name;
            const std::string why = judge(env, lp, r, method, &ref);
            if (why.empty()) continue;
            ADD_FAILURE() << "seed " << seed << ", method " << method << ", " << s.name << ": "
                          << why << " (reference status " << want << ", objective "
                          << small_lp::number(ref.plain.obj) << ")"
                          << (printed++ < 5 ? "\n" + small_lp::describe(lp) : std::string());
        }
    }
    // The generator makes models of every outcome.
    EXPECT_GT(outcomes[2], 0);
    EXPECT_GT(outcomes[3], 0);
    EXPECT_GT(outcomes[4] + outcomes[5], 0);
}

}  // namespace

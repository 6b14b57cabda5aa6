// The searches of binary quadratic models: the adjacency form and the flip
// gains against objective differences, the tabu search and the rank-two
// relaxation on small random models whose optima are found by enumeration,
// the node heuristics on a search, allocation failures, and whole solves
// through the public interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "heuristic_fixture.h"
#include "heuristics/qubo_search.h"
#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "mip/search/mip_queries.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// A binary model min c x + sum of q_t x_i x_k, its terms as the user gives
// them.
struct Qubo {
    std::string name;
    // Linear coefficients, one per column; their count is the size of the model. There is no
    // constant term, so the all-zero point has value 0.
    std::vector<double> c;
    // Parallel to qv: term t is qv[t] * x[qi[t]] * x[qk[t]]. A pair may repeat, come in either
    // order or have equal ends; value() simply adds the terms up, which makes it the reference for
    // code that merges them.
    std::vector<int> qi, qk;
    std::vector<double> qv;

    int n() const { return static_cast<int>(c.size()); }
    double value(const std::vector<double> &x) const {
        double f = 0.0;
        for (int j = 0; j < n(); j++) f += c[j] * x[j];
        for (size_t t = 0; t < qv.size(); t++) f += qv[t] * x[qi[t]] * x[qk[t]];
        return f;
    }
    // The optimum by enumeration of every binary point.
    double optimum() const {
        // Visits 2^n points, so n has to stay below 32 for the shift and small for the running
        // time. The largest models here have 12 columns, that is 4096 points.
        double best = 1e100;
        std::vector<double> x(n());
        for (uint32_t mask = 0; mask < (1u << n()); mask++) {
            // Bit j of the mask is column j: mask 5 (binary 101) sets x0 and x2 to one and leaves
            // the others at zero.
            for (int j = 0; j < n(); j++) x[j] = (mask >> j) & 1u ? 1.0 : 0.0;
            best = std::min(best, value(x));
        }
        return best;
    }
    // Hands the terms on unmerged and unsorted, so that repeated and reversed products reach the
    // library exactly as they are stored here.
    HeuristicModel model() const {
        HeuristicModel m;
        for (int j = 0; j < n(); j++) m.add_column('B', 0.0, 1.0, c[j]);
        m.qobj_row = qi;
        m.qobj_col = qk;
        m.qobj_val = qv;
        return m;
    }
};

// A random model of n columns: each pair coupled with the given
// probability, some products given with the larger column first, some
// given twice (once each way round), and some squares.
Qubo random_qubo(int n, unsigned seed, double density) {
    Qubo q;
    q.name = "n" + std::to_string(n) + "_s" + std::to_string(seed);
    // The draws below are consumed in a fixed order, so inserting or moving one changes the models
    // that follow from a seed. The distributions may also differ between standard libraries, so no
    // expected optimum can be written down as a number; the tests enumerate it.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> coef(-5.0, 5.0), coin(0.0, 1.0);
    // Rounds to a multiple of 0.25, for example 1.3 to 5.2, 5 and then 1.25. Such values, and
    // their halves used below, are exact in binary, so the sums in value() carry no rounding error
    // at these sizes.
    for (int j = 0; j < n; j++) q.c.push_back(std::round(4.0 * coef(rng)) / 4.0);
    for (int i = 0; i < n; i++)
        for (int k = i; k < n; k++) {
            // Squares (i == k) are kept with probability 0.3 whatever the density is. The coin
            // lies in [0, 1), so a density of 1.0 keeps each pair.
            if (coin(rng) >= (i == k ? 0.3 : density)) continue;
            const double v = std::round(4.0 * coef(rng)) / 4.0;
            const bool swapped = coin(rng) < 0.25;
            q.qi.push_back(swapped ? k : i);
            q.qk.push_back(swapped ? i : k);
            q.qv.push_back(v);
            if (i != k && coin(rng) < 0.2) {  // the same product again, reversed
                q.qi.push_back(k);
                q.qk.push_back(i);
                // The repeat adds half the coefficient again, so the pair's total is 1.5 v: v = 2
                // couples the two columns with 3. Code that keeps just one of the two entries gets
                // a different objective.
                q.qv.push_back(0.5 * v);
            }
        }
    // Guarantees at least one quadratic term when the draws gave none. The product of columns 0
    // and 1 needs n >= 2.
    if (q.qv.empty()) {
        q.qi = {0};
        q.qk = {1};
        q.qv = {1.0};
    }
    return q;
}

// Couplings of alternating sign around a cycle, without linear terms: the
// weights at every variable sum to zero, so no variable is tied to the
// reference node of the rank-two relaxation.
Qubo balanced_cycle() {
    Qubo q;
    q.name = "balanced_cycle";
    q.c.assign(6, 0.0);
    for (int i = 0; i < 6; i++) {
        q.qi.push_back(i);
        // The modulo closes the cycle, joining column 5 to column 0. Column 1, for example, gets 2
        // from column 0 and -2 from column 2.
        q.qk.push_back((i + 1) % 6);
        q.qv.push_back(i % 2 == 0 ? 2.0 : -2.0);
    }
    // One chord between columns 0 and 3 in two entries of opposite order; together they couple the
    // pair with -4.
    q.qi.push_back(0);
    q.qk.push_back(3);
    q.qv.push_back(-3.0);
    q.qi.push_back(3);
    q.qk.push_back(0);
    q.qv.push_back(-1.0);
    return q;
}

std::vector<Qubo> table_models() {
    std::vector<Qubo> out;
    // Three columns is the least the tabu search works on, and twelve keeps the enumeration at
    // 4096 points. The densities run from sparse to complete, since the flip searches depend on
    // the couplings.
    const struct {
        int n;
        unsigned seed;
        double density;
    } rows[] = {{3, 1, 1.0}, {5, 2, 0.6}, {8, 3, 0.5}, {8, 4, 0.9},
                {10, 5, 0.3}, {12, 6, 0.4}, {12, 7, 0.8}, {12, 8, 0.15}};
    for (const auto &r : rows) out.push_back(random_qubo(r.n, r.seed, r.density));
    out.push_back(balanced_cycle());
    return out;
}

// A model loaded into a started environment.
class LoadedQubo {
  public:
    // A constructor cannot hold an ASSERT, which returns from the function, so a failed load is
    // only recorded here. The tests therefore check get() for null before they go on.
    LoadedQubo(KSMenv *env, const Qubo &q) { EXPECT_EQ(q.model().load(env, &model_), 0); }
    ~LoadedQubo() { KSMfreemodel(model_); }
    // The destructor frees the model, so a copy would free it a second time.
    LoadedQubo(const LoadedQubo &) = delete;
    LoadedQubo &operator=(const LoadedQubo &) = delete;
    Model *get() const { return model_; }

  private:
    KSMmodel *model_ = nullptr;
};

void expect_binary(const std::vector<double> &x) {
    // Compares exactly: a value such as 0.9999999 fails, because the searches have to deliver true
    // zeros and ones.
    for (size_t j = 0; j < x.size(); j++) EXPECT_TRUE(x[j] == 0.0 || x[j] == 1.0) << j;
}

// Relative for large values and absolute below magnitude one: 5e-8 for -50, 1e-9 for 0.2.
double tol(double v) { return 1e-9 * std::max(1.0, std::fabs(v)); }

class QuboSearch : public ::testing::Test {
  protected:
    // A fatal failure inside the helper would only leave the helper; the wrapper makes it end
    // SetUp as well, and the test body is then not run.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    // Models and searches are locals of the test bodies, so they are destroyed before the
    // environment goes away here.
    void TearDown() override { KSMfreeenv(env); }
    KSMenv *env = nullptr;
};

TEST_F(QuboSearch, AdjacencyFormAndGainsMatchObjectiveDifferences) {
    // A square, a product stored once, a product stored both ways round.
    Qubo q;
    q.c = {1.0, -2.0, 0.5, 0.0};
    q.qi = {0, 0, 2, 1};
    q.qk = {0, 1, 3, 2};
    q.qv = {3.0, -4.0, 2.0, 1.5};
    q.qi.push_back(3);
    q.qk.push_back(2);
    q.qv.push_back(1.0);
    LoadedQubo m(env, q);
    ASSERT_NE(m.get(), nullptr);
    EnvArray<int32_t> begin, neighbour;
    EnvArray<double> weight, linear;
    WorkCounter work;
    work_counter_init(&work, 0);
    ASSERT_EQ(qubo_build_adjacency(m.get(), &begin, &neighbour, &weight, &linear, &work), 0);
    EXPECT_GT(work.work, 0.0);
    // The square only moves the linear coefficient, by its coefficient.
    EXPECT_DOUBLE_EQ(linear[0], 4.0);
    EXPECT_DOUBLE_EQ(linear[1], -2.0);
    // Each product gives both ends the other one with half its coefficient.
    auto weights_between = [&](int i, int k) {
        // Sums over all entries with this neighbour, so the check holds whether the adjacency form
        // merges repeated products or keeps them side by side.
        double w = 0.0;
        for (int32_t e = begin[i]; e < begin[i + 1]; e++)
            if (neighbour[e] == k) w += weight[e];
        return w;
    };
    EXPECT_DOUBLE_EQ(weights_between(0, 1), -2.0);
    EXPECT_DOUBLE_EQ(weights_between(1, 0), -2.0);
    // The entries 2.0 for (2, 3) and 1.0 for (3, 2) add up to 3.0, of which each end holds half.
    EXPECT_DOUBLE_EQ(weights_between(2, 3), 1.5);
    EXPECT_DOUBLE_EQ(weights_between(3, 2), 1.5);
    EXPECT_EQ(weights_between(0, 0), 0.0);
    // Every gain of every point is the objective change of that flip.
    std::vector<double> x(4), gain(4);
    for (uint32_t mask = 0; mask < 16; mask++) {
        for (int j = 0; j < 4; j++) x[j] = (mask >> j) & 1u ? 1.0 : 0.0;
        qubo_flip_gains(4, begin.data(), neighbour.data(), weight.data(), linear.data(), x.data(),
                        gain.data(), &work);
        // A positive gain is a worse point. From all zero, flipping column 0 costs 1 + 3 = 4; with
        // x1 = 1 the product brings -4 and the same flip costs 0. The gain thus depends on the
        // neighbours' values and is checked at all 16 points.
        for (int j = 0; j < 4; j++) {
            std::vector<double> y = x;
            y[j] = 1.0 - y[j];
            EXPECT_NEAR(gain[j], q.value(y) - q.value(x), 1e-12) << mask << " " << j;
        }
    }
}

TEST_F(QuboSearch, TabuSearchNeverWorsensAndReachesTheOptimum) {
    for (const Qubo &q : table_models()) {
        SCOPED_TRACE(q.name);
        LoadedQubo m(env, q);
        ASSERT_NE(m.get(), nullptr);
        const double opt = q.optimum();
        for (int perturb : {0, 1}) {
            // Both generators live outside the run loop, so the ten runs get new starts and a
            // stream that moves on. They are set anew for each perturb value, which gives both
            // modes the same ten starts.
            uint64_t rng = 17;
            std::mt19937 draw(5);
            double best = 1e100;
            for (int run = 0; run < 10; run++) {
                std::vector<double> x(q.n());
                for (double &v : x) v = draw() % 2;
                const double start = q.value(x);
                // obj goes in as the value of the starting x and comes back as the value of the x
                // returned; the two have to agree on entry.
                double obj = start;
                WorkCounter work;
                work_counter_init(&work, 0);
                ASSERT_EQ(qubo_tabu_search(m.get(), x.data(), &obj, perturb, &rng, &work), 0);
                expect_binary(x);
                EXPECT_LE(obj, start + tol(start));
                EXPECT_NEAR(obj, q.value(x), tol(obj));
                // A result below the enumerated optimum would mean that the running objective had
                // drifted away from the point.
                EXPECT_GE(obj, opt - tol(opt));
                best = std::min(best, obj);
            }
            // A single run may stop at a local optimum, so only the best of the ten has to reach
            // the global one.
            EXPECT_NEAR(best, opt, tol(opt)) << "perturb " << perturb;
        }
    }
}

TEST_F(QuboSearch, TabuSearchWalksPastAOneFlipOptimum) {
    // All zero is 1-flip optimal (every flip costs 1), all one is optimal.
    Qubo q;
    q.c = {1.0, 1.0, 1.0};
    q.qi = {0, 0, 1};
    q.qk = {1, 2, 2};
    // With zero, one, two and three ones the objective is 0, 1, 0 and -3. Reaching the optimum
    // from zero therefore takes a flip that makes the point worse first.
    q.qv = {-2.0, -2.0, -2.0};
    LoadedQubo m(env, q);
    ASSERT_NE(m.get(), nullptr);
    std::vector<double> x = {0.0, 0.0, 0.0};
    double obj = 0.0;
    uint64_t rng = 3;
    ASSERT_EQ(qubo_tabu_search(m.get(), x.data(), &obj, 0, &rng, nullptr), 0);
    EXPECT_EQ(x, (std::vector<double>{1.0, 1.0, 1.0}));
    EXPECT_DOUBLE_EQ(obj, -3.0);
}

TEST_F(QuboSearch, TabuSearchLeavesOptimalAndTinyModelsAlone) {
    for (const Qubo &q : table_models()) {
        SCOPED_TRACE(q.name);
        LoadedQubo m(env, q);
        ASSERT_NE(m.get(), nullptr);
        // An optimal point (the first found by enumeration).
        std::vector<double> opt_x(q.n()), x(q.n());
        double opt = 1e100;
        for (uint32_t mask = 0; mask < (1u << q.n()); mask++) {
            for (int j = 0; j < q.n(); j++) x[j] = (mask >> j) & 1u ? 1.0 : 0.0;
            // The strict comparison keeps the first of several equal optima.
            if (q.value(x) < opt) {
                opt = q.value(x);
                opt_x = x;
            }
        }
        for (int perturb : {0, 1}) {
            x = opt_x;
            double obj = opt;
            uint64_t rng = 99;
            ASSERT_EQ(qubo_tabu_search(m.get(), x.data(), &obj, perturb, &rng, nullptr), 0);
            // Compared exactly, so the search may not move to another optimum of the same value
            // either.
            EXPECT_EQ(x, opt_x);
            EXPECT_EQ(obj, opt);
        }
    }
    // Fewer than three columns: nothing happens, even to a poor point.
    Qubo small;
    small.c = {1.0, 1.0};
    small.qi = {0};
    small.qk = {1};
    small.qv = {1.0};
    LoadedQubo m(env, small);
    // This point has value 3 and a single flip would bring it to 1, so an unchanged point shows
    // that no search ran. The null stream and work counter are accepted on this path.
    std::vector<double> x = {1.0, 1.0};
    double obj = 3.0;
    ASSERT_EQ(qubo_tabu_search(m.get(), x.data(), &obj, 1, nullptr, nullptr), 0);
    EXPECT_EQ(x, (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(obj, 3.0);
}

TEST_F(QuboSearch, PairDescentEndsAtAPairOptimum) {
    for (const Qubo &q : table_models()) {
        SCOPED_TRACE(q.name);
        LoadedQubo m(env, q);
        ASSERT_NE(m.get(), nullptr);
        EnvArray<int32_t> begin, neighbour;
        EnvArray<double> weight, linear;
        ASSERT_EQ(qubo_build_adjacency(m.get(), &begin, &neighbour, &weight, &linear, nullptr), 0);
        const int n = q.n();
        std::vector<double> x(n, 1.0), gain(n);
        double obj = q.value(x);
        // The descent is given the couplings but no linear coefficients; those reach it only
        // through the gains. The gains must therefore belong to the same x and obj that are passed
        // along with them.
        qubo_flip_gains(n, begin.data(), neighbour.data(), weight.data(), linear.data(), x.data(),
                        gain.data(), nullptr);
        uint64_t rng = 8;
        ASSERT_EQ(qubo_pair_descent(m.get()->env, &rng, n, begin.data(), neighbour.data(),
                                    weight.data(), x.data(), &obj, gain.data(), nullptr),
                  0);
        expect_binary(x);
        EXPECT_NEAR(obj, q.value(x), tol(obj));
        // No single flip of a coupled column, nor a flip of a coupled pair,
        // lowers the objective by more than the tolerance.
        for (int i = 0; i < n; i++)
            for (int32_t e = begin[i]; e < begin[i + 1]; e++) {
                // Each coupling is met from both of its ends, and the three flips cover either end
                // alone and both together. A column without couplings has no entries and is not
                // checked.
                const int k = neighbour[e];
                for (const std::vector<int> &flip :
                     {std::vector<int>{i}, std::vector<int>{k}, std::vector<int>{i, k}}) {
                    std::vector<double> y = x;
                    for (int j : flip) y[j] = 1.0 - y[j];
                    EXPECT_GE(q.value(y), q.value(x) - 1e-6) << i << " " << k;
                }
            }
    }
}

TEST_F(QuboSearch, RankTwoSearchReachesTheOptimum) {
    for (const Qubo &q : table_models()) {
        SCOPED_TRACE(q.name);
        LoadedQubo m(env, q);
        ASSERT_NE(m.get(), nullptr);
        const double opt = q.optimum();
        for (int long_run : {0, 1}) {
            uint64_t rng = 21;
            // -1 is not a binary value, so expect_binary fails if the search leaves an entry
            // unwritten. Unlike the tabu search, this one needs no starting point from the caller.
            std::vector<double> x(q.n(), -1.0);
            double obj = 1e100;
            WorkCounter work;
            work_counter_init(&work, 0);
            ASSERT_EQ(qubo_rank2_search(m.get(), x.data(), &obj, &rng, long_run, &work), 0);
            expect_binary(x);
            EXPECT_NEAR(obj, q.value(x), tol(obj));
            // Here one run has to reach the optimum, in the short and in the long setting alike.
            EXPECT_NEAR(obj, opt, tol(opt)) << "long run " << long_run;
        }
    }
}

TEST_F(QuboSearch, SameStreamGivesTheSamePointAndWork) {
    const Qubo q = random_qubo(12, 11, 0.5);
    LoadedQubo m(env, q);
    ASSERT_NE(m.get(), nullptr);
    struct Result {
        std::vector<double> x;
        double obj = 0.0;
        double work = 0.0;
        uint64_t rng = 0;
    };
    // Takes a pointer so that a null stream can be passed too. The start is the all-zero point,
    // whose value is 0, so x and obj agree on entry.
    auto tabu = [&](uint64_t *rng) {
        Result r;
        r.x.assign(q.n(), 0.0);
        r.obj = 0.0;
        WorkCounter work;
        work_counter_init(&work, 0);
        EXPECT_EQ(qubo_tabu_search(m.get(), r.x.data(), &r.obj, 1, rng, &work), 0);
        r.work = work.work;
        r.rng = rng != nullptr ? *rng : 0;
        return r;
    };
    auto rank2 = [&](uint64_t seed) {
        Result r;
        r.x.assign(q.n(), 0.0);
        // The stream runs on in the result itself, so its final state can be compared along with
        // the point.
        r.rng = seed;
        WorkCounter work;
        work_counter_init(&work, 0);
        EXPECT_EQ(qubo_rank2_search(m.get(), r.x.data(), &r.obj, &r.rng, 0, &work), 0);
        r.work = work.work;
        return r;
    };
    for (uint64_t seed : {1u, 2u}) {
        // Two separate copies of the seed; with a shared one the second call would go on where the
        // first had stopped.
        uint64_t a = seed, b = seed;
        const Result ta = tabu(&a), tb = tabu(&b);
        EXPECT_EQ(ta.x, tb.x);
        EXPECT_EQ(ta.obj, tb.obj);
        EXPECT_EQ(ta.work, tb.work);
        // The stream must also end in the same state, or whatever draws from it next would differ
        // between two otherwise equal runs.
        EXPECT_EQ(ta.rng, tb.rng);
        const Result ra = rank2(seed), rb = rank2(seed);
        EXPECT_EQ(ra.x, rb.x);
        EXPECT_EQ(ra.obj, rb.obj);
        EXPECT_EQ(ra.work, rb.work);
        EXPECT_EQ(ra.rng, rb.rng);
    }
    // Without a stream each call starts from the Seed parameter again.
    const Result na = tabu(nullptr), nb = tabu(nullptr);
    EXPECT_EQ(na.x, nb.x);
    EXPECT_EQ(na.obj, nb.obj);
    EXPECT_EQ(na.work, nb.work);
    // Null outputs are refused with an error code, here 10002.
    EXPECT_EQ(qubo_rank2_search(m.get(), nullptr, nullptr, nullptr, 0, nullptr), 10002);
}

// The node heuristics on a search over a copy of the model.
TEST_F(QuboSearch, NodeHeuristicsSubmitOnlyBetterPoints) {
    const Qubo q = random_qubo(10, 31, 0.5);
    const double opt = q.optimum();
    StrategySearch s(env, q.model());
    ASSERT_NE(s.get(), nullptr);
    // Confirms that the search's own model is still seen as a binary quadratic one, which is what
    // the heuristics below are for.
    ASSERT_EQ(model_is_qubo(s.get()->header.model), 1);
    {
        // Without an incumbent the flip search does nothing.
        HeuristicNode node(s);
        // best is an output: 1e100 means that nothing was submitted. It starts at 0 so that the
        // check below shows the call really wrote it.
        double best = 0.0;
        uint64_t rng = 4;
        ASSERT_EQ(run_qubo_incumbent_search(node.get(), nullptr, &rng, &best, s.work()), 0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(mip_incumbent_x(s.get()), nullptr);
    }
    {
        // The rank-two point becomes the incumbent.
        HeuristicNode node(s);
        double best = 0.0;
        uint64_t rng = 4;
        ASSERT_EQ(run_qubo_rank2_heuristic(node.get(), nullptr, &rng, &best, 0, s.work()), 0);
        EXPECT_NEAR(best, opt, tol(opt));
        const double *inc = mip_incumbent_x(s.get());
        ASSERT_NE(inc, nullptr);
        EXPECT_NEAR(q.value(std::vector<double>(inc, inc + q.n())), opt, tol(opt));
        // Again: the point does not beat the cutoff and is not offered.
        rng = 4;
        ASSERT_EQ(run_qubo_rank2_heuristic(node.get(), nullptr, &rng, &best, 0, s.work()), 0);
        EXPECT_EQ(best, 1e100);
        // The incumbent is already optimal, so the flip search, which did nothing before for want
        // of an incumbent, now starts from one but cannot improve on it.
        ASSERT_EQ(run_qubo_incumbent_search(node.get(), nullptr, &rng, &best, s.work()), 0);
        EXPECT_EQ(best, 1e100);
    }
}

TEST_F(QuboSearch, IncumbentSearchImprovesAPoorIncumbent) {
    const Qubo q = random_qubo(12, 41, 0.4);
    const double opt = q.optimum();
    StrategySearch s(env, q.model());
    ASSERT_NE(s.get(), nullptr);
    // The worst point as the incumbent.
    std::vector<double> worst(q.n()), x(q.n());
    double worst_value = -1e100;
    for (uint32_t mask = 0; mask < (1u << q.n()); mask++) {
        for (int j = 0; j < q.n(); j++) x[j] = (mask >> j) & 1u ? 1.0 : 0.0;
        if (q.value(x) > worst_value) {
            worst_value = q.value(x);
            worst = x;
        }
    }
    ASSERT_TRUE(s.incumbent(worst, worst_value));
    HeuristicNode node(s);
    double best = 0.0;
    uint64_t rng = 6;
    ASSERT_EQ(run_qubo_incumbent_search(node.get(), nullptr, &rng, &best, s.work()), 0);
    // Also rules out 1e100, the value for nothing submitted. The improvement has to be real, but
    // the optimum itself is not demanded of this one call.
    ASSERT_LT(best, worst_value - 1e-6);
    EXPECT_GE(best, opt - tol(opt));
    const double *inc = mip_incumbent_x(s.get());
    ASSERT_NE(inc, nullptr);
    const std::vector<double> got(inc, inc + q.n());
    expect_binary(got);
    // Ties the reported value to the point that was actually stored as the incumbent.
    EXPECT_NEAR(q.value(got), best, tol(best));
}

// Allocation failures give 10001 and release everything.
class QuboMemory : public StartedCountedEnvTest {};

TEST_F(QuboMemory, EveryRoutineFailsCleanly) {
    const Qubo q = random_qubo(12, 51, 0.5);
    auto live = [&] { return blocks.live; };
    // Loaded once, before failures are switched on, so only the allocations of the routines under
    // test can fail.
    LoadedQubo m(env, q);
    ASSERT_NE(m.get(), nullptr);
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        EnvArray<int32_t> begin, neighbour;
        EnvArray<double> weight, linear;
        const int rc = qubo_build_adjacency(m.get(), &begin, &neighbour, &weight, &linear, nullptr);
        if (rc != 0) {
            // A failure midway must not hand back some arrays filled and others not: the caller
            // gets all four or none.
            EXPECT_TRUE(begin.empty() && neighbour.empty() && weight.empty() && linear.empty());
        }
        return rc;
    });
    for (int perturb : {0, 1}) {
        expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
            std::vector<double> x(q.n(), 1.0);
            double obj = q.value(x);
            uint64_t rng = 5;
            const int rc = qubo_tabu_search(m.get(), x.data(), &obj, perturb, &rng, nullptr);
            // Whatever the outcome, x and obj describe one point.
            EXPECT_NEAR(obj, q.value(x), tol(obj));
            return rc;
        });
    }
    {
        EnvArray<int32_t> begin, neighbour;
        EnvArray<double> weight, linear;
        ASSERT_EQ(qubo_build_adjacency(m.get(), &begin, &neighbour, &weight, &linear, nullptr), 0);
        expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
            std::vector<double> x(q.n(), 1.0), gain(q.n());
            qubo_flip_gains(q.n(), begin.data(), neighbour.data(), weight.data(), linear.data(),
                            x.data(), gain.data(), nullptr);
            const std::vector<double> before = x;
            double obj = q.value(x);
            const double start = obj;
            uint64_t rng = 5;
            const int rc = qubo_pair_descent(m.get()->env, &rng, q.n(), begin.data(), neighbour.data(),
                                             weight.data(), x.data(), &obj, gain.data(), nullptr);
            // Stricter than for the tabu search: on failure the descent must leave the caller's
            // point and objective exactly as they came in.
            if (rc != 0) {
                EXPECT_EQ(x, before);
                EXPECT_EQ(obj, start);
            }
            return rc;
        });
    }
    for (int long_run : {0, 1}) {
        expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
            // Marker values that no successful search returns; finding them intact after a failure
            // shows that the outputs were not touched.
            std::vector<double> x(q.n(), -1.0);
            double obj = 1e100;
            uint64_t rng = 5;
            const int rc = qubo_rank2_search(m.get(), x.data(), &obj, &rng, long_run, nullptr);
            if (rc != 0) {
                EXPECT_EQ(obj, 1e100);
                EXPECT_EQ(x, std::vector<double>(q.n(), -1.0));
            }
            return rc;
        });
    }
}

TEST_F(QuboMemory, NodeHeuristicsFailCleanly) {
    const Qubo q = random_qubo(10, 61, 0.5);
    auto live = [&] { return blocks.live; };
    StrategySearch s(env, q.model());
    ASSERT_NE(s.get(), nullptr);
    // An optimal incumbent: neither heuristic stores anything, so each run
    // starts from the same search.
    std::vector<double> opt_x(q.n()), x(q.n());
    double opt = 1e100;
    for (uint32_t mask = 0; mask < (1u << q.n()); mask++) {
        for (int j = 0; j < q.n(); j++) x[j] = (mask >> j) & 1u ? 1.0 : 0.0;
        if (q.value(x) < opt) {
            opt = q.value(x);
            opt_x = x;
        }
    }
    ASSERT_TRUE(s.incumbent(opt_x, opt));
    HeuristicNode node(s);
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        double best = 0.0;
        uint64_t rng = 7;
        const int rc = run_qubo_incumbent_search(node.get(), nullptr, &rng, &best, s.work());
        // Holds for failed and completed runs alike: best is reset even when an allocation fails,
        // and no point beats the optimal incumbent.
        EXPECT_EQ(best, 1e100);
        return rc;
    });
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        double best = 0.0;
        uint64_t rng = 7;
        const int rc = run_qubo_rank2_heuristic(node.get(), nullptr, &rng, &best, 0, s.work());
        EXPECT_EQ(best, 1e100);
        return rc;
    });
}

// Whole solves through the public interface: the enumerated optimum, the
// point binary with its objective, the bound not above it, every point the
// callback sees binary with the objective reported; two runs of one
// setting agree in every figure.
struct SolveCase {
    std::string name;
    // Integer and double parameters are kept apart because they are set through different
    // functions.
    std::vector<std::pair<std::string, int>> ints;
    std::vector<std::pair<std::string, double>> dbls;
};

struct SolveFigures {
    int status = 0;
    double obj = 0.0, bound = 0.0, nodes = 0.0, iters = 0.0, work = 0.0;
    std::vector<double> x;
};

// Every point the MIPSOL callback sees, with the objective reported.
struct SeenPoints {
    // Sizes the buffer in the callback, so it has to be set before the solve starts.
    int columns = 0;
    std::vector<std::pair<std::vector<double>, double>> points;
    // Counts failed queries. The callback returns 0 on each of its paths, so the test has to look
    // at this count to notice them.
    int failures = 0;
};

int record_points(KSMmodel *, void *cbdata, int where, void *usrdata) {
    auto *seen = static_cast<SeenPoints *>(usrdata);
    if (where != CB_WHERE_MIPSOL) return 0;
    std::vector<double> x(seen->columns);
    double obj = 0.0;
    if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, x.data()) != 0 ||
        KSMcbget(cbdata, where, CB_MIPSOL_OBJ, &obj) != 0) {
        seen->failures++;
        return 0;
    }
    seen->points.emplace_back(std::move(x), obj);
    return 0;
}

SolveFigures solve(const Qubo &q, const SolveCase &c, SeenPoints *seen = nullptr) {
    SolveFigures f;
    KSMenv *env = nullptr;
    start_quiet_env(&env);
    if (env == nullptr) return f;
    KSMmodel *model = nullptr;
    EXPECT_EQ(q.model().load(env, &model), 0);
    // The parameters go to the environment that the model itself reports, not to the one it was
    // loaded into, so that they apply to this solve.
    KSMenv *menv = KSMgetenv(model);
    for (const auto &[name, value] : c.ints)
        EXPECT_EQ(KSMsetintparam(menv, name.c_str(), value), 0) << name;
    for (const auto &[name, value] : c.dbls)
        EXPECT_EQ(KSMsetdblparam(menv, name.c_str(), value), 0) << name;
    if (seen != nullptr) {
        // The callback keeps a plain pointer to seen, so the caller's object has to outlive the
        // optimize call.
        seen->columns = q.n();
        EXPECT_EQ(KSMsetcallbackfunc(model, record_points, seen), 0);
    }
    EXPECT_EQ(KSMoptimize(model), 0);
    // -1 marks entries that the attribute query did not fill, and expect_binary then rejects them.
    f.x.assign(q.n(), -1.0);
    EXPECT_EQ(KSMgetintattr(model, "Status", &f.status), 0);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &f.obj), 0);
    EXPECT_EQ(KSMgetdblattr(model, "ObjBound", &f.bound), 0);
    EXPECT_EQ(KSMgetdblattr(model, "NodeCount", &f.nodes), 0);
    EXPECT_EQ(KSMgetdblattr(model, "IterCount", &f.iters), 0);
    EXPECT_EQ(KSMgetdblattr(model, "Work", &f.work), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, q.n(), f.x.data()), 0);
    KSMfreemodel(model);
    KSMfreeenv(env);
    return f;
}

TEST(QuboSolve, ReachesTheEnumeratedOptimumUnderEachSetting) {
    const SolveCase cases[] = {
        {"defaults", {}, {}},
        {"rank2_at_root", {{"KEST_PAR_QUBORANK2HEUR", 2}}, {}},
        {"rank2_off", {{"KEST_PAR_QUBORANK2HEUR", 0}}, {}},
        {"rank2_threads4", {{"KEST_PAR_QUBORANK2HEUR", 2}, {"Threads", 4}}, {{"Heuristics", 0.5}}},
        {"heuristics1", {{"KEST_PAR_QUBORANK2HEUR", 2}}, {{"Heuristics", 1.0}}},
        {"no_presolve", {{"KEST_PAR_QUBORANK2HEUR", 2}, {"Presolve", 0}}, {}},
        {"seed7", {{"KEST_PAR_QUBORANK2HEUR", 2}, {"Seed", 7}}, {}},
        {"threads8", {{"KEST_PAR_QUBORANK2HEUR", 2}, {"Threads", 8}}, {}},
    };
    const Qubo models[] = {random_qubo(12, 71, 0.5), random_qubo(12, 72, 0.9), balanced_cycle()};
    for (const Qubo &q : models) {
        const double opt = q.optimum();
        for (const SolveCase &c : cases) {
            SCOPED_TRACE(q.name + " " + c.name);
            SeenPoints seen;
            const SolveFigures a = solve(q, c, &seen);
            // Fatal, because without an optimal status the figures compared below would have no
            // meaning.
            ASSERT_EQ(a.status, KSM_OPTIMAL);
            EXPECT_EQ(seen.failures, 0);
            EXPECT_FALSE(seen.points.empty());
            for (const auto &[x, obj] : seen.points) {
                expect_binary(x);
                // Looser than tol(): a full solve is held to 1e-6 relative, the direct searches to
                // 1e-9.
                EXPECT_NEAR(q.value(x), obj, 1e-6 * std::max(1.0, std::fabs(obj)));
            }
            EXPECT_NEAR(a.obj, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
            EXPECT_LE(a.bound, a.obj + 1e-6 * std::max(1.0, std::fabs(a.obj)));
            expect_binary(a.x);
            EXPECT_NEAR(q.value(a.x), a.obj, 1e-6 * std::max(1.0, std::fabs(a.obj)));
            SeenPoints again;
            // Run with a callback as well, so that both solves have the same setup. The figures
            // must agree exactly, also in the cases with 4 and 8 threads, so parallel runs have to
            // be deterministic. Of the callback points only the count is compared.
            const SolveFigures b = solve(q, c, &again);
            EXPECT_EQ(again.points.size(), seen.points.size());
            EXPECT_EQ(a.nodes, b.nodes);
            EXPECT_EQ(a.iters, b.iters);
            EXPECT_EQ(a.obj, b.obj);
            EXPECT_EQ(a.work, b.work);
        }
    }
}

}  // namespace

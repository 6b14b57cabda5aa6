// The QP simplex re-solve end to end: quadratic programs solved by
// simplex_resolve, their X, Slack, Pi, RC and ObjVal read through the
// public interface and checked against values worked out by hand and
// against the barrier's solution of the same program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/work.h"
#include "simplex/qp_random_programs.h"
#include "simplex/simplex_resolve.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

struct Program {
    const char *name;
    int sense;
    std::vector<double> obj, lb, ub;
    std::vector<std::vector<double>> rows;  // dense rows
    std::vector<char> senses;
    std::vector<double> rhs;
    std::vector<int> qr, qc;
    std::vector<double> qv;
};

KSMmodel *load(KSMenv *env, const Program &p) {
    const int n = int(p.obj.size());
    const int m = int(p.rhs.size());
    std::vector<int> beg, len, ind;
    std::vector<double> val;
    for (int j = 0; j < n; j++) {
        beg.push_back(int(ind.size()));
        for (int i = 0; i < m; i++)
            if (p.rows[i][j] != 0.0) {
                ind.push_back(i);
                val.push_back(p.rows[i][j]);
            }
        len.push_back(int(ind.size()) - beg.back());
    }
    std::vector<char> senses = p.senses;
    std::vector<double> obj = p.obj, lb = p.lb, ub = p.ub, rhs = p.rhs;
    std::vector<int> qr = p.qr, qc = p.qc;
    std::vector<double> qv = p.qv;
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMloadmodel(env, &model, p.name, n, m, p.sense, 0.0, obj.data(), senses.data(),
                           rhs.data(), beg.data(), len.data(), ind.data(), val.data(), lb.data(),
                           ub.data(), nullptr, nullptr, nullptr),
              0);
    if (model == nullptr) return nullptr;
    EXPECT_EQ(KSMaddqpterms(model, int(qv.size()), qr.data(), qc.data(), qv.data()), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

void expect_close(const std::vector<double> &got, const std::vector<double> &want, double tol,
                  const char *what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); k++)
        EXPECT_NEAR(got[k], want[k], tol * (1.0 + std::fabs(want[k]))) << what << " " << k;
}

class QpResolveSolveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override { KSMfreeenv(env); }

    Answer resolve(const Program &p, int method) {
        KSMmodel *model = load(env, p);
        EXPECT_NE(model, nullptr);
        if (model == nullptr) return {};
        WorkCounter counter{};
        EXPECT_EQ(simplex_resolve(model, method, &counter), 0);
        Answer a = read_answer(model, int(p.obj.size()), int(p.rhs.size()));
        KSMfreemodel(model);
        return a;
    }
    Answer barrier(const Program &p) {
        KSMmodel *model = load(env, p);
        EXPECT_NE(model, nullptr);
        if (model == nullptr) return {};
        KSMenv *menv = KSMgetenv(model);
        EXPECT_EQ(KSMsetintparam(menv, "Method", 2), 0);
        EXPECT_EQ(KSMsetintparam(menv, "Crossover", 0), 0);
        EXPECT_EQ(KSMsetdblparam(menv, "BarConvTol", 1e-12), 0);
        EXPECT_EQ(KSMoptimize(model), 0);
        Answer a = read_answer(model, int(p.obj.size()), int(p.rhs.size()));
        KSMfreemodel(model);
        return a;
    }
    KSMenv *env = nullptr;
};

// min 0.5 (x^2 + y^2) - x - y s.t. x + y <= 1: x = y = 0.5, the row's dual
// -0.5, reduced costs 0, objective -0.75.
TEST_F(QpResolveSolveTest, SmallProgramMatchesHandValues) {
    const Program p{"small", 1, {-1, -1}, {-INF, -INF}, {INF, INF}, {{1, 1}}, {'<'}, {1},
                    {0, 1}, {0, 1}, {0.5, 0.5}};
    for (int method : {1, 0}) {
        SCOPED_TRACE(method);
        const Answer a = resolve(p, method);
        ASSERT_EQ(a.status, KSM_OPTIMAL);
        EXPECT_NEAR(a.obj, -0.75, 1e-9);
        expect_close(a.x, {0.5, 0.5}, 1e-9, "X");
        expect_close(a.pi, {-0.5}, 1e-9, "Pi");
        expect_close(a.rc, {0.0, 0.0}, 1e-9, "RC");
        expect_close(a.slack, {0.0}, 1e-9, "Slack");
    }
}

// Programs with '<', '>' and '=' rows, boxed, free and one-sided columns,
// off-diagonal terms and a maximization, against the barrier.
TEST_F(QpResolveSolveTest, ProgramsMatchTheBarrier) {
    const Program programs[] = {
        {"mixed rows", 1, {-2, 0, -5}, {0, -INF, 0}, {3, INF, 0.8},
         {{1, 1, 1}, {1, 0, -1}, {0, 1, 2}}, {'>', '<', '='}, {1, 0.5, 2},
         {0, 1, 2, 0}, {0, 1, 2, 1}, {1, 1, 1, 1}},
        {"maximization", -1, {4, 3, 0}, {0, 0, -1}, {INF, 2, 1},
         {{1, 2, 1}, {1, -1, 0}}, {'<', '>'}, {4, -1},
         {0, 1, 2, 0}, {0, 1, 2, 2}, {-1, -2, -0.5, 0.5}},
        {"bounds only", 1, {-3, 1}, {0, 0}, {2, 1}, {{1, 1}}, {'<'}, {10},
         {0, 1}, {0, 1}, {0.5, 1}},
    };
    for (const Program &p : programs) {
        SCOPED_TRACE(p.name);
        const Answer ref = barrier(p);
        ASSERT_EQ(ref.status, KSM_OPTIMAL);
        for (int method : {1, 0}) {
            SCOPED_TRACE(method);
            const Answer a = resolve(p, method);
            ASSERT_EQ(a.status, KSM_OPTIMAL);
            EXPECT_NEAR(a.obj, ref.obj, 1e-6 * (1.0 + std::fabs(ref.obj)));
            expect_close(a.x, ref.x, 1e-6, "X");
            expect_close(a.slack, ref.slack, 1e-6, "Slack");
            expect_close(a.pi, ref.pi, 1e-6, "Pi");
            expect_close(a.rc, ref.rc, 1e-6, "RC");
        }
    }
}

// A second re-solve of an unchanged program starts warm from the optimal
// statuses and ends at once with the same answer.
TEST_F(QpResolveSolveTest, SecondResolveStartsWarm) {
    const Program p{"small", 1, {-1, -1}, {-INF, -INF}, {INF, INF}, {{1, 1}}, {'<'}, {1},
                    {0, 1}, {0, 1}, {0.5, 0.5}};
    KSMmodel *model = load(env, p);
    ASSERT_NE(model, nullptr);
    WorkCounter counter{};
    ASSERT_EQ(simplex_resolve(model, 1, &counter), 0);
    const SimplexWork *first = model->simplex;
    ASSERT_EQ(simplex_resolve(model, 1, &counter), 0);
    EXPECT_EQ(model->simplex, first);
    double iters = -1.0;
    ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iters), 0);
    EXPECT_EQ(iters, 0.0);
    const Answer a = read_answer(model, 2, 1);
    ASSERT_EQ(a.status, KSM_OPTIMAL);
    expect_close(a.x, {0.5, 0.5}, 1e-9, "X");
    KSMfreemodel(model);
}

// One step of a sequence of bound changes on a kept model: column j gets
// the bounds [lb, ub] (1e100: infinite).
struct BoundStep {
    int j;
    double lb, ub;
};

// The answer of a fresh model of q with the given bounds, by the barrier.
Answer fresh_barrier_answer(KSMenv *env, QpModel q, const std::vector<double> &lb,
                            const std::vector<double> &ub) {
    q.lb = lb;
    q.ub = ub;
    KSMmodel *model = nullptr;
    load_qp_model(env, q, &model);
    Answer a;
    if (model == nullptr) return a;
    KSMenv *menv = KSMgetenv(model);
    EXPECT_EQ(KSMsetintparam(menv, "Method", 2), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Crossover", 0), 0);
    EXPECT_EQ(KSMsetdblparam(menv, "BarConvTol", 1e-12), 0);
    EXPECT_EQ(KSMoptimize(model), 0);
    a = read_answer(model, int(q.c.size()), int(q.b.size()));
    KSMfreemodel(model);
    return a;
}

// Bound changes as a branch and bound makes them, drawn from the point of
// the last solve: a column's upper bound down to the floor of its value,
// its lower bound up to the ceiling, both fixed there, or its original
// bounds back (an infinite bound among them).
std::vector<BoundStep> branching_steps(std::mt19937 &rng, const QpModel &q, int count) {
    std::vector<BoundStep> steps;
    const int n = int(q.c.size());
    std::uniform_int_distribution<int> col(0, n - 1), kind(0, 3);
    std::uniform_real_distribution<double> u(-1.5, 2.5);
    for (int t = 0; t < count; t++) {
        const int j = col(rng);
        const double v = u(rng);
        switch (kind(rng)) {
            case 0: steps.push_back({j, q.lb[size_t(j)], std::floor(v)}); break;
            case 1: steps.push_back({j, std::ceil(v), q.ub[size_t(j)]}); break;
            case 2: steps.push_back({j, std::round(v), std::round(v)}); break;
            default: steps.push_back({j, q.lb[size_t(j)], q.ub[size_t(j)]}); break;
        }
    }
    return steps;
}

// Re-solves of one kept model after each change of its column bounds,
// the warm statuses of the last optimum kept: every answer is the one a
// fresh model with those bounds has.  A column whose bound went back to
// infinity while it stood at that bound, or that was fixed and is free
// again, must not keep its old place.
TEST_F(QpResolveSolveTest, WarmResolvesAfterBoundChangesMatchFreshModels) {
    struct Sequence {
        QpModel program;
        std::vector<BoundStep> steps;
    };
    std::vector<Sequence> sequences;
    // max 13 x0 - 10.5 x0^2 + 12 x0 x1 - 9 x1^2 on x0 >= -1000, x1 >= -19:
    // x0 at its new upper bound 1, then that bound back to infinity with a
    // lower bound 2; x1 fixed at 1, then free above 1 again.
    QpModel two{"two columns", -1, {13, 0}, {-1000, -19}, {INF, INF}, {0, 0, 1}, {0, 1, 1},
                {-10.5, 12, -9}, {}, {}, {}};
    sequences.push_back({two, {{1, 1, INF}, {0, -1000, 1}, {0, 2, INF}, {1, 1, 1}, {1, 1, INF},
                               {0, -1000, INF}, {1, -19, 0}, {1, -19, INF}}});
    // min -9 x0 + 7 x1 + x0^2 - 2 x0 x1 + 3 x1^2 with -2 x1 >= 5 and x <= 3:
    // solved as it is, x1 is basic at -2.5 with no lower bound; then it gets
    // an upper bound below that value.
    QpModel one_sided{"upper bounds only", 1, {-9, 7}, {-INF, -INF}, {3, 3}, {0, 0, 1},
                      {0, 1, 1}, {1, -2, 3}, {{0, -2}}, {'>'}, {5}};
    sequences.push_back({one_sided, {{1, -INF, 3}, {1, -INF, -3}, {1, -6, -3}, {1, -INF, 3}, {0, -INF, 1},
                                     {0, 2, 3}, {0, -INF, 3}}});
    std::mt19937 rng(20260105);
    for (const QpModel &q : random_qp_stream(8)) sequences.push_back({q, branching_steps(rng, q, 16)});
    for (const Sequence &s : sequences) {
        SCOPED_TRACE(s.program.name + " of " + std::to_string(s.program.c.size()) + " columns");
        for (int method : {1, 0}) {
            SCOPED_TRACE(method);
            KSMmodel *model = nullptr;
            load_qp_model(env, s.program, &model);
            ASSERT_NE(model, nullptr);
            std::vector<double> lb = s.program.lb, ub = s.program.ub;
            const int n = int(lb.size()), m = int(s.program.b.size());
            for (size_t t = 0; t < s.steps.size(); t++) {
                SCOPED_TRACE("step " + std::to_string(t));
                const BoundStep &b = s.steps[t];
                lb[size_t(b.j)] = b.lb;
                ub[size_t(b.j)] = b.ub;
                ASSERT_EQ(KSMsetdblattrelement(model, "LB", b.j, b.lb), 0);
                ASSERT_EQ(KSMsetdblattrelement(model, "UB", b.j, b.ub), 0);
                ASSERT_EQ(KSMupdatemodel(model), 0);
                WorkCounter counter{};
                ASSERT_EQ(simplex_resolve(model, method, &counter), 0);
                const Answer a = read_answer(model, n, m);
                const Answer ref = fresh_barrier_answer(env, s.program, lb, ub);
                EXPECT_EQ(a.status == KSM_OPTIMAL, ref.status == KSM_OPTIMAL)
                    << a.status << " against " << ref.status;
                if (a.status != KSM_OPTIMAL || ref.status != KSM_OPTIMAL) continue;
                EXPECT_NEAR(a.obj, ref.obj, 1e-6 * (1.0 + std::fabs(ref.obj)));
                expect_close(a.x, ref.x, 1e-5, "X");
                for (int j = 0; j < n; j++) {
                    EXPECT_GE(a.x[size_t(j)], lb[size_t(j)] - 1e-9) << j;
                    EXPECT_LE(a.x[size_t(j)], ub[size_t(j)] + 1e-9) << j;
                }
            }
            KSMfreemodel(model);
        }
    }
}

// Bound changes that loosen as well as tighten, as a branch and bound and
// its strong branching make them, drawn from the point of the last fresh
// solve (point empty when that ended without one).  Each change is one of:
// a child's bound (the upper bound down to the floor of the column's
// value, the lower bound up to its ceiling) solved and then undone, as a
// strong branching probe does; a child's bound kept; a bound moved to
// infinity, or both; the box moved across the value, one side loosened
// while the other tightens; a column fixed, then freed again; or the
// program's own bounds back.
struct LooseningDraw {
    std::mt19937 rng;
    const QpModel *q;
    std::vector<double> lb, ub;
    // The next bound changes (one, or a child and its undo).
    std::vector<BoundStep> next(const std::vector<double> &point) {
        const int n = int(q->c.size());
        const int j = std::uniform_int_distribution<int>(0, n - 1)(rng);
        const int kind = std::uniform_int_distribution<int>(0, 7)(rng);
        const double lo = lb[size_t(j)], up = ub[size_t(j)];
        const double lo0 = q->lb[size_t(j)], up0 = q->ub[size_t(j)];
        // A little above the column's value, so that an integral value has
        // its up child beyond it; without a point, anywhere near the boxes.
        double v = std::uniform_real_distribution<double>(-1.5, 2.5)(rng);
        if (!point.empty()) v = point[size_t(j)] + 1e-3;
        const double down = std::floor(v), up_value = std::ceil(v);
        const double wide = std::uniform_int_distribution<int>(1, 3)(rng);
        switch (kind) {
            case 0: return {{j, lo, down}, {j, lo, up}};
            case 1: return {{j, up_value, up}, {j, lo, up}};
            case 2: return {{j, lo, down}};
            case 3: return {{j, up_value, up}};
            case 4: {
                const int side = std::uniform_int_distribution<int>(0, 2)(rng);
                return {{j, side == 1 ? lo : -INF, side == 0 ? up : INF}};
            }
            case 5:
                // One side loosened, the other tightened.
                if (std::uniform_int_distribution<int>(0, 1)(rng) == 0)
                    return {{j, up_value, up >= INF ? INF : up + wide}};
                return {{j, lo <= -INF ? -INF : lo - wide, down}};
            case 6: return {{j, std::round(v), std::round(v)}, {j, lo - wide, up + wide}};
            default: return {{j, lo0, up0}};
        }
    }
};

// The programs of the loosening sequences: the random stream's, and
// programs shaped as the relaxations of a MIQP (boxed linear columns beside
// quadratic ones, some of those free; '=', '<' and '>' rows), every other
// one maximized (the objective negated).
std::vector<QpModel> loosening_programs() {
    std::vector<QpModel> programs = random_qp_stream(12);
    std::mt19937 rng(20260108);
    for (int t = 0; t < 12; t++) {
        RandomQpShape shape;
        shape.n = 5 + t;
        shape.m = 2 + t / 3;
        shape.k = 2 + t % 3;
        shape.free_every = t % 4;
        shape.greater = t % 3 == 0 ? 1 : 0;
        shape.stride = 1 + t % 3;
        shape.linear_every = 2 + t % 2;
        QpModel q = random_convex_qp(rng, shape);
        q.name = "relaxation-like";
        if (t % 2 == 1) {
            q.name = "relaxation-like maximized";
            q.sense = -1;
            for (double &v : q.c) v = -v;
            for (double &v : q.qv) v = -v;
        }
        programs.push_back(q);
    }
    return programs;
}

// Warm re-solves of one kept model after bound changes that loosen as well
// as tighten, in both modes of the QP simplex (the dual start of every
// method but the primal simplex, and the primal one): after every change
// the answer has the status and the objective of a fresh solve with those
// bounds, and its point, duals and reduced costs meet the optimality
// conditions.  A child's bound undone, as strong branching undoes it,
// gives the parent's answer back.  The re-solves after an optimum start
// from its kept statuses.
TEST_F(QpResolveSolveTest, WarmResolvesAfterLooseningBoundsMatchFreshModels) {
    const std::vector<QpModel> programs = loosening_programs();
    for (size_t t = 0; t < programs.size(); t++) {
        const QpModel &q = programs[t];
        SCOPED_TRACE("program " + std::to_string(t) + " (" + q.name + ") of " +
                     std::to_string(q.c.size()) + " columns");
        const int n = int(q.c.size()), m = int(q.b.size());
        for (int method : {1, 0}) {
            SCOPED_TRACE(method == 0 ? "primal" : "dual");
            KSMmodel *model = nullptr;
            load_qp_model(env, q, &model);
            ASSERT_NE(model, nullptr);
            LooseningDraw draw{std::mt19937(20260107u + unsigned(t)), &q, q.lb, q.ub};
            WorkCounter counter{};
            ASSERT_EQ(simplex_resolve(model, method, &counter), 0);
            Answer ref = fresh_barrier_answer(env, q, q.lb, q.ub);
            ASSERT_EQ(ref.status, KSM_OPTIMAL);
            ASSERT_EQ(read_answer(model, n, m).status, KSM_OPTIMAL);
            int failures = 0, warm = 0;
            for (int step = 0; step < 24 && failures < 3; step++) {
                for (const BoundStep &b : draw.next(ref.x)) {
                    SCOPED_TRACE("step " + std::to_string(step) + ": column " +
                                 std::to_string(b.j) + " in [" + std::to_string(b.lb) + ", " +
                                 std::to_string(b.ub) + "]");
                    draw.lb[size_t(b.j)] = b.lb;
                    draw.ub[size_t(b.j)] = b.ub;
                    ASSERT_EQ(KSMsetdblattrelement(model, "LB", b.j, b.lb), 0);
                    ASSERT_EQ(KSMsetdblattrelement(model, "UB", b.j, b.ub), 0);
                    ASSERT_EQ(KSMupdatemodel(model), 0);
                    const SimplexWork *kept = model->simplex;
                    const bool after_optimum = kept != nullptr && kept->status == KSM_OPTIMAL;
                    ASSERT_EQ(simplex_resolve(model, method, &counter), 0);
                    if (after_optimum && model->simplex == kept) warm++;
                    const Answer a = read_answer(model, n, m);
                    ref = fresh_barrier_answer(env, q, draw.lb, draw.ub);
                    bool right = (a.status == KSM_OPTIMAL) == (ref.status == KSM_OPTIMAL);
                    EXPECT_TRUE(right) << a.status << " against " << ref.status;
                    if (a.status == KSM_OPTIMAL && ref.status == KSM_OPTIMAL) {
                        const double tol = 1e-6 * (1.0 + std::fabs(ref.obj));
                        EXPECT_NEAR(a.obj, ref.obj, tol);
                        const double kkt = kkt_violation(q, draw.lb, draw.ub, a);
                        EXPECT_LE(kkt, 1e-6);
                        right = right && std::fabs(a.obj - ref.obj) <= tol && kkt <= 1e-6;
                    }
                    if (!right) failures++;
                    if (ref.status != KSM_OPTIMAL) ref.x.clear();
                }
            }
            EXPECT_GT(warm, 0);
            KSMfreemodel(model);
        }
    }
}

// A linear free column stands nonbasic at zero after the first solve
// (min x0^2 with x0 - x1 = 0: both at 0).  Each case gives it bounds that
// leave zero, or fix it, and re-solves warm: the column takes its place
// at the new bounds, as a fresh model with those bounds has it.
TEST_F(QpResolveSolveTest, WarmFreeColumnTakesItsNewBounds) {
    const QpModel line{"free column", 1, {0, 0}, {-INF, -INF}, {INF, INF}, {0}, {0}, {1},
                       {{1, -1}}, {'='}, {0}};
    struct Case {
        const char *what;
        double lb, ub;
    } cases[] = {
        {"lower bound only", 3, INF},   {"upper bound only", -INF, -2}, {"fixed", 3, 3},
        {"box beside zero", 2, 5},      {"box around zero", -1, 4},     {"fixed at zero", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int method : {1, 0}) {
            SCOPED_TRACE(method);
            KSMmodel *model = nullptr;
            load_qp_model(env, line, &model);
            ASSERT_NE(model, nullptr);
            WorkCounter counter{};
            ASSERT_EQ(simplex_resolve(model, method, &counter), 0);
            ASSERT_EQ(read_answer(model, 2, 1).status, KSM_OPTIMAL);
            ASSERT_EQ(KSMsetdblattrelement(model, "LB", 1, c.lb), 0);
            ASSERT_EQ(KSMsetdblattrelement(model, "UB", 1, c.ub), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
            ASSERT_EQ(simplex_resolve(model, method, &counter), 0);
            const Answer a = read_answer(model, 2, 1);
            const Answer ref = fresh_barrier_answer(env, line, {-INF, c.lb}, {INF, c.ub});
            ASSERT_EQ(ref.status, KSM_OPTIMAL);
            ASSERT_EQ(a.status, KSM_OPTIMAL);
            EXPECT_NEAR(a.obj, ref.obj, 1e-6 * (1.0 + std::fabs(ref.obj)));
            expect_close(a.x, ref.x, 1e-5, "X");
            EXPECT_GE(a.x[1], c.lb - 1e-9);
            EXPECT_LE(a.x[1], c.ub + 1e-9);
            KSMfreemodel(model);
        }
    }
}

}  // namespace

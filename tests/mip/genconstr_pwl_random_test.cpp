// Small random models with indicator and PWL constraints (jumps and
// extended outer pieces included) mixed with linear rows and integers,
// solved under Presolve 0, 1 and 2 with one and eight threads, against
// the optimum of an enumeration; every answer is checked in the original
// model, its general constraints included.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "model/genconstr_violation.h"
#include "test_env.h"

namespace {

constexpr int NX = 6;  // integers in [0, 2]
constexpr int NZ = 2;  // indicator binaries
constexpr int NY = 2;  // PWL results
// Columns are ordered x, then z from NX, then y from NX + NZ. The generator, the enumeration and
// the model built by the test all index by this order, so it must change in all of them together.
constexpr int NCOLS = NX + NZ + NY;

// px never decreases; two equal neighbours mark a jump, with one value of py for each side.
struct Pwl {
    int x;  // argument column
    std::vector<double> px, py;
    // The values of f at the integer v (two at a jump).
    std::vector<double> at(double v) const {
        const size_t n = px.size();
        std::vector<double> out;
        // Jumps are looked up first, because the vertical piece between the equal points has no
        // slope to interpolate with.
        for (size_t k = 0; k + 1 < n; k++)
            if (px[k] == v && px[k + 1] == v) return {py[k], py[k + 1]};
        // The search starts at the first piece and stops at the last, so a v outside the points
        // lands on an outer piece and extends it. With px = {0.5, 1, 1, 1.5}, v = 0 stays at k = 0
        // and gives 2 py[0] - py[1], while v = 2 ends at k = 2 and gives 2 py[3] - py[2].
        size_t k = 0;
        while (k + 2 < n && px[k + 1] < v) k++;
        // Steps off a vertical piece before the division below. This needs another piece after it,
        // so a jump must not sit at the last points; the generator puts jumps only in the middle.
        if (px[k + 1] == px[k]) k++;
        const double s = (py[k + 1] - py[k]) / (px[k + 1] - px[k]);
        return {py[k] + s * (v - px[k])};
    }
};

// The row over ind and coef binds only while column z equals val; otherwise it may be violated
// freely.
struct Indicator {
    int z, val;
    std::vector<int> ind;
    std::vector<double> coef;
    char sense;
    double rhs;
};

struct Row {
    std::vector<double> coef;  // over all columns
    double rhs;                // coef . v <= rhs
};

struct Instance {
    std::vector<double> obj;
    std::vector<Pwl> pwl;
    std::vector<Indicator> ind;
    std::vector<Row> rows;
};

// The instance depends on the order of the draws, so adding or moving a pick changes the models of
// all seeds.
Instance generate(unsigned seed) {
    std::mt19937 rng(seed);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Instance in;
    for (int j = 0; j < NCOLS; j++) in.obj.push_back(pick(-4, 4));
    for (int i = 0; i < NY; i++) {
        Pwl p;
        p.x = pick(0, NX - 1);
        // Points inside [0.5, 1.5] so that 0 and 2 lie on extended pieces;
        // every other function jumps at 1.
        if (pick(0, 1) == 0)
            p.px = {0.5, 1, 1.5};
        else
            p.px = {0.5, 1, 1, 1.5};
        for (size_t k = 0; k < p.px.size(); k++) p.py.push_back(pick(-3, 3));
        // Equal draws would make no jump, so the right value is raised: -1, -1 becomes -1, 1.
        if (p.px.size() == 4 && p.py[1] == p.py[2]) p.py[2] += 2;
        in.pwl.push_back(p);
    }
    for (int i = 0; i < NZ; i++) {
        Indicator d;
        d.z = NX + i;
        d.val = pick(0, 1);
        for (int j = 0; j < NX; j++)
            if (pick(0, 2) == 0) {
                d.ind.push_back(j);
                d.coef.push_back(pick(1, 3) * (pick(0, 1) ? 1 : -1));
            }
        // Keeps the indicator row from being empty by using x column i with coefficient 1.
        if (d.ind.empty()) {
            d.ind.push_back(i);
            d.coef.push_back(1);
        }
        const char senses[3] = {'<', '>', '='};
        d.sense = senses[pick(0, 2)];
        d.rhs = pick(-1, 3);
        in.ind.push_back(d);
    }
    // Rows that a random point satisfies.
    for (int r = 0; r < 3; r++) {
        Row row;
        double at = 0.0;
        for (int j = 0; j < NCOLS; j++) {
            row.coef.push_back(pick(0, 1) ? pick(-2, 2) : 0);
            // The point is drawn afresh for each row and counts y as 0, so the three rows
            // together, with the indicators, may still have no common solution.
            at += row.coef[j] * (j < NX ? pick(0, 2) : j < NX + NZ ? pick(0, 1) : 0);
        }
        row.rhs = at + pick(0, 4);
        in.rows.push_back(row);
    }
    return in;
}

bool indicator_holds(const Indicator &d, const std::vector<double> &v) {
    if (std::lround(v[d.z]) != d.val) return true;
    double a = 0.0;
    for (size_t k = 0; k < d.ind.size(); k++) a += d.coef[k] * v[d.ind[k]];
    if (d.sense == '<') return a <= d.rhs + 1e-9;
    if (d.sense == '>') return a >= d.rhs - 1e-9;
    return std::fabs(a - d.rhs) <= 1e-9;
}

// The optimum by enumeration; NaN when nothing is feasible.
double enumerate(const Instance &in) {
    double best = NAN;
    std::vector<double> v(NCOLS, 0.0);
    const int combos = int(std::pow(3, NX)) << NZ;
    for (int c = 0; c < combos; c++) {
        // Reads c as six base-3 digits for x, then two bits for z. c = 5 gives x0 = 2 and x1 = 1;
        // c = 729 gives all x = 0 and z0 = 1.
        int rest = c;
        for (int j = 0; j < NX; j++) v[j] = rest % 3, rest /= 3;
        for (int i = 0; i < NZ; i++) v[NX + i] = rest % 2, rest /= 2;
        bool ok = true;
        // Indicator rows hold x columns only, so they can be tested before y is chosen.
        for (const Indicator &d : in.ind) ok = ok && indicator_holds(d, v);
        if (!ok) continue;
        // At a jump either value is allowed, so up to four pairs of y are tried for one choice of
        // x and z.
        const std::vector<double> y0 = in.pwl[0].at(v[in.pwl[0].x]);
        const std::vector<double> y1 = in.pwl[1].at(v[in.pwl[1].x]);
        for (double a : y0) {
            for (double b : y1) {
                v[NX + NZ] = a;
                v[NX + NZ + 1] = b;
                bool rows_ok = true;
                for (const Row &r : in.rows) {
                    double s = 0.0;
                    for (int j = 0; j < NCOLS; j++) s += r.coef[j] * v[j];
                    rows_ok = rows_ok && s <= r.rhs + 1e-9;
                }
                if (!rows_ok) continue;
                double obj = 0.0;
                for (int j = 0; j < NCOLS; j++) obj += in.obj[j] * v[j];
                // The NaN test is needed because obj < NaN is false, and the first feasible point
                // would never be taken.
                if (std::isnan(best) || obj < best) best = obj;
            }
        }
    }
    return best;
}

class GenconstrPwlRandomTest : public QuietEnvTest {};

TEST_F(GenconstrPwlRandomTest, IndicatorAndPwlModelsMatchEnumeration) {
    for (unsigned seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Instance in = generate(seed);
        std::vector<double> lb(NCOLS, 0.0), ub(NCOLS, 2.0);
        std::vector<char> vtype(NCOLS, 'I');
        for (int i = 0; i < NZ; i++) ub[NX + i] = 1, vtype[NX + i] = 'B';
        // The y bounds must stay slack, since the enumeration ignores them. Generated values lie
        // within [-11, 9]: py[2] can reach 5 after the raise, and 2 * (-3) - 5 = -11.
        for (int i = 0; i < NY; i++) lb[NX + NZ + i] = -100, ub[NX + NZ + i] = 100,
                                     vtype[NX + NZ + i] = 'C';
        // The model pointer is reused for each seed; clearing it avoids keeping a freed pointer if
        // creation fails.
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, "rand", NCOLS, const_cast<double *>(in.obj.data()),
                              lb.data(), ub.data(), vtype.data(), nullptr),
                  0);
        for (const Row &r : in.rows) {
            std::vector<int> ind;
            std::vector<double> val;
            for (int j = 0; j < NCOLS; j++)
                if (r.coef[j] != 0) ind.push_back(j), val.push_back(r.coef[j]);
            ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), '<', r.rhs,
                                   nullptr),
                      0);
        }
        for (int i = 0; i < NY; i++) {
            const Pwl &p = in.pwl[i];
            ASSERT_EQ(KSMaddgenconstrPWL(model, nullptr, p.x, NX + NZ + i, int(p.px.size()),
                                         p.px.data(), p.py.data()),
                      0);
        }
        for (const Indicator &d : in.ind) {
            ASSERT_EQ(KSMaddgenconstrIndicator(model, nullptr, d.z, d.val, int(d.ind.size()),
                                               d.ind.data(), d.coef.data(), d.sense, d.rhs),
                      0);
        }
        const double optimum = enumerate(in);
        KSMenv *menv = KSMgetenv(model);
        for (const int presolve : {0, 1, 2}) {
            for (const int threads : {1, 8}) {
                SCOPED_TRACE(testing::Message() << "Presolve " << presolve << " Threads "
                                                << threads);
                ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
                ASSERT_EQ(KSMsetintparam(menv, "Threads", threads), 0);
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
                // Every column has finite bounds, so the model cannot be unbounded and the
                // combined status can only mean infeasible. There is no solution to read then,
                // hence the skip.
                if (std::isnan(optimum)) {
                    const int s = status();
                    EXPECT_TRUE(s == KSM_INFEASIBLE || s == KSM_INF_OR_UNBD) << s;
                    continue;
                }
                ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, optimum));
                std::vector<double> x(NCOLS);
                ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, NCOLS, x.data()), 0);
                // A matching objective alone would not show that y lies on the graph of f or that
                // the indicators hold.
                double worst = 0.0;
                int at = -1;
                ASSERT_EQ(genconstr_max_violation(model, x.data(), &worst, &at), 0);
                EXPECT_LE(worst, 1e-6) << "general constraint " << at;
            }
        }
    }
}

}  // namespace

// Tableau rows, the Gomory coefficient functions and the Gomory cut
// separator.
//
// Tableau rows are checked against B^-1 [A I] computed here by dense
// elimination from the basis header of a solved LP; the separator's cuts
// are checked at the LP point (violated) and at every integer point of
// small models (never violated), found by enumeration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cuts/gomory_cuts.h"
#include "cuts/separator_rows.h"
#include "mip/cutpool/tableau_rows.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "relaxation_fixture.h"
#include "root_fixture.h"
#include "runtime/work.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_work.h"

namespace {

// ---- Coefficient functions -------------------------------------------------

TEST(GomoryFunctions, TableOfFractionalValues) {
    struct Case {
        double v, f0, gmi, stepped;
    };
    const Case cases[] = {
        {0.35, 0.3, 0.65 / 0.7, 1.0 / 3.0},   // stepped: p = q = 0, join term negative
        {0.5, 0.3, 0.5 / 0.7, 0.25 / 0.3},    // p = 0, q = 1: g = (0.5 - 1/4) / 0.3
        {0.6, 0.3, 0.4 / 0.7, 1.0 / 3.0},     // p = q = 1
        {0.3, 0.3, 1.0, 1.0},                 // f = f0: the second GMI branch gives 1
        {2.0, 0.4, 0.0, 0.0},                 // integral v
        {-1.75, 0.5, 0.5, 0.5},               // f = 0.25 below f0 in both
        {1.2, 0.5, 0.4, 0.4},
        {0.9, 0.25, 0.1 / 0.75, -1.0},        // stepped checked by its shape below
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " " << c.f0);
        EXPECT_NEAR(gomory_gmi_coef(c.v, c.f0), c.gmi, 1e-12);
        EXPECT_EQ(gomory_coef_functions[0](c.v, c.f0), gomory_gmi_coef(c.v, c.f0));
        if (c.stepped >= 0.0) {
            EXPECT_NEAR(gomory_stepped_coef(c.v, c.f0), c.stepped, 1e-9);
        }
        EXPECT_EQ(gomory_coef_functions[1](c.v, c.f0), gomory_stepped_coef(c.v, c.f0));
        // The extended members give the same values up to rounding.
        EXPECT_NEAR(static_cast<double>(gomory_gmi_coef_ext(c.v, c.f0)),
                    gomory_gmi_coef(c.v, c.f0), 1e-12);
        EXPECT_NEAR(static_cast<double>(gomory_stepped_coef_ext(c.v, c.f0)),
                    gomory_stepped_coef(c.v, c.f0), 1e-9);
        EXPECT_EQ(gomory_coef_functions_ext[1](c.v, c.f0), gomory_stepped_coef_ext(c.v, c.f0));
    }
    // Just below an integer the fractional part reads as 0 or slightly
    // negative: f / f0.
    const double below = 2.0 - 1e-17;
    EXPECT_NEAR(gomory_stepped_coef(below, 0.3), 0.0, 1e-12);
}

// The stepped function equals f / f0 up to f0, is periodic, continuous
// and lies within [0, 1] on (f0, 1); there it follows lines of slope
// 1 / f0 inside each of the k groups.
TEST(GomoryFunctions, SteppedShape) {
    for (double f0 : {0.1, 0.23, 0.3, 0.45, 0.5, 0.7, 0.9}) {
        SCOPED_TRACE(f0);
        double last = gomory_stepped_coef(0.0, f0);
        for (int t = 1; t <= 4000; t++) {
            const double f = t / 4000.0;
            const double v = gomory_stepped_coef(f, f0);
            EXPECT_NEAR(v, gomory_stepped_coef(f + 3.0, f0), 1e-7);
            if (f <= f0) {
                EXPECT_NEAR(v, f / f0, 1e-12);
            }
            if (f > f0 && f < 1.0) {
                EXPECT_GE(v, -1e-9);
                EXPECT_LE(v, 1.0 + 1e-9);
            }
            // Steepest piece: slope 10000 / f0 at most.
            EXPECT_LE(std::fabs(v - last), 10000.0 / f0 / 4000.0 + 1e-9) << f;
            last = v;
        }
    }
}

// ---- Tableau rows on hand-made rows ----------------------------------------

// Rows over n = 3 columns and m = 2 slacks:
//   r0: x0 + 2 x1 + s0 = b0   r1: x1 - x2 + s1 = b1
struct HandRows {
    int32_t n = 3, m = 2;
    std::vector<int64_t> beg = {0, 3};
    std::vector<int32_t> len = {3, 3};
    std::vector<int32_t> ind = {0, 1, 3, 1, 2, 4};
    std::vector<double> val = {1, 2, 1, 1, -1, 1};
};

// The row in the build Real (double, or long double for the extended
// member), returned as doubles.
template <typename Real = double>
std::vector<double> run_row(const HandRows &h, int dense, std::vector<int> bi,
                            std::vector<double> bv, const int32_t *subst,
                            const int32_t *partner, const double *factor, double *lo,
                            double *hi, std::vector<int32_t> *marks_out = nullptr) {
    const int32_t nm = h.n + h.m;
    std::vector<Real> acc(nm, Real(7));  // written before read
    std::vector<int32_t> marks(nm, 0);
    std::vector<int32_t> oi(nm, -1);
    std::vector<Real> ov(nm, Real(0));
    KSMsvec y{static_cast<int>(bi.size()), bi.data(), bv.data()};
    if (bi.empty() && !bv.empty()) y.count = -1;
    TableauRowT<Real> out{0, oi.data(), ov.data()};
    const TableauRowCallT<Real> call{.tol = 1e-9,
                              .dense = dense,
                              .rows = {h.m, h.n, h.beg.data(), h.len.data(), h.ind.data(),
                                       h.val.data()},
                              .acc = acc.data(),
                              .marks = marks.data(),
                              .subst = subst,
                              .subst_on = subst != nullptr ? 1 : 0,
                              .vub_partner = partner,
                              .vub_factor = factor,
                              .min_mult = lo,
                              .max_mult = hi};
    gomory_tableau_row<Real>(&call, &y, &out, nullptr);
    if (marks_out != nullptr) *marks_out = marks;
    std::vector<double> full(nm, 0.0);
    if (out.count < 0) return std::vector<double>(ov.begin(), ov.end());
    for (int32_t p = 0; p < out.count; p++) {
        EXPECT_GT(std::fabs(static_cast<double>(ov[p])), 1e-9);
        full[oi[p]] = static_cast<double>(ov[p]);
    }
    return full;
}

TEST(GomoryTableauRow, HandRowsInBothForms) {
    const HandRows h;
    struct Case {
        const char *name;
        std::vector<int> bi;
        std::vector<double> bv;  // with bi empty: a dense y of m values
        std::vector<int32_t> subst;
        std::vector<int32_t> partner;
        std::vector<double> factor;
        std::vector<double> expect;
        double lo, hi;
    };
    const std::vector<Case> cases = {
        {"one row", {0}, {0.5}, {}, {}, {}, {0.5, 1, 0, 0.5, 0}, 0.5, 0.5},
        {"two rows", {0, 1}, {1, 1}, {}, {}, {}, {1, 3, -1, 1, 1}, 1, 1},
        {"dense y", {}, {1, 3}, {}, {}, {}, {1, 5, -3, 1, 3}, 1, 3},
        // x1 cancels and is not returned in the sparse form.
        {"cancel", {0, 1}, {1, -2}, {}, {}, {}, {1, 0, 2, 1, -2}, 1, 2},
        // x0 eliminated through r0 (coefficient +1 there): - 1 x r0.
        {"eliminate", {0}, {1}, {0, -1, -1}, {}, {}, {0, 0, 0, 0, 0}, 1, 1},
        // x2 through r1 (coefficient -1 there): + f x r1 with f = -1.
        {"eliminate negative", {0, 1}, {1, 1}, {-1, -1, -4}, {}, {}, {1, 2, 0, 1, 0}, 1, 1},
        // An entry of value 0 has nothing to move to its partner.
        {"vub zero", {0}, {1}, {}, {-1, -1, 0, -1, -1}, {0, 0, 5, 0, 0}, {1, 2, 0, 1, 0}, 1, 1},
        // x1 with partner x0 (u = 4): x0 += 4 a1, a1 negated.
        {"vub", {0}, {1}, {}, {-1, 0, -1, -1, -1}, {0, 4, 0, 0, 0}, {9, -2, 0, 1, 0}, 1, 1},
        // The partner x0 is not in the row yet: appended.
        {"vub appended", {1}, {1}, {}, {-1, 0, -1, -1, -1}, {0, 4, 0, 0, 0}, {4, -1, -1, 0, 1},
         1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int form = 0; form < 4; form++) {
            // Dense and sparse, in the double and in the extended member.
            const int dense = form % 2 == 0 ? 1 : 0;
            const bool extended = form >= 2;
            SCOPED_TRACE(testing::Message() << "dense " << dense << " extended " << extended);
            if (dense == 0 && c.bi.empty()) continue;
            double lo = 0, hi = 0;
            std::vector<int32_t> marks;
            const int32_t *subst = c.subst.empty() ? nullptr : c.subst.data();
            const int32_t *partner = c.partner.empty() ? nullptr : c.partner.data();
            const double *factor = c.factor.empty() ? nullptr : c.factor.data();
            const std::vector<double> got =
                extended ? run_row<long double>(h, dense, c.bi, c.bv, subst, partner, factor,
                                                &lo, &hi, &marks)
                         : run_row(h, dense, c.bi, c.bv, subst, partner, factor, &lo, &hi,
                                   &marks);
            ASSERT_EQ(got.size(), c.expect.size());
            for (size_t k = 0; k < got.size(); k++) EXPECT_NEAR(got[k], c.expect[k], 1e-12) << k;
            EXPECT_DOUBLE_EQ(lo, c.lo);
            EXPECT_DOUBLE_EQ(hi, c.hi);
            for (int32_t mk : marks) EXPECT_EQ(mk, 0);
        }
    }
    // A dense y below the tolerance, and a listed y without entries: an
    // all-zero (or empty) result and no multiplier, in both members.
    for (int extended : {0, 1}) {
        for (int listed : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "extended " << extended << " listed " << listed);
            double lo = 0, hi = 1;
            const std::vector<double> bv =
                listed != 0 ? std::vector<double>{} : std::vector<double>{1e-10, -1e-10};
            const std::vector<double> zero =
                extended != 0
                    ? run_row<long double>(h, listed != 0 ? 0 : 1, {}, bv, nullptr, nullptr,
                                           nullptr, &lo, &hi)
                    : run_row(h, listed != 0 ? 0 : 1, {}, bv, nullptr, nullptr, nullptr, &lo,
                              &hi);
            for (double v : zero) EXPECT_EQ(v, 0.0);
            EXPECT_EQ(lo, 1e100);
            EXPECT_EQ(hi, 0.0);
        }
    }
}

// ---- Tableau rows of a solved LP against B^-1 [A I] ------------------------

// Inverts the m x m matrix b (row-major) in place by Gauss-Jordan with
// partial pivoting; false when singular.
bool invert(std::vector<double> &b, int m) {
    std::vector<double> inv(m * m, 0.0);
    for (int i = 0; i < m; i++) inv[i * m + i] = 1.0;
    for (int c = 0; c < m; c++) {
        int piv = c;
        for (int r = c + 1; r < m; r++)
            if (std::fabs(b[r * m + c]) > std::fabs(b[piv * m + c])) piv = r;
        if (std::fabs(b[piv * m + c]) < 1e-12) return false;
        for (int k = 0; k < m; k++) {
            std::swap(b[c * m + k], b[piv * m + k]);
            std::swap(inv[c * m + k], inv[piv * m + k]);
        }
        const double d = b[c * m + c];
        for (int k = 0; k < m; k++) {
            b[c * m + k] /= d;
            inv[c * m + k] /= d;
        }
        for (int r = 0; r < m; r++) {
            if (r == c) continue;
            const double f = b[r * m + c];
            if (f == 0.0) continue;
            for (int k = 0; k < m; k++) {
                b[r * m + k] -= f * b[c * m + k];
                inv[r * m + k] -= f * inv[c * m + k];
            }
        }
    }
    b = inv;
    return true;
}

class GomoryTableauLp : public QuietEnvTest {};

TEST_F(GomoryTableauLp, RowsEqualBinvTimesAAndSlacks) {
    struct Case {
        std::vector<double> obj, lb, ub;
        std::vector<std::vector<double>> a;
        std::string senses;
        std::vector<double> rhs;
    };
    const std::vector<Case> cases = {
        {{-1, -1, -2}, {0, 0, 0}, {4, 4, 4}, {{1, 2, 1}, {3, 1, 2}}, "<<", {5, 7}},
        {{1, 2, -1}, {0, 0, 0}, {10, 10, 3}, {{1, 1, 1}, {1, -1, 2}, {2, 1, 0}}, "><<",
         {2, 4, 9}},
        {{-3, -1, -2, 1}, {0, 0, 0, 0}, {5, 5, 5, 5}, {{2, 1, 1, 0}, {1, 3, 0, 1}, {1, 1, 1, 1}},
         "<>=", {6, 2, 5}},
    };
    for (size_t ci = 0; ci < cases.size(); ci++) {
        SCOPED_TRACE(ci);
        const Case &c = cases[ci];
        const int n = static_cast<int>(c.obj.size());
        const int m = static_cast<int>(c.a.size());
        KSMmodel *lp = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &lp, "lp", n, const_cast<double *>(c.obj.data()),
                              const_cast<double *>(c.lb.data()), const_cast<double *>(c.ub.data()),
                              nullptr, nullptr),
                  0);
        for (int i = 0; i < m; i++) {
            std::vector<int> ind;
            std::vector<double> val;
            for (int j = 0; j < n; j++)
                if (c.a[i][j] != 0) {
                    ind.push_back(j);
                    val.push_back(c.a[i][j]);
                }
            ASSERT_EQ(KSMaddconstr(lp, int(ind.size()), ind.data(), val.data(), c.senses[i],
                                   c.rhs[i], nullptr),
                      0);
        }
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lp), "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lp), "Method", 0), 0);
        ASSERT_EQ(KSMoptimize(lp), 0);
        int st = 0;
        ASSERT_EQ(KSMgetintattr(lp, "Status", &st), 0);
        ASSERT_EQ(st, KSM_OPTIMAL);
        std::vector<int> head(m);
        ASSERT_EQ(KSMgetBasisHead(lp, head.data()), 0);
        // B from [A I] by the header, inverted here.
        std::vector<double> b(m * m, 0.0);
        for (int p = 0; p < m; p++)
            for (int i = 0; i < m; i++)
                b[i * m + p] = head[p] < n ? c.a[i][head[p]] : (head[p] - n == i ? 1.0 : 0.0);
        ASSERT_TRUE(invert(b, m));
        // The row copy with slack entries on the inequality rows.
        std::vector<int64_t> beg;
        std::vector<int32_t> len, ind;
        std::vector<double> val;
        for (int i = 0; i < m; i++) {
            beg.push_back(static_cast<int64_t>(ind.size()));
            for (int j = 0; j < n; j++)
                if (c.a[i][j] != 0) {
                    ind.push_back(j);
                    val.push_back(c.a[i][j]);
                }
            if (c.senses[i] != '=') {
                ind.push_back(n + i);
                val.push_back(1.0);
            }
            len.push_back(static_cast<int32_t>(ind.size() - beg.back()));
        }
        for (int p = 0; p < m; p++) {
            SCOPED_TRACE(p);
            std::vector<int> yi(m);
            std::vector<double> yv(m);
            KSMsvec y{0, yi.data(), yv.data()};
            ASSERT_EQ(binv_row_i_dispatch(lp, p, &y, nullptr), 0);
            for (int e = 0; e < y.count; e++)
                EXPECT_NEAR(yv[e], b[p * m + yi[e]], 1e-9);
            for (int dense : {1, 0}) {
                const int nm = n + m;
                std::vector<double> acc(nm), tv(nm);
                std::vector<int32_t> marks(nm, 0), ti(nm);
                TableauRow out{0, ti.data(), tv.data()};
                const TableauRowCall call{
                    .tol = 1e-12,
                    .dense = dense,
                    .rows = {m, n, beg.data(), len.data(), ind.data(), val.data()},
                    .acc = acc.data(),
                    .marks = marks.data()};
                gomory_tableau_row(&call, &y, &out, nullptr);
                std::vector<double> got(nm, 0.0);
                if (out.count < 0)
                    got = tv;
                else
                    for (int e = 0; e < out.count; e++) got[ti[e]] = tv[e];
                for (int k = 0; k < nm; k++) {
                    if (k >= n && c.senses[k - n] == '=') continue;  // no slack entry
                    double want = 0.0;
                    for (int i = 0; i < m; i++)
                        want += b[p * m + i] * (k < n ? c.a[i][k] : (k - n == i ? 1.0 : 0.0));
                    EXPECT_NEAR(got[k], want, 1e-9) << "dense " << dense << " k " << k;
                }
                // The basic variable of the position has 1 in its own row.
                if (head[p] < n || c.senses[head[p] - n] != '=') {
                    EXPECT_NEAR(got[head[p]], 1.0, 1e-9);
                }
                for (int32_t mk : marks) EXPECT_EQ(mk, 0);
            }
        }
        KSMfreemodel(lp);
    }
}

// ---- The separator ----------------------------------------------------------

struct SmallMip {
    int sense;  // 1 minimize, -1 maximize
    std::vector<double> obj, lb, ub;
    std::string types;
    std::vector<std::vector<double>> rows;
    std::string senses;
    std::vector<double> rhs;
};

struct HeldCut {
    std::vector<int32_t> ind;
    std::vector<double> val;
    double rhs;
    int32_t type;
    int32_t rank;
    double valid_node;
};

class GomorySeparator : public RelaxationTest {
  protected:
    void SetUp() override {
        RelaxationTest::SetUp();
        work_counter_init(&work, 1);
    }
    void load_mip(const SmallMip &p) {
        if (model != nullptr) unload();
        mip = p;
        load(p.sense, p.obj, p.lb, p.ub, p.types, p.rows, p.senses, p.rhs);
        ASSERT_NO_FATAL_FAILURE(create_relaxation());
    }
    // Solves the node's relaxation.
    void solve(TestNode &node) {
        MipNode *handle = &node.node;
        const NodeLpSolve node_lp{.node_ref = &handle, .relaxation = relaxation};
        ASSERT_EQ(mip_solve_relaxation(&node_lp, &work), 0);
        ASSERT_NE(node.record.lp_data, nullptr);
    }
    // The LP point of the node: columns then slacks.
    std::vector<double> point(TestNode &node) {
        const NodeLpData *lp = node.record.lp_data;
        const int n = model->data->num_vars;
        const int m = model->data->num_constrs;
        std::vector<double> x(lp->x, lp->x + n);
        x.insert(x.end(), lp->slack, lp->slack + m);
        return x;
    }
    std::vector<int32_t> fractional(const std::vector<double> &x) {
        std::vector<int32_t> c;
        for (int j = 0; j < model->data->num_vars; j++) {
            const double f = x[j] - std::floor(x[j]);
            if (mip.types[j] != 'C' && f > 1e-6 && f < 1 - 1e-6) c.push_back(j);
        }
        return c;
    }
    std::vector<HeldCut> held(TestNode &node) {
        std::vector<HeldCut> out;
        const NodeDeferredBuffer *b = node.record.deferred;
        if (b == nullptr) return out;
        for (int32_t p = 0; p < b->cuts.list.count; p++) {
            const PoolCut *c = b->cuts.list.cuts[p];
            HeldCut h;
            h.ind.assign(c->ind.data(), c->ind.data() + c->len);
            h.val.assign(c->val.data(), c->val.data() + c->len);
            for (double &v : h.val) v *= c->scale;
            h.rhs = c->rhs * c->scale;
            EXPECT_EQ(c->sense, '<');
            h.type = c->type;
            h.rank = c->rank;
            h.valid_node = c->valid_node;
            out.push_back(h);
        }
        return out;
    }
    // Every integer point of the box [lo, hi] satisfying the model's rows.
    std::vector<std::vector<double>> integer_points(const std::vector<double> &lo,
                                                    const std::vector<double> &hi) {
        const int n = static_cast<int>(lo.size());
        std::vector<std::vector<double>> pts;
        std::vector<double> y(lo);
        for (;;) {
            bool ok = true;
            for (size_t i = 0; i < mip.rows.size() && ok; i++) {
                double a = 0;
                for (int j = 0; j < n; j++) a += mip.rows[i][j] * y[j];
                const char s = mip.senses[i];
                if (s == '<') ok = a <= mip.rhs[i] + 1e-9;
                else if (s == '>') ok = a >= mip.rhs[i] - 1e-9;
                else ok = std::fabs(a - mip.rhs[i]) <= 1e-9;
            }
            if (ok) pts.push_back(y);
            int j = 0;
            while (j < n && y[j] >= hi[j]) {
                y[j] = lo[j];
                j++;
            }
            if (j == n) break;
            y[j] += 1;
        }
        return pts;
    }
    static double activity(const HeldCut &c, const std::vector<double> &y) {
        double a = 0;
        for (size_t e = 0; e < c.ind.size(); e++) a += c.val[e] * y[c.ind[e]];
        return a;
    }
    SmallMip mip;
    WorkCounter work{};
};

// max y with -x + y <= 1, 3x + 2y <= 12, 2x + 3y <= 12, x, y >= 0
// integer (and an integer column z in [0, 1] on no row): the LP optimum is
// (1.8, 2.8); the Gomory cuts of the rows of x and y are violated there and
// every integer point keeps to them.  The best integer value is 2.
TEST_F(GomorySeparator, TextbookModelCutsOffTheVertex) {
    ASSERT_NO_FATAL_FAILURE(load_mip({-1, {0, 1, 0}, {0, 0, 0}, {10, 10, 1}, "III",
                                      {{-1, 1, 0}, {3, 2, 0}, {2, 3, 0}}, "<<<", {1, 12, 12}}));
    TestNode root(search, model, 0);
    ASSERT_NO_FATAL_FAILURE(solve(root));
    std::vector<double> x = point(root);
    ASSERT_NEAR(x[0], 1.8, 1e-9);
    ASSERT_NEAR(x[1], 2.8, 1e-9);
    const std::vector<int32_t> cands = {1, 0};
    int32_t cuts = 0;
    int32_t tried_count = -1;
    std::vector<int32_t> tried(cands.size(), -1);
    const GomoryCandidates ask{.count = 2,
                               .columns = cands.data(),
                               .rank_limit = 5,
                               .dual_fixing = 1,
                               .tried = tried.data(),
                               .tried_count = &tried_count};
    ASSERT_EQ(separate_gomory_cuts(&root.node, relaxation, x.data(), &ask, &cuts, &work), 0);
    const std::vector<HeldCut> got = held(root);
    ASSERT_GE(cuts, 1);
    ASSERT_EQ(static_cast<int32_t>(got.size()), cuts);
    // Every candidate of model rows only that gave a cut left the list.
    EXPECT_EQ(tried_count, 0);
    const auto pts = integer_points({0, 0, 0}, {10, 10, 1});
    ASSERT_FALSE(pts.empty());
    for (const HeldCut &c : got) {
        EXPECT_EQ(c.type, CUT_GOMORY);
        EXPECT_EQ(c.rank, 1);
        EXPECT_LT(c.valid_node, 0.0);  // at the root: global
        EXPECT_GT(activity(c, x), c.rhs + 1e-6);
        for (const auto &y : pts) EXPECT_LE(activity(c, y), c.rhs + 1e-9);
        for (int32_t k : c.ind) EXPECT_LT(k, 3);
    }
    // The LP with every cut added is still bounded by the integer optimum
    // and below the LP optimum: a fresh solve through the interface.
    KSMmodel *cut_lp = KSMcopymodel(model);
    ASSERT_NE(cut_lp, nullptr);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(cut_lp), "Presolve", 0), 0);
    std::vector<char> cont(3, 'C');
    ASSERT_EQ(KSMsetcharattrarray(cut_lp, "VType", 0, 3, cont.data()), 0);
    for (const HeldCut &c : got) {
        std::vector<int> ind(c.ind.begin(), c.ind.end());
        ASSERT_EQ(KSMaddconstr(cut_lp, int(ind.size()), ind.data(),
                               const_cast<double *>(c.val.data()), '<', c.rhs, nullptr),
                  0);
    }
    ASSERT_EQ(KSMoptimize(cut_lp), 0);
    double v = 0;
    ASSERT_EQ(KSMgetdblattr(cut_lp, "ObjVal", &v), 0);
    EXPECT_LT(v, 2.8 - 1e-6);
    EXPECT_GE(v, 2.0 - 1e-9);
    KSMfreemodel(cut_lp);
}

// The extended member on the same models: a root relaxation solved in the
// extended build (Quad 1) reaches it through the selector, and its cuts
// are the double member's up to rounding, with the same ranks.
TEST_F(GomorySeparator, TheExtendedMemberMakesTheDoubleMembersCuts) {
    int compared = 0;
    for (unsigned seed = 0; seed <= 6; seed++) {
        SCOPED_TRACE(seed);
        SmallMip p{-1, {0, 1, 0}, {0, 0, 0}, {10, 10, 1}, "III",
                   {{-1, 1, 0}, {3, 2, 0}, {2, 3, 0}}, "<<<", {1, 12, 12}};
        if (seed > 0) {
            // General integers and binaries over three '<' rows.
            std::mt19937 gen(seed);
            std::uniform_int_distribution<int> coef(-3, 6);
            const int n = 6;
            p = SmallMip{1, {}, {}, {}, "", {}, "", {}};
            for (int j = 0; j < n; j++) {
                p.obj.push_back(-1.0 - double(gen() % 7));
                p.lb.push_back(0);
                p.ub.push_back(j % 2 == 0 ? 1 : 3);
                p.types.push_back(j % 2 == 0 ? 'B' : 'I');
            }
            for (int i = 0; i < 3; i++) {
                std::vector<double> r(n);
                double sum = 0;
                for (int j = 0; j < n; j++) {
                    r[j] = coef(gen);
                    if (r[j] > 0) sum += r[j] * p.ub[j];
                }
                p.rows.push_back(r);
                p.senses.push_back('<');
                p.rhs.push_back(std::floor(sum / 2.0) + 0.5 * (i % 2));
            }
        }
        std::vector<HeldCut> by_build[2];
        for (int quad : {0, 1}) {
            SCOPED_TRACE(quad);
            ASSERT_NO_FATAL_FAILURE(load_mip(p));
            ASSERT_EQ(KSMsetintparam(KSMgetenv(relaxation->lp_model), "Quad", quad), 0);
            TestNode root(search, model, 0);
            ASSERT_NO_FATAL_FAILURE(solve(root));
            ASSERT_NE(relaxation->lp_model->simplex, nullptr);
            ASSERT_EQ(relaxation->lp_model->simplex->extended, quad);
            std::vector<double> x = point(root);
            const std::vector<int32_t> cands = fractional(x);
            int32_t cuts = 0;
            const GomoryCandidates ask{.count = int32_t(cands.size()),
                                       .columns = cands.data(),
                                       .rank_limit = 5,
                                       .dual_fixing = 0};
            ASSERT_EQ(separate_gomory_cuts_dispatch(&root.node, relaxation, x.data(), &ask, &cuts,
                                                    &work),
                      0);
            by_build[quad] = held(root);
            EXPECT_EQ(static_cast<int32_t>(by_build[quad].size()), cuts);
            for (const HeldCut &c : by_build[quad])
                for (const auto &y : integer_points(p.lb, p.ub))
                    EXPECT_LE(activity(c, y), c.rhs + 1e-7);
        }
        ASSERT_EQ(by_build[0].size(), by_build[1].size());
        for (size_t k = 0; k < by_build[0].size(); k++) {
            const HeldCut &d = by_build[0][k], &e = by_build[1][k];
            EXPECT_EQ(d.ind, e.ind);
            EXPECT_EQ(d.rank, e.rank);
            EXPECT_NEAR(d.rhs, e.rhs, 1e-9 * (1.0 + std::fabs(d.rhs)));
            for (size_t t = 0; t < d.val.size() && t < e.val.size(); t++)
                EXPECT_NEAR(d.val[t], e.val[t], 1e-9 * (1.0 + std::fabs(d.val[t])));
            compared++;
        }
    }
    EXPECT_GT(compared, 0);
}

// Random small models of general integers and binaries (some with an
// equality row): at the root every cut is global and holds at every
// integer point of the model; at a node with a column's bound moved every
// cut that relies on it is local, and a global cut still holds at every
// integer point of the whole box; the root once more as for a model
// without objective (candidates ordered by estimates) gives valid cuts
// too.
TEST_F(GomorySeparator, NoIntegerPointIsCutOffOnRandomModels) {
    int total_cuts = 0;
    int local_cuts = 0;
    for (unsigned seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 gen(seed);
        std::uniform_int_distribution<int> coef(-3, 6);
        const int n = 6 + static_cast<int>(seed % 3);
        const int m = 3 + static_cast<int>(seed % 2);
        SmallMip p;
        p.sense = 1;
        std::string types;
        for (int j = 0; j < n; j++) {
            const bool binary = (j + seed) % 2 == 0;
            p.obj.push_back(-1.0 - (gen() % 7));
            p.lb.push_back(0);
            p.ub.push_back(binary ? 1 : 3);
            types.push_back(binary ? 'B' : 'I');
        }
        p.types = types;
        for (int i = 0; i < m; i++) {
            std::vector<double> r(n);
            double sum = 0;
            for (int j = 0; j < n; j++) {
                r[j] = coef(gen);
                if (r[j] > 0) sum += r[j] * p.ub[j];
            }
            p.rows.push_back(r);
            if (seed % 3 == 0 && i == m - 1) {
                // An equality row through a random integer point of the box.
                double at = 0;
                for (int j = 0; j < n; j++) at += r[j] * double(gen() % int(p.ub[j] + 1));
                p.senses.push_back('=');
                p.rhs.push_back(at);
            } else {
                p.senses.push_back('<');
                p.rhs.push_back(std::floor(sum / 2.0) + 0.5 * (i % 2));
            }
        }
        ASSERT_NO_FATAL_FAILURE(load_mip(p));
        const auto all = integer_points(p.lb, p.ub);
        for (int at_node = 0; at_node < 3; at_node++) {
            SCOPED_TRACE(at_node);
            // Pass 2: the root again as for a model without objective: the
            // candidates are ordered by their estimates, no penalty pass.
            search->objective.objective_step = at_node == 2 ? -1e100 : 0.0;
            TestNode root(search, model, 0);
            TestNode node(search, model, 7);
            TestNode *use = &root;
            std::vector<double> lo = p.lb, hi = p.ub;
            if (at_node == 1) {
                // Fix the first general integer column at 1 at a depth-1 node.
                int j = (seed % 2 == 0) ? 1 : 0;
                node.lower[j] = node.upper[j] = 1.0;
                lo[j] = hi[j] = 1.0;
                // The node LP's bounds, as loading the node makes them.
                ASSERT_EQ(KSMsetdblattrelement(relaxation->lp_model, "LB", j, 1.0), 0);
                ASSERT_EQ(KSMsetdblattrelement(relaxation->lp_model, "UB", j, 1.0), 0);
                ASSERT_EQ(KSMupdatemodel(relaxation->lp_model), 0);
                node.record.depth = 1;
                node.node.parent = &root.node;
                use = &node;
            }
            ASSERT_NO_FATAL_FAILURE(solve(*use));
            if (use->record.lp_data->status != KSM_OPTIMAL) continue;
            for (int j = 0; j < n; j++) {
                double l = 0, u = 0;
                ASSERT_EQ(KSMgetdblattrelement(relaxation->lp_model, "LB", j, &l), 0);
                ASSERT_EQ(KSMgetdblattrelement(relaxation->lp_model, "UB", j, &u), 0);
                EXPECT_EQ(l, lo[j]) << j;
                EXPECT_EQ(u, hi[j]) << j;
            }
            std::vector<double> x = point(*use);
            const std::vector<int32_t> cands = fractional(x);
            int32_t cuts = 0;
            const GomoryCandidates ask{.count = int32_t(cands.size()),
                                       .columns = cands.data(),
                                       .rank_limit = 10,
                                       .dual_fixing = 1};
            ASSERT_EQ(separate_gomory_cuts(&use->node, relaxation, x.data(), &ask, &cuts, &work),
                      0);
            const std::vector<HeldCut> got = held(*use);
            EXPECT_EQ(static_cast<int32_t>(got.size()), cuts);
            const auto sub = integer_points(lo, hi);
            for (const HeldCut &c : got) {
                total_cuts++;
                EXPECT_GT(activity(c, x), c.rhs);
                for (const auto &y : sub) EXPECT_LE(activity(c, y), c.rhs + 1e-7);
                if (c.valid_node < 0.0) {
                    for (const auto &y : all) EXPECT_LE(activity(c, y), c.rhs + 1e-7);
                } else {
                    local_cuts++;
                    EXPECT_EQ(c.valid_node, use->node.number);
                    EXPECT_EQ(at_node, 1);
                }
            }
            // Back to the model's bounds for the next pass.
            for (int j = 0; j < n; j++) {
                ASSERT_EQ(KSMsetdblattrelement(relaxation->lp_model, "LB", j, p.lb[j]), 0);
                ASSERT_EQ(KSMsetdblattrelement(relaxation->lp_model, "UB", j, p.ub[j]), 0);
            }
            ASSERT_EQ(KSMupdatemodel(relaxation->lp_model), 0);
        }
    }
    EXPECT_GT(total_cuts, 0);
    EXPECT_GT(local_cuts, 0);  // the search here has no domain: node bounds count as moved
}

// Rank limit 0 makes no cut and leaves every candidate taken up in the
// tried list, in order; a limit above the model rows' rank removes from
// the list the candidates whose rows are model rows only.  Equal calls
// make equal cuts.
TEST_F(GomorySeparator, RankLimitsTriedListAndRepeatability) {
    ASSERT_NO_FATAL_FAILURE(load_mip({-1, {0, 1, 0}, {0, 0, 0}, {10, 10, 1}, "III",
                                      {{-1, 1, 0}, {3, 2, 0}, {2, 3, 0}}, "<<<", {1, 12, 12}}));
    struct Case {
        int32_t limit;
        bool cuts;
        bool all_tried;
    };
    const Case cases[] = {{0, false, true}, {1, true, false}, {3, true, false}};
    std::vector<HeldCut> first;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        TestNode root(search, model, 0);
        ASSERT_NO_FATAL_FAILURE(solve(root));
        std::vector<double> x = point(root);
        const std::vector<int32_t> cands = {0, 1};
        int32_t cuts = 0;
        int32_t tried_count = -1;
        std::vector<int32_t> tried(2, -1);
        const GomoryCandidates ask{.count = 2,
                                   .columns = cands.data(),
                                   .rank_limit = c.limit,
                                   .dual_fixing = 0,
                                   .tried = tried.data(),
                                   .tried_count = &tried_count};
        ASSERT_EQ(separate_gomory_cuts(&root.node, relaxation, x.data(), &ask, &cuts, &work), 0);
        EXPECT_EQ(cuts > 0, c.cuts);
        if (c.all_tried) {
            ASSERT_EQ(tried_count, 2);
            std::vector<int32_t> sorted = tried;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, cands);
        } else {
            EXPECT_EQ(tried_count, 0);
        }
        const std::vector<HeldCut> got = held(root);
        if (c.limit == 1) first = got;
        if (c.limit == 3) {
            ASSERT_EQ(got.size(), first.size());
            for (size_t k = 0; k < got.size(); k++) {
                EXPECT_EQ(got[k].ind, first[k].ind);
                EXPECT_EQ(got[k].val, first[k].val);
                EXPECT_EQ(got[k].rhs, first[k].rhs);
            }
        }
    }
}

// Calls that make nothing: fewer than 3 columns, no simplex workspace
// (the selector leaves the tried count alone), an LP that is not optimal.
TEST_F(GomorySeparator, EntryConditions) {
    ASSERT_NO_FATAL_FAILURE(
        load_mip({-1, {0, 1}, {0, 0}, {10, 10}, "II", {{-1, 1}, {3, 2}, {2, 3}}, "<<<",
                  {1, 12, 12}}));
    {
        TestNode root(search, model, 0);
        ASSERT_NO_FATAL_FAILURE(solve(root));
        std::vector<double> x = point(root);
        const int32_t cands[2] = {0, 1};
        int32_t cuts = 0, tried_count = 5, tried[2] = {-1, -1};
        const GomoryCandidates ask{.count = 2,
                                   .columns = cands,
                                   .rank_limit = 5,
                                   .dual_fixing = 1,
                                   .tried = tried,
                                   .tried_count = &tried_count};
        ASSERT_EQ(
            separate_gomory_cuts_dispatch(&root.node, relaxation, x.data(), &ask, &cuts, &work), 0);
        EXPECT_EQ(cuts, 0);
        EXPECT_EQ(tried_count, 0);
        EXPECT_TRUE(held(root).empty());
    }
    ASSERT_NO_FATAL_FAILURE(load_mip({-1, {0, 1, 0}, {0, 0, 0}, {10, 10, 1}, "III",
                                      {{-1, 1, 0}, {3, 2, 0}, {2, 3, 0}}, "<<<", {1, 12, 12}}));
    TestNode root(search, model, 0);
    ASSERT_NO_FATAL_FAILURE(solve(root));
    std::vector<double> x = point(root);
    const int32_t cands[2] = {0, 1};
    int32_t cuts = 0, tried_count = 5, tried[2] = {-1, -1};
    NodeRelaxation bare = *relaxation;
    bare.lp_model = nullptr;
    const GomoryCandidates ask{.count = 2,
                               .columns = cands,
                               .rank_limit = 5,
                               .dual_fixing = 1,
                               .tried = tried,
                               .tried_count = &tried_count};
    ASSERT_EQ(separate_gomory_cuts_dispatch(&root.node, &bare, x.data(), &ask, &cuts, &work), 0);
    EXPECT_EQ(tried_count, 5);
    EXPECT_EQ(cuts, 0);
    const int saved = relaxation->lp_model->status;
    relaxation->lp_model->status = KSM_INFEASIBLE;
    ASSERT_EQ(separate_gomory_cuts(&root.node, relaxation, x.data(), &ask, &cuts, &work), 0);
    relaxation->lp_model->status = saved;
    EXPECT_EQ(tried_count, 0);
    EXPECT_EQ(cuts, 0);
    EXPECT_TRUE(held(root).empty());
}

// The textbook vertex with x and y continuous: it is a feasible point, and
// their rows give no cut even when the list names them.
TEST_F(GomorySeparator, ContinuousCandidatesGiveNoCuts) {
    ASSERT_NO_FATAL_FAILURE(load_mip({-1, {0, 1, 0}, {0, 0, 0}, {10, 10, 1}, "CCI",
                                      {{-1, 1, 0}, {3, 2, 0}, {2, 3, 0}}, "<<<", {1, 12, 12}}));
    TestNode cont(search, model, 0);
    ASSERT_NO_FATAL_FAILURE(solve(cont));
    std::vector<double> xc = point(cont);
    ASSERT_NEAR(xc[1], 2.8, 1e-9);
    const int32_t cands[2] = {0, 1};
    int32_t cuts = 0, tried_count = 5, tried[2] = {-1, -1};
    const GomoryCandidates ask{.count = 2,
                               .columns = cands,
                               .rank_limit = 5,
                               .dual_fixing = 1,
                               .tried = tried,
                               .tried_count = &tried_count};
    ASSERT_EQ(separate_gomory_cuts(&cont.node, relaxation, xc.data(), &ask, &cuts, &work), 0);
    EXPECT_EQ(cuts, 0);
    EXPECT_EQ(tried_count, 0);
    EXPECT_TRUE(held(cont).empty());
}

// The separator table's Gomory row, called as the cut loop calls it: the
// round's found counter grows by the cuts added and the outcome says so;
// called from elsewhere it does not run.
TEST_F(GomorySeparator, TableRowRunsFromTheCutRound) {
    ASSERT_NO_FATAL_FAILURE(load_mip({-1, {0, 1, 0}, {0, 0, 0}, {10, 10, 1}, "III",
                                      {{-1, 1, 0}, {3, 2, 0}, {2, 3, 0}}, "<<<", {1, 12, 12}}));
    int32_t count = 0;
    const SeparatorPlugin *rows = cut_separator_rows(&count);
    const SeparatorPlugin *row = nullptr;
    for (int32_t k = 0; k < count; k++)
        if (rows[k].cut_type == CUT_GOMORY) row = &rows[k];
    ASSERT_NE(row, nullptr);
    TestNode root(search, model, 0);
    ASSERT_NO_FATAL_FAILURE(solve(root));
    std::vector<double> x = point(root);
    const int32_t cands[2] = {0, 1};
    int32_t found = 3;
    int32_t tried[2] = {-1, -1};
    int32_t tried_count = -1;
    CutRound round;
    round.node = &root.node;
    round.search = search;
    round.relaxation = relaxation;
    round.point = x.data();
    round.lp_point = x.data();
    round.candidate_count = 2;
    round.candidates = cands;
    round.gomory_rank_limit = 2;
    round.gomory_tried = tried;
    round.gomory_tried_count = &tried_count;
    round.found = &found;
    SeparatorCall call{};
    call.round = 0;
    call.cut_round = &round;
    PluginOutcome outcome = PLUGIN_FOUND_NOTHING;
    SeparatorPlugin copy = *row;
    ASSERT_EQ(row->exec(&copy, &call, &outcome, &work), 0);
    const int32_t held_count = static_cast<int32_t>(held(root).size());
    EXPECT_GT(held_count, 0);
    EXPECT_EQ(found, 3 + held_count);
    EXPECT_EQ(outcome, PLUGIN_SEPARATED);
    EXPECT_EQ(tried_count, 0);
    // Called without a cut round (outside the loop) the row does not run.
    SeparatorCall outside{};
    outcome = PLUGIN_CUTOFF;
    ASSERT_EQ(row->exec(&copy, &outside, &outcome, &work), 0);
    EXPECT_EQ(outcome, PLUGIN_DID_NOT_RUN);
    EXPECT_EQ(static_cast<int32_t>(held(root).size()), held_count);
}

}  // namespace

namespace {

// A search made by search creation (with its domain) over a small
// integer model, its root relaxation solved.
class GomorySearchDomain : public QuietEnvTest {
  protected:
    GomorySearchDomain() : QuietEnvTest(1) {}
};

struct DomainRoot {
    RootSearch rs;
    NodeRelaxation *relaxation = nullptr;
    explicit DomainRoot(KSMenv *env, const MipBuilder &build = GomorySearchDomainBuilder())
        : rs(env, build) {
        if (rs.search() != nullptr) {
            EXPECT_EQ(node_relaxation_create(rs.search(), 1, &relaxation, 0, rs.work()), 0);
        }
    }
    ~DomainRoot() {
        if (rs.search() != nullptr) node_relaxation_free(rs.search_env(), &relaxation);
    }
    // max 3 x0 + 2 x1 + x2 over integers in [0, 2] with
    //   2 x0 + 2 x1 + 2 x2 <= 3 and x0 - x1 <= 1.
    static MipBuilder GomorySearchDomainBuilder() {
        return model_with({'I', 'I', 'I'}, {2, 2, 2},
                          {{{0, 1, 2}, {2, 2, 2}, '<', 3.0}, {{0, 1}, {1, -1}, '<', 1.0}},
                          {0, 0, 0}, {-3, -2, -1});
    }
    DomainRoot(const DomainRoot &) = delete;
    DomainRoot &operator=(const DomainRoot &) = delete;
};

std::vector<double> node_point(const MipNodeRecord &rec, int n, int m) {
    std::vector<double> x(rec.lp_data->x, rec.lp_data->x + n);
    x.insert(x.end(), rec.lp_data->slack, rec.lp_data->slack + m);
    return x;
}

// The cuts of a node's buffer with the node number they are local to (-1
// global).
std::vector<HeldCut> buffer_cuts(const MipNodeRecord &rec) {
    std::vector<HeldCut> out;
    if (rec.deferred == nullptr) return out;
    for (int32_t p = 0; p < rec.deferred->cuts.list.count; p++) {
        const PoolCut *c = rec.deferred->cuts.list.cuts[p];
        HeldCut h;
        h.ind.assign(c->ind.data(), c->ind.data() + c->len);
        for (int32_t e = 0; e < c->len; e++) h.val.push_back(c->val[e] * c->scale);
        h.rhs = c->rhs * c->scale;
        h.type = c->type;
        h.rank = c->rank;
        h.valid_node = c->valid_node;
        out.push_back(h);
    }
    return out;
}

bool small_feasible(const std::vector<double> &y) {
    return 2 * y[0] + 2 * y[1] + 2 * y[2] <= 3 && y[0] - y[1] <= 1;
}

double cut_activity(const HeldCut &c, const std::vector<double> &y) {
    double a = 0;
    for (size_t e = 0; e < c.ind.size(); e++) a += c.val[e] * y[c.ind[e]];
    return a;
}

// At the root the cuts are global.  At a depth-1 node whose LP bounds are
// the domain's the cuts stay global; with x's upper bound moved to 1 at
// the node the cuts that rely on it are local to the node, and each cut
// holds at every integer point where it claims to hold.
TEST_F(GomorySearchDomain, CutsOnNodeBoundsAreLocal) {
    DomainRoot root(env);
    ASSERT_NE(root.rs.search(), nullptr);
    MipSearch *search = root.rs.search();
    KSMmodel *smodel = search->header.model;
    const int n = smodel->data->num_vars;
    const int m = smodel->data->num_constrs;
    ASSERT_EQ(n, 3);
    MipNode *handle = root.rs.node();
    const NodeLpSolve node_lp{.node_ref = &handle, .relaxation = root.relaxation};
    ASSERT_EQ(mip_solve_relaxation(&node_lp, root.rs.work()), 0);
    MipNodeRecord &rrec = *root.rs.node()->record;
    ASSERT_EQ(rrec.lp_data->status, KSM_OPTIMAL);
    const double *dlb = mip_domain_lb(search);
    const double *dub = mip_domain_ub(search);
    ASSERT_NE(dlb, nullptr);
    std::vector<std::vector<double>> points;
    for (int a = 0; a <= 2; a++)
        for (int b = 0; b <= 2; b++)
            for (int c = 0; c <= 2; c++)
                if (small_feasible({double(a), double(b), double(c)}))
                    points.push_back({double(a), double(b), double(c)});
    const int32_t cands[3] = {0, 1, 2};
    struct Case {
        const char *name;
        bool at_root;
        double x_upper;  // the node LP's upper bound of x; -1: the domain's
        bool expect_local;
    };
    const Case cases[] = {{"root", true, -1, false},
                          {"node on domain bounds", false, -1, false},
                          {"node with x0 <= 0", false, 0.0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Model *lp = root.relaxation->lp_model;
        for (int j = 0; j < n; j++) {
            double u = dub[j];
            if (j == 0 && c.x_upper >= 0) u = c.x_upper;
            ASSERT_EQ(KSMsetdblattrelement(lp, "LB", j, dlb[j]), 0);
            ASSERT_EQ(KSMsetdblattrelement(lp, "UB", j, u), 0);
        }
        ASSERT_EQ(KSMupdatemodel(lp), 0);
        std::unique_ptr<TestNode> child;
        MipNode *node = root.rs.node();
        if (!c.at_root) {
            child = std::make_unique<TestNode>(search, smodel, 9);
            child->record.depth = 1;
            child->node.parent = root.rs.node();
            node = &child->node;
        }
        MipNode *h = node;
        const NodeLpSolve node_lp{.node_ref = &h, .relaxation = root.relaxation};
        ASSERT_EQ(mip_solve_relaxation(&node_lp, root.rs.work()), 0);
        ASSERT_EQ(node->record->lp_data->status, KSM_OPTIMAL);
        if (node->record->deferred == nullptr) {
            ASSERT_EQ(node_deferred_buffer_create(node), 0);
        }
        const int32_t before = node->record->deferred != nullptr
                                   ? node->record->deferred->cuts.list.count
                                   : 0;
        std::vector<double> x = node_point(*node->record, n, m);
        int32_t cuts = 0;
        const GomoryCandidates ask{.count = 3, .columns = cands, .rank_limit = 5, .dual_fixing = 1};
        ASSERT_EQ(
            separate_gomory_cuts(node, root.relaxation, x.data(), &ask, &cuts, root.rs.work()), 0);
        std::vector<HeldCut> got = buffer_cuts(*node->record);
        got.erase(got.begin(), got.begin() + before);
        ASSERT_GT(cuts, 0);
        int local = 0;
        for (const HeldCut &cut : got) {
            EXPECT_GT(cut_activity(cut, x), cut.rhs + 1e-6);
            if (cut.valid_node >= 0) {
                local++;
                EXPECT_EQ(cut.valid_node, node->number);
            }
            for (const auto &y : points) {
                const bool in_node = c.x_upper < 0 || y[0] <= c.x_upper;
                if (cut.valid_node < 0 || in_node) {
                    EXPECT_LE(cut_activity(cut, y), cut.rhs + 1e-9);
                }
            }
        }
        EXPECT_EQ(local > 0, c.expect_local);
        // What the separator did to the search domain (bound propagation
        // of the root's tableau rows, penalty fixings) keeps every integer
        // point: columns, and the slacks b - A y of the two '<' rows.
        for (const auto &y : points) {
            const double slack[2] = {3 - 2 * (y[0] + y[1] + y[2]), 1 - (y[0] - y[1])};
            for (int j = 0; j < n; j++) {
                EXPECT_GE(y[j], dlb[j] - 1e-9) << j;
                EXPECT_LE(y[j], dub[j] + 1e-9) << j;
            }
            for (int i = 0; i < 2; i++) {
                EXPECT_GE(slack[i], dlb[n + i] - 1e-9) << i;
                EXPECT_LE(slack[i], dub[n + i] + 1e-9) << i;
            }
        }
    }
}

// The extended member at the root: cuts, but no bound of the search
// domain tightened from its tableau rows (penalty fixings are off here).
TEST_F(GomorySearchDomain, TheExtendedMemberLeavesTheDomainAlone) {
    DomainRoot root(env);
    ASSERT_NE(root.rs.search(), nullptr);
    MipSearch *search = root.rs.search();
    const int n = search->header.model->data->num_vars;
    const int m = search->header.model->data->num_constrs;
    ASSERT_EQ(KSMsetintparam(KSMgetenv(root.relaxation->lp_model), "Quad", 1), 0);
    MipNode *h = root.rs.node();
    const NodeLpSolve node_lp{.node_ref = &h, .relaxation = root.relaxation};
    ASSERT_EQ(mip_solve_relaxation(&node_lp, root.rs.work()), 0);
    ASSERT_EQ(root.rs.node()->record->lp_data->status, KSM_OPTIMAL);
    ASSERT_EQ(root.relaxation->lp_model->simplex->extended, 1);
    if (root.rs.node()->record->deferred == nullptr) {
        ASSERT_EQ(node_deferred_buffer_create(root.rs.node()), 0);
    }
    const std::vector<double> lb(mip_domain_lb(search), mip_domain_lb(search) + n + m);
    const std::vector<double> ub(mip_domain_ub(search), mip_domain_ub(search) + n + m);
    std::vector<double> x = node_point(*root.rs.node()->record, n, m);
    const int32_t cands[3] = {0, 1, 2};
    int32_t cuts = 0;
    const GomoryCandidates ask{.count = 3, .columns = cands, .rank_limit = 5, .dual_fixing = 0};
    ASSERT_EQ(separate_gomory_cuts_dispatch(root.rs.node(), root.relaxation, x.data(), &ask,
                                            &cuts, root.rs.work()),
              0);
    EXPECT_GT(cuts, 0);
    for (int k = 0; k < n + m; k++) {
        EXPECT_EQ(mip_domain_lb(search)[k], lb[k]) << k;
        EXPECT_EQ(mip_domain_ub(search)[k], ub[k]) << k;
    }
}

}  // namespace

namespace {

// Variable upper bounds at zero: x3 <= u y4 with x3 and y4 at 0 in the LP
// optimum and x3 in the tableau row of the fractional column.  With the
// implication y4 = 0 => x3 = 0 of the search the row may be read over
// u y4 - x3; every cut still holds at every integer point (x3 integer or
// continuous; u integral or not).
TEST_F(GomorySearchDomain, VariableUpperBoundsKeepEveryIntegerPoint) {
    struct Case {
        char x_type;
        double u;
        double x_cost;
    };
    const Case cases[] = {{'I', 3, 0.1}, {'I', 2.5, 0.1}, {'C', 3, 0.2}, {'I', 3, 0.05}};
    int total = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x_type << " " << c.u);
        const MipBuilder build = model_with(
            {'I', 'I', 'I', c.x_type, 'B'}, {2, 2, 2, c.u, 1},
            {{{0, 1, 2, 3}, {2, 2, 2, 1}, '<', 3.0},
             {{0, 1}, {1, -1}, '<', 1.0},
             {{3, 4}, {1, -c.u}, '<', 0.0}},
            {0, 0, 0, 0, 0}, {-3, -2, -1, c.x_cost, 1});
        DomainRoot root(env, build);
        ASSERT_NE(root.rs.search(), nullptr);
        MipSearch *search = root.rs.search();
        const int n = search->header.model->data->num_vars;
        const int m = search->header.model->data->num_constrs;
        ASSERT_EQ(n, 5);
        MipNode *node = root.rs.node();
        MipNode *h = node;
        const NodeLpSolve node_lp{.node_ref = &h, .relaxation = root.relaxation};
        ASSERT_EQ(mip_solve_relaxation(&node_lp, root.rs.work()), 0);
        ASSERT_EQ(node->record->lp_data->status, KSM_OPTIMAL);
        ASSERT_EQ(node_deferred_buffer_create(node), 0);
        std::vector<double> x = node_point(*node->record, n, m);
        const int32_t cands[5] = {0, 1, 2, 3, 4};
        int32_t cuts = 0;
        const GomoryCandidates ask{.count = 5, .columns = cands, .rank_limit = 5, .dual_fixing = 1};
        ASSERT_EQ(
            separate_gomory_cuts(node, root.relaxation, x.data(), &ask, &cuts, root.rs.work()), 0);
        const std::vector<HeldCut> got = buffer_cuts(*node->record);
        total += static_cast<int>(got.size());
        // x3 integer: its integer values; continuous: a fine grid and u.
        std::vector<double> xs;
        if (c.x_type == 'I') {
            for (int v = 0; v <= c.u; v++) xs.push_back(v);
        } else {
            for (int t = 0; t <= 12; t++) xs.push_back(c.u * t / 12.0);
        }
        int points = 0;
        for (int a = 0; a <= 2; a++)
            for (int b = 0; b <= 2; b++)
                for (int d = 0; d <= 2; d++)
                    for (double x3 : xs)
                        for (int y = 0; y <= 1; y++) {
                            const std::vector<double> pt = {double(a), double(b), double(d), x3,
                                                            double(y)};
                            if (2 * (a + b + d) + x3 > 3 + 1e-12 || a - b > 1 ||
                                x3 > c.u * y + 1e-12)
                                continue;
                            points++;
                            for (const HeldCut &cut : got)
                                EXPECT_LE(cut_activity(cut, pt), cut.rhs + 1e-9);
                        }
        EXPECT_GT(points, 0);
        for (const HeldCut &cut : got) EXPECT_GT(cut_activity(cut, x), cut.rhs + 1e-6);
    }
    EXPECT_GT(total, 0);
}

}  // namespace

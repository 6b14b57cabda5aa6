// RLT cuts: rows multiplied by bound factors with their products replaced
// by safe linear estimates.  A '>' row (linear, single-product quadratic
// or product-term) gives the products of its '<' twin; every cut holds at
// every feasible integer point of the box it was made over; cuts made over
// a node's bounds stay in that node's subtree; every allocation failure is
// reported.  Whole searches: max-cut on K4 in McCormick form keeps its
// optimum with the class off and at 2, its root cut moves the bound and is
// counted with the class alone, no RLT line is logged with Cuts 0,
// generated models of products of binaries and general integers reach the
// optimum of an enumeration, and threaded runs repeat their figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "counted_env.h"
#include "cut_log_lines.h"
#include "cut_separator_fixture.h"
#include "cuts/rlt_cuts.h"
#include "kestrum_c.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/product_relations.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "test_env.h"

namespace {

// A quadratic row with one product term: lin + q x_i x_j (sense) rhs.
struct QRow {
    std::vector<int> ind;
    std::vector<double> val;
    int i, j;
    double q;
    char sense;
    double rhs;
};

QRow negated(const QRow &r) {
    QRow t = r;
    for (double &v : t.val) v = -v;
    t.q = -r.q;
    t.rhs = -r.rhs;
    t.sense = r.sense == '<' ? '>' : r.sense == '>' ? '<' : '=';
    return t;
}

SepRow negated(const SepRow &r) {
    SepRow t = r;
    for (double &v : t.val) v = -v;
    t.rhs = -r.rhs;
    t.sense = r.sense == '<' ? '>' : r.sense == '>' ? '<' : '=';
    return t;
}

bool holds(char sense, double lhs, double rhs) {
    if (sense == '<') return lhs <= rhs + 1e-9;
    if (sense == '>') return lhs >= rhs - 1e-9;
    return std::fabs(lhs - rhs) <= 1e-9;
}

// Cuts in a canonical form for comparison: '<' (a '>' one negated),
// entries sorted, scaled to a largest magnitude of 1.
std::vector<std::pair<std::vector<std::pair<int32_t, double>>, double>> canonical(
    const std::vector<HeldCut> &held) {
    std::vector<std::pair<std::vector<std::pair<int32_t, double>>, double>> out;
    for (const HeldCut &c : held) {
        const double s = c.sense == '>' ? -1.0 : 1.0;
        double big = 0.0;
        for (double v : c.val) big = std::max(big, std::fabs(v));
        std::vector<std::pair<int32_t, double>> e;
        for (size_t k = 0; k < c.ind.size(); k++)
            e.push_back({c.ind[k], std::round(1e9 * s * c.val[k] / big) / 1e9});
        std::sort(e.begin(), e.end());
        out.push_back({e, std::round(1e9 * s * c.rhs / big) / 1e9});
    }
    std::sort(out.begin(), out.end());
    return out;
}

class RltSeparator : public CutSeparatorTest {
  protected:
    // load() with single-product quadratic rows added before the search
    // is made.
    void load_with(const std::vector<double> &lb, const std::vector<double> &ub,
                   const std::string &types, const std::vector<SepRow> &rows,
                   const std::vector<QRow> &qrows) {
        release();
        lb_ = lb;
        ub_ = ub;
        types_ = types;
        rows_ = rows;
        qrows_ = qrows;
        const int n = int(lb.size());
        std::vector<double> obj(n, 0.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "rlt", n, obj.data(), const_cast<double *>(lb.data()),
                              const_cast<double *>(ub.data()), const_cast<char *>(types.data()),
                              nullptr),
                  0);
        for (const SepRow &r : rows)
            ASSERT_EQ(KSMaddconstr(model, int(r.ind.size()), const_cast<int *>(r.ind.data()),
                                   const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr),
                      0);
        for (const QRow &r : qrows) {
            int qi = r.i, qj = r.j;
            double qv = r.q;
            ASSERT_EQ(KSMaddqconstr(model, int(r.ind.size()), r.ind.data(), r.val.data(), 1, &qi,
                                    &qj, &qv, r.sense, r.rhs, nullptr),
                      0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        ASSERT_EQ(search->header.model->data->num_vars, n);
        node_ = std::make_unique<HandNode>(search->header.env, search, 7.0, true);
        search->header.status = 1;
        ASSERT_EQ(build_product_relations(&search->parts.product_relations, search, &work), 0);
    }

    std::vector<HeldCut> separate(const std::vector<double> &x) {
        const std::vector<double> pt = point(x);
        int32_t added = 0;
        EXPECT_EQ(separate_rlt_cuts(node(), pt.data(), &added, &work), 0);
        std::vector<HeldCut> held = cuts();
        EXPECT_EQ(int32_t(held.size()), added);
        for (const HeldCut &c : held) EXPECT_EQ(c.type, CUT_RLT);
        return held;
    }

    bool feasible_all(const std::vector<double> &x) const {
        if (!feasible(x)) return false;
        for (const QRow &r : qrows_) {
            double a = r.q * x[r.i] * x[r.j];
            for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[r.ind[k]];
            if (!holds(r.sense, a, r.rhs)) return false;
        }
        return true;
    }

    // Every cut holds at every feasible point of the box (integer columns
    // at integers, continuous ones at their bounds and the extra values).
    void expect_cuts_valid(const std::vector<HeldCut> &held,
                           const std::vector<std::vector<double>> &extra = {}) {
        int checked = 0;
        for_each_point(extra, [&](const std::vector<double> &x) {
            if (!feasible_all(x)) return;
            checked++;
            for (const HeldCut &c : held)
                EXPECT_TRUE(holds(c.sense, c.activity(x), c.rhs + (c.sense == '<' ? 1e-7 : 0.0)))
                    << "cut of " << c.ind.size() << " entries, rhs " << c.rhs;
        });
        EXPECT_GT(checked, 0);
    }

    std::vector<QRow> qrows_;
};

// The relation of a '>' quadratic row and of its '<' twin is one and the
// same, and it holds wherever the row holds (checked on a dense grid).
TEST_F(RltSeparator, AGreaterQuadraticRowGivesTheRelationOfItsLessTwin) {
    struct Case {
        const char *what;
        QRow row;  // over x0 in [0, 3] integer, x1 in [-1, 2] continuous, x2 binary
    };
    const std::vector<Case> cases = {
        {"positive product, '>'", {{2}, {-1.0}, 0, 1, 2.0, '>', -1.0}},
        {"negative product, '>'", {{2, 1}, {1.0, 0.5}, 0, 1, -1.5, '>', -4.0}},
        {"a square, '>'", {{2}, {2.0}, 1, 1, 1.0, '>', 0.5}},
        {"an equality", {{2}, {1.0}, 0, 1, 1.0, '=', 1.0}},
    };
    const std::vector<double> lb = {0, -1, 0}, ub = {3, 2, 1};
    const std::vector<char> types = {'I', 'C', 'B'};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RltRelation rel[2];
        std::vector<std::vector<std::pair<int32_t, double>>> terms(2);
        for (int side = 0; side < 2; side++) {
            const QRow row = side == 0 ? c.row : negated(c.row);
            ASSERT_NO_FATAL_FAILURE(load_with(lb, ub, "ICB", {{{0, 1, 2}, {1, 1, 1}, '<', 10}},
                                              {row}));
            const std::vector<double> pt = point({1, 0.5, 0.5});
            RltWork *w = nullptr;
            ASSERT_EQ(rlt_work_new(search, node(), pt.data(), &w), 0);
            ASSERT_EQ(rlt_product_relation(w, 0, &rel[side], &work), 0);
            for (int32_t k = 0; k < rel[side].len; k++)
                terms[side].push_back({rel[side].cols[k], rel[side].coefs[k]});
            std::sort(terms[side].begin(), terms[side].end());
            rlt_work_free(search->header.env, &w);
            EXPECT_EQ(w, nullptr);
            // Dense check: at every grid point the row's truth implies the
            // relation's, and where the relation is an equality or the
            // row fails, the relation fails too.
            const RltRelation &r = rel[side];
            const std::vector<std::pair<int32_t, double>> &e = terms[side];
            for_each_grid_point(lb, ub, &types, [&](const std::vector<double> &x) {
                double lhs = row.q * x[row.i] * x[row.j];
                for (size_t k = 0; k < row.ind.size(); k++) lhs += row.val[k] * x[row.ind[k]];
                double value = r.constant;
                for (const auto &[col, coef] : e) value += coef * x[col];
                const bool row_holds = holds(row.sense, lhs, row.rhs);
                const bool rel_holds = holds(r.sense, x[r.x] * x[r.y], value);
                EXPECT_EQ(row_holds, rel_holds) << "at " << x[0] << " " << x[1] << " " << x[2];
            });
        }
        EXPECT_EQ(rel[0].sense, rel[1].sense);
        EXPECT_EQ(std::minmax(rel[0].x, rel[0].y), std::minmax(rel[1].x, rel[1].y));
        EXPECT_NEAR(rel[0].constant, rel[1].constant, 1e-12);
        ASSERT_EQ(terms[0].size(), terms[1].size());
        for (size_t k = 0; k < terms[0].size(); k++) {
            EXPECT_EQ(terms[0][k].first, terms[1][k].first);
            EXPECT_NEAR(terms[0][k].second, terms[1][k].second, 1e-12);
        }
    }
}

// The same for a product-term row the test puts into the search's model
// data: a '>' row and its '<' twin give one relation.
TEST_F(RltSeparator, AGreaterProductTermRowGivesTheRelationOfItsLessTwin) {
    const std::vector<double> lb = {0, -1, 0}, ub = {3, 2, 1};
    for (double coef : {2.0, -0.5}) {
        SCOPED_TRACE(coef);
        RltRelation rel[2];
        double value[2] = {0.0, 0.0};
        for (int side = 0; side < 2; side++) {
            const double f = side == 0 ? 1.0 : -1.0;
            ASSERT_NO_FATAL_FAILURE(load_with(lb, ub, "ICB", {{{0, 1, 2}, {1, 1, 1}, '<', 10}}, {}));
            // f (coef x0 x1 + 3 x2) (sense) f * 1, sense '>' for f = 1.
            int32_t beg[2] = {0, 1}, ind[1] = {2}, factors[2] = {0, 1};
            double val[1] = {3.0 * f}, pcoef[1] = {coef * f}, rhs[1] = {f};
            char sense[1] = {side == 0 ? '>' : '<'};
            ModelData *d = search->header.model->data;
            QuadraticParts saved = d->quad;
            d->num_bilinear = 1;
            d->quad.bl_beg = beg;
            d->quad.bl_ind = ind;
            d->quad.bl_val = val;
            d->quad.bl_factor = factors;
            d->quad.bl_coef = pcoef;
            d->quad.bl_sense = sense;
            d->quad.bl_rhs = rhs;
            const std::vector<double> pt = point({1, 0.5, 0.5});
            RltWork *w = nullptr;
            ASSERT_EQ(rlt_work_new(search, node(), pt.data(), &w), 0);
            const int rc = rlt_product_relation(w, w->mq, &rel[side], &work);
            if (rc == 0) {
                value[side] = rel[side].constant;
                for (int32_t k = 0; k < rel[side].len; k++)
                    value[side] += rel[side].coefs[k] * pt[rel[side].cols[k]];
            }
            rlt_work_free(search->header.env, &w);
            d->quad = saved;
            d->num_bilinear = 0;
            ASSERT_EQ(rc, 0);
        }
        EXPECT_EQ(rel[0].sense, rel[1].sense);
        // coef x0 x1 >= 1 - 3 x2: x0 x1 >= (1 - 3 x2) / coef for coef > 0.
        EXPECT_EQ(rel[0].sense, coef > 0 ? '>' : '<');
        EXPECT_NEAR(value[0], (1.0 - 3.0 * 0.5) / coef, 1e-12);
        EXPECT_NEAR(value[1], value[0], 1e-12);
    }
}

// Points of the box [lb, ub] from a fixed stream, with the integer
// columns often at integers.
std::vector<std::vector<double>> box_points(const std::vector<double> &lb,
                                            const std::vector<double> &ub, int count,
                                            unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<double>> out;
    for (int p = 0; p < count; p++) {
        std::vector<double> x(lb.size());
        for (size_t j = 0; j < lb.size(); j++) {
            x[j] = lb[j] + (ub[j] - lb[j]) * double(rng() % 1001) / 1000.0;
            if (j > 0 && rng() % 3 == 0) x[j] = std::round(x[j]);
        }
        out.push_back(x);
    }
    return out;
}

// A linear '>' row multiplied by the factors of its columns gives the cuts
// of its '<' twin, and they hold at every feasible point.
TEST_F(RltSeparator, AGreaterLinearRowGivesTheCutsOfItsLessTwin) {
    // x0, x1 binary, y integer in [0, 3], c continuous in [0, 2].
    const std::vector<double> lb = {0, 0, 0, 0}, ub = {1, 1, 3, 2};
    const SepRow row = {{0, 1, 2, 3}, {3, 2, -1, 1}, '>', 1};
    const SepRow other = {{0, 2}, {2, 1}, '<', 3};
    int found = 0;
    for (const std::vector<double> &x : box_points(lb, ub, 40, 5)) {
        SCOPED_TRACE(testing::Message() << "point " << x[0] << " " << x[1] << " " << x[2] << " "
                                        << x[3]);
        ASSERT_NO_FATAL_FAILURE(load_with(lb, ub, "BBIC", {row, other}, {}));
        const std::vector<HeldCut> greater = separate(x);
        ASSERT_NO_FATAL_FAILURE(expect_cuts_valid(greater, {{}, {}, {}, {0.5, 1.0, 1.5}}));
        for (const HeldCut &c : greater) EXPECT_GT(c.activity(x), c.rhs + 1e-4);
        ASSERT_NO_FATAL_FAILURE(load_with(lb, ub, "BBIC", {negated(row), other}, {}));
        const std::vector<HeldCut> less = separate(x);
        EXPECT_EQ(canonical(greater), canonical(less));
        found += int(greater.size());
    }
    EXPECT_GT(found, 0);
}

// Products with the estimators of every kind (binary identities, cliques,
// McCormick over general integers, secants of integer squares, relations
// of quadratic and probing rows) keep every feasible point, at random
// points of several models.
TEST_F(RltSeparator, CutsKeepEveryFeasiblePointOfGeneratedModels) {
    ASSERT_EQ(KSMsetintparam(env, "RLTCuts", 2), 0);
    int found = 0;
    for (unsigned seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        // x0..x2 binary, y3, y4 integer in [-1, 2] and [0, 3], z5 continuous in [0, 4].
        const std::vector<double> lb = {0, 0, 0, -1, 0, 0}, ub = {1, 1, 1, 2, 3, 4};
        std::vector<SepRow> rows;
        auto coef = [&]() { return double(int(rng() % 7) - 3); };
        for (int r = 0; r < 3; r++) {
            SepRow s{{}, {}, "<>"[rng() % 2], 0.0};
            for (int j = 0; j < 6; j++) {
                const double a = coef();
                if (a != 0.0) {
                    s.ind.push_back(j);
                    s.val.push_back(a);
                }
            }
            if (s.ind.empty()) continue;
            s.rhs = double(int(rng() % 5) - 1);
            rows.push_back(s);
        }
        rows.push_back({{0, 1}, {1, 1}, '<', 1});  // a clique of x0, x1
        // z5 >= y3 * x2 - 1 and z5 <= x0 * y4 + 1, as quadratic rows.
        const std::vector<QRow> qrows = {{{5}, {1.0}, 2, 3, -1.0, '>', -1.0},
                                         {{5}, {1.0}, 0, 4, -1.0, '<', 1.0}};
        for (int p = 0; p < 4; p++) {
            // A fresh search for each point: the node's buffer starts empty.
            ASSERT_NO_FATAL_FAILURE(load_with(lb, ub, "BBBIIC", rows, qrows));
            std::vector<double> x(6);
            for (int j = 0; j < 6; j++)
                x[j] = lb[j] + (ub[j] - lb[j]) * double(rng() % 1001) / 1000.0;
            const std::vector<HeldCut> held = separate(x);
            found += int(held.size());
            ASSERT_NO_FATAL_FAILURE(expect_cuts_valid(held, {{}, {}, {}, {}, {}, {1, 2, 3}}));
        }
    }
    EXPECT_GT(found, 0);
}

// Rows of every sense over binaries, general integers with negative lower
// bounds and a continuous column with a negative lower bound, with
// single-product quadratic rows, at the root and over node boxes: every cut
// holds at every feasible point of the box it was made over.  The
// continuous column enters every row linearly, so for each integer point
// its feasible values form an interval, and both of its ends are checked.
TEST_F(RltSeparator, CutsKeepEveryFeasiblePointOfTheNodesBox) {
    ASSERT_EQ(KSMsetintparam(env, "RLTCuts", 2), 0);
    // x0, x1 binary, y2 in [-2, 2] and y3 in [-1, 3] integer, z4 in [-1.5, 2.5].
    const std::vector<double> lb = {0, 0, -2, -1, -1.5}, ub = {1, 1, 2, 3, 2.5};
    constexpr int kZ = 4;
    int found = 0, checked = 0;
    for (unsigned seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        auto coef = [&]() { return double(int(rng() % 7) - 3); };
        std::vector<SepRow> rows;
        for (int r = 0; r < 4; r++) {
            SepRow s{{}, {}, "<>="[rng() % 3], 0.0};
            for (int j = 0; j < 5; j++) {
                const double a = j == kZ && s.sense == '=' && coef() == 0.0 ? 1.0 : coef();
                if (a != 0.0) {
                    s.ind.push_back(j);
                    s.val.push_back(a);
                }
            }
            if (s.ind.empty()) continue;
            s.rhs = double(int(rng() % 7) - 3) + (rng() % 2 == 0 ? 0.5 : 0.0);
            rows.push_back(s);
        }
        // z4 >= y2 * x0 - 1, z4 <= y3 * x1 + 1 and z4 >= 0.25 y2^2 - 1.5.
        const std::vector<QRow> qrows = {{{kZ}, {1.0}, 2, 0, -1.0, '>', -1.0},
                                         {{kZ}, {-1.0}, 3, 1, 1.0, '>', -1.0},
                                         {{kZ}, {-1.0}, 2, 2, 0.25, '<', 1.5}};
        for (int p = 0; p < 4; p++) {
            ASSERT_NO_FATAL_FAILURE(load_with(lb, ub, "BBIIC", rows, qrows));
            const bool tighten = rng() % 2 == 0;
            node_->record()->depth = int32_t(rng() % 2);
            std::vector<double> nlb = lb, nub = ub;
            if (tighten) {
                nlb[2] = -1.0;
                nub[3] = 2.0;
                nlb[kZ] = -1.0 + 0.5 * double(rng() % 2);
                for (int j : {2, 3}) node_bound(j, j == 2 ? '>' : '<', j == 2 ? nlb[2] : nub[3]);
                node_bound(kZ, '>', nlb[kZ]);
                lb_ = nlb;
                ub_ = nub;
            }
            std::vector<double> x(5);
            for (int j = 0; j < 5; j++) {
                x[j] = nlb[j] + (nub[j] - nlb[j]) * double(rng() % 1001) / 1000.0;
                if (j < kZ && rng() % 3 == 0) x[j] = std::round(x[j]);
            }
            const std::vector<HeldCut> held = separate(x);
            found += int(held.size());
            const bool global_box = node_->record()->depth == 0 && !tighten;
            if (!global_box) {
                for (const HeldCut &h : held) EXPECT_EQ(h.valid_node, 7.0);
            }
            // The integer points of the node's box, z4 at the ends of its
            // feasible interval.
            for_each_point({}, [&](const std::vector<double> &v) {
                double zlo = lb_[kZ], zhi = ub_[kZ];
                std::vector<double> y = v;
                auto bound_z = [&](double cz, double rest, char sense, double rhs) {
                    // cz z + rest (sense) rhs
                    const double r = rhs - rest;
                    if (cz == 0.0) {
                        const bool ok = sense == '<'   ? rest <= rhs + 1e-12
                                        : sense == '>' ? rest >= rhs - 1e-12
                                                       : std::fabs(rest - rhs) <= 1e-12;
                        if (!ok) zlo = 1.0, zhi = 0.0;
                        return;
                    }
                    const double t = r / cz;
                    const bool upper = (sense == '<') == (cz > 0.0);
                    if (sense == '=' || upper) zhi = std::min(zhi, t);
                    if (sense == '=' || !upper) zlo = std::max(zlo, t);
                };
                // The linear part of a row split into z4's coefficient and
                // the value of the rest.
                auto split = [&](const std::vector<int> &ind, const std::vector<double> &val,
                                 double *cz, double *rest) {
                    for (size_t k = 0; k < ind.size(); k++) {
                        if (ind[k] == kZ)
                            *cz += val[k];
                        else
                            *rest += val[k] * v[ind[k]];
                    }
                };
                for (const SepRow &r : rows_) {
                    double cz = 0.0, rest = 0.0;
                    split(r.ind, r.val, &cz, &rest);
                    bound_z(cz, rest, r.sense, r.rhs);
                }
                for (const QRow &r : qrows_) {
                    double cz = 0.0, rest = r.q * v[r.i] * v[r.j];
                    split(r.ind, r.val, &cz, &rest);
                    bound_z(cz, rest, r.sense, r.rhs);
                }
                if (zlo > zhi + 1e-12) return;
                for (double z : {zlo, zhi}) {
                    y[kZ] = z;
                    checked++;
                    for (const HeldCut &c : held) {
                        const double tol = c.sense == '<' ? 1e-7 * (1.0 + std::fabs(c.rhs)) : 0.0;
                        EXPECT_TRUE(holds(c.sense, c.activity(y), c.rhs + tol))
                            << "cut of " << c.ind.size() << " entries, rhs " << c.rhs << ", sense "
                            << c.sense << " at " << y[0] << " " << y[1] << " " << y[2] << " "
                            << y[3] << " " << y[4] << ", point " << x[0] << " " << x[1] << " "
                            << x[2] << " " << x[3] << " " << x[4];
                    }
                }
            });
        }
    }
    EXPECT_GT(found, 0);
    EXPECT_GT(checked, 0);
}

// Cuts made over a node's bounds are filed local to the node and hold at
// the points of the node's box; at the root with the global bounds they
// are global.
TEST_F(RltSeparator, CutsOfNodeBoundsStayInTheNodesSubtree) {
    const std::vector<double> lb = {0, 0, 0, 0}, ub = {1, 1, 4, 4};
    const std::vector<SepRow> rows = {{{0, 1, 2, 3}, {2, -1, 1, -1}, '<', 2},
                                      {{1, 2, 3}, {3, 1, 1}, '<', 6},
                                      {{0, 1}, {1, 1}, '<', 1}};
    struct Case {
        const char *what;
        int32_t depth;
        bool tighten;
    };
    for (const Case &c : {Case{"the root", 0, false}, Case{"below the root", 3, false},
                          Case{"node bounds", 0, true}, Case{"both", 2, true}}) {
        SCOPED_TRACE(c.what);
        std::vector<double> nlb = lb, nub = ub;
        if (c.tighten) {
            nlb[2] = 1.0;
            nub[3] = 3.0;
        }
        int found = 0;
        for (const std::vector<double> &x : box_points(nlb, nub, 30, 11)) {
            ASSERT_NO_FATAL_FAILURE(load_with(lb, ub, "BBII", rows, {}));
            node_->record()->depth = c.depth;
            if (c.tighten) {
                node_bound(2, '>', nlb[2]);
                node_bound(3, '<', nub[3]);
                lb_ = nlb;  // the enumeration walks the node's box
                ub_ = nub;
            }
            const std::vector<HeldCut> held = separate(x);
            const double owner = c.depth == 0 && !c.tighten ? -1.0 : 7.0;
            for (const HeldCut &h : held) EXPECT_EQ(h.valid_node, owner);
            ASSERT_NO_FATAL_FAILURE(expect_cuts_valid(held));
            found += int(held.size());
        }
        EXPECT_GT(found, 0);
    }
}

// The separator over an environment whose allocations can be made to
// fail one at a time.
class RltSeparatorMemory : public RltSeparator {
  protected:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenvadvnocheck(&env, counted_malloc, counted_calloc, counted_realloc,
                                        counted_free, nullptr, nullptr, &blocks),
                  0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
    }
    void TearDown() override {
        blocks.fail_after = -1;
        blocks.fail_once = false;
        RltSeparator::TearDown();
    }
    CountedBlocks blocks;
};

TEST_F(RltSeparatorMemory, EveryAllocationFailureIsReported) {
    // K4 in McCormick form at x = 1/2, z = 0: the binary factors find cuts,
    // with the conditional strengthening's domain and the selection.
    std::vector<double> lb(10, 0.0), ub(10, 1.0);
    std::vector<SepRow> rows;
    int z = 4;
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++, z++) {
            rows.push_back({{z, i}, {1, -1}, '<', 0});
            rows.push_back({{z, j}, {1, -1}, '<', 0});
            rows.push_back({{z, i, j}, {1, -1, -1}, '>', -1});
        }
    ASSERT_NO_FATAL_FAILURE(load_with(lb, ub, "BBBBCCCCCC", rows, {}));
    const std::vector<double> pt = point({0.5, 0.5, 0.5, 0.5, 0, 0, 0, 0, 0, 0});
    for (int k = 0; k < 5000; k++) {
        SCOPED_TRACE(k);
        blocks.fail_once = true;
        blocks.fail_after = k;
        int32_t added = 0;
        const int rc = separate_rlt_cuts(node(), pt.data(), &added, &work);
        const bool failed = blocks.fail_after == -1;
        blocks.fail_after = -1;
        blocks.fail_once = false;
        if (!failed) {
            EXPECT_EQ(rc, 0);
            EXPECT_GE(added, 1);
            return;
        }
        ASSERT_EQ(rc, 10001);
    }
    ADD_FAILURE() << "the call never ran without an allocation failure";
}

// ---- whole searches ----

std::vector<std::pair<int, int>> all_pairs(int k) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < k; i++)
        for (int j = i + 1; j < k; j++) out.push_back({i, j});
    return out;
}

// Columns x_0 .. x_{k-1} (binary, or integer in [0, hi]), then one
// continuous z per pair in McCormick form over the columns' bounds;
// maximised objective c on x and d on z, extra rows; the optimum by
// enumeration over x with z = x_i x_j.
TestMip product_model(const std::vector<double> &hi, const std::vector<std::pair<int, int>> &pairs,
                      const std::vector<double> &c, const std::vector<double> &d,
                      const std::vector<TestRow> &extra) {
    const int k = int(hi.size());
    TestMip m;
    m.sense = -1;
    for (int i = 0; i < k; i++) {
        m.lb.push_back(0);
        m.ub.push_back(hi[i]);
        m.types.push_back(hi[i] == 1 ? 'B' : 'I');
    }
    for (const auto &[i, j] : pairs) {
        const int z = int(m.lb.size());
        m.lb.push_back(0);
        m.ub.push_back(hi[i] * hi[j]);
        m.types.push_back('C');
        // z >= 0 (bound), z <= u_j x_i, z <= u_i x_j, z >= u_j x_i + u_i x_j - u_i u_j.
        m.rows.push_back({{z, i}, {1, -hi[j]}, '<', 0});
        m.rows.push_back({{z, j}, {1, -hi[i]}, '<', 0});
        m.rows.push_back({{z, i, j}, {1, -hi[j], -hi[i]}, '>', -hi[i] * hi[j]});
    }
    m.obj = c;
    m.obj.insert(m.obj.end(), d.begin(), d.end());
    for (const TestRow &r : extra) m.rows.push_back(r);
    // For binaries these rows are exact; for general integers z may lie
    // anywhere in the McCormick box, so the enumeration takes the best z
    // in [max(0, lower), upper] per the sign of its objective.
    double best = -1e100;
    std::vector<double> lo(k, 0.0);
    for_each_box_point(lo, hi, [&](const std::vector<double> &xi) {
        std::vector<double> x(m.obj.size(), 0.0);
        for (int i = 0; i < k; i++) x[i] = xi[i];
        for (size_t q = 0; q < pairs.size(); q++) {
            const auto [i, j] = pairs[q];
            const double up = std::min(hi[j] * x[i], hi[i] * x[j]);
            const double low = std::max(0.0, hi[j] * x[i] + hi[i] * x[j] - hi[i] * hi[j]);
            x[k + q] = d[q] >= 0 ? up : low;
        }
        bool ok = true;
        for (const TestRow &r : extra) ok = ok && test_row_holds(r, x);
        if (ok) best = std::max(best, test_mip_objective(m, x));
    });
    m.expected = best;
    return m;
}

// Max-cut on the complete graph of four nodes: sum over the edges of
// x_i + x_j - 2 z_ij; the best cut has 4 edges, the LP 6 at x = 1/2.
TestMip max_cut_k4() {
    const auto pairs = all_pairs(4);
    std::vector<double> c(4, 0.0), d;
    for (const auto &[i, j] : pairs) {
        c[i] += 1;
        c[j] += 1;
        d.push_back(-2);
    }
    return product_model({1, 1, 1, 1}, pairs, c, d, {});
}

// Binaries and general integers with random products and a knapsack row;
// the objective only rewards products whose McCormick box is exact at the
// integers (d <= 0 on pairs with a general integer keeps z at its lower
// estimate, which the enumeration takes).
TestMip random_product_model(unsigned seed) {
    std::mt19937 rng(seed);
    const int k = 4 + int(seed % 2);
    std::vector<double> hi(k);
    for (int i = 0; i < k; i++) hi[i] = i < 3 ? 1 : 2 + double(rng() % 2);
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < k; i++)
        for (int j = i + 1; j < k; j++)
            if (rng() % 3 != 0) pairs.push_back({i, j});
    std::vector<double> c(k), d;
    for (int i = 0; i < k; i++) c[i] = double(int(rng() % 9)) - 2.0;
    for (const auto &[i, j] : pairs) {
        const double v = double(int(rng() % 11)) - 6.0;
        d.push_back(hi[i] == 1 && hi[j] == 1 ? v : -std::fabs(v));
    }
    TestRow knap{{}, {}, '<', 0};
    double total = 0;
    for (int i = 0; i < k; i++) {
        const double w = 1 + rng() % 6;
        knap.ind.push_back(i);
        knap.val.push_back(w);
        total += w * hi[i];
    }
    knap.rhs = std::floor(total * 0.6);
    return product_model(hi, pairs, c, d, {knap});
}

class RltSearch : public QuietEnvTest {
  protected:
    void run(const TestMip &m, const std::vector<std::pair<const char *, int>> &params,
             std::string *log, MipRunFigures *f) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
        for (const auto &[name, value] : params) {
            ASSERT_EQ(KSMsetintparam(env, name, value), 0) << name;
        }
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        capture_model_log(model, log);
        ASSERT_EQ(KSMoptimize(model), 0) << *log;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
    }
};

TEST_F(RltSearch, MaxCutK4KeepsItsOptimumWithTheClassOffAndAtTwo) {
    const TestMip m = max_cut_k4();
    ASSERT_EQ(m.expected, 4.0);
    for (int value : {0, 2}) {
        SCOPED_TRACE(value);
        std::string log;
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(run(m, {{"RLTCuts", value}}, &log, &f));
        expect_known_optimum(model, m, f);
    }
}

TEST_F(RltSearch, NoRltLineWithCutsOff) {
    const TestMip m = max_cut_k4();
    std::string log;
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(run(m, {{"Cuts", 0}}, &log, &f));
    expect_known_optimum(model, m, f);
    EXPECT_FALSE(block_has(log, "  RLT:")) << log;
}

// With the class alone at the root, the violated triangle cut of K4 is
// applied: the root bound leaves the LP's 6 and the class's line counts it.
TEST_F(RltSearch, MaxCutK4RootCutMovesTheBoundAndIsCounted) {
    const TestMip m = max_cut_k4();
    // One thread: the root's own cut, not one a helper search found.
    ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
    ASSERT_EQ(KSMsetdblparam(env, "NodeLimit", 1.0), 0);
    std::string log;
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(run(m, {{"Cuts", 0}, {"RLTCuts", 2}}, &log, &f));
    EXPECT_LT(f.obj_bound, 6.0 - 1e-6) << log;
    EXPECT_GE(f.obj_bound, m.expected - 1e-6) << log;
    EXPECT_TRUE(block_has(log, "  RLT:")) << log;
}

TEST_F(RltSearch, GeneratedProductModelsReachTheEnumeratedOptimum) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        const TestMip m = random_product_model(seed);
        for (int cuts : {0, -1}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " Cuts " << cuts);
            std::string log;
            MipRunFigures f;
            ASSERT_NO_FATAL_FAILURE(run(m, {{"Cuts", cuts}, {"RLTCuts", 2}}, &log, &f));
            expect_known_optimum(model, m, f);
        }
    }
}

TEST_F(RltSearch, RepeatedThreadedRunsRepeatTheirFigures) {
    const TestMip m = random_product_model(3);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 4), 0);
    MipRunFigures first, second;
    std::string log;
    ASSERT_NO_FATAL_FAILURE(run(m, {{"RLTCuts", 2}}, &log, &first));
    expect_known_optimum(model, m, first);
    log.clear();
    ASSERT_NO_FATAL_FAILURE(run(m, {{"RLTCuts", 2}}, &log, &second));
    expect_same_run(first, second);
}

}  // namespace

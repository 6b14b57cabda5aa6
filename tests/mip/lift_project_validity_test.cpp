// Lift-and-project cuts at the root of small random integer models with
// rows of every sense, general integers with negative lower bounds and
// binaries, and in a second set switch rows x <= u y that tie general
// integers to binaries (which the rounding may stand in for x): every cut
// the separator adds is violated at the node's LP point and holds at
// every integer point of the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "cuts/lift_project_cuts.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "root_fixture.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

class LiftProjectValidity : public QuietEnvTest {
  protected:
    LiftProjectValidity() : QuietEnvTest(1) {}
};

struct Cut {
    std::vector<int32_t> ind;
    std::vector<double> val;
    double rhs;
    double activity(const std::vector<double> &y) const {
        double a = 0.0;
        for (size_t e = 0; e < ind.size(); e++) a += val[e] * y[ind[e]];
        return a;
    }
};

bool row_holds(const FixtureRow &r, const std::vector<double> &y) {
    double a = 0.0;
    for (size_t k = 0; k < r.cols.size(); k++) a += r.coefs[k] * y[r.cols[k]];
    if (r.sense == '<') return a <= r.rhs + 1e-9;
    if (r.sense == '>') return a >= r.rhs - 1e-9;
    return std::fabs(a - r.rhs) <= 1e-9;
}

TEST_F(LiftProjectValidity, RootCutsKeepEveryIntegerPoint) {
    int total = 0, solved = 0, switched_total = 0;
    for (unsigned seed = 1; seed <= 100; seed++) {
        const bool switches = seed > 60;
        SCOPED_TRACE(testing::Message() << "seed " << seed << (switches ? " with switch rows" : ""));
        std::mt19937 rng(seed);
        constexpr int n = 8;
        std::vector<char> types;
        std::vector<double> lb, ub, obj;
        for (int j = 0; j < n; j++) {
            const int kind = int(rng() % 3);
            types.push_back(kind == 0 ? 'B' : 'I');
            lb.push_back(kind == 2 ? -2.0 : 0.0);
            ub.push_back(kind == 0 ? 1.0 : kind == 1 ? 3.0 : 1.0);
            obj.push_back(-double(1 + rng() % 9) * (rng() % 4 == 0 ? -1.0 : 1.0));
        }
        // A random integer point of the box keeps the model feasible.
        std::vector<double> at(n);
        for (int j = 0; j < n; j++) at[j] = lb[j] + double(rng() % int(ub[j] - lb[j] + 1));
        std::vector<FixtureRow> rows;
        for (int i = 0; i < 7; i++) {
            FixtureRow r{{}, {}, "<<>>="[rng() % 5], 0.0};
            double a = 0.0, spread = 0.0;
            for (int j = 0; j < n; j++) {
                const double c = double(int(rng() % 9) - 4);
                if (c == 0.0) continue;
                r.cols.push_back(j);
                r.coefs.push_back(c);
                a += c * at[j];
                spread += std::fabs(c);
            }
            if (r.cols.empty()) continue;
            const double slack = r.sense == '=' ? 0.0 : std::floor(0.3 * spread) + 0.5 * (i % 2);
            r.rhs = r.sense == '<' ? a + slack : r.sense == '>' ? a - slack : a;
            rows.push_back(r);
        }
        if (switches) {
            // Each general integer on [0, 3] is switched by a binary; the
            // chosen point gets its binaries on where they are needed.
            for (int j = 0; j < n; j++) {
                if (types[j] != 'I' || lb[j] != 0.0) continue;
                int b = -1;
                for (int k = 0; k < n && b < 0; k++)
                    if (types[k] == 'B' && (k + j) % 2 == 0) b = k;
                if (b < 0) continue;
                if (at[j] > 0.0 && at[b] == 0.0) at[j] = 0.0;
                rows.push_back(FixtureRow{{j, b}, {1.0, -ub[j]}, '<', 0.0});
            }
            // The random rows were drawn through the old point; keep them
            // feasible at the new one.
            for (FixtureRow &r : rows) {
                double a = 0.0;
                for (size_t k = 0; k < r.cols.size(); k++) a += r.coefs[k] * at[r.cols[k]];
                if (r.sense == '<') r.rhs = std::max(r.rhs, a);
                if (r.sense == '>') r.rhs = std::min(r.rhs, a);
                if (r.sense == '=') r.rhs = a;
            }
        }
        RootSearch rs(env, model_with(types, ub, rows, lb, obj));
        MipSearch *search = rs.search();
        ASSERT_NE(search, nullptr);
        search->settings.cuts.lift_project_cuts = 2;
        NodeRelaxation *relaxation = nullptr;
        ASSERT_EQ(node_relaxation_create(search, 1, &relaxation, 0, rs.work()), 0);
        MipNode *handle = rs.node();
        ASSERT_EQ(mip_solve_relaxation(&handle, nullptr, relaxation, 0, -1, 0, nullptr, 0,
                                       nullptr, nullptr, nullptr, rs.work()),
                  0);
        MipNodeRecord &rec = *rs.node()->record;
        const int m = search->header.model->data->num_constrs;
        std::vector<double> x;
        std::vector<int32_t> cands;
        if (rec.lp_data->status == KSM_OPTIMAL) {
            x.assign(rec.lp_data->x, rec.lp_data->x + n);
            x.insert(x.end(), rec.lp_data->slack, rec.lp_data->slack + m);
            for (int j = 0; j < n; j++) {
                const double f = x[j] - std::floor(x[j]);
                if (f > 1e-6 && f < 1.0 - 1e-6) cands.push_back(j);
            }
        }
        if (!cands.empty()) {
            solved++;
            const int32_t before = rec.deferred->cuts.list.count;
            int32_t found = 0;
            ASSERT_EQ(separate_lift_project_cuts(rs.node(), relaxation, nullptr, x.data(),
                                                 int32_t(cands.size()), cands.data(), 0, &found,
                                                 rs.work()),
                      0);
            std::vector<Cut> cuts;
            for (int32_t p = before; p < rec.deferred->cuts.list.count; p++) {
                const PoolCut *c = rec.deferred->cuts.list.cuts[p];
                EXPECT_EQ(c->type, CUT_LIFT_PROJECT);
                EXPECT_EQ(c->sense, '<');
                Cut cut{{c->ind.data(), c->ind.data() + c->len}, {}, c->rhs * c->scale};
                for (int32_t e = 0; e < c->len; e++) cut.val.push_back(c->val[e] * c->scale);
                cuts.push_back(cut);
            }
            EXPECT_EQ(int32_t(cuts.size()), found);
            for (const Cut &c : cuts) EXPECT_GT(c.activity(x), c.rhs);
            total += int(cuts.size());
            if (switches) switched_total += int(cuts.size());
            // Every integer point of the model's box that satisfies its rows.
            std::vector<double> y(lb);
            for (;;) {
                bool ok = true;
                for (const FixtureRow &r : rows) ok = ok && row_holds(r, y);
                for (size_t q = 0; ok && q < cuts.size(); q++) {
                    const Cut &c = cuts[q];
                    EXPECT_LE(c.activity(y), c.rhs + 1e-7 * (1.0 + std::fabs(c.rhs)))
                        << "cut of " << c.ind.size() << " entries";
                }
                int j = 0;
                while (j < n && y[j] >= ub[j]) {
                    y[j] = lb[j];
                    j++;
                }
                if (j == n) break;
                y[j] += 1.0;
            }
        }
        node_relaxation_free(rs.search_env(), &relaxation);
    }
    EXPECT_GT(solved, 0);
    EXPECT_GT(total, 0);
    EXPECT_GT(switched_total, 0);
}

}  // namespace

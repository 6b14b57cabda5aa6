// The MIR, strong CG and flow cover forms on small hand-made rows: every
// cut returned must hold at every point of its source row under the bounds
// it was derived from (checked on the vertices of the row's mixed-integer
// set: integer columns enumerated, continuous columns at their bounds or
// the one value that makes the row tight), must cut off the point it was
// asked for, and the work arrays must be left as the forms found them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cuts/aggregation_context.h"
#include "cuts/aggregation_cut_forms.h"
#include "runtime/work.h"

namespace {

constexpr double INF = 1e30;

// One row sum a_j x_j <= b (or = b) over its own columns 0 .. n-1.  A
// continuous column with vb[j] = y >= 0 satisfies x_j <= ub_j x_y.
struct FormRow {
    std::string name;
    std::vector<double> a;
    char sense;
    double b;
    std::string types;
    std::vector<double> lb, ub;
    std::vector<int32_t> vb;
    std::vector<double> x;  // the point to cut off
    int32_t slack_from = -1;  // columns from here on are slacks (MIR only); -1 none
};

struct FormCut {
    std::vector<int32_t> ind;
    std::vector<double> val;
    double rhs = 0.0;
    double activity(const std::vector<double> &x) const {
        double s = 0.0;
        for (size_t k = 0; k < ind.size(); k++) s += val[k] * x[ind[k]];
        return s;
    }
};

// Calls f on every vertex of the row's mixed-integer set: each integer
// assignment, with the continuous columns at their bounds (a variable
// upper bound read at the binary's value) or all but one at a bound and
// that one making the row tight.
void for_each_vertex(const FormRow &r, const std::function<void(const std::vector<double> &)> &f) {
    const size_t n = r.a.size();
    std::vector<size_t> ints, conts;
    for (size_t j = 0; j < n; j++) (r.types[j] == 'C' ? conts : ints).push_back(j);
    std::vector<double> x(n, 0.0);
    std::function<void(size_t)> assign = [&](size_t k) {
        if (k < ints.size()) {
            const size_t j = ints[k];
            for (double v = r.lb[j]; v <= r.ub[j] + 1e-9; v += 1.0) {
                x[j] = v;
                assign(k + 1);
            }
            return;
        }
        std::vector<double> lo(conts.size()), up(conts.size());
        for (size_t c = 0; c < conts.size(); c++) {
            const size_t j = conts[c];
            lo[c] = r.lb[j];
            up[c] = r.vb.empty() || r.vb[j] < 0 ? r.ub[j] : std::min(r.ub[j], r.ub[j] * x[r.vb[j]]);
        }
        // free: index of the continuous column solved from the row, or -1.
        for (int free = -1; free < int(conts.size()); free++) {
            const size_t combos = size_t(1) << conts.size();
            for (size_t mask = 0; mask < combos; mask++) {
                bool ok = true;
                for (size_t c = 0; c < conts.size() && ok; c++) {
                    if (int(c) == free) continue;
                    if (up[c] < lo[c] - 1e-12) ok = false;
                    x[conts[c]] = (mask >> c) & 1 ? up[c] : lo[c];
                }
                if (!ok) continue;
                if (free >= 0) {
                    if ((mask >> free) & 1) continue;  // one pass per free column
                    const size_t j = conts[free];
                    double rest = 0.0;
                    for (size_t q = 0; q < n; q++)
                        if (q != j) rest += r.a[q] * x[q];
                    if (std::fabs(r.a[j]) < 1e-12) continue;
                    const double v = (r.b - rest) / r.a[j];
                    if (v < lo[free] - 1e-9 || v > up[free] + 1e-9) continue;
                    // Clamped, so that a huge coefficient cannot turn a
                    // rounding error into room in the row.
                    x[j] = std::min(std::max(v, lo[free]), up[free]);
                }
                double act = 0.0;
                for (size_t q = 0; q < n; q++) act += r.a[q] * x[q];
                if (act > r.b + 1e-9) continue;
                if (r.sense == '=' && act < r.b - 1e-9) continue;
                f(x);
            }
        }
    };
    assign(0);
}

// The largest amount by which a vertex of the row violates the cut (0 or
// less: valid), and how many vertices there were.
double worst_violation(const FormRow &r, const FormCut &cut, int *vertices) {
    double worst = -1e300;
    *vertices = 0;
    for_each_vertex(r, [&](const std::vector<double> &x) {
        (*vertices)++;
        worst = std::max(worst, cut.activity(x) - cut.rhs);
    });
    return worst;
}

// The dense work arrays of a form call, all absent, with the row's index
// list and coefficients.
struct FormCall {
    std::vector<int32_t> ind;
    std::vector<double> dense;
    std::vector<int32_t> out_ind;
    std::vector<double> out_dense;
    std::vector<int32_t> ints[3];
    std::vector<double> dbls[8];
    std::vector<int32_t> vb;
    explicit FormCall(const FormRow &r) {
        const size_t n = r.a.size();
        const size_t size = 2 * n + 16;
        dense.assign(size, AGG_ABSENT);
        out_ind.assign(size, -1);
        out_dense.assign(size, AGG_ABSENT);
        for (auto &v : ints) v.assign(size, 0);
        for (auto &v : dbls) v.assign(size, 0.0);
        // Columns with a zero coefficient (switches of other columns only)
        // are not in the row.
        for (size_t j = 0; j < n; j++) {
            if (r.a[j] == 0.0) continue;
            ind.push_back(int32_t(j));
            dense[j] = r.a[j];
        }
        vb = r.vb.empty() ? std::vector<int32_t>(n, -1) : r.vb;
    }
    FormCut cut(int32_t count, double rhs) {
        FormCut c;
        c.rhs = rhs;
        for (int32_t e = 0; e < count; e++) {
            c.ind.push_back(out_ind[e]);
            c.val.push_back(out_dense[out_ind[e]]);
            out_dense[out_ind[e]] = AGG_ABSENT;
        }
        return c;
    }
    bool out_clean() const {
        for (double v : out_dense)
            if (v != AGG_ABSENT) return false;
        return true;
    }
};

int32_t run_mir(const FormRow &r, FormCall *c, FormCut *cut, const int32_t *side = nullptr) {
    WorkCounter work{};
    const int32_t ncols = r.slack_from >= 0 ? r.slack_from : int32_t(r.a.size());
    const AggFormColumns columns{.ncols = ncols,
                                 .lb = r.lb.data(),
                                 .ub = r.ub.data(),
                                 .types = r.types.data(),
                                 .x = r.x.data(),
                                 .vb = c->vb.data(),
                                 .infbound = INF,
                                 .int_tol = 1e-5,
                                 .min_efficacy = 1e-5};
    const AggFormRow source{.n = int32_t(c->ind.size()),
                            .sense = r.sense,
                            .b = r.b,
                            .ind = c->ind.data(),
                            .dense = c->dense.data()};
    const AggFormRecords records{c->ints[0].data(), c->dbls[0].data(), c->ints[1].data(),
                                 c->dbls[1].data(), c->dbls[2].data()};
    AggFormCut out{c->out_ind.data(), c->out_dense.data()};
    mir_cut_from_row(&columns, &source, side, ncols, &records, &out, &work);
    if (out.count > 0) *cut = c->cut(out.count, out.rhs);
    return out.count;
}

int32_t run_strong_cg(const FormRow &r, FormCall *c, FormCut *cut) {
    std::vector<uint32_t> flags(r.a.size());
    for (size_t j = 0; j < r.a.size(); j++) {
        if (r.ub[j] - r.lb[j] < 1e-10) flags[j] = AGGCOL_FIXED;
        else if (r.types[j] == 'B') flags[j] = AGGCOL_BINARY;
        else if (r.types[j] == 'I') flags[j] = AGGCOL_INTEGER;
        else flags[j] = AGGCOL_CONTINUOUS;
    }
    WorkCounter work{};
    const AggFormColumns columns{.ncols = int32_t(r.a.size()),
                                 .lb = r.lb.data(),
                                 .ub = r.ub.data(),
                                 .x = r.x.data(),
                                 .vb = c->vb.data(),
                                 .flags = flags.data(),
                                 .int_tol = 1e-5,
                                 .min_efficacy = 1e-5};
    const AggFormRow source{
        .n = int32_t(c->ind.size()), .b = r.b, .ind = c->ind.data(), .dense = c->dense.data()};
    const AggFormRecords records{c->ints[0].data(), c->dbls[0].data(), c->ints[1].data(),
                                 c->dbls[1].data(), c->dbls[2].data()};
    AggFormCut out{c->out_ind.data(), c->out_dense.data()};
    EXPECT_EQ(strong_cg_cut_from_row(nullptr, &columns, &source, &records, &out, &work), 0);
    if (out.count > 0) *cut = c->cut(out.count, out.rhs);
    return out.count;
}

int32_t run_flow_cover(const FormRow &r, FormCall *c, FormCut *cut) {
    WorkCounter work{};
    const AggFormColumns columns{.lb = r.lb.data(),
                                 .ub = r.ub.data(),
                                 .types = r.types.data(),
                                 .x = r.x.data(),
                                 .vb = c->vb.data(),
                                 .infbound = INF,
                                 .int_tol = 1e-5,
                                 .min_efficacy = 1e-5};
    const FlowCoverScratch scratch{c->ints[0].data(), c->dbls[0].data(), c->dbls[1].data(),
                                   c->dbls[2].data(), c->dbls[3].data(), c->dbls[4].data(),
                                   c->dbls[5].data(), c->dbls[6].data(), c->ints[1].data()};
    AggFormCut out{c->out_ind.data(), c->out_dense.data()};
    flow_cover_cut_from_row(&columns, int32_t(c->ind.size()), r.b, c->ind.data(),
                            c->dense.data(), &scratch, &out, &work);
    if (out.count > 0) *cut = c->cut(out.count, out.rhs);
    return out.count;
}

// Checks a cut of a form: valid on every vertex and violated at the point.
void expect_valid_and_violated(const FormRow &r, const FormCut &cut, const char *form) {
    int vertices = 0;
    const double worst = worst_violation(r, cut, &vertices);
    EXPECT_GT(vertices, 0) << r.name;
    EXPECT_LE(worst, 1e-6) << form << " cut cuts off a point of " << r.name;
    EXPECT_GT(cut.activity(r.x) - cut.rhs, 1e-7) << form << " cut misses the point of " << r.name;
}

// Rows on which a cut is expected from the named form.
const std::vector<FormRow> &known_rows() {
    static const std::vector<FormRow> rows = {
        // 2 x0 + 3 x1 - s <= 4.5 with integers in [0, 3] and s >= 0; the
        // point x = (0.75, 1), s = 0 is a vertex of the LP.
        {"knapsack with a continuous column",
         {2.0, 3.0, -1.0}, '<', 4.5, "IIC", {0, 0, 0}, {3, 3, 10}, {}, {0.75, 1.0, 0.0}},
        // An equality over integers and a slack-like continuous column.
        {"equality with a continuous column",
         {3.0, 5.0, 1.0}, '=', 7.5, "IIC", {0, 0, 0}, {2, 2, 20}, {}, {0.0, 1.5, 0.0}},
        // A plain integer knapsack.
        {"integer knapsack",
         {4.0, 6.0, 7.0}, '<', 10.5, "III", {0, 0, 0}, {2, 2, 2}, {}, {1.0, 0.0, 0.9286}},
    };
    return rows;
}

// Single-node flow sets: flows x_j <= u_j y_j into one node with demand
// b; the point has fractional switches at the flows' bounds.
const std::vector<FormRow> &flow_rows() {
    static const std::vector<FormRow> rows = {
        {"three inflows",
         {1.0, 1.0, 1.0, 0.0, 0.0, 0.0}, '<', 10.0, "CCCBBB", {0, 0, 0, 0, 0, 0},
         {6, 6, 6, 1, 1, 1}, {3, 4, 5, -1, -1, -1}, {6.0, 4.0, 0.0, 1.0, 4.0 / 6.0, 0.0}},
        {"inflows and an outflow",
         {1.0, 1.0, -1.0, 0.0, 0.0, 0.0}, '<', 4.0, "CCCBBB", {0, 0, 0, 0, 0, 0},
         {5, 5, 3, 1, 1, 1}, {3, 4, 5, -1, -1, -1}, {5.0, 2.0, 3.0, 1.0, 0.4, 1.0}},
        {"binary arcs",
         {4.0, 5.0, 6.0}, '<', 8.0, "BBB", {0, 0, 0}, {1, 1, 1}, {}, {1.0, 0.8, 0.0}},
        // The outflow has no capacity: it stays out of C- and of B.
        {"uncapacitated outflow",
         {1.0, 1.0, -1.0, 0.0, 0.0, 0.0}, '<', 4.0, "CCCBBB", {0, 0, 0, 0, 0, 0},
         {5, 5, INF, 1, 1, 1}, {3, 4, 5, -1, -1, -1}, {5.0, 2.0, 3.0, 1.0, 0.4, 0.5}},
    };
    return rows;
}

}  // namespace

TEST(AggregationForms, MirCutsOfKnownRowsAreValidAndViolated) {
    for (const FormRow &r : known_rows()) {
        FormCall c(r);
        FormCut cut;
        const int32_t count = run_mir(r, &c, &cut);
        ASSERT_GT(count, 0) << r.name;
        expect_valid_and_violated(r, cut, "MIR");
        EXPECT_TRUE(c.out_clean()) << r.name;
    }
}

namespace {

// The MIR cut of row r times 2^e: valid and violated, and the same
// inequality as cut, the cut of r.
void expect_same_cut_times_power_of_two(const FormRow &r, const FormCut &cut, int e) {
    FormRow big = r;
    for (double &a : big.a) a = std::ldexp(a, e);
    big.b = std::ldexp(r.b, e);
    big.name += " times 2^" + std::to_string(e);
    FormCall cb(big);
    FormCut scaled;
    ASSERT_GT(run_mir(big, &cb, &scaled), 0) << big.name;
    expect_valid_and_violated(big, scaled, "MIR");
    ASSERT_EQ(scaled.ind, cut.ind) << big.name;
    for (size_t k = 0; k < cut.val.size(); k++)
        EXPECT_NEAR(scaled.val[k], cut.val[k], 1e-9 * std::fabs(cut.val[k]) + 1e-12) << big.name;
    EXPECT_NEAR(scaled.rhs, cut.rhs, 1e-9 * std::fabs(cut.rhs) + 1e-12) << big.name;
    EXPECT_TRUE(cb.out_clean()) << big.name;
}

}  // namespace

// A row times a power of two is the same row: its MIR cut is the same
// inequality, also when the factor puts its coefficients far above 1e8
// (a knapsack row over binaries with coefficients of 1e9 and more).
TEST(AggregationForms, MirCutOfAScaledRowIsTheCutOfTheRow) {
    for (const FormRow &r : known_rows()) {
        FormCall c(r);
        FormCut cut;
        ASSERT_GT(run_mir(r, &c, &cut), 0) << r.name;
        for (const int e : {20, 30, 40}) expect_same_cut_times_power_of_two(r, cut, e);
    }
}

// The same on rows whose largest coefficient is 5e4, times 2, 4, 8 and
// 2^10: a largest coefficient of exactly 1e5 times a power of two is no
// exception.  Columns outside the row raise the candidate limit, so that
// the candidates are expanded and their limits apply.
TEST(AggregationForms, MirCutOfARowTimesAPowerOfTwoAboveTheScaledSize) {
    for (const FormRow &known : known_rows()) {
        FormRow r = known;
        for (int k = 0; k < 6; k++) {
            r.a.push_back(0.0);
            r.types += 'C';
            r.lb.push_back(0.0);
            r.ub.push_back(0.0);
            r.x.push_back(0.0);
        }
        double largest = 0.0;
        for (const double a : r.a) largest = std::max(largest, std::fabs(a));
        const double f = 5e4 / largest;
        for (double &a : r.a) a = std::fabs(a) == largest ? std::copysign(5e4, a) : a * f;
        r.b *= f;
        FormCall c(r);
        FormCut cut;
        ASSERT_GT(run_mir(r, &c, &cut), 0) << r.name;
        for (const int e : {1, 2, 3, 10}) expect_same_cut_times_power_of_two(r, cut, e);
    }
}

TEST(AggregationForms, StrongCgCutsOfKnownRowsAreValidAndViolated) {
    for (const FormRow &r : known_rows()) {
        FormCall c(r);
        FormCut cut;
        if (run_strong_cg(r, &c, &cut) == 0) continue;
        expect_valid_and_violated(r, cut, "strong CG");
        EXPECT_TRUE(c.out_clean()) << r.name;
    }
    // The integer knapsack has a strong CG cut.
    const FormRow &r = known_rows()[2];
    FormCall c(r);
    FormCut cut;
    EXPECT_GT(run_strong_cg(r, &c, &cut), 0);
}

TEST(AggregationForms, FlowCoverCutsOfFlowSetsAreValidAndViolated) {
    for (const FormRow &r : flow_rows()) {
        FormCall c(r);
        FormCut cut;
        ASSERT_GT(run_flow_cover(r, &c, &cut), 0) << r.name;
        expect_valid_and_violated(r, cut, "flow cover");
        EXPECT_TRUE(c.out_clean()) << r.name;
    }
}

// The classic case: x1 + x2 + x3 <= 10 with capacities 6 and the point
// (6, 4, 0) at switches (1, 2/3, 0): the cover {1, 2} has excess 2, and
// the cut x1 + x2 - 4 y1 - 4 y2 <= 10 - 8 (before lifting) must be cut by
// every valid lifted form at the point; the third arc's flow enters with
// coefficient at most 1.
TEST(AggregationForms, FlowCoverOfThreeInflowsIsTheLiftedCover) {
    const FormRow &r = flow_rows()[0];
    FormCall c(r);
    FormCut cut;
    ASSERT_GT(run_flow_cover(r, &c, &cut), 0);
    auto coef = [&](int32_t j) {
        for (size_t k = 0; k < cut.ind.size(); k++)
            if (cut.ind[k] == j) return cut.val[k];
        return 0.0;
    };
    // Scaled so that the first flow has coefficient 1.
    ASSERT_GT(coef(0), 0.0);
    const double s = 1.0 / coef(0);
    EXPECT_NEAR(coef(1) * s, 1.0, 1e-9);
    EXPECT_NEAR(coef(3) * s, -4.0, 1e-9);
    EXPECT_NEAR(coef(4) * s, -4.0, 1e-9);
    EXPECT_NEAR(cut.rhs * s, 2.0, 1e-9);
    EXPECT_LE(coef(2) * s, 1.0 + 1e-9);
}

// Randomly drawn rows of mixed columns (binaries, small general integers,
// continuous columns with and without variable upper bounds, which may
// have a positive lower bound), with a point of the LP relaxation: every
// cut any form returns is valid.  Seeded, so each run draws the same rows.
TEST(AggregationForms, CutsOfDrawnRowsNeverCutOffAPointOfTheRow) {
    std::mt19937 rng(20240611u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int cuts[3] = {0, 0, 0};
    for (int trial = 0; trial < 400; trial++) {
        FormRow r;
        r.name = "drawn row " + std::to_string(trial);
        const int n = 2 + int(rng() % 4);
        for (int j = 0; j < n; j++) {
            const int kind = int(rng() % 4);
            r.types.push_back(kind == 0 ? 'B' : kind == 1 ? 'I' : 'C');
            double lo = 0.0, up = 1.0;
            if (kind == 1) up = double(1 + rng() % 3);
            if (kind >= 2) {
                up = double(1 + rng() % 8);
                if (rng() % 4 == 0) lo = 0.5 * double(rng() % 3);
            }
            r.lb.push_back(lo);
            r.ub.push_back(up);
            double a = std::round((unit(rng) * 12.0 - 5.0) * 4.0) / 4.0;
            if (a == 0.0) a = 1.25;
            r.a.push_back(a);
        }
        // Variable upper bounds of continuous columns over a binary of the row.
        r.vb.assign(n, -1);
        for (int j = 0; j < n; j++) {
            if (r.types[j] != 'C' || rng() % 2 == 0) continue;
            for (int y = 0; y < n; y++)
                if (r.types[y] == 'B') {
                    r.vb[j] = y;
                    break;
                }
        }
        r.sense = rng() % 3 == 0 ? '=' : '<';
        // A point of the box (variable bounds respected) and the right-hand
        // side the row has there, plus some room for '<'.
        r.x.assign(n, 0.0);
        for (int j = 0; j < n; j++)
            if (r.types[j] != 'C' || r.vb[j] < 0)
                r.x[j] = r.lb[j] + unit(rng) * (r.ub[j] - r.lb[j]);
        for (int j = 0; j < n; j++)
            if (r.types[j] == 'C' && r.vb[j] >= 0) {
                const double cap = r.ub[j] * r.x[r.vb[j]];
                r.x[j] = cap < r.lb[j] ? r.lb[j] : r.lb[j] + unit(rng) * (cap - r.lb[j]);
            }
        // A positive lower bound under a variable upper bound needs y = 1.
        for (int j = 0; j < n; j++)
            if (r.types[j] == 'C' && r.vb[j] >= 0 && r.lb[j] > 0.0 && r.x[r.vb[j]] * r.ub[j] < r.lb[j])
                r.x[r.vb[j]] = 1.0;
        double act = 0.0;
        for (int j = 0; j < n; j++) act += r.a[j] * r.x[j];
        r.b = r.sense == '=' ? act : act + 0.25 * double(rng() % 3);
        const FormRow &row = r;
        FormCut cut;
        {
            FormCall c(row);
            if (run_mir(row, &c, &cut) > 0) {
                cuts[0]++;
                int v = 0;
                EXPECT_LE(worst_violation(row, cut, &v), 1e-6) << "MIR, " << r.name;
                // The row times 2^30 is the same row and has the same cut.
                FormRow big = row;
                for (double &a : big.a) a = std::ldexp(a, 30);
                big.b = std::ldexp(row.b, 30);
                FormCall cb(big);
                FormCut scaled;
                if (run_mir(big, &cb, &scaled) > 0) {
                    EXPECT_EQ(scaled.ind, cut.ind) << "MIR of the scaled " << r.name;
                    for (size_t k = 0; k < cut.val.size() && k < scaled.val.size(); k++)
                        EXPECT_NEAR(scaled.val[k], cut.val[k], 1e-9 * std::fabs(cut.val[k]) + 1e-12)
                            << "MIR of the scaled " << r.name;
                    EXPECT_NEAR(scaled.rhs, cut.rhs, 1e-9 * std::fabs(cut.rhs) + 1e-12)
                        << "MIR of the scaled " << r.name;
                } else {
                    ADD_FAILURE() << "no MIR cut of the scaled " << r.name;
                }
                EXPECT_TRUE(cb.out_clean()) << r.name;
            }
            EXPECT_TRUE(c.out_clean()) << r.name;
            EXPECT_EQ(c.vb, r.vb) << "MIR left the variable bounds changed, " << r.name;
        }
        {
            // The bounds chosen by a side array instead of the point: -2
            // replace through the variable bound, -1 the lower bound,
            // anything else the upper bound.
            std::vector<int32_t> side(n);
            for (int j = 0; j < n; j++) side[j] = int32_t(rng() % 3) - 2;
            FormCall c(row);
            if (run_mir(row, &c, &cut, side.data()) > 0) {
                int v = 0;
                EXPECT_LE(worst_violation(row, cut, &v), 1e-6) << "MIR by sides, " << r.name;
            }
            EXPECT_TRUE(c.out_clean()) << r.name;
            EXPECT_EQ(c.vb, r.vb) << "MIR by sides left the variable bounds changed, " << r.name;
        }
        {
            FormCall c(row);
            if (run_strong_cg(row, &c, &cut) > 0) {
                cuts[1]++;
                int v = 0;
                EXPECT_LE(worst_violation(row, cut, &v), 1e-6) << "strong CG, " << r.name;
            }
            EXPECT_TRUE(c.out_clean()) << r.name;
        }
        if (r.sense == '<') {
            FormCall c(row);
            if (run_flow_cover(row, &c, &cut) > 0) {
                cuts[2]++;
                int v = 0;
                EXPECT_LE(worst_violation(row, cut, &v), 1e-6) << "flow cover, " << r.name;
            }
            EXPECT_TRUE(c.out_clean()) << r.name;
        }
    }
    // The draw exercises every form.
    EXPECT_GT(cuts[0], 0);
    EXPECT_GT(cuts[1], 0);
    EXPECT_GT(cuts[2], 0);
}

// Drawn single-node flow sets: arcs in and out with variable upper bounds
// over their own binaries, binary arcs, and a general integer and a
// continuous column outside any arc, at points of the LP relaxation with
// fractional switches.  Every flow cover cut is valid.
TEST(AggregationForms, FlowCoverCutsOfDrawnFlowSetsAreValid) {
    std::mt19937 rng(777u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int found = 0;
    for (int trial = 0; trial < 300; trial++) {
        FormRow r;
        r.name = "drawn flow set " + std::to_string(trial);
        const int arcs = 2 + int(rng() % 3);
        // Flows first, then their switches, then the extra columns.
        for (int k = 0; k < arcs; k++) {
            const bool binary_arc = rng() % 4 == 0;
            const double sign = rng() % 3 == 0 ? -1.0 : 1.0;
            r.types.push_back(binary_arc ? 'B' : 'C');
            r.lb.push_back(0.0);
            r.ub.push_back(binary_arc ? 1.0 : double(2 + rng() % 6));
            r.a.push_back(sign * (binary_arc ? double(2 + rng() % 6) : 1.0));
        }
        for (int k = 0; k < arcs; k++) {
            r.types.push_back('B');
            r.lb.push_back(0.0);
            r.ub.push_back(1.0);
            r.a.push_back(0.0);
        }
        const bool extra = rng() % 2 == 0;
        if (extra) {
            r.types += "IC";
            r.lb.insert(r.lb.end(), {0.0, 0.0});
            r.ub.insert(r.ub.end(), {2.0, 3.0});
            r.a.push_back(double(int(rng() % 5) - 2));
            r.a.push_back(rng() % 2 == 0 ? -1.0 : 1.0);
            if (r.a[2 * arcs] == 0.0) r.a[2 * arcs] = 1.0;
        }
        const int n = int(r.a.size());
        r.vb.assign(n, -1);
        for (int k = 0; k < arcs; k++)
            if (r.types[k] == 'C') r.vb[k] = arcs + k;
        r.sense = '<';
        r.x.assign(n, 0.0);
        for (int k = 0; k < arcs; k++) {
            const double y = rng() % 3 == 0 ? 1.0 : unit(rng);
            if (r.types[k] == 'B') {
                r.x[k] = y;
            } else {
                r.x[arcs + k] = y;
                // Often at the variable bound, as LP vertices are.
                r.x[k] = r.ub[k] * y * (rng() % 2 == 0 ? 1.0 : unit(rng));
            }
        }
        if (extra) {
            r.x[2 * arcs] = double(rng() % 3);
            r.x[2 * arcs + 1] = 3.0 * unit(rng);
        }
        double act = 0.0;
        for (int j = 0; j < n; j++) act += r.a[j] * r.x[j];
        r.b = act + (rng() % 2 == 0 ? 0.0 : 0.5);
        FormCall c(r);
        FormCut cut;
        if (run_flow_cover(r, &c, &cut) > 0) {
            found++;
            int v = 0;
            EXPECT_LE(worst_violation(r, cut, &v), 1e-6) << r.name;
            EXPECT_GT(cut.activity(r.x) - cut.rhs, 0.0) << r.name;
        }
        EXPECT_TRUE(c.out_clean()) << r.name;
    }
    EXPECT_GT(found, 0);
}

// Rows every form must refuse, and what the MIR form reports for them.
TEST(AggregationForms, RowsWithoutACut) {
    struct Case {
        FormRow row;
        int32_t mir_code;
        bool strong_cg_refuses;
    };
    const std::vector<Case> cases = {
        {{"free column", {2.0, 1.0}, '<', 2.5, "IC", {0, -INF}, {3, INF}, {}, {1.25, 0.0}},
         MIR_NO_ROW, true},
        {{"integer coefficients 1 and 1e12", {1.0, 1e12}, '<', 0.5, "II", {0, 0}, {3, 3}, {},
          {0.5, 0.0}},
         MIR_NO_ROW, true},
        {{"every integer at a bound", {2.0, 3.0}, '<', 5.0, "II", {0, 0}, {3, 3}, {},
          {0.0, 0.0}},
         MIR_NO_ROW, true},
        // An infinite coefficient is outside the range of either form.
        {{"infinite coefficient", {2.0, HUGE_VAL}, '<', 2.5, "II", {0, 0}, {3, 3}, {},
          {1.25, 0.0}},
         MIR_NO_ROW, true},
        {{"right-hand side 0 after complementing", {2.0, -3.0}, '<', 0.0, "II", {0, 0},
          {3, 3}, {}, {0.5, 0.5}},
         MIR_ZERO_RHS, true},
        // No right-hand side keeps the row valid without an entry of
        // -2^-45 on a column without an upper bound; the column x0 that
        // had been replaced through its variable bound gets its mark back.
        {{"entry below 1e-13 over an unbounded column", {1.0, -3.0, 2.0, -std::ldexp(1.0, -45)},
          '<', 0.5, "CBIC", {0, 0, 0, 0}, {4, 1, 3, INF}, {1, -1, -1, -1},
          {2.4, 0.6, 0.25, 0.0}},
         MIR_NO_ROW, false},
    };
    for (const Case &k : cases) {
        FormCall c(k.row);
        FormCut cut;
        EXPECT_EQ(run_mir(k.row, &c, &cut), k.mir_code) << k.row.name;
        EXPECT_TRUE(c.out_clean()) << k.row.name;
        EXPECT_EQ(c.vb, k.row.vb.empty() ? std::vector<int32_t>(k.row.a.size(), -1) : k.row.vb)
            << k.row.name;
        if (k.strong_cg_refuses) {
            FormCall s(k.row);
            EXPECT_EQ(run_strong_cg(k.row, &s, &cut), 0) << k.row.name;
            EXPECT_TRUE(s.out_clean()) << k.row.name;
        }
    }
}

// A continuous coefficient of 1e12 refuses the MIR form (range) but not
// the strong CG form, which removes continuous columns through a bound
// before it looks at the range.
TEST(AggregationForms, HugeContinuousCoefficientRefusesOnlyMir) {
    const FormRow r{"huge continuous", {4.0, 6.0, 7.0, 1e12}, '<', 10.5, "IIIC", {0, 0, 0, 0},
                    {2, 2, 2, 1}, {}, {1.0, 0.0, 0.9286, 0.0}};
    FormCall m(r);
    FormCut cut;
    EXPECT_EQ(run_mir(r, &m, &cut), MIR_NO_ROW);
    FormCall s(r);
    ASSERT_GT(run_strong_cg(r, &s, &cut), 0);
    int v = 0;
    EXPECT_LE(worst_violation(r, cut, &v), 1e-6);
}

// A slack column (index at or above ncols) with a positive complemented
// coefficient turns an equality into an inequality: the MIR form may no
// longer subtract the row, and its cut is valid for the inequality.
TEST(AggregationForms, PositiveSlackMakesTheMirRowAnInequality) {
    FormRow r{"equality with a slack", {3.0, 5.0, 1.0}, '=', 7.5, "IIC", {0, 0, 0},
              {2, 2, 20}, {}, {0.0, 1.5, 0.0}};
    r.slack_from = 2;
    FormCall c(r);
    FormCut cut;
    ASSERT_GT(run_mir(r, &c, &cut), 0);
    // Valid for the inequality 3 x0 + 5 x1 <= 7.5 (the slack dropped).
    FormRow le{"inequality", {3.0, 5.0}, '<', 7.5, "II", {0, 0}, {2, 2}, {}, {0.0, 1.5}};
    int v = 0;
    EXPECT_LE(worst_violation(le, cut, &v), 1e-6);
}

// A flow set without a fractional switch, and a column without bounds,
// give no flow cover cut.
TEST(AggregationForms, FlowCoverRefusals) {
    const std::vector<FormRow> rows = {
        {"no fractional switch", {1.0, 1.0, 0.0, 0.0}, '<', 7.0, "CCBB", {0, 0, 0, 0},
         {6, 6, 1, 1}, {2, 3, -1, -1}, {6.0, 1.0, 1.0, 1.0}},
        {"free column", {1.0, 1.0, 0.0, 1.0}, '<', 7.0, "CCBC", {0, 0, 0, -INF},
         {6, 6, 1, INF}, {2, -1, -1, -1}, {6.0, 1.0, 0.5, 0.0}},
        // The cover {x0, x1} has excess 1, no larger than either capacity:
        // both keep only their flow, nothing is left to lift by.
        {"capacities within the excess", {1.0, 1.0, 0.0, 0.0}, '<', 1.0, "CCBB", {0, 0, 0, 0},
         {1, 1, 1, 1}, {2, 3, -1, -1}, {0.5, 0.5, 1.0, 0.5}},
    };
    for (const FormRow &r : rows) {
        FormCall c(r);
        FormCut cut;
        EXPECT_EQ(run_flow_cover(r, &c, &cut), 0) << r.name;
        EXPECT_TRUE(c.out_clean()) << r.name;
    }
}

// A continuous column without a variable bound moves to a bound; when its
// deviation from that bound enters the row with a positive coefficient it
// drops out of the cut.
TEST(AggregationForms, FlowCoverDropsAPositiveDeviation) {
    const FormRow r{"three inflows and a continuous column",
                    {1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0}, '<', 10.0, "CCCBBBC",
                    {0, 0, 0, 0, 0, 0, 0}, {6, 6, 6, 1, 1, 1, 5}, {3, 4, 5, -1, -1, -1, -1},
                    {6.0, 4.0, 0.0, 1.0, 4.0 / 6.0, 0.0, 0.0}};
    FormCall c(r);
    FormCut cut;
    ASSERT_GT(run_flow_cover(r, &c, &cut), 0);
    for (int32_t j : cut.ind) EXPECT_NE(j, 6);
    expect_valid_and_violated(r, cut, "flow cover");
}

// A column under a variable upper bound with a positive lower bound (its
// binary must be 1): the complement u y - x lies in [0, u - lb], so a
// form that took lb as its lower bound would cut off x = u.
TEST(AggregationForms, VariableBoundWithPositiveLowerBoundStaysValid) {
    // x0 in [2, 4], x0 <= 4 y1, y1 binary; 1.5 x0 + y2 <= 6.5 with y2 in [0, 3].
    const FormRow r{"positive lower bound", {1.5, 0.0, 1.0}, '<', 6.5, "CBI", {2, 0, 0},
                    {4, 1, 3}, {1, -1, -1}, {4.0, 1.0, 0.5}};
    FormCall m(r);
    FormCut cut;
    if (run_mir(r, &m, &cut) > 0) {
        int v = 0;
        EXPECT_LE(worst_violation(r, cut, &v), 1e-6);
    }
    FormCall s(r);
    if (run_strong_cg(r, &s, &cut) > 0) {
        int v = 0;
        EXPECT_LE(worst_violation(r, cut, &v), 1e-6);
    }
}

TEST(AggregationForms, StrongCgRounding) {
    struct Case {
        double a, rhs_fraction, expected;  // rhs_fraction: of the row's right-hand side
    };
    const Case cases[] = {
        {2.2, 0.3, 2.0},           // fractional part no larger than the right-hand side's: floor
        {2.5, 0.3, 2.25},          // on a step of the staircase
        {2.54, 0.3, 2.4666666667}, // on the ramp
        {2.99, 0.3, 2.8},
        {-0.8, 0.3, -1.0},         // its fraction, 0.2, below the right-hand side's: floor
        {3.0, 0.5, 3.0},           // integral values stay
    };
    for (const Case &c : cases)
        EXPECT_NEAR(strong_cg_round(c.a, c.rhs_fraction), c.expected, 1e-9)
            << c.a << " " << c.rhs_fraction;
}

// Rows over columns of wide range whose MIR cut has a term of magnitude at
// most 1e-10 (or, in the row or the cut, at most 1e-13): such a term may
// leave only with its largest contribution over its range moved into the
// right-hand side, since over a range of 2^37 a coefficient of -2^-37 is
// worth 1.  Each cut returned holds at the given points of the row (exact
// in binary arithmetic), and where a cut must stay it is still found.
TEST(AggregationForms, MirTermsTooSmallToKeepTakeTheirWeightAlong) {
    struct Case {
        FormRow row;
        std::vector<std::vector<double>> points;  // feasible points of the row
        bool cut_expected;
    };
    // x0 + 2.5 x1 - (1 + 2^-k) x2 = 0.5 over integers at x* = (0.5, 0, 0):
    // the row-subtracted cut is -0.5 x1 - 2^-k x2 <= -0.5, whose second
    // term is too small to keep.  x2 = 2^(k-1) makes the row hold with
    // x1 = 0, and x2 = 2^k with x1 = 1.
    auto subtracted = [](const char *name, int k, bool x2_bounded, bool cut_expected) {
        const double half = std::ldexp(1.0, k - 1), full = std::ldexp(1.0, k);
        std::vector<std::vector<double>> points = {{half + 1.0, 0.0, half}};
        if (x2_bounded) points.push_back({full - 1.0, 1.0, full});
        return Case{{name, {1.0, 2.5, -(1.0 + std::ldexp(1.0, -k))}, '=', 0.5, "III",
                     {0, 0, 0}, {4.0 * full, 3, x2_bounded ? full : INF}, {}, {0.5, 0.0, 0.0}},
                    std::move(points), cut_expected};
    };
    const std::vector<Case> cases = {
        subtracted("rounded term 2^-37, x2 up to 2^37", 37, true, false),
        // Without an upper bound on x2 the term stays in the cut.
        subtracted("rounded term 2^-37, x2 unbounded", 37, false, true),
        subtracted("rounded term 2^-50, x2 unbounded", 50, false, true),
        // 2 x0 + 3 x1 - s - 2^-45 x3 <= 4.5: the entry of x3, below 1e-13,
        // is worth 0.5 over x3 up to 2^44, which admits x0 = x1 = 1.
        {{"row entry 2^-45, x3 up to 2^44", {2.0, 3.0, -1.0, -std::ldexp(1.0, -45)}, '<', 4.5,
          "IICC", {0, 0, 0, 0}, {3, 3, 10, std::ldexp(1.0, 44)}, {}, {0.75, 1.0, 0.0, 0.0}},
         {{1.0, 1.0, 0.0, std::ldexp(1.0, 44)}, {3.0, 0.0, 1.5, std::ldexp(1.0, 44)}},
         false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.row.name);
        for (const auto &p : k.points) {
            double act = 0.0;
            for (size_t j = 0; j < p.size(); j++) act += k.row.a[j] * p[j];
            ASSERT_LE(act, k.row.b) << "not a point of the row";
            if (k.row.sense == '=') {
                ASSERT_EQ(act, k.row.b) << "not a point of the row";
            }
        }
        FormCall c(k.row);
        FormCut cut;
        const int32_t count = run_mir(k.row, &c, &cut);
        EXPECT_TRUE(c.out_clean());
        EXPECT_EQ(c.vb, std::vector<int32_t>(k.row.a.size(), -1));
        if (k.cut_expected) {
            EXPECT_GT(count, 0);
        }
        if (count <= 0) continue;
        for (const auto &p : k.points) EXPECT_LE(cut.activity(p), cut.rhs + 1e-9);
        EXPECT_GT(cut.activity(k.row.x) - cut.rhs, 1e-7);
    }
}

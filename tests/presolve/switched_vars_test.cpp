// On-off structure in small models built through the C interface: the
// variables a binary switches off and their on-ranges, the kinds of small
// quadratic constraints with their normalisations and the rewrite of
// switched squares (each edited constraint checked to keep its points, on a
// grid of points inside and outside it), the estimate of the perspective
// gain, and allocation-failure sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "presolve/mip/switched_vars.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// obj stands last with a default so that a table entry can give just the type and the bounds. Only
// the rewarded-factor case of the classify table sets it.
struct Var {
    char type;
    double lb, ub;
    double obj = 0.0;
};
struct LinRow {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};
// One quadratic constraint as linear terms plus (row, column, value) triplets. The struct has two
// uses: build() passes it to the interface as input, and expect_row() compares it with the stored
// constraint. In the second use the order of the terms matters, because the vectors are compared
// element by element.
struct QRow {
    std::vector<int> lind;
    std::vector<double> lval;
    std::vector<int> qrow, qcol;
    std::vector<double> qval;
    char sense;
    double rhs;
};
// The test keeps this description after the model is built and never edits it, so it stays the
// reference for the constraints as they were given while the routines under test change the model
// data.
struct Spec {
    std::vector<Var> vars;
    std::vector<LinRow> rows;
    std::vector<QRow> qcs;
    std::vector<int> qp_row{}, qp_col{};  // objective terms as given to KSMaddqpterms
    std::vector<double> qp_val{};
    int model_sense = 1;
    std::vector<double> grid{};  // values tried for every variable; empty: the default grid
};

// A started environment on the counting, failing allocation hooks.
class HookedStartedEnv {
  public:
    // The environment receives the address of hooks_, so this object has to stay where it is for
    // as long as env_ exists.
    HookedStartedEnv() {
        EXPECT_EQ(KSMemptyenvadvnocheck(&env_, factor_test::hook_malloc, factor_test::hook_calloc,
                                        factor_test::hook_realloc, factor_test::hook_free,
                                        nullptr, nullptr, &hooks_),
                  0);
        EXPECT_EQ(KSMsetintparam(env_, "OutputFlag", 0), 0);
        EXPECT_EQ(KSMstartenv(env_), 0);
    }
    // The body runs before the members are destroyed, so hooks_ is still there while the
    // environment is being freed.
    ~HookedStartedEnv() { KSMfreeenv(env_); }
    // A copy would free the same env_ a second time, and its hooks_ would not be the ones the
    // environment points to.
    HookedStartedEnv(const HookedStartedEnv &) = delete;
    HookedStartedEnv &operator=(const HookedStartedEnv &) = delete;

    KSMenv *env() { return env_; }
    long live() const { return hooks_.live; }
    // Call this only around the routine under test. The sweeps set a budget after build() and lift
    // it with never_fail() straight after the call, so that building, checking and freeing the
    // model are not hit.
    void fail_after(long allocations) { hooks_.budget = allocations; }
    void never_fail() { hooks_.budget = -1; }

  private:
    factor_test::HookState hooks_;
    KSMenv *env_ = nullptr;
};

// Returns a model the caller must free with KSMfreemodel, or null if KSMnewmodel gave none.
// Failures of the later calls are recorded as test failures, but the model is still returned.
KSMmodel *build(KSMenv *env, const Spec &s) {
    const int n = int(s.vars.size());
    std::vector<double> obj, lb, ub;
    std::vector<char> type;
    for (const Var &v : s.vars) {
        obj.push_back(v.obj);
        lb.push_back(v.lb);
        ub.push_back(v.ub);
        type.push_back(v.type);
    }
    KSMmodel *m = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &m, "switched", n, obj.data(), lb.data(), ub.data(), type.data(),
                          nullptr),
              0);
    if (m == nullptr) return nullptr;
    EXPECT_EQ(KSMsetintattr(m, "ModelSense", s.model_sense), 0);
    for (const LinRow &r : s.rows)
        EXPECT_EQ(KSMaddconstr(m, int(r.ind.size()), r.ind.data(), r.val.data(), r.sense, r.rhs,
                               nullptr),
                  0);
    for (const QRow &q : s.qcs)
        EXPECT_EQ(KSMaddqconstr(m, int(q.lind.size()), q.lind.data(), q.lval.data(),
                                int(q.qrow.size()), q.qrow.data(), q.qcol.data(), q.qval.data(),
                                q.sense, q.rhs, nullptr),
                  0);
    // qp_val decides whether there is an objective part. qp_row and qp_col must then be at least
    // as long, since one length is passed for all three.
    if (!s.qp_val.empty()) {
        EXPECT_EQ(KSMaddqpterms(m, int(s.qp_val.size()), s.qp_row.data(), s.qp_col.data(),
                                s.qp_val.data()),
                  0);
    }
    // The tests read m->data directly, so the rows and terms added above have to be brought into
    // the model before it is handed out.
    EXPECT_EQ(KSMupdatemodel(m), 0);
    return m;
}

// The tolerance absorbs rounding, since a scaled constraint can sum to a slightly different
// activity at a point on its boundary. A sense other than '<' and '>' is taken as an equation.
bool holds(char sense, double activity, double rhs) {
    constexpr double tol = 1e-9;
    if (sense == '<') return activity <= rhs + tol;
    if (sense == '>') return activity >= rhs - tol;
    return std::fabs(activity - rhs) <= tol;
}

// Evaluates the constraint as the table gave it. Its partner data_row_holds does the same sum over
// the stored arrays, and expect_same_points compares the two answers at each point.
bool spec_row_holds(const QRow &q, const std::vector<double> &x) {
    double a = 0.0;
    for (size_t k = 0; k < q.lind.size(); k++) a += q.lval[k] * x[size_t(q.lind[k])];
    for (size_t k = 0; k < q.qval.size(); k++)
        a += q.qval[k] * x[size_t(q.qrow[k])] * x[size_t(q.qcol[k])];
    return holds(q.sense, a, q.rhs);
}

// Constraint i as the model data hold it now.
bool data_row_holds(const ModelData *d, int i, const std::vector<double> &x) {
    const QuadraticParts &q = d->quad;
    double a = 0.0;
    // The terms of constraint i lie from its begin position up to that of constraint i + 1. The
    // linear and the quadratic part have separate begin arrays, which is why a rewrite that moves
    // a term between them shifts the constraints behind it.
    for (int k = q.qc_lbeg[i]; k < q.qc_lbeg[i + 1]; k++) a += q.qc_lval[k] * x[size_t(q.qc_lind[k])];
    for (int k = q.qc_qbeg[i]; k < q.qc_qbeg[i + 1]; k++)
        a += q.qc_qval[k] * x[size_t(q.qc_qrow[k])] * x[size_t(q.qc_qcol[k])];
    return holds(q.qc_sense[i], a, q.qc_rhs[i]);
}

// Calls f on every point of the grid that meets the bounds, the types and
// the linear rows of s.
void for_each_point(const Spec &s, const std::function<void(const std::vector<double> &)> &f) {
    // Values outside a variable's bounds are filtered out below, so -3 and -1 serve just the
    // variables with a negative lower bound. A continuous variable in [0, 10] keeps 12 of the 14
    // values, a binary 2.
    static const std::vector<double> fine = {-3, -1, 0, 0.5, 1, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10};
    const std::vector<double> &grid = s.grid.empty() ? fine : s.grid;
    std::vector<std::vector<double>> values;
    // Each variable needs at least one grid value that meets its bounds and type, since the first
    // point takes entry 0 of every list. A new case with a narrow box may need its own grid.
    for (const Var &v : s.vars) {
        std::vector<double> vs;
        for (double g : grid) {
            if (g < v.lb || g > v.ub) continue;
            if (v.type != 'C' && g != std::floor(g)) continue;
            vs.push_back(g);
        }
        values.push_back(vs);
    }
    // pos counts like an odometer with one digit per variable, and the digit of variable j runs
    // over values[j].
    std::vector<size_t> pos(s.vars.size(), 0);
    std::vector<double> x(s.vars.size());
    for (;;) {
        for (size_t j = 0; j < x.size(); j++) x[j] = values[j][pos[j]];
        bool ok = true;
        for (const LinRow &r : s.rows) {
            double a = 0.0;
            for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[size_t(r.ind[k])];
            // The row has to hold in the caller's sense at this point. That is what keeps points
            // such as x = 2, z = 0 away from f when s has the row x <= 8 z.
            ok = ok && holds(r.sense, a, r.rhs);
        }
        if (ok) f(x);
        // Variable 0 turns fastest. A digit that reaches the end of its list goes back to 0 and
        // carries into the next one; when the carry runs past the last variable, each combination
        // has been visited. With lists of 12, 12 and 2 values that is 288 points before the rows
        // are applied.
        size_t j = 0;
        while (j < pos.size() && ++pos[j] == values[j].size()) pos[j++] = 0;
        if (j == pos.size()) break;
    }
}

// Every quadratic constraint of the model data has the points of the one
// s gave, over the grid; each has points on both sides.
void expect_same_points(const Spec &s, const ModelData *d) {
    // The loop below indexes the model data by the constraints of s, so the numbers have to agree
    // first. A failure here leaves this function only, not the calling test.
    ASSERT_EQ(d->num_qconstrs, int(s.qcs.size()));
    for (size_t i = 0; i < s.qcs.size(); i++) {
        SCOPED_TRACE("quadratic constraint " + std::to_string(i));
        // Without the two side counts a constraint that holds at every grid point, or at none,
        // would pass whatever the routine did to it.
        int inside = 0, outside = 0, differ = 0;
        for_each_point(s, [&](const std::vector<double> &x) {
            // The points compared are those the linear rows allow, and the rewrite relies on that.
            // For 3 x^2 - 6 w <= 0 turned into -w z + 0.5 x^2 <= 0, the point x = 2, w = 5, z = 0
            // gives 12 - 30 <= 0 before but 2 <= 0 after. The row x <= 8 z excludes it, and with x
            // = 0, z = 0 both forms hold for any w >= 0.
            const bool was = spec_row_holds(s.qcs[i], x);
            (was ? inside : outside)++;
            if (was != data_row_holds(d, int(i), x)) differ++;
        });
        EXPECT_GT(inside, 0);
        EXPECT_GT(outside, 0);
        EXPECT_EQ(differ, 0);
    }
}

// Variables named by role in the tables: continuous x in [0, 10], w in
// [0, 10], binary z.
const Var X{'C', 0, 10};
const Var W{'C', 0, 10};
const Var Z{'B', 0, 1};

// ---- find_switched_vars ----

struct SwitchCase {
    const char *name;
    Spec spec;
    int32_t x;         // the variable looked at
    int32_t expect_z;  // -1: not switched
    // Read only if expect_z is not -1; the cases that are not switched carry zeros here as
    // fillers.
    double on_lo, on_hi;
    bool zero_x_entry = false;  // the row-wise entry of x in row 0 is made 0
};

// A row switches x when z = 0 forces one end of x to 0, and x counts as switched when both ends
// are forced, by rows or by its own bounds. The on-range is what remains at z = 1. In the first
// case 5 z - x <= 0 gives x >= 5 z and x - 8 z <= 0 gives x <= 8 z, so z = 0 leaves [0, 0] and z =
// 1 leaves [5, 8].
std::vector<SwitchCase> switch_cases() {
    const Var xi{'C', 0, 10}, z2{'B', 0, 1};
    // The fourth case mirrors the second on the negative side: -x - 4 z <= 0 means x >= -4 z, and
    // with the upper bound 0 the on-range is [-4, 0]. In the case of two binaries both x <= 8 z
    // and x <= 6 z2 switch x; the expected range ends at 6 because it belongs to the binary
    // reported, not to the intersection of both rows.
    return {
        {"two rows give both ends", {{xi, Z}, {{{1, 0}, {5, -1}, '<', 0}, {{0, 1}, {1, -8}, '<', 0}}, {}},
         0, 1, 5, 8},
        {"an upper end and a zero lower bound", {{xi, Z}, {{{0, 1}, {1, -8}, '<', 0}}, {}}, 0, 1, 0, 8},
        {"a lower end alone does not switch", {{xi, Z}, {{{1, 0}, {5, -1}, '<', 0}}, {}}, 0, -1, 0, 0},
        {"a lower end and a zero upper bound", {{{'C', -10, 0}, Z}, {{{0, 1}, {-1, -4}, '<', 0}}, {}},
         0, 1, -4, 0},
        {"a right-hand side of 1e-12 is not 0", {{xi, Z}, {{{0, 1}, {1, -8}, '<', 1e-12}}, {}}, 0, -1, 0, 0},
        // x - 8 z >= 0 says x >= 8 z: z = 0 leaves x free in [0, 10].
        {"a '>' row keeps its sense", {{xi, Z}, {{{0, 1}, {1, -8}, '>', 0}}, {}}, 0, -1, 0, 0},
        {"a row of three entries", {{xi, Z, W}, {{{0, 1, 2}, {1, -8, 1}, '<', 0}}, {}}, 0, -1, 0, 0},
        {"two binaries in a row", {{Z, z2}, {{{0, 1}, {1, -1}, '<', 0}}, {}}, 0, -1, 0, 0},
        {"a continuous 0-1 variable does not switch", {{xi, {'C', 0, 1}}, {{{0, 1}, {1, -8}, '<', 0}}, {}},
         0, -1, 0, 0},
        {"a fixed binary does not switch", {{xi, {'B', 1, 1}}, {{{0, 1}, {1, -8}, '<', 0}}, {}}, 0, -1, 0,
         0},
        {"the later binary wins",
         {{xi, Z, z2}, {{{0, 1}, {1, -8}, '<', 0}, {{0, 2}, {1, -6}, '<', 0}}, {}}, 0, 2, 0, 6},
        {"a zero coefficient of x is passed over", {{xi, Z}, {{{0, 1}, {1, -8}, '<', 0}}, {}}, 0, -1, 0, 0,
         true},
    };
}

TEST(FindSwitchedVars, OnRangesFromTwoEntryRows) {
    HookedStartedEnv h;
    for (const SwitchCase &c : switch_cases()) {
        SCOPED_TRACE(c.name);
        KSMmodel *m = build(h.env(), c.spec);
        ASSERT_NE(m, nullptr);
        // find_switched_vars reads the row-wise copy of the matrix and reports an error without
        // it, so it has to be built first.
        ASSERT_EQ(build_row_matrix(m), 0);
        ModelData *d = m->data;
        if (c.zero_x_entry) {
            // The zero is written into the finished row-wise copy, so the row still has two stored
            // entries and only the value can make the routine pass it over.
            for (int64_t p = d->matrix.row_beg[0]; p < d->matrix.row_end[0]; p++)
                if (d->matrix.row_col[p] == c.x) d->matrix.row_coef[p] = 0.0;
        }
        const size_t n = c.spec.vars.size();
        // 7 is neither -1 nor an index in these models of two or three variables, so an entry the
        // routine fails to write shows up in the comparisons below.
        std::vector<int32_t> sw(n, 7);
        std::vector<double> lo(n, -7.0), hi(n, 7.0);
        ASSERT_EQ(find_switched_vars(d, m->env, sw.data(), lo.data(), hi.data()), 0);
        EXPECT_EQ(sw[size_t(c.x)], c.expect_z);
        if (c.expect_z >= 0) {
            EXPECT_DOUBLE_EQ(lo[size_t(c.x)], c.on_lo);
            EXPECT_DOUBLE_EQ(hi[size_t(c.x)], c.on_hi);
            // When z = 0 the rows leave x no value but 0.
            for_each_point(c.spec, [&](const std::vector<double> &x) {
                if (x[size_t(c.expect_z)] == 0.0) {
                    EXPECT_EQ(x[size_t(c.x)], 0.0);
                }
            });
        }
        // The other variables have to be reported as not switched, the binary included, although
        // it stands in the same row as x.
        for (size_t j = 0; j < n; j++) {
            if (int32_t(j) != c.x) {
                EXPECT_EQ(sw[j], -1) << "variable " << j;
            }
        }
        // The on-range arrays are optional.
        std::vector<int32_t> sw2(n, 7);
        ASSERT_EQ(find_switched_vars(d, m->env, sw2.data(), nullptr, nullptr), 0);
        EXPECT_EQ(sw2, sw);
        KSMfreemodel(m);
    }
}

TEST(FindSwitchedVars, NeedsTheRowWiseCopyAndCleansUpOnFailure) {
    HookedStartedEnv h;
    const Spec s{{X, Z}, {{{0, 1}, {1, -8}, '<', 0}}, {}};
    KSMmodel *m = build(h.env(), s);
    ASSERT_NE(m, nullptr);
    free_row_matrix(m);
    // The filler 7 lets the test see that the array is reset to -1 even when the call returns an
    // error.
    std::vector<int32_t> sw(2, 7);
    EXPECT_EQ(find_switched_vars(m->data, m->env, sw.data(), nullptr, nullptr),
              ERR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(sw, std::vector<int32_t>(2, -1));

    ASSERT_EQ(build_row_matrix(m), 0);
    // Taken after the row-wise copy exists, so that the copy is part of the baseline and any
    // difference comes from what find_switched_vars itself left allocated.
    const long before = h.live();
    int rc = ERR_OUT_OF_MEMORY;
    // The budget grows by one per round, so each round gets one allocation further than the last.
    // The loop ends with the first call that succeeds, and by then each allocation of the routine
    // has failed once.
    for (long budget = 0; rc == ERR_OUT_OF_MEMORY; budget++) {
        h.fail_after(budget);
        // Refilled in each round, otherwise the -1 entries of the previous failure would hide a
        // call that leaves the array untouched.
        std::fill(sw.begin(), sw.end(), 7);
        rc = find_switched_vars(m->data, m->env, sw.data(), nullptr, nullptr);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        EXPECT_EQ(h.live(), before);
        if (rc != 0) {
            EXPECT_EQ(sw, std::vector<int32_t>(2, -1));
        }
    }
    // The last round ran on the same model as the failed ones, so this also shows that those
    // failures did no lasting damage: x is still found to be switched by variable 1.
    EXPECT_EQ(sw[0], 1);
    KSMfreemodel(m);
}

// ---- qconstr_classify_small ----

struct ClassifyCase {
    const char *name;
    Spec spec;
    // The kind and the counts are separate expectations and need not agree. The continuous
    // perspective case has kind QC_KIND_NONE but is counted as a perspective form, and a switch
    // shape with right-hand side 1 is counted as a shape without getting a kind.
    int32_t expect_kind;                 // of constraint 0
    QConstrKindCounts expect_counts;
    QRow expect_row;                     // constraint 0 afterwards, terms in stored order
    // Set in each case, also when it is -1. With the same switched square, -1 expects the rewrite
    // and 1 expects the square to be reported but left in its scaled form.
    int miqcp_method = -1;
    bool caller_switches = false;        // pass a switch array of find_switched_vars
};

// Counts in the order of QConstrKindCounts.
QConstrKindCounts counts(int shapes, int products, int hyper, int bounds, int switched,
                         int persp, int binary) {
    return QConstrKindCounts{shapes, products, hyper, bounds, switched, persp, binary};
}

// Most cases come in groups that change one property of an accepted constraint, such as the sense,
// a bound or a type, and then expect the kind to disappear. expect_row tells in addition whether
// the scaling was still applied, which can happen without a kind.
std::vector<ClassifyCase> classify_cases() {
    const Var xi{'I', 0, 10}, yc{'C', 0, 10};
    const LinRow x_off_with_z{{0, 2}, {1, -8}, '<', 0};  // x <= 8 z
    // 3 x^2 - 6 w {sense} 0 over x = var 0, w = var 1, z = var 2.
    auto square_bound = [&](Var x, char sense, bool switched) {
        // Variable 0 is the one squared, so its type and bounds decide the kind. The switching row
        // is added only on request, while z is in the model either way and keeps the indices the
        // same.
        Spec s{{x, W, Z}, {}, {{{1}, {-6}, {0}, {0}, {3}, sense, 0}}};
        if (switched) s.rows.push_back(x_off_with_z);
        return s;
    };
    // 3 x^2 - 6 w divided by 6 gives the linear coefficient -1 and the square coefficient 0.5. The
    // divisor is positive, so the sense stays.
    const QRow half_square{{1}, {-1}, {0}, {0}, {0.5}, '<', 0};
    // Takes q by value, so half_square itself keeps its sense '<' for the other cases.
    auto with_sense = [](QRow q, char sense) {
        q.sense = sense;
        return q;
    };
    // The linear part is empty because the term -w became the product -w z, which is allowed since
    // z = 0 forces x = 0. The product is stored ahead of the square, so the terms are (1, 2) and
    // then (0, 0).
    const QRow rewritten{{}, {}, {1, 0}, {2, 0}, {-1, 0.5}, '<', 0};  // -w z + 0.5 x^2 <= 0
    // The hyperbolic form is divided by 2: -2 x y <= -6 becomes -x y <= -3. This also happens for
    // two continuous factors and for sense '>', where no kind is given, but not when a factor may
    // be negative. The binary perspective is likewise halved unless its factors may come near 0.
    // For a switch product the linear term with coefficient 1 is stored first, so {0, 1} with {2,
    // 1} is expected back as {1, 0} with {1, 2}.
    return {
        // -2 x y <= -6.
        {"hyperbolic", {{xi, yc}, {}, {{{}, {}, {0}, {1}, {-2}, '<', -6}}}, QC_KIND_HYPERBOLIC,
         counts(0, 0, 1, 0, 0, 0, 0), {{}, {}, {0}, {1}, {-1}, '<', -3}},
        {"hyperbolic, both continuous", {{X, yc}, {}, {{{}, {}, {0}, {1}, {-2}, '<', -6}}},
         QC_KIND_NONE, counts(0, 0, 0, 0, 0, 0, 0), {{}, {}, {0}, {1}, {-1}, '<', -3}},
        {"hyperbolic shape of sense '>'", {{xi, yc}, {}, {{{}, {}, {0}, {1}, {-2}, '>', -6}}},
         QC_KIND_NONE, counts(0, 0, 0, 0, 0, 0, 0), {{}, {}, {0}, {1}, {-1}, '>', -3}},
        {"hyperbolic, a factor with a negative lower bound",
         {{xi, {'C', -3, 10}}, {}, {{{}, {}, {0}, {1}, {-2}, '<', -6}}}, QC_KIND_NONE,
         counts(0, 0, 0, 0, 0, 0, 0), {{}, {}, {0}, {1}, {-2}, '<', -6}},
        {"square bound of an integer", square_bound(xi, '<', false), QC_KIND_SQUARE_BOUND,
         counts(0, 0, 0, 1, 0, 0, 0), half_square},
        {"square bound of a continuous variable", square_bound(X, '<', false), QC_KIND_NONE,
         counts(0, 0, 0, 0, 0, 0, 0), half_square},
        {"square bound with a negative lower bound", square_bound({'I', -3, 10}, '<', false),
         QC_KIND_NONE, counts(0, 0, 0, 0, 0, 0, 0), half_square},
        {"switched square, rewritten", square_bound(X, '<', true), QC_KIND_PERSPECTIVE,
         counts(0, 0, 0, 0, 0, 1, 0), rewritten},
        {"switched square, MIQCPMethod 1", square_bound(X, '<', true), QC_KIND_SWITCHED_SQUARE,
         counts(0, 0, 0, 0, 1, 0, 0), half_square, 1},
        {"switched square, the caller's switches", square_bound(X, '<', true),
         QC_KIND_SWITCHED_SQUARE, counts(0, 0, 0, 0, 1, 0, 0), half_square, -1, true},
        // Read as '<', x = 0, w = 5, z = 0 would pass 0 >= 0 after the
        // rewrite while -30 >= 0 fails.
        {"switched square of sense '>'", square_bound(X, '>', true), QC_KIND_NONE,
         counts(0, 0, 0, 0, 0, 0, 0), with_sense(half_square, '>')},
        {"switched square of sense '='", square_bound(X, '=', true), QC_KIND_NONE,
         counts(0, 0, 0, 0, 0, 0, 0), with_sense(half_square, '=')},
        // -2 x y + 4 s^2 <= 0 over x, y, s.
        {"binary perspective", {{{'C', 0.5, 10}, yc, Z}, {}, {{{}, {}, {0, 2}, {1, 2}, {-2, 4}, '<', 0}}},
         QC_KIND_BINARY_PERSPECTIVE, counts(0, 0, 0, 0, 0, 0, 1),
         {{}, {}, {0, 2}, {1, 2}, {-1, 2}, '<', 0}},
        {"binary perspective of sense '>'",
         {{{'C', 0.5, 10}, yc, Z}, {}, {{{}, {}, {0, 2}, {1, 2}, {-2, 4}, '>', 0}}}, QC_KIND_NONE,
         counts(0, 0, 0, 0, 0, 0, 0), {{}, {}, {0, 2}, {1, 2}, {-1, 2}, '>', 0}},
        {"binary perspective, factors near 0", {{X, yc, Z}, {}, {{{}, {}, {0, 2}, {1, 2}, {-2, 4}, '<', 0}}},
         QC_KIND_NONE, counts(0, 0, 0, 0, 0, 0, 0), {{}, {}, {0, 2}, {1, 2}, {-2, 4}, '<', 0}},
        // -x z + s^2 <= 0 with x continuous, z binary, s continuous.
        {"continuous perspective", {{X, Z, yc}, {}, {{{}, {}, {0, 2}, {1, 2}, {-1, 1}, '<', 0}}},
         QC_KIND_NONE, counts(0, 0, 0, 0, 0, 1, 0), {{}, {}, {0, 2}, {1, 2}, {-1, 1}, '<', 0}},
        {"continuous perspective, a rewarded factor",
         {{{'C', 0, 10, -1}, Z, yc}, {}, {{{}, {}, {0, 2}, {1, 2}, {-1, 1}, '<', 0}}}, QC_KIND_NONE,
         counts(0, 0, 0, 0, 0, 0, 0), {{}, {}, {0, 2}, {1, 2}, {-1, 1}, '<', 0}},
        {"three quadratic terms",
         {{xi, yc, Z}, {}, {{{}, {}, {0, 1, 2}, {1, 1, 2}, {-2, 1, 1}, '<', 0}}}, QC_KIND_NONE,
         counts(0, 0, 0, 0, 0, 0, 0), {{}, {}, {0, 1, 2}, {1, 1, 2}, {-2, 1, 1}, '<', 0}},
        // a + 2 b - 2 a b = 0 with a >= 0, b <= 0 (a = var 0, b = var 1).
        {"switch product", {{X, {'C', -10, 0}}, {}, {{{0, 1}, {1, 2}, {0}, {1}, {-2}, '=', 0}}},
         QC_KIND_SWITCH_PRODUCT, counts(1, 0, 0, 0, 0, 0, 0),
         {{0, 1}, {1, 2}, {0}, {1}, {-2}, '=', 0}},
        {"switch product, unit coefficient second",
         {{{'C', -10, 0}, X}, {}, {{{0, 1}, {2, 1}, {0}, {1}, {-2}, '=', 0}}},
         QC_KIND_SWITCH_PRODUCT, counts(1, 0, 0, 0, 0, 0, 0),
         {{1, 0}, {1, 2}, {0}, {1}, {-2}, '=', 0}},
        {"switched switch product",
         {{X, {'C', -10, 0}, Z}, {{{0, 2}, {1, -8}, '<', 0}}, {{{0, 1}, {1, 2}, {0}, {1}, {-2}, '=', 0}}},
         QC_KIND_SWITCHED_PRODUCT, counts(0, 1, 0, 0, 0, 0, 0),
         {{0, 1}, {1, 2}, {0}, {1}, {-2}, '=', 0}},
        {"switch shape with right-hand side 1",
         {{X, {'C', -10, 0}}, {}, {{{0, 1}, {1, 2}, {0}, {1}, {-2}, '=', 1}}}, QC_KIND_NONE,
         counts(1, 0, 0, 0, 0, 0, 0), {{0, 1}, {1, 2}, {0}, {1}, {-2}, '=', 1}},
    };
}

// The coefficients are compared exactly, which works because the expected values, such as 0.5, -1
// and 2, have exact binary forms. Use such numbers in new cases too.
void expect_row(const ModelData *d, int i, const QRow &want) {
    const QuadraticParts &q = d->quad;
    std::vector<int> lind(q.qc_lind + q.qc_lbeg[i], q.qc_lind + q.qc_lbeg[i + 1]);
    std::vector<double> lval(q.qc_lval + q.qc_lbeg[i], q.qc_lval + q.qc_lbeg[i + 1]);
    std::vector<int> qrow(q.qc_qrow + q.qc_qbeg[i], q.qc_qrow + q.qc_qbeg[i + 1]);
    std::vector<int> qcol(q.qc_qcol + q.qc_qbeg[i], q.qc_qcol + q.qc_qbeg[i + 1]);
    std::vector<double> qval(q.qc_qval + q.qc_qbeg[i], q.qc_qval + q.qc_qbeg[i + 1]);
    EXPECT_EQ(lind, want.lind);
    EXPECT_EQ(lval, want.lval);
    EXPECT_EQ(qrow, want.qrow);
    EXPECT_EQ(qcol, want.qcol);
    EXPECT_EQ(qval, want.qval);
    EXPECT_EQ(q.qc_sense[i], want.sense);
    EXPECT_DOUBLE_EQ(q.qc_rhs[i], want.rhs);
}

// Compared member by member so that a failure names the counter that is off.
void expect_counts(const QConstrKindCounts &got, const QConstrKindCounts &want) {
    EXPECT_EQ(got.switch_shapes, want.switch_shapes);
    EXPECT_EQ(got.switch_products, want.switch_products);
    EXPECT_EQ(got.hyperbolic, want.hyperbolic);
    EXPECT_EQ(got.square_bounds, want.square_bounds);
    EXPECT_EQ(got.switched_squares, want.switched_squares);
    EXPECT_EQ(got.perspective_forms, want.perspective_forms);
    EXPECT_EQ(got.binary_perspective, want.binary_perspective);
}

TEST(QConstrClassifySmall, KindsNormalisationsAndRewriteKeepThePoints) {
    HookedStartedEnv h;
    for (const ClassifyCase &c : classify_cases()) {
        SCOPED_TRACE(c.name);
        KSMmodel *m = build(h.env(), c.spec);
        ASSERT_NE(m, nullptr);
        // Set through the environment the model reports, not through h.env(), since the setting is
        // meant for this model.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "MIQCPMethod", c.miqcp_method), 0);
        std::vector<int32_t> sw;
        // With the caller's own switch array the square is expected to be recognised but not
        // rewritten, whereas without one the routine finds the switches itself.
        if (c.caller_switches) {
            ASSERT_EQ(build_row_matrix(m), 0);
            sw.assign(c.spec.vars.size(), -1);
            ASSERT_EQ(find_switched_vars(m->data, m->env, sw.data(), nullptr, nullptr), 0);
        }
        // -5 is a filler, so a kind the routine does not write cannot pass for a result.
        std::vector<int32_t> kind(c.spec.qcs.size(), -5);
        QConstrKindCounts got;
        ASSERT_EQ(qconstr_classify_small(m, kind.data(), &got, sw.empty() ? nullptr : sw.data(),
                                         nullptr),
                  0);
        EXPECT_EQ(kind[0], c.expect_kind);
        expect_counts(got, c.expect_counts);
        expect_row(m->data, 0, c.expect_row);
        // The table pins the exact stored form. This check is independent of it and would also
        // catch an expected row that is itself not equivalent to the given constraint.
        expect_same_points(c.spec, m->data);
        KSMfreemodel(m);
    }
}

// Four constraints over x0, w1, z2, x3, w4, z5, y6 (x's switched by the z's
// after them): two switched squares around a constraint of three linear
// terms and a hyperbolic one; the rewrite compacts the linear parts of the
// others, and the per-variable lists are built again from the new data.
Spec rewrite_model() {
    const Var yi{'I', 0, 10};
    // Constraint 0 is 3 x0^2 - 6 w1 <= 0 and constraint 2 is x3^2 - 2 w4 <= 0. Constraint 1 shares
    // x0, w1 and x3 with them but has to come through unchanged, and constraint 3, -4 y6 w4 <= -8,
    // has no linear part at all.
    Spec s{{X, W, Z, X, W, Z, yi},
           {{{0, 2}, {1, -8}, '<', 0}, {{3, 5}, {1, -6}, '<', 0}},
           {{{1}, {-6}, {0}, {0}, {3}, '<', 0},
            {{0, 1, 6}, {1, 1, 1}, {0}, {3}, {1}, '<', 20},
            {{4}, {-2}, {3}, {3}, {1}, '<', 0},
            {{}, {}, {6}, {4}, {-4}, '<', -8}}};
    // With these values a constraint is checked at up to 5^5 * 2^2 = 12500 combinations, against
    // 746496 on the default grid.
    s.grid = {-1, 0, 1, 2, 3, 5};  // seven variables: a coarse grid
    return s;
}

void expect_rewrite_model_result(const ModelData *d, const std::vector<int32_t> &kind) {
    EXPECT_EQ(kind, (std::vector<int32_t>{QC_KIND_PERSPECTIVE, QC_KIND_NONE, QC_KIND_PERSPECTIVE,
                                          QC_KIND_HYPERBOLIC}));
    expect_row(d, 0, {{}, {}, {1, 0}, {2, 0}, {-1, 0.5}, '<', 0});
    // This constraint lies between the two rewritten ones, so its three linear terms move forward
    // by one place when constraint 0 loses its linear term. A wrong shift would show here.
    expect_row(d, 1, {{0, 1, 6}, {1, 1, 1}, {0}, {3}, {1}, '<', 20});
    expect_row(d, 2, {{}, {}, {4, 3}, {5, 3}, {-1, 0.5}, '<', 0});
    // Given as the pair (6, 4) and expected as (4, 6), with -4 and -8 divided by 4.
    expect_row(d, 3, {{}, {}, {4}, {6}, {-1}, '<', -2});
    // num_qcnzs counts linear and quadratic terms together. Each rewrite turns one linear term
    // into a product, so the total stays at 9: 5 + 4 before, 3 + 6 after.
    EXPECT_EQ(d->num_qcnzs, d->quad.qc_lbeg[4] + d->quad.qc_qbeg[4]);
    // The list is indexed below, so a missing one has to end the check here.
    ASSERT_NE(d->quad.qc_var_beg, nullptr);
    ASSERT_NE(d->matrix.row_bin_beg, nullptr);
    // Variable 4 (w of the second square) is left in two constraints: the
    // rewritten square and the hyperbolic one.
    int32_t w_entries = 0;
    for (int32_t k = d->quad.qc_var_beg[4]; k < d->quad.qc_var_beg[5]; k++) w_entries++;
    EXPECT_GT(w_entries, 0);
}

TEST(QConstrClassifySmall, RewriteOfSeveralConstraints) {
    HookedStartedEnv h;
    const Spec s = rewrite_model();
    KSMmodel *m = build(h.env(), s);
    ASSERT_NE(m, nullptr);
    std::vector<int32_t> kind(4, -5);
    QConstrKindCounts got;
    ASSERT_EQ(qconstr_classify_small(m, kind.data(), &got, nullptr, nullptr), 0);
    // Both rewritten squares count as perspective forms and neither as a switched square, so a
    // constraint is counted under its final kind only.
    expect_counts(got, counts(0, 0, 1, 0, 0, 2, 0));
    expect_rewrite_model_result(m->data, kind);
    expect_same_points(s, m->data);
    // The data read back through the interface.
    int nl = 0, nq = 0;
    // Null arrays ask for the two lengths alone. The linear term of constraint 2 must be gone for
    // the user of the interface as well, with the product and the square in its place.
    ASSERT_EQ(KSMgetqconstr(m, 2, &nl, nullptr, nullptr, &nq, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(nl, 0);
    EXPECT_EQ(nq, 2);
    KSMfreemodel(m);
}

TEST(QConstrClassifySmall, AllocationFailureSweep) {
    HookedStartedEnv h;
    const Spec s = rewrite_model();
    int rc = ERR_OUT_OF_MEMORY;
    for (long budget = 0; rc == ERR_OUT_OF_MEMORY; budget++) {
        SCOPED_TRACE(budget);
        // Taken before the model is built and compared after it is freed, so a block that a failed
        // call detached from the model is found as well.
        const long before = h.live();
        // A new model in each round, because a failed call may already have changed the
        // constraints, for example by scaling them.
        KSMmodel *m = build(h.env(), s);
        ASSERT_NE(m, nullptr);
        // With the per-variable lists present the routine rebuilds them.
        ASSERT_EQ(build_row_matrix(m), 0);
        std::vector<int32_t> kind(4, -5);
        QConstrKindCounts got;
        // Set only now, so that the allocations of build() and build_row_matrix() do not use up
        // the budget.
        h.fail_after(budget);
        rc = qconstr_classify_small(m, kind.data(), &got, nullptr, nullptr);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        // Whatever step failed, each constraint keeps its points, and the
        // rewrite is made for both switched squares or for none.
        expect_same_points(s, m->data);
        const ModelData *d = m->data;
        // Each switched square has one linear term before the rewrite and none after it. Equal
        // lengths therefore mean that both were rewritten or neither was.
        const int32_t l0 = d->quad.qc_lbeg[1] - d->quad.qc_lbeg[0];
        const int32_t l2 = d->quad.qc_lbeg[3] - d->quad.qc_lbeg[2];
        EXPECT_EQ(l0, l2);
        EXPECT_EQ(d->num_qcnzs, d->quad.qc_lbeg[4] + d->quad.qc_qbeg[4]);
        // The kinds and the final form are checked only on success; a failed call promises no more
        // than equivalent constraints and matching lengths.
        if (rc == 0) expect_rewrite_model_result(d, kind);
        KSMfreemodel(m);
        EXPECT_EQ(h.live(), before);
    }
}

// ---- perspective_gain_test ----

// k pairs (x_j in [0, 10] switched by z_j through x_j <= 10 z_j) and the
// objective sum of coef x_j^2 (as given to KSMaddqpterms).
Spec gain_model(int pairs, double coef, int sense = 1) {
    // Pair j takes the columns 2 j for x and 2 j + 1 for z. The tests rely on this when they fill
    // a point by even and odd index.
    Spec s;
    s.model_sense = sense;
    for (int j = 0; j < pairs; j++) {
        s.vars.push_back(X);
        s.vars.push_back(Z);
        s.rows.push_back({{2 * j, 2 * j + 1}, {1, -10}, '<', 0});
        s.qp_row.push_back(2 * j);
        s.qp_col.push_back(2 * j);
        s.qp_val.push_back(coef);
    }
    return s;
}

TEST(PerspectiveGainTest, GainAgainstTheObjective) {
    HookedStartedEnv h;
    // 15 pairs with x_j = 2 and z_j = 0.5: each square 0.5 x^2 (stored
    // coefficient 1) gains 4 * 0.5 * 1 / 0.5 = 4; 60 in all.
    struct GainCase {
        const char *name;
        Spec spec;
        // Given to each z of the point, while each x is 2.
        double z_value;
        double objval;
        bool with_point;
        int expect;
    };
    // The loop below adds products of x_j and x_(j+1) for j = 0 to 11. They tie the first 13
    // squares together through columns 0 to 24, so only those of columns 26 and 28 stand alone.
    Spec with_product = gain_model(15, 0.5);
    for (int j = 0; j < 12; j++) {  // two squares stay apart from products: not more than two
        with_product.qp_row.push_back(2 * j);
        with_product.qp_col.push_back(2 * j + 2);
        with_product.qp_val.push_back(0.1);
    }
    // The gain of 60 has to exceed one percent of the absolute objective value: 5990 gives 59.9
    // and passes, 6000 gives 60 and does not. Most of the cases expected to fail use an objective
    // value of 0, where the limit is 0 too, so it is the property named in the case and not the
    // threshold that decides. Fourteen pairs, for instance, would still gain 56.
    const std::vector<GainCase> cases = {
        {"large gain", gain_model(15, 0.5), 0.5, 5000, true, 1},
        {"gain below the threshold", gain_model(15, 0.5), 0.5, 6000, true, 0},
        {"gain just above the threshold", gain_model(15, 0.5), 0.5, 5990, true, 1},
        {"negative objective value", gain_model(15, 0.5), 0.5, -5000, true, 1},
        {"fourteen binaries", gain_model(14, 0.5), 0.5, 0, true, 0},
        {"no point", gain_model(15, 0.5), 0.5, 0, false, 0},
        {"switches at an integer value", gain_model(15, 0.5), 1.0, 0, true, 0},
        {"squares in products", with_product, 0.5, 0, true, 0},
        {"concave squares of a maximisation", gain_model(15, 0.5, -1), 0.5, 0, true, 0},
    };
    for (const GainCase &c : cases) {
        SCOPED_TRACE(c.name);
        KSMmodel *m = build(h.env(), c.spec);
        ASSERT_NE(m, nullptr);
        std::vector<double> x;
        for (size_t j = 0; j < c.spec.vars.size(); j++) x.push_back(j % 2 == 0 ? 2.0 : c.z_value);
        // Neither of the two valid answers, so a call that leaves the output unwritten fails the
        // comparison.
        int large = -1;
        WorkCounter counter{};
        counter.rate = 1.0;
        ASSERT_EQ(perspective_gain_test(m, c.with_point ? x.data() : nullptr, c.objval, &large,
                                        &counter),
                  0);
        EXPECT_EQ(large, c.expect);
        KSMfreemodel(m);
    }
}

TEST(PerspectiveGainTest, AllocationFailureSweep) {
    HookedStartedEnv h;
    const Spec s = gain_model(15, 0.5);
    std::vector<double> x;
    for (size_t j = 0; j < s.vars.size(); j++) x.push_back(j % 2 == 0 ? 2.0 : 0.5);
    int rc = ERR_OUT_OF_MEMORY;
    for (long budget = 0; rc == ERR_OUT_OF_MEMORY; budget++) {
        SCOPED_TRACE(budget);
        const long before = h.live();
        KSMmodel *m = build(h.env(), s);
        ASSERT_NE(m, nullptr);
        free_row_matrix(m);  // the routine builds it
        int large = -1;
        h.fail_after(budget);
        // An objective value of 100 puts the limit at 1, far below the gain of 60, so a successful
        // call has to answer 1.
        rc = perspective_gain_test(m, x.data(), 100, &large, nullptr);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        // After a failure the output must be 0 and not the -1 it started with, so a caller who
        // reads it anyway sees no large gain.
        EXPECT_EQ(large, rc == 0 ? 1 : 0);
        KSMfreemodel(m);
        EXPECT_EQ(h.live(), before);
    }
}

}  // namespace

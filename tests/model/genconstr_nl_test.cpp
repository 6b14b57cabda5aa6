// General constraints of type NL through the exported functions (adding,
// reading back in two calls, writing and reading LP and MPS files, copying),
// and the read-only services over the general-constraint store: the
// fingerprint, the coefficient ranges, the statistics lines, the column
// marks and the measures of the final solution check.  Allocation failures
// in add, update and copy leave the model as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "kestrum_c.h"
#include "model/final_check.h"
#include "model/genconstr_queries.h"
#include "model/genconstr_violation.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/model_stats.h"
#include "model/nl_store.h"
#include "model/solution.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

// y = x0 * x1 in prefix order.
const int PRODUCT_OP[3] = {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE};
// A variable node carries its column index here; the entry of the operator node is 0.
const double PRODUCT_DATA[3] = {0, 0, 1};
// Parents are node positions: -1 marks the root, and both variables hang below node 0.
const int PRODUCT_PARENT[3] = {-1, 0, 0};

// The attribute comes as a signed int, and the cast gives the unsigned value with the same 32
// bits. A failed read is reported without ending the test, since ASSERT macros cannot be used in a
// function that returns a value.
uint32_t fingerprint(KSMmodel *m) {
    int fp = 0;
    EXPECT_EQ(KSMgetintattr(m, "Fingerprint", &fp), 0) << KSMgetmerrormsg(m);
    return uint32_t(fp);
}

struct Expression {
    int resvar = -1;
    std::vector<int> opcode, parent;
    std::vector<double> data;
};

// Constraint i as KSMgetgenconstrNL gives it: the count first, then the
// arrays of that size.
Expression read_nl(KSMmodel *m, int i) {
    Expression e;
    int n = -1;
    EXPECT_EQ(KSMgetgenconstrNL(m, i, &e.resvar, &n, nullptr, nullptr, nullptr), 0)
        << KSMgetmerrormsg(m);
    // A count of 0, or one still at -1 after a failed call, ends here; -1 would turn into a huge
    // size_t in the resizes below.
    if (n <= 0) return e;
    e.opcode.resize(size_t(n));
    e.data.resize(size_t(n));
    e.parent.resize(size_t(n));
    int again = -1;
    // The second call passes null for resvar, which the first has already delivered, and must
    // report the same count.
    EXPECT_EQ(KSMgetgenconstrNL(m, i, nullptr, &again, e.opcode.data(), e.data.data(),
                                e.parent.data()),
              0);
    EXPECT_EQ(again, n);
    return e;
}

// Vectors compare by length and content, so a missing, additional or reordered node fails as well
// as a changed value.
void expect_product(const Expression &e, int resvar) {
    EXPECT_EQ(e.resvar, resvar);
    EXPECT_EQ(e.opcode, std::vector<int>(PRODUCT_OP, PRODUCT_OP + 3));
    EXPECT_EQ(e.data, std::vector<double>(PRODUCT_DATA, PRODUCT_DATA + 3));
    EXPECT_EQ(e.parent, std::vector<int>(PRODUCT_PARENT, PRODUCT_PARENT + 3));
}

class GenConstrNLTest : public ModelEditTest {
public:
    // x2 = x0 * x1, and x3 = max(x0, x1, 1).
    void add_product_and_max() {
        // The product becomes constraint 0 and the maximum constraint 1; the tests index them in
        // this order.
        ASSERT_EQ(KSMaddgenconstrNL(model, "prod", 2, 3, PRODUCT_OP, PRODUCT_DATA, PRODUCT_PARENT),
                  0)
            << message();
        int v01[2] = {0, 1};
        ASSERT_EQ(KSMaddgenconstrMax(model, "mx", 3, 2, v01, 1.0), 0) << message();
        // Until this update the two constraints are only pending, and the tests read stored ones.
        ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    }

    // The process id and the test name keep the files of parallel runs apart. It works only while
    // a test is running, because current_test_info() is null otherwise.
    std::string temp_file(const char *suffix) {
        return (fs::temp_directory_path() /
                ("gcnl_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix))
            .string();
    }
};

TEST_F(GenConstrNLTest, IsReadBackNodeForNodeAndCounted) {
    add_product_and_max();
    expect_product(read_nl(model, 0), 2);
    // The maximum adds to neither counter.
    EXPECT_EQ(model->data->num_nl_genconstrs, 1);
    EXPECT_EQ(model->data->num_nl_terms, 1);
    // The stored arrays are lent to the writers as they are.
    int res = -1, n = -1;
    const int32_t *op = nullptr;
    EXPECT_EQ(genconstr_get_nl(model, 0, &res, &n, &op, nullptr, nullptr), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(op[0], NL_OP_MULTIPLY);
    // Constraint 1 is the maximum. This internal accessor reports the wrong type as 10005, the
    // exported getters below as 10003.
    EXPECT_EQ(genconstr_get_nl(model, 1, &res, &n, &op, nullptr, nullptr), 10005);
    // The getter of another type names both types.
    int resvar = 0, nvars = 0;
    double con = 0;
    EXPECT_EQ(KSMgetgenconstrMax(model, 0, &resvar, &nvars, nullptr, &con), 10003);
    EXPECT_STREQ(message(), "General constraint has type 6, but called get method for type 0");
    EXPECT_EQ(KSMgetgenconstrNL(model, 1, &resvar, &nvars, nullptr, nullptr, nullptr), 10003);
    EXPECT_STREQ(message(), "General constraint has type 0, but called get method for type 6");

    // Deleting a variable renumbers the expression; deleting one it uses
    // fails the update.
    int del[1] = {3};
    // The maximum has x3 as its result, so it is deleted in the same round as x3. The product uses
    // x0, x1 and x2, whose indices lie below 3 and therefore stay as they are. The temporary
    // vector lives until the call has returned.
    ASSERT_EQ(KSMdelgenconstrs(model, 1, std::vector<int>{1}.data()), 0);
    ASSERT_EQ(KSMdelvars(model, 1, del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    expect_product(read_nl(model, 0), 2);
    int first[1] = {0};
    // Asking for the deletion succeeds; the conflict with the product shows only at the update.
    ASSERT_EQ(KSMdelvars(model, 1, first), 0);
    EXPECT_EQ(KSMupdatemodel(model), 10029);
    EXPECT_STREQ(message(), "General constraint 0 became invalid after removal of variable");
}

TEST_F(GenConstrNLTest, SurvivesFilesAndCopyWithTheSameFingerprint) {
    add_product_and_max();
    const uint32_t fp = fingerprint(model);

    KSMmodel *copy = KSMcopymodel(model);
    ASSERT_NE(copy, nullptr) << message();
    EXPECT_EQ(fingerprint(copy), fp);
    expect_product(read_nl(copy, 0), 2);
    KSMfreemodel(copy);

    for (const char *suffix : {".lp", ".mps"}) {
        SCOPED_TRACE(suffix);
        const std::string path = temp_file(suffix);
        ASSERT_EQ(KSMwrite(model, path.c_str()), 0) << message();
        KSMmodel *back = nullptr;
        ASSERT_EQ(KSMreadmodel(env, path.c_str(), &back), 0) << KSMgeterrormsg(env);
        // The file goes before the checks on the model, so that a failing one does not leave it
        // behind.
        fs::remove(path);
        int count = 0;
        ASSERT_EQ(KSMgetintattr(back, "NumGenConstrs", &count), 0);
        // A fatal check, because the reads below need constraint 0 to exist.
        ASSERT_EQ(count, 2);
        expect_product(read_nl(back, 0), 2);
        char *name = nullptr;
        ASSERT_EQ(KSMgetstrattrelement(back, "GenConstrName", 0, &name), 0);
        EXPECT_STREQ(name, "prod");
        EXPECT_EQ(fingerprint(back), fp);
        KSMfreemodel(back);
    }
}

// The measures of the final solution check, which KSMprintquality reports
// for a MIP: the largest general-constraint violation and its constraint.
TEST_F(GenConstrNLTest, FinalCheckMeasuresGeneralConstraints) {
    // Constraint 0 is x0 = and(x1, x2) and constraint 1 is x3 = x0 * x1, so x0 takes part in both.
    // In the second case the AND is off by 0.5 (0.5 against 1) and the product by 3 - 0.5 = 2.5,
    // so the product is reported.
    int v12[2] = {1, 2};
    ASSERT_EQ(KSMaddgenconstrAnd(model, "and", 0, 2, v12), 0);
    ASSERT_EQ(KSMaddgenconstrNL(model, "prod", 3, 3, PRODUCT_OP, PRODUCT_DATA, PRODUCT_PARENT),
              0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_TRUE(final_solution_check_supported(model));
    struct Case {
        const char *what;
        std::vector<double> x;
        double general;
        int index;
    };
    const Case cases[] = {
        // y = 1 with operands 1 and 0 measures 1; x3 = 1 * 0 holds.
        {"and broken", {1, 1, 0, 0}, 1.0, 0},
        // x3 = 0.5 * 1 is off by 2.5.
        {"product broken", {0.5, 1, 1, 3}, 2.5, 1},
        // A value that is not available leaves both constraints out.
        {"value not available", {1e101, 1, 0, 0}, 0.0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Neither start value is an expected answer: an index of -1 means that no constraint is
        // violated, hence -7 here.
        double max = -1;
        int at = -7;
        ASSERT_EQ(genconstr_max_violation(model, c.x.data(), &max, &at), 0);
        EXPECT_EQ(max, c.general);
        EXPECT_EQ(at, c.index);
        SolutionCheck rec{};
        ASSERT_EQ(final_solution_check(model, c.x.data(), &rec, 1), 0) << message();
        EXPECT_EQ(rec.constr_vio, c.general);
    }
}

TEST_F(GenConstrNLTest, StatisticsNameTheNonlinearTerms) {
    // x2 = x0 * x1 * x3 has two nonlinear terms, sin(x0) one.
    const int op3[4] = {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE, NL_OP_VARIABLE};
    // The variable nodes name columns 0, 1 and 3. Three factors count as two terms, where the two
    // factors of PRODUCT_OP count as one.
    const double d3[4] = {0, 0, 1, 3};
    const int p3[4] = {-1, 0, 0, 0};
    ASSERT_EQ(KSMaddgenconstrNL(model, nullptr, 2, 4, op3, d3, p3), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // Dropping the earlier output makes the search see just what this call prints.
    log.clear();
    ASSERT_EQ(print_model_statistics(model), 0);
    EXPECT_NE(log.find("Model has 1 general nonlinear constraint (2 nonlinear terms)\n"),
              std::string::npos)
        << log;
    const int op1[2] = {NL_OP_SIN, NL_OP_VARIABLE};
    const double d1[2] = {0, 0};
    const int p1[2] = {-1, 0};
    ASSERT_EQ(KSMaddgenconstrNL(model, nullptr, 1, 2, op1, d1, p1), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0);
    log.clear();
    ASSERT_EQ(print_model_statistics(model), 0);
    // The terms add up to 2 + 1 = 3, and the plural "constraints" is part of the text looked for.
    EXPECT_NE(log.find("Model has 2 general nonlinear constraints (3 nonlinear terms)\n"),
              std::string::npos)
        << log;
    // Deleting the first leaves the count of the second.
    ASSERT_EQ(KSMdelgenconstrs(model, 1, std::vector<int>{0}.data()), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(model->data->num_nl_terms, 1);
}

// The fingerprint sees what distinguishes constraints and nothing else.
TEST_F(GenConstrNLTest, FingerprintOfGeneralConstraints) {
    int v01[2] = {0, 1};
    // The lambdas capture nothing, so they convert to this plain function pointer; the operands
    // have to come in as an argument.
    struct Case {
        const char *what;
        int (*add)(KSMmodel *, const int *);
        bool same;  // as the first case
    };
    // The first case is the reference and is compared with itself, so it must be marked as the
    // same. The exponential with -1 must stay last, because the check after the loop compares with
    // prints.back().
    const Case cases[] = {
        {"max with +0",
         [](KSMmodel *m, const int *v) { return KSMaddgenconstrMax(m, "g", 2, 2, v, 0.0); }, true},
        {"max with -0",
         [](KSMmodel *m, const int *v) { return KSMaddgenconstrMax(m, "g", 2, 2, v, -0.0); }, true},
        {"max with 1",
         [](KSMmodel *m, const int *v) { return KSMaddgenconstrMax(m, "g", 2, 2, v, 1.0); }, false},
        {"min with +0",
         [](KSMmodel *m, const int *v) { return KSMaddgenconstrMin(m, "g", 2, 2, v, 0.0); }, false},
        {"exp following FuncNonlinear",
         [](KSMmodel *m, const int *) { return KSMaddgenconstrExp(m, "g", 0, 2, "FuncNonlinear=-1"); },
         false},
    };
    std::vector<uint32_t> prints;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilding the fixture gives each case a model of its own, without the constraints of
        // the case before. The pair fits between the SetUp and the TearDown that the test
        // framework calls itself.
        TearDown();
        SetUp();
        ASSERT_EQ(c.add(model, v01), 0) << message();
        ASSERT_EQ(KSMupdatemodel(model), 0);
        prints.push_back(fingerprint(model));
        // Two truth values are compared, so a fingerprint that misses a difference fails just like
        // one that sees a difference where there is none.
        EXPECT_EQ(prints.back() == prints.front(), c.same);
    }
    // FuncNonlinear 0 differs from -1.
    TearDown();
    SetUp();
    ASSERT_EQ(KSMaddgenconstrExp(model, "g", 0, 2, "FuncNonlinear=0"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_NE(fingerprint(model), prints.back());
}

TEST_F(GenConstrNLTest, CoefficientRangesCountWhatIsThere) {
    GenConstrCoefRanges r;
    // Before any general constraint is added the ranges are empty, which shows as a minimum of
    // 1e100 above a maximum of 0.
    genconstr_coef_ranges(model->data, &r);
    for (const GenConstrRange &x : {r.pwl_x, r.pwl_y, r.max_con, r.min_con, r.ind_coef, r.ind_rhs}) {
        EXPECT_EQ(x.min, 1e100);
        EXPECT_EQ(x.max, 0.0);
    }
    int v01[2] = {0, 1};
    double two_x[2] = {0, 1}, two_y[2] = {5, 6};
    // Two points share x = 0, which makes a jump from 0 to 7. The end points (-3, 1) and (8, 9)
    // leave no trace in the ranges.
    double x4[4] = {-3, 0, 0, 8}, y4[4] = {1, 0, 7, 9};
    double coef[2] = {0.5, -4};
    ASSERT_EQ(KSMaddgenconstrPWL(model, nullptr, 0, 1, 2, two_x, two_y), 0);  // adds nothing
    ASSERT_EQ(KSMaddgenconstrPWL(model, nullptr, 2, 3, 4, x4, y4), 0) << message();
    ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 2, 2, v01, 0.0), 0);     // a zero constant
    ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 2, 2, v01, -1e30), 0);   // no constant
    ASSERT_EQ(KSMaddgenconstrMin(model, nullptr, 2, 2, v01, -250.0), 0);
    ASSERT_EQ(KSMaddgenconstrIndicator(model, nullptr, 3, 1, 2, v01, coef, '<', 0.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    genconstr_coef_ranges(model->data, &r);
    // Points (0, 0) and (0, 7) are the middle ones; zeros count there.
    EXPECT_EQ(r.pwl_x.min, 0.0);
    EXPECT_EQ(r.pwl_x.max, 0.0);
    EXPECT_EQ(r.pwl_y.min, 0.0);
    EXPECT_EQ(r.pwl_y.max, 7.0);
    // Neither maximum contributes, so the range is still empty: 0 is skipped, and -1e30 cannot
    // affect a maximum.
    EXPECT_EQ(r.max_con.min, 1e100);
    // The constant -250 enters by its magnitude, as does the coefficient -4 below.
    EXPECT_EQ(r.min_con.min, 250.0);
    EXPECT_EQ(r.ind_coef.min, 0.5);
    EXPECT_EQ(r.ind_coef.max, 4.0);
    // A right-hand side of 0 is skipped, unlike the zeros among the PWL points.
    EXPECT_EQ(r.ind_rhs.min, 1e100);
}

TEST_F(GenConstrNLTest, ColumnMarks) {
    int v12[2] = {1, 2};
    int t[2] = {0, 3};
    double a[2] = {1, 1};
    ASSERT_EQ(KSMaddgenconstrAnd(model, nullptr, 0, 2, v12), 0);
    ASSERT_EQ(KSMaddgenconstrIndicator(model, nullptr, 3, 1, 2, t, a, '<', 1.0), 0);
    ASSERT_EQ(KSMaddgenconstrNL(model, nullptr, 2, 3, PRODUCT_OP, PRODUCT_DATA, PRODUCT_PARENT),
              0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // Only the AND: columns 0, 1, 2 once each.
    std::vector<int32_t> flags(4, 0x1);
    const char only_and[3] = {1, 0, 0};
    // The selection has one entry per constraint. A first mark sets 0x100 and keeps the other
    // bits, here the 0x1 set beforehand.
    genconstrs_mark_vars(model, only_and, flags.data());
    EXPECT_EQ(flags, (std::vector<int32_t>{0x101, 0x101, 0x101, 0x1}));
    // All: every column is shared, so each gets both bits.
    std::fill(flags.begin(), flags.end(), 0);
    // Null selects all constraints, and a column met again also gets 0x200. Column 3 occurs in the
    // indicator alone, but twice there, and so ends with both bits too.
    genconstrs_mark_vars(model, nullptr, flags.data());
    EXPECT_EQ(flags, (std::vector<int32_t>{0x300, 0x300, 0x300, 0x300}));
    // The indicator's binvar is also a term: listed once, scratch zeroed.
    std::fill(flags.begin(), flags.end(), 0);
    int32_t list[8], count = -1;
    // The binvar 3 comes first and is not repeated when the terms 0 and 3 follow. Since the flags
    // come back as zeros, the next call can use them without a reset.
    genconstr_list_vars(model, flags.data(), 1, &count, list);
    EXPECT_EQ(std::vector<int32_t>(list, list + count), (std::vector<int32_t>{3, 0}));
    EXPECT_EQ(flags, std::vector<int32_t>(4, 0));
    // For an expression the result variable 2 leads, followed by the variables in node order.
    genconstr_list_vars(model, flags.data(), 2, &count, list);
    EXPECT_EQ(std::vector<int32_t>(list, list + count), (std::vector<int32_t>{2, 0, 1}));
}

// ---- Allocation failures ----

// Allocation hooks that fail one chosen allocation.
struct FailingHeap {
    // Advances only while fail_at is set, since the test of fail_at short-circuits the increment.
    long long count = 0;
    long long fail_at = -1;  // -1: never
    bool failed = false;

    // With fail_at = 2, requests 0 and 1 pass, the third is refused and later ones pass again, so
    // the error path under test can still allocate. The flag tells sweep whether the refusal was
    // reached.
    bool next() {
        if (fail_at >= 0 && count++ == fail_at) {
            failed = true;
            return false;
        }
        return true;
    }
    static void *do_malloc(size_t n, void *h) {
        return static_cast<FailingHeap *>(h)->next() ? std::malloc(n) : nullptr;
    }
    static void *do_calloc(size_t c, size_t n, void *h) {
        return static_cast<FailingHeap *>(h)->next() ? std::calloc(c, n) : nullptr;
    }
    // A refused request returns null without touching p, as the standard function does, so the
    // caller still owns the old block.
    static void *do_realloc(void *p, size_t n, void *h) {
        return static_cast<FailingHeap *>(h)->next() ? std::realloc(p, n) : nullptr;
    }
    static void do_free(void *p, void *) { std::free(p); }
};

// The environment is created with the hooks of heap, so allocations made through them can be
// refused one at a time. The environment keeps using heap by address; as a member, heap is
// destroyed only after TearDown has freed the environment.
class GenConstrAllocTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenvadvnocheck(&env, FailingHeap::do_malloc, FailingHeap::do_calloc,
                                        FailingHeap::do_realloc, FailingHeap::do_free, nullptr,
                                        nullptr, &heap),
                  0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        ASSERT_EQ(KSMnewmodel(env, &model, "alloc", 4, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
                  0);
        int v01[2] = {0, 1};
        // Here the maximum is constraint 0 and the product constraint 1, the other way round from
        // add_product_and_max.
        ASSERT_EQ(KSMaddgenconstrMax(model, "mx", 3, 2, v01, 1.0), 0);
        ASSERT_EQ(KSMaddgenconstrNL(model, "prod", 2, 3, PRODUCT_OP, PRODUCT_DATA, PRODUCT_PARENT),
                  0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    void TearDown() override {
        // The model is freed before the environment it was created in.
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // Runs op with the k-th allocation failing, for k = 0, 1, ... until it
    // runs through; after every failure the model holds what it held, and
    // op's code was 10001.
    template <typename Op, typename Undo> void sweep(Op op, Undo undo) {
        const uint32_t before = fingerprint(model);
        const int count_before = model->data->num_gen_constrs;
        // The limit turns an operation that meets the refused allocation at every k into a test
        // failure rather than an endless loop.
        for (long long k = 0; k < 20000; k++) {
            heap.count = 0;
            heap.fail_at = k;
            heap.failed = false;
            const int rc = op();
            // Disarmed before the checks, whose own allocations have to succeed.
            heap.fail_at = -1;
            // No refusal means that op made at most k allocations, so larger values of k would add
            // nothing.
            if (!heap.failed) {
                ASSERT_EQ(rc, 0) << KSMgetmerrormsg(model);
                undo();
                return;
            }
            // An operation that meets a refused allocation and still returns 0 fails here as well.
            ASSERT_EQ(rc, 10001) << "allocation " << k;
            // An addition left in the pending record would enter the model at this update and show
            // in the count and the fingerprint.
            ASSERT_EQ(KSMupdatemodel(model), 0);
            ASSERT_EQ(model->data->num_gen_constrs, count_before) << "allocation " << k;
            ASSERT_EQ(fingerprint(model), before) << "allocation " << k;
        }
        FAIL() << "the operation never ran through";
    }

    FailingHeap heap;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

TEST_F(GenConstrAllocTest, AddUpdateAndCopyLeaveTheModelAsItWas) {
    // Adding: a failed addition empties the pending record.
    sweep([&] {
        int v[2] = {0, 2};
        double a[2] = {1, 2};
        int rc = KSMaddgenconstrNL(model, "p2", 3, 3, PRODUCT_OP, PRODUCT_DATA, PRODUCT_PARENT);
        // If this second addition fails, the first one, already pending, has to go with it. After
        // a success the undo clears both, so that the next sweep starts with nothing pending.
        if (rc == 0) rc = KSMaddgenconstrIndicator(model, "ind", 1, 1, 2, v, a, '<', 1.0);
        return rc;
    }, [&] { pending_update_clear(model->env, model->pending); });

    // Updating: additions (one named at the update), a deletion and a
    // renumbering at once.
    sweep([&] {
        int rc = KSMaddgenconstrNL(model, "p2", 3, 3, PRODUCT_OP, PRODUCT_DATA, PRODUCT_PARENT);
        int first = 0;
        // Constraint 0 is the maximum; without it the stored product moves from position 1 to 0.
        if (rc == 0) rc = KSMdelgenconstrs(model, 1, &first);
        int v = 1;
        if (rc == 0) rc = KSMaddgenconstrMin(model, "mn", 3, 1, &v, 0.0);
        if (rc == 0) rc = KSMaddgenconstrAbs(model, "", 0, 1);
        if (rc == 0) rc = KSMupdatemodel(model);
        // Whatever is still pending after a failure is dropped here, so that the update inside
        // sweep has nothing to apply. The undo is empty because the successful round is kept: 2 -
        // 1 + 3 = 4 constraints.
        pending_update_clear(model->env, model->pending);
        return rc;
    }, [&] {});

    // Copying, with records of every kind of array.
    int v[2] = {0, 2};
    double a[2] = {1, 2};
    double xp[3] = {0, 1, 2}, yp[3] = {0, 2, 3};
    double poly[3] = {1, 0, -2};
    // These three bring in term lists, points and polynomial coefficients, for a total of 7
    // constraints to copy. They are added with no failure armed.
    ASSERT_EQ(KSMaddgenconstrIndicator(model, "ind", 1, 1, 2, v, a, '<', 1.0), 0);
    ASSERT_EQ(KSMaddgenconstrPWL(model, "pwl", 0, 2, 3, xp, yp), 0);
    ASSERT_EQ(KSMaddgenconstrPoly(model, "poly", 0, 3, 3, poly, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    KSMmodel *copy = nullptr;
    // sweep watches the source model, which a failed copy must not change. The finished copy is
    // compared with the source and then freed by the undo.
    sweep([&] { return KSMcopymodeltoenv(model, nullptr, &copy); },
          [&] {
              EXPECT_EQ(fingerprint(copy), fingerprint(model));
              KSMfreemodel(copy);
          });
}

}  // namespace

// Making, loading, resetting and freeing models: the storage conventions of
// a loaded model, the refusal of bad host arrays, name handling, the private
// environment of a model, reset with and without clearall, and freeing a
// model with everything attached to it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "model/pending.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Shared by all the tests in this file: collect_log appends to it and new_env empties it, so a
// test that starts its environment through new_env sees the lines logged since that start and none
// from an earlier test.
std::vector<std::string> g_log;

// Copies the text into a std::string, so the entry stays valid whatever happens to the caller's
// buffer. The user data pointer is ignored, which is why the log has to live at namespace scope.
void collect_log(const char *text, void *) { g_log.emplace_back(text); }

// Matches a substring within one logged entry. Text split over two callback calls would not be
// found.
bool log_contains(const std::string &needle) {
    for (const std::string &line : g_log)
        if (line.find(needle) != std::string::npos) return true;
    return false;
}

// A started environment whose log goes to g_log instead of the console.
Env *new_env() {
    // These checks are EXPECT and not ASSERT because a fatal assertion needs a function that
    // returns void.
    Env *env = nullptr;
    EXPECT_EQ(KSMemptyenv(&env), 0);
    EXPECT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
    EXPECT_EQ(KSMstartenv(env), 0);
    // Installed after the start and followed by the clear, so g_log begins empty for the test
    // body.
    env->callbacks.log_callback = collect_log;
    g_log.clear();
    return env;
}

// Column-wise data of a small LP, kept as vectors so that cases can damage
// one argument at a time.
struct LpData {
    int numvars = 3;
    int numconstrs = 2;
    int objsense = 1;
    double objcon = 0.0;
    std::vector<double> obj = {1.0, 2.0, 3.0};
    std::string sense = "<>";
    std::vector<double> rhs = {4.0, 1.0};
    // By columns: column 0 holds rows 0 and 1 (1.0, 2.0), column 1 holds row 0 (3.0) and column 2
    // holds row 1 (4.0). As rows that is x0 + 3 x1 <= 4 and 2 x0 + 4 x2 >= 1. Many expected values
    // below follow from this layout.
    std::vector<int> vbeg = {0, 2, 3};
    std::vector<int> vlen = {2, 1, 1};
    std::vector<int> vind = {0, 1, 0, 1};
    std::vector<double> vval = {1.0, 2.0, 3.0, 4.0};
    std::vector<double> lb = {0.0, 0.0, 0.0};
    std::vector<double> ub = {10.0, 10.0, 10.0};
    std::string vtype = "CCC";
    // While this is false, load passes a null type array, so a case that changes vtype must also
    // set this or its change has no effect.
    bool use_vtype = false;

    // Passes the vectors' own storage and takes the counts from numvars and numconstrs, not from
    // the vector sizes. A case that raises a count must therefore lengthen the vectors too.
    // Variable and constraint names are passed as null.
    int load(Env *env, Model **out) {
        return KSMloadmodel(env, out, "lp", numvars, numconstrs, objsense, objcon, obj.data(),
                            sense.data(), rhs.data(), vbeg.data(), vlen.data(), vind.data(),
                            vval.data(), lb.data(), ub.data(),
                            use_vtype ? vtype.data() : nullptr, nullptr, nullptr);
    }
};

// Owns one environment and at most one model. A test that loads into the model member leaves the
// freeing to TearDown; a test that frees that model itself must set the member back to null, or it
// would be freed twice.
class ModelCreateTest : public ::testing::Test {
public:
    void SetUp() override { env = new_env(); }
    void TearDown() override {
        // The model goes first because it may be using env directly rather than a copy of its own.
        // A null model is accepted here, but a busy one is refused, so tests that set run.busy
        // must clear it before they end.
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    Env *env = nullptr;
    Model *model = nullptr;
};

TEST_F(ModelCreateTest, LoadStoresTheModelInStoredForm) {
    LpData lp;
    lp.objsense = -1;
    lp.objcon = 5.0;
    lp.sense = "<g";
    // Together with ub and vtype this gives each variable its own case: a continuous one with a
    // lower bound beyond the infinity threshold, an integer one with fractional bounds, and a
    // binary one with bounds wider than [0, 1].
    lp.lb = {-1e25, 0.3, -3.0};
    lp.ub = {1e19, 4.999995, 7.0};
    lp.vtype = "cib";
    lp.use_vtype = true;
    ASSERT_EQ(lp.load(env, &model), 0);
    ASSERT_NE(model, nullptr);
    const ModelData *d = model->data;

    EXPECT_EQ(model->magic, MODEL_MAGIC);
    EXPECT_EQ(model->status, 1);
    // The model's own infinity value is 1e100, which differs from the 1e30 that infinite bounds
    // are stored as.
    EXPECT_EQ(model->inf_value, 1e100);
    EXPECT_NE(model->solution_info, nullptr);
    EXPECT_EQ(model->mip_result, nullptr);
    EXPECT_NE(model->attr_table, nullptr);
    EXPECT_EQ(d->model_sense, -1);
    EXPECT_EQ(d->num_vars, 3);
    EXPECT_EQ(d->num_constrs, 2);
    EXPECT_EQ(d->num_nzs, 4);
    EXPECT_STREQ(d->model_name, "lp");

    // Maximization: objective and constant negated.
    EXPECT_EQ(d->lin.obj[0], -1.0);
    EXPECT_EQ(d->lin.obj[2], -3.0);
    EXPECT_EQ(d->lin.obj_con, -5.0);

    // Infinite bounds and inf_flags; integer bounds rounded inward, binary
    // bounds clipped to [0, 1].
    EXPECT_EQ(d->lin.lb[0], -1e30);
    // 1e19 is still a finite bound and is kept as given, so the flags of this variable show the
    // lower side alone. The test of equal integer bounds below has 1e20 turning infinite.
    EXPECT_EQ(d->lin.ub[0], 1e19);
    EXPECT_EQ(d->lin.inf_flags[0], INF_FLAG_LOWER);
    EXPECT_EQ(d->lin.lb[1], 1.0);
    // 4.999995 becomes 5.0 and not 4.0: inward rounding allows a small tolerance, so a bound a
    // hair below an integer does not lose that integer.
    EXPECT_EQ(d->lin.ub[1], 5.0);
    EXPECT_EQ(d->lin.lb[2], 0.0);
    EXPECT_EQ(d->lin.ub[2], 1.0);
    EXPECT_EQ(d->lin.inf_flags[1], 0);
    // Types given in lower case are stored in upper case.
    EXPECT_EQ(std::string(d->lin.vtype, 3), "CIB");
    // The binary variable counts as an integer one too: one 'I' and one 'B' give 2 here and 1 in
    // num_bin_vars.
    EXPECT_EQ(d->num_int_vars, 2);
    EXPECT_EQ(d->num_bin_vars, 1);

    // 'g' becomes '>' and that row is stored negated.
    EXPECT_EQ(std::string(d->lin.sense, 2), "<>");
    // 1 says that at least one row was negated. A model without such rows holds -1, as the next
    // test shows.
    EXPECT_EQ(d->rows_negated, 1);
    EXPECT_EQ(d->lin.rhs[0], 4.0);
    EXPECT_EQ(d->lin.rhs[1], -1.0);
    // Column 0 crosses both rows, so it shows that negation works by row: its entry in row 0 stays
    // 1.0 while the one in row 1 turns from 2.0 to -2.0.
    ASSERT_EQ(d->matrix.col_len[0], 2);
    EXPECT_EQ(d->matrix.row_ind[d->matrix.col_beg[0]], 0);
    EXPECT_EQ(d->matrix.coef[d->matrix.col_beg[0]], 1.0);
    EXPECT_EQ(d->matrix.coef[d->matrix.col_beg[0] + 1], -2.0);
    EXPECT_EQ(d->matrix.coef[d->matrix.col_beg[2]], -4.0);

    // Room for every column slot (one per variable and per row), row and
    // non-zero.
    EXPECT_GE(d->cap.cols, d->num_vars + d->num_constrs);
    EXPECT_GE(d->cap.rows, d->num_constrs);
    EXPECT_GE(d->cap.nzs, d->num_nzs);
    EXPECT_EQ(d->scaling.obj_scale, 1.0);

    // Default names for the missing ones.
    EXPECT_STREQ(d->names.var_name[0], "C0");
    EXPECT_STREQ(d->names.constr_name[1], "R1");
    // The counts include names that were filled in by default, not just those the caller gave.
    EXPECT_EQ(d->num_var_names, 3);
    EXPECT_EQ(d->num_constr_names, 2);
}

TEST_F(ModelCreateTest, LoadWithoutGreaterRowsKeepsCoefficients) {
    LpData lp;
    // 'E' is accepted as another spelling of '='. With no '>' row, nothing in the matrix or the
    // right-hand side changes sign.
    lp.sense = "<E";
    ASSERT_EQ(lp.load(env, &model), 0);
    EXPECT_EQ(model->data->rows_negated, -1);
    EXPECT_EQ(model->data->lin.sense[1], '=');
    EXPECT_EQ(model->data->matrix.coef[1], 2.0);
    EXPECT_EQ(model->data->lin.rhs[1], 1.0);
    EXPECT_EQ(model->data->model_sense, 1);
    EXPECT_EQ(model->data->lin.obj[1], 2.0);
}

TEST_F(ModelCreateTest, IntegerBoundsThatAreEqualStayAsGiven) {
    LpData lp;
    // Rounding 2.5 inward on both sides would give a lower bound of 3 and an upper bound of 2, an
    // empty range. Equal bounds are therefore left alone, even on an integer variable.
    lp.lb = {2.5, 0.0, 0.0};
    lp.ub = {2.5, 1e20, 10.0};
    lp.vtype = "ICC";
    lp.use_vtype = true;
    ASSERT_EQ(lp.load(env, &model), 0);
    EXPECT_EQ(model->data->lin.lb[0], 2.5);
    EXPECT_EQ(model->data->lin.ub[0], 2.5);
    EXPECT_EQ(model->data->lin.ub[1], 1e30);
    EXPECT_EQ(model->data->lin.inf_flags[1], INF_FLAG_UPPER);
}

TEST_F(ModelCreateTest, SenseOtherThanMaximizeIsStoredAsMinimize) {
    LpData lp;
    // 0 is neither 1 nor -1. It must load as minimization, with the objective and its constant
    // keeping their signs.
    lp.objsense = 0;
    lp.objcon = 2.0;
    ASSERT_EQ(lp.load(env, &model), 0);
    EXPECT_EQ(model->data->model_sense, 1);
    EXPECT_EQ(model->data->lin.obj[0], 1.0);
    EXPECT_EQ(model->data->lin.obj_con, 2.0);
}

TEST_F(ModelCreateTest, SmallCoefficientsAreDroppedWithAWarning) {
    LpData lp;
    // The test is on magnitude, so both 1e-14 and -1e-14 go. Column 0 shrinks to one entry, column
    // 1 moves up from position 2 to 1, and column 2 becomes empty, which leaves 1.0 and 3.0.
    lp.vval = {1.0, 1e-14, 3.0, -1e-14};
    ASSERT_EQ(lp.load(env, &model), 0);
    const ModelData *d = model->data;
    EXPECT_EQ(d->num_nzs, 2);
    EXPECT_GE(d->cap.nzs, d->num_nzs);
    EXPECT_EQ(d->matrix.col_len[0], 1);
    EXPECT_EQ(d->matrix.col_len[2], 0);
    EXPECT_EQ(d->matrix.col_beg[1], 1);
    EXPECT_EQ(d->matrix.coef[d->matrix.col_beg[1]], 3.0);
    EXPECT_TRUE(
        log_contains("Warning: loading a model with small (< 1e-13) coefficients, ignored"));
}

TEST_F(ModelCreateTest, IgnoreNamesGivesDefaultNames) {
    ASSERT_EQ(KSMsetintparam(env, "IgnoreNames", 1), 0);
    LpData lp;
    const char *vn[] = {"x", "y", "z"};
    const char *cn[] = {"a", "b"};
    ASSERT_EQ(KSMloadmodel(env, &model, "named", lp.numvars, lp.numconstrs, 1, 0.0, lp.obj.data(),
                           lp.sense.data(), lp.rhs.data(), lp.vbeg.data(), lp.vlen.data(),
                           lp.vind.data(), lp.vval.data(), nullptr, nullptr, nullptr,
                           const_cast<char **>(vn), const_cast<char **>(cn)),
              0);
    // The parameter covers the model's name as well: "named" is dropped, and it gets no default in
    // its place.
    EXPECT_EQ(model->data->model_name, nullptr);
    EXPECT_STREQ(model->data->names.var_name[0], "C0");
    EXPECT_STREQ(model->data->names.var_name[2], "C2");
    EXPECT_STREQ(model->data->names.constr_name[0], "R0");
    EXPECT_STREQ(model->data->names.constr_name[1], "R1");
}

TEST_F(ModelCreateTest, DefaultNamesCarryEveryDigitOfTheirIndex) {
    // 1,001 empty columns and 12 empty rows, none named.
    const int n = 1001, m = 12;
    std::vector<double> obj(n, 0.0), rhs(m, 0.0);
    std::vector<char> sense(m, '<');
    // No column has entries, but vind and vval still get one element, since data() of an empty
    // vector may be null and a null array is a different case.
    std::vector<int> vbeg(n, 0), vlen(n, 0), vind(1, 0);
    std::vector<double> vval(1, 0.0);
    ASSERT_EQ(KSMloadmodel(env, &model, nullptr, n, m, 1, 0.0, obj.data(), sense.data(),
                           rhs.data(), vbeg.data(), vlen.data(), vind.data(), vval.data(), nullptr,
                           nullptr, nullptr, nullptr, nullptr),
              0);
    // The indices sit where the number of digits changes (9 to 10, 99, 1000), and 507 has a zero
    // in the middle that must not get lost.
    const struct {
        int index;
        const char *name;
    } columns[] = {{0, "C0"}, {9, "C9"}, {10, "C10"}, {99, "C99"}, {507, "C507"}, {1000, "C1000"}};
    for (const auto &c : columns) {
        char *name = nullptr;
        // Reads the name through the public attribute call instead of the names array, so the way
        // a host program gets default names is covered too.
        ASSERT_EQ(KSMgetstrattrelement(model, "VarName", c.index, &name), 0);
        EXPECT_STREQ(name, c.name);
    }
    char *row = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(model, "ConstrName", 11, &row), 0);
    EXPECT_STREQ(row, "R11");
}

TEST_F(ModelCreateTest, GivenNamesAreCopiedAndEmptyOnesDefaulted) {
    LpData lp;
    // Held in std::string so that the caller's text can be altered after the load. The three
    // entries cover a real name, an empty one and a null pointer.
    std::string x = "x", y = "";
    const char *vn[] = {x.c_str(), y.c_str(), nullptr};
    ASSERT_EQ(KSMloadmodel(env, &model, nullptr, lp.numvars, lp.numconstrs, 1, 0.0,
                           lp.obj.data(), lp.sense.data(), lp.rhs.data(), lp.vbeg.data(),
                           lp.vlen.data(), lp.vind.data(), lp.vval.data(), nullptr, nullptr,
                           nullptr, const_cast<char **>(vn), nullptr),
              0);
    // The stored name must still read "x", which shows that the model keeps its own copy of the
    // text.
    x = "changed";
    EXPECT_STREQ(model->data->names.var_name[0], "x");
    EXPECT_STREQ(model->data->names.var_name[1], "C1");
    EXPECT_STREQ(model->data->names.var_name[2], "C2");
    EXPECT_STREQ(model->data->names.constr_name[0], "R0");
    // Missing bounds: lower 0, upper infinite.
    EXPECT_EQ(model->data->lin.lb[0], 0.0);
    EXPECT_EQ(model->data->lin.ub[0], 1e30);
}

// A damaged argument of KSMloadmodel: the code, a part of the message, and
// no model.
struct BadLoad {
    const char *what;
    // A plain function pointer, which is enough because the lambdas in the table capture nothing.
    void (*damage)(LpData &);
    int code;
    // Looked for as a substring, so an entry may give just the argument's name or a whole
    // sentence.
    const char *message;
};

// In this table bad values give 10003, bad starts, lengths or row indices 10006, and a repeated
// row 10018. Coefficients are checked column by column, and the element number counts from the
// column's start: vval[3] is the single entry of column 2, so the infinite one is reported as
// element 0. The 1e30 case names the same entry as variable 2 in constraint 1, since vind[3] is 1.
const BadLoad BAD_LOADS[] = {
    {"negative numvars", [](LpData &lp) { lp.numvars = -1; }, 10003, "numvars"},
    {"infinite objcon", [](LpData &lp) { lp.objcon = INFINITY; }, 10003,
     "Double value is Nan or Inf."},
    {"NaN in obj", [](LpData &lp) { lp.obj[1] = NAN; }, 10003,
     "Element 1 of a double array is Nan."},
    {"NaN in lb", [](LpData &lp) { lp.lb[2] = NAN; }, 10003,
     "Element 2 of a double array is Nan."},
    {"NaN in rhs", [](LpData &lp) { lp.rhs[0] = NAN; }, 10003,
     "Element 0 of a double array is Nan."},
    {"infinite coefficient", [](LpData &lp) { lp.vval[3] = -INFINITY; }, 10003,
     "Element 0 of a double array is Nan or Inf."},
    {"coefficient of 1e30 or more", [](LpData &lp) { lp.vval[3] = 1e30; }, 10003,
     "Coefficient 1e+30 of variable 2 in constraint 1 is too large (1e+30 or more in "
     "magnitude)"},
    {"infinite objective", [](LpData &lp) { lp.obj[1] = -INFINITY; }, 10003,
     "Objective coefficient -inf of variable 1 is not finite"},
    {"negative vlen", [](LpData &lp) { lp.vlen[1] = -1; }, 10006, "vlen"},
    {"negative vbeg", [](LpData &lp) { lp.vbeg[0] = -2; }, 10006, "vbeg"},
    {"overlapping columns", [](LpData &lp) { lp.vbeg[1] = 1; }, 10006, "vbeg"},
    {"columns out of order", [](LpData &lp) { lp.vbeg = {2, 0, 3}; }, 10006, "vbeg"},
    {"row index too large", [](LpData &lp) { lp.vind[2] = 2; }, 10006, "vind"},
    {"negative row index", [](LpData &lp) { lp.vind[0] = -1; }, 10006, "vind"},
    {"row twice in a column", [](LpData &lp) { lp.vind[1] = 0; }, 10018, "vind"},
    {"invalid sense", [](LpData &lp) { lp.sense = "<x"; }, 10003,
     "Invalid constraint sense: 'x'"},
    {"invalid type",
     [](LpData &lp) {
         lp.vtype = "CQC";
         // Without this the type array would be passed as null and the 'Q' would not be seen.
         lp.use_vtype = true;
     },
     10003, "Invalid variable type 'Q'"},
};

TEST_F(ModelCreateTest, BadHostArraysAreRefused) {
    for (const BadLoad &bad : BAD_LOADS) {
        SCOPED_TRACE(bad.what);
        // Fresh data for each entry, so the damage of one case does not carry over into the next.
        LpData lp;
        bad.damage(lp);
        clear_error(env);  // each case reports its own message
        Model *m = reinterpret_cast<Model *>(&lp);  // must be overwritten with null
        EXPECT_EQ(lp.load(env, &m), bad.code);
        EXPECT_EQ(m, nullptr);
        EXPECT_NE(std::string(KSMgeterrormsg(env)).find(bad.message), std::string::npos)
            << KSMgeterrormsg(env);
    }
    // A good load after the refusals works and clears the message.
    LpData lp;
    EXPECT_EQ(lp.load(env, &model), 0);
    EXPECT_STREQ(KSMgeterrormsg(env), "");
}

TEST_F(ModelCreateTest, MissingArraysAndHandleAreNullArguments) {
    LpData lp;
    EXPECT_EQ(lp.load(env, nullptr), 10002);
    // Three variables with a null vbeg. The other column arrays are given, so the missing starts
    // are what is refused; a null objective is allowed.
    EXPECT_EQ(KSMloadmodel(env, &model, nullptr, 3, 0, 1, 0.0, nullptr, nullptr, nullptr, nullptr,
                           lp.vlen.data(), lp.vind.data(), lp.vval.data(), nullptr, nullptr,
                           nullptr, nullptr, nullptr),
              10002);
    // Two rows with right-hand sides but a null sense array.
    EXPECT_EQ(KSMloadmodel(env, &model, nullptr, 0, 2, 1, 0.0, nullptr, nullptr, lp.rhs.data(),
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
              10002);
    EXPECT_EQ(model, nullptr);
    EXPECT_EQ(KSMloadmodel(nullptr, &model, nullptr, 0, 0, 1, 0.0, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
              10002);
}

TEST_F(ModelCreateTest, LoadWith64BitStarts) {
    LpData lp;
    // Same starts as in LpData, but as size_t, the type KSMXloadmodel takes.
    std::vector<size_t> beg = {0, 2, 3};
    ASSERT_EQ(KSMXloadmodel(env, &model, nullptr, lp.numvars, lp.numconstrs, 1, 0.0,
                            lp.obj.data(), lp.sense.data(), lp.rhs.data(), beg.data(),
                            lp.vlen.data(), lp.vind.data(), lp.vval.data(), nullptr, nullptr,
                            nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(model->data->num_nzs, 4);
    EXPECT_EQ(model->data->matrix.col_beg[2], 3);

    // A start beyond the signed 64-bit range is refused, never read.
    Model *bad = nullptr;
    // Where size_t has 64 bits this is 2^64 - 2, which would read as -2 if converted to a signed
    // value. The load uses a separate handle because model already holds the first one.
    beg[2] = std::numeric_limits<size_t>::max() - 1;
    EXPECT_EQ(KSMXloadmodel(env, &bad, nullptr, lp.numvars, lp.numconstrs, 1, 0.0,
                            lp.obj.data(), lp.sense.data(), lp.rhs.data(), beg.data(),
                            lp.vlen.data(), lp.vind.data(), lp.vval.data(), nullptr, nullptr,
                            nullptr, nullptr, nullptr),
              10006);
    EXPECT_EQ(bad, nullptr);
}

TEST_F(ModelCreateTest, ColumnsMayLeaveGapsBetweenThem) {
    LpData lp;
    lp.vbeg = {0, 5, 8};
    // The columns use positions 0-1, 5 and 8. The gaps hold a row index of -7 and NaN
    // coefficients, both of which are refused inside a column, so the load succeeds only if the
    // gaps are skipped.
    lp.vind = {0, 1, -7, -7, -7, 0, -7, -7, 1};
    lp.vval = {1.0, 2.0, NAN, NAN, NAN, 3.0, NAN, NAN, 4.0};
    ASSERT_EQ(lp.load(env, &model), 0);
    EXPECT_EQ(model->data->num_nzs, 4);
    EXPECT_EQ(model->data->matrix.coef[model->data->matrix.col_beg[2]],
              -4.0);  // row 1 has sense '>'
}

TEST_F(ModelCreateTest, NewModel) {
    double obj[] = {1.0, -1.0};
    double lb[] = {-1e21, 1.0};
    const char *names[] = {"a", "b"};
    ASSERT_EQ(KSMnewmodel(env, &model, "m", 2, obj, lb, nullptr, "BI",
                          const_cast<char **>(names)),
              0);
    const ModelData *d = model->data;
    EXPECT_EQ(d->num_vars, 2);
    EXPECT_EQ(d->num_constrs, 0);
    EXPECT_EQ(d->num_nzs, 0);
    EXPECT_EQ(d->matrix.col_len[1], 0);
    EXPECT_EQ(d->lin.lb[0], 0.0);  // binary: clipped from -1e30
    EXPECT_EQ(d->lin.ub[0], 1.0);
    // With no upper bounds given, the integer variable gets the infinite default, while the binary
    // one above is still clipped to 1.
    EXPECT_EQ(d->lin.ub[1], 1e30);
    EXPECT_EQ(d->num_int_vars, 2);
    EXPECT_STREQ(d->names.var_name[1], "b");
    // A model made through the public call owns its environment, which is a copy and not env
    // itself.
    EXPECT_EQ(model->owns_env, 1);

    // With zero variables all arrays may be null. This model is freed here because TearDown knows
    // only the model member.
    Model *empty = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &empty, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(empty->data->num_vars, 0);
    EXPECT_EQ(empty->data->num_constrs, 0);
    EXPECT_EQ(KSMfreemodel(empty), 0);

    Model *bad = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &bad, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr),
              10003);
    EXPECT_EQ(KSMnewmodel(env, nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
              10002);
    double nan_ub[] = {1.0, NAN};
    // Empties the message first, so the exact comparison below sees the text of the NaN refusal
    // alone.
    clear_error(env);
    EXPECT_EQ(KSMnewmodel(env, &bad, nullptr, 2, nullptr, nullptr, nan_ub, nullptr, nullptr),
              10003);
    EXPECT_STREQ(KSMgeterrormsg(env), "Element 1 of a double array is Nan.");
    EXPECT_EQ(KSMnewmodel(env, &bad, nullptr, 2, nullptr, nullptr, nullptr, "CX", nullptr),
              10003);
    EXPECT_EQ(bad, nullptr);
}

TEST_F(ModelCreateTest, LogModelsLogsCreationAndFree) {
    // The parameter is addressed here by its prefixed upper-case name, which the setter accepts as
    // well as plain names such as "Seed".
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_LOGMODELS", 1), 0);
    ASSERT_EQ(KSMnewmodel(env, &model, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    char text[64];
    std::snprintf(text, sizeof text, "MODEL LOG: KSMnewmodel %p", static_cast<void *>(model));
    EXPECT_TRUE(log_contains(text));
}

TEST_F(ModelCreateTest, ModelEnvironmentIsPrivate) {
    ASSERT_EQ(KSMnewmodel(env, &model, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    Env *menv = KSMgetenv(model);
    ASSERT_NE(menv, nullptr);
    EXPECT_NE(menv, env);
    // Set on the model's copy. The environment the model was made from must still report 0.
    ASSERT_EQ(KSMsetintparam(menv, "Seed", 7), 0);
    int seed = -1;
    ASSERT_EQ(KSMgetintparam(env, "Seed", &seed), 0);
    EXPECT_EQ(seed, 0);
}

TEST_F(ModelCreateTest, SeedFollowsTheParameterPlusOffset) {
    ASSERT_EQ(KSMnewmodel(env, &model, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    // Set on the model's own environment, since that copy is the one model_set_seed reads.
    ASSERT_EQ(KSMsetintparam(model->env, "Seed", 10), 0);
    int previous = -1;
    // Returns the Seed parameter, stores Seed plus the offset as the run seed, and hands back the
    // old offset. Here that is 0 - 10 = -10 for the old offset and 10 + 5 = 15 for the new seed;
    // the second call gives 15 - 10 = 5 and 10 + 0 = 10.
    EXPECT_EQ(model_set_seed(model, 5, &previous), 10);
    EXPECT_EQ(previous, -10);  // seed was 0, taken when Seed was 0
    EXPECT_EQ(model->run.seed, 15);
    EXPECT_EQ(model_set_seed(model, 0, &previous), 10);
    EXPECT_EQ(previous, 5);
    EXPECT_EQ(model->run.seed, 10);
}

TEST_F(ModelCreateTest, LoadWithoutCopiedNamesKeepsTheCallersPointers) {
    const char *names[] = {"u", "v"};
    ASSERT_EQ(model_load_forward(env, &model, 0, 0, nullptr, 2, 0, 1, 0.0, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, 0, nullptr, nullptr, nullptr, names, nullptr, 0),
              0);
    // This internal call lets the model use the caller's environment directly, so env must outlive
    // the model.
    EXPECT_EQ(model->owns_env, 0);
    EXPECT_EQ(model->env, env);
    // Compares addresses, not text. The model points at the caller's strings, has no name pool and
    // counts no names of its own, so the caller must keep the strings alive.
    EXPECT_EQ(model->data->names.var_name[0], names[0]);
    EXPECT_EQ(model->data->names.name_pool, nullptr);
    EXPECT_EQ(model->data->num_var_names, 0);
}

// Gives a model a piece of every kind of state that reset or free release.
void attach_state(Model *model) {
    // The pieces are allocated through the model's environment, so that they are released through
    // the same one they came from.
    Env *env = model->env;
    int n = model->data->num_vars;
    model->mip_starts.count = 2;
    model->mip_starts.x = static_cast<double **>(env_calloc(env, 2, sizeof(double *)));
    // Each start is a block of its own behind the pointer array, so a release has to free the
    // vectors before the array.
    for (int i = 0; i < 2; i++)
        model->mip_starts.x[i] = static_cast<double *>(env_calloc(env, size_t(n), sizeof(double)));
    model->elem_attrs.branch_priority = static_cast<int32_t *>(env_calloc(env, size_t(n), sizeof(int32_t)));
    model->elem_attrs.var_attr_values = static_cast<double *>(env_calloc(env, size_t(n), sizeof(double)));
    // The fingerprint and status get values that differ from those a reset leaves, so that the
    // tests can see them change.
    model->fingerprint = 0x1234;
    model->status = 2;
    // A failed ASSERT in this helper returns from the helper alone; the calling test would carry
    // on with a partly filled model.
    ASSERT_EQ(basis_record_ensure(model), 0);
    model->basis->status = static_cast<int32_t *>(env_calloc(env, 8, sizeof(int32_t)));
    // The record is made from a zeroed source, and its x vector is attached afterwards.
    MipResult source{};
    ASSERT_EQ(mip_result_set(model, &source), 0);
    model->mip_result->x = static_cast<double *>(env_calloc(env, size_t(n), sizeof(double)));
    model->solution_vectors =
        static_cast<SolutionVectors *>(env_calloc(env, 1, sizeof(SolutionVectors)));
    model->solution_vectors->x = static_cast<double *>(env_calloc(env, size_t(n), sizeof(double)));
    ASSERT_EQ(model_data_new(env, &model->dual_data), 0);
    // Each of these is a full model with an environment of its own, so releasing them means
    // freeing models inside a model.
    for (Model **slot : {&model->derived.q_diagonal, &model->derived.reset_kept, &model->presolve_link.presolved})
        ASSERT_EQ(KSMnewmodel(env, slot, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
    ASSERT_EQ(pending_update_ensure(model), 0);
}

TEST_F(ModelCreateTest, ResetKeepsStartsUnlessClearAll) {
    LpData lp;
    ASSERT_EQ(lp.load(env, &model), 0);
    attach_state(model);

    // Without clearall, results and derived state go, but what the user supplied stays: the MIP
    // starts and the branch priorities.
    ASSERT_EQ(KSMreset(model, 0), 0);
    EXPECT_EQ(model->status, 1);
    EXPECT_EQ(model->mip_starts.count, 2);
    EXPECT_NE(model->mip_starts.x, nullptr);
    EXPECT_NE(model->elem_attrs.branch_priority, nullptr);
    EXPECT_EQ(model->elem_attrs.var_attr_values, nullptr);
    // Loading had created this record, so a reset model differs here from a freshly loaded one.
    EXPECT_EQ(model->solution_info, nullptr);
    EXPECT_EQ(model->solution_vectors, nullptr);
    EXPECT_EQ(model->mip_result, nullptr);
    EXPECT_EQ(model->basis, nullptr);
    EXPECT_EQ(model->dual_data, nullptr);
    EXPECT_EQ(model->derived.q_diagonal, nullptr);
    EXPECT_NE(model->derived.reset_kept, nullptr);  // the second derived model survives
    EXPECT_EQ(model->presolve_link.presolved, nullptr);
    // The model data itself is untouched.
    EXPECT_EQ(model->data->num_vars, 3);
    // Still the stored, negated form of the right-hand side 1.0 of the '>' row.
    EXPECT_EQ(model->data->lin.rhs[1], -1.0);

    // Runs on a model that has already been reset, so it also covers the case where most of the
    // pieces are null.
    ASSERT_EQ(KSMreset(model, 1), 0);
    EXPECT_EQ(model->mip_starts.count, 0);
    EXPECT_EQ(model->mip_starts.x, nullptr);
    EXPECT_EQ(model->elem_attrs.branch_priority, nullptr);
    EXPECT_EQ(model->fingerprint, 0u);
}

TEST_F(ModelCreateTest, ResetRefusesBadModels) {
    EXPECT_EQ(KSMreset(nullptr, 0), 10002);
    ASSERT_EQ(KSMnewmodel(env, &model, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    model->run.busy = 1;
    EXPECT_EQ(KSMreset(model, 1), 10017);
    // Cleared so that TearDown can free the model; a busy one would be refused and left behind.
    model->run.busy = 0;
}

TEST_F(ModelCreateTest, FreeReleasesEverythingAttached) {
    LpData lp;
    ASSERT_EQ(lp.load(env, &model), 0);
    attach_state(model);
    // Adds the one basis array that attach_state leaves out.
    model->basis->start = static_cast<double *>(env_calloc(model->env, 8, sizeof(double)));
    EXPECT_EQ(KSMfreemodel(model), 0);
    model = nullptr;  // the sanitizer build reports anything left behind
}

TEST_F(ModelCreateTest, FreeRefusesABusyModelAndAcceptsNull) {
    EXPECT_EQ(KSMfreemodel(nullptr), 0);
    ASSERT_EQ(KSMnewmodel(env, &model, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    model->run.busy = 1;
    EXPECT_EQ(KSMfreemodel(model), 10017);
    // The refusal must come before anything is released: the magic number is intact and the model
    // can still be freed later.
    EXPECT_EQ(model->magic, MODEL_MAGIC);
    model->run.busy = 0;
}

TEST(ModelOnUnstartedEnv, CanBeCreatedAndFreed) {
    // KSMstartenv is left out on purpose of the case: creating and freeing a model must work
    // without it.
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    Model *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, nullptr, 2, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(KSMfreemodel(model), 0);
    KSMfreeenv(env);
}

TEST(ModelData, FreeToleratesNullAndEmptyBlocks) {
    // Both forms of nothing are accepted, a null handle and a handle that holds null, and so is a
    // null environment.
    model_data_free(nullptr, nullptr);
    ModelData *data = nullptr;
    model_data_free(nullptr, &data);
    ASSERT_EQ(model_data_new(nullptr, &data), 0);
    // A new block is not all zeros: the sense starts as minimize and the objective scale as 1.0.
    EXPECT_EQ(data->model_sense, 1);
    EXPECT_EQ(data->scaling.obj_scale, 1.0);
    EXPECT_EQ(data->num_vars, 0);
    model_data_free(nullptr, &data);
    // The free also clears the caller's pointer, so a second call would find null.
    EXPECT_EQ(data, nullptr);
    model_destroy(nullptr);
    Model *none = nullptr;
    model_destroy(&none);
}

TEST(ModelOutOfMemory, EveryFailedAllocationLeavesNothingBehind) {
    FailingHeap heap;
    Env *env = failing_heap_env(&heap, "LogToConsole");
    ASSERT_NE(env, nullptr);
    LpData lp;
    lp.vtype = "CIB";
    lp.use_vtype = true;
    int successes = 0;
    // Each round sets the countdown one higher, so the failure moves to a later allocation until a
    // load gets through. The first success ends the loop.
    for (long k = 0; k < 200 && successes == 0; k++) {
        heap.countdown = k;
        Model *model = nullptr;
        int rc = lp.load(env, &model);
        // Switches the failures off before the outcome is checked and the model is freed.
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == 10001) << "allocation " << k << ": " << rc;
        if (rc == 0) {
            successes++;
            EXPECT_EQ(model->data->num_bin_vars, 1);
            EXPECT_EQ(KSMfreemodel(model), 0);
        } else {
            EXPECT_EQ(model, nullptr);
        }
    }
    // Fails if 200 rounds pass without a complete load, which would mean that the later
    // allocations were not reached and the bound has to grow.
    EXPECT_EQ(successes, 1);
    KSMfreeenv(env);
}

}  // namespace

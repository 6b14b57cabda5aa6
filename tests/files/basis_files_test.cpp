// Basis, scaling and norm files: written and read back to the same values
// (with the model's names and with default names), the reading rules, and
// the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/basis_files.h"
#include "files/child_deadline.h"
#include "files/damaged_compressed.h"
#include "files/data_file_fixture.h"
#include "files/file_formats.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "model/written_names.h"
#include "runtime/alloc.h"
#include "runtime/file_stream.h"
#include "simplex/simplex_work.h"

namespace {

constexpr int N = 4;
constexpr int M = 5;
const double INF = 1e100;

class BasisFilesTest : public DataFileTest {
public:
    void TearDown() override {
        if (other != nullptr) KSMfreemodel(other);
        DataFileTest::TearDown();
    }

    // A model with the data of the fixture's model, optionally with other
    // bounds.
    KSMmodel *copy(const double *lb = nullptr, const double *ub = nullptr) {
        int vbeg[4] = {0, 2, 3, 4};
        int vlen[4] = {2, 1, 1, 1};
        int vind[5] = {0, 4, 1, 2, 3};
        double vval[5] = {1, 1, 1, 1, 1};
        char sense[5] = {'<', '<', '<', '<', '<'};
        double rhs[5] = {1, 2, 3, 4, 5};
        const char *vn[4] = {"x0", "x1", "x2", "x3"};
        const char *cn[5] = {"c0", "c1", "c2", "c3", "c4"};
        if (other != nullptr) KSMfreemodel(other);
        other = nullptr;
        EXPECT_EQ(
            KSMloadmodel(env, &other, "copy", N, M, 1, 0.0, nullptr, sense, rhs, vbeg, vlen, vind,
                         vval, lb, ub, nullptr, const_cast<char **>(vn), const_cast<char **>(cn)),
            0);
        other->env->pv.OutputFlag = 1;
        other->env->pv.LogToConsole = 0;
        other->env->callbacks.log_callback = &ModelEditTest::capture;
        other->env->callbacks.log_callback_data = &log;
        return other;
    }

    static std::vector<int> stored_status(KSMmodel *m) {
        std::vector<int> out;
        if (m->basis == nullptr || m->basis->status == nullptr) return out;
        out.assign(m->basis->status, m->basis->status + N + M);
        return out;
    }

    // The statuses a basis file left: variables, then constraints.
    static std::vector<int> both(std::vector<int> vb, std::vector<int> cb) {
        vb.insert(vb.end(), cb.begin(), cb.end());
        return vb;
    }

    // Takes the names off a model (a model loaded without names gets
    // stored default names) and puts them back.
    void hide_names(KSMmodel *m) {
        hidden_var = m->data->names.var_name;
        hidden_constr = m->data->names.constr_name;
        m->data->names.var_name = nullptr;
        m->data->names.constr_name = nullptr;
    }
    void restore_names(KSMmodel *m) {
        m->data->names.var_name = hidden_var;
        m->data->names.constr_name = hidden_constr;
    }

    // Sets a basis on a model and applies it.
    static void set_basis(KSMmodel *m, std::vector<int> vb, std::vector<int> cb) {
        ASSERT_EQ(KSMsetintattrarray(m, "VBasis", 0, N, vb.data()), 0);
        ASSERT_EQ(KSMsetintattrarray(m, "CBasis", 0, M, cb.data()), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
    }

    // Gives a model a simplex workspace with the given statuses (columns,
    // then rows) and dual norms (none when norms is empty).
    static void give_workspace(KSMmodel *m, const std::vector<int> &status,
                               const std::vector<double> &norms) {
        Env *e = m->env;
        SimplexWork *w = static_cast<SimplexWork *>(env_calloc(e, 1, sizeof(SimplexWork)));
        ASSERT_NE(w, nullptr);
        w->model = m;
        w->lp.num_cols = N;
        w->lp.num_rows = M;
        w->basis.published = static_cast<int32_t *>(env_malloc(e, sizeof(int32_t) * (N + M)));
        for (int k = 0; k < N + M; k++) w->basis.published[k] = status[size_t(k)];
        w->basis.published_len = N + M;
        if (!norms.empty()) {
            w->dual_norms = static_cast<double *>(env_malloc(e, sizeof(double) * (N + M)));
            for (int k = 0; k < N + M; k++) w->dual_norms[k] = norms[size_t(k)];
            w->has_dual_norms = 2;
        }
        simplex_work_free(&m->simplex);
        m->simplex = w;
    }

    KSMmodel *other = nullptr;
    char **hidden_var = nullptr;
    char **hidden_constr = nullptr;
};

// ---- Basis files ----

TEST_F(BasisFilesTest, BasisWrittenAndReadBack) {
    set_basis(model, {0, -2, 0, -1}, {-1, 0, 0, -1, 0});
    ASSERT_EQ(KSMwrite(model, path("b.bas").c_str()), 0) << message();
    // Each basic variable is paired with the next nonbasic constraint.
    EXPECT_EQ(slurp(path("b.bas")),
              "NAME edit 4 Variables 5 Constraints\n"
              " XL x0        c0      \n"
              " XL x2        c3      \n"
              " UL x1      \n"
              "ENDATA\n");
    KSMmodel *m = copy();
    ASSERT_EQ(KSMread(m, path("b.bas").c_str()), 0) << KSMgetmerrormsg(m);
    EXPECT_EQ(stored_status(m), both({0, -2, 0, -1}, {-1, 0, 0, -1, 0}));
}

TEST_F(BasisFilesTest, BasisWithDefaultNames) {
    set_basis(model, {-1, 0, -2, 0}, {0, -1, 0, 0, -1});
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "IgnoreNames", 1), 0);
    ASSERT_EQ(KSMwrite(model, path("d.bas").c_str()), 0) << message();
    EXPECT_EQ(slurp(path("d.bas")),
              "NAME  4 Variables 5 Constraints\n"
              " XL C1(1)     c1      \n"
              " XL C3(1)     c4      \n"
              " UL C2(1)   \n"
              "ENDATA\n");
    // Read into a model without names: resolved by default indices.
    KSMmodel *m = copy();
    hide_names(m);
    EXPECT_EQ(read_basis_file(m, path("d.bas").c_str()), 0) << KSMgetmerrormsg(m);
    restore_names(m);
    EXPECT_EQ(stored_status(m), both({-1, 0, -2, 0}, {0, -1, 0, 0, -1}));
}

TEST_F(BasisFilesTest, MoreBasicVariablesThanNonbasicRowsAreWrittenPlainBasic) {
    const int vb[N] = {0, 0, 0, -1}, cb[M] = {-1, 0, 0, 0, 0};
    OutFile *out = outfile_open(model->env, path("q.bas").c_str());
    ASSERT_NE(out, nullptr);
    EnvArray<const char *> gen;
    WrittenNames names = {};
    ASSERT_EQ(written_names_of_model(model->env, model->data, &gen, &names), 0);
    EXPECT_EQ(basis_write_lines(model, &names, out, vb, cb), 0);
    ASSERT_EQ(outfile_close(model->env, out), 0);
    EXPECT_EQ(slurp(path("q.bas")),
              "NAME edit 4 Variables 5 Constraints\n"
              " XL x0        c0      \n"
              " BS x1      \n"
              " BS x2      \n"
              "ENDATA\n");
    KSMmodel *m = copy();
    ASSERT_EQ(read_basis_file(m, path("q.bas").c_str()), 0) << KSMgetmerrormsg(m);
    EXPECT_EQ(stored_status(m), (std::vector<int>{0, 0, 0, -1, -1, 0, 0, 0, 0}));
}

TEST_F(BasisFilesTest, BasisReadingRules) {
    const double lb[4] = {0, -INF, 0, 0}, ub[4] = {INF, INF, INF, INF};
    struct Case {
        const char *text;
        bool named;
        std::vector<int> vbasis;
        std::vector<int> cbasis;
    };
    const Case cases[] = {
        // Only the header: every variable at its lower bound, the free one
        // at -3, every constraint basic.
        {"NAME foo\nENDATA\n", true, {-1, -3, -1, -1}, {0, 0, 0, 0, 0}},
        // Default names in a model without names.
        {" XU x3 c2\n", false, {-1, -3, -1, 0}, {0, 0, -2, 0, 0}},
        {" XU C3(1) R2\n", false, {-1, -3, -1, 0}, {0, 0, -2, 0, 0}},
        // Codes in either case; XL when the third character is L.
        {" bs x0\n xl x1 c1\n Xu x2 c4\n ul x3\n LL x0\n", true, {-1, 0, 0, -2}, {0, -1, 0, 0, -2}},
        // Any line starting with E ends the basis.
        {" XL x0 c0\nEND\n BS x1\n", true, {0, -3, -1, -1}, {-1, 0, 0, 0, 0}},
        {" XL x0 c0\neverything after\n UL x2\n", true, {0, -3, -1, -1}, {-1, 0, 0, 0, 0}},
        // Comments, other lines and unknown entry codes are passed over.
        {"* comment\nPWLOBJPOS\n  x1 3\n QQ x2\n UL x2\n", true, {-1, -3, -2, -1}, {0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        KSMmodel *m = copy(lb, ub);
        if (!c.named) hide_names(m);
        EXPECT_EQ(read_basis_file(m, put("r.bas", c.text).c_str()), 0)
            << c.text << KSMgetmerrormsg(m);
        if (!c.named) restore_names(m);
        EXPECT_EQ(stored_status(m), both(c.vbasis, c.cbasis)) << c.text;
    }
}

TEST_F(BasisFilesTest, NamedModelMatchesByNameNotByDefaultIndex) {
    // Variables named so that x7 is the name of variable 1.
    KSMmodel *m = copy();
    ASSERT_EQ(KSMsetstrattrelement(m, "VarName", 1, "x7"), 0);
    ASSERT_EQ(KSMsetstrattrelement(m, "VarName", 3, "x1"), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    ASSERT_EQ(KSMread(m, put("n.bas", " XL x7 c0\n XL x1 c1\n").c_str()), 0) << KSMgetmerrormsg(m);
    EXPECT_EQ(stored_status(m), both({-1, 0, -1, 0}, {-1, -1, 0, 0, 0}));
}

TEST_F(BasisFilesTest, BasisRefusals) {
    set_basis(model, {0, -2, 0, -1}, {-1, 0, 0, -1, 0});
    const struct {
        const char *text;
        const char *message;
        const char *log;
    } cases[] = {
        {" BS x0\n BS zz\n", "MPS reader: variable name zz doesn't exist",
         "Error: variable name zz doesn't exist\n"},
        {" XL x0 c9\n", "MPS reader: row name c9 doesn't exist",
         "Error: row name c9 doesn't exist\n"},
        {" XL x0\n", "Basis reader: missing name at line 1", "Error at line 1:\n XL x0\n"},
    };
    for (const auto &c : cases) {
        log.clear();
        EXPECT_EQ(KSMread(model, put("bad.bas", c.text).c_str()), 10012) << c.text;
        EXPECT_EQ(std::string(message()), c.message);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        // Nothing of the file is set.
        EXPECT_EQ(stored_status(model), both({0, -2, 0, -1}, {-1, 0, 0, -1, 0}));
    }
    // A remote model's entries go to its server: without a connection the
    // read fails with the network's code.
    model->remote_id = 3;
    EXPECT_EQ(read_basis_file(model, put("r.bas", " BS x0\n").c_str()), 10022);
    model->remote_id = 0;
    EXPECT_EQ(read_basis_file(model, path("absent.bas").c_str()), 10012);
    EXPECT_EQ(std::string(message()), "Unable to open file " + path("absent.bas"));
}

// A zero byte ends a line's text for the C library, so what follows it on
// the line would be lost: a basis file line that holds one is refused and
// nothing of the file is set.  An endless input of zero bytes (/dev/zero,
// read in a child process whose deadline turns a hang into a failure) so
// ends for basis, scaling and norm files alike.
TEST_F(BasisFilesTest, ZeroBytesAreRefused) {
    set_basis(model, {0, -2, 0, -1}, {-1, 0, 0, -1, 0});
    std::string text = " BS x0\n LL x1\n UL x2";
    text += '\0';
    text += " junk\nENDATA\n";
    EXPECT_EQ(KSMread(model, put("zero.bas", text).c_str()), 10012);
    EXPECT_EQ(std::string(message()), "Unable to parse a line holding a NUL byte (line 3)");
    EXPECT_EQ(stored_status(model), both({0, -2, 0, -1}, {-1, 0, 0, -1, 0}));
    if (!std::filesystem::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
    for (const char *name : {"endless.bas", "endless.scl", "endless.nrm"}) {
        std::filesystem::create_symlink("/dev/zero", dir / name);
        int code = 0;
        std::string text_of_child;
        ASSERT_EQ(child_call_with_deadline(
                      [&](std::string *out) {
                          int rc = KSMread(model, path(name).c_str());
                          *out = KSMgetmerrormsg(model);
                          return rc;
                      },
                      300, &code, &text_of_child),
                  1)
            << name << ": the read of /dev/zero did not end";
        EXPECT_EQ(code, 10012) << name;
        EXPECT_EQ(text_of_child, "Unable to parse a line holding a NUL byte (line 1)") << name;
    }
}

TEST_F(BasisFilesTest, BasisWriteWithoutBasisMakesNoFile) {
    EXPECT_NE(KSMwrite(model, path("none.bas").c_str()), 0);
    EXPECT_FALSE(exists("none.bas"));
    KSMmodel *empty = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &empty, "e", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    int opened = 1;
    EXPECT_EQ(write_basis_file(empty, path("e.bas").c_str(), &opened), 10013);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(std::string(KSMgetmerrormsg(empty)), "Unable to retrieve basis for current model");
    EXPECT_FALSE(exists("e.bas"));
    // Reading into a model without rows or columns reads nothing.
    EXPECT_EQ(read_basis_file(empty, put("x.bas", " BS zz\n").c_str()), 0);
    KSMfreemodel(empty);
}

TEST_F(BasisFilesTest, AttributeFileCarriesTheBasis) {
    set_basis(model, {0, -2, 0, -1}, {-1, 0, 0, -1, 0});
    ASSERT_EQ(KSMwrite(model, path("a.attr").c_str()), 0) << message();
    std::string text = slurp(path("a.attr"));
    EXPECT_NE(text.find("SECTION BASIS\nNAME edit 4 Variables 5 Constraints\n XL x0        c0"),
              std::string::npos)
        << text;
    KSMmodel *m = copy();
    ASSERT_EQ(KSMread(m, path("a.attr").c_str()), 0) << KSMgetmerrormsg(m);
    EXPECT_EQ(stored_status(m), both({0, -2, 0, -1}, {-1, 0, 0, -1, 0}));
}

TEST_F(BasisFilesTest, DefaultIndices) {
    const struct {
        const char *token;
        int col, row;
    } cases[] = {
        {"x12", 12, -1}, {"C3(2)", 3, -1}, {"B0(0)", 0, -1}, {"I7", 7, -1},  {"S4(1)", 4, -1},
        {"c5", -1, 5},   {"R9", -1, 9},    {"x", -1, -1},    {"xa", -1, -1}, {"x1b", -1, -1},
        {"y3", -1, -1},  {"C3(", -1, -1},  {"", -1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(default_col_index(c.token), c.col) << c.token;
        EXPECT_EQ(default_row_index(c.token), c.row) << c.token;
    }
}

// ---- Scaling files ----

TEST_F(BasisFilesTest, ScalingWrittenAndReadBack) {
    ModelData *d = model->data;
    Env *e = model->env;
    // The model data as the LP driver leaves a scaled model.
    double *factors = static_cast<double *>(env_malloc(e, sizeof(double) * (N + M)));
    const double cols[N] = {0.5, 2, 0.1 + 0.2, 4};
    const double rows[M] = {1, 0.25, 8, 1.0 / 3.0, 16};
    for (int j = 0; j < N; j++) factors[j] = cols[j];
    for (int i = 0; i < M; i++) factors[N + i] = rows[i];
    d->scaling.col_scale = factors;
    d->scaling.row_scale = factors + N;
    d->scaling.obj_scale = 2;
    ASSERT_EQ(write_scaling_file(model, path("s.scl").c_str(), nullptr), 0) << message();
    d->scaling.col_scale = nullptr;
    d->scaling.row_scale = nullptr;
    d->scaling.obj_scale = 1;
    env_free(e, factors);
    EXPECT_EQ(slurp(path("s.scl")),
              "OBJECTIVE SCALING\n  2\n"
              "ROW SCALING\n c0       1\n c1       0.25\n c2       8\n"
              " c3       3.3333333333333331e-01\n c4       16\n"
              "COLUMN SCALING\n x0       0.5\n x1       2\n x2       3.0000000000000004e-01\n"
              " x3       4\nENDATA\n");

    ASSERT_EQ(read_scaling_file(model, path("s.scl").c_str()), 0) << message();
    ASSERT_NE(d->scaling.saved, nullptr);
    EXPECT_EQ(d->scaling.saved_len, N + M);
    EXPECT_EQ(d->scaling.saved_obj_scale, 2);
    EXPECT_NE(d->scaling.keep, 0);
    for (int j = 0; j < N; j++) EXPECT_EQ(d->scaling.saved[j], cols[j]) << j;
    for (int i = 0; i < M; i++) EXPECT_EQ(d->scaling.saved[N + i], rows[i]) << i;
}

TEST_F(BasisFilesTest, ScalingFromAModelThatWasNeverScaled) {
    ASSERT_EQ(KSMwrite(model, path("u.scl").c_str()), 0) << message();
    EXPECT_EQ(slurp(path("u.scl")),
              "OBJECTIVE SCALING\n  1\nROW SCALING\nCOLUMN SCALING\nENDATA\n");
    EXPECT_EQ(read_scaling_file(model, path("u.scl").c_str()), 10012);
    EXPECT_EQ(std::string(message()), "Scaling reader: not enough row scale values");
}

const char *const ROWS_OK = "ROW SCALING\n c0 1\n c1 1\n c2 1\n c3 1\n c4 1\n";
const char *const COLS_OK = "COLUMN SCALING\n x0 1\n x1 1\n x2 1\n x3 1\n";

TEST_F(BasisFilesTest, ScalingReadingRules) {
    // Any order, default names, hexadecimal bit patterns, comments, no
    // ENDATA, lower-case headers.
    std::string text =
        "* made by hand\nobjective\n  0x3FF8000000000000\nrows\n c4 5\n c0 1\n"
        " R1 2\n* note\n c3 4\n c2 3\ncolumns\n x3 0.25\n C0(2) 0.5\n x1 1e-3\n"
        " x2 7\n";
    ASSERT_EQ(read_scaling_file(model, put("h.scl", text).c_str()), 0) << message();
    ModelData *d = model->data;
    EXPECT_EQ(d->scaling.saved_obj_scale, 1.5);
    std::vector<double> got(d->scaling.saved, d->scaling.saved + N + M);
    EXPECT_EQ(got, (std::vector<double>{0.5, 1e-3, 7, 0.25, 1, 2, 3, 4, 5}));
}

TEST_F(BasisFilesTest, ScalingRefusals) {
    const std::string obj = "OBJECTIVE SCALING\n  1\n";
    const struct {
        std::string text;
        const char *message;
    } cases[] = {
        {"ROW SCALING\n", "Scaling reader: no objective section"},
        {"OBJECTIVE\n  abc\n", "Scaling reader: bad objective scaling"},
        {"OBJECTIVE\n  0\n", "Scaling reader: bad objective scaling"},
        {obj + "COLUMN SCALING\n", "Scaling reader: no row section"},
        {obj + "ROW SCALING\n c12 1\n", "Scaling reader: bad row scaling"},
        {obj + "ROW SCALING\n c0 x\n", "Scaling reader: bad row scaling factor"},
        {obj + "ROW SCALING\n c0 0\n", "Scaling reader: bad row scaling factor"},
        {obj + "ROW SCALING\n c0 -2\n", "Scaling reader: bad row scaling factor"},
        {obj + "ROW SCALING\n c0 nan\n", "Scaling reader: bad row scaling factor"},
        {obj + "ROW SCALING\n c0 inf\n", "Scaling reader: bad row scaling factor"},
        // A repeated row does not stand in for an omitted one.
        {obj + "ROW SCALING\n c0 1\n c1 1\n c2 1\n c3 1\n c3 1\n" + COLS_OK,
         "Scaling reader: not enough row scale values"},
        {obj + ROWS_OK + "ENDATA\n", "Scaling reader: no column section"},
        {obj + ROWS_OK + "COLUMN SCALING\nENDATA\n",
         "Scaling reader: not enough column scale values"},
        {obj + ROWS_OK + "COLUMN SCALING\n x0 1\n",
         "Scaling reader: not enough column scale values"},
        {obj + ROWS_OK + "COLUMN SCALING\n zz 1\n", "Scaling reader: bad column scaling"},
        {obj + ROWS_OK + "COLUMN SCALING\n x0 -1\n", "Scaling reader: bad column scaling factor"},
        {obj + ROWS_OK + COLS_OK + "XTRA\n", "Scaling reader: no ENDDATA"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read_scaling_file(model, put("bad.scl", c.text).c_str()), 10012) << c.text;
        EXPECT_EQ(std::string(message()), c.message) << c.text;
        EXPECT_EQ(model->data->scaling.saved, nullptr) << c.text;
    }
    // The comment still counts for the line number of the report.
    log.clear();
    EXPECT_EQ(read_scaling_file(model, put("c.scl", obj + "ROW SCALING\n* c\n c0 -1\n").c_str()),
              10012);
    EXPECT_NE(log.find("Error at line 5:\n c0 -1\n"), std::string::npos) << log;
}

TEST_F(BasisFilesTest, ScalingAndNormsRefuseRemoteModels) {
    model->remote_id = 7;
    EXPECT_EQ(read_scaling_file(model, put("s.scl", "OBJECTIVE\n").c_str()), 10012);
    EXPECT_EQ(std::string(message()), "not available for remote");
    EXPECT_EQ(write_scaling_file(model, path("s2.scl").c_str(), nullptr), 10013);
    EXPECT_EQ(read_norms_file(model, path("s.scl").c_str()), 10012);
    EXPECT_EQ(write_norms_file(model, path("n.nrm").c_str(), nullptr), 10013);
    model->remote_id = 0;
    EXPECT_FALSE(exists("s2.scl"));
    EXPECT_FALSE(exists("n.nrm"));
}

// ---- Norm files ----

// Statuses of x0..x3 then c0..c4: x0 at position 1, x2 at 0, c1 at 2, c2 at
// 3, c4 at 4.
const std::vector<int> WORK_STATUS = {1, -2, 0, -1, -1, 2, 3, -1, 4};
const std::vector<double> WORK_NORMS = {2.5, 0, 0.1 + 0.2, 0, 0, 1, 4, 0, 8};

TEST_F(BasisFilesTest, NormsWrittenAndReadBack) {
    give_workspace(model, WORK_STATUS, WORK_NORMS);
    ASSERT_EQ(KSMwrite(model, path("w.nrm").c_str()), 0) << message();
    EXPECT_EQ(slurp(path("w.nrm")),
              "ROW BASIS NORMS\n"
              " c0             -1                      0\n"
              " c1              2                      1\n"
              " c2              3                      4\n"
              " c3             -1                      0\n"
              " c4              4                      8\n"
              "COLUMN BASIS NORMS\n"
              " x0              1                    2.5\n"
              " x1             -2                      0\n"
              " x2              0 3.0000000000000004e-01\n"
              " x3             -1                      0\n"
              "ENDATA\n");
    KSMmodel *m = copy();
    log.clear();
    ASSERT_EQ(KSMread(m, path("w.nrm").c_str()), 0) << KSMgetmerrormsg(m);
    EXPECT_EQ(stored_status(m), WORK_STATUS);
    ASSERT_NE(m->basis, nullptr);
    ASSERT_NE(m->basis->dual_norms, nullptr);
    for (int k = 0; k < N + M; k++) {
        if (WORK_STATUS[size_t(k)] >= 0) {
            EXPECT_EQ(m->basis->dual_norms[k], WORK_NORMS[size_t(k)]) << k;
        }
    }
    EXPECT_NE(log.find("Warning: basis header and norms read.  Set:\n"
                       "  KEST_PAR_EXACTNORM=2 to use them both\n"
                       "  KEST_PAR_EXACTNORM=1 to use only the norms.\n"),
              std::string::npos)
        << log;
}

TEST_F(BasisFilesTest, NormsWithDefaultNames) {
    give_workspace(model, WORK_STATUS, {});
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "IgnoreNames", 1), 0);
    ASSERT_EQ(KSMwrite(model, path("d.nrm").c_str()), 0) << message();
    std::string text = slurp(path("d.nrm"));
    EXPECT_NE(text.find(" C0(2)           1                      0\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" c3             -1                      0\n"), std::string::npos) << text;
    // Read back: the statuses by default indices; every norm is 0, so only
    // the statuses are taken.
    KSMmodel *m = copy();
    hide_names(m);
    log.clear();
    EXPECT_EQ(read_norms_file(m, path("d.nrm").c_str()), 0) << KSMgetmerrormsg(m);
    restore_names(m);
    EXPECT_EQ(stored_status(m), WORK_STATUS);
    EXPECT_EQ(log.find("norms read"), std::string::npos);
}

std::string norm_file(const std::vector<int> &status, const std::vector<std::string> &norms) {
    std::string text = "ROW BASIS NORMS\n";
    for (int i = 0; i < M; i++)
        text += " c" + std::to_string(i) + " " + std::to_string(status[size_t(N + i)]) + " " +
                norms[size_t(N + i)] + "\n";
    text += "COLUMN BASIS NORMS\n";
    for (int j = 0; j < N; j++)
        text += " x" + std::to_string(j) + " " + std::to_string(status[size_t(j)]) + " " +
                norms[size_t(j)] + "\n";
    return text + "ENDATA\n";
}

// Upper-case keywords are read without regard to case (INF on a nonbasic
// entry, where the norm is not used).
const std::vector<std::string> GOOD_NORMS = {"2.5", "0", "0.5", "0", "0", "1", "4", "INF", "8"};

TEST_F(BasisFilesTest, NormReadingOutcomes) {
    // Two entries claim position 3: every basic entry becomes plain basic;
    // the norms are still taken.
    std::vector<int> twice = {1, -2, 3, -1, -1, 2, 3, -1, 4};
    std::vector<std::string> norms = GOOD_NORMS;
    log.clear();
    ASSERT_EQ(KSMread(model, put("t.nrm", norm_file(twice, norms)).c_str()), 0) << message();
    EXPECT_EQ(stored_status(model), (std::vector<int>{0, -2, 0, -1, -1, 0, 0, -1, 0}));
    EXPECT_NE(log.find("norms read"), std::string::npos);

    // A basic entry with norm 0 (or an infinite norm): statuses set, norms
    // dropped without the warning.
    for (const char *bad : {"0", "inf"}) {
        KSMmodel *m = copy();
        norms = GOOD_NORMS;
        norms[6] = bad;
        log.clear();
        ASSERT_EQ(KSMread(m, put("z.nrm", norm_file(WORK_STATUS, norms)).c_str()), 0)
            << KSMgetmerrormsg(m);
        EXPECT_EQ(stored_status(m), WORK_STATUS);
        EXPECT_EQ(log.find("norms read"), std::string::npos) << bad;
    }
}

TEST_F(BasisFilesTest, NormRefusals) {
    give_workspace(model, WORK_STATUS, WORK_NORMS);
    set_basis(model, {0, -2, 0, -1}, {-1, 0, 0, -1, 0});
    const std::vector<int> before = stored_status(model);
    auto with_status = [](int k, int value) {
        std::vector<int> s = WORK_STATUS;
        s[size_t(k)] = value;
        return s;
    };
    auto with_norm = [](int k, const char *value) {
        std::vector<std::string> n = GOOD_NORMS;
        n[size_t(k)] = value;
        return n;
    };
    const struct {
        std::string text;
        const char *message;
    } cases[] = {
        {norm_file(with_status(8, -1), GOOD_NORMS), "Norm reader: not a valid basis"},
        {norm_file(with_status(7, 0), GOOD_NORMS), "Norm reader: not a valid basis"},
        {norm_file(with_status(4, -7), GOOD_NORMS), "Norm reader: bad row basis status"},
        {norm_file(with_status(4, M), GOOD_NORMS), "Norm reader: bad row basis status"},
        {norm_file(with_status(1, -9), GOOD_NORMS), "Norm reader: bad column basis status"},
        {norm_file(WORK_STATUS, with_norm(6, "nan")), "Norm reader: bad row norm"},
        {norm_file(WORK_STATUS, with_norm(6, "-1")), "Norm reader: bad row norm"},
        {norm_file(WORK_STATUS, with_norm(0, "abc")), "Norm reader: bad column norm"},
        {"ROW BASIS NORMS\n c0 -1 0\n c9 -1 0\n", "Norm reader: bad row name"},
        {"ROW BASIS NORMS\n c0 x 0\n", "Norm reader: bad row basis status"},
        {"ROW BASIS NORMS\n c0 -1\n", "Norm reader: bad row norm"},
        {"COLUMN BASIS NORMS\n", "Norm reader: no row section"},
        {"ROW BASIS NORMS\nENDATA\n", "Norm reader: no column section"},
        {"ROW BASIS NORMS\nCOLUMN BASIS NORMS\n zz 0 0\n", "Norm reader: bad column name"},
        {"ROW BASIS NORMS\nCOLUMN BASIS NORMS\nXTRA\n", "Norm reader: no ENDDATA"},
        // An omitted entry is not a basis.
        {"ROW BASIS NORMS\n c1 2 1\n c2 3 4\n c4 4 8\nCOLUMN BASIS NORMS\n x0 1 2\n x2 0 1\n",
         "Norm reader: not a valid basis"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read_norms_file(model, put("bad.nrm", c.text).c_str()), 10012) << c.text;
        EXPECT_EQ(std::string(message()), c.message) << c.text;
        EXPECT_EQ(stored_status(model), before) << c.text;
    }
}

TEST_F(BasisFilesTest, NormWriteRefusals) {
    EXPECT_EQ(KSMwrite(model, path("n.nrm").c_str()), 10013);
    EXPECT_FALSE(exists("n.nrm"));
    int opened = 1;
    EXPECT_EQ(write_norms_file(model, path("n.nrm").c_str(), &opened), 10013);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(std::string(message()), "Unable to retrieve norms for current model");
    // A workspace without statuses cannot be written either.
    give_workspace(model, WORK_STATUS, {});
    env_free(model->env, model->simplex->basis.published);
    model->simplex->basis.published = nullptr;
    EXPECT_EQ(write_norms_file(model, path("n.nrm").c_str(), &opened), 10013);
    EXPECT_EQ(std::string(message()), "Unable to write to file '" + path("n.nrm") + "'");
    EXPECT_FALSE(exists("n.nrm"));
}

// ---- Failed closes ----

// A basis, scaling or norm file whose output fails only when it is closed
// (an archive copied into a full device) ends the write with 10013 and the
// writer's message; the file was opened, and the device stays in place.
TEST_F(BasisFilesTest, WritesWhoseCloseFailsEndWith10013) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    if (std::system("command -v zip > /dev/null 2>&1") != 0) GTEST_SKIP() << "zip not installed";
    set_basis(model, {0, -2, 0, -1}, {-1, 0, 0, -1, 0});
    give_workspace(model, WORK_STATUS, WORK_NORMS);
    struct Writer {
        const char *name;
        int (*write)(Model *, const char *, int *);
    };
    const Writer writers[] = {
        {"full.bas.zip", write_basis_file},
        {"full.scl.zip", write_scaling_file},
        {"full.nrm.zip", write_norms_file},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        const std::string name = path(w.name);
        std::filesystem::create_symlink("/dev/full", name);
        int opened = 0;
        EXPECT_EQ(w.write(model, name.c_str(), &opened), 10013);
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(std::string(message()), "Unable to write to file '" + name + "'");
        EXPECT_TRUE(std::filesystem::is_symlink(name));
    }
}

// ---- Damaged compressed files ----

// A compressed basis, scaling or norm file whose trailer is cut off or
// whose data has a changed byte is found out only when the file is closed;
// the read fails with 10012 and leaves the model's basis, pending scaling
// and norms as they were.  The whole file reads.
TEST_F(BasisFilesTest, DamagedCompressedFilesLeaveTheModelAsItWas) {
    give_workspace(model, WORK_STATUS, WORK_NORMS);
    set_basis(model, {0, -2, 0, -1}, {-1, 0, 0, -1, 0});
    const std::vector<int> before = stored_status(model);
    ASSERT_NE(model->basis, nullptr);
    ASSERT_EQ(model->basis->dual_norms, nullptr);
    ModelData *d = model->data;
    ASSERT_EQ(d->scaling.saved, nullptr);

    // Texts that still parse with the changed byte (an upper bound become a
    // lower one, a scale factor or a norm another number), so that only the
    // close finds the damage.
    const std::string basis = "NAME copy\n XU x2        c3      \n UL x1      \nENDATA\n";
    const std::string scaling = "OBJECTIVE SCALING\n  2\n" + std::string(ROWS_OK) + COLS_OK + "ENDATA\n";
    const std::string norms = norm_file(WORK_STATUS, GOOD_NORMS);
    struct Kind {
        const char *name;
        std::string text;
        const char *from;
        char to;
        int (*read)(Model *, const char *);
    };
    const Kind kinds[] = {
        {"b.bas.gz", basis, "UL x1", 'L', read_basis_file},
        {"s.scl.gz", scaling, "1\n c4", '4', read_scaling_file},
        {"n.nrm.gz", norms, "2.5", '3', read_norms_file},
    };
    for (const Kind &k : kinds) {
        for (CompressedDamage damage : {DAMAGE_CUT_TRAILER, DAMAGE_CHANGED_BYTE, DAMAGE_CHANGED_AND_CUT}) {
            SCOPED_TRACE(std::string(k.name) + ", damage " + std::to_string(int(damage)));
            const std::string bytes = gzip_damaged(k.text, damage, k.from, k.to);
            ASSERT_FALSE(bytes.empty());
            EXPECT_EQ(k.read(model, put(k.name, bytes).c_str()), 10012);
            EXPECT_EQ(stored_status(model), before);
            EXPECT_EQ(model->basis->dual_norms, nullptr);
            EXPECT_EQ(d->scaling.saved, nullptr);
            EXPECT_EQ(d->scaling.keep, 0);
        }
    }
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.read(model, put(k.name, gzip_stored(k.text)).c_str()), 0) << message();
    }
    EXPECT_EQ(stored_status(model), WORK_STATUS);
    EXPECT_NE(d->scaling.saved, nullptr);
}

}  // namespace

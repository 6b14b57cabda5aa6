// The OPB reader and writer: the models read from OPB texts, the exact
// text written for small pseudo-Boolean models, the error reports of the
// reader with their line numbers, and read -> write -> read round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "files/child_deadline.h"
#include "files/file_formats.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

namespace fs = std::filesystem;

// The tests run opb_read and opb_write on files in a temporary folder and compare models, file
// texts and messages with exact expectations. Texts go through read_text or read_ok into a model,
// which summarize() turns into strings that are easy to compare; models made by build() go through
// write(), which returns the text of the file. Messages from the environment and from the models
// are appended to one string by this callback, and each read_text or write starts it afresh. The
// fixture keeps the models until the end of the test and frees them before their environment.
void capture_log(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

// A compact description of a model: variables "name[lb,ub]" with bounds
// shown only when they are not [0,1], the non-zero objective entries
// "name:value", and one line per row "coef name ... sense rhs" with the
// entries in column order.
struct ModelSummary {
    std::string vars;
    std::string obj;
    std::vector<std::string> rows;
};

// 17 significant digits tell any two doubles apart, yet whole numbers stay short: 3 gives "3". A
// value such as 0.1 would show its binary rounding, so the expected summaries keep to values like
// -1.5 that are exact.
std::string number(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Reads the model back through the public attribute calls. The checks are EXPECTs, so after a
// failed call the default values set here go into the summary and the comparison fails as well.
ModelSummary summarize(KSMmodel *model) {
    ModelSummary s;
    int n = 0, m = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    std::vector<std::string> names;
    names.resize(size_t(n));
    for (int j = 0; j < n; j++) {
        char *name = nullptr;
        EXPECT_EQ(KSMgetstrattrelement(model, "VarName", j, &name), 0);
        names[size_t(j)] = name != nullptr ? name : "?";
        double lb = 0, ub = 0, obj = 0;
        char type = 0;
        EXPECT_EQ(KSMgetdblattrelement(model, "LB", j, &lb), 0);
        EXPECT_EQ(KSMgetdblattrelement(model, "UB", j, &ub), 0);
        EXPECT_EQ(KSMgetdblattrelement(model, "Obj", j, &obj), 0);
        EXPECT_EQ(KSMgetcharattrelement(model, "VType", j, &type), 0);
        // The format knows 0-1 variables only, so this holds for the variables the reader adds
        // itself too, such as r0 and objconstant.
        EXPECT_EQ(type, 'B') << names[size_t(j)];
        if (!s.vars.empty()) s.vars += " ";
        s.vars += names[size_t(j)];
        // Bounds other than [0,1] are shown, as in "objconstant[1,1]".
        if (lb != 0.0 || ub != 1.0) s.vars += "[" + number(lb) + "," + number(ub) + "]";
        if (obj != 0.0) {
            if (!s.obj.empty()) s.obj += " ";
            s.obj += names[size_t(j)] + ":" + number(obj);
        }
    }
    for (int i = 0; i < m; i++) {
        std::string row;
        // Asks for each coefficient of the row, so the entries come in column order whatever order
        // the file had. An entry that cancelled to zero cannot be told from one that was never
        // there.
        for (int j = 0; j < n; j++) {
            double a = 0.0;
            EXPECT_EQ(KSMgetcoeff(model, i, j, &a), 0);
            if (a != 0.0) row += number(a) + " " + names[size_t(j)] + " ";
        }
        char sense = 0;
        double rhs = 0.0;
        EXPECT_EQ(KSMgetcharattrelement(model, "Sense", i, &sense), 0);
        EXPECT_EQ(KSMgetdblattrelement(model, "RHS", i, &rhs), 0);
        // Each entry ends in a blank, so the sense follows directly. A row without entries becomes
        // "> -1".
        s.rows.push_back(row + sense + " " + number(rhs));
    }
    return s;
}

// Every row ends in a newline, so a model without rows gives "", which is what the cases expect
// for it.
std::string join_rows(const std::vector<std::string> &rows) {
    std::string out;
    for (const std::string &r : rows) out += r + "\n";
    return out;
}

class OpbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/ksm_opb_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(KSMemptyenv(&env_), 0);
        // The parameter is set between making the environment and starting it, so the start
        // already runs without console output.
        ASSERT_EQ(KSMsetintparam(env_, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMstartenv(env_), 0);
        // Hooked after the start, so messages of the start itself are not in log_.
        env_->callbacks.log_callback = capture_log;
        env_->callbacks.log_callback_data = &log_;
    }

    void TearDown() override {
        // The models use the environment, so they are freed before it.
        for (KSMmodel *m : models_) KSMfreemodel(m);
        KSMfreeenv(env_);
        fs::remove_all(dir_);
    }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    std::string put(const std::string &name, const std::string &text) {
        // Binary mode writes the bytes as given, which the CRLF case depends on. The stream is a
        // temporary, so it is flushed and closed before the path is returned.
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }

    // Returns the exact bytes of the file, and "" when it cannot be opened.
    static std::string slurp(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Reads an OPB text; the model (when one is made) is freed at the end.
    int read_text(const std::string &text, KSMmodel **out) {
        log_.clear();
        std::string file = put("in.opb", text);
        Model *model = nullptr;
        int rc = opb_read(env_, file.c_str(), &model);
        if (model != nullptr) {
            models_.push_back(model);
            // The model carries its own env pointer, so that one is hooked as well. Messages of a
            // later write of this model then reach log_ too.
            model->env->callbacks.log_callback = capture_log;
            model->env->callbacks.log_callback_data = &log_;
        }
        *out = model;
        return rc;
    }

    // A function that returns a value cannot use ASSERT, so a failed read may return null here and
    // callers check the pointer before using it.
    KSMmodel *read_ok(const std::string &text) {
        KSMmodel *model = nullptr;
        int rc = read_text(text, &model);
        EXPECT_EQ(rc, 0) << text << "\n" << log_;
        return model;
    }

    // Binary variables with the given objective and names (null: unnamed),
    // and rows given as (entries, sense, rhs).
    struct Row {
        std::vector<int> ind;
        std::vector<double> val;
        char sense;
        double rhs;
    };
    // The variables get upper bound 1 whatever their type, so a refusal of type 'C' or 'I' comes
    // from the type and not from the bounds. Returns null if the model cannot be made.
    KSMmodel *build(const std::vector<double> &obj, const std::vector<const char *> &names,
                    const std::vector<Row> &rows, char vtype = 'B') {
        KSMmodel *model = nullptr;
        int n = int(obj.size());
        std::vector<char> types(size_t(n), vtype);
        std::vector<double> ub(size_t(n), 1.0);
        // The call takes char **, hence the cast. With an empty list it gets null, which leaves
        // the variables unnamed.
        EXPECT_EQ(KSMnewmodel(env_, &model, "m", n, obj.data(), nullptr, ub.data(), types.data(),
                              names.empty() ? nullptr : const_cast<char **>(names.data())),
                  0);
        if (model == nullptr) return nullptr;
        models_.push_back(model);
        model->env->callbacks.log_callback = capture_log;
        model->env->callbacks.log_callback_data = &log_;
        for (const Row &r : rows)
            EXPECT_EQ(KSMaddconstr(model, int(r.ind.size()), r.ind.data(), r.val.data(), r.sense,
                                   r.rhs, nullptr),
                      0);
        // The rows are pending until the update, and the tests read and write the model right
        // after build().
        EXPECT_EQ(KSMupdatemodel(model), 0);
        return model;
    }

    std::string write(KSMmodel *model, int expect_rc = 0) {
        log_.clear();
        std::string file = path("out.opb");
        // Starts at -1, a value that is neither yes nor no, so the check for 1 shows that the
        // writer has set it.
        int opened = -1;
        int rc = opb_write(model, file.c_str(), &opened);
        EXPECT_EQ(rc, expect_rc) << KSMgetmerrormsg(model);
        // After an expected failure there is no text to look at.
        if (rc != 0) return "";
        EXPECT_EQ(opened, 1);
        return slurp(file);
    }

    KSMenv *env_ = nullptr;
    std::vector<KSMmodel *> models_;
    std::string log_;
    fs::path dir_;
};

// ---- Reader: texts and the models they give ----

struct ReadCase {
    const char *what;
    const char *text;
    // This and the next two fields use the notation of ModelSummary, with the rows joined by
    // join_rows().
    const char *vars;
    const char *obj;
    const char *rows;
};

// A negated literal ~x stands for 1 - x. In the objective "3 ~x1" gives -3 x1 and the constant 3,
// which is carried by an added variable objconstant fixed at 1. In "3 ~x1 -3 ~x2" the constants
// cancel and no such variable is made. In a row the constant moves to the right: "2 ~x1 + x2 >= 2"
// becomes -2 x1 + x2 >= 0.
TEST_F(OpbTest, ReadsModels) {
    // A product gets a new variable r0 and linking rows. For x1 x2 these are r0 - x1 - x2 >= -1,
    // which forces r0 to 1 when both are 1, and r0 - x1 <= 0 and r0 - x2 <= 0, which force it to 0
    // otherwise. With ~x2 the same rows are written for 1 - x2, so the last one becomes x2 + r1 <=
    // 1. The new variables and rows stand behind those read from the text, and equal products
    // share one variable.
    const ReadCase cases[] = {
        {"empty file", "", "", "", ""},
        {"comments only", "* a comment\n* another one\n", "", "", ""},
        {"empty objective", "min: ;\n", "", "", ""},
        {"zero term keeps its variable", "min: 0 x1 ;\n", "x1", "", ""},
        {"objective", "min: 3 x1 -2 x2 + x3 ;", "x1 x2 x3", "x1:3 x2:-2 x3:1", ""},
        {"objective sums a variable", "min: 3 x1 + 2 x1 ;", "x1", "x1:5", ""},
        {"negated objective literal", "min: 3 ~x1 ;\n", "x1 objconstant[1,1]",
         "x1:-3 objconstant:3", ""},
        {"negated literals cancel", "min: 3 ~x1 -3 ~x2 ;", "x1 x2", "x1:-3 x2:3", ""},
        {"case of min:", "MIN: 2 x1 ;", "x1", "x1:2", ""},
        {"text glued to min:", "min:x1 ;", "x1", "x1:1", ""},
        {"constraint first", "x1 + x2 >= 1 ;", "x1 x2", "", "1 x1 1 x2 > 1\n"},
        {"two terms, not a product", "3 x1 2 x2 >= 1 ;", "x1 x2", "",
         "3 x1 2 x2 > 1\n"},
        {"term forms", "- 3 x1 +2 x2 -x3 + x4 + 5 x5 -1.5 x6 >= -1 ;", "x1 x2 x3 x4 x5 x6", "",
         "-3 x1 2 x2 -1 x3 1 x4 5 x5 -1.5 x6 > -1\n"},
        {"negated literal in a row", "2 ~x1 + x2 >= 2 ;", "x1 x2", "", "-2 x1 1 x2 > 0\n"},
        {"entries of one variable summed", "x1 + x2 + x1 >= 1 ;", "x1 x2", "",
         "2 x1 1 x2 > 1\n"},
        {"cancelled entry dropped", "x1 + x2 - x1 >= 0 ;", "x1 x2", "", "1 x2 > 0\n"},
        {"statement over lines", "3 x1\n  + 2 x2\n >=\n 1\n ;\n", "x1 x2", "",
         "3 x1 2 x2 > 1\n"},
        {"tabs and CRLF line ends", "min:\t2 x1 ;\r\nx1 +\tx2 >= 1 ;\r\n", "x1 x2", "x1:2",
         "1 x1 1 x2 > 1\n"},
        {"';' glued to a name", "x1 >= 1;x2 <= 0;", "x1 x2", "", "1 x1 > 1\n1 x2 < 0\n"},
        {">= 5", "x1 >= 5 ;", "x1", "", "1 x1 > 5\n"},
        {">=5", "x1 >=5 ;", "x1", "", "1 x1 > 5\n"},
        {"> 5", "x1 > 5 ;", "x1", "", "1 x1 > 5\n"},
        {">= - 5", "x1 >= - 5 ;", "x1", "", "1 x1 > -5\n"},
        {">= -5", "x1 >= -5 ;", "x1", "", "1 x1 > -5\n"},
        {"<=-3", "x1 <=-3 ;", "x1", "", "1 x1 < -3\n"},
        {"< 2", "x1 < 2 ;", "x1", "", "1 x1 < 2\n"},
        {"=2", "x1 =2 ;", "x1", "", "1 x1 = 2\n"},
        {"= + 2 over lines", "x1 =\n+\n2\n;", "x1", "", "1 x1 = 2\n"},
        {"right-hand side clamped", "x1 >= 1e200 ;\nx2 <= -1e300 ;", "x1 x2", "",
         "1 x1 > 1e+100\n1 x2 < -1e+100\n"},
        {"empty row with an operator", ">= -1 ;", "", "", "> -1\n"},
        {"comment after a statement", "x1 >= 1 ; * x9 >= 1 ;\nx2 >= 0 ;", "x1 x2", "",
         "1 x1 > 1\n1 x2 > 0\n"},
        {"product", "+2 x1 x2 >= 1 ;", "x1 x2 r0", "",
         "2 r0 > 1\n-1 x1 -1 x2 1 r0 > -1\n-1 x1 1 r0 < 0\n-1 x2 1 r0 < 0\n"},
        {"product with a coefficient", "3 x1 x2 >= 1 ;", "x1 x2 r0", "",
         "3 r0 > 1\n-1 x1 -1 x2 1 r0 > -1\n-1 x1 1 r0 < 0\n-1 x2 1 r0 < 0\n"},
        {"product reused in any order", "x1 x2 >= 1 ;\n2 x2 x1 <= 1 ;", "x1 x2 r0", "",
         "1 r0 > 1\n2 r0 < 1\n-1 x1 -1 x2 1 r0 > -1\n-1 x1 1 r0 < 0\n-1 x2 1 r0 < 0\n"},
        {"different negations, different products", "x1 x2 + x1 ~x2 >= 1 ;", "x1 x2 r0 r1",
         "",
         "1 r0 1 r1 > 1\n-1 x1 -1 x2 1 r0 > -1\n-1 x1 1 r0 < 0\n-1 x2 1 r0 < 0\n"
         "-1 x1 1 x2 1 r1 > 0\n-1 x1 1 r1 < 0\n1 x2 1 r1 < 1\n"},
        {"square of a literal", "x1 x1 >= 1 ;", "x1 r0", "",
         "1 r0 > 1\n-2 x1 1 r0 > -1\n-1 x1 1 r0 < 0\n-1 x1 1 r0 < 0\n"},
        {"product variables behind the others", "x1 x2 >= 1 ;\nx3 >= 0 ;", "x1 x2 x3 r0", "",
         "1 r0 > 1\n1 x3 > 0\n-1 x1 -1 x2 1 r0 > -1\n-1 x1 1 r0 < 0\n-1 x2 1 r0 < 0\n"},
        {"literal r0 after the first product is the product", "x1 x2 >= 1 ;\nr0 >= 1 ;",
         "x1 x2 r0", "",
         "1 r0 > 1\n1 r0 > 1\n-1 x1 -1 x2 1 r0 > -1\n-1 x1 1 r0 < 0\n-1 x2 1 r0 < 0\n"},
        {"product in the objective", "min: 2 x1 x2 + 3 ~x1 ;", "x1 x2 r0 objconstant[1,1]",
         "x1:-3 r0:2 objconstant:3",
         "-1 x1 -1 x2 1 r0 > -1\n-1 x1 1 r0 < 0\n-1 x2 1 r0 < 0\n"},
        {"zero product term still makes the product", "0 x1 x2 + x3 >= 0 ;", "x1 x2 x3 r0",
         "", "1 x3 > 0\n-1 x1 -1 x2 1 r0 > -1\n-1 x1 1 r0 < 0\n-1 x2 1 r0 < 0\n"},
        {"header", "* #variable= 2 #constraint= 1\nmin: x1 ;\nx1 + x2 >= 1 ;", "x1 x2", "x1:1",
         "1 x1 1 x2 > 1\n"},
        {"header with products",
         "* #variable= 2 #constraint= 1 #product= 1 sizeproduct= 2\n* more\nx1 x2 >= 1 ;",
         "x1 x2 r0", "",
         "1 r0 > 1\n-1 x1 -1 x2 1 r0 > -1\n-1 x1 1 r0 < 0\n-1 x2 1 r0 < 0\n"},
        {"wrong header counts", "* #variable= 1 #constraint= 0\nx1 + x2 + x3 >= 1 ;",
         "x1 x2 x3", "", "1 x1 1 x2 1 x3 > 1\n"},
        {"huge header counts", "* #variable= 2000000000 #constraint= 2000000000\nx1 >= 1 ;",
         "x1", "", "1 x1 > 1\n"},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        KSMmodel *model = read_ok(c.text);
        if (model == nullptr) continue;
        ModelSummary s = summarize(model);
        EXPECT_EQ(s.vars, c.vars);
        EXPECT_EQ(s.obj, c.obj);
        EXPECT_EQ(join_rows(s.rows), c.rows);
        int sense = 0;
        EXPECT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
        EXPECT_EQ(sense, 1);
        // Starts at 1 so that the 0 must come from the model. A constant of the objective is never
        // stored in ObjCon, since objconstant carries it.
        double objcon = 1.0;
        EXPECT_EQ(KSMgetdblattr(model, "ObjCon", &objcon), 0);
        EXPECT_EQ(objcon, 0.0);
    }
}

TEST_F(OpbTest, ReadWarnings) {
    // A lone ';' is a statement without content. It is skipped with a warning and the next
    // statement is read as usual.
    KSMmodel *model = read_ok("; x1 >= 1 ;");
    EXPECT_NE(log_.find("Warning: skipping empty constraint in inputfile\n"), std::string::npos);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(join_rows(summarize(model).rows), "1 x1 > 1\n");

    // Counts that cannot be read cost a warning, not the file: the model is the same as without
    // the header.
    model = read_ok("* #variable= abc #constraint= 1\nx1 >= 1 ;");
    EXPECT_NE(log_.find("Warning: skipping invalid initial commit line\n"), std::string::npos);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(join_rows(summarize(model).rows), "1 x1 > 1\n");

    // Names that read as a number at their start are still names.
    testing::internal::CaptureStdout();
    model = read_ok("inf + ~.5x >= 1 ;");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Warning: variable name <inf> starts with a number\n"), std::string::npos);
    EXPECT_NE(out.find("Warning: variable name <.5x> starts with a number\n"), std::string::npos);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(summarize(model).vars, "inf .5x");
    // ~.5x is 1 - .5x, so its coefficient is -1 and the right-hand side drops from 1 to 0.
    EXPECT_EQ(join_rows(summarize(model).rows), "1 inf -1 .5x > 0\n");
}

TEST_F(OpbTest, ReadsLongTokensAndLines) {
    // A token of 310 characters is a name; one of 311 is an error.
    std::string name(310, 'y');
    KSMmodel *model = read_ok(name + " >= 1 ;");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(summarize(model).vars, name);

    // A line far longer than one piece is cut at blanks.
    std::string line;
    // The line comes to about 3500 characters. If a cut fell inside a name or number, a term would
    // be lost, changed or malformed, and the two counts of 400 below would not hold.
    for (int j = 1; j <= 400; j++) line += " + 1 x" + std::to_string(j);
    model = read_ok(line + " >= 1 ;\n");
    ASSERT_NE(model, nullptr);
    int n = 0, nz = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumNZs", &nz), 0);
    EXPECT_EQ(n, 400);
    EXPECT_EQ(nz, 400);
}

TEST_F(OpbTest, ReadsManyProducts) {
    // Enough products and rows to pass every first capacity.
    std::string text = "min:";
    // Term j multiplies a<j>, a<j+1> and ~a<j+2>, so 300 terms use the 302 variables a0 to a301
    // and make 300 different products.
    for (int j = 0; j < 300; j++)
        text += " + 1 a" + std::to_string(j) + " a" + std::to_string(j + 1) + " ~a" +
                std::to_string(j + 2);
    text += " ;\n";
    // The same products with the first two factors swapped. They must be found again, otherwise
    // the variable count below would be 900 or so instead of 602.
    for (int j = 0; j < 300; j++)
        text += "a" + std::to_string(j + 1) + " a" + std::to_string(j) + " ~a" +
                std::to_string(j + 2) + " >= 0 ;\n";
    KSMmodel *model = read_ok(text);
    ASSERT_NE(model, nullptr);
    int n = 0, m = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    EXPECT_EQ(n, 302 + 300);
    // Each product of three literals brings 4 linking rows, one for the product as a whole and one
    // per literal, next to the 300 rows of the text.
    EXPECT_EQ(m, 300 + 300 * 4);
    char *name = nullptr;
    // Product variables follow the 302 others and are numbered from 0, so the last of the 300 is
    // r299.
    EXPECT_EQ(KSMgetstrattrelement(model, "VarName", 302 + 299, &name), 0);
    EXPECT_STREQ(name, "r299");
}

// ---- Reader: errors ----

struct ErrorCase {
    const char *text;
    const char *message;
    // The line number as the reader reports it, which starts at 0 and does not count the ends of
    // comment lines.
    unsigned line;
};

TEST_F(OpbTest, ReportsErrors) {
    // One character more than the longest token that ReadsLongTokensAndLines accepts.
    const std::string long_token(311, 'z');
    const std::string no_blank(1200, 'q');
    // This text and the next are kept in named strings because the cases hold only pointers from
    // c_str().
    const std::string token_text = "x1 >= 1 ;\n" + long_token + " >= 1 ;";
    const std::string line_text = "x1 >= 1 ;\n" + no_blank + "\n";
    const ErrorCase cases[] = {
        {"min: 3 x1 >= 1 ;", "missing end character ';' of objective", 0},
        {"min: 3 x1", "missing end character ';' of objective", 0},
        {"x1 + x2 ;", "Incomplete constraint", 0},
        {"x1 + x2", "Incomplete constraint", 0},
        {"x1 >= ;", "Unrecognized constraint RHS", 0},
        {"x1 >= abc ;", "Unrecognized constraint RHS", 0},
        {"x1 >=5x ;", "Unrecognized constraint RHS", 0},
        {"x1 >= - - 5 ;", "Unrecognized constraint RHS", 0},
        {"x1 >= 1 x2 >= 2 ;", "missing end character ';' of constraint", 0},
        {"x1 >= 1", "missing end character ';' of constraint", 0},
        {"min: + ;", "Malformed term in expression in the objective", 0},
        {"~ >= 1 ;", "Malformed term in expression in one constraint", 0},
        {"3x1 >= 1 ;", "Malformed term in expression in one constraint", 0},
        {"+ 2y x1 >= 1 ;", "Malformed term in expression in one constraint", 0},
        {"-x1 x2 >= 1 ;", "Malformed term in expression in one constraint", 0},
        {"x1 + 1e999 x2 >= 1 ;", "Malformed term in expression in one constraint", 0},
        {"3 >= 1 ;", "found empty expression or single constant where a weighted sum was expected",
         0},
        {"min: x1 + 4 ;",
         "found empty expression or single constant where a weighted sum was expected", 0},
        {token_text.c_str(), "Token contains more than 310 characters", 1},
        {line_text.c_str(), "unreadable line (line to long without any space)", 1},
        // Line ends outside comments are counted from 0.
        {"x1 >= 1 ;\n* comment\n\nx2 >= ;", "Unrecognized constraint RHS", 2},
        {"* #variable= 2 #constraint= 2\nx1 >= 1 ;\nx2 + x3 ;", "Incomplete constraint", 1},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.text);
        KSMmodel *model = nullptr;
        EXPECT_EQ(read_text(c.text, &model), ERR_FILE_READ);
        // A failed read hands out no partial model.
        EXPECT_EQ(model, nullptr);
        std::string head = "Error reading OPB format file " + path("in.opb") + " at line " +
                           std::to_string(c.line) + "\n" + c.message + "\n";
        // Only the head is compared, because the report goes on with the neighboring tokens, which
        // differ from case to case.
        EXPECT_EQ(log_.substr(0, head.size()), head) << log_;
        EXPECT_NE(std::string(KSMgeterrormsg(env_)).find(c.message), std::string::npos);
    }
}

TEST_F(OpbTest, ReportShowsNeighboringTokens) {
    KSMmodel *model = nullptr;
    EXPECT_EQ(read_text("x1 >= abc ;\n", &model), ERR_FILE_READ);
    EXPECT_EQ(log_, "Error reading OPB format file " + path("in.opb") +
                        " at line 1\nUnrecognized constraint RHS\n"
                        "Neighboring tokens: \" x1 >= abc ; \"\n\n");
}

TEST_F(OpbTest, UnreadableFiles) {
    Model *model = nullptr;
    log_.clear();
    std::string missing = path("missing.opb");
    EXPECT_EQ(opb_read(env_, missing.c_str(), &model), ERR_FILE_READ);
    EXPECT_EQ(model, nullptr);
    // rfind with position 0 tests whether the log starts with this text. No line was read, so the
    // number is 0.
    EXPECT_EQ(log_.rfind("Error reading OPB format file " + missing + " at line 0\n", 0), 0u)
        << log_;

    // A directory is an error, never an empty model.
    fs::create_directory(path("folder.opb"));
    // Only failure is required here, not a particular code.
    EXPECT_NE(opb_read(env_, path("folder.opb").c_str(), &model), 0);
    EXPECT_EQ(model, nullptr);
}

// An endless input of zero bytes holds no token: the reader stops with a
// read error instead of reading for ever (in a child process, whose
// deadline turns a hang into a failure).
TEST_F(OpbTest, EndlessBlankInputIsRefused) {
    if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
    std::string zero = path("zero.opb");
    // The link gives the device a name in the test folder that ends in .opb, and the error message
    // must show that name.
    fs::create_symlink("/dev/zero", zero);
    int code = 0;
    std::string message;
    // A result of 1 means that the child came to an end by itself before the deadline.
    ASSERT_EQ(child_read_model(zero, &code, &message), 1) << "the read of /dev/zero did not end";
    EXPECT_EQ(code, 10012);
    EXPECT_NE(message.find(zero), std::string::npos) << message;
}

// ---- Writer ----

TEST_F(OpbTest, WritesExactText) {
    using R = Row;
    const char *x3[] = {"x1", "x2", "x3"};
    // The writer uses ">=" and "=" only, so the '<' row x1 + x2 <= 1 is written with all signs
    // turned, as - x1 - x2 >= -1. x2 has no cost but occurs in rows, so the objective can leave it
    // out.
    KSMmodel *model = build({3, 0, -2}, {x3[0], x3[1], x3[2]},
                            {R{{0, 1}, {1, 1}, '>', 1}, R{{0, 1}, {1, 1}, '<', 1},
                             R{{0, 2}, {2, 3}, '=', 2}, R{{1, 2}, {-1, 4}, '>', -3}});
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(write(model),
              "min:  3 x1 - 2 x3 ;\n"
              " 1 x1 + 1 x2 >= 1 ;\n"
              " - 1 x1 - 1 x2 >= -1 ;\n"
              " 2 x1 + 3 x3 = 2 ;\n"
              " - 1 x2 + 4 x3 >= -3 ;\n");
    // Names of the form x<digits> and whole numbers give no reason for a warning.
    EXPECT_EQ(log_, "");

    // Without constraints every variable is written.
    model = build({1, 0}, {"x1", "x2"}, {});
    EXPECT_EQ(write(model), "min:  1 x1 + 0 x2 ;\n");

    // An all-zero objective over constrained variables.
    model = build({0}, {"x1"}, {R{{0}, {1}, '>', 1}});
    EXPECT_EQ(write(model), "min:  ;\n 1 x1 >= 1 ;\n");
}

TEST_F(OpbTest, WritesObjectiveAsStored) {
    // A maximization is written as the minimization of the negation, with
    // the objective constant as the term "Constant".
    KSMmodel *model = build({3, 0}, {"x1", "x2"}, {Row{{1}, {1}, '<', 1}});
    ASSERT_NE(model, nullptr);
    // The sense -1 turns both signs in the objective: 3 x1 becomes - 3 x1 and the constant 5
    // becomes - 5 Constant. The row 1 Constant >= 1 then holds that binary variable at 1.
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    ASSERT_EQ(KSMsetdblattr(model, "ObjCon", 5), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(write(model),
              "min:  - 3 x1 - 5 Constant ;\n - 1 x2 >= -1 ;\n 1 Constant >= 1 ;\n");

    model = build({0}, {"x1"}, {Row{{0}, {1}, '>', 0}});
    ASSERT_EQ(KSMsetdblattr(model, "ObjCon", 2.5), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The warning about 2.5 is printed to standard output, so log_ would not show it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(write(model), "min:  + 2.5 Constant ;\n 1 x1 >= 0 ;\n 1 Constant >= 1 ;\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: printing non-integral value in objective in opb format\n");
}

TEST_F(OpbTest, WritesDefaultNames) {
    // Names other than x<digits> are replaced by x1, x2, ... for the write
    // only.
    KSMmodel *model = build({1, 2}, {"a", "x2"}, {Row{{0, 1}, {1, 1}, '>', 1}});
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(write(model), "min:  1 x1 + 2 x2 ;\n 1 x1 + 1 x2 >= 1 ;\n");
    EXPECT_NE(log_.find("Warning: default variable names used to write opb file\n"),
              std::string::npos);
    char *name = nullptr;
    EXPECT_EQ(KSMgetstrattrelement(model, "VarName", 0, &name), 0);
    // The model still has its own name after the write.
    EXPECT_STREQ(name, "a");

    // Names that fit the pattern are kept, even though their numbers do not match the positions 1
    // and 2.
    model = build({1, 2}, {"x7", "x3"}, {});
    EXPECT_EQ(write(model), "min:  1 x7 + 2 x3 ;\n");

    // A model without names is written with the default ones.
    model = build({1, 2}, {}, {});
    EXPECT_EQ(write(model), "min:  1 x1 + 2 x2 ;\n");
}

TEST_F(OpbTest, WritesNumbers) {
    struct NumberCase {
        double value;
        const char *text;
    };
    const NumberCase cases[] = {
        {1, "1"},
        {7, "7"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456789012.0, "123456789012"},
        // Zeros of the integer part stay.
        {1234567e10, "12345670000000000"},
        // The fraction of a large value is kept.
        {1000000000.5, "1000000000.5"},
        {2e-7, "2e-07"},
    };
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.text);
        // The value stands alone in a row with right-hand side 0 and a zero objective, so a
        // warning can come only from the coefficient.
        KSMmodel *model = build({0}, {"x1"}, {Row{{0}, {c.value}, '>', 0}});
        ASSERT_NE(model, nullptr);
        testing::internal::CaptureStdout();
        std::string text = write(model);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(text, std::string("min:  ;\n ") + c.text + " x1 >= 0 ;\n");
        // A value equal to its floor is whole and must give no output at all; the others must give
        // exactly one warning.
        bool integral = c.value == std::floor(c.value);
        EXPECT_EQ(out, integral ? ""
                                : "Warning: printing non-integral value in constraint in opb "
                                  "format\n");
    }

    // Small values that %g cannot carry use the exponent form and read back.
    const double small = 0.000987654321;
    // The right-hand side -0.25 is not whole either, which brings out the separate warning for
    // right-hand sides.
    KSMmodel *model = build({0}, {"x1"}, {Row{{0}, {small}, '>', -0.25}});
    testing::internal::CaptureStdout();
    std::string text = write(model);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("e-04 x1 >= -0.25 ;"), std::string::npos) << text;
    EXPECT_NE(out.find("Warning: printing non-integral right hand side in constraint in opb "
                       "format\n"),
              std::string::npos);
    KSMmodel *back = read_ok(text);
    ASSERT_NE(back, nullptr);
    double a = 0.0;
    EXPECT_EQ(KSMgetcoeff(back, 0, 0, &a), 0);
    // Doubles near 0.001 lie about 2e-19 apart, so this allows a few steps of rounding from text
    // and back, and no more.
    EXPECT_NEAR(a, small, 1e-18);
}

TEST_F(OpbTest, WrapsLongLines) {
    std::vector<double> obj(40, 12345);
    std::vector<int> ind(40);
    std::vector<double> val(40, -7);
    // The strings must live as long as name_ptrs points into them. Both vectors get their full
    // size here, so nothing moves later.
    std::vector<std::string> names(40);
    std::vector<const char *> name_ptrs(40);
    for (int j = 0; j < 40; j++) {
        ind[size_t(j)] = j;
        names[size_t(j)] = "x" + std::to_string(j + 1);
        name_ptrs[size_t(j)] = names[size_t(j)].c_str();
    }
    // An '=' row keeps its signs when written, so the rows of both models can be compared
    // directly; a '<' row would come back negated.
    KSMmodel *model = build(obj, name_ptrs, {Row{ind, val, '=', -280}});
    ASSERT_NE(model, nullptr);
    std::string text = write(model);
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        count++;
        EXPECT_LE(line.size(), 75u) << line;
        // A line that starts neither the objective nor the row is a continuation and must be
        // indented by two blanks. The blank behind x1 in the pattern keeps x10 to x19 from
        // matching.
        if (line.rfind("min:", 0) != 0 && line.rfind(" - 7 x1 ", 0) != 0) {
            EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
        }
    }
    // Both the objective and the row have to be broken, so two statements must give more than four
    // lines.
    EXPECT_GT(count, 4);
    KSMmodel *back = read_ok(text);
    ASSERT_NE(back, nullptr);
    ModelSummary a = summarize(model), b = summarize(back);
    EXPECT_EQ(a.obj, b.obj);
    EXPECT_EQ(a.rows, b.rows);
}

TEST_F(OpbTest, RefusesModels) {
    struct RefuseCase {
        const char *what;
        const char *message;
    };
    std::string file = path("out.opb");
    // The writer must look at the model before it opens the file, so the old content has to
    // survive every refusal below.
    put("out.opb", "old content\n");
    const RefuseCase cases[] = {
        {"continuous", "Unable to write non-binary variables in OPB format"},
        {"integer", "Unable to write non-binary variables in OPB format"},
        {"sos", "Unable to write nonlinear data in OPB format"},
        {"quadratic constraint", "Unable to write nonlinear data in OPB format"},
        {"quadratic objective", "Unable to write nonlinear data in OPB format"},
        {"general constraint", "Unable to write nonlinear data in OPB format"},
    };
    for (const RefuseCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string what = c.what;
        // The nonlinear cases use binary variables, so their refusal cannot come from the variable
        // type.
        char type = what == "continuous" ? 'C' : what == "integer" ? 'I' : 'B';
        KSMmodel *model = build({1, 1, 1}, {"x1", "x2", "x3"}, {Row{{0}, {1}, '>', 0}}, type);
        ASSERT_NE(model, nullptr);
        int ind[2] = {0, 1};
        double wt[2] = {1, 2};
        if (what == "sos") {
            int types[1] = {1}, beg[1] = {0};
            ASSERT_EQ(KSMaddsos(model, 1, 2, types, beg, ind, wt), 0);
        } else if (what == "quadratic constraint") {
            // ind and ind + 1 give the row and column of a single quadratic term, x1 times x2. The
            // quadratic objective below uses them the same way.
            ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, ind, ind + 1, wt, '<', 1,
                                    nullptr),
                      0);
        } else if (what == "quadratic objective") {
            ASSERT_EQ(KSMaddqpterms(model, 1, ind, ind + 1, wt), 0);
        } else if (what == "general constraint") {
            ASSERT_EQ(KSMaddgenconstrAnd(model, nullptr, 2, 2, ind), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        int opened = -1;
        EXPECT_EQ(opb_write(model, file.c_str(), &opened), ERR_FILE_WRITE);
        // Starts at -1, so the 0 shows that the writer itself reported the file as not opened.
        EXPECT_EQ(opened, 0);
        EXPECT_STREQ(KSMgetmerrormsg(model), c.message);
        EXPECT_EQ(slurp(file), "old content\n");
    }

    // A folder that does not exist.
    KSMmodel *model = build({1}, {"x1"}, {});
    // Here the model is fine and opening the file fails. The code and the flag are the same as for
    // a refusal; the message tells the two apart.
    std::string bad = path("no/such/folder/out.opb");
    int opened = -1;
    EXPECT_EQ(opb_write(model, bad.c_str(), &opened), ERR_FILE_WRITE);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(std::string(KSMgetmerrormsg(model)),
              "Unable to write to file '" + bad + "'");
}

// ---- Round trips ----

TEST_F(OpbTest, RoundTrips) {
    // The texts cover all three senses, products with and without negation, and names that the
    // writer has to replace.
    const char *texts[] = {
        "min: 3 x1 -2 x2 + x3 ;\nx1 + x2 >= 1 ;\nx2 + x3 <= 1 ;\n2 x1 + 3 x3 = 2 ;\n",
        "min: 2 x1 x2 - 3 x3 ;\n+2 x1 x2 >= 1 ;\nx3 ~x1 <= 0 ;\n",
        "* #variable= 4 #constraint= 2\n-5 a +3 b -1 c >= -2 ;\nb + c + d = 1 ;\n",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        KSMmodel *first = read_ok(text);
        ASSERT_NE(first, nullptr);
        std::string written = write(first);
        KSMmodel *second = read_ok(written);
        ASSERT_NE(second, nullptr);
        // Variable j of the first model is written as x<j+1>; the second
        // model numbers the variables in order of appearance in the file.
        int n1 = 0, n2 = 0, m1 = 0, m2 = 0;
        EXPECT_EQ(KSMgetintattr(first, "NumVars", &n1), 0);
        EXPECT_EQ(KSMgetintattr(second, "NumVars", &n2), 0);
        EXPECT_EQ(KSMgetintattr(first, "NumConstrs", &m1), 0);
        EXPECT_EQ(KSMgetintattr(second, "NumConstrs", &m2), 0);
        ASSERT_EQ(n1, n2);
        ASSERT_EQ(m1, m2);
        // Maps a column of the first model to its column in the second. In the second text x1 and
        // x2 have no cost, so the written objective starts with x3, which becomes column 0 of the
        // model read back: map[2] is 0.
        std::vector<int> map(size_t(n1), -1);
        for (int k = 0; k < n2; k++) {
            char *name = nullptr;
            ASSERT_EQ(KSMgetstrattrelement(second, "VarName", k, &name), 0);
            // Skips the 'x' and turns the number into a column from 0: x3 gives 2.
            int j = atoi(name + 1) - 1;
            // Protects the write into map. A name without a number gives -1 and stops the test
            // here.
            ASSERT_TRUE(j >= 0 && j < n1) << name;
            // Both models have n1 variables and names are distinct, so every element of map is
            // filled by the end of the loop.
            map[size_t(j)] = k;
        }
        for (int j = 0; j < n1; j++) {
            double c1 = 0, c2 = 0;
            EXPECT_EQ(KSMgetdblattrelement(first, "Obj", j, &c1), 0);
            EXPECT_EQ(KSMgetdblattrelement(second, "Obj", map[size_t(j)], &c2), 0);
            EXPECT_EQ(c1, c2) << j;
        }
        for (int i = 0; i < m1; i++) {
            // '<' rows come back as '>' rows times -1.
            char s1 = 0, s2 = 0;
            double r1 = 0, r2 = 0;
            EXPECT_EQ(KSMgetcharattrelement(first, "Sense", i, &s1), 0);
            EXPECT_EQ(KSMgetcharattrelement(second, "Sense", i, &s2), 0);
            EXPECT_EQ(KSMgetdblattrelement(first, "RHS", i, &r1), 0);
            EXPECT_EQ(KSMgetdblattrelement(second, "RHS", i, &r2), 0);
            // x2 + x3 <= 1 comes back as - x2 - x3 >= -1, so both the right-hand side and the
            // coefficients are compared after multiplying by -1. A zero becomes -0.0, which still
            // compares equal to 0.
            const double f = s1 == '<' ? -1.0 : 1.0;
            EXPECT_EQ(s2, s1 == '=' ? '=' : '>') << i;
            EXPECT_EQ(f * r1, r2) << i;
            for (int j = 0; j < n1; j++) {
                double v1 = 0, v2 = 0;
                EXPECT_EQ(KSMgetcoeff(first, i, j, &v1), 0);
                EXPECT_EQ(KSMgetcoeff(second, i, map[size_t(j)], &v2), 0);
                EXPECT_EQ(f * v1, v2) << i << " " << j;
            }
        }
    }
}

// The format has no bounds: a variable fixed by its bounds and the
// objective constant are pinned by rows, so that the file read back has the
// same feasible points and objective values.
TEST_F(OpbTest, FixedVariablesAndConstantArePinned) {
    // "~x1" in the objective makes a fixed variable objconstant.
    KSMmodel *first = read_ok("min: 3 ~x1 ;\n");
    ASSERT_NE(first, nullptr);
    std::string written = write(first);
    // objconstant is the second variable and gets the default name x2. Its bounds [1,1] cannot be
    // written, so the last row holds it at 1.
    EXPECT_EQ(written, "min:  - 3 x1 + 3 x2 ;\n 1 x2 >= 1 ;\n") << written;
    KSMmodel *second = read_ok(written);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(join_rows(summarize(second).rows), "1 x2 > 1\n");

    KSMmodel *model = build({1, 0}, {"x1", "x2"}, {Row{{0, 1}, {1, 1}, '<', 1}});
    ASSERT_NE(model, nullptr);
    // With upper bound 0 the variable is fixed at 0. That is written as - x2 >= 0, which together
    // with x2 being binary leaves no other value.
    ASSERT_EQ(KSMsetdblattrelement(model, "UB", 1, 0.0), 0);
    ASSERT_EQ(KSMsetdblattr(model, "ObjCon", 4), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The pinning rows follow the rows of the model, first those for fixed variables and then the
    // one for Constant.
    EXPECT_EQ(write(model), "min:  1 x1 + 4 Constant ;\n - 1 x1 - 1 x2 >= -1 ;\n - 1 x2 >= 0 ;\n"
                            " 1 Constant >= 1 ;\n");
}

TEST_F(OpbTest, CompressedRoundTrip) {
    KSMmodel *model = read_ok("min: 2 x1 + x2 ;\nx1 + x2 >= 1 ;\n");
    ASSERT_NE(model, nullptr);
    // The ending .gz is part of the name for both the write and the read, and the model has to
    // come back unchanged.
    std::string file = path("model.opb.gz");
    int opened = 0;
    ASSERT_EQ(opb_write(model, file.c_str(), &opened), 0) << KSMgetmerrormsg(model);
    Model *back = nullptr;
    ASSERT_EQ(opb_read(env_, file.c_str(), &back), 0) << log_;
    ASSERT_NE(back, nullptr);
    // opb_read is called directly here and not through read_text, so the model has to be handed to
    // the fixture for freeing.
    models_.push_back(back);
    EXPECT_EQ(join_rows(summarize(back).rows), "1 x1 1 x2 > 1\n");
    EXPECT_EQ(summarize(back).obj, "x1:2 x2:1");
}

}  // namespace

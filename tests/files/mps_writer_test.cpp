// MPS writer: the exact text of small models section by section, the
// bound rules, names that could not be read back, failed writes, and
// read-write-read trips of small models and of the netlib and miplib sets.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_formats.h"
#include "files/model_reads.h"
#include "files/mps_writer.h"
#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "netlib_data.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/row_store.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

// Passed through the API as an infinite bound or a neutral constant. Where a test fills the model
// data directly or checks a stored bound, infinity is 1e30 instead, as in the scenario and cone
// tests.
const double INF = 1e100;

// Gives each test its own environment, temporary folder and log string. Tests build a model with
// fresh(), turn it into text with written(), and load the file again with read_back(). Models from
// fresh() and read_back() go into `models`, so a test body can return early from a failed ASSERT_
// without leaking them.
class MpsWriterTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal. The folder is unique per test, which lets tests reuse
        // file names such as m.mps.
        char pattern[] = "/tmp/ksm_mpsw_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }

    void TearDown() override {
        // Models go before the environment they were created in. gtest runs TearDown also after a
        // failed ASSERT_ in a test body, so this is the one place that has to release them.
        for (KSMmodel *m : models) KSMfreemodel(m);
        KSMfreeenv(env);
        // The error_code overload reports a failed removal through `ec` instead of throwing, so
        // cleaning up cannot turn a passed test into an exception.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A new empty model owned by the fixture; its log goes to `log`.
    KSMmodel *fresh(const char *name = "small") {
        KSMmodel *m = nullptr;
        // EXPECT_ and not ASSERT_: a fatal assertion contains a plain return, which does not
        // compile in a function that returns a value. The other helpers with a return value do the
        // same.
        EXPECT_EQ(KSMnewmodel(env, &m, name, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        models.push_back(m);
        // Output has to be on for warnings to reach the callback, while LogToConsole = 0 keeps
        // them off the test's own output. Tests about names look for those warnings in `log`.
        m->env->pv.OutputFlag = 1;
        m->env->pv.LogToConsole = 0;
        m->env->callbacks.log_callback = &MpsWriterTest::capture;
        m->env->callbacks.log_callback_data = &log;
        return m;
    }

    // Static because the library calls it through a plain function pointer, which carries no
    // `this`. The address of the fixture's string travels as the data pointer instead, so that
    // string must outlive the model's last message.
    static void capture(const char *text, void *data) {
        *static_cast<std::string *>(data) += text;
    }

    std::string path(const std::string &name) const {
        return dir + "/" + name;
    }

    // Binary mode keeps the bytes as written, so an exact comparison also sees line ends and
    // trailing blanks. A file that cannot be opened gives an empty string rather than an error, so
    // a comparison of two files needs its own check that they exist.
    static std::string slurp(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Writes m to a fresh file and returns its text ("" on failure).
    std::string written(KSMmodel *m, const std::string &name = "m.mps") {
        // Applies the pending changes first, so a test can add variables and rows and call this at
        // once. The error text of the model is printed when the write returns a nonzero code.
        EXPECT_EQ(KSMupdatemodel(m), 0);
        int rc = KSMwrite(m, path(name).c_str());
        EXPECT_EQ(rc, 0) << KSMgetmerrormsg(m);
        return rc == 0 ? slurp(path(name)) : "";
    }

    // The lines of one section: from the line after `header` to the next
    // line that does not start with a blank.
    static std::string section(const std::string &text, const std::string &header) {
        // The line breaks on both sides make the header match a whole line: "LAZYCONS" does not
        // hit "LAZYCONS 2", and a constraint that contains the word does not count. The break in
        // front also means that the first line of a file cannot be found this way.
        size_t at = text.find("\n" + header + "\n");
        // The marker text cannot equal a real section body, so a comparison fails and its message
        // names the absent section.
        if (at == std::string::npos) return "<no " + header + ">";
        // Skips the header and the two line breaks around it. Lines that begin with a blank belong
        // to the section, so a comment line starting with '*' ends it. That is why the BOUNDS
        // tests search the whole text: the note there comes directly after the header.
        at += header.size() + 2;
        size_t end = at;
        while (end < text.size() && text[end] == ' ') end = text.find('\n', end) + 1;
        return text.substr(at, end - at);
    }

    // Reads a written file back; skips the test while the build has no
    // MPS reader.
    KSMmodel *read_back(const std::string &file) {
        KSMmodel *m = nullptr;
        int rc = KSMreadmodel(env, file.c_str(), &m);
        // Null tells the caller that there is nothing to compare. Tests that have checked the text
        // already go on without the comparison, while tests that exist for the trip assert on the
        // result.
        if (rc == 10024) return nullptr;
        EXPECT_EQ(rc, 0) << KSMgeterrormsg(env);
        // The fixture owns the result from here on. A caller that frees it early must also take it
        // out of `models`, as the data set test does, or TearDown frees it twice.
        if (m != nullptr) models.push_back(m);
        return m;
    }

    KSMenv *env = nullptr;
    std::vector<KSMmodel *> models;
    std::string dir;
    // Grows over all models of a test, since each fresh() model appends to the same string. A test
    // that checks for a warning per case has to clear it before each one.
    std::string log;
};

// ---- Comparing models ----

// True when a variable or constraint name holds white space: the writer
// gives such names default ones, so they do not come back.
bool names_with_blanks(KSMmodel *m) {
    int n = 0, rows = 0;
    EXPECT_EQ(KSMgetintattr(m, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(m, "NumConstrs", &rows), 0);
    // One name with a blank or a tab is enough. The data set test then leaves out the name
    // comparison for variables and constraints alike and still compares all the data.
    for (const std::string &s : names(m, "VarName", n))
        if (s.find_first_of(" \t") != std::string::npos) return true;
    for (const std::string &s : names(m, "ConstrName", rows))
        if (s.find_first_of(" \t") != std::string::npos) return true;
    return false;
}

// Column k as "row:value" text, rows in ascending order.
std::string column_text(KSMmodel *m, int j) {
    // The first call passes null arrays and just asks for the number of entries; the second fills
    // arrays of that size. The extra element keeps data() usable for an empty column.
    int nz = 0, beg[2];
    EXPECT_EQ(KSMgetvars(m, &nz, nullptr, nullptr, nullptr, j, 1), 0);
    std::vector<int> ind(size_t(nz) + 1);
    std::vector<double> val(size_t(nz) + 1);
    EXPECT_EQ(KSMgetvars(m, &nz, beg, ind.data(), val.data(), j, 1), 0);
    std::vector<std::pair<int, double>> e;
    for (int k = 0; k < nz; k++) e.push_back({ind[k], val[k]});
    // Sorting by row index makes the text independent of the order in which a model stores its
    // entries. With %.17g two different finite doubles give different text, so comparing the
    // strings compares the values exactly.
    std::sort(e.begin(), e.end());
    std::string out;
    char buf[64];
    for (auto &p : e) {
        snprintf(buf, sizeof(buf), " %d:%.17g", p.first, p.second);
        out += buf;
    }
    return out;
}

// Lists the quadratic objective terms as sorted "row,col:value" texts with the smaller index
// first, so a term of 3 on variables 1 and 0 gives "0,1:3" whichever way round it is stored. Terms
// on the same pair are not added up here, unlike in qconstr_text, so both models must hold them
// merged in the same way.
std::string qobj_text(KSMmodel *m) {
    int nq = 0;
    EXPECT_EQ(KSMgetq(m, &nq, nullptr, nullptr, nullptr), 0);
    std::vector<int> r(size_t(nq) + 1), c(size_t(nq) + 1);
    std::vector<double> v(size_t(nq) + 1);
    if (nq > 0) {
        EXPECT_EQ(KSMgetq(m, &nq, r.data(), c.data(), v.data()), 0);
    }
    std::vector<std::string> t;
    char buf[96];
    for (int k = 0; k < nq; k++) {
        snprintf(buf, sizeof(buf), "%d,%d:%.17g", std::min(r[k], c[k]), std::max(r[k], c[k]), v[k]);
        t.push_back(buf);
    }
    std::sort(t.begin(), t.end());
    std::string out;
    for (auto &s : t) out += s + " ";
    return out;
}

// Quadratic constraint data straight from the model data: senses,
// right-hand sides, linear parts and symmetric-summed quadratic parts.
std::string qconstr_text(KSMmodel *m) {
    // Reads the arrays of the model data directly, so pending changes do not show: the model must
    // have been updated. The entries of constraint k lie between beg[k] and beg[k + 1] in both the
    // linear and the quadratic arrays.
    ModelData *d = m->data;
    std::string out;
    char buf[96];
    for (int k = 0; k < d->num_qconstrs; k++) {
        snprintf(buf, sizeof(buf), "[%c %.17g]", d->quad.qc_sense[k], d->quad.qc_rhs[k]);
        out += buf;
        std::map<int, double> lin;
        for (int p = d->quad.qc_lbeg[k]; p < d->quad.qc_lbeg[k + 1]; p++)
            lin[d->quad.qc_lind[p]] += d->quad.qc_lval[p];
        for (auto &t : lin) {
            snprintf(buf, sizeof(buf), " %d:%.17g", t.first, t.second);
            out += buf;
        }
        std::map<std::pair<int, int>, double> quad;
        for (int p = d->quad.qc_qbeg[k]; p < d->quad.qc_qbeg[k + 1]; p++) {
            int a = std::min(d->quad.qc_qrow[p], d->quad.qc_qcol[p]),
                b = std::max(d->quad.qc_qrow[p], d->quad.qc_qcol[p]);
            // Adds mirrored entries into one. A product of 3 may be stored once as (0,1) with 3,
            // or as (0,1) and (1,0) with 1.5 each, the way QCMATRIX lists it; both end up as
            // "0*1:3". The map also fixes the order of the terms.
            quad[{a, b}] += d->quad.qc_qval[p];
        }
        for (auto &t : quad) {
            snprintf(buf, sizeof(buf), " %d*%d:%.17g", t.first.first, t.first.second, t.second);
            out += buf;
        }
        out += "\n";
    }
    return out;
}

// Every general constraint record as text (type, name, data).
std::string genconstr_text(KSMmodel *m) {
    ModelData *d = m->data;
    std::string out;
    char buf[128];
    for (int k = 0; k < d->num_gen_constrs; k++) {
        const GenConstr *g = d->nl.gen_constrs[k];
        // Prints the same fields for every type, with '-' for a null name or a zero sense. The
        // type and the name must stay the first two words of the line: expect_same_model cuts the
        // name out by looking for the first two blanks.
        snprintf(
            buf, sizeof(buf), "%d %s res%d arg%d bin%d=%d %c %.17g x%d y%d a%.17g c%.17g w%.17g",
            g->type, g->name != nullptr ? g->name : "-", g->resvar, g->argvar, g->binvar, g->binval,
            g->sense != 0 ? g->sense : '-', g->rhs, g->xvar, g->yvar, g->a, g->constant, g->which);
        out += buf;
        for (int t = 0; t < g->nvars; t++) {
            snprintf(buf, sizeof(buf), " v%d", g->vars[t]);
            out += buf;
            // Members without coefficients have a null array, so the weight is printed just where
            // there is one.
            if (g->coefs != nullptr) {
                snprintf(buf, sizeof(buf), "*%.17g", g->coefs[t]);
                out += buf;
            }
        }
        for (int t = 0; t < g->npts; t++) {
            snprintf(buf, sizeof(buf), " (%.17g,%.17g)", g->xpts[t], g->ypts[t]);
            out += buf;
        }
        for (int t = 0; t < g->ncoef; t++) {
            snprintf(buf, sizeof(buf), " p%.17g", g->poly[t]);
            out += buf;
        }
        // The approximation options are compared for function constraints alone; other types leave
        // them out of the text.
        if (genconstr_is_function(g->type)) {
            snprintf(buf, sizeof(buf), " opt %d %.17g %.17g %.17g %d", g->func_pieces,
                     g->func_piece_length, g->func_piece_error, g->func_piece_ratio,
                     g->func_nonlinear);
            out += buf;
        }
        out += "\n";
    }
    return out;
}

// Texts the sets in index order as type, members and weights. Set names are not part of it, so a
// set that was given a default name in the file still compares equal.
std::string sos_text(KSMmodel *m) {
    int nsos = int_attr(m, "NumSOS");
    if (nsos == 0) return "";
    int nm = 0;
    EXPECT_EQ(KSMgetsos(m, &nm, nullptr, nullptr, nullptr, nullptr, 0, nsos), 0);
    std::vector<int> types(static_cast<size_t>(nsos)), beg(static_cast<size_t>(nsos) + 1),
        ind(static_cast<size_t>(nm) + 1);
    std::vector<double> wt(size_t(nm) + 1);
    EXPECT_EQ(KSMgetsos(m, &nm, types.data(), beg.data(), ind.data(), wt.data(), 0, nsos), 0);
    // The loop below takes the end of set k from beg[k + 1], so the array needs a closing entry.
    // For sets of 2 and 3 members the starts are 0, 2 and this adds 5.
    beg[size_t(nsos)] = nm;
    std::string out;
    char buf[64];
    for (int k = 0; k < nsos; k++) {
        out += "S" + std::to_string(types[size_t(k)]) + ":";
        for (int p = beg[size_t(k)]; p < beg[size_t(k) + 1]; p++) {
            snprintf(buf, sizeof(buf), " %d/%.17g", ind[size_t(p)], wt[size_t(p)]);
            out += buf;
        }
        out += "\n";
    }
    return out;
}

// Empty for a model with a single objective, whose coefficients expect_same_model compares through
// the Obj attribute instead. A model that lost its further objectives on the trip therefore
// differs from its source here.
std::string multiobj_text(KSMmodel *m) {
    ModelData *d = m->data;
    if (d->multiobj_flag == 0) return "";
    std::string out;
    char buf[160];
    for (int i = 0; i < d->num_obj; i++) {
        // Adding 0.0 to the constant turns -0.0 into 0.0 and changes no other value. A constant is
        // negated on its way to the file and back, so a zero can change its sign bit, and %.17g
        // would print that as "-0".
        snprintf(buf, sizeof(buf), "[%s] %d %.17g %.17g %.17g %.17g:",
                 d->objn.name != nullptr && d->objn.name[i] != nullptr ? d->objn.name[i] : "",
                 d->objn.priority[i], d->objn.weight[i], d->objn.abstol[i], d->objn.reltol[i],
                 d->objn.con[i] + 0.0);
        out += buf;
        int32_t len = 0, *ind = nullptr;
        double *val = nullptr;
        EXPECT_EQ(row_store_get_row(m->env, d->objn.rows, i, &len, &ind, &val), 0);
        for (int k = 0; k < len; k++) {
            // A coefficient stored as an explicit zero means the same as no coefficient, so it
            // must not make two models differ.
            if (val[k] == 0.0) continue;
            snprintf(buf, sizeof(buf), " %d:%.17g", ind[k], val[k]);
            out += buf;
        }
        out += "\n";
    }
    return out;
}

// The nonlinear objective and constraints as text.
std::string nl_text(KSMmodel *m) {
    const NLStore *store = m->data->nl.store;
    if (store == nullptr) return "";
    std::string out;
    char buf[96];
    // Prints an expression tree as its node list: operation, data and index of the parent, with -1
    // for the root. The nodes are compared in stored order, so an equal expression with its nodes
    // in another order counts as different.
    auto nodes = [&](int32_t n, const int32_t *op, const double *data, const int32_t *parent) {
        for (int32_t k = 0; k < n; k++) {
            snprintf(buf, sizeof(buf), " (%d %.17g %d)", op[k], data[k], parent[k]);
            out += buf;
        }
        out += "\n";
    };
    int32_t n = 0, *op = nullptr, *parent = nullptr;
    double *data = nullptr;
    nl_store_get_objective(store, &n, &op, &data, &parent);
    out += "obj:";
    nodes(n, op, data, parent);
    for (int32_t i = 0; i < store->num_constrs; i++) {
        char sense = 0;
        double rhs = 0;
        const char *name = nullptr;
        nl_store_get_constr(store, i, &n, &op, &data, &parent, &sense, &rhs, &name);
        snprintf(buf, sizeof(buf), "%s %c %.17g:", name != nullptr ? name : "-", sense, rhs);
        out += buf;
        nodes(n, op, data, parent);
    }
    return out;
}

// Equal models, element by element in index order (an MPS file keeps the
// order of variables and constraints).
void expect_same_model(KSMmodel *a, KSMmodel *b, bool compare_names = true) {
    // Fatal because all arrays below are sized by the counts of `a` and then used to read `b` as
    // well. The return leaves this function but not the calling test, which goes on unless it
    // checks for failures itself.
    for (const char *name : {"NumVars", "NumConstrs", "NumNZs", "NumSOS", "NumQConstrs",
                             "NumGenConstrs", "ModelSense", "NumQNZs", "NumIntVars", "NumBinVars"})
        ASSERT_EQ(int_attr(a, name), int_attr(b, name)) << name;
    double ca = 0, cb = 0;
    EXPECT_EQ(KSMgetdblattr(a, "ObjCon", &ca), 0);
    EXPECT_EQ(KSMgetdblattr(b, "ObjCon", &cb), 0);
    EXPECT_EQ(ca, cb);
    int n = int_attr(a, "NumVars"), m = int_attr(a, "NumConstrs");
    EXPECT_EQ(dbl_array(a, "LB", n), dbl_array(b, "LB", n));
    EXPECT_EQ(dbl_array(a, "UB", n), dbl_array(b, "UB", n));
    EXPECT_EQ(char_array(a, "VType", n), char_array(b, "VType", n));
    EXPECT_EQ(dbl_array(a, "RHS", m), dbl_array(b, "RHS", m));
    EXPECT_EQ(char_array(a, "Sense", m), char_array(b, "Sense", m));
    // With several objectives the Obj attribute is not compared; multiobj_text then covers the
    // coefficients, and it is empty on both sides for ordinary models.
    if (a->data->multiobj_flag == 0) {
        EXPECT_EQ(dbl_array(a, "Obj", n), dbl_array(b, "Obj", n));
    }
    EXPECT_EQ(multiobj_text(a), multiobj_text(b));
    if (compare_names) {
        EXPECT_EQ(names(a, "VarName", n), names(b, "VarName", n));
        EXPECT_EQ(names(a, "ConstrName", m), names(b, "ConstrName", m));
    }
    int mismatched = 0;
    // Stops after five differing columns, so that one shifted index in a large model does not
    // print thousands of messages.
    for (int j = 0; j < n && mismatched < 5; j++) {
        std::string ta = column_text(a, j), tb = column_text(b, j);
        if (ta != tb) mismatched++;
        EXPECT_EQ(ta, tb) << "column " << j;
    }
    std::vector<int> la(size_t(m) + 1, 0), lb(size_t(m) + 1, 0);
    // The vectors have one element more than needed and the calls are left out without rows, so a
    // model with no constraints compares two equal vectors holding a single zero.
    if (m > 0) {
        EXPECT_EQ(KSMgetintattrarray(a, "Lazy", 0, m, la.data()), 0);
        EXPECT_EQ(KSMgetintattrarray(b, "Lazy", 0, m, lb.data()), 0);
    }
    EXPECT_EQ(la, lb);
    EXPECT_EQ(qobj_text(a), qobj_text(b));
    EXPECT_EQ(qconstr_text(a), qconstr_text(b));
    EXPECT_EQ(sos_text(a), sos_text(b));
    EXPECT_EQ(nl_text(a), nl_text(b));
    std::string ga = genconstr_text(a), gb = genconstr_text(b);
    if (!compare_names) {
        // Default names differ from the stored ones; compare the data only.
        for (std::string *g : {&ga, &gb})
            for (size_t at = 0; (at = g->find(' ', at)) != std::string::npos;) {
                size_t end = g->find(' ', at + 1);
                g->erase(at, end - at);
                break;
            }
    }
    EXPECT_EQ(ga, gb);
    for (int j = 0; j < n; j++) {
        int npa = 0, npb = 0;
        EXPECT_EQ(KSMgetpwlobj(a, j, &npa, nullptr, nullptr), 0);
        EXPECT_EQ(KSMgetpwlobj(b, j, &npb, nullptr, nullptr), 0);
        // Fatal because the point arrays of both models are allocated from these counts. A count
        // of zero means a plain linear objective on this variable, which was compared above.
        ASSERT_EQ(npa, npb) << "pwl of " << j;
        if (npa == 0) continue;
        // Initialising ya from xa and yb from xb merely takes over the length; the calls below
        // overwrite the values.
        std::vector<double> xa(static_cast<size_t>(npa)), ya(xa), xb(static_cast<size_t>(npb)),
            yb(xb);
        EXPECT_EQ(KSMgetpwlobj(a, j, &npa, xa.data(), ya.data()), 0);
        EXPECT_EQ(KSMgetpwlobj(b, j, &npb, xb.data(), yb.data()), 0);
        EXPECT_EQ(xa, xb);
        EXPECT_EQ(ya, yb);
    }
}

// ---- Exact text ----

TEST_F(MpsWriterTest, SmallLpIsWrittenLineByLine) {
    KSMmodel *m = fresh("tiny");
    ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 1.5, 0, INF, 'C', "x"), 0);
    ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 0, 0, INF, 'C', "unused"), 0);
    // An upper bound without a lower one takes two lines, MI and then UP. The other two variables
    // have the default range from 0 to infinity and get no bound line.
    ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 0, -INF, 4, 'C', "y"), 0);
    int ind[2] = {0, 2};
    double val[2] = {2, -1};
    ASSERT_EQ(KSMaddconstr(m, 2, ind, val, '>', 3, "ge"), 0);
    // The first entry of the arrays is reused, giving 2x = 0. A right-hand side of 0 is the
    // default, so the expected RHS section has a line for "ge" and none for "eq".
    ASSERT_EQ(KSMaddconstr(m, 1, ind, val, '=', 0, "eq"), 0);
    ASSERT_EQ(KSMsetintattr(m, "ModelSense", -1), 0);
    ASSERT_EQ(KSMsetdblattr(m, "ObjCon", 5), 0);
    // Maximization: the coefficients and the constant are written in the
    // user's sense; '>' rows are not negated; the constant is the negated
    // RHS of the objective row; a variable in no row has an explicit 0.
    EXPECT_EQ(written(m),
              "NAME tiny\n"
              "OBJSENSE MAX\n"
              "ROWS\n"
              " N  OBJ\n"
              " G  ge      \n"
              " E  eq      \n"
              "COLUMNS\n"
              "    x         OBJ       1.5\n"
              "    x         ge        2\n"
              "    x         eq        2\n"
              "    unused    OBJ       0\n"
              "    y         ge        -1\n"
              "RHS\n"
              "    RHS1      OBJ       -5\n"
              "    RHS1      ge        3\n"
              "BOUNDS\n"
              "* Note: variable lower bounds are 0 unless specified otherwise\n"
              " MI BND1      y       \n"
              " UP BND1      y         4\n"
              "ENDATA\n");
}

TEST_F(MpsWriterTest, BoundLinesFollowTheTypeAndBounds) {
    struct Case {
        char type;
        double lb, ub;
        const char *lines;
    };
    // Type changes the line as much as the bounds do. An integer from 0 to infinity gets an
    // explicit LI 0, as some readers take an integer column without bounds for a binary. With an
    // upper bound of -2 the lower bound 0 is spelled out, since a negative UP alone is commonly
    // read as removing it. A fixed binary has both FX and BV, to keep the value and the type.
    const Case cases[] = {
        {'C', 0, INF, ""},
        {'C', -INF, INF, " FR BND1      v       \n"},
        {'C', 0, -2, " LO BND1      v         0\n UP BND1      v         -2\n"},
        {'C', -INF, 3, " MI BND1      v       \n UP BND1      v         3\n"},
        {'C', 1, 5, " LO BND1      v         1\n UP BND1      v         5\n"},
        {'C', 2, 2, " FX BND1      v         2\n"},
        {'B', 0, 1, " BV BND1      v       \n"},
        {'B', 1, 1, " FX BND1      v         1\n BV BND1      v       \n"},
        {'B', 0, 0, " FX BND1      v         0\n BV BND1      v       \n"},
        {'I', 0, INF, " LI BND1      v         0\n"},
        {'I', 3, INF, " LI BND1      v         3\n"},
        {'I', 2, 10, " LO BND1      v         2\n UP BND1      v         10\n"},
        {'I', 0, 1, " UP BND1      v         1\n"},
        {'S', 2, 10, " LO BND1      v         2\n SC BND1      v         10\n"},
        {'S', 5, 5, " LO BND1      v         5\n SC BND1      v         5\n"},
        {'N', 0, 7, " SC BND1      v         7\n"},
        // FR would drop the semi-continuous type.
        {'S', -INF, 4, " MI BND1      v       \n SC BND1      v         4\n"},
    };
    for (const Case &c : cases) {
        KSMmodel *m = fresh();
        ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 1, c.lb, c.ub, c.type, "v"), 0);
        std::string text = written(m);
        // The note in front and ENDATA behind fix the text on both sides, so a superfluous bound
        // line fails the test too, also in the cases that expect no line at all.
        std::string want = "* Note: variable lower bounds are 0 unless specified otherwise\n" +
                           std::string(c.lines) + "ENDATA\n";
        EXPECT_NE(text.find(want), std::string::npos)
            << c.type << " [" << c.lb << ", " << c.ub << "]\n"
            << text;
        KSMmodel *back = read_back(path("m.mps"));
        // The text check shows which lines are written; this shows that the reader gets the same
        // type and bounds from them, for example a binary still fixed at 1 after FX and BV.
        if (back != nullptr) expect_same_model(m, back);
    }
}

TEST_F(MpsWriterTest, IntegerRunsAreBracketedByMarkers) {
    KSMmodel *m = fresh();
    // Two runs: v1 and v2 share one pair of markers although one is integer and the other binary,
    // and v4 has its own. The last run reaches the end of the section and must be closed there,
    // with no continuous column after it to trigger that.
    const char types[5] = {'C', 'I', 'B', 'C', 'I'};
    for (int j = 0; j < 5; j++) {
        std::string name = "v" + std::to_string(j);
        ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 1, 0, 10, types[j], name.c_str()), 0);
    }
    std::string cols = section(written(m), "COLUMNS");
    const std::string org = "    MARKER    'MARKER'                 'INTORG'\n";
    const std::string end = "    MARKER    'MARKER'                 'INTEND'\n";
    EXPECT_EQ(cols, "    v0        OBJ       1\n" + org + "    v1        OBJ       1\n" +
                        "    v2        OBJ       1\n" + end + "    v3        OBJ       1\n" + org +
                        "    v4        OBJ       1\n" + end);
}

TEST_F(MpsWriterTest, NumbersReadBackExactly) {
    // Values that a short form gives back exactly stay short, such as 0.1. The sum 0.1 + 0.2 is
    // not the double nearest to 0.3, so it needs all 17 significant digits. Negative zero loses
    // its sign.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {0.1, "0.1"},
        {1e15, "1e+15"},
        {2147483648.0, "2147483648"},
        {0.1 + 0.2, "3.0000000000000004e-01"},
        {-0.0, "0"},
        {-7, "-7"},
        {1.0 / 3.0, "3.3333333333333331e-01"},
    };
    for (const auto &c : cases) {
        KSMmodel *m = fresh();
        ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, c.value, 0, INF, 'C', "x"), 0);
        // The variable is in no row, so its objective line is written even for a coefficient of
        // zero, and each case yields exactly one line to compare.
        EXPECT_EQ(section(written(m), "COLUMNS"),
                  std::string("    x         OBJ       ") + c.text + "\n")
            << c.value;
    }
}

TEST_F(MpsWriterTest, QuadraticTermsUseTheSectionConventions) {
    KSMmodel *m = fresh();
    ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 0, 0, INF, 'C', "x"), 0);
    ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 0, 0, INF, 'C', "y"), 0);
    // The terms 3xy + 3x^2 are used for the objective and for the constraint, so the two sections
    // can be held against each other: they store the same expression with different numbers.
    int qr[2] = {0, 0}, qc[2] = {1, 0};
    double qv[2] = {3, 3};
    ASSERT_EQ(KSMaddqpterms(m, 2, qr, qc, qv), 0);
    int li[1] = {1};
    double lv[1] = {4};
    ASSERT_EQ(KSMaddqconstr(m, 1, li, lv, 2, qr, qc, qv, '<', 9, "q"), 0);
    ASSERT_EQ(KSMsetintattr(m, "ModelSense", -1), 0);
    std::string text = written(m);
    // Objective x'Qx/2 with one triangle: 3xy -> 3, 3x^2 -> 6; in the
    // maximization sense the user gave.
    std::string quad = section(text, "QUADOBJ");
    EXPECT_NE(quad.find("    x         y         3\n"), std::string::npos) << text;
    EXPECT_NE(quad.find("    x         x         6\n"), std::string::npos) << text;
    // A constraint matrix has no factor of one half and lists both triangles. The square keeps its
    // 3, and the product is split into 1.5 for (x,y) and 1.5 for (y,x).
    EXPECT_EQ(section(text, "QCMATRIX   q       "),
              "    x         x         3\n"
              "    x         y         1.5\n    y         x         1.5\n");
    // A quadratic constraint is also a row of the ordinary sections: its sense is in ROWS, its
    // linear part 4y in COLUMNS and its right-hand side in RHS. QCMATRIX adds just the products.
    EXPECT_NE(text.find(" L  q       \n"), std::string::npos);
    EXPECT_NE(text.find("    y         q         4\n"), std::string::npos);
    EXPECT_NE(text.find("    RHS1      q         9\n"), std::string::npos);
    KSMmodel *back = read_back(path("m.mps"));
    if (back != nullptr) expect_same_model(m, back);
}

TEST_F(MpsWriterTest, LazyGroupsLeaveTheMainRowList) {
    KSMmodel *m = fresh();
    ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 1, 0, INF, 'C', "x"), 0);
    int ind[1] = {0};
    double val[1] = {1};
    const char *rows[5] = {"r0", "r1", "r2", "r3", "r4"};
    for (const char *r : rows) ASSERT_EQ(KSMaddconstr(m, 1, ind, val, '<', 1, r), 0);
    // The rows must be in the model before an attribute array can be set on them, hence an update
    // here in addition to the one in written().
    ASSERT_EQ(KSMupdatemodel(m), 0);
    // Covers each section: 0 stays in ROWS, 1 goes to LAZYCONS, 2 to LAZYCONS 2 and -1 to
    // USERCUTS. The value 2 appears twice, on r1 and r4, to show that rows apart from each other
    // are gathered under one header.
    int lazy[5] = {0, 2, -1, 1, 2};
    ASSERT_EQ(KSMsetintattrarray(m, "Lazy", 0, 5, lazy), 0);
    std::string text = written(m);
    EXPECT_EQ(section(text, "ROWS"), " N  OBJ\n L  r0      \n");
    EXPECT_EQ(section(text, "LAZYCONS"), " L  r3      \n");
    EXPECT_EQ(section(text, "LAZYCONS 2"), " L  r1      \n L  r4      \n");
    EXPECT_EQ(section(text, "USERCUTS"), " L  r2      \n");
    EXPECT_NE(text.find("    x         r1        1\n"), std::string::npos);
    // The groups follow the other rows in the file, so rows come back in
    // another order; each keeps its coefficient and its Lazy value.
    KSMmodel *back = read_back(path("m.mps"));
    if (back == nullptr) return;
    ASSERT_EQ(int_attr(back, "NumConstrs"), 5);
    for (int i = 0; i < 5; i++) {
        // Starts from values that no correct answer has, so a call that returns 0 without filling
        // its result is noticed.
        int k = -1, value = -9;
        double coef = 0;
        ASSERT_EQ(KSMgetconstrbyname(back, rows[i], &k), 0);
        ASSERT_GE(k, 0) << rows[i];
        EXPECT_EQ(KSMgetintattrelement(back, "Lazy", k, &value), 0);
        EXPECT_EQ(value, lazy[i]) << rows[i];
        EXPECT_EQ(KSMgetcoeff(back, k, 0, &coef), 0);
        EXPECT_EQ(coef, 1.0) << rows[i];
    }
}

// ---- Small models read back ----

struct TripCase {
    const char *label;
    // Fills an empty model and need not update it, as written() does that.
    std::function<void(KSMmodel *)> build;
    const char *must_contain;  // a line of the written file
};

// Makes v0, v1, ... with lower bound 0 and objective coefficients 1, 2, ..., all different so that
// swapped columns show up. Callers that ask for binaries pass an upper bound of 1 instead of the
// default 10.
void add_vars(KSMmodel *m, int count, char type = 'C', double ub = 10) {
    for (int j = 0; j < count; j++) {
        std::string name = "v" + std::to_string(j);
        ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, j + 1.0, 0, ub, type, name.c_str()), 0);
    }
}

// Adds the row v0 + 2 v1 against rhs, so the model needs at least two variables when this is
// called.
void add_row(KSMmodel *m, const char *name, char sense, double rhs) {
    int ind[2] = {0, 1};
    double val[2] = {1, 2};
    ASSERT_EQ(KSMaddconstr(m, 2, ind, val, sense, rhs, name), 0);
}

const char *const NO_OPTIONS = "";

std::vector<TripCase> trip_cases() {
    std::vector<TripCase> cases;
    cases.push_back({"ranges on each sense",
                     [](KSMmodel *m) {
                         add_vars(m, 2);
                         int ind[2] = {0, 1};
                         double val[2] = {1, -1};
                         // The range row is -3 <= v0 - v1 <= 4, finite on both sides. The rows
                         // after it have one right-hand side each, which shows that the range
                         // stays with its own row.
                         ASSERT_EQ(KSMaddrangeconstr(m, 2, ind, val, -3, 4, "rng"), 0);
                         add_row(m, "le", '<', 4);
                         add_row(m, "ge", '>', -4);
                         add_row(m, "eq", '=', 1);
                     },
                     nullptr});
    cases.push_back({"sos",
                     [](KSMmodel *m) {
                         add_vars(m, 4);
                         // Set 0 is of type 1 with v0 and v1, set 1 of type 2 with v1, v2 and v3,
                         // so v1 belongs to both. The sets have no names here, and the expected "
                         // S2 s1" is the default name made from the index of the second one.
                         int types[2] = {1, 2}, beg[2] = {0, 2}, ind[5] = {0, 1, 1, 2, 3};
                         double wt[5] = {1, 2, 1, 2.5, 3};
                         ASSERT_EQ(KSMaddsos(m, 2, 5, types, beg, ind, wt), 0);
                     },
                     " S2 s1\n"});
    cases.push_back(
        {"indicators",
         [](KSMmodel *m) {
             add_vars(m, 3, 'B', 1);
             add_row(m, "r", '<', 2);
             int ind[2] = {1, 2};
             double val[2] = {1.5, -2};
             // Reads as: if v0 is 1, then 1.5 v1 - 2 v2 >= 0. The next one applies when v0 is 0
             // and uses the first entry alone, 1.5 v1 = 1, so both trigger values make the trip.
             ASSERT_EQ(KSMaddgenconstrIndicator(m, "ind1", 0, 1, 2, ind, val, '>', 0), 0);
             ASSERT_EQ(KSMaddgenconstrIndicator(m, "ind0", 0, 0, 1, ind, val, '=', 1), 0);
         },
         " IF ind1      v0        1\n"});
    cases.push_back({"multiple objectives",
                     [](KSMmodel *m) {
                         add_vars(m, 3);
                         add_row(m, "r", '<', 3);
                         int i0[2] = {0, 1}, i1[1] = {2};
                         double v0[2] = {1, -1}, v1[1] = {4};
                         // The arguments after the index are priority 2, weight 1.5 and the two
                         // tolerances, in the order of the expected N line. The constant 3 is not
                         // on that line; expect_same_model checks it through multiobj_text.
                         ASSERT_EQ(KSMsetobjectiven(m, 0, 2, 1.5, 0.1, 0.01, "first", 3, 2, i0, v0),
                                   0);
                         ASSERT_EQ(KSMsetobjectiven(m, 1, 1, -1, 0, 0, "second", 0, 1, i1, v1), 0);
                     },
                     " N  first       2  1.5  0.1  0.01\n"});
    cases.push_back({"maximization with quadratic constraint",
                     [](KSMmodel *m) {
                         add_vars(m, 3);
                         ASSERT_EQ(KSMsetintattr(m, "ModelSense", -1), 0);
                         ASSERT_EQ(KSMsetdblattr(m, "ObjCon", 2.5), 0);
                         int qr[2] = {0, 1}, qc[2] = {1, 1}, li[1] = {2};
                         // Negative products, a '>' sense and a negative right-hand side come
                         // together with maximization, so a sign turned once too often or too
                         // rarely in any of them changes the model that is read back.
                         double qv[2] = {-1, -0.5}, lv[1] = {3};
                         ASSERT_EQ(KSMaddqpterms(m, 2, qr, qc, qv), 0);
                         ASSERT_EQ(KSMaddqconstr(m, 1, li, lv, 2, qr, qc, qv, '>', -4, "qc"), 0);
                     },
                     "OBJSENSE MAX\n"});
    cases.push_back({"every general constraint type",
                     [](KSMmodel *m) {
                         add_vars(m, 6);
                         int vars[3] = {1, 2, 3};
                         double xs[3] = {0, 1, 2}, ys[3] = {1, 3, 2}, poly[3] = {2, 0, -1};
                         ASSERT_EQ(KSMaddgenconstrMax(m, "gmax", 0, 3, vars, 1.5), 0);
                         // An infinite constant is the neutral element, -INF for a maximum and INF
                         // for a minimum, so these two have members alone while gmax also has the
                         // constant 1.5.
                         ASSERT_EQ(KSMaddgenconstrMax(m, "gmaxn", 0, 2, vars, -INF), 0);
                         ASSERT_EQ(KSMaddgenconstrMin(m, "gmin", 0, 3, vars, INF), 0);
                         ASSERT_EQ(KSMaddgenconstrAbs(m, "gabs", 4, 5), 0);
                         ASSERT_EQ(KSMaddgenconstrNorm(m, "gnorm", 0, 3, vars, INF), 0);
                         ASSERT_EQ(KSMaddgenconstrNorm(m, "gnorm2", 0, 3, vars, 2), 0);
                         ASSERT_EQ(KSMaddgenconstrPWL(m, "gpwl", 1, 2, 3, xs, ys), 0);
                         // Sets two of the options and leaves the others at their defaults. The
                         // values are part of the text that genconstr_text compares.
                         ASSERT_EQ(KSMaddgenconstrPoly(m, "gpoly", 1, 2, 3, poly,
                                                       "FuncPieces=5 FuncPieceError=0.002"),
                                   0);
                         ASSERT_EQ(KSMaddgenconstrExp(m, "gexp", 1, 2, NO_OPTIONS), 0);
                         ASSERT_EQ(KSMaddgenconstrExpA(m, "gexpa", 1, 2, 3, NO_OPTIONS), 0);
                         ASSERT_EQ(KSMaddgenconstrLog(m, "glog", 1, 2, NO_OPTIONS), 0);
                         ASSERT_EQ(KSMaddgenconstrLogA(m, "gloga", 1, 2, 10, NO_OPTIONS), 0);
                         ASSERT_EQ(KSMaddgenconstrPow(m, "gpow", 1, 2, 0.5, NO_OPTIONS), 0);
                         ASSERT_EQ(KSMaddgenconstrSin(m, "gsin", 1, 2, NO_OPTIONS), 0);
                         ASSERT_EQ(KSMaddgenconstrCos(m, "gcos", 1, 2, NO_OPTIONS), 0);
                         ASSERT_EQ(KSMaddgenconstrTan(m, "gtan", 1, 2, NO_OPTIONS), 0);
                         ASSERT_EQ(KSMaddgenconstrLogistic(m, "glogistic", 1, 2, NO_OPTIONS), 0);
                     },
                     " NORM INF gnorm\n"});
    cases.push_back({"binary and/or",
                     [](KSMmodel *m) {
                         // These take binary variables, hence a model apart from the continuous
                         // one of the case before.
                         add_vars(m, 4, 'B', 1);
                         int vars[3] = {1, 2, 3};
                         ASSERT_EQ(KSMaddgenconstrAnd(m, "gand", 0, 3, vars), 0);
                         ASSERT_EQ(KSMaddgenconstrOr(m, "gor", 0, 2, vars), 0);
                     },
                     " AND gand\n"});
    return cases;
}

TEST_F(MpsWriterTest, SmallModelsReadBackAsTheSameModel) {
    for (const TripCase &c : trip_cases()) {
        SCOPED_TRACE(c.label);
        KSMmodel *m = fresh();
        c.build(m);
        // A fatal assertion inside the build function leaves just that function. Without this
        // check the test would go on to write a half-built model.
        if (HasFatalFailure()) return;
        std::string text = written(m);
        if (c.must_contain != nullptr) {
            EXPECT_NE(text.find(c.must_contain), std::string::npos) << text;
        }
        KSMmodel *back = read_back(path("m.mps"));
        if (back == nullptr) continue;
        expect_same_model(m, back);
        // A second trip writes the same text.
        EXPECT_EQ(written(back, "again.mps"), text);
    }
}

TEST_F(MpsWriterTest, GeneralConstraintLayouts) {
    KSMmodel *m = fresh();
    add_vars(m, 4);
    int vars[2] = {1, 2};
    double poly[4] = {0, 0, 0, 0};
    ASSERT_EQ(KSMaddgenconstrMax(m, "mx", 0, 2, vars, 1.5), 0);
    ASSERT_EQ(KSMaddgenconstrNorm(m, "n2", 0, 2, vars, 2), 0);
    // All four coefficients are zero, and the constraint still has to have a coefficient line in
    // the file, expected as "0  0". FuncPieces=3 shows up as the first number of its Options line,
    // where the power constraint without options has 0.
    ASSERT_EQ(KSMaddgenconstrPoly(m, "zero", 1, 2, 4, poly, "FuncPieces=3"), 0);
    ASSERT_EQ(KSMaddgenconstrPow(m, "pw", 1, 3, 2.5, NO_OPTIONS), 0);
    std::string text = written(m);
    size_t at = text.find("GENCONS\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at),
              "GENCONS\n"
              " MAX mx\n    v0\n    v1\n    v2\n    1.5\n"
              " NORM 2 n2\n    v0\n    v1\n    v2\n"
              " POLY zero\n    Options  3  0.01  0.001  -1  -1\n    v1  v2\n    0  0\n"
              " POW pw\n    Options  0  0.01  0.001  -1  -1\n    v1  v3\n    2.5\n"
              "ENDATA\n");
}

TEST_F(MpsWriterTest, PiecewiseLinearObjectivePoints) {
    KSMmodel *m = fresh();
    add_vars(m, 2);
    add_row(m, "r", '<', 3);
    double x[3] = {0, 1, 2}, y[3] = {0, 2, 3};
    // add_vars gave v1 an objective coefficient of 2, which is gone from the expected COLUMNS
    // text. The 2 that remains there is its coefficient in row r.
    ASSERT_EQ(KSMsetpwlobj(m, 1, 3, x, y), 0);
    std::string text = written(m);
    // The variable's linear objective gives way to its points.
    EXPECT_EQ(section(text, "COLUMNS"),
              "    v0        OBJ       1\n    v0        r         1\n    v1        r         2\n");
    EXPECT_EQ(section(text, "PWLOBJ"),
              "    v1        0  0\n    v1        1  2\n    v1        2  3\n");
}

// Scenario blocks: named and unnamed, objective, right-hand-side and bound
// changes, put into the model data the way the model store keeps them.
TEST_F(MpsWriterTest, Scenarios) {
    KSMmodel *m = fresh();
    add_vars(m, 2, 'C', INF);
    // The variables must exist before they can be renamed, and the rows added next refer to them
    // by index. The second update puts the rows into the model data before the scenario stores are
    // filled by hand.
    ASSERT_EQ(KSMupdatemodel(m), 0);
    ASSERT_EQ(KSMsetstrattrelement(m, "VarName", 0, "x"), 0);
    ASSERT_EQ(KSMsetstrattrelement(m, "VarName", 1, "y"), 0);
    add_row(m, "c0", '>', 1);
    add_row(m, "c1", '<', 2);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    ModelData *d = m->data;
    Env *e = m->env;
    // One store for each kind of change, with a row per scenario. The entries of a row are
    // variable indices for objective and bounds and constraint indices for right-hand sides, and
    // there are two of either here.
    ASSERT_EQ(row_store_create(e, &d->scen.obj, 2, 3, 1e101), 0);
    ASSERT_EQ(row_store_create(e, &d->scen.rhs, 2, 3, 1e101), 0);
    ASSERT_EQ(row_store_create(e, &d->scen.lb, 2, 3, 1e101), 0);
    ASSERT_EQ(row_store_create(e, &d->scen.ub, 2, 3, 1e101), 0);
    // Zeroed memory gives null names, which stand for scenarios without one. The array and the
    // strings come from the environment's allocator because the model owns them afterwards; the
    // test does not free them.
    d->scen.name = static_cast<char **>(env_calloc(e, 3, sizeof(char *)));
    ASSERT_NE(d->scen.name, nullptr);
    d->cap.scenarios = 3;
    d->num_scenarios = 3;
    // The second has no name and the third contains a blank. Both are written under their index,
    // as "NAME 1" and "NAME 2".
    const char *scen_names[3] = {"base_up", nullptr, "has space"};
    for (int k = 0; k < 3; k++) {
        if (scen_names[k] == nullptr) continue;
        d->scen.name[k] = static_cast<char *>(env_malloc(e, strlen(scen_names[k]) + 1));
        strcpy(d->scen.name[k], scen_names[k]);
    }
    int x[1] = {0}, xy[2] = {0, 1}, c0[1] = {0}, y[1] = {1}, c1[1] = {1};
    double two[1] = {2}, three[1] = {3}, four[1] = {4};
    // Scenario 0 gets x <= 5 and a y unbounded on both sides, scenario 2 gets x >= 1 and y = 2.
    // The lower and upper changes lie in separate stores, so the writer has to combine them to
    // arrive at one FR line and one FX line for y. Scenario 1 has no change and consists of its
    // NAME line.
    double ub0[2] = {5, 1e30}, lb0[1] = {-1e30}, lb2[2] = {1, 2}, ub2[1] = {2};
    ASSERT_EQ(row_store_set_row(e, d->scen.obj, 0, 1, x, two), 0);
    ASSERT_EQ(row_store_set_row(e, d->scen.rhs, 0, 1, c0, three), 0);
    ASSERT_EQ(row_store_set_row(e, d->scen.ub, 0, 2, xy, ub0), 0);
    ASSERT_EQ(row_store_set_row(e, d->scen.lb, 0, 1, y, lb0), 0);
    ASSERT_EQ(row_store_set_row(e, d->scen.rhs, 2, 1, c1, four), 0);
    ASSERT_EQ(row_store_set_row(e, d->scen.lb, 2, 2, xy, lb2), 0);
    ASSERT_EQ(row_store_set_row(e, d->scen.ub, 2, 1, y, ub2), 0);
    std::string text = written(m);
    const std::string note = "* Note: variable lower bounds are 0 unless specified otherwise\n";
    std::string tail =
        "SCENARIOS 3\n"
        " NAME base_up\n"
        " COLUMNS\n"
        "    x         OBJ       2\n"
        " RHS\n"
        "    RHS1      c0        3\n"
        " BOUNDS\n" +
        note +
        "    UP BND1   x         5\n"
        "    FR BND1   y       \n"
        " NAME 1\n"
        " NAME 2\n"
        " RHS\n"
        "    RHS1      c1        4\n"
        " BOUNDS\n" +
        note +
        "    LO BND1   x         1\n"
        "    FX BND1   y         2\n"
        "ENDATA\n";
    // Must hold before the subtraction below: with a shorter text the unsigned difference would
    // wrap around and substr would throw instead of reporting a failure.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

TEST_F(MpsWriterTest, NonlinearObjectiveAndConstraints) {
    KSMmodel *m = fresh();
    add_vars(m, 2);
    add_row(m, "r", '<', 3);
    // sin(v0) + 2.5, and v1 * v1 <= 4.
    int op0[4] = {NL_OP_PLUS, NL_OP_SIN, NL_OP_VARIABLE, NL_OP_CONSTANT};
    // The data of a VARIABLE node is the variable's index and that of a CONSTANT its value;
    // operations carry 0. In the file the index is replaced by the name, so the 0 on the VARIABLE
    // node comes out as v0.
    double d0[4] = {0, 0, 0, 2.5};
    // Each entry is the position of the parent node: PLUS is the root, SIN and the constant hang
    // below it, and the variable hangs below SIN at position 1.
    int p0[4] = {-1, 0, 1, 0};
    ASSERT_EQ(KSMsetnlobj(m, 4, op0, d0, p0), 0);
    int op1[3] = {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE};
    double d1[3] = {0, 1, 1};
    int p1[3] = {-1, 0, 0};
    // The sense '>' comes out as G with right-hand side 4. The product names v1 twice as two
    // separate leaves.
    ASSERT_EQ(KSMaddnlconstr(m, 3, op1, d1, p1, '>', 4, "nl1"), 0);
    // Without a name the constraint gets one from its index among the nonlinear constraints, NLC1
    // for the second.
    ASSERT_EQ(KSMaddnlconstr(m, 3, op1, d1, p1, '=', 0.5, nullptr), 0);
    std::string text = written(m);
    size_t at = text.find("NLOBJ\n");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at),
              "NLOBJ\n"
              "    PLUS          0           -1\n"
              "    SIN           0           0\n"
              "    VARIABLE      v0          1\n"
              "    CONSTANT      2.5         0\n"
              "NLCONS\n"
              " nl1 G 4\n"
              "    MULTIPLY      0           -1\n"
              "    VARIABLE      v1          0\n"
              "    VARIABLE      v1          0\n"
              " NLC1 E 0.5\n"
              "    MULTIPLY      0           -1\n"
              "    VARIABLE      v1          0\n"
              "    VARIABLE      v1          0\n"
              "ENDATA\n");
}

// Second-order cones have no section of their own: each is written as the
// quadratic constraint that holds the same points, the sum of the members'
// squares minus the head's at most 0, under a row name no other row uses.
TEST_F(MpsWriterTest, ConesBecomeQuadraticConstraintRows) {
    KSMmodel *m = fresh();
    add_vars(m, 4, 'C', INF);
    add_row(m, "cone0", '>', 1);
    // The first index is the head: v0 for the cone over v1 and v2, v3 for the one over v1. The
    // heads get -1 and the members 1 in the expected matrices. The linear row is named cone0 on
    // purpose, so the first cone has to move on to cone0_1.
    int first[3] = {0, 1, 2}, second[2] = {3, 1};
    ASSERT_EQ(KSMaddcone(m, 3, first), 0);
    ASSERT_EQ(KSMaddcone(m, 2, second), 0);
    std::string text = written(m);
    EXPECT_EQ(section(text, "ROWS"), " N  OBJ\n G  cone0   \n L  cone0_1 \n L  cone1   \n");
    EXPECT_EQ(section(text, "QCMATRIX   cone0_1 "),
              "    v0        v0        -1\n    v1        v1        1\n    v2        v2        1\n");
    EXPECT_EQ(section(text, "QCMATRIX   cone1   "),
              "    v3        v3        -1\n    v1        v1        1\n");
    KSMmodel *back = read_back(path("m.mps"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(int_attr(back, "NumConstrs"), 1);
    EXPECT_EQ(int_attr(back, "NumQConstrs"), 2);
    // qconstr_text sorts by variable index, so the second cone starts with 1*1 here although its
    // head v3 comes first in the file.
    EXPECT_EQ(qconstr_text(back), "[< 0] 0*0:-1 1*1:1 2*2:1\n[< 0] 1*1:1 3*3:-1\n");
    EXPECT_EQ(names(back, "QCName", 2), (std::vector<std::string>{"cone0_1", "cone1"}));
    // A second trip keeps them.
    written(back, "again.mps");
    KSMmodel *again = read_back(path("again.mps"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(qconstr_text(again), qconstr_text(back));
    EXPECT_EQ(names(again, "QCName", 2), names(back, "QCName", 2));
}

TEST_F(MpsWriterTest, ConeOfAnLpFileReadsBackFromTheMpsFile) {
    {
        std::ofstream lp(path("cone.lp"));
        // The enclosing block closes the stream before the file is read, so all of the text is on
        // disk by then.
        lp << "Minimize\n t\nSubject To\n c: x + y >= 1\nCones\n k: t x y\n"
              "Bounds\n x free\n y free\nEnd\n";
    }
    KSMmodel *m = read_back(path("cone.lp"));
    ASSERT_NE(m, nullptr);
    // Makes sure that the model really holds a cone. Had the LP reader turned it into a quadratic
    // constraint, the rest of the test would pass without touching the writer's cone code.
    ASSERT_EQ(m->data->num_cones, 1);
    written(m);
    KSMmodel *back = read_back(path("m.mps"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(int_attr(back, "NumConstrs"), 1);
    EXPECT_EQ(qconstr_text(back), "[< 0] 0*0:-1 1*1:1 2*2:1\n");
    EXPECT_EQ(dbl_array(back, "Obj", 3), (std::vector<double>{1, 0, 0}));
    // t keeps the default lower bound 0, while x and y were declared free and come back with the
    // stored form of infinity.
    EXPECT_EQ(dbl_array(back, "LB", 3), (std::vector<double>{0, -1e30, -1e30}));
}

// ---- Names ----

TEST_F(MpsWriterTest, GenericNamesForRewFilesAndIgnoreNames) {
    for (int variant = 0; variant < 2; variant++) {
        KSMmodel *m = fresh("named");
        add_vars(m, 2, 'I');
        add_row(m, "row", '<', 3);
        const char *file = variant == 0 ? "m.rew.gz" : "m.mps";
        if (variant == 1) {
            // Set through the model's environment, as that is the one in force for this model's
            // write.
            ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "IgnoreNames", 1), 0);
        }
        ASSERT_EQ(KSMupdatemodel(m), 0);
        ASSERT_EQ(KSMwrite(m, path(file).c_str()), 0) << KSMgetmerrormsg(m);
        std::string text;
        if (variant == 0) {
            gzFile gz = gzopen(path(file).c_str(), "rb");
            ASSERT_NE(gz, nullptr);
            char buf[4096];
            int got;
            while ((got = gzread(gz, buf, sizeof(buf))) > 0) text.append(buf, size_t(got));
            gzclose(gz);
        } else {
            text = slurp(path(file));
        }
        // The NAME line carries no name.
        EXPECT_EQ(text.substr(0, 10), "NAME\nROWS\n") << text;
        EXPECT_EQ(text.find("named"), std::string::npos) << text;
        EXPECT_NE(text.find(" L  c0      \n"), std::string::npos) << text;
        // A default variable name is made of the type letter, the index and the number of row
        // entries: I0(1) is integer variable 0 with one entry in the rows. In the test on unusable
        // names the variables are in no row and become C0(0) and C1(0).
        EXPECT_NE(text.find("    I0(1)     OBJ       1\n"), std::string::npos) << text;
        // The search is case sensitive, so the ROWS header does not count as a hit for the
        // constraint name.
        EXPECT_EQ(text.find("row"), std::string::npos) << text;
        // The model's names are back after the write.
        EXPECT_EQ(names(m, "VarName", 2), (std::vector<std::string>{"v0", "v1"}));
        EXPECT_EQ(names(m, "ConstrName", 1), (std::vector<std::string>{"row"}));
        KSMmodel *back = read_back(path(file));
        if (back != nullptr) expect_same_model(m, back, false);
    }
}

// A file starts with a NAME line also without a model name (other readers
// take a file without one for an empty model).  A model name that would not
// read back (a blank in it, or longer than other names may be) is left out
// with a warning.
TEST_F(MpsWriterTest, ModelNameLineReadsBack) {
    struct Case {
        std::string name;  // "" for a model without a name
        const char *line;
        bool warned;
    };
    const Case cases[] = {
        {"", "NAME\n", false},
        {"plain", "NAME plain\n", false},
        {"two words", "NAME\n", true},
        {std::string(300, 'n'), "NAME\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        KSMmodel *m = fresh(c.name.empty() ? nullptr : c.name.c_str());
        add_vars(m, 2);
        add_row(m, "r", '<', 3);
        std::string text = written(m);
        // The 5 is the length of "ROWS\n". Checking the following header as well shows that
        // nothing is left behind the NAME line, such as part of a rejected name.
        EXPECT_EQ(text.substr(0, strlen(c.line) + 5), std::string(c.line) + "ROWS\n") << text;
        EXPECT_EQ(log.find("Warning: model name not written to mps file\n") != std::string::npos,
                  c.warned)
            << log;
        KSMmodel *back = read_back(path("m.mps"));
        ASSERT_NE(back, nullptr);
        expect_same_model(m, back);
        char *name = nullptr;
        ASSERT_EQ(KSMgetstrattr(back, "ModelName", &name), 0);
        EXPECT_EQ(std::string(name != nullptr ? name : ""), c.warned ? "" : c.name);
    }
}

TEST_F(MpsWriterTest, ObjectiveRowNeverTakesAConstraintName) {
    KSMmodel *m = fresh();
    add_vars(m, 2);
    // Both names that the objective row would try first are taken, so it goes on counting and
    // becomes OBJ_2. Its entries in COLUMNS must use the same name.
    add_row(m, "OBJ", '<', 3);
    add_row(m, "OBJ_1", '>', 1);
    std::string text = written(m);
    EXPECT_EQ(section(text, "ROWS"), " N  OBJ_2\n L  OBJ     \n G  OBJ_1   \n");
    EXPECT_NE(text.find("    v0        OBJ_2     1\n"), std::string::npos) << text;
    KSMmodel *back = read_back(path("m.mps"));
    if (back != nullptr) expect_same_model(m, back);
}

TEST_F(MpsWriterTest, NamesThatWouldNotReadBackFallBackToDefaults) {
    struct Case {
        const char *label;
        std::function<void(KSMmodel *)> build;
        // Searched for as part of the log text, so a case may give a full line or just a phrase of
        // it.
        const char *warning;
        const char *line;  // a line with the default names
    };
    const Case cases[] = {
        {"tab in a variable name",
         [](KSMmodel *m) {
             ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 1, 0, INF, 'C', "a\tb"), 0);
             ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 1, 0, INF, 'C', "c"), 0);
         },
         "Warning: default variable names used to write mps file\n", "    C0(0)     OBJ       1\n"},
        {"repeated variable names",
         [](KSMmodel *m) {
             ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 1, 0, INF, 'C', "same"), 0);
             ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 1, 0, INF, 'C', "same"), 0);
         },
         "Warning: default variable names used to write mps file\n", "    C1(0)     OBJ       1\n"},
        {"linear and quadratic constraint share a name",
         [](KSMmodel *m) {
             add_vars(m, 2);
             add_row(m, "dup", '<', 1);
             int qr[1] = {0};
             double qv[1] = {1};
             ASSERT_EQ(KSMaddqconstr(m, 0, nullptr, nullptr, 1, qr, qr, qv, '<', 1, "dup"), 0);
         },
         "have the same name", " L  qc0     \n"},
        {"constraint named like a default name of another kind",
         [](KSMmodel *m) {
             add_vars(m, 2);
             // The clash is with a name no user gave: the quadratic constraint below is unnamed
             // and would be written as qc0. The constraints then all get default names, and this
             // row is expected as c0.
             add_row(m, "qc0", '<', 1);
             int qr[1] = {0};
             double qv[1] = {1};
             ASSERT_EQ(KSMaddqconstr(m, 0, nullptr, nullptr, 1, qr, qr, qv, '<', 1, nullptr), 0);
         },
         "Warning: default constraint names used to write mps file\n", " L  c0      \n"},
        {"blank in a constraint name",
         [](KSMmodel *m) {
             add_vars(m, 2);
             add_row(m, "a b", '<', 1);
         },
         "Warning: default constraint names used to write mps file\n", " L  c0      \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        KSMmodel *m = fresh();
        c.build(m);
        if (HasFatalFailure()) return;
        std::string text = written(m);
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        KSMmodel *back = read_back(path("m.mps"));
        if (back != nullptr) expect_same_model(m, back, false);
    }
}

// ---- Failures ----

TEST_F(MpsWriterTest, FailedWriteLeavesTheExistingFile) {
    KSMmodel *m = fresh();
    add_vars(m, 3);
    int vars[2] = {1, 2};
    ASSERT_EQ(KSMaddgenconstrMax(m, "g", 0, 2, vars, -INF), 0);
    std::string before = written(m);
    // slurp returns an empty string for a file that is not there, so without this check the
    // comparison after the failed write could pass on two empty strings.
    ASSERT_NE(before, "");
    // Makes the model differ from the file on disk. If the failing write had touched the file, the
    // text would no longer equal `before`.
    add_row(m, "late", '<', 1);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    // A constraint of a type the format has no form for stops the write
    // half-way through.
    m->data->nl.gen_constrs[0]->type = 99;
    EXPECT_EQ(KSMwrite(m, path("m.mps").c_str()), 10003);
    // The real type is put back before TearDown frees the model, so the freeing code does not see
    // the made-up one.
    m->data->nl.gen_constrs[0]->type = GENCONSTR_MAX;
    EXPECT_EQ(slurp(path("m.mps")), before);
    // The folder must hold the old file and nothing else, so a partly written file under another
    // name is caught too.
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"m.mps"});
}

TEST_F(MpsWriterTest, RefusalsMakeNoFile) {
    KSMmodel *m = fresh();
    add_vars(m, 2, 'I');
    add_row(m, "r", '<', 1);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    EXPECT_EQ(KSMwrite(m, path("m.dua").c_str()), 10024);
    EXPECT_FALSE(fs::exists(path("m.dua")));
    // The folder does not exist, so opening the output fails. That gives 10013, a different code
    // from the refusal of the file type above.
    EXPECT_EQ(KSMwrite(m, path("missing/m.mps").c_str()), 10013);
}

// The MPS reader takes scenarios only with a single objective: a model with
// both is refused before a file is made, with a message that says why.
TEST_F(MpsWriterTest, SeveralObjectivesWithScenariosAreRefused) {
    KSMmodel *m = fresh();
    add_vars(m, 2);
    add_row(m, "r", '>', 1);
    int ind[2] = {0, 1};
    double val[2] = {1, 1};
    ASSERT_EQ(KSMsetobjectiven(m, 0, 1, 1, 0, 0, "first", 0, 2, ind, val), 0);
    ASSERT_EQ(KSMsetobjectiven(m, 1, 0, 1, 0, 0, "second", 0, 1, ind, val), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    // One objective with scenarios is written.
    ASSERT_EQ(KSMsetintattr(m, "NumScenarios", 2), 0);
    // Goes back to one objective in the same update that adds the scenarios. The successful write
    // that follows shows that scenarios by themselves are accepted, so the later refusal is down
    // to the combination.
    ASSERT_EQ(KSMsetintattr(m, "NumObj", 1), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    ASSERT_EQ(KSMwrite(m, path("one.mps").c_str()), 0) << KSMgetmerrormsg(m);
    KSMmodel *back = read_back(path("one.mps"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(int_attr(back, "NumScenarios"), 2);
    ASSERT_EQ(KSMsetintattr(m, "NumObj", 2), 0);
    // The second objective was dropped when NumObj went to 1, so it is set again instead of
    // relying on its old data.
    ASSERT_EQ(KSMsetobjectiven(m, 1, 0, 1, 0, 0, "second", 0, 1, ind, val), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    // Checks the starting point of the refusal. If either count had been reset by the update, the
    // write below would be tested on a model that does not have both features.
    ASSERT_EQ(int_attr(m, "NumObj"), 2);
    ASSERT_EQ(int_attr(m, "NumScenarios"), 2);
    EXPECT_EQ(KSMwrite(m, path("both.mps").c_str()), 10013);
    EXPECT_NE(std::string(KSMgetmerrormsg(m)).find("scenarios"), std::string::npos)
        << KSMgetmerrormsg(m);
    EXPECT_FALSE(fs::exists(path("both.mps")));
}

TEST_F(MpsWriterTest, SegmentFormRebuildsPoints) {
    Env *e = env;
    // Two segments meeting at x = 2: y = x on [lb, 2], y = 3x - 4 + jump
    // beyond.  A tiny jump gives one point at the breakpoint, a jump of 1
    // two points there.
    for (double jump : {1e-11, 1.0}) {
        // With jump = 1 the second line is 3x - 3. At x = 2 the first segment ends at 2 and the
        // second begins at 3, hence two points there. The last segment has no finite end, so a
        // point one unit further on, at x = 3 with y = 6, carries its slope.
        double slope[2] = {1, 3}, intercept[2] = {0, -4 + jump}, right[2] = {2, 1e30};
        int npts = 0;
        double *x = nullptr, *y = nullptr;
        ASSERT_EQ(mps_pwl_points_from_segments(e, 0, 2, slope, intercept, right, 0, &npts, &x, &y),
                  0);
        // The function hands over arrays from the environment's allocator. They are copied into
        // vectors and freed at once, so a failing comparison below cannot leak them.
        std::vector<double> px(x, x + npts), py(y, y + npts);
        env_free(e, x);
        env_free(e, y);
        if (jump < 1e-10) {
            EXPECT_EQ(px, (std::vector<double>{0, 2, 3}));
            EXPECT_EQ(py, (std::vector<double>{0, 2, 5 + jump}));
        } else {
            EXPECT_EQ(px, (std::vector<double>{0, 2, 2, 3}));
            EXPECT_EQ(py, (std::vector<double>{0, 2, 3, 6}));
        }
    }
    // Unbounded below: the first point lies one unit left of the first end.
    double slope[1] = {2}, intercept[1] = {1}, right[1] = {5};
    int npts = 0;
    double *x = nullptr, *y = nullptr;
    ASSERT_EQ(mps_pwl_points_from_segments(e, 0, 1, slope, intercept, right, -1e30, &npts, &x, &y),
              0);
    // Fatal because the lines below read two elements of each array.
    ASSERT_EQ(npts, 2);
    EXPECT_EQ(x[0], 4);
    EXPECT_EQ(y[0], 9);
    EXPECT_EQ(x[1], 5);
    EXPECT_EQ(y[1], 11);
    env_free(e, x);
    env_free(e, y);
}

// ---- The model sets ----

struct DataSet {
    const char *folder;
};

// Joins the fixture's environment, folder and helpers with a folder parameter, so the one test
// body runs once per data set.
class MpsDataTripTest : public MpsWriterTest, public ::testing::WithParamInterface<DataSet> {};

TEST_P(MpsDataTripTest, EveryModelReadsBackAsTheSameModel) {
    fs::path folder = test_data_folder() / GetParam().folder;
    if (!fs::exists(folder)) GTEST_SKIP() << "no data folder " << folder;
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(folder))
        if (e.path().string().size() > 7 &&
            e.path().string().compare(e.path().string().size() - 7, 7, ".mps.gz") == 0)
            files.push_back(e.path());
    // The order of directory entries is unspecified. Sorting makes runs repeatable, which matters
    // because the loop ends at the first model that fails.
    std::sort(files.begin(), files.end());
    if (files.empty()) GTEST_SKIP() << "no model file in " << folder;
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        KSMmodel *a = nullptr;
        int rc = KSMreadmodel(env, file.c_str(), &a);
        // Reads directly instead of through read_back, since GTEST_SKIP has to return from the
        // test body itself to end the test.
        if (rc == 10024) GTEST_SKIP() << "no MPS reader in this build";
        ASSERT_EQ(rc, 0) << KSMgeterrormsg(env);
        // Registered right away, so TearDown frees the model if one of the assertions below
        // returns early.
        models.push_back(a);
        std::string out = path("trip.mps.gz");
        ASSERT_EQ(KSMwrite(a, out.c_str()), 0) << KSMgetmerrormsg(a);
        KSMmodel *b = read_back(out);
        ASSERT_NE(b, nullptr);
        // The writer replaces names that contain blanks by default ones, so for such models the
        // names are expected to differ and just the data is compared.
        expect_same_model(a, b, !names_with_blanks(a));
        if (HasFailure()) return;
        // Free as we go: the sets hold large models.
        KSMfreemodel(a);
        KSMfreemodel(b);
        // The last two entries are `a` and `b`, pushed in this order above. They were just freed,
        // so both must leave the list before TearDown walks over it.
        models.pop_back();
        models.pop_back();
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, MpsDataTripTest,
                         ::testing::Values(DataSet{"netlib"}, DataSet{"miplib"}),
                         [](const ::testing::TestParamInfo<DataSet> &info) {
                             // The folder name becomes part of the test name, which makes a single
                             // set easy to select. gtest accepts letters, digits and underscores
                             // here.
                             return std::string(info.param.folder);
                         });

// Every allocation of a write may fail, the column-wise copies of the
// quadratic and indicator rows and the piecewise-linear marks included: the
// write reports 10001 (10013 when the output file itself cannot be opened)
// and leaves no file, the sanitizer build sees no leak,
// and the first write that succeeds gives the file of a write without
// failures.
TEST_F(MpsWriterTest, FailedAllocationsLeaveNoFileAndNoLeak) {
    // Declared first so that it outlives the environment that allocates through it. This
    // environment and its model are not registered with the fixture and are freed by hand at the
    // end.
    FailingHeap heap;
    KSMenv *failing = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(failing, nullptr);
    KSMmodel *m = nullptr;
    ASSERT_EQ(KSMnewmodel(failing, &m, "oom", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 1, 0, 10, 'C', "x"), 0);
    ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'B', "b"), 0);
    ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 0, 0, 5, 'C', "y"), 0);
    int ind[2] = {0, 2};
    double val[2] = {1, 2};
    ASSERT_EQ(KSMaddconstr(m, 2, ind, val, '<', 8, "c"), 0);
    int qr[1] = {0}, qc[1] = {2}, li[1] = {2};
    double qv[1] = {1}, lv[1] = {3};
    // The model is small but has one of each part that needs working memory during a write: a
    // quadratic constraint, an indicator and a piecewise-linear objective on y. Taking one out
    // would leave its allocations untested.
    ASSERT_EQ(KSMaddqconstr(m, 1, li, lv, 1, qr, qc, qv, '<', 9, "q"), 0);
    ASSERT_EQ(KSMaddgenconstrIndicator(m, "ind", 1, 1, 2, ind, val, '>', 1), 0);
    double px[3] = {0, 1, 5}, py[3] = {0, 2, 3};
    ASSERT_EQ(KSMsetpwlobj(m, 2, 3, px, py), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    // Written while no allocation fails, as the text that the first successful write in the loop
    // has to match.
    const std::string reference = path("reference.mps");
    ASSERT_EQ(KSMwrite(m, reference.c_str()), 0) << KSMgetmerrormsg(m);
    const std::string file = path("oom.mps");
    bool done = false;
    long k = 0;
    for (; k < 20000 && !done; k++) {
        // Moves the failure one allocation further with each round, until the write finishes
        // before the countdown runs out. The limit of 20000 ends the loop if that does not happen.
        heap.countdown = k;
        const int rc = KSMwrite(m, file.c_str());
        // Switched off directly after the write, so that later calls on this heap, the final frees
        // included, run without a planned failure.
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == 10001 || rc == 10013) << "allocation " << k << ": " << rc;
        done = rc == 0;
        if (!done) {
            ASSERT_FALSE(fs::exists(file)) << "allocation " << k;
        }
    }
    EXPECT_TRUE(done);
    // k counts the attempts, the successful one included. If the countdown had no effect, the
    // first write would succeed and k would be 1, so this shows that at least 20 different
    // failures were really tried.
    EXPECT_GT(k, 20);
    EXPECT_EQ(slurp(file), slurp(reference));
    KSMfreemodel(m);
    KSMfreeenv(failing);
}

}  // namespace

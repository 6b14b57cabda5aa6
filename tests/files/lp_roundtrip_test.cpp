// LP files read back: a table of small models, one per section of the
// format, is built through the model-building interface, written, read,
// written and read again; every model must equal the one before it.  Models
// are compared through the attribute interface and the model queries, by
// name, because a file declares variables in order of first appearance.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "files/file_formats.h"
#include "files/model_reads.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/row_store.h"
#include "test_env.h"

namespace {

// Stands for an infinite bound when passed as `lb` or `ub`. The "ginf" norm constraint below
// passes the same number as its order.
const double INF = 1e100;

using Terms = std::map<std::string, double>;
using Pairs = std::map<std::pair<std::string, std::string>, double>;

// The text is copied into a std::string at once, so no caller holds a pointer that came from the
// model. A null name, also after a failed query, becomes "" and the test goes on with its failure
// recorded.
std::string var_name(KSMmodel *m, int j) {
    char *name = nullptr;
    EXPECT_EQ(KSMgetstrattrelement(m, "VarName", j, &name), 0) << KSMgetmerrormsg(m);
    return name != nullptr ? name : "";
}

// Repeated entries are summed, so (x, 1), (x, 2) gives x: 3 and the storage order drops out. A
// stored zero still creates a key, so it differs from a missing term. Maps are later compared with
// ==, which allows no rounding difference.
Terms terms(KSMmodel *m, int n, const int *ind, const double *val) {
    Terms t;
    for (int k = 0; k < n; k++) t[var_name(m, ind[k])] += val[k];
    return t;
}

Pairs pairs(KSMmodel *m, int n, const int *r, const int *c, const double *val) {
    Pairs p;
    for (int k = 0; k < n; k++) {
        std::string a = var_name(m, r[k]), b = var_name(m, c[k]);
        // x*y and y*x are the same product, so the smaller name goes first and both land on one
        // key. Without the swap, a file that lists the factors the other way round would count as
        // a different model.
        if (b < a) std::swap(a, b);
        p[{a, b}] += val[k];
    }
    return p;
}

// EXPECT rather than ASSERT, because a gtest ASSERT contains a bare return and cannot be used in a
// function that returns a value. After a failed query the caller gets 0.
double dbl_elem(KSMmodel *m, const char *name, int k) {
    double v = 0;
    EXPECT_EQ(KSMgetdblattrelement(m, name, k, &v), 0) << name << ": " << KSMgetmerrormsg(m);
    return v;
}

char char_elem(KSMmodel *m, const char *name, int k) {
    char v = 0;
    EXPECT_EQ(KSMgetcharattrelement(m, name, k, &v), 0) << name << ": " << KSMgetmerrormsg(m);
    return v;
}

std::string str_elem(KSMmodel *m, const char *name, int k) {
    char *v = nullptr;
    EXPECT_EQ(KSMgetstrattrelement(m, name, k, &v), 0) << name << ": " << KSMgetmerrormsg(m);
    return v != nullptr ? v : "";
}

// The first call passes null arrays and learns the number of nonzeros; the second fills buffers of
// that size. The extra element keeps data() from being null when the row is empty, as in the
// "empty" row of the range case.
Terms row_terms(KSMmodel *m, int i) {
    int nz = 0, beg[1];
    EXPECT_EQ(KSMgetconstrs(m, &nz, nullptr, nullptr, nullptr, i, 1), 0);
    std::vector<int> ind(size_t(nz) + 1);
    std::vector<double> val(size_t(nz) + 1);
    EXPECT_EQ(KSMgetconstrs(m, &nz, beg, ind.data(), val.data(), i, 1), 0);
    return terms(m, nz, ind.data(), val.data());
}

// One general constraint as comparable text: type, then its data by names.
std::string genconstr_text(KSMmodel *m, int k) {
    int type = -1;
    EXPECT_EQ(KSMgetintattrelement(m, "GenConstrType", k, &type), 0);
    std::string out = std::to_string(type) + ":";
    char num[64];
    auto add_num = [&](double v) {
        // Seventeen significant digits identify a double exactly, so two texts are equal only if
        // the numbers match to the last bit.
        snprintf(num, sizeof(num), " %.17g", v);
        out += num;
    };
    auto add_vars = [&](int n, const int *v) {
        for (int t = 0; t < n; t++) out += " " + var_name(m, v[t]);
    };
    int res = -1, n = 0, x = -1, y = -1;
    // The getters are told no capacity, so a general constraint in the table may have at most 16
    // operands, points or coefficients. The longest now is the polynomial with 4 coefficients;
    // enlarge these vectors before adding a longer one.
    std::vector<int> vars(16);
    std::vector<double> vals(16), xs(16);
    double c = 0;
    switch (type) {
    case 0:
    case 1:
        // Both getters have the same signature, so the conditional picks a function and the call
        // is written once. The operands are printed in stored order, so a reader that reordered
        // them would be reported.
        EXPECT_EQ((type == 0 ? KSMgetgenconstrMax : KSMgetgenconstrMin)(m, k, &res, &n,
                                                                        vars.data(), &c),
                  0);
        out += " " + var_name(m, res);
        add_vars(n, vars.data());
        add_num(c);
        break;
    case 2:
        EXPECT_EQ(KSMgetgenconstrAbs(m, k, &res, &x), 0);
        out += " " + var_name(m, res) + " " + var_name(m, x);
        break;
    case 3:
    case 4:
        EXPECT_EQ((type == 3 ? KSMgetgenconstrAnd : KSMgetgenconstrOr)(m, k, &res, &n,
                                                                       vars.data()),
                  0);
        out += " " + var_name(m, res);
        add_vars(n, vars.data());
        break;
    case 5:
        EXPECT_EQ(KSMgetgenconstrNorm(m, k, &res, &n, vars.data(), &c), 0);
        out += " " + var_name(m, res);
        add_vars(n, vars.data());
        add_num(c);
        break;
    case 7: {
        int bin = -1, val = -1;
        char sense = 0;
        EXPECT_EQ(KSMgetgenconstrIndicator(m, k, &bin, &val, &n, vars.data(), vals.data(),
                                           &sense, &c),
                  0);
        out += " " + var_name(m, bin) + " " + std::to_string(val) + " " + sense;
        // Passing the linear part through terms() sorts it by name, so unlike the operand lists
        // above, its order in the file does not matter.
        for (auto &t : terms(m, n, vars.data(), vals.data())) {
            out += " " + t.first;
            add_num(t.second);
        }
        add_num(c);
        break;
    }
    case 8:
        EXPECT_EQ(KSMgetgenconstrPWL(m, k, &x, &y, &n, xs.data(), vals.data()), 0);
        out += " " + var_name(m, x) + " " + var_name(m, y);
        for (int t = 0; t < n; t++) add_num(xs[t]), add_num(vals[t]);
        break;
    case 9:
        EXPECT_EQ(KSMgetgenconstrPoly(m, k, &x, &y, &n, vals.data()), 0);
        out += " " + var_name(m, x) + " " + var_name(m, y);
        for (int t = 0; t < n; t++) add_num(vals[t]);
        break;
    case 11:
    case 13:
    case 14:
        EXPECT_EQ((type == 11   ? KSMgetgenconstrExpA
                   : type == 13 ? KSMgetgenconstrLogA
                                : KSMgetgenconstrPow)(m, k, &x, &y, &c),
                  0);
        out += " " + var_name(m, x) + " " + var_name(m, y);
        add_num(c);
        break;
    default:
        // Remaining types land here and are probed with the Exp getter, which must succeed for
        // type 10 and return 10003 for another type. For those other types the text holds the type
        // and the settings added below, without variable names.
        EXPECT_EQ(KSMgetgenconstrExp(m, k, &x, &y), type == 10 ? 0 : 10003);
        if (type == 10) out += " " + var_name(m, x) + " " + var_name(m, y);
        break;
    }
    // The Func attributes are read for types 9 and up, the function constraints. This puts
    // settings such as "FuncPieces=5" into the compared text, so losing them in the file shows up
    // as a difference.
    if (type >= 9) {
        int pieces = 0, nonlinear = 0;
        EXPECT_EQ(KSMgetintattrelement(m, "FuncPieces", k, &pieces), 0);
        EXPECT_EQ(KSMgetintattrelement(m, "FuncNonlinear", k, &nonlinear), 0);
        out += " pieces " + std::to_string(pieces) + " nonlinear " + std::to_string(nonlinear);
        add_num(dbl_elem(m, "FuncPieceLength", k));
        add_num(dbl_elem(m, "FuncPieceError", k));
        add_num(dbl_elem(m, "FuncPieceRatio", k));
    }
    return out;
}

// The objectives of a multi-objective model as text, read from the model
// data (the ObjN attributes have no getters yet).
std::string multiobj_text(KSMmodel *m) {
    ModelData *d = m->data;
    // A single-objective model gives "", so two of them compare equal here and their objectives
    // are left to the per-variable checks.
    if (d->multiobj_flag == 0) return "";
    std::string out;
    char num[128];
    for (int i = 0; i < d->num_obj; i++) {
        // For the first objective of the multi-objective case, the line reads "[first] 2 1 0 0 4:
        // x 1": priority 2, weight 1, both tolerances 0, constant 4, then the terms. A null name
        // prints as "[]".
        snprintf(num, sizeof(num), "[%s] %d %.17g %.17g %.17g %.17g:",
                 d->objn.name != nullptr && d->objn.name[i] != nullptr ? d->objn.name[i] : "",
                 d->objn.priority[i], d->objn.weight[i], d->objn.abstol[i], d->objn.reltol[i],
                 d->objn.con[i]);
        out += num;
        // The row store hands back pointers to the row, which are read here and not freed. The row
        // is turned into names at once through terms().
        int32_t len = 0, *ind = nullptr;
        double *val = nullptr;
        EXPECT_EQ(row_store_get_row(m->env, d->objn.rows, i, &len, &ind, &val), 0);
        for (auto &t : terms(m, len, ind, val)) {
            snprintf(num, sizeof(num), " %s %.17g", t.first.c_str(), t.second);
            out += num;
        }
        out += "\n";
    }
    return out;
}

// One expression as text, variables by name.
std::string nl_expr_text(KSMmodel *m, int n, const int *op, const double *data, const int *parent) {
    std::string out;
    char num[64];
    for (int k = 0; k < n; k++) {
        // For op 1 the data is a variable index, which may change when a file is read, so the name
        // is printed instead. Parents stay positions within the expression, -1 for the root, so
        // two expressions match only if their nodes come in the same order.
        if (op[k] == 1)
            snprintf(num, sizeof(num), "(%d %s %d)", op[k], var_name(m, int(data[k])).c_str(),
                     parent[k]);
        else
            snprintf(num, sizeof(num), "(%d %.17g %d)", op[k], data[k], parent[k]);
        out += num;
    }
    return out;
}

// The nonlinear objective and constraints as text.
std::string nl_text(KSMmodel *m) {
    std::string out;
    int n = 0;
    EXPECT_EQ(KSMgetnlobj(m, &n, nullptr, nullptr, nullptr), 0);
    // The extra element keeps data() non-null if the model has no nonlinear objective and n is 0;
    // the second call is then still a request to fill arrays, not one for the size.
    std::vector<int> op(size_t(n) + 1), parent(size_t(n) + 1);
    std::vector<double> data(size_t(n) + 1);
    EXPECT_EQ(KSMgetnlobj(m, &n, op.data(), data.data(), parent.data()), 0);
    out += "obj " + nl_expr_text(m, n, op.data(), data.data(), parent.data()) + "\n";
    // Constraints are added in index order with their names in the text, so here both order and
    // names must survive the file. That includes the name reported for the constraint the table
    // adds without one.
    for (int i = 0; i < int_attr(m, "NumNLConstrs"); i++) {
        EXPECT_EQ(KSMgetnlconstr(m, i, &n, nullptr, nullptr, nullptr), 0);
        op.resize(size_t(n));
        parent.resize(size_t(n));
        data.resize(size_t(n));
        EXPECT_EQ(KSMgetnlconstr(m, i, &n, op.data(), data.data(), parent.data()), 0);
        char num[64];
        snprintf(num, sizeof(num), " %c %.17g ", char_elem(m, "NLCSense", i), dbl_elem(m, "NLCRHS", i));
        out += str_elem(m, "NLCName", i) + num +
               nl_expr_text(m, n, op.data(), data.data(), parent.data()) + "\n";
    }
    return out;
}

// Every scenario's name and changes, elements by name.
std::string scenario_text(KSMmodel *m) {
    std::string out;
    int count = int_attr(m, "NumScenarios");
    // The ScenN attributes refer to the scenario selected by this environment parameter, so the
    // loop has to change it. The old value is put back at the end; the checks in between are
    // non-fatal, so that line is reached even after a failed query.
    int saved = m->env->pv.ScenarioNumber;
    char num[64];
    for (int s = 0; s < count; s++) {
        m->env->pv.ScenarioNumber = s;
        char *name = nullptr;
        EXPECT_EQ(KSMgetstrattr(m, "ScenNName", &name), 0);
        out += std::string("[") + (name != nullptr ? name : "") + "]";
        for (const char *attr : {"ScenNLB", "ScenNUB", "ScenNObj"}) {
            std::map<std::string, double> changed;
            for (int j = 0; j < int_attr(m, "NumVars"); j++) {
                double v = dbl_elem(m, attr, j);
                // 1e101 is treated as "not changed by this scenario" and left out. It lies above
                // INF, so a bound changed to infinity is still listed. The "high" scenario gives
                // "[high] ScenNLB y=-1 ScenNUB x=20 ScenNObj y=0.5 ScenNRHS".
                if (v != 1e101) changed[var_name(m, j)] = v;
            }
            out += std::string(" ") + attr;
            for (auto &c : changed) {
                snprintf(num, sizeof(num), " %s=%.17g", c.first.c_str(), c.second);
                out += num;
            }
        }
        // Right-hand sides run over constraints instead of variables, hence a loop of their own.
        // In the "low" scenario the first constraint yields demand=1, and "balance" is skipped
        // because it was not changed.
        std::map<std::string, double> rhs;
        for (int i = 0; i < int_attr(m, "NumConstrs"); i++) {
            double v = dbl_elem(m, "ScenNRHS", i);
            if (v != 1e101) rhs[str_elem(m, "ConstrName", i)] = v;
        }
        out += " ScenNRHS";
        for (auto &c : rhs) {
            snprintf(num, sizeof(num), " %s=%.17g", c.first.c_str(), c.second);
            out += num;
        }
        out += "\n";
    }
    m->env->pv.ScenarioNumber = saved;
    return out;
}

// Equal models, matched by names.
void expect_same_model(KSMmodel *a, KSMmodel *b) {
    // Counts are compared first, because the loops below take their limits from `a` and use them
    // for `b` too.
    for (const char *name : {"NumVars", "NumConstrs", "NumSOS", "NumQConstrs", "NumGenConstrs",
                             "ModelSense", "NumQNZs", "NumIntVars", "NumBinVars"})
        EXPECT_EQ(int_attr(a, name), int_attr(b, name)) << name;
    double ca = 0, cb = 0;
    EXPECT_EQ(KSMgetdblattr(a, "ObjCon", &ca), 0);
    EXPECT_EQ(KSMgetdblattr(b, "ObjCon", &cb), 0);
    // EXPECT_DOUBLE_EQ accepts a difference of up to 4 units in the last place. The maps and texts
    // compared further down are stricter and must agree exactly.
    EXPECT_DOUBLE_EQ(ca, cb);
    // Stops before the element checks when the counts differ. HasFailure() covers the whole test
    // so far, so a failure recorded earlier, for example while writing the file, also ends the
    // comparison here.
    if (::testing::Test::HasFailure()) return;

    int n = int_attr(a, "NumVars"), m = int_attr(a, "NumConstrs");
    for (int j = 0; j < n; j++) {
        std::string name = var_name(a, j);
        // `j` indexes `a` and `k` indexes `b`; they differ when the file declares the variables in
        // another order. Starting at -1 means an index the lookup never set is caught by ASSERT_GE
        // before it is used.
        int k = -1;
        ASSERT_EQ(KSMgetvarbyname(b, name.c_str(), &k), 0) << name;
        ASSERT_GE(k, 0) << name;
        EXPECT_DOUBLE_EQ(dbl_elem(a, "Obj", j), dbl_elem(b, "Obj", k)) << name;
        EXPECT_DOUBLE_EQ(dbl_elem(a, "LB", j), dbl_elem(b, "LB", k)) << name;
        EXPECT_DOUBLE_EQ(dbl_elem(a, "UB", j), dbl_elem(b, "UB", k)) << name;
        EXPECT_EQ(char_elem(a, "VType", j), char_elem(b, "VType", k)) << name;
        int npa = 0, npb = 0;
        // The getter is not told the size, so a piecewise-linear objective in the table may have
        // at most 8 points. The longest now has 4.
        double xa[8], ya[8], xb[8], yb[8];
        EXPECT_EQ(KSMgetpwlobj(a, j, &npa, xa, ya), 0);
        EXPECT_EQ(KSMgetpwlobj(b, k, &npb, xb, yb), 0);
        EXPECT_EQ(npa, npb) << name;
        for (int t = 0; t < npa && t < npb; t++) {
            EXPECT_DOUBLE_EQ(xa[t], xb[t]);
            EXPECT_DOUBLE_EQ(ya[t], yb[t]);
        }
    }
    for (int i = 0; i < m; i++) {
        std::string name = str_elem(a, "ConstrName", i);
        int k = -1;
        ASSERT_EQ(KSMgetconstrbyname(b, name.c_str(), &k), 0) << name;
        ASSERT_GE(k, 0) << name;
        EXPECT_DOUBLE_EQ(dbl_elem(a, "RHS", i), dbl_elem(b, "RHS", k)) << name;
        EXPECT_EQ(char_elem(a, "Sense", i), char_elem(b, "Sense", k)) << name;
        int la = 0, lb = 0;
        EXPECT_EQ(KSMgetintattrelement(a, "Lazy", i, &la), 0);
        EXPECT_EQ(KSMgetintattrelement(b, "Lazy", k, &lb), 0);
        EXPECT_EQ(la, lb) << name;
        // Coefficients must match exactly, so the 1.0 / 3.0 in the linear case has to be written
        // with enough digits to restore the same double.
        EXPECT_EQ(row_terms(a, i), row_terms(b, k)) << name;
    }

    int nq = int_attr(a, "NumQNZs");
    if (nq > 0) {
        // NumQNZs was found equal above, so buffers sized from `a` also serve `b`.
        std::vector<int> r(size_t(nq) * 2), c(size_t(nq) * 2);
        std::vector<double> v(size_t(nq) * 2);
        int na = 0, nb = 0;
        EXPECT_EQ(KSMgetq(a, &na, r.data(), c.data(), v.data()), 0);
        // The entries of `a` are turned into names here, before the next call overwrites the
        // shared buffers with those of `b`.
        Pairs pa = pairs(a, na, r.data(), c.data(), v.data());
        EXPECT_EQ(KSMgetq(b, &nb, r.data(), c.data(), v.data()), 0);
        EXPECT_EQ(pa, pairs(b, nb, r.data(), c.data(), v.data()));
    }

    for (int i = 0; i < int_attr(a, "NumQConstrs"); i++) {
        std::string name = str_elem(a, "QCName", i);
        int k = -1;
        ASSERT_EQ(KSMgetqconstrbyname(b, name.c_str(), &k), 0) << name;
        EXPECT_EQ(char_elem(a, "QCSense", i), char_elem(b, "QCSense", k)) << name;
        EXPECT_DOUBLE_EQ(dbl_elem(a, "QCRHS", i), dbl_elem(b, "QCRHS", k)) << name;
        // Pairing each model with its own constraint index lets one loop run the same size query
        // and fill for both sides.
        KSMmodel *side[2] = {a, b};
        int index[2] = {i, k};
        Terms lin[2];
        Pairs quad[2];
        for (int s = 0; s < 2; s++) {
            int nl = 0, nqq = 0;
            ASSERT_EQ(KSMgetqconstr(side[s], index[s], &nl, nullptr, nullptr, &nqq, nullptr,
                                    nullptr, nullptr),
                      0);
            // One element more than needed, so the pointers are not null when a part is empty, as
            // for "qonly", which has no linear terms.
            std::vector<int> li(size_t(nl) + 1), qr(size_t(nqq) + 1), qc(size_t(nqq) + 1);
            std::vector<double> lv(size_t(nl) + 1), qv(size_t(nqq) + 1);
            ASSERT_EQ(KSMgetqconstr(side[s], index[s], &nl, li.data(), lv.data(), &nqq, qr.data(),
                                    qc.data(), qv.data()),
                      0);
            lin[s] = terms(side[s], nl, li.data(), lv.data());
            quad[s] = pairs(side[s], nqq, qr.data(), qc.data(), qv.data());
        }
        EXPECT_EQ(lin[0], lin[1]) << name;
        EXPECT_EQ(quad[0], quad[1]) << name;
    }

    int nsos = int_attr(a, "NumSOS");
    if (nsos > 0) {
        std::string text[2];
        KSMmodel *side[2] = {a, b};
        for (int s = 0; s < 2; s++) {
            int members = 0;
            ASSERT_EQ(KSMgetsos(side[s], &members, nullptr, nullptr, nullptr, nullptr, 0, nsos),
                      0);
            std::vector<int> types(static_cast<size_t>(nsos)), beg(static_cast<size_t>(nsos) + 1),
                ind(static_cast<size_t>(members) + 1);
            std::vector<double> wt(size_t(members) + 1);
            ASSERT_EQ(KSMgetsos(side[s], &members, types.data(), beg.data(), ind.data(), wt.data(),
                                0, nsos),
                      0);
            // The closing entry is set here so that set k always ends where set k + 1 begins. In
            // the sos case `beg` becomes {0, 2, 5}: the first set has members 0 and 1, the second
            // has members 2 to 4.
            beg[size_t(nsos)] = members;
            for (int k = 0; k < nsos; k++) {
                // Sets are compared by position, with members in stored order: "S1 a:1.000000
                // b:2.000000" for the first set of the case. std::to_string prints six decimals,
                // so smaller differences in weight do not show.
                text[s] += "S" + std::to_string(types[size_t(k)]);
                for (int t = beg[size_t(k)]; t < beg[size_t(k) + 1]; t++)
                    text[s] += " " + var_name(side[s], ind[size_t(t)]) + ":" +
                               std::to_string(wt[size_t(t)]);
                text[s] += "\n";
            }
        }
        EXPECT_EQ(text[0], text[1]);
    }

    // General constraints: indicators move into "Subject To", so the order
    // may change; they are matched by name.
    int ng = int_attr(a, "NumGenConstrs");
    for (int k = 0; k < ng; k++) {
        std::string name = str_elem(a, "GenConstrName", k);
        int found = -1;
        // `ng` bounds the search in `b` as well, since NumGenConstrs was compared at the top. The
        // loop ends at the first match, so general constraints of one model need distinct names.
        for (int t = 0; t < ng && found < 0; t++)
            if (str_elem(b, "GenConstrName", t) == name) found = t;
        ASSERT_GE(found, 0) << name;
        EXPECT_EQ(genconstr_text(a, k), genconstr_text(b, found)) << name;
    }

    // The texts compared from here on list their items by index, so the order of objectives,
    // nonlinear constraints and scenarios must survive the file.
    EXPECT_EQ(multiobj_text(a), multiobj_text(b));
    EXPECT_EQ(int_attr(a, "NumPWLObjVars"), int_attr(b, "NumPWLObjVars"));
    EXPECT_EQ(nl_text(a), nl_text(b));
    EXPECT_EQ(scenario_text(a), scenario_text(b));
}

struct RoundTripCase {
    const char *label;
    const char *file;  // the name written, which selects .lp or .rlp
    // Receives an empty model and fills it. It may leave changes pending, since the test updates
    // the model afterwards.
    std::function<void(KSMmodel *)> build;
};

// `obj`, `lb` and `ub` must be at least as long as `names`, and so must `vtype` unless it is null,
// which makes the variables continuous. The position in the lists becomes the index used by the
// later calls of a case. The final update makes the variables exist before rows or attributes
// refer to them.
void add_vars(KSMmodel *m, std::vector<const char *> names, std::vector<double> obj,
              std::vector<double> lb, std::vector<double> ub, const char *vtype) {
    for (size_t j = 0; j < names.size(); j++)
        ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, obj[j], lb[j], ub[j],
                            vtype != nullptr ? vtype[j] : 'C', names[j]),
                  0)
            << KSMgetmerrormsg(m);
    ASSERT_EQ(KSMupdatemodel(m), 0);
}

// Does not update the model, so a case that sets attributes of its new rows must call
// KSMupdatemodel first. Empty lists are allowed and give a row without terms.
void add_row(KSMmodel *m, std::vector<int> ind, std::vector<double> val, char sense, double rhs,
             const char *name) {
    ASSERT_EQ(KSMaddconstr(m, int(ind.size()), ind.data(), val.data(), sense, rhs, name), 0)
        << KSMgetmerrormsg(m);
}

const std::vector<RoundTripCase> &cases() {
    // A function-local static is built on the first call, so the table does not depend on the
    // order in which globals are initialised.
    static const std::vector<RoundTripCase> table = {
        {"linear_max_with_constant", "m.lp",
         [](KSMmodel *m) {
             // "idle" has a zero objective coefficient and occurs in no row, so the file must
             // mention it somewhere else or NumVars and the lookup by name fail.
             add_vars(m, {"x", "y", "z", "idle"}, {3, 2, -1.25, 0}, {0, -INF, 1, 0},
                      {INF, 10, 2, INF}, nullptr);
             add_row(m, {0, 1, 2}, {1, 1, 1}, '<', 10, "c1");
             add_row(m, {0, 1}, {1, -1}, '>', -2, "c2");
             add_row(m, {0, 2}, {2, 1.0 / 3.0}, '=', 6, "c3");
             KSMsetintattr(m, "ModelSense", -1);
             KSMsetdblattr(m, "ObjCon", 4.5);
         }},
        {"range_and_empty_rows", "m.lp",
         [](KSMmodel *m) {
             add_vars(m, {"x", "y"}, {1, 1}, {0, 0}, {INF, INF}, nullptr);
             int ind[2] = {0, 1};
             double val[2] = {1, 2};
             ASSERT_EQ(KSMaddrangeconstr(m, 2, ind, val, 1, 5, "range"), 0)
                 << KSMgetmerrormsg(m);
             add_row(m, {}, {}, '<', 0, "empty");
         }},
        {"bounds", "m.lp",
         [](KSMmodel *m) {
             // The variables combine infinite, zero, equal and negative bounds. "neg_upper" runs
             // from -INF to -2: with the LP format's default lower bound of 0 it would have an
             // empty range, so its infinite lower bound has to be written out.
             add_vars(m, {"free", "fixed", "upper", "lower", "boxed", "neg_upper"},
                      {1, 1, 1, 1, 1, 1}, {-INF, 3.5, 0, -7, -1, -INF}, {INF, 3.5, 8, INF, 1e6, -2},
                      nullptr);
         }},
        {"lazy_rows_and_user_cuts", "m.lp",
         [](KSMmodel *m) {
             add_vars(m, {"x", "y"}, {1, 1}, {0, 0}, {INF, INF}, nullptr);
             for (int i = 0; i < 5; i++) {
                 char name[16];
                 snprintf(name, sizeof(name), "r%d", i);
                 add_row(m, {0, 1}, {1.0 + i, 1}, '<', 10 + i, name);
             }
             // The rows must exist before the array call below can address them as elements 0 to
             // 4.
             ASSERT_EQ(KSMupdatemodel(m), 0);
             // r0 keeps 0 and the others get four different values. Since Lazy is compared as a
             // number, the file must tell the levels 1, 2 and 3 apart, not just mark a row as
             // lazy.
             int lazy[5] = {0, 1, 2, 3, -1};
             ASSERT_EQ(KSMsetintattrarray(m, "Lazy", 0, 5, lazy), 0);
         }},
        {"types", "m.lp",
         [](KSMmodel *m) {
             add_vars(m, {"b", "i", "s", "n", "c"}, {1, 1, 1, 1, 1}, {0, -5, 1, 2, 0},
                      {1, 5, 10, 20, 4}, "BISNC");
         }},
        {"sos", "m.lp",
         [](KSMmodel *m) {
             add_vars(m, {"a", "b", "c", "d"}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, nullptr);
             // The second set starts at entry 2, so the sets are {a, b} and {b, c, d}; b belongs
             // to both, with weight 2 in the first and 1 in the second.
             int types[2] = {1, 2}, beg[2] = {0, 2}, ind[5] = {0, 1, 1, 2, 3};
             double wt[5] = {1, 2, 1, 2, 3};
             ASSERT_EQ(KSMaddsos(m, 2, 5, types, beg, ind, wt), 0);
         }},
        {"quadratic_objective_and_constraint", "m.lp",
         [](KSMmodel *m) {
             add_vars(m, {"x", "y", "z"}, {1, 0, 0}, {-INF, -INF, 0}, {INF, INF, INF}, nullptr);
             add_row(m, {0, 1}, {1, 1}, '>', 1, "lin");
             // The triplets read 0.5 x*x - 3 x*y + 2 y*y, which mixes squares with a cross
             // product.
             int qr[3] = {0, 0, 1}, qc[3] = {0, 1, 1};
             double qv[3] = {0.5, -3, 2};
             ASSERT_EQ(KSMaddqpterms(m, 3, qr, qc, qv), 0);
             int li[1] = {2};
             double lv[1] = {-1};
             // With the linear part this is -z + x*x + 0.25 x*z against 3, so z occurs in both
             // parts of one constraint.
             int cr[2] = {0, 1}, cc[2] = {0, 2};
             double cv[2] = {1, 0.25};
             ASSERT_EQ(KSMaddqconstr(m, 1, li, lv, 2, cr, cc, cv, '<', 3, "qc"), 0);
             // A length of 1 uses just the first entries, and `cr` serves as both row and column:
             // x*x against -1, with no linear terms.
             ASSERT_EQ(KSMaddqconstr(m, 0, nullptr, nullptr, 1, cr, cr, cv, '>', -1, "qonly"),
                       0);
         }},
        {"general_constraints", "m.lp",
         [](KSMmodel *m) {
             add_vars(m, {"x", "y", "r", "b", "c"}, {1, 1, 0, 0, 0}, {-5, -5, 0, 0, 0},
                      {5, 5, INF, 1, 1}, "CCCBB");
             int xy[2] = {0, 1}, bc[2] = {3, 4};
             double coef[2] = {1, -2};
             ASSERT_EQ(KSMaddgenconstrMax(m, "gmax", 2, 2, xy, 2), 0);
             ASSERT_EQ(KSMaddgenconstrMin(m, "gmin", 2, 2, xy, 1e30), 0);
             ASSERT_EQ(KSMaddgenconstrAbs(m, "gabs", 2, 0), 0);
             // `bc + 1` with length 1 passes c alone, so b is the result and c its one operand;
             // the Or below does the reverse.
             ASSERT_EQ(KSMaddgenconstrAnd(m, "gand", 3, 1, bc + 1), 0);
             ASSERT_EQ(KSMaddgenconstrOr(m, "gor", 4, 1, bc), 0);
             ASSERT_EQ(KSMaddgenconstrNorm(m, "gnorm", 2, 2, xy, 2), 0);
             ASSERT_EQ(KSMaddgenconstrNorm(m, "ginf", 2, 2, xy, 1e100), 0);
             // Ties x - 2 y against 3 to b having the value 1. As this may come back at another
             // place among the general constraints, it needs its name to be found again.
             ASSERT_EQ(KSMaddgenconstrIndicator(m, "ind", 3, 1, 2, xy, coef, '<', 3), 0);
             double px[3] = {-1, 0, 2}, py[3] = {1, 0, 4};
             ASSERT_EQ(KSMaddgenconstrPWL(m, "gpwl", 0, 2, 3, px, py), 0);
         }},
        {"function_constraints", "m.lp",
         [](KSMmodel *m) {
             add_vars(m, {"x", "y"}, {1, 1}, {0, -INF}, {4, INF}, nullptr);
             // The zero in the middle must be kept: genconstr_text prints the count of
             // coefficients it gets, so a dropped term would shorten the text.
             double poly[4] = {2, 0, -3, 1.5};
             ASSERT_EQ(KSMaddgenconstrPoly(m, "poly", 0, 1, 4, poly, nullptr), 0);
             // The five settings that genconstr_text reads are spread over five constraints, one
             // in each options string: pieces here, then length, error, ratio and nonlinear. A
             // null string leaves the defaults.
             ASSERT_EQ(KSMaddgenconstrExp(m, "exp", 0, 1, "FuncPieces=5"), 0);
             ASSERT_EQ(KSMaddgenconstrExpA(m, "expa", 0, 1, 2.5, nullptr), 0);
             ASSERT_EQ(KSMaddgenconstrLog(m, "log", 0, 1, "FuncPieceLength=0.5"), 0);
             ASSERT_EQ(KSMaddgenconstrLogA(m, "loga", 0, 1, 10, nullptr), 0);
             ASSERT_EQ(KSMaddgenconstrPow(m, "pow", 0, 1, 3, "FuncPieceError=0.01"), 0);
             ASSERT_EQ(KSMaddgenconstrSin(m, "sin", 0, 1, "FuncPieceRatio=0.5"), 0);
             ASSERT_EQ(KSMaddgenconstrCos(m, "cos", 0, 1, nullptr), 0);
             ASSERT_EQ(KSMaddgenconstrTan(m, "tan", 0, 1, nullptr), 0);
             ASSERT_EQ(KSMaddgenconstrLogistic(m, "logistic", 0, 1, "FuncNonlinear=1"), 0);
         }},
        {"multiple_objectives", "m.lp",
         [](KSMmodel *m) {
             // w takes part in neither objective nor in the row, so it checks that an unused
             // variable survives in a multi-objective file too.
             add_vars(m, {"x", "y", "z", "w"}, {0, 0, 0, 0}, {0, 0, 0, 0}, {INF, INF, INF, INF},
                      nullptr);
             add_row(m, {0, 1}, {1, 1}, '<', 1, "c0");
             int i0[1] = {0}, i1[2] = {1, 2};
             double v0[1] = {1}, v1[2] = {-2, 3};
             ASSERT_EQ(KSMsetobjectiven(m, 0, 2, 1, 0, 0, "first", 4, 1, i0, v0), 0);
             ASSERT_EQ(KSMsetobjectiven(m, 1, 1, -0.5, 0.1, 0.01, "second", -1, 2, i1, v1), 0);
         }},
        {"piecewise_linear_objective", "m.lp",
         [](KSMmodel *m) {
             add_vars(m, {"x", "y", "z"}, {1, 0, 2}, {0, -2, 0}, {4, 2, INF}, nullptr);
             add_row(m, {0, 1, 2}, {1, 1, 1}, '<', 5, "c0");
             double x0[3] = {0, 1, 4}, y0[3] = {0, 0.5, 6};
             // The repeated 0 makes a jump, from 1 to 2 at that point. Both points must be kept,
             // and in this order, because the comparison goes point by point.
             double x1[4] = {-2, 0, 0, 2}, y1[4] = {3, 1, 2, -1.25};
             ASSERT_EQ(KSMsetpwlobj(m, 0, 3, x0, y0), 0) << KSMgetmerrormsg(m);
             ASSERT_EQ(KSMsetpwlobj(m, 1, 4, x1, y1), 0) << KSMgetmerrormsg(m);
         }},
        {"piecewise_linear_maximize", "m.lp",
         [](KSMmodel *m) {
             add_vars(m, {"u", "v"}, {0, 1}, {0, 0}, {3, 1}, nullptr);
             add_row(m, {0, 1}, {1, 1}, '<', 2, "c0");
             // The slopes are 2 up to x = 1 and (3 - 2) / (3 - 1) = 0.5 after it, so the function
             // is concave, which suits the maximisation set below.
             double x[3] = {0, 1, 3}, y[3] = {0, 2, 3};
             ASSERT_EQ(KSMsetpwlobj(m, 0, 3, x, y), 0) << KSMgetmerrormsg(m);
             KSMsetintattr(m, "ModelSense", -1);
         }},
        {"scenarios", "m.lp",
         [](KSMmodel *m) {
             add_vars(m, {"x", "y"}, {1, 2}, {0, 0}, {10, 10}, nullptr);
             add_row(m, {0, 1}, {1, 1}, '>', 3, "demand");
             add_row(m, {0, 1}, {1, -1}, '<', 4, "balance");
             ASSERT_EQ(KSMupdatemodel(m), 0);
             // The update before this call makes the rows exist and the one after it makes the
             // scenarios exist. The ScenN attributes are set only after both.
             ASSERT_EQ(KSMsetintattr(m, "NumScenarios", 3), 0);
             ASSERT_EQ(KSMupdatemodel(m), 0);
             // Selects the scenario that the following ScenN calls write to. Moving a call across
             // one of these assignments would change a different scenario.
             m->env->pv.ScenarioNumber = 0;
             ASSERT_EQ(KSMsetstrattr(m, "ScenNName", "low"), 0);
             ASSERT_EQ(KSMsetdblattrelement(m, "ScenNRHS", 0, 1), 0) << KSMgetmerrormsg(m);
             m->env->pv.ScenarioNumber = 1;
             ASSERT_EQ(KSMsetstrattr(m, "ScenNName", "high"), 0);
             ASSERT_EQ(KSMsetdblattrelement(m, "ScenNObj", 1, 0.5), 0);
             ASSERT_EQ(KSMsetdblattrelement(m, "ScenNUB", 0, 20), 0);
             ASSERT_EQ(KSMsetdblattrelement(m, "ScenNLB", 1, -1), 0);
             m->env->pv.ScenarioNumber = 2;
             ASSERT_EQ(KSMsetstrattr(m, "ScenNName", "open"), 0);
             ASSERT_EQ(KSMsetdblattrelement(m, "ScenNUB", 1, 1e30), 0);
             m->env->pv.ScenarioNumber = 0;
         }},
        {"nonlinear_objective_and_constraints", "m.lp",
         [](KSMmodel *m) {
             add_vars(m, {"x", "y", "z"}, {1, 0, 0}, {-1, 0, 0}, {1, 5, 5}, nullptr);
             add_row(m, {0, 1}, {1, 1}, '<', 4, "lin");
             // sin(x) * y + 2.5
             int op[5] = {2, 4, 9, 1, 0}, parent[5] = {-1, 0, 1, 2, 0};
             double data[5] = {-1, -1, -1, 0, 2.5};
             ASSERT_EQ(KSMsetnlobj(m, 5, op, data, parent), 0) << KSMgetmerrormsg(m);
             // exp(z) - y / 3 <= 7
             int cop[6] = {3, 13, 1, 5, 1, 0}, cpar[6] = {-1, 0, 1, 0, 3, 3};
             // Data is a variable index for op 1, the value for op 0 and -1 for the operators
             // here. As text the tree is (3 -1 -1)(13 -1 0)(1 z 1)(5 -1 0)(1 y 3)(0 3 3): nodes 1
             // and 3 hang from the root, y and the constant 3 from node 3.
             double cdat[6] = {-1, -1, 2, -1, 1, 3};
             ASSERT_EQ(KSMaddnlconstr(m, 6, cop, cdat, cpar, '<', 7, "expo"), 0)
                 << KSMgetmerrormsg(m);
             // sqrt(x^2) = 0.25, unnamed
             int sop[4] = {8, 12, 1, 0}, spar[4] = {-1, 0, 1, 1};
             double sdat[4] = {-1, -1, 0, 2};
             ASSERT_EQ(KSMaddnlconstr(m, 4, sop, sdat, spar, '=', 0.25, nullptr), 0);
             int gop[2] = {18, 1}, gpar[2] = {-1, 0};
             double gdat[2] = {-1, 1};
             ASSERT_EQ(KSMaddnlconstr(m, 2, gop, gdat, gpar, '>', -0.5, "tanh_y"), 0);
         }},
        {"generic_names", "m.rlp",
         [](KSMmodel *m) {
             // Null names leave the naming to the library, and the .rlp file name selects the
             // comparison by counts in the first round.
             add_vars(m, {nullptr, nullptr}, {1, 2}, {0, -1}, {INF, 1}, "CI");
             add_row(m, {0, 1}, {1, 1}, '<', 2, nullptr);
         }},
    };
    return table;
}

// Owns the temporary folder, the environment and the models of one test; the test body frees
// nothing itself.
class LpRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {
protected:
    void SetUp() override {
        // Must be a writable array, because mkdtemp replaces the X characters in place. The folder
        // is new for each test, so tests running side by side do not share files.
        char templ[] = "/tmp/lp_roundtrip_test_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }

    void TearDown() override {
        // Models go first, because they were created in the environment freed next.
        for (KSMmodel *m : models) KSMfreemodel(m);
        KSMfreeenv(env);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Writes `m` under `file` in a new subfolder and reads it back.
    KSMmodel *write_and_read(KSMmodel *m, const char *file, const char *step) {
        // A folder per step keeps both files under the same name without one overwriting the
        // other. `step` must be new within a test, or mkdir fails.
        std::string folder = dir + "/" + step;
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
        std::string name = folder + "/" + file;
        int opened = 0;
        EXPECT_EQ(lp_write_model(m, name.c_str(), &opened), 0) << KSMgetmerrormsg(m);
        KSMmodel *back = nullptr;
        int rc = lp_read_model(env, name.c_str(), &back);
        // The streamed part is evaluated only when the check fails, so the file is read back as
        // text just for the message.
        EXPECT_EQ(rc, 0) << KSMgeterrormsg(env) << "\n" << slurp(name);
        // The fixture takes ownership, so callers must not free the result. On a failed read they
        // may get null and have to check for it.
        if (back != nullptr) models.push_back(back);
        return back;
    }

    static std::string slurp(const std::string &name) {
        std::string text;
        FILE *f = fopen(name.c_str(), "r");
        // A file that cannot be opened gives an empty text, which is enough for a failure message
        // and does not hide the first error.
        if (f == nullptr) return text;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
        fclose(f);
        return text;
    }

    std::string dir;
    KSMenv *env = nullptr;
    std::vector<KSMmodel *> models;
};

TEST_P(LpRoundTripTest, WriteReadWriteRead) {
    const RoundTripCase &c = GetParam();
    KSMmodel *original = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &original, "roundtrip", 0, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
              0);
    // Registered before the model is filled, so TearDown frees it even if a later ASSERT leaves
    // the test early.
    models.push_back(original);
    c.build(original);
    // An ASSERT inside `build` or its helpers returns from that function alone, so the test has to
    // look for the failure itself before it writes a half-built model.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(KSMupdatemodel(original), 0) << KSMgetmerrormsg(original);

    KSMmodel *first = write_and_read(original, c.file, "first");
    ASSERT_NE(first, nullptr);
    // An .rlp file replaces the names by generic ones, so the original cannot be matched by name
    // and only three counts are compared.
    if (strstr(c.file, ".rlp") == nullptr) {
        expect_same_model(original, first);
    } else {
        // Default names: the same structure, matched by position.
        EXPECT_EQ(int_attr(original, "NumVars"), int_attr(first, "NumVars"));
        EXPECT_EQ(int_attr(original, "NumConstrs"), int_attr(first, "NumConstrs"));
        EXPECT_EQ(int_attr(original, "NumIntVars"), int_attr(first, "NumIntVars"));
    }
    // The second round starts from the model that was read. For .rlp both sides now carry names
    // that came from a file, so the full comparison by name applies to that case too.
    KSMmodel *second = write_and_read(first, c.file, "second");
    ASSERT_NE(second, nullptr);
    expect_same_model(first, second);
}

INSTANTIATE_TEST_SUITE_P(Models, LpRoundTripTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<RoundTripCase> &info) {
                             // gtest requires these names to be unique and made of letters, digits
                             // and underscores, so the labels in the table must follow that rule.
                             return std::string(info.param.label);
                         });

}  // namespace

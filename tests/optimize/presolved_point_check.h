// Solving a small model with another solver (CBC or CLP), reading its
// solution and checking a point against a model through the attribute
// interface, for the whole-model presolve tests that compare the presolved
// model with the original.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/postsolve/postsolve_primal.h"

namespace presolved_check {

// A row of a small model: (column, value) terms, its sense and right-hand
// side.
struct Row {
    std::vector<std::pair<int, double>> terms;
    char sense;
    double rhs;
};

// Adds the rows to the model in order: 0, or the first failing call's code.
inline int add_rows(KSMmodel *model, const std::vector<Row> &rows) {
    for (const Row &row : rows) {
        std::vector<int> ind;
        std::vector<double> val;
        for (auto [j, v] : row.terms) {
            ind.push_back(j);
            val.push_back(v);
        }
        const int rc = KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), row.sense,
                                    row.rhs, nullptr);
        if (rc != 0) return rc;
    }
    return 0;
}

// Switches off the reductions of the main presolve that take a small model
// apart before the one a test shows, except the one whose parameter is
// `keep` (null: all of them): the clique passes, two-row reductions,
// coefficient tightening, binary probing, transitive reduction, the
// dual-redundant rows with the repair-cost fixing, and the merging and
// lifting of variable bound rows.  0, or the first failing call's code.
inline int isolate_reduction(KSMenv *env, const char *keep) {
    static const char *const others[] = {"KEST_PAR_PRECLIQUE", "KEST_PAR_PRETWOROWS",
                                         "KEST_PAR_PRECOEFFICIENT", "KEST_PAR_PREPROBE0",
                                         "KEST_PAR_PRETRANSRED",
                                         "KEST_PAR_PREDUALREDUNDANT",
                                         "KEST_PAR_PREMERGEVUBS", "KEST_PAR_PREVUBLIFT",
                                         "KEST_PAR_SOLREDUCTION"};
    for (const char *name : others) {
        if (keep != nullptr && std::string(keep) == name) continue;
        const int rc = KSMsetintparam(env, name, 0);
        if (rc != 0) return rc;
    }
    return 0;
}

// The smallest objective over the integer points of the box [lb, ub]
// (finite bounds) that satisfy every row; NaN when there is none.
inline double enumerate_optimum(const std::vector<double> &obj, const std::vector<double> &lb,
                                const std::vector<double> &ub, const std::vector<Row> &rows) {
    const size_t n = obj.size();
    std::vector<double> x(lb);
    double best = NAN;
    while (true) {
        bool ok = true;
        for (const Row &r : rows) {
            double a = 0.0;
            for (auto [j, v] : r.terms) a += v * x[size_t(j)];
            if ((r.sense == '<' && a > r.rhs + 1e-9) || (r.sense == '>' && a < r.rhs - 1e-9) ||
                (r.sense == '=' && std::fabs(a - r.rhs) > 1e-9))
                ok = false;
        }
        if (ok) {
            double f = 0.0;
            for (size_t j = 0; j < n; j++) f += obj[j] * x[j];
            if (std::isnan(best) || f < best) best = f;
        }
        size_t k = 0;
        while (k < n && x[k] >= ub[k]) {
            x[k] = lb[k];
            k++;
        }
        if (k == n) break;
        x[k] += 1.0;
    }
    return best;
}

// A new small model of the environment: the columns' costs, bounds and
// types, then the rows, and the update.  Null when the model cannot be
// made (the failing call is reported).
inline KSMmodel *new_small_model(KSMenv *env, const char *name, const std::vector<double> &obj,
                                 const std::vector<double> &lb, const std::vector<double> &ub,
                                 const std::string &vtype, const std::vector<Row> &rows) {
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, name, int(obj.size()), obj.data(), lb.data(), ub.data(),
                          vtype.c_str(), nullptr),
              0);
    if (model == nullptr) return nullptr;
    EXPECT_EQ(add_rows(model, rows), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

inline bool within(double a, double b) {
    return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b));
}

// The column values of a solution file of CBC or CLP written with all rows
// and columns ("index name value price" lines after the status line, rows
// first, then the n columns); empty when it cannot be read.
inline std::vector<double> read_solution(const std::string &file, int n) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line) || line.find("ptimal") == std::string::npos) return {};
    std::vector<double> values;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first, name;
        double value = 0.0;
        if (!(fields >> first)) continue;
        if (first == "**") fields >> first;
        if (!(fields >> name >> value)) return {};
        values.push_back(value);
    }
    if (values.size() < size_t(n)) return {};
    return std::vector<double>(values.end() - n, values.end());
}

struct PointCheck {
    double violation = 0.0;
    double objective = 0.0;
};

// The largest violation of bounds, integrality and rows of x, and the
// objective with its quadratic part.
inline PointCheck check_point(KSMmodel *model, const std::vector<double> &x) {
    PointCheck r;
    int n = 0, m = 0, qnz = 0;
    double objcon = 0.0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumQNZs", &qnz), 0);
    EXPECT_EQ(KSMgetdblattr(model, "ObjCon", &objcon), 0);
    std::vector<double> c(size_t(n) + 1), lb(size_t(n) + 1), ub(size_t(n) + 1),
        rhs(size_t(m) + 1), act(size_t(m) + 1, 0.0);
    std::vector<char> vtype(size_t(n) + 1), sense(size_t(m) + 1);
    EXPECT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, c.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
    EXPECT_EQ(KSMgetcharattrarray(model, "VType", 0, n, vtype.data()), 0);
    if (m > 0) {
        EXPECT_EQ(KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
        EXPECT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, sense.data()), 0);
    }
    r.objective = objcon;
    for (int j = 0; j < n; j++) {
        const double v = x[size_t(j)];
        r.objective += c[size_t(j)] * v;
        r.violation = std::max({r.violation, lb[size_t(j)] - v, v - ub[size_t(j)]});
        if (vtype[size_t(j)] != 'C') r.violation = std::max(r.violation, std::fabs(v - std::round(v)));
        int nz = 0, beg = 0;
        EXPECT_EQ(KSMgetvars(model, &nz, nullptr, nullptr, nullptr, j, 1), 0);
        std::vector<int> ind(size_t(nz) + 1);
        std::vector<double> val(size_t(nz) + 1);
        EXPECT_EQ(KSMgetvars(model, &nz, &beg, ind.data(), val.data(), j, 1), 0);
        for (int k = 0; k < nz; k++) act[size_t(ind[size_t(k)])] += val[size_t(k)] * v;
    }
    if (qnz > 0) {
        int got = 0;
        const size_t nq = static_cast<size_t>(qnz);
        std::vector<int> qr(nq), qc(nq);
        std::vector<double> qv(nq);
        EXPECT_EQ(KSMgetq(model, &got, qr.data(), qc.data(), qv.data()), 0);
        for (int k = 0; k < got; k++)
            r.objective += qv[size_t(k)] * x[size_t(qr[size_t(k)])] * x[size_t(qc[size_t(k)])];
    }
    for (int i = 0; i < m; i++) {
        const double a = act[size_t(i)], b = rhs[size_t(i)];
        double v = sense[size_t(i)] == '<' ? a - b : sense[size_t(i)] == '>' ? b - a : std::fabs(a - b);
        r.violation = std::max(r.violation, v / std::max(1.0, std::fabs(b)));
    }
    return r;
}

// The largest violation of the SOS sets of model by x: for a type-1 set the
// second largest magnitude, for a type-2 set the largest magnitude outside
// the best pair of neighbours.
inline double sos_violation(KSMmodel *model, const std::vector<double> &x) {
    int nsos = 0, members = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumSOS", &nsos), 0);
    if (nsos == 0) return 0.0;
    EXPECT_EQ(KSMgetsos(model, &members, nullptr, nullptr, nullptr, nullptr, 0, nsos), 0);
    std::vector<int> types(static_cast<size_t>(nsos)), beg(static_cast<size_t>(nsos) + 1),
        ind(static_cast<size_t>(members) + 1);
    std::vector<double> weight(size_t(members) + 1);
    EXPECT_EQ(KSMgetsos(model, &members, types.data(), beg.data(), ind.data(), weight.data(), 0,
                        nsos),
              0);
    beg[size_t(nsos)] = members;
    double worst = 0.0;
    for (int s = 0; s < nsos; s++) {
        std::vector<double> v;
        for (int p = beg[size_t(s)]; p < beg[size_t(s) + 1]; p++)
            v.push_back(std::fabs(x[size_t(ind[size_t(p)])]));
        const int keep = types[size_t(s)] == 1 ? 1 : 2;
        double best = INFINITY;
        for (size_t first = 0; first < v.size(); first++) {
            double outside = 0.0;
            for (size_t k = 0; k < v.size(); k++)
                if (k < first || k >= first + size_t(keep)) outside = std::max(outside, v[k]);
            best = std::min(best, outside);
        }
        if (!v.empty()) worst = std::max(worst, best);
    }
    return worst;
}

// A fixed binary column is written as FX followed by BV, which CBC
// rejects; the FX line alone keeps it an integer between the markers.
inline void drop_bv_after_fx(const std::string &path) {
    std::ifstream in(path);
    std::string line, text, fixed;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, bound, name;
        words >> kind >> bound >> name;
        if (kind == "BV" && !fixed.empty() && name == fixed) {
            fixed.clear();
            continue;
        }
        fixed = kind == "FX" ? name : std::string();
        text += line;
        text += '\n';
    }
    in.close();
    std::ofstream(path) << text;
}

// Runs the peer solver on an MPS file in dir, with the options given
// before its solve: the optimum's n column values (empty on failure) and
// the solver's log.
inline std::vector<double> peer_solve(const std::string &solver, const std::string &dir,
                                      const std::string &mps, int n, std::string *log_text,
                                      const std::vector<std::string> &options = {}) {
    drop_bv_after_fx(mps);
    const std::string sol = mps + ".sol", log = mps + ".log";
    std::vector<std::string> args{solver, mps};
    args.insert(args.end(), options.begin(), options.end());
    for (const char *arg : {"-solve", "-printingOptions", "all", "-solu"}) args.push_back(arg);
    args.push_back(sol);
    const int rc = peer_run(args, dir, log);
    *log_text = peer_slurp(log);
    if (rc != 0) return {};
    return read_solution(sol, n);
}

// An optimum of the presolved model: nothing for a model without columns;
// each column at the finite bound its cost prefers for a linear model
// without rows and SOS constraints; otherwise the peer solver's (with the
// options given), written and solved in dir.  Empty on failure, with
// log_text saying why.
inline std::vector<double> solve_presolved(KSMmodel *presolved, const std::string &solver,
                                           const std::string &dir, std::string *log_text,
                                           const std::vector<std::string> &options = {}) {
    int n = 0, m = 0, qnz = 0, nsos = 0;
    if (KSMgetintattr(presolved, "NumVars", &n) != 0 ||
        KSMgetintattr(presolved, "NumConstrs", &m) != 0 ||
        KSMgetintattr(presolved, "NumQNZs", &qnz) != 0 ||
        KSMgetintattr(presolved, "NumSOS", &nsos) != 0) {
        *log_text = "the presolved model's sizes cannot be read";
        return {};
    }
    if (n == 0) return {};
    if (m == 0 && qnz == 0 && nsos == 0) {
        std::vector<double> x(static_cast<size_t>(n));
        bool finite = true;
        for (int j = 0; j < n && finite; j++) {
            double c = 0.0, lb = 0.0, ub = 0.0;
            KSMgetdblattrelement(presolved, "Obj", j, &c);
            KSMgetdblattrelement(presolved, "LB", j, &lb);
            KSMgetdblattrelement(presolved, "UB", j, &ub);
            x[size_t(j)] = c < 0.0 ? ub : lb;
            finite = std::fabs(x[size_t(j)]) < 1e30;
        }
        if (finite) return x;
    }
    const std::string mps = dir + "/presolved.mps";
    if (m == 0) {
        // CBC's preprocessing fails on a model with SOS constraints but no
        // rows: a copy with one row over all columns that binds nothing is
        // solved instead.
        KSMmodel *copy = KSMcopymodel(presolved);
        std::vector<int> cols(static_cast<size_t>(n));
        const std::vector<double> ones(static_cast<size_t>(n), 1.0);
        for (int j = 0; j < n; j++) cols[size_t(j)] = j;
        int rc = copy != nullptr ? 0 : 10001;
        if (rc == 0) rc = KSMaddconstr(copy, n, cols.data(), ones.data(), '<', 1e9, nullptr);
        if (rc == 0) rc = KSMupdatemodel(copy);
        if (rc == 0) rc = KSMwrite(copy, mps.c_str());
        KSMfreemodel(copy);
        if (rc != 0) {
            *log_text = "the presolved model with one row cannot be written";
            return {};
        }
        return peer_solve(solver, dir, mps, n, log_text, options);
    }
    if (KSMwrite(presolved, mps.c_str()) != 0) {
        *log_text = KSMgeterrormsg(KSMgetenv(presolved));
        return {};
    }
    return peer_solve(solver, dir, mps, n, log_text, options);
}

// The presolved point x_pre must be feasible in the presolved model with
// objective `optimum`, and its image through the original model's
// reduction log feasible in the original with the same objective.  The
// image is returned for further checks.
inline std::vector<double> expect_maps_back(KSMmodel *model, KSMmodel *presolved,
                                            const std::vector<double> &x_pre, double optimum) {
    int n = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    const PointCheck pre = check_point(presolved, x_pre);
    EXPECT_LE(pre.violation, 1e-6);
    EXPECT_TRUE(within(pre.objective, optimum)) << pre.objective << " vs " << optimum;
    std::vector<double> x(size_t(n) + 1, 0.0);
    EXPECT_NE(model->presolve_link.log, nullptr);
    if (model->presolve_link.log == nullptr) return x;
    EXPECT_EQ(uncrush_primal(model->env, model->presolve_link.log, x_pre.data(), x.data(), n), 0);
    const PointCheck back = check_point(model, x);
    EXPECT_LE(back.violation, 1e-6);
    EXPECT_TRUE(within(back.objective, optimum)) << back.objective << " vs " << optimum;
    return x;
}

}  // namespace presolved_check

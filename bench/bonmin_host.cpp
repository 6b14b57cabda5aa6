// Bonmin's side of bench/nonconvex_compare.py and bench/minlp_compare.py:
// reads a quadratic model, or a model with function terms v f(s) of linear
// arguments (a MINLP file), in the plain text form of
// bench/qmodel_file.h, hands it to Bonmin through
// its TMINLP interface and runs the branch-and-bound of Bonmin (B-BB,
// nonlinear relaxations solved by Ipopt) with a time limit.  Printed, line
// by line "key: value", as bench/nonconvex_solve does:
//
//   status    optimal, infeasible, feasible (a limit with a solution),
//             nosolution, unbounded
//   objval    the best objective found ("-" without one)
//   objbound  Bonmin's best bound
//   rootbound the objective of the continuous relaxation at the root
//   nodes     the number of nodes
//   runtime   the wall time of the branch-and-bound (seconds)
//   maxviol   the largest violation of a row or a bound by the solution,
//             recomputed from the model as read
//   intviol   the largest distance of an integer column's value from an
//             integer
//
//   bonmin_host FILE [TIMELIMIT]
//
// On non-convex models Bonmin is a local method: its value is an upper
// bound of the optimum, and so is its "optimal".
//
// Bonmin 1.8 comes from Debian: apt-get -y -q install coinor-libbonmin-dev;
// CMake builds this host when pkg-config finds it
// (pkg-config --cflags --libs bonmin).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "BonBonminSetup.hpp"
#include "BonCbc.hpp"
#include "BonTMINLP.hpp"
#include "qmodel_file.h"

namespace {

// The Hessian position of one term of an expression: H is symmetric, kept
// as its lower triangle; a square v x_i^2 adds 2v at (i, i), a product
// v x_i x_j adds v at (max, min).
struct HessTerm {
    int slot;
    double value;
};

// The Hessian position of one pair of argument columns of a function term
// v f(s): v f''(s) times weight (w_a w_b, doubled off the diagonal for a
// column that occurs twice) goes to slot.
struct FuncSlot {
    int slot;
    int term;
    double weight;
};

class QuadraticMinlp : public Bonmin::TMINLP {
public:
    explicit QuadraticMinlp(const QModel *q) : q_(q) {
        rows_ = q->m;
        // Jacobian: per row the union of its linear columns and the columns
        // of its quadratic terms.
        for (int i = 0; i < q->m; i++) {
            std::map<int, int> cols;
            const Expr &e = q->rows[i];
            for (int k = 0; k < e.nlin; k++) cols.emplace(e.lind[k], 0);
            for (int k = 0; k < e.nq; k++) {
                cols.emplace(e.qi[k], 0);
                cols.emplace(e.qj[k], 0);
            }
            for (int a = 0; e.nf > 0 && a < e.fbeg[e.nf]; a++) cols.emplace(e.fcol[a], 0);
            for (auto &c : cols) {
                c.second = int(jac_row_.size());
                jac_row_.push_back(i);
                jac_col_.push_back(c.first);
            }
            jac_pos_.push_back(cols);
        }
        std::map<std::pair<int, int>, int> slots;
        auto slot_of = [&](int a, int b) {
            const std::pair<int, int> key(a > b ? a : b, a > b ? b : a);
            auto it = slots.find(key);
            if (it != slots.end()) return it->second;
            const int s = int(hess_row_.size());
            slots.emplace(key, s);
            hess_row_.push_back(key.first);
            hess_col_.push_back(key.second);
            return s;
        };
        auto terms_of = [&](const Expr &e, std::vector<HessTerm> *out,
                            std::vector<FuncSlot> *funcs) {
            for (int k = 0; k < e.nq; k++)
                out->push_back({slot_of(e.qi[k], e.qj[k]),
                                e.qi[k] == e.qj[k] ? 2.0 * e.qv[k] : e.qv[k]});
            // v f''(s) w_a w_b at every pair of argument columns (a, b),
            // each unordered pair once, the diagonal once.
            for (int k = 0; k < e.nf; k++)
                for (int a = e.fbeg[k]; a < e.fbeg[k + 1]; a++)
                    for (int b = e.fbeg[k]; b <= a; b++) {
                        const double factor = e.fcol[a] == e.fcol[b] && a != b ? 2.0 : 1.0;
                        funcs->push_back({slot_of(e.fcol[a], e.fcol[b]), k,
                                          factor * e.fw[a] * e.fw[b]});
                    }
        };
        terms_of(q->obj, &obj_hess_, &obj_funcs_);
        row_hess_.resize(size_t(q->m));
        row_funcs_.resize(size_t(q->m));
        for (int i = 0; i < q->m; i++)
            terms_of(q->rows[i], &row_hess_[size_t(i)], &row_funcs_[size_t(i)]);
        nonlinear_.assign(size_t(q->n), 0);
        auto mark = [&](const Expr &e) {
            for (int k = 0; k < e.nq; k++) nonlinear_[size_t(e.qi[k])] = nonlinear_[size_t(e.qj[k])] = 1;
            for (int a = 0; e.nf > 0 && a < e.fbeg[e.nf]; a++) nonlinear_[size_t(e.fcol[a])] = 1;
        };
        mark(q->obj);
        for (int i = 0; i < q->m; i++) mark(q->rows[i]);
        x_.assign(size_t(q->n), 0.0);
    }

    bool get_variables_types(Ipopt::Index n, VariableType *types) override {
        for (int j = 0; j < n; j++)
            types[j] = q_->type[j] == 'C' ? CONTINUOUS : q_->type[j] == 'B' ? BINARY : INTEGER;
        return true;
    }
    bool get_variables_linearity(Ipopt::Index n, Ipopt::TNLP::LinearityType *types) override {
        for (int j = 0; j < n; j++)
            types[j] = nonlinear_[size_t(j)] ? Ipopt::TNLP::NON_LINEAR : Ipopt::TNLP::LINEAR;
        return true;
    }
    bool get_constraints_linearity(Ipopt::Index m, Ipopt::TNLP::LinearityType *types) override {
        for (int i = 0; i < m; i++)
            types[i] = q_->rows[i].nq > 0 || q_->rows[i].nf > 0 ? Ipopt::TNLP::NON_LINEAR
                                                                 : Ipopt::TNLP::LINEAR;
        return true;
    }
    bool get_nlp_info(Ipopt::Index &n, Ipopt::Index &m, Ipopt::Index &nnz_jac,
                      Ipopt::Index &nnz_hess, Ipopt::TNLP::IndexStyleEnum &style) override {
        n = q_->n;
        m = rows_;
        nnz_jac = Ipopt::Index(jac_row_.size());
        nnz_hess = Ipopt::Index(hess_row_.size());
        style = Ipopt::TNLP::C_STYLE;
        return true;
    }
    bool get_bounds_info(Ipopt::Index n, Ipopt::Number *xl, Ipopt::Number *xu, Ipopt::Index m,
                         Ipopt::Number *gl, Ipopt::Number *gu) override {
        for (int j = 0; j < n; j++) {
            xl[j] = q_->lb[j] <= -1e20 ? -1e19 : q_->lb[j];
            xu[j] = q_->ub[j] >= 1e20 ? 1e19 : q_->ub[j];
        }
        for (int i = 0; i < m; i++) {
            const char s = q_->sense[i];
            gl[i] = s == '<' ? -1e19 : q_->rhs[i];
            gu[i] = s == '>' ? 1e19 : q_->rhs[i];
        }
        return true;
    }
    bool get_starting_point(Ipopt::Index n, bool, Ipopt::Number *x, bool, Ipopt::Number *,
                            Ipopt::Number *, Ipopt::Index, bool, Ipopt::Number *) override {
        // The point of the box nearest to 0 (nearest to 1 in a MINLP file,
        // whose logarithms and negative powers are not defined at 0).
        const double centre = q_->has_funcs ? 1.0 : 0.0;
        for (int j = 0; j < n; j++) {
            const double lo = q_->lb[j], hi = q_->ub[j];
            x[j] = lo > centre ? lo : hi < centre ? hi : centre;
        }
        return true;
    }
    bool eval_f(Ipopt::Index, const Ipopt::Number *x, bool, Ipopt::Number &f) override {
        f = q_->obj_const + expr_value(&q_->obj, x);
        if (!std::isfinite(f)) return false;
        return true;
    }
    bool eval_grad_f(Ipopt::Index n, const Ipopt::Number *x, bool, Ipopt::Number *g) override {
        for (int j = 0; j < n; j++) g[j] = 0.0;
        const Expr &e = q_->obj;
        for (int k = 0; k < e.nlin; k++) g[e.lind[k]] += e.lval[k];
        for (int k = 0; k < e.nq; k++) {
            g[e.qi[k]] += e.qv[k] * x[e.qj[k]];
            g[e.qj[k]] += e.qv[k] * x[e.qi[k]];
        }
        for (int k = 0; k < e.nf; k++) {
            const double d = e.fv[k] * func_value(e.fkind[k], e.fa[k], func_arg(&e, k, x), 1);
            for (int a = e.fbeg[k]; a < e.fbeg[k + 1]; a++) g[e.fcol[a]] += d * e.fw[a];
        }
        return true;
    }
    bool eval_g(Ipopt::Index, const Ipopt::Number *x, bool, Ipopt::Index m,
                Ipopt::Number *g) override {
        for (int i = 0; i < m; i++) g[i] = expr_value(&q_->rows[i], x);
        return true;
    }
    bool eval_jac_g(Ipopt::Index, const Ipopt::Number *x, bool, Ipopt::Index, Ipopt::Index,
                    Ipopt::Index *rows, Ipopt::Index *cols, Ipopt::Number *values) override {
        if (values == nullptr) {
            for (size_t k = 0; k < jac_row_.size(); k++) {
                rows[k] = jac_row_[k];
                cols[k] = jac_col_[k];
            }
            return true;
        }
        for (size_t k = 0; k < jac_row_.size(); k++) values[k] = 0.0;
        for (int i = 0; i < rows_; i++) {
            const Expr &e = q_->rows[i];
            const std::map<int, int> &pos = jac_pos_[size_t(i)];
            for (int k = 0; k < e.nlin; k++) values[pos.at(e.lind[k])] += e.lval[k];
            for (int k = 0; k < e.nq; k++) {
                values[pos.at(e.qi[k])] += e.qv[k] * x[e.qj[k]];
                values[pos.at(e.qj[k])] += e.qv[k] * x[e.qi[k]];
            }
            for (int k = 0; k < e.nf; k++) {
                const double d = e.fv[k] * func_value(e.fkind[k], e.fa[k], func_arg(&e, k, x), 1);
                for (int a = e.fbeg[k]; a < e.fbeg[k + 1]; a++) values[pos.at(e.fcol[a])] += d * e.fw[a];
            }
        }
        return true;
    }
    bool eval_h(Ipopt::Index, const Ipopt::Number *x, bool, Ipopt::Number obj_factor, Ipopt::Index m,
                const Ipopt::Number *lambda, bool, Ipopt::Index, Ipopt::Index *rows,
                Ipopt::Index *cols, Ipopt::Number *values) override {
        if (values == nullptr) {
            for (size_t k = 0; k < hess_row_.size(); k++) {
                rows[k] = hess_row_[k];
                cols[k] = hess_col_[k];
            }
            return true;
        }
        for (size_t k = 0; k < hess_row_.size(); k++) values[k] = 0.0;
        for (const HessTerm &t : obj_hess_) values[t.slot] += obj_factor * t.value;
        for (int i = 0; i < m; i++)
            for (const HessTerm &t : row_hess_[size_t(i)]) values[t.slot] += lambda[i] * t.value;
        auto add_funcs = [&](const Expr &e, const std::vector<FuncSlot> &slots, double factor) {
            for (const FuncSlot &f : slots) {
                const int k = f.term;
                values[f.slot] += factor * e.fv[k] * f.weight *
                                  func_value(e.fkind[k], e.fa[k], func_arg(&e, k, x), 2);
            }
        };
        add_funcs(q_->obj, obj_funcs_, obj_factor);
        for (int i = 0; i < m; i++) add_funcs(q_->rows[i], row_funcs_[size_t(i)], lambda[i]);
        return true;
    }
    void finalize_solution(TMINLP::SolverReturn, Ipopt::Index n, const Ipopt::Number *x,
                           Ipopt::Number) override {
        if (x == nullptr) return;
        have_x_ = true;
        for (int j = 0; j < n; j++) x_[size_t(j)] = x[j];
    }
    const BranchingInfo *branchingInfo() const override { return nullptr; }
    const SosInfo *sosConstraints() const override { return nullptr; }

    bool have_x_ = false;
    std::vector<double> x_;

private:
    const QModel *q_;
    int rows_ = 0;
    std::vector<int> jac_row_, jac_col_;
    std::vector<std::map<int, int>> jac_pos_;
    std::vector<int> hess_row_, hess_col_;
    std::vector<HessTerm> obj_hess_;
    std::vector<std::vector<HessTerm>> row_hess_;
    std::vector<FuncSlot> obj_funcs_;
    std::vector<std::vector<FuncSlot>> row_funcs_;
    std::vector<char> nonlinear_;
};

const char *status_word(Bonmin::Bab::MipStatuses s) {
    switch (s) {
    case Bonmin::Bab::FeasibleOptimal: return "optimal";
    case Bonmin::Bab::ProvenInfeasible: return "infeasible";
    case Bonmin::Bab::Feasible: return "feasible";
    case Bonmin::Bab::UnboundedOrInfeasible: return "unbounded";
    default: return "nosolution";
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bonmin_host FILE [TIMELIMIT]\n");
        return 2;
    }
    const double limit = argc >= 3 ? std::atof(argv[2]) : 60.0;
    QModel q;
    if (read_qmodel(argv[1], &q) != 0) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        free_qmodel(&q);
        return 1;
    }
    int rc = 0;
    try {
        Ipopt::SmartPtr<QuadraticMinlp> minlp = new QuadraticMinlp(&q);
        Bonmin::BonminSetup bonmin;
        bonmin.initializeOptionsAndJournalist();
        bonmin.options()->SetStringValue("bonmin.algorithm", "B-BB");
        bonmin.options()->SetNumericValue("bonmin.time_limit", limit);
        bonmin.options()->SetIntegerValue("bonmin.bb_log_level", 0);
        bonmin.options()->SetIntegerValue("bonmin.nlp_log_level", 0);
        bonmin.options()->SetIntegerValue("print_level", 0);
        bonmin.options()->SetStringValue("sb", "yes");
        bonmin.initialize(GetRawPtr(minlp));
        Bonmin::Bab bb;
        const auto start = std::chrono::steady_clock::now();
        bb(bonmin);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("status: %s\n", status_word(bb.mipStatus()));
        if (minlp->have_x_ && bb.bestSolution() != nullptr) {
            std::printf("objval: %.17g\n", bb.bestObj());
            std::printf("maxviol: %.3e\n", max_violation(&q, minlp->x_.data()));
            std::printf("intviol: %.3e\n", int_violation(&q, minlp->x_.data()));
        } else {
            std::printf("objval: -\nmaxviol: -\nintviol: -\n");
        }
        std::printf("objbound: %.17g\n", bb.bestBound());
        std::printf("rootbound: %.17g\n", bb.continuousRelaxation());
        std::printf("nodes: %d\n", bb.numNodes());
        std::printf("runtime: %.6f\nwall: %.6f\n", wall, wall);
    } catch (...) {
        std::printf("error: Bonmin failed\n");
        rc = 1;
    }
    free_qmodel(&q);
    return rc;
}

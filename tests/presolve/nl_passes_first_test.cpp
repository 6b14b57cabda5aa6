// The first group of the expression-graph passes, the manipulation of
// nonlinear equations and the pre-write step on hand-built graphs: each
// case writes the graph back and reads the expression of the constraint,
// so the checks see what the rest of presolve gets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "model/genconstr_store.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "nl_graph_fixture.h"
#include "nl_items_fixture.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve/nlgraph/nl_passes_first.h"
#include "runtime/env.h"
#include "runtime/env_array.h"

namespace {

constexpr double INF = 1e30;
inline int32_t col(int32_t j) { return nlg_column_ref(j); }

const char *op_word(int32_t op) {
    switch (op) {
        case NL_OP_PLUS: return "PLUS";
        case NL_OP_MINUS: return "MINUS";
        case NL_OP_MULTIPLY: return "MULTIPLY";
        case NL_OP_DIVIDE: return "DIVIDE";
        case NL_OP_UMINUS: return "UMINUS";
        case NL_OP_SQUARE: return "SQUARE";
        case NL_OP_SQRT: return "SQRT";
        case NL_OP_SIN: return "SIN";
        case NL_OP_COS: return "COS";
        case NL_OP_TAN: return "TAN";
        case NL_OP_POW:
        case NL_OP_POW_B: return "POW";
        case NL_OP_POW_C: return "EXPA";
        case NL_OP_EXP: return "EXP";
        case NL_OP_LOG: return "LOG";
        case NL_OP_LOG2: return "LOG2";
        case NL_OP_LOG10: return "LOG10";
        case NL_OP_LOGISTIC: return "LOGISTIC";
        case NL_OP_TANH: return "TANH";
        case NL_OP_SIGNPOW: return "SIGNPOW";
        default: return "?";
    }
}

// An expression in prefix order as text: PLUS(MULTIPLY(5,x0),x1).
std::string render(int32_t n, const int32_t *op, const double *data, const int32_t *parent,
                   int32_t at) {
    char buf[64];
    if (op[at] == NL_OP_CONSTANT) {
        std::snprintf(buf, sizeof buf, "%.10g", data[at]);
        return buf;
    }
    if (op[at] == NL_OP_VARIABLE) {
        std::snprintf(buf, sizeof buf, "x%d", int(data[at]));
        return buf;
    }
    std::string s = op_word(op[at]);
    s += "(";
    bool first = true;
    for (int32_t k = at + 1; k < n; k++) {
        if (parent[k] != at) continue;
        if (!first) s += ",";
        first = false;
        s += render(n, op, data, parent, k);
    }
    return s + ")";
}

class NlPassesTest : public NlGraphTest {
public:
    void reset_model() {
        if (pm != nullptr) presolve_model_free(env, &pm);
    }
    int32_t scaled(double c, int32_t x) { return one(NLG_OP_MULTIPLY, x, c); }
    int32_t shift(int32_t x, double k) { return one(NLG_OP_PLUS, x, k); }
    void bounds(int32_t node, double lb, double ub) {
        g()->nodes[node]->lb = lb;
        g()->nodes[node]->ub = ub;
    }
    int run(int (*pass)(Env *, PresolveModel *, int32_t *, WorkCounter *)) {
        int32_t total = 0;
        return pass(env, pm, &total, &work);
    }
    int group() {
        int32_t total = 0;
        return nl_presolve_basic_group(env, pm, &total, 0, &work);
    }
    // Writes the graph back; the expression of the constraint on y.
    std::string written(int32_t y) {
        if (pm->nl.graph != nullptr) {
            EXPECT_EQ(nl_graph_to_funcs(env, pm, &work), 0);
        }
        const NLFuncConstr *f = item_of(y);
        if (f == nullptr) return "(none)";
        if (nlfunc_type(f) != GENCONSTR_NL) return "(univariate)";
        int32_t n = 0, *op = nullptr, *parent = nullptr;
        double *data = nullptr;
        nl_expr_get_arrays(nlfunc_expr(f), &n, &op, &data, &parent);
        return render(n, op, data, parent, 0);
    }
    const NLFuncConstr *item_of(int32_t y) const {
        for (int32_t i = 0; i < pm->nl.num_funcs; i++)
            if (nlfunc_resvar(pm->nl.funcs[i]) == y) return pm->nl.funcs[i];
        return nullptr;
    }
    char sense_of(int32_t y) const {
        const NLFuncConstr *f = item_of(y);
        return f != nullptr ? nlfunc_sense(f) : '?';
    }
};

using Pass = int (*)(Env *, PresolveModel *, int32_t *, WorkCounter *);

// One hand-built case: columns, a builder that returns the node bound to
// column 0 by '=', the pass, and the written expression.
struct Case {
    const char *name;
    std::vector<double> lb, ub;
    std::function<int32_t(NlPassesTest &)> build;
    Pass pass;  // null: the whole first group
    const char *expect;
};

void run_cases(NlPassesTest &t, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t.reset_model();
        ASSERT_NO_FATAL_FAILURE(t.start(c.lb, c.ub));
        const int32_t root = c.build(t);
        ASSERT_GE(root, 0);
        ASSERT_NO_FATAL_FAILURE(t.bind(0, '=', root));
        ASSERT_EQ(c.pass != nullptr ? t.run(c.pass) : t.group(), 0);
        EXPECT_EQ(t.written(0), c.expect);
    }
}

TEST_F(NlPassesTest, NeutralOperationsGiveWayToTheirArgument) {
    // Column 0 is y; every case is y = sin(N) so that the written form
    // shows what N became.
    const std::vector<double> lb = {-INF, -1, 0, 1}, ub = {INF, 1, 1, 2};
    auto in_sin = [](std::function<int32_t(NlPassesTest &)> f) {
        return [f](NlPassesTest &t) { return t.one(NLG_OP_SIN, f(t)); };
    };
    const Pass neutral = nl_presolve_remove_neutral;
    std::vector<Case> cases = {
        {"1*x", lb, ub, in_sin([](NlPassesTest &t) { return t.scaled(1.0, col(1)); }), neutral,
         "SIN(x1)"},
        {"x + 0", lb, ub, in_sin([](NlPassesTest &t) { return t.shift(col(1), 0.0); }), neutral,
         "SIN(x1)"},
        {"x^1", lb, ub, in_sin([](NlPassesTest &t) { return t.pw(col(1), 1.0); }), neutral,
         "SIN(x1)"},
        {"factor 1 + 5e-14", lb, ub,
         in_sin([](NlPassesTest &t) { return t.scaled(1.00000000000005, col(1)); }), neutral,
         "SIN(x1)"},
        {"factor 1.000001 stays", lb, ub,
         in_sin([](NlPassesTest &t) { return t.scaled(1.000001, col(1)); }), neutral,
         "SIN(MULTIPLY(1.000001,x1))"},
        {"log(exp(x))", lb, ub,
         in_sin([](NlPassesTest &t) { return t.one(NLG_OP_LOG, t.one(NLG_OP_EXP, col(1))); }),
         neutral, "SIN(x1)"},
        {"exp(log(x)) on x in [1, 2]", lb, ub,
         in_sin([](NlPassesTest &t) { return t.one(NLG_OP_EXP, t.one(NLG_OP_LOG, col(3))); }),
         neutral, "SIN(x3)"},
        {"exp(log(x)) on x in [-1, 1] stays", lb, ub,
         in_sin([](NlPassesTest &t) { return t.one(NLG_OP_EXP, t.one(NLG_OP_LOG, col(1))); }),
         neutral, "SIN(EXP(LOG(x1)))"},
        // b^(log_b x) needs x > 0 as exp(log x) does.
        {"2^(log2 x) on x in [1, 2]", lb, ub,
         in_sin([](NlPassesTest &t) { return t.one(NLG_OP_EXPA, t.one(NLG_OP_LOGA, col(3), 2), 2); }),
         neutral, "SIN(x3)"},
        {"2^(log2 x) on x in [-1, 1] stays", lb, ub,
         in_sin([](NlPassesTest &t) { return t.one(NLG_OP_EXPA, t.one(NLG_OP_LOGA, col(1), 2), 2); }),
         neutral, "SIN(EXPA(2,LOG2(x1)))"},
        {"(x^2)^0.5 on x >= 0", lb, ub,
         in_sin([](NlPassesTest &t) { return t.pw(t.pw(col(3), 2.0), 0.5); }), neutral, "SIN(x3)"},
        {"(x^2)^0.5 on x in [-1, 1] stays", lb, ub,
         in_sin([](NlPassesTest &t) { return t.pw(t.pw(col(1), 2.0), 0.5); }), neutral,
         "SIN(SQRT(SQUARE(x1)))"},
    };
    run_cases(*this, cases);
}

TEST_F(NlPassesTest, PowersOfABinaryColumnAreTheColumn) {
    start({-INF, 0}, {INF, 1});
    pm->load.mip_presolve = 1;
    ASSERT_EQ(env_array_resize(env, pm->col_type, pm->col_capacity), 0);
    for (int32_t j = 0; j < pm->num_cols; j++) pm->col_type[j] = 'C';
    pm->col_type[1] = 'B';
    const int32_t a = one(NLG_OP_SIN, pw(col(1), 3.0));
    const int32_t b = one(NLG_OP_SIN, pw(col(1), -1.0));
    const int32_t s = nary(NLG_OP_PLUS, {a, b});
    bind(0, '=', s);
    ASSERT_EQ(run(nl_presolve_remove_neutral), 0);
    EXPECT_EQ(written(0), "PLUS(SIN(x1),SIN(POW(x1,-1)))");
}

TEST_F(NlPassesTest, ChainsJoinNestedOperationsOfOneKind) {
    const std::vector<double> lb = {-INF, -1, -1, -1, -1, 1}, ub = {INF, 1, 1, 1, 1, 2};
    const Pass chains = nl_presolve_remove_chains;
    std::vector<Case> cases = {
        {"2*(3*x)", lb, ub,
         [](NlPassesTest &t) { return t.one(NLG_OP_SIN, t.scaled(2, t.scaled(3, col(1)))); },
         chains, "SIN(MULTIPLY(6,x1))"},
        {"(x + 1) + 2", lb, ub,
         [](NlPassesTest &t) { return t.one(NLG_OP_SIN, t.shift(t.shift(col(1), 1), 2)); }, chains,
         "SIN(PLUS(3,x1))"},
        {"PLUS(x, PLUS(y, z), w + 5)", lb, ub,
         [](NlPassesTest &t) {
             const int32_t inner = t.nary(NLG_OP_PLUS, {col(2), col(3)});
             return t.nary(NLG_OP_PLUS, {col(1), inner, t.shift(col(4), 5)});
         },
         chains, "PLUS(5,PLUS(x1,x2,x3,x4))"},
        {"x/(y/z)", lb, ub, [](NlPassesTest &t) { return t.quot(col(1), t.quot(col(2), col(3))); },
         chains, "DIVIDE(MULTIPLY(x1,x3),x2)"},
        {"(x/y)/z with bounded y, z", lb, ub,
         [](NlPassesTest &t) { return t.quot(t.quot(col(1), col(2)), col(3)); }, chains,
         "DIVIDE(x1,MULTIPLY(x2,x3))"},
        {"(x^2)^3", lb, ub, [](NlPassesTest &t) { return t.pw(t.pw(col(1), 2), 3); }, chains,
         "POW(x1,6)"},
        {"(x^0.5)^3 on x in [1, 2] with x^0.5 >= 0", lb, ub,
         [](NlPassesTest &t) {
             const int32_t r = t.pw(col(5), 0.5);
             t.bounds(r, 0, INF);
             return t.pw(r, 3);
         },
         chains, "POW(x5,1.5)"},
        // The root's range comes from its operand, whatever its own bound.
        {"(x^0.5)^3 on x in [1, 2] with the root unbounded", lb, ub,
         [](NlPassesTest &t) { return t.pw(t.pw(col(5), 0.5), 3); }, chains, "POW(x5,1.5)"},
        {"(x^0.5)^3 on x in [-1, 1] stays", lb, ub,
         [](NlPassesTest &t) { return t.pw(t.pw(col(1), 0.5), 3); }, chains,
         "POW(SQRT(x1),3)"},
    };
    run_cases(*this, cases);
}

TEST_F(NlPassesTest, QuotientOfQuotientsNeedsAModerateDenominator) {
    // (x/y)/z with y free: the product y*z has no finite bound.
    start({-INF, -1, -INF, 1}, {INF, 1, INF, 2});
    bind(0, '=', quot(quot(col(1), col(2)), col(3)));
    ASSERT_EQ(run(nl_presolve_remove_chains), 0);
    EXPECT_EQ(written(0), "DIVIDE(DIVIDE(x1,x2),x3)");
    // y and z in [2000, 3000]: y*z lies above 1e6.
    presolve_model_free(env, &pm);
    start({-INF, -1, 2000, 2000}, {INF, 1, 3000, 3000});
    bind(0, '=', quot(quot(col(1), col(2)), col(3)));
    ASSERT_EQ(run(nl_presolve_remove_chains), 0);
    EXPECT_EQ(written(0), "DIVIDE(DIVIDE(x1,x2),x3)");
}

// (x^-1)^3 is x^-3: negative where x is.  Joining the powers must not
// raise the node's lower bound to a positive value then.
TEST_F(NlPassesTest, JoinedNegativeOddPowerKeepsItsSign) {
    start({-INF, -2}, {INF, -1});
    const int32_t inner = pw(col(1), -1);
    const int32_t outer = pw(inner, 3);
    bind(0, '=', outer);
    ASSERT_EQ(run(nl_presolve_remove_chains), 0);
    EXPECT_LT(g()->nodes[outer]->lb, 0.0);
    EXPECT_EQ(written(0), "POW(x1,-3)");
    // On a positive base the power is positive and the bound is raised.
    presolve_model_free(env, &pm);
    start({-INF, 1}, {INF, 2});
    const int32_t p2 = pw(pw(col(1), -1), 3);
    bind(0, '=', p2);
    ASSERT_EQ(run(nl_presolve_remove_chains), 0);
    EXPECT_GE(g()->nodes[p2]->lb, 1e-10);
}

TEST_F(NlPassesTest, LikeTermsGatherInSumsAndProducts) {
    const std::vector<double> lb = {-INF, -1, -1, -1}, ub = {INF, 1, 1, 1};
    const Pass terms = nl_presolve_simplify_plusmult;
    std::vector<Case> cases = {
        {"PLUS(2x, y, 3x)", lb, ub,
         [](NlPassesTest &t) {
             return t.nary(NLG_OP_PLUS, {t.scaled(2, col(1)), col(2), t.scaled(3, col(1))});
         },
         terms, "PLUS(MULTIPLY(5,x1),x2)"},
        {"PLUS(x, x) is 2x", lb, ub,
         [](NlPassesTest &t) {
             return t.one(NLG_OP_SIN, t.nary(NLG_OP_PLUS, {col(1), col(1)}));
         },
         terms, "SIN(MULTIPLY(2,x1))"},
        {"PLUS(x, -x, y)", lb, ub,
         [](NlPassesTest &t) {
             return t.nary(NLG_OP_PLUS, {col(1), t.scaled(-1, col(1)), col(2)});
         },
         terms, "PLUS(MULTIPLY(0,x1),x2)"},
        {"MULTIPLY(x^2, x^3, y)", lb, ub,
         [](NlPassesTest &t) {
             return t.nary(NLG_OP_MULTIPLY, {t.pw(col(1), 2), t.pw(col(1), 3), col(2)});
         },
         terms, "MULTIPLY(POW(x1,5),x2)"},
        {"MULTIPLY(x, x) stays", lb, ub,
         [](NlPassesTest &t) { return t.nary(NLG_OP_MULTIPLY, {col(1), col(1)}); }, terms,
         "MULTIPLY(x1,x1)"},
        {"MULTIPLY(x, x, R)", lb, ub,
         [](NlPassesTest &t) {
             return t.nary(NLG_OP_MULTIPLY, {col(1), col(1), t.one(NLG_OP_SIN, col(2))});
         },
         terms, "MULTIPLY(SQUARE(x1),SIN(x2))"},
    };
    run_cases(*this, cases);
}

TEST_F(NlPassesTest, SharedFactorIsNotMergedWithItsPower) {
    // MULTIPLY(R, R^2) with R = sin(x) also used by z = R + 1.
    start({-INF, -INF, -1}, {INF, INF, 1});
    const int32_t r = one(NLG_OP_SIN, col(2));
    const int32_t prod = nary(NLG_OP_MULTIPLY, {r, pw(r, 2)});
    const int32_t other = shift(r, 1);
    bind(0, '=', prod);
    bind(1, '=', other);
    ASSERT_EQ(run(nl_presolve_simplify_plusmult), 0);
    EXPECT_EQ(written(0), "MULTIPLY(SIN(x2),SQUARE(SIN(x2)))");
}

TEST_F(NlPassesTest, ScalingIsPulledIntoSums) {
    const std::vector<double> lb = {-INF, -1, -1}, ub = {INF, 1, 1};
    const Pass pull = nl_presolve_distribute_mult;
    auto scaled_sum = [](double c) {
        return [c](NlPassesTest &t) {
            return t.scaled(c, t.nary(NLG_OP_PLUS, {col(1), col(2)}));
        };
    };
    std::vector<Case> cases = {
        {"2*(y + z)", lb, ub, scaled_sum(2), pull,
         "MULTIPLY(1,PLUS(MULTIPLY(2,x1),MULTIPLY(2,x2)))"},
        {"1e7*(y + z) stays", lb, ub, scaled_sum(1e7), pull, "MULTIPLY(10000000,PLUS(x1,x2))"},
        {"1e-7*(y + z) stays", lb, ub, scaled_sum(1e-7), pull, "MULTIPLY(1e-07,PLUS(x1,x2))"},
        {"2*(T + 3)", lb, ub,
         [](NlPassesTest &t) {
             return t.scaled(2, t.shift(t.nary(NLG_OP_PLUS, {col(1), col(2)}), 3));
         },
         pull, "MULTIPLY(1,PLUS(6,MULTIPLY(2,PLUS(x1,x2))))"},
    };
    run_cases(*this, cases);
}

// The pre-write step would move the constants of scaled quotients in front
// (its own test below); here the written form is the pass's own.
TEST_F(NlPassesTest, QuotientsOfSumsSplitOffTheDenominatorsMultiple) {
    env->pv.KEST_PAR_NLDAGPULLOUTCONSTDIV = 0;
    const std::vector<double> lb = {-INF, 1, -1}, ub = {INF, 2, 1};
    const Pass split = nl_presolve_divide_sum;
    std::vector<Case> cases = {
        {"(2x + 3)/(4x)", lb, ub,
         [](NlPassesTest &t) {
             return t.quot(t.shift(t.scaled(2, col(1)), 3), t.scaled(4, col(1)));
         },
         split, "PLUS(0.5,MULTIPLY(3,POW(MULTIPLY(4,x1),-1)))"},
        {"(2x + 3)/x", lb, ub,
         [](NlPassesTest &t) { return t.quot(t.shift(t.scaled(2, col(1)), 3), col(1)); }, split,
         "PLUS(2,MULTIPLY(3,POW(x1,-1)))"},
        {"(x + y + 3)/x", lb, ub,
         [](NlPassesTest &t) {
             return t.quot(t.shift(t.nary(NLG_OP_PLUS, {col(1), col(2)}), 3), col(1));
         },
         split, "PLUS(1,DIVIDE(PLUS(3,x2),x1))"},
        {"(2x + y)/x", lb, ub,
         [](NlPassesTest &t) {
             return t.quot(t.nary(NLG_OP_PLUS, {t.scaled(2, col(1)), col(2)}), col(1));
         },
         split, "PLUS(2,DIVIDE(x2,x1))"},
        {"(2(x + y))/x stays", lb, ub,
         [](NlPassesTest &t) {
             return t.quot(t.scaled(2, t.nary(NLG_OP_PLUS, {col(1), col(2)})), col(1));
         },
         split, "DIVIDE(MULTIPLY(2,PLUS(x1,x2)),x1)"},
    };
    run_cases(*this, cases);
}

TEST_F(NlPassesTest, QuotientsArePulledOutOfProductsAndPowers) {
    env->pv.KEST_PAR_NLDAGPULLOUTCONSTDIV = 0;
    // Columns: y 0; x, z, v in [-1, 1] (1, 3, 5); y2, w in [1, 2] (2, 4);
    // big ones in [2000, 3000] (6, 7); negative ones in [-2, -1] (8, 9).
    const std::vector<double> lb = {-INF, -1, 1, -1, 1, -1, 2000, 2000, -2, -2};
    const std::vector<double> ub = {INF, 1, 2, 1, 2, 1, 3000, 3000, -1, -1};
    const Pass pull = nl_presolve_pullout_divide;
    std::vector<Case> cases = {
        {"(x/y)(z/w)v", lb, ub,
         [](NlPassesTest &t) {
             return t.nary(NLG_OP_MULTIPLY, {t.quot(col(1), col(2)), t.quot(col(3), col(4)), col(5)});
         },
         pull, "DIVIDE(MULTIPLY(x1,x3,x5),MULTIPLY(x2,x4))"},
        {"(x/y)(z/w)v with y, w in [2000, 3000] stays", lb, ub,
         [](NlPassesTest &t) {
             return t.nary(NLG_OP_MULTIPLY, {t.quot(col(1), col(6)), t.quot(col(3), col(7)), col(5)});
         },
         pull, "MULTIPLY(DIVIDE(x1,x6),DIVIDE(x3,x7),x5)"},
        {"3(x/y)", lb, ub, [](NlPassesTest &t) { return t.scaled(3, t.quot(col(1), col(2))); }, pull,
         "DIVIDE(MULTIPLY(3,x1),x2)"},
        {"(x/y)^2", lb, ub, [](NlPassesTest &t) { return t.pw(t.quot(col(1), col(2)), 2); }, pull,
         "DIVIDE(SQUARE(x1),SQUARE(x2))"},
        {"(w/y)^0.5 on positive parts", lb, ub,
         [](NlPassesTest &t) { return t.pw(t.quot(col(4), col(2)), 0.5); }, pull,
         "DIVIDE(SQRT(x4),SQRT(x2))"},
        // Both parts negative: the quotient is positive but the roots of
        // the parts do not exist.
        {"(a/b)^0.5 on negative parts stays", lb, ub,
         [](NlPassesTest &t) {
             const int32_t q = t.quot(col(8), col(9));
             t.bounds(q, 0.5, 2);
             return t.pw(q, 0.5);
         },
         pull, "SQRT(DIVIDE(x8,x9))"},
    };
    run_cases(*this, cases);
}

TEST_F(NlPassesTest, NegativePowersBecomeDenominators) {
    // Columns: y 0; x, y, z in [1, 2] (1, 2, 3).
    const std::vector<double> lb = {-INF, 1, 1, 1}, ub = {INF, 2, 2, 2};
    const Pass negpow = nl_presolve_negpow_divide;
    auto bounded_pow = [](NlPassesTest &t, int32_t x, double p, double lo, double hi) {
        const int32_t n = t.pw(x, p);
        t.bounds(n, lo, hi);
        return n;
    };
    std::vector<Case> cases = {
        {"x y^-2 with y^-2 in [0.25, 1]", lb, ub,
         [&](NlPassesTest &t) {
             return t.nary(NLG_OP_MULTIPLY, {col(1), bounded_pow(t, col(2), -2, 0.25, 1)});
         },
         negpow, "DIVIDE(x1,SQUARE(x2))"},
        {"x y^-2 with y^-2 unbounded stays", lb, ub,
         [](NlPassesTest &t) { return t.nary(NLG_OP_MULTIPLY, {col(1), t.pw(col(2), -2)}); },
         negpow, "MULTIPLY(x1,POW(x2,-2))"},
        {"x y^-0.5 stays", lb, ub,
         [&](NlPassesTest &t) {
             return t.nary(NLG_OP_MULTIPLY, {col(1), bounded_pow(t, col(2), -0.5, 0.5, 1)});
         },
         negpow, "MULTIPLY(x1,POW(x2,-0.5))"},
        {"y^-1 z^-2", lb, ub,
         [&](NlPassesTest &t) {
             return t.nary(NLG_OP_MULTIPLY, {bounded_pow(t, col(2), -1, 0.5, 1),
                                             bounded_pow(t, col(3), -2, 0.25, 1)});
         },
         negpow, "POW(MULTIPLY(x2,SQUARE(x3)),-1)"},
        {"3 x^-1 / (2 z)", lb, ub,
         [&](NlPassesTest &t) {
             return t.quot(t.scaled(3, bounded_pow(t, col(1), -1, 0.5, 1)), t.scaled(2, col(3)));
         },
         negpow, "MULTIPLY(3,POW(MULTIPLY(2,MULTIPLY(x1,x3)),-1))"},
        {"(2x)/(5 y^-1)", lb, ub,
         [&](NlPassesTest &t) {
             return t.quot(t.scaled(2, col(1)), t.scaled(5, bounded_pow(t, col(2), -1, 0.5, 1)));
         },
         negpow, "MULTIPLY(0.2,MULTIPLY(2,MULTIPLY(x1,x2)))"},
    };
    run_cases(*this, cases);
}

TEST_F(NlPassesTest, CommonFactorsCancelOnlyWhenTheyCannotBeZero) {
    // Columns: y 0; x in [1, 2] (1); y, z in [-1, 1] (2, 3); x', x'' in
    // [-1, 1] (4, 5).
    const std::vector<double> lb = {-INF, 1, -1, -1, -1, -1}, ub = {INF, 2, 1, 1, 1, 1};
    const Pass prod = nl_presolve_divide_prod;
    auto cube_ratio = [](int32_t x) {
        return [x](NlPassesTest &t) {
            return t.quot(t.nary(NLG_OP_MULTIPLY, {t.pw(col(x), 3), col(2)}),
                          t.nary(NLG_OP_MULTIPLY, {col(x), col(3)}));
        };
    };
    // (s y)/(s z), with s's working bound set as propagation would.
    auto sum_ratio = [](bool may_vanish) {
        return [may_vanish](NlPassesTest &t) {
            const int32_t s =
                may_vanish ? t.nary(NLG_OP_PLUS, {col(4), col(5)}) : t.shift(col(4), 2);
            t.g()->nodes[s]->lb = 1e-10;
            return t.quot(t.nary(NLG_OP_MULTIPLY, {s, col(2)}),
                          t.nary(NLG_OP_MULTIPLY, {s, col(3)}));
        };
    };
    std::vector<Case> cases = {
        {"(x^3 y)/(x z) with lb(x) = 1", lb, ub, cube_ratio(1), prod,
         "DIVIDE(MULTIPLY(x2,SQUARE(x1)),x3)"},
        {"(x^3 y)/(x z) with x in [-1, 1] stays", lb, ub, cube_ratio(4), prod,
         "DIVIDE(MULTIPLY(POW(x4,3),x2),MULTIPLY(x4,x3))"},
        {"x/x^2", lb, ub, [](NlPassesTest &t) { return t.quot(col(1), t.pw(col(1), 2)); }, prod,
         "POW(x1,-1)"},
        // s = x' + 2 cannot be 0; s = x' + x'' can, though propagation
        // keeps its bound off 0 (from the quotient's condition s != 0,
        // which the cancellation drops).
        {"(s y)/(s z) with s = x' + 2", lb, ub, sum_ratio(false), prod, "DIVIDE(x2,x3)"},
        {"(s y)/(s z) with s = x' + x'' stays", lb, ub, sum_ratio(true), prod,
         "DIVIDE(MULTIPLY(PLUS(x4,x5),x2),MULTIPLY(PLUS(x4,x5),x3))"},
        // s = x^0.5 + 1 on x' in [-1, 1] is >= 1 where it exists, but the
        // cancellation would drop x' >= 0.
        {"(s y)/(s z) with s = x'^0.5 + 1 stays", lb, ub,
         [](NlPassesTest &t) {
             const int32_t s = t.shift(t.pw(col(4), 0.5), 1);
             return t.quot(t.nary(NLG_OP_MULTIPLY, {s, col(2)}),
                           t.nary(NLG_OP_MULTIPLY, {s, col(3)}));
         },
         prod, "DIVIDE(MULTIPLY(PLUS(1,SQRT(x4)),x2),MULTIPLY(PLUS(1,SQRT(x4)),x3))"},
        {"(4x)/(2y) in the constant pass", lb, ub,
         [](NlPassesTest &t) { return t.quot(t.scaled(4, col(1)), t.scaled(2, col(2))); },
         nl_presolve_divide_const, "MULTIPLY(2,DIVIDE(x1,x2))"},
    };
    run_cases(*this, cases);
}

// (2x)/(3x) cancels completely: (2/3) z^0, which the fixings that follow
// the cancellation in the group turn into the constant 2/3.
TEST_F(NlPassesTest, CompleteCancellationLeavesAConstant) {
    start({-INF, 1, -INF}, {INF, 2, INF});
    const int32_t q = quot(scaled(2, col(1)), scaled(3, col(1)));
    bind(0, '=', nary(NLG_OP_PLUS, {q, one(NLG_OP_SIN, col(1))}));
    ASSERT_EQ(group(), 0);
    EXPECT_EQ(written(0), "PLUS(0.6666666667,SIN(x1))");
}

TEST_F(NlPassesTest, WriteBackUsesTheDedicatedKinds) {
    const std::vector<double> lb = {-INF, -1, -1}, ub = {INF, 1, 1};
    auto none = [](Env *, PresolveModel *, int32_t *, WorkCounter *) { return 0; };
    std::vector<Case> cases = {
        {"x^2", lb, ub, [](NlPassesTest &t) { return t.one(NLG_OP_SIN, t.pw(col(1), 2)); }, none,
         "SIN(SQUARE(x1))"},
        {"x^0.5", lb, ub, [](NlPassesTest &t) { return t.one(NLG_OP_SIN, t.pw(col(1), 0.5)); },
         none, "SIN(SQRT(x1))"},
        {"x^1.9 stays", lb, ub, [](NlPassesTest &t) { return t.one(NLG_OP_SIN, t.pw(col(1), 1.9)); },
         none, "SIN(POW(x1,1.9))"},
        {"-1 (x + y)", lb, ub,
         [](NlPassesTest &t) {
             return t.one(NLG_OP_SIN, t.scaled(-1, t.nary(NLG_OP_PLUS, {col(1), col(2)})));
         },
         none, "SIN(UMINUS(PLUS(x1,x2)))"},
        {"-1.0000001 x stays", lb, ub,
         [](NlPassesTest &t) { return t.one(NLG_OP_SIN, t.scaled(-1.0000001, col(1))); }, none,
         "SIN(MULTIPLY(-1.0000001,x1))"},
        {"x + (-1 y)", lb, ub,
         [](NlPassesTest &t) {
             return t.one(NLG_OP_SIN, t.nary(NLG_OP_PLUS, {col(1), t.scaled(-1, col(2))}));
         },
         none, "SIN(MINUS(x1,x2))"},
        {"(-1 x) + (-1 y)", lb, ub,
         [](NlPassesTest &t) {
             return t.one(NLG_OP_SIN,
                          t.nary(NLG_OP_PLUS, {t.scaled(-1, col(1)), t.scaled(-1, col(2))}));
         },
         none, "SIN(MINUS(UMINUS(x2),x1))"},
        {"three terms, one negated", lb, ub,
         [](NlPassesTest &t) {
             return t.one(NLG_OP_SIN,
                          t.nary(NLG_OP_PLUS, {col(1), col(2), t.scaled(-1, col(1))}));
         },
         none, "SIN(PLUS(x1,x2,UMINUS(x1)))"},
    };
    run_cases(*this, cases);
}

TEST_F(NlPassesTest, PowerOfAFunctionConstraintKeepsItsKind) {
    start({-INF, -1}, {INF, 1});
    int32_t id = -1;
    ASSERT_EQ(nl_graph_add_unary(env, pm, g(), NLG_OP_POW, '=', 0, col(1), 2.0, 1, 1, &id, &work), 0);
    nl_graph_order_all(g());
    EXPECT_EQ(written(0), "(univariate)");
    EXPECT_EQ(nlfunc_type(item_of(0)), GENCONSTR_POW);
}

TEST_F(NlPassesTest, PreWriteSwitchesLeaveTheCoreForms) {
    start({-INF, -1, -1}, {INF, 1, 1});
    env->pv.KEST_PAR_NLDAGRECOGNIZEART = 0;
    env->pv.KEST_PAR_NLDAGPULLOUTCONSTDIV = 0;
    bind(0, '=', nary(NLG_OP_PLUS, {pw(col(1), 2), quot(scaled(4, col(1)), scaled(2, col(2)))}));
    EXPECT_EQ(written(0), "PLUS(POW(x1,2),DIVIDE(MULTIPLY(4,x1),MULTIPLY(2,x2)))");
}

// The driver's levels: 0 runs nothing, 1 the first group only.
TEST_F(NlPassesTest, DriverLevelsChooseThePasses) {
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        if (pm != nullptr) presolve_model_free(env, &pm);
        env->pv.KEST_PAR_PRENL = level;
        ASSERT_NO_FATAL_FAILURE(start({-INF, -1}, {INF, 1}));
        bind(0, '=', one(NLG_OP_SIN, scaled(1, col(1))));
        ASSERT_EQ(nl_presolve_passes(env, pm, &work), 0);
        EXPECT_EQ(written(0), level == 0 ? "SIN(MULTIPLY(1,x1))" : "SIN(x1)");
    }
}

// ---- Manipulation of nonlinear equations ----

class NlEquationsTest : public NlPassesTest {
public:
    int manipulate() { return nl_manipulation_passes(env, pm, &work); }
    int32_t zero = -1;
};

TEST_F(NlEquationsTest, FixedSquareFixesItsArgumentOnOneBranch) {
    struct Branch {
        const char *name;
        double lo, hi;
        double fixed;  // NAN: u keeps its bounds
    };
    const Branch branches[] = {{"u in [1, 3]", 1, 3, 2.0},
                               {"u in [-3, 3]", -3, 3, NAN},
                               {"u in [-3, -1]", -3, -1, -2.0}};
    for (const Branch &b : branches) {
        SCOPED_TRACE(b.name);
        if (pm != nullptr) presolve_model_free(env, &pm);
        // y = u^2 with y fixed at 4: columns y 0, u 1.
        ASSERT_NO_FATAL_FAILURE(start({4, b.lo}, {4, b.hi}));
        bind(0, '=', pw(col(1), 2));
        ASSERT_EQ(manipulate(), 0);
        if (std::isnan(b.fixed)) {
            EXPECT_EQ(pm->col_lb[1], b.lo);
            EXPECT_EQ(pm->col_ub[1], b.hi);
        } else {
            EXPECT_NEAR(pm->col_lb[1], b.fixed, 1e-9);
            EXPECT_NEAR(pm->col_ub[1], b.fixed, 1e-9);
        }
    }
}

TEST_F(NlEquationsTest, FixedExponentialFixesItsArgumentAtZero) {
    start({1, -5}, {1, 5});
    bind(0, '=', one(NLG_OP_EXP, col(1)));
    ASSERT_EQ(manipulate(), 0);
    EXPECT_NEAR(pm->col_lb[1], 0.0, 1e-9);
    EXPECT_NEAR(pm->col_ub[1], 0.0, 1e-9);
}

// y <= c F(u) with y fixed: the bound on u points the way the map from the
// value to u runs.  Column y 0, u 1 in [lo, hi].
TEST_F(NlEquationsTest, InvertedInequalityFollowsTheMonotonicity) {
    struct Case {
        const char *name;
        double y, lo, hi;
        std::function<int32_t(NlPassesTest &)> build;
        double new_lo, new_hi;
    };
    const double e1 = std::exp(1.0);
    const std::vector<Case> cases = {
        // y <= exp(u), y = e: u >= 1.
        {"increasing", e1, -5, 5, [](NlPassesTest &t) { return t.one(NLG_OP_EXP, col(1)); }, 1.0,
         5},
        // y <= -exp(u), y = -e: exp(u) <= e, u <= 1 (sense mirrored).
        {"negative factor", -e1, -5, 5,
         [](NlPassesTest &t) { return t.scaled(-1, t.one(NLG_OP_EXP, col(1))); }, -5, 1.0},
        // y <= u^-1 on u in [1, 4], y = 0.5: u <= 2 (a decreasing power).
        {"decreasing function", 0.5, 1, 4, [](NlPassesTest &t) { return t.pw(col(1), -1); }, 1,
         2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (pm != nullptr) presolve_model_free(env, &pm);
        ASSERT_NO_FATAL_FAILURE(start({c.y, c.lo}, {c.y, c.hi}));
        bind(0, '<', c.build(*this));
        ASSERT_EQ(manipulate(), 0);
        EXPECT_NEAR(pm->col_lb[1], c.new_lo, 1e-7);
        EXPECT_NEAR(pm->col_ub[1], c.new_hi, 1e-7);
    }
}

TEST_F(NlEquationsTest, ReferenceWithAFreeColumnKeepsItsConstraint) {
    start({0, 1}, {10, 3});
    bind(0, '=', pw(col(1), 2));
    ASSERT_EQ(manipulate(), 0);
    EXPECT_EQ(written(0), "SQUARE(x1)");
}

// y = 3 + 2 (a b x) with y fixed at 3 and x in [1, 5]: the product is 0,
// and x cannot be: 0 = a b.  Columns y 0, a 1, b 2, x 3, and the zero
// column the pass makes.
TEST_F(NlEquationsTest, ZeroProductKeepsTheFactorsThatCanBeZero) {
    for (bool b_definite : {false, true}) {
        SCOPED_TRACE(b_definite);
        if (pm != nullptr) presolve_model_free(env, &pm);
        ASSERT_NO_FATAL_FAILURE(start({3, -1, b_definite ? 1.0 : -1.0, 1}, {3, 1, 2, 5}));
        bind(0, '=', shift(scaled(2, nary(NLG_OP_MULTIPLY, {col(1), col(2), col(3)})), 3));
        ASSERT_EQ(nl_graph_zero_column(env, pm, g(), &zero), 0);
        ASSERT_EQ(zero, 4);
        ASSERT_EQ(manipulate(), 0);
        if (b_definite) {
            // 0 = 1 a: the column a is fixed at 0 through the link.
            EXPECT_EQ(pm->col_lb[1], 0.0);
            EXPECT_EQ(pm->col_ub[1], 0.0);
        } else {
            EXPECT_EQ(written(4), "MULTIPLY(x1,x2)");
            EXPECT_EQ(sense_of(4), '=');
        }
    }
}

// y = a / d with y fixed at 0: a = 0 where the divisor d cannot be 0 by
// its own operands.  d = x + 1 on x in [0, 1] cannot; d = x + z on
// x, z in [0, 1] can, though propagation keeps its bound off 0 (d >= 1e-10,
// from the quotient's condition d != 0, which the rewrite would drop).
// Columns y 0, a 1, x 2, z 3.
TEST_F(NlEquationsTest, ZeroQuotientNeedsADivisorThatCannotBeZero) {
    for (bool definite : {true, false}) {
        SCOPED_TRACE(definite);
        if (pm != nullptr) presolve_model_free(env, &pm);
        ASSERT_NO_FATAL_FAILURE(start({0, -1, 0, 0}, {0, 1, 1, 1}));
        const int32_t d = definite ? shift(col(2), 1) : nary(NLG_OP_PLUS, {col(2), col(3)});
        g()->nodes[d]->lb = 1e-10;
        bind(0, '=', quot(col(1), d));
        ASSERT_EQ(nl_graph_zero_column(env, pm, g(), &zero), 0);
        ASSERT_EQ(manipulate(), 0);
        if (definite) {
            EXPECT_EQ(pm->col_lb[1], 0.0);
            EXPECT_EQ(pm->col_ub[1], 0.0);
        } else {
            EXPECT_EQ(pm->col_lb[1], -1.0);
            EXPECT_EQ(pm->col_ub[1], 1.0);
            EXPECT_EQ(written(0), "DIVIDE(x1,PLUS(x2,x3))");
        }
    }
}

// y <s> 3 + 2 (w x) with y fixed at 3, x in [1, 5] and w in [-2, -1]: every
// factor is definite and w x < 0, so 0 <= w x is infeasible and 0 >= w x
// holds.  The restated sign test on the first factor w keeps that.
TEST_F(NlEquationsTest, ProductOfDefiniteFactorsKeepsItsSign) {
    for (char sense : {'<', '>'}) {
        SCOPED_TRACE(sense);
        if (pm != nullptr) presolve_model_free(env, &pm);
        ASSERT_NO_FATAL_FAILURE(start({3, 1, -2}, {3, 5, -1}));
        // The negative factor first: it is the one the restatement keeps.
        bind(0, sense, shift(scaled(2, nary(NLG_OP_MULTIPLY, {col(2), col(1)})), 3));
        EXPECT_EQ(manipulate(), sense == '<' ? 3 : 0);
        if (sense == '>') {
            EXPECT_EQ(pm->col_lb[1], 1.0);
            EXPECT_EQ(pm->col_ub[1], 5.0);
        }
    }
}

// y = a/x + b/x^2 + c/x^2 with x in [1, 2]: multiplied through by x.  The
// restated constraint holds wherever the original one does.
TEST_F(NlEquationsTest, SumOfQuotientsIsMultipliedThroughByTheCommonFactor) {
    // Columns y 0, a 1, b 2, c 3, x 4.
    start({-INF, -1, -1, -1, 1}, {INF, 1, 1, 1, 2});
    const int32_t x2 = pw(col(4), 2);
    bind(0, '=',
         nary(NLG_OP_PLUS, {quot(col(1), col(4)), quot(col(2), x2), quot(col(3), x2)}));
    ASSERT_EQ(nl_graph_zero_column(env, pm, g(), &zero), 0);
    int32_t count = 0;
    ASSERT_EQ(nl_manipulate_equations(env, pm, &count, &work), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(item_of(0), nullptr);
    ASSERT_EQ(nl_graph_to_funcs(env, pm, &work), 0);
    const NLFuncConstr *f = item_of(zero);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(nlfunc_sense(f), '=');
    // At a = 0.5, b = -0.25, c = 0.75, x = 1.5 the original y is
    // a/x + (b + c)/x^2; the restated expression is 0 there.
    std::vector<double> point = {0, 0.5, -0.25, 0.75, 1.5, 0};
    point[0] = 0.5 / 1.5 + 0.5 / 2.25;
    double value = 1;
    ASSERT_EQ(nl_expr_value(env, nlfunc_expr(f), point.data(), &value), 0);
    EXPECT_NEAR(value, 0.0, 1e-12);
    point[0] += 0.1;
    ASSERT_EQ(nl_expr_value(env, nlfunc_expr(f), point.data(), &value), 0);
    EXPECT_NEAR(value, -0.15, 1e-12);  // -(y + 0.1) x + y x
}

TEST_F(NlEquationsTest, SumsWithoutASharedDefiniteFactorStay) {
    start({-INF, -1, -1, -1, -1}, {INF, 1, 1, 1, 1});
    bind(0, '=', nary(NLG_OP_PLUS, {quot(col(1), col(4)), quot(col(2), col(3))}));
    int32_t count = 0;
    ASSERT_EQ(nl_manipulate_equations(env, pm, &count, &work), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(written(0), "PLUS(DIVIDE(x1,x4),DIVIDE(x2,x3))");
}

TEST_F(NlEquationsTest, ManipulationNeedsLevelTwoAndItsSwitch) {
    for (int variant = 0; variant < 2; variant++) {
        SCOPED_TRACE(variant);
        if (pm != nullptr) presolve_model_free(env, &pm);
        env->pv.KEST_PAR_PRENL = variant == 0 ? 1 : 2;
        env->pv.KEST_PAR_NLDAGMANIPEQ = variant == 0 ? 1 : 0;
        ASSERT_NO_FATAL_FAILURE(start({4, 1}, {4, 3}));
        bind(0, '=', pw(col(1), 2));
        ASSERT_EQ(manipulate(), 0);
        EXPECT_EQ(pm->col_lb[1], 1.0);
        EXPECT_EQ(pm->col_ub[1], 3.0);
    }
}

}  // namespace

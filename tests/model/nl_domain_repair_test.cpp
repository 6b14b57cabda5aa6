// The domain repair of argument bounds: logarithms, powers, square roots
// and divisors as single VARIABLE arguments of an expression, continuous
// and integer columns, the domains that cannot be repaired, and every
// warning at most once per pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/nl_domain_repair.h"
#include "model/nl_store.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

struct Expr {
    std::vector<int32_t> opcode;
    std::vector<double> data;
    std::vector<int32_t> parent;
};

// f(x) of one operator over column 0, x^a, a / x, log(x + 1).
Expr unary(int32_t op) { return {{op, NL_OP_VARIABLE}, {-1, 0}, {-1, 0}}; }
Expr power(double a) { return {{NL_OP_POW, NL_OP_VARIABLE, NL_OP_CONSTANT}, {-1, 0, a}, {-1, 0, 0}}; }
Expr reciprocal() {
    return {{NL_OP_DIVIDE, NL_OP_CONSTANT, NL_OP_VARIABLE}, {-1, 1, 0}, {-1, 0, 0}};
}
Expr log_of_sum() {
    return {{NL_OP_LOG, NL_OP_PLUS, NL_OP_VARIABLE, NL_OP_CONSTANT}, {-1, -1, 0, 1}, {-1, 0, 1, 1}};
}

class DomainRepairTest : public QuietEnvTest {
public:
    void SetUp() override {
        QuietEnvTest::SetUp();
        env->pv.OutputFlag = 1;
        env->pv.LogToConsole = 0;
        env->callbacks.log_callback = &append_log_line;
        env->callbacks.log_callback_data = &log;
    }

    void repair(const Expr &e, double *lb, double *ub, const char *types, DomainWarnings *w) {
        std::vector<int32_t> scratch(e.opcode.size());
        nl_domain_repair(env, e.opcode.data(), e.data.data(), e.parent.data(),
                         int32_t(e.opcode.size()), lb, ub, types, w, scratch.data(), nullptr);
    }

    std::string log;
};

TEST_F(DomainRepairTest, ArgumentsMoveIntoTheDomain) {
    struct Case {
        const char *label;
        Expr expr;
        char type;
        double lb, ub;
        double want_lb, want_ub;
        bool unrepairable;
        std::string log;
    };
    const std::string log_lines =
        "Warning: x < 1e-10 in domain of log(x).\n         Setting lower bound to 1e-10.\n";
    const Case cases[] = {
        {"log, continuous", unary(NL_OP_LOG), 'C', 0, 10, 1e-10, 10, false, log_lines},
        {"log, integer", unary(NL_OP_LOG), 'I', 0, 10, 1, 10, false, log_lines},
        {"log2 above the floor", unary(NL_OP_LOG2), 'C', 0.5, 10, 0.5, 10, false, ""},
        {"log10 of nothing positive", unary(NL_OP_LOG10), 'C', -5, 0, -5, 0, true,
         "Warning: log of zero.\n"},
        {"sqrt straddling 0", unary(NL_OP_SQRT), 'C', -3, 4, 0, 4, false, ""},
        {"sqrt of a negative", unary(NL_OP_SQRT), 'C', -3, -1, 0, -1, true,
         "Warning: pow(x,a) with fractional a and negative argument.\n"},
        {"x^-2 at most 0", power(-2), 'C', -4, 0, -4, -1e-10, false,
         "Warning: -1e-10 < x <= 0 in domain of pow(x,a) with a=-2.000.\n"
         "         Setting upper bound to -1e-10.\n"},
        {"x^-0.5 from 0, integer", power(-0.5), 'I', 0, 5, 1, 5, false,
         "Warning: 0 <= x < 1e-10 in domain of pow(x,a) with a=-0.500.\n"
         "         Setting lower bound to 1e-10.\n"},
        {"x^-1 straddling 0", power(-1), 'C', -2, 2, -2, 2, false, ""},
        {"x^-1 at 0", power(-1), 'C', 0, 0, 0, 0, true, "Warning: Division by zero.\n"},
        {"x^3", power(3), 'C', -1, 1, -1, 1, false, ""},
        {"x^2.0000000000001 counts as x^2", power(2.0000000000001), 'C', -1, 1, -1, 1, false, ""},
        {"x^1.5", power(1.5), 'C', -1, 1, 0, 1, false, ""},
        {"1/x at 0", reciprocal(), 'C', 0, 0, 0, 0, true, "Warning: Division by zero.\n"},
        {"1/x from 0", reciprocal(), 'C', 0, 3, 1e-10, 3, false,
         "Warning: 0 <= x < 1e-10 in domain of division.\n"
         "         Setting lower bound to 1e-10.\n"},
        {"1/x at most 0, integer", reciprocal(), 'I', -3, 0, -3, -1, false,
         "Warning: -1e10 < x <= 0 in domain of division.\n"
         "         Setting upper bound to -1e-10.\n"},
        {"log of a sum is left alone", log_of_sum(), 'C', -5, 5, -5, 5, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        log.clear();
        double lb = c.lb, ub = c.ub;
        DomainWarnings w{};
        repair(c.expr, &lb, &ub, &c.type, &w);
        EXPECT_EQ(lb, c.want_lb);
        EXPECT_EQ(ub, c.want_ub);
        EXPECT_EQ(w.shared != 0, c.unrepairable);
        EXPECT_EQ(log, c.log);
    }
}

// One pass owns one record: a warning of a kind comes once, and only the
// first domain that cannot be repaired is reported.
TEST_F(DomainRepairTest, EachWarningComesOncePerPass) {
    DomainWarnings w{};
    const char types[3] = {'C', 'C', 'C'};
    double lb[3] = {0, 0, 0}, ub[3] = {5, 5, 0};
    log_domain_repair(env, lb, ub, types, &w, 0);
    log_domain_repair(env, lb, ub, types, &w, 1);
    EXPECT_EQ(lb[1], 1e-10);
    EXPECT_EQ(log,
              "Warning: x < 1e-10 in domain of log(x).\n"
              "         Setting lower bound to 1e-10.\n");
    log.clear();
    // Column 2 in [0, 0]: division by zero, then the log of zero is not
    // printed, and neither is a second division; no bound moves.
    pow_domain_repair(env, lb, ub, types, &w, -1.0, 2);
    log_domain_repair(env, lb, ub, types, &w, 2);
    pow_domain_repair(env, lb, ub, types, &w, -3.0, 2);
    EXPECT_EQ(log, "Warning: Division by zero.\n");
    EXPECT_EQ(w.shared, 1);
    EXPECT_EQ(lb[2], 0.0);
    EXPECT_EQ(ub[2], 0.0);
    // A new pass warns again.
    log.clear();
    DomainWarnings fresh{};
    double l = 0, u = 1;
    log_domain_repair(env, &l, &u, types, &fresh, 0);
    EXPECT_NE(log.find("domain of log(x)"), std::string::npos);
}

// The base of a power with a constant exponent is repaired wherever the
// power sits in the expression; an exponent that is an expression is not.
TEST_F(DomainRepairTest, PowersInsideAnExpression) {
    // x0^0.5 + x1^(x0): opcodes PLUS, POW, VAR 0, CONST 0.5, POW, VAR 1, VAR 0.
    const Expr e{{NL_OP_PLUS, NL_OP_POW, NL_OP_VARIABLE, NL_OP_CONSTANT, NL_OP_POW, NL_OP_VARIABLE,
                  NL_OP_VARIABLE},
                 {-1, -1, 0, 0.5, -1, 1, 0},
                 {-1, 0, 1, 1, 0, 4, 4}};
    double lb[2] = {-2, -2}, ub[2] = {3, 3};
    DomainWarnings w{};
    repair(e, lb, ub, nullptr, &w);
    EXPECT_EQ(lb[0], 0.0);
    EXPECT_EQ(lb[1], -2.0);
    EXPECT_EQ(log, "");
}

}  // namespace

// Times the store of general and nonlinear constraints against a linear
// model of the same size, through the public interface.
//
// The nonlinear model has `items` general constraints, spread evenly over
// every type an adder makes (MAX, MIN, ABS, AND, OR, NORM, NL, INDICATOR,
// PWL and the function constraints), and `items` nonlinear constraints of
// 20 to 50 nodes, over `items` columns.  The linear model has the same
// columns and one row per general or nonlinear constraint with as many
// nonzeros as that constraint has entries (the columns it names, its
// points, coefficients or nodes), so both hold the same count of entries.
// Every tenth column appears nowhere: those are the ones deleted.
//
// Each step is timed on both models (best of `repetitions` runs):
//   add        the adding calls, one per constraint
//   update     KSMupdatemodel after them
//   rename     a new name for every constraint, and the update
//   delete     KSMdelvars of 10% of the columns, and the update that
//              renumbers every reference
//   fingerprint, copy (KSMcopymodel), LP and MPS write and read.
// The linear model's files are then read by HiGHS (bench/highs_read.mjs,
// the npm package installed in bench/highs-js) when node can run it.
//
//   nl_store_bench [items] [repetitions] [folder]
//
// Files go to `folder` (default /tmp).  The exit status is nonzero when a
// call failed or a check of the results did not hold.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestrum_c.h"

namespace {

// Opcodes of the expression nodes.
enum {
    // Operator nodes carry -1.0 as their data, a variable node its column index and a constant
    // node its value.
    OP_CONSTANT = 0,
    OP_VARIABLE = 1,
    OP_PLUS = 2,
    OP_MINUS = 3,
    OP_MULTIPLY = 4,
    OP_DIVIDE = 5,
    OP_UMINUS = 6,
    // Power takes two children, base then exponent, so 12 is the gap in the run of unary opcodes
    // that UNARY_OPS lists.
    OP_POW = 12,
};
// The unary opcodes an expression draws from: UMINUS, SQUARE, SQRT, SIN,
// COS, TAN, EXP, LOG, LOG2, LOG10, LOGISTIC, TANH.
const int UNARY_OPS[] = {6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18};

// Must equal the number of enumerators below: make_instance takes the type as i % NUM_GEN_TYPES,
// so a larger value would yield types that fall into the default branches and a smaller one would
// leave the last types out.
constexpr int NUM_GEN_TYPES = 19;  // the types of the exported adders
enum {
    G_MAX, G_MIN, G_ABS, G_AND, G_OR, G_NORM, G_NL, G_INDICATOR, G_PWL, G_POLY, G_EXP,
    G_EXPA, G_LOG, G_LOGA, G_POW, G_SIN, G_COS, G_TAN, G_LOGISTIC,
};

// A 64-bit linear congruential generator whose arithmetic wraps modulo 2^64. The sequence depends
// on the seed and on the order of the calls, so adding or moving one draw changes everything
// generated after it.
struct Rng {
    unsigned long long state;
    unsigned next() {
        // The shift keeps the upper 31 bits, which are better mixed than the low ones, so the
        // result lies in 0 .. 2^31 - 1 and fits a nonnegative int.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return unsigned(state >> 33);
    }
    // n must be positive, since it is the divisor: a draw of 27 with n = 10 gives 7.
    int below(int n) { return int(next() % unsigned(n)); }
    // Dividing by 2^31 maps the draw into [0, 1), so lo can be returned and the interval is left
    // open at hi up to rounding.
    double uniform(double lo, double hi) { return lo + (hi - lo) * (next() / 2147483648.0); }
};

// Three parallel arrays with one entry per node. A parent is an index into the same arrays and
// comes before its children; the root is entry 0 with parent -1.
struct Expr {
    std::vector<int> opcode;
    std::vector<double> data;
    std::vector<int> parent;
};

// Binary and continuous columns together make up `kept`, and `kept` and `deleted` together cover 0
// .. count - 1. The attribute vectors are indexed by the original column number and include the
// columns to be deleted.
struct Columns {
    int count = 0;
    std::vector<int> binary;      // referenced binary columns
    std::vector<int> continuous;  // referenced continuous columns
    std::vector<int> kept;        // every referenced column
    std::vector<int> deleted;     // every tenth column
    std::vector<char> vtype;
    std::vector<double> lb, ub, obj;
};

// Column j is deleted when j % 10 == 9, binary when j % 10 == 0.
Columns make_columns(int n) {
    // With n = 100 this gives 10 binary, 80 continuous and 10 deleted columns.
    Columns c;
    c.count = n;
    c.vtype.assign(size_t(n), 'C');
    c.lb.assign(size_t(n), -10.0);
    c.ub.assign(size_t(n), 10.0);
    c.obj.assign(size_t(n), 1.0);
    for (int j = 0; j < n; j++) {
        if (j % 10 == 9) {
            // A deleted column keeps the defaults set above, type 'C' and bounds -10 and 10, and
            // enters none of the lists that constraints draw from.
            c.deleted.push_back(j);
            continue;
        }
        c.kept.push_back(j);
        if (j % 10 == 0) {
            c.binary.push_back(j);
            c.vtype[size_t(j)] = 'B';
            c.lb[size_t(j)] = 0.0;
            c.ub[size_t(j)] = 1.0;
        } else {
            c.continuous.push_back(j);
        }
    }
    return c;
}

// The name `letter` followed by the number i.
std::string item_name(char letter, int i) {
    // Room for the letter, the longest int with its sign (11 characters) and the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%c%d", letter, i);
    return text;
}

// `from` must not be empty, because below(0) would divide by zero; the minimum of 100 items set in
// main guarantees this.
int pick(Rng &rng, const std::vector<int> &from) { return from[size_t(rng.below(int(from.size())))]; }

// k distinct columns of `from`: a stride walk from a random start.
void pick_distinct(Rng &rng, const std::vector<int> &from, int k, std::vector<int> &out) {
    out.clear();
    const int n = int(from.size());
    // The stride 7919 is prime, so the walk meets n different positions before repeating when n is
    // not a multiple of it; k must not exceed n. With n = 80 and start 78 the positions are 78,
    // 77, 76, because 7919 leaves 79 modulo 80. The product is formed in 64 bits.
    const int start = rng.below(n);
    for (int t = 0; t < k; t++) out.push_back(from[size_t((start + (long long)t * 7919) % n)]);
}

// Appends an expression of exactly `budget` nodes in prefix order, its root
// a child of `parent`.
void grow_expr(Rng &rng, const Columns &cols, Expr &e, int budget, int parent) {
    // The index this node is about to get, read before the push so that the children can name it
    // as their parent.
    const int me = int(e.opcode.size());
    auto push = [&](int op, double value) {
        e.opcode.push_back(op);
        e.data.push_back(value);
        e.parent.push_back(parent);
    };
    // A single node left must be a leaf: a continuous column in three cases of four, otherwise a
    // constant.
    if (budget == 1) {
        if (rng.below(4) != 0) push(OP_VARIABLE, double(pick(rng, cols.continuous)));
        else push(OP_CONSTANT, rng.uniform(0.5, 3.5));
        return;
    }
    // Two nodes can only be a unary operator over one leaf.
    if (budget == 2) {
        push(UNARY_OPS[rng.below(int(sizeof UNARY_OPS / sizeof UNARY_OPS[0]))], -1.0);
        grow_expr(rng, cols, e, 1, me);
        return;
    }
    if (budget == 3 && rng.below(3) == 0) {
        // The power is written out by hand so that its base is a plain column and its exponent the
        // constant 2 or 3. The lambda is of no use for the children, as it records `parent` and
        // they need `me`.
        push(OP_POW, -1.0);
        e.opcode.push_back(OP_VARIABLE);
        e.data.push_back(double(pick(rng, cols.continuous)));
        e.parent.push_back(me);
        e.opcode.push_back(OP_CONSTANT);
        e.data.push_back(double(2 + rng.below(2)));
        e.parent.push_back(me);
        return;
    }
    // From here on the budget is at least 3. One case in six wraps the rest in a unary operator,
    // one tries a sum of three, and the others make a binary node.
    const int kind = rng.below(6);
    if (kind == 0) {
        push(UNARY_OPS[rng.below(int(sizeof UNARY_OPS / sizeof UNARY_OPS[0]))], -1.0);
        grow_expr(rng, cols, e, budget - 1, me);
    } else if (kind == 1 && budget >= 4) {
        // Needs the operator and three nonempty terms, hence a budget of 4 or more; a budget of 3
        // falls through to the binary case.
        push(OP_PLUS, -1.0);  // three terms
        const int rest = budget - 1;
        // The bounds leave at least one node for each later term. With budget 4, rest is 3, so a =
        // 1, b = 1 and the third term gets 1; with budget 10, rest is 9 and a can be 1 to 7.
        const int a = 1 + rng.below(rest - 2);
        const int b = 1 + rng.below(rest - a - 1);
        grow_expr(rng, cols, e, a, me);
        grow_expr(rng, cols, e, b, me);
        grow_expr(rng, cols, e, rest - a - b, me);
    } else {
        // Listing PLUS twice gives it two chances in five.
        static const int BINARY[] = {OP_PLUS, OP_MINUS, OP_MULTIPLY, OP_DIVIDE, OP_PLUS};
        push(BINARY[rng.below(5)], -1.0);
        // The left part takes 1 to budget - 2 nodes, which leaves the right part at least one:
        // with budget 6 and left 2 the right part gets 3, and 1 + 2 + 3 = 6.
        const int left = 1 + rng.below(budget - 2);
        grow_expr(rng, cols, e, left, me);
        grow_expr(rng, cols, e, budget - 1 - left, me);
    }
}

// `nodes` must be at least 1. The parent -1 marks the root.
Expr make_expr(Rng &rng, const Columns &cols, int nodes) {
    Expr e;
    grow_expr(rng, cols, e, nodes, -1);
    return e;
}

// One general constraint of any type. Fields a type does not use stay -1 or empty, and add_gen
// reads just those belonging to `type`.
struct GenItem {
    int type;
    int res;  // resultant, binary column of an indicator, or y
    int arg;  // ABS argument or x
    std::vector<int> vars;
    std::vector<double> values;  // indicator coefficients, PWL x, polynomial
    std::vector<double> values2;  // PWL y
    Expr expr;
};

struct NlItem {
    Expr expr;
    char sense;
    double rhs;
};

// Everything both models are built from. It is generated once in main and reused by all
// repetitions, so the timed runs add identical data.
struct Instance {
    Columns cols;
    std::vector<GenItem> gen;
    std::vector<NlItem> nl;
    std::vector<std::string> gen_names, nl_names, gen_renames, nl_renames;
    // The linear model: one row per general constraint, then one per
    // nonlinear constraint.
    std::vector<std::vector<int>> rows;
    std::vector<std::string> row_names, row_renames;
    // The nonzeros of the linear model; `nodes` counts expression nodes of the general and the
    // nonlinear constraints together.
    long long entries = 0;
    long long nodes = 0;
};

// The entries of a general constraint: the columns it names, its points,
// coefficients and nodes.
int gen_entries(const GenItem &g) {
    // A piecewise-linear constraint with 5 points counts 2 + 5 = 7 (a point counts once, although
    // it has two coordinates), a polynomial with 4 coefficients 6. ABS and the remaining function
    // constraints name two columns and land in the default.
    switch (g.type) {
    case G_MAX: case G_MIN: case G_AND: case G_OR: case G_NORM: case G_INDICATOR:
        return 1 + int(g.vars.size());
    case G_NL:
        return 1 + int(g.expr.opcode.size());
    case G_PWL: case G_POLY:
        return 2 + int(g.values.size());
    default:
        return 2;
    }
}

Instance make_instance(int items) {
    Instance in;
    in.cols = make_columns(items);
    const Columns &c = in.cols;
    // The fixed seed makes the instance a function of `items` alone, so separate runs with the
    // same size are comparable.
    Rng rng{20260611};
    for (int i = 0; i < items; i++) {
        GenItem g;
        g.type = i % NUM_GEN_TYPES;
        g.res = g.arg = -1;
        // Between 2 and 6 operands, drawn for each item even when its type has no use for them.
        const int k = 2 + rng.below(5);
        switch (g.type) {
        case G_MAX: case G_MIN: case G_NORM:
            g.res = pick(rng, c.continuous);
            pick_distinct(rng, c.continuous, k, g.vars);
            break;
        case G_AND: case G_OR:
            g.res = pick(rng, c.binary);
            pick_distinct(rng, c.binary, k, g.vars);
            break;
        case G_ABS:
            g.res = pick(rng, c.continuous);
            g.arg = pick(rng, c.continuous);
            break;
        case G_NL:
            g.res = pick(rng, c.continuous);
            // 20 + (0 .. 30), which is 20 to 50 nodes.
            g.expr = make_expr(rng, c, 20 + rng.below(31));
            break;
        case G_INDICATOR:
            g.res = pick(rng, c.binary);
            pick_distinct(rng, c.continuous, k, g.vars);
            // One coefficient for each column in `vars`, in the same order; add_gen passes k as
            // the length of both.
            for (int t = 0; t < k; t++) g.values.push_back(rng.uniform(-3.0, 3.0));
            break;
        case G_PWL: {
            g.arg = pick(rng, c.continuous);
            g.res = pick(rng, c.continuous);
            // The x values start at -10, the lower bound of the continuous columns, and rise by at
            // least 1 from point to point, so the breakpoints come out strictly increasing.
            double x = -10.0;
            for (int t = 0; t < 5; t++) {
                g.values.push_back(x);
                g.values2.push_back(rng.uniform(-5.0, 5.0));
                x += rng.uniform(1.0, 5.0);
            }
            break;
        }
        case G_POLY:
            g.arg = pick(rng, c.continuous);
            g.res = pick(rng, c.continuous);
            for (int t = 0; t < 4; t++) g.values.push_back(rng.uniform(0.5, 2.0));
            break;
        default:
            g.arg = pick(rng, c.continuous);
            g.res = pick(rng, c.continuous);
            break;
        }
        // Has to come before the move below, which leaves g's vectors emptied.
        in.nodes += int(g.expr.opcode.size());
        in.gen.push_back(std::move(g));
        in.gen_names.push_back(item_name('g', i));
        in.gen_renames.push_back(item_name('G', i));
    }
    static const char SENSES[] = {'<', '>', '='};
    for (int i = 0; i < items; i++) {
        NlItem item;
        item.expr = make_expr(rng, c, 20 + rng.below(31));
        item.sense = SENSES[rng.below(3)];
        item.rhs = rng.uniform(-100.0, 100.0);
        // Counted before the move for the same reason as in the loop above.
        in.nodes += int(item.expr.opcode.size());
        in.nl.push_back(std::move(item));
        in.nl_names.push_back(item_name('n', i));
        in.nl_renames.push_back(item_name('N', i));
    }
    // The rows draw from all kept columns, so none refers to a column that will be deleted. The
    // longest row has 51 entries (an NL constraint with 50 nodes), which fits into the 90 kept
    // columns of the smallest instance.
    for (const GenItem &g : in.gen) {
        std::vector<int> row;
        pick_distinct(rng, c.kept, gen_entries(g), row);
        in.rows.push_back(std::move(row));
    }
    for (const NlItem &item : in.nl) {
        std::vector<int> row;
        pick_distinct(rng, c.kept, int(item.expr.opcode.size()), row);
        in.rows.push_back(std::move(row));
    }
    // Row r takes the name of general constraint r, or of nonlinear constraint r - gen.size()
    // after those, so both models store the same set of names.
    for (size_t r = 0; r < in.rows.size(); r++) {
        in.entries += (long long)in.rows[r].size();
        in.row_names.push_back(r < in.gen.size() ? in.gen_names[r] : in.nl_names[r - in.gen.size()]);
        in.row_renames.push_back(r < in.gen.size() ? in.gen_renames[r]
                                                   : in.nl_renames[r - in.gen.size()]);
    }
    return in;
}

// Passes one item to the adder of its type and returns the adder's code. A new type needs a case
// here, in make_instance and in gen_entries; one without a case here would be added as the
// logistic function by the default.
int add_gen(KSMmodel *m, const GenItem &g, const char *name) {
    const int k = int(g.vars.size());
    switch (g.type) {
    case G_MAX: return KSMaddgenconstrMax(m, name, g.res, k, g.vars.data(), 0.5);
    case G_MIN: return KSMaddgenconstrMin(m, name, g.res, k, g.vars.data(), 0.5);
    case G_ABS: return KSMaddgenconstrAbs(m, name, g.res, g.arg);
    case G_AND: return KSMaddgenconstrAnd(m, name, g.res, k, g.vars.data());
    case G_OR: return KSMaddgenconstrOr(m, name, g.res, k, g.vars.data());
    case G_NORM: return KSMaddgenconstrNorm(m, name, g.res, k, g.vars.data(), 2.0);
    case G_NL:
        return KSMaddgenconstrNL(m, name, g.res, int(g.expr.opcode.size()), g.expr.opcode.data(),
                                 g.expr.data.data(), g.expr.parent.data());
    case G_INDICATOR:
        return KSMaddgenconstrIndicator(m, name, g.res, 1, k, g.vars.data(), g.values.data(), '<',
                                        4.0);
    case G_PWL:
        return KSMaddgenconstrPWL(m, name, g.arg, g.res, int(g.values.size()), g.values.data(),
                                  g.values2.data());
    case G_POLY:
        return KSMaddgenconstrPoly(m, name, g.arg, g.res, int(g.values.size()), g.values.data(),
                                   nullptr);
    case G_EXP: return KSMaddgenconstrExp(m, name, g.arg, g.res, nullptr);
    case G_EXPA: return KSMaddgenconstrExpA(m, name, g.arg, g.res, 2.0, nullptr);
    case G_LOG: return KSMaddgenconstrLog(m, name, g.arg, g.res, nullptr);
    case G_LOGA: return KSMaddgenconstrLogA(m, name, g.arg, g.res, 10.0, nullptr);
    case G_POW: return KSMaddgenconstrPow(m, name, g.arg, g.res, 3.0, nullptr);
    case G_SIN: return KSMaddgenconstrSin(m, name, g.arg, g.res, nullptr);
    case G_COS: return KSMaddgenconstrCos(m, name, g.arg, g.res, nullptr);
    case G_TAN: return KSMaddgenconstrTan(m, name, g.arg, g.res, nullptr);
    default: return KSMaddgenconstrLogistic(m, name, g.arg, g.res, nullptr);
    }
}

// These values index Run::seconds, STEP_NAMES and the `best` table in main, so a new step needs a
// name at the same position. NUM_STEPS has to stay last.
enum Step { ADD, UPDATE, RENAME, DELETE, FINGERPRINT, COPY, WRITE_LP, READ_LP, WRITE_MPS,
            READ_MPS, NUM_STEPS };
const char *const STEP_NAMES[NUM_STEPS] = {"add", "update", "rename", "delete 10% columns",
                                           "fingerprint", "copy", "LP write", "LP read",
                                           "MPS write", "MPS read"};

using Clock = std::chrono::steady_clock;
// A steady clock is not moved by adjustments of the system time, so an elapsed time cannot come
// out negative.
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A time of -1 means the step was not reached. `failed` can be set while the times are valid, when
// a result check fails after the calls succeeded.
struct Run {
    double seconds[NUM_STEPS];
    bool failed = false;
};

// The pointers refer into the strings of `names`, so they hold only as long as that vector and its
// strings stay unchanged.
std::vector<char *> c_names(std::vector<std::string> &names) {
    std::vector<char *> out;
    for (std::string &s : names) out.push_back(s.data());
    return out;
}

bool report(KSMenv *env, int rc, const char *what) {
    if (rc == 0) return true;
    std::printf("%s failed: %d %s\n", what, rc, KSMgeterrormsg(env));
    return false;
}

// One pass over the steps on one model; `nonlinear` picks the model.
Run run_model(KSMenv *env, Instance &in, bool nonlinear, const std::string &stem) {
    Run run;
    // print_seconds and the minimum in main treat negative times as missing.
    for (double &s : run.seconds) s = -1.0;
    Columns &c = in.cols;
    KSMmodel *m = nullptr;
    int rc = KSMnewmodel(env, &m, "bench", c.count, c.obj.data(), c.lb.data(), c.ub.data(),
                         c.vtype.data(), nullptr);
    // The columns are made and applied before the first clock starts, so their cost is in none of
    // the steps.
    if (rc == 0) rc = KSMupdatemodel(m);
    if (!report(env, rc, "making the columns")) {
        run.failed = true;
        KSMfreemodel(m);
        return run;
    }
    // Frees m and returns a copy of `run` with the times taken so far, so callers must return at
    // once and not touch m again.
    auto fail = [&](const char *what) {
        std::printf("%s model: %s failed: %s\n", nonlinear ? "nonlinear" : "linear", what,
                    KSMgeterrormsg(env));
        run.failed = true;
        KSMfreemodel(m);
        return run;
    };

    // All linear coefficients are 1. With rows of at most 51 entries the 64 ones suffice, and the
    // resize in the loop covers longer rows if the generator is changed.
    std::vector<double> ones(64, 1.0);
    auto start = Clock::now();
    if (nonlinear) {
        for (size_t i = 0; i < in.gen.size() && rc == 0; i++)
            rc = add_gen(m, in.gen[i], in.gen_names[i].c_str());
        for (size_t i = 0; i < in.nl.size() && rc == 0; i++) {
            const NlItem &item = in.nl[i];
            rc = KSMaddnlconstr(m, int(item.expr.opcode.size()), item.expr.opcode.data(),
                                item.expr.data.data(), item.expr.parent.data(), item.sense,
                                item.rhs, in.nl_names[i].c_str());
        }
    } else {
        for (size_t r = 0; r < in.rows.size() && rc == 0; r++) {
            const std::vector<int> &row = in.rows[r];
            if (ones.size() < row.size()) ones.resize(row.size(), 1.0);
            // Rows standing in for general constraints are equations with right-hand side 0; the
            // others copy sense and right-hand side of their nonlinear counterpart.
            char sense = r < in.gen.size() ? '=' : in.nl[r - in.gen.size()].sense;
            double rhs = r < in.gen.size() ? 0.0 : in.nl[r - in.gen.size()].rhs;
            rc = KSMaddconstr(m, int(row.size()), row.data(), ones.data(), sense, rhs,
                              in.row_names[r].c_str());
        }
    }
    // The clock is read before the result is tested, here and in the steps below, so a failing
    // step still gets a time.
    run.seconds[ADD] = since(start);
    if (rc != 0) return fail("adding");

    start = Clock::now();
    rc = KSMupdatemodel(m);
    run.seconds[UPDATE] = since(start);
    if (rc != 0) return fail("the update");

    start = Clock::now();
    if (nonlinear) {
        // Building the pointer arrays is part of the timed step for both models. The nonlinear
        // model sets two arrays of `items` names, the linear model one array of twice that length.
        std::vector<char *> g = c_names(in.gen_renames), n = c_names(in.nl_renames);
        rc = KSMsetstrattrarray(m, "GenConstrName", 0, int(g.size()), g.data());
        if (rc == 0) rc = KSMsetstrattrarray(m, "NLCName", 0, int(n.size()), n.data());
    } else {
        std::vector<char *> r = c_names(in.row_renames);
        rc = KSMsetstrattrarray(m, "ConstrName", 0, int(r.size()), r.data());
    }
    if (rc == 0) rc = KSMupdatemodel(m);
    run.seconds[RENAME] = since(start);
    if (rc != 0) return fail("renaming");

    start = Clock::now();
    // The indices are in the original numbering, which still holds as nothing was deleted before.
    // No constraint names these columns, so the update renumbers references without having to drop
    // any.
    rc = KSMdelvars(m, int(c.deleted.size()), c.deleted.data());
    if (rc == 0) rc = KSMupdatemodel(m);
    run.seconds[DELETE] = since(start);
    if (rc != 0) return fail("deleting columns");

    int fingerprint = 0;
    start = Clock::now();
    rc = KSMgetintattr(m, "Fingerprint", &fingerprint);
    run.seconds[FINGERPRINT] = since(start);
    if (rc != 0) return fail("the fingerprint");

    start = Clock::now();
    KSMmodel *copy = KSMcopymodel(m);
    run.seconds[COPY] = since(start);
    if (copy == nullptr) return fail("the copy");
    int copy_fingerprint = 0;
    rc = KSMgetintattr(copy, "Fingerprint", &copy_fingerprint);
    KSMfreemodel(copy);
    // A mismatch marks the run as failed but does not end it, so the remaining steps are still
    // timed.
    if (rc != 0 || copy_fingerprint != fingerprint) {
        std::printf("%s model: the copy has another fingerprint\n", nonlinear ? "nonlinear" : "linear");
        run.failed = true;
    }

    // Taken after the deletion, as the reference for what the files must give back.
    int num_vars = 0, num_constrs = 0, num_gen = 0, num_nl = 0;
    KSMgetintattr(m, "NumVars", &num_vars);
    KSMgetintattr(m, "NumConstrs", &num_constrs);
    KSMgetintattr(m, "NumGenConstrs", &num_gen);
    KSMgetintattr(m, "NumNLConstrs", &num_nl);
    const Step steps[2][2] = {{WRITE_LP, READ_LP}, {WRITE_MPS, READ_MPS}};
    const char *const suffix[2] = {".lp", ".mps"};
    for (int f = 0; f < 2; f++) {
        // The suffix picks the file format. Both models and all repetitions write under the same
        // folder, and the stem keeps the two models' files apart.
        const std::string path = stem + suffix[f];
        start = Clock::now();
        rc = KSMwrite(m, path.c_str());
        run.seconds[steps[f][0]] = since(start);
        if (rc != 0) return fail(suffix[f]);
        KSMmodel *back = nullptr;
        start = Clock::now();
        rc = KSMreadmodel(env, path.c_str(), &back);
        run.seconds[steps[f][1]] = since(start);
        if (rc != 0) return fail(path.c_str());
        int v = 0, r = 0, g = 0, n = 0;
        KSMgetintattr(back, "NumVars", &v);
        KSMgetintattr(back, "NumConstrs", &r);
        KSMgetintattr(back, "NumGenConstrs", &g);
        KSMgetintattr(back, "NumNLConstrs", &n);
        // Compares sizes only; names, coefficients and expressions are not checked here.
        if (v != num_vars || r != num_constrs || g != num_gen || n != num_nl) {
            std::printf("%s read back with %d columns, %d rows, %d general and %d nonlinear "
                        "constraints instead of %d, %d, %d, %d\n",
                        path.c_str(), v, r, g, n, num_vars, num_constrs, num_gen, num_nl);
            run.failed = true;
        }
        KSMfreemodel(back);
    }
    KSMfreemodel(m);
    return run;
}

// HiGHS's read time of a file (seconds), negative when it could not run.
double highs_read(const std::string &path) {
    const std::string command = std::string("node \"") + KSM_BENCH_SOURCE_DIR +
                                "/bench/highs_read.mjs\" \"" + path + "\" 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1.0;
    double seconds = -1.0;
    char line[256];
    // Reads to the end of the output, and the last matching line counts: "read: 0.42" sets 0.42.
    // Without such a line the result stays -1.
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        if (std::strncmp(line, "read: ", 6) == 0) seconds = std::atof(line + 6);
    // A nonzero exit status discards a time that was already read.
    if (pclose(pipe) != 0) return -1.0;
    return seconds;
}

void print_seconds(double s) {
    if (s < 0) std::printf("  %10s", "-");
    else std::printf("  %10.4f", s);
}

}  // namespace

int main(int argc, char **argv) {
    // Text that is not a number becomes 0 through atoi and is then raised to the minimum.
    int items = argc > 1 ? std::atoi(argv[1]) : 100000;
    int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string folder = argc > 3 ? argv[3] : "/tmp";
    // Below this the lists of binary and kept columns could become too short for the distinct
    // picks, or empty.
    if (items < 100) items = 100;
    if (repetitions < 1) repetitions = 1;

    Instance in = make_instance(items);
    std::printf("nonlinear model: %d columns (%zu to delete), %zu general and %zu nonlinear "
                "constraints, %lld expression nodes\nlinear model: the same columns, %zu rows, "
                "%lld nonzeros\n",
                items, in.cols.deleted.size(), in.gen.size(), in.nl.size(), in.nodes,
                in.rows.size(), in.entries);

    KSMenv *env = nullptr;
    // The short circuit keeps the order: create the environment, silence its output, then start
    // it.
    if (KSMemptyenv(&env) != 0 || KSMsetintparam(env, "OutputFlag", 0) != 0 ||
        KSMstartenv(env) != 0) {
        std::printf("cannot start an environment\n");
        return 1;
    }
    const std::string stem = folder + "/nl_store_bench_" + std::to_string(items);
    double best[2][NUM_STEPS];
    for (auto &row : best)
        for (double &s : row) s = -1.0;
    bool failed = false;
    // The models alternate within a repetition, so slow drifts of the machine affect both about
    // equally. The first failure ends both loops.
    for (int rep = 0; rep < repetitions && !failed; rep++) {
        for (int model = 0; model < 2 && !failed; model++) {
            Run run = run_model(env, in, model == 0, stem + (model == 0 ? "_nl" : "_lin"));
            failed = run.failed;
            // Keeps the smallest time per step; steps that were not reached are negative and
            // skipped.
            for (int s = 0; s < NUM_STEPS; s++)
                if (run.seconds[s] >= 0 && (best[model][s] < 0 || run.seconds[s] < best[model][s]))
                    best[model][s] = run.seconds[s];
        }
    }
    KSMfreeenv(env);

    // Reads the files left by the last repetition, so it has to run before they are removed at the
    // end.
    const double highs_lp = failed ? -1.0 : highs_read(stem + "_lin.lp");
    const double highs_mps = failed ? -1.0 : highs_read(stem + "_lin.mps");
    std::printf("\n%-20s  %10s  %10s  %10s  %10s\n", "step (seconds)", "nonlinear", "linear",
                "ratio", "HiGHS read");
    for (int s = 0; s < NUM_STEPS; s++) {
        std::printf("%-20s", STEP_NAMES[s]);
        print_seconds(best[0][s]);
        print_seconds(best[1][s]);
        // The ratio needs a positive linear time, which rules out a missing value and a division
        // by zero.
        if (best[0][s] >= 0 && best[1][s] > 0) std::printf("  %10.2f", best[0][s] / best[1][s]);
        else std::printf("  %10s", "-");
        if (s == READ_LP) print_seconds(highs_lp);
        if (s == READ_MPS) print_seconds(highs_mps);
        std::printf("\n");
    }
    if (highs_lp < 0 || highs_mps < 0)
        std::printf("(HiGHS did not run: see bench/README.md for bench/highs-js)\n");
    for (const char *suffix : {"_nl.lp", "_nl.mps", "_lin.lp", "_lin.mps"})
        std::remove((stem + suffix).c_str());
    // A HiGHS run that did not work leaves the exit status alone.
    return failed ? 1 : 0;
}

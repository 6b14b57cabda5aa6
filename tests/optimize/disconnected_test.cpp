// Disconnected LPs: the pieces found in a matrix, when a model is split
// and when not, the pieces solved one after the other to the optimum of
// the whole model (with the combined basis already optimal for the final
// primal simplex), empty columns and rows as pieces of their own, and an
// infeasible piece ending the run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "optimize/disconnected.h"
#include "optimize/lp_solution_checker.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

constexpr double INF_BOUND = 1e100;

// One block of a block-diagonal LP, in host form: every column has a
// nonzero in rows j % m and (j + 1) % m and in one random row (rows beyond
// the column count join the column of their index modulo it), so the
// block's rows are connected; rows are '<', '>' and '=' in turn with
// right-hand sides that a random point inside the bounds satisfies, and
// the columns are boxed, so the block is feasible and bounded.
struct Block {
    int rows = 0;
    int cols = 0;
    std::vector<std::vector<std::pair<int, double>>> col;  // (row, value) per column
    std::vector<double> obj, lb, ub, rhs;
    std::string sense;
};

uint64_t next_random(uint64_t &state) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
}

double uniform(uint64_t &state, double lo, double hi) {
    return lo + (hi - lo) * double(next_random(state) % 1000000) / 1e6;
}

Block make_block(int rows, int cols, uint64_t seed) {
    Block b;
    b.rows = rows;
    b.cols = cols;
    b.col.resize(cols);
    b.sense.assign(rows, '<');
    std::vector<double> point(cols), activity(rows, 0.0);
    for (int j = 0; j < cols; j++) {
        b.obj.push_back(uniform(seed, -1.0, 1.0));
        b.lb.push_back(0.0);
        b.ub.push_back(10.0);
        point[j] = uniform(seed, 0.0, 10.0);
        int r[3] = {j % rows, (j + 1) % rows, int(next_random(seed) % uint64_t(rows))};
        for (int k = 0; k < 3; k++) {
            bool dup = false;
            for (int q = 0; q < k; q++) dup = dup || r[q] == r[k];
            if (dup) continue;
            const double v = uniform(seed, 0.5, 3.0) * (next_random(seed) % 4 == 0 ? -1.0 : 1.0);
            b.col[j].push_back({r[k], v});
            activity[r[k]] += v * point[j];
        }
    }
    // Rows beyond the column count join the column of their index modulo
    // the column count, which keeps the block connected.
    for (int i = cols; i < rows; i++) {
        const double v = uniform(seed, 0.5, 3.0);
        bool present = false;
        for (auto &entry : b.col[i % cols]) present = present || entry.first == i;
        if (present) continue;  // the random row was this one already
        b.col[i % cols].push_back({i, v});
        activity[i] += v * point[i % cols];
    }
    for (int i = 0; i < rows; i++) {
        b.sense[i] = "<>="[i % 3];
        b.rhs.push_back(b.sense[i] == '<' ? activity[i] + 1.0
                        : b.sense[i] == '>' ? activity[i] - 1.0
                                            : activity[i]);
    }
    return b;
}

// Counts of the "Solved in %d iterations" lines of the log, in order.
std::vector<int> solved_iteration_counts(const std::string &log) {
    std::vector<int> counts;
    for (size_t at = log.find("Solved in "); at != std::string::npos;
         at = log.find("Solved in ", at + 1))
        counts.push_back(std::atoi(log.c_str() + at + 10));
    return counts;
}

class DisconnectedTest : public QuietEnvTest {
public:
    // Loads the blocks side by side (block diagonal) followed by the given
    // number of empty columns and empty '<' rows (right-hand side 1), with
    // Threads 1, the log captured and presolve off (the pieces are the
    // blocks as they were loaded).
    void load(const std::vector<Block> &blocks, int empty_cols = 0, int model_sense = 1,
              int empty_rows = 0) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        std::vector<int> beg, len, ind;
        std::vector<double> val, obj, lb, ub, rhs;
        std::string sense;
        int row_base = 0;
        for (const Block &b : blocks) {
            for (int j = 0; j < b.cols; j++) {
                beg.push_back(int(ind.size()));
                for (const auto &[r, v] : b.col[j]) {
                    ind.push_back(row_base + r);
                    val.push_back(v);
                }
                len.push_back(int(b.col[j].size()));
            }
            obj.insert(obj.end(), b.obj.begin(), b.obj.end());
            lb.insert(lb.end(), b.lb.begin(), b.lb.end());
            ub.insert(ub.end(), b.ub.begin(), b.ub.end());
            rhs.insert(rhs.end(), b.rhs.begin(), b.rhs.end());
            sense += b.sense;
            row_base += b.rows;
        }
        for (int e = 0; e < empty_rows; e++) {
            rhs.push_back(1.0);
            sense += '<';
            row_base++;
        }
        for (int e = 0; e < empty_cols; e++) {
            beg.push_back(int(ind.size()));
            len.push_back(0);
            obj.push_back(e % 2 == 0 ? 1.0 : -1.0);
            lb.push_back(-2.0);
            ub.push_back(3.0);
        }
        ind.push_back(0);
        val.push_back(0.0);
        ASSERT_EQ(KSMloadmodel(env, &model, "blocks", int(obj.size()), row_base, model_sense, 0.5,
                               obj.data(), sense.data(), rhs.data(), beg.data(), len.data(),
                               ind.data(), val.data(), lb.data(), ub.data(), nullptr, nullptr,
                               nullptr),
                  0)
            << KSMgeterrormsg(env);
        Env *menv = model->env;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
        // The pieces are those of the model as loaded: presolve, which
        // would remove rows and columns first, is off unless a test asks.
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
    }

    // Optimizes with KEST_PAR_LPDISCONNECTED set to flag.
    void optimize(int flag) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_LPDISCONNECTED", flag), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    }

    int int_attr(const char *name) {
        int v = -1;
        EXPECT_EQ(KSMgetintattr(model, name, &v), 0) << name;
        return v;
    }
    double dbl_attr(const char *name) {
        double v = 0.0;
        EXPECT_EQ(KSMgetdblattr(model, name, &v), 0) << name;
        return v;
    }
    bool logged(const std::string &text) const { return log.find(text) != std::string::npos; }
    int times_logged(const std::string &text) const {
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            count++;
        return count;
    }

    std::string log;
};

// Pieces are numbered rows first, in order of first appearance; a column
// takes the piece of its first row, an empty column gets one of its own.
// The piece models hold their rows and columns in model order, a '>' row
// as the '<' row of its stored (negated) form.
TEST_F(DisconnectedTest, PiecesOfASmallMatrix) {
    // Rows 0 and 2 meet in column 1, rows 1 and 3 in column 3; column 2 is
    // empty; row 4 stands alone with column 0.
    const int beg[] = {0, 1, 3, 3};
    const int len[] = {1, 2, 0, 2};
    const int ind[] = {4, 2, 0, 3, 1};
    const double val[] = {5, 2, 3, 4, 6};
    const char sense[] = {'<', '>', '=', '<', '>'};
    const double rhs[] = {1, 2, 3, 4, 5};
    const double obj[] = {1, 2, 3, 4};
    const double ub[] = {7, 8, 9, 10};
    ASSERT_EQ(KSMloadmodel(env, &model, "small", 4, 5, 1, 0.0, obj, sense, rhs, beg, len, ind,
                           val, nullptr, ub, nullptr, nullptr, nullptr),
              0);
    std::vector<int32_t> piece(9, -1);
    int32_t count = 0;
    ASSERT_EQ(disconnected_find_pieces(model->env, model->data, piece.data(), &count), 0);
    ASSERT_EQ(count, 4);
    // Rows 0..4: 0, 1, 0, 1, 2.  Columns: row 4's piece, row 2's piece,
    // a new piece 3, row 3's piece.
    const std::vector<int32_t> expected = {2, 0, 3, 1, 0, 1, 0, 1, 2};
    EXPECT_EQ(piece, expected);

    std::vector<Model *> pieces(4, nullptr);
    std::vector<int32_t> local(9, -1);
    ASSERT_EQ(disconnected_build_pieces(model->data, model->env, pieces.data(), count,
                                        piece.data(), local.data()),
              0);
    EXPECT_EQ(local, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 1, 1, 0}));
    struct PieceShape {
        int rows, cols;
        std::string sense;
        std::vector<double> rhs, obj, ub;
    };
    const PieceShape shapes[] = {
        {2, 1, "<=", {1, 3}, {2}, {8}},
        {2, 1, "<<", {-2, 4}, {4}, {10}},  // row 1 '>' stored negated
        {1, 1, "<", {-5}, {1}, {7}},       // row 4 '>' stored negated
        {0, 1, "", {}, {3}, {9}},
    };
    for (int u = 0; u < 4; u++) {
        KSMmodel *p = pieces[u];
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->env->pv.KEST_PAR_LPDISCONNECTED, 0);
        EXPECT_EQ(p->env->pv.Presolve, 0);
        int rows = -1, cols = -1;
        ASSERT_EQ(KSMgetintattr(p, "NumConstrs", &rows), 0);
        ASSERT_EQ(KSMgetintattr(p, "NumVars", &cols), 0);
        ASSERT_EQ(rows, shapes[u].rows) << "piece " << u;
        ASSERT_EQ(cols, shapes[u].cols) << "piece " << u;
        std::string psense(size_t(rows), ' ');
        std::vector<double> prhs(static_cast<size_t>(rows)), pobj(1), pub(1);
        if (rows > 0) {
            ASSERT_EQ(KSMgetcharattrarray(p, "Sense", 0, rows, psense.data()), 0);
            ASSERT_EQ(KSMgetdblattrarray(p, "RHS", 0, rows, prhs.data()), 0);
        }
        ASSERT_EQ(KSMgetdblattrarray(p, "Obj", 0, 1, pobj.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(p, "UB", 0, 1, pub.data()), 0);
        EXPECT_EQ(psense, shapes[u].sense) << "piece " << u;
        EXPECT_EQ(prhs, shapes[u].rhs) << "piece " << u;
        EXPECT_EQ(pobj, shapes[u].obj) << "piece " << u;
        EXPECT_EQ(pub, shapes[u].ub) << "piece " << u;
    }
    // Column 3 of the model (values 4 on row 3 and 6 on row 1) in piece 1:
    // row 1 comes first and carries its stored value -6.
    double coef = 0.0;
    ASSERT_EQ(KSMgetcoeff(pieces[1], 0, 0, &coef), 0);
    EXPECT_EQ(coef, -6.0);
    ASSERT_EQ(KSMgetcoeff(pieces[1], 1, 0, &coef), 0);
    EXPECT_EQ(coef, 4.0);
    for (Model *&p : pieces) model_destroy(&p);
}

TEST_F(DisconnectedTest, TwoEqualBlocksSolveAsTwoPieces) {
    const Block block = make_block(1000, 1000, 7);

    // The block alone, for its optimum.
    load({block});
    optimize(0);
    ASSERT_EQ(int_attr("Status"), 2);
    const double block_obj = dbl_attr("ObjVal") - 0.5;

    // The unsplit solve of both blocks.
    load({block, block});
    optimize(0);
    ASSERT_EQ(int_attr("Status"), 2);
    const double whole_obj = dbl_attr("ObjVal");
    EXPECT_FALSE(logged("Disconnected model"));

    // The split solve.
    load({block, block});
    optimize(1);
    ASSERT_EQ(int_attr("Status"), 2);
    EXPECT_TRUE(logged("Disconnected model - solving 2 pieces independently\n")) << log;
    EXPECT_TRUE(logged("\nSolving piece 1 of 2 (1000 rows, 1000 columns)\n\n"));
    EXPECT_TRUE(logged("\nSolving piece 2 of 2 (1000 rows, 1000 columns)\n\n"));
    EXPECT_TRUE(logged("\n\nCombining solutions from pieces...\n\n"));
    const double split_obj = dbl_attr("ObjVal");
    EXPECT_NEAR(split_obj, whole_obj, 1e-6 * (1.0 + std::fabs(whole_obj)));
    EXPECT_NEAR(split_obj, 2.0 * block_obj + 0.5, 1e-6 * (1.0 + std::fabs(whole_obj)));
    expect_lp_solution_valid(model, 1e-6, "split solve");
    EXPECT_EQ(times_logged("Solving piece"), 2);

    // The final primal simplex starts from the combined optimal basis: it
    // needs no iteration, so the model's count is the pieces' sum.
    const std::vector<int> solved_counts = solved_iteration_counts(log);
    ASSERT_EQ(solved_counts.size(), 3u) << log;
    EXPECT_GT(solved_counts[0], 0);
    EXPECT_EQ(solved_counts[2], solved_counts[0] + solved_counts[1]);
    EXPECT_EQ(dbl_attr("IterCount"), double(solved_counts[2]));
}

// With presolve the presolved model is split into its pieces (presolve
// comes first), and its optimum is mapped back onto the model.
TEST_F(DisconnectedTest, PresolvedModelIsSolvedInPieces) {
    const Block block = make_block(1000, 1000, 7);
    load({block});
    optimize(0);
    ASSERT_EQ(int_attr("Status"), 2);
    const double block_obj = dbl_attr("ObjVal") - 0.5;

    load({block, block});
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 1), 0);
    optimize(1);
    ASSERT_EQ(int_attr("Status"), 2);
    // Presolve may take a few rows or columns away before the split.
    const size_t presolved = log.find("Presolved: ");
    const size_t split = log.find("Disconnected model - solving 2 pieces independently\n");
    ASSERT_NE(presolved, std::string::npos) << log;
    ASSERT_NE(split, std::string::npos) << log;
    EXPECT_LT(presolved, split);
    EXPECT_NEAR(dbl_attr("ObjVal"), 2.0 * block_obj + 0.5, 1e-6 * (1.0 + std::fabs(block_obj)));
    expect_lp_solution_valid(model, 1e-6, "presolved split solve");
    EXPECT_EQ(model->presolve_link.presolved, nullptr);
}

// A maximization model with '>' and '=' rows and columns bounded only
// above, solved whole first and then again, split, without its warm start:
// the combined basis needs no further iteration.
TEST_F(DisconnectedTest, MaximizationResolvedInPieces) {
    Block a = make_block(1000, 1100, 11);
    Block b = make_block(1050, 1100, 12);
    for (Block *blk : {&a, &b})
        for (int j = 0; j < blk->cols; j += 5) {
            blk->lb[j] = -INF_BOUND;
            blk->obj[j] = std::fabs(blk->obj[j]) + 0.1;  // pushes up: bounded
        }
    load({a, b}, 0, -1);
    optimize(0);
    ASSERT_EQ(int_attr("Status"), 2);
    const double whole_obj = dbl_attr("ObjVal");
    EXPECT_FALSE(logged("Disconnected model"));

    // An objective coefficient set again to its value makes the model
    // change, so that the next optimize solves it anew.
    log.clear();
    double c1 = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(model, "Obj", 1, &c1), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 1, c1), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "LPWarmStart", 0), 0);
    // KEST_PAR_LPDISCONNECTED at its automatic -1 follows Disconnected.
    ASSERT_EQ(KSMsetintparam(menv, "Disconnected", 1), 0);
    optimize(-1);
    ASSERT_EQ(int_attr("Status"), 2);
    EXPECT_TRUE(logged("Disconnected model - solving 2 pieces independently\n")) << log;
    EXPECT_TRUE(logged("(1000 rows, 1100 columns)"));
    EXPECT_TRUE(logged("(1050 rows, 1100 columns)"));
    EXPECT_NEAR(dbl_attr("ObjVal"), whole_obj, 1e-6 * (1.0 + std::fabs(whole_obj)));
    expect_lp_solution_valid(model, 1e-6, "maximization");
    const std::vector<int> counts = solved_iteration_counts(log);
    ASSERT_EQ(counts.size(), 3u) << log;
    EXPECT_EQ(counts[2], counts[0] + counts[1]);
}

// So are empty rows, numbered with the rows before any column's piece.
TEST_F(DisconnectedTest, EmptyColumnsArePiecesOfTheirOwn) {
    const Block block = make_block(1000, 1000, 21);
    load({block, block}, 3, 1, 1);
    optimize(1);
    ASSERT_EQ(int_attr("Status"), 2);
    EXPECT_TRUE(logged("Disconnected model - solving 6 pieces independently\n")) << log;
    EXPECT_TRUE(logged("\nSolving piece 3 of 6 (1 rows, 0 columns)\n\n"));
    EXPECT_TRUE(logged("\nSolving piece 4 of 6 (0 rows, 1 columns)\n\n"));
    EXPECT_TRUE(logged("\nSolving piece 6 of 6 (0 rows, 1 columns)\n\n"));
    // Costs +1, -1, +1 in minimization: lower, upper, lower bound.
    std::vector<double> x(3);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 2000, 3, x.data()), 0);
    EXPECT_EQ(x, (std::vector<double>{-2.0, 3.0, -2.0}));
    expect_lp_solution_valid(model, 1e-6, "empty columns");
}

struct NoSplitCase {
    const char *what;
    int rows_a, cols_a, rows_b, cols_b;
};

TEST_F(DisconnectedTest, ModelsThatAreNotSplit) {
    const NoSplitCase cases[] = {
        {"999 rows", 500, 600, 499, 600},
        {"999 columns", 600, 500, 600, 499},
        {"a piece with 900 of 1000 rows", 900, 600, 100, 600},
        {"a piece with 900 of 1000 columns", 600, 900, 600, 100},
    };
    for (const NoSplitCase &c : cases) {
        load({make_block(c.rows_a, c.cols_a, 31), make_block(c.rows_b, c.cols_b, 32)});
        optimize(1);
        EXPECT_EQ(int_attr("Status"), 2) << c.what;
        expect_lp_solution_valid(model, 1e-6, c.what);
        EXPECT_FALSE(logged("Disconnected model")) << c.what;
        EXPECT_FALSE(logged("Solving piece")) << c.what;
    }
}

// With InfUnbdInfo the whole model is solved after the infeasible piece,
// for the Farkas certificate.
TEST_F(DisconnectedTest, AnInfeasiblePieceEndsTheRun) {
    Block bad = make_block(1000, 1000, 41);
    // No point within the bounds reaches this activity.
    bad.sense[0] = '>';
    bad.rhs[0] = 1e6;
    const Block good = make_block(1000, 1000, 42);
    for (int inf_unbd_info : {0, 1}) {
        load({bad, good});
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "InfUnbdInfo", inf_unbd_info), 0);
        optimize(1);
        EXPECT_EQ(int_attr("Status"), 3);
        EXPECT_TRUE(logged("Disconnected model - solving 2 pieces independently\n"));
        EXPECT_TRUE(logged("Solving piece 1 of 2"));
        EXPECT_FALSE(logged("Solving piece 2 of 2"));
        EXPECT_FALSE(logged("Combining solutions"));
        double obj = 0.0;
        EXPECT_NE(KSMgetdblattr(model, "ObjVal", &obj), 0);
        std::vector<double> farkas(2000);
        EXPECT_EQ(KSMgetdblattrarray(model, "FarkasDual", 0, 2000, farkas.data()) == 0,
                  inf_unbd_info == 1);
    }
}

}  // namespace

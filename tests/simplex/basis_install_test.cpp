// Basis installation: refactorization into pivot order with the position
// arrays moved along, singular repair with slacks and parking, the
// policies that give up a starting basis, fact-space growth, the update
// path between refactorizations, and shared factor storage.
#include "simplex/basis_install.h"
#include "simplex/qp_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "runtime/alloc.h"
#include "simplex/basis_products.h"
#include "simplex/dual_pricing.h"
#include "simplex/lu_update_fixture.h"
#include "simplex/refactor_control.h"
#include "simplex/rowwise_matrix.h"

namespace {

// The data pointer is the bench's own `log` string, registered in start(). Text is appended and
// never cleared, so a count taken from the log covers all installs made on that bench so far.
void capture_log(const char *text, void *data) { static_cast<std::string *>(data)->append(text); }

// Occurrences of `needle` in `text`.
int count_of(const std::string &text, const std::string &needle) {
    int k = 0;
    // The search resumes one character after the last hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) k++;
    return k;
}

// A FactorBench with what basis installation reads besides the factor:
// bounds, the parked list, position arrays, a dual pricing record when
// asked for, the full row-wise copy of the matrix and a log capture.
template <typename Real>
class InstallBench : public FactorBench<Real> {
public:
    // Both are indexed by variable: structural column j at j, the slack of row i at n + i. The
    // workspace gets raw pointers into these vectors and into the ones below, so none of them may
    // be resized once its pointer has been handed over, and finish() has to take the pointers back
    // before the vectors go.
    std::vector<double> lb, ub;
    std::vector<int32_t> parked;
    // Left empty by start(). A test that wants the saved-status repair policy fills it for all n +
    // m variables and hooks it up itself; finish() unhooks it either way.
    std::vector<int32_t> saved;
    std::vector<uint8_t> row_state;
    std::vector<Real> xb;
    std::vector<Real> weight, merit;
    std::vector<int64_t> row_start;
    std::vector<int32_t> row_len, row_col;
    std::vector<double> row_val;
    // Not attached by start(): the workspace points to it, and to row_state, xb, weight and merit,
    // only after attach_position_arrays(). Until then installs run without position arrays to
    // move.
    DualPricingT<Real> dp{};
    std::string log;

    SimplexWork *w() { return this->sw; }
    Env *env() { return this->model->env; }

    // Opens the factor bench, then fills in what installation reads. A fatal assertion inside
    // open() returns from open() only, so the failure flag must be looked at before the workspace
    // is touched; the tests check it again after start() for the same reason.
    void start(const TestMatrix &matrix, int32_t limit = 50) {
        this->open(matrix, limit);
        if (testing::Test::HasFatalFailure()) return;
        const int32_t m = matrix.m, n = matrix.n;
        SimplexWork *sw = this->sw;
        // Structural variables get the range 0 to 10 and slacks 0 to 1e30, which equals inf_bound
        // below and so counts as no upper bound. Tests that need free or one-sided columns edit lb
        // and ub afterwards, through the pointers the workspace already holds.
        lb.assign(size_t(n + m), 0.0);
        ub.assign(size_t(n + m), 10.0);
        for (int32_t i = 0; i < m; i++) ub[size_t(n + i)] = 1e30;
        sw->lp.lb = lb.data();
        sw->lp.ub = ub.data();
        sw->lp.inf_bound = 1e30;
        // The list has as many entries as stmp_fixes allows temporary fixes. A test may lower that
        // limit freely, but raising it above 100 needs a longer list here as well.
        parked.assign(100, -1);
        sw->basis.parked_list = parked.data();
        sw->basis.stmp_fixes = 100;
        sw->basis.warm_basis = -1;
        sw->run.cycle_var = -1;
        sw->run.method_in_use = 1;
        sw->basis.start_flags = 1;
        // Full row-wise copy for the row-wise matrix of the nonbasic columns.
        row_start.assign(size_t(m + 1), 0);
        // Entries are counted per row and then summed into row starts. The matrix of
        // singular_matrix() has row counts 2, 3, 2, 2, 3, 1 and so row starts 0, 2, 5, 7, 9, 12,
        // 13.
        row_len.assign(size_t(m), 0);
        for (int32_t r : matrix.rows) row_len[size_t(r)]++;
        for (int32_t i = 0; i < m; i++) row_start[size_t(i + 1)] = row_start[size_t(i)] + row_len[size_t(i)];
        row_col.assign(matrix.rows.size(), 0);
        row_val.assign(matrix.rows.size(), 0.0);
        // One write cursor per row, beginning at the row's start; the final end mark is left out
        // because no row begins there. As columns are visited in ascending order, the entries of
        // each row end up sorted by column. With m = 0 the cursor list is simply empty.
        std::vector<int64_t> fill(row_start.begin(), row_start.end() - 1);
        for (int32_t j = 0; j < n; j++) {
            for (int64_t k = matrix.start[size_t(j)]; k < matrix.start[size_t(j)] + matrix.len[size_t(j)]; k++) {
                const int64_t at = fill[size_t(matrix.rows[size_t(k)])]++;
                row_col[size_t(at)] = j;
                row_val[size_t(at)] = matrix.vals[size_t(k)];
            }
        }
        sw->lp.row_start = row_start.data();
        sw->lp.row_len = row_len.data();
        sw->lp.row_col = row_col.data();
        sw->lp.row_val = row_val.data();
        // Logging has to be on and routed to the callback, since several tests prove a repair
        // policy by the warning lines it writes or leaves out.
        Env *e = env();
        e->pv.OutputFlag = 1;
        e->pv.LogToConsole = 0;
        e->callbacks.log_callback = capture_log;
        e->callbacks.log_callback_data = &log;
    }

    // Position arrays coded by the variable at each position, and a dual
    // pricing record whose weights are coded the same way.
    void attach_position_arrays() {
        // row_state belongs to the workspace and is common to both builds, while xb and the
        // pricing record hang on the arrays of the build Real. The coding comes last because it
        // writes through the pointers set here and reads the header, which must already hold a
        // basis.
        const int32_t m = this->a.m;
        row_state.assign(size_t(m), 0);
        xb.assign(size_t(m), Real(0));
        weight.assign(size_t(m), Real(0));
        merit.assign(size_t(m), Real(0));
        w()->pricing.row_state = row_state.data();
        simplex_arrays<Real>(w())->xb = xb.data();
        dp.weight = weight.data();
        dp.merit = merit.data();
        simplex_arrays<Real>(w())->dual_pricing = &dp;
        code_position_arrays();
    }
    DualPricingT<Real> *pricing() { return simplex_arrays<Real>(w())->dual_pricing; }
    void code_position_arrays() {
        // Each value is a function of the variable alone, so after a refactorization the entry at
        // a position must still match the variable the header names there. Variable 300 gives
        // row_state 300 % 251 = 49, xb 1300 and weight 300.5. The remainder keeps the code within
        // a byte. merit is not coded and stays at the zeros it was given.
        BasisFactorT<Real> *f = this->f();
        for (int32_t p = 0; p < this->a.m; p++) {
            const int32_t v = f->head[p];
            w()->pricing.row_state[p] = uint8_t(v % 251);
            xb_data()[p] = Real(1000 + v);
            pricing()->weight[p] = Real(v) + Real(0.5);
        }
    }
    Real *xb_data() { return simplex_arrays<Real>(w())->xb; }

    // A row-wise matrix of the nonbasic columns, filled from the statuses.
    void make_rowwise() {
        // The statuses must be in place before this call, because the fill reads them to tell
        // basic from nonbasic columns. finish() frees the matrix.
        ASSERT_EQ(rowwise_matrix_create(w(), &w()->lp.rowwise, 2), 0);
        rowwise_matrix_fill(&w()->lp.rowwise, w(), 0, &this->wc);
    }

    // Writes the header and the statuses and installs them with the given
    // request, repeating while basis_install asks for it.
    // A variable listed twice gets the status of its last position, or of
    // its first with first_wins.
    int install_basis(const std::vector<int32_t> &basis, int request = REFACTOR_FIRST,
                      bool first_wins = false) {
        // head maps a position to its variable and status maps a basic variable back to its
        // position; nonbasic variables carry negative codes. All statuses are reset first, so
        // nothing of an earlier basis remains, not even a parked status or a free one set by the
        // test.
        BasisFactorT<Real> *f = this->f();
        const int32_t m = this->a.m;
        for (int32_t j = 0; j < m + this->a.n; j++) w()->basis.status[j] = NONBASIC_AT_LOWER;
        for (int32_t p = 0; p < m; p++) f->head[p] = basis[size_t(p)];
        for (int32_t t = 0; t < m; t++) {
            // The last write wins, so the direction of the walk decides a duplicate. For the basis
            // {0, 0, ...} the forward walk leaves status[0] = 1; the backward walk, used with
            // first_wins, leaves status[0] = 0. Either way one of the two header entries disagrees
            // with the status, which the install has to cope with.
            const int32_t p = first_wins ? m - 1 - t : t;
            w()->basis.status[basis[size_t(p)]] = p;
        }
        w()->factor.refactor_request = request;
        // Clearing the flag says that the header no longer matches the factor. With the flag at 1,
        // some requests reuse the existing factor, as UnchangedBasisReusesTheFactor shows.
        w()->basis.start_basis_intact = 0;
        return run();
    }
    // 0, an error code, or the install's outcome other than done.
    int run() {
        // An error code takes precedence over the outcome, and both share one int. The tests
        // compare the result with 0 for success, which relies on BASIS_INSTALL_DONE being zero.
        int32_t outcome = BASIS_INSTALL_DONE;
        const int rc = basis_install_repeat<Real>(w(), &this->wc, &outcome);
        return rc != 0 ? rc : outcome;
    }

    void finish() {
        // The workspace holds pointers to vectors of this bench, and for some tests to a QP record
        // on the test's stack. They are cleared before close() so that tearing down the workspace
        // cannot reach memory it does not own. The row-wise matrix is freed first because that
        // needs the environment and the workspace. Without a workspace there is nothing to unhook.
        if (this->sw != nullptr) {
            rowwise_matrix_free(env(), &w()->lp.rowwise);
            SimplexWork *sw = this->sw;
            sw->lp.lb = sw->lp.ub = nullptr;
            sw->basis.parked_list = nullptr;
            sw->basis.saved_status = nullptr;
            sw->pricing.row_state = nullptr;
            // The arrays of both builds are cleared, whichever Real the bench has; for the build
            // not in use this changes nothing that the bench had set.
            sw->arrays_d.xb = nullptr;
            sw->arrays_x.xb = nullptr;
            sw->arrays_d.dual_pricing = nullptr;
            sw->arrays_x.dual_pricing = nullptr;
            sw->lp.row_start = nullptr;
            sw->lp.row_len = nullptr;
            sw->lp.row_col = nullptr;
            sw->lp.row_val = nullptr;
            sw->qp_work = nullptr;
        }
        this->close();
    }
    // Runs also when an ASSERT leaves a test early. The destructor body comes before the members
    // are destroyed, so the pointers are gone from the workspace before the vectors they refer to.
    ~InstallBench() { finish(); }
};

// A basis of m distinct variables: structural columns at random positions
// (about `share` of them), the slacks of unused rows elsewhere.
std::vector<int32_t> random_basis(int32_t m, int32_t n, double share, std::mt19937 &rng) {
    // Variables are distinct, but they need not be independent, so a basis drawn here can be
    // singular and the first install may have to repair it. A share of 0 yields a pure slack
    // basis, because the draw is never below 0.
    std::vector<int32_t> basis;
    std::vector<int32_t> cols(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; j++) cols[size_t(j)] = j;
    std::shuffle(cols.begin(), cols.end(), rng);
    std::vector<int32_t> rows(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; i++) rows[size_t(i)] = i;
    std::shuffle(rows.begin(), rows.end(), rng);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    size_t next_col = 0, next_row = 0;
    for (int32_t p = 0; p < m; p++) {
        // Once the columns run out, the remaining positions take slacks. The slack list needs no
        // such check: it has m rows and the loop draws at most m times.
        if (u(rng) < share && next_col < cols.size())
            basis.push_back(cols[next_col++]);
        else
            basis.push_back(n + rows[next_row++]);
    }
    return basis;
}

// The header is in pivot order: every basic variable names its position,
// the permutations are the identity, the update state is fresh and the
// factor's scratch arrays are clear.
template <typename Real>
void expect_pivot_order(InstallBench<Real> &b) {
    // Walking the variables rather than the positions catches a wrong status as well as a wrong
    // header entry. Each basic variable must be named by the header at its own position, and there
    // must be exactly m of them; together this makes header and statuses a one-to-one match, which
    // a variable listed twice would break.
    BasisFactorT<Real> *f = b.f();
    const int32_t m = b.a.m, n = b.a.n;
    int32_t basics = 0;
    for (int32_t j = 0; j < n + m; j++) {
        const int32_t s = b.w()->basis.status[j];
        if (s < 0) continue;
        basics++;
        ASSERT_LT(s, m);
        ASSERT_EQ(f->head[s], j) << "variable " << j;
    }
    ASSERT_EQ(basics, m);
    // These two checks compare pointers, not contents: right after a factorization the order of U
    // is the very same array as the permutation, not an equal copy.
    ASSERT_EQ(f->u_slot, f->step_pos);
    ASSERT_EQ(f->u_order, f->pos_step);
    ASSERT_EQ(f->u_order_len, m);
    for (int32_t k = 0; k < m; k++) {
        ASSERT_EQ(f->step_pos[k], k);
        ASSERT_EQ(f->pos_step[k], k);
        ASSERT_EQ(f->eta_first[k], 2000000000);
        ASSERT_EQ(f->mark[k], 0);
        ASSERT_EQ(f->dense_work[k], Real(0));
        ASSERT_EQ(f->spike->val[k], Real(0));
        // The room of row k must end exactly where row k + 1 starts, so u_start is read up to
        // index m.
        ASSERT_EQ(f->u_cap[k], f->u_start[k + 1]);
    }
    ASSERT_EQ(f->spike->count, 0);
    ASSERT_EQ(f->updates, 0);
    ASSERT_EQ(b.w()->basis.start_basis_intact, 1);
}

// Expands a solve result to a dense vector. A negative count marks the dense form, with val
// indexed directly; otherwise val[k] belongs to index idx[k] and the entries not listed are zero.
template <typename Real>
std::vector<Real> vector_of(const SparseVectorT<Real> *v, int32_t m) {
    std::vector<Real> x(static_cast<size_t>(m), Real(0));
    if (v->count < 0) {
        for (int32_t i = 0; i < m; i++) x[size_t(i)] = v->val[i];
    } else {
        for (int32_t k = 0; k < v->count; k++) x[size_t(v->idx[k])] = v->val[k];
    }
    return x;
}

// The library's FTRAN and BTRAN solve the installed basis: a dense random
// right-hand side, a basic column (its unit vector) and unit rows.
template <typename Real>
void expect_solves(InstallBench<Real> &b, std::mt19937 &rng) {
    // Needs m > 0, since positions are drawn modulo m, and overwrites the work vectors a and b of
    // the workspace. It compares against the matrix columns of the header's variables, so an
    // install that gives a consistent factor of the wrong basis fails here too.
    const int32_t m = b.a.m;
    SparseVectorT<Real> *in = simplex_arrays<Real>(b.sw)->work_vec_a;
    SparseVectorT<Real> *out = simplex_arrays<Real>(b.sw)->work_vec_b;
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Real> rhs(static_cast<size_t>(m));
    for (auto &x : rhs) x = Real(u(rng));
    for (int32_t i = 0; i < m; i++) in->val[i] = rhs[size_t(i)];
    // A count of -1 passes the right-hand side in dense form; the solves in the loop below use the
    // sparse form, so both entry paths are covered.
    in->count = -1;
    factor_ftran(b.f(), in, out, 0, &b.wc);
    ASSERT_LT(b.ftran_residual(vector_of(out, m), rhs), 1e-9);
    for (int t = 0; t < 3; t++) {
        const int32_t p = int32_t(rng() % uint32_t(m));
        // The column of the variable at position p is B times the unit vector of p, so solving
        // with it must return 1 at position p and 0 elsewhere. This checks the numbering of
        // positions, which a residual alone would show less directly.
        std::vector<Real> col = b.column(b.f()->head[p]);
        in->count = 0;
        for (int32_t i = 0; i < m; i++) {
            if (col[size_t(i)] == Real(0)) continue;
            in->idx[in->count] = i;
            in->val[in->count++] = col[size_t(i)];
        }
        factor_ftran(b.f(), in, out, 0, &b.wc);
        std::vector<Real> x = vector_of(out, m);
        for (int32_t k = 0; k < m; k++)
            ASSERT_NEAR(double(x[size_t(k)]), k == p ? 1.0 : 0.0, 1e-9) << "position " << k;
        // Solving with B transposed for a unit vector gives row p of the inverse basis. The
        // residual is taken against that same unit vector.
        in->count = 1;
        in->idx[0] = p;
        in->val[0] = 1;
        factor_btran(b.f(), in, out, &b.wc);
        std::vector<Real> unit(static_cast<size_t>(m), Real(0));
        unit[size_t(p)] = 1;
        ASSERT_LT(b.btran_residual(vector_of(out, m), unit), 1e-9);
    }
}

using RealTypes = testing::Types<double, long double>;
// Holds no state: each test makes its own InstallBench, and the type list runs every test once in
// double and once in long double.
template <typename Real>
class BasisInstall : public testing::Test {};
TYPED_TEST_SUITE(BasisInstall, RealTypes);

// ---------------------------------------------------------------------------
// Random bases.

template <typename Real>
void run_random_installs(int32_t m, int32_t n, int32_t per_col, uint32_t seed) {
    // Three rounds share one bench with rising shares of structural columns: 0.3, 0.6 and 0.9.
    // Later rounds thus install over the leftovers of earlier ones. Each round installs a fresh
    // basis, then installs the same basis again from a shuffled header.
    SCOPED_TRACE(testing::Message() << "m=" << m << " n=" << n << " seed=" << seed);
    InstallBench<Real> b;
    b.start(test_random_matrix(m, n, per_col, seed));
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    std::mt19937 rng(seed);
    for (int round = 0; round < 3; round++) {
        std::vector<int32_t> basis = random_basis(m, n, 0.3 + 0.3 * round, rng);
        b.w()->stats.iterations = 0;
        ASSERT_EQ(b.install_basis(basis), 0);
        ASSERT_EQ(b.w()->status, 1);
        expect_pivot_order(b);
        expect_solves(b, rng);
        if (testing::Test::HasFatalFailure()) return;

        // The same basis in a shuffled header, with position arrays coded
        // by variable: a refactorization moves them with the positions.
        if (round == 0) b.attach_position_arrays();
        // The shuffle starts from the installed header, not from `basis`: if the random basis was
        // singular, slacks have replaced some of its columns. What is in the header now has just
        // been factorized, so the second install must not repair anything, and numeric_trouble is
        // compared to prove it.
        std::vector<int32_t> shuffled(b.f()->head, b.f()->head + m);
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        for (int32_t p = 0; p < m; p++) {
            b.f()->head[p] = shuffled[size_t(p)];
            b.w()->basis.status[shuffled[size_t(p)]] = p;
        }
        // The codes are written after the shuffle, so they follow the shuffled header. If the
        // install reorders the header without moving one of the arrays along, the checks below
        // find a code of another variable.
        b.code_position_arrays();
        b.w()->factor.refactor_request = REFACTOR_LIMIT;
        b.w()->basis.start_basis_intact = 0;
        const int32_t trouble = b.w()->factor.numeric_trouble;
        ASSERT_EQ(b.run(), 0);
        ASSERT_EQ(b.w()->factor.numeric_trouble, trouble) << "a nonsingular basis was repaired";
        expect_pivot_order(b);
        for (int32_t k = 0; k < m; k++) {
            const int32_t v = b.f()->head[k];
            ASSERT_EQ(b.w()->pricing.row_state[k], uint8_t(v % 251));
            ASSERT_EQ(b.xb_data()[k], Real(1000 + v));
            ASSERT_EQ(b.pricing()->weight[k], Real(v) + Real(0.5));
        }
        expect_solves(b, rng);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TYPED_TEST(BasisInstall, RandomBasesInstallInPivotOrder) {
    using Real = TypeParam;
    // The sizes run from a single row to several hundred. In the last case rows outnumber columns:
    // with a share of 0.9 about 360 of 400 positions ask for a structural column but only 300
    // exist, so slacks take the rest.
    struct Case {
        int32_t m, n, per_col;
        uint32_t seed;
    } cases[] = {
        {1, 3, 1, 1},     {8, 12, 3, 2},    {30, 45, 4, 11},  {40, 60, 4, 3},   {120, 200, 5, 4},
        {260, 300, 4, 12}, {300, 450, 4, 5}, {400, 300, 6, 6},
    };
    for (const Case &c : cases) {
        run_random_installs<Real>(c.m, c.n, c.per_col, c.seed);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// ---------------------------------------------------------------------------
// Singular bases.

// Six rows, seven columns: col 2 = col 0 + col 1, col 3 empty, col 6 a
// copy of col 4.
TestMatrix singular_matrix() {
    TestMatrix a;
    a.m = 6;
    a.n = 7;
    const std::vector<std::vector<std::pair<int32_t, double>>> cols = {
        {{0, 1.0}, {1, 2.0}},
        {{1, 1.0}, {2, -1.0}},
        {{0, 1.0}, {1, 3.0}, {2, -1.0}},
        {},
        {{3, 2.0}, {4, 1.0}},
        {{4, 1.0}, {5, -1.0}},
        {{3, 2.0}, {4, 1.0}},
    };
    // Builds the column-wise form from the lists. The starts come out as 0, 2, 4, 7, 7, 9, 11, 13:
    // the empty column 3 has length 0 and shares its start with column 4, and one more start
    // closes the last column.
    for (const auto &col : cols) {
        a.start.push_back(int64_t(a.rows.size()));
        for (const auto &e : col) {
            a.rows.push_back(e.first);
            a.vals.push_back(e.second);
        }
        a.len.push_back(int32_t(col.size()));
    }
    a.start.push_back(int64_t(a.rows.size()));
    return a;
}
// Equals the number of columns in singular_matrix(); adding a column there means changing it here.
constexpr int32_t S = 7;  // slack of row i is S + i

TYPED_TEST(BasisInstall, SingularBasesAreRepairedWithSlacks) {
    using Real = TypeParam;
    // Dropped counts positions while left counts variables, so the two can differ. In {0, 0, ...}
    // one position loses its pivot, but column 0 stays basic at the other: dropped 1, left 0. In
    // {4, 6, 4, ...} three positions hold the same column, so two are dropped, and one of the
    // variables 4 and 6 leaves. Which position is repaired last decides whether that variable is
    // parked, hence -1.
    struct Case {
        const char *name;
        std::vector<int32_t> basis;
        bool free_columns;   // structural lower bounds -infinity
        bool first_wins;     // a twice listed variable has the status of its first position
        int32_t dropped;     // positions left without pivot
        int32_t left;        // variables of the basis that become nonbasic
        int32_t parked;      // of them parked; -1 either 0 or 1
    } cases[] = {
        {"duplicate column", {0, 0, S + 2, S + 3, S + 4, S + 5}, false, false, 1, 0, 0},
        {"duplicate column, status on the first", {0, 0, S + 2, S + 3, S + 4, S + 5}, false, true, 1, 0, 0},
        {"repeated slack", {S + 0, S + 2, S + 0, S + 3, S + 4, S + 5}, false, false, 1, 0, 0},
        {"repeated slack, status on the first", {S + 0, S + 2, S + 0, S + 3, S + 4, S + 5}, false, true, 1, 0, 0},
        {"duplicate pair", {4, 6, 4, S + 0, S + 1, S + 2}, false, false, 2, 1, -1},
        {"duplicate pair, status on the first", {4, 6, 4, S + 0, S + 1, S + 2}, false, true, 2, 1, -1},
        {"empty column", {3, S + 1, S + 2, S + 3, S + 4, S + 5}, false, false, 1, 1, 1},
        {"dependent columns", {0, 1, 2, S + 3, S + 4, S + 5}, false, false, 1, 1, 1},
        {"empty and dependent", {3, 2, 0, 1, S + 4, S + 5}, false, false, 2, 2, 1},
        {"free columns", {3, 2, 0, 1, S + 4, S + 5}, true, false, 2, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallBench<Real> b;
        b.start(singular_matrix());
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        if (c.free_columns)
            for (int32_t j = 0; j < b.a.n; j++) b.lb[size_t(j)] = -1e30;
        // Statuses first so that the row-wise copy holds the nonbasic columns.
        for (int32_t j = 0; j < b.a.n + b.a.m; j++) b.w()->basis.status[j] = NONBASIC_AT_LOWER;
        for (int32_t p = 0; p < b.a.m; p++) b.w()->basis.status[c.basis[size_t(p)]] = p;
        if (c.free_columns)
            for (int32_t j = 0; j < b.a.n; j++)
                if (b.w()->basis.status[j] < 0) b.w()->basis.status[j] = NONBASIC_FREE;
        // Made before the install so that the repair has to keep it current: columns it turns
        // nonbasic must be entered into the copy. Filling it afterwards would make the check at
        // the end of the case meaningless.
        b.make_rowwise();
        ASSERT_EQ(b.install_basis(c.basis, REFACTOR_FIRST, c.first_wins), 0);
        EXPECT_EQ(b.w()->status, 1) << "singular is not an error";
        expect_pivot_order(b);
        std::mt19937 rng(1);
        expect_solves(b, rng);
        ASSERT_FALSE(testing::Test::HasFatalFailure());

        // count is the number of repairs and last the number of positions in the latest one. Two
        // dropped positions are still one repair and one log line.
        EXPECT_EQ(b.w()->stats.dropped.count, 1);
        EXPECT_EQ(b.w()->stats.dropped.last, c.dropped);
        EXPECT_EQ(count_of(b.log, "Warning: " + std::to_string(c.dropped) + " variables dropped from basis\n"), 1)
            << b.log;
        EXPECT_EQ(count_of(b.log, "variables dropped from basis"), 1) << b.log;
        EXPECT_EQ(b.w()->factor.recovery_count, 1);
        // The repair tightens the tolerance to 0.5. An install that goes through at the first
        // attempt leaves it at 0.0078125, as the pivot spread test shows.
        EXPECT_EQ(b.w()->factor.markowitz_tol, 0.5);
        int32_t left = 0, parked = 0, nonbasic = 0;
        std::vector<int32_t> seen;
        // A variable listed twice is looked at once, because the expected numbers count variables.
        // Those that left are split into parked ones, with the wide statuses -4 or -6, and
        // ordinary nonbasic ones with -1 or -3.
        for (int32_t v : c.basis) {
            if (std::find(seen.begin(), seen.end(), v) != seen.end()) continue;
            seen.push_back(v);
            const int32_t s = b.w()->basis.status[v];
            if (s >= 0) continue;
            left++;
            if (s == NONBASIC_WIDE_LOWER || s == NONBASIC_WIDE_FREE) {
                parked++;
                EXPECT_EQ(s, c.free_columns ? -6 : -4);
                EXPECT_EQ(b.parked[0], v);
            } else {
                nonbasic++;
                EXPECT_EQ(s, c.free_columns ? -3 : -1);
            }
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(b.w()->basis.parked_count, parked);
        if (c.parked >= 0) {
            EXPECT_EQ(parked, c.parked);
        }
        // Parked variables do not count as free nonbasic. In the free case two variables leave and
        // one is parked, so the count is 1. The columns outside the basis add nothing, because
        // install_basis() has set them all to at-lower.
        EXPECT_EQ(b.w()->basis.free_nonbasic, c.free_columns ? nonbasic : 0);
        // The rejected structural columns that became nonbasic are in the
        // row-wise copy; the parked ones are not.
        EXPECT_EQ(rowwise_matrix_debug_check(&b.w()->lp.rowwise, b.w()), 0);
    }
}

// Each repair temporarily fixes the last dropped variable, up to the limit
// of temporary fixes; a singular basis that would need one more cannot be
// repaired and ends the solve with a numerical failure (12).
TYPED_TEST(BasisInstall, TemporaryFixesStopAtTheirLimit) {
    using Real = TypeParam;
    // One bench serves all three bases, because the number of parked variables must carry over
    // between installs: it goes to 1, then 2, and the third basis finds the limit of 2 used up.
    // install_basis() resets the statuses but not this count.
    InstallBench<Real> b;
    b.start(singular_matrix());
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    SimplexWork *sw = b.w();
    sw->basis.stmp_fixes = 2;
    const std::vector<std::vector<int32_t>> bases = {
        {3, S + 1, S + 2, S + 3, S + 4, S + 5},  // empty column
        {0, 1, 2, S + 3, S + 4, S + 5},          // col 2 = col 0 + col 1
        {4, 6, 4, S + 0, S + 1, S + 2},          // col 6 = col 4, and col 4 twice
    };
    for (size_t k = 0; k < bases.size(); k++) {
        SCOPED_TRACE(testing::Message() << "basis " << k);
        const int rc = b.install_basis(bases[k]);
        if (k < 2) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(sw->status, 1);
            EXPECT_EQ(sw->basis.parked_count, int32_t(k + 1));
            // Variables are appended to the list in the order of the repairs, so install k put its
            // variable at index k.
            const int32_t v = b.parked[k];
            EXPECT_TRUE(sw->basis.status[v] == NONBASIC_WIDE_LOWER || sw->basis.status[v] == NONBASIC_WIDE_FREE);
            expect_pivot_order(b);
            std::mt19937 rng{uint32_t(k)};
            expect_solves(b, rng);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
        } else {
            EXPECT_EQ(rc, 12);
            EXPECT_EQ(sw->basis.parked_count, 2);
        }
    }
    // The third line belongs to the failed install: the warning is written before the lack of a
    // free slot ends the attempt.
    EXPECT_EQ(count_of(b.log, "variables dropped from basis"), 3) << b.log;
}

// The policies that decide between parking, giving the starting basis up
// and ending the run, on a basis with one empty column.
TYPED_TEST(BasisInstall, RepairPoliciesForStartingBases) {
    using Real = TypeParam;
    // A row sets the state an install finds and the result it must give. For example, restart
    // stage 3 with two earlier repairs raises the count to 3 and hands back SIMPLEX_STATUS_RESTORE
    // without parking, while the same stage with five earlier repairs raises it to 6 and parks.
    // Where the count stays as it was, the decision fell before the repair was counted.
    struct Case {
        const char *name;
        bool qp;
        int32_t warm_basis, restart_stage, recovery, endfac, stmp_fixes, sub_level;
        double iterations, prior;
        int expect_outcome;
        int32_t expect_status;
        bool expect_parked;
        bool expect_dropped_line;
        bool expect_discarded_line;
        int32_t expect_recovery;
    } cases[] = {
        {"first repair parks", false, -1, 0, 0, 1, 100, 0, 0, 0, 0, 1, true, true, false, 1},
        {"restart stage gives up", false, -1, 3, 2, 1, 100, 0, 0, 0, 0, SIMPLEX_STATUS_RESTORE, false, true, false, 3},
        {"restart stage after many repairs parks", false, -1, 3, 5, 1, 100, 0, 0, 0, 0, 1, true, true, false, 6},
        {"warm basis 1 ends the solve", false, 1, 0, 0, 1, 100, 0, 0, 0, BASIS_INSTALL_REFUSED_END, 1, false, false, false, 0},
        {"warm basis 2 restarts from slacks", false, 2, 0, 0, 1, 100, 0, 0, 0, BASIS_INSTALL_REFUSED_SLACK, 1, false, false, false, 0},
        {"warm basis 3 parks at once", false, 3, 0, 0, 1, 100, 0, 0, 0, 0, 1, true, false, false, 0},
        {"new run on an old workspace parks", false, -1, 0, 0, 1, 100, 0, 0, 10, 0, 1, true, false, false, 0},
        {"sixth repair without endfac", false, -1, 0, 5, 0, 100, 0, 3, 0, BASIS_INSTALL_NUMERIC, 1, false, true, false, 5},
        {"parked list full", false, -1, 0, 0, 1, 0, 0, 0, 0, BASIS_INSTALL_NUMERIC, 1, false, true, false, 1},
        {"deep sub-solve", false, -1, 0, 0, 1, 100, 2, 0, 0, BASIS_INSTALL_NUMERIC, 1, false, true, false, 0},
        {"QP starting basis discarded", true, 0, 0, 0, 1, 100, 0, 0, 0, 0, SIMPLEX_STATUS_RESTORE, false, true, true, 1},
        {"QP third repair before iterations", true, 0, 0, 2, 1, 100, 0, 0, 0, BASIS_INSTALL_NUMERIC, 1, false, true, false, 3},
        {"QP default warm basis ends the solve", true, -1, 0, 0, 1, 100, 0, 0, 0, BASIS_INSTALL_REFUSED_END, 1, false, true, false, 0},
        {"QP warm basis 3 restarts from slacks", true, 3, 0, 0, 1, 100, 0, 0, 0, BASIS_INSTALL_REFUSED_SLACK, 1, false, true, false, 0},
        {"QP without backtrack", true, 0, 0, 0, 1, 100, 0, 4, 0, BASIS_INSTALL_NUMERIC, 1, false, true, false, 1},
        {"QP after a hundred repairs", true, 0, 0, 100, 1, 100, 0, 4, 0, BASIS_INSTALL_NUMERIC, 1, false, true, false, 100},
    };
    // Declared outside the loop so that it outlives each bench that points to it. finish() removes
    // the pointer before the workspace is closed, so the record is never released with it.
    QpWork qp_stand_in{};  // a QP record without a pivot history
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallBench<Real> b;
        b.start(singular_matrix());
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        SimplexWork *sw = b.w();
        if (c.qp) sw->qp_work = &qp_stand_in;
        sw->basis.warm_basis = c.warm_basis;
        sw->run.restart_stage = c.restart_stage;
        sw->factor.recovery_count = c.recovery;
        sw->factor.endfac = c.endfac;
        sw->basis.stmp_fixes = c.stmp_fixes;
        sw->stats.iterations = c.iterations;
        sw->stats.prior_iterations = c.prior;
        b.env()->context.sub_solve_level = c.sub_level;
        // Column 3 is empty and the slacks cover rows 1 to 5, so row 0 is the one without a pivot.
        // A repair must therefore bring in S + 0, which the parked cases check below.
        const int rc = b.install_basis({3, S + 1, S + 2, S + 3, S + 4, S + 5});
        EXPECT_EQ(rc, c.expect_outcome);
        EXPECT_EQ(sw->status, c.expect_status);
        EXPECT_EQ(sw->basis.status[3] == NONBASIC_WIDE_LOWER, c.expect_parked);
        EXPECT_EQ(sw->basis.parked_count, c.expect_parked ? 1 : 0);
        EXPECT_EQ(b.log.find("variables dropped from basis") != std::string::npos, c.expect_dropped_line)
            << b.log;
        EXPECT_EQ(b.log.find("Warning: starting basis discarded\n") != std::string::npos,
                  c.expect_discarded_line)
            << b.log;
        EXPECT_EQ(sw->factor.recovery_count, c.expect_recovery);
        if (c.expect_parked) {
            expect_pivot_order(b);
            EXPECT_EQ(b.f()->head[sw->basis.status[S + 0]], S + 0);
        }
        // Giving the starting basis up is reported as success with a status, not as an outcome.
        // The basis must be marked as changed and the tolerance must be at least 0.5 for the next
        // attempt.
        if (c.expect_outcome == 0 && c.expect_status == SIMPLEX_STATUS_RESTORE) {
            EXPECT_GE(sw->factor.markowitz_tol, 0.5);
            EXPECT_EQ(sw->basis.start_basis_intact, 0);
        }
        // The level lives in the environment, not in the workspace; it goes back to 0 before the
        // bench closes at the end of this pass.
        b.env()->context.sub_solve_level = 0;
    }
}

// The caller's repair policies: statuses by bounds (mode 3, until the next
// good factorization) or the saved statuses (mode 2, once).  Every free
// nonbasic status a repair gives is counted: the dual ratio test looks for
// free entries of a pivot row only while the count is positive, and a row
// whose only way out is a free column would otherwise prove infeasibility.
TYPED_TEST(BasisInstall, CallerRepairPolicies) {
    using Real = TypeParam;
    // Mode 3 takes statuses from the bounds and ends at 0 after the good factorization; mode 2
    // takes the saved ones and drops to 1. A saved value of 4 is a basis position, not a nonbasic
    // status, so it cannot be given to a variable that leaves and the bounds decide instead.
    struct Case {
        const char *name;
        int32_t mode;
        int32_t saved;  // saved status of every variable (mode 2)
        int32_t mode_after;
    } cases[] = {
        {"by bounds", 3, 0, 0},
        {"saved statuses", 2, -2, 1},
        {"saved free statuses", 2, NONBASIC_FREE, 1},
        {"saved statuses that are basic fall back to bounds", 2, 4, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallBench<Real> b;
        b.start(singular_matrix());
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        SimplexWork *sw = b.w();
        // Column 0 has only an upper bound, columns 1 and 3 (the empty one)
        // none, the others lower.
        b.lb[0] = -1e30;
        b.ub[0] = 5.0;
        for (int32_t j : {1, 3}) {
            b.lb[size_t(j)] = -1e30;
            b.ub[size_t(j)] = 1e30;
        }
        b.saved.assign(size_t(b.a.n + b.a.m), c.saved);
        sw->basis.saved_status = b.saved.data();
        sw->factor.repair_mode = c.mode;
        // Two of these must leave: the empty column 3, and one of the columns 0, 1 and 2, since
        // column 2 is the sum of the others. Which of the three goes is up to the pivoting, so the
        // loop below derives the expected status from the variable.
        const std::vector<int32_t> basis = {3, 2, 0, 1, S + 4, S + 5};
        ASSERT_EQ(b.install_basis(basis), 0);
        EXPECT_EQ(sw->status, 1);
        expect_pivot_order(b);
        EXPECT_EQ(sw->factor.repair_mode, c.mode_after);
        // Under a caller's policy nothing is parked, no repair is counted and no warning is
        // logged, unlike in the ordinary repairs tested above.
        EXPECT_EQ(sw->basis.parked_count, 0);
        EXPECT_EQ(sw->factor.recovery_count, 0);
        EXPECT_EQ(b.log.find("dropped"), std::string::npos);
        int32_t left = 0;
        for (int32_t v : basis) {
            const int32_t s = sw->basis.status[v];
            if (s >= 0) continue;
            left++;
            // By bounds, column 0 with only an upper bound goes to -2, the free columns 1 and 3 to
            // -3 and the others to -1. Negative saved statuses are taken as they are, whatever the
            // bounds.
            int32_t by_bounds = v == 0 ? -2 : (v == 1 || v == 3) ? -3 : -1;
            EXPECT_EQ(s, c.saved < 0 ? c.saved : by_bounds) << "variable " << v;
        }
        EXPECT_EQ(left, 2);
        int32_t free_statuses = 0;
        // The count is compared with a full recount over all variables, because the number of free
        // ones varies: by bounds it is 1 or 2, depending on whether column 1 is the second to
        // leave.
        for (int32_t j = 0; j < b.a.n + b.a.m; j++) free_statuses += sw->basis.status[j] == NONBASIC_FREE;
        EXPECT_EQ(sw->basis.free_nonbasic, free_statuses);
    }
}

// ---------------------------------------------------------------------------
// Factorization loop.

TYPED_TEST(BasisInstall, WideningPivotSpreadTightensTheMarkowitzTolerance) {
    using Real = TypeParam;
    // The matrix is diagonal with 1e8 and `small`, so the pivots are the same under any tolerance
    // and a wide spread stays wide. The install then tries again until the tolerance is 0.9, three
    // factorizations in all. Without column scales 1e13 is accepted and 1e16 is not; with them
    // 1e11 is accepted and 1e13 is not.
    struct Case {
        double small;      // the pivot of column 1 (column 0 has 1e8... see below)
        bool col_scale;
        double tol_after;
        int32_t factorizations;
    } cases[] = {
        {1e-8, false, 0.9, 3},  // spread 1e16
        {1e-5, false, 0.0078125, 1},  // spread 1e13
        {1e-5, true, 0.9, 3},
        {1e-3, true, 0.0078125, 1},   // spread 1e11
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "small pivot " << c.small << " scaled " << c.col_scale);
        TestMatrix a;
        a.m = 2;
        a.n = 2;
        a.start = {0, 1, 2};
        a.len = {1, 1};
        a.rows = {0, 1};
        a.vals = {1e8, c.small};
        InstallBench<Real> b;
        b.start(a);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        // Both scales are 1, so the values are unchanged and just the presence of the array
        // selects the stricter limit. The array is declared after the bench and dies before it, so
        // the pointer is cleared at the end of each pass.
        double scale[2] = {1.0, 1.0};
        if (c.col_scale) b.w()->lp.col_scale = scale;
        ASSERT_EQ(b.install_basis({0, 1}), 0);
        EXPECT_EQ(b.w()->factor.markowitz_tol, c.tol_after);
        // precision.count goes up with each factorization, factor_count once per completed
        // install, however many factorizations that took.
        EXPECT_EQ(b.w()->stats.precision.count, c.factorizations);
        EXPECT_EQ(b.w()->factor.factor_count, 1);
        b.w()->lp.col_scale = nullptr;
    }
}

TYPED_TEST(BasisInstall, UnchangedBasisReusesTheFactor) {
    using Real = TypeParam;
    InstallBench<Real> b;
    b.start(test_random_matrix(30, 40, 4, 21));
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    std::mt19937 rng(21);
    ASSERT_EQ(b.install_basis(random_basis(30, 40, 0.5, rng)), 0);
    // Used as the baseline instead of 1, because the random basis may have needed more than one
    // factorization.
    const int32_t made = b.w()->stats.precision.count;
    // A limit or optimal request on an unchanged basis keeps the factor as long as start_flags is
    // 1. A numeric request always factorizes here, since it doubts the factor itself, and so does
    // a limit request with start_flags 0.
    struct Step {
        int32_t request;
        uint8_t start_flags;
        bool factorizes;
    } steps[] = {{REFACTOR_LIMIT, 1, false}, {REFACTOR_OPTIMAL, 1, false},
                 {REFACTOR_NUMERIC, 1, true}, {REFACTOR_LIMIT, 0, true}};
    int32_t expected = made;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "request " << s.request);
        b.w()->factor.refactor_request = s.request;
        b.w()->basis.start_flags = s.start_flags;
        const int32_t count = b.w()->factor.factor_count;
        ASSERT_EQ(b.run(), 0);
        // Both builds keep the factor on the shortcut.
        if (s.factorizes) expected++;
        EXPECT_EQ(b.w()->stats.precision.count, expected);
        // A reused factor still counts as an install, so this number rises in all four steps.
        EXPECT_EQ(b.w()->factor.factor_count, count + 1);
        expect_pivot_order(b);
        expect_solves(b, rng);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
    }
}

// A finished run (status 2) that asks for a fresh factor, as the analysis
// routines do after a solve, gets a complete factor that solves correctly.
TYPED_TEST(BasisInstall, FinishedRunGetsACompleteFactor) {
    using Real = TypeParam;
    InstallBench<Real> b;
    b.start(test_random_matrix(30, 40, 4, 23));
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    std::mt19937 rng(23);
    ASSERT_EQ(b.install_basis(random_basis(30, 40, 0.5, rng)), 0);
    // Status 2 must survive the install: the caller wants a usable factor, not a resumed run.
    b.w()->status = 2;
    b.w()->factor.refactor_request = REFACTOR_NUMERIC;
    ASSERT_EQ(b.run(), 0);
    EXPECT_EQ(b.w()->status, 2);
    expect_pivot_order(b);
    expect_solves(b, rng);
}

TYPED_TEST(BasisInstall, ShortFactSpaceGrows) {
    using Real = TypeParam;
    InstallBench<Real> b;
    b.start(test_random_matrix(80, 120, 5, 31));
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    // Cuts the fact space to 40 entries, too few for a basis of 80 rows, so the factorization has
    // to run short, enlarge the space and still finish with a correct factor.
    ASSERT_EQ(factor_fact_realloc(b.env(), b.f(), 40), 0);
    std::mt19937 rng(31);
    ASSERT_EQ(b.install_basis(random_basis(80, 120, 0.7, rng)), 0);
    EXPECT_GE(b.f()->fact_grows, 1);
    EXPECT_GT(b.f()->fact_cap, 40);
    expect_pivot_order(b);
    expect_solves(b, rng);
}

TYPED_TEST(BasisInstall, CyclingWatchHandsTheRunOver) {
    using Real = TypeParam;
    for (bool qp : {false, true}) {
        SCOPED_TRACE(qp ? "QP" : "LP");
        InstallBench<Real> b;
        b.start(test_random_matrix(10, 15, 3, 41));
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        QpWork qp_stand_in{};
        if (qp) b.w()->qp_work = &qp_stand_in;
        // Together with the iteration count these values trip the cycling watch. An LP then
        // returns at once with the switch status and no factor made, so factor_count stays 0; a QP
        // ignores the watch and installs as usual.
        b.w()->run.cycle_count = 31;
        b.w()->run.cycle_var = 5;
        b.w()->stats.iterations = 3;  // more than m / 5 = 2 since the mark
        std::mt19937 rng(41);
        EXPECT_EQ(b.install_basis(random_basis(10, 15, 0.0, rng)), 0);
        EXPECT_EQ(b.w()->status, qp ? 1 : SIMPLEX_STATUS_SWITCH_METHOD);
        EXPECT_EQ(b.w()->factor.factor_count, qp ? 1 : 0);
        // The QP record is declared after the bench and is destroyed first, so the workspace must
        // let go of it here.
        b.w()->qp_work = nullptr;
    }
}

TYPED_TEST(BasisInstall, EmptyBasis) {
    using Real = TypeParam;
    TestMatrix a;
    a.m = 0;
    a.n = 2;
    a.start = {0, 0, 0};
    a.len = {0, 0};
    InstallBench<Real> b;
    b.start(a);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    // With no rows there is nothing to solve, and expect_solves() cannot be called because it
    // draws a position modulo m. What remains to check is that the header's scalar fields are set
    // although no pivot is made.
    ASSERT_EQ(b.install_basis({}), 0);
    EXPECT_EQ(b.f()->u_order_len, 0);
    EXPECT_EQ(b.f()->reorder_limit, 20.0);
    EXPECT_EQ(b.f()->lead_hint, -1);
    EXPECT_EQ(b.w()->basis.start_basis_intact, 1);
}

// ---------------------------------------------------------------------------
// The update path between refactorizations.

template <typename Real>
bool choose_pivot(InstallBench<Real> &b, std::mt19937 &rng, int32_t *enter, int32_t *leave) {
    // Picks a random exchange that keeps the basis well away from singular. alpha is the entering
    // column in terms of the basis, computed by the bench's reference solver and not by the factor
    // under test. An exchange at position p scales the determinant by alpha[p], so zero or tiny
    // entries are ruled out.
    const int32_t m = b.a.m, n = b.a.n;
    std::uniform_int_distribution<int32_t> var(0, n + m - 1);
    for (int32_t tries = 0; tries < 50; tries++) {
        const int32_t j = var(rng);
        if (b.w()->basis.status[j] >= 0) continue;
        std::vector<Real> alpha = b.ref_ftran(b.column(j));
        double big = 0;
        for (auto v : alpha) big = std::max(big, double(std::fabs(v)));
        // Skips columns that are zero or nearly so. Past this point the list of candidates is
        // never empty, because the largest entry passes its own threshold: with big = 5, entries
        // of size 1 and more qualify.
        if (big < 1e-6) continue;
        std::vector<int32_t> ok;
        for (int32_t p = 0; p < m; p++)
            if (std::fabs(double(alpha[size_t(p)])) >= 0.2 * big) ok.push_back(p);
        *enter = j;
        *leave = ok[size_t(rng() % ok.size())];
        return true;
    }
    // After 50 draws without success enter and leave are untouched, and the caller's assertion
    // ends the test.
    return false;
}

template <typename Real>
void run_pivot_sequence(int32_t m, int32_t n, int32_t limit, uint32_t seed) {
    // Plays the driver of the simplex loop: choose a pivot, compute the entering column, record
    // the exchange, let the install update or refactorize, then check the solves after each step.
    // The update limit is passed to the bench, and three times as many pivots make sure it is
    // reached.
    SCOPED_TRACE(testing::Message() << "m=" << m << " seed=" << seed);
    InstallBench<Real> b;
    b.start(test_random_matrix(m, n, 4, seed), limit);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    std::mt19937 rng(seed);
    ASSERT_EQ(b.install_basis(random_basis(m, n, 0.5, rng)), 0);
    SimplexWork *sw = b.w();
    int32_t updates = 0, refactors = 0;
    for (int32_t it = 0; it < 3 * limit; it++) {
        int32_t enter = -1, leave = -1;
        ASSERT_TRUE(choose_pivot(b, rng, &enter, &leave));
        // The column solve receives the workspace alone, so the entering variable and the leaving
        // position have to be stored before it is called. They also tell the install that a pivot
        // is pending.
        sw->basis.leave_pos = leave;
        sw->basis.enter_var = enter;
        factor_ftran_column<Real>(sw, 0, &b.wc);
        // The driver records the pivot in the header and the statuses.
        BasisFactorT<Real> *f = b.f();
        // The leaving variable must be read from the header before the next line overwrites it
        // with the entering one; the other way round, the entering variable would be marked
        // nonbasic and the old one would stay basic.
        sw->basis.status[f->head[leave]] = -1;
        f->head[leave] = enter;
        sw->basis.status[enter] = leave;
        sw->basis.start_basis_intact = 0;
        sw->stats.iterations += 1;
        // Now and then a refactorization request arrives with the pivot.
        if (it % 9 == 8) sw->factor.refactor_request = REFACTOR_CHECK;
        // Noted before the install, which can raise a request of its own when the update does not
        // work out. In both cases the step ends with a fresh factor and is counted as a
        // refactorization. Pivot order is checked only there, since an update leaves the order of
        // U different from the identity.
        const bool requested = sw->factor.refactor_request != 0;
        ASSERT_EQ(b.run(), 0);
        ASSERT_EQ(sw->status, 1);
        if (requested || sw->factor.refactor_request != 0) {
            refactors++;
            expect_pivot_order(b);
        } else {
            updates++;
        }
        // A request left standing would force a refactorization at the next pivot, and a leaving
        // position left standing would look like a pending pivot to the install further down.
        sw->factor.refactor_request = 0;
        sw->basis.leave_pos = -1;
        sw->basis.enter_var = -1;
        expect_solves(b, rng);
        if (testing::Test::HasFatalFailure()) return;
        f = b.f();
        // Asks the refactorization control whether the updates so far have made the factor too
        // long or too costly. If it raises a request, the install runs without a pending pivot and
        // just rebuilds the factor.
        factor_check_refactor(f->updates, f->update_limit, f->u_size, f->l_size, m, f->update_work,
                              f->eta_nnz, sw->factor.refactor_min_updates, sw, &b.wc);
        if (sw->factor.refactor_request != 0) {
            ASSERT_EQ(b.run(), 0);
            sw->factor.refactor_request = 0;
            refactors++;
            expect_pivot_order(b);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
    // With a limit of 20 there are 60 pivots, and 6 of them carry a forced request, so up to 54
    // can be updates. The bounds are loose because the control may ask for more refactorizations
    // at other points.
    EXPECT_GT(updates, limit);
    EXPECT_GT(refactors, 1);
}

TYPED_TEST(BasisInstall, PivotsAlternateWithRefactorizations) {
    using Real = TypeParam;
    // The limits 20, 30 and 15 are the update limits of the three benches, not pivot counts; each
    // sequence makes three times that many pivots.
    run_pivot_sequence<Real>(40, 60, 20, 51);
    if (testing::Test::HasFatalFailure()) return;
    run_pivot_sequence<Real>(150, 220, 30, 52);
    if (testing::Test::HasFatalFailure()) return;
    run_pivot_sequence<Real>(30, 45, 15, 53);
}

// ---------------------------------------------------------------------------
// Shared storage.

TYPED_TEST(BasisInstall, SharedFactorTakesStorageOfItsOwn) {
    using Real = TypeParam;
    InstallBench<Real> b;
    b.start(test_random_matrix(25, 35, 4, 61));
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    std::mt19937 rng(61);
    const std::vector<int32_t> basis = random_basis(25, 35, 0.5, rng);
    ASSERT_EQ(b.install_basis(basis), 0);
    // Pretend the arrays belong to another factor (strong branching).
    BasisFactorT<Real> *f = b.f();
    // Keeps the old addresses for two uses: to compare them with the new ones, and to free the
    // blocks at the end, since after the install the factor no longer refers to them. The order
    // must match the list `own` below, as the two are compared index by index.
    std::vector<void *> shared = {
        f->fact_idx, f->fact_val, f->step_row, f->step_pos, f->row_step, f->pos_step,
        f->pivot, f->l_start, f->lr_start, f->uc_start, f->uc_end, f->uc_mid,
        f->u_start, f->u_end, f->u_cap, f->blk_list, f->u_kind, f->l_level,
        f->l_level_start, f->lt_level, f->lt_level_start};
    // Mode 1 marks the arrays as borrowed. The install must then allocate its own set and return
    // to mode 0 without freeing or writing into the old one.
    f->mode = 1;
    // The basis is unchanged since its factorization, but the factor's
    // contents are not its own: it must factorize, not reuse.
    b.w()->factor.refactor_request = REFACTOR_LIMIT;
    b.w()->basis.start_flags = 1;
    // Intact basis, limit request and start_flags 1 are the very conditions under which
    // UnchangedBasisReusesTheFactor expects no factorization, so the one counted below can come
    // only from the borrowed storage.
    ASSERT_EQ(b.w()->basis.start_basis_intact, 1);
    const int32_t made = b.w()->stats.precision.count;
    ASSERT_EQ(b.run(), 0);
    EXPECT_EQ(b.w()->stats.precision.count, made + 1);
    EXPECT_EQ(f->mode, 0);
    std::vector<void *> own = {
        f->fact_idx, f->fact_val, f->step_row, f->step_pos, f->row_step, f->pos_step,
        f->pivot, f->l_start, f->lr_start, f->uc_start, f->uc_end, f->uc_mid,
        f->u_start, f->u_end, f->u_cap, f->blk_list, f->u_kind, f->l_level,
        f->l_level_start, f->lt_level, f->lt_level_start};
    for (size_t i = 0; i < own.size(); i++) {
        // The old blocks are still allocated at this point, so the allocator cannot hand out the
        // same address again and a differing pointer proves a new block.
        EXPECT_NE(own[i], nullptr) << "array " << i;
        EXPECT_NE(own[i], shared[i]) << "array " << i;
    }
    // One entry for each of the 25 rows and one for each update up to the limit.
    EXPECT_EQ(f->u_order_cap, 25 + f->update_limit);
    expect_pivot_order(b);
    expect_solves(b, rng);
    // The other factor would release these.
    for (void *p : shared) env_free(b.env(), p);
}


// A dense nucleus with dependent columns: the dense phases leave the
// dependent positions without pivot and the repair fills them with slacks.
TYPED_TEST(BasisInstall, SingularDenseNucleusIsRepaired) {
    using Real = TypeParam;
    // Each random column is asked for m / 2 entries, 30 of 60 rows in the smaller case, so little
    // of the basis can be pivoted off sparsely and the dense code has to meet the dependent
    // columns.
    for (int32_t m : {60, 150}) {
        SCOPED_TRACE(testing::Message() << "m=" << m);
        TestMatrix a = test_random_matrix(m, m, m / 2, uint32_t(70 + m));
        // Two more columns: a sum of columns 0 and 1, and a copy of column 2.
        auto add_column = [&a](const std::vector<double> &dense) {
            for (int32_t i = 0; i < a.m; i++) {
                if (dense[size_t(i)] == 0.0) continue;
                a.rows.push_back(i);
                a.vals.push_back(dense[size_t(i)]);
            }
            // The last start is still the start of the new column here, so the difference is the
            // column's length. The new end mark must be pushed after this line, or the length
            // would come out as 0.
            a.len.push_back(int32_t(a.rows.size() - size_t(a.start.back())));
            a.start.push_back(int64_t(a.rows.size()));
            a.n++;
        };
        std::vector<double> c0(size_t(m), 0.0), c1(size_t(m), 0.0), c2(size_t(m), 0.0);
        for (int32_t j = 0; j < 3; j++) {
            std::vector<double> &c = j == 0 ? c0 : j == 1 ? c1 : c2;
            for (int64_t k = a.start[size_t(j)]; k < a.start[size_t(j)] + a.len[size_t(j)]; k++)
                c[size_t(a.rows[size_t(k)])] = a.vals[size_t(k)];
        }
        std::vector<double> sum(static_cast<size_t>(m));
        for (int32_t i = 0; i < m; i++) sum[size_t(i)] = c0[size_t(i)] + c1[size_t(i)];
        add_column(sum);
        add_column(c2);
        InstallBench<Real> b;
        b.start(a);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        // Columns 0 to m - 3 and the two added ones make m positions of rank at most m - 2,
        // because columns 0, 1 and 2 are all in the basis.
        std::vector<int32_t> basis;
        for (int32_t j = 0; j < m - 2; j++) basis.push_back(j);
        basis.push_back(m);      // col 0 + col 1
        basis.push_back(m + 1);  // copy of col 2
        ASSERT_EQ(b.install_basis(basis), 0);
        EXPECT_EQ(b.w()->status, 1);
        EXPECT_EQ(b.w()->stats.dropped.count, 1);
        // At least two positions lose their pivot; the bound is not exact because the random
        // columns may hold further dependencies. A single repair has to fill all of them at once,
        // as the count above demands.
        EXPECT_GE(b.w()->stats.dropped.last, 2.0);
        expect_pivot_order(b);
        std::mt19937 rng(3);
        expect_solves(b, rng);
    }
}

}  // namespace

// FTRAN, BTRAN and the paired FTRAN on factors made by the library's own
// factorization: residuals against the basis matrix, both kernel paths
// (a packed result means the sparse kernels ran, count -1 the dense ones),
// row etas against a dense reference over the packed factor, and the
// scratch arrays left zero after every call.
#include "lu_solve_fixture.h"
#include "simplex/factor_builds.h"
#include "simplex/dual_pricing.h"

namespace {

TYPED_TEST_SUITE(LuSolveTest, FactorBuilds, FactorBuildNames);

// Sparse bases of several sizes and shapes, with and without the level
// data, so that the counting, level and head-and-tail strategies run.
TYPED_TEST(LuSolveTest, SolvesOnRandomSparseBases) {
    struct Case {
        int32_t m, n, extra, structurals;
        bool packed;  // unit vectors stay sparse
    };
    const Case cases[] = {
        {12, 12, 2, 12, true},    {40, 50, 3, 30, true},   {300, 300, 2, 260, true},
        {300, 300, 4, 300, true}, {300, 300, 8, 300, false}, {40, 40, 15, 10, true}};
    uint32_t seed = 11;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "m=" << c.m << " extra=" << c.extra);
        LpColumns a = random_columns(c.m, c.n, c.extra, seed++);
        this->cols = a;
        ASSERT_EQ(this->build(a, this->mixed_head(a, c.structurals)), 0);
        this->expect_scratch_zero();
        this->run_solves(seed, c.packed);
        // The same factor without level data takes the other strategies.
        BasisFactorT<TypeParam> *fc = this->f();
        const int32_t levels = fc->l_levels, lt_levels = fc->lt_levels;
        fc->l_levels = -1;
        fc->lt_levels = -1;
        this->run_solves(seed + 7, c.packed);
        fc->l_levels = levels;
        fc->lt_levels = lt_levels;
        factor_free(&this->work);
    }
}

// A nucleus that turns dense goes through the dense LU; its L block makes
// the head-and-tail strategies of the sparse L solves run.
TYPED_TEST(LuSolveTest, SolvesOnDenseNucleus) {
    const int32_t m = 150, k = 70;
    LpColumns a = dense_block_columns(m, m, k, 0.6, 77);
    std::vector<int32_t> head;
    for (int32_t j = 0; j < k; j++) head.push_back(j);
    for (int32_t i = k; i < m; i++) head.push_back(m + i);
    ASSERT_EQ(this->build(a, head), 0);
    BasisFactorT<TypeParam> *fc = this->f();
    EXPECT_GT(fc->l_start[m] - fc->l_start[fc->n_tri], 10 * (m - fc->n_tri));
    this->expect_scratch_zero();
    this->run_solves(5);
    // The last position's U row is empty: its BTRAN reaches the transposed
    // L stage with one entry in the dense tail.
    const std::vector<std::pair<int32_t, double>> last{{m - 1, 1.0}};
    this->check_btran(&last, nullptr);
}

// A zero right-hand side gives count 0 and no work, and a spike-keeping
// call leaves an empty spike; mode -1 keeps the spike negated; mode 2 stops
// after L and the etas.
TYPED_TEST(LuSolveTest, ZeroInputAndSpikeModes) {
    LpColumns a = random_columns(30, 30, 3, 5);
    ASSERT_EQ(this->build(a, this->mixed_head(a, 25)), 0);
    BasisFactorT<TypeParam> *fc = this->f();
    const int32_t m = 30;
    TestVec<TypeParam> in(m), out(m);
    std::vector<std::pair<int32_t, double>> e{{3, 1.0}, {17, -2.0}};
    in.set_sparse(e);
    factor_ftran(fc, &in.v, &out.v, 1, &this->counter);
    EXPECT_GT(fc->spike->count, 0);
    const double before = this->counter.work;
    in.v.count = 0;
    factor_ftran(fc, &in.v, &out.v, 1, &this->counter);
    EXPECT_EQ(out.v.count, 0);
    EXPECT_EQ(fc->spike->count, 0);
    for (int32_t i = 0; i < m; i++) EXPECT_EQ(fc->spike->val[i], TypeParam(0));
    EXPECT_EQ(this->counter.work, before);

    // Mode 1 and mode -1 spikes are negatives of each other; mode 2 leaves
    // the same vector in its input.
    in.set_sparse(e);
    factor_ftran(fc, &in.v, &out.v, 1, &this->counter);
    std::vector<TypeParam> plus(fc->spike->val, fc->spike->val + m);
    in.set_sparse(e);
    factor_ftran(fc, &in.v, &out.v, -1, &this->counter);
    for (int32_t i = 0; i < m; i++) EXPECT_EQ(fc->spike->val[i], -plus[size_t(i)]);
    in.set_sparse(e);
    int32_t cnt = factor_ftran_spike(fc, &in.v, &out.v, &this->counter);
    (void)cnt;
    std::vector<long double> mid = out.dense(m);
    for (int32_t i = 0; i < m; i++) EXPECT_NEAR(double(mid[size_t(i)]), double(plus[size_t(i)]), 1e-12);
    this->expect_scratch_zero();

    TestVec<TypeParam> bin(m), bout(m);
    bin.v.count = 0;
    const double before_btran = this->counter.work;
    factor_btran(fc, &bin.v, &bout.v, &this->counter);
    EXPECT_EQ(bout.v.count, 0);
    EXPECT_EQ(this->counter.work, before_btran);
}

// The partial solve gives the full solve's values at pure-diagonal, block
// and regular positions, for sparse and dense right-hand sides.
TYPED_TEST(LuSolveTest, PartialMatchesFullSolve) {
    LpColumns a = random_columns(60, 70, 3, 23);
    ASSERT_EQ(this->build(a, this->mixed_head(a, 45)), 0);
    BasisFactorT<TypeParam> *fc = this->f();
    const int32_t m = 60;
    std::vector<int32_t> want;
    for (int32_t p = 0; p < m; p += 3) want.push_back(p);
    bool has_block = false, has_pure = false;
    for (int32_t p : want) {
        has_block |= fc->u_kind[p] >= 0;
        has_pure |= fc->u_kind[p] == -1;
    }
    EXPECT_TRUE(has_pure);
    (void)has_block;
    std::vector<double> dense = this->random_dense(4);
    const std::vector<int32_t> kinds(fc->u_kind, fc->u_kind + m);
    for (int form = 0; form < 2; form++) {
        TestVec<TypeParam> in(m), out(m), pin(m), pout(m);
        if (form == 0) {
            std::vector<std::pair<int32_t, double>> e{{2, 1.0}, {40, 0.5}};
            in.set_sparse(e);
            pin.set_sparse(e);
        } else {
            in.set_dense(dense);
            pin.set_dense(dense);
        }
        factor_ftran(fc, &in.v, &out.v, 0, &this->counter);
        std::vector<long double> full = out.dense(m);
        factor_ftran_partial(fc, &pin.v, &pout.v, int32_t(want.size()), want.data(), &this->counter);
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_NEAR(double(pout.v.val[i]), double(full[size_t(want[i])]), 1e-11)
                << "position " << want[i] << " form " << form;
        this->expect_scratch_zero();
        for (int32_t p = 0; p < m; p++) EXPECT_EQ(fc->u_kind[p], kinds[size_t(p)]);
    }
}

// Row etas after the factorization, against a dense reference over the
// packed factor: FTRAN applies them in order after L, BTRAN transposed in
// reverse order before L^T.
TYPED_TEST(LuSolveTest, SolvesWithRowEtas) {
    using Real = TypeParam;
    LpColumns a = random_columns(50, 60, 3, 31);
    ASSERT_EQ(this->build(a, this->mixed_head(a, 40)), 0);
    BasisFactorT<Real> *fc = this->f();
    const int32_t m = 50;
    // Two etas: x[7] = 0.5 x[7] + 0.25 x[20]; x[33] = -x[33] + 2 x[7] + x[48].
    std::vector<int32_t> i0{7, 20}, i1{33, 7, 48};
    std::vector<Real> v0{Real(0.5), Real(0.25)}, v1{Real(-1), Real(2), Real(1)};
    fc->etas[0] = EtaRecordT<Real>{7, 2, i0.data(), v0.data()};
    fc->etas[1] = EtaRecordT<Real>{33, 3, i1.data(), v1.data()};
    fc->eta_count = 2;
    fc->eta_nnz = 5;
    for (int32_t p : {7, 20}) fc->eta_first[p] = std::min(fc->eta_first[p], 0);
    for (int32_t p : {33, 7, 48}) fc->eta_first[p] = std::min(fc->eta_first[p], 1);

    auto ref_ftran = [&](const std::vector<long double> &b) {
        std::vector<long double> x(static_cast<size_t>(m));
        for (int32_t k = 0; k < m; k++) x[size_t(k)] = b[size_t(fc->step_row[k])];
        for (int32_t k = 0; k < m; k++)
            for (int64_t j = fc->l_start[k]; j < fc->l_start[k + 1]; j++)
                x[size_t(fc->l_idx[j])] -= fc->l_val[j] * x[size_t(k)];
        for (int32_t e = 0; e < fc->eta_count; e++) {
            long double s = 0;
            for (int32_t q = 0; q < fc->etas[e].count; q++)
                s += fc->etas[e].val[q] * x[size_t(fc->etas[e].idx[q])];
            x[size_t(fc->etas[e].target)] = s;
        }
        for (int32_t k = m - 1; k >= 0; k--) {
            long double s = x[size_t(k)];
            for (int64_t j = fc->u_start[k]; j < fc->u_end[k]; j++)
                s -= fc->u_val[j] * x[size_t(fc->u_idx[j])];
            x[size_t(k)] = s / fc->pivot[k];
        }
        return x;
    };
    auto ref_btran = [&](const std::vector<long double> &c) {
        std::vector<long double> z = c;
        for (int32_t k = 0; k < m; k++) {
            z[size_t(k)] /= fc->pivot[k];
            for (int64_t j = fc->u_start[k]; j < fc->u_end[k]; j++)
                z[size_t(fc->u_idx[j])] -= fc->u_val[j] * z[size_t(k)];
        }
        for (int32_t e = fc->eta_count - 1; e >= 0; e--) {
            const EtaRecordT<Real> &eta = fc->etas[e];
            long double t = z[size_t(eta.target)];
            for (int32_t q = 0; q < eta.count; q++) {
                if (eta.idx[q] == eta.target)
                    z[size_t(eta.target)] = eta.val[q] * t;
                else
                    z[size_t(eta.idx[q])] += eta.val[q] * t;
            }
        }
        for (int32_t k = m - 1; k >= 0; k--)
            for (int64_t j = fc->l_start[k]; j < fc->l_start[k + 1]; j++)
                z[size_t(k)] -= fc->l_val[j] * z[size_t(fc->l_idx[j])];
        std::vector<long double> y(static_cast<size_t>(m));
        for (int32_t k = 0; k < m; k++) y[size_t(fc->step_row[k])] = z[size_t(k)];
        return y;
    };
    auto close = [&](const std::vector<long double> &x, const std::vector<long double> &y) {
        long double worst = 0, scale = 1;
        for (size_t i = 0; i < x.size(); i++) {
            worst = std::max(worst, std::fabs(x[i] - y[i]));
            scale = std::max(scale, std::fabs(y[i]));
        }
        return double(worst / scale);
    };
    std::vector<double> dense = this->random_dense(9);
    const std::vector<std::vector<std::pair<int32_t, double>>> sparse_cases = {
        {{5, 1.0}}, {{fc->step_row[7], 1.0}}, {{fc->step_row[20], -1.0}, {fc->step_row[48], 2.0}}};
    for (int form = 0; form < 4; form++) {
        TestVec<Real> in(m), out(m);
        std::vector<long double> b(size_t(m), 0.0L);
        if (form < 3) {
            in.set_sparse(sparse_cases[size_t(form)]);
            for (auto &e : sparse_cases[size_t(form)]) b[size_t(e.first)] = e.second;
        } else {
            in.set_dense(dense);
            for (int32_t i = 0; i < m; i++) b[size_t(i)] = dense[size_t(i)];
        }
        factor_ftran(fc, &in.v, &out.v, 0, &this->counter);
        EXPECT_LT(close(out.dense(m), ref_ftran(b)), 1e-12) << "ftran form " << form;
        this->expect_scratch_zero();

        TestVec<Real> bin(m), bout(m);
        std::vector<long double> c(size_t(m), 0.0L);
        if (form < 3) {
            std::vector<std::pair<int32_t, double>> e{{form == 0 ? 33 : form == 1 ? 7 : 12, 1.5}};
            bin.set_sparse(e);
            c[size_t(e[0].first)] = 1.5;
        } else {
            bin.set_dense(dense);
            for (int32_t i = 0; i < m; i++) c[size_t(i)] = dense[size_t(i)];
        }
        factor_btran(fc, &bin.v, &bout.v, &this->counter);
        EXPECT_LT(close(bout.dense(m), ref_btran(c)), 1e-12) << "btran form " << form;
        this->expect_scratch_zero();
    }
    fc->eta_count = 0;
    fc->eta_nnz = 0;
}

// The solve with the caller's scratch arrays gives the plain solve's
// result, keeps the spike in the caller's list and leaves the caller's
// arrays zero (the factor's own stay untouched).
TYPED_TEST(LuSolveTest, ScratchVariantMatchesFtran) {
    using Real = TypeParam;
    LpColumns a = random_columns(300, 300, 4, 91);
    ASSERT_EQ(this->build(a, this->mixed_head(a, 300)), 0);
    BasisFactorT<Real> *fc = this->f();
    const int32_t m = 300;
    std::vector<Real> dense(size_t(m), Real(0)), spike_val(size_t(m), Real(0));
    std::vector<int32_t> marks(size_t(m), 0), list(size_t(2 * m + 1), 0), spike_idx(size_t(m), 0);
    SpikeListT<Real> spike{0, spike_idx.data(), spike_val.data()};
    std::vector<double> b = this->random_dense(17);
    const std::vector<std::pair<int32_t, double>> sparse{{4, 1.0}, {120, -1.0}};
    for (int form = 0; form < 2; form++) {
        TestVec<Real> in(m), out(m), in2(m), out2(m);
        if (form == 0) {
            in.set_sparse(sparse);
            in2.set_sparse(sparse);
        } else {
            in.set_dense(b);
            in2.set_dense(b);
        }
        factor_ftran(fc, &in.v, &out.v, 1, &this->counter);
        factor_ftran_scratch(fc, &in2.v, &out2.v, &spike, dense.data(), marks.data(), list.data(),
                             &this->counter);
        std::vector<long double> x = out.dense(m), y = out2.dense(m);
        for (int32_t i = 0; i < m; i++) {
            EXPECT_EQ(x[size_t(i)], y[size_t(i)]);
            EXPECT_EQ(fc->spike->val[i], spike_val[size_t(i)]);
            EXPECT_EQ(dense[size_t(i)], Real(0));
            EXPECT_EQ(marks[size_t(i)], 0);
        }
        EXPECT_EQ(fc->spike->count, spike.count);
        for (int32_t v : list) EXPECT_EQ(v, 0);
        this->expect_scratch_zero();
    }
}

// A vacated slot in the U order (as updates leave them) is skipped by
// every walk: the solves give the same answers with a gap in the order.
TYPED_TEST(LuSolveTest, VacatedSlotsAreSkipped) {
    LpColumns a = random_columns(60, 70, 4, 71);
    ASSERT_EQ(this->build(a, this->mixed_head(a, 55)), 0);
    BasisFactorT<TypeParam> *fc = this->f();
    const int32_t m = 60;
    ASSERT_LT(fc->n_lead + 3, m);
    const int32_t gap = fc->n_lead + 3;
    for (int32_t s = m; s > gap; s--) {
        fc->u_order[s] = fc->u_order[s - 1];
        fc->u_slot[fc->u_order[s]] = s;
    }
    fc->u_order[gap] = -1;
    fc->u_order_len = m + 1;
    this->run_solves(3);
    for (int32_t p = 0; p < m; p++) EXPECT_EQ(fc->u_order[fc->u_slot[p]], p);
}

// Applying the etas from a given one to a vector kept by position: only
// the later etas act, insignificant results leave the list.
TYPED_TEST(LuSolveTest, ApplyEtasFrom) {
    using Real = TypeParam;
    LpColumns a = random_columns(20, 20, 2, 81);
    ASSERT_EQ(this->build(a, this->mixed_head(a, 20)), 0);
    BasisFactorT<Real> *fc = this->f();
    std::vector<int32_t> i0{3, 5}, i1{8, 3}, i2{5, 5};
    std::vector<Real> v0{Real(2), Real(1)}, v1{Real(1), Real(-1)}, v2{Real(0.5), Real(-0.5)};
    fc->etas[0] = EtaRecordT<Real>{3, 2, i0.data(), v0.data()};
    fc->etas[1] = EtaRecordT<Real>{8, 2, i1.data(), v1.data()};
    fc->etas[2] = EtaRecordT<Real>{5, 2, i2.data(), v2.data()};  // x5 = 0.5 x5 - 0.5 x5 = 0
    fc->eta_count = 3;
    fc->eta_nnz = 6;
    fc->eta_first[3] = 0;
    fc->eta_first[5] = 0;
    fc->eta_first[8] = 1;
    std::vector<int32_t> idx(20, 0);
    std::vector<Real> val(20, Real(0));
    val[3] = 1;
    val[5] = 4;
    idx[0] = 3;
    idx[1] = 5;
    SpikeListT<Real> vec{2, idx.data(), val.data()};
    factor_apply_etas_from(fc, 1, &vec, &this->counter);
    // Eta 0 is skipped: x8 = x8 - x3 = -1 (new), x5 becomes 0 and leaves.
    EXPECT_EQ(val[3], Real(1));
    EXPECT_EQ(val[8], Real(-1));
    EXPECT_EQ(val[5], Real(0));
    std::vector<int32_t> listed(idx.begin(), idx.begin() + vec.count);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<int32_t>{3, 8}));
    // From beyond the last eta nothing happens.
    factor_apply_etas_from(fc, 3, &vec, &this->counter);
    EXPECT_EQ(vec.count, 2);
    fc->eta_count = 0;
    fc->eta_nnz = 0;
}

// The transposed-U vector kept for the update solves U^T w = e_r, and the
// keep-row BTRAN keeps the same vector.
TYPED_TEST(LuSolveTest, SavedRowSolvesTransposedU) {
    using Real = TypeParam;
    LpColumns a = random_columns(40, 50, 3, 41);
    ASSERT_EQ(this->build(a, this->mixed_head(a, 36)), 0);
    BasisFactorT<Real> *fc = this->f();
    const int32_t m = 40;
    int32_t r = -1, empty = -1;
    for (int32_t p = 0; p < m; p++) {
        if (fc->u_start[p] != fc->u_end[p] && r < 0) r = p;
        if (fc->u_start[p] == fc->u_end[p] && empty < 0) empty = p;
    }
    ASSERT_GE(r, 0);
    TestVec<Real> scratch(m);
    factor_save_urow(fc, &scratch.v, r, &this->counter);
    EXPECT_EQ(fc->saved_row_step, r);
    std::vector<long double> w(size_t(m), 0.0L);
    for (int32_t k = 0; k < fc->saved_row->count; k++)
        w[size_t(fc->saved_row->idx[k])] = fc->saved_row->val[k];
    // (U^T w)[k] = pivot[k] w[k] + sum over rows i < k of U[i][k] w[i].
    std::vector<long double> utw(size_t(m), 0.0L);
    for (int32_t i = 0; i < m; i++) {
        utw[size_t(i)] += fc->pivot[i] * w[size_t(i)];
        for (int64_t j = fc->u_start[i]; j < fc->u_end[i]; j++)
            utw[size_t(fc->u_idx[j])] += fc->u_val[j] * w[size_t(i)];
    }
    for (int32_t k = 0; k < m; k++) EXPECT_NEAR(double(utw[size_t(k)]), k == r ? 1.0 : 0.0, 1e-12);
    this->expect_scratch_zero();

    TestVec<Real> in(m), out(m);
    in.set_sparse({{r, 1.0}});
    fc->saved_row_step = -1;
    factor_btran_keep_row(fc, &in.v, &out.v, &this->counter);
    EXPECT_EQ(fc->saved_row_step, r);
    std::vector<long double> w2(size_t(m), 0.0L);
    for (int32_t k = 0; k < fc->saved_row->count; k++)
        w2[size_t(fc->saved_row->idx[k])] = fc->saved_row->val[k];
    for (int32_t k = 0; k < m; k++) EXPECT_NEAR(double(w2[size_t(k)]), double(w[size_t(k)]), 1e-14);
    std::vector<long double> c(size_t(m), 0.0L);
    c[size_t(r)] = 1;
    EXPECT_LT(this->btran_residual(out.dense(m), c), 1e-9);

    if (empty >= 0) {
        // An empty U row: nothing kept, saved_row_step unchanged.
        in.set_sparse({{empty, 1.0}});
        factor_btran_keep_row(fc, &in.v, &out.v, &this->counter);
        EXPECT_EQ(fc->saved_row->count, 0);
        EXPECT_EQ(fc->saved_row_step, r);
    }
    this->expect_scratch_zero();
}

// The paired FTRAN equals two single FTRANs: alpha in full, tau at alpha's
// positions, for every combination of sparse and dense inputs.
TYPED_TEST(LuSolveTest, PairedFtranEqualsTwoSingles) {
    using Real = TypeParam;
    LpColumns a = random_columns(80, 90, 3, 51);
    ASSERT_EQ(this->build(a, this->mixed_head(a, 70)), 0);
    BasisFactorT<Real> *fc = this->f();
    const int32_t m = 80;
    std::vector<double> d1 = this->random_dense(1), d2 = this->random_dense(2);
    const std::vector<std::pair<int32_t, double>> s1{{3, 1.0}, {44, -0.5}}, s2{{10, 2.0}},
        zero{};
    for (int combo = 0; combo < 5; combo++) {
        SCOPED_TRACE(combo);
        TestVec<Real> a1(m), a2(m), b1(m), b2(m), o1(m), o2(m), r1(m), r2(m);
        auto load = [&](TestVec<Real> &v, int dense, const std::vector<double> &d,
                        const std::vector<std::pair<int32_t, double>> &s) {
            if (dense)
                v.set_dense(d);
            else
                v.set_sparse(s);
        };
        const int dense1 = combo & 1, dense2 = (combo >> 1) & 1;
        const std::vector<std::pair<int32_t, double>> &sec = combo == 4 ? zero : s2;
        load(a1, dense1, d1, s1);
        load(b1, dense1, d1, s1);
        load(a2, dense2, d2, sec);
        load(b2, dense2, d2, sec);
        int32_t stat = 0;
        const int32_t r = 12;
        factor_ftran_pair(fc, &o1.v, &a1.v, &o2.v, &a2.v, &stat, r, &this->counter);
        this->expect_scratch_zero();
        std::vector<Real> spike(fc->spike->val, fc->spike->val + m);
        factor_ftran(fc, &b1.v, &r1.v, 1, &this->counter);
        for (int32_t i = 0; i < m; i++) EXPECT_EQ(spike[size_t(i)], fc->spike->val[i]);
        factor_ftran(fc, &b2.v, &r2.v, 0, &this->counter);
        std::vector<long double> alpha = r1.dense(m), tau = r2.dense(m);
        ASSERT_GE(o1.v.count, 0);
        int32_t nonzero = 0;
        for (int32_t i = 0; i < m; i++) nonzero += std::fabs(alpha[size_t(i)]) > 1e-13;
        EXPECT_EQ(o1.v.count, nonzero);
        for (int32_t k = 0; k < o1.v.count; k++) {
            int32_t p = o1.v.idx[k];
            EXPECT_NEAR(double(o1.v.val[k]), double(alpha[size_t(p)]), 1e-12);
            EXPECT_NEAR(double(o2.v.val[k]), double(tau[size_t(p)]), 1e-12) << "tau at " << p;
        }
        if (dense1 && std::fabs(alpha[size_t(r)]) > 1e-13) {
            EXPECT_EQ(o1.v.idx[o1.v.count - 1], r);
        }
    }
}

// simplex_ftran_entering: the pivot element comes out of alpha, and under
// steepest edge (rules 1 and 3) the aligned tau entry moves with it.
TYPED_TEST(LuSolveTest, FtranEnteringRemovesPivotAndAlignsTau) {
    using Real = TypeParam;
    LpColumns a = random_columns(30, 40, 4, 61);
    // Basis: structurals 0..19 (home rows 0..19) and slacks of rows 20..29.
    std::vector<int32_t> head;
    for (int32_t p = 0; p < 30; p++) head.push_back(p < 20 ? p : 40 + p);
    ASSERT_EQ(this->build(a, head), 0);
    BasisFactorT<Real> *fc = this->f();
    SimplexWork &w = this->work;
    const int32_t m = 30;
    std::vector<int32_t> bufi[4];
    std::vector<Real> bufv[4];
    SparseVectorT<Real> vecs[4];
    for (int i = 0; i < 4; i++) {
        bufi[i].assign(size_t(m) + 1, 0);
        bufv[i].assign(size_t(m) + 1, Real(0));
        vecs[i] = SparseVectorT<Real>{0, bufi[i].data(), bufv[i].data()};
    }
    SimplexArrays<Real> *arrays = simplex_arrays<Real>(&w);
    arrays->ftran_col = &vecs[0];
    arrays->btran_row = &vecs[1];
    arrays->work_vec_a = &vecs[2];
    arrays->work_vec_b = &vecs[3];
    std::vector<double> dense_a(size_t(m), 0.0);
    std::vector<int32_t> marks(size_t(m + 40), 0);
    w.dense_a = dense_a.data();
    w.marks = marks.data();
    w.basis.enter_var = 25;  // a structural outside the basis
    DualPricingT<Real> pricing{};
    arrays->dual_pricing = &pricing;

    // Reference solves: B^-1 of a right-hand side by row, as a dense vector.
    auto solve = [&](const std::vector<double> &b) {
        TestVec<Real> in(m), out(m);
        in.set_dense(b);
        factor_ftran(fc, &in.v, &out.v, 0, &this->counter);
        return out.dense(m);
    };
    std::vector<double> col25(size_t(m), 0.0);
    for (int32_t k = 0; k < a.len[25]; k++)
        col25[size_t(a.rows[size_t(a.start[25] + k)])] = a.vals[size_t(a.start[25] + k)];
    const std::vector<long double> alpha = solve(col25);
    int32_t r = 0;
    for (int32_t i = 0; i < m; i++)
        if (std::fabs(alpha[size_t(i)]) > std::fabs(alpha[size_t(r)])) r = i;
    w.basis.leave_pos = r;

    for (int rule : {0, 1, 3}) {
        SCOPED_TRACE(rule);
        w.pricing.pricing_rule = rule;
        // Second right-hand side: by row under rule 1 (rows 4 and 9), by
        // variable under rule 3 (column 4 and the slack of row 1).
        SparseVectorT<Real> *second = arrays->btran_row;
        second->count = 2;
        second->idx[0] = 4;
        second->val[0] = 1;
        second->idx[1] = rule == 3 ? 41 : 9;
        second->val[1] = Real(-0.5);
        std::vector<double> rhs(size_t(m), 0.0);
        if (rule == 3) {
            for (int32_t k = 0; k < a.len[4]; k++)
                rhs[size_t(a.rows[size_t(a.start[4] + k)])] += a.vals[size_t(a.start[4] + k)];
            rhs[1] += -0.5;
        } else {
            rhs[4] = 1;
            rhs[9] = -0.5;
        }
        const double load_before = pricing.update_load;
        const int32_t cnt = simplex_ftran_entering(&w, &this->counter);
        // The paired solve reports its load to the dual pricing record.
        if (rule == 0) {
            EXPECT_EQ(pricing.update_load, load_before);
        } else {
            EXPECT_GT(pricing.update_load, load_before);
        }
        SparseVectorT<Real> *out = arrays->ftran_col;
        EXPECT_NEAR(w.factor.pivot_from_col, double(alpha[size_t(r)]), 1e-12);
        EXPECT_EQ(cnt, out->count);
        int32_t expect = 0;
        for (int32_t i = 0; i < m; i++) expect += i != r && std::fabs(alpha[size_t(i)]) > 1e-13;
        EXPECT_EQ(cnt, expect);
        for (int32_t k = 0; k < cnt; k++) {
            EXPECT_NE(out->idx[k], r);
            EXPECT_NEAR(double(out->val[k]), double(alpha[size_t(out->idx[k])]), 1e-12);
        }
        if (rule != 0) {
            EXPECT_NEAR(w.factor.rho_norm2, 1.25, 1e-15);
            const std::vector<long double> tau = solve(rhs);
            SparseVectorT<Real> *t = arrays->btran_row;
            for (int32_t k = 0; k < cnt; k++)
                EXPECT_NEAR(double(t->val[k]), double(tau[size_t(out->idx[k])]), 1e-12);
        }
        for (double v : dense_a) EXPECT_EQ(v, 0.0);
        for (int32_t v : marks) EXPECT_EQ(v, 0);
        this->expect_scratch_zero();
    }
    arrays->dual_pricing = nullptr;
}

// BTRAN estimates: the union-size combination over L and U rows, and the
// saturated mode once the total passes b m.
template <typename Real>
class LuBtranEstimates : public ::testing::Test {};
TYPED_TEST_SUITE(LuBtranEstimates, FactorBuilds, FactorBuildNames);

TYPED_TEST(LuBtranEstimates, ModesAndUpdate) {
    // A hand-made 3x3 factor: L row 2 holds column 0; U row 0 holds column 1.
    BasisFactorT<TypeParam> f{};
    int64_t lr_start[4] = {0, 0, 0, 1};
    int32_t lr_idx[1] = {0};
    int64_t u_start[4] = {0, 1, 1, 1};
    int32_t u_idx[1] = {1};
    f.lr_start = lr_start;
    f.lr_idx = lr_idx;
    f.u_start = u_start;
    f.u_idx = u_idx;
    double est[3];
    int mode = 1;
    WorkCounter wc{};
    work_counter_init(&wc, 0);
    wc.rate = 1.0;
    factor_btran_estimates(&f, &mode, 3, est, &wc);
    // L: e0 = 1, e1 = 1, e2 = 1 + 1 - 1/3.  U: e0 combines e1: 1 + 1 - 1/3.
    EXPECT_EQ(mode, 1);
    EXPECT_NEAR(est[0], 100.3, 1e-12);  // min(b = 100.3, 5/3 + 100)
    EXPECT_NEAR(est[1], 100.3, 1e-12);
    EXPECT_DOUBLE_EQ(wc.work, 1 + 9);
    mode = 2;
    factor_btran_estimates(&f, &mode, 3, est, &wc);
    EXPECT_EQ(mode, 2);
    for (double e : est) EXPECT_DOUBLE_EQ(e, 100.3);
    // m = 0: no work, mode unchanged.
    mode = 1;
    const double before = wc.work;
    factor_btran_estimates(&f, &mode, 0, est, &wc);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(wc.work, before);

    double e2[4] = {1, 2, 3, 4};
    int32_t idx[2] = {0, 3};
    TypeParam val[2] = {1, 1};
    SparseVectorT<TypeParam> col{2, idx, val};
    factor_btran_estimates_update(4, &col, 1, 1.5, e2);
    EXPECT_DOUBLE_EQ(e2[0], 2.0);   // min(0.5 m = 2, 1 + 1.5)
    EXPECT_DOUBLE_EQ(e2[3], 2.0);
    EXPECT_DOUBLE_EQ(e2[1], 101.5);  // max(2, 1.5 + 100)
    EXPECT_DOUBLE_EQ(e2[2], 3.0);
}

// ---------------------------------------------------------------------------
// The two builds side by side.

// A fixture of either build outside a test of its own.
template <typename Real>
class BuildRun : public LuSolveTest<Real> {
public:
    void TestBody() override {}
    void open() { this->SetUp(); }
    void close() { this->TearDown(); }
    using LuSolveTest<Real>::build;
    using LuSolveTest<Real>::f;
    using LuSolveTest<Real>::counter;
};

// Largest errors of FTRAN of b = B x* against x* and of BTRAN of
// c = B^T y* against y*, on the factor of the build Real.
template <typename Real>
void hilbert_errors(double *ftran_error, double *btran_error) {
    BuildRun<Real> t;
    t.open();
    const LpColumns a = hilbert_columns();
    ASSERT_EQ(t.build(a, hilbert_head()), 0);
    const int32_t m = kHilbertRows;
    std::vector<double> b(size_t(m), 0.0);  // B x*, exact: integers below 2^53
    for (int32_t j = 0; j < kHilbertOrder; j++)
        for (int32_t i = 0; i < kHilbertOrder; i++) b[size_t(i)] += a.vals[size_t(j * 8 + i)] * hilbert_solution(j);
    for (int32_t i = kHilbertOrder; i < m; i++) b[size_t(i)] = hilbert_solution(i);
    TestVec<Real> in(m), out(m);
    in.set_dense(b);
    factor_ftran(t.f(), &in.v, &out.v, 0, &t.counter);
    std::vector<long double> x = out.dense(m);  // by position
    *ftran_error = 0.0;
    for (int32_t p = 0; p < m; p++) {
        const int32_t var = t.f()->head[p];
        const double want = hilbert_solution(var < kHilbertOrder ? var : var - kHilbertOrder);
        *ftran_error = std::max(*ftran_error, double(std::fabs(x[size_t(p)] - want)));
    }
    // c by position: column j of B times y*, and y*_i for the slack of row i.
    std::vector<double> c(size_t(m), 0.0);
    for (int32_t p = 0; p < m; p++) {
        const int32_t var = t.f()->head[p];
        if (var >= kHilbertOrder) {
            c[size_t(p)] = hilbert_solution(var - kHilbertOrder);
            continue;
        }
        for (int32_t i = 0; i < kHilbertOrder; i++)
            c[size_t(p)] += a.vals[size_t(var * 8 + i)] * hilbert_solution(i);
    }
    TestVec<Real> cin(m), cout(m);
    cin.set_dense(c);
    factor_btran(t.f(), &cin.v, &cout.v, &t.counter);
    std::vector<long double> y = cout.dense(m);  // by row
    *btran_error = 0.0;
    for (int32_t i = 0; i < m; i++)
        *btran_error = std::max(*btran_error, double(std::fabs(y[size_t(i)] - hilbert_solution(i))));
    t.close();
}

// The 64-bit significand shows: on the ill-conditioned block the extended
// solves are at least a hundred times more accurate than the double ones.
TEST(LuSolveBuilds, ExtendedSolvesTheHilbertBlockMoreAccurately) {
    double ftran_d = 0, btran_d = 0, ftran_x = 0, btran_x = 0;
    hilbert_errors<double>(&ftran_d, &btran_d);
    ASSERT_FALSE(HasFatalFailure());
    hilbert_errors<long double>(&ftran_x, &btran_x);
    ASSERT_FALSE(HasFatalFailure());
    // The double errors are those of a condition number of 1e10.
    EXPECT_GT(ftran_d, 1e-9);
    EXPECT_GT(btran_d, 1e-9);
    EXPECT_LE(ftran_x, ftran_d / 100) << "double " << ftran_d << ", extended " << ftran_x;
    EXPECT_LE(btran_x, btran_d / 100) << "double " << btran_d << ", extended " << btran_x;
}

// The positions a singular basis loses, with the rows whose slacks repair
// them, and the work of the factorization, in the build Real.
struct SingularOutcome {
    std::vector<std::pair<int32_t, int32_t>> dropped;  // (variable, row)
    double work = 0.0;
};

template <typename Real>
SingularOutcome singular_outcome(const LpColumns &a, const std::vector<int32_t> &head) {
    SingularOutcome r;
    BuildRun<Real> t;
    t.open();
    const int32_t dropped = t.build(a, head);
    for (int32_t k = a.m - dropped; k < a.m; k++)
        r.dropped.push_back({t.f()->head[k], t.f()->step_row[k]});
    r.work = t.counter.work;
    t.close();
    return r;
}

// A basis with two equal columns and one with an empty column lose the
// same positions in both builds, to be repaired with the slacks of the
// same rows, and both factorizations count the same work.
TEST(LuSolveBuilds, SingularBasesLoseTheSamePositionsInBothBuilds) {
    const LpColumns a = random_columns(40, 60, 3, 91);
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty column" : "equal columns");
        // Column 5 repeats column 4, or is empty.
        LpColumns b;
        b.m = a.m;
        for (int32_t j = 0; j < a.n(); j++) {
            b.start.push_back(int64_t(b.rows.size()));
            const int32_t from = j == 5 ? 4 : j;
            if (!(j == 5 && empty))
                for (int64_t k = a.start[size_t(from)]; k < a.start[size_t(from) + 1]; k++) {
                    b.rows.push_back(a.rows[size_t(k)]);
                    b.vals.push_back(a.vals[size_t(k)]);
                }
            b.len.push_back(int32_t(b.rows.size() - size_t(b.start.back())));
        }
        b.start.push_back(int64_t(b.rows.size()));
        // Columns 0..29 have their large entries in rows 0..29: with the
        // slacks of rows 30..39 the basis is regular but for column 5.
        std::vector<int32_t> head;
        for (int32_t j = 0; j < 30; j++) head.push_back(j);
        for (int32_t i = 30; i < 40; i++) head.push_back(b.n() + i);
        const SingularOutcome d = singular_outcome<double>(b, head);
        const SingularOutcome x = singular_outcome<long double>(b, head);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(d.dropped.size(), 1u);
        EXPECT_EQ(x.dropped, d.dropped);
        EXPECT_EQ(x.work, d.work);
    }
}

}  // namespace

// Replies of model queries whose counts go past what the model holds, or
// past what the caller's size query answered: the caller's arrays are
// sized by those counts, so such a reply is refused (10022) and nothing is
// written into them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "remote_model_peer.h"

namespace {

using RemoteReplyBounds = RemoteModelTest;

// The reply of routine 19 or 20: status, nonzeros, begins, indices, values.
ReplyBuilder xget_reply(uint32_t routine, int64_t nz, const std::vector<int64_t> &beg) {
    std::vector<int32_t> ind(size_t(nz), 0);
    std::vector<double> val(size_t(nz), 1.0);
    ReplyBuilder b;
    b.header(routine, 5);
    b.status(0);
    b.arg(ARG_LONG, 1, &nz);
    b.arg(ARG_LONG_ARRAY, beg.size(), beg.data());
    b.arg(ARG_INT_ARRAY, ind.size(), ind.data());
    b.arg(ARG_DOUBLE_ARRAY, val.size(), val.data());
    return b;
}

TEST_F(RemoteReplyBounds, RowsWithMoreNonzerosThanTheModelOrBadBeginsAre10022) {
    KSMmodel *m = nullptr;
    ASSERT_EQ(load(&m, 3, 2, lp_summary(2, 3, 2)), 0) << KSMgeterrormsg(env);
    struct Case {
        const char *what;
        int64_t nz;
        std::vector<int64_t> beg;
    } cases[] = {
        {"more nonzeros than the model", 6, {0, 3}},
        {"a begin past the nonzeros", 2, {0, 3}},
        {"decreasing begins", 2, {1, 0}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        queue(xget_reply(19, k.nz, k.beg));
        // Sized by NumNZs, with a guard element after each array.
        std::vector<size_t> beg(3, 77);
        std::vector<int> ind(3, -5);
        std::vector<double> val(3, -5.0);
        size_t numnz = 99;
        EXPECT_EQ(KSMXgetconstrs(m, &numnz, beg.data(), ind.data(), val.data(), 0, 2),
                  KSM_ERROR_NETWORK);
        EXPECT_EQ(numnz, 99u);
        EXPECT_EQ(beg, (std::vector<size_t>{77, 77, 77}));
        EXPECT_EQ(ind, (std::vector<int>{-5, -5, -5}));
        EXPECT_EQ(val[0], -5.0);
        peer.replies.clear();
    }
    // A reply within the model's counts is read.
    queue(xget_reply(19, 2, {0, 1}));
    std::vector<size_t> beg(2);
    std::vector<int> ind(2);
    std::vector<double> val(2);
    size_t numnz = 0;
    EXPECT_EQ(KSMXgetconstrs(m, &numnz, beg.data(), ind.data(), val.data(), 0, 2), 0);
    EXPECT_EQ(numnz, 2u);
    EXPECT_EQ(beg[1], 1u);
}

TEST_F(RemoteReplyBounds, AQuadraticObjectiveWithMoreTermsThanTheModelIs10022) {
    PeerSummary s = lp_summary(0, 2);
    s.v[17] = 1;  // NumQNZs
    KSMmodel *m = nullptr;
    ASSERT_EQ(load(&m, 2, 0, s), 0) << KSMgeterrormsg(env);
    const int32_t n = 4;
    const std::vector<int32_t> idx(4, 0);
    const std::vector<double> q(4, 1.0);
    ReplyBuilder b;
    b.header(22, 5);
    b.status(0);
    b.arg(ARG_INT, 1, &n);
    b.arg(ARG_INT_ARRAY, 4, idx.data());
    b.arg(ARG_INT_ARRAY, 4, idx.data());
    b.arg(ARG_DOUBLE_ARRAY, 4, q.data());
    queue(b);
    int qrow[2] = {-5, -5}, qcol[2] = {-5, -5};
    double qval[2] = {-5.0, -5.0};
    int numq = 99;
    EXPECT_EQ(KSMgetq(m, &numq, qrow, qcol, qval), KSM_ERROR_NETWORK);
    EXPECT_EQ(numq, 99);
    EXPECT_EQ(qrow[1], -5);
    EXPECT_EQ(qval[1], -5.0);
}

// The replies of the SOS (21), piecewise-linear (56) and quadratic
// constraint (23) queries, with n elements in each counted array (size
// queries: arrays empty).
ReplyBuilder sos_reply(int32_t n, int32_t len, bool arrays) {
    const std::vector<int32_t> head(size_t(arrays ? len : 0), 0), ind(size_t(arrays ? n : 0), 0);
    const std::vector<double> wt(ind.size(), 1.0);
    ReplyBuilder b;
    b.header(21, 6);
    b.status(0);
    b.arg(ARG_INT, 1, &n);
    b.arg(ARG_INT_ARRAY, head.size(), head.data());
    b.arg(ARG_INT_ARRAY, head.size(), head.data());
    b.arg(ARG_INT_ARRAY, ind.size(), ind.data());
    b.arg(ARG_DOUBLE_ARRAY, wt.size(), wt.data());
    return b;
}

ReplyBuilder pwl_reply(int32_t n, bool arrays) {
    const std::vector<double> v(size_t(arrays ? n : 0), 1.0);
    ReplyBuilder b;
    b.header(56, 4);
    b.status(0);
    b.arg(ARG_INT, 1, &n);
    b.arg(ARG_DOUBLE_ARRAY, v.size(), v.data());
    b.arg(ARG_DOUBLE_ARRAY, v.size(), v.data());
    return b;
}

ReplyBuilder qconstr_reply(int32_t nl, int32_t nq, bool arrays) {
    const std::vector<int32_t> li(size_t(arrays ? nl : 0), 0), qi(size_t(arrays ? nq : 0), 0);
    const std::vector<double> lv(li.size(), 1.0), qv(qi.size(), 1.0);
    ReplyBuilder b;
    b.header(23, 8);
    b.status(0);
    b.arg(ARG_INT, 1, &nl);
    b.arg(ARG_INT_ARRAY, li.size(), li.data());
    b.arg(ARG_DOUBLE_ARRAY, lv.size(), lv.data());
    b.arg(ARG_INT, 1, &nq);
    b.arg(ARG_INT_ARRAY, qi.size(), qi.data());
    b.arg(ARG_INT_ARRAY, qi.size(), qi.data());
    b.arg(ARG_DOUBLE_ARRAY, qv.size(), qv.data());
    return b;
}

// The caller sizes the member, point and term arrays by what the size
// query answered: a reply that claims more is refused with nothing
// written, whether the caller asked for the size (the answer is kept) or
// not (the client asks first).  A reply within the size is read.
TEST_F(RemoteReplyBounds, QueriesClaimingMoreThanTheirSizeQueryAnsweredAre10022) {
    PeerSummary s = lp_summary(0, 3);
    s.v[4] = 2;  // NumSOS
    s.v[5] = 1;  // NumQConstrs
    KSMmodel *m = nullptr;
    ASSERT_EQ(load(&m, 3, 0, s), 0) << KSMgeterrormsg(env);
    // Arrays of the answered size 2, with a guard element after each.
    std::vector<int> ia(3, -5), ib(3, -5), ic(3, -5);
    std::vector<double> da(3, -5.0), db(3, -5.0);
    auto untouched = [&] {
        return ia[2] == -5 && ib[0] == -5 && ic[0] == -5 && da[0] == -5.0 && db[0] == -5.0;
    };
    struct Query {
        const char *what;
        std::function<ReplyBuilder(int32_t, bool)> reply;
        std::function<int(bool, int *)> call;  // arrays or none; the count out
    } queries[] = {
        {"SOS members", [](int32_t n, bool a) { return sos_reply(n, 2, a); },
         [&](bool a, int *n) {
             return a ? KSMgetsos(m, n, ia.data(), ib.data(), ic.data(), da.data(), 0, 2)
                      : KSMgetsos(m, n, nullptr, nullptr, nullptr, nullptr, 0, 2);
         }},
        {"points", [](int32_t n, bool a) { return pwl_reply(n, a); },
         [&](bool a, int *n) {
             return KSMgetpwlobj(m, 1, n, a ? da.data() : nullptr, a ? db.data() : nullptr);
         }},
        {"quadratic terms", [](int32_t n, bool a) { return qconstr_reply(1, n, a); },
         [&](bool a, int *n) {
             int nl = 0;
             return a ? KSMgetqconstr(m, 0, &nl, ia.data(), da.data(), n, ib.data(), ic.data(),
                                      db.data())
                      : KSMgetqconstr(m, 0, &nl, nullptr, nullptr, n, nullptr, nullptr, nullptr);
         }},
    };
    for (const Query &q : queries) {
        SCOPED_TRACE(q.what);
        for (auto *v : {&ia, &ib, &ic}) v->assign(3, -5);
        for (auto *v : {&da, &db}) v->assign(3, -5.0);
        int n = 99;
        // The caller's size query, then a reply claiming more.
        queue(q.reply(2, false));
        ASSERT_EQ(q.call(false, &n), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(n, 2);
        queue(q.reply(3, true));
        n = 99;
        EXPECT_EQ(q.call(true, &n), KSM_ERROR_NETWORK);
        EXPECT_EQ(n, 99);
        EXPECT_TRUE(untouched());
        // Without a size query of the caller's (the kept answer goes when
        // the model changes, here by an update with nothing pending) the
        // client asks first, and that answer bounds the reply: one request
        // more.
        peer.replies.clear();
        KSMupdatemodel(m);
        size_t first = peer.commands.size();
        queue(q.reply(1, false));
        queue(q.reply(2, true));
        EXPECT_EQ(q.call(true, &n), KSM_ERROR_NETWORK);
        EXPECT_EQ(peer.commands.size() - first, 2u);
        EXPECT_TRUE(untouched());
        // Within the size: read.
        peer.replies.clear();
        queue(q.reply(2, false));
        ASSERT_EQ(q.call(false, &n), 0) << KSMgeterrormsg(env);
        queue(q.reply(2, true));
        EXPECT_EQ(q.call(true, &n), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(n, 2);
        peer.replies.clear();
    }
}

// The second reply of routine 59: a MAX constraint of n operands in the
// list form of its update command.
ReplyBuilder genconstr_max_reply(int32_t n) {
    const int32_t type = 0;
    const std::vector<int32_t> ints = {4, -1, n, 0, -1, 0, 0, -1, -1, 0, 0};
    const std::vector<double> dbls(9, 0.0);
    const std::vector<int32_t> vars(size_t(n), 0);
    ReplyBuilder b;
    b.header(59, 12);
    b.arg(ARG_INT, 1, &type);
    b.arg(ARG_STRING, 0, nullptr);
    b.arg(ARG_INT_ARRAY, ints.size(), ints.data());
    b.arg(ARG_DOUBLE_ARRAY, dbls.size(), dbls.data());
    b.arg(ARG_INT_ARRAY, vars.size(), vars.data());
    // No coefficients, expression, points or polynomial.
    for (uint32_t code : {ARG_DOUBLE_ARRAY, ARG_INT_ARRAY, ARG_DOUBLE_ARRAY, ARG_INT_ARRAY,
                          ARG_DOUBLE_ARRAY, ARG_DOUBLE_ARRAY, ARG_DOUBLE_ARRAY})
        b.arg(code, 0, nullptr);
    return b;
}

// The same for a general constraint's operands (routine 59).
TEST_F(RemoteReplyBounds, AGeneralConstraintWithMoreOperandsThanItsSizeQueryIs10022) {
    PeerSummary s = lp_summary(0, 5);
    s.v[7] = 1;  // NumGenConstrs
    KSMmodel *m = nullptr;
    ASSERT_EQ(load(&m, 5, 0, s), 0) << KSMgeterrormsg(env);
    int resvar = -1, n = -1;
    double constant = 0;
    queue(ints_reply(59, {0}));
    queue(genconstr_max_reply(2));
    ASSERT_EQ(KSMgetgenconstrMax(m, 0, &resvar, &n, nullptr, &constant), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(n, 2);
    std::vector<int> vars(3, -5);
    queue(ints_reply(59, {0}));
    queue(genconstr_max_reply(3));
    n = 99;
    EXPECT_EQ(KSMgetgenconstrMax(m, 0, &resvar, &n, vars.data(), &constant), KSM_ERROR_NETWORK);
    EXPECT_EQ(n, 99);
    EXPECT_EQ(vars, (std::vector<int>{-5, -5, -5}));
    queue(ints_reply(59, {0}));
    queue(genconstr_max_reply(2));
    EXPECT_EQ(KSMgetgenconstrMax(m, 0, &resvar, &n, vars.data(), &constant), 0)
        << KSMgeterrormsg(env);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(resvar, 4);
    EXPECT_EQ(vars[2], -5);
}

// A copy into a local environment (routine 46) whose column begins would
// overflow the check of the index arrays: refused, no model made.
TEST_F(RemoteReplyBounds, ACopyWithAHugeColumnBeginIs10022) {
    KSMmodel *m = nullptr;
    ASSERT_EQ(load(&m, 1, 0, lp_summary(0, 1)), 0) << KSMgeterrormsg(env);
    KSMenv *local = nullptr;
    ASSERT_EQ(KSMemptyenv(&local), 0);
    ASSERT_EQ(KSMsetintparam(local, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(local), 0);
    const int32_t zero = 0, one = 1;
    const double dzero = 0.0;
    const int64_t vbeg = INT64_MAX;
    const int32_t vlen = 2;
    const int32_t ind = 0;
    const double val = 1.0;
    ReplyBuilder b;
    b.header(46, 18);
    b.status(0);
    b.arg(ARG_INT, 1, &zero);  // rows
    b.arg(ARG_INT, 1, &one);   // columns
    b.arg(ARG_INT, 1, &one);   // sense
    b.arg(ARG_DOUBLE, 1, &dzero);
    b.arg(ARG_LONG_ARRAY, 1, &vbeg);
    b.arg(ARG_INT_ARRAY, 1, &vlen);
    b.arg(ARG_INT_ARRAY, 1, &ind);
    b.arg(ARG_DOUBLE_ARRAY, 1, &val);
    for (int k = 0; k < 3; k++) b.arg(ARG_DOUBLE_ARRAY, 1, &dzero);  // obj, lb, ub
    b.arg(ARG_BYTES, 0, nullptr);                                     // no types
    b.arg(ARG_BYTES, 0, nullptr);                                     // senses
    b.arg(ARG_DOUBLE_ARRAY, 0, nullptr);                              // rhs
    b.arg(ARG_INT_ARRAY, 0, nullptr);
    b.arg(ARG_INT_ARRAY, 0, nullptr);
    b.arg(ARG_DOUBLE_ARRAY, 0, nullptr);
    queue(b);
    KSMmodel *copy = nullptr;
    EXPECT_EQ(KSMcopymodeltoenv(m, local, &copy), KSM_ERROR_NETWORK);
    EXPECT_EQ(copy, nullptr);
    KSMfreeenv(local);
}

}  // namespace

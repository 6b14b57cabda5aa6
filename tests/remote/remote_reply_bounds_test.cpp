// Replies of model queries whose counts go past what the model holds: the
// caller's arrays are sized by the model's counts, so such a reply is
// refused (10022) and nothing is written into them.
#include <gtest/gtest.h>

#include <cstdint>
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

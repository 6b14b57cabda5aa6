// The attribute cache of a remote model against a peer in memory: whole
// attributes fetched once, prefetched attributes in one command, groups
// dropped with their selection parameters, and replies read by their shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "model/attr_table.h"
#include "remote_model_peer.h"

namespace {

class RemoteCache : public RemoteModelTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RemoteModelTest::SetUp());
        ASSERT_EQ(load(&m, 3, 2, lp_summary(2, 3)), 0) << KSMgeterrormsg(env);
        first = peer.commands.size();
    }

    // The reply of routine 14 or one routine-73 item: status and an array.
    static ReplyBuilder doubles_reply(uint32_t routine, const std::vector<double> &v,
                                      int status = 0) {
        ReplyBuilder b;
        b.header(routine, 2);
        b.status(status);
        b.arg(ARG_DOUBLE_ARRAY, v.size(), v.data());
        return b;
    }

    KSMmodel *m = nullptr;
    size_t first = 0;
};

TEST_F(RemoteCache, AnElementReadFetchesTheWholeAttributeOnce) {
    queue(doubles_reply(14, {1.5, 2.5, 3.5}));
    double x = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(m, "X", 1, &x), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(x, 2.5);
    ASSERT_EQ(peer_routines(peer, first), (std::vector<uint32_t>{14}));
    const PeerCommand &c = peer.commands[first];
    ASSERT_EQ(c.args.size(), 6u);
    EXPECT_EQ(peer_int(c.args[0]), 7);  // the model's handle
    EXPECT_EQ(peer_int(c.args[1]), 2);  // double
    EXPECT_EQ(peer_text(c.args[2]), std::string("X", 2));
    EXPECT_EQ(peer_int(c.args[3]), 0);
    EXPECT_EQ(peer_int(c.args[4]), 3);  // every element
    EXPECT_EQ(c.args[5].count, 0u);     // a range, no list

    double all[3] = {};
    ASSERT_EQ(KSMgetdblattrarray(m, "X", 0, 3, all), 0);
    const int list[2] = {2, 0};
    double picked[2] = {};
    ASSERT_EQ(KSMgetdblattrlist(m, "X", 2, list, picked), 0);
    EXPECT_EQ(peer.commands.size(), first + 1);  // nothing more was sent
    EXPECT_EQ(all[2], 3.5);
    EXPECT_EQ(picked[0], 3.5);
    EXPECT_EQ(picked[1], 1.5);
    EXPECT_EQ(KSMgetdblattrelement(m, "X", 3, &x), KSM_ERROR_INDEX_OUT_OF_RANGE);
}

TEST_F(RemoteCache, PrefetchedAttributesTravelInOneCommand) {
    ASSERT_EQ(KSMprefetchattr(m, "X"), 0);
    ASSERT_EQ(KSMprefetchattr(m, "RC"), 0);
    EXPECT_EQ(peer.commands.size(), first);  // marking sends nothing
    // The list goes in table order; each attribute has its own reply.
    std::vector<int> slots = {attr_find(m, "X"), attr_find(m, "RC"), attr_find(m, "Obj")};
    std::sort(slots.begin(), slots.end());
    for (int s : slots) {
        const double base = s == attr_find(m, "X") ? 10.0 : s == attr_find(m, "RC") ? 20.0 : 30.0;
        queue(doubles_reply(73, {base, base + 1, base + 2}));
    }
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(m, "Obj", 2, &obj), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(obj, 32.0);
    ASSERT_EQ(peer_routines(peer, first), (std::vector<uint32_t>{73}));
    const PeerCommand &c = peer.commands[first];
    EXPECT_EQ(peer_int(c.args[1]), 3);
    EXPECT_EQ(peer_elements<int32_t>(c.args[2]), (std::vector<int32_t>(slots.begin(), slots.end())));
    double x = 0.0, rc = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(m, "X", 0, &x), 0);
    ASSERT_EQ(KSMgetdblattrelement(m, "RC", 1, &rc), 0);
    EXPECT_EQ(x, 10.0);
    EXPECT_EQ(rc, 21.0);
    EXPECT_EQ(peer.commands.size(), first + 1);
}

TEST_F(RemoteCache, ASelectionParameterDropsOnlyItsGroup) {
    queue(doubles_reply(14, {1, 2, 3}));
    queue(doubles_reply(14, {4, 5, 6}));
    double x = 0.0, xn = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(m, "X", 0, &x), 0);
    ASSERT_EQ(KSMgetdblattrelement(m, "Xn", 0, &xn), 0);
    // The parameter change goes to the server (routine 16) before the
    // group is dropped.
    queue(ints_reply(16, {0}));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "SolutionNumber", 1), 0);
    queue(doubles_reply(14, {7, 8, 9}));
    ASSERT_EQ(KSMgetdblattrelement(m, "Xn", 0, &xn), 0);
    ASSERT_EQ(KSMgetdblattrelement(m, "X", 0, &x), 0);
    EXPECT_EQ(xn, 7.0);
    EXPECT_EQ(x, 1.0);
    std::vector<uint32_t> routines;
    for (size_t i = first; i < peer.commands.size(); i++)
        if (peer.commands[i].routine == 14) routines.push_back(14);
    EXPECT_EQ(routines.size(), 3u);  // X once, Xn twice
}

TEST_F(RemoteCache, AnUnavailableValueIsCachedAndReturnedAgain) {
    queue(doubles_reply(14, {}, KSM_ERROR_DATA_NOT_AVAILABLE));
    queue(text_reply(15, "No solution available"));
    double x = 0.0;
    EXPECT_EQ(KSMgetdblattrelement(m, "X", 0, &x), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(KSMgeterrormsg(env), "No solution available");
    const size_t sent = peer.commands.size();
    EXPECT_EQ(KSMgetdblattrelement(m, "X", 1, &x), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(peer.commands.size(), sent);
}

// A reply whose array differs from what was asked is refused and copies
// nothing: fewer elements, another element type, or no array at all.
TEST_F(RemoteCache, AReplyOfTheWrongShapeIs10022AndCopiesNothing) {
    std::vector<ReplyBuilder> faults;
    faults.push_back(doubles_reply(14, {1.0, 2.0}));
    ReplyBuilder ints;
    const int32_t three[3] = {1, 2, 3};
    ints.header(14, 2).status(0).arg(ARG_INT_ARRAY, 3, three);
    faults.push_back(ints);
    ReplyBuilder bare;
    bare.header(14, 1).status(0);
    faults.push_back(bare);
    for (const ReplyBuilder &fault : faults) {
        queue(fault);
        double all[3] = {-1.0, -1.0, -1.0};
        EXPECT_EQ(KSMgetdblattrarray(m, "X", 0, 3, all), KSM_ERROR_NETWORK);
        EXPECT_EQ(all[0], -1.0);
        EXPECT_EQ(all[2], -1.0);
    }
    EXPECT_TRUE(peer.replies.empty());
}

TEST_F(RemoteCache, StringArraysAndStringModelAttributes) {
    ReplyBuilder names;
    const char packed[] = "a\0\0ccc";
    names.header(14, 2).status(0).arg(ARG_BYTES, sizeof packed, packed);
    queue(names);
    char *got[3] = {};
    ASSERT_EQ(KSMgetstrattrarray(m, "VarName", 0, 3, got), 0) << KSMgeterrormsg(env);
    EXPECT_STREQ(got[0], "a");
    EXPECT_EQ(got[1], nullptr);
    EXPECT_STREQ(got[2], "ccc");

    // A string model attribute is the server's to answer every time; the
    // first answer's text lives until the second arrives.
    ReplyBuilder r1, r2;
    r1.header(13, 2).status(0).arg(ARG_STRING, 6, "first");
    r2.header(13, 2).status(0).arg(ARG_STRING, 7, "second");
    queue(r1);
    queue(r2);
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattr(m, "ModelName", &name), 0);
    EXPECT_STREQ(name, "first");
    ASSERT_EQ(KSMgetstrattr(m, "ModelName", &name), 0);
    EXPECT_STREQ(name, "second");
    EXPECT_EQ(peer_routines(peer, peer.commands.size() - 2), (std::vector<uint32_t>{13, 13}));

    // A packed block with fewer texts than elements is refused.
    ReplyBuilder short_names;
    const char two[] = "a\0b";
    short_names.header(14, 2).status(0).arg(ARG_BYTES, sizeof two, two);
    queue(short_names);
    char *tags[3] = {};
    EXPECT_EQ(KSMgetstrattrarray(m, "VTag", 0, 3, tags), KSM_ERROR_NETWORK);
    EXPECT_EQ(tags[0], nullptr);
}

TEST_F(RemoteCache, PrefetchMarksNothingForLocalModelsOrStringModelAttributes) {
    EXPECT_EQ(KSMprefetchattr(m, "ModelName"), 0);
    EXPECT_EQ(KSMprefetchattr(m, "NoSuchAttribute"), KSM_ERROR_UNKNOWN_ATTRIBUTE);
    EXPECT_STREQ(KSMgeterrormsg(env), "Unknown attribute 'NoSuchAttribute'");
    // The string attribute left no mark: a read of X fetches X alone.
    queue(doubles_reply(14, {1, 2, 3}));
    double x = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(m, "X", 0, &x), 0);
    EXPECT_EQ(peer_routines(peer, first), (std::vector<uint32_t>{14}));

    KSMenv *local = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&local));
    KSMmodel *lm = nullptr;
    ASSERT_EQ(KSMnewmodel(local, &lm, "local", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(KSMprefetchattr(lm, "X"), 0);
    EXPECT_EQ(lm->attr_table->remote_cache, nullptr);
    KSMfreemodel(lm);
    KSMfreeenv(local);
}

// An attribute of a kind with no elements is never fetched.
TEST_F(RemoteCache, AnAttributeWithoutElementsIsNeverFetched) {
    double pi = 0.0;
    EXPECT_EQ(KSMgetdblattrarray(m, "QCPi", 0, 0, &pi), 0);
    int sos = 0;
    EXPECT_EQ(KSMgetintattrarray(m, "IISSOS", 0, 0, &sos), 0);
    EXPECT_EQ(peer.commands.size(), first);
}

}  // namespace

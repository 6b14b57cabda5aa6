// SOS constraints: what KSMaddsos and KSMdelsos record (and refuse), the
// ordering of members by weight with its duplicate-weights warning, and
// what the model update makes of pending SOS: additions, deletions,
// IISSOSForce values and the renumbering after variable deletions.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/change_attrs.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/pending.h"
#include "model/quadratic.h"
#include "model/sos.h"
#include "runtime/alloc.h"
#include "runtime/env.h"

namespace {

// Compared with the logged text, so it has to change together with the message in the library.
constexpr const char *DUPLICATE_WARNING =
    "Warning: model has duplicate SOS weights (could lead to inconsistent results)";

// Adds SOS helpers to the model editing fixture. They read the stored model data and not the
// pending buffer, so a test sees new sets through them after KSMupdatemodel has run.
class SosTest : public ModelEditTest {
public:
    // The member variables and weights of SOS s of the model data.
    std::vector<int> members(int s) {
        // SOS s occupies positions beg[s] up to but excluding beg[s + 1], so beg needs one entry
        // more than there are sets. Equal starts give an empty vector.
        ModelData *d = model->data;
        return std::vector<int>(d->sos.ind + d->sos.beg[s], d->sos.ind + d->sos.beg[s + 1]);
    }
    std::vector<double> weights(int s) {
        // Weights share the offsets of the members, so position k in both vectors describes the
        // same member.
        ModelData *d = model->data;
        return std::vector<double>(d->sos.wt + d->sos.beg[s], d->sos.wt + d->sos.beg[s + 1]);
    }

    // Two SOS in the model data: {0, 1, 2} with weights 1, 2, 3 and {2, 3}
    // with weights 1, 2.
    void add_two_sos() {
        int types[2] = {1, 1};
        // Callers pass one start per set and no closing entry; the end of the last set comes from
        // the member count 5.
        int beg[2] = {0, 3};
        int ind[5] = {0, 1, 2, 2, 3};
        double wt[5] = {1, 2, 3, 1, 2};
        ASSERT_EQ(KSMaddsos(model, 2, 5, types, beg, ind, wt), 0) << message();
        // KSMaddsos merely buffers the sets, so the update is needed before members and weights
        // can see them.
        ASSERT_EQ(KSMupdatemodel(model), 0) << message();
        ASSERT_EQ(model->data->num_sos, 2);
    }
};

// ---- KSMaddsos ----

TEST_F(SosTest, AddedSosWaitInTheBufferWithContinuingStarts) {
    // Adding zero sets succeeds with null arrays and leaves no buffered SOS behind.
    EXPECT_EQ(KSMaddsos(model, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(pending() == nullptr || pending()->sos == nullptr);

    int types[2] = {1, 1};
    int beg[2] = {0, 3};
    int ind[5] = {0, 1, 2, 2, 3};
    double wt[5] = {1, 2, 3, 1, 2};
    ASSERT_EQ(KSMaddsos(model, 2, 5, types, beg, ind, wt), 0) << message();
    int types2[1] = {2};
    int beg2[1] = {0};
    int ind2[2] = {3, 0};
    double wt2[2] = {5, 6};
    ASSERT_EQ(KSMaddsos(model, 1, 2, types2, beg2, ind2, wt2), 0) << message();

    PendingSos *s = pending()->sos;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->num_sos, 3);
    EXPECT_EQ(s->num_members, 7);
    // Each call numbers its starts from 0, and the buffer shifts them by the members already held:
    // the second call's start 0 becomes 5, and the closing entry becomes 5 + 2 = 7.
    EXPECT_EQ(std::vector<int>(s->beg.data(), s->beg.data() + 4), (std::vector<int>{0, 3, 5, 7}));
    EXPECT_EQ(std::vector<int>(s->type.data(), s->type.data() + 3), (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(std::vector<int>(s->ind.data(), s->ind.data() + 7), (std::vector<int>{0, 1, 2, 2, 3, 3, 0}));
    EXPECT_EQ(std::vector<double>(s->weight.data(), s->weight.data() + 7),
              (std::vector<double>{1, 2, 3, 1, 2, 5, 6}));
    // The model itself stays unchanged until an update.
    EXPECT_EQ(model->data->num_sos, 0);
}

TEST_F(SosTest, AppendWithoutWeightsNumbersTheMembers) {
    // This buffer belongs to the test and not to the model's pending record, which is why the test
    // frees it itself.
    PendingSos *buffer = nullptr;
    Env *menv = model->env;
    int types[2] = {1, 2};
    int beg[2] = {0, 2};
    int ind[4] = {3, 2, 1, 0};
    ASSERT_EQ(pending_sos_append(menv, &buffer, 2, 4, types, beg, ind, nullptr), 0);
    ASSERT_NE(buffer, nullptr);
    // Missing weights are numbered through the whole call and do not restart per set: the second
    // set gets 2 and 3, not 0 and 1. KSMaddsos, in contrast, refuses null weights.
    EXPECT_EQ(std::vector<double>(buffer->weight.data(), buffer->weight.data() + 4),
              (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(std::vector<int>(buffer->beg.data(), buffer->beg.data() + 3), (std::vector<int>{0, 2, 4}));
    pending_sos_free(menv, &buffer);
}

TEST_F(SosTest, RefusedAdditionsEmptyThePendingRecord) {
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    // The four flags decide whether the array or a null pointer is passed, so a case can drop one
    // argument while the rest stays valid.
    struct Case {
        const char *what;
        int nummembers;
        bool types, beg, ind, wt;
        std::vector<int> starts, members;
        std::vector<double> weights;
        int code;
    };
    // The table separates the error kinds: 10002 for a null array, 10003 for a bad start, count or
    // weight, 10006 for an index outside the 4 variables, and 10018 for a variable repeated within
    // a set.
    const Case cases[] = {
        {"types missing", 2, false, true, true, true, {0}, {0, 1}, {1, 2}, 10002},
        {"starts missing", 2, true, false, true, true, {0}, {0, 1}, {1, 2}, 10002},
        {"members missing", 2, true, true, false, true, {0}, {0, 1}, {1, 2}, 10002},
        {"weights missing", 2, true, true, true, false, {0}, {0, 1}, {1, 2}, 10002},
        {"variable twice", 2, true, true, true, true, {0}, {3, 3}, {1, 2}, 10018},
        {"index = NumVars", 2, true, true, true, true, {0}, {0, 4}, {1, 2}, 10006},
        {"negative index", 2, true, true, true, true, {0}, {-1, 0}, {1, 2}, 10006},
        {"start beyond members", 2, true, true, true, true, {3}, {0, 1}, {1, 2}, 10003},
        {"negative member count", -1, true, true, true, true, {0}, {0, 1}, {1, 2}, 10003},
        {"NaN weight", 2, true, true, true, true, {0}, {0, 1}, {1, NaN}, 10003},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int keep_ind[1] = {0};
        double keep_val[1] = {1};
        // A valid constraint is buffered first, so the empty pending record checked below proves
        // that a refused SOS discards unrelated pending changes as well.
        ASSERT_EQ(KSMaddconstr(model, 1, keep_ind, keep_val, '<', 1.0, nullptr), 0);
        int type = 1;
        // The cases are const while the call takes pointers to mutable data, so each round works
        // on a copy.
        Case k = c;
        EXPECT_EQ(KSMaddsos(model, 1, c.nummembers, c.types ? &type : nullptr,
                            c.beg ? k.starts.data() : nullptr, c.ind ? k.members.data() : nullptr,
                            c.wt ? k.weights.data() : nullptr),
                  c.code);
        EXPECT_TRUE(pending_empty());
        EXPECT_TRUE(pending()->sos == nullptr || pending()->sos->num_sos == 0);
        // The scratch array must not outlive the failed call, whichever check refused it.
        EXPECT_EQ(pending()->col_scratch, nullptr);
        EXPECT_NE(std::string(message()), "");
    }
    EXPECT_EQ(model->data->num_sos, 0);
}

TEST_F(SosTest, FailureKeepsTheFirstMessage) {
    int type = 1, beg = 0;
    int ind[2] = {3, 3};
    double wt[2] = {1, 2};
    EXPECT_EQ(KSMaddsos(model, 1, 2, &type, &beg, ind, wt), 10018);
    // This failure reports the general text, whereas the infinite weight below reports the failing
    // element. The general text must not overwrite a more specific message that was set first.
    EXPECT_STREQ(message(), "Problem adding SOS constraints");
    double bad[2] = {1, std::numeric_limits<double>::infinity()};
    int ok[2] = {0, 1};
    EXPECT_EQ(KSMaddsos(model, 1, 2, &type, &beg, ok, bad), 10003);
    EXPECT_STREQ(message(), "Element 1 of a double array is Nan or Inf.");
}

TEST_F(SosTest, MembersMayBeAddedVariablesOnlyUnderUpdateMode1) {
    // The model has 4 variables, so this pending one will get index 4. The SOS below refers to it
    // before any update has run.
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
    int type = 1, beg = 0;
    int ind[2] = {0, 4};
    double wt[2] = {1, 2};
    EXPECT_EQ(KSMaddsos(model, 1, 2, &type, &beg, ind, wt), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(model->data->num_sos, 1);
    EXPECT_EQ(members(0), (std::vector<int>{0, 4}));

    // Under mode 0 a pending variable cannot be a member yet. After the update the model has 5
    // variables, so index 5 names the one just added and is out of range.
    ASSERT_EQ(set_update_mode(0), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
    ind[1] = 5;
    EXPECT_EQ(KSMaddsos(model, 1, 2, &type, &beg, ind, wt), 10006);
    // The refusal has also thrown away the variable that was waiting to be added.
    EXPECT_TRUE(pending_empty());
}

// ---- KSMdelsos ----

TEST_F(SosTest, DeletionAddressesOnlySosOfTheModelData) {
    EXPECT_EQ(KSMdelsos(model, 0, nullptr), 0);
    // A null list is an error as soon as the count is positive; with count 0 it is accepted.
    EXPECT_EQ(KSMdelsos(model, 1, nullptr), 10002);
    EXPECT_STREQ(message(), "Problem deleting sos");

    add_two_sos();
    // Equal to the number of stored sets, so it is the first index out of range.
    int idx = 2;
    EXPECT_EQ(KSMdelsos(model, 1, &idx), 10006);
    EXPECT_STREQ(message(), "Problem deleting sos");
    // The refused call leaves no deletion marks.
    EXPECT_TRUE(pending()->sos->delete_marks.empty());

    // An SOS added since the update is not addressable yet.
    int type = 1, beg = 0;
    int ind[2] = {0, 1};
    double wt[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, &type, &beg, ind, wt), 0);
    // The pending set would become index 2, but the range check still counts the 2 sets of the
    // model data.
    EXPECT_EQ(KSMdelsos(model, 1, &idx), 10006);

    // Naming an index twice is harmless, because deletion sets one mark per stored SOS: three
    // entries give the two marks {1, 1}.
    int repeat[3] = {1, 1, 0};
    ASSERT_EQ(KSMdelsos(model, 3, repeat), 0) << message();
    EXPECT_EQ(std::vector<int>(pending()->sos->delete_marks.data(), pending()->sos->delete_marks.data() + 2),
              (std::vector<int>{1, 1}));
}

TEST_F(SosTest, MarkingEverySos) {
    add_two_sos();
    // A count of -1 with a null list means every stored SOS.
    ASSERT_EQ(pending_sos_mark_deleted(model, -1, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(model->data->num_sos, 0);
    // Once no set is left, the arrays are released and the capacity returns to 0, so code reading
    // beg must check num_sos first.
    EXPECT_EQ(model->data->sos.beg, nullptr);
    EXPECT_EQ(model->data->cap.sos, 0);
}

// ---- Ordering by weight ----

class SosWeightTest : public SosTest {
public:
    // Puts SOS with the given weights straight into the model data (members
    // 0, 1, 2, ... of each), as a loader would, unexamined.
    void load(const std::vector<std::vector<double>> &sets) {
        // Overwrites the array pointers without releasing old ones, so the model must hold no SOS
        // arrays at this point. The capacities are set to the exact sizes allocated below.
        ModelData *d = model->data;
        Env *menv = model->env;
        int total = 0;
        for (auto &w : sets) total += int(w.size());
        d->num_sos = int(sets.size());
        d->cap.sos = d->num_sos;
        d->cap.sos_nnz = total;
        d->sos.type = static_cast<int32_t *>(env_calloc(menv, sets.size(), sizeof(int32_t)));
        // One entry more than there are sets, for the closing start written after the loop.
        d->sos.beg = static_cast<int32_t *>(env_calloc(menv, sets.size() + 1, sizeof(int32_t)));
        d->sos.ind = static_cast<int32_t *>(env_calloc(menv, size_t(total), sizeof(int32_t)));
        d->sos.wt = static_cast<double *>(env_calloc(menv, size_t(total), sizeof(double)));
        int at = 0;
        for (size_t s = 0; s < sets.size(); s++) {
            d->sos.type[s] = 1;
            d->sos.beg[s] = at;
            for (size_t k = 0; k < sets[s].size(); k++, at++) {
                d->sos.ind[at] = int(k);
                d->sos.wt[at] = sets[s][k];
            }
        }
        d->sos.beg[sets.size()] = at;
        // Marks the sets as unexamined; with 1 here the weight check would skip them.
        d->sos.weights_done = 0;
    }
};

TEST_F(SosWeightTest, MembersAreOrderedByWeight) {
    struct Case {
        std::vector<double> weights;
        std::vector<int> members;       // after the check
        std::vector<double> reordered;  // weights after the check
        bool warning;
    };
    // Weights that already run in one direction stay as they are, ties included and without a
    // warning, as {1, 1, 2} and {5, 5} show. Otherwise the set is sorted by decreasing weight: {2,
    // 1, 3} becomes {3, 2, 1} with members 2, 0, 1. Equal weights met in such a sort trigger the
    // warning.
    const Case cases[] = {
        {{1, 2, 3}, {0, 1, 2}, {1, 2, 3}, false},
        {{3, 2, 1}, {0, 1, 2}, {3, 2, 1}, false},
        {{1, 1, 2}, {0, 1, 2}, {1, 1, 2}, false},
        {{2, 1, 3}, {2, 0, 1}, {3, 2, 1}, false},
        // Equal weights end in decreasing order of their first positions.
        {{1, 3, 1}, {1, 2, 0}, {3, 1, 1}, true},
        {{5, 5}, {0, 1}, {5, 5}, false},
        {{0, 4, 4, 1, 4}, {4, 2, 1, 3, 0}, {4, 4, 4, 1, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.weights));
        // Without this the warnings of earlier cases would be counted again.
        log.clear();
        // load replaces the pointers without freeing, so the arrays of the previous case have to
        // go first.
        model_data_free_sos(model->env, model->data);
        load({c.weights});
        ASSERT_EQ(sos_check_duplicate_weights(model), 0);
        EXPECT_EQ(members(0), c.members);
        EXPECT_EQ(weights(0), c.reordered);
        EXPECT_EQ(count(DUPLICATE_WARNING), c.warning ? 1u : 0u);
        EXPECT_EQ(model->data->sos.weights_done, 1);
    }
}

TEST_F(SosWeightTest, WarningIsLoggedOnceAndExaminedSosAreLeftAlone) {
    load({{1, 3, 1}, {2, 2, 5, 2}});
    ASSERT_EQ(sos_check_duplicate_weights(model), 0);
    // Both sets contain ties and need sorting, yet the model gets a single warning.
    EXPECT_EQ(count(DUPLICATE_WARNING), 1u);
    // Weight 5 at position 2 comes first, then the three weights of 2 from the last position to
    // the first: 3, 1, 0.
    EXPECT_EQ(members(1), (std::vector<int>{2, 3, 1, 0}));

    // Already examined: nothing changes, however the weights look.
    model->data->sos.wt[0] = 9;
    ASSERT_EQ(sos_check_duplicate_weights(model), 0);
    // Sorting left {3, 1, 1}, and the 9 was written over the 3. The values stay because
    // weights_done is already 1.
    EXPECT_EQ(weights(0), (std::vector<double>{9, 1, 1}));
    EXPECT_EQ(count(DUPLICATE_WARNING), 1u);
}

TEST_F(SosWeightTest, UpdateExaminesLoadedSosBeforeAddingMore) {
    load({{2, 1, 3}});
    int type = 1, beg = 0;
    int ind[3] = {3, 2, 1};
    double wt[3] = {1, 3, 1};
    ASSERT_EQ(KSMaddsos(model, 1, 3, &type, &beg, ind, wt), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // The loaded set was still unexamined, and the update has sorted it: weights {2, 1, 3} put
    // member 2 first, then 0, then 1.
    EXPECT_EQ(members(0), (std::vector<int>{2, 0, 1}));
    // Variable 2 has weight 3 and leads. Variables 3 and 1 tie at weight 1 and swap, since ties
    // end in reverse order of position.
    EXPECT_EQ(members(1), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(weights(1), (std::vector<double>{3, 1, 1}));
    // The warning stems from the added set, as the loaded one has no equal weights.
    EXPECT_EQ(count(DUPLICATE_WARNING), 1u);
}

// ---- At update ----

TEST_F(SosTest, UpdateAppendsDeletesAndKeepsOrder) {
    add_two_sos();
    // The pointer stays usable across the next update, which changes the model data in place.
    ModelData *d = model->data;
    EXPECT_EQ(d->sos.weights_done, 1);
    EXPECT_EQ(members(0), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(members(1), (std::vector<int>{2, 3}));
    EXPECT_EQ(d->sos.type[0], 1);

    // Indices in a deletion refer to the numbering before the update: removing SOS 0 moves SOS 1
    // to 0, and the added set follows the survivors.
    int del = 0;
    ASSERT_EQ(KSMdelsos(model, 1, &del), 0);
    int type = 2, beg = 0;
    int ind[3] = {3, 1, 0};
    double wt[3] = {1, 2, 3};
    ASSERT_EQ(KSMaddsos(model, 1, 3, &type, &beg, ind, wt), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(d->num_sos, 2);
    EXPECT_EQ(members(0), (std::vector<int>{2, 3}));
    EXPECT_EQ(weights(0), (std::vector<double>{1, 2}));
    EXPECT_EQ(members(1), (std::vector<int>{3, 1, 0}));
    EXPECT_EQ(d->sos.type[1], 2);
    // The closing start is 2 surviving members plus 3 added ones.
    EXPECT_EQ(d->sos.beg[2], 5);
    // The update consumes the SOS buffer, so the next change begins with a new one.
    EXPECT_EQ(pending()->sos, nullptr);
}

TEST_F(SosTest, IisForceValuesAndDeletionsInOneUpdate) {
    add_two_sos();
    int one = 1, value = 1;
    // With an index list, the values go to the listed sets. The get call below passes null instead
    // and reads the range of 2 sets starting at 0.
    ASSERT_EQ(sos_iis_force_set(model, 0, 1, &one, &value), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_NE(model->elem_attrs.iis_sos_force, nullptr);
    int got[2];
    ASSERT_EQ(sos_iis_force_get(model, 0, 2, nullptr, got), 0);
    // SOS 0 was not given a value, so it reads as the default -1 once the array exists.
    EXPECT_EQ(got[0], -1);
    EXPECT_EQ(got[1], 1);

    // An added SOS gets -1.
    int type = 1, beg = 0;
    int ind[2] = {0, 3};
    double wt[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, &type, &beg, ind, wt), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(model->elem_attrs.iis_sos_force[1], 1);
    EXPECT_EQ(model->elem_attrs.iis_sos_force[2], -1);

    // Deleting one SOS and setting another's value drops all values.
    int two = 2, zero = 0;
    // The value is for SOS 2 in the old numbering, while the same update deletes SOS 0.
    ASSERT_EQ(sos_iis_force_set(model, 0, 1, &two, &zero), 0);
    int del = 0;
    ASSERT_EQ(KSMdelsos(model, 1, &del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(model->data->num_sos, 2);
    // Even the value 1 stored earlier for SOS 1 is gone, although that set survives. The whole
    // array is dropped rather than renumbered.
    EXPECT_EQ(model->elem_attrs.iis_sos_force, nullptr);
}

TEST_F(SosTest, DeletedVariablesLeaveTheirSos) {
    add_two_sos();
    int del = 1;
    ASSERT_EQ(KSMdelvars(model, 1, &del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(model->data->num_vars, 3);
    // Without variable 1 the set {0, 1, 2} keeps 0 and 2, and 2 is renumbered to 1. The weights
    // move along with their members, leaving 1 and 3.
    EXPECT_EQ(members(0), (std::vector<int>{0, 1}));
    EXPECT_EQ(weights(0), (std::vector<double>{1, 3}));
    EXPECT_EQ(members(1), (std::vector<int>{1, 2}));

    // An SOS that loses every member stays, empty.
    int dels[2] = {1, 2};
    // These indices belong to the 3 variables left after the first deletion, and they are exactly
    // the members of the second set.
    ASSERT_EQ(KSMdelvars(model, 2, dels), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(model->data->num_sos, 2);
    EXPECT_EQ(members(0), (std::vector<int>{0}));
    EXPECT_TRUE(members(1).empty());
}

TEST_F(SosTest, FailedUpdateLeavesSosAsBefore) {
    add_two_sos();
    // A bilinear row over variables 0 and 1: deleting variable 1 fails the
    // update after the SOS changes were planned.
    ASSERT_EQ(pending_bilinear_add(model->env, model, 0, nullptr, nullptr, 0, 1, 1.0, '<', 1.0,
                                   nullptr, 0),
              0);
    // The row must be stored in the model before the deletion is tried, so it gets an update of
    // its own.
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    int del = 0;
    ASSERT_EQ(KSMdelsos(model, 1, &del), 0);
    int type = 1, beg = 0;
    int ind[3] = {1, 3, 0};
    // Out of order and with a tie, so a completed update would sort this set and log the warning.
    double wt[3] = {4, 5, 4};
    ASSERT_EQ(KSMaddsos(model, 1, 3, &type, &beg, ind, wt), 0);
    int var = 1;
    ASSERT_EQ(KSMdelvars(model, 1, &var), 0);
    EXPECT_EQ(KSMupdatemodel(model), 10029);
    ModelData *d = model->data;
    // The update applies everything or nothing: the variable, the deleted SOS and the stored order
    // are as before.
    EXPECT_EQ(d->num_vars, 4);
    ASSERT_EQ(d->num_sos, 2);
    EXPECT_EQ(members(0), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(members(1), (std::vector<int>{2, 3}));
    EXPECT_EQ(d->sos.weights_done, 1);
    // No warning may appear for a set that did not make it into the model.
    EXPECT_EQ(count(DUPLICATE_WARNING), 0u);
}

}  // namespace

namespace {

// Applied IIS-force values are consumed by the update: after a deletion
// renumbers the SOS, a later update must not put an old value on the SOS
// that now has the old index.
TEST_F(SosTest, AppliedIisForceValuesAreNotAppliedAgain) {
    add_two_sos();
    int type = 1, beg = 0;
    int ind[2] = {0, 3};
    double wt[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, &type, &beg, ind, wt), 0);  // SOS 2
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    int one = 1, value = 1;
    // This is the value that must not return. It is given to index 1, which belongs to a different
    // set after the deletion below.
    ASSERT_EQ(sos_iis_force_set(model, 0, 1, &one, &value), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();

    int del = 0;  // SOS 1 becomes 0, SOS 2 becomes 1
    ASSERT_EQ(KSMdelsos(model, 1, &del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // Adding a set gives the second update SOS work to do; a value left pending for index 1 would
    // show up there.
    ASSERT_EQ(KSMaddsos(model, 1, 2, &type, &beg, ind, wt), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(model->data->num_sos, 3);
    // Starts at 0 so that each -1 must have been written by the call.
    int got[3] = {0, 0, 0};
    ASSERT_EQ(sos_iis_force_get(model, 0, 3, nullptr, got), 0);
    // This is the former SOS 1. Its value 1 was dropped by the deletion, so it reads as the
    // default too.
    EXPECT_EQ(got[0], -1);
    EXPECT_EQ(got[1], -1);
    EXPECT_EQ(got[2], -1);
}

}  // namespace

// Sets without any member are stored without touching member arrays that
// were never allocated (the sanitizer build catches a copy from null).
TEST_F(SosTest, SetsWithoutMembersAreStored) {
    int types[2] = {1, 2};
    // Both starts are 0 and the member count is 0, so each set is an empty range. Null member and
    // weight arrays are accepted here, whereas with a positive count they are refused with 10002.
    int beg[2] = {0, 0};
    ASSERT_EQ(KSMaddsos(model, 2, 0, types, beg, nullptr, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int num = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumSOS", &num), 0);
    // Sets without members still count, so they keep their place in the numbering.
    EXPECT_EQ(num, 2);
}

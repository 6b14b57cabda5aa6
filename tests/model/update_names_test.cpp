// Names, tags and string pools at the model update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/change_attrs.h"
#include "model/change_elements.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/pending.h"
#include "model/tags.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"

namespace {

class UpdateNamesTest : public ModelEditTest {
public:
    // Both vectors need the same length, since only the size of ind is passed on. A null tag
    // clears the variable's tag.
    int set_vtags(std::vector<int> ind, std::vector<const char *> tags) {
        return pending_vtag_change(model, 0, int(ind.size()), ind.data(), tags.data());
    }
    int set_ctags(std::vector<int> ind, std::vector<const char *> tags) {
        return pending_ctag_change(model, 0, int(ind.size()), ind.data(), tags.data());
    }
    // A change that makes the update structural.
    void change_rhs() {
        // Differs from the 5.0 that row 4 starts with, so a test can tell whether the update took
        // effect.
        double rhs = 9.0;
        int ind = 4;
        ASSERT_EQ(pending_rhs_change(model, 0, 1, &ind, &rhs), 0);
    }
    // Copies the text out of the model, so the result stays valid when the name pool is replaced.
    std::vector<std::string> var_names() {
        std::vector<std::string> out;
        for (int j = 0; j < model->data->num_vars; j++)
            out.push_back(model->data->names.var_name[j]);
        return out;
    }
};

TEST_F(UpdateNamesTest, NamesAndTagsAreWrittenAtOnce) {
    const char *vn[1] = {"renamed"};
    int j = 2;
    ASSERT_EQ(var_name_set(model, 0, 1, &j, vn), 0);
    const char *cn[1] = {"row"};
    int i = 1;
    ASSERT_EQ(pending_constr_name_change(model, 0, 1, &i, cn), 0);
    ASSERT_EQ(set_vtags({0, 3}, {"shared", "v3"}), 0);
    // The same text as the tag of variable 0: uniqueness is required among variables and among
    // constraints, not across the two.
    ASSERT_EQ(set_ctags({2}, {"shared"}), 0);
    ASSERT_EQ(pending_set_model_name(model, "a much longer model name"), 0);
    model->status = 2;  // a names-only update keeps the result

    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = model->data;
    EXPECT_STREQ(d->names.var_name[2], "renamed");
    EXPECT_STREQ(d->names.constr_name[1], "row");
    // Stops the test before the array is indexed, since a model without tags may have no tag array
    // at all.
    ASSERT_NE(d->names.vtag, nullptr);
    EXPECT_STREQ(d->names.vtag[0], "shared");
    EXPECT_STREQ(d->names.vtag[3], "v3");
    EXPECT_EQ(d->names.vtag[1], nullptr);
    ASSERT_NE(d->names.ctag, nullptr);
    EXPECT_STREQ(d->names.ctag[2], "shared");
    EXPECT_STREQ(d->model_name, "a much longer model name");
    // Variable and constraint tags share one count: two of the former and one of the latter.
    EXPECT_EQ(d->num_tagged, 3);
    EXPECT_EQ(model->status, 2);

    // Shorter than the name before it, so leftover characters of the longer name would show.
    ASSERT_EQ(pending_set_model_name(model, "short"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_STREQ(d->model_name, "short");
}

TEST_F(UpdateNamesTest, RepeatedTagsFailWithoutChangingTheModel) {
    ASSERT_EQ(set_vtags({1}, {"keep"}), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();

    ASSERT_EQ(set_vtags({0, 2}, {"dup", "dup"}), 0);
    ASSERT_EQ(set_ctags({0}, {"dup"}), 0);
    const char *vn[1] = {"other"};
    int j = 3;
    // A valid change in the same update as the repeated tags; it has to be dropped along with
    // them.
    ASSERT_EQ(var_name_set(model, 0, 1, &j, vn), 0);
    EXPECT_EQ(KSMupdatemodel(model), 10003);
    EXPECT_STREQ(message(), "Variable tags need to be unique.");
    // Nothing of the failed update reached the model; its changes are gone.
    ModelData *d = model->data;
    EXPECT_EQ(d->names.vtag[0], nullptr);
    EXPECT_EQ(d->names.vtag[2], nullptr);
    EXPECT_STREQ(d->names.vtag[1], "keep");
    // No constraint tag was ever applied, so the array may not exist yet; both states mean that
    // constraint 0 has no tag.
    EXPECT_TRUE(d->names.ctag == nullptr || d->names.ctag[0] == nullptr);
    EXPECT_STREQ(d->names.var_name[3], "x3");
    EXPECT_EQ(d->num_tagged, 1);
    EXPECT_EQ(model->pending, nullptr);
    // The failed update discarded its pending changes, so the next one succeeds instead of meeting
    // the same tags again.
    EXPECT_EQ(KSMupdatemodel(model), 0);

    // A tag clashing with an existing one fails the same way, also in a
    // structural update.
    ASSERT_EQ(set_vtags({3}, {"keep"}), 0);
    change_rhs();
    EXPECT_EQ(KSMupdatemodel(model), 10003);
    // The right-hand side keeps its old value: the tag clash is found before the structural part
    // of the update reaches the model.
    EXPECT_EQ(d->lin.rhs[4], 5.0);
    EXPECT_EQ(d->names.vtag[3], nullptr);
}

TEST_F(UpdateNamesTest, TagsAreUniqueAsTheUpdateLeavesThem) {
    ASSERT_EQ(set_vtags({0}, {"moving"}), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // The tag moves from x0 to x1 in one update, and empty tags repeat.
    ASSERT_EQ(set_vtags({0, 1, 2, 3}, {nullptr, "moving", "", ""}), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = model->data;
    EXPECT_EQ(d->names.vtag[0], nullptr);
    EXPECT_STREQ(d->names.vtag[1], "moving");
    // Neither null nor empty tags count, so only x1 is tagged.
    EXPECT_EQ(d->num_tagged, 1);
    // Strings that no element uses any more stay in the pool and are only counted, until a
    // compaction drops them.
    EXPECT_GE(model->updates.dead_tags, 1);
}

TEST_F(UpdateNamesTest, DeletedElementsReleaseTheirTags) {
    ASSERT_EQ(set_vtags({0}, {"t"}), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    int del = 0;
    ASSERT_EQ(KSMdelvars(model, 1, &del), 0);
    // Indices refer to the model before the deletion, so 1 is still x1 here; it becomes variable 0
    // after the update. The tag is free because its holder x0 goes in the same update.
    ASSERT_EQ(set_vtags({1}, {"t"}), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = model->data;
    ASSERT_EQ(d->num_vars, 3);
    EXPECT_STREQ(d->names.vtag[0], "t");
    EXPECT_EQ(d->num_tagged, 1);
}

TEST_F(UpdateNamesTest, NamePoolIsCompactedOnlyByStructuralUpdates) {
    ModelData *d = model->data;
    const MemPool *pool = d->names.name_pool;
    // Sets the count of abandoned names by hand, high enough for compaction, instead of renaming
    // thousands of times.
    model->updates.dead_names = 200000;
    const char *vn[1] = {"renamed"};
    int j = 1;
    ASSERT_EQ(var_name_set(model, 0, 1, &j, vn), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(d->names.name_pool, pool);
    // Tested as a lower bound, since the rename itself may add to the count.
    EXPECT_GT(model->updates.dead_names, 100000);

    change_rhs();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_NE(d->names.name_pool, pool);
    EXPECT_EQ(model->updates.dead_names, 0);
    // The new pool must hold the current names, including the one changed by the earlier update.
    EXPECT_EQ(var_names(), (std::vector<std::string>{"x0", "renamed", "x2", "x3"}));
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(std::string(d->names.constr_name[i]), "c" + std::to_string(i));
}

TEST_F(UpdateNamesTest, PresolvedModelPreventsNameCompaction) {
    // Compaction is decided at the end of a structural update, which also
    // drops the presolved model; its step is called directly here.
    KSMmodel *presolved = nullptr;
    ASSERT_EQ(KSMnewmodel(KSMgetenv(model), &presolved, "p", 0, nullptr, nullptr, nullptr,
                          nullptr, nullptr),
              0);
    // Stands in for the context a running update would set up; fields not assigned below start at
    // zero or null.
    UpdateContext uc{};
    uc.model = model;
    uc.env = model->env;
    uc.data = model->data;
    ModelData *d = model->data;
    const MemPool *pool = d->names.name_pool;
    model->updates.dead_names = 200000;
    model->presolve_link.presolved = presolved;
    // Prepare succeeds even though the presolved model is present; it is the commit that then
    // leaves the old pool in place.
    ASSERT_EQ(update_compact_pools_prepare(&uc), 0);
    update_compact_pools_commit(&uc);
    EXPECT_EQ(d->names.name_pool, pool);
    // Unlinked before it is freed, so the model keeps no dangling pointer, and so the next commit
    // is no longer held back.
    model->presolve_link.presolved = nullptr;
    KSMfreemodel(presolved);

    // Uses what the single prepare call above set up: the commit that did nothing has not used it
    // up.
    update_compact_pools_commit(&uc);
    EXPECT_NE(d->names.name_pool, pool);
    EXPECT_EQ(model->updates.dead_names, 0);
    // No update owns this context, so the test itself has to release the state it holds.
    update_release_names_state(&uc);
}

TEST_F(UpdateNamesTest, TagPoolIsCompactedAfterManyClearedTags) {
    ASSERT_EQ(set_vtags({0, 1, 2, 3}, {"a", "b", "c", "d"}), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = model->data;
    const MemPool *pool = d->names.tag_pool;
    // Only the counter is raised and no tag is really cleared, so all four must survive the move
    // to the new pool.
    model->updates.dead_tags = 1025;
    change_rhs();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_NE(d->names.tag_pool, pool);
    EXPECT_EQ(model->updates.dead_tags, 0);
    EXPECT_STREQ(d->names.vtag[0], "a");
    EXPECT_STREQ(d->names.vtag[3], "d");
    EXPECT_EQ(d->num_tagged, 4);
}

TEST_F(UpdateNamesTest, CompactionFunctionsKeepEveryString) {
    ModelData *d = model->data;
    ASSERT_EQ(update_compact_tags(model), 0);  // no tag pool: nothing to do
    EXPECT_EQ(d->names.tag_pool, nullptr);
    // Called directly, without an update and without raising the counter of abandoned names;
    // variable and constraint names must read as before.
    ASSERT_EQ(update_compact_names(model), 0);
    EXPECT_EQ(var_names(), (std::vector<std::string>{"x0", "x1", "x2", "x3"}));
    EXPECT_STREQ(d->names.constr_name[4], "c4");
}

}  // namespace

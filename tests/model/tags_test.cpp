// Tag uniqueness and the range variables of added range rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/capacity.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/solution.h"
#include "model/tags.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// ---- tags_check_unique ----

struct UniqueCase {
    const char *label;
    std::vector<const char *> tags;
    int code;
    // How much the counter is expected to grow, not its final value. A rejected array adds
    // nothing, so the repeated case has 0 here.
    int64_t counted;
};

class TagsTest : public ModelEditTest {
public:
    // A pointer array of the model data's kind, made through the model's
    // allocator (the model data frees the array, the strings are static).
    char **tag_array(std::vector<const char *> tags, int32_t slots) {
        // slots must be at least tags.size(), because the loop below writes one entry per tag
        // without checking the room.
        char **array = static_cast<char **>(env_calloc(model->env, size_t(slots), sizeof(char *)));
        for (size_t i = 0; i < tags.size(); i++) array[i] = const_cast<char *>(tags[i]);
        return array;
    }
};

TEST_F(TagsTest, UniqueTagsAreCounted) {
    // Five entries with empty, null, empty, "x" and null count as 1, since only tags with text are
    // compared and counted.
    const UniqueCase cases[] = {
        {"all different", {"a", "b", "c"}, 0, 3},
        {"empty and null never collide", {"", nullptr, "", "x", nullptr}, 0, 1},
        {"repeated", {"a", "b", "a"}, 10003, 0},
        {"prefix is no repeat", {"ab", "a", "abc"}, 0, 3},
        {"case matters", {"Tag", "tag"}, 0, 2},
        {"nothing", {}, 0, 0},
    };
    for (const UniqueCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Starting from 10 shows that the check adds to the counter instead of overwriting it:
        // three different tags must give 13, and a repeat must leave 10.
        int64_t counter = 10;
        std::vector<char *> tags;
        for (const char *t : c.tags) tags.push_back(const_cast<char *>(t));
        int rc = tags_check_unique(model->env, tags.data(), int32_t(tags.size()), "Variable",
                                   &counter);
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(counter, 10 + c.counted);
        if (rc != 0) {
            EXPECT_STREQ(message(), "Variable tags need to be unique.");
        }
    }
    int64_t counter = 0;
    // A null array is accepted even with a count of 5: no tags are set, so none are read or
    // counted.
    EXPECT_EQ(tags_check_unique(model->env, nullptr, 5, "Variable", &counter), 0);
    EXPECT_EQ(counter, 0);
}

TEST_F(TagsTest, ManyTagsWithOneRepeat) {
    std::vector<std::string> text;
    // Gives tag0 to tag4999, all different. The repeat of tag4321 is then put last, at index 5000.
    for (int i = 0; i < 5000; i++) text.push_back("tag" + std::to_string(i));
    text.push_back("tag4321");
    std::vector<char *> tags;
    // The pointers are taken only once text is complete. A later push_back could move the strings
    // and leave these pointers dangling.
    for (std::string &t : text) tags.push_back(t.data());
    int64_t counter = 0;
    // The length decides the outcome: 5000 entries stop just before the repeat, while 5001 entries
    // include it.
    EXPECT_EQ(tags_check_unique(model->env, tags.data(), 5000, "Linear constraint", &counter), 0);
    EXPECT_EQ(counter, 5000);
    EXPECT_EQ(tags_check_unique(model->env, tags.data(), 5001, "Linear constraint", &counter),
              10003);
    EXPECT_STREQ(message(), "Linear constraint tags need to be unique.");
}

// ---- Range variables ----

TEST_F(TagsTest, RangeRowsGetTheirVariableAtUpdate) {
    // Both modes work on the same model, so the second round starts with the rows and the range
    // variable that the first one added.
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(set_update_mode(mode), 0);
        ModelData *d = model->data;
        // The old counts double as the indices of the new column and the new range row.
        int32_t n = d->num_vars;
        int32_t m = d->num_constrs;
        int ind[2] = {0, 1};
        double val[2] = {1, 1};
        ASSERT_EQ(KSMaddrangeconstr(model, 2, ind, val, 1.0, 5.0, "cap"), 0);
        ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '<', 2.0, "plain"), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0) << message();
        ASSERT_EQ(d->num_constrs, m + 2);
        // Two rows but one column are added: only the range row needs a variable, the '<' row does
        // not.
        ASSERT_EQ(d->num_vars, n + 1);
        EXPECT_STREQ(d->names.var_name[n], "Rgcap");
        EXPECT_EQ(d->lin.lb[n], 0.0);
        // The bound is the width of the range, 5 - 1 = 4, while the row itself becomes an equality
        // at the upper side 5.
        EXPECT_EQ(d->lin.ub[n], 4.0);
        // With exactly one entry in the column, the entry at col_beg[n] read next is the whole
        // column.
        ASSERT_EQ(d->matrix.col_len[n], 1);
        EXPECT_EQ(d->matrix.row_ind[d->matrix.col_beg[n]], m);
        EXPECT_EQ(d->lin.sense[m], '=');
        EXPECT_EQ(d->lin.rhs[m], 5.0);
    }
}

class RangeVarsTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override {
        // The model goes first because it was created in env and still needs it while being freed.
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // Two variables and five '=' rows with the given right-hand sides (the
    // upper sides of range rows); row 0 holds both variables.
    void load(const double *rhs, bool names) {
        // The matrix is given by columns: each variable has one nonzero, at positions 0 and 1, and
        // both lie in row 0. Rows 1 to 4 stay empty.
        int vbeg[2] = {0, 1};
        int vlen[2] = {1, 1};
        int vind[2] = {0, 0};
        double vval[2] = {1, 1};
        char sense[5] = {'=', '=', '=', '=', '='};
        const char *vn[2] = {"x", "y"};
        const char *cn[5] = {"r0", "r1", "cap", "r3", "r4"};
        // A failed ASSERT here leaves only load(), so the calling test has to check for fatal
        // failures itself before it uses model.
        ASSERT_EQ(KSMloadmodel(env, &model, "ranges", 2, 5, 1, 0.0, nullptr, sense, rhs, vbeg,
                               vlen, vind, vval, nullptr, nullptr, nullptr,
                               names ? const_cast<char **>(vn) : nullptr,
                               names ? const_cast<char **>(cn) : nullptr),
                  0);
    }

    // Room for `extra` more columns and nonzeros, as the update reserves it.
    void reserve(int extra) {
        ModelData *d = model->data;
        // Rows count towards the column capacity too: 2 variables, 5 rows and an extra of 3 ask
        // for 10.
        ASSERT_EQ(grow_col_capacity(model, d->num_vars + d->num_constrs + extra), 0);
        // Starting from the larger of capacity and use means the arrays are never made smaller
        // than they were.
        int64_t nz = std::max<int64_t>(d->cap.nzs, d->num_nzs) + extra;
        d->matrix.row_ind =
            static_cast<int32_t *>(env_realloc(model->env, d->matrix.row_ind, size_t(nz) * 4));
        d->matrix.coef =
            static_cast<double *>(env_realloc(model->env, d->matrix.coef, size_t(nz) * 8));
        // Both arrays share this one capacity, so it is raised only after each of them has been
        // enlarged.
        d->cap.nzs = nz;
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

}  // namespace

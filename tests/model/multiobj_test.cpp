// Multiple objectives in the model store: NumObj and the settings of
// objective ObjNumber in the pending record, their application at update
// (objective 0 being the model's own objective), the renumbering of the
// objective rows when variables are deleted, the priority levels, and the
// all-or-nothing rule of a failing update.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/change_attrs.h"
#include "model/change_elements.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/multi_model_data.h"
#include "model/pending.h"
#include "model/update.h"
#include "runtime/env.h"
#include "runtime/row_store.h"

namespace {

using Row = std::map<int, double>;

class MultiObjTest : public ModelEditTest {
public:
    ModelData *data() { return model->data; }

    void select(int k) { ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ObjNumber", k), 0); }

    // Stored coefficients of objective k.
    Row row(int k) {
        ModelData *d = data();
        Row out;
        int32_t len = 0, *ind = nullptr;
        double *val = nullptr;
        EXPECT_EQ(row_store_get_row(model->env, d->objn.rows, k, &len, &ind, &val), 0);
        for (int32_t e = 0; e < len; e++) out[ind[e]] = val[e];
        return out;
    }

    // Obj as the user sees it.
    std::vector<double> obj() {
        ModelData *d = data();
        std::vector<double> out;
        for (int j = 0; j < d->num_vars; j++) out.push_back(d->lin.obj[j] * d->model_sense);
        return out;
    }

    void set_objn(int k, std::vector<int> ind, std::vector<double> val) {
        select(k);
        ASSERT_EQ(multiobj_set_objn(model, 0, int(ind.size()), ind.data(), val.data()), 0)
            << message();
    }

    void update() { ASSERT_EQ(KSMupdatemodel(model), 0) << message(); }

    std::string name(int k) {
        const char *n = data()->objn.name[k];
        return n != nullptr ? n : "<none>";
    }
};

// ---- NumObj ----

TEST_F(MultiObjTest, NumObjOutsideItsRangeIsLoggedAndIgnored) {
    EXPECT_EQ(multiobj_set_num_obj(model, -1), 0);
    EXPECT_EQ(multiobj_set_num_obj(model, 2000000001), 0);
    EXPECT_EQ(count("Setting attribute NumObj to a negative number, ignored\n"), 1u);
    EXPECT_EQ(count("Setting attribute NumObj to a too big number 2000000001, ignore\n"), 1u);
    EXPECT_TRUE(model->pending == nullptr || model->pending->multiobj == nullptr);
    EXPECT_EQ(multiobj_count_after_update(model), 0);
}

TEST_F(MultiObjTest, NewObjectivesStartFromTheModelsObjective) {
    // A maximization model with Obj (1, 0, -2, 0) and ObjCon 5.
    int ind[2] = {0, 2};
    double val[2] = {1.0, -2.0};
    ASSERT_EQ(KSMsetobjective(model, -1, 5.0, 2, ind, val, 0, nullptr, nullptr, nullptr), 0);
    update();

    ASSERT_EQ(multiobj_set_num_obj(model, 3), 0);
    EXPECT_EQ(multiobj_count_after_update(model), 3);
    EXPECT_EQ(data()->num_obj, 0);  // pending until the update
    update();

    ModelData *d = data();
    ASSERT_EQ(d->num_obj, 3);
    EXPECT_EQ(d->multiobj_flag, 1);
    EXPECT_EQ(d->num_priority_levels, 1);
    // Objective 0 is the model's objective, as the user gave it.
    EXPECT_EQ(row(0), (Row{{0, 1.0}, {2, -2.0}}));
    EXPECT_EQ(d->objn.con[0], 5.0);
    EXPECT_EQ(row(1), Row{});
    EXPECT_EQ(row(2), Row{});
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        if (k > 0) {
            EXPECT_EQ(d->objn.con[k], 0.0);
        }
        EXPECT_EQ(d->objn.weight[k], MULTIOBJ_DEFAULT_WEIGHT);
        EXPECT_EQ(d->objn.priority[k], MULTIOBJ_DEFAULT_PRIORITY);
        EXPECT_EQ(d->objn.reltol[k], MULTIOBJ_DEFAULT_RELTOL);
        EXPECT_EQ(d->objn.abstol[k], MULTIOBJ_DEFAULT_ABSTOL);
        EXPECT_EQ(d->objn.name[k], nullptr);
    }
    // The rows are as wide as the columns, so additions have room.
    EXPECT_EQ(d->objn.rows->width, d->cap.cols);
    // The model's own objective is untouched.
    EXPECT_EQ(obj(), (std::vector<double>{1, 0, -2, 0}));
    EXPECT_EQ(d->lin.obj_con, -5.0);
}

TEST_F(MultiObjTest, FewerObjectivesDropTheRestAndZeroEndsMultiObjective) {
    ASSERT_EQ(multiobj_set_num_obj(model, 3), 0);
    update();
    set_objn(2, {1}, {4.0});
    ASSERT_EQ(multiobj_set_name(model, "third"), 0);
    ASSERT_EQ(multiobj_set_weight(model, 7.0), 0);
    set_objn(1, {3}, {2.0});
    ASSERT_EQ(multiobj_set_name(model, "second"), 0);
    update();
    ModelData *d = data();
    ASSERT_EQ(name(2), "third");

    // Pending settings of objectives at or above a lower count are dropped
    // at once; the model data's objective stays while the count comes back.
    set_objn(2, {0}, {1.0});
    ASSERT_EQ(multiobj_set_weight(model, 9.0), 0);
    ASSERT_EQ(multiobj_set_num_obj(model, 2), 0);
    ASSERT_EQ(multiobj_set_num_obj(model, 3), 0);
    update();
    EXPECT_EQ(row(2), (Row{{1, 4.0}}));
    EXPECT_EQ(d->objn.weight[2], 7.0);

    ASSERT_EQ(multiobj_set_num_obj(model, 2), 0);
    EXPECT_EQ(multiobj_set_weight(model, 9.0), KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_TRUE(pending_empty());
    ASSERT_EQ(multiobj_set_num_obj(model, 2), 0);
    update();
    EXPECT_EQ(d->num_obj, 2);
    EXPECT_EQ(d->objn.rows->row_count, 2);
    EXPECT_EQ(row(1), (Row{{3, 2.0}}));
    EXPECT_EQ(name(1), "second");

    // A new objective 2 starts empty.
    ASSERT_EQ(multiobj_set_num_obj(model, 3), 0);
    update();
    EXPECT_EQ(row(2), Row{});
    EXPECT_EQ(d->objn.weight[2], MULTIOBJ_DEFAULT_WEIGHT);
    EXPECT_EQ(d->objn.name[2], nullptr);

    ASSERT_EQ(multiobj_set_num_obj(model, 0), 0);
    update();
    EXPECT_EQ(d->num_obj, 0);
    EXPECT_EQ(d->multiobj_flag, 0);
    EXPECT_EQ(d->num_priority_levels, 0);
    EXPECT_EQ(d->objn.rows, nullptr);
    EXPECT_EQ(d->objn.weight, nullptr);
}

// ---- Settings of objective ObjNumber ----

TEST_F(MultiObjTest, SettingsNeedTheObjectiveAfterTheUpdate) {
    struct Setter {
        const char *what;
        int (*call)(Model *);
    };
    const Setter setters[] = {
        {"ObjN", [](Model *m) {
             int j = 0;
             double v = 1.0;
             return multiobj_set_objn(m, 0, 1, &j, &v);
         }},
        {"ObjNCon", [](Model *m) { return multiobj_set_con(m, 1.0); }},
        {"ObjNWeight", [](Model *m) { return multiobj_set_weight(m, 1.0); }},
        {"ObjNPriority", [](Model *m) { return multiobj_set_priority(m, 1); }},
        {"ObjNRelTol", [](Model *m) { return multiobj_set_reltol(m, 1.0); }},
        {"ObjNAbsTol", [](Model *m) { return multiobj_set_abstol(m, 1.0); }},
        {"ObjNName", [](Model *m) { return multiobj_set_name(m, "n"); }},
        {"clear", [](Model *m) { return multiobj_pending_clear_objective(m); }},
    };
    for (const Setter &s : setters) {
        SCOPED_TRACE(s.what);
        // Not a multi-objective model: even objective 0 does not exist yet.
        select(0);
        int lb_var = 0;
        double lb = 0.5;
        ASSERT_EQ(pending_bounds_change(model, 1, &lb_var, &lb, "\0"), 0);
        EXPECT_EQ(s.call(model), KSM_ERROR_VALUE_OUT_OF_RANGE);
        EXPECT_STREQ(message(),
                     "Value of parameter ObjNumber is larger than the number of objectives");
        EXPECT_TRUE(pending_empty());

        // NumObj 3 without an update makes objective 2 settable.
        ASSERT_EQ(multiobj_set_num_obj(model, 3), 0);
        select(2);
        EXPECT_EQ(s.call(model), 0) << message();
        select(3);
        EXPECT_EQ(s.call(model), KSM_ERROR_VALUE_OUT_OF_RANGE);
        EXPECT_EQ(model->pending->multiobj, nullptr);
        select(0);
    }
}

TEST_F(MultiObjTest, SettingsReachTheModelDataAtUpdate) {
    ASSERT_EQ(multiobj_set_num_obj(model, 3), 0);
    const double big = 1e300, nan = std::numeric_limits<double>::quiet_NaN();
    set_objn(1, {3, 1}, {2.5, -big});
    ASSERT_EQ(multiobj_set_con(model, 4.0), 0);
    ASSERT_EQ(multiobj_set_weight(model, -1.0), 0);
    ASSERT_EQ(multiobj_set_priority(model, 5), 0);
    ASSERT_EQ(multiobj_set_reltol(model, 0.1), 0);
    ASSERT_EQ(multiobj_set_abstol(model, 0.2), 0);
    ASSERT_EQ(multiobj_set_name(model, "cost"), 0);
    select(2);
    ASSERT_EQ(multiobj_set_priority(model, 1), 0);
    // A negative count sets every variable, a list in any order.
    double all[4] = {1, 0, 0, 3};
    ASSERT_EQ(multiobj_set_objn(model, 0, -1, nullptr, all), 0);
    int last[1] = {3};
    double v[1] = {6.0};
    ASSERT_EQ(multiobj_set_objn(model, 0, 1, last, v), 0);
    EXPECT_EQ(data()->num_obj, 0);
    update();

    ModelData *d = data();
    ASSERT_EQ(d->num_obj, 3);
    EXPECT_EQ(row(1), (Row{{1, -1e100}, {3, 2.5}}));
    EXPECT_EQ(d->objn.con[1], 4.0);
    EXPECT_EQ(d->objn.weight[1], -1.0);
    EXPECT_EQ(d->objn.priority[1], 5);
    EXPECT_EQ(d->objn.reltol[1], 0.1);
    EXPECT_EQ(d->objn.abstol[1], 0.2);
    EXPECT_EQ(name(1), "cost");
    EXPECT_EQ(row(2), (Row{{0, 1.0}, {3, 6.0}}));
    EXPECT_EQ(d->objn.priority[2], 1);
    // Priorities 0, 5 and 1.
    EXPECT_EQ(d->num_priority_levels, 3);
    EXPECT_EQ(multiobj_count_priority_levels(model), 3);

    // Values set later replace single coefficients; an empty name removes
    // the name.
    set_objn(1, {1}, {0.0});
    ASSERT_EQ(multiobj_set_name(model, ""), 0);
    ASSERT_EQ(multiobj_set_priority(model, 0), 0);
    update();
    EXPECT_EQ(row(1), (Row{{3, 2.5}}));
    EXPECT_EQ(d->objn.name[1], nullptr);
    EXPECT_EQ(d->objn.weight[1], -1.0);
    EXPECT_EQ(d->num_priority_levels, 2);

    // Refused values empty the pending record.
    select(1);
    int bad[1] = {4};
    double one[1] = {1.0}, nans[1] = {nan};
    const std::string long_name(256, 'n');
    struct Case {
        const char *what;
        int (*call)(Model *, const int *, const double *, const char *);
        const int *ind;
        const double *val;
        const char *text;
        int code;
    };
    const Case cases[] = {
        {"index = NumVars",
         [](Model *m, const int *i, const double *x, const char *) {
             return multiobj_set_objn(m, 0, 1, i, x);
         },
         bad, one, nullptr, KSM_ERROR_INDEX_OUT_OF_RANGE},
        {"NaN coefficient",
         [](Model *m, const int *i, const double *x, const char *) {
             return multiobj_set_objn(m, 0, 1, i, x);
         },
         last, nans, nullptr, KSM_ERROR_INVALID_ARGUMENT},
        {"null values",
         [](Model *m, const int *i, const double *, const char *) {
             return multiobj_set_objn(m, 0, 1, i, nullptr);
         },
         last, nullptr, nullptr, KSM_ERROR_NULL_ARGUMENT},
        {"NaN constant",
         [](Model *m, const int *, const double *x, const char *) {
             return multiobj_set_con(m, x[0]);
         },
         nullptr, nans, nullptr, KSM_ERROR_INVALID_ARGUMENT},
        {"name too long",
         [](Model *m, const int *, const double *, const char *n) {
             return multiobj_set_name(m, n);
         },
         nullptr, nullptr, long_name.c_str(), KSM_ERROR_INVALID_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(multiobj_set_weight(model, 3.0), 0);
        EXPECT_EQ(c.call(model, c.ind, c.val, c.text), c.code);
        EXPECT_EQ(model->pending->multiobj, nullptr);
        EXPECT_TRUE(pending_empty());
    }
    update();
    EXPECT_EQ(d->objn.weight[1], -1.0);
}

TEST_F(MultiObjTest, ClearingAnObjectiveReplacesItsWholeVector) {
    ASSERT_EQ(multiobj_set_num_obj(model, 2), 0);
    set_objn(1, {0, 2}, {1.0, 3.0});
    update();

    select(1);
    ASSERT_EQ(multiobj_pending_clear_objective(model), 0);
    set_objn(1, {1}, {5.0});
    update();
    EXPECT_EQ(row(1), (Row{{1, 5.0}}));

    // Values recorded before the clear are forgotten.
    set_objn(1, {3}, {7.0});
    ASSERT_EQ(multiobj_pending_clear_objective(model), 0);
    update();
    EXPECT_EQ(row(1), Row{});

    // A remote model's data lives on the server: every variable is zeroed.
    select(1);
    model->remote_id = 0;
    ASSERT_EQ(multiobj_pending_clear_objective(model), 0);
    model->remote_id = 1;
    ASSERT_EQ(multiobj_pending_clear_objective(model), 0);
    model->remote_id = 0;
    ASSERT_EQ(row_store_flush(model->env, model->pending->multiobj->coefs), 0);
    EXPECT_EQ(model->pending->multiobj->coefs->lengths[1], 4);
}

// ---- Objective 0 and the model's objective ----

TEST_F(MultiObjTest, ObjectiveZeroIsTheModelsObjective) {
    int ind[1] = {1};
    double val[1] = {3.0};
    ASSERT_EQ(KSMsetobjective(model, -1, 2.0, 1, ind, val, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(multiobj_set_num_obj(model, 2), 0);
    // In the same update as the Obj change: objective 0 starts from the new
    // Obj, and the values given for it win.
    set_objn(0, {0, 1}, {4.0, 0.0});
    ASSERT_EQ(multiobj_set_con(model, 6.0), 0);
    update();
    ModelData *d = data();
    EXPECT_EQ(row(0), (Row{{0, 4.0}}));
    EXPECT_EQ(obj(), (std::vector<double>{4, 0, 0, 0}));
    EXPECT_EQ(d->objn.con[0], 6.0);
    EXPECT_EQ(d->lin.obj_con * d->model_sense, 6.0);

    // Later Obj changes keep following into objective 0 and back.
    double two = 2.0;
    int three = 3;
    ASSERT_EQ(pending_obj_change(model, 0, 1, &three, &two), 0);
    update();
    EXPECT_EQ(row(0), (Row{{0, 4.0}, {3, 2.0}}));
    set_objn(0, {3}, {-1.0});
    update();
    EXPECT_EQ(obj(), (std::vector<double>{4, 0, 0, -1}));
    EXPECT_EQ(d->lin.obj[3], 1.0);  // stored in minimization form
    // Other objectives leave Obj alone.
    set_objn(1, {2}, {9.0});
    update();
    EXPECT_EQ(obj(), (std::vector<double>{4, 0, 0, -1}));

    // ObjCon goes to the constant of objective ObjNumber; other settings
    // applied in the same update keep it.
    select(1);
    ASSERT_EQ(pending_objcon_set(model, 8.0), 0);
    ASSERT_EQ(multiobj_set_weight(model, 3.0), 0);
    update();
    EXPECT_EQ(d->objn.con[1], 8.0);
    EXPECT_EQ(d->objn.weight[1], 3.0);
}

// ---- Updates with additions and deletions ----

TEST_F(MultiObjTest, DeletedVariablesLeaveEveryObjective) {
    ASSERT_EQ(multiobj_set_num_obj(model, 3), 0);
    set_objn(0, {0, 1, 3}, {1.0, 2.0, 3.0});
    set_objn(1, {1}, {5.0});
    set_objn(2, {2, 3}, {6.0, 7.0});
    update();

    // Deleted in the same update that changes objective 2.
    int del[2] = {1, 2};
    ASSERT_EQ(KSMdelvars(model, 2, del), 0);
    set_objn(2, {0}, {8.0});
    update();
    ModelData *d = data();
    ASSERT_EQ(d->num_vars, 2);
    EXPECT_EQ(row(0), (Row{{0, 1.0}, {1, 3.0}}));
    EXPECT_EQ(row(1), Row{});
    EXPECT_EQ(row(2), (Row{{0, 8.0}, {1, 7.0}}));
    EXPECT_EQ(obj(), (std::vector<double>{1, 3}));
}

TEST_F(MultiObjTest, ObjectivesMayAddressVisibleAdditions) {
    ASSERT_EQ(set_update_mode(1), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'C', "x4"), 0);
    ASSERT_EQ(multiobj_set_num_obj(model, 2), 0);
    set_objn(1, {4, 0}, {2.0, 1.0});
    update();
    EXPECT_EQ(data()->num_vars, 5);
    EXPECT_EQ(row(1), (Row{{0, 1.0}, {4, 2.0}}));

    // Many additions grow the columns; the rows grow with them.
    for (int k = 0; k < 50; k++)
        ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'C', nullptr), 0);
    set_objn(1, {54}, {3.0});
    update();
    EXPECT_EQ(data()->objn.rows->width, data()->cap.cols);
    EXPECT_EQ(row(1), (Row{{0, 1.0}, {4, 2.0}, {54, 3.0}}));
}

// A failing update leaves the objectives exactly as they were and forgets
// the pending changes.
TEST_F(MultiObjTest, FailedUpdateKeepsTheObjectives) {
    for (int existing : {0, 2}) {
        SCOPED_TRACE(existing);
        TearDown();
        SetUp();
        if (existing > 0) {
            ASSERT_EQ(multiobj_set_num_obj(model, existing), 0);
            set_objn(1, {2}, {1.0});
            ASSERT_EQ(multiobj_set_name(model, "kept"), 0);
            update();
        }
        ASSERT_EQ(multiobj_set_num_obj(model, 4), 0);
        set_objn(0, {0}, {9.0});
        set_objn(1, {2, 3}, {5.0, 6.0});
        ASSERT_EQ(multiobj_set_name(model, "lost"), 0);
        int ind[2] = {0, 1};
        const char *tags[2] = {"same", "same"};
        ASSERT_EQ(pending_vtag_change(model, 0, 2, ind, tags), 0);

        EXPECT_EQ(KSMupdatemodel(model), KSM_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(model->pending, nullptr);
        ModelData *d = data();
        EXPECT_EQ(d->num_obj, existing);
        EXPECT_EQ(obj(), (std::vector<double>{0, 0, 0, 0}));
        if (existing > 0) {
            EXPECT_EQ(d->objn.rows->row_count, existing);
            EXPECT_EQ(row(1), (Row{{2, 1.0}}));
            EXPECT_EQ(name(1), "kept");
        } else {
            EXPECT_EQ(d->objn.rows, nullptr);
            EXPECT_EQ(d->multiobj_flag, 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        EXPECT_EQ(d->num_obj, existing);
    }
}

TEST_F(MultiObjTest, OutOfMemoryChangesNothing) {
    ASSERT_EQ(multiobj_set_num_obj(model, 2), 0);
    set_objn(1, {2}, {1.0});
    update();
    ModelData *d = data();
    Env *e = model->env;

    ASSERT_EQ(multiobj_set_num_obj(model, 3), 0);
    set_objn(1, {0}, {5.0});
    ASSERT_EQ(multiobj_set_name(model, "new"), 0);
    e->pv.MemLimit = 1e-12;  // no block fits
    MultiObjApply *ap = nullptr;
    EXPECT_EQ(multiobj_apply_prepare(model, d->cap.cols, &ap), KSM_ERROR_OUT_OF_MEMORY);
    multiobj_apply_release(e, &ap);
    EXPECT_EQ(ap, nullptr);
    EXPECT_EQ(d->num_obj, 2);
    EXPECT_EQ(row(1), (Row{{2, 1.0}}));
    EXPECT_EQ(d->objn.name[1], nullptr);

    // A setter that runs out of memory empties the pending record.
    EXPECT_EQ(multiobj_set_num_obj(model, 1000), KSM_ERROR_OUT_OF_MEMORY);
    e->pv.MemLimit = 1e100;
    EXPECT_TRUE(pending_empty());
    update();
    EXPECT_EQ(d->num_obj, 2);
    EXPECT_EQ(row(1), (Row{{2, 1.0}}));
}

}  // namespace

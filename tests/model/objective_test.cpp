// The objective setters: KSMsetobjective replacing sense, constant, linear
// and quadratic part; KSMaddqpterms buffering quadratic objective terms and
// the update merging them into the stored (doubled, sense-signed) form; and
// KSMsetobjectiven setting one objective of a multi-objective model.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/pending.h"
#include "runtime/env.h"
#include "runtime/row_store.h"

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();

class ObjectiveTest : public ModelEditTest {
public:
    // The stored quadratic objective as (row, column, value) triples.
    struct Term {
        int row, col;
        double val;
        bool operator==(const Term &o) const {
            return row == o.row && col == o.col && val == o.val;
        }
    };
    std::vector<Term> q_terms() {
        ModelData *d = model->data;
        std::vector<Term> out;
        for (int k = 0; k < d->num_qnzs; k++)
            out.push_back({d->quad.q_row[k], d->quad.q_col[k], d->quad.q_val[k]});
        return out;
    }
    void add_term(int i, int j, double v) {
        int r[1] = {i}, c[1] = {j};
        double q[1] = {v};
        ASSERT_EQ(KSMaddqpterms(model, 1, r, c, q), 0) << message();
    }
};

void PrintTo(const ObjectiveTest::Term &t, std::ostream *os) {
    *os << "(" << t.row << ", " << t.col << ", " << t.val << ")";
}

// ---- KSMaddqpterms ----

TEST_F(ObjectiveTest, TermsAreBufferedSmallerIndexFirst) {
    model->run.busy = 1;
    EXPECT_EQ(KSMaddqpterms(model, 0, nullptr, nullptr, nullptr), 10017);
    model->run.busy = 0;
    EXPECT_EQ(KSMaddqpterms(model, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(KSMaddqpterms(model, -1, nullptr, nullptr, nullptr), 10003);
    EXPECT_STREQ(KSMgetmerrormsg(model), "Invalid argument: numqnz is negative (-1)");

    int r[2] = {3, 0}, c[2] = {1, 2};
    double q[2] = {1.5, -2};
    ASSERT_EQ(KSMaddqpterms(model, 2, r, c, q), 0);
    PendingTriplets *t = pending()->q_terms;
    ASSERT_EQ(t->count, 2);
    EXPECT_EQ(t->row[0], 1);
    EXPECT_EQ(t->col[0], 3);
    EXPECT_EQ(t->val[0], 1.5);
    EXPECT_EQ(t->row[1], 0);
    EXPECT_EQ(t->col[1], 2);
    EXPECT_EQ(model->data->num_qnzs, 0);
}

TEST_F(ObjectiveTest, RefusedTermsEmptyThePendingRecord) {
    int r[1] = {0}, bad[1] = {4};
    double q[1] = {1}, inf[1] = {Inf};
    struct Case {
        const char *what;
        const int *row, *col;
        const double *val;
        int code;
        const char *text;
    };
    const Case cases[] = {
        {"null values", r, r, nullptr, 10002, "Problem adding quadratic coefficients"},
        {"index = NumVars", r, bad, q, 10006, "Problem adding quadratic coefficients"},
        {"infinite value", r, r, inf, 10003, "Element 0 of a double array is Nan or Inf."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        add_term(0, 1, 1.0);
        EXPECT_EQ(KSMaddqpterms(model, 1, c.row, c.col, c.val), c.code);
        EXPECT_STREQ(message(), c.text);
        EXPECT_EQ(pending()->q_terms->count, 0);
        EXPECT_TRUE(pending_empty());
    }
}

// ---- Merging at update ----

TEST_F(ObjectiveTest, UpdateStoresTwiceTheCoefficientTimesTheSense) {
    add_term(0, 1, 3.0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(q_terms(), (std::vector<Term>{{0, 1, 6.0}}));

    // Terms that cancel vanish; (j, i) is summed with (i, j).
    add_term(2, 3, 2.0);
    add_term(3, 2, -2.0);
    add_term(1, 0, 1.0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(q_terms(), (std::vector<Term>{{0, 1, 8.0}}));

    add_term(3, 2, 3.0);
    add_term(2, 3, 2.0);
    add_term(1, 1, 0.5);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(q_terms(), (std::vector<Term>{{0, 1, 8.0}, {1, 1, 1.0}, {2, 3, 10.0}}));
    EXPECT_GE(model->data->cap.qnzs, model->data->num_qnzs);
}

TEST_F(ObjectiveTest, DeletionBeforeTermsKeepsOnlyTheNewTerms) {
    add_term(0, 1, 3.0);
    add_term(2, 2, 1.0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(KSMdelq(model), 0);
    add_term(1, 3, 1.0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(q_terms(), (std::vector<Term>{{1, 3, 2.0}}));

    ASSERT_EQ(KSMdelq(model), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(model->data->num_qnzs, 0);
    EXPECT_EQ(model->data->quad.q_row, nullptr);
}

// ---- KSMsetobjective ----

TEST_F(ObjectiveTest, SetObjectiveReplacesTheWholeObjective) {
    add_term(0, 0, 1.0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();

    int lind[3] = {3, 0, 3};
    double lval[3] = {1, 5, 2};
    int qr[1] = {2}, qc[1] = {1};
    double qv[1] = {4};
    ASSERT_EQ(KSMsetobjective(model, -1, 7.0, 3, lind, lval, 1, qr, qc, qv), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = model->data;
    EXPECT_EQ(d->model_sense, -1);
    // Stored in minimization form.
    EXPECT_EQ(std::vector<double>(d->lin.obj, d->lin.obj + 4), (std::vector<double>{-5, 0, 0, -3}));
    EXPECT_EQ(d->lin.obj_con, -7.0);
    EXPECT_EQ(q_terms(), (std::vector<Term>{{1, 2, -8.0}}));

    // Sense 0 keeps the model maximizing.
    ASSERT_EQ(KSMsetobjective(model, 0, 0.0, 1, lind, lval, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(d->model_sense, -1);
    EXPECT_EQ(std::vector<double>(d->lin.obj, d->lin.obj + 4), (std::vector<double>{0, 0, 0, -1}));
    EXPECT_EQ(d->num_qnzs, 0);
}

TEST_F(ObjectiveTest, SetObjectiveMayAddressPendingVariables) {
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
    int lind[1] = {4};
    double lval[1] = {2.5};
    ASSERT_EQ(KSMsetobjective(model, 1, 0.0, 1, lind, lval, 0, nullptr, nullptr, nullptr), 0)
        << message();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(model->data->num_vars, 5);
    EXPECT_EQ(model->data->lin.obj[4], 2.5);
}

TEST_F(ObjectiveTest, RefusedObjectivesEmptyThePendingRecord) {
    int ok[1] = {0}, bad[1] = {4};
    double val[1] = {1}, inf[1] = {Inf};
    struct Case {
        const char *what;
        int sense;
        const int *ind;
        const double *val;
        int code;
        const char *text;
    };
    const Case cases[] = {
        {"sense 2", 2, ok, val, 10003, "Invalid objective sense"},
        {"index = NumVars", 1, bad, val, 10006, "Problem setting objective"},
        {"infinite coefficient", 1, ok, inf, 10003, "Element 0 of a double array is Nan or Inf."},
        {"null indices", 1, nullptr, val, 10002, "NULL argument for required parameter"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        add_term(0, 1, 1.0);
        EXPECT_EQ(
            KSMsetobjective(model, c.sense, 0.0, 1, c.ind, c.val, 0, nullptr, nullptr, nullptr),
            c.code);
        EXPECT_STREQ(message(), c.text);
        EXPECT_TRUE(pending_empty());
        EXPECT_EQ(pending()->q_terms->count, 0);
    }
    EXPECT_EQ(KSMsetobjective(model, 1, Inf, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
              10003);
    EXPECT_STREQ(message(), "Double value is Nan or Inf.");
}

// ---- KSMsetobjectiven ----

class ObjectiveNTest : public ObjectiveTest {
public:
    using Row = std::map<int, double>;

    // Stored coefficients of objective k.
    Row objn_row(int k) {
        Row out;
        int32_t len = 0, *ind = nullptr;
        double *val = nullptr;
        EXPECT_EQ(row_store_get_row(model->env, model->data->objn.rows, k, &len, &ind, &val), 0);
        for (int32_t e = 0; e < len; e++) out[ind[e]] = val[e];
        return out;
    }

    int objective_number() { return model->env->pv.ObjNumber; }
};

TEST_F(ObjectiveNTest, SetObjectiveNChecksItsArguments) {
    int ok[1] = {0}, bad[1] = {4};
    double val[1] = {1}, inf[1] = {Inf};
    EXPECT_EQ(KSMsetobjectiven(model, -1, 0, 1, 0, 0, nullptr, 0, 1, ok, val), 10003);
    EXPECT_STREQ(message(), "Objective index must be non-negative");
    EXPECT_EQ(KSMsetobjectiven(model, 0, 0, 1, 0, 0, nullptr, 0, 1, bad, val), 10006);
    EXPECT_STREQ(message(), "Problem setting objective");
    EXPECT_EQ(KSMsetobjectiven(model, 0, 0, 1, 0, 0, nullptr, 0, 1, ok, inf), 10003);
    EXPECT_STREQ(message(), "Element 0 of a double array is Nan or Inf.");
    EXPECT_TRUE(pending_empty());
    EXPECT_EQ(model->pending == nullptr ? nullptr : model->pending->multiobj, nullptr);
    model->run.busy = 1;
    EXPECT_EQ(KSMsetobjectiven(model, 0, 0, 1, 0, 0, nullptr, 0, 1, ok, val), 10017);
    model->run.busy = 0;
}

TEST_F(ObjectiveNTest, AnIndexBeyondTheObjectivesRaisesNumObj) {
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ObjNumber", 1), 0);
    int ind[4] = {3, 0, 3, 1};
    double val[4] = {1, 5, 2, 0};
    ASSERT_EQ(KSMsetobjectiven(model, 2, 4, -2.0, 0.5, 0.25, "third", 7.0, 4, ind, val), 0)
        << message();
    EXPECT_EQ(objective_number(), 1);  // restored
    EXPECT_EQ(model->data->num_obj, 0);  // pending until the update
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();

    ModelData *d = model->data;
    ASSERT_EQ(d->num_obj, 3);
    // Repeated variables summed, zero sums dropped.
    EXPECT_EQ(objn_row(2), (Row{{0, 5.0}, {3, 3.0}}));
    EXPECT_EQ(d->objn.con[2], 7.0);
    EXPECT_EQ(d->objn.priority[2], 4);
    EXPECT_EQ(d->objn.weight[2], -2.0);
    EXPECT_EQ(d->objn.abstol[2], 0.5);
    EXPECT_EQ(d->objn.reltol[2], 0.25);
    EXPECT_STREQ(d->objn.name[2], "third");
    EXPECT_EQ(objn_row(1), Row{});
    EXPECT_EQ(d->num_priority_levels, 2);

    // Setting the objective again replaces its whole vector; without a
    // name the name stays.
    int one[1] = {1};
    double two[1] = {2.0};
    ASSERT_EQ(KSMsetobjectiven(model, 2, 4, -2.0, 0.5, 0.25, nullptr, 0.0, 1, one, two), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(d->num_obj, 3);
    EXPECT_EQ(objn_row(2), (Row{{1, 2.0}}));
    EXPECT_EQ(d->objn.con[2], 0.0);
    EXPECT_STREQ(d->objn.name[2], "third");

    // Under IgnoreNames the name is not set.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "IgnoreNames", 1), 0);
    ASSERT_EQ(KSMsetobjectiven(model, 1, 0, 1.0, 0, 0, "second", 0.0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(d->objn.name[1], nullptr);
}

TEST_F(ObjectiveNTest, IndexZeroReplacesTheModelsObjective) {
    add_term(0, 1, 1.0);
    int lind[1] = {2};
    double lval[1] = {4.0};
    ASSERT_EQ(KSMsetobjective(model, -1, 3.0, 1, lind, lval, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();

    int ind[2] = {1, 3};
    double val[2] = {2.0, -1.0};
    ASSERT_EQ(KSMsetobjectiven(model, 0, 0, 1.0, 0, 0, "main", 5.0, 2, ind, val), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = model->data;
    EXPECT_EQ(d->model_sense, -1);  // the sense stays
    EXPECT_EQ(d->num_obj, 1);
    EXPECT_EQ(d->num_qnzs, 0);
    // The old coefficient of x2 is gone, the new ones are Obj.
    EXPECT_EQ(std::vector<double>(d->lin.obj, d->lin.obj + 4), (std::vector<double>{0, -2, 0, 1}));
    EXPECT_EQ(d->lin.obj_con, -5.0);
    EXPECT_EQ(objn_row(0), (Row{{1, 2.0}, {3, -1.0}}));
    EXPECT_EQ(d->objn.con[0], 5.0);
    EXPECT_STREQ(d->objn.name[0], "main");
}

TEST_F(ObjectiveNTest, FailuresEmptyThePendingRecordAndRestoreObjNumber) {
    ASSERT_EQ(KSMsetobjectiven(model, 1, 0, 1.0, 0, 0, "kept", 0.0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ObjNumber", 1), 0);

    // Found after NumObj was raised: nothing of the call stays.
    const std::string long_name(256, 'n');
    int ind[1] = {0};
    double val[1] = {1.0};
    add_term(0, 1, 1.0);
    EXPECT_EQ(KSMsetobjectiven(model, 3, 0, 1.0, 0, 0, long_name.c_str(), 0.0, 1, ind, val),
              10003);
    EXPECT_STREQ(message(), "Name too long (maximum name length is 255 characters)");
    EXPECT_EQ(objective_number(), 1);
    EXPECT_TRUE(pending_empty());
    EXPECT_EQ(pending()->multiobj, nullptr);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(model->data->num_obj, 2);
    EXPECT_STREQ(model->data->objn.name[1], "kept");

    // An index no objective count reaches.
    log.clear();
    EXPECT_NE(KSMsetobjectiven(model, 2147483647, 0, 1.0, 0, 0, nullptr, 0.0, 0, nullptr, nullptr),
              0);
    EXPECT_NE(log.find("Setting attribute NumObj to a too big number 2147483647, ignore\n"),
              std::string::npos);
    EXPECT_EQ(objective_number(), 1);
    EXPECT_TRUE(pending_empty());
}

}  // namespace

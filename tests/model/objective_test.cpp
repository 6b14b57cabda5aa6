// The objective setters: KSMsetobjective replacing sense, constant, linear
// and quadratic part; KSMaddqpterms buffering quadratic objective terms and
// the update merging them into the stored (doubled, sense-signed) form; and
// the checks of KSMsetobjectiven.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/pending.h"
#include "runtime/env.h"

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
            out.push_back({d->q_row[k], d->q_col[k], d->q_val[k]});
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
    model->busy = 1;
    EXPECT_EQ(KSMaddqpterms(model, 0, nullptr, nullptr, nullptr), 10017);
    model->busy = 0;
    EXPECT_EQ(KSMaddqpterms(model, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(KSMaddqpterms(model, -1, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(pending()->q_terms, nullptr);
    EXPECT_EQ(pending()->q_terms->count, 0);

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
    EXPECT_EQ(model->data->cap_qnzs, 3);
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
    EXPECT_EQ(model->data->q_row, nullptr);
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
    EXPECT_EQ(std::vector<double>(d->obj, d->obj + 4), (std::vector<double>{-5, 0, 0, -3}));
    EXPECT_EQ(d->obj_con, -7.0);
    EXPECT_EQ(q_terms(), (std::vector<Term>{{1, 2, -8.0}}));

    // Sense 0 keeps the model maximizing.
    ASSERT_EQ(KSMsetobjective(model, 0, 0.0, 1, lind, lval, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(d->model_sense, -1);
    EXPECT_EQ(std::vector<double>(d->obj, d->obj + 4), (std::vector<double>{0, 0, 0, -1}));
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
    EXPECT_EQ(model->data->obj[4], 2.5);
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

TEST_F(ObjectiveTest, SetObjectiveNChecksItsArguments) {
    int ok[1] = {0}, bad[1] = {4};
    double val[1] = {1};
    EXPECT_EQ(KSMsetobjectiven(model, -1, 0, 1, 0, 0, nullptr, 0, 1, ok, val), 10003);
    EXPECT_STREQ(message(), "Objective index must be non-negative");
    EXPECT_EQ(KSMsetobjectiven(model, 0, 0, 1, 0, 0, nullptr, 0, 1, bad, val), 10006);
    EXPECT_STREQ(message(), "Problem setting objective");
    EXPECT_TRUE(pending_empty());
}

}  // namespace

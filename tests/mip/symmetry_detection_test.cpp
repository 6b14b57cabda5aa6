// The MIP symmetry detection on models with known groups: the orbits it
// reports, the generators it stores (each must map the model onto
// itself), the auxiliary linear model of SOS and quadratic models, and the
// edge cases of its entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kestrum_c.h"
#include "hand_node.h"
#include "mip_answer_check.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/symmetry_aux_model.h"
#include "mip/symmetry/symmetry_detection.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "presolve/kernel/row_entry_order.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// One linear constraint as parallel arrays: ind[k] is the column of coefficient val[k]. Both must
// have the same length, because load() passes the size of ind as the count for both.
struct Row {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

// A model through the public interface.
struct ModelSpec {
    // obj, lb, ub and types run in parallel, one entry per column, and load() takes the column
    // count from obj. Adding columns through add_column keeps the four in step.
    std::vector<double> obj, lb, ub;
    std::string types;
    std::vector<Row> rows;
    // Returns the index of the new column, which rows then use: the first call returns 0, the
    // second 1.
    int add_column(double c, double l, double u, char t) {
        obj.push_back(c);
        lb.push_back(l);
        ub.push_back(u);
        types.push_back(t);
        return int(obj.size()) - 1;
    }
};

// Builds the model column by column and then row by row, so index j in a Row means the j-th
// add_column call. The casts are there because the C interface takes non-const pointers. The
// caller owns the result; most tests hand it to a DetectSearch, which frees it.
KSMmodel *load(KSMenv *env, const ModelSpec &s) {
    KSMmodel *model = nullptr;
    const int n = int(s.obj.size());
    EXPECT_EQ(KSMnewmodel(env, &model, "symmetric", n, const_cast<double *>(s.obj.data()),
                          const_cast<double *>(s.lb.data()), const_cast<double *>(s.ub.data()),
                          const_cast<char *>(s.types.data()), nullptr),
              0);
    for (const Row &r : s.rows)
        EXPECT_EQ(KSMaddconstr(model, int(r.ind.size()), r.ind.data(), r.val.data(), r.sense, r.rhs,
                               nullptr),
                  0);
    // Applies the queued rows. A test that adds SOS, quadratic or general constraints afterwards
    // has to call KSMupdatemodel again before the model is copied.
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

// Bin packing: items of the given sizes, k bins of one capacity.  Columns
// x[i][b] = i * k + b, then y[b]; one assignment row per item and one
// capacity row per bin.
ModelSpec bins(const std::vector<double> &sizes, int k, double capacity) {
    // With sizes {3, 4, 5}, k = 3 and capacity 10, columns 0 to 8 are x and 9 to 11 are y. The row
    // of bin 0 is 3 x0 + 4 x3 + 5 x6 - 10 y0 <= 0, with y0 in column 9.
    ModelSpec s;
    const int items = int(sizes.size());
    for (int i = 0; i < items; i++)
        for (int b = 0; b < k; b++) s.add_column(0.0, 0.0, 1.0, 'B');
    // Only the y columns cost anything, so the objective counts the bins used.
    for (int b = 0; b < k; b++) s.add_column(1.0, 0.0, 1.0, 'B');
    for (int i = 0; i < items; i++) {
        Row r{{}, {}, '=', 1.0};
        for (int b = 0; b < k; b++) {
            r.ind.push_back(i * k + b);
            r.val.push_back(1.0);
        }
        s.rows.push_back(r);
    }
    for (int b = 0; b < k; b++) {
        Row r{{}, {}, '<', 0.0};
        for (int i = 0; i < items; i++) {
            r.ind.push_back(i * k + b);
            r.val.push_back(sizes[i]);
        }
        r.ind.push_back(items * k + b);
        r.val.push_back(-capacity);
        s.rows.push_back(r);
    }
    return s;
}

// Scheduling on interchangeable machines: jobs of distinct lengths, x[j][m]
// = j * machines + m binary, the makespan T continuous (last column).
ModelSpec machines(const std::vector<double> &lengths, int count) {
    ModelSpec s;
    const int jobs = int(lengths.size());
    for (int j = 0; j < jobs; j++)
        for (int m = 0; m < count; m++) s.add_column(0.0, 0.0, 1.0, 'B');
    // The makespan comes after all x columns: 5 jobs on 3 machines give it index 15.
    const int t = s.add_column(1.0, 0.0, 1e30, 'C');
    for (int j = 0; j < jobs; j++) {
        Row r{{}, {}, '=', 1.0};
        for (int m = 0; m < count; m++) {
            r.ind.push_back(j * count + m);
            r.val.push_back(1.0);
        }
        s.rows.push_back(r);
    }
    // Each machine's row reads load - T <= 0, so minimizing T minimizes the largest load.
    // Exchanging two machines exchanges two of these rows and leaves every assignment row as it
    // was.
    for (int m = 0; m < count; m++) {
        Row r{{}, {}, '<', 0.0};
        for (int j = 0; j < jobs; j++) {
            r.ind.push_back(j * count + m);
            r.val.push_back(lengths[j]);
        }
        r.ind.push_back(t);
        r.val.push_back(-1.0);
        s.rows.push_back(r);
    }
    return s;
}

// A search over a copy of the model (the presolved model of the search),
// without the root processing.
class DetectSearch {
  public:
    // Takes ownership of the model. The copy must hold everything to be detected, so terms are
    // added and parameters set before construction. It is attached to the model before the search
    // is created on it.
    explicit DetectSearch(KSMmodel *taken) : model(taken) {
        work_counter_init(&work, 0);
        KSMmodel *presolved = KSMcopymodel(model);
        EXPECT_NE(presolved, nullptr);
        EXPECT_EQ(build_row_matrix(presolved), 0);
        EXPECT_EQ(model_rowwise_sort_entries(presolved, presolved->data->lin.vtype, &work), 0);
        model->presolve_link.presolved = presolved;
        MipCreateOptions options;
        options.skip_root_processing = 1;
        EXPECT_EQ(mip_create_search_with(model, nullptr, 0, 0, &options, &search, &work), 0);
    }
    // The search goes first: freeing it still reads model->env, which is gone once the model is
    // freed.
    ~DetectSearch() {
        mip_free_search(model->env, &search);
        KSMfreemodel(model);
    }
    // A copy would free the same search and model a second time.
    DetectSearch(const DetectSearch &) = delete;
    DetectSearch &operator=(const DetectSearch &) = delete;

    // An installing detection; the outputs land in the fields below.
    int detect(int install = 1, int reduced_budget = 0, MipNode *node = nullptr) {
        const int32_t n = search->header.model->data->num_vars;
        // Resets the labels on each call, so a column the detection leaves unlabelled shows as -1
        // and not as a label from an earlier call.
        labels.assign(size_t(n), -1);
        SymmetryDetectRequest request;
        request.install = install;
        request.reduced_budget = reduced_budget;
        request.node = node;
        SymmetryDetectOutputs out;
        out.status = &status;
        out.generators = &generators;
        out.orbit_count = &orbit_count;
        out.orbit_columns = &orbit_columns;
        out.orbit_labels = labels.data();
        return mip_detect_symmetry(search, &request, &out, &work);
    }
    // Null until an installing detection has stored a record, so tests check it before reading
    // through it.
    const MipSymmetry *record() const { return search->symmetry.symmetry; }
    const ModelData *data() const { return search->header.model->data; }

    KSMmodel *model = nullptr;
    MipSearch *search = nullptr;
    WorkCounter work{};
    // The -1 start values differ from every result the tests expect, so an output that was not
    // written fails its check.
    int32_t status = -1, generators = -1, orbit_count = -1, orbit_columns = -1;
    std::vector<int32_t> labels;
};

// The column permutations of a record's generators, each as a full map.
std::vector<std::vector<int32_t>> record_permutations(const MipSymmetry *r, int32_t n) {
    // Turns the two storage forms, cycles for kind 2 and exchanged pairs for the other kinds, into
    // the same full maps, so callers can compare generators without knowing their kind.
    std::vector<std::vector<int32_t>> perms;
    for (int32_t g = 0; g < r->generator_count; g++) {
        std::vector<int32_t> p(static_cast<size_t>(n));
        // Start from the identity, since a generator lists only the columns it moves.
        for (int32_t j = 0; j < n; j++) p[size_t(j)] = j;
        const int32_t b = r->generator_start[g], e = r->generator_start[g + 1];
        if (r->generator_kind[g] == 2) {
            // Its cycles: those whose start lies in [b, e).
            for (int32_t c = r->cycle_of_generator[g]; c < r->cycle_of_generator[g + 1]; c++) {
                // Each member maps to the next one and the last wraps round to the first: members
                // 0 1 2 give p[0] = 1, p[1] = 2, p[2] = 0.
                const int32_t cb = r->cycle_start[c], ce = r->cycle_start[c + 1];
                for (int32_t k = cb; k < ce; k++)
                    p[size_t(r->members[k])] = r->members[k + 1 < ce ? k + 1 : cb];
            }
        } else {
            // Members come as pairs that change places, so the range [b, e) must have even length.
            // Members 0 1 give p[0] = 1 and p[1] = 0.
            for (int32_t k = b; k < e; k += 2) {
                p[size_t(r->members[k])] = r->members[k + 1];
                p[size_t(r->members[k + 1])] = r->members[k];
            }
        }
        perms.push_back(p);
    }
    return perms;
}

// The rows of a model as a multiset of (sense, rhs, sorted entries), with
// its columns renamed by perm.
using RowKey = std::tuple<char, double, std::vector<std::pair<int32_t, double>>>;
// Rows are compared as a multiset because a symmetry may reorder them, while two equal rows must
// still count twice. Numbers are compared exactly, without a tolerance.
std::multiset<RowKey> permuted_rows(const ModelData *d, const std::vector<int32_t> &perm) {
    std::vector<RowKey> rows(static_cast<size_t>(d->num_constrs));
    for (int32_t i = 0; i < d->num_constrs; i++) {
        std::get<0>(rows[size_t(i)]) = d->lin.sense[i];
        std::get<1>(rows[size_t(i)]) = d->lin.rhs[i];
    }
    // The matrix is stored by column, so the rows are gathered by walking the columns. Each entry
    // is filed under the new name of its column.
    for (int32_t j = 0; j < d->num_vars; j++)
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j]; k++)
            std::get<2>(rows[size_t(d->matrix.row_ind[k])]).push_back({perm[size_t(j)], d->matrix.coef[k]});
    std::multiset<RowKey> out;
    for (RowKey &r : rows) {
        // Renaming breaks the index order: under the exchange of 0 and 1 a row over 0, 1 is
        // collected as 1, 0. Sorting makes equal rows compare equal again.
        std::sort(std::get<2>(r).begin(), std::get<2>(r).end());
        out.insert(r);
    }
    return out;
}

// Every generator of the record maps the model onto itself: column data
// are kept and the permuted rows are the model's rows.
void expect_generators_are_symmetries(const DetectSearch &t) {
    // Needs a record; callers check for null first. An empty generator list passes without testing
    // anything, so tests that expect symmetry check the count or the orbits as well.
    const ModelData *d = t.data();
    const int32_t n = d->num_vars;
    std::vector<int32_t> identity(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; j++) identity[size_t(j)] = j;
    // The rows under the identity are the model's own rows, the reference for every generator.
    const std::multiset<RowKey> rows = permuted_rows(d, identity);
    for (const std::vector<int32_t> &p : record_permutations(t.record(), n)) {
        for (int32_t j = 0; j < n; j++) {
            // Column j takes the place of column q, so type, objective and both bounds must agree
            // exactly.
            const int32_t q = p[size_t(j)];
            EXPECT_EQ(d->lin.vtype[j], d->lin.vtype[q]);
            EXPECT_EQ(d->lin.obj[j], d->lin.obj[q]);
            EXPECT_EQ(d->lin.lb[j], d->lin.lb[q]);
            EXPECT_EQ(d->lin.ub[j], d->lin.ub[q]);
        }
        EXPECT_TRUE(permuted_rows(d, p) == rows);
    }
}

// Columns grouped by equal label.
std::set<std::set<int32_t>> orbits_of(const std::vector<int32_t> &labels) {
    // Keeps only the partition and drops the label values, so two runs that number their orbits
    // differently still compare equal. Columns left at -1 all fall into one set.
    std::map<int32_t, std::set<int32_t>> by_label;
    for (size_t j = 0; j < labels.size(); j++) by_label[labels[j]].insert(int32_t(j));
    std::set<std::set<int32_t>> out;
    for (auto &[label, cols] : by_label) out.insert(cols);
    return out;
}

// The orbits the record holds (orbit_first / orbit_order).
std::set<std::set<int32_t>> record_orbits(const MipSymmetry *r, int32_t n) {
    // orbit_order lists the columns and orbit_first is indexed by column, so the first column of
    // its orbit serves as the key. A column alone in its orbit yields a set of one.
    std::map<int32_t, std::set<int32_t>> by_first;
    for (int32_t k = 0; k < n; k++) by_first[r->orbit_first[r->orbit_order[k]]].insert(r->orbit_order[k]);
    std::set<std::set<int32_t>> out;
    for (auto &[first, cols] : by_first) out.insert(cols);
    return out;
}

class SymmetryDetection : public QuietEnvTest {};

// The orbits of the bin model: each item's k bin columns, and the bins'
// own columns.
std::set<std::set<int32_t>> bin_orbits(int items, int k) {
    // bin_orbits(3, 3) is {0,1,2}, {3,4,5}, {6,7,8} for the items and {9,10,11} for the bins.
    std::set<std::set<int32_t>> out;
    for (int i = 0; i < items; i++) {
        std::set<int32_t> o;
        for (int b = 0; b < k; b++) o.insert(i * k + b);
        out.insert(o);
    }
    std::set<int32_t> y;
    for (int b = 0; b < k; b++) y.insert(items * k + b);
    out.insert(y);
    return out;
}

// The sizes within a case differ, so no two items can be exchanged and the symmetry comes from the
// bins alone. That is why the columns of different items must stay in different orbits.
TEST_F(SymmetryDetection, IdenticalBinsGiveEachItemItsBinColumnsAsOneOrbit) {
    struct Case {
        std::vector<double> sizes;
        int k;
    };
    for (const Case &c : {Case{{3, 4, 5}, 3}, Case{{2, 3, 5, 7}, 4}, Case{{4, 6}, 5}}) {
        SCOPED_TRACE(c.k);
        DetectSearch t(load(env, bins(c.sizes, c.k, 10.0)));
        ASSERT_EQ(t.detect(), 0);
        EXPECT_EQ(t.status, 0);
        const int items = int(c.sizes.size());
        EXPECT_EQ(orbits_of(t.labels), bin_orbits(items, c.k));
        // Three items in 3 bins give 4 orbits that together cover all 12 columns.
        EXPECT_EQ(t.orbit_count, items + 1);
        EXPECT_EQ(t.orbit_columns, (items + 1) * c.k);
        ASSERT_NE(t.record(), nullptr);
        EXPECT_EQ(record_orbits(t.record(), t.data()->num_vars), bin_orbits(items, c.k));
        // Only a lower limit: the same group can be generated by different sets, so the orbits and
        // the check below carry the real test.
        EXPECT_GE(t.generators, 1);
        expect_generators_are_symmetries(t);
    }
}

// Distinct lengths keep the jobs apart, so each job's three machine columns form an orbit. T, in
// column 15, can be exchanged with nothing.
TEST_F(SymmetryDetection, InterchangeableMachinesAreOneOrbitPerJob) {
    DetectSearch t(load(env, machines({2, 3, 5, 8, 13}, 3)));
    ASSERT_EQ(t.detect(), 0);
    EXPECT_EQ(t.status, 0);
    std::set<std::set<int32_t>> expected;
    for (int j = 0; j < 5; j++) expected.insert({j * 3, j * 3 + 1, j * 3 + 2});
    expected.insert({15});
    EXPECT_EQ(orbits_of(t.labels), expected);
    ASSERT_NE(t.record(), nullptr);
    EXPECT_EQ(t.record()->whole_set_symmetric, 0);  // the makespan is continuous
    expect_generators_are_symmetries(t);
}

TEST_F(SymmetryDetection, SosAndQuadraticModelsHaveTheOrbitsOfTheirLinearTwin) {
    const std::vector<double> sizes{3, 4, 5};
    const int k = 3, items = 3;
    // The plain bin model is the reference. The variants below add terms that respect the bin
    // symmetry, so their orbits must match its orbits.
    DetectSearch twin(load(env, bins(sizes, k, 10.0)));
    ASSERT_EQ(twin.detect(), 0);
    // The SOS and quadratic terms below are unchanged by exchanging bins.
    auto sos = [&](KSMmodel *m) {
        // One SOS of type 1 per bin over that bin's item columns, with weights 1, 2, 3 in item
        // order. Exchanging two bins therefore maps one set onto the other, weights included. With
        // 3 items the sets start at 0, 3 and 6.
        std::vector<int> types(k, 1), beg, ind;
        std::vector<double> weight;
        for (int b = 0; b < k; b++) {
            beg.push_back(int(ind.size()));
            for (int i = 0; i < items; i++) {
                ind.push_back(i * k + b);
                weight.push_back(i + 1.0);
            }
        }
        return KSMaddsos(m, k, int(ind.size()), types.data(), beg.data(), ind.data(),
                         weight.data());
    };
    auto quadratic = [&](KSMmodel *m) {
        // Every bin gets the same two terms, 2 y_b x_0b + y_b^2, so exchanging bins only permutes
        // them.
        std::vector<int> row, col;
        std::vector<double> val;
        for (int b = 0; b < k; b++) {
            row.push_back(items * k + b);  // y_b * x_0b
            col.push_back(b);
            val.push_back(2.0);
            row.push_back(items * k + b);  // y_b^2 on a binary: into the objective
            col.push_back(items * k + b);
            val.push_back(1.0);
        }
        return KSMaddqpterms(m, int(row.size()), row.data(), col.data(), val.data());
    };
    // Variant 0 adds the sets and variant 1 the quadratic terms, each to a fresh model.
    for (int variant = 0; variant < 2; variant++) {
        SCOPED_TRACE(variant);
        KSMmodel *m = load(env, bins(sizes, k, 10.0));
        ASSERT_EQ(variant == 0 ? sos(m) : quadratic(m), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        DetectSearch t(m);
        ASSERT_EQ(t.detect(), 0);
        EXPECT_EQ(t.status, 0);
        // Compares partitions, as the label values need not agree between two detections.
        EXPECT_EQ(orbits_of(t.labels), orbits_of(twin.labels));
    }
}

TEST_F(SymmetryDetection, QuadraticTermsThatBreakTheSymmetryAreSeen) {
    // y_0 * x_00 alone: bin 0 is no longer like the others.
    const int k = 3, items = 3;
    KSMmodel *m = load(env, bins({3, 4, 5}, k, 10.0));
    // With 3 items and 3 bins, y_0 is column 9 and x_00 is column 0.
    int row = items * k, col = 0;
    double val = 2.0;
    ASSERT_EQ(KSMaddqpterms(m, 1, &row, &col, &val), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    DetectSearch t(m);
    ASSERT_EQ(t.detect(), 0);
    // The term touches item 0 alone, but the capacity row ties every item's column for bin 0 to
    // y_0, so all items must show the split. Bins 1 and 2 can still be exchanged, so nothing is
    // asserted between them.
    for (int i = 0; i < items; i++)
        for (int b = 1; b < k; b++) EXPECT_NE(t.labels[size_t(i * k)], t.labels[size_t(i * k + b)]);
    EXPECT_NE(t.labels[size_t(items * k)], t.labels[size_t(items * k + 1)]);
}

TEST_F(SymmetryDetection, AuxiliaryModelRowsAndTypes) {
    // x0..x2 continuous SOS2 members, x3, x4 continuous outside; one row
    // with right-hand side 0.5, so that v is 1.
    ModelSpec s;
    for (int j = 0; j < 5; j++) s.add_column(0.0, 0.0, 1.0, 'C');
    s.rows.push_back({{0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}, '<', 0.5});
    KSMmodel *m = load(env, s);
    // One SOS of type 2 over columns 0, 1, 2 with rising weights, so a, b, c in the rows below are
    // x0, x1, x2 in that order.
    int type = 2, beg = 0, ind[3] = {0, 1, 2};
    double weight[3] = {1, 2, 3};
    ASSERT_EQ(KSMaddsos(m, 1, 3, &type, &beg, ind, weight), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    WorkCounter work;
    work_counter_init(&work, 0);
    Model *symm = nullptr;
    int32_t base_rows = 0;
    // Builds the auxiliary model straight from m, without a search. The caller receives a model of
    // its own and destroys it at the end of the test.
    ASSERT_EQ(symm_build_aux_model(m, &symm, &base_rows, &work), 0);
    ASSERT_NE(symm, nullptr);
    const ModelData *d = symm->data;
    // The model's own row stays row 0 and the SOS2 set adds rows 1 and 2.
    EXPECT_EQ(base_rows, 3);
    ASSERT_EQ(d->num_constrs, 3);
    // a + 2b + 3c <= 3 and c + 2b + 3a <= 3.
    std::map<int32_t, double> first, second;
    for (int32_t j = 0; j < 5; j++)
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j]; k++) {
            // Only columns with an entry get into the maps, so a stray coefficient on x3 or x4
            // would make the comparison fail too.
            if (d->matrix.row_ind[k] == 1) first[j] = d->matrix.coef[k];
            if (d->matrix.row_ind[k] == 2) second[j] = d->matrix.coef[k];
        }
    // The second row is the first with the members reversed, so exchanging x0 and x2 exchanges the
    // two rows. Reversing the set is thereby a symmetry of the linear model as well.
    EXPECT_EQ(first, (std::map<int32_t, double>{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(second, (std::map<int32_t, double>{{0, 3}, {1, 2}, {2, 1}}));
    EXPECT_EQ(d->lin.rhs[1], 3.0);
    EXPECT_EQ(d->lin.rhs[2], 3.0);
    EXPECT_EQ(d->lin.sense[1], '<');
    // The set's members get type S and the columns outside keep C, so the two groups cannot be
    // mixed. The explicit length is needed because vtype is an array with one character per
    // column.
    EXPECT_EQ(std::string(d->lin.vtype, 5), "SSSCC");
    model_destroy(&symm);
    KSMfreemodel(m);
}

TEST_F(SymmetryDetection, EntryEdgeCases) {
    // Four columns: not examined.
    {
        // This cycle plainly has symmetries, so the empty result comes from the model's size.
        // Status 1 tells this case from a completed examination, which reports 0.
        ModelSpec s;
        for (int j = 0; j < 4; j++) s.add_column(1.0, 0.0, 1.0, 'B');
        for (int j = 0; j < 4; j++) s.rows.push_back({{j, (j + 1) % 4}, {1, 1}, '<', 1});
        DetectSearch t(load(env, s));
        ASSERT_EQ(t.detect(), 0);
        EXPECT_EQ(t.status, 1);
        EXPECT_EQ(t.generators, 0);
        EXPECT_EQ(t.record(), nullptr);
    }
    // A general constraint the detection cannot encode: not examined.
    {
        // The bin model is known from the other tests to have symmetries; the added constraint
        // alone changes the result to status 1 with no record.
        KSMmodel *m = load(env, bins({3, 4, 5}, 3, 10.0));
        int vars[2] = {0, 1};
        ASSERT_EQ(KSMaddgenconstrMax(m, nullptr, 2, 2, vars, 0.0), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        DetectSearch t(m);
        ASSERT_EQ(t.detect(), 0);
        EXPECT_EQ(t.status, 1);
        EXPECT_EQ(t.generators, 0);
        EXPECT_EQ(t.record(), nullptr);
    }
    // Fewer than 10 nonzeros.
    {
        // Six columns pass the column limit, but the single row has only 6 nonzeros. The columns
        // are all alike, and still status 0 comes with no generator.
        ModelSpec s;
        for (int j = 0; j < 6; j++) s.add_column(1.0, 0.0, 1.0, 'B');
        s.rows.push_back({{0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}, '<', 1});
        DetectSearch t(load(env, s));
        ASSERT_EQ(t.detect(), 0);
        EXPECT_EQ(t.status, 0);
        EXPECT_EQ(t.generators, 0);
    }
    // Every column told apart by its objective.
    {
        // Twelve nonzeros pass the limit of the case above, and objectives 1 to 6 leave no two
        // columns alike. Orbits of a single column are not counted, hence orbit_count 0.
        ModelSpec s;
        for (int j = 0; j < 6; j++) s.add_column(1.0 + j, 0.0, 1.0, 'B');
        for (int j = 0; j < 6; j++) s.rows.push_back({{j, (j + 1) % 6}, {1, 1}, '<', 1});
        DetectSearch t(load(env, s));
        ASSERT_EQ(t.detect(), 0);
        EXPECT_EQ(t.status, 0);
        EXPECT_EQ(t.generators, 0);
        EXPECT_EQ(t.record(), nullptr);
        EXPECT_EQ(t.orbit_count, 0);
    }
}

// rows rows over columns columns, column j in row j mod rows; with
// distinct, every column has an objective of its own.
ModelSpec wide_model(int rows, int columns, bool distinct) {
    // Each column has exactly one entry. With 10 rows and 10001 columns, row 0 holds columns 0,
    // 10, ..., 10000, which is 1001 entries, and each other row holds 1000.
    ModelSpec s;
    for (int j = 0; j < columns; j++) s.add_column(distinct ? 1.0 + j : 1.0, 0.0, 1.0, 'B');
    for (int i = 0; i < rows; i++) {
        Row r{{}, {}, '<', 1000.0};
        for (int j = i; j < columns; j += rows) {
            r.ind.push_back(j);
            r.val.push_back(1.0);
        }
        s.rows.push_back(r);
    }
    return s;
}

// Status 2 marks the skip. The third case shows that the automatic setting with DualReductions 0
// becomes mode 0, and the skip no longer applies when the detection is called directly.
TEST_F(SymmetryDetection, ManyColumnsPerRowAreSkippedOnlyInTheAutomaticMode) {
    struct Case {
        int symmetry;
        int dual_reductions;
        int32_t mode;
        int32_t status;
    };
    for (const Case &c : {Case{-1, 1, -1, 2}, Case{1, 1, 1, 0}, Case{-1, 0, 0, 0}}) {
        // Gives each case its own number in a failure message: -9, 11 and -10.
        SCOPED_TRACE(c.symmetry * 10 + c.dual_reductions);
        // Distinct objectives keep the examination short: it ends after
        // the colouring.
        KSMmodel *m = load(env, wide_model(10, 10001, true));
        // The parameters go to the model's own environment, and before the search exists, because
        // the search resolves its symmetry setting when it is created.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Symmetry", c.symmetry), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "DualReductions", c.dual_reductions), 0);
        DetectSearch t(m);
        EXPECT_EQ(t.search->settings.strategy.symmetry, c.mode);
        ASSERT_EQ(t.detect(), 0);
        EXPECT_EQ(t.status, c.status);
        EXPECT_EQ(t.generators, 0);
    }
}

TEST_F(SymmetryDetection, ADetectionWithoutInstallLeavesTheSearchAlone) {
    DetectSearch t(load(env, bins({3, 4, 5}, 3, 10.0)));
    MipSymmetry *record = nullptr;
    // The request keeps its default install setting, and the record is asked for through
    // record_out instead.
    SymmetryDetectRequest request;
    SymmetryDetectOutputs out;
    int32_t generators = 0;
    out.generators = &generators;
    out.record_out = &record;
    ASSERT_EQ(mip_detect_symmetry(t.search, &request, &out, &t.work), 0);
    // Both places where a search keeps symmetry data must stay empty.
    EXPECT_EQ(t.record(), nullptr);
    EXPECT_EQ(t.search->symmetry.symmetry_list, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record_orbits(record, t.data()->num_vars), bin_orbits(3, 3));
    // A record handed out this way belongs to the caller. It is freed here while t, whose
    // environment the call uses, is still alive.
    mip_symmetry_data_free(t.search->header.env, &record);
}

TEST_F(SymmetryDetection, ANodeDetectionKeepsOnlyTheSymmetryOfItsBounds) {
    // With a record installed, a detection for a node whose lower bounds
    // put item 0 into bin 0 finds the group of bins 1 and 2 only, and
    // leaves the record alone.
    const int k = 3, items = 3;
    DetectSearch t(load(env, bins({3, 4, 5}, k, 10.0)));
    ASSERT_EQ(t.detect(), 0);
    const MipSymmetry *installed = t.record();
    ASSERT_NE(installed, nullptr);
    const int32_t n = t.data()->num_vars;
    std::vector<double> lower(static_cast<size_t>(n), 0.0);
    // Raises the bounds of x_00 and y_0, columns 0 and 9, to 1. Bin 0 then differs from the
    // others, whose lower bounds are all 0.
    lower[0] = 1.0;
    lower[size_t(items * k)] = 1.0;
    std::vector<int32_t> labels(static_cast<size_t>(n), -1);
    int32_t status = -1, generators = -1, orbit_count = -1;
    SymmetryDetectRequest request;
    // Only the lower bounds are replaced and no install is asked for, so the record from the first
    // detection must survive.
    request.lower = lower.data();
    SymmetryDetectOutputs out;
    out.status = &status;
    out.generators = &generators;
    out.orbit_count = &orbit_count;
    out.orbit_labels = labels.data();
    ASSERT_EQ(mip_detect_symmetry(t.search, &request, &out, &t.work), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(t.record(), installed);
    // The full partition is {0}, {3}, {6}, {9} for bin 0 and {1,2}, {4,5}, {7,8}, {10,11} for bins
    // 1 and 2.
    std::set<std::set<int32_t>> expected{{0}, {items * k}, {items * k + 1, items * k + 2}};
    for (int i = 0; i < items; i++) {
        if (i > 0) expected.insert({i * k});
        expected.insert({i * k + 1, i * k + 2});
    }
    EXPECT_EQ(orbits_of(labels), expected);
    // Counts the four pairs only; the four columns that stand alone are not orbits in this count.
    EXPECT_EQ(orbit_count, items + 1);
    // Every bin fixed apart: nothing is found and no label is written.
    for (int b = 0; b < k; b++) lower[size_t(b)] = 0.0;
    // Puts item i into bin i and opens all bins. Exchanging bins 0 and 1 would now send x_00 with
    // lower bound 1 to x_01 with lower bound 0, and the same holds for every other pair of bins.
    for (int i = 0; i < items; i++) lower[size_t(i * k + i)] = 1.0;
    for (int b = 0; b < k; b++) lower[size_t(items * k + b)] = 1.0;
    lower[0] = 1.0;
    // Clears the labels of the first detection, so that the check below can tell that none was
    // written.
    std::fill(labels.begin(), labels.end(), -1);
    ASSERT_EQ(mip_detect_symmetry(t.search, &request, &out, &t.work), 0);
    EXPECT_EQ(generators, 0);
    EXPECT_EQ(labels, std::vector<int32_t>(static_cast<size_t>(n), -1));
}

TEST_F(SymmetryDetection, ThreadCountsGiveTheSameDetection) {
    struct Result {
        int32_t status, generators;
        std::vector<int32_t> labels, members;
        double work;
        // Compares every field, the work figure included, exactly: runs with different thread
        // counts must agree to the last bit.
        bool operator==(const Result &) const = default;
    };
    auto run = [&](int threads) {
        KSMmodel *m = load(env, bins({2, 3, 5, 7, 11}, 6, 20.0));
        EXPECT_EQ(KSMsetintparam(KSMgetenv(m), "Threads", threads), 0);
        DetectSearch t(m);
        // Building the copy and the search also charges this counter, so the detection's own work
        // is taken as a difference.
        const double before = t.work.work;
        EXPECT_EQ(t.detect(), 0);
        Result r{t.status, t.generators, t.labels, {}, t.work.work - before};
        // Also compares the raw member list, whose length is the end of the last generator's
        // range. That catches generators that come in another order although the orbits are the
        // same. Without a record the list stays empty.
        if (t.record() != nullptr)
            r.members.assign(t.record()->members,
                             t.record()->members + t.record()->generator_start[t.record()->generator_count]);
        return r;
    };
    const Result one = run(1);
    EXPECT_EQ(one.status, 0);
    EXPECT_TRUE(one == run(8));
}

TEST_F(SymmetryDetection, StageLimitsEndTheDetectionAtTheSamePointForAnyThreadCount) {
    // A sub-MIP's reduced budget is far below what the search of the wide
    // model needs: it stops with what it found so far.
    struct Result {
        int32_t status, generators;
        std::vector<int32_t> labels;
        int32_t limit_hit;
        double work;
        bool operator==(const Result &) const = default;
    };
    auto run = [&](int threads) {
        KSMmodel *m = load(env, wide_model(20, 10000, false));
        EXPECT_EQ(KSMsetintparam(KSMgetenv(m), "Threads", threads), 0);
        DetectSearch t(m);
        // Makes the environment look like that of a sub-MIP during the detection only; the level
        // is set back before the search is torn down.
        t.search->header.env->context.sub_solve_level = 1;
        const double before = t.work.work;
        // Installs what it finds, with the reduced budget switched on.
        EXPECT_EQ(t.detect(1, 1), 0);
        t.search->header.env->context.sub_solve_level = 0;
        return Result{t.status, t.generators, t.labels,
                      t.record() != nullptr ? t.record()->limit_hit : -1, t.work.work - before};
    };
    const Result one = run(1);
    EXPECT_EQ(one.status, 1);
    // Two outcomes are allowed: a partial record that carries the limit flag, or no generator at
    // all. Without a record limit_hit is -1, so the second half of the condition has to hold.
    EXPECT_TRUE(one.limit_hit == 1 || one.generators == 0);
    EXPECT_TRUE(one == run(8));
}

// The record's generators with their kinds, each as its full column map.
std::vector<std::pair<int32_t, std::vector<int32_t>>> kinds_and_maps(const DetectSearch &t) {
    // Needs a record, since both the kinds and the maps are read from it.
    std::vector<std::pair<int32_t, std::vector<int32_t>>> out;
    const std::vector<std::vector<int32_t>> perms = record_permutations(t.record(), t.data()->num_vars);
    for (size_t g = 0; g < perms.size(); g++) out.push_back({t.record()->generator_kind[g], perms[g]});
    return out;
}

// When the columns share their rows, the exchange leaves every row in place; when their rows are
// disjoint, it also swaps rows 0 and 1. Together with the type this gives the four kinds 1, 3, 5
// and 4.
TEST_F(SymmetryDetection, GeneratorKindsByTheRowsAndTypesOfTheirColumns) {
    // Columns 0 and 1 exchange; type t for both, rows shared or disjoint.
    struct Case {
        const char *what;
        char type;
        bool shared;
        int32_t kind;
    };
    for (const Case &c : {Case{"binary, shared row", 'B', true, 1},
                          Case{"binary, disjoint rows", 'B', false, 3},
                          Case{"continuous, shared row", 'C', true, 5},
                          Case{"continuous, disjoint rows", 'C', false, 4}}) {
        SCOPED_TRACE(c.what);
        // Fractional data keep continuous columns from being found
        // implied integer.
        const double a = c.type == 'C' ? 0.7 : 1.0;
        ModelSpec s;
        s.add_column(1.0, 0.0, c.type == 'C' ? 1.5 : 1.0, c.type);
        s.add_column(1.0, 0.0, c.type == 'C' ? 1.5 : 1.0, c.type);
        // Objectives 3, 5 and 7 differ from each other and from the 1 of the first two columns, so
        // the exchange of 0 and 1 is the only candidate.
        s.add_column(3.0, 0.0, 1.0, 'B');
        s.add_column(5.0, 0.0, 4.0, 'I');
        s.add_column(7.0, 0.0, 9.0, 'C');
        if (c.shared) {
            s.rows.push_back({{0, 1, 2, 3, 4}, {a, a, 2, 1, 1}, '<', 3});
            s.rows.push_back({{0, 1, 2}, {a, a, 1}, '<', 2});
        } else {
            // Each of 0 and 1 in a row of its own with 2, 3 and 4.
            s.rows.push_back({{0, 2, 3, 4}, {a, 2, 1, 1}, '<', 3});
            s.rows.push_back({{1, 2, 3, 4}, {a, 2, 1, 1}, '<', 3});
        }
        s.rows.push_back({{3, 4}, {1, 1}, '>', 1});
        // Two rows alike at the start, so that not every row is alone.
        s.rows.push_back({{2, 3}, {1, 1}, '<', 4});
        s.rows.push_back({{2, 4}, {1, 1}, '<', 4});
        DetectSearch t(load(env, s));
        // The search's analyses may find the columns integral by
        // implication; the detection reads its model's types.
        ModelData *d = t.search->header.model->data;
        // Must come after the search is built, whose analyses could change the types, and before
        // detect() reads them.
        for (int32_t j = 0; j < 2; j++) d->lin.vtype[j] = c.type;
        ASSERT_EQ(t.detect(), 0);
        EXPECT_EQ(t.status, 0);
        ASSERT_NE(t.record(), nullptr);
        const auto gens = kinds_and_maps(t);
        // The only nontrivial symmetry is one exchange, so exactly one generator is expected and
        // its map can be checked in full.
        ASSERT_EQ(gens.size(), 1u);
        EXPECT_EQ(gens[0].first, c.kind);
        EXPECT_EQ(gens[0].second, (std::vector<int32_t>{1, 0, 2, 3, 4}));
        // Continuous generators take no part in the orbit group.
        EXPECT_EQ(t.record()->orbit_generator_count, c.type == 'C' ? 0 : 1);
        // These counters cover kinds 3, 4 and 5. One exchange moves 2 columns, so the sum is 2 for
        // those kinds and 0 for kind 1.
        EXPECT_EQ(t.record()->kind3_moved_columns + t.record()->kind4_moved_columns +
                      t.record()->kind5_moved_columns,
                  c.kind == 1 ? 0 : 2);
        expect_generators_are_symmetries(t);
    }
}

TEST_F(SymmetryDetection, InterchangeableCellOfDisjointRowsIsDetectedDirectly) {
    // x0, x1, x2 each in one row with w and u; the rows are alike but for
    // their x column.
    ModelSpec s;
    // w and u are columns 3 and 4. Objectives 2 and 3 keep them apart from the x columns and from
    // each other.
    for (int j = 0; j < 3; j++) s.add_column(1.0, 0.0, 1.0, 'B');
    s.add_column(2.0, 0.0, 5.0, 'C');
    s.add_column(3.0, 0.0, 5.0, 'I');
    for (int j = 0; j < 3; j++) s.rows.push_back({{j, 3, 4}, {1, 1, 1}, '<', 2});
    s.rows.push_back({{3, 4}, {1, 1}, '>', 0});
    DetectSearch t(load(env, s));
    ASSERT_EQ(t.detect(), 0);
    ASSERT_NE(t.record(), nullptr);
    // Two exchanges, both with x0, are enough to generate all orderings of three columns.
    EXPECT_EQ(t.generators, 2);
    const auto gens = kinds_and_maps(t);
    ASSERT_EQ(gens.size(), 2u);
    // (x0 x1) and (x0 x2), oriented, with disjoint sides.
    EXPECT_EQ(gens[0].second, (std::vector<int32_t>{1, 0, 2, 3, 4}));
    EXPECT_EQ(gens[1].second, (std::vector<int32_t>{2, 1, 0, 3, 4}));
    EXPECT_EQ(gens[0].first, 3);
    EXPECT_EQ(gens[1].first, 3);
    EXPECT_EQ(orbits_of(t.labels), (std::set<std::set<int32_t>>{{0, 1, 2}, {3}, {4}}));
    EXPECT_EQ(t.record()->whole_set_symmetric, 0);
}

// No single exchange works here: swapping a and b turns a + 2b into b + 2a, which is not a row.
// The group therefore has to be stored as a cycle and not as pairs.
TEST_F(SymmetryDetection, ARotationIsStoredAsOneCycle) {
    // a + 2b, b + 2c, c + 2a: the rotation (a b c) and its square only.
    ModelSpec s;
    for (int j = 0; j < 3; j++) s.add_column(1.0, 0.0, 1.0, 'B');
    s.add_column(2.0, 0.0, 3.0, 'I');
    s.add_column(3.0, 0.0, 3.0, 'I');
    for (int j = 0; j < 3; j++) s.rows.push_back({{j, (j + 1) % 3}, {1, 2}, '<', 2});
    s.rows.push_back({{3, 4}, {1, 1}, '>', 1});
    s.rows.push_back({{0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}, '<', 4});
    DetectSearch t(load(env, s));
    ASSERT_EQ(t.detect(), 0);
    ASSERT_NE(t.record(), nullptr);
    const MipSymmetry *r = t.record();
    ASSERT_EQ(r->cycle_generator_count, 1);
    EXPECT_EQ(r->generator_kind[0], 2);
    EXPECT_EQ(r->cycle_of_generator[1], 1);  // one cycle
    // The cycle has three members. Its direction is left open, because the rotation and its
    // inverse generate the same group.
    EXPECT_EQ(r->cycle_start[1] - r->cycle_start[0], 3);
    EXPECT_EQ(orbits_of(t.labels), (std::set<std::set<int32_t>>{{0, 1, 2}, {3}, {4}}));
    expect_generators_are_symmetries(t);
}

// x0 + x1 <= 1, x2 + x3 <= 1, x4 + x5 <= 1 and x0 + ... + x5 >= 1: every
// column can go to every other.
void pairs_and_cover(ModelSpec *s) {
    // A column can change places with its partner, and whole pairs can change places. Exchanging
    // x0 with x2 alone is no symmetry, as it would turn x0 + x1 <= 1 into x1 + x2 <= 1.
    for (int j = 0; j < 6; j += 2) s->rows.push_back({{j, j + 1}, {1, 1}, '<', 1});
    s->rows.push_back({{0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}, '>', 1});
}

TEST_F(SymmetryDetection, FullySymmetricBinariesAreOneOrbitInColumnOrder) {
    ModelSpec s;
    for (int j = 0; j < 6; j++) s.add_column(1.0, 0.0, 1.0, 'B');
    pairs_and_cover(&s);
    DetectSearch t(load(env, s));
    ASSERT_EQ(t.detect(), 0);
    const MipSymmetry *r = t.record();
    ASSERT_NE(r, nullptr);
    // The value 2 goes with a single orbit that holds all columns, here all binary. The loop below
    // checks that this orbit starts at column 0 and lists its columns in index order.
    EXPECT_EQ(r->whole_set_symmetric, 2);
    for (int32_t j = 0; j < 6; j++) {
        EXPECT_EQ(r->orbit_first[j], 0);
        EXPECT_EQ(r->orbit_order[j], j);
    }
    EXPECT_EQ(t.orbit_count, 1);
    EXPECT_EQ(t.orbit_columns, 6);
    expect_generators_are_symmetries(t);
}

TEST_F(SymmetryDetection, ObjectivesWithinTheKeyToleranceShareAnOrbit) {
    for (const double delta : {1e-10, 1e-8}) {
        SCOPED_TRACE(delta);
        ModelSpec s;
        // Only column 5 gets the shifted objective. At 1e-10 it still counts as equal to the
        // others; at 1e-8 it is told apart.
        for (int j = 0; j < 6; j++) s.add_column(j == 5 ? 1.0 + delta : 1.0, 0.0, 1.0, 'B');
        pairs_and_cover(&s);
        DetectSearch t(load(env, s));
        ASSERT_EQ(t.detect(), 0);
        // The generators are not checked with expect_generators_are_symmetries here, since that
        // compares objectives exactly and would reject an exchange that is accepted within the
        // tolerance.
        if (delta < 1e-9)
            EXPECT_EQ(t.labels[0], t.labels[5]);
        else
            EXPECT_NE(t.labels[0], t.labels[5]);
    }
}

TEST_F(SymmetryDetection, GeneratorsOfMiplibModelsMapTheModelOntoItself) {
    for (const char *name : {"stein27", "p0201", "misc03", "enigma"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path file = miplib_folder() / (std::string(name) + ".mps.gz");
        // A missing file ends the whole test as skipped, so the names after it in the list are not
        // tried either.
        if (!std::filesystem::exists(file)) GTEST_SKIP() << "no " << file;
        KSMmodel *m = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &m), 0);
        DetectSearch t(m);
        ASSERT_EQ(t.detect(), 0);
        EXPECT_EQ(t.status, 0);
        // Only for this model is symmetry required; the others may give no record, and then just
        // the status is checked.
        if (std::string(name) == "stein27") {
            EXPECT_GE(t.generators, 1);
            EXPECT_GE(t.orbit_columns, 2);
        }
        if (t.record() != nullptr) {
            expect_generators_are_symmetries(t);
            // The installed record and the label output describe the same group, so both must give
            // the same partition, single columns included.
            EXPECT_EQ(record_orbits(t.record(), t.data()->num_vars), orbits_of(t.labels));
        }
    }
}

// Each row says x_i + x_(i+1) >= 1. The first case meets all conditions for the lower bound flag,
// and each other case breaks one of them. Five columns and ten nonzeros are just enough for the
// model to be examined.
TEST_F(SymmetryDetection, CoveringRowsTurnOrbitalFixingToLowerBounds) {
    // -x_i - x_(i+1) <= -1 around a cycle of five binaries.
    struct Case {
        const char *what;
        double rhs_other;  // of rows 0 and 2
        double coef;       // of x0 in row 0
        double x;          // the node relaxation's value of every column
        int32_t expected;
    };
    for (const Case &c : {Case{"covering", -1.0, -1.0, 0.5, 1},
                          Case{"relaxation values too small", -1.0, -1.0, 0.2, 0},
                          Case{"two other right-hand sides", -2.0, -1.0, 0.5, 0},
                          Case{"a coefficient -2", -1.0, -2.0, 0.5, 0}}) {
        SCOPED_TRACE(c.what);
        ModelSpec s;
        for (int j = 0; j < 5; j++) s.add_column(1.0, 0.0, 1.0, 'B');
        for (int i = 0; i < 5; i++)
            s.rows.push_back({{i, (i + 1) % 5},
                              {i == 0 ? c.coef : -1.0, -1.0},
                              '<',
                              i == 0 || i == 2 ? c.rhs_other : -1.0});
        DetectSearch t(load(env, s));
        // The detection takes the relaxation values from the node's LP data, so a hand-made node
        // is given one value per column.
        HandNode node(t.search->header.env, t.search, 1.0, false);
        NodeLpData lp;
        std::vector<double> x(5, c.x);
        lp.x = x.data();
        node.record()->lp_data = &lp;
        ASSERT_EQ(t.detect(1, 0, node.get()), 0);
        // lp and x are declared after node and so are destroyed before it. Clearing the pointer
        // keeps the node from holding a dead address while it is torn down.
        node.record()->lp_data = nullptr;
        // The flag is kept on the search as well as on the record, so it can be checked when no
        // record was stored.
        EXPECT_EQ(t.search->symmetry.lower_bound_fixing, c.expected);
        if (t.record() != nullptr) {
            EXPECT_EQ(t.record()->lower_bound_fixing, c.expected);
        }
        // The cycle without changed data can be rotated, so all five binaries form one orbit and a
        // record must exist.
        if (c.expected == 1) {
            ASSERT_NE(t.record(), nullptr);
            EXPECT_EQ(t.record()->whole_set_symmetric, 2);
        }
    }
}

// A solve of the model with the given Symmetry and Threads; its ObjVal,
// and NodeCount, IterCount and Work for the determinism check.
struct SolveFigures {
    int status = 0;
    double obj = 0.0, bound = 0.0, nodes = 0.0, iters = 0.0, work = 0.0;
};

// Loads a fresh model for every call, so no solve starts from the results of another. The
// incumbent is checked before the model is freed.
SolveFigures solve(KSMenv *env, const ModelSpec &s, int symmetry, int threads) {
    KSMmodel *m = load(env, s);
    KSMenv *menv = KSMgetenv(m);
    EXPECT_EQ(KSMsetintparam(menv, "Symmetry", symmetry), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Threads", threads), 0);
    EXPECT_EQ(KSMoptimize(m), 0);
    SolveFigures f;
    EXPECT_EQ(KSMgetintattr(m, "Status", &f.status), 0);
    EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &f.obj), 0);
    EXPECT_EQ(KSMgetdblattr(m, "ObjBound", &f.bound), 0);
    EXPECT_EQ(KSMgetdblattr(m, "NodeCount", &f.nodes), 0);
    EXPECT_EQ(KSMgetdblattr(m, "IterCount", &f.iters), 0);
    EXPECT_EQ(KSMgetdblattr(m, "Work", &f.work), 0);
    expect_feasible_incumbent(m);
    KSMfreemodel(m);
    return f;
}

TEST_F(SymmetryDetection, SymmetricModelsKeepTheirOptimaUnderEverySymmetrySetting) {
    struct Case {
        const char *what;
        ModelSpec model;
        double optimum;
    };
    // Two items of size 4 fit into a bin of 10, so 6 items need 3 bins and 12 need 6. Sizes 3 to 7
    // sum to 25, more than two bins hold, and 3+7, 4+6, 5 fill three. The jobs sum to 34, so some
    // machine gets at least 12, which 9+3, 7+5, 8+2 attains.
    const std::vector<Case> cases{
        {"6 items of size 4 in bins of 10", bins(std::vector<double>(6, 4.0), 6, 10.0), 3.0},
        {"12 items of size 4 in bins of 10", bins(std::vector<double>(12, 4.0), 12, 10.0), 6.0},
        {"distinct items in 4 bins", bins({3, 4, 5, 6, 7}, 4, 10.0), 3.0},
        {"jobs on 3 machines", machines({2, 3, 5, 7, 8, 9}, 3), 12.0},
    };
    for (const Case &c : cases) {
        // The setting may change the path of the search but not the optimum, so each value must
        // reach the same result.
        for (const int symmetry : {-1, 0, 1, 2}) {
            SCOPED_TRACE(std::string(c.what) + ", Symmetry " + std::to_string(symmetry));
            const SolveFigures f = solve(env, c.model, symmetry, 1);
            EXPECT_EQ(f.status, KSM_OPTIMAL);
            // The tolerance grows with the optimum: 1.2e-5 for a makespan of 12.
            EXPECT_NEAR(f.obj, c.optimum, 1e-6 * std::max(1.0, std::fabs(c.optimum)));
            // The models are minimized, so the bound may not lie above the objective.
            EXPECT_LE(f.bound, f.obj + 1e-6);
        }
    }
}

TEST_F(SymmetryDetection, RepeatedSolvesOnEightThreadsAreAlike) {
    const ModelSpec model = bins(std::vector<double>(6, 4.0), 6, 10.0);
    // Two separate solves with the same settings. Node count, iterations and work must match
    // exactly, so the order in which threads finish must not influence the search.
    const SolveFigures a = solve(env, model, -1, 8), b = solve(env, model, -1, 8);
    EXPECT_EQ(a.obj, b.obj);
    EXPECT_EQ(a.nodes, b.nodes);
    EXPECT_EQ(a.iters, b.iters);
    EXPECT_EQ(a.work, b.work);
}

}  // namespace

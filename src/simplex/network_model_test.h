// Whether a model's data form a pure network that the network simplex
// accepts.
#pragma once

struct Model;

// The answers of network_model_test.
enum NetworkTestResult {
    NETWORK_TEST_ACCEPTED = 0,         // a network with zero lower bounds
    NETWORK_TEST_LOWER_BOUNDS = 1,     // a network, some lower bound not zero
    NETWORK_TEST_UNBALANCED = 2,       // the supplies do not sum to zero: infeasible
    NETWORK_TEST_NOT_EQUALITY = 3,     // a row is not an equality
    NETWORK_TEST_FREE_BELOW = 4,       // a lower bound is at or below -1e30
    NETWORK_TEST_NOT_TWO_ENTRIES = 5,  // a column does not have exactly two entries
    NETWORK_TEST_NOT_ARC = 6,          // a column's two entries are not +1 and -1
    NETWORK_TEST_NO_SUPPLY = 7,        // a network with no right-hand side above 1e-10
    NETWORK_TEST_SIZE = 8,             // no columns, or no rows
};

// Tests the model's own data (not an alternate form).  The tests run in
// the order of the results 8, 5, 3, 4, 6, 2; the supplies balance when
// their sum is within FeasibilityTol of zero.  A null model or model data
// gives NETWORK_TEST_SIZE.
int network_model_test(const Model *model);

// The names an LP file can hold.  The LP reader decides what it takes back
// as the same name at each place where the LP writer puts a name of the
// model (its tokenizer, its keyword table and the words its sections treat
// specially, lp_reader.cpp); the writer asks before it writes a name and
// writes the default name of the element otherwise.
#pragma once

// Where a name stands in the file.
enum {
    LP_NAME_VARIABLE = 0,   // a token of its own wherever a variable stands
    LP_NAME_LABEL = 1,      // the label "name:" before a constraint of any kind
    LP_NAME_OBJECTIVE = 2,  // the label before an objective's Priority= settings
    LP_NAME_SCENARIO = 3,   // the token after the keyword "Scenario"
};

// The variable that carries a single objective's constant ("Constant", and
// "Constant<k>" for objective k of several): fixed at 1 outside every row,
// the reader folds it into the objective constant.
constexpr const char *LP_CONSTANT_NAME = "Constant";

// 1 when the LP reader reads `name` (not null) at `place` back as the same
// name, else 0.
int lp_name_reads_back(const char *name, int place);

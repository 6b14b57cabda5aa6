"""Cells and summaries shared by the comparison tables of the bench scripts."""

import math


def geomean(values):
    """The geometric mean of the positive values; NaN when there is none."""
    values = [v for v in values if v > 0]
    if not values:
        return float("nan")
    return math.exp(sum(math.log(v) for v in values) / len(values))


def fmt_sizes(s):
    """The rows, columns and nonzeros cells of a size triple: "?" when it is
    unknown, "-" when presolve decided the model ("none"), and another
    marker string in all three cells."""
    if s is None:
        return ("?", "?", "?")
    if s == "none":
        return ("-", "-", "-")
    if isinstance(s, str):
        return (s, s, s)
    return tuple(str(v) for v in s)

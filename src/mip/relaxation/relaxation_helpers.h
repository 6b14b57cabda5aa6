// What the relaxation solve asks of the helper searches and background
// jobs that work beside the main search: whether a search belongs to a
// helper, whether a background job stopped a solve, and the hand-over of
// an optimal root relaxation to a job that improves candidates from it.
#pragma once

struct MipSearch;
struct MipNode;
struct NodeRelaxation;
struct WorkCounter;

// 1 when the search's model belongs to a helper search.
int relaxation_in_helper_search(const MipSearch *search);

// 1 when a background job of the search stopped the last solve.
int relaxation_stopped_by_background_job(const MipSearch *search);

// Hands the root relaxation of node to a background job that improves
// candidates from it.  0 or an error code.
int relaxation_helper_improve_candidate(MipSearch *search, MipNode *node,
                                        NodeRelaxation *relaxation, WorkCounter *work);

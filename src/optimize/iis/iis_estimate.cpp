// The size estimate of the IIS and the statistics of its tests.
#include "optimize/iis/iis_work.h"

void work_ring_init(WorkRing *ring, int32_t capacity) {
    *ring = WorkRing{};
    ring->capacity = capacity;
    ring->last = -1;
}

// Fuzz target of the MPS format reader.
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_read_model_bytes(data, size, ".mps");
    return 0;
}

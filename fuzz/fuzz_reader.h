// Shared body of the model-file fuzz targets: each input is written to a
// file with the target's extension and read back through KSMreadmodel on an
// environment that lives for the whole process.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads `size` bytes of `data` as a model file whose name ends in
// `extension` (".lp", ".opb").  Aborts the process when the harness itself
// cannot work (no temporary folder, no environment), so that such a failure
// is never mistaken for a clean run.
void fuzz_read_model_bytes(const uint8_t *data, size_t size, const char *extension);

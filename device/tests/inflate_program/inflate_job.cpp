// The decoder test program: decodes the job that the test put into RAM, with the
// burner's compiler flags, and leaves the result in the job.
#include <stdint.h>

#include "inflate.h"

struct InflateJob {
  uint32_t input;            // addresses in the module's RAM
  uint32_t input_length;
  uint32_t output;
  uint32_t output_capacity;
  uint32_t status;           // results
  uint32_t output_length;
  uint32_t input_used;
};

extern "C" {
InflateJob Job;
}

namespace {
raw_deflate::Workspace workspace;
}

extern "C" void RunInflateJob() {
  const raw_deflate::Result result =
      raw_deflate::Inflate(reinterpret_cast<const uint8_t*>(Job.input), Job.input_length,
                       reinterpret_cast<uint8_t*>(Job.output), Job.output_capacity, workspace);
  Job.status = static_cast<uint32_t>(result.status);
  Job.output_length = result.output_length;
  Job.input_used = result.input_used;
}

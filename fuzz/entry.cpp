// libFuzzer entry point; POSECAT_FUZZ_BODY names the target body to run.
#include POSECAT_FUZZ_HEADER

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  posecat_fuzz::POSECAT_FUZZ_BODY(std::span<const std::uint8_t>(data, size));
  return 0;
}

/*
 * Wraps parse_u32 twice, as an option check and as a reader for text which that check has
 * accepted.
 */
#include "cli/u32_option.hpp"

#include "base/text.hpp"

namespace xra {

CLI::Validator u32_validator(std::string name) {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        auto value = parse_u32(text);
        return value ? std::string() : value.error();
      },
      "", std::move(name));
}

std::uint32_t validated_u32(const std::string& text) {
  return *parse_u32(text); // checked while the arguments were parsed
}

} // namespace xra

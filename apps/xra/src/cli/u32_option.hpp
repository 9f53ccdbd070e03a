#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace xra {

// Accepts an option value that parse_u32 reads: decimal or 0x-hexadecimal,
// within 32 bits. Its message is parse_u32's.
CLI::Validator u32_validator(std::string name);

// The value of an option checked by u32_validator.
std::uint32_t validated_u32(const std::string& text);

} // namespace xra

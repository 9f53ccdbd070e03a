#pragma once

// The on-disk records of an XRA archive, each described once as its list of
// fields (name, offset, width). Decoding and encoding both walk these lists,
// so a field changes in one place. Used by the reader and the writer, and by
// the tests and fuzz targets through their own include path.

#include "field_cursor.hpp"
#include "quellmark_dat/archive.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <tuple>

namespace quellmark_dat::records {

// One field: where it sits in its record, how wide it is, which member holds it.
template <class Record, class T> struct Field {
  std::string_view name;
  std::size_t offset;
  std::size_t width;
  T Record::* member;
};

template <class Record, class T>
constexpr Field<Record, T> field(std::string_view name, std::size_t offset, std::size_t width,
                                 T Record::* member) {
  return {name, offset, width, member};
}

template <class Record> struct Layout;

template <> struct Layout<XraHeader> {
  static constexpr std::string_view name = "XraHeader";
  static constexpr std::size_t size = XraHeader::kSize;
  static constexpr auto fields = std::tuple{
      field("magic", 0, 4, &XraHeader::magic),
      field("version", 4, 4, &XraHeader::version),
      field("entry_count", 8, 4, &XraHeader::entry_count),
      field("index_offset", 12, 8, &XraHeader::index_offset),
      field("metadata_size", 20, 4, &XraHeader::metadata_size),
  };
};

template <> struct Layout<XraNamespaceIndexEntry> {
  static constexpr std::string_view name = "XraNamespaceIndexEntry";
  static constexpr std::size_t size = XraNamespaceIndexEntry::kSize;
  static constexpr auto fields = std::tuple{
      field("namespace", 0, 32, &XraNamespaceIndexEntry::namespace_),
      field("start_index", 32, 4, &XraNamespaceIndexEntry::start_index),
      field("entry_count", 36, 4, &XraNamespaceIndexEntry::entry_count),
  };
};

template <> struct Layout<XraEntry> {
  static constexpr std::string_view name = "XraEntry";
  static constexpr std::size_t size = XraEntry::kSize;
  static constexpr auto fields = std::tuple{
      field("namespace", 0, 32, &XraEntry::namespace_),
      field("file_id", 32, 4, &XraEntry::file_id),
      field("type_id", 36, 4, &XraEntry::type_id),
      field("offset", 40, 8, &XraEntry::offset),
      field("size", 48, 4, &XraEntry::size),
      field("comp_size", 52, 4, &XraEntry::comp_size),
      field("flags", 56, 1, &XraEntry::flags),
      field("storage_id", 57, 1, &XraEntry::storage_id),
      field("reserved", 58, 2, &XraEntry::reserved),
  };
};

// The fields are packed in order, each as wide as its member, and fill the
// record exactly: reading them in a row is reading them at their offsets.
template <class Record> consteval bool packed() {
  std::size_t next = 0;
  bool ok = true;
  std::apply(
      [&](const auto&... f) {
        ((ok =
              ok && f.offset == next &&
              f.width == sizeof(std::remove_cvref_t<decltype(std::declval<Record&>().*(f.member))>),
          next += f.width),
         ...);
      },
      Layout<Record>::fields);
  return ok && next == Layout<Record>::size;
}
static_assert(packed<XraHeader>());
static_assert(packed<XraNamespaceIndexEntry>());
static_assert(packed<XraEntry>());

// Decodes the fields in order; a missing field fails with
// "While parsing field '{name}' in {record}".
template <class Record>
std::expected<Record, BinReadError> decode(std::span<const std::uint8_t> bytes) {
  FieldCursor cursor(bytes);
  Record record{};
  std::apply(
      [&](const auto&... f) {
        (cursor.read(record.*(f.member), f.name, Layout<Record>::name), ...);
      },
      Layout<Record>::fields);
  if (auto done = cursor.finish(); !done) return std::unexpected(std::move(done.error()));
  return record;
}

// Decodes a record from exactly its size in bytes, where no field can be
// missing: the same values as decode(), without a failure path, for the
// loops over whole index blocks.
template <class Record>
Record decode_whole(std::span<const std::uint8_t, Layout<Record>::size> bytes) noexcept {
  Record record{};
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              auto& value = record.*(f.member);
              using Value = std::remove_cvref_t<decltype(value)>;
              if constexpr (std::is_integral_v<Value>) {
                Value v = 0;
                for (std::size_t i = 0; i < f.width; ++i) {
                  v = static_cast<Value>(
                      v | static_cast<Value>(static_cast<Value>(bytes[f.offset + i]) << (8 * i)));
                }
                value = v;
              } else {
                for (std::size_t i = 0; i < f.width; ++i)
                  value[i] = bytes[f.offset + i];
              }
            }(),
            ...);
      },
      Layout<Record>::fields);
  return record;
}

// Writes every field little-endian at its offset.
template <class Record>
void encode(const Record& record, std::span<std::uint8_t, Layout<Record>::size> out) noexcept {
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& value = record.*(f.member);
              if constexpr (std::is_integral_v<std::remove_cvref_t<decltype(value)>>) {
                for (std::size_t i = 0; i < f.width; ++i) {
                  out[f.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
                }
              } else {
                for (std::size_t i = 0; i < f.width; ++i)
                  out[f.offset + i] = value[i];
              }
            }(),
            ...);
      },
      Layout<Record>::fields);
}

template <class Record>
std::array<std::uint8_t, Layout<Record>::size> encode(const Record& record) {
  std::array<std::uint8_t, Layout<Record>::size> out{};
  encode(record, std::span<std::uint8_t, Layout<Record>::size>(out));
  return out;
}

// The namespace metadata block: a uint32 record count, then that many
// XraNamespaceIndexEntry records.
namespace namespace_block {
inline constexpr std::size_t kCountSize = 4;

// Block length for `count` records; 64-bit, so no count wraps it.
constexpr std::uint64_t size_for(std::uint64_t count) noexcept {
  return kCountSize + count * XraNamespaceIndexEntry::kSize;
}

// Offset of record `k` within the block.
constexpr std::uint64_t record_at(std::uint64_t k) noexcept {
  return size_for(k);
}

inline void encode_count(std::uint32_t count, std::span<std::uint8_t, kCountSize> out) noexcept {
  for (std::size_t i = 0; i < kCountSize; ++i)
    out[i] = static_cast<std::uint8_t>(count >> (8 * i));
}
} // namespace namespace_block

// Byte offset of index record `position`, counted from the index start.
constexpr std::uint64_t index_record_at(std::uint64_t position) noexcept {
  return position * XraEntry::kSize;
}

} // namespace quellmark_dat::records

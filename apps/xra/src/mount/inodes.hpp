#pragma once

#include <cstdint>
#include <optional>

namespace xra::mount {

// Inode numbers are computed, never stored: the kind in the top two bits,
// then a directory's place in the tree and a file id, or a copy's place
// among all index records of the stack. So they stay the same for the whole
// mount and cost no table of keys.
enum class NodeKind : std::uint8_t {
  Directory = 0, // a namespace directory or one of its parents; the root is 1
  Key = 1,       // the file a key is served as
  Copies = 2,    // ID.copies beside it
  Copy = 3,      // one archive's copy of a key
};

struct Node {
  NodeKind kind = NodeKind::Directory;
  std::uint32_t directory = 0; // Directory, Key and Copies
  std::uint32_t file_id = 0;   // Key and Copies
  std::uint64_t record = 0;    // Copy: the record's number across the stack
};

inline constexpr std::uint64_t kKindShift = 62;
// Directories of a tree: the file inodes keep 30 bits for them.
inline constexpr std::uint64_t kMaxDirectories = std::uint64_t{1} << 30;
// Index records of a stack, numbered archive after archive.
inline constexpr std::uint64_t kMaxRecords = std::uint64_t{1} << kKindShift;

inline std::uint64_t inode_of(const Node& node) noexcept {
  const auto kind = static_cast<std::uint64_t>(node.kind) << kKindShift;
  switch (node.kind) {
  case NodeKind::Directory:
    return std::uint64_t{node.directory} + 1;
  case NodeKind::Key:
  case NodeKind::Copies:
    return kind | (std::uint64_t{node.directory} << 32) | node.file_id;
  case NodeKind::Copy:
    return kind | node.record;
  }
  return 0;
}

// The node of an inode number this mount gave out; nothing for 0.
inline std::optional<Node> node_of(std::uint64_t inode) noexcept {
  if (inode == 0) return std::nullopt;
  Node node;
  node.kind = static_cast<NodeKind>(inode >> kKindShift);
  const std::uint64_t rest = inode & (kMaxRecords - 1);
  switch (node.kind) {
  case NodeKind::Directory:
    if (rest - 1 >= kMaxDirectories) return std::nullopt;
    node.directory = static_cast<std::uint32_t>(rest - 1);
    break;
  case NodeKind::Key:
  case NodeKind::Copies:
    node.directory = static_cast<std::uint32_t>(rest >> 32);
    node.file_id = static_cast<std::uint32_t>(rest);
    break;
  case NodeKind::Copy:
    node.record = rest;
    break;
  }
  return node;
}

} // namespace xra::mount

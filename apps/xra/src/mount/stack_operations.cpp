/*
 * Answers the kernel's FUSE requests for a read-only tree of namespace directories, key files and
 * ID.copies directories. An inode number encodes what it names, so resolve() turns it back into a
 * node and looks that up in the StackTree at each request, with no inode table kept here. Open
 * files and directories do have state: it is owned by handle tables from open to release and
 * reached through the address in fi->fh. Requests may run on several threads, so the tables and
 * the listing state are used under locks.
 */
#include "mount/stack_operations.hpp"

#include "archive/extract_names.hpp"
#include "mount/fuse_api.hpp"
#include "mount/inodes.hpp"
#include "mount/key_listing.hpp"
#include "mount/open_entry.hpp"

#include "tool_common/entry_text.hpp"
#include "tool_common/run.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <variant>

namespace xra::mount {

using quellmark_content::Error;
using quellmark_dat::XraEntry;

namespace {

// Nothing changes under a mount, so the kernel may keep what it was told.
constexpr double kForever = 86400.0;
// Readdir offsets of keys start here, clear of those of subdirectories.
constexpr std::uint64_t kKeyOffsets = std::uint64_t{1} << 40;

// Follows a key's ten-character file name: 0x0000002A.copies is the directory of the copies of key
// 0x0000002A.
const char* const kCopiesSuffix = ".copies";

// The field has a fixed size and may be filled without a closing NUL, hence strnlen. The view
// points into `entry`, which must outlive it.
std::string_view label_of(const XraEntry& entry) {
  const auto* bytes = reinterpret_cast<const char*>(entry.namespace_.data());
  return std::string_view(bytes, strnlen(bytes, entry.namespace_.size()));
}

// The session must have been created with a MountedStack pointer as its user data; the cast cannot
// check that.
MountedStack& stack_of(fuse_req_t req) {
  return *static_cast<MountedStack*>(fuse_req_userdata(req));
}

// Every failure the reader sees as EIO leaves its cause on standard error.
void log_failure(const Error& error) {
  std::string line = "xra mount: " + error.message();
  for (const auto& cause : error.causes())
    line += ": " + cause;
  tool_common::write_stderr_line(line);
}

// Takes exactly the form 0x plus eight upper-case hex digits, so an id has one spelling and one
// name in the tree. 0x0000002a is not a key's name.
std::optional<std::uint32_t> parse_file_name(std::string_view name) {
  if (name.size() != 10 || !name.starts_with("0x")) return std::nullopt;
  std::uint32_t id = 0;
  for (char c : name.substr(2)) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Eight digits of four bits fill the 32 bits exactly, so nothing is shifted out. For
    // 0x0000002A the last two steps give 2, then 2 * 16 + 10 = 42.
    id = (id << 4) | static_cast<std::uint32_t>(digit);
  }
  return id;
}

// Splits nanoseconds into whole seconds and the rest: 1500000000 becomes 1 s and 500000000 ns.
timespec time_of(std::int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  return t;
}

// A directory has no time of its own in the archives, so it shows the tree's newest one.
struct stat directory_attributes(const MountedStack& stack, std::uint64_t inode) {
  struct stat st{};
  st.st_ino = inode;
  st.st_mode = S_IFDIR | 0555;
  // 1: the count of subdirectories is not known, so no walker may take
  // a directory for a leaf.
  st.st_nlink = 1;
  st.st_uid = stack.uid;
  st.st_gid = stack.gid;
  st.st_blksize = 4096;
  st.st_mtim = st.st_ctim = st.st_atim = time_of(stack.tree.newest_ns());
  return st;
}

// Reads just the source and the entry of `copy`, not its position; readdir_keys relies on that.
// The size is that of the decompressed contents, the same figure OpenEntry::read clamps to.
struct stat file_attributes(const MountedStack& stack, std::uint64_t inode, const KeyCopy& copy) {
  struct stat st{};
  st.st_ino = inode;
  st.st_mode = S_IFREG | 0444;
  st.st_nlink = 1;
  st.st_uid = stack.uid;
  st.st_gid = stack.gid;
  st.st_size = static_cast<off_t>(OpenEntry::contents_size(copy.entry));
  st.st_blksize = static_cast<blksize_t>(kStreamPiece);
  // st_blocks counts units of 512 bytes whatever st_blksize says, rounded up: 513 bytes take 2.
  st.st_blocks = static_cast<blkcnt_t>((st.st_size + 511) / 512);
  st.st_mtim = st.st_ctim = st.st_atim = time_of(stack.tree.modified_ns(copy.source));
  return st;
}

// st_ino must already hold the node's inode number, since it becomes the number the kernel sends
// back in later requests.
fuse_entry_param entry_of(const struct stat& st) {
  fuse_entry_param e{};
  e.ino = st.st_ino;
  e.attr = st;
  e.attr_timeout = kForever;
  e.entry_timeout = kForever;
  return e;
}

// What an inode names, resolved: a directory, or a key's copies and which
// of them the inode is.
struct Resolved {
  Node node;
  std::optional<KeyCopies> copies; // Key, Copies and a Copy's key when known
  std::optional<KeyCopy> copy;     // Key (the served copy) and Copy
};

// The node of `inode`, or the errno for the reader.
std::expected<Resolved, int> resolve(const MountedStack& stack, std::uint64_t inode) {
  const auto node = node_of(inode);
  if (!node) return std::unexpected(ENOENT);
  const StackTree& tree = stack.tree;
  Resolved resolved{*node, std::nullopt, std::nullopt};
  switch (node->kind) {
  case NodeKind::Directory:
    // The number comes from the request, so it is checked against the tree before it is used as an
    // index.
    if (node->directory >= tree.directory_count()) return std::unexpected(ENOENT);
    return resolved;
  case NodeKind::Key:
  case NodeKind::Copies: {
    // Keys exist only under a directory with a label. The range test stands first because
    // tree.directory() is called with the same index.
    if (node->directory >= tree.directory_count() ||
        tree.directory(node->directory).label == nullptr) {
      return std::unexpected(ENOENT);
    }
    // Two layers of result: the outer one is a failure to read the index, logged and shown as EIO;
    // an empty inner one means the key does not exist.
    auto copies = tree.key(node->directory, node->file_id);
    if (!copies) {
      log_failure(copies.error());
      return std::unexpected(EIO);
    }
    if (!*copies) return std::unexpected(ENOENT);
    resolved.copies = std::move(*copies);
    // Set for a Copies node too, although that is a directory. Callers that want a file must
    // therefore look at the kind as well as at `copy`.
    resolved.copy = resolved.copies->served_copy();
    return resolved;
  }
  case NodeKind::Copy: {
    auto record = tree.record(node->record);
    if (!record) {
      log_failure(record.error());
      return std::unexpected(EIO);
    }
    if (!*record) return std::unexpected(ENOENT);
    // `copies` stays empty on this path: the record alone identifies the copy, and its key is not
    // looked up. Code handling a Copy must not dereference it.
    resolved.copy = **record;
    return resolved;
  }
  }
  return std::unexpected(ENOENT);
}

// The dereference at the end relies on resolve() having set `copy` for Key and Copy nodes.
struct stat attributes_of(const MountedStack& stack, std::uint64_t inode,
                          const Resolved& resolved) {
  switch (resolved.node.kind) {
  case NodeKind::Directory:
  case NodeKind::Copies:
    return directory_attributes(stack, inode);
  case NodeKind::Key:
  case NodeKind::Copy:
    break;
  }
  return file_attributes(stack, inode, *resolved.copy);
}

void reply_attributes(fuse_req_t req, std::uint64_t inode, bool as_entry) {
  const MountedStack& stack = stack_of(req);
  auto resolved = resolve(stack, inode);
  if (!resolved) {
    fuse_reply_err(req, resolved.error());
    return;
  }
  const struct stat st = attributes_of(stack, inode, *resolved);
  if (as_entry) {
    const fuse_entry_param e = entry_of(st);
    fuse_reply_entry(req, &e);
  } else {
    fuse_reply_attr(req, &st, kForever);
  }
}

// A name that is not there; the kernel keeps the answer too.
void reply_absent(fuse_req_t req) {
  // An entry with inode 0 is FUSE's negative answer and can carry a timeout. A plain ENOENT would
  // not be remembered, and the same missing name would be asked for again.
  fuse_entry_param e{};
  e.entry_timeout = kForever;
  fuse_reply_entry(req, &e);
}

// Finds a name by the kind of its parent: under a directory it may be a key's file, its copies
// directory or a subdirectory; under ID.copies it names a source. The key's inode is computed from
// the name and then resolved, so a lookup and a later getattr go through the same checks.
void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name_text) {
  const MountedStack& stack = stack_of(req);
  const StackTree& tree = stack.tree;
  const std::string_view name(name_text);
  const auto node = node_of(parent);
  if (!node) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  if (node->kind == NodeKind::Directory && node->directory < tree.directory_count()) {
    const TreeDirectory& directory = tree.directory(node->directory);
    if (directory.label != nullptr) {
      // The length test comes first because substr(10) throws on a shorter name. It also keeps a
      // bare ten-character name out of this case.
      const bool copies = name.size() > 10 && name.substr(10) == kCopiesSuffix;
      // Under a label, a name of this form is settled as a key and returns below, without trying
      // the subdirectories. Other names fall through to tree.child().
      if (auto id = parse_file_name(copies ? name.substr(0, 10) : name)) {
        const Node key{copies ? NodeKind::Copies : NodeKind::Key, node->directory, *id, 0};
        auto resolved = resolve(stack, inode_of(key));
        // Absence is cached as a negative entry, while EIO goes back as an error, so a failed
        // index read is not remembered as a missing file.
        if (!resolved && resolved.error() == ENOENT) {
          reply_absent(req);
        } else if (!resolved) {
          fuse_reply_err(req, resolved.error());
        } else {
          const fuse_entry_param e = entry_of(attributes_of(stack, inode_of(key), *resolved));
          fuse_reply_entry(req, &e);
        }
        return;
      }
    }
    if (auto child = tree.child(node->directory, name)) {
      const fuse_entry_param e =
          entry_of(directory_attributes(stack, inode_of({NodeKind::Directory, *child, 0, 0})));
      fuse_reply_entry(req, &e);
    } else {
      reply_absent(req);
    }
    return;
  }
  if (node->kind == NodeKind::Copies) {
    auto resolved = resolve(stack, parent);
    if (!resolved) {
      fuse_reply_err(req, resolved.error());
      return;
    }
    // An unknown name gives no source, so the loop matches nothing and the name is reported
    // absent.
    const auto source = tree.source_of_copy(name);
    for (const KeyCopy& copy : resolved->copies->copies) {
      if (source && copy.source == *source) {
        // A copy's inode carries its record number instead of directory and id, which is what
        // resolve() needs to find it again without the key.
        const std::uint64_t inode =
            inode_of({NodeKind::Copy, 0, 0, tree.record_number(copy.source, copy.position)});
        const fuse_entry_param e = entry_of(file_attributes(stack, inode, copy));
        fuse_reply_entry(req, &e);
        return;
      }
    }
    reply_absent(req);
    return;
  }
  // Reached for files, which have no names below them, and for a directory number outside the
  // tree.
  fuse_reply_err(req, ENOTDIR);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  reply_attributes(req, ino, false);
}

// The handles the kernel holds. Those still open when the mount ends (it is
// never told to release them) go with the process.
template <typename T> class OpenHandles {
public:
  // The handle's number for fuse_file_info::fh.
  std::uint64_t keep(std::unique_ptr<T> handle) {
    // The handle's own address serves as its number. Requests cast fh straight back to a pointer
    // without taking this lock; the table exists to own the object until drop().
    const auto fh = reinterpret_cast<std::uint64_t>(handle.get());
    const std::scoped_lock lock(mutex_);
    handles_.emplace(fh, std::move(handle));
    return fh;
  }
  void drop(std::uint64_t fh) {
    // Declared before the lock, so it is destroyed after the lock is released: tearing down a
    // handle, with its stream and buffers, does not hold up other opens and releases.
    std::unique_ptr<T> handle;
    const std::scoped_lock lock(mutex_);
    if (auto found = handles_.find(fh); found != handles_.end()) {
      handle = std::move(found->second);
      handles_.erase(found);
    }
  }

private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::unique_ptr<T>> handles_;
};

OpenHandles<OpenEntry>& open_entries() {
  // Allocated and not deleted, so no static destructor takes the table away at exit while a loop
  // thread might still use it.
  static auto* handles = new OpenHandles<OpenEntry>;
  return *handles;
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) {
    fuse_reply_err(req, EROFS);
    return;
  }
  const MountedStack& stack = stack_of(req);
  auto resolved = resolve(stack, ino);
  if (!resolved) {
    fuse_reply_err(req, resolved.error());
    return;
  }
  // A Copies node also carries the served copy, so testing `copy` alone would open that directory
  // as if it were the file.
  if (!resolved->copy || resolved->node.kind == NodeKind::Copies) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  const KeyCopy& copy = *resolved->copy;
  // The entry's offset and size were taken from the archive as it was at mount time, so a later
  // write could leave them pointing at other bytes.
  if (stack.tree.written_since_mounted(copy.source)) {
    log_failure(
        Error(fmt::format("cannot read {}: XRA archive {} was written to after it was "
                          "mounted",
                          quellmark_dat::key_text({label_of(copy.entry), copy.entry.file_id}),
                          stack.tree.sources()[copy.source].shown)));
    fuse_reply_err(req, EIO);
    return;
  }
  // The handle shares ownership of the reader and has its own stream, so two opens of one file do
  // not disturb each other's position.
  fi->fh = open_entries().keep(
      std::make_unique<OpenEntry>(stack.tree.sources()[copy.source].reader, copy.entry));
  // The contents never change while mounted: pages read once stay valid.
  fi->keep_cache = 1;
  // When the reply fails, the kernel has no handle and will send no release, so it is dropped
  // here. op_opendir does the same.
  if (fuse_reply_open(req, fi) != 0) open_entries().drop(fi->fh);
}

void op_read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, fuse_file_info* fi) {
  auto* open = reinterpret_cast<OpenEntry*>(fi->fh);
  // Keeps its capacity from one request to the next, so a thread stops allocating once it has
  // served its largest read. `bytes` points into it and must be sent before this thread reads
  // again.
  thread_local std::vector<std::uint8_t> buffer;
  auto bytes = open->read(static_cast<std::uint64_t>(off), size, buffer);
  if (!bytes) {
    const MountedStack& stack = stack_of(req);
    // The key and archive are worked out only after a failure. If resolving fails as well, the
    // message still has the inode number.
    std::string what = fmt::format("inode {}", ino);
    if (auto resolved = resolve(stack, ino); resolved && resolved->copy) {
      const KeyCopy& copy = *resolved->copy;
      what = fmt::format("{} from XRA archive {}",
                         quellmark_dat::key_text({label_of(copy.entry), copy.entry.file_id}),
                         stack.tree.sources()[copy.source].shown);
    }
    log_failure(Error::from_dat(bytes.error()).context(fmt::format("failed to read {}", what)));
    fuse_reply_err(req, EIO);
    return;
  }
  // A read at or past the end arrives here as an empty span, and the empty reply tells the kernel
  // it is the end of the file.
  fuse_reply_buf(req, reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Another thread of the loop may take the next request: the buffer is
  // only this thread's.
}

void op_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  open_entries().drop(fi->fh);
  fuse_reply_err(req, 0);
}

// An open directory: where its listing stands between calls.
struct OpenDirectory {
  std::mutex mutex;
  std::optional<KeyListing> keys;   // a namespace directory's
  std::optional<ListedKey> pending; // taken from the listing, not yet listed
  std::uint64_t next_offset = 0;    // the offset the listing stands at
  std::optional<KeyCopies> copies;  // an ID.copies directory's
};

OpenHandles<OpenDirectory>& open_directories() {
  static auto* handles = new OpenHandles<OpenDirectory>;
  return *handles;
}

// Keeps a handle whose listing has not begun: a namespace's keys are first read by readdir_keys,
// while the copies of a key, already resolved here, are stored for fill_directory.
void op_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const MountedStack& stack = stack_of(req);
  auto resolved = resolve(stack, ino);
  if (!resolved) {
    fuse_reply_err(req, resolved.error());
    return;
  }
  if (resolved->node.kind == NodeKind::Key || resolved->node.kind == NodeKind::Copy) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  auto open = std::make_unique<OpenDirectory>();
  if (resolved->node.kind == NodeKind::Copies) open->copies = std::move(resolved->copies);
  fi->fh = open_directories().keep(std::move(open));
  fi->keep_cache = 1;
  // Lets the kernel answer later listings from its own cache; keep_cache stops the next open from
  // throwing that cache away.
  fi->cache_readdir = 1;
  if (fuse_reply_open(req, fi) != 0) open_directories().drop(fi->fh);
}

void op_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  open_directories().drop(fi->fh);
  fuse_reply_err(req, 0);
}

// Fills one readdir reply, entry by entry, until it is full.
class DirectoryReply {
public:
  DirectoryReply(fuse_req_t req, std::size_t size, bool plus)
      : req_(req), buffer_(size), plus_(plus) {}

  // Adds an entry; false when it no longer fits.
  bool add(const std::string& name, const struct stat& st, std::uint64_t next_offset,
           bool counted) {
    const std::size_t left = buffer_.size() - used_;
    std::size_t needed = 0;
    if (plus_) {
      // With readdirplus, an entry with a non-zero inode counts as a lookup by the kernel, so it
      // must carry the full attributes and timeouts.
      fuse_entry_param e = entry_of(st);
      // "." and ".." are not looked up.
      if (!counted) e.ino = 0;
      needed = fuse_add_direntry_plus(req_, buffer_.data() + used_, left, name.c_str(), &e,
                                      static_cast<off_t>(next_offset));
    } else {
      needed = fuse_add_direntry(req_, buffer_.data() + used_, left, name.c_str(), &st,
                                 static_cast<off_t>(next_offset));
    }
    // The library returns the space an entry needs even if it did not fit, and then writes
    // nothing. used_ stays as it was, and the entries before it can still be sent.
    if (needed > left) return false;
    used_ += needed;
    return true;
  }
  void send() { fuse_reply_buf(req_, buffer_.data(), used_); }

private:
  fuse_req_t req_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool plus_;
};

// Adds the keys from `offset` on; 0, or the errno for the reader.
int readdir_keys(const MountedStack& stack, std::uint32_t directory, OpenDirectory& open,
                 std::uint64_t offset, DirectoryReply& reply) {
  const StackTree& tree = stack.tree;
  // A call that continues at the offset where the listing stands reuses it along with the pending
  // key. A first call, or one at another offset, has to start the listing anew.
  if (!open.keys || open.next_offset != offset) {
    // Started, or moved: resume at the key whose file or copies come next.
    std::uint64_t from = 0;
    if (offset > kKeyOffsets) {
      const std::uint64_t at = offset - kKeyOffsets; // 2 id + 1 after a file, + 2 after its copies
      // Turns the offset back into an id. For id 5, `at` is 11 after its file, giving 10 / 2 = 5,
      // so its copies can follow; it is 12 after its copies, giving 11 / 2 + 1 = 6. After the
      // highest id the result is 2^32, which is why `from` has 64 bits.
      from = (at - 1) / 2 + (at % 2 == 0 ? 1 : 0);
    }
    open.keys.emplace(tree, directory);
    open.pending.reset();
    open.next_offset = offset;
    if (auto started = open.keys->start(from); !started) {
      log_failure(std::move(started.error())
                      .context(fmt::format("failed to list namespace {}",
                                           tree.directory(directory).label->as_str())));
      // Without a listing, the next call starts a new one instead of continuing one that failed.
      open.keys.reset();
      return EIO;
    }
  }
  while (true) {
    if (!open.pending) {
      auto next = open.keys->next();
      if (!next) {
        log_failure(std::move(next.error())
                        .context(fmt::format("failed to list namespace {}",
                                             tree.directory(directory).label->as_str())));
        open.keys.reset();
        return EIO;
      }
      if (!*next) break;
      // Held in the handle because the listing moves only forward: a key whose entry does not fit
      // is taken up from here by the next call.
      open.pending = **next;
    }
    const ListedKey& key = *open.pending;
    const std::uint64_t base = kKeyOffsets + 2 * std::uint64_t{key.file_id};
    // False when resuming just after this key's file, in which case only its copies directory is
    // still to be considered.
    if (open.next_offset < base + 1) {
      const std::uint64_t inode = inode_of({NodeKind::Key, directory, key.file_id, 0});
      if (!reply.add(entry_file_name(key.file_id),
                     file_attributes(stack, inode, {key.source, 0, key.entry}), base + 1, true)) {
        break;
      }
      // Moved on as soon as the file is in the reply. If the copies directory then does not fit,
      // the next call does not list the file twice.
      open.next_offset = base + 1;
    }
    // The copies directory is listed only for a key with shadowed copies; op_lookup still finds it
    // by name for a key without them.
    if (key.shadows) {
      const std::uint64_t inode = inode_of({NodeKind::Copies, directory, key.file_id, 0});
      if (!reply.add(entry_file_name(key.file_id) + kCopiesSuffix,
                     directory_attributes(stack, inode), base + 2, true)) {
        break;
      }
    }
    open.next_offset = base + 2;
    open.pending.reset();
  }
  return 0;
}

// Fills `reply` from `offset` on; 0, or the errno for the reader.
int fill_directory(const MountedStack& stack, fuse_ino_t ino, OpenDirectory& open,
                   std::uint64_t offset, DirectoryReply& reply) {
  const StackTree& tree = stack.tree;
  const auto node = node_of(ino);
  // ".", "..", then the subdirectories or copies, each at its position.
  std::uint64_t position = 0;
  bool full = false;
  // Counts an entry even when it is skipped, so a position means the same in each call. "." is 1,
  // ".." is 2 and the first child 3; a call with offset 2 therefore begins at that child. Once one
  // entry does not fit, later ones are refused too, or a shorter name could slip in ahead of it.
  const auto add_fixed = [&](const std::string& name, const struct stat& st, bool counted) {
    ++position;
    if (full || position <= offset) return;
    full = !reply.add(name, st, position, counted);
  };
  const auto directory_inode = [](std::uint32_t index) {
    return inode_of({NodeKind::Directory, index, 0, 0});
  };
  // `node` is used unchecked because op_opendir resolved this inode before the handle was given
  // out.
  if (node->kind == NodeKind::Directory) {
    const TreeDirectory& directory = tree.directory(node->directory);
    add_fixed(".", directory_attributes(stack, ino), false);
    add_fixed("..", directory_attributes(stack, directory_inode(directory.parent)), false);
    for (const auto& [name, index] : directory.children) {
      if (full) break;
      add_fixed(name, directory_attributes(stack, directory_inode(index)), true);
    }
    if (full || directory.label == nullptr) return 0;
    // With three subdirectories `position` is 5 here, so a call that begins among the fixed
    // entries starts the keys at 5, below kKeyOffsets, which means from the first id. An offset
    // inside the keys is larger and passes unchanged.
    return readdir_keys(stack, node->directory, open, std::max(offset, position), reply);
  }
  // ID.copies
  add_fixed(".", directory_attributes(stack, ino), false);
  add_fixed("..", directory_attributes(stack, directory_inode(node->directory)), false);
  // Lists the copies resolved at opendir, so positions do not shift between calls on one handle.
  for (const KeyCopy& copy : open.copies->copies) {
    if (full) break;
    const std::uint64_t inode =
        inode_of({NodeKind::Copy, 0, 0, tree.record_number(copy.source, copy.position)});
    add_fixed(tree.copy_name(copy.source), file_attributes(stack, inode, copy), true);
  }
  return 0;
}

// The lock covers the whole fill, since calls on one handle share the listing, the pending key and
// the offset. On an error, the entries gathered in this call are discarded and the errno is sent
// alone.
void op_readdir_any(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, fuse_file_info* fi,
                    bool plus) {
  auto& open = *reinterpret_cast<OpenDirectory*>(fi->fh);
  DirectoryReply reply(req, size, plus);
  int error = 0;
  {
    const std::lock_guard lock(open.mutex);
    error = fill_directory(stack_of(req), ino, open, static_cast<std::uint64_t>(off), reply);
  }
  // Once answered, the directory may be released at once: the reply comes
  // after the last use of `open`.
  if (error != 0) {
    fuse_reply_err(req, error);
  } else {
    reply.send();
  }
}

void op_readdir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, fuse_file_info* fi) {
  op_readdir_any(req, ino, size, off, fi, false);
}

// Sends attributes along with the names, which spares the kernel a separate lookup for the files
// listed.
void op_readdirplus(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off,
                    fuse_file_info* fi) {
  op_readdir_any(req, ino, size, off, fi, true);
}

// The extended attributes of a file, in listing order.
std::vector<std::pair<std::string_view, std::string>>
file_attributes_extended(const MountedStack& stack, const Resolved& resolved) {
  // Callers must pass a Key or Copy node; `copy` is not set for a directory.
  const KeyCopy& copy = *resolved.copy;
  const XraEntry& e = copy.entry;
  std::vector<std::pair<std::string_view, std::string>> list;
  list.emplace_back("user.xra.archive", stack.tree.sources()[copy.source].native);
  // A key's file tells why its copy serves; a shadowed copy serves nothing.
  std::optional<quellmark_dat::ServingReason> reason;
  if (resolved.node.kind == NodeKind::Key) {
    reason = resolved.copies->reason;
  } else if (auto directory = stack.tree.directory_of(label_of(e))) {
    // A Copy was resolved without its key, so the key is looked up now, and the reason is given
    // only if the served copy comes from the same source. A failure here just leaves the reason
    // out; the other attributes are still returned.
    if (auto copies = stack.tree.key(*directory, e.file_id);
        copies && *copies && (*copies)->served_copy().source == copy.source) {
      reason = (*copies)->reason;
    }
  }
  if (reason) list.emplace_back("user.xra.reason", std::string(quellmark_dat::describe(*reason)));
  list.emplace_back("user.xra.flags", tool_common::flag_names(e.flags));
  list.emplace_back("user.xra.type_id", std::to_string(e.type_id));
  list.emplace_back("user.xra.stored_size", std::to_string(e.comp_size));
  return list;
}

// The size protocol of extended attributes: 0 asks for the length, and a buffer that is too small
// gets ERANGE. For a value of 7 bytes, size 0 is answered with 7, size 4 with ERANGE and size 7
// with the bytes.
void reply_sized(fuse_req_t req, const std::string& bytes, std::size_t size) {
  if (size == 0) {
    fuse_reply_xattr(req, bytes.size());
  } else if (size < bytes.size()) {
    fuse_reply_err(req, ERANGE);
  } else {
    fuse_reply_buf(req, bytes.data(), bytes.size());
  }
}

// Builds the same list as op_listxattr, so a name that is listed can also be read. Directories
// have no attributes here and give ENODATA.
void op_getxattr(fuse_req_t req, fuse_ino_t ino, const char* name, std::size_t size) {
  const MountedStack& stack = stack_of(req);
  auto resolved = resolve(stack, ino);
  if (!resolved) {
    fuse_reply_err(req, resolved.error());
    return;
  }
  if (resolved->node.kind == NodeKind::Key || resolved->node.kind == NodeKind::Copy) {
    for (const auto& [key, value] : file_attributes_extended(stack, *resolved)) {
      if (key == name) {
        reply_sized(req, value, size);
        return;
      }
    }
  }
  fuse_reply_err(req, ENODATA);
}

void op_listxattr(fuse_req_t req, fuse_ino_t ino, std::size_t size) {
  const MountedStack& stack = stack_of(req);
  auto resolved = resolve(stack, ino);
  if (!resolved) {
    fuse_reply_err(req, resolved.error());
    return;
  }
  std::string names;
  if (resolved->node.kind == NodeKind::Key || resolved->node.kind == NodeKind::Copy) {
    for (const auto& [key, value] : file_attributes_extended(stack, *resolved)) {
      // Names are returned end to end, each closed by a NUL, and that byte counts towards the
      // size. For a directory the list is empty, which is a valid answer and not an error.
      names += key;
      names += '\0';
    }
  }
  reply_sized(req, names, size);
}

// Block and file counts stay 0, so no free space is reported; the flag marks the file system
// read-only.
void op_statfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs st{};
  st.f_bsize = 4096;
  st.f_frsize = 4096;
  st.f_namemax = 255;
  st.f_flag = ST_RDONLY;
  fuse_reply_statfs(req, &st);
}

void op_init(void*, fuse_conn_info* conn) {
  // One read at a time per open file, in order: the stream of a
  // compressed entry then never sees the kernel's read-ahead overtake a
  // read still waiting.
  conn->want &= ~static_cast<unsigned>(FUSE_CAP_ASYNC_READ);
}

// Writes of any kind.
void refuse(fuse_req_t req) {
  fuse_reply_err(req, EROFS);
}

} // namespace

// The table is built once, on the first call, and lives as long as the process, so the reference
// may be kept by the session. Its handlers expect the session's user data to be a MountedStack.
const fuse_lowlevel_ops& stack_operations() {
  static const fuse_lowlevel_ops ops = [] {
    fuse_lowlevel_ops o{};
    o.init = op_init;
    o.lookup = op_lookup;
    o.getattr = op_getattr;
    o.open = op_open;
    o.read = op_read;
    o.release = op_release;
    o.opendir = op_opendir;
    o.readdir = op_readdir;
    o.readdirplus = op_readdirplus;
    o.releasedir = op_releasedir;
    o.getxattr = op_getxattr;
    o.listxattr = op_listxattr;
    o.statfs = op_statfs;
    // Operations that would change the tree get a handler of their own because the library answers
    // a missing one with ENOSYS, while EROFS tells programs that the file system is read-only. The
    // lambdas capture nothing, so they convert to the plain function pointers the table holds.
    o.setattr = [](fuse_req_t req, fuse_ino_t, struct stat*, int, fuse_file_info*) { refuse(req); };
    o.mknod = [](fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { refuse(req); };
    o.mkdir = [](fuse_req_t req, fuse_ino_t, const char*, mode_t) { refuse(req); };
    o.unlink = [](fuse_req_t req, fuse_ino_t, const char*) { refuse(req); };
    o.rmdir = [](fuse_req_t req, fuse_ino_t, const char*) { refuse(req); };
    o.symlink = [](fuse_req_t req, const char*, fuse_ino_t, const char*) { refuse(req); };
    o.rename = [](fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned int) {
      refuse(req);
    };
    o.link = [](fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { refuse(req); };
    o.write = [](fuse_req_t req, fuse_ino_t, const char*, std::size_t, off_t, fuse_file_info*) {
      refuse(req);
    };
    o.create = [](fuse_req_t req, fuse_ino_t, const char*, mode_t, fuse_file_info*) {
      refuse(req);
    };
    o.setxattr = [](fuse_req_t req, fuse_ino_t, const char*, const char*, std::size_t, int) {
      refuse(req);
    };
    o.removexattr = [](fuse_req_t req, fuse_ino_t, const char*) { refuse(req); };
    o.fallocate = [](fuse_req_t req, fuse_ino_t, int, off_t, off_t, fuse_file_info*) {
      refuse(req);
    };
    return o;
  }();
  return ops;
}

} // namespace xra::mount

#pragma once

#include "mount/stack_tree.hpp"

#include <sys/types.h>

struct fuse_lowlevel_ops;

namespace xra::mount {

// What the operations serve: the tree, and whose files it shows them as.
struct MountedStack {
  StackTree tree;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The low-level operations of a read-only mount of a stack; the session's
// user data is a MountedStack.
const fuse_lowlevel_ops& stack_operations();

} // namespace xra::mount

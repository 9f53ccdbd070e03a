/*
 * Declares the mount subcommand, which either mounts a stack or, with -u, ends a mount. The two
 * modes take different arguments, so exclusions keep them apart and a callback after parsing
 * demands the positionals that mounting needs. The values of -o are checked during parsing and
 * split again when the command runs.
 */
#include "cli/mount_command.hpp"

#include "mount/mount_run.hpp"

#include <memory>
#include <sstream>

namespace xra {

void declare_mount_command(CLI::App& app, tool_common::Subcommands& commands) {
  struct Options {
    std::string path;
    std::string mountpoint;
    std::string unmount;
    std::vector<std::string> fuse_options;
    bool daemon = false;
  };
  const auto o = std::make_shared<Options>();
  auto* mount = commands.add(
      app, "mount", "Mount the stack as a read-only file system (FUSE), each key a file", [o] {
        if (!o->unmount.empty()) return run_unmount(o->unmount);
        MountOptions options;
        options.path = o->path;
        options.mountpoint = o->mountpoint;
        options.daemon = o->daemon;
        // Both repeated -o options and comma lists are accepted, so "-o nonempty -o allow_other"
        // equals "-o nonempty,allow_other". Flags are only ever switched on, which makes order and
        // repeats irrelevant.
        for (const auto& list : o->fuse_options) {
          std::istringstream items(list);
          for (std::string item; std::getline(items, item, ',');) {
            options.nonempty = options.nonempty || item == "nonempty";
            options.allow_other = options.allow_other || item == "allow_other";
          }
        }
        return run_mount(options);
      });
  auto* path = mount->add_option("PATH", o->path,
                                 "Directory of archives, or one archive, as posecat mounts it");
  auto* mountpoint = mount->add_option("MOUNTPOINT", o->mountpoint, "Empty directory to mount on");
  auto* unmount = mount->add_option("-u,--unmount", o->unmount, "End the xra mount at MOUNTPOINT")
                      ->type_name("MOUNTPOINT")
                      ->excludes(path)
                      ->excludes(mountpoint);
  auto* daemon = mount->add_flag("-d,--daemon", o->daemon, "Go into the background once mounted");
  auto* fuse_options =
      mount->add_option("-o", o->fuse_options, "Mount options: nonempty, allow_other")
          ->type_name("OPTIONS")
          ->take_all()
          ->allow_extra_args(false)
          ->check(CLI::Validator(
              [](std::string& list) -> std::string {
                std::istringstream items(list);
                // An empty item between commas is refused as unknown, but getline yields no item
                // after a trailing comma, so "nonempty," passes.
                for (std::string item; std::getline(items, item, ',');) {
                  if (item != "nonempty" && item != "allow_other") {
                    return "unknown mount option '" + item + "' (known: nonempty, allow_other)";
                  }
                }
                return {};
              },
              ""));
  unmount->excludes(daemon)->excludes(fuse_options);
  // PATH and MOUNTPOINT cannot be marked required, since -u is used without them. Throwing
  // RequiredError here gives CLI11's usual message when mounting, with PATH reported first.
  mount->parse_complete_callback([path, mountpoint, unmount] {
    if (*unmount) return;
    if (!*path) throw CLI::RequiredError(path->get_name());
    if (!*mountpoint) throw CLI::RequiredError(mountpoint->get_name());
  });
}

} // namespace xra

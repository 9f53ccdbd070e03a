/*
 * Settles which archive a path names and opens it, as a local file or through the remote mount.
 * open_archive takes its path as it stands, so a caller that wants the extension tried on a local
 * path calls archive_path first.
 */
#include "base/archive_open.hpp"

#include "quellmark_content/repository.hpp"
#include "quellmark_dat/display_path.hpp"
#include "quellmark_remote/remote_mount.hpp"
#include "tool_common/mount.hpp"
#include "tool_common/remote_environment.hpp"

#include <fmt/format.h>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::XraReader;

std::filesystem::path archive_path(const std::filesystem::path& given) {
  // A remote name gets its extension where it is opened.
  if (tool_common::is_remote_path(given)) return given;
  auto found = quellmark_content::xra_archive_path(given, quellmark_content::PathRule::GivenFirst);
  return found ? std::move(*found) : given;
}

std::expected<XraReader, Error> open_archive(const std::filesystem::path& path) {
  if (tool_common::is_remote_path(path)) {
    auto remote = quellmark_remote::open_remote_archive(
        path.native(), tool_common::remote_config_from_environment());
    // Called before the result is checked, so it runs for a failed open too.
    tool_common::log_remote_transfers();
    if (!remote) {
      // The context names the URL in redacted form, since a URL can carry credentials.
      return std::unexpected(
          std::move(remote.error())
              .context(fmt::format("failed to open XRA archive {}",
                                   quellmark_remote::redact_url(path.native()))));
    }
    return std::move(*remote);
  }
  auto reader = XraReader::open(path);
  if (!reader) {
    // Converted from DatError so that both branches fail with the same type.
    return std::unexpected(Error::from_dat(reader.error())
                               .context(fmt::format("failed to open XRA archive {}",
                                                    quellmark_dat::display_path(path))));
  }
  return std::move(*reader);
}

} // namespace xra

#include "path_rules.hpp"

#include <string_view>

namespace quellmark_content::repository {
namespace {

// Byte range of the last normal component inside a path's native text.
struct Component {
  std::size_t begin;
  std::size_t end;
};

// Trailing separators and "." components do not count as a last
// component; a trailing ".." or nothing at all means there is none.
std::optional<Component> last_component(std::string_view path) {
  std::size_t end = path.size();
  while (true) {
    while (end > 0 && path[end - 1] == '/')
      --end;
    if (end == 0) return std::nullopt;
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = path.substr(begin, end - begin);
    if (name == ".") {
      end = begin;
      continue;
    }
    if (name == "..") return std::nullopt;
    return Component{begin, end};
  }
}

// Position of the dot that starts the extension inside `name`; a name whose
// only dot is its first byte (".xra") has no extension.
std::optional<std::size_t> extension_dot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return dot;
}

} // namespace

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string_view text = path.native();
  const auto component = last_component(text);
  if (!component) return std::nullopt;
  const std::string_view name = text.substr(component->begin, component->end - component->begin);
  const auto dot = extension_dot(name);
  if (!dot) return std::nullopt;
  return std::string(name.substr(*dot + 1));
}

bool has_xra_extension(std::string_view native) {
  const auto component = last_component(native);
  if (!component) return false;
  const std::string_view name = native.substr(component->begin, component->end - component->begin);
  const auto dot = extension_dot(name);
  return dot && name.substr(*dot + 1) == "xra";
}

std::filesystem::path xra_candidate_path(const std::filesystem::path& path) {
  const std::string_view text = path.native();
  const auto component = last_component(text);
  if (!component) return path;
  const std::string_view name = text.substr(component->begin, component->end - component->begin);
  const auto dot = extension_dot(name);
  const std::size_t stem_end = dot ? component->begin + *dot : component->end;
  std::string candidate(text.substr(0, stem_end));
  candidate += ".xra";
  return std::filesystem::path(std::move(candidate));
}

} // namespace quellmark_content::repository

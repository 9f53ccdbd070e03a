/*
 * Builds an archive from a manifest. run_pack() reads the whole manifest and hands it line by line
 * to one ManifestReader, which keeps what must last across lines: whether escapes are on and which
 * keys were given. A line adds an entry with its input file's bytes, declares a namespace, turns
 * escapes on or adds nothing. The first line that fails ends the run, and all inputs are held in
 * memory until the archive image is built from them.
 */
#include "commands.hpp"
#include "file_io.hpp"
#include "manifest_format.hpp"
#include "text.hpp"

#include "quellmark_dat/display_path.hpp"
#include "quellmark_dat/resource_namespace.hpp"
#include "quellmark_dat/resource_source.hpp"
#include "quellmark_dat/xra_writer.hpp"

#include <fmt/format.h>
#include <utility>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::XraWriteEntry;

namespace {

// The match is exact, so "Yes" or an empty text is an error, and the message names the field by
// the second argument.
std::expected<bool, std::string> parse_yes_no(std::string_view text, std::string_view what) {
  if (text == "yes") return true;
  if (text == "no") return false;
  return std::unexpected(fmt::format("{} must be yes or no, found '{}'", what, text));
}

class ManifestReader {
public:
  ManifestReader(const std::filesystem::path& manifest)
      : shown_(quellmark_dat::display_path(manifest)), base_(manifest.parent_path()) {}

  // Parses one line into `entries`, or a declared namespace into
  // `namespaces`; `number` counts from 1.
  std::expected<void, Error> add_line(std::string_view line, std::size_t number,
                                      std::vector<XraWriteEntry>& entries,
                                      std::vector<std::string>& namespaces) {
    const auto fail = [&](std::string text, std::vector<std::string> causes = {}) {
      return std::unexpected(Error(fmt::format("{}:{}: {}", shown_, number, text), causes));
    };
    const auto fields = split_manifest_fields(line);
    // Such a line adds nothing but still has its number, so later messages point at the right
    // line.
    if (fields.empty()) return {};
    // Escapes count from the next line on and stay on to the end; fields on earlier lines were
    // taken literally.
    if (fields.size() == 1 && fields[0] == kManifestEscapes) {
      escaped_ = true;
      return {};
    }
    // Only a line of exactly two fields declares a namespace. A longer one starting with the same
    // word is read as an entry.
    if (fields.size() == 2 && fields[0] == kManifestNamespace) {
      std::string label(fields[1]);
      if (escaped_) {
        auto text = unescape_manifest_field(fields[1]);
        if (!text) return fail(fmt::format("namespace field: {}", text.error()));
        label = std::move(*text);
      }
      // Parsed here so that a bad label is reported with its line; what is kept is the label text,
      // not the parsed namespace.
      auto ns = quellmark_dat::ResourceNamespace::from_text(label);
      if (!ns) return fail(ns.error().to_string());
      namespaces.push_back(std::move(label));
      return {};
    }
    if (fields.size() < 5) {
      return fail(fmt::format("expected at least 5 fields (namespace, file id, input, compress, "
                              "fallback), found {}",
                              fields.size()));
    }

    // The namespace and input fields as text: unescaped when escapes are on.
    std::string texts[2];
    // The step i * 2 picks field 0, the namespace, and then field 2, the input. The other fields
    // are used as written even when escapes are on.
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string_view field = fields[i * 2];
      if (!escaped_) {
        texts[i] = std::string(field);
        continue;
      }
      auto text = unescape_manifest_field(field);
      if (!text)
        return fail(fmt::format("{} field: {}", i == 0 ? "namespace" : "input", text.error()));
      texts[i] = std::move(*text);
    }

    XraWriteEntry entry;
    entry.namespace_ = std::move(texts[0]);
    auto ns = quellmark_dat::ResourceNamespace::from_text(entry.namespace_);
    if (!ns) return fail(ns.error().to_string());
    auto id = parse_u32(fields[1]);
    if (!id) return fail(fmt::format("file id {}", id.error()));
    entry.file_id = *id;
    auto compress = parse_yes_no(fields[3], "compress");
    if (!compress) return fail(compress.error());
    entry.compress = *compress;
    auto fallback = parse_yes_no(fields[4], "fallback");
    if (!fallback) return fail(fallback.error());
    entry.fallback = *fallback;

    // Each option once: a second one would silently override the first.
    std::optional<std::string_view> level_option;
    std::optional<std::string_view> type_option;
    for (std::size_t i = 5; i < fields.size(); ++i) {
      const std::string_view option = fields[i];
      // Points at the slot for this kind of option, or is null for an unknown one, which the last
      // branch below rejects. With "level=3 level=9" the second finds its slot filled and is
      // refused.
      auto* given = option.starts_with("level=")  ? &level_option
                    : option.starts_with("type=") ? &type_option
                                                  : nullptr;
      if (given != nullptr && *given) {
        return fail(fmt::format("option '{}' is given twice (first as '{}')", option, **given));
      }
      if (given != nullptr) *given = option;
      if (option.starts_with("level=")) {
        auto level = parse_int(option.substr(6));
        if (!level || !quellmark_dat::check_compression_level(*level)) {
          const auto levels = quellmark_dat::compression_levels();
          return fail(fmt::format("zstd level in '{}' must be an integer from {} to {}", option,
                                  levels.min, levels.max));
        }
        entry.level = *level;
      } else if (option.starts_with("type=")) {
        auto type = parse_u32(option.substr(5));
        if (!type) return fail(fmt::format("type id {}", type.error()));
        entry.type_id = *type;
      } else {
        return fail(fmt::format("unknown option '{}' (expected level=N or type=ID)", option));
      }
    }
    // An entry with compress "no" and "level=3" is refused here, rather than the level being
    // dropped without a word.
    if (level_option && !entry.compress) {
      return fail("a zstd level is given for an entry stored uncompressed");
    }

    if (auto first = keys_.insert(*ns, entry.file_id, number)) {
      return fail(fmt::format("duplicate key {} (first given on line {})",
                              quellmark_dat::key_text({entry.namespace_, entry.file_id}), *first));
    }

    // A path ends at a NUL byte: the rest would be dropped unseen.
    if (texts[1].find('\0') != std::string::npos) {
      return fail(fmt::format("input file name '{}' contains a NUL byte", fields[2]));
    }
    // A relative name starts from the manifest's directory, not the working directory: "a.bin" in
    // "sets/list.txt" is read from "sets/a.bin". An absolute name replaces the base altogether.
    const std::filesystem::path input = base_ / std::filesystem::path(texts[1]);
    auto contents = read_file(input, kMaxEntrySize, Dash::File);
    if (!contents) {
      const std::string shown_input = quellmark_dat::display_path(input);
      if (contents.error().failure == ReadFailure::TooLarge) {
        return fail(
            fmt::format("input file {} is larger than {} bytes", shown_input, kMaxEntrySize));
      }
      return fail(fmt::format("cannot read input file {}", shown_input),
                  {contents.error().io.to_string()});
    }
    entry.contents = std::move(*contents);
    entries.push_back(std::move(entry));
    return {};
  }

private:
  std::string shown_;
  std::filesystem::path base_;
  quellmark_dat::XraKeySet keys_;
  bool escaped_ = false;
};

} // namespace

Result run_pack(const std::filesystem::path& output, const std::filesystem::path& manifest) {
  auto text = read_file(manifest, kMaxEntrySize, Dash::File);
  if (!text) {
    const std::string shown = quellmark_dat::display_path(manifest);
    if (text.error().failure == ReadFailure::TooLarge) {
      return std::unexpected(Error(fmt::format("manifest {} is too large", shown)));
    }
    return std::unexpected(
        Error(fmt::format("cannot read manifest {}", shown), {text.error().io.to_string()}));
  }

  ManifestReader reader(manifest);
  std::vector<XraWriteEntry> entries;
  quellmark_dat::XraWriteOptions options;
  // This view and the lines cut from it point into the bytes of the manifest, which must stay in
  // place until the loop ends.
  const std::string_view all =
      without_utf8_bom({reinterpret_cast<const char*>(text->data()), text->size()});
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    ++number;
    const std::string_view line = all.substr(start, end - start);
    if (auto ok = reader.add_line(line, number, entries, options.namespaces); !ok) {
      return ok;
    }
    start = end + 1;
  }

  // The output path is not written until the whole image has been built, so a failed build leaves
  // a file already there as it was.
  auto image = quellmark_dat::build_xra_archive(std::move(entries), options);
  if (!image) {
    return std::unexpected(
        Error(fmt::format("cannot build archive {}", quellmark_dat::display_path(output)),
              {image.error().to_string()}));
  }
  return write_output(output, *image);
}

} // namespace xra

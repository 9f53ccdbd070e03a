#include "archive/archive_commands.hpp"
#include "archive/manifest_format.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"

#include "quellmark_dat/display_path.hpp"
#include "quellmark_dat/io_error.hpp"
#include "quellmark_dat/resource_namespace.hpp"
#include "quellmark_dat/resource_source.hpp"
#include "quellmark_dat/xra_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace xra {

using quellmark_content::Error;
using quellmark_dat::XraStreamEntry;

// Where each entry's contents come from: the manifest line that names the
// input, and the input's path.
struct Input {
  std::size_t line;
  std::filesystem::path path;
};

namespace {

std::expected<bool, std::string> parse_yes_no(std::string_view text, std::string_view what) {
  if (text == "yes") return true;
  if (text == "no") return false;
  return std::unexpected(fmt::format("{} must be yes or no, found '{}'", what, text));
}

class ManifestReader {
public:
  ManifestReader(const std::filesystem::path& manifest)
      : shown_(quellmark_dat::display_path(manifest)), base_(manifest.parent_path()) {}

  // Parses one line into `entries` and `inputs`, or a declared namespace
  // into `namespaces`; `number` counts from 1.
  std::expected<void, Error> add_line(std::string_view line, std::size_t number,
                                      std::vector<XraStreamEntry>& entries,
                                      std::vector<Input>& inputs,
                                      std::vector<std::string>& namespaces) {
    const auto fail = [&](std::string text) {
      return std::unexpected(at_line(number, std::move(text)));
    };
    const auto fields = split_manifest_fields(line);
    if (fields.empty()) return {};
    if (fields.size() == 1 && fields[0] == kManifestEscapes) {
      escaped_ = true;
      return {};
    }
    if (fields.size() == 2 && fields[0] == kManifestNamespace) {
      std::string label(fields[1]);
      if (escaped_) {
        auto text = unescape_manifest_field(fields[1]);
        if (!text) return fail(fmt::format("namespace field: {}", text.error()));
        label = std::move(*text);
      }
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

    XraStreamEntry entry;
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
    // Inputs are read while the archive is written; a missing or oversized
    // one is found here, in manifest order.
    std::filesystem::path input = base_ / std::filesystem::path(texts[1]);
    struct stat st{};
    if (::stat(input.c_str(), &st) != 0) {
      return std::unexpected(at_line(
          number, fmt::format("cannot read input file {}", quellmark_dat::display_path(input)),
          Error::from_errno(errno)));
    }
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxEntrySize) {
      return fail(too_large(input));
    }
    entries.push_back(std::move(entry));
    inputs.push_back({number, std::move(input)});
    return {};
  }

  Error at_line(std::size_t number, std::string text) const {
    return Error(fmt::format("{}:{}: {}", shown_, number, text));
  }
  // `text` at the line, put over `cause`.
  Error at_line(std::size_t number, std::string text, Error cause) const {
    return std::move(cause).context(fmt::format("{}:{}: {}", shown_, number, text));
  }

  static std::string too_large(const std::filesystem::path& input) {
    return fmt::format("input file {} is larger than {} bytes", quellmark_dat::display_path(input),
                       kMaxEntrySize);
  }

private:
  std::string shown_;
  std::filesystem::path base_;
  quellmark_dat::XraKeySet keys_;
  bool escaped_ = false;
};

// Reads each input when the writer comes to its entry. An input small
// enough is read whole, so that it compresses as one piece; a larger one,
// or one that is not a regular file, is read piece by piece, so that
// memory stays bounded whatever its size.
class InputContents final : public quellmark_dat::XraContents {
public:
  InputContents(const ManifestReader& reader, const std::vector<Input>& inputs)
      : reader_(reader), inputs_(inputs) {}

  bool begin(std::size_t entry) override {
    input_ = &inputs_[entry];
    held_.clear();
    served_ = 0;
    total_ = 0;
    whole_ = false;
    fd_ = tool_common::Fd(::open(input_->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd_.get() < 0) return fail_io(errno);
    struct stat st{};
    if (::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) <= kWhole) {
      // One byte more than the size tells whether it grew meanwhile.
      held_.resize(static_cast<std::size_t>(st.st_size) + 1);
      std::size_t got = 0;
      while (got < held_.size()) {
        const ssize_t n = ::read(fd_.get(), held_.data() + got, held_.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_io(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      held_.resize(got);
      // It grew while read: the rest comes in pieces.
      whole_ = got <= static_cast<std::size_t>(st.st_size);
      total_ = got;
    }
    return true;
  }

  std::optional<std::span<const std::uint8_t>> whole() override {
    if (!whole_) return std::nullopt;
    return std::span<const std::uint8_t>(held_);
  }

  std::ptrdiff_t read(std::span<std::uint8_t> into) override {
    if (served_ < held_.size()) {
      const std::size_t n = std::min(into.size(), held_.size() - served_);
      std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(served_), n, into.begin());
      served_ += n;
      return static_cast<std::ptrdiff_t>(n);
    }
    if (whole_) return 0;
    while (true) {
      const ssize_t n = ::read(fd_.get(), into.data(), into.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        fail_io(errno);
        return -1;
      }
      total_ += static_cast<std::uint64_t>(n);
      // Stops at the limit: an endless input (a device) is not read to
      // its end.
      if (total_ > kMaxEntrySize) {
        error_ = reader_.at_line(input_->line, ManifestReader::too_large(input_->path));
        return -1;
      }
      return n;
    }
  }

  // Why the last begin or read failed.
  const Error& error() const noexcept { return error_; }

private:
  // Read whole up to this size: it keeps the bytes of a compressed entry
  // as a whole-contents write makes them.
  static constexpr std::uint64_t kWhole = std::uint64_t{8} << 20;

  bool fail_io(int code) {
    error_ = reader_.at_line(
        input_->line,
        fmt::format("cannot read input file {}", quellmark_dat::display_path(input_->path)),
        Error::from_errno(code));
    return false;
  }

  const ManifestReader& reader_;
  const std::vector<Input>& inputs_;
  const Input* input_ = nullptr;
  tool_common::Fd fd_;
  std::vector<std::uint8_t> held_;
  std::size_t served_ = 0;
  std::uint64_t total_ = 0;
  bool whole_ = false;
  Error error_{""};
};

// The archive's bytes go straight to the output.
class ArchiveOutput final : public quellmark_dat::XraArchiveOutput {
public:
  explicit ArchiveOutput(OutputAt& out) : out_(out) {}
  bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return out_.write_at(offset, bytes);
  }

private:
  OutputAt& out_;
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
        Error::from_io(text.error().io).context(fmt::format("cannot read manifest {}", shown)));
  }

  ManifestReader reader(manifest);
  std::vector<XraStreamEntry> entries;
  std::vector<Input> inputs;
  quellmark_dat::XraWriteOptions options;
  const std::string_view all =
      without_utf8_bom({reinterpret_cast<const char*>(text->data()), text->size()});
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    ++number;
    const std::string_view line = all.substr(start, end - start);
    if (auto ok = reader.add_line(line, number, entries, inputs, options.namespaces); !ok) {
      return ok;
    }
    start = end + 1;
  }

  // The manifest's bytes are not needed while the inputs are read.
  text->clear();
  text->shrink_to_fit();

  return write_output_at(output, [&](OutputAt& out) -> std::expected<void, Error> {
    InputContents contents(reader, inputs);
    ArchiveOutput sink(out);
    auto written = quellmark_dat::write_xra_archive(entries, contents, sink, options);
    if (written) return {};
    if (written.error().kind == quellmark_dat::XraWriteErrorKind::ContentsFailed) {
      return std::unexpected(contents.error());
    }
    return std::unexpected(
        Error(fmt::format("cannot build archive {}", quellmark_dat::display_path(output)),
              {written.error().to_string()}));
  });
}

} // namespace xra

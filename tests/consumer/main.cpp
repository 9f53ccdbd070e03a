// An outside program over the installed libraries: lists the namespaces of
// one archive, then reads the soul-emote catalog through ContentRepository.
// usage: quellmark_consumer ARCHIVE DIRECTORY

#include <quellmark_content/error_report.hpp>
#include <quellmark_content/repository.hpp>
#include <quellmark_dat/archive.hpp>

#include <cstdio>
#include <string>

namespace {

using quellmark_content::ContentRepository;

// Prints what the catalog holds and how it resolves one token.
bool show_catalog(const char* what, const ContentRepository& repository) {
  auto catalog = repository.read_radu_emote_catalog();
  if (!catalog) {
    std::fputs(quellmark_content::format_error_report(catalog.error()).c_str(), stderr);
    return false;
  }
  std::printf("%s: %zu tokens, %zu poses\n", what, catalog->token_count(), catalog->pose_count());
  // The resolution refers into the catalog, which outlives it here.
  if (const auto wave = catalog->resolve("wave")) {
    const std::string_view other = wave->other_emote.value_or("<missing>");
    std::printf("  wave => %.*s => %.*s\n", static_cast<int>(wave->pose.size()), wave->pose.data(),
                static_cast<int>(other.size()), other.data());
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: quellmark_consumer ARCHIVE DIRECTORY\n", stderr);
    return 2;
  }

  auto reader = quellmark_dat::XraReader::open(argv[1]);
  if (!reader) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], reader.error().to_string().c_str());
    return 1;
  }
  std::printf("%zu namespaces\n", reader->namespace_spans().size());
  for (const auto& span : reader->namespace_spans()) {
    const std::string_view label = span.namespace_.as_str();
    std::printf("  %.*s: %u entries\n", static_cast<int>(label.size()), label.data(),
                span.entry_count);
  }

  auto archive = ContentRepository::from_xra_path(argv[1]);
  auto directory = ContentRepository::from_xra_dir(argv[2]);
  if (!archive || !directory) {
    const auto& error = archive ? directory.error() : archive.error();
    std::fputs(quellmark_content::format_error_report(error).c_str(), stderr);
    return 1;
  }
  if (!show_catalog("archive", *archive) || !show_catalog("directory", *directory)) return 1;

  // Failures are values with a chain of causes.
  auto missing = ContentRepository::from_xra_path(std::string(argv[2]) + "/missing.xra");
  if (!missing) {
    std::printf("missing archive: %s\n", missing.error().message().c_str());
    for (const auto& cause : missing.error().causes())
      std::printf("  cause: %s\n", cause.c_str());
  }
  return 0;
}

/*
 * Opens XRA archives that lie on a web server or in S3-compatible storage and hands them on as a
 * content repository or as one reader. Both entry points parse the location, create one Session
 * for the objects involved, build targets and pass them to open_targets. A prefix is listed page
 * by page first, which yields targets of known size, while a single location starts with its size
 * unknown. Opening alternates between replaying the open over the bytes already held and fetching
 * what it missed, with the requests of all archives in one batch.
 */
#include "quellmark_remote/remote_mount.hpp"

#include "remote_file.hpp"
#include "s3_listing.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quellmark_remote {
namespace {

using quellmark_content::ContentRepository;
using quellmark_content::Error;
using quellmark_content::OpenedArchive;
using quellmark_dat::DatError;
using quellmark_dat::IoError;
using quellmark_dat::XraReader;

// Rounds of fetches an archive may take to open: the head and tail, the
// namespace metadata, and room for a metadata block read in pieces.
constexpr int kOpenRounds = 8;
// Pages of a listing followed before giving up: a million objects.
constexpr int kListingPages = 1000;

std::string s3_base(const RemoteConfig& config, const std::string& bucket) {
  if (config.endpoint_url.empty()) {
    return fmt::format("https://{}.s3.{}.amazonaws.com", bucket, config.region);
  }
  std::string_view endpoint = config.endpoint_url;
  while (endpoint.ends_with('/'))
    endpoint.remove_suffix(1);
  return fmt::format("{}/{}", endpoint, bucket);
}

std::string s3_object_url(const RemoteConfig& config, const std::string& bucket,
                          std::string_view key) {
  return fmt::format("{}/{}", s3_base(config, bucket), uri_encode(key, true));
}

// The parameters in the order of their names, as the signature's canonical
// query wants them.
std::string s3_list_url(const RemoteConfig& config, const std::string& bucket,
                        std::string_view prefix, const std::optional<std::string>& token) {
  std::string query;
  if (token) query += fmt::format("continuation-token={}&", uri_encode(*token, false));
  // Slashes are encoded too, since the prefix is a query value here: "a b/" becomes "a%20b%2F".
  // The delimiter makes the server leave out of the object list the keys that lie deeper than this
  // prefix.
  query += fmt::format("delimiter=%2F&list-type=2&prefix={}", uri_encode(prefix, false));
  return fmt::format("{}/?{}", s3_base(config, bucket), query);
}

// A name directly under the prefix whose extension is "xra".
bool archive_name(std::string_view name) noexcept {
  if (name.empty() || name.find('/') != std::string_view::npos) return false;
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "xra";
}

struct Target {
  std::shared_ptr<RemoteObject> object;
  bool http = false; // suffix ranges work; S3 listings give sizes instead
};

std::expected<std::vector<Target>, std::string> list_prefix(const std::shared_ptr<Session>& session,
                                                            const RemoteLocation& location) {
  const RemoteConfig& config = session->config();
  const bool sign = config.credentials.has_value();
  std::vector<Target> targets;
  std::optional<std::string> token;
  // Each page's token goes into the URL of the next request, so pages cannot be fetched together.
  // The bound stops a server that keeps handing out tokens.
  for (int page = 0; page < kListingPages; ++page) {
    Fetch fetch;
    fetch.url = s3_list_url(config, location.bucket, location.key, token);
    fetch.shown = location.shown;
    fetch.sign = sign;
    auto answers = session->fetch_all({fetch});
    auto& answer = answers.front();
    if (!answer) return std::unexpected(answer.error());
    const std::string_view xml(reinterpret_cast<const char*>(answer->body.data()),
                               answer->body.size());
    auto parsed = parse_listing_page(xml);
    if (!parsed) return std::unexpected(fmt::format("{}: {}", location.shown, parsed.error()));
    for (ListedObject& listed : parsed->objects) {
      // This check must precede the substr below, which throws when the key is shorter than the
      // prefix.
      if (!listed.key.starts_with(location.key)) continue;
      if (!archive_name(std::string_view(listed.key).substr(location.key.size()))) continue;
      targets.push_back(
          Target{std::make_shared<RemoteObject>(
                     session, s3_object_url(config, location.bucket, listed.key),
                     fmt::format("s3://{}/{}", location.bucket, listed.key), sign, listed.size),
                 false});
    }
    if (!parsed->next_token) return targets;
    token = std::move(parsed->next_token);
  }
  return std::unexpected(
      fmt::format("{}: the listing did not end within {} pages", location.shown, kListingPages));
}

// Keeps the two vectors in step: owners[k] is the index of the target that fetches[k] belongs to.
// Answers come back in the order of the fetches, so the same index leads from an answer to its
// object.
void add_fetch(std::vector<Fetch>& fetches, std::vector<std::size_t>& owners, std::size_t owner,
               Fetch fetch) {
  fetches.push_back(std::move(fetch));
  owners.push_back(owner);
}

// The first round: each archive's head and tail together.
void fetch_heads_and_tails(Session& session, std::vector<Target>& targets) {
  const RemoteConfig& config = session.config();
  std::vector<Fetch> fetches;
  std::vector<std::size_t> owners;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    RemoteObject& object = *targets[i].object;
    if (const auto size = object.size()) {
      if (*size == 0) continue; // nothing to read: the open says what that is
      const std::uint64_t head = std::min(config.head_bytes, *size);
      add_fetch(fetches, owners, i, object.request(ByteRange{0, head}));
      if (*size > head) {
        // The tail starts no earlier than the head ends, so no byte is asked for twice. With a
        // head of 64 and a tail of 16, size 100 gives max(64, 84) = 84 and 16 bytes, while size 70
        // gives max(64, 54) = 64 and 6 bytes. The inner min keeps the subtraction from wrapping
        // when the object is smaller than the tail.
        const std::uint64_t tail_first = std::max(head, *size - std::min(*size, config.tail_bytes));
        add_fetch(fetches, owners, i, object.request(ByteRange{tail_first, *size - tail_first}));
      }
    } else if (targets[i].http) {
      // The size is still unknown, so both ranges may reach past a small object or overlap; the
      // transport accepts an answer that is cut to the real size.
      add_fetch(fetches, owners, i, object.request(ByteRange{0, config.head_bytes}));
      add_fetch(fetches, owners, i, object.suffix_request(config.tail_bytes));
    } else {
      // Some S3-compatible servers answer a suffix range wrongly: one
      // explicit range, whose answer gives the size for the next.
      add_fetch(fetches, owners, i,
                object.request(ByteRange{0, config.head_bytes + config.tail_bytes}));
    }
  }
  auto answers = session.fetch_all(fetches);
  // The result of take can be dropped because the object remembers its failure, and open_targets
  // asks for it before each replay.
  for (std::size_t k = 0; k < answers.size(); ++k)
    (void)targets[owners[k]].object->take(std::move(answers[k]));
}

// The last field is false for an archive whose bytes could not be had, and true where the reader
// itself gave the verdict, be it an open archive or an error.
OpenedArchive failed(const Target& target, std::string what) {
  return OpenedArchive{target.object->shown(),
                       std::unexpected(DatError::io(IoError::remote(std::move(what)))), false};
}

// Opens every target at once: each round replays the open of every archive
// not yet open over the bytes fetched so far, notes what each still lacks,
// and fetches all of that together.
std::vector<OpenedArchive> open_targets(Session& session, std::vector<Target> targets) {
  fetch_heads_and_tails(session, targets);
  std::vector<std::optional<OpenedArchive>> opened(targets.size());
  for (int round = 0; round < kOpenRounds; ++round) {
    std::vector<Fetch> fetches;
    std::vector<std::size_t> owners;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (opened[i]) continue;
      RemoteObject& object = *targets[i].object;
      // A failed object is settled here and drops out of later rounds; the other archives carry
      // on.
      if (auto failure = object.failure()) {
        opened[i] = failed(targets[i], std::move(*failure));
        continue;
      }
      // While planning, reads of absent bytes fail at once instead of fetching one by one. An
      // error from the reader therefore means nothing until it is known that no range was missed.
      object.set_planning(true);
      auto reader = XraReader::from_source(std::make_unique<RemoteFile>(targets[i].object));
      auto misses = object.take_misses();
      // A failure of the object goes before both the misses and the reader's error, since more
      // fetches would not help it.
      if (auto failure = object.failure()) {
        opened[i] = failed(targets[i], std::move(*failure));
        continue;
      }
      // The reader of this replay is thrown away, and the next round builds a new one over the
      // bytes fetched in between.
      if (!misses.empty()) {
        for (const ByteRange& range : misses)
          add_fetch(fetches, owners, i, object.request(range));
        continue;
      }
      // Planning must end before the reader is kept, because its later reads have to fetch what
      // they lack instead of only noting it.
      object.set_planning(false);
      if (!reader) {
        opened[i] = OpenedArchive{object.shown(), std::unexpected(std::move(reader.error())), true};
        continue;
      }
      std::vector<ByteRange> slices;
      // Turns entry numbers into byte ranges. If an entry took 40 bytes, an index at 1000 with
      // start 5 and count 3 would give first 1200 and length 120. The operands are widened to 64
      // bits before multiplying, so large counts do not overflow.
      const std::uint64_t index = reader->header().index_offset;
      for (const auto& span : reader->namespace_spans()) {
        slices.push_back(
            ByteRange{index + std::uint64_t{span.start_index} * quellmark_dat::XraEntry::kSize,
                      std::uint64_t{span.entry_count} * quellmark_dat::XraEntry::kSize});
      }
      object.set_index_slices(std::move(slices));
      opened[i] = OpenedArchive{object.shown(), std::move(*reader), true};
    }
    // An archive that is still not open has added at least one fetch, so an empty list means that
    // each one is settled.
    if (fetches.empty()) break;
    auto answers = session.fetch_all(fetches);
    for (std::size_t k = 0; k < answers.size(); ++k)
      (void)targets[owners[k]].object->take(std::move(answers[k]));
  }
  std::vector<OpenedArchive> archives;
  archives.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Fills the slots left over when the rounds ran out, so that the result has one entry per
    // target, in the order of the targets.
    if (!opened[i]) {
      opened[i] = failed(targets[i], fmt::format("{}: did not open within {} rounds of fetches",
                                                 targets[i].object->shown(), kOpenRounds));
    }
    archives.push_back(std::move(*opened[i]));
  }
  return archives;
}

// The size is left open, which leads fetch_heads_and_tails to ask for a head and a suffix over
// HTTP and for one joined range from S3. Plain HTTP requests are not signed.
Target single_target(const std::shared_ptr<Session>& session, const RemoteLocation& location) {
  const RemoteConfig& config = session->config();
  if (location.kind == RemoteKind::Http) {
    return Target{
        std::make_shared<RemoteObject>(session, location.url, location.shown, false, std::nullopt),
        true};
  }
  return Target{
      std::make_shared<RemoteObject>(session, s3_object_url(config, location.bucket, location.key),
                                     location.shown, config.credentials.has_value(), std::nullopt),
      false};
}

} // namespace

std::expected<ContentRepository, Error> mount_remote(std::string_view path,
                                                     const RemoteConfig& config) {
  auto location = parse_remote_location(path);
  if (!location) {
    return std::unexpected(
        Error(location.error())
            .context(fmt::format("failed to open XRA path {}", redact_url(path))));
  }
  // The objects hold the session by shared_ptr, so it lives on with the readers after this
  // function returns.
  auto session = std::make_shared<Session>(config);
  if (location->kind == RemoteKind::S3Prefix) {
    const auto context = fmt::format("failed to open XRA directory {}", location->shown);
    auto targets = list_prefix(session, *location);
    if (!targets) {
      return std::unexpected(
          Error(fmt::format("Could not enumerate XRA archives: {}", targets.error()))
              .context(context));
    }
    auto repository = ContentRepository::from_opened_dir(
        location->shown, open_targets(*session, std::move(*targets)));
    if (!repository) return std::unexpected(std::move(repository.error()).context(context));
    return repository;
  }
  std::vector<Target> targets{single_target(session, *location)};
  auto archives = open_targets(*session, std::move(targets));
  // One target went in, so exactly one archive comes out and front() exists, even when the open
  // failed.
  auto repository = ContentRepository::from_opened_path(std::move(archives.front()));
  if (!repository) {
    return std::unexpected(
        std::move(repository.error())
            .context(fmt::format("failed to open XRA path {}", location->shown)));
  }
  return repository;
}

std::expected<XraReader, Error> open_remote_archive(std::string_view path,
                                                    const RemoteConfig& config) {
  auto location = parse_remote_location(path);
  if (!location) return std::unexpected(Error(location.error()));
  // A prefix may hold several archives, and this function returns one reader, so it refuses the
  // prefix before sending a request.
  if (location->kind == RemoteKind::S3Prefix) {
    return std::unexpected(Error(fmt::format(
        "{} is a directory of archives: name one archive (s3://BUCKET/KEY.xra)", location->shown)));
  }
  auto session = std::make_shared<Session>(config);
  std::vector<Target> targets{single_target(session, *location)};
  auto archives = open_targets(*session, std::move(targets));
  if (!archives.front().reader)
    return std::unexpected(Error::from_dat(archives.front().reader.error()));
  return std::move(*archives.front().reader);
}

} // namespace quellmark_remote

/*
 * Fetches batches of byte ranges or whole bodies over HTTP with libcurl and checks that each
 * answer is what was asked for. Transport::fetch_all starts libcurl on first use, sends the
 * pending requests together through run_batch, lets judge turn each Outcome into bytes or an error
 * sentence, and repeats those worth another try. While a request runs, libcurl's callbacks fill
 * its Outcome, which also owns the strings and the header list the request uses. The multi handle
 * stays open between batches, so connections can be reused. The transfer totals are shared by the
 * whole process.
 */
#include "transport.hpp"

#include "quellmark_remote/remote_location.hpp"
#include "quellmark_remote/remote_mount.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>
#include <thread>

namespace quellmark_remote {
namespace {

std::atomic<std::uint64_t> total_requests{0};
std::atomic<std::uint64_t> total_round_trips{0};
std::atomic<std::uint64_t> total_bytes{0};

// Body of an error answer kept to find its S3 error code; the rest (which
// for a refused signature repeats what was signed) is never shown.
constexpr std::size_t kErrorBodyLimit = 4096;
// Largest answer to a request for a whole body (a page of a listing).
constexpr std::size_t kWholeBodyLimit = 16 * 1024 * 1024;
// SHA-256 of the empty payload every GET carries, as S3 wants it stated.
constexpr const char* kEmptyPayloadHash =
    "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

bool equal_nocase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Line ends are cut from the back as well, since libcurl hands over header lines with their CR LF.
std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) noexcept {
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be one number: an empty text, trailing characters and a value beyond 64
  // bits give no result.
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// "bytes FIRST-LAST/TOTAL", or "bytes */TOTAL" (LAST < FIRST then).
struct ContentRange {
  std::uint64_t first = 1;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};

std::optional<ContentRange> parse_content_range(std::string_view text) noexcept {
  text = trim(text);
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto total = parse_u64(text.substr(slash + 1));
  // A total of "*", which HTTP allows for an unknown length, is refused here, because the object's
  // size is taken from this field.
  if (!total) return std::nullopt;
  const std::string_view span = text.substr(0, slash);
  if (span == "*") return ContentRange{1, 0, *total};
  const auto dash = span.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = parse_u64(span.substr(0, dash));
  const auto last = parse_u64(span.substr(dash + 1));
  // "bytes 0-99/1234" passes as {0, 99, 1234}. Since last stays below total, last + 1 and last -
  // first + 1 cannot overflow in judge.
  if (!first || !last || *last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// The <Code> of an S3 error answer, if it has one.
std::string s3_error_code(std::string_view body) {
  const auto open = body.find("<Code>");
  if (open == std::string_view::npos) return {};
  const auto close = body.find("</Code>", open);
  if (close == std::string_view::npos) return {};
  std::string code(body.substr(open + 6, close - open - 6));
  // Only a short alphanumeric code reaches the error message; other text from the server is
  // dropped whole.
  const bool plain = code.size() <= 64 && std::all_of(code.begin(), code.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) != 0;
                     });
  return plain ? code : std::string();
}

std::string range_text(const Fetch& fetch) {
  if (fetch.range == Fetch::Range::Suffix) return fmt::format("bytes=-{}", fetch.length);
  // The last byte is inclusive in HTTP: first 100 and length 50 give "bytes=100-149". The length
  // must be at least 1, or the last byte would come before the first.
  return fmt::format("bytes={}-{}", fetch.first, fetch.first + fetch.length - 1);
}

} // namespace

void count_transfer(std::uint64_t requests, std::uint64_t round_trips,
                    std::uint64_t bytes) noexcept {
  total_requests += requests;
  total_round_trips += round_trips;
  total_bytes += bytes;
}

// The three totals are loaded one after another, so a result taken while another thread is
// counting may mix old and new values.
TransferStats transfer_stats() {
  return TransferStats{total_requests.load(), total_round_trips.load(), total_bytes.load()};
}

// One request in flight, and then its answer.
struct Transport::Outcome {
  const Fetch* fetch = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  const CurlApi* api = nullptr;
  std::string range;
  std::string credentials;
  std::string sigv4;
  long status = 0;
  std::string etag;
  std::string content_range;
  std::string location;
  std::vector<std::uint8_t> body;
  std::string error_body;
  bool ignored_range = false;
  bool too_long = false;
  CURLcode code = CURLE_OK;
  char error_text[CURL_ERROR_SIZE] = {};

  // What came of it: the validated bytes, or a sentence and whether to try
  // again.
  std::expected<Fetched, std::string> result;
  bool retryable = false;

  // A suffix request is bound by its length too, as the server may send less than that but not
  // more.
  std::uint64_t body_limit() const noexcept {
    if (fetch->range == Fetch::Range::Whole) return kWholeBodyLimit;
    return fetch->length;
  }

  // libcurl calls this once per header line. Returning anything but the full count would abort the
  // transfer, so lines of no interest are also reported as consumed.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& outcome = *static_cast<Outcome*>(self);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new answer (after a 100 Continue): its own headers count.
      outcome.etag.clear();
      outcome.content_range.clear();
      outcome.location.clear();
      return size * count;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (equal_nocase(name, "etag")) outcome.etag = std::string(value);
    if (equal_nocase(name, "content-range")) outcome.content_range = std::string(value);
    if (equal_nocase(name, "location")) outcome.location = std::string(value);
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& outcome = *static_cast<Outcome*>(self);
    const std::size_t n = size * count;
    // The status is needed before the transfer ends, to tell an error text from object bytes, so
    // the first chunk looks it up.
    if (outcome.status == 0)
      outcome.api->easy_getinfo(outcome.easy, CURLINFO_RESPONSE_CODE, &outcome.status);
    if (outcome.status >= 300) {
      const std::size_t room =
          kErrorBodyLimit - std::min(kErrorBodyLimit, outcome.error_body.size());
      // Keeps what still fits the limit but reports the whole chunk as taken, so the transfer ends
      // normally and judge sees the HTTP status instead of a write error.
      outcome.error_body.append(data, std::min(room, n));
      return n;
    }
    if (outcome.fetch->range != Fetch::Range::Whole && outcome.status == 200) {
      // The whole object is coming instead of the range: stop it at once.
      outcome.ignored_range = true;
      // Returning less than was given makes libcurl stop with a write error. The flag set before
      // it tells judge the real reason.
      return 0;
    }
    // Checked before the bytes are added, so the body never grows past the limit, whatever length
    // the server announces.
    if (outcome.body.size() + n > outcome.body_limit()) {
      outcome.too_long = true;
      return 0;
    }
    outcome.body.insert(outcome.body.end(), data, data + n);
    return n;
  }
};

Transport::~Transport() {
  if (multi_ != nullptr) api_->multi_cleanup(multi_);
}

std::expected<void, std::string> Transport::start() {
  // A failed start leaves multi_ null, so the next fetch_all tries again. It also means that api_
  // is set whenever multi_ is, which the destructor relies on.
  if (multi_ != nullptr) return {};
  auto api = curl_api();
  if (!api) return std::unexpected(api.error());
  api_ = *api;
  multi_ = api_->multi_init();
  if (multi_ == nullptr) return std::unexpected(std::string("libcurl could not start"));
  api_->multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  api_->multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                     static_cast<long>(config_.max_connections));
  return {};
}

std::vector<Transport::Outcome> Transport::run_batch(const std::vector<const Fetch*>& batch) {
  // Sized once before any handle is made: libcurl keeps pointers to the elements, and growing the
  // vector later would leave them dangling.
  std::vector<Outcome> outcomes(batch.size());
  // Rounds milliseconds up to whole seconds, as libcurl counts this limit in seconds: 1500 gives
  // 2. The floor of 1 matters because 0 would switch the stall check off.
  const long stall_seconds =
      std::max<long>(1, static_cast<long>((config_.stall_timeout.count() + 999) / 1000));
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Outcome& o = outcomes[i];
    const Fetch& fetch = *batch[i];
    o.fetch = &fetch;
    o.api = api_;
    o.easy = api_->easy_init();
    CURL* easy = o.easy;
    api_->easy_setopt(easy, CURLOPT_URL, fetch.url.c_str());
    api_->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which does not go well with several
    // threads.
    api_->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A redirect stays an answer of its own, and judge reports where it pointed.
    api_->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    api_->easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Over TLS a request waits for a connection that may turn out to
    // multiplex (HTTP/2); plain HTTP is HTTP/1.1, where waiting would only
    // cost a round trip.
    if (fetch.url.starts_with("https:")) api_->easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    api_->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                      static_cast<long>(config_.connect_timeout.count()));
    // Together with the next option this ends a transfer that stays below one byte per second for
    // stall_seconds. It shows up as a timeout, which judge marks for another try, while a slow but
    // steady download is left alone.
    api_->easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api_->easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    if (!config_.ca_bundle.empty())
      api_->easy_setopt(easy, CURLOPT_CAINFO, config_.ca_bundle.c_str());
    api_->easy_setopt(easy, CURLOPT_ERRORBUFFER, o.error_text);
    api_->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Outcome::on_header);
    api_->easy_setopt(easy, CURLOPT_HEADERDATA, &o);
    api_->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Outcome::on_body);
    api_->easy_setopt(easy, CURLOPT_WRITEDATA, &o);
    if (fetch.range != Fetch::Range::Whole) {
      o.range = range_text(fetch);
      // libcurl adds "bytes=" itself, so those 6 characters are skipped here; o.range keeps the
      // full form for error messages.
      api_->easy_setopt(easy, CURLOPT_RANGE, o.range.c_str() + 6);
    }
    // Makes the server answer 412 instead of sending bytes of another version once the object has
    // been replaced.
    if (!fetch.if_match.empty()) {
      o.headers =
          api_->slist_append(o.headers, fmt::format("If-Match: {}", fetch.if_match).c_str());
    }
    // A request marked for signing goes out unsigned when no credentials are configured.
    if (fetch.sign && config_.credentials) {
      const AwsCredentials& keys = *config_.credentials;
      o.sigv4 = fmt::format("aws:amz:{}:s3", config_.region);
      o.credentials = fmt::format("{}:{}", keys.access_key_id, keys.secret_access_key);
      api_->easy_setopt(easy, CURLOPT_AWS_SIGV4, o.sigv4.c_str());
      api_->easy_setopt(easy, CURLOPT_USERPWD, o.credentials.c_str());
      o.headers = api_->slist_append(o.headers, kEmptyPayloadHash);
      // Temporary credentials are valid only together with their session token. It is added as a
      // header before the transfer starts, so libcurl includes it in the signature.
      if (!keys.session_token.empty()) {
        o.headers = api_->slist_append(
            o.headers, fmt::format("x-amz-security-token: {}", keys.session_token).c_str());
      }
    }
    if (o.headers != nullptr) api_->easy_setopt(easy, CURLOPT_HTTPHEADER, o.headers);
    api_->multi_add_handle(multi_, easy);
  }

  int running = 0;
  do {
    api_->multi_perform(multi_, &running);
    // Sleeps until a connection has something to do, for at most a second, so the loop does not
    // spin. Once nothing is running there is nothing left to wait for.
    if (running > 0) api_->multi_poll(multi_, nullptr, 0, 1000, nullptr);
  } while (running > 0);
  int left = 0;
  // Must run before the handles are removed below, since removing a handle also discards its
  // message. The order of completion is arbitrary, so each message is matched to its outcome by
  // handle.
  while (CURLMsg* message = api_->multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    for (Outcome& o : outcomes) {
      if (o.easy == message->easy_handle) o.code = message->data.result;
    }
  }

  for (Outcome& o : outcomes) {
    // Reads the status again for answers without a body, for which on_body never ran.
    api_->easy_getinfo(o.easy, CURLINFO_RESPONSE_CODE, &o.status);
    // The order matters: a handle leaves the multi handle before it is cleaned up, and the header
    // list, which libcurl does not copy, is freed only after that.
    api_->multi_remove_handle(multi_, o.easy);
    api_->easy_cleanup(o.easy);
    o.easy = nullptr;
    if (o.headers != nullptr) api_->slist_free_all(o.headers);
    o.headers = nullptr;
    // Nothing secret outlives the request.
    std::fill(o.credentials.begin(), o.credentials.end(), '\0');
  }
  return outcomes;
}

namespace {

// Judges an answer; sets o.result and o.retryable.
void judge(auto& o) {
  const Fetch& fetch = *o.fetch;
  const auto fail = [&](std::string what, bool retry) {
    o.result = std::unexpected(fmt::format("{}: {}", fetch.shown, what));
    o.retryable = retry;
  };
  // The two flags come before the curl code, because a transfer stopped by on_body reports a write
  // error, which the default case would show without the real reason.
  if (o.ignored_range) {
    return fail(fmt::format("the server ignored the range asked for ({}) and sent the whole "
                            "object (HTTP 200)",
                            o.range),
                false);
  }
  if (o.too_long) return fail("the server sent more bytes than were asked for", false);
  // Causes that may pass, such as a timeout or a dropped connection, are marked for another try.
  // An unknown host, a TLS failure and codes not listed here end the request at once.
  switch (o.code) {
  case CURLE_OK:
    break;
  case CURLE_OPERATION_TIMEDOUT:
    return fail("timed out", true);
  case CURLE_COULDNT_RESOLVE_HOST:
    return fail("the host could not be resolved", false);
  case CURLE_COULDNT_CONNECT:
    return fail("could not connect", true);
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM:
    return fail("the connection was dropped", true);
  case CURLE_PARTIAL_FILE:
    return fail(fmt::format("the body ended early, after {} bytes", o.body.size()), true);
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    return fail(fmt::format("TLS failed: {}", o.error_text[0] != '\0'
                                                  ? std::string(o.error_text)
                                                  : std::string(o.api->easy_strerror(o.code))),
                false);
  default:
    return fail(o.api->easy_strerror(o.code), false);
  }
  const long status = o.status;
  if (status >= 300 && status < 400) {
    // The target goes through redact_url, since a redirect may lead to a URL with a signature in
    // its query.
    return fail(fmt::format("the server redirected (HTTP {}) to {}; redirects are not followed",
                            status, o.location.empty() ? "nowhere" : redact_url(o.location)),
                false);
  }
  if (status == 412) {
    return fail("changed while reading (the pinned ETag no longer matches: HTTP 412)", false);
  }
  if (status == 416) {
    // An empty object has no bytes to give: its size is all there is.
    const auto range = parse_content_range(o.content_range);
    if (range && range->total == 0) {
      o.result = Fetched{{}, 0, 0, o.etag};
      return;
    }
  }
  if (status >= 400) {
    const std::string code = s3_error_code(o.error_body);
    const std::string detail = code.empty() ? "" : fmt::format(", {}", code);
    if (status == 403) return fail(fmt::format("access denied (HTTP 403{})", detail), false);
    if (status == 404) return fail(fmt::format("not found (HTTP 404{})", detail), false);
    // Server errors from 500 up may pass and are tried again; the other client errors would only
    // repeat.
    return fail(fmt::format("the server answered HTTP {}{}", status, detail), status >= 500);
  }
  if (fetch.range == Fetch::Range::Whole) {
    if (status != 200) return fail(fmt::format("unexpected answer HTTP {}", status), false);
    // A whole body carries no range, so its first byte and total are given as 0; that total is not
    // a size.
    o.result = Fetched{std::move(o.body), 0, 0, o.etag};
    return;
  }
  if (status != 206) {
    return fail(fmt::format("unexpected answer HTTP {} to a range request ({})", status, o.range),
                false);
  }
  const auto range = parse_content_range(o.content_range);
  if (!range || range->last < range->first) {
    return fail(
        fmt::format("the Content-Range \"{}\" of the answer is not a range", o.content_range),
        false);
  }
  const std::uint64_t got = range->last - range->first + 1;
  bool right = true;
  if (fetch.range == Fetch::Range::Suffix) {
    // The range must reach the end of the object and be as long as asked, or cover all of a
    // smaller object. For the last 100 bytes, "150-249/250" and "0-59/60" both pass.
    right = range->last + 1 == range->total && got == std::min(fetch.length, range->total);
  } else {
    // The end is cut to the object's size: 100 bytes from 0 of a 60-byte object must come back as
    // "0-59/60". A range that starts elsewhere or stops sooner is refused, because its bytes would
    // be stored at the wrong place or leave a gap.
    const std::uint64_t end = std::min(fetch.first + fetch.length, range->total);
    right = range->first == fetch.first && range->last + 1 == end;
  }
  if (!right) {
    return fail(fmt::format("the answer's Content-Range \"{}\" is not the range asked for ({})",
                            o.content_range, o.range),
                false);
  }
  // The header may promise more than arrived. That can be a broken transfer, so it is tried again,
  // unlike a wrong range.
  if (o.body.size() != got) {
    return fail(fmt::format("short body: {} of {} bytes", o.body.size(), got), true);
  }
  o.result = Fetched{std::move(o.body), range->first, range->total, o.etag};
}

} // namespace

std::vector<std::expected<Fetched, std::string>>
Transport::fetch_all(const std::vector<Fetch>& fetches) {
  // One result per fetch, in the order of the fetches, whatever order the answers arrive in.
  // Failures are reported one by one, so a failed request does not spoil the others.
  std::vector<std::expected<Fetched, std::string>> results(
      fetches.size(), std::unexpected(std::string("not fetched")));
  if (fetches.empty()) return results;
  if (auto started = start(); !started) {
    for (std::size_t i = 0; i < fetches.size(); ++i)
      results[i] = std::unexpected(fmt::format("{}: {}", fetches[i].shown, started.error()));
    return results;
  }
  std::vector<std::size_t> pending(fetches.size());
  for (std::size_t i = 0; i < pending.size(); ++i)
    pending[i] = i;
  auto wait = config_.first_backoff;
  // Each pass sends only what is still pending, and outcomes[k] belongs to the fetch numbered
  // pending[k]. The loop ends because nothing is put off again once attempt reaches the configured
  // number.
  for (int attempt = 1; !pending.empty(); ++attempt) {
    std::vector<const Fetch*> batch;
    batch.reserve(pending.size());
    for (std::size_t i : pending)
      batch.push_back(&fetches[i]);
    std::vector<Outcome> outcomes = run_batch(batch);
    std::vector<std::size_t> again;
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < outcomes.size(); ++k) {
      judge(outcomes[k]);
      bytes += outcomes[k].body.size();
      // A successful judge has moved the body into the result and left o.body empty, while a
      // failed one leaves it in place, so adding both counts the bytes once.
      if (outcomes[k].result) bytes += outcomes[k].result->body.size();
      if (!outcomes[k].result && outcomes[k].retryable && attempt < config_.attempts) {
        again.push_back(pending[k]);
        continue;
      }
      results[pending[k]] = std::move(outcomes[k].result);
    }
    // Repeated requests count again, and a whole batch counts as one round trip however many
    // requests it holds.
    count_transfer(outcomes.size(), 1, bytes);
    pending = std::move(again);
    if (!pending.empty()) {
      // The pause doubles each time: 3 attempts with a first pause of 100 ms wait 100 and then 200
      // ms. Session holds its lock throughout, so other threads of the same mount wait as well.
      std::this_thread::sleep_for(wait);
      wait *= 2;
    }
  }
  return results;
}

} // namespace quellmark_remote

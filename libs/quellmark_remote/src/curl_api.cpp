/*
 * Loads libcurl at run time and fills a table of its functions, once for the whole process.
 * curl_api runs load_curl on the first call and keeps the outcome, so a failure is remembered as
 * well and later calls return the same message without another try. Threads that call at the same
 * time wait for that one attempt.
 */
#include "curl_api.hpp"

#include <fmt/format.h>

#include <dlfcn.h>
#include <mutex>

namespace quellmark_remote {
namespace {

// The function type comes from the table's field, so nothing checks that the name and the field
// belong together.
template <typename F> bool load(void* library, const char* name, F& into) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) return false;
  into = reinterpret_cast<F>(symbol);
  return true;
}

std::expected<CurlApi, std::string> load_curl() {
  // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a transfer, and
  // RTLD_LOCAL keeps libcurl's symbols out of other libraries' lookups.
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(fmt::format("libcurl could not be loaded ({}); install libcurl4",
                                       why != nullptr ? why : "unknown reason"));
  }
  CurlApi api{};
  const bool all = load(library, "curl_global_init", api.global_init) &&
                   load(library, "curl_easy_init", api.easy_init) &&
                   load(library, "curl_easy_setopt", api.easy_setopt) &&
                   load(library, "curl_easy_getinfo", api.easy_getinfo) &&
                   load(library, "curl_easy_cleanup", api.easy_cleanup) &&
                   load(library, "curl_easy_strerror", api.easy_strerror) &&
                   load(library, "curl_multi_init", api.multi_init) &&
                   load(library, "curl_multi_setopt", api.multi_setopt) &&
                   load(library, "curl_multi_add_handle", api.multi_add_handle) &&
                   load(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
                   load(library, "curl_multi_perform", api.multi_perform) &&
                   load(library, "curl_multi_poll", api.multi_poll) &&
                   load(library, "curl_multi_info_read", api.multi_info_read) &&
                   load(library, "curl_multi_cleanup", api.multi_cleanup) &&
                   load(library, "curl_slist_append", api.slist_append) &&
                   load(library, "curl_slist_free_all", api.slist_free_all);
  if (!all) return std::unexpected(std::string("libcurl lacks a function this program needs"));
  // Has to run before the other functions are used; the call_once in curl_api keeps it to one
  // thread.
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return std::unexpected(std::string("libcurl could not be initialised"));
  }
  // The library stays loaded: its handles live until the process ends.
  return api;
}

} // namespace

std::expected<const CurlApi*, std::string> curl_api() {
  static std::once_flag once;
  // Holds an empty error only until call_once replaces it.
  static std::expected<CurlApi, std::string> loaded = std::unexpected(std::string());
  std::call_once(once, [] { loaded = load_curl(); });
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

} // namespace quellmark_remote

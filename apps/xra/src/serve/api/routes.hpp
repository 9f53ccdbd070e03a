#pragma once

#include "serve/api/live_stack.hpp"
#include "serve/transport/guard.hpp"
#include "serve/transport/http.hpp"
#include "serve/transport/query.hpp"

#include <memory>
#include <span>
#include <string_view>

namespace xra {

// What a handler is given: the request's query, read once, and the mount
// and cache it is answered from.
struct ApiRequest {
  const Query& query;
  const std::shared_ptr<const Mount>& mount;
  const std::shared_ptr<MountCache>& cache;
  LiveStack& live;
  bool head = false; // HEAD: the headers of the answer, not its work
};

// Which archives must still be the files mounted for an answer to read
// them: those a parameter names, the whole stack one of them belongs to,
// or none.
enum class Fresh { Never, Archive, Pair, StackOfArchive, Stack, DiffSides };

struct Route {
  std::string_view path;
  std::string_view method; // "GET" takes HEAD too
  Fresh fresh;
  HttpAnswer (*handler)(ApiRequest& request);
  std::string_view what = "this"; // "WHAT is asked for with METHOD" refuses another method
};

// Every path of the API.
std::span<const Route> api_routes();

// The answer to a request the guard let through: an API path's from its
// route, a file of the page otherwise.
HttpAnswer answer_request(LiveStack& live, const GuardRequest& request);

} // namespace xra

/*
 * Works out the manifest address and key, then downloads while checking every hop itself. The
 * loopback_http flag that resolve_source sets has to be handed on to fetch or fetch_into by the
 * caller. fetch_into sends one request per hop: address_allowed judges the address, the head
 * callback sorts the answer, and a redirect goes through resolve before the loop starts again.
 * fetch is the same with a sink that gathers the body in memory. No state is kept between calls.
 */
#include "shell/updater/transfer.hpp"

#include "util/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>

namespace ardel::shell::updater {
namespace {

using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  // libcurl allocates the text, so it is copied and then released with curl_free; a part the URL
  // lacks gives nullopt.
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// location read against base, as libcurl resolves a redirect.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
  UrlPtr url(curl_url(), curl_url_cleanup);
  // The second set works on a handle that already holds base, so a relative location such as "/b"
  // keeps base's scheme and host; swapped, the order would lose them.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(url.get(), CURLUPART_URL);
}

// A loopback address written as such: localhost, [::1] or an IPv4 address in 127.0.0.0/8
// (a name such as 127.0.0.1.example.org is not one).
bool loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::string refused_address(std::string_view url) {
  return "adresse refusée (" + std::string(url) + ") : les mises à jour ne passent que par https";
}

std::string too_large(std::uint64_t limit) {
  return "la réponse dépasse " + std::to_string(limit >> 20) + " Mio";
}

}  // namespace

Source resolve_source(const UpdaterConfig& settings, const char* test_variable, bool test_hooks) {
  Source source;
  source.endpoint = settings.endpoints.empty() ? std::string() : settings.endpoints.front();
  source.pubkey = settings.pubkey;
  if (!test_hooks || test_variable == nullptr || *test_variable == '\0') return source;
  std::string_view value(test_variable);
  auto space = value.find(' ');
  // Without a space, npos makes substr take the whole value. Trailing slashes go because
  // kManifestPath starts with one.
  std::string base(value.substr(0, space));
  while (base.ends_with('/')) base.pop_back();
  source.endpoint = base + std::string(kManifestPath);
  if (space != std::string_view::npos) {
    std::string_view key = value.substr(space + 1);
    if (!key.empty()) source.pubkey = std::string(key);
  }
  source.loopback_http = true;
  return source;
}

Source build_source(const UpdaterConfig& settings) {
#ifdef ARDEL_TEST_HOOKS
  return resolve_source(settings, std::getenv("ARDEL_TEST_UPDATES"), true);
#else
  return resolve_source(settings, nullptr, false);
#endif
}

bool address_allowed(std::string_view url, bool loopback_http) {
  UrlPtr parsed(curl_url(), curl_url_cleanup);
  // libcurl's parser finds the real host, so user info written ahead of it cannot pass for it;
  // what does not parse is refused.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return false;
  }
  auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return false;
  if (*scheme == "https") return true;
  return *scheme == "http" && loopback_http && loopback_host(*host);
}

std::expected<Fetched, std::string> fetch_into(const std::string& url, const Limits& limits, bool loopback_http,
                                              const BodySink& sink) {
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    if (!address_allowed(current, loopback_http)) return std::unexpected(refused_address(current));
    http::Request request;
    request.url = current;
    request.timeout_ms = limits.timeout_ms;
    request.low_speed_seconds = limits.low_speed_seconds;

    // Declared inside the loop so that a redirect's status, address and byte count do not carry
    // over to the next hop.
    Fetched out;
    std::uint64_t received = 0;
    std::optional<std::string> sink_failure;
    bool oversized = false;
    std::optional<std::string> location;
    std::optional<http::Head> refused;
    auto head = http::perform(
        request,
        [&](const http::Head& h) {
          out.status = h.status;
          out.url = h.url;
          if (h.status >= 300 && h.status < 400 && h.header("location")) {
            location = h.header("location");
            return false;
          }
          if (http::is_error_status(h.status)) {
            refused = h;
            return false;
          }
          // A length that does not parse whole, or overflows 64 bits, is ignored here and the
          // count in the body callback decides.
          if (auto length = h.header("content-length")) {
            std::uint64_t n = 0;
            auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
            if (ec == std::errc() && end == length->data() + length->size() && n > limits.max_bytes) {
              oversized = true;
              return false;
            }
          }
          return true;
        },
        [&](std::string_view piece) {
          // received never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 10
          // and 8 received, a piece of 2 fits and one of 3 is refused before the sink sees it.
          if (piece.size() > limits.max_bytes - received) {
            oversized = true;
            return false;
          }
          received += piece.size();
          if (auto taken = sink(piece); !taken) {
            sink_failure = taken.error();
            return false;
          }
          return true;
        });
    // What the callbacks noted is tested before head, so a stop they asked for is reported, or
    // followed as a redirect, whatever perform returned.
    if (oversized) return std::unexpected(too_large(limits.max_bytes));
    if (sink_failure) return std::unexpected(*sink_failure);
    if (refused) return std::unexpected(http::status_cause(*refused));
    if (location) {
      // The first five redirects find 0 to 4 here and are followed; a sixth finds 5 and fails, so
      // at most six requests go out.
      if (redirects == kMaxRedirects) {
        return std::unexpected("trop de redirections pour l'adresse (" + url + ")");
      }
      auto next = resolve(current, *location);
      if (!next) return std::unexpected(refused_address(*location));
      current = *next;
      continue;
    }
    if (!head) return std::unexpected(head.error().cause.empty() ? http::send_cause(current) : head.error().cause);
    return out;
  }
}

std::expected<Fetched, std::string> fetch(const std::string& url, const Limits& limits, bool loopback_http) {
  std::string body;
  auto fetched = fetch_into(url, limits, loopback_http, [&](std::string_view piece) -> std::expected<void, std::string> {
    body.append(piece);
    return {};
  });
  if (fetched) fetched->body = std::move(body);
  return fetched;
}

}  // namespace ardel::shell::updater

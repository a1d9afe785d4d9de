#pragma once
// One HTTP exchange over libcurl: a new handle per request, no overall time-out unless the
// caller sets one, no signals, no "Expect: 100-continue", no proxy for loopback addresses
// (the writer's text never leaves the machine). Error causes are made here and only here,
// in the forms the page shows after a French prefix and " : ".
#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ardel::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;                        // sent when non-empty or when method is POST
  long timeout_ms = 0;                     // whole exchange; 0 = none
  long low_speed_seconds = 0;              // abort when no byte moves for this long; 0 = off
  bool follow_redirects = false;           // see redirect_protocols
  const std::atomic<bool>* cancel = nullptr;  // checked while waiting and between pieces
};

// The final response's status line and headers (after redirects).
struct Head {
  long status = 0;
  std::string reason;     // from the status line, else the canonical phrase
  std::string url;        // the final URL
  Headers headers;        // names in lower case

  std::optional<std::string> header(std::string_view lower_name) const;
};

enum class Failure {
  Send,       // nothing sent or no response
  Body,       // the body broke while being read (also a stall once the head arrived)
  Cancelled,  // the cancel flag was raised
  Stopped,    // a callback asked to stop
};

struct Error {
  Failure kind = Failure::Send;
  std::string cause;  // the text after " : "
};

// Called once with the final head, before any body byte; false stops the exchange. What a
// callback throws ends the exchange and is thrown again by perform once libcurl has returned.
using OnHead = std::function<bool(const Head&)>;
// Called with each piece of the body; false stops the exchange.
using OnData = std::function<bool(std::string_view)>;

// Performs the exchange. Statuses are not errors here: the caller decides with the head.
std::expected<Head, Error> perform(const Request& request, const OnHead& on_head,
                                   const OnData& on_data);

struct Response {
  Head head;
  std::string body;
};
// Collects the whole body. An error status (see is_error_status) ends the exchange at its
// head: a refusal's page is never read, and the answer is the head with an empty body.
std::expected<Response, Error> fetch(const Request& request);

// --- Causes -------------------------------------------------------------------------------
std::string send_cause(std::string_view url);    // "error sending request for url (URL)"
std::string decode_cause(std::string_view url);  // "error decoding response body for url (URL)"
inline constexpr const char* kBodyCause = "error decoding response body";
// "HTTP status client error (404 Not Found) for url (URL)" / "... server error ..."; empty
// text for a status that is not an error (below 400 or above 599).
std::string status_cause(long status, std::string_view reason, std::string_view url);
std::string status_cause(const Head& head);
std::string canonical_reason(long status);

bool is_error_status(long status);  // 400..599
bool is_loopback_url(std::string_view url);
// What a followed redirect may lead to from this address: "https" from an https address (a
// secure request never goes on in clear), "http,https" from any other.
std::string redirect_protocols(std::string_view url);

}  // namespace ardel::http

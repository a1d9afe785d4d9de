/*
 * Runs one blocking HTTP exchange per call on a libcurl easy handle. perform sets the options and
 * points libcurl's callbacks at a Transfer on its stack: header_cb builds the head and delivers it
 * when the final response's headers end, write_cb passes on body pieces, and progress_cb watches
 * for cancellation and silence. The callbacks can only abort by return value, so they leave the
 * reason in Transfer's flags, which perform reads afterwards to choose the Failure. fetch builds
 * on perform to collect a body, and the remaining functions classify URLs and word the error
 * causes.
 */
#include "util/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

namespace ardel::http {
namespace {

void global_init() {
  // curl_global_init should run once before other libcurl use; call_once also makes threads that
  // arrive together wait until it has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// State shared by perform and the callbacks for one transfer. The pointers borrow perform's
// arguments, which outlive the blocking call. stopped, cancelled and stalled tell why a callback
// aborted, since libcurl's own result code doesn't separate these cases.
struct Transfer {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  const OnHead* on_head = nullptr;
  const OnData* on_data = nullptr;
  Head head;            // being filled for the current response
  bool head_sent = false;
  bool stopped = false;
  bool cancelled = false;
  // The silence watch: the byte counts last seen and when they last moved.
  curl_off_t seen_down = -1;
  curl_off_t seen_up = -1;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  bool stalled = false;
  // What a callback threw: it must not unwind through libcurl, so it is carried over the
  // transfer and thrown again once libcurl has returned.
  std::exception_ptr thrown;
};

// Hands the head to the caller once the final response's headers are complete.
bool deliver_head(Transfer& t) {
  if (t.head_sent) return true;
  // Set before the callback runs, so on_head is called once per response head even when it refuses
  // or throws.
  t.head_sent = true;
  char* url = nullptr;
  curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &url);
  if (url != nullptr) t.head.url = url;
  if (t.head.reason.empty()) t.head.reason = canonical_reason(t.head.status);
  bool go_on = true;
  try {
    go_on = !(t.on_head && *t.on_head) || (*t.on_head)(t.head);
  } catch (...) {
    t.thrown = std::current_exception();
    go_on = false;
  }
  if (!go_on) {
    t.stopped = true;
    return false;
  }
  return true;
}

// libcurl calls this once per header line, including the blank line that ends each response's
// headers. Returning anything other than n aborts the transfer.
size_t header_cb(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response (a redirect or an interim 1xx): start its head afresh.
    t.head = Head{};
    t.head_sent = false;
    std::string status_line = trim(line);
    auto sp1 = status_line.find(' ');
    if (sp1 != std::string::npos) {
      auto sp2 = status_line.find(' ', sp1 + 1);
      // For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, giving code "404" and reason "Not
      // Found". "HTTP/2 200" has no second space: the reason stays empty and deliver_head fills in
      // the canonical phrase.
      std::string code = status_line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
      try {
        t.head.status = std::stol(code);
      } catch (...) {
        t.head.status = 0;
      }
      if (sp2 != std::string::npos) t.head.reason = trim(status_line.substr(sp2 + 1));
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t.head.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    return n;
  }
  if (trim(line).empty()) {
    // End of one response's headers. Interim and redirect responses are not the final one.
    long code = t.head.status;
    bool redirect = t.request->follow_redirects && code >= 300 && code < 400 &&
                    t.head.header("location").has_value();
    // A 301 with a Location is held back while redirects are followed, since the next status line
    // will replace it; with redirects off it is delivered as the answer. Interim codes such as 103
    // stop at the 200 test.
    if (code >= 200 && !redirect) {
      if (!deliver_head(t)) return 0;
    }
  }
  return n;
}

size_t write_cb(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Usually does nothing, as header_cb has already delivered the head; it keeps the promise that
  // on_head comes before any body byte.
  if (!deliver_head(t)) return CURL_WRITEFUNC_ERROR;
  if (t.request->cancel && t.request->cancel->load()) {
    t.cancelled = true;
    return CURL_WRITEFUNC_ERROR;
  }
  bool go_on = true;
  try {
    go_on = !(t.on_data && *t.on_data) || (*t.on_data)(std::string_view(data, n));
  } catch (...) {
    t.thrown = std::current_exception();
    go_on = false;
  }
  if (!go_on) {
    t.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Called while the transfer waits as well as when data moves (about once a second at
// worst), so both the cancel flag and a silent peer are noticed during a stall.
int progress_cb(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request->cancel && t.request->cancel->load()) {
    t.cancelled = true;
    return 1;
  }
  if (t.request->low_speed_seconds > 0) {
    auto now = std::chrono::steady_clock::now();
    // The seen counts start at -1, so the first call always registers as activity, even with
    // nothing transferred. Movement in either direction restarts the clock, so a long upload isn't
    // taken for silence.
    if (down != t.seen_down || up != t.seen_up) {
      t.seen_down = down;
      t.seen_up = up;
      t.last_activity = now;
    } else if (now - t.last_activity >= std::chrono::seconds(t.request->low_speed_seconds)) {
      t.stalled = true;
      return 1;
    }
  }
  return 0;
}

}  // namespace

// lower_name must already be in lower case; when a header is repeated, the first one wins.
std::optional<std::string> Head::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers) {
    if (k == lower_name) return v;
  }
  return std::nullopt;
}

std::string redirect_protocols(std::string_view url) {
  auto scheme_end = url.find("://");
  // An address without "://" yields an empty scheme and so gets "http,https".
  std::string scheme(url.substr(0, scheme_end == std::string_view::npos ? 0 : scheme_end));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https" ? "https" : "http,https";
}

bool is_loopback_url(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view rest = url.substr(scheme_end + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string host;
  if (authority.starts_with("[")) {
    // An IPv6 host is kept with its brackets, because cutting at the first colon would split the
    // address. Without a closing bracket, npos + 1 wraps to 0 and the host is empty, so the answer
    // is no.
    host = std::string(authority.substr(0, authority.find(']') + 1));
  } else {
    host = std::string(authority.substr(0, authority.find(':')));
  }
  host = lower(host);
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

std::expected<Head, Error> perform(const Request& request, const OnHead& on_head,
                                   const OnData& on_data) {
  global_init();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(Error{Failure::Send, send_cause(request.url)});
  Transfer t;
  t.curl = curl.get();
  t.request = &request;
  t.on_head = &on_head;
  t.on_data = &on_data;

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Without this libcurl may use signals for name-resolution time-outs, which doesn't suit a
  // program with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default; without this line progress_cb would never run, and neither
  // silence nor a cancel during a wait would be noticed.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  // A proxy's answer to opening a tunnel ("200 Connection established") is not the answer:
  // taken for it, it would have a download start its file over before the real status came.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Null asks for no compression and turns off automatic decoding, so on_data gets the body bytes
  // as the server encoded them.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
  // "*" disables proxies for every host on this handle, including those set through the
  // environment.
  if (is_loopback_url(request.url)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  if (request.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // Going past 10 redirects, or to a protocol not allowed below, makes libcurl fail before a
    // head was delivered, so the caller sees Failure::Send.
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(request.url).c_str());
  }
  if (request.timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  // low_speed_seconds is watched in progress_cb rather than with libcurl's own low-speed
  // limit: that one averages the speed over the last seconds, so after a burst a silent
  // peer is noticed only several seconds late.

  curl_slist* list = nullptr;
  for (const auto& [k, v] : request.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  // A name with nothing after the colon removes the header libcurl would otherwise add itself.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  // libcurl keeps only the pointer to the list, so it must live until the transfer is over.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> list_guard(list, curl_slist_free_all);

  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The body isn't copied either: request.body must stay unchanged during the call. The explicit
    // size lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }

  t.last_activity = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(h);
  // Comes before any look at rc, since a throwing callback also set stopped and would otherwise be
  // reported as Failure::Stopped. The handle and the header list are released as the exception
  // unwinds.
  if (t.thrown) std::rethrow_exception(t.thrown);
  if (rc == CURLE_OK) {
    // An empty body never reached the write callback: deliver the head now.
    if (!t.head_sent && !deliver_head(t)) {
      if (t.thrown) std::rethrow_exception(t.thrown);
      return std::unexpected(Error{Failure::Stopped, std::string()});
    }
    return t.head;
  }
  Error err;
  // The order matters: a cancel or a stop can come after the head, and testing head_sent first
  // would call it a broken body. A stall has no kind of its own: it becomes Send before the head
  // and Body after it.
  if (t.cancelled) {
    err.kind = Failure::Cancelled;
  } else if (t.stopped && !t.stalled) {
    err.kind = Failure::Stopped;
  } else if (t.head_sent) {
    err.kind = Failure::Body;
    err.cause = kBodyCause;
  } else {
    err.kind = Failure::Send;
    err.cause = send_cause(request.url);
  }
  return std::unexpected(err);
}

std::expected<Response, Error> fetch(const Request& request) {
  Response out;
  bool refused = false;
  auto head = perform(
      request,
      [&](const Head& h) {
        if (!is_error_status(h.status)) return true;
        out.head = h;
        refused = true;
        return false;
      },
      [&](std::string_view piece) {
        out.body.append(piece);
        return true;
      });
  // Must be tested before head: refusing in the callback makes perform answer Failure::Stopped,
  // though for fetch this is a normal result.
  if (refused) return out;
  if (!head) return std::unexpected(head.error());
  out.head = std::move(*head);
  return out;
}

std::string send_cause(std::string_view url) {
  return "error sending request for url (" + std::string(url) + ")";
}

std::string decode_cause(std::string_view url) {
  return "error decoding response body for url (" + std::string(url) + ")";
}

bool is_error_status(long status) { return status >= 400 && status <= 599; }

std::string status_cause(long status, std::string_view reason, std::string_view url) {
  if (!is_error_status(status)) return {};
  std::string kind = status < 500 ? "HTTP status client error" : "HTTP status server error";
  std::string phrase = reason.empty() ? canonical_reason(status) : std::string(reason);
  std::string code = std::to_string(status);
  // The space belongs to the phrase, so a code with no known phrase, such as 418 with an empty
  // reason, reads "(418)".
  return kind + " (" + code + (phrase.empty() ? "" : " " + phrase) + ") for url (" +
         std::string(url) + ")";
}

std::string status_cause(const Head& head) { return status_cause(head.status, head.reason, head.url); }

// Gives empty text for codes not listed; status_cause relies on that to leave the phrase out.
std::string canonical_reason(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

}  // namespace ardel::http

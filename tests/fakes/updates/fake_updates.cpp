/*
 * Serves a release manifest and its package over loopback HTTP, with faults a test can switch on,
 * and records the requests for both. The constructor adds the routes, binds a free port and runs
 * the accept loop on its own thread; the destructor stops and joins it. The setters, the log and
 * the handlers share state under one mutex, so a test may change the release or the faults between
 * requests. The manifest's URL and the package route derive the file name from the same version,
 * which keeps them in step.
 */
#include "fake_updates.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <csignal>
#include <stdexcept>

namespace ardel::fakes {
namespace {

std::string error_page(int status) {
  return "<!DOCTYPE html><html><body><h1>" + std::to_string(status) + "</h1></body></html>";
}

std::string package_name(const std::string& version) { return "ardel-" + version + "-linux-x86_64"; }

}  // namespace

std::string FakeUpdates::base64(const std::string& bytes) {
  // Four characters for every started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 5 bytes give 4 * 2 + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so 5 bytes end as 8 characters and empty input as an
  // empty string.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

FakeUpdates::FakeUpdates() {
  // A client that hangs up mid-body must not kill the test program.
  std::signal(SIGPIPE, SIG_IGN);
  server_ = std::make_unique<httplib::Server>();
  server_->Get("/telechargements/latest.json",
               [this](const httplib::Request& req, httplib::Response& res) { handle_manifest(req, res); });
  server_->Get(R"(/paquets/(.+))",
               [this](const httplib::Request& req, httplib::Response& res) { handle_package(req, res, false); });
  server_->Get(R"(/miroir/(.+))",
               [this](const httplib::Request& req, httplib::Response& res) { handle_package(req, res, true); });
  // The request log, for tests that drive the stand-in from another process.
  server_->Get("/_fake/log", [this](const httplib::Request&, httplib::Response& res) {
    // This route does not call log(), so reading the log never adds to it.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : requests()) out.push_back({{"method", r.method}, {"target", r.target}});
    res.set_content(out.dump(), "application/json");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  // Thrown before the thread exists, so nothing is left to join.
  if (port_ <= 0) throw std::runtime_error("the update stand-in cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing to a server whose accept loop has not started yet.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeUpdates::~FakeUpdates() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeUpdates::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeUpdates::set_release(Release release) {
  std::lock_guard lock(mutex_);
  release_ = std::move(release);
}

void FakeUpdates::set_manifest_mode(ManifestMode mode) {
  std::lock_guard lock(mutex_);
  manifest_mode_ = std::move(mode);
}

void FakeUpdates::set_package_faults(PackageFaults faults) {
  std::lock_guard lock(mutex_);
  package_faults_ = faults;
}

std::string FakeUpdates::manifest_json() const {
  std::lock_guard lock(mutex_);
  return manifest_locked();
}

// The caller must hold mutex_; this method reads release_ without locking, so that handle_manifest
// can call it under its own lock.
std::string FakeUpdates::manifest_locked() const {
  nlohmann::ordered_json m;
  m["version"] = release_.version;
  if (release_.notes) m["notes"] = *release_.notes;
  if (release_.pub_date) m["pub_date"] = *release_.pub_date;
  m["platforms"] = {{"linux-x86_64",
                     {{"url", base() + "/paquets/" + package_name(release_.version)},
                      {"signature", base64(release_.signature_file)}}}};
  return m.dump();
}

std::vector<LoggedRequest> FakeUpdates::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// The target includes any query string, hence the match by prefix. A followed redirect counts once
// under "/paquets/" and once under "/miroir/".
std::size_t FakeUpdates::count(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& r : log_) n += r.target.starts_with(prefix) ? 1 : 0;
  return n;
}

// Takes mutex_ itself, so handlers call it before they lock.
void FakeUpdates::log(const httplib::Request& req) {
  std::lock_guard lock(mutex_);
  log_.push_back({req.method, req.target});
}

void FakeUpdates::handle_manifest(const httplib::Request& req, httplib::Response& res) {
  log(req);
  std::lock_guard lock(mutex_);
  // Status 0 means no override: the manifest is served with 200.
  if (manifest_mode_.status != 0) {
    res.status = manifest_mode_.status;
    if (manifest_mode_.status != 204) res.set_content(error_page(manifest_mode_.status), "text/html");
    return;
  }
  res.status = 200;
  res.set_content(manifest_mode_.body ? *manifest_mode_.body : manifest_locked(), "application/json");
}

void FakeUpdates::handle_package(const httplib::Request& req, httplib::Response& res, bool mirror) {
  log(req);
  std::string bytes;
  PackageFaults faults;
  std::string expected;
  {
    // Copied under the lock, so that a fault alters only this answer and the lock is not held for
    // the rest of the handler.
    std::lock_guard lock(mutex_);
    bytes = release_.package;
    faults = package_faults_;
    expected = package_name(release_.version);
  }
  // Only the current release's name is served; after set_release with another version, the old URL
  // gives 404.
  if (req.matches[1] != expected) {
    res.status = 404;
    res.set_content(error_page(404), "text/html");
    return;
  }
  // The mirror skips this step, otherwise it would redirect to itself forever. The faults below
  // still apply there once the redirect is followed.
  if (faults.redirect && !mirror) {
    res.set_redirect("/miroir/" + expected, 302);
    return;
  }
  if (faults.status != 0) {
    res.status = faults.status;
    res.set_content(error_page(faults.status), "text/html");
    return;
  }
  // Flips the lowest bit of one byte (0x41 becomes 0x40), keeping the length; a position past the
  // end changes nothing.
  if (faults.flip_at && *faults.flip_at < bytes.size()) bytes[*faults.flip_at] ^= 0x01;
  res.status = 200;
  if (!faults.short_body) {
    res.set_content(bytes, "application/octet-stream");
    return;
  }
  const std::size_t cut = bytes.size() / 2;
  // The full size is announced but half is sent: for 10 bytes, the first call writes 5 and the
  // next, at offset 5, returns false. The provider runs after this handler returns, so it captures
  // its own copies.
  res.set_content_provider(bytes.size(), "application/octet-stream",
                           [bytes, cut](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset >= cut) return false;  // hang up under the announced length
                             return sink.write(bytes.data() + offset, cut - offset);
                           });
}

}  // namespace ardel::fakes

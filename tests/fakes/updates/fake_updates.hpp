#pragma once
// A loopback stand-in for the update server: the release manifest at
// "/telechargements/latest.json" and the package it names under "/paquets/", with the
// answers an updater must survive switched on at will, and a log of every request.
// It binds a free port of 127.0.0.1 and stops by itself when the FakeUpdates goes.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace ardel::fakes {

// What the server publishes. The manifest's signature is the Base64 of signature_file.
struct Release {
  std::string version = "0.1.8";
  std::string package;         // the package's bytes
  std::string signature_file;  // the minisign signature file's text
  std::optional<std::string> notes{};
  std::optional<std::string> pub_date{};
};

// How the manifest is answered.
struct ManifestMode {
  int status = 0;                      // answer this status (204: no update; 4xx/5xx: an error page)
  std::optional<std::string> body{};   // answer 200 with exactly this body
};

// How the package is answered.
struct PackageFaults {
  std::optional<std::size_t> flip_at{};  // this byte is served changed
  bool short_body = false;               // the connection ends halfway, under the announced length
  bool redirect = false;                 // first a 302 to the same file under "/miroir/"
  int status = 0;                        // answer this status with an error page
};

struct LoggedRequest {
  std::string method;
  std::string target;
};

class FakeUpdates {
 public:
  FakeUpdates();
  ~FakeUpdates();
  FakeUpdates(const FakeUpdates&) = delete;
  FakeUpdates& operator=(const FakeUpdates&) = delete;

  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string base() const;

  void set_release(Release release);
  void set_manifest_mode(ManifestMode mode);
  void set_package_faults(PackageFaults faults);

  // The manifest as served in the normal mode.
  std::string manifest_json() const;

  std::vector<LoggedRequest> requests() const;
  // How many requests' targets start with prefix.
  std::size_t count(const std::string& prefix) const;

  static std::string base64(const std::string& bytes);

 private:
  void handle_manifest(const httplib::Request& req, httplib::Response& res);
  void handle_package(const httplib::Request& req, httplib::Response& res, bool mirror);
  void log(const httplib::Request& req);
  std::string manifest_locked() const;

  mutable std::mutex mutex_;
  Release release_;
  ManifestMode manifest_mode_;
  PackageFaults package_faults_;
  std::vector<LoggedRequest> log_;

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace ardel::fakes

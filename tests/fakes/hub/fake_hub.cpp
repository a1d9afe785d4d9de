/*
 * Serves a model hub over HTTP on two loopback ports, with file contents computed from a seed
 * instead of stored. The model and file handlers log the request, copy the matching entry and
 * fault settings under the mutex, and answer from those copies, so a test can change the faults
 * while a transfer runs. One condition variable serves both the tests waiting for requests and the
 * handlers that stall or pause. Shutting down therefore has to release the stalled handlers before
 * it stops the servers and joins their threads.
 */
#include "fake_hub.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>

namespace ardel::fakes {
namespace {

// Upper bound for one write of a file body, so a large file is never held in memory whole.
constexpr std::size_t kPiece = 64 * 1024;

// Mixes the bits so that consecutive block numbers give unrelated words. Unsigned overflow wraps,
// so the result is the same on every run.
std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::string error_page(int status) {
  return "<!DOCTYPE html><html><body><h1>" + std::to_string(status) +
         "</h1><p>Le dépôt a refusé la demande.</p></body></html>";
}

// "bytes=K-" or "bytes=K-L"; nullopt for anything else.
std::optional<std::uint64_t> range_start(const std::string& header) {
  const std::string prefix = "bytes=";
  if (!header.starts_with(prefix)) return std::nullopt;
  // Only the start is used: "bytes=100-199" gives 100 and the answer still runs to the end of the
  // file. A suffix range such as "bytes=-500" has its dash at 0 and is not accepted.
  std::string rest = header.substr(prefix.size());
  auto dash = rest.find('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  try {
    std::size_t used = 0;
    auto start = std::stoull(rest.substr(0, dash), &used);
    // stoull stops at the first character that is not a digit. For "12x-" it uses 2 characters
    // while the dash is at 3, so the header is rejected.
    if (used != dash) return std::nullopt;
    return start;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Each byte depends only on the seed and its absolute position: position p is byte p % 8, lowest
// first, of the word for block p / 8. Position 13 is block 1 shifted right by 40 bits. However a
// file is cut into ranges or pieces, the bytes therefore agree with the hash of the whole.
std::string FakeHub::generate(std::uint64_t seed, std::uint64_t offset, std::size_t length) {
  std::string out(length, '\0');
  std::uint64_t block = offset / 8;
  std::uint64_t value = splitmix64(seed * 0x100000001b3ULL + block);
  for (std::size_t i = 0; i < length; ++i) {
    std::uint64_t pos = offset + i;
    // The word is computed again only when the position enters another block of 8 bytes.
    if (pos / 8 != block) {
      block = pos / 8;
      value = splitmix64(seed * 0x100000001b3ULL + block);
    }
    out[i] = static_cast<char>((value >> (8 * (pos % 8))) & 0xff);
  }
  return out;
}

std::string FakeHub::sha256_of(std::uint64_t seed, std::uint64_t size) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  // Hashes pieces of at most 1 MiB, the last one shorter: 4 MiB + 123 bytes makes four full pieces
  // and one of 123. Size 0 skips the loop and gives the digest of empty input.
  for (std::uint64_t off = 0; off < size; off += 1 << 20) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, size - off));
    std::string piece = generate(seed, off, n);
    EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 0xf];
  }
  return hex;
}

FakeHub::FakeHub() {
  // A client that hangs up mid-body must not kill the test program.
  std::signal(SIGPIPE, SIG_IGN);
  main_ = std::make_unique<httplib::Server>();
  second_ = std::make_unique<httplib::Server>();
  // The routes are installed before the ports are known, so they receive an index and look the
  // port up when a request arrives.
  install_routes(*main_, 0);
  install_routes(*second_, 1);
  port_ = main_->bind_to_any_port("127.0.0.1");
  second_port_ = second_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0 || second_port_ <= 0) throw std::runtime_error("the hub stand-in cannot bind");
  main_thread_ = std::thread([this] { main_->listen_after_bind(); });
  second_thread_ = std::thread([this] { second_->listen_after_bind(); });
  // stop() does nothing to a server whose accept loop has not started yet, so the hub is
  // handed out only once both loops run: it can then always be stopped.
  while (!main_->is_running() || !second_->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeHub::~FakeHub() {
  // Must come first: a handler blocked in stall() would keep its server from finishing, and the
  // joins below would wait forever.
  release_stalls();
  main_->stop();
  second_->stop();
  if (main_thread_.joinable()) main_thread_.join();
  if (second_thread_.joinable()) second_thread_.join();
}

std::string FakeHub::base() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeHub::second_base() const {
  return "http://127.0.0.1:" + std::to_string(second_port_);
}

HubFile FakeHub::add_file(const std::string& repo, const std::string& file, std::uint64_t size,
                          std::uint64_t seed) {
  // The hash is computed before the lock is taken, so publishing a large file does not hold up
  // running handlers.
  HubFile f{repo, file, size, seed, sha256_of(seed, size)};
  std::lock_guard lk(mutex_);
  auto& list = files_[repo];
  // Publishing the same name again replaces the earlier entry instead of listing it twice.
  std::erase_if(list, [&](const HubFile& other) { return other.file == file; });
  list.push_back(f);
  return f;
}

void FakeHub::set_file_faults(const FileFaults& faults) {
  std::lock_guard lk(mutex_);
  file_faults_ = faults;
}

void FakeHub::set_info_faults(const std::string& repo, const InfoFaults& faults) {
  std::lock_guard lk(mutex_);
  info_faults_[repo] = faults;
}

std::vector<LoggedRequest> FakeHub::requests() const {
  std::lock_guard lk(mutex_);
  return log_;
}

std::vector<LoggedRequest> FakeHub::requests_for(const std::string& needle) const {
  std::lock_guard lk(mutex_);
  std::vector<LoggedRequest> out;
  for (const auto& r : log_) {
    if (r.target.find(needle) != std::string::npos) out.push_back(r);
  }
  return out;
}

bool FakeHub::wait_for_requests(const std::string& needle, std::size_t count,
                                std::chrono::milliseconds limit) const {
  std::unique_lock lk(mutex_);
  return changed_.wait_for(lk, limit, [&] {
    // Counts matches since the hub started, not since the call, so a count already reached returns
    // at once. On timeout the result is that of one last check.
    return std::count_if(log_.begin(), log_.end(), [&](const LoggedRequest& r) {
             return r.target.find(needle) != std::string::npos;
           }) >= static_cast<std::ptrdiff_t>(count);
  });
}

void FakeHub::release_stalls() {
  {
    std::lock_guard lk(mutex_);
    // Stays set: from here on stall() returns at once and pause() gives false, which breaks off
    // throttled bodies.
    released_ = true;
  }
  changed_.notify_all();
}

void FakeHub::stall() {
  std::unique_lock lk(mutex_);
  changed_.wait(lk, [&] { return released_; });
}

bool FakeHub::pause(std::chrono::microseconds d) {
  std::unique_lock lk(mutex_);
  // True when the whole time has passed, false when the hub was released meanwhile. New log
  // entries also wake this wait, and the predicate sends it back to sleep.
  return !changed_.wait_for(lk, d, [&] { return released_; });
}

void FakeHub::log(const httplib::Request& req, int port) {
  {
    std::lock_guard lk(mutex_);
    log_.push_back({port, req.method, req.target, req.get_header_value("Range")});
  }
  // Has to be notify_all: stalled handlers wait on the same variable, and waking just one of them
  // could leave wait_for_requests asleep.
  changed_.notify_all();
}

// The caller must hold mutex_, because files_ is read without locking, and must have checked that
// the repository exists, since at() throws otherwise.
std::string FakeHub::info_json(const std::string& repo, bool blobs) const {
  using nlohmann::ordered_json;
  ordered_json siblings = ordered_json::array();
  siblings.push_back({{"rfilename", ".gitattributes"}});
  siblings.push_back({{"rfilename", "README.md"}});
  for (const auto& f : files_.at(repo)) {
    ordered_json s = {{"rfilename", f.file}};
    // Sizes and hashes appear only when the request asked for them; without that, a sibling
    // carries just its name.
    if (blobs) {
      s["blobId"] = f.sha256.substr(0, 40);
      s["size"] = f.size;
      s["lfs"] = {{"sha256", f.sha256}, {"size", f.size}, {"pointerSize", 135}};
    }
    siblings.push_back(s);
  }
  ordered_json info = {{"_id", "0123456789abcdef01234567"},
                       {"id", repo},
                       {"author", repo.substr(0, repo.find('/'))},
                       {"private", false},
                       {"tags", {"gguf", "fr"}},
                       {"siblings", siblings},
                       {"usedStorage", 1}};
  return info.dump();
}

void FakeHub::install_routes(httplib::Server& server, int port_index) {
  // The group also matches slashes, so an "owner/name" repository arrives as one string.
  server.Get(R"(/api/models/(.+))", [this, port_index](const httplib::Request& req,
                                                       httplib::Response& res) {
    handle_info(req, res, port_index == 0 ? port_ : second_port_);
  });
  server.Get(R"(/(.+)/resolve/main/(.+))", [this, port_index](const httplib::Request& req,
                                                              httplib::Response& res) {
    handle_file(req, res, port_index == 0 ? port_ : second_port_);
  });
  // The request log, for tests that drive the stand-in from another process.
  server.Get("/_fake/log", [this](const httplib::Request&, httplib::Response& res) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : requests()) {
      out.push_back({{"port", r.port}, {"method", r.method}, {"target", r.target}, {"range", r.range}});
    }
    res.set_content(out.dump(), "application/json");
  });
}

// The faults have a fixed precedence: a stalled head, then an error status, then a replacement
// body, and only then the lookup result. An unknown repository can thus still be given a status or
// body.
void FakeHub::handle_info(const httplib::Request& req, httplib::Response& res, int port) {
  log(req, port);
  const std::string repo = req.matches[1];
  InfoFaults faults;
  std::string body;
  {
    // The answer is built inside this scope and the lock is dropped before stall(), which takes
    // the same mutex itself.
    std::lock_guard lk(mutex_);
    if (auto it = info_faults_.find(repo); it != info_faults_.end()) faults = it->second;
    if (files_.contains(repo)) body = info_json(repo, req.get_param_value("blobs") == "true");
  }
  if (faults.stall_head) {
    stall();
    res.status = 503;
    return;
  }
  std::string type = "application/json";
  if (faults.status != 0) {
    res.status = faults.status;
    body = error_page(faults.status);
    type = "text/html";
  } else if (faults.body) {
    res.status = 200;
    body = *faults.body;
  } else if (body.empty()) {
    res.status = 404;
    res.set_content(R"({"error":"Repository not found"})", "application/json");
    return;
  } else {
    res.status = 200;
  }
  // The full length is announced but only the first part sent. With a body of 1000 bytes and a cut
  // at 300, the first call writes 300 bytes and the next one blocks, then ends the connection on
  // release. A cut at or past the end leaves the answer whole.
  if (faults.stall_body_at && *faults.stall_body_at < body.size()) {
    const std::size_t cut = *faults.stall_body_at;
    res.set_content_provider(body.size(), type,
                             [this, body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < cut) return sink.write(body.data() + offset, cut - offset);
                               stall();
                               return false;
                             });
    return;
  }
  res.set_content(body, type);
}

void FakeHub::handle_file(const httplib::Request& req, httplib::Response& res, int port) {
  log(req, port);
  // The stand-in frames every range itself; the server library must not slice the answer
  // again (nor answer a range when the fault says to ignore it).
  const_cast<httplib::Request&>(req).ranges.clear();
  const std::string repo = req.matches[1];
  const std::string name = req.matches[2];
  std::optional<HubFile> file;
  FileFaults faults;
  {
    std::lock_guard lk(mutex_);
    faults = file_faults_;
    if (auto it = files_.find(repo); it != files_.end()) {
      for (const auto& f : it->second) {
        if (f.file == name) file = f;
      }
    }
  }
  if (faults.stall_head) {
    stall();
    res.status = 503;
    return;
  }
  // A redirect comes first, so that the other faults can be met on the second origin.
  if (!faults.redirect_location.empty()) {
    res.set_redirect(faults.redirect_location, 302);
    return;
  }
  // Only the main port redirects. The second one has to serve the file, or the client would be
  // sent back to it again and again.
  if (faults.redirect && port == port_) {
    res.set_redirect(second_base() + req.target, 302);
    return;
  }
  if (faults.status != 0) {
    res.status = faults.status;
    res.set_content(error_page(faults.status), "text/html");
    return;
  }
  if (!file) {
    res.status = 404;
    res.set_content("Entry not found", "text/plain");
    return;
  }

  // Chunked encoding announces no length, so the client has to notice by itself that the body is
  // longer than expected. It still ends at 1 GiB, so a client that never gives up does not run
  // forever.
  if (faults.endless) {
    const std::uint64_t seed = file->seed;
    res.status = 200;
    res.set_chunked_content_provider(
        "application/octet-stream", [seed](size_t offset, httplib::DataSink& sink) {
          constexpr std::uint64_t kBound = 1ull << 30;
          if (offset >= kBound) {
            sink.done();
            return true;
          }
          std::string piece = generate(seed, offset, static_cast<std::size_t>(kPiece));
          return sink.write(piece.data(), piece.size());
        });
    return;
  }
  // serve_bytes overrides the published size and may exceed it, while end_at can only shorten. For
  // a file of 1000 bytes, end_at 600 gives 600, end_at 5000 gives 1000 and serve_bytes 1500 gives
  // 1500.
  const std::uint64_t end =
      faults.serve_bytes ? *faults.serve_bytes : std::min(file->size, faults.end_at.value_or(file->size));
  std::uint64_t start = 0;
  res.status = 200;
  if (!faults.ignore_range && req.has_header("Range")) {
    auto from = range_start(req.get_header_value("Range"));
    // A start equal to the length is already out of range: asking for "bytes=1000-" of 1000 bytes
    // gets 416, as a client resuming a complete file would.
    if (from && *from >= end) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(end));
      return;
    }
    if (from) {
      start = *from;
      res.status = 206;
      // The last position is inclusive. Resuming at 400 of 1000 gives "bytes 400-999/1000" and a
      // body of 600 bytes.
      res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                          std::to_string(end - 1) + "/" + std::to_string(end));
    }
  }
  res.set_header("Accept-Ranges", "bytes");
  // Reached only for an empty body without an accepted range, as a start at or past the end was
  // answered above.
  if (end == start) {
    res.set_content("", "application/octet-stream");
    return;
  }
  const std::uint64_t seed = file->seed;
  res.set_content_provider(
      end - start, "application/octet-stream",
      [this, seed, start, faults, name](size_t offset, size_t length, httplib::DataSink& sink) {
        // offset counts from the start of this response; pos is the position in the file. The
        // faults are compared with pos, so a download resumed past a drop point is dropped again
        // at once.
        const std::uint64_t pos = start + offset;
        if (faults.drop_at && pos >= *faults.drop_at) return false;
        if (faults.stall_at && pos >= *faults.stall_at) {
          stall();
          return false;
        }
        if (faults.hold_at && pos >= *faults.hold_at) {
          // Held until the test opens this file's gate (or the client goes, or the hub stops).
          const auto gate = std::filesystem::path(faults.hold_gate) / name;
          std::error_code ec;
          while (!std::filesystem::exists(gate, ec)) {
            if (!sink.is_writable() || !pause(std::chrono::milliseconds(10))) return false;
          }
        }
        // Throttled bodies use smaller pieces, so that the pauses are short and progress is even.
        std::uint64_t n = std::min<std::uint64_t>(length, faults.bytes_per_second ? 16 * 1024 : kPiece);
        // Shortens the piece to end exactly at the next fault. At position 65536 with drop_at
        // 100000 it becomes 34464 bytes, and the following call starts at 100000 and meets the
        // fault.
        for (auto limit : {faults.drop_at, faults.stall_at, faults.hold_at}) {
          if (limit && *limit > pos) n = std::min(n, *limit - pos);
        }
        std::string piece = generate(seed, pos, static_cast<std::size_t>(n));
        if (faults.corrupt_at && *faults.corrupt_at >= pos && *faults.corrupt_at < pos + n) {
          // XOR with a nonzero value always changes the byte. The length stays right, so only a
          // check of the content can tell.
          piece[static_cast<std::size_t>(*faults.corrupt_at - pos)] ^= 0x5a;
        }
        if (faults.bytes_per_second != 0) {
          // The wait comes before the write and matches its size: 16384 bytes at 65536 per second
          // take 250000 microseconds.
          auto us = std::chrono::microseconds(n * 1'000'000 / faults.bytes_per_second);
          if (!pause(us)) return false;
        }
        return sink.write(piece.data(), piece.size());
      });
}

}  // namespace ardel::fakes

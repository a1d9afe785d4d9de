#include "engine/download.hpp"

#include "util/decode.hpp"
#include "util/http.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

namespace ardel::engine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kEventInterval = std::chrono::milliseconds(200);

std::string system_cause(int err) { return std::system_category().message(err); }

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes now and reports the system's error, if any.
  std::optional<std::string> close() {
    if (fd_ < 0) return std::nullopt;
    int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0 && errno != EINTR) return system_cause(errno);
    return std::nullopt;
  }

 private:
  void reset() noexcept {
    // A close that fails here has nothing left to report to: every path that cares about
    // the outcome (the end of a transfer) has closed explicitly through close().
    if (fd_ >= 0) (void)::close(std::exchange(fd_, -1));
  }
  int fd_ = -1;
};

std::expected<Fd, std::string> open_file(const fs::path& path, int flags, mode_t mode = 0644) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(system_cause(errno));
  return Fd(fd);
}

// Writes the whole piece; a write that accepts nothing is a failure, not a retry.
std::optional<std::string> write_all(int fd, std::string_view piece) {
  while (!piece.empty()) {
    ssize_t n = ::write(fd, piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_cause(errno);
    }
    if (n == 0) return std::string("failed to write whole buffer");
    piece.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<std::string> sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return system_cause(errno);
  }
  return std::nullopt;
}

struct DigestContext {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

// SHA-256 of what remains to be read from `fd`.
std::expected<std::string, std::string> digest_fd(int fd, std::span<std::byte> buffer) {
  DigestContext d;
  if (!d.ctx || EVP_DigestInit_ex(d.ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::string("SHA-256 is not available"));
  }
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_cause(errno));
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(d.ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) {
      return std::unexpected(std::string("SHA-256 computation failed"));
    }
  }
  std::uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(d.ctx.get(), md, &len) != 1) {
    return std::unexpected(std::string("SHA-256 computation failed"));
  }
  return hex_digest(std::span<const std::uint8_t>(md, len));
}

void remove_quietly(const fs::path& path) {
  // The run already ends with a more useful error; a leftover file is harmless (its length
  // is checked again before any resume).
  std::error_code ec;
  fs::remove(path, ec);
}

// Makes the rename itself durable. The model is verified and in place whatever this says,
// so a failure is not reported: at worst a crash right now brings back the ".partial" file,
// which the next download verifies and renames again.
void sync_folder(const fs::path& folder) {
  auto fd = open_file(folder, O_RDONLY | O_DIRECTORY);
  if (fd) (void)sync_file(fd->get());
}

// --- Reading the hub's model information --------------------------------------------------

enum class Record { None, RepoInfo, SiblingList, Sibling, Lfs };

bool listed_key(Record record, const std::string& key) {
  switch (record) {
    case Record::RepoInfo: return key == "siblings";
    case Record::Sibling: return key == "rfilename" || key == "lfs";
    case Record::Lfs: return key == "sha256" || key == "size";
    default: return false;
  }
}

using decode::invalid_type;

}  // namespace

Json DownloadProgress::to_json() const {
  Json out = Json::object();
  out["modelId"] = model_id;
  out["received"] = received;
  out["total"] = total;
  return out;
}

std::string hub_base() {
#ifdef ARDEL_TEST_HOOKS
  // Test build only: the hub's stand-in on loopback.
  if (const char* test_hub = std::getenv("ARDEL_TEST_HUB"); test_hub != nullptr && *test_hub != '\0') {
    std::string base(test_hub);
    while (base.ends_with('/')) base.pop_back();
    return base;
  }
#endif
  return ARDEL_HUB_BASE;
}

HubClient default_hub_client() { return HubClient{hub_base(), kStallSeconds}; }

std::string hex_digest(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

std::expected<std::string, std::string> file_sha256(const fs::path& path,
                                                    std::span<std::byte> buffer) {
  auto fd = open_file(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return digest_fd(fd->get(), buffer);
}

std::expected<std::vector<HubSibling>, std::string> parse_repo_info(std::string_view body) {
  // The JSON reader keeps the last of two equal keys without a word, so the keys that we
  // read are watched while parsing: a record that names one of them twice is ambiguous.
  struct Frame {
    bool object = false;
    Record record = Record::None;
    std::set<std::string> seen;
    std::string last_key;
  };
  std::vector<Frame> stack;
  std::optional<std::string> duplicate;
  Json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event, Json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start: {
        Record record = Record::None;
        if (stack.empty()) {
          record = Record::RepoInfo;
        } else if (stack.back().record == Record::SiblingList) {
          record = Record::Sibling;
        } else if (stack.back().record == Record::Sibling && stack.back().last_key == "lfs") {
          record = Record::Lfs;
        }
        stack.push_back(Frame{true, record, {}, {}});
        break;
      }
      case E::array_start: {
        Record record = Record::None;
        if (!stack.empty() && stack.back().record == Record::RepoInfo &&
            stack.back().last_key == "siblings") {
          record = Record::SiblingList;
        }
        stack.push_back(Frame{false, record, {}, {}});
        break;
      }
      case E::object_end:
      case E::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case E::key: {
        if (stack.empty() || !parsed.is_string()) break;
        auto& frame = stack.back();
        frame.last_key = parsed.get<std::string>();
        if (listed_key(frame.record, frame.last_key) && !frame.seen.insert(frame.last_key).second &&
            !duplicate) {
          duplicate = frame.last_key;
        }
        break;
      }
      case E::value:
        break;
    }
    return true;
  };
  Json root = Json::parse(body.begin(), body.end(), watch, false);
  if (root.is_discarded()) return std::unexpected(std::string("expected a JSON value"));
  if (duplicate) return std::unexpected("duplicate field `" + *duplicate + "`");

  if (!root.is_object()) return std::unexpected(invalid_type(root, "struct RepoInfo"));
  auto siblings = root.find("siblings");
  if (siblings == root.end()) return std::unexpected(std::string("missing field `siblings`"));
  if (!siblings->is_array()) return std::unexpected(invalid_type(*siblings, "a sequence"));

  std::vector<HubSibling> out;
  out.reserve(siblings->size());
  for (const auto& item : *siblings) {
    if (!item.is_object()) return std::unexpected(invalid_type(item, "struct Sibling"));
    HubSibling sibling;
    auto name = item.find("rfilename");
    if (name == item.end()) return std::unexpected(std::string("missing field `rfilename`"));
    if (!name->is_string()) return std::unexpected(invalid_type(*name, "a string"));
    sibling.rfilename = name->get<std::string>();
    if (auto lfs = item.find("lfs"); lfs != item.end() && !lfs->is_null()) {
      if (!lfs->is_object()) return std::unexpected(invalid_type(*lfs, "struct Lfs"));
      auto sha = lfs->find("sha256");
      if (sha == lfs->end()) return std::unexpected(std::string("missing field `sha256`"));
      if (!sha->is_string()) return std::unexpected(invalid_type(*sha, "a string"));
      auto size = lfs->find("size");
      if (size == lfs->end()) return std::unexpected(std::string("missing field `size`"));
      if (!size->is_number_unsigned()) return std::unexpected(invalid_type(*size, "u64"));
      sibling.lfs = HubLfs{sha->get<std::string>(), size->get<std::uint64_t>()};
    }
    out.push_back(std::move(sibling));
  }
  return out;
}

std::expected<fs::path, std::string> download_model(const shell::AppHandle& app,
                                                    const fs::path& models_dir,
                                                    const HubClient& client, const ModelSpec& row,
                                                    std::shared_ptr<std::atomic<bool>> cancel) {
  const std::string file(row.file);
  const std::string repo(row.repo);
  const std::string interrupted = "téléchargement interrompu";

  // 1. The folder.
  {
    std::error_code ec;
    fs::create_directories(models_dir, ec);
    if (ec) return std::unexpected("dossier des modèles : " + ec.message());
  }

  // 2. Already installed: the same presence test as the catalogue's (a regular file), so a
  // folder that merely bears the model's name is not taken for the model.
  const fs::path final_path = model_path(models_dir, row);
  if (model_present(final_path)) return final_path;
  const fs::path partial = partial_path(models_dir, row);

  // 3. The hub's record of the repository.
  http::Request info_request;
  info_request.url = client.base + "/api/models/" + repo + "?blobs=true";
  info_request.follow_redirects = true;
  info_request.low_speed_seconds = client.stall_seconds;
  info_request.cancel = cancel.get();
  // A refusal is known from its status line; its page is not read.
  auto info = http::fetch(info_request);
  if (!info) {
    switch (info.error().kind) {
      case http::Failure::Cancelled:
      case http::Failure::Stopped:
        return std::unexpected(interrupted);
      case http::Failure::Body:
        return std::unexpected("réponse du dépôt illisible : " + info.error().cause);
      case http::Failure::Send:
        break;
    }
    return std::unexpected("dépôt injoignable : " + info.error().cause);
  }
  if (http::is_error_status(info->head.status)) {
    return std::unexpected("dépôt injoignable : " + http::status_cause(info->head));
  }
  auto siblings = parse_repo_info(info->body);
  if (!siblings) {
    return std::unexpected("réponse du dépôt illisible : " + http::decode_cause(info->head.url));
  }

  // 4. The file's size and digest.
  const HubSibling* sibling = nullptr;
  for (const auto& s : *siblings) {
    if (s.rfilename == file) {
      sibling = &s;
      break;
    }
  }
  if (sibling == nullptr) return std::unexpected(file + " est absent du dépôt");
  if (!sibling->lfs) return std::unexpected(file + " n'expose ni taille ni empreinte");
  const std::uint64_t total = sibling->lfs->size;
  const std::string expected_digest = sibling->lfs->sha256;

  // 5. Where to resume.
  std::uint64_t offset = partial_size(models_dir, row);
  if (offset > total) {
    remove_quietly(partial);
    offset = 0;
  }

  if (offset < total) {
    // 6-8. The transfer. Nothing is written before the final answer's status is known (after
    // redirects): an error page never lands in the ".partial" file, and the bytes already
    // there are appended to only when the hub answers the range that was asked for.
    http::Request file_request;
    file_request.url = client.base + "/" + repo + "/resolve/main/" + file;
    if (offset > 0) file_request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
    file_request.follow_redirects = true;
    file_request.low_speed_seconds = client.stall_seconds;
    file_request.cancel = cancel.get();

    Fd out;
    std::uint64_t received = offset;
    auto last_event = Clock::now();
    std::optional<std::string> failure;  // the run's answer when a callback stopped it

    auto on_head = [&](const http::Head& head) {
      if (http::is_error_status(head.status)) {
        failure = "téléchargement refusé : " + http::status_cause(head);
        return false;
      }
      const bool append = head.status == 206 && offset > 0;
      if (!append) offset = 0;
      auto opened = open_file(partial, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
      if (!opened) {
        failure = "écriture impossible : " + opened.error();
        return false;
      }
      out = std::move(*opened);
      received = offset;
      last_event = Clock::now();
      return true;
    };
    auto on_data = [&](std::string_view piece) {
      if (cancel->load()) {
        failure = interrupted;
        return false;
      }
      if (auto err = write_all(out.get(), piece)) {
        failure = "écriture impossible : " + *err;
        return false;
      }
      received += piece.size();
      auto now = Clock::now();
      if (now - last_event >= kEventInterval) {
        last_event = now;
        app.emit(kDownloadEvent, DownloadProgress{std::string(row.id), received, total}.to_json());
      }
      return true;
    };

    // What a callback throws (an event channel that fails) comes back out of perform and
    // leaves the run with the ".partial" file as written so far.
    auto done = http::perform(file_request, on_head, on_data);
    if (!done) {
      if (failure) return std::unexpected(*failure);
      switch (done.error().kind) {
        case http::Failure::Cancelled:
        case http::Failure::Stopped:
          return std::unexpected(interrupted);
        case http::Failure::Send:
          break;
        case http::Failure::Body:
          return std::unexpected("connexion perdue : " + done.error().cause);
      }
      return std::unexpected("téléchargement impossible : " + done.error().cause);
    }
    // The body has ended: everything written must be on the disk before it is verified and
    // renamed, and a failure to get it there is a write failure.
    if (out) {
      if (auto err = sync_file(out.get())) return std::unexpected("écriture impossible : " + *err);
      if (auto err = out.close()) return std::unexpected("écriture impossible : " + *err);
    }
  }

  // 9. The transfer is over, whatever the checks find next.
  app.emit(kDownloadEvent, DownloadProgress{std::string(row.id), total, total}.to_json());

  // 10. Size.
  struct ::stat st{};
  if (::stat(partial.c_str(), &st) != 0) {
    return std::unexpected("fichier introuvable : " + system_cause(errno));
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length != total) {
    remove_quietly(partial);
    return std::unexpected("téléchargement incomplet (" + std::to_string(length) + " octets sur " +
                           std::to_string(total) + ")");
  }

  // 11. Digest, through one 1 MiB buffer.
  {
    auto in = open_file(partial, O_RDONLY);
    if (!in) return std::unexpected("lecture impossible : " + in.error());
    std::vector<std::byte> buffer(kDigestBuffer);
    auto digest = digest_fd(in->get(), buffer);
    if (!digest) return std::unexpected("lecture impossible : " + digest.error());
    if (*digest != expected_digest) {
      in->close();
      remove_quietly(partial);
      return std::unexpected(std::string("le fichier téléchargé ne correspond pas à l'original"));
    }
    // A ".partial" file left complete by an earlier run may still sit in the page cache only.
    if (auto err = sync_file(in->get())) return std::unexpected("écriture impossible : " + *err);
  }

  // 12. Into place.
  std::error_code ec;
  fs::rename(partial, final_path, ec);
  if (ec) return std::unexpected("finalisation impossible : " + ec.message());
  sync_folder(models_dir);
  return final_path;
}

std::expected<Json, std::string> engine_download(EngineState& state, const shell::AppHandle& app,
                                                 std::string_view model_id,
                                                 const HubClient& client) {
  auto row = find_model(model_id);
  if (!row) return std::unexpected(row.error());
  auto models_dir = resolve_models_dir(app);
  if (!models_dir) return std::unexpected(models_dir.error());

  std::shared_ptr<std::atomic<bool>> cancel;
  {
    std::lock_guard guard(state.lock);
    if (state.engine.downloading) {
      return std::unexpected(std::string("un téléchargement est déjà en cours"));
    }
    state.engine.downloading = true;
    // A fresh flag: a cancellation raised while nothing ran belongs to no download.
    state.engine.cancel = std::make_shared<std::atomic<bool>>(false);
    cancel = state.engine.cancel;
  }
  // However the transfer ends (an answer or an exception), the next download is allowed.
  struct Done {
    EngineState& state;
    ~Done() {
      std::lock_guard guard(state.lock);
      state.engine.downloading = false;
    }
  } done{state};

  auto path = download_model(app, *models_dir, client, **row, std::move(cancel));
  if (!path) return std::unexpected(path.error());
  return Json(nullptr);
}

std::expected<Json, std::string> engine_cancel_download(EngineState& state) {
  std::lock_guard guard(state.lock);
  state.engine.cancel->store(true);
  return Json(nullptr);
}

}  // namespace ardel::engine

#include "engine/download.hpp"

#include "util/decode.hpp"
#include "util/fd.hpp"
#include "util/hash.hpp"
#include "util/http.hpp"
#include "util/scope_exit.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

namespace ardel::engine {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInterrupted = "téléchargement interrompu";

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
  if (auto fd = sys::open(folder, O_RDONLY | O_DIRECTORY)) (void)sys::fsync(fd->get());
}

std::string write_failure(const sys::Error& error) { return "écriture impossible : " + error.message(); }

// How an exchange with the hub that went wrong reads to the page, for each of the two
// requests: the hub could not be reached, the answer broke off, or the hub refused.
struct ExchangeTexts {
  const char* unreachable;
  const char* broken;
  const char* refused;
};
constexpr ExchangeTexts kListingTexts{"dépôt injoignable : ", "réponse du dépôt illisible : ",
                                      "dépôt injoignable : "};
constexpr ExchangeTexts kTransferTexts{"téléchargement impossible : ", "connexion perdue : ",
                                       "téléchargement refusé : "};

std::string exchange_failure(const http::Error& error, const ExchangeTexts& texts) {
  switch (error.kind) {
    case http::Failure::Cancelled:
    case http::Failure::Stopped:
      return kInterrupted;
    case http::Failure::Body:
      return texts.broken + error.cause;
    case http::Failure::Send:
      break;
  }
  return texts.unreachable + error.cause;
}

std::string refusal(const http::Head& head, const ExchangeTexts& texts) {
  return texts.refused + http::status_cause(head);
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

// --- The three steps of a download -------------------------------------------------------

// What the hub records of the file.
struct Listing {
  std::uint64_t total = 0;
  std::string sha256;
};

// The listing: the hub's record of the repository, and in it the file's size and digest.
std::expected<Listing, std::string> list_file(const HubClient& client, const ModelSpec& row,
                                              const std::atomic<bool>& cancel) {
  const std::string file(row.file);
  http::Request request;
  request.url = client.base + "/api/models/" + std::string(row.repo) + "?blobs=true";
  request.follow_redirects = true;
  request.low_speed_seconds = client.stall_seconds;
  request.cancel = &cancel;
  // A refusal is known from its status line; its page is not read.
  auto info = http::fetch(request);
  if (!info) return std::unexpected(exchange_failure(info.error(), kListingTexts));
  if (http::is_error_status(info->head.status)) {
    return std::unexpected(refusal(info->head, kListingTexts));
  }
  auto siblings = parse_repo_info(info->body);
  if (!siblings) {
    return std::unexpected(kListingTexts.broken + http::decode_cause(info->head.url));
  }
  for (const auto& sibling : *siblings) {
    if (sibling.rfilename != file) continue;
    if (!sibling.lfs) return std::unexpected(file + " n'expose ni taille ni empreinte");
    return Listing{sibling.lfs->size, sibling.lfs->sha256};
  }
  return std::unexpected(file + " est absent du dépôt");
}

// The digest of the ".partial" file, taken as its bytes come: those already there when the
// run begins, read once from the disk, then each piece as it is written. A failure to read
// the bytes already there is kept for the check that needs the digest.
using Digest = std::expected<hash::Sha256Stream, std::string>;

// The digest of the first `offset` bytes of the ".partial" file, which a resumed transfer
// appends to. `cancel`, when given, stops the reading: the transfer that would follow would
// end at its first piece anyway.
Digest digest_of_partial(const fs::path& partial, std::uint64_t offset, const std::atomic<bool>* cancel) {
  hash::Sha256Stream digest;
  if (offset == 0) return digest;
  auto in = sys::open(partial, O_RDONLY);
  if (!in) return std::unexpected(in.error().message());
  std::vector<std::byte> buffer(kDigestBuffer);
  auto fed = hash::feed(digest, in->get(), buffer, offset, [&] { return cancel == nullptr || !cancel->load(); });
  if (!fed) return std::unexpected(fed.error());
  return digest;
}

// The transfer: the bytes from `offset` on into the ".partial" file, with throttled progress
// events, each written piece fed to the file's digest. Nothing is written before the final
// answer's status is known (after redirects): an error page never lands in the ".partial"
// file, and the bytes already there are appended to only when the hub answers the range
// that was asked for (otherwise the file and its digest start over).
std::expected<void, std::string> transfer(const Host& host, const HubClient& client,
                                          const ModelSpec& row, const fs::path& partial,
                                          std::uint64_t offset, std::uint64_t total,
                                          const std::atomic<bool>& cancel, Digest& digest) {
  http::Request request;
  request.url = client.base + "/" + std::string(row.repo) + "/resolve/main/" + std::string(row.file);
  if (offset > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
  request.follow_redirects = true;
  request.low_speed_seconds = client.stall_seconds;
  request.cancel = &cancel;

  sys::Fd out;
  std::uint64_t received = offset;
  auto last_event = client.clock();
  std::optional<std::string> failure;  // the run's answer when a callback stopped it
  bool too_long = false;               // the answer ran past the listed size

  auto on_head = [&](const http::Head& head) {
    if (http::is_error_status(head.status)) {
      failure = refusal(head, kTransferTexts);
      return false;
    }
    const bool append = head.status == 206 && offset > 0;
    auto opened = sys::open(partial, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
    if (!opened) {
      failure = write_failure(opened.error());
      return false;
    }
    out = std::move(*opened);
    received = append ? offset : 0;
    if (!append) digest = hash::Sha256Stream();
    last_event = client.clock();
    return true;
  };
  auto on_data = [&](std::string_view piece) {
    if (cancel.load()) {
      failure = kInterrupted;
      return false;
    }
    // More than the hub said the file holds: whatever this is, it is not the file, and an
    // answer that never ends must not fill the disk. Nothing of the excess is written.
    if (piece.size() > total - received) {
      failure = std::string(kTransferTexts.unreachable) + "trop d'octets (" +
                std::to_string(received + piece.size()) + " octets sur " + std::to_string(total) + ")";
      too_long = true;
      return false;
    }
    if (auto written = sys::write_all(out.get(), piece); !written) {
      failure = write_failure(written.error());
      return false;
    }
    if (digest) digest->update(piece);
    received += piece.size();
    // The piece that completes the file is announced by the final event that follows.
    if (received >= total) return true;
    if (auto now = client.clock(); now - last_event >= kProgressInterval) {
      last_event = now;
      host.emit(kDownloadEvent, DownloadProgress{std::string(row.id), received, total}.to_json());
    }
    return true;
  };

  // What a callback throws (an event channel that fails) comes back out of perform and
  // leaves the run with the ".partial" file as written so far.
  auto done = http::perform(request, on_head, on_data);
  if (too_long) {
    // What came before the excess came from the same wrong answer: the next run starts over.
    (void)out.close();
    remove_quietly(partial);
  }
  if (!done) return std::unexpected(failure ? *failure : exchange_failure(done.error(), kTransferTexts));
  // The body has ended: everything written must be on the disk before it is verified and
  // renamed, and a failure to get it there is a write failure.
  if (out) {
    if (auto synced = sys::fsync(out.get()); !synced) return std::unexpected(write_failure(synced.error()));
    if (auto closed = out.close(); !closed) return std::unexpected(write_failure(closed.error()));
  }
  return {};
}

// The check and the placing: the ".partial" file must have the listed size and digest (it
// is removed otherwise, so the next run starts afresh), and only then takes its final name.
// The digest was taken as the bytes came; the file is not read again.
std::expected<fs::path, std::string> verify_and_place(const fs::path& partial, const fs::path& final_path,
                                                      const Listing& listing, const Digest& digest) {
  struct ::stat st{};
  if (::stat(partial.c_str(), &st) != 0) {
    return std::unexpected("fichier introuvable : " + sys::last_error().message());
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length != listing.total) {
    remove_quietly(partial);
    return std::unexpected("téléchargement incomplet (" + std::to_string(length) + " octets sur " +
                           std::to_string(listing.total) + ")");
  }
  {
    auto in = sys::open(partial, O_RDONLY);
    if (!in) return std::unexpected("lecture impossible : " + in.error().message());
    if (!digest) return std::unexpected("lecture impossible : " + digest.error());
    if (digest->hex_digest() != listing.sha256) {
      (void)in->close();
      remove_quietly(partial);
      return std::unexpected(std::string("le fichier téléchargé ne correspond pas à l'original"));
    }
    // A ".partial" file left complete by an earlier run may still sit in the page cache only.
    if (auto synced = sys::fsync(in->get()); !synced) return std::unexpected(write_failure(synced.error()));
  }
  if (auto renamed = sys::rename(partial, final_path); !renamed) {
    return std::unexpected("finalisation impossible : " + renamed.error().message());
  }
  sync_folder(final_path.parent_path());
  return final_path;
}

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

std::expected<fs::path, std::string> download_model(const Host& host, const fs::path& models_dir,
                                                    const HubClient& client, const ModelSpec& row,
                                                    std::shared_ptr<std::atomic<bool>> cancel) {
  {
    std::error_code ec;
    fs::create_directories(models_dir, ec);
    if (ec) return std::unexpected("dossier des modèles : " + ec.message());
  }
  // Already installed: the same presence test as the catalogue's (a regular file), so a
  // folder that merely bears the model's name is not taken for the model.
  const fs::path final_path = model_path(models_dir, row);
  if (model_present(final_path)) return final_path;
  const fs::path partial = partial_path(models_dir, row);

  auto listing = list_file(client, row, *cancel);
  if (!listing) return std::unexpected(listing.error());

  // A ".partial" file longer than the file cannot be resumed: it starts over.
  std::uint64_t offset = partial_size(models_dir, row);
  if (offset > listing->total) {
    remove_quietly(partial);
    offset = 0;
  }
  // The bytes already there open the digest; the transfer feeds it the rest.
  const bool to_transfer = offset < listing->total;
  Digest digest = digest_of_partial(partial, offset, to_transfer ? cancel.get() : nullptr);
  if (to_transfer && cancel->load()) return std::unexpected(std::string(kInterrupted));
  if (to_transfer) {
    auto moved = transfer(host, client, row, partial, offset, listing->total, *cancel, digest);
    if (!moved) return std::unexpected(moved.error());
  }
  // The transfer is over, whatever the checks find next.
  host.emit(kDownloadEvent, DownloadProgress{std::string(row.id), listing->total, listing->total}.to_json());
  return verify_and_place(partial, final_path, *listing, digest);
}

std::expected<Json, std::string> engine_download(EngineState& state, const Host& host,
                                                 std::string_view model_id,
                                                 const HubClient& client) {
  auto row = find_model(model_id);
  if (!row) return std::unexpected(row.error());
  auto models_dir = resolve_models_dir(host);
  if (!models_dir) return std::unexpected(models_dir.error());

  std::shared_ptr<std::atomic<bool>> cancel;
  {
    auto engine = state.engine.lock();
    if (engine->downloading) {
      return std::unexpected(std::string("un téléchargement est déjà en cours"));
    }
    engine->downloading = true;
    // A fresh flag: a cancellation raised while nothing ran belongs to no download.
    engine->cancel = std::make_shared<std::atomic<bool>>(false);
    cancel = engine->cancel;
  }
  // However the transfer ends (an answer or an exception), the next download is allowed.
  ScopeExit done([&] { state.engine.lock()->downloading = false; });

  auto path = download_model(host, *models_dir, client, **row, std::move(cancel));
  if (!path) return std::unexpected(path.error());
  return Json(nullptr);
}

std::expected<Json, std::string> engine_cancel_download(EngineState& state) {
  state.engine.lock()->cancel->store(true);
  return Json(nullptr);
}

}  // namespace ardel::engine

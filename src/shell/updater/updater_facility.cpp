#include "shell/updater/updater_facility.hpp"

#include "shell/facilities.hpp"
#include "shell/updater/install.hpp"
#include "shell/updater/manifest.hpp"
#include "shell/updater/minisign.hpp"
#include "util/decode.hpp"
#include "util/fd.hpp"
#include "util/locked.hpp"
#include "util/scope_exit.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

namespace ardel::shell::updater {
namespace {

std::string failure(const char* prefix, const std::string& cause) { return std::string(prefix) + " : " + cause; }

// One update offered to the page, under its rid.
struct Offer {
  Manifest manifest;
  bool downloading = false;
  // Set only once the signature has checked out: the file, beside the executable, that
  // install puts in its place. Removed when the offer goes.
  std::shared_ptr<StagedFile> verified;
};

// The updates offered and not closed yet.
struct Offers {
  std::map<std::uint64_t, Offer> by_rid;
  std::uint64_t next_rid = 1;

  Offer* find(std::uint64_t rid) {
    auto it = by_rid.find(rid);
    return it == by_rid.end() ? nullptr : &it->second;
  }
};

struct State {
  Source source;
  std::string current_version;
  Locked<Offers> offers;
};

std::string invalid_key(const std::string& why) { return "clé publique de l'application invalide (" + why + ")"; }

std::string unexpected_status(const Fetched& answer) {
  return "réponse inattendue (" + std::to_string(answer.status) + ") pour l'adresse (" + answer.url + ")";
}

using Result = std::expected<Json, std::string>;

// A whole file mapped for reading, for the one check that needs all its bytes at once.
class MappedFile {
 public:
  MappedFile(void* address, std::size_t length) : address_(address), length_(length) {}
  MappedFile(MappedFile&& other) noexcept
      : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (address_ != nullptr) ::munmap(address_, length_);
  }
  std::string_view bytes() const {
    return address_ == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(address_), length_);
  }

 private:
  void* address_;
  std::size_t length_;
};

std::expected<MappedFile, std::string> map_file(int fd, std::uint64_t size) {
  if (size == 0) return MappedFile(nullptr, 0);
  const auto length = static_cast<std::size_t>(size);
  void* address = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (address == MAP_FAILED) return std::unexpected("lecture du paquet : " + sys::last_error().message());
  return MappedFile(address, length);
}

Result check(State& state) {
  auto key = parse_public_key(state.source.pubkey);
  if (!key) return std::unexpected(failure(kCheckFailed, invalid_key(key.error())));
  auto running = parse_version(state.current_version);
  if (!running) return std::unexpected(failure(kCheckFailed, "la version de l'application n'est pas lisible"));
  if (state.source.endpoint.empty()) {
    return std::unexpected(failure(kCheckFailed, "aucune adresse de mise à jour"));
  }
  Limits limits;
  limits.max_bytes = kManifestLimit;
  limits.timeout_ms = kManifestTimeoutMs;
  auto answer = fetch(state.source.endpoint, limits, state.source.loopback_http);
  if (!answer) return std::unexpected(failure(kCheckFailed, answer.error()));
  if (answer->status == 204) return Json(nullptr);
  if (answer->status != 200) return std::unexpected(failure(kCheckFailed, unexpected_status(*answer)));
  auto manifest = parse_manifest(answer->body);
  if (!manifest) return std::unexpected(failure(kCheckFailed, manifest.error()));
  if (compare_versions(manifest->numbers, *running) <= 0) return Json(nullptr);
  if (!manifest->package) {
    return std::unexpected(
        failure(kCheckFailed, "le manifeste ne propose pas de paquet pour " + std::string(kPlatform)));
  }

  Json out = Json::object();
  {
    auto offers = state.offers.lock();
    const std::uint64_t rid = offers->next_rid++;
    offers->by_rid[rid].manifest = *manifest;
    out["rid"] = rid;
  }
  out["version"] = manifest->version;
  out["currentVersion"] = state.current_version;
  out["date"] = manifest->pub_date ? Json(*manifest->pub_date) : Json(nullptr);
  out["body"] = manifest->notes ? Json(*manifest->notes) : Json(nullptr);
  return out;
}

// The package, fetched into a file beside the executable and checked against its signature
// as it arrives: that file, or why not (and then no file is left).
std::expected<std::shared_ptr<StagedFile>, std::string> fetch_verified(const Source& source,
                                                                      const Package& package,
                                                                      const std::string& version,
                                                                      const std::filesystem::path& executable) {
  auto key = parse_public_key(source.pubkey);
  if (!key) return std::unexpected(failure(kSignatureRefused, invalid_key(key.error())));
  auto signature = parse_signature(package.signature);
  if (!signature) return std::unexpected(failure(kSignatureRefused, signature.error()));
  // What the signer wrote is checked before a byte is fetched: a package signed for another
  // version (an older one offered again as new) is refused.
  if (auto comment = verify_comment(*key, *signature); !comment) {
    return std::unexpected(failure(kSignatureRefused, comment.error()));
  }
  if (!comment_names_version(signature->trusted_comment, version)) {
    return std::unexpected(failure(kSignatureRefused, "la signature ne porte pas la version proposée (" + version + ")"));
  }
  auto staged = StagedFile::create(executable);
  if (!staged) return std::unexpected(failure(kDownloadFailed, staged.error()));
  FileCheck check(*key, *signature);
  Limits limits;
  limits.max_bytes = kPackageLimit;
  limits.low_speed_seconds = kStallSeconds;
  auto answer = fetch_into(package.url, limits, source.loopback_http,
                           [&](std::string_view piece) -> std::expected<void, std::string> {
                             check.update(piece);
                             return staged->write(piece);
                           });
  if (!answer) return std::unexpected(failure(kDownloadFailed, answer.error()));
  if (answer->status != 200) return std::unexpected(failure(kDownloadFailed, unexpected_status(*answer)));
  if (auto done = staged->finish(); !done) return std::unexpected(failure(kDownloadFailed, done.error()));
  std::expected<void, std::string> valid;
  if (check.needs_whole_file()) {
    // A legacy signature covers the whole file at once: it is read mapped from the disk.
    auto mapped = map_file(staged->fd(), staged->size());
    if (!mapped) return std::unexpected(failure(kDownloadFailed, mapped.error()));
    valid = check.finish(mapped->bytes());
  } else {
    valid = check.finish({});
  }
  if (!valid) return std::unexpected(failure(kSignatureRefused, valid.error()));
  return std::make_shared<StagedFile>(std::move(*staged));
}

// Downloads the offer's package once; keeps the file only when it checks out.
std::expected<void, std::string> download(State& state, std::uint64_t rid, const std::filesystem::path& executable) {
  Package package;
  std::string version;
  {
    auto offers = state.offers.lock();
    Offer* offer = offers->find(rid);
    if (offer == nullptr) {
      return std::unexpected(failure(kDownloadFailed, "cette mise à jour n'est plus proposée"));
    }
    if (offer->verified) return {};  // downloaded once already
    if (offer->downloading) {
      return std::unexpected(failure(kDownloadFailed, "un téléchargement de cette mise à jour est déjà en cours"));
    }
    offer->downloading = true;
    package = *offer->manifest.package;
    version = offer->manifest.version;
  }
  // However the transfer ends (a refusal, a full disk), the offer can be downloaded again
  // unless it was kept; one closed meanwhile keeps nothing (its file goes with the last
  // handle).
  std::shared_ptr<StagedFile> kept;
  ScopeExit settle([&] {
    auto offers = state.offers.lock();
    if (Offer* offer = offers->find(rid)) {
      offer->downloading = false;
      offer->verified = std::move(kept);
    }
  });
  auto result = fetch_verified(state.source, package, version, executable);
  if (!result) return std::unexpected(result.error());
  kept = std::move(*result);
  return {};
}

std::expected<void, std::string> install(State& state, std::uint64_t rid) {
  std::shared_ptr<StagedFile> staged;
  {
    auto offers = state.offers.lock();
    if (Offer* offer = offers->find(rid)) staged = std::exchange(offer->verified, nullptr);
  }
  if (!staged) return std::unexpected(failure(kInstallFailed, "le paquet n'a pas été téléchargé et vérifié"));
  if (auto placed = staged->place(); !placed) {
    // The verified file stays for another try, unless the offer went meanwhile.
    auto offers = state.offers.lock();
    if (Offer* offer = offers->find(rid); offer != nullptr && !offer->verified) offer->verified = std::move(staged);
    return std::unexpected(failure(kInstallFailed, placed.error()));
  }
  return {};
}

std::expected<std::uint64_t, std::string> read_rid(const Json& args, std::string_view operation) {
  return decode::read_arg<std::uint64_t>(args, "rid", operation, [](const Json& v) -> std::expected<std::uint64_t, std::string> {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) return std::unexpected(decode::invalid_value(v, "u32"));
    return std::unexpected(decode::invalid_type(v, "u32"));
  });
}

// Why the runner refused a call.
std::string refused(const Refusal& refusal) {
  return refusal.kind == Refusal::Kind::Stopped
             ? std::string("mise à jour : l'application se ferme")
             : "mise à jour : aucun fil d'exécution disponible (" + refusal.cause + ")";
}

class UpdaterFacility final : public Facility {
 public:
  UpdaterFacility(Source source, std::string current_version, std::shared_ptr<TaskRunner> runner)
      : state_(std::make_shared<State>()), runner_(std::move(runner)) {
    state_->source = std::move(source);
    state_->current_version = std::move(current_version);
  }

  std::string_view name() const override { return "updater"; }

  void call(std::string_view operation, Json args, const AppHandle& app, FacilityRespond respond) override {
    enum class Op { Check, Download, Install, Both } op;
    if (operation == "check") {
      op = Op::Check;
    } else if (operation == "download") {
      op = Op::Download;
    } else if (operation == "install") {
      op = Op::Install;
    } else if (operation == "download_and_install") {
      op = Op::Both;
    } else {
      respond(std::unexpected("updater: unknown operation " + std::string(operation)));
      return;
    }
    std::uint64_t rid = 0;
    if (op != Op::Check) {
      auto read = read_rid(args, operation);
      if (!read) {
        respond(std::unexpected(read.error()));
        return;
      }
      rid = *read;
    }
    // The answer callback is shared with the task, so that a refused task can still answer.
    auto answer = std::make_shared<FacilityRespond>(std::move(respond));
    auto work = [state = state_, op, rid, app, answer] {
      const FacilityRespond& respond = *answer;
      try {
        if (op == Op::Check) {
          respond(check(*state));
          return;
        }
        if (op != Op::Install) {
          if (auto done = download(*state, rid, app.executable); !done) {
            respond(std::unexpected(done.error()));
            return;
          }
          if (op == Op::Download) {
            respond(Json(nullptr));
            return;
          }
        }
        if (auto done = install(*state, rid); !done) {
          respond(std::unexpected(done.error()));
          return;
        }
        respond(Json(nullptr));
        // The answer goes out first; the restart leaves through the normal exit path and
        // starts the program now at the executable's path.
        if (app.request_restart) app.request_restart();
      } catch (const std::exception& e) {
        respond(std::unexpected(std::string("mise à jour : erreur interne : ") + e.what()));
      }
    };
    if (auto posted = runner_->post(std::move(work)); !posted) (*answer)(std::unexpected(refused(posted.error())));
  }

  bool close_resource(std::uint64_t rid) override { return state_->offers.lock()->by_rid.erase(rid) > 0; }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<TaskRunner> runner_;
};

}  // namespace

std::shared_ptr<Facility> make_facility(Source source, std::string current_version,
                                        std::shared_ptr<TaskRunner> runner) {
  return std::make_shared<UpdaterFacility>(std::move(source), std::move(current_version), std::move(runner));
}

}  // namespace ardel::shell::updater

namespace ardel::shell {

std::shared_ptr<Facility> make_updater_facility(UpdaterConfig settings) {
  std::string version = settings.current_version;
  return updater::make_facility(updater::build_source(settings), std::move(version));
}

}  // namespace ardel::shell

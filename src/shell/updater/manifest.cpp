/*
 * Reads a release manifest and compares version numbers. parse_manifest goes from the JSON body to
 * the version, which parse_version must accept, then to the optional texts and last to the entry
 * for kPlatform; the first fault found ends it with a message. compare_versions works on the
 * number lists that parse_version yields.
 */
#include "shell/updater/manifest.hpp"

#include "util/json.hpp"

#include <algorithm>
#include <charconv>

namespace ardel::shell::updater {

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  for (std::size_t start = 0;;) {
    // The last part, with no dot after it, goes through the same checks, so "", "1." and "1..2"
    // are all refused for an empty part. "0.1.10" gives {0, 1, 10}.
    auto dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars takes no sign or space; a part must be all digits and fit.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    numbers.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return numbers;
}

int compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  // Runs to the longer list's end, with 0 for missing parts: {1, 2} equals {1, 2, 0}. The first
  // difference decides, so {0, 1, 10} against {0, 1, 9} gives 1.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::expected<Manifest, std::string> parse_manifest(std::string_view body) {
  auto fail = [](std::string why) { return std::unexpected(std::move(why)); };
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return fail("le manifeste n'est pas un objet JSON");
  const Json& m = *parsed;

  Manifest out;
  auto version = m.find("version");
  if (version == m.end() || !version->is_string()) return fail("le manifeste ne donne pas de version");
  out.version = version->get<std::string>();
  auto numbers = parse_version(out.version);
  if (!numbers) return fail("la version du manifeste n'est pas lisible");
  out.numbers = std::move(*numbers);

  // Optional texts: absent or null is none; anything else must be text.
  for (auto [key, slot] : {std::pair{"notes", &out.notes}, std::pair{"pub_date", &out.pub_date}}) {
    auto it = m.find(key);
    if (it == m.end() || it->is_null()) continue;
    // A wrong type here refuses the whole manifest, even though the field is optional.
    if (!it->is_string()) return fail(std::string("le champ « ") + key + " » du manifeste n'est pas un texte");
    *slot = it->get<std::string>();
  }

  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) return fail("le manifeste ne donne pas de plateformes");
  auto entry = platforms->find(std::string(kPlatform));
  // A release without a package for this platform is a valid manifest: package stays empty, and
  // the caller must test it before use. An entry that is present but null is refused by the next
  // check.
  if (entry == platforms->end()) return out;
  if (!entry->is_object()) return fail("l'entrée " + std::string(kPlatform) + " du manifeste n'est pas un objet");
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  // Each end() test comes before the type test, since an end iterator must not be dereferenced.
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string()) {
    return fail("l'entrée " + std::string(kPlatform) + " du manifeste doit donner « url » et « signature »");
  }
  out.package = Package{url->get<std::string>(), signature->get<std::string>()};
  return out;
}

}  // namespace ardel::shell::updater

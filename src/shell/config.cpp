/*
 * Builds the application's configuration from four embedded JSON texts, then answers from it what
 * the policy header is and which calls are allowed. build_config stops at the first text that does
 * not load; after that, a missing key or a value of the wrong type throws inside the JSON library
 * and comes back as an error text. A caller therefore gets a fully read configuration or none.
 */
#include "shell/config.hpp"

#include "util/json.hpp"

namespace ardel::shell {
namespace {

std::string substitute(std::string text) {
  auto replace = [&](std::string_view key, std::string_view value) {
    // The search starts again from the beginning after each replacement, so every occurrence goes.
    // A value must not contain its own key, or the loop would never end.
    for (size_t pos; (pos = text.find(key)) != std::string::npos;) text.replace(pos, key.size(), value);
  };
  replace("{asset-origin}", kAssetOrigin);
  replace("{ipc-origin}", kIpcOrigin);
#if defined(ARDEL_UPDATE_BASE)
  // Without ARDEL_UPDATE_BASE the placeholder stays in the text as it is.
  replace("{update-base}", ARDEL_UPDATE_BASE);
#endif
  return text;
}

std::expected<Json, std::string> load(std::string_view name) {
  auto parsed = parse_json(generated::config_file(name));
  if (!parsed || !parsed->is_object()) {
    return std::unexpected("configuration file " + std::string(name) + " is not a JSON object");
  }
  return *parsed;
}

}  // namespace

std::string AppConfig::csp_header(std::string_view extra_script_source) const {
  std::string out;
  for (const auto& [directive, sources] : csp) {
    if (!out.empty()) out += "; ";
    out += directive;
    for (const auto& s : sources) out += " " + s;
    // The extra source joins an existing script-src only; a policy without that directive drops
    // it. With "'self'" as its one source and "X" as the extra, the part reads "script-src 'self'
    // X".
    if (directive == "script-src" && !extra_script_source.empty()) {
      out += " ";
      out += extra_script_source;
    }
  }
  return out;
}

// The key must be joined exactly as build_config joins it. The match is exact and case-sensitive,
// and a pair that is not listed is refused.
bool AppConfig::allows(std::string_view facility, std::string_view operation) const {
  std::string key;
  key.reserve(facility.size() + operation.size() + 1);
  key.append(facility).append("|").append(operation);
  return allowed.contains(key);
}

std::expected<AppConfig, std::string> build_config() {
  try {
    auto window = load("window.json");
    auto csp = load("csp.json");
    auto caps = load("capabilities.json");
    auto updater = load("updater.json");
    // All four are tested before any is dereferenced below.
    for (auto* part : {&window, &csp, &caps, &updater}) {
      if (!*part) return std::unexpected(part->error());
    }
    AppConfig c;
    const Json& w = *window;
    c.product_name = w.at("productName").get<std::string>();
    c.version = w.at("version").get<std::string>();
    c.identifier = w.at("identifier").get<std::string>();
    c.window.label = w.at("label").get<std::string>();
    c.window.url = w.at("url").get<std::string>();
    c.window.title = w.at("title").get<std::string>();
    c.window.width = w.at("width").get<int>();
    c.window.height = w.at("height").get<int>();
    c.window.min_width = w.at("minWidth").get<int>();
    c.window.min_height = w.at("minHeight").get<int>();
    c.window.center = w.at("center").get<bool>();
    c.window.resizable = w.at("resizable").get<bool>();
    c.window.decorations = w.at("decorations").get<bool>();
    c.window.drag_drop_enabled = w.at("dragDropEnabled").get<bool>();
    c.window.zoom_hotkeys_enabled = w.at("zoomHotkeysEnabled").get<bool>();
    c.window.incognito = w.at("incognito").get<bool>();
#ifdef ARDEL_TEST_HOOKS
    c.window.devtools = true;
#endif
    c.webview2_install_mode = w.at("webview2InstallMode").at("type").get<std::string>();

    // Each entry is an array of a directive name and its array of sources. The order of the file
    // is kept and becomes the order in the header.
    for (const auto& entry : csp->at("production")) {
      std::vector<std::string> sources;
      for (const auto& s : entry.at(1)) sources.push_back(substitute(s.get<std::string>()));
      c.csp.emplace_back(entry.at(0).get<std::string>(), std::move(sources));
    }
    // An object from facility to operations is flattened into pairs: {"db":["open","close"]} gives
    // "db|open" and "db|close".
    for (const auto& [facility, ops] : caps->at("allow").items()) {
      for (const auto& op : ops) c.allowed.insert(facility + "|" + op.get<std::string>());
    }
    for (const auto& s : caps->at("openerUrlSchemes")) c.opener_schemes.push_back(s.get<std::string>());
    for (const auto& e : updater->at("endpoints")) {
      c.updater.endpoints.push_back(substitute(e.get<std::string>()));
    }
    c.updater.pubkey = updater->at("pubkey").get<std::string>();
    c.updater.windows_install_mode = updater->at("windows").at("installMode").get<std::string>();
    // Copied from window.json's version, so the updater compares against the same version the
    // application reports.
    c.updater.current_version = c.version;
    return c;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("invalid configuration: ") + e.what());
  }
}

}  // namespace ardel::shell

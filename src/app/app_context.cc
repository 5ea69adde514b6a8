#include "app/app_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "app_build_config.h"
#include "base/base64.h"

namespace orvix::app {

// ---------------------------------------------------------------------------------------------
// Semantic versions

namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::expected<uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
  if (!all_digits(part)) return std::unexpected(fmt::format("invalid {} version number", what));
  if (part.size() > 1 && part[0] == '0')
    return std::unexpected(fmt::format("invalid leading zero in {} version number", what));
  uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size())
    return std::unexpected(fmt::format("value of {} version number exceeds u64::MAX", what));
  return value;
}

std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, bool numeric_rule,
                                                                       std::string_view what) {
  std::vector<std::string> identifiers;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return std::unexpected(fmt::format("empty identifier segment in {}", what));
    for (char c : id)
      if (!is_identifier_char(c)) return std::unexpected(fmt::format("unexpected character '{}' in {}", c, what));
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0')
      return std::unexpected(fmt::format("invalid leading zero in {} identifier", what));
    identifiers.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return identifiers;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) text += "-" + join(pre_release);
  if (!build.empty()) text += "+" + join(build);
  return text;
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string, expected a semver version");
  std::string_view core = text;
  std::string_view pre;
  std::string_view build;
  bool has_pre = false;
  bool has_build = false;
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  SemanticVersion version;
  uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major", "minor", "patch"};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t dot = core.find('.', start);
    bool last = i == 2;
    if (!last && dot == std::string_view::npos)
      return std::unexpected(fmt::format("unexpected end of input while parsing {} version number", names[i + 1]));
    if (last && dot != std::string_view::npos)
      return std::unexpected("unexpected character '.' after patch version number");
    std::string_view part = core.substr(start, last ? std::string_view::npos : dot - start);
    auto number = parse_number(part, names[i]);
    if (!number) return std::unexpected(number.error());
    *fields[i] = *number;
    start = dot + 1;
  }
  if (has_pre) {
    auto ids = parse_identifiers(pre, true, "pre-release");
    if (!ids) return std::unexpected(ids.error());
    version.pre_release = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build, false, "build metadata");
    if (!ids) return std::unexpected(ids.error());
    version.build = std::move(*ids);
  }
  return version;
}

std::string_view build_channel(std::string_view identifier) {
  if (identifier == "com.orvix.app.dev") return "dev";
  if (identifier == "com.orvix.app.preview") return "preview";
  return "prod";
}

// ---------------------------------------------------------------------------------------------
// Build settings and URLs

BuildSettings compiled_build_settings() {
  return BuildSettings{
      std::string(build_config::product_name),     std::string(build_config::version),
      std::string(build_config::identifier),       std::string(build_config::updater_endpoint),
      std::string(build_config::updater_pubkey),
  };
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::unexpected(fmt::format("invalid URL {}: no scheme", text));
  Url url;
  url.scheme = std::string(text.substr(0, sep));
  for (char c : url.scheme)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return std::unexpected(fmt::format("invalid URL {}: bad scheme", text));
  std::string_view rest = text.substr(sep + 3);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string_view host = authority;
  if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535)
      return std::unexpected(fmt::format("invalid URL {}: bad port", text));
    url.port = static_cast<uint16_t>(value);
  } else if (url.scheme == "http") {
    url.port = 80;
  } else if (url.scheme == "https") {
    url.port = 443;
  }
  if (host.empty()) return std::unexpected(fmt::format("invalid URL {}: empty host", text));
  url.host = std::string(host);
  return url;
}

// ---------------------------------------------------------------------------------------------
// The context

const base::Json* ApplicationContext::plugin_config(std::string_view name) const {
  auto found = config.plugins.find(std::string(name));
  return found == config.plugins.end() ? nullptr : &found->second;
}

ApplicationContext build_application_context() { return build_application_context(compiled_build_settings()); }

ApplicationContext build_application_context(const BuildSettings& settings) {
  ApplicationContext context;
  AppConfig& config = context.config;

  config.product_name = settings.product_name;
  config.version = settings.version;
  config.identifier = settings.identifier;

  config.windows = window_configs();

  config.security.csp = std::nullopt;
  config.security.dev_csp = std::nullopt;
  config.security.asset_protocol_enabled = false;
  config.security.capabilities = {"default"};

  auto dev_url = parse_url("http://localhost:5173/");
  if (!dev_url) throw std::runtime_error("application context: " + dev_url.error());
  config.build.dev_url = *dev_url;
  config.build.frontend_dist = "../dist";

  config.bundle.icons = {"icons/icon.icns", "icons/icon.png"};
  config.bundle.external_bin = {"binaries/whisper-cli"};
  // The transparent windows need the private window interfaces.
  config.macos_private_api = true;

  if (settings.updater_endpoint.empty() != settings.updater_pubkey.empty())
    throw std::runtime_error("application context: the updater needs both an endpoint and a public key");
  if (!settings.updater_endpoint.empty()) {
    config.plugins.emplace("updater", base::Json{{"endpoints", base::Json::array({settings.updater_endpoint})},
                                                 {"pubkey", settings.updater_pubkey}});
  }

  context.assets = &embedded_web_assets();

  auto version = parse_semantic_version(settings.version);
  if (!version) throw std::runtime_error(fmt::format("application context: version {}: {}", settings.version, version.error()));
  context.package = PackageInfo{settings.product_name, std::move(*version), "", ""};

  context.permissions = build_permission_data();

  auto pixels = default_window_icon_pixels();
  context.default_window_icon = platform::Image{kDefaultWindowIconSize, kDefaultWindowIconSize,
                                                std::vector<uint8_t>(pixels.begin(), pixels.end())};
  return context;
}

// ---------------------------------------------------------------------------------------------
// Minisign public keys

std::expected<MinisignPublicKey, std::string> decode_minisign_public_key(std::string_view base64_text) {
  auto file = base::base64_decode(base64_text);
  if (!file) return std::unexpected("public key: " + file.error());
  MinisignPublicKey key;
  key.file_text = *file;
  std::string_view text = key.file_text;
  size_t first_end = text.find('\n');
  if (first_end == std::string_view::npos || !text.ends_with('\n'))
    return std::unexpected("public key: not two lines");
  std::string_view comment = text.substr(0, first_end);
  std::string_view encoded = text.substr(first_end + 1, text.size() - first_end - 2);
  if (encoded.find('\n') != std::string_view::npos) return std::unexpected("public key: not two lines");
  if (!comment.starts_with("untrusted comment: ")) return std::unexpected("public key: missing comment line");
  if (comment.size() >= 16) {
    std::string_view id = comment.substr(comment.size() - 16);
    if (id.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos) key.key_id_hex = std::string(id);
  }
  auto raw = base::base64_decode(encoded);
  if (!raw) return std::unexpected("public key: " + raw.error());
  if (raw->size() != 42) return std::unexpected("public key: wrong key length");
  if (raw->substr(0, 2) != "Ed") return std::unexpected("public key: not an Ed25519 key");
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.ed25519.begin());
  return key;
}

}  // namespace orvix::app

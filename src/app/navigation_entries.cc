#include "app/navigation_entries.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

#include "base/json_reader.h"

extern "C" const char orvix_navigation_table_begin[];
extern "C" const char orvix_navigation_table_end[];

namespace orvix::app::tray {

namespace {

using base::JsonReader;

const char* kind_name(JsonReader::Kind kind) {
  switch (kind) {
    case JsonReader::Kind::object: return "map";
    case JsonReader::Kind::array: return "sequence";
    case JsonReader::Kind::string: return "string";
    case JsonReader::Kind::number: return "number";
    case JsonReader::Kind::boolean: return "boolean";
    case JsonReader::Kind::null: return "null";
    case JsonReader::Kind::invalid: break;
  }
  return "nothing";
}

bool read_text(JsonReader& reader, std::string& out) {
  const auto kind = reader.peek();
  if (kind == JsonReader::Kind::invalid) return false;
  if (kind != JsonReader::Kind::string) {
    return reader.fail(fmt::format("invalid type: {}, expected a string", kind_name(kind)));
  }
  return reader.read_string(out);
}

bool read_flag(JsonReader& reader, bool& out) {
  const auto kind = reader.peek();
  if (kind == JsonReader::Kind::invalid) return false;
  if (kind != JsonReader::Kind::boolean) {
    return reader.fail(fmt::format("invalid type: {}, expected a boolean", kind_name(kind)));
  }
  return reader.read_bool(out);
}

std::optional<SharedNavEntrypoint> read_object_entry(JsonReader& reader) {
  if (!reader.begin_object()) return std::nullopt;
  std::optional<std::string> key;
  std::optional<std::string> path;
  std::optional<bool> tray_visible;
  std::string member;
  while (reader.next_member(member)) {
    if (member == "key") {
      std::string value;
      if (!read_text(reader, value)) return std::nullopt;
      key = std::move(value);
    } else if (member == "path") {
      std::string value;
      if (!read_text(reader, value)) return std::nullopt;
      path = std::move(value);
    } else if (member == "trayVisible") {
      bool value = true;
      if (!read_flag(reader, value)) return std::nullopt;
      tray_visible = value;
    } else if (!reader.skip_value()) {
      return std::nullopt;
    }
  }
  if (reader.failed()) return std::nullopt;
  if (!key || !path) {
    reader.fail(!key ? "missing field `key`" : "missing field `path`");
    return std::nullopt;
  }
  return SharedNavEntrypoint{std::move(*key), std::move(*path), tray_visible.value_or(true)};
}

std::optional<SharedNavEntrypoint> read_array_entry(JsonReader& reader) {
  if (!reader.begin_array()) return std::nullopt;
  SharedNavEntrypoint entry;
  size_t count = 0;
  while (reader.next_element()) {
    bool read = false;
    switch (count) {
      case 0: read = read_text(reader, entry.key); break;
      case 1: read = read_text(reader, entry.path); break;
      case 2: read = read_flag(reader, entry.tray_visible); break;
      default: reader.fail("trailing characters: an entry has exactly 3 elements"); return std::nullopt;
    }
    if (!read) return std::nullopt;
    ++count;
  }
  if (reader.failed()) return std::nullopt;
  if (count < 3) {
    reader.fail(fmt::format("invalid length {}, expected struct SharedNavEntrypoint with 3 elements", count));
    return std::nullopt;
  }
  return entry;
}

}  // namespace

std::expected<std::vector<SharedNavEntrypoint>, std::string> parse_nav_entrypoints(std::string_view json) {
  JsonReader reader(json);
  std::vector<SharedNavEntrypoint> entries;
  const auto failure = [&]() -> std::unexpected<std::string> {
    return std::unexpected(reader.failed() ? reader.error() : std::string("invalid JSON"));
  };
  const auto top = reader.peek();
  if (top != JsonReader::Kind::array) {
    if (top != JsonReader::Kind::invalid) reader.fail(fmt::format("invalid type: {}, expected a sequence", kind_name(top)));
    return failure();
  }
  if (!reader.begin_array()) return failure();
  while (reader.next_element()) {
    const auto kind = reader.peek();
    std::optional<SharedNavEntrypoint> entry;
    if (kind == JsonReader::Kind::object) {
      entry = read_object_entry(reader);
    } else if (kind == JsonReader::Kind::array) {
      entry = read_array_entry(reader);
    } else if (kind != JsonReader::Kind::invalid) {
      reader.fail(fmt::format("invalid type: {}, expected struct SharedNavEntrypoint", kind_name(kind)));
    }
    if (!entry) return failure();
    entries.push_back(std::move(*entry));
  }
  if (reader.failed() || !reader.finish()) return failure();
  return entries;
}

std::vector<SharedNavEntrypoint> fallback_nav_entrypoints() {
  return {{"settings", "/settings", true},
          {"history", "/history", true},
          {"dictionary", "/dictionary", true},
          {"diagnostics", "/diagnostics", true},
          {"models", "/models", true}};
}

std::unordered_map<std::string, std::string> tray_routes(const std::vector<SharedNavEntrypoint>& entries) {
  std::unordered_map<std::string, std::string> routes;
  for (const SharedNavEntrypoint& entry : entries) {
    if (entry.tray_visible) routes[entry.key] = "#" + entry.path;
  }
  return routes;
}

std::string_view embedded_nav_entrypoints_json() {
  return std::string_view(orvix_navigation_table_begin,
                          static_cast<size_t>(orvix_navigation_table_end - orvix_navigation_table_begin));
}

std::vector<SharedNavEntrypoint> read_nav_entrypoints(std::string_view json) {
  auto parsed = parse_nav_entrypoints(json);
  if (parsed) return std::move(*parsed);
  std::fprintf(stderr, "tray menu: failed to parse shared navigation-entrypoints.json: %s\n", parsed.error().c_str());
  return fallback_nav_entrypoints();
}

const std::vector<SharedNavEntrypoint>& shared_nav_entrypoints() {
  static const std::vector<SharedNavEntrypoint> entries = read_nav_entrypoints(embedded_nav_entrypoints_json());
  return entries;
}

const std::unordered_map<std::string, std::string>& tray_route_hash_by_key() {
  static const std::unordered_map<std::string, std::string> routes = tray_routes(shared_nav_entrypoints());
  return routes;
}

}  // namespace orvix::app::tray

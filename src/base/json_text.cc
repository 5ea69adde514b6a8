#include "base/json_text.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/number_text.h"
#include "base/unicode.h"

namespace orvix::base {

size_t json_plain_run_end(std::string_view text, size_t from) {
  // Eight bytes at a time: a byte below 0x20, or equal to '"' or '\\', sets its top bit in `hit`.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const auto zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  size_t i = from;
  while (i + 8 <= text.size()) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    const uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
    const uint64_t hit = below_space | zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\'));
    if (hit != 0) break;
    i += 8;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\') return i;
  }
  return i;
}

void append_json_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = json_plain_run_end(text, 0); i < text.size(); i = json_plain_run_end(text, i)) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text.data() + run, i - run);
    run = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_quoted(out, text);
  return out;
}

namespace {

// Marks a binary value as prepared JSON text; nothing else in the program makes binary values.
constexpr std::uint64_t kPreparedJsonSubtype = 0x6a;

template <typename J>
std::optional<std::string_view> prepared_text_of(const J& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kPreparedJsonSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <typename J>
void write_value(std::string& out, const J& value, int indent, bool pretty) {
  const auto newline = [&](int level) {
    if (!pretty) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(value.template get<int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(value.template get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: out += format_f64(value.template get<double>()); break;
    case nlohmann::json::value_t::string: append_json_quoted(out, value.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::binary:
      if (const auto text = prepared_text_of(value)) {
        out += *text;
      } else {
        out += "null";
      }
      break;
    case nlohmann::json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        newline(indent + 1);
        write_value(out, item, indent + 1, pretty);
      }
      newline(indent);
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(indent + 1);
        append_json_quoted(out, it.key());
        out += pretty ? ": " : ":";
        write_value(out, it.value(), indent + 1, pretty);
      }
      newline(indent);
      out.push_back('}');
      break;
    }
  }
}

// Builds the value tree itself so that it can see every key of every object as it arrives.
template <typename J>
class StrictSax : public nlohmann::json_sax<J> {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  bool null() override { return put(J(nullptr)); }
  bool boolean(bool v) override { return put(J(v)); }
  bool number_integer(number_integer_t v) override { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(J(v)); }
  bool string(string_t& v) override {
    if (!is_valid_utf8(v)) return fail("invalid UTF-8 in a string");
    return put(J(v));
  }
  bool binary(binary_t&) override { return fail("unexpected binary value"); }
  bool start_object(std::size_t) override { return open(J::object()); }
  bool key(string_t& k) override {
    J& object = *stack_.back();
    if (object.contains(k)) return fail(fmt::format("duplicate field `{}`", k));
    pending_key_ = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(J::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = fmt::format("{} (at byte {})", ex.what(), position);
    return false;
  }

  J root;
  std::string error_;

 private:
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  J* place(J value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    J& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    auto& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(J value) {
    place(std::move(value));
    return true;
  }
  bool open(J container) {
    if (stack_.size() >= 128) return fail("recursion limit exceeded");
    stack_.push_back(place(std::move(container)));
    return true;
  }

  std::vector<J*> stack_;
  std::string pending_key_;
};

template <typename J>
std::expected<J, std::string> parse_strict(std::string_view text) {
  // The lexer takes a NUL byte for the end of the input, which would let anything after one
  // pass unread; no valid document holds a raw NUL (inside strings it must be escaped).
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(fmt::format("unexpected NUL byte (at byte {})", nul + 1));
  }
  StrictSax<J> sax;
  const bool ok = J::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
  if (!ok) {
    return std::unexpected(sax.error_.empty() ? std::string("invalid JSON") : sax.error_);
  }
  return std::move(sax.root);
}

// The length of the text write_value makes, so that a large document is written into one
// allocation instead of being copied on every growth.
size_t quoted_size(std::string_view text) {
  size_t size = text.size() + 2;
  for (size_t i = json_plain_run_end(text, 0); i < text.size(); i = json_plain_run_end(text, i + 1)) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool short_escape = c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
    size += short_escape ? 1 : 5;
  }
  return size;
}

template <typename J>
size_t written_size(const J& value, int indent, bool pretty) {
  const size_t newline = pretty ? 1 + static_cast<size_t>(indent + 1) * 2 : 0;
  switch (value.type()) {
    case nlohmann::json::value_t::string: return quoted_size(value.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      if (value.empty()) return 2;
      size_t size = 2 + (value.size() - 1) + (pretty ? 1 + static_cast<size_t>(indent) * 2 : 0);
      for (const auto& item : value) size += newline + written_size(item, indent + 1, pretty);
      return size;
    }
    case nlohmann::json::value_t::object: {
      if (value.empty()) return 2;
      size_t size = 2 + (value.size() - 1) + (pretty ? 1 + static_cast<size_t>(indent) * 2 : 0);
      for (auto it = value.begin(); it != value.end(); ++it) {
        size += newline + quoted_size(it.key()) + (pretty ? 2 : 1) + written_size(it.value(), indent + 1, pretty);
      }
      return size;
    }
    case nlohmann::json::value_t::binary:
      if (const auto text = prepared_text_of(value)) return text->size();
      return 4;
    default: return 24;  // numbers and literals: an estimate that covers them
  }
}

template <typename J>
std::string written(const J& value, bool pretty) {
  std::string out;
  out.reserve(written_size(value, 0, pretty));
  write_value(out, value, 0, pretty);
  return out;
}

}  // namespace

std::string to_pretty_json(const Json& value) { return written(value, true); }
std::string to_pretty_json(const OrderedJson& value) { return written(value, true); }
std::string to_compact_json(const Json& value) { return written(value, false); }
std::string to_compact_json(const OrderedJson& value) { return written(value, false); }

std::expected<Json, std::string> parse_json_strict(std::string_view text) { return parse_strict<Json>(text); }
std::expected<OrderedJson, std::string> parse_ordered_json_strict(std::string_view text) {
  return parse_strict<OrderedJson>(text);
}

Json prepared_json(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return prepared_json(std::vector<std::uint8_t>(bytes, bytes + text.size()));
}

Json prepared_json(std::vector<std::uint8_t> text) { return Json::binary(std::move(text), kPreparedJsonSubtype); }

std::optional<std::string_view> prepared_json_text(const Json& value) { return prepared_text_of(value); }

std::expected<Json, std::string> expand_prepared_json(const Json& value) {
  if (const auto text = prepared_text_of(value)) return parse_json_strict(*text);
  if (!value.is_structured()) return value;
  Json out = value.is_array() ? Json::array() : Json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto expanded = expand_prepared_json(it.value());
    if (!expanded) return expanded;
    if (value.is_array()) {
      out.push_back(std::move(*expanded));
    } else {
      out[it.key()] = std::move(*expanded);
    }
  }
  return out;
}

}  // namespace orvix::base

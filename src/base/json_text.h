// JSON text in the program's own forms: strings escaped minimally, numbers in the one number-text
// form, pretty layout with two-space indentation, and a strict reader that refuses duplicate keys.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::base {

using Json = nlohmann::json;                // objects keep keys in ascending byte order
using OrderedJson = nlohmann::ordered_json;  // objects keep insertion order (fixed file forms)

// Quotes and escapes: '"', '\\', \b \f \n \r \t and other control characters as \u00XX;
// everything else, non-ASCII included, is written as it is.
std::string json_quote(std::string_view text);
// The same, appended to `out`.
void append_json_quoted(std::string& out, std::string_view text);
// The index of the first byte at or after `from` that a JSON string cannot hold as it is: a
// quotation mark, a backslash or a control character; text.size() when there is none.
size_t json_plain_run_end(std::string_view text, size_t from);

// Pretty text: two-space indentation, "key": value, empty containers as {} and [], no final
// line feed. Floating-point numbers use format_f64; non-finite ones become null.
std::string to_pretty_json(const Json& value);
std::string to_pretty_json(const OrderedJson& value);
// Compact text with the same string and number forms.
std::string to_compact_json(const Json& value);
std::string to_compact_json(const OrderedJson& value);

// JSON text made ahead of time (a long reply kept ready), carried inside a Json value so that it
// passes through code that hands values on: the two writers above put it out byte for byte. The
// text must be one complete JSON value; whoever makes it answers for that.
Json prepared_json(std::string_view text);
// The same, taking over the text's bytes instead of copying them.
Json prepared_json(std::vector<std::uint8_t> text);
// The text a value made by prepared_json carries; none for every other value.
std::optional<std::string_view> prepared_json_text(const Json& value);
// The value with each prepared text in it parsed back into values, for code that reads it.
std::expected<Json, std::string> expand_prepared_json(const Json& value);

// Parses one JSON document; a repeated key inside any object is an error, as are trailing data
// (a NUL byte included), invalid UTF-8 and nesting deeper than 128 levels. The error text names
// what went wrong.
std::expected<Json, std::string> parse_json_strict(std::string_view text);
std::expected<OrderedJson, std::string> parse_ordered_json_strict(std::string_view text);

}  // namespace orvix::base

// A strict pull reader over one JSON text, for files that are read often and large enough that a
// value tree costs more than the reading itself. It refuses what parse_json_strict refuses: a
// repeated key in any object, invalid UTF-8, a NUL or any other byte after the value, nesting
// deeper than 128 levels.
//
// The caller walks the document: peek at the next value, then read or skip it. The first error
// (the reader's own or one the caller reports through fail) sticks; every later call returns
// false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::base {

class JsonReader {
 public:
  enum class Kind { object, array, string, number, boolean, null, invalid };

  // An integer without fraction or exponent is `unsigned_integer` (not negative) or `integer`;
  // one beyond 64 bits, like every other number, is `floating`.
  struct Number {
    enum class Kind { integer, unsigned_integer, floating } kind = Kind::integer;
    int64_t integer = 0;
    uint64_t unsigned_integer = 0;
    double floating = 0;
  };

  explicit JsonReader(std::string_view text);

  // The kind of the next value, after white space; `invalid` at the end or on an error.
  Kind peek();

  bool begin_object();
  // Reads the next member's key into `key`. False at the closing brace (consumed), and on an
  // error, a key already seen in this object included.
  bool next_member(std::string& key);
  bool begin_array();
  // True when another element follows; false at the closing bracket (consumed) or on an error.
  bool next_element();

  bool read_string(std::string& out);
  bool read_bool(bool& out);
  bool read_null();
  bool read_number(Number& out);
  // Reads past the next value, checking it as strictly as a read would.
  bool skip_value();

  // True when nothing but white space follows the value read.
  bool finish();

  // Records the caller's own reason to refuse the document (the first error wins); returns false.
  bool fail(std::string_view message);
  bool failed() const { return !error_.empty(); }
  // The first error with the byte offset where it was found, e.g. "duplicate field `id` (at byte 12)".
  const std::string& error() const { return error_; }

 private:
  void skip_space();
  bool open(char bracket);
  bool close();
  bool literal(std::string_view word);
  bool scan_string(std::string* out);
  bool escape(std::string* out);

  std::string_view text_;
  size_t at_ = 0;
  std::string error_;
  // An open container. An object's keys are compared one by one while it has few; past that
  // they move into an ordered set, so that a huge object costs n log n rather than n squared.
  struct Open {
    size_t keys;  // for an object, where its keys start in keys_; for an array, npos
    std::unique_ptr<std::set<std::string, std::less<>>> index;
  };
  std::vector<Open> open_;
  std::vector<std::string> keys_;
  // Whether the current container still expects its first member or element.
  bool first_ = false;
  std::string scratch_;
};

}  // namespace orvix::base

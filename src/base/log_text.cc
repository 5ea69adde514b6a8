#include "base/log_text.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace orvix::base {

namespace {

bool needs_escape(uint32_t c) {
  return c < 0x20 || c == '\\' || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

std::string escaped(uint32_t c) {
  switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\\': return "\\\\";
    default: return fmt::format("\\u{{{:x}}}", c);
  }
}

// Hands the escaped form of each character (or of each byte of an invalid sequence) to `take`,
// in order, until `take` answers false.
template <typename Take>
void for_each_piece(std::string_view text, Take&& take) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t pos = 0;
  while (pos < text.size()) {
    // ICU's macro works on 32-bit offsets; longer texts go through it in slices.
    const size_t slice = std::min<size_t>(text.size() - pos, INT32_MAX);
    int32_t at = 0;
    const int32_t length = static_cast<int32_t>(slice);
    while (at < length) {
      const int32_t start = at;
      UChar32 c;
      U8_NEXT(bytes + pos, at, length, c);
      if (c < 0) {
        for (int32_t i = start; i < at; ++i) {
          if (!take(fmt::format("\\x{{{:02x}}}", bytes[pos + static_cast<size_t>(i)]))) return;
        }
      } else if (needs_escape(static_cast<uint32_t>(c))) {
        if (!take(escaped(static_cast<uint32_t>(c)))) return;
      } else if (!take(text.substr(pos + static_cast<size_t>(start), static_cast<size_t>(at - start)))) {
        return;
      }
    }
    pos += slice;
  }
}

struct KeptSecret {
  uint64_t id;
  std::string secret;
  std::string mask;
};

struct KeptSecrets {
  std::mutex mutex;
  uint64_t next_id = 0;
  std::vector<KeptSecret> secrets;
};

// Never destroyed: a line may be logged while the process ends.
KeptSecrets& kept_secrets() {
  static KeptSecrets* const kept = new KeptSecrets;
  return *kept;
}

}  // namespace

KeptOutOfLog::KeptOutOfLog(std::string secret, std::string mask) {
  KeptSecrets& kept = kept_secrets();
  std::lock_guard hold(kept.mutex);
  id_ = kept.next_id++;
  kept.secrets.push_back({id_, std::move(secret), std::move(mask)});
}

KeptOutOfLog::~KeptOutOfLog() {
  KeptSecrets& kept = kept_secrets();
  std::lock_guard hold(kept.mutex);
  std::erase_if(kept.secrets, [this](const KeptSecret& secret) { return secret.id == id_; });
}

std::string escape_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_piece(text, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

std::string loggable_field(std::string_view text, size_t max_bytes) {
  std::string masked;
  {
    KeptSecrets& kept = kept_secrets();
    std::lock_guard hold(kept.mutex);
    if (!kept.secrets.empty()) {
      masked = std::string(text);
      for (const KeptSecret& secret : kept.secrets) masked = without_secret(masked, secret.secret, secret.mask);
      text = masked;
    }
  }
  std::string out;
  std::vector<size_t> piece_ends;
  bool cut = false;
  for_each_piece(text, [&](std::string_view piece) {
    if (out.size() + piece.size() > max_bytes) {
      cut = true;
      return false;
    }
    out.append(piece);
    piece_ends.push_back(out.size());
    return true;
  });
  if (!cut) return out;
  // Whole pieces only, so that neither a character nor an escape is broken.
  const std::string tail = fmt::format("…({} bytes)", text.size());
  while (!piece_ends.empty() && piece_ends.back() + tail.size() > max_bytes) piece_ends.pop_back();
  out.resize(piece_ends.empty() ? 0 : piece_ends.back());
  return out + tail;
}

std::string without_secret(std::string_view text, std::string_view secret, std::string_view mask) {
  std::string out(text);
  if (secret.empty()) return out;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const auto matches_at = [&](const std::string& in, size_t at) {
    for (size_t i = 0; i < secret.size(); ++i) {
      if (lower(in[at + i]) != lower(secret[i])) return false;
    }
    return true;
  };
  bool found = true;
  while (found) {
    found = false;
    std::string next;
    next.reserve(out.size());
    size_t at = 0;
    while (at < out.size()) {
      if (out.size() - at >= secret.size() && matches_at(out, at)) {
        next.append(mask);
        at += secret.size();
        found = true;
      } else {
        next.push_back(out[at++]);
      }
    }
    out = std::move(next);
    if (!mask.empty()) break;
  }
  return out;
}

}  // namespace orvix::base

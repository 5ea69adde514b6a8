#include "core/speech/qwen_memory_snapshot.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/unicode.h"

namespace orvix::core::speech::qwen {

namespace {

// The leading unsigned number of a field such as "16314204 kB".
std::optional<uint64_t> leading_number(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  uint64_t value = 0;
  const char* begin = field->data();
  const auto [end, error] = std::from_chars(begin, begin + field->size(), value);
  if (error != std::errc() || end == begin) return std::nullopt;
  return value;
}

std::string megabytes(uint64_t kib) { return fmt::format("{:.2f}M", static_cast<double>(kib) / 1024.0); }

}  // namespace

bool memory_log_enabled() {
  const char* raw = std::getenv("ORVIX_QWEN_LOG_MEMORY");
  if (raw == nullptr || !base::is_valid_utf8(raw)) return false;
  const std::string value = base::ascii_lower(base::trim(raw));
  return value == "1" || value == "on" || value == "yes" || value == "true";
}

std::optional<std::string> extract_snapshot_field(std::string_view text, std::string_view label) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = base::trim(line);
    if (trimmed.starts_with(label)) {
      std::string_view rest = base::trim(trimmed.substr(label.size()));
      while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
      return std::string(rest);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string memory_snapshot_text(std::optional<std::string_view> meminfo, std::optional<std::string_view> vmstat) {
  std::vector<std::string> parts;
  if (meminfo) {
    const auto total = leading_number(extract_snapshot_field(*meminfo, "MemTotal:"));
    const auto available = leading_number(extract_snapshot_field(*meminfo, "MemAvailable:"));
    if (total && available && *total > 0) parts.push_back(fmt::format("free_pct={}%", *available * 100 / *total));
    // zswap is what Linux has in place of a memory compressor; the kernel reports it in kB.
    if (const auto zswap = leading_number(extract_snapshot_field(*meminfo, "Zswap:"))) {
      const long page = ::sysconf(_SC_PAGESIZE);
      if (page > 0) parts.push_back(fmt::format("compressor_pages={}", *zswap * 1024 / static_cast<uint64_t>(page)));
    }
  }
  if (vmstat) {
    if (auto in = extract_snapshot_field(*vmstat, "pswpin ")) parts.push_back("swapins=" + *in);
    if (auto out = extract_snapshot_field(*vmstat, "pswpout ")) parts.push_back("swapouts=" + *out);
  }
  if (meminfo) {
    const auto total = leading_number(extract_snapshot_field(*meminfo, "SwapTotal:"));
    const auto free = leading_number(extract_snapshot_field(*meminfo, "SwapFree:"));
    if (total && free && *free <= *total) {
      // The same wording as the swap usage the line has always carried.
      parts.push_back(fmt::format("swapusage=\"total = {} used = {} free = {}\"", megabytes(*total),
                                  megabytes(*total - *free), megabytes(*free)));
    }
  }
  if (parts.empty()) return "snapshot=unavailable";
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out.push_back(' ');
    out += part;
  }
  return out;
}

void log_memory_pressure_snapshot(const diagnostics::DiagnosticsLogger& log, std::string_view context,
                                  const std::filesystem::path& proc_dir) {
  if (!memory_log_enabled()) return;
  const auto started = std::chrono::steady_clock::now();
  // A few hundred lines each, whose size the system does not tell.
  constexpr size_t kMaxProcFileBytes = size_t{1} << 20;
  const auto meminfo = base::read_regular_file(proc_dir / "meminfo", kMaxProcFileBytes);
  const auto vmstat = base::read_regular_file(proc_dir / "vmstat", kMaxProcFileBytes);
  const std::string snapshot =
      memory_snapshot_text(meminfo ? std::optional<std::string_view>(*meminfo) : std::nullopt,
                           vmstat ? std::optional<std::string_view>(*vmstat) : std::nullopt);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  log.log(fmt::format("qwen: memory snapshot context={} duration_ms={} {}", context, elapsed, snapshot));
}

}  // namespace orvix::core::speech::qwen

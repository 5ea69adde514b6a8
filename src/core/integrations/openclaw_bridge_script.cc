#include "core/integrations/openclaw_bridge_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/unicode.h"
#include "core/speech/whisper_paths.h"

namespace orvix::core::integrations {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kResourceDirMarker = "@RESOURCE_DIR@";
constexpr std::string_view kSupportDirMarker = "@SUPPORT_DIR@";
constexpr std::string_view kWhisperCandidatesMarker = "@WHISPER_CANDIDATES@";

// Runs under "set -euo pipefail"; every complaint goes to standard error with a non-zero status.
constexpr std::string_view kScriptTemplate = R"BRIDGE(#!/usr/bin/env bash
set -euo pipefail

RESOURCE_DIR="@RESOURCE_DIR@"
SUPPORT_DIR="@SUPPORT_DIR@"
SETTINGS_PATH="$SUPPORT_DIR/settings.json"
BRIDGE_FFMPEG="${FFMPEG_BIN:-}"
if [ -z "$BRIDGE_FFMPEG" ]; then
  BRIDGE_FFMPEG="$(command -v ffmpeg || true)"
fi
AUDIO_PATH=""
ENGINE_OVERRIDE="active"
TARGET_ENGINE=""
BRIDGE_TMP=""

USAGE="Usage: orvix-openclaw-stt.sh /absolute/path/to/audio [--engine active|qwen|whisper]"

cleanup() {
  if [ -n "$BRIDGE_TMP" ]; then rm -f "$BRIDGE_TMP"; fi
}
trap cleanup EXIT

read_setting() {
  python3 -c '
import json, os, sys
path, key = sys.argv[1], sys.argv[2]
value = None
if os.path.exists(path):
    try:
        with open(path, encoding="utf-8") as handle:
            value = json.load(handle)
    except Exception:
        value = None
    for part in key.split("."):
        value = value.get(part) if isinstance(value, dict) else None
if value is None:
    print("")
elif isinstance(value, bool):
    print("true" if value else "false")
else:
    print(value)
' "$SETTINGS_PATH" "$1"
}

lower() {
  printf '%s' "$1" | tr '[:upper:]' '[:lower:]'
}

normalize_engine() {
  case "$(lower "$1")" in
    ""|active) printf 'active' ;;
    whisper) printf 'whisper' ;;
    qwen|qwen3) printf 'qwen' ;;
    parakeet) printf 'parakeet' ;;
    *) echo "Unsupported engine: $1" >&2; return 1 ;;
  esac
}

# The Whisper language flag: auto, ko, en, or the setting unchanged.
whisper_language() {
  case "$(lower "$1")" in
    ""|auto) printf 'auto' ;;
    ko|ko-kr|korean) printf 'ko' ;;
    en|en-us|english) printf 'en' ;;
    *) printf '%s' "$1" ;;
  esac
}

# The Qwen language name from the same setting: empty for auto.
qwen_language() {
  local code
  code="$(whisper_language "$1")"
  case "$code" in
    auto) printf '' ;;
    ko) printf 'Korean' ;;
    en) printf 'English' ;;
    *) printf '%s' "$code" ;;
  esac
}

whisper_model_file() {
  case "$1" in
    tiny) printf 'ggml-tiny.bin' ;;
    base.en) printf 'ggml-base.en.bin' ;;
    small.en) printf 'ggml-small.en.bin' ;;
    large-v3-turbo) printf 'ggml-large-v3-turbo.bin' ;;
    distil-large-v3) printf 'ggml-distil-large-v3.bin' ;;
    *) printf '' ;;
  esac
}

# The first of the paths that is a regular file (links followed); empty when none is.
first_file() {
  local candidate
  for candidate in "$@"; do
    if [ -f "$candidate" ]; then printf '%s' "$candidate"; return 0; fi
  done
}

convert_audio() {
  "$BRIDGE_FFMPEG" -y -i "$AUDIO_PATH" -ar 16000 -ac 1 "$1" >/dev/null 2>&1
}

run_whisper() {
  local language binary model model_id model_file
  language="$(whisper_language "$(read_setting whisper_language_code)")"

  binary="$(read_setting whisper_binary_path)"
  if [ -n "$binary" ] && [ -f "$binary" ]; then
    case "$binary" in
      "$SUPPORT_DIR/Whisper/"*) binary="" ;;
    esac
  else
    binary=""
  fi
  if [ -z "$binary" ]; then
    # Where the app itself looks for its own program, in the same order.
    binary="$(first_file @WHISPER_CANDIDATES@)"
  fi
  if [ -z "$binary" ]; then
    echo "Whisper binary not found" >&2
    exit 1
  fi

  model="$(read_setting whisper_model_path)"
  if [ -z "$model" ] || [ ! -f "$model" ]; then
    model=""
    model_id="$(read_setting whisper_model_id)"
    if [ -z "$model_id" ]; then model_id="large-v3-turbo"; fi
    model_file="$(whisper_model_file "$model_id")"
    if [ -n "$model_file" ]; then
      model="$(first_file "$RESOURCE_DIR/WhisperModels/$model_file" "$SUPPORT_DIR/WhisperModels/$model_file")"
    fi
  fi
  if [ -z "$model" ]; then
    echo "Whisper model not found" >&2
    exit 1
  fi

  BRIDGE_TMP="$(mktemp /tmp/orvix-openclaw-whisper-XXXXXX.wav)"
  convert_audio "$BRIDGE_TMP"
  "$binary" -m "$model" -f "$BRIDGE_TMP" -l "$language" -np -nt
}

run_qwen() {
  local python cache model_id language
  python="$SUPPORT_DIR/Qwen/venv/bin/python"
  cache="$SUPPORT_DIR/Qwen/huggingface"
  model_id="$(read_setting qwen_model_id)"
  if [ -z "$model_id" ]; then model_id="mlx-community/Qwen3-ASR-1.7B-8bit"; fi
  language="$(qwen_language "$(read_setting qwen_language_code)")"
  if [ ! -f "$python" ] || [ ! -x "$python" ]; then
    echo "Qwen runtime not installed at $python" >&2
    exit 1
  fi

  BRIDGE_TMP="$(mktemp /tmp/orvix-openclaw-qwen-XXXXXX.wav)"
  convert_audio "$BRIDGE_TMP"
  QWEN3_AUDIO_PATH="$BRIDGE_TMP" QWEN3_LANGUAGE="$language" QWEN3_MODEL_ID="$model_id" HF_HOME="$cache" \
    HF_HUB_DISABLE_PROGRESS_BARS=1 "$python" -c '
import os, sys
from mlx_audio.stt import load
audio = os.path.expanduser(os.environ["QWEN3_AUDIO_PATH"])
language = os.environ.get("QWEN3_LANGUAGE", "").strip()
model = load(os.environ["QWEN3_MODEL_ID"])
result = model.generate(audio, language=language) if language else model.generate(audio)
text = getattr(result, "text", None)
if text is None and isinstance(result, dict):
    text = result.get("text")
text = (text or "").strip()
if not text:
    sys.exit("Qwen3-ASR returned empty text")
sys.stdout.write(text + "\n")
'
}

take_audio_argument() {
  if [ -n "$AUDIO_PATH" ]; then
    echo "Unexpected extra argument: $1" >&2
    exit 1
  fi
  AUDIO_PATH="$1"
}

if [ "$#" -eq 0 ]; then
  echo "$USAGE" >&2
  exit 1
fi

while [ "$#" -gt 0 ]; do
  case "$1" in
    --engine)
      ENGINE_OVERRIDE="${2:-}"
      shift 2
      ;;
    -h|--help)
      echo "$USAGE"
      exit 0
      ;;
    --)
      shift
      while [ "$#" -gt 0 ]; do
        take_audio_argument "$1"
        shift
      done
      ;;
    -*)
      echo "Unknown flag: $1" >&2
      exit 1
      ;;
    *)
      take_audio_argument "$1"
      shift
      ;;
  esac
done

if [ -z "$AUDIO_PATH" ] || [ ! -f "$AUDIO_PATH" ]; then
  echo "Audio file not found: $AUDIO_PATH" >&2
  exit 1
fi
if [ -z "$BRIDGE_FFMPEG" ]; then
  echo "ffmpeg is required but was not found on PATH" >&2
  exit 1
fi

TARGET_ENGINE="$(normalize_engine "$ENGINE_OVERRIDE")"
if [ "$TARGET_ENGINE" = "active" ]; then
  TARGET_ENGINE="$(normalize_engine "$(read_setting stt_provider)")"
fi

case "$TARGET_ENGINE" in
  parakeet)
    echo "Parakeet is not yet supported by the one-click OpenClaw bridge. Use --engine whisper or --engine qwen." >&2
    exit 1
    ;;
  whisper) run_whisper ;;
  qwen) run_qwen ;;
  *)
    echo "Unsupported engine: $TARGET_ENGINE" >&2
    exit 1
    ;;
esac
)BRIDGE";

void replace_once(std::string& text, std::string_view marker, std::string_view value) {
  const size_t pos = text.find(marker);
  if (pos != std::string::npos) text.replace(pos, marker.size(), value);
}

}  // namespace

fs::path openclaw_bridge_script_path(const fs::path& support_dir) {
  return support_dir / "Integrations" / "OpenClaw" / kOpenClawBridgeScriptName;
}

std::string shell_escape_double_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string build_openclaw_bridge_script(const fs::path& resource_dir, const fs::path& support_dir) {
  std::string script(kScriptTemplate);
  std::string candidates;
  for (const fs::path& candidate : speech::whisper_paths::bundled_binary_candidates(resource_dir)) {
    if (!candidates.empty()) candidates += ' ';
    candidates += '"' + shell_escape_double_quotes(base::utf8_lossy(candidate.string())) + '"';
  }
  // From the last marker to the first: a value, once in, lies after every marker still to fill,
  // so it is never searched for one.
  replace_once(script, kWhisperCandidatesMarker, candidates);
  replace_once(script, kSupportDirMarker, shell_escape_double_quotes(base::utf8_lossy(support_dir.string())));
  replace_once(script, kResourceDirMarker, shell_escape_double_quotes(base::utf8_lossy(resource_dir.string())));
  return script;
}

std::expected<fs::path, std::string> ensure_openclaw_bridge_installed(const fs::path& resource_dir,
                                                                      const fs::path& support_dir) {
  const fs::path path = openclaw_bridge_script_path(support_dir);
  if (auto made = base::create_private_dirs(path.parent_path()); !made) {
    return std::unexpected("Failed to create bridge directory: " + made.error());
  }
  // Owner-only: the script runs with the user's rights and names the user's folders.
  if (auto written = base::write_file_atomic(path, build_openclaw_bridge_script(resource_dir, support_dir), 0700);
      !written) {
    return std::unexpected("Failed to write bridge script: " + written.error());
  }
  // The gateway runs the script itself: make sure it can, whatever the write could set.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected("Failed to stat bridge script: " + base::os_error_text(error));
  }
  const bool changed = ::fchmod(fd, 0700) == 0;
  const int error = errno;
  ::close(fd);
  if (!changed) return std::unexpected("Failed to chmod bridge script: " + base::os_error_text(error));
  return path;
}

}  // namespace orvix::core::integrations

#include "core/speech/qwen_worker_script.h"

namespace orvix::core::speech::qwen_worker {

namespace {

// An import failure ends the script before the ready line, with the traceback on stderr.
constexpr std::string_view kScript = R"PY(import json
import os
import sys
from pathlib import Path

from mlx_audio.stt import load

MODEL_ID = os.environ.get("QWEN3_MODEL_ID", "").strip() or "mlx-community/Qwen3-ASR-1.7B-8bit"


def emit(message):
    sys.stdout.write(json.dumps(message, ensure_ascii=False) + "\n")
    sys.stdout.flush()


try:
    model = load(MODEL_ID)
except Exception as exc:
    emit({"ready": False, "error": str(exc)})
    raise

emit({"ready": True, "modelId": MODEL_ID})

for raw_line in sys.stdin:
    line = raw_line.strip()
    if not line:
        continue
    try:
        request = json.loads(line)
        action = request.get("action")
        if action == "shutdown":
            emit({"ok": True})
            break
        if action != "transcribe":
            raise ValueError(f"Unsupported action: {action}")
        audio_path = Path(str(request.get("audioPath", ""))).expanduser()
        language = str(request.get("language", "")).strip()
        options = {"audio": str(audio_path)}
        if language:
            options["language"] = language
        result = model.generate(**options)
        text = str(getattr(result, "text", "") or "").strip()
        emit({"ok": True, "text": text})
    except Exception as exc:
        emit({"ok": False, "error": str(exc)})
)PY";

}  // namespace

std::string_view worker_script() { return kScript; }

}  // namespace orvix::core::speech::qwen_worker

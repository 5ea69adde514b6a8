// The shell's signed self-update plugin.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvix::platform {

struct AvailableUpdate {
  std::string version;
  bool operator==(const AvailableUpdate&) const = default;
};

class Updater {
 public:
  // Bytes of one downloaded chunk, and the whole length when the server told it.
  using ChunkCallback = std::function<void(uint64_t chunk_length, std::optional<uint64_t> total)>;
  using FinishedCallback = std::function<void()>;

  virtual ~Updater() = default;

  // Fetches the manifest: an update newer than the running version, or none.
  virtual std::expected<std::optional<AvailableUpdate>, std::string> check() = 0;
  // Downloads the update, verifies its signature and installs it for the next launch.
  virtual std::expected<void, std::string> download_and_install(const AvailableUpdate& update,
                                                                ChunkCallback on_chunk,
                                                                FinishedCallback on_finished) = 0;
};

class UpdaterPlugin {
 public:
  virtual ~UpdaterPlugin() = default;

  // Builds an updater from the updater configuration; fails with a display text.
  virtual std::expected<std::shared_ptr<Updater>, std::string> updater() = 0;
};

}  // namespace orvix::platform

// The update manifest the release process publishes ("latest.json"):
//   {"version": "1.2.32", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...tar.gz", "signature": "<minisig>"}}}
// The signature is the text of the archive's ".minisig" file, or that text in base64.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.h"

namespace orvix::app::updater {

struct UpdateManifest {
  std::string version;  // as published, without a leading "v"
  SemanticVersion parsed_version;
  std::string url;
  std::string signature;  // empty when the entry has none
};

// The manifest's entry for this machine ("linux-" + the processor name, e.g. "linux-x86_64").
std::string update_platform_key();

// The version must be a semantic version and the platform's entry must have a "url"; a missing
// or empty signature is left for the install to refuse.
std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view json, std::string_view platform_key);

// Semantic-version precedence: negative, zero or positive; build metadata is ignored.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace orvix::app::updater

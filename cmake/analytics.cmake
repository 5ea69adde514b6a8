# The analytics project token: a build setting rather than a constant in the code, so that a build
# can select its analytics project (or none) without editing sources. Empty, the default, builds
# the application with analytics disabled.
set(ORVIX_ANALYTICS_PROJECT_TOKEN "" CACHE STRING
    "Mixpanel project token (32 lower-case hexadecimal characters); empty disables analytics")
# The value goes into a C++ string literal: accept only its documented form.
if(NOT ORVIX_ANALYTICS_PROJECT_TOKEN STREQUAL "" AND NOT ORVIX_ANALYTICS_PROJECT_TOKEN MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "ORVIX_ANALYTICS_PROJECT_TOKEN must be empty or lower-case hexadecimal")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/analytics_build_config.h CONTENT [[
// Generated from the build's cache settings (cmake/analytics.cmake); do not edit.
#pragma once

#include <string_view>

namespace orvix::core::analytics::build_config {
inline constexpr std::string_view project_token = "@ORVIX_ANALYTICS_PROJECT_TOKEN@";
}  // namespace orvix::core::analytics::build_config
]] @ONLY)

// The application's icon as an icon file (image/x-icon) for the browser's tab: 32 and 64 pixel
// images, each an uncompressed 32-bit bitmap with its alpha, scaled down from the window icon.
#pragma once

#include <string>

#include "platform/geometry.h"

namespace orvix::app {

// Empty when the image holds no pixels.
std::string icon_file(const platform::Image& image);

}  // namespace orvix::app

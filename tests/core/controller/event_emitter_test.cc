#include <gtest/gtest.h>

#include "app/windows_config.h"
#include "base/json_text.h"
#include "core/event_emitter.h"
#include "platform/headless/headless_platform.h"

namespace orvix::core {
namespace {

using base::Json;

TEST(ControllerEventEmitterTest, TheGivenTypeReplacesOneInThePayloadAndKeysComeOutSorted) {
  auto backends = platform::make_headless_backends();
  const auto configs = app::window_configs();
  for (const char* label : {"main", "hud"})
    ASSERT_TRUE(backends.windows->create_window(app::to_window_definition(*app::find_window_config(configs, label))));
  EventEmitterHandle emitter(backends.platform());
  emitter.emit("hud_size_changed", Json{{"type", "stale"}, {"size", "large"}});
  emitter.emit_simple("state", "state", "idle");
  emitter.emit("value_only", Json(3));

  for (const char* label : {"main", "hud"}) {
    const auto emitted = backends.windows->headless_window(label)->headless_web_view().emitted();
    ASSERT_EQ(emitted.size(), 3u) << label;
    for (const auto& event : emitted) EXPECT_EQ(event.event, "orvix-core-event");
    EXPECT_EQ(emitted[0].payload, (Json{{"size", "large"}, {"type", "hud_size_changed"}}));
    EXPECT_EQ(base::to_compact_json(emitted[1].payload), R"({"state":"idle","type":"state"})");
    EXPECT_EQ(emitted[2].payload, (Json{{"type", "value_only"}, {"value", 3}}));
  }
}

}  // namespace
}  // namespace orvix::core

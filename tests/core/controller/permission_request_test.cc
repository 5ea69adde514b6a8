#include "core/controller/permission_request.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/controller/controller_fixture.h"
#include "core/permissions.h"
#include "core/requests.h"

namespace orvix::core::controller {
namespace {

using platform::HeadlessPermissions;
using platform::Permission;
using platform::PermissionStatus;
using testing::ControllerFixture;
using Answer = HeadlessPermissions::PromptAnswer;
using Json = base::Json;
using namespace std::chrono_literals;

TEST(PermissionKind, ExactWireNames) {
  EXPECT_EQ(permission_kind_from_str("microphone"), PermissionKind::Microphone);
  EXPECT_EQ(permission_kind_from_str("accessibility"), PermissionKind::Accessibility);
  EXPECT_EQ(permission_kind_from_str("inputMonitoring"), PermissionKind::InputMonitoring);
  for (const char* text : {"inputmonitoring", "Microphone", " microphone", "input_monitoring", ""}) {
    EXPECT_EQ(permission_kind_from_str(text), std::nullopt) << text;
  }
  for (auto kind : {PermissionKind::Microphone, PermissionKind::Accessibility, PermissionKind::InputMonitoring}) {
    EXPECT_EQ(permission_kind_from_str(as_str(kind)), kind);
  }
}

TEST(PermissionState, Labels) {
  EXPECT_EQ(permission_state_label(PermissionState::not_determined), "notDetermined");
  EXPECT_EQ(permission_state_label(PermissionState::restricted), "restricted");
  EXPECT_EQ(permission_state_label(PermissionState::denied), "denied");
  EXPECT_EQ(permission_state_label(PermissionState::authorized), "authorized");
  EXPECT_EQ(permission_state_label(PermissionState::unknown), "unknown");
  EXPECT_EQ(permission_state_label(static_cast<PermissionState>(9)), "unknown");
}

class PermissionRequestTest : public ControllerFixture {};

TEST_F(PermissionRequestTest, StatesBeforeAndAfterAndThePromptsShown) {
  struct Case {
    const char* name;
    PermissionKind kind;
    Permission permission;
    PermissionStatus status;
    Answer answer;
    std::string before;
    std::string after;
    bool prompt_shown;
  };
  const std::vector<Case> cases = {
      {"microphone denied earlier", PermissionKind::Microphone, Permission::microphone, PermissionStatus::denied,
       Answer::grant, "denied", "denied", false},
      {"microphone allowed now", PermissionKind::Microphone, Permission::microphone, PermissionStatus::not_determined,
       Answer::grant, "notDetermined", "authorized", true},
      {"microphone refused now", PermissionKind::Microphone, Permission::microphone, PermissionStatus::not_determined,
       Answer::deny, "notDetermined", "denied", true},
      {"microphone restricted", PermissionKind::Microphone, Permission::microphone, PermissionStatus::restricted,
       Answer::grant, "restricted", "restricted", false},
      {"microphone authorized", PermissionKind::Microphone, Permission::microphone, PermissionStatus::authorized,
       Answer::grant, "authorized", "authorized", false},
      {"microphone unknown", PermissionKind::Microphone, Permission::microphone, PermissionStatus::unknown,
       Answer::grant, "unknown", "unknown", false},
      {"accessibility trusted", PermissionKind::Accessibility, Permission::accessibility, PermissionStatus::authorized,
       Answer::grant, "authorized", "authorized", false},
      {"accessibility not trusted", PermissionKind::Accessibility, Permission::accessibility, PermissionStatus::denied,
       Answer::grant, "denied", "denied", true},
      {"input monitoring allowed", PermissionKind::InputMonitoring, Permission::input_monitoring,
       PermissionStatus::authorized, Answer::grant, "authorized", "authorized", false},
      {"input monitoring not allowed", PermissionKind::InputMonitoring, Permission::input_monitoring,
       PermissionStatus::denied, Answer::grant, "denied", "denied", true},
      // Only authorized or denied for input monitoring.
      {"input monitoring undecided", PermissionKind::InputMonitoring, Permission::input_monitoring,
       PermissionStatus::not_determined, Answer::grant, "denied", "denied", true},
  };
  CoreController c = build();
  for (const Case& test_case : cases) {
    auto permissions = std::make_shared<HeadlessPermissions>();
    permissions->set_status(test_case.permission, test_case.status);
    permissions->set_microphone_prompt_answer(test_case.answer);
    c.app.permissions = permissions;
    c.app.accessibility = std::make_shared<platform::HeadlessAccessibility>(permissions);

    const Json report = request_permission(c, test_case.kind);
    EXPECT_EQ(report, (Json{{"after", test_case.after},
                            {"before", test_case.before},
                            {"kind", std::string(as_str(test_case.kind))},
                            {"promptAttempted", true}}))
        << test_case.name;
    // A trusted process does not ask the system again.
    const bool asks = !(test_case.kind == PermissionKind::Accessibility &&
                        test_case.status == PermissionStatus::authorized);
    EXPECT_EQ(permissions->requests(), asks ? std::vector<Permission>{test_case.permission} : std::vector<Permission>{})
        << test_case.name;
    EXPECT_EQ(permissions->prompts().size(), test_case.prompt_shown ? 1u : 0u) << test_case.name;
    EXPECT_NE(log_text().find(fmt::format("permission request: kind={} before={} after={} prompt_attempted=true",
                                          as_str(test_case.kind), test_case.before, test_case.after)),
              std::string::npos)
        << test_case.name;
  }
}

TEST_F(PermissionRequestTest, NoPromptAttemptedWhenTheMainThreadCannotTakeTheRequest) {
  backends_.permissions->set_status(Permission::microphone, PermissionStatus::not_determined);
  CoreController c = build();
  stop_loop();
  EXPECT_EQ(request_permission(c, PermissionKind::Microphone),
            (Json{{"after", "notDetermined"}, {"before", "notDetermined"}, {"kind", "microphone"},
                  {"promptAttempted", false}}));
  EXPECT_TRUE(backends_.permissions->requests().empty());
  EXPECT_NE(log_text().find("permission request: kind=microphone before=notDetermined after=notDetermined "
                            "prompt_attempted=false"),
            std::string::npos);
}

TEST_F(PermissionRequestTest, AnUnansweredMicrophonePromptEndsWithTheStateThen) {
  backends_.permissions->set_status(Permission::microphone, PermissionStatus::not_determined);
  backends_.permissions->set_microphone_prompt_answer(Answer::ignore);
  CoreController c = build();
  // A short answer wait stands in for the user who never answers.
  const Json report = request_permission(c, PermissionKind::Microphone, PermissionWaits{5s, 1ms});
  EXPECT_EQ(report, (Json{{"after", "notDetermined"}, {"before", "notDetermined"}, {"kind", "microphone"},
                          {"promptAttempted", true}}));
  EXPECT_EQ(backends_.permissions->prompts(), std::vector<Permission>{Permission::microphone});
  EXPECT_EQ(backends_.permissions->answer_microphone_prompt(false), 1u);
}

TEST_F(PermissionRequestTest, TheDispatcherArmSyncsOnboardingAndAnswersTheReport) {
  backends_.permissions->set_status(Permission::accessibility, PermissionStatus::denied);
  CoreController c = build();
  auto request = CoreRequest::parse("request_permission", Json{{"kind", "accessibility"}});
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(c.dispatch(*request), (Json{{"after", "denied"}, {"before", "denied"}, {"kind", "accessibility"},
                                       {"promptAttempted", true}}));
  auto open = CoreRequest::parse("open_permission_settings", Json{{"kind", "inputMonitoring"}});
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(c.dispatch(*open), Json(true));
  EXPECT_EQ(backends_.permissions->opened_settings(), std::vector<Permission>{Permission::input_monitoring});
}

}  // namespace
}  // namespace orvix::core::controller

// The action policy: type normalisation, path expansion, the table of what is safe, risky or
// blocked, links that lead out of the home folder, and the letter case of blocked places.
#include "core/agent/validation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json_text.h"
#include "support/test_support.h"

namespace orvix::core::agent {
namespace {

using base::Json;
using orvix::testing::ScopedEnv;
using orvix::testing::TempDir;
using L = AgentRiskLevel;

AgentPlan plan_of(const Json& actions) {
  auto plan = agent_plan_from_json(Json{{"summary", "s"}, {"actions", actions}});
  EXPECT_TRUE(plan) << plan.error();
  return plan ? *plan : AgentPlan{};
}

struct PolicyCase {
  const char* name;
  const char* action;  // JSON object; "$HOME" stands for the test's home folder
  bool extended;
  L level;
  const char* reason;  // blocked only
};

class AgentPolicy : public ::testing::TestWithParam<PolicyCase> {
 protected:
  AgentPolicy() : home_env_("HOME", home_.path().string()) {
    std::filesystem::create_directories(home_.path() / "Documents");
    std::filesystem::create_directory_symlink("/etc", home_.path() / "etc-link");
    std::filesystem::create_directory_symlink(home_.path() / "Documents", home_.path() / "docs-link");
    std::filesystem::create_directories(home_.path() / ".hidden" / "inside");
    std::filesystem::create_directory_symlink(home_.path() / ".hidden" / "inside", home_.path() / "visible");
    std::filesystem::create_symlink("/usr/bin/env", home_.path() / "env-link");
  }
  TempDir home_;
  ScopedEnv home_env_;
};

TEST_P(AgentPolicy, GivesTheRiskLevelAndReason) {
  const PolicyCase& c = GetParam();
  std::string text = c.action;
  for (size_t at; (at = text.find("$HOME")) != std::string::npos;) text.replace(at, 5, home_.path().string());
  const auto validated = validate_plan(plan_of(Json::array({Json::parse(text)})), c.extended);
  ASSERT_EQ(validated.actions.size(), 1u);
  const auto& action = validated.actions[0];
  EXPECT_EQ(action.risk_level, c.level) << as_str(action.risk_level) << " " << action.blocked_reason.value_or("");
  if (c.level == L::Blocked) {
    EXPECT_EQ(action.blocked_reason, std::optional<std::string>(c.reason));
  } else {
    EXPECT_EQ(action.blocked_reason, std::nullopt);
  }
  EXPECT_EQ(validated.has_blocked_actions, c.level == L::Blocked);
  EXPECT_EQ(validated.has_risky_actions, c.level == L::Risky);
}

INSTANTIATE_TEST_SUITE_P(
    Agent, AgentPolicy,
    ::testing::Values(
        PolicyCase{"OpenFileAlias", R"({"type": " Open_File ", "path": "/tmp/x"})", true, L::Safe, ""},
        PolicyCase{"OpenFolderAlias", R"({"type": "open_folder", "path": "/tmp/x"})", true, L::Safe, ""},
        PolicyCase{"DeleteFolderAlias", R"({"type": "DELETE_FOLDER", "path": "/tmp/x"})", true, L::Risky, ""},
        PolicyCase{"UnknownType", R"({"type": "Launch_App", "app": "Notes"})", true, L::Blocked,
                   "Unsupported action type: launch_app"},
        PolicyCase{"ExtendedOff", R"({"type": "delete_path", "path": "/tmp/x"})", false, L::Blocked,
                   "Extended actions are disabled"},
        PolicyCase{"ExtendedOffBeforePaths", R"({"type": "delete_path", "path": "/usr/bin"})", false, L::Blocked,
                   "Extended actions are disabled"},
        PolicyCase{"BaseWhileExtendedOff", R"({"type": "type_text", "text": "hi"})", false, L::Safe, ""},
        PolicyCase{"SystemPrefix", R"({"type": "create_file", "path": "/System/x"})", true, L::Blocked,
                   "Path is blocked by policy: /System"},
        PolicyCase{"PrivateVar", R"({"type": "create_file", "path": "/private/var/x"})", true, L::Blocked,
                   "Path is blocked by policy: /private/var"},
        PolicyCase{"LibraryCaches", R"({"type": "create_file", "path": "/Library/Caches"})", true, L::Blocked,
                   "Path is blocked by policy: /Library"},
        PolicyCase{"LibraryByComponents", R"({"type": "create_file", "path": "/Library2/x"})", true, L::Risky, ""},
        PolicyCase{"LibraryInHome", R"({"type": "create_file", "path": "~/Library/x"})", true, L::Risky, ""},
        PolicyCase{"RepeatedSeparators", R"({"type": "create_file", "path": "//usr//local"})", true, L::Blocked,
                   "Path is blocked by policy: /usr"},
        PolicyCase{"LinuxEtc", R"({"type": "create_file", "path": "/etc/x"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        PolicyCase{"LinuxVar", R"({"type": "delete_path", "path": "/var/log"})", true, L::Blocked,
                   "Path is blocked by policy: /var"},
        PolicyCase{"LinuxBoot", R"({"type": "open_path", "path": "/boot/grub"})", true, L::Blocked,
                   "Path is blocked by policy: /boot"},
        PolicyCase{"LinuxProc", R"({"type": "open_path", "path": "/proc/1/environ"})", true, L::Blocked,
                   "Path is blocked by policy: /proc"},
        PolicyCase{"LinuxLib64", R"({"type": "delete_path", "path": "/lib64"})", true, L::Blocked,
                   "Path is blocked by policy: /lib64"},
        PolicyCase{"TmpIsAllowed", R"({"type": "create_folder", "path": "/tmp/notes"})", true, L::Risky, ""},
        PolicyCase{"HiddenInHome", R"({"type": "open_path", "path": "~/.config/app.json"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"HiddenDeeper", R"({"type": "open_path", "path": "~/Documents/.secret"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"UpwardStep", R"({"type": "open_path", "path": "../notes.txt"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"LeadingDot", R"({"type": "open_path", "path": "./notes.txt"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"InnerDotDropped", R"({"type": "open_path", "path": "/tmp/./notes.txt"})", true, L::Safe, ""},
        PolicyCase{"EmptyPath", R"({"type": "open_path", "path": ""})", true, L::Blocked, "Invalid empty path"},
        PolicyCase{"NoPathIsNotTested", R"({"type": "open_path"})", true, L::Safe, ""},
        PolicyCase{"RenameToBlocked", R"({"type": "rename_path", "from": "/tmp/a", "to": "/usr/a"})", true, L::Blocked,
                   "Path is blocked by policy: /usr"},
        PolicyCase{"TildeToRoot", R"({"type": "create_file", "path": "~//usr/x"})", true, L::Blocked,
                   "Path is blocked by policy: /usr"},
        PolicyCase{"MenuCopy", R"({"type": "menu_command", "command": " Copy "})", true, L::Risky, ""},
        PolicyCase{"MenuUnknown", R"({"type": "menu_command", "command": " Print "})", true, L::Blocked,
                   "Unsupported menu command:  Print "},
        PolicyCase{"MenuWithoutCommand", R"({"type": "menu_command"})", true, L::Blocked,
                   "menu_command requires command"},
        // Names with the characters that emoji and scripts such as Persian join with are names;
        // those characters where they join nothing only hide, and they are no part of the name
        // that the rules compare.
        PolicyCase{"HeartWithItsSelector", R"({"type": "create_folder", "path": "~/\u2764\ufe0f notes"})", true,
                   L::Risky, ""},
        PolicyCase{"FamilyEmoji",
                   R"({"type": "create_folder", "path": "~/\ud83d\udc68\u200d\ud83d\udc69\u200d\ud83d\udc67"})", true,
                   L::Risky, ""},
        PolicyCase{"PersianNonJoiner",
                   R"({"type": "create_folder", "path": "~/\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645"})", true,
                   L::Risky, ""},
        PolicyCase{"SelectorThenJoiner", R"({"type": "create_file", "path": "~/\u2764\ufe0f\u200d\ud83d\udd25.txt"})",
                   true, L::Risky, ""},
        PolicyCase{"JoinerStartingAName", R"({"type": "create_file", "path": "~/\u200d.bashrc"})", true, L::Blocked,
                   kControlCharactersBlocked},
        PolicyCase{"JoinerEndingAName", R"({"type": "create_file", "path": "~/notes\u200d"})", true, L::Blocked,
                   kControlCharactersBlocked},
        PolicyCase{"JoinerBeforeASpace", R"({"type": "create_file", "path": "~/a\u200c b"})", true, L::Blocked,
                   kControlCharactersBlocked},
        PolicyCase{"TwoJoiners", R"({"type": "create_file", "path": "~/a\u200d\u200db"})", true, L::Blocked,
                   kControlCharactersBlocked},
        PolicyCase{"JoinerBeforeASelector", R"({"type": "create_file", "path": "~/a\u200d\ufe0fb"})", true, L::Blocked,
                   kControlCharactersBlocked},
        PolicyCase{"SelectorStartingAName", R"({"type": "create_file", "path": "~/\ufe0fnotes"})", true, L::Blocked,
                   kControlCharactersBlocked},
        PolicyCase{"TwoSelectors", R"({"type": "create_file", "path": "~/a\ufe0f\ufe0e"})", true, L::Blocked,
                   kControlCharactersBlocked},
        PolicyCase{"JoinerInsideEtc", R"({"type": "create_file", "path": "/e\u200dtc/cron.d/job"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        PolicyCase{"SelectorInsideUsr", R"({"type": "delete_path", "path": "/us\ufe0fr/bin"})", true, L::Blocked,
                   "Path is blocked by policy: /usr"},
        PolicyCase{"JoinerInsideAHiddenName", R"({"type": "open_path", "path": "~/\u2024\u200dssh/id_rsa"})", true,
                   L::Blocked, "Hidden paths are blocked by policy"},
        // Names that only look like blocked, protected or hidden ones are taken for them: letters
        // of other scripts, capitals, accents and overlays, dots that are other characters.
        PolicyCase{"CyrillicIeInEtc", R"({"type": "create_file", "path": "/\u0435tc/passwd"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        PolicyCase{"AccentedCapitalsEtc", R"({"type": "create_file", "path": "/E\u0301TC/hosts"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        PolicyCase{"StruckThroughEtc", R"({"type": "create_file", "path": "/etc\u0338/hosts"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        PolicyCase{"GreekOmicronInOpt", R"({"type": "delete_path", "path": "/\u03bfpt/tool"})", true, L::Blocked,
                   "Path is blocked by policy: /opt"},
        PolicyCase{"GreekCapitalsForBin", R"({"type": "delete_path", "path": "/\u0392\u0399\u039d/sh"})", true,
                   L::Blocked, "Path is blocked by policy: /bin"},
        PolicyCase{"CyrillicCapitalsForSys", R"({"type": "open_path", "path": "/\u0405Y\u0405/kernel"})", true,
                   L::Blocked, "Path is blocked by policy: /sys"},
        PolicyCase{"MixedCaseCyrillicUsr", R"({"type": "delete_path", "path": "/U\u0455R/bin"})", true, L::Blocked,
                   "Path is blocked by policy: /usr"},
        PolicyCase{"FullwidthBin", R"({"type": "delete_path", "path": "/\uff42\uff49\uff4e/sh"})", true, L::Blocked,
                   "Path is blocked by policy: /bin"},
        PolicyCase{"RnForMInMnt", R"({"type": "delete_path", "path": "/rnnt"})", true, L::Blocked,
                   "Path is blocked by policy: /mnt"},
        PolicyCase{"CyrillicOInRoot", R"({"type": "delete_path", "path": "/r\u043e\u043et"})", true, L::Blocked,
                   "Path is blocked by policy: /root"},
        PolicyCase{"CyrillicTeInTmp", R"({"type": "create_file", "path": "/\u0442mp/x"})", true, L::Blocked,
                   kMixedScriptsBlocked},
        PolicyCase{"ArabicZeroForTheDot", R"({"type": "open_path", "path": "~/\u0660ssh/id_rsa"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"AccentedArabicZeroForTheDot", R"({"type": "create_file", "path": "~/\u0660\u0301bashrc"})", true,
                   L::Blocked, "Hidden paths are blocked by policy"},
        PolicyCase{"MarkBeforeTheDot", R"({"type": "create_file", "path": "~/\u0307.ssh/config"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"LisuToneMarkForTheDot", R"({"type": "delete_path", "path": "~/\ua4f8gnupg"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"PersianZerosForDotDot", R"({"type": "open_path", "path": "~/\u06f0\u06f0/\u06f0\u06f0/etc/passwd"})",
                   true, L::Blocked, "Hidden paths are blocked by policy"},
        // Whole words of one other script whose letters only look Latin (small т and м have
        // no Latin twin, their capitals do), a zero that reads as a dot before other digits,
        // blanks around a name and a middle dot for the dot.
        PolicyCase{"CyrillicWordEtc", R"({"type": "create_file", "path": "/\u0435\u0442\u0441/passwd"})", true,
                   L::Blocked, "Path is blocked by policy: /etc"},
        PolicyCase{"CyrillicWordOpt", R"({"type": "create_file", "path": "/\u043e\u0440\u0442/x"})", true, L::Blocked,
                   "Path is blocked by policy: /opt"},
        PolicyCase{"GreekWordOpt", R"({"type": "create_file", "path": "/\u03bf\u03c1\u03c4/x"})", true, L::Blocked,
                   "Path is blocked by policy: /opt"},
        PolicyCase{"CyrillicWordRoot", R"({"type": "delete_path", "path": "/\u0433\u043e\u043e\u0442"})", true,
                   L::Blocked, "Path is blocked by policy: /root"},
        PolicyCase{"CyrillicWordHome", R"({"type": "delete_path", "path": "/\u04bb\u043e\u043c\u0435"})", true,
                   L::Blocked, "Path is blocked by policy: /home"},
        PolicyCase{"PersianZeroAndOneForDotL", R"({"type": "create_file", "path": "~/\u06f0\u06f1ocal/share/x"})", true,
                   L::Blocked, "Hidden paths are blocked by policy"},
        PolicyCase{"ArabicZeroAndFiveForDotO", R"({"type": "create_file", "path": "~/\u0660\u0665penssh/x"})", true,
                   L::Blocked, "Hidden paths are blocked by policy"},
        PolicyCase{"HairSpaceAfterEtc", R"({"type": "create_file", "path": "/etc\u200a/passwd"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        PolicyCase{"NoBreakSpaceAfterEtc", R"({"type": "create_file", "path": "/etc\u00a0/passwd"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        PolicyCase{"IdeographicSpaceAfterEtc", R"({"type": "create_file", "path": "/etc\u3000/passwd"})", true,
                   L::Blocked, "Path is blocked by policy: /etc"},
        PolicyCase{"SpaceAfterEtc", R"({"type": "create_file", "path": "/etc /passwd"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        PolicyCase{"SpaceBeforeUsr", R"({"type": "delete_path", "path": "/ usr/bin"})", true, L::Blocked,
                   "Path is blocked by policy: /usr"},
        PolicyCase{"HairSpaceBeforeTheDot", R"({"type": "create_file", "path": "~/\u200a.ssh/authorized_keys"})", true,
                   L::Blocked, "Hidden paths are blocked by policy"},
        PolicyCase{"BrailleBlankBeforeTheDot", R"({"type": "create_file", "path": "~/\u2800.ssh/authorized_keys"})",
                   true, L::Blocked, "Hidden paths are blocked by policy"},
        PolicyCase{"MiddleDotForTheDot", R"({"type": "create_file", "path": "~/\u00b7ssh/x"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"KatakanaMiddleDotForTheDot", R"({"type": "create_file", "path": "~/\u30fbssh/x"})", true,
                   L::Blocked, "Hidden paths are blocked by policy"},
        // Small capitals, Coptic and Cyrillic words that read as Latin ones, marks that look like
        // a dot, dots after a name and a backslash for the slash.
        PolicyCase{"SmallCapitalsEtc", R"({"type": "create_file", "path": "/\u1d07\u1d1b\u1d04/passwd"})", true,
                   L::Blocked, "Path is blocked by policy: /etc"},
        PolicyCase{"SmallCapitalsRoot", R"({"type": "delete_path", "path": "/\u0280\u1d0f\u1d0f\u1d1b"})", true,
                   L::Blocked, "Path is blocked by policy: /root"},
        PolicyCase{"SmallCapitalsHome", R"({"type": "delete_path", "path": "/\u029c\u1d0f\u1d0d\u1d07"})", true,
                   L::Blocked, "Path is blocked by policy: /home"},
        PolicyCase{"SmallCapitalsVar", R"({"type": "create_file", "path": "/\u1d20\u1d00\u0280/log/x"})", true,
                   L::Blocked, "Path is blocked by policy: /var"},
        PolicyCase{"CopticWordEtc", R"({"type": "create_file", "path": "/\u2c89\u2ca7\u2ca5/passwd"})", true,
                   L::Blocked, "Path is blocked by policy: /etc"},
        PolicyCase{"CyrillicWordBin", R"({"type": "delete_path", "path": "/\u044c\u0456\u043f/sh"})", true,
                   L::Blocked, "Path is blocked by policy: /bin"},
        PolicyCase{"RaisedDotForTheDot", R"({"type": "create_file", "path": "~/\u2e33ssh/x"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"DotAboveForTheDot", R"({"type": "create_file", "path": "~/\u02d9ssh/x"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"ArabicFullStopForTheDot", R"({"type": "create_file", "path": "~/\u06d4ssh/x"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"DotAfterEtc", R"({"type": "create_file", "path": "/etc./passwd"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        PolicyCase{"TwoDotsAfterEtc", R"({"type": "create_file", "path": "/etc../passwd"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        PolicyCase{"BackslashAfterEtc", R"({"type": "create_file", "path": "/etc\\/passwd"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        PolicyCase{"DotAndBlankAfterRoot", R"({"type": "delete_path", "path": "/root. "})", true, L::Blocked,
                   "Path is blocked by policy: /root"},
        PolicyCase{"DivisionSlashInUsr", R"({"type": "create_file", "path": "/usr\u2215bin/x"})", true, L::Blocked,
                   "Path is blocked by policy: /usr"},
        PolicyCase{"BackslashBeforeAHiddenName", R"({"type": "create_file", "path": "~/notes\\.ssh/x"})", true,
                   L::Blocked, "Hidden paths are blocked by policy"},
        // Letters drawn in circles, squares or parentheses, filled or not, a letter that folding
        // would turn into another one (a lunate sigma is a C to the eye, not a Σ), and round spots
        // and small rings for the dot.
        PolicyCase{"LunateSigmaInEtc", R"({"type": "create_file", "path": "/\u0395\u03a4\u03f9/passwd"})", true,
                   L::Blocked, "Path is blocked by policy: /etc"},
        PolicyCase{"LunateSigmaBeforeAFullwidthSlash",
                   R"({"type": "create_file", "path": "/\u0395\u03a4\u03f9\uff0fpasswd"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        PolicyCase{"NegativeCircledEtc",
                   R"({"type": "create_file", "path": "/\ud83c\udd54\ud83c\udd63\ud83c\udd52/passwd"})", true,
                   L::Blocked, "Path is blocked by policy: /etc"},
        PolicyCase{"ParenthesizedEtc", R"({"type": "create_file", "path": "/\u24a0\u24af\u249e/passwd"})", true,
                   L::Blocked, "Path is blocked by policy: /etc"},
        PolicyCase{"NegativeSquaredUsr",
                   R"({"type": "delete_path", "path": "/\ud83c\udd84\ud83c\udd82\ud83c\udd81/bin"})", true,
                   L::Blocked, "Path is blocked by policy: /usr"},
        PolicyCase{"ParenthesizedCapitalsBin",
                   R"({"type": "delete_path", "path": "/\ud83c\udd11\ud83c\udd18\ud83c\udd1d/sh"})", true,
                   L::Blocked, "Path is blocked by policy: /bin"},
        PolicyCase{"CircledRoot", R"({"type": "delete_path", "path": "/\u24e1\u24de\u24de\u24e3"})", true,
                   L::Blocked, "Path is blocked by policy: /root"},
        PolicyCase{"CircledVar",
                   R"({"type": "create_file", "path": "/\u24e5\u24d0\u24e1/log/x"})", true, L::Blocked,
                   "Path is blocked by policy: /var"},
        PolicyCase{"RingPointForTheDot", R"({"type": "create_file", "path": "~/\u2e30ssh/x"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"ZNotationSpotForTheDot", R"({"type": "create_file", "path": "~/\u2981ssh/x"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"WhiteBulletForTheDot", R"({"type": "create_file", "path": "~/\u25e6ssh/x"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"RingOperatorForTheDot", R"({"type": "create_file", "path": "~/\u2218gnupg/x"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"BlackCircleForTheDot", R"({"type": "create_file", "path": "~/\u25cfbashrc"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"MediumBlackCircleForTheDot", R"({"type": "create_file", "path": "~/\u26abssh/x"})", true,
                   L::Blocked, "Hidden paths are blocked by policy"},
        // Ordinary names in any script are names.
        PolicyCase{"RussianFolders", R"({"type": "create_folder", "path": "~/\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b/\u041e\u0442\u0447\u0451\u0442 2024"})",
                   true, L::Risky, ""},
        PolicyCase{"RussianAndLatinWords", R"({"type": "create_folder", "path": "~/\u041f\u0440\u043e\u0435\u043a\u0442 Orvix"})",
                   true, L::Risky, ""},
        PolicyCase{"GreekFolder", R"({"type": "create_file", "path": "~/\u03a6\u03c9\u03c4\u03bf\u03b3\u03c1\u03b1\u03c6\u03af\u03b5\u03c2/\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt"})",
                   true, L::Risky, ""},
        PolicyCase{"JapaneseFolder", R"({"type": "create_folder", "path": "~/\u5199\u771f/\u6771\u4eac\u30bf\u30ef\u30fc"})",
                   true, L::Risky, ""},
        PolicyCase{"JapaneseWithLatin", R"({"type": "create_folder", "path": "~/\u5199\u771f\u3068Photos"})", true,
                   L::Risky, ""},
        PolicyCase{"KoreanFolder", R"({"type": "create_folder", "path": "~/\uc0ac\uc9c4"})", true, L::Risky, ""},
        PolicyCase{"PersianYear", R"({"type": "create_file", "path": "~/\u06af\u0632\u0627\u0631\u0634 \u06f1\u06f4\u06f0\u06f2.pdf"})",
                   true, L::Risky, ""},
        PolicyCase{"PersianNumberFromZero",
                   R"({"type": "create_folder", "path": "~/\u06f0\u06f1-\u0639\u06a9\u0633\u200c\u0647\u0627"})", true,
                   L::Risky, ""},
        PolicyCase{"ArabicNumberAndWord",
                   R"({"type": "create_folder", "path": "~/\u0661\u0662\u0663 \u0623\u0631\u0642\u0627\u0645"})", true,
                   L::Risky, ""},
        PolicyCase{"PersianNumberBeforeAWord", R"({"type": "create_folder", "path": "~/\u06f0\u06f1\u0639\u06a9\u0633"})",
                   true, L::Risky, ""},
        PolicyCase{"ArabicNumberFromZero", R"({"type": "create_folder", "path": "~/\u0660\u0665"})", true, L::Risky, ""},
        PolicyCase{"UkrainianCity", R"({"type": "create_folder", "path": "~/\u041a\u0438\u0457\u0432"})", true, L::Risky,
                   ""},
        PolicyCase{"GreekDocuments", R"({"type": "create_folder", "path": "~/\u0388\u03b3\u03b3\u03c1\u03b1\u03c6\u03b1"})",
                   true, L::Risky, ""},
        PolicyCase{"CyrillicWordsAtTheTop", R"({"type": "create_folder", "path": "/tmp/\u0442\u043e\u043c/\u043c\u0435\u0442\u0440"})",
                   true, L::Risky, ""},
        PolicyCase{"PhotosWithAnEmoji", R"({"type": "create_folder", "path": "~/Photos 2024 \ud83c\udf89"})", true,
                   L::Risky, ""},
        PolicyCase{"ZeroNotes", R"({"type": "create_file", "path": "~/0 notes"})", true, L::Risky, ""},
        PolicyCase{"SpacesAroundAName", R"({"type": "create_file", "path": "~/ notes /draft.txt"})", true, L::Risky, ""},
        PolicyCase{"CatalanMiddleDot", R"({"type": "create_file", "path": "~/Col\u00b7legi/notes.txt"})", true, L::Risky,
                   ""},
        PolicyCase{"FolderEmoji", R"({"type": "create_folder", "path": "~/\ud83d\udcc1 Projects"})", true, L::Risky, ""},
        PolicyCase{"AccentedLatin", R"({"type": "create_file", "path": "~/Caf\u00e9/na\u00efve r\u00e9sum\u00e9.txt"})",
                   true, L::Risky, ""},
        PolicyCase{"EtcInsideHome", R"({"type": "create_file", "path": "~/etc/notes.txt"})", true, L::Risky, ""},
        // ...including those whose letters, dots and slashes the rules above read: a soft sign and
        // a pe, a pi and an epsilon, dots on letters, full stops at the end, a katakana "ノ".
        PolicyCase{"UkrainianSoftSign", R"({"type": "create_folder", "path": "~/\u041b\u044c\u0432\u0456\u0432"})",
                   true, L::Risky, ""},
        PolicyCase{"RussianPeAndSoftSign",
                   R"({"type": "create_folder", "path": "~/\u041f\u0430\u043f\u043a\u0430/\u041f\u0438\u0441\u044c\u043c\u0430"})",
                   true, L::Risky, ""},
        PolicyCase{"SerbianDocuments",
                   R"({"type": "create_folder", "path": "~/\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u0438"})",
                   true, L::Risky, ""},
        PolicyCase{"GreekPiAndEpsilon",
                   R"({"type": "create_folder", "path": "~/\u0395\u03c0\u03b9\u03c3\u03c4\u03bf\u03bb\u03ad\u03c2/\u03c0\u03af\u03bd\u03b1\u03ba\u03b5\u03c2"})",
                   true, L::Risky, ""},
        PolicyCase{"CopticWord", R"({"type": "create_folder", "path": "~/\u2c99\u2c89\u2ca7\u2ca3\u2c89\u2c99\u2c9b"})",
                   true, L::Risky, ""},
        PolicyCase{"UrduWithItsFullStop", R"({"type": "create_file", "path": "~/\u0646\u0648\u0679\u0633\u06d4"})",
                   true, L::Risky, ""},
        PolicyCase{"HindiWithNukta",
                   R"({"type": "create_folder", "path": "~/\u0926\u0938\u094d\u0924\u093e\u0935\u0947\u091c\u093c"})",
                   true, L::Risky, ""},
        PolicyCase{"PointedHebrew", R"({"type": "create_folder", "path": "~/\u05e9\u05c1\u05b8\u05dc\u05d5\u05b9\u05dd"})",
                   true, L::Risky, ""},
        PolicyCase{"ChineseWithItsFullStop", R"({"type": "create_file", "path": "~/\u4f1a\u8bae\u8bb0\u5f55\u3002"})",
                   true, L::Risky, ""},
        PolicyCase{"KatakanaNo", R"({"type": "create_file", "path": "~/\u30ce\u30fc\u30c8/\u30e1\u30e2.txt"})", true,
                   L::Risky, ""},
        PolicyCase{"TibetanSyllables", R"({"type": "create_folder", "path": "~/\u0f56\u0f7c\u0f51\u0f0b\u0f61\u0f72\u0f42"})",
                   true, L::Risky, ""},
        PolicyCase{"ThaiDocuments", R"({"type": "create_folder", "path": "~/\u0e40\u0e2d\u0e01\u0e2a\u0e32\u0e23"})",
                   true, L::Risky, ""},
        PolicyCase{"ArmenianDocuments",
                   R"({"type": "create_folder", "path": "~/\u0553\u0561\u057d\u057f\u0561\u0569\u0572\u0569\u0565\u0580"})",
                   true, L::Risky, ""},
        PolicyCase{"GeorgianDocuments",
                   R"({"type": "create_folder", "path": "~/\u10d3\u10dd\u10d9\u10e3\u10db\u10d4\u10dc\u10e2\u10d4\u10d1\u10d8"})",
                   true, L::Risky, ""},
        PolicyCase{"TamilDocuments",
                   R"({"type": "create_folder", "path": "~/\u0b86\u0bb5\u0ba3\u0b99\u0bcd\u0b95\u0bb3\u0bcd"})",
                   true, L::Risky, ""},
        PolicyCase{"BengaliFile", R"({"type": "create_file", "path": "~/\u09a8\u09a5\u09bf.txt"})", true, L::Risky, ""},
        PolicyCase{"VietnameseAndTurkish", R"({"type": "create_folder", "path": "~/T\u00e0i li\u1ec7u/\u0130stanbul"})",
                   true, L::Risky, ""},
        PolicyCase{"PolishAndGerman", R"({"type": "create_file", "path": "~/\u0179r\u00f3d\u0142a/Stra\u00dfe.txt"})",
                   true, L::Risky, ""},
        PolicyCase{"DotsAfterAName", R"({"type": "create_file", "path": "~/Notes.../Mr. Smith."})", true, L::Risky, ""},
        PolicyCase{"BackslashAndFractionSlash", R"({"type": "create_file", "path": "~/AC\\DC/1\u20442 cup.txt"})", true,
                   L::Risky, ""},
        PolicyCase{"CircledAndSquaredLettersInNames",
                   R"({"type": "create_file", "path": "~/\u2460 notes/\ud83c\udd70 team \u24d2.txt"})", true,
                   L::Risky, ""},
        PolicyCase{"DegreesInAName", R"({"type": "create_file", "path": "~/Oven at 200\u00b0C/notes.txt"})", true,
                   L::Risky, ""},
        PolicyCase{"SmallCapitalsInAName", R"({"type": "create_file", "path": "~/\u1d00\u0299\u1d04 notes"})", true,
                   L::Risky, ""},
        // A file system that ignores letter case reaches the same places by other spellings.
        PolicyCase{"UpperCaseUsr", R"({"type": "delete_path", "path": "/USR/bin"})", true, L::Blocked,
                   "Path is blocked by policy: /usr"},
        PolicyCase{"LowerCaseSystem", R"({"type": "create_file", "path": "/system/Library/x"})", true, L::Blocked,
                   "Path is blocked by policy: /System"},
        PolicyCase{"MixedCaseEtc", R"({"type": "create_file", "path": "/eTc/hosts"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        // Links are followed before the rules: a link in the home folder leads nowhere blocked.
        PolicyCase{"LinkIntoEtc", R"({"type": "delete_path", "path": "~/etc-link/passwd"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        PolicyCase{"LinkItselfIntoEtc", R"({"type": "delete_path", "path": "$HOME/etc-link"})", true, L::Blocked,
                   "Path is blocked by policy: /etc"},
        PolicyCase{"LinkToAProgram", R"({"type": "delete_path", "path": "~/env-link"})", true, L::Blocked,
                   "Path is blocked by policy: /usr"},
        PolicyCase{"LinkIntoEtcAsTarget", R"({"type": "move_path", "from": "/tmp/a", "to": "~/etc-link/a"})", true,
                   L::Blocked, "Path is blocked by policy: /etc"},
        PolicyCase{"LinkIntoAHiddenFolder", R"({"type": "create_file", "path": "~/visible/x.txt"})", true, L::Blocked,
                   "Hidden paths are blocked by policy"},
        PolicyCase{"LinkInsideHome", R"({"type": "create_file", "path": "~/docs-link/x.txt"})", true, L::Risky, ""},
        PolicyCase{"UpwardStepsOutOfHome", R"({"type": "create_file", "path": "$HOME/Documents/../../../etc/x"})", true,
                   L::Blocked, "Hidden paths are blocked by policy"}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

TEST(AgentValidation, IdsTypesAndPaths) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  const auto validated = validate_plan(plan_of(Json::parse(R"([
      {"id": "  ", "type": "create_file", "path": "~/notes.txt"},
      {"id": " a ", "type": "open_path", "path": "docs"},
      {"type": "create_file", "path": "~/.secret"},
      {"id": " a ", "type": "open_app", "app": "Notes"}])")),
                                       true);
  ASSERT_EQ(validated.actions.size(), 4u);
  EXPECT_EQ(validated.actions[0].id, "action-1");
  EXPECT_EQ(validated.actions[0].action.path, (home.path() / "notes.txt").string());
  EXPECT_EQ(validated.actions[1].id, " a ");
  EXPECT_EQ(validated.actions[1].action.path, (std::filesystem::current_path() / "docs").string());
  // Blocked on the first test: the path stays as the planner wrote it.
  EXPECT_EQ(validated.actions[2].id, "action-3");
  EXPECT_EQ(validated.actions[2].action.path, "~/.secret");
  EXPECT_EQ(validated.actions[3].id, " a ");
  EXPECT_TRUE(validated.has_risky_actions);
  EXPECT_TRUE(validated.has_blocked_actions);
}

TEST(AgentValidation, APlanWhoseOnlyRiskyActionIsBlockedHasNoRiskyActions) {
  const auto validated = validate_plan(plan_of(Json::parse(R"([{"type": "delete_path", "path": "/System/x"},
                                                                {"type": "open_app", "app": "Notes"}])")),
                                       true);
  EXPECT_FALSE(validated.has_risky_actions);
  EXPECT_TRUE(validated.has_blocked_actions);
  EXPECT_EQ(validated.actions[1].risk_level, L::Safe);
}

TEST(AgentValidation, NormalisingTypes) {
  EXPECT_EQ(normalize_action_type(" Open_File "), "open_path");
  EXPECT_EQ(normalize_action_type("OPEN_FOLDER"), "open_path");
  EXPECT_EQ(normalize_action_type("delete_file"), "delete_path");
  EXPECT_EQ(normalize_action_type("DELETE_FOLDER"), "delete_path");
  EXPECT_EQ(normalize_action_type("Launch_App"), "launch_app");
  EXPECT_EQ(normalize_action_type("Ünïcode"), "Ünïcode");
  EXPECT_TRUE(is_risky_action("menu_command"));
  EXPECT_FALSE(is_risky_action("type_text"));
  EXPECT_FALSE(is_risky_action("launch_app"));
}

TEST(AgentValidation, ExpandingPaths) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(expand_path("  ~/a/b "), (home.path() / "a/b").string());
  EXPECT_EQ(expand_path("~//etc/hosts"), "/etc/hosts");
  EXPECT_EQ(expand_path("/abs/x"), "/abs/x");
  EXPECT_EQ(expand_path("~"), cwd + "/~");
  EXPECT_EQ(expand_path("rel"), cwd + "/rel");
}

TEST(AgentValidation, PathComponents) {
  EXPECT_EQ(path_components("//usr//local/"), (std::vector<std::string>{"/", "usr", "local"}));
  EXPECT_EQ(path_components("./a/./b"), (std::vector<std::string>{".", "a", "b"}));
  EXPECT_EQ(path_components(""), std::vector<std::string>{});
}

TEST(AgentValidation, ResolvedPathsFollowLinks) {
  TempDir home;
  std::filesystem::create_directory_symlink("/etc", home.path() / "e");
  EXPECT_EQ(resolved_path((home.path() / "e" / "missing" / "x").string()), "/etc/missing/x");
  EXPECT_EQ(resolved_path("relative/path"), std::nullopt);
}

TEST(AgentValidation, MenuCommandScripts) {
  EXPECT_EQ(menu_command_script(" Copy "), "tell application \"System Events\" to keystroke \"c\" using {command down}");
  EXPECT_EQ(menu_command_script("ReDo"),
            "tell application \"System Events\" to keystroke \"z\" using {command down, shift down}");
  EXPECT_EQ(menu_command_script("select_all"), "tell application \"System Events\" to keystroke \"a\" using {command down}");
  EXPECT_EQ(menu_command_script(""), std::nullopt);
  EXPECT_EQ(menu_command_script("print"), std::nullopt);
}

}  // namespace
}  // namespace orvix::core::agent

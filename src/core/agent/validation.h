// The action policy: which planned actions may run, and how risky each is. Pure apart from reading
// the home folder and the working directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/agent.h"

namespace orvix::core::agent {

// The ten action types in their fixed order, each with the risk level an allowed action gets. The
// last six are the extended ones.
struct ActionTypeInfo {
  std::string_view type;
  AgentRiskLevel risk_level;
};
inline constexpr ActionTypeInfo kActionTypes[] = {
    {"open_app", AgentRiskLevel::Safe},        {"open_path", AgentRiskLevel::Safe},
    {"switch_app", AgentRiskLevel::Safe},      {"type_text", AgentRiskLevel::Safe},
    {"create_file", AgentRiskLevel::Risky},    {"create_folder", AgentRiskLevel::Risky},
    {"rename_path", AgentRiskLevel::Risky},    {"move_path", AgentRiskLevel::Risky},
    {"delete_path", AgentRiskLevel::Risky},    {"menu_command", AgentRiskLevel::Risky},
};

// Paths under these are never touched: the macOS system's own places first, then the Linux
// system's. Compared by whole components, letters in either case (a file system that ignores case
// would otherwise let "/library" through) and as they read (a Cyrillic "еtc" is /etc to whoever
// confirms the action), in this order.
inline constexpr std::string_view kBlockedPathPrefixes[] = {
    "/System", "/Library", "/usr", "/bin", "/sbin", "/private/var",
    "/etc", "/boot", "/proc", "/sys", "/dev", "/var", "/lib", "/lib32", "/lib64", "/libx32", "/opt",
};

// What one plan may hold: more actions than this are refused as a whole, and a type_text action
// with a longer text is blocked (typing holds the controller until the last key).
inline constexpr size_t kMaxPlanActions = 50;
inline constexpr size_t kMaxTypedTextChars = 16000;

// Policy messages beyond the prefix and hidden-name rules.
inline constexpr const char* kControlCharactersBlocked = "Control and invisible characters are blocked by policy";
inline constexpr const char* kMixedScriptsBlocked = "Names that mix letters of different scripts are blocked by policy";

// "The plan has {} actions; at most 50 are allowed." for a plan over kMaxPlanActions.
std::optional<std::string> plan_size_violation(const AgentPlan& plan);

// Trimmed, ASCII-lower-cased, with "open_file"/"open_folder" as "open_path" and
// "delete_file"/"delete_folder" as "delete_path".
std::string normalize_action_type(std::string_view type);
// True for the six extended types.
bool is_risky_action(std::string_view type);
// The type's risk, and a type_text whose text presses keys beyond printing: a line break, a tab
// or another control character (a typed command line runs in a focused terminal).
bool action_is_risky(const AgentAction& action);
// Whether the text holds a control character (C0, DEL or C1) or a line or paragraph separator.
bool has_control_characters(std::string_view text);
// The form the path rules compare, as a reader sees the text: zero-width joiners and non-joiners
// and variation selectors dropped, then Unicode compatibility folding (NFKC), so that fullwidth
// letters, the one-dot leader and the like become the characters they stand for, and a backslash
// or a sign drawn as a slash (the division slash, the set minus) a slash.
std::string comparison_form(std::string_view text);
// The folders that are never deleted, moved or renamed themselves: "/", "/root", "/run", "/mnt",
// "/home", the home folder and every account's home folder, each with the folders above it.
std::vector<std::string> protected_folders();
// Trimmed; "~/rest" joined onto the home folder (when known); an absolute path as it is; anything
// else joined onto the working directory ("/" when that cannot be read). A second part that is
// itself absolute replaces the first.
std::string expand_path(std::string_view path);
// Expands each present "path", "from" and "to".
void normalize_action_paths(AgentAction& action);
// The path with every link resolved, as far as the path exists (the rest joined on as written,
// "." and ".." steps resolved). The policy tests this form as well as the written one, so a link
// in the home folder cannot lead an action into a blocked or hidden place. None for a relative path.
std::optional<std::string> resolved_path(std::string_view path);
// The components of a path: a leading "/" is one, empty pieces are skipped, "." is kept only as
// the very first component of a relative path.
std::vector<std::string> path_components(std::string_view path);
// None when the action (its type already normalised) is allowed, else the policy's reason. Its
// application name, paths and command may hold no control character, its paths no invisible one
// either (format characters, zero-width and other default-ignorable code points, invalid UTF-8),
// save a variation selector after a character that shows and a zero-width joiner or non-joiner
// between two (emoji, Persian names); paths are compared in their comparison_form and as their
// characters look before that folding, each name without the blanks around it (and the dots and
// blanks after it) and by its confusable skeleton in any letter case, without combining marks, a
// letter drawn in a circle, a square or parentheses read as that letter, a small capital as its
// capital, a letter of another script as its capital where only that looks Latin, and whatever
// looks like a dot (a middle or raised dot, a small ring, a round spot, the Arabic full stop, a
// combining dot on nothing) as a dot, so that one that only looks like a blocked, protected or
// hidden name is taken for it; a word may not mix
// scripts as no one writes them (Latin with Cyrillic or Greek, say); the source of a delete, move
// or rename may not be one of the protected folders.
std::optional<std::string> validate_action_policy(const AgentAction& action, bool extended_actions);
// The path rules alone over each present "path", "from" and "to": the executor asks again right
// before an action runs, since a link can change between planning and a late confirmation.
std::optional<std::string> path_policy_violation(const AgentAction& action);

// Never fails: an action that breaks the policy stays in its place, blocked with the reason.
ValidatedAgentPlan validate_plan(AgentPlan plan, bool extended_actions);

// The one-line AppleScript that presses a menu command's key chord ("cut", "copy", "paste",
// "undo", "redo", "save", "new_file", "select_all"; trimmed and ASCII-lower-cased first), or none.
std::optional<std::string> menu_command_script(std::string_view command);

}  // namespace orvix::core::agent

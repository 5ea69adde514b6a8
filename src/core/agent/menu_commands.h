// The menu commands the agent can press: each one's key letter, and whether Shift goes with the
// desktop's command modifier.
#pragma once

#include <string_view>

namespace orvix::core::agent {

struct MenuCommand {
  std::string_view command;
  char letter;  // lower case
  bool shift;
};

inline constexpr MenuCommand kMenuCommands[] = {
    {"cut", 'x', false},  {"copy", 'c', false}, {"paste", 'v', false},    {"undo", 'z', false},
    {"redo", 'z', true},  {"save", 's', false}, {"new_file", 'n', false}, {"select_all", 'a', false},
};

// The entry of the command, trimmed and ASCII-lower-cased first; none for another command.
const MenuCommand* find_menu_command(std::string_view command);

}  // namespace orvix::core::agent

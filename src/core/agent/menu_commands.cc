#include "core/agent/menu_commands.h"

#include <string>

#include "base/unicode.h"

namespace orvix::core::agent {

const MenuCommand* find_menu_command(std::string_view command) {
  const std::string key = base::ascii_lower(base::trim(command));
  for (const auto& entry : kMenuCommands)
    if (entry.command == key) return &entry;
  return nullptr;
}

}  // namespace orvix::core::agent

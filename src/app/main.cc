#include "app/main.h"

#include <cstdio>

namespace orvix::app {

int main(int, char**) {
  std::puts("Orvix: the core has not been wired up yet.");
  return 0;
}

}  // namespace orvix::app

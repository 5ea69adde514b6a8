#include "app/main.h"

#include <unistd.h>

#include <cstdio>

#include "app/run.h"
#include "base/http_download.h"

namespace orvix::app {

int main(int argc, char** argv) {
  // libcurl's global set-up is not safe once other threads run.
  base::http::global_init();
  const int code = run::run(argc, argv);
  // The core's threads run until the process ends and nothing tears the core state down, so the
  // process ends here rather than by unwinding static objects under running threads.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace orvix::app

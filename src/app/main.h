#pragma once

namespace orvix::app {

// The program's entry: returns the process exit status.
int main(int argc, char** argv);

}  // namespace orvix::app

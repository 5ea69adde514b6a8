#include "app/main.h"

int main(int argc, char** argv) { return orvix::app::main(argc, argv); }

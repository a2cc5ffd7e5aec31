#include "app/Program.h"

#include <cstdio>

namespace vandra {

int Program::main(int, char**) { return 1; }

}  // namespace vandra

#include "app/Program.h"

int main(int argc, char** argv) { return vandra::Program::main(argc, argv); }

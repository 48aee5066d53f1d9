// Program entry of the runner: hands the process arguments to the runner library.
#include "runner/Main.h"

int main(int argc, char** argv) { return Runner_Main(argc, argv); }

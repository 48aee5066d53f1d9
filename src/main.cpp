// Program entry of the runner: plugs in the parts that live above the runner library (the built-in families),
// then hands the process arguments to the runner.
#include "builtins/Builtins.h"
#include "runner/Main.h"

int main(int argc, char** argv)
{
    Builtins_InstallRegistrars();
    return Runner_Main(argc, argv);
}

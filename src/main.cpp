// Program entry of the runner: plugs in the frame loop and the parts that live above the runner library (the
// built-in families; builtins/Program.h lists them), then hands the process arguments to the runner.
#include "builtins/Program.h"
#include "runner/Main.h"

int main(int argc, char** argv)
{
    Builtins_InstallProgram();
    return Runner_Main(argc, argv);
}

// Program entry of the runner: plugs in the frame loop and the parts that live above the runner library (the
// built-in families), then hands the process arguments to the runner.
#include "audio/AudioInstall.h"
#include "builtins/Builtins.h"
#include "builtins/VariableServices.h"
#include "graphics/Camera.h"
#include "graphics/GraphicsWiring.h"
#include "graphics/ImageCodec.h"
#include "input/VirtualKeys.h"
#include "layers/Layers.h"
#include "render/Sprite.h"
#include "runner/Main.h"
#include "runner/MainLoop.h"
#include "runner/SaveGame.h"
#include "runner/VariableWiring.h"
#include "script/StdLib.h"

int main(int argc, char** argv)
{
    // The frame loop first: the built-in families add only the names it left out.
    FrameLoop_Install();
    Layers_Install();
    Sprites_Install();
    Script_InstallStdLib();
    Runner_InstallVariableWiring();
    Builtins_InstallVariableServices();
    Builtins_InstallRegistrars();
    Camera_Install();
    Graphics_Install();
    Images_Install();
    VirtualKeys_Install();
    SaveGame_Install();
    Audio_InstallHardware();
    return Runner_Main(argc, argv);
}

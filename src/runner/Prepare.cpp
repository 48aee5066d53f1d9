// Prepare.cpp: the fixed order of preparing a game and the message of each step that can fail.
#include "runner/Prepare.h"

#include "foundation/Console.h"
#include "runner/Startup.h"

#include <cstddef>

namespace {

struct StepInfo {
    const char* logName; // written to the silent console before the step; null: nothing written
    const char* failure; // shown when the step fails; null: the step's result is not tested
};

const StepInfo kSteps[] = {
    {nullptr, nullptr},
    {"Extension_Prepare() \n", "Failed to prepare extension packages."},
    {"Code_Constant_Prepare() \n", "Failed to define the constants."},
    {"Script_Prepare() \n", "Failed to compile the scripts."},
    {"TimeLine_Prepare() \n", "Failed to compile the actions in the time lines."},
    {"Object_Prepare() \n", "Failed to compile the actions in the objects."},
    {"Room_Prepare() \n", nullptr},
    {nullptr, nullptr},
    {nullptr, "Failed to prepare Sequences"},
    {nullptr, nullptr},
    {"InitGraphics() \n", nullptr},
};
static_assert(sizeof kSteps / sizeof kSteps[0] == static_cast<size_t>(PrepareStep::Count));

PrepareStepFn g_Steps[static_cast<size_t>(PrepareStep::Count)] = {};

} // namespace

PrepareStepFn Prepare_SetStep(PrepareStep step, PrepareStepFn fn) {
    PrepareStepFn& slot = g_Steps[static_cast<size_t>(step)];
    PrepareStepFn previous = slot;
    slot = fn;
    return previous;
}

void Prepare_ClearSteps() {
    for (PrepareStepFn& fn : g_Steps) fn = nullptr;
}

bool PrepareGame() {
    for (size_t i = 0; i < static_cast<size_t>(PrepareStep::Count); ++i) {
        const StepInfo& info = kSteps[i];
        if (info.logName) SilentConsole->Output("%s", info.logName);
        PrepareStepFn fn = g_Steps[i];
        const bool ok = fn ? fn() : true;
        if (!ok && info.failure) {
            Runner_ShowStartupMessage(info.failure);
            return false;
        }
    }
    SilentConsole->Output("Finished PrepareGame() \n");
    return true;
}

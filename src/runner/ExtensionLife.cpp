// ExtensionLife.cpp: extension packages in the game's life (reading, binding, initialisation, finalisation).
#include "runner/ExtensionLife.h"

#include <cstdio>
#include <memory>
#include <string>

#include "foundation/Hooks.h"
#include "gamedata/GameData.h"
#include "runner/CommandLine.h"
#include "runner/Prepare.h"
#include "value/Error.h"
#include "vm/Dll.h"
#include "vm/Extension.h"
#include "vm/Script.h"
#include "world/Instance.h"

namespace {

// Packages and their files run in stored order for both passes. Null packages, null files and
// files with an empty name are skipped without an error, so with no packages the result is true.
bool RunPass(bool initialise) {
    const int packages = Extension_PackageCount();
    for (int p = 0; p < packages; ++p) {
        const CExtensionPackage* pkg = Extension_GetPackage(p);
        if (!pkg) continue;
        for (const auto& file : pkg->files) {
            if (!file) continue;
            const std::string& name = initialise ? file->initName : file->finalName;
            if (name.empty()) continue;
            // Each named file gets its own instance, released when this iteration ends, including
            // through the continue and the early return below.
            std::unique_ptr<CInstance> temp(new CInstance(0, 0, 0, 0, false));
            const int script = Script_Find(("qvl_Script_" + name).c_str());
            if (script >= 0) {
                RValue result = RValue_MakeUndefined();
                Script_Execute(script, temp.get(), temp.get(), 0, &result, nullptr);
                RValue_Free(&result);
                continue;
            }
            const CExtensionFunction* found = nullptr;
            // The search covers every file of the package, since the function may be listed under
            // another file than the one naming it. With duplicates the first match stays.
            for (const auto& f : pkg->files) {
                if (!f) continue;
                for (const auto& fn : f->functions)
                    if (!found && fn && fn->name == name) found = fn.get();
            }
            if (!found) {
                char message[1024];
                std::snprintf(message, sizeof message,
                              initialise ? "Could not locate initialization function %s"
                                         : "Could not locate finalization function %s",
                              name.c_str());
                // The finished text goes through "%s" so that a percent sign in the name is not
                // read as a format.
                Runtime_Error("%s", message);
                return false; // error-capture mode: the error came back
            }
            Extension_CallNoArguments(*found);
        }
    }
    return true;
}

bool StepExtensions() {
    // Assigned on every preparation, not just set, because extensionCalls is reset at each parse:
    // a restart without the switch clears an earlier pass's value.
    g_DLL_CallsDisabled = g_CommandLine.extensionCalls;
    return Extension_Prepare();
}

} // namespace

bool Extension_Initialise() { return RunPass(true); }
bool Extension_Finalise() { return RunPass(false); }

void Extensions_Install() {
    GameData_AddResetHook(Extension_Free);
    Prepare_SetStep(PrepareStep::Extensions, StepExtensions);
}

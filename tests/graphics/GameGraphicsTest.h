// GameGraphicsTest.h: a test fixture of off-screen graphics with a game file built from its text and loaded quietly
// (no built-in registration), the loader's switches and the game header given back afterwards; and the frame drawn
// so far read back.
#pragma once

#include <string>
#include <vector>

#include "../GameFileBytes.h"
#include "gamedata/GameData.h"
#include "gamedata/Header.h"
#include "gamewriter/GameWriter.h"
#include "graphics/GraphicsTestSupport.h"

namespace gfxtest {

class GameGraphics : public OffscreenGraphics {
protected:
    gamefile::QuietLoading quietLoading_;
    void SetUp() override {
        OffscreenGraphics::SetUp();
        savedHeader_ = g_GameHeader; // loading a game sets the header the later suites read
    }
    void TearDown() override {
        GameData_Free();
        GameWriter_ClearRegistrations();
        g_GameHeader = savedHeader_;
        OffscreenGraphics::TearDown();
    }
    // Builds the game from its text and loads it; the load error, empty when it loaded.
    static std::string LoadGame(const std::string& text) { return gamefile::Load(gamefile::Build(text)); }
    // What was drawn so far (the pending batch drawn first).
    static std::vector<uint8_t> DrawnFrame() {
        GR_D3D_Flush();
        return ReadFrame();
    }

private:
    GameHeader savedHeader_;
};

} // namespace gfxtest

// The debug overlay: statistics of the frame rate, the timing bars, the caption panel and its menu, the audio pages,
// and the text and rectangles they are drawn with.
#include "debug/DebugOverlay.h"

#include "audio/ALDebug.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOgg.h"
#include "foundation/DebugMarkers.h"
#include "foundation/Matrix.h"
#include "gamedata/Header.h"
#include "gamedata/Options.h"
#include "gpu/Batcher.h"
#include "gpu/Device.h"
#include "gpu/Targets.h"
#include "gpu/Textures.h"
#include "graphics/DisplayState.h"
#include "graphics/GPUState.h"
#include "graphics/GraphicsCore.h"
#include "input/InputState.h"
#include "world/Room.h"
#include "world/WorldChunks.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kFontImage = 15; // the character sheet among the built-in images
// Texture coordinates in Overlay_DrawText are pixel positions divided by these, so they have to
// match the real size of the sheet: 16 cells of 16 pixels across and 8 down.
constexpr float kSheetWidth = 256.0f, kSheetHeight = 128.0f;
constexpr int kGlyphWidth = 8, kGlyphHeight = 12;
constexpr float kBarScale = 66666.664f; // microseconds across the window's base width: a fifteenth of a second

// A rectangle in the character sheet, in sheet pixels; its width is also how far the pen moves
// after the character.
struct Glyph {
    int x, y, width, height;
};

// There is a single instance and a single set of saved values, so a Begin/EndScreenDraw pair must
// be finished before another starts.
struct OverlayState {
    D3DTexture* font = nullptr;
    bool fontTried = false;
    float lineHeight = kGlyphHeight + 2.0f;
    // Written once per DebugOverlay_Draw, from marker 0's time alone; the statistics also add the
    // present time.
    float lastFrameRate = 0.0f;
    DebugOverlayStats stats;
    int tapX = 0, tapY = 0;
    // Index of the pattern cell expected next. Both hidden patterns share it, which is why
    // DebugOverlay_TapPattern checks its range against the pattern in hand.
    int tapProgress = 0;
    // What Begin/EndScreenDraw keep.
    uint32_t savedStates[4] = {};
    Matrix44 savedView{}, savedProjection{};
};
OverlayState s_overlay;

// Entry i is kept in savedStates[i], so the order and the count of 4 must stay in step with that
// array and the loops over it. Blending is not among them: Begin and End both set it to 1
// outright.
constexpr int kSavedStates[4] = {RS_CULLMODE, RS_ZTESTENABLE, RS_LIGHTINGENABLE, RS_FOGENABLE};

// The two hidden patterns: the first shows the caption panel, the second (tapped with the panel up) its menu.
constexpr TapCell kCaptionPattern[7] = {{3, 6, 1}, {8, 3, 2}, {1, 4, 1}, {6, 8, 2}, {4, 1, 1}, {7, 6, 2}, {2, 2, 1}};
constexpr TapCell kMenuPattern[8] = {{8, 7, 1}, {2, 5, 1}, {6, 1, 1}, {3, 9, 1},
                                     {7, 4, 1}, {1, 7, 1}, {5, 2, 1}, {4, 5, 1}};

// The character sheet: 16 x 8 cells of 16 pixels, each glyph drawn from (5, 3) in its cell; the rectangle given
// out keeps a pixel around it, so text set glyph by glyph has a gap between characters and lines.
Glyph GlyphOf(unsigned char code) {
    // Codes from 128 up have no cell in the sheet. They are never drawn, but the width returned
    // here still moves the pen by 8.
    if (code >= 128) return {0, 0, kGlyphWidth, kGlyphHeight};
    // For 'A' (65) the column is 1 and the row 4, which gives x 20 and y 66.
    return {(code % 16) * 16 + 4, (code / 16) * 16 + 2, kGlyphWidth, kGlyphHeight};
}

// Makes the texture on first use. A failed attempt is remembered in fontTried, so it is not
// repeated for each string; DebugOverlay_Init allows another try.
D3DTexture* Font() {
    if (!s_overlay.font && !s_overlay.fontTried) {
        s_overlay.fontTried = true;
        s_overlay.font = BuiltinImages_CreateTexture(kFontImage);
    }
    return s_overlay.font;
}

// The window and base sizes are kept at 1 or more because they serve as divisors, in TapPosition
// and Overlay_BeginScreenDraw among others.
int WindowWidth() { return std::max(GR_D3D_GetWindowWidth(), 1); }
int WindowHeight() { return std::max(GR_D3D_GetWindowHeight(), 1); }
int BaseWidth() { return std::max(Window_GetBaseWidth(), 1); }

// Writes two triangles that share the diagonal from top right to bottom left; v must have room for
// six vertices.
void ColourQuad(VertexColour* v, float x0, float y0, float x1, float y1, uint32_t colour) {
    const VertexColour q[6] = {{x0, y0, 0, colour}, {x1, y0, 0, colour}, {x0, y1, 0, colour},
                               {x1, y0, 0, colour}, {x1, y1, 0, colour}, {x0, y1, 0, colour}};
    std::memcpy(v, q, sizeof q);
}

// Draws the string four times in the outline colour, one pixel off along each diagonal, then once
// on top in its own colour, so the order of the calls matters. The 2 added to the advance covers
// the outline's pixel on either side. Text beyond 1,023 characters is cut.
float VFormatOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    for (const float dy : {-1.0f, 1.0f})
        for (const float dx : {-1.0f, 1.0f}) Overlay_DrawText(x + dx, y + dy, outline, text);
    return Overlay_DrawText(x, y, colour, text) + 2.0f;
}

// Uses up args, so a caller that still needs them must pass a copy, as Overlay_DrawTextCentred
// does.
float FormatWidth(const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    return Overlay_TextWidth(text);
}

// ---- the frame-rate line ----
void DrawFrameRateLine(float rate) {
    const DebugMarkerState& m = g_DebugMarkers;
    const float width = float(BaseWidth());
    // One allocation holds the bars of all markers, six vertices each; with no markers nothing is
    // requested.
    if (m.used > 0) {
        auto* v = static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, nullptr, VF_COLOUR, 6 * m.used));
        if (v)
            for (int i = 0; i < m.used; ++i) {
                const TimingMarker& t = m.markers[i];
                // Marker times are microseconds, taken relative to the frame start. On a base
                // width of 1280, a marker starting 16,667 microseconds into the frame begins at
                // about x 320.
                const float x0 = float(t.start - m.frameStart) / kBarScale * width;
                const float x1 = float(t.end - m.frameStart) / kBarScale * width;
                ColourQuad(v + 6 * i, x0, 10, x1, 20, t.colour);
            }
    }
    auto* lines = static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_LINELIST, nullptr, VF_COLOUR, 10));
    if (lines) {
        // The ticks stand a quarter of the width apart, which on the bar scale is a sixtieth of a
        // second; the fifth one lies at the right end.
        const int q = int(width / 4);
        for (int i = 0; i < 5; ++i) {
            lines[2 * i] = {float(i * q), 8, 0, 0xffffffff};
            lines[2 * i + 1] = {float(i * q), 20, 0, 0xffffffff};
        }
    }
    Overlay_DrawTextOutlined(0, 0, 0xff000000, 0xffffffff, "%dfps\t\t(%d)(%d)", int(rate), g_BatchCounters.textureBinds,
                             g_BatchCounters.drawCalls);
}

// ---- the caption panel ----
float CaptionCentre(const char* text) { return (float(BaseWidth()) + 1.0f - Overlay_TextWidth(text)) / 2.0f; }

void DrawCaptionPanel() {
    const float width = float(BaseWidth());
    // The backdrop goes first so that the text lies over it; its alpha of 0xc0 lets about a
    // quarter of the game's picture through.
    Overlay_DrawRect(0, 0, width, 100, 0xc0000000);
    char line[256];
    std::snprintf(line, sizeof line, "Quib Games Runner v%d.%d(%d)[%s]%c", 1, 0, 999, "r32908",
                  (g_ObjectDebugFlags & 0x80000000u) ? '*' : ' ');
    Overlay_DrawTextOutlined(CaptionCentre(line), 40, 0xff000000, 0xffffffff, "%s", line);
    if (g_GameHeader.payload) {
        std::snprintf(line, sizeof line, "Game : %s v%d.%d", g_GameHeader.projectName.c_str(), g_Options.versionMajor,
                      g_Options.versionMinor);
        Overlay_DrawTextOutlined(CaptionCentre(line), 54, 0xff000000, 0xffffffff, "%s", line);
    }
    // The hit boxes in DebugOverlay_HandleTap are written as separate numbers, so moving this
    // label or the two menu lines below means changing them there too.
    Overlay_DrawTextOutlined(width - 80, 80, 0xff000000, 0xffffffff, "CLOSE");
    if (g_DebugOverlayFlags & DEBUG_OVERLAY_MENU) {
        Overlay_DrawTextOutlined(10, 10, 0xff000000, 0xffffffff, "FPS : %s",
                                 (g_DebugOverlayFlags & DEBUG_OVERLAY_FRAMERATE) ? "ON" : "OFF");
        Overlay_DrawTextOutlined(10, 30, 0xff000000, 0xffffffff, "AUDIO : %s",
                                 (g_DebugOverlayFlags & DEBUG_OVERLAY_AUDIO) ? "ON" : "OFF");
    }
}

// ---- the audio pages, drawn through the audio layer's canvas ----
float CanvasWidth(void*, const char* text) { return Overlay_TextWidth(text); }
// The canvas passes the text colour before the outline, while Overlay_DrawTextOutlined takes the
// outline first, hence the swap. Going through "%s" keeps percent signs in the text from being
// read as formats.
void CanvasText(void*, float x, float y, const char* text, uint32_t colour, uint32_t outline) {
    Overlay_DrawTextOutlined(x, y, outline, colour, "%s", text);
}
void CanvasRect(void*, float x, float y, float w, float h, uint32_t colour) { Overlay_DrawRect(x, y, w, h, colour); }
// Slots outside the voice list and empty entries count as inactive. The sign is tested before the
// cast, since a negative slot would turn into a huge index.
bool CanvasVoiceActive(void*, int slot) {
    const std::vector<AudioVoice*>& voices = Audio_Voices();
    return slot >= 0 && size_t(slot) < voices.size() && voices[size_t(slot)] && voices[size_t(slot)]->active;
}

ALDebugCanvas AudioCanvas() {
    ALDebugCanvas c;
    c.lineHeight = s_overlay.lineHeight;
    c.textWidth = CanvasWidth;
    c.text = CanvasText;
    c.rectangle = CanvasRect;
    c.voiceActive = CanvasVoiceActive;
    return c;
}

// ---- taps ----
// The mouse's window position in the room's (or view 0's port) size, as the game sees its window.
void TapPosition(int* x, int* y) {
    // Without a room the target is the window itself, and the mouse position passes through
    // unscaled. With a 640-wide port in a 1920-wide window, mouse x 960 becomes 320.
    int targetW = WindowWidth(), targetH = WindowHeight();
    if (const CRoom* room = Run_Room) {
        targetW = room->width;
        targetH = room->height;
        if (room->viewsEnabled && room->views[0].visible) {
            targetW = room->views[0].portWidth;
            targetH = room->views[0].portHeight;
        }
    }
    *x = int(int64_t(g_InputFrame.polledMouseX) * targetW / WindowWidth());
    *y = int(int64_t(g_InputFrame.polledMouseY) * targetH / WindowHeight());
}

// Several scenes may begin within one frame; only the first opens the marker frame, until
// DebugOverlay_Draw clears frameBegun.
void BeginSceneHook() {
    if (!g_DebugMarkers.frameBegun) DebugOverlay_BeginFrame();
}

} // namespace

void DebugOverlay_Install() {
    DebugOverlay_Init();
    g_SceneOverlay.begin = BeginSceneHook;
    g_SceneOverlay.draw = DebugOverlay_Draw;
}

// Clears the font pointer and its tried flag, so the next Font() call creates the texture again.
// Statistics, tap progress and the saved render states are left as they are.
void DebugOverlay_Init() {
    s_overlay.font = nullptr;
    s_overlay.fontTried = false;
    s_overlay.lineHeight = kGlyphHeight + 2.0f;
    g_DebugMarkers = DebugMarkerState{};
}

// The font texture outlives the device (its device side is made again from the character sheet when next drawn).
void DebugOverlay_Shutdown() {}

float DebugOverlay_LastFrameRate() { return s_overlay.lastFrameRate; }
const DebugOverlayStats& DebugOverlay_Stats() { return s_overlay.stats; }

// Closes the frame's timing, updates the statistics, handles the tap and then draws whichever
// parts are switched on. It ends by marking the frame as finished, so the next scene opens a new
// one.
void DebugOverlay_Draw() {
    DebugMarkerState& m = g_DebugMarkers;
    if (!m.frameBegun) DebugOverlay_BeginFrame();
    if (m.openDepth > 0) {
        DebugOverlay_EndMarker();
        m.openDepth = 0;
    }
    // Marker 0's span is taken as the time of the whole frame, and is at least 1 because it is
    // divided by below.
    const int64_t total = std::max<int64_t>(m.markers[0].end - m.markers[0].start, 1);
    DebugOverlayStats& st = s_overlay.stats;
    // The first frames are left out of the statistics; the counter itself runs from the start.
    if (st.frames > 100) {
        // Present time is added here: 14,000 microseconds of frame and 2,667 of present give
        // 1000000 / 16667, cut to 59.
        const int64_t rate = 1000000 / std::max<int64_t>(total + g_Graphics.presentTime, 1);
        const int32_t r = int32_t(std::min<int64_t>(rate, 2147483647));
        st.minimum = std::min(st.minimum, r);
        st.maximum = std::max(st.maximum, r);
        // A running mean in which the newest frame weighs half: an average of 60 followed by a
        // frame at 30 becomes 45.
        st.average = int32_t((int64_t(r) + st.average) / 2);
    }
    st.frames++;
    const float rate = 1000000.0f / float(total);

    int tx = 0, ty = 0;
    TapPosition(&tx, &ty);
    // Taps come before the flags are copied below, so a part switched on or off by this tap
    // changes in the same frame.
    DebugOverlay_HandleTap(tx, ty, IO_MouseButtonReleased(1, 0));

    // The line shows the rate of the frame before, since the new one is stored before drawing.
    const float previous = s_overlay.lastFrameRate;
    s_overlay.lastFrameRate = rate;
    const uint32_t flags = g_DebugOverlayFlags;
    // The menu flag is not tested because the menu is drawn only as part of the caption panel.
    if (flags & (DEBUG_OVERLAY_FRAMERATE | DEBUG_OVERLAY_CAPTION | DEBUG_OVERLAY_AUDIO | DEBUG_OVERLAY_AUDIO_SYNC)) {
        Overlay_BeginScreenDraw();
        if (flags & DEBUG_OVERLAY_FRAMERATE) DrawFrameRateLine(previous);
        if (flags & DEBUG_OVERLAY_CAPTION) DrawCaptionPanel();
        if (flags & (DEBUG_OVERLAY_AUDIO | DEBUG_OVERLAY_AUDIO_SYNC)) {
            const ALDebugCanvas canvas = AudioCanvas();
            if (flags & DEBUG_OVERLAY_AUDIO) Audio_DrawDebug(canvas);
            if (flags & DEBUG_OVERLAY_AUDIO_SYNC) COggAudio::DrawSyncDebug(canvas);
        }
        Overlay_EndScreenDraw();
    }
    m.frameBegun = false;
}

// Feeds one tap to a pattern and returns true on the tap that completes it. A tap outside the area
// is ignored and keeps the progress; a wrong cell sets it back to the start and is not tried as a
// first cell.
bool DebugOverlay_TapPattern(const TapCell* cells, int count, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return false;
    // The area is divided into 10 by 10 cells: x 400 of 1280 falls in column 3.
    const int gx = int(float(x) / float(width) * 10.0f), gy = int(float(y) / float(height) * 10.0f);
    int& progress = s_overlay.tapProgress;
    // Progress left by the 8-cell pattern can be 7, which is past the end of the 7-cell one; such
    // a value starts over.
    if (progress < 0 || progress >= count) progress = 0;
    const TapCell& want = cells[progress];
    // The tolerance counts cells in both directions: column 3 with tolerance 1 accepts columns 2
    // to 4.
    if (std::abs(gx - want.x) <= want.tolerance && std::abs(gy - want.y) <= want.tolerance) {
        if (++progress >= count) {
            progress = 0;
            return true;
        }
        return false;
    }
    progress = 0;
    return false;
}

void DebugOverlay_ResetTaps() { s_overlay.tapProgress = 0; }

// With the panel hidden, a release can only advance the caption pattern. With it shown, the close
// label is tested first, then either the menu lines or, while the menu is hidden, the menu
// pattern.
void DebugOverlay_HandleTap(int x, int y, bool released) {
    s_overlay.tapX = x;
    s_overlay.tapY = y;
    uint32_t& flags = g_DebugOverlayFlags;
    const int base = BaseWidth();
    const int gridH = std::max(Window_GetBaseHeight(), 1);
    if (!(flags & DEBUG_OVERLAY_CAPTION)) {
        if (released && DebugOverlay_TapPattern(kCaptionPattern, 7, x, y, base, gridH)) flags |= DEBUG_OVERLAY_CAPTION;
        return;
    }
    // On a base width of 1280 this accepts x from 1201 to 1263, around the CLOSE label drawn at x
    // 1200, y 80.
    if (released && x > base - 80 && x < base - 16 && y >= 81 && y <= 95)
        flags &= ~uint32_t(DEBUG_OVERLAY_CAPTION | DEBUG_OVERLAY_MENU);
    // While the menu is up, releases only toggle its two lines and never reach the pattern.
    if (flags & DEBUG_OVERLAY_MENU) {
        if (released && x >= 11 && x <= 73 && y >= 11 && y <= 25)
            flags ^= DEBUG_OVERLAY_FRAMERATE;
        else if (released && x >= 11 && x <= 73 && y >= 31 && y <= 45)
            flags ^= DEBUG_OVERLAY_AUDIO;
        return;
    }
    if (released && DebugOverlay_TapPattern(kMenuPattern, 8, x, y, base, gridH)) flags |= DEBUG_OVERLAY_MENU;
}

// Switches to window pixels with the origin at the top left and y growing downwards. Current
// states and matrices are read before being replaced, and Overlay_EndScreenDraw must follow to put
// them back.
void Overlay_BeginScreenDraw() {
    GPUState_Push();
    for (int i = 0; i < 4; ++i) s_overlay.savedStates[i] = GPUState_GetRenderState(kSavedStates[i]);
    GR_D3D_GetMatrix(MATRIX_VIEW, &s_overlay.savedView);
    GR_D3D_GetMatrix(MATRIX_PROJECTION, &s_overlay.savedProjection);
    const float w = float(WindowWidth()), h = float(WindowHeight());
    Matrix44 view, projection;
    Matrix_Identity(&view);
    // Moves the origin from the centre of the projection to the window's corner: for a 1280-wide
    // window the shift is 640 pixels plus a tiny fraction. The z shift of 16000 places the flat
    // quads well inside the depth range of 1 to 32000.
    view.m[12] = -w / 2 - 1 / w;
    view.m[13] = -h / 2 + 1 / h;
    view.m[14] = 16000.0f;
    // The negative height turns the y axis over so that it points down.
    Matrix_BuildOrtho(&projection, w, -h, 1.0f, 32000.0f);
    GR_D3D_SetMatrix(MATRIX_VIEW, view);
    GR_D3D_SetMatrix(MATRIX_PROJECTION, projection);
    for (const int state : kSavedStates) GPUState_SetRenderState(state, 0);
    GPUState_SetRenderState(RS_BLENDENABLE, 1);
    GR_D3D_SetTexture(0, Font());
}

void Overlay_EndScreenDraw() {
    // Vertices still waiting in the batch must be drawn while the overlay's states and matrices
    // are in force, so the flush comes before anything is restored.
    GR_D3D_Flush();
    GR_D3D_SetTexture(0, nullptr);
    for (int i = 0; i < 4; ++i) GPUState_SetRenderState(kSavedStates[i], s_overlay.savedStates[i]);
    GPUState_SetRenderState(RS_BLENDENABLE, 1);
    GR_D3D_SetMatrix(MATRIX_VIEW, s_overlay.savedView);
    GR_D3D_SetMatrix(MATRIX_PROJECTION, s_overlay.savedProjection);
    GPUState_Pop();
}

// When no vertices can be allocated, the rectangle is simply left out.
void Overlay_DrawRect(float x, float y, float width, float height, uint32_t colour) {
    auto* v = static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, nullptr, VF_COLOUR, 6));
    if (v) ColourQuad(v, x, y, x + width, y + height, colour);
}

// Draws up to limit characters, or the whole string when limit is negative, and returns the
// distance the pen moved. Null text draws nothing and returns 0. The start is cut to a whole
// pixel. If no vertices can be had, the width is still worked out.
float Overlay_DrawText(float x, float y, uint32_t colour, const char* text, int limit) {
    if (!text) return 0.0f;
    const size_t length = limit < 0 ? std::strlen(text) : strnlen(text, size_t(limit));
    const float start = float(int(x));
    float pen = start;
    D3DTexture* font = Font();
    VertexTextured* v =
        length ? static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, font, VF_TEXTURED, int(6 * length)))
               : nullptr;
    int used = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t') {
            // Tab stops are multiples of 64 in absolute x, not measured from the start of the
            // text: a pen at 40 goes to 64, and one already at 64 goes to 128.
            pen = float((int(pen) + 64) / 64 * 64);
            continue;
        }
        const Glyph g = GlyphOf(c);
        // Spaces and codes from 128 up take no vertices but still move the pen.
        if (c != ' ' && c < 128 && v) {
            const float u0 = g.x / kSheetWidth, v0 = g.y / kSheetHeight;
            const float u1 = (g.x + g.width) / kSheetWidth, v1 = (g.y + g.height) / kSheetHeight;
            const float x0 = pen, y0 = y, x1 = pen + g.width, y1 = y + g.height;
            const VertexTextured q[6] = {{u0, v0, colour, x0, y0, 0}, {u1, v0, colour, x1, y0, 0},
                                         {u0, v1, colour, x0, y1, 0}, {u1, v0, colour, x1, y0, 0},
                                         {u1, v1, colour, x1, y1, 0}, {u0, v1, colour, x0, y1, 0}};
            // Quads are packed by the number drawn, not by character index, so the unused vertices
            // all lie at the end.
            std::memcpy(v + 6 * used, q, sizeof q);
            used++;
        }
        pen += float(g.width);
    }
    // Six vertices were reserved per character, and the rest is handed back: "a b" reserves 18,
    // uses 12 and releases 6.
    if (v && size_t(used) < length) GR_D3D_ReleaseVerts(int(6 * (length - size_t(used))));
    return pen - start;
}

float Overlay_DrawTextOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const float width = VFormatOutlined(x, y, outline, colour, format, args);
    va_end(args);
    return width;
}

// The format is expanded twice, first to measure and then to draw. A va_list cannot be read again
// after use, so the measuring pass gets a copy.
float Overlay_DrawTextCentred(float y, uint32_t outline, uint32_t colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const float width = FormatWidth(format, copy);
    va_end(copy);
    // Centres on the window's width, where CaptionCentre uses the base width. In a 1280-wide
    // window, text 80 wide starts at 600.5, which Overlay_DrawText cuts to 600.
    const float drawn = VFormatOutlined((float(WindowWidth()) - width + 1.0f) / 2.0f, y, outline, colour, format, args);
    va_end(args);
    return drawn;
}

// Counts 8 pixels for every character, tabs included, so it equals the advance returned by
// Overlay_DrawText only for text without tabs.
float Overlay_TextWidth(const char* text, int limit) {
    if (!text) return 0.0f;
    const size_t length = limit < 0 ? std::strlen(text) : strnlen(text, size_t(limit));
    float pen = 0.0f;
    for (size_t i = 0; i < length; ++i) pen += float(GlyphOf(static_cast<unsigned char>(text[i])).width);
    return pen;
}

float Overlay_LineHeight() { return s_overlay.lineHeight; }

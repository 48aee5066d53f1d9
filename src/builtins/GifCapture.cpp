// GifCapture.cpp: the GIF handle table, frames taken from surfaces, the colour cube and the NeuQuant quantiser, and
// the four gif_* built-ins.
#include "builtins/GifCapture.h"

#include <gif_lib.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <algorithm>

#include "builtins/BuiltinSupport.h"
#include "foundation/Buffer.h"
#include "gpu/Batcher.h"
#include "gpu/Textures.h"
#include "graphics/Surface.h"

// ---- the colour cube ----

int Gif_CubeIndex(int red, int green, int blue) {
    return (red * 8 / 256) * 32 + (green * 8 / 256) * 4 + blue * 4 / 256;
}

void Gif_CubeColour(int index, uint8_t out[3]) {
    const int r = (index >> 5) & 7, g = (index >> 2) & 7, b = index & 3;
    out[0] = uint8_t(std::floor((r + 0.5) * 255.0 / 8.0));
    out[1] = uint8_t(std::floor((g + 0.5) * 255.0 / 8.0));
    out[2] = uint8_t(std::floor((b + 0.5) * 255.0 / 4.0));
}

// ---- NeuQuant ----

namespace {

constexpr int kCycles = 100;
constexpr int kSpecials = 3;
constexpr int kMaxNetPos = 255;
constexpr int kRadiusBiasShift = 6;
constexpr int kInitRadius = 32 << kRadiusBiasShift;
constexpr int kRadiusDecrease = 30;
constexpr int kInitAlpha = 1 << 10;
constexpr double kAlphaScale = 1024.0;
constexpr double kGamma = 1024.0;
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kBetaGamma = kBeta * kGamma;
constexpr int kMinPixels = 503;

int RadOf(int radius) {
    const int rad = radius >> kRadiusBiasShift;
    return rad <= 1 ? 0 : rad;
}

} // namespace

NeuQuant::NeuQuant(const uint32_t* pixels, int count, int sampleFactor) : sampleFactor_(sampleFactor) {
    if (sampleFactor < 1 || sampleFactor > 30) {
        Runtime_Error("Sample must be 1..30");
        return;
    }
    network_[1][0] = network_[1][1] = network_[1][2] = 255.0;
    for (int j = kSpecials; j < kNeurons; ++j)
        network_[j][0] = network_[j][1] = network_[j][2] = double(j - kSpecials) * 255.0 / double(kNeurons - kSpecials);
    for (int j = 0; j < kNeurons; ++j) freq_[j] = 1.0 / kNeurons;
    if (count < kMinPixels) {
        Runtime_Error("Gif too small");
        return;
    }
    pixels_.assign(pixels, pixels + count);
    ok_ = true;
}

void NeuQuant::Run() {
    if (!ok_) return;
    Learn();
    Finish();
}

int NeuQuant::Contest(double b, double g, double r) {
    double bestd = DBL_MAX, bestBiasd = DBL_MAX;
    int best = -1, bestBias = -1;
    for (int i = kSpecials; i < kNeurons; ++i) {
        const double* n = network_[i];
        const double dist = std::fabs(n[0] - b) + std::fabs(n[1] - g) + std::fabs(n[2] - r);
        if (dist < bestd) {
            bestd = dist;
            best = i;
        }
        const double biasDist = dist - bias_[i];
        if (biasDist < bestBiasd) {
            bestBiasd = biasDist;
            bestBias = i;
        }
        freq_[i] -= kBeta * freq_[i];
        bias_[i] += kBetaGamma * freq_[i];
    }
    freq_[best] += kBeta;
    bias_[best] -= kBetaGamma;
    return bestBias;
}

void NeuQuant::AlterSingle(double a, int j, double b, double g, double r) {
    double* n = network_[j];
    n[0] -= (n[0] - b) * a;
    n[1] -= (n[1] - g) * a;
    n[2] -= (n[2] - r) * a;
}

void NeuQuant::AlterNeighbours(double a, int rad, int j, double b, double g, double r) {
    const int lo = std::max(j - rad, kSpecials - 1);
    const int hi = std::min(j + rad, kNeurons);
    const double radSquared = double(rad) * double(rad);
    int up = j + 1, down = j - 1;
    for (int k = 0; up < hi || down > lo; ++k) {
        const double factor = a * (radSquared - double(k) * double(k)) / radSquared;
        if (up < hi) AlterSingle(factor, up++, b, g, r);
        if (down > lo) AlterSingle(factor, down--, b, g, r);
    }
}

void NeuQuant::Learn() {
    const int count = int(pixels_.size());
    const int alphaDecrement = 30 + (sampleFactor_ - 1) / 3;
    const int samples = count / sampleFactor_;
    // Fewer than 100 samples would give a step of 0 between the schedule's updates: update after every sample.
    const int delta = std::max(samples / kCycles, 1);
    int alpha = kInitAlpha;
    int radius = kInitRadius;
    int rad = RadOf(radius);
    int step;
    if (count % 499 != 0)
        step = 499;
    else if (count % 491 != 0)
        step = 491;
    else if (count % 487 != 0)
        step = 487;
    else
        step = 503;

    int pos = 0;
    for (int i = 0; i < samples;) {
        const uint32_t p = pixels_[size_t(pos)];
        const double b = double((p >> 16) & 0xFF), g = double((p >> 8) & 0xFF), r = double(p & 0xFF);
        if (i == 0) {
            network_[2][0] = b;
            network_[2][1] = g;
            network_[2][2] = r;
        }
        int j = -1;
        for (int s = 0; s < kSpecials; ++s)
            if (network_[s][0] == b && network_[s][1] == g && network_[s][2] == r) {
                j = s;
                break;
            }
        if (j < 0) j = Contest(b, g, r);
        if (j >= kSpecials) {
            const double a = double(alpha) / kAlphaScale;
            AlterSingle(a, j, b, g, r);
            if (rad > 0) AlterNeighbours(a, rad, j, b, g, r);
        }
        pos += step;
        while (pos >= count) pos -= count;
        ++i;
        if (i % delta == 0) {
            radius -= radius / kRadiusDecrease;
            alpha -= alpha / alphaDecrement;
            rad = RadOf(radius);
        }
    }
}

void NeuQuant::Finish() {
    for (int i = 0; i < kNeurons; ++i) {
        for (int c = 0; c < 3; ++c) {
            int x = int(network_[i][c] + 0.5);
            colourMap_[i][c] = x < 0 ? 0 : x > 255 ? 255 : x;
        }
        colourMap_[i][3] = i;
    }
    int previous = 0, start = 0;
    for (int i = 0; i < kNeurons; ++i) {
        int smallest = i, smallValue = colourMap_[i][1];
        for (int j = i + 1; j < kNeurons; ++j)
            if (colourMap_[j][1] < smallValue) {
                smallest = j;
                smallValue = colourMap_[j][1];
            }
        if (smallest != i)
            for (int c = 0; c < 4; ++c) std::swap(colourMap_[i][c], colourMap_[smallest][c]);
        if (smallValue != previous) {
            greenIndex_[previous] = (start + i) >> 1;
            for (int j = previous + 1; j < smallValue; ++j) greenIndex_[j] = i;
            previous = smallValue;
            start = i;
        }
    }
    greenIndex_[previous] = (start + kMaxNetPos) >> 1;
    for (int j = previous + 1; j < 256; ++j) greenIndex_[j] = kMaxNetPos;
}

void NeuQuant::MapColour(int index, uint8_t out[3]) const {
    out[0] = uint8_t(colourMap_[index][2]);
    out[1] = uint8_t(colourMap_[index][1]);
    out[2] = uint8_t(colourMap_[index][0]);
}

int NeuQuant::Search(int blue, int green, int red) const {
    int bestd = 1000, best = -1;
    int up = greenIndex_[green & 0xFF], down = up - 1;
    // One step of the walk at position i: false when the green difference alone stops that direction.
    auto visit = [&](int i, int greenDistance) {
        if (greenDistance >= bestd) return false;
        const int* p = colourMap_[i];
        int dist = greenDistance + std::abs(p[0] - blue);
        if (dist < bestd) {
            dist += std::abs(p[2] - red);
            if (dist < bestd) {
                bestd = dist;
                best = i;
            }
        }
        return true;
    };
    while (up < kNeurons || down >= 0) {
        if (up < kNeurons) {
            if (visit(up, std::abs(colourMap_[up][1] - green)))
                ++up;
            else
                up = kNeurons;
        }
        if (down >= 0) {
            if (visit(down, std::abs(green - colourMap_[down][1])))
                --down;
            else
                down = -1;
        }
    }
    return best;
}

// ---- the handle table ----

namespace {

struct GifFrame {
    int delay = 0;                   // hundredths of a second
    std::vector<GifColorType> map;   // 256 colours of its own, or empty: the global cube
    std::vector<GifByteType> raster; // width x height indices
};

// A capture: giflib's encoder (its user data is the id of the buffer that receives the bytes), the logical
// screen, and the frames collected so far, written out at the end.
struct GifHandle {
    GifFileType* encoder = nullptr;
    int width = 0, height = 0, background = 0;
    std::vector<GifFrame> frames;
};

std::vector<GifHandle*> s_Gifs; // index = GIF id; null = free
int s_MissingBuffer = -1;       // a buffer the write callback did not find (reported once giflib returns)

int BufferIdOf(GifFileType* encoder) { return int(reinterpret_cast<intptr_t>(encoder->UserData)); }

// giflib's write callback: appends to the capture's buffer through the buffer table. The error is not raised here:
// it must not unwind through giflib's frames.
int WriteToBuffer(GifFileType* encoder, const GifByteType* bytes, int length) {
    const int id = BufferIdOf(encoder);
    IBuffer* buffer = Buffer_Get(id);
    if (buffer == nullptr) {
        s_MissingBuffer = id;
        return 0;
    }
    return buffer->WriteRaw(1, bytes, length) == 0 ? length : 0;
}

int NewId() {
    for (size_t i = 0; i < s_Gifs.size(); ++i)
        if (s_Gifs[i] == nullptr) return int(i);
    const size_t id = s_Gifs.size();
    s_Gifs.resize(id == 0 ? 1 : id * 2, nullptr);
    return int(id);
}

GifHandle* GifArg(RValue* args, int argc, int index) {
    const int id = Arg_GetInt32(args, argc, index);
    return id >= 0 && size_t(id) < s_Gifs.size() ? s_Gifs[size_t(id)] : nullptr;
}

// A colour map object of giflib's over 256 colours (the cube when none are given); null when out of memory.
ColorMapObject* MakeMap(const std::vector<GifColorType>& colours) {
    std::vector<GifColorType> cube;
    if (colours.empty()) {
        cube.resize(256);
        for (int i = 0; i < 256; ++i) {
            uint8_t rgb[3];
            Gif_CubeColour(i, rgb);
            cube[size_t(i)] = GifColorType{rgb[0], rgb[1], rgb[2]};
        }
    }
    return GifMakeMapObject(256, colours.empty() ? cube.data() : colours.data());
}

// Each frame: the looping application extension ("NETSCAPE2.0" with the sub-block 1, 0, 0), the graphics control
// extension with the frame's delay, the image descriptor (its own map when it has one) and the indices.
bool WriteFrame(GifFileType* encoder, const GifHandle& gif, const GifFrame& frame) {
    static const GifByteType kNetscape[] = "NETSCAPE2.0";
    static const GifByteType kLoop[3] = {1, 0, 0};
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    control.DelayTime = frame.delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType controlBytes[4];
    const size_t controlLength = EGifGCBToExtension(&control, controlBytes);
    if (EGifPutExtensionLeader(encoder, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(encoder, 11, kNetscape) == GIF_ERROR ||
        EGifPutExtensionBlock(encoder, 3, kLoop) == GIF_ERROR || EGifPutExtensionTrailer(encoder) == GIF_ERROR ||
        EGifPutExtension(encoder, GRAPHICS_EXT_FUNC_CODE, int(controlLength), controlBytes) == GIF_ERROR)
        return false;
    ColorMapObject* map = frame.map.empty() ? nullptr : MakeMap(frame.map);
    if (!frame.map.empty() && map == nullptr) return false;
    if (map == nullptr && encoder->Image.ColorMap != nullptr) {
        // giflib drops the previous frame's map copy without freeing it when the next frame has none.
        GifFreeMapObject(encoder->Image.ColorMap);
        encoder->Image.ColorMap = nullptr;
    }
    const bool described = EGifPutImageDesc(encoder, 0, 0, gif.width, gif.height, false, map) != GIF_ERROR;
    GifFreeMapObject(map); // the encoder keeps a copy
    if (!described) return false;
    for (int row = 0; row < gif.height; ++row)
        if (EGifPutLine(encoder, const_cast<GifByteType*>(frame.raster.data()) + size_t(row) * size_t(gif.width),
                        gif.width) == GIF_ERROR)
            return false;
    return true;
}

// Writes the whole GIF into its buffer (header, logical screen with the cube and the background index, every frame,
// trailer) and closes the encoder; the id becomes free. The buffer's id, or -1 when writing failed (the buffer is
// then deleted).
int Finish(int id) {
    std::unique_ptr<GifHandle> gif(s_Gifs[size_t(id)]);
    s_Gifs[size_t(id)] = nullptr;
    const int buffer = BufferIdOf(gif->encoder);
    s_MissingBuffer = -1;
    bool written = false;
    if (ColorMapObject* cube = MakeMap({})) {
        EGifSetGifVersion(gif->encoder, !gif->frames.empty()); // extensions need the newer version
        written = EGifPutScreenDesc(gif->encoder, gif->width, gif->height, 8, gif->background, cube) != GIF_ERROR;
        GifFreeMapObject(cube);
        for (size_t i = 0; written && i < gif->frames.size(); ++i)
            written = WriteFrame(gif->encoder, *gif, gif->frames[i]);
    }
    // Closing writes the trailer and frees the encoder, whether or not the rest was written.
    written = EGifCloseFile(gif->encoder, nullptr) != GIF_ERROR && written;
    if (!written) Buffer_Destroy(buffer);
    if (s_MissingBuffer >= 0) Runtime_Error("Illegal Buffer Index %d", s_MissingBuffer);
    return written ? buffer : -1;
}

void F_GifOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (argc < 2) {
        Runtime_Error("gif_open: must specify dimensions for gif");
        return;
    }
    // The arguments first: one that is no number raises an error, which must not leave a capture half made.
    // Sizes beyond what a GIF can say are kept to its 16-bit fields.
    const int width = std::clamp(Arg_GetInt32(args, argc, 0), 0, 65535);
    const int height = std::clamp(Arg_GetInt32(args, argc, 1), 0, 65535);
    const uint32_t colour = argc > 2 ? uint32_t(Arg_GetInt32(args, argc, 2)) : 0;
    const int buffer = Buffer_Create(16384, 1, 1);
    if (buffer < 0) return;
    int error = 0;
    GifFileType* encoder = EGifOpen(reinterpret_cast<void*>(intptr_t(buffer)), WriteToBuffer, &error);
    if (encoder == nullptr) {
        Buffer_Destroy(buffer);
        return;
    }
    auto* gif = new GifHandle;
    gif->encoder = encoder;
    gif->width = width;
    gif->height = height;
    if (argc > 2)
        gif->background = Gif_CubeIndex(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
    const int id = NewId();
    s_Gifs[size_t(id)] = gif;
    result = RValue_MakeReal(id);
}

int SampleFactorFor(int argc, RValue* args) {
    if (argc < 6) return 10;
    switch (Arg_GetInt32(args, argc, 5)) {
    case 0: return 0; // the colour cube
    case 1: return 30;
    case 2: return 10;
    case 3: return 1;
    default: return 10;
    }
}

// The surface's whole texture as pixel words (red in the low byte); empty when it cannot be read.
std::vector<uint32_t> SurfaceWords(int surface, int* width, int* height) {
    SurfaceEntry* e = Surface_Find(surface);
    std::vector<uint32_t> words;
    if (e == nullptr || e->texture == nullptr || e->texture->width < 1 || e->texture->height < 1) return words;
    *width = e->texture->width;
    *height = e->texture->height;
    GR_D3D_Flush();
    std::vector<uint8_t> rgba(size_t(*width) * size_t(*height) * 4);
    if (!Surface_ReadPixels(surface, 0, 0, *width, *height, rgba.data())) return words;
    words.resize(size_t(*width) * size_t(*height));
    std::memcpy(words.data(), rgba.data(), rgba.size());
    return words;
}

void F_GifAddSurface(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    GifHandle* gif = GifArg(args, argc, 0);
    const int surface = Arg_GetInt32(args, argc, 1);
    if (gif == nullptr || !Surface_Exists(surface)) return;
    const int offsetX = argc >= 5 ? Arg_GetInt32(args, argc, 3) : 0;
    const int offsetY = argc >= 5 ? Arg_GetInt32(args, argc, 4) : 0;
    const int factor = SampleFactorFor(argc, args);
    const int width = gif->width, height = gif->height;

    GifFrame frame;
    frame.delay = Arg_GetInt32(args, argc, 2);
    frame.raster.assign(size_t(width) * size_t(height), GifByteType(gif->background));
    int surfaceWidth = 0, surfaceHeight = 0;
    const std::vector<uint32_t> words = SurfaceWords(surface, &surfaceWidth, &surfaceHeight);
    if (words.empty()) {
        // A surface that cannot be read drops the frame but still counts as added.
        result = RValue_MakeReal(0);
        return;
    }
    // The frame's pixels: 0 where the surface has none.
    std::vector<uint32_t> pixels(frame.raster.size(), 0);
    std::vector<bool> inside(frame.raster.size(), false);
    for (int row = 0; row < height; ++row) {
        const int64_t sy = int64_t(offsetY) + row;
        if (sy < 0 || sy >= surfaceHeight) continue;
        for (int column = 0; column < width; ++column) {
            const int64_t sx = int64_t(offsetX) + column;
            if (sx < 0 || sx >= surfaceWidth) continue;
            const size_t at = size_t(row) * size_t(width) + size_t(column);
            pixels[at] = words[size_t(sy) * size_t(surfaceWidth) + size_t(sx)];
            inside[at] = true;
        }
    }
    if (factor == 0) {
        for (size_t i = 0; i < pixels.size(); ++i)
            if (inside[i])
                frame.raster[i] = GifByteType(
                    Gif_CubeIndex(int(pixels[i] & 0xFF), int((pixels[i] >> 8) & 0xFF), int((pixels[i] >> 16) & 0xFF)));
    } else {
        NeuQuant quantiser(pixels.data(), int(pixels.size()), factor);
        if (!quantiser.Ok()) return;
        quantiser.Run();
        frame.map.resize(256);
        for (int i = 0; i < 256; ++i) {
            uint8_t rgb[3];
            quantiser.MapColour(i, rgb);
            frame.map[size_t(i)] = GifColorType{rgb[0], rgb[1], rgb[2]};
        }
        for (size_t i = 0; i < pixels.size(); ++i)
            if (inside[i])
                frame.raster[i] = GifByteType(quantiser.Search(int((pixels[i] >> 16) & 0xFF),
                                                               int((pixels[i] >> 8) & 0xFF), int(pixels[i] & 0xFF)));
    }
    gif->frames.push_back(std::move(frame));
    result = RValue_MakeReal(0);
}

void F_GifSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (GifArg(args, argc, 0) == nullptr) return;
    const std::string name = Arg_GetString(args, argc, 1);
    const int buffer = Finish(Arg_GetInt32(args, argc, 0));
    if (buffer < 0) return;
    IBuffer* b = Buffer_Get(buffer);
    const bool saved = b != nullptr && b->Save(name.c_str(), 0, -1);
    Buffer_Destroy(buffer);
    // A file that could not be written is a failure, not a saved GIF.
    if (saved) result = RValue_MakeReal(0);
}

void F_GifSaveBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (GifArg(args, argc, 0) == nullptr) return;
    const int buffer = Finish(Arg_GetInt32(args, argc, 0));
    if (buffer >= 0) result = RValue_MakeReal(buffer);
}

} // namespace

void Gif_RegisterFunctions() {
    Function_Add("gif_add_surface", F_GifAddSurface, 3, false);
    Function_Add("gif_save", F_GifSave, 2, false);
    Function_Add("gif_save_buffer", F_GifSaveBuffer, 1, false);
    Function_Add("gif_open", F_GifOpen, -1, false);
}

void Gif_FreeAll() {
    for (GifHandle*& gif : s_Gifs)
        if (gif != nullptr) {
            Buffer_Destroy(BufferIdOf(gif->encoder));
            EGifCloseFile(gif->encoder, nullptr);
            delete gif;
            gif = nullptr;
        }
    s_Gifs.clear();
}

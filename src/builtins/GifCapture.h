// GifCapture.h: animated GIF capture from surfaces (gif_open, gif_add_surface, gif_save, gif_save_buffer) and the
// colour reduction it uses: a fixed 8 x 8 x 4 colour cube, or the NeuQuant neural-net quantiser in floating point.
// Main thread only; giflib does the encoding into a growable buffer of the buffer table.
#pragma once

#include <cstdint>
#include <vector>

// Index of a colour in the fixed cube (red, green, blue 0..255): floor(r*8/256)*32 + floor(g*8/256)*4 + floor(b*4/256).
int Gif_CubeIndex(int red, int green, int blue);
// Entry i of the cube's 256 colours as {red, green, blue}.
void Gif_CubeColour(int index, uint8_t out[3]);

// The quantiser over pixel words (red in the low byte, then green, then blue). Set-up reports "Sample must be
// 1..30" for a sampling factor outside 1..30 and "Gif too small" for fewer than 503 pixels (runtime errors); Ok()
// is false after either.
class NeuQuant {
public:
    NeuQuant(const uint32_t* pixels, int count, int sampleFactor);
    bool Ok() const { return ok_; }
    // Learns, then rounds, sorts by green and builds the green index.
    void Run();
    // Entry i of the sorted colour map as {red, green, blue}.
    void MapColour(int index, uint8_t out[3]) const;
    // Position in the sorted map of the closest entry to the colour.
    int Search(int blue, int green, int red) const;

private:
    static constexpr int kNeurons = 256;
    void Learn();
    int Contest(double b, double g, double r);
    void AlterSingle(double a, int j, double b, double g, double r);
    void AlterNeighbours(double a, int rad, int j, double b, double g, double r);
    void Finish();

    double network_[kNeurons][3] = {};
    double bias_[kNeurons] = {}, freq_[kNeurons] = {};
    int colourMap_[kNeurons][4] = {}; // blue, green, red, neuron index
    int greenIndex_[256] = {};
    std::vector<uint32_t> pixels_;
    int sampleFactor_ = 10;
    bool ok_ = false;
};

// Registers gif_add_surface, gif_save, gif_save_buffer and gif_open (the misc registrar calls it in the newer
// runtime mode, at its place in the order).
void Gif_RegisterFunctions();
// Closes every open capture (their buffers are deleted with them).
void Gif_FreeAll();

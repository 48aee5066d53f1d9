// Csv.h: the CSV reader behind load_csv.
//
// The text is parsed here into rows of string fields; the grid itself belongs to the data
// structures, which sit above this layer and hand in a builder through File_SetCSVGridBuilder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct CsvGrid {
    int width = 0;
    int height = 0;
    // width * height cells, row by row; nullopt for a cell that received no field (it keeps
    // the grid's initial value).
    std::vector<std::optional<std::string>> cells;
    const std::optional<std::string>& At(int x, int y) const { return cells[static_cast<size_t>(y) * width + x]; }
};

// nullopt for an empty text, no rows or no fields.
std::optional<CsvGrid> File_ParseCSV(const char* text, size_t length);

// Makes a grid from the parsed cells and returns its id (or -1).
using CsvGridBuilder = int (*)(const CsvGrid& grid);
void File_SetCSVGridBuilder(CsvGridBuilder builder);

// Reads the file (save area first, else the bundle) into a new grid; its id, or -1 when the
// file is missing, holds no fields, or no grid builder is installed.
int File_LoadCSV(const char* name);

// Csv.cpp: CSV text to rows of fields, and load_csv's file reading.
#include "foundation/Csv.h"

#include "foundation/FileLayer.h"

namespace {

CsvGridBuilder g_csvGridBuilder = nullptr;

// Row count: CR, LF and CR LF each end one row, and a run of CR LF pairs ends only one.
int Csv_CountRows(const char* text, size_t length)
{
    int rows = 0;
    bool breaking = false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\r') {
            if (!breaking)
                ++rows;
            breaking = true;
        } else if (c == '\n') {
            if (!breaking)
                ++rows;
        } else {
            breaking = false;
        }
    }
    if (!breaking)
        ++rows;
    return rows;
}

std::vector<std::string> Csv_SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    bool fieldStart = true;
    bool keepNextQuote = false; // a stray quote is dropped the first time, kept the second
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            if (fieldStart) {
                quoted = true;
                fieldStart = false;
                continue;
            }
            if (quoted && (i + 1 == line.size() || line[i + 1] == ',')) {
                quoted = false;
                continue;
            }
            if (keepNextQuote)
                field += '"';
            keepNextQuote = !keepNextQuote;
            continue;
        }
        fieldStart = false;
        if (c == ',' && !quoted) {
            fields.push_back(field);
            field.clear();
            fieldStart = true;
            keepNextQuote = false;
            continue;
        }
        field += c;
    }
    fields.push_back(field);
    return fields;
}

} // namespace

std::optional<CsvGrid> File_ParseCSV(const char* text, size_t length)
{
    if (text == nullptr || length == 0)
        return std::nullopt;
    int rows = Csv_CountRows(text, length);
    if (rows <= 0)
        return std::nullopt;

    std::vector<std::vector<std::string>> rowFields(static_cast<size_t>(rows));
    int filled = 0;
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == '\r' || text[i] == '\n') {
            if (i > start && filled < rows)
                rowFields[static_cast<size_t>(filled++)] = Csv_SplitFields(std::string(text + start, i - start));
            start = i + 1;
        }
    }
    bool endsWithBreak = text[length - 1] == '\r' || text[length - 1] == '\n';
    if (endsWithBreak && filled < rows)
        rowFields[static_cast<size_t>(filled)] = {std::string()};

    CsvGrid grid;
    grid.width = static_cast<int>(rowFields[0].size());
    grid.height = rows;
    if (grid.width == 0)
        return std::nullopt;
    grid.cells.assign(static_cast<size_t>(grid.width) * static_cast<size_t>(grid.height), std::nullopt);
    for (int r = 0; r < rows; ++r) {
        const std::vector<std::string>& f = rowFields[static_cast<size_t>(r)];
        for (int n = 0; n < grid.width && n < static_cast<int>(f.size()); ++n)
            grid.cells[static_cast<size_t>(r) * grid.width + n] = f[static_cast<size_t>(n)];
    }
    return grid;
}

void File_SetCSVGridBuilder(CsvGridBuilder builder) { g_csvGridBuilder = builder; }

int File_LoadCSV(const char* name)
{
    std::optional<std::vector<uint8_t>> data = LoadSave_ReadSaveFile(name);
    if (!data)
        data = LoadSave_ReadBundleFile(name);
    if (!data) {
        FileLayer_DebugOutput("load_csv: cannot open file '%s'\n", name != nullptr ? name : "");
        return -1;
    }
    std::optional<CsvGrid> grid = File_ParseCSV(reinterpret_cast<const char*>(data->data()), data->size());
    if (!grid || g_csvGridBuilder == nullptr)
        return -1;
    return g_csvGridBuilder(*grid);
}

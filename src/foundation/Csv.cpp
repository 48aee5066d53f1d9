// Csv.cpp: CSV text to rows of fields, and load_csv's file reading.
#include "foundation/Csv.h"

#include "foundation/FileLayer.h"

namespace {

CsvGridBuilder g_csvGridBuilder = nullptr;

// Walks the text once, as CSV is read everywhere: a field that begins with a double quote runs to the quote that
// is followed by a comma, a line break or the end of the text, and holds commas, line breaks and doubled quotes (one
// quote each) on the way. Outside quoted fields:
// - rows: CR, LF and CR LF each end one row, a run of CR LF pairs ends only one, and a text that does not end in a
//   line break has one more row; lines without text fill no row, and when the text ends with a line break and fewer
//   lines than rows were found, the next row holds one empty field;
// - a stray double quote is dropped the first time and kept the second.
class CsvReader {
public:
    CsvReader(const char* text, size_t length) : m_text(text), m_length(length) {}

    void Read() {
        bool breaking = false; // a line break in progress: the LF of a CR LF pair ends no row of its own
        for (size_t i = 0; i < m_length; ++i) {
            const char c = m_text[i];
            if (m_quoted) {
                breaking = false;
                m_lineHasText = true;
                if (c != '"') {
                    m_field += c;
                } else if (i + 1 < m_length && m_text[i + 1] == '"') {
                    m_field += '"';
                    ++i;
                } else if (i + 1 == m_length || m_text[i + 1] == ',' || m_text[i + 1] == '\r' ||
                           m_text[i + 1] == '\n') {
                    m_quoted = false;
                } else {
                    StrayQuote();
                }
                continue;
            }
            if (c == '\r' || c == '\n') {
                if (!breaking) ++m_rows;
                if (c == '\r') breaking = true;
                EndLine();
                continue;
            }
            breaking = false;
            m_lineHasText = true;
            if (c == '"') {
                if (m_fieldStart) {
                    m_quoted = true;
                    m_fieldStart = false;
                } else {
                    StrayQuote();
                }
            } else if (c == ',') {
                m_fields.push_back(std::move(m_field));
                m_field.clear();
                m_fieldStart = true;
                m_keepNextQuote = false;
            } else {
                m_field += c;
                m_fieldStart = false;
            }
        }
        if (!breaking) ++m_rows;
        const bool endsWithBreak = !m_lineHasText;
        EndLine();
        if (endsWithBreak && m_lines.size() < size_t(m_rows)) m_lines.push_back({std::string()});
    }

    int Rows() const { return m_rows; }
    std::vector<std::vector<std::string>>& Lines() { return m_lines; }

private:
    void StrayQuote() {
        if (m_keepNextQuote) m_field += '"';
        m_keepNextQuote = !m_keepNextQuote;
    }

    void EndLine() {
        if (m_lineHasText) {
            m_fields.push_back(std::move(m_field));
            m_lines.push_back(std::move(m_fields));
        }
        m_fields.clear();
        m_field.clear();
        m_lineHasText = false;
        m_fieldStart = true;
        m_keepNextQuote = false;
    }

    const char* m_text;
    size_t m_length;
    int m_rows = 0;
    std::vector<std::vector<std::string>> m_lines;
    std::vector<std::string> m_fields;
    std::string m_field;
    bool m_lineHasText = false;
    bool m_quoted = false;
    bool m_fieldStart = true;
    bool m_keepNextQuote = false;
};

} // namespace

std::optional<CsvGrid> File_ParseCSV(const char* text, size_t length) {
    if (text == nullptr || length == 0) return std::nullopt;
    CsvReader reader(text, length);
    reader.Read();
    const int rows = reader.Rows();
    std::vector<std::vector<std::string>>& lines = reader.Lines();
    if (rows <= 0 || lines.empty()) return std::nullopt;

    CsvGrid grid;
    grid.width = static_cast<int>(lines[0].size());
    grid.height = rows;
    if (grid.width == 0) return std::nullopt;
    grid.cells.assign(static_cast<size_t>(grid.width) * static_cast<size_t>(grid.height), std::nullopt);
    for (size_t r = 0; r < lines.size() && r < size_t(rows); ++r) {
        const std::vector<std::string>& f = lines[r];
        for (int n = 0; n < grid.width && n < static_cast<int>(f.size()); ++n)
            grid.cells[r * size_t(grid.width) + size_t(n)] = f[static_cast<size_t>(n)];
    }
    return grid;
}

void File_SetCSVGridBuilder(CsvGridBuilder builder) { g_csvGridBuilder = builder; }

int File_LoadCSV(const char* name) {
    std::optional<std::vector<uint8_t>> data = LoadSave_ReadSaveFile(name);
    if (!data) data = LoadSave_ReadBundleFile(name);
    if (!data) {
        FileLayer_DebugOutput("load_csv: cannot open file '%s'\n", name != nullptr ? name : "");
        return -1;
    }
    std::optional<CsvGrid> grid = File_ParseCSV(reinterpret_cast<const char*>(data->data()), data->size());
    if (!grid || g_csvGridBuilder == nullptr) return -1;
    return g_csvGridBuilder(*grid);
}

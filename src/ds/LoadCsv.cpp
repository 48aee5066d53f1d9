// LoadCsv.cpp: load_csv (name), the CSV file built-in of the file family: the file (save area first, else the
// bundle) read by the file layer's CSV reader into a new ds_grid whose cells are the fields as strings. The result
// is the grid's id, or -1 when the file cannot be read or holds no fields.
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "ds/DSGrid.h"
#include "ds/DSStackCommon.h"
#include "ds/DSStackFamily.h"
#include "foundation/Csv.h"

namespace {

void F_LoadCsv(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_Free(&result);
    result = RValue_MakeReal(-1.0);
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
        Runtime_Error("load_csv - parameter should be a filename");
        return;
    }
    const std::string name = RefString::Text(args[0].pRefString);
    result.val = File_LoadCSV(name.c_str());
}

} // namespace

void InitLoadCsvFunction() {
    DS_RegisterGridStackHooks();
    File_SetCSVGridBuilder(DS_GridFromCSV);
    Function_Add("load_csv", F_LoadCsv, 1, false);
}

// ScriptValues.cpp: the shared conversions of the graphics built-ins.
#include "graphics/ScriptValues.h"

#include "graphics/TextureTable.h"
#include "value/Convert.h"
#include "value/RefArray.h"
#include "value/RValue.h"

// Turns values into script arrays and back, and resolves texture arguments.
// Graphics_ReturnEntryUVs works out eight numbers and hands them to Graphics_ReturnRealArray,
// which frees the old result before building the array. The two readers report through a bool
// whether the argument could be used.
void Graphics_ReturnRealArray(RValue& result, const double* values, int n) {
    RValue_Free(&result);
    RValue_CreateArray(&result, n);
    for (int i = n - 1; i >= 0; --i) {
        const RValue v = RValue_MakeReal(values[i]);
        RefArray_SetElement(&result, &v, nullptr, i);
    }
}

void Graphics_ReturnEntryUVs(RValue& result, const TPageEntry* e) {
    double v[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    const TextureEntry* t = e ? Texture_GetEntry(e->texture) : nullptr;
    if (e && t && t->texture) {
        const double pw = t->texelWidth, ph = t->texelHeight; // 1 / the page's size
        // Pixel positions times the texel size give page coordinates: x 64 with a crop width of
        // 128 on a page 1024 wide gives left 0.0625 and right 0.1875.
        v[0] = double(e->x) * pw;
        v[1] = double(e->y) * ph;
        v[2] = double(e->x + e->cropWidth) * pw;
        v[3] = double(e->y + e->cropHeight) * ph;
        v[4] = e->xOffset;
        v[5] = e->yOffset;
        // An original size of zero gives a ratio of 1, which avoids the division.
        v[6] = e->originalWidth ? double(e->w) / double(e->originalWidth) : 1.0;
        v[7] = e->originalHeight ? double(e->h) / double(e->originalHeight) : 1.0;
    }
    Graphics_ReturnRealArray(result, v, 8);
}

bool Graphics_ReadRealArray(const RValue* value, std::vector<double>* out) {
    out->clear();
    if (!value || RValue_Kind(value) != VALUE_ARRAY) return false;
    RefDynamicArrayOfRValue* a = value->pArray;
    const int32_t n = a ? a->m_length : 0;
    out->reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) out->push_back(RValue_ToReal(a->Element(i)));
    return true;
}

D3DTexture* Graphics_TextureArg(int64_t value, bool* valid) {
    *valid = true;
    if (value == -1) return nullptr;
    // The range test comes before the cast, so a large handle is not cut down to some unrelated
    // id.
    if (value >= 0 && value <= 0x7FFFFFFF && Texture_Exists(int(value))) return Texture_GetBackend(int(value));
    // Anything else is an entry handle, accepted only when the table handed it out.
    if (const TPageEntry* e = TPE_FromHandle(value)) {
        if (Texture_Exists(e->texture)) return Texture_GetBackend(e->texture);
    }
    *valid = false;
    return nullptr;
}

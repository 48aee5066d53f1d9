// ScriptValues.cpp: the shared conversions of the graphics built-ins.
#include "graphics/ScriptValues.h"

#include "graphics/TextureTable.h"
#include "value/Convert.h"
#include "value/RefArray.h"
#include "value/RValue.h"

void Graphics_ReturnRealArray(RValue& result, const double* values, int n)
{
    RValue_Free(&result);
    RValue_CreateArray(&result, n);
    for (int i = n - 1; i >= 0; --i) {
        const RValue v = RValue_MakeReal(values[i]);
        RefArray_SetElement(&result, &v, nullptr, i);
    }
}

bool Graphics_ReadRealArray(const RValue* value, std::vector<double>* out)
{
    out->clear();
    if (!value || RValue_Kind(value) != VALUE_ARRAY)
        return false;
    RefDynamicArrayOfRValue* a = value->pArray;
    const int32_t n = a ? a->m_length : 0;
    out->reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i)
        out->push_back(RValue_ToReal(a->Element(i)));
    return true;
}

D3DTexture* Graphics_TextureArg(int64_t value, bool* valid)
{
    *valid = true;
    if (value == -1)
        return nullptr;
    if (value >= 0 && value <= 0x7FFFFFFF && Texture_Exists(int(value)))
        return Texture_GetBackend(int(value));
    // Anything else is an entry handle, accepted only when the table handed it out.
    if (const TPageEntry* e = TPE_FromHandle(value)) {
        if (Texture_Exists(e->texture))
            return Texture_GetBackend(e->texture);
    }
    *valid = false;
    return nullptr;
}

// CodeImageReader.cpp: the loaded game image that chunk readers check their reads against.
#include "vm/CodeImageReader.h"

namespace {
const uint8_t* s_Base = nullptr;
uint32_t s_Size = 0;
std::string s_LoadError;
} // namespace

void CodeImage_Set(const uint8_t* image, uint32_t size) {
    s_Base = image;
    s_Size = size;
}
const uint8_t* CodeImage_Base() { return s_Base; }
uint32_t CodeImage_Size() { return s_Size; }
void CodeImage_SetLoadError(const std::string& message) {
    if (s_LoadError.empty() || message.empty()) s_LoadError = message;
}
const std::string& CodeImage_LoadError() { return s_LoadError; }

// GpuGL.cpp: the OpenGL entry points of the graphics device, filled from the current context's loader.
#include "platform/GpuGL.h"

// Each entry starts null, so a gl_ call made before GpuGL_Load has succeeded goes through a null
// pointer.
#define QV_GL_DEFINE(type, name) type gl_##name = nullptr;
QV_GL_FUNCTIONS(QV_GL_DEFINE)
#undef QV_GL_DEFINE

bool GpuGL_Load(void* (*loader)(const char* name), const char** missing) {
// Stringizing puts the prefix back, so Clear is looked up as "glClear". The return leaves
// GpuGL_Load itself at the first null: entries before it in the list stay filled, later ones are
// not touched.
#define QV_GL_LOAD(type, name)                                                                                         \
    gl_##name = reinterpret_cast<type>(loader("gl" #name));                                                            \
    if (!gl_##name) {                                                                                                  \
        if (missing) *missing = "gl" #name;                                                                            \
        return false;                                                                                                  \
    }
    QV_GL_FUNCTIONS(QV_GL_LOAD)
#undef QV_GL_LOAD
    return true;
}

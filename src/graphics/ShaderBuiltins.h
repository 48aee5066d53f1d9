// ShaderBuiltins.h: the registrars of the shader, vertex-buffer, matrix, light and GPU render-state built-ins, and
// the shader table's place in the game-data reader.
#pragma once

// The SHDR reader and the shader_*, texture_set_stage and texel-size built-ins ("Shaders.." phase).
void ShaderBuiltins_Install();
// The vertex_* built-ins ("Buffers.." phase) with their release-mode forms.
void VertexBuffer_InstallBuiltins();
// The matrix_*, matrix-stack, light and gpu_* built-ins ("3D.." phase; the stack, lights and gpu names only in the
// newer runtime mode).
void ThreeD_InstallBuiltins();

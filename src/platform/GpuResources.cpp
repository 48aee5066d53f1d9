// GpuResources.cpp: the device's objects over OpenGL: textures and render targets, buffers, shaders, input layouts
// and state objects.
#include "platform/GpuDeviceInternal.h"

#include <algorithm>
#include <cstring>

// ---- textures -------------------------------------------------------------------------------------------------------

GpuTexture* GpuTexture_Create(const GpuTextureDesc& desc, const void* rgba) {
    // Creation needs a live device and both sides between 1 and the device's maximum. The limits
    // are checked before anything is allocated, so this failure has nothing to undo.
    if (!GpuDevice_Exists() || desc.width < 1 || desc.height < 1 || desc.width > GpuDevice_Info().maxTextureSize ||
        desc.height > GpuDevice_Info().maxTextureSize) {
        GpuDevice_RecordError(GL_INVALID_VALUE, "texture size out of range");
        return nullptr;
    }
    GpuTexture* t = new GpuTexture;
    // The stored description is the adjusted one, and GpuTexture_Desc returns it: a mip count of 0
    // or less becomes 1, and a depth target also counts as a render target.
    t->desc = desc;
    t->desc.mipLevels = std::max(1, desc.mipLevels);
    t->desc.renderTarget = desc.renderTarget || desc.depthStencil;
    t->serial = GpuDevice_NextSerial();
    gl_GenTextures(1, &t->name);
    // This unit is still the active one on return, so code that binds a texture for a stage has to
    // select its own unit first.
    gl_ActiveTexture(GL_TEXTURE0 + GPU_MAX_STAGES); // a unit no stage uses, so stage bindings stay as they are
    gl_BindTexture(GL_TEXTURE_2D, t->name);
    int w = desc.width, h = desc.height;
    // Each level halves the one before, rounding down but never below 1: an 8x2 texture with 4
    // levels gets 8x2, 4x1, 2x1 and 1x1.
    for (int level = 0; level < t->desc.mipLevels; ++level) {
        // Only level 0 takes the caller's pixels, read as tightly packed RGBA bytes. The smaller
        // levels, and level 0 when rgba is null, have storage with undefined contents until
        // GpuTexture_Update or rendering fills them.
        gl_TexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, level == 0 ? rgba : nullptr);
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    // Every level allocated is a level sampled: a texture is complete whatever the sampler's mip filter.
    gl_TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // GL counts the last level inclusively, hence the minus one. Left at GL's default of 1000, a
    // texture without a full chain down to 1x1 would be incomplete under the mipmapped filters
    // that GpuSampler_Create sets.
    gl_TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, t->desc.mipLevels - 1);
    gl_BindTexture(GL_TEXTURE_2D, 0);
    // Depth and stencil live in a renderbuffer of the same size beside the colour texture. It can
    // be attached to a framebuffer but not sampled.
    if (t->desc.depthStencil) {
        gl_GenRenderbuffers(1, &t->depth);
        gl_BindRenderbuffer(GL_RENDERBUFFER, t->depth);
        gl_RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, desc.width, desc.height);
        gl_BindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    // GL errors stay pending until they are read, so this one check covers the renderbuffer calls
    // as well as the texture ones, although it reports them under one name. The release then frees
    // whichever names were generated.
    if (!GpuDevice_CheckGL("glTexImage2D")) {
        GpuTexture_Release(t);
        return nullptr;
    }
    return t;
}

// The device drops its references before the GL names are deleted, because GL may hand a deleted
// name out again for a new object. When the device is already gone no GL call is made and only the
// memory is freed. Null is accepted.
void GpuTexture_Release(GpuTexture* texture) {
    if (!texture) return;
    if (GpuDevice_Exists()) {
        GpuDevice_ForgetTexture(texture);
        gl_DeleteTextures(1, &texture->name);
        if (texture->depth) gl_DeleteRenderbuffers(1, &texture->depth);
    }
    delete texture;
}

// The reference points into the texture itself, so it is valid only until GpuTexture_Release.
// Unlike the release, this does not accept null.
const GpuTextureDesc& GpuTexture_Desc(const GpuTexture* texture) { return texture->desc; }

void GpuTexture_Update(GpuTexture* texture, int level, int x, int y, int width, int height, const void* rgba,
                       int rowBytes) {
    // Lives until the function returns, so its span covers the whole call, early returns included.
    const GpuDriverTimer timer;
    // The level is checked here, but the rectangle is not: one that reaches outside the level is
    // refused by GL and recorded by the check at the end.
    if (!texture || !rgba || width < 1 || height < 1 || level < 0 || level >= texture->desc.mipLevels) return;
    gl_ActiveTexture(GL_TEXTURE0 + GPU_MAX_STAGES);
    gl_BindTexture(GL_TEXTURE_2D, texture->name);
    // GL wants the row length in pixels, and an RGBA8 pixel is 4 bytes: 1024 row bytes give 256. A
    // rowBytes of 0 or less becomes 0, which tells GL that rows are packed at the rectangle's
    // width.
    gl_PixelStorei(GL_UNPACK_ROW_LENGTH, rowBytes > 0 ? rowBytes / 4 : 0);
    gl_TexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Pixel-store state belongs to the context, not the texture. If the row length stayed set, the
    // next GpuTexture_Create would step through its tightly packed pixels with the wrong stride.
    gl_PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl_BindTexture(GL_TEXTURE_2D, 0);
    GpuDevice_CheckGL("glTexSubImage2D");
}

// Reads a rectangle back as RGBA bytes, so the caller's memory must hold width * height * 4 of
// them. The rectangle has to lie wholly inside level 0's size: on a 256-wide texture x = 200
// passes with a width of 56 and fails with 57. glReadPixels into client memory waits until the GPU
// has finished the drawing it depends on, which can stall the caller. Rows arrive in GL order,
// starting with row y.
bool GpuTexture_Read(GpuTexture* texture, int x, int y, int width, int height, void* rgba) {
    const GpuDriverTimer timer;
    if (!texture || !rgba || width < 1 || height < 1 || x < 0 || y < 0 || x + width > texture->desc.width ||
        y + height > texture->desc.height)
        return false;
    GpuDevice_BindScratchColour(GL_READ_FRAMEBUFFER, texture);
    gl_ReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Leaves the default framebuffer bound for reading, not whichever one was bound before the
    // call.
    gl_BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return GpuDevice_CheckGL("glReadPixels");
}

// ---- buffers --------------------------------------------------------------------------------------------------------

GpuBuffer* GpuBuffer_Create(GpuBufferKind kind, size_t bytes, bool dynamic, const void* initial) {
    if (!GpuDevice_Exists() || bytes == 0) return nullptr;
    // One kind of GL buffer serves vertices and uniform blocks alike; constant buffers also keep a copy for the
    // plain uniforms read from them.
    GpuBuffer* b = new GpuBuffer;
    b->size = bytes;
    b->dynamic = dynamic;
    // The shadow starts as zeros, so without initial data it has defined contents while the GL
    // storage does not. Taking a serial at creation gives the buffer a nonzero-length copy and a
    // version of its own before its first write.
    if (kind == GpuBufferKind::Constant) {
        b->constant = true;
        b->shadow.assign(bytes, 0);
        if (initial) std::memcpy(b->shadow.data(), initial, bytes);
        b->version = GpuDevice_NextSerial();
    }
    gl_GenBuffers(1, &b->name);
    // The copy-write target is used for uploads throughout, because drawing does not read from it
    // and the vertex and uniform bindings stay as they are.
    gl_BindBuffer(GL_COPY_WRITE_BUFFER, b->name);
    // The initial pointer must cover all the bytes; null only reserves storage. The dynamic flag
    // picks the usage hint, which steers where the driver places the data but does not limit later
    // updates.
    gl_BufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(bytes), initial, dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    gl_BindBuffer(GL_COPY_WRITE_BUFFER, 0);
    // On failure the half-made buffer goes through the normal release, so the device forgets it
    // and its GL name is deleted too.
    if (!GpuDevice_CheckGL("glBufferData")) {
        GpuBuffer_Release(b);
        return nullptr;
    }
    return b;
}

// Follows the same order as the texture release: forget, delete the GL name, free the memory.
// Deleting a buffer that is still mapped also ends its mapping, so a pointer from GpuBuffer_Map
// must not be used afterwards.
void GpuBuffer_Release(GpuBuffer* buffer) {
    if (!buffer) return;
    if (GpuDevice_Exists()) {
        GpuDevice_ForgetBuffer(buffer);
        gl_DeleteBuffers(1, &buffer->name);
    }
    delete buffer;
}

size_t GpuBuffer_Size(const GpuBuffer* buffer) { return buffer ? buffer->size : 0; }

// Returns a write-only pointer to the range, or null for a missing or already mapped buffer, an
// empty range or one past the end. A successful call must be paired with GpuBuffer_Unmap before
// the buffer is drawn from.
void* GpuBuffer_Map(GpuBuffer* buffer, size_t offset, size_t bytes, bool discard) {
    const GpuDriverTimer timer;
    if (!buffer || buffer->mapped || bytes == 0 || offset + bytes > buffer->size) return nullptr;
    gl_BindBuffer(GL_COPY_WRITE_BUFFER, buffer->name);
    // Discard gives up the whole buffer's old contents, which lets the driver supply fresh storage
    // instead of waiting for the GPU. Without it only the mapped range is given up and GL does no
    // waiting at all, so the caller must write only to parts that no pending draw still reads, as
    // when appending. Either way the old bytes of the range are lost, so the caller has to write
    // all it needs.
    const GLbitfield access = discard ? GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT
                                      : GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT;
    void* p = gl_MapBufferRange(GL_COPY_WRITE_BUFFER, GLintptr(offset), GLsizeiptr(bytes), access);
    if (!p) {
        gl_BindBuffer(GL_COPY_WRITE_BUFFER, 0);
        GpuDevice_CheckGL("glMapBufferRange");
        return nullptr;
    }
    buffer->mapped = true;
    return p;
}

void GpuBuffer_Unmap(GpuBuffer* buffer) {
    const GpuDriverTimer timer;
    if (!buffer || !buffer->mapped) return;
    // Binds again because other buffer calls may have used this target since the map; GL unmaps
    // whatever is bound there.
    gl_BindBuffer(GL_COPY_WRITE_BUFFER, buffer->name);
    gl_UnmapBuffer(GL_COPY_WRITE_BUFFER);
    gl_BindBuffer(GL_COPY_WRITE_BUFFER, 0);
    buffer->mapped = false;
}

void GpuBuffer_Update(GpuBuffer* buffer, size_t offset, size_t bytes, const void* data) {
    const GpuDriverTimer timer;
    // Rejecting offsets at or past the end also keeps the unsigned subtraction below from wrapping
    // round.
    if (!buffer || !data || bytes == 0 || offset >= buffer->size) return;
    // A write that runs over the end is cut short, not refused: 64 bytes at offset 240 of a
    // 256-byte buffer write only 16.
    bytes = std::min(bytes, buffer->size - offset);
    // The copy and the GL buffer receive the same bytes. The new serial is what tells readers of
    // the plain uniforms that values they took earlier are out of date.
    if (buffer->constant) {
        std::memcpy(buffer->shadow.data() + offset, data, bytes);
        buffer->version = GpuDevice_NextSerial();
    }
    // The buffer must not be mapped here, since GL refuses glBufferSubData on a mapped buffer.
    gl_BindBuffer(GL_COPY_WRITE_BUFFER, buffer->name);
    gl_BufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(offset), GLsizeiptr(bytes), data);
    gl_BindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

// ---- shaders and input layouts --------------------------------------------------------------------------------------

GpuShader* GpuShader_Create(GpuStage stage, const char* source, const GpuShaderBinding* blocks, int blockCount,
                            const GpuShaderBinding* samplers, int samplerCount, std::string* log) {
    if (!GpuDevice_Exists() || !source) return nullptr;
    const GLuint name = gl_CreateShader(stage == GpuStage::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    // With no length array GL reads the source up to its terminating zero. It copies the text, so
    // the caller may free it after the call.
    gl_ShaderSource(name, 1, &source, nullptr);
    gl_CompileShader(name);
    GLint ok = 0;
    gl_GetShaderiv(name, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        gl_GetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
        // The reported length includes the terminating zero and is 0 when there is no log; the
        // minimum of 1 keeps the buffer usable in that case. The resize below then drops the
        // terminator: a log of "bad" reports 4 and ends as 3 characters.
        std::string text(size_t(std::max(length, 1)), '\0');
        gl_GetShaderInfoLog(name, GLsizei(text.size()), nullptr, text.data());
        text.resize(std::strlen(text.c_str()));
        // The compiler's text goes only to the caller's string; this path does not record a device
        // error.
        if (log) *log = text;
        gl_DeleteShader(name);
        return nullptr;
    }
    GpuShader* s = new GpuShader;
    s->name = name;
    s->stage = stage;
    s->serial = GpuDevice_NextSerial();
    // The count of GpuShader objects on this GL name starts with this one. GpuShader_Share raises
    // it and GpuShader_Release lowers it.
    s->handles = new int(1);
    // Names are copied into strings, so the caller's arrays need not outlive the call, but each
    // name must be non-null.
    for (int i = 0; i < blockCount; ++i) s->blocks.emplace_back(blocks[i].name, blocks[i].slot);
    for (int i = 0; i < samplerCount; ++i) s->samplers.emplace_back(samplers[i].name, samplers[i].slot);
    return s;
}

// Replaces the whole field list, so a count of 0 clears it. Entries without a name are skipped.
// The device is told after the new list is complete, since it looks the fields up again from it.
void GpuShader_SetFields(GpuShader* shader, const GpuShaderField* fields, int count) {
    if (!shader) return;
    shader->fields.clear();
    for (int i = 0; i < count; ++i)
        if (fields[i].name)
            shader->fields.push_back({fields[i].name, fields[i].slot, fields[i].offset, fields[i].size});
    GpuDevice_FieldsChanged(shader);
}

GpuShader* GpuShader_Share(GpuShader* shader) {
    if (!shader || !GpuDevice_Exists()) return nullptr;
    // The copy takes the same GL name and the same counter pointer, but its own block, sampler and
    // field lists. GpuShader_SetFields on one object therefore leaves the others as they were.
    GpuShader* s = new GpuShader(*shader);
    // The serial is replaced so that the copy can be told apart from its source, although both use
    // one GL shader.
    s->serial = GpuDevice_NextSerial();
    ++*s->handles;
    return s;
}

void GpuShader_Release(GpuShader* shader) {
    if (!shader) return;
    // The counter is lowered whether or not the device exists, so it is freed exactly once, by the
    // last holder. After a create and one share it goes 2, 1, 0, and only the second release
    // deletes the GL shader.
    const bool last = --*shader->handles == 0;
    if (GpuDevice_Exists()) {
        GpuDevice_ForgetShader(shader);
        if (last) gl_DeleteShader(shader->name);
    }
    if (last) delete shader->handles;
    delete shader;
}

GpuInputLayout* GpuInputLayout_Create(const GpuInputElement* elements, int count) {
    GpuInputLayout* layout = new GpuInputLayout;
    // Copies the elements, so the caller's array may go away afterwards. A negative count is taken
    // as 0 and gives an empty layout.
    layout->elements.assign(elements, elements + std::max(count, 0));
    return layout;
}

void GpuInputLayout_Release(GpuInputLayout* layout) { delete layout; }

// ---- state objects --------------------------------------------------------------------------------------------------

GpuBlendState* GpuBlendState_Create(const GpuBlendDesc& desc) { return new GpuBlendState{desc}; }
GpuDepthStencilState* GpuDepthStencilState_Create(const GpuDepthStencilDesc& desc) {
    return new GpuDepthStencilState{desc};
}
GpuRasterizerState* GpuRasterizerState_Create(const GpuRasterizerDesc& desc) { return new GpuRasterizerState{desc}; }

GpuSampler* GpuSampler_Create(const GpuSamplerDesc& desc) {
    if (!GpuDevice_Exists()) return nullptr;
    GpuSampler* s = new GpuSampler;
    gl_GenSamplers(1, &s->name);
    // Anisotropic overrides all three filter choices with linear. Otherwise min and mip are chosen
    // separately: linear min with a non-linear mip gives GL_LINEAR_MIPMAP_NEAREST. A mipmapped
    // filter is always chosen, which works for a single-level texture because GpuTexture_Create
    // sets its last level.
    const bool linMin = desc.anisotropic || desc.minFilter == GpuFilter::Linear;
    const bool linMip = desc.anisotropic || desc.mipFilter == GpuFilter::Linear;
    const GLint minFilter = linMin ? (linMip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                   : (linMip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    const bool linMag = desc.anisotropic || desc.magFilter == GpuFilter::Linear;
    gl_SamplerParameteri(s->name, GL_TEXTURE_MIN_FILTER, minFilter);
    gl_SamplerParameteri(s->name, GL_TEXTURE_MAG_FILTER, linMag ? GL_LINEAR : GL_NEAREST);
    // Any address mode other than Wrap clamps to the edge.
    auto wrap = [](GpuAddress a) { return a == GpuAddress::Wrap ? GL_REPEAT : GL_CLAMP_TO_EDGE; };
    gl_SamplerParameteri(s->name, GL_TEXTURE_WRAP_S, wrap(desc.addressU));
    gl_SamplerParameteri(s->name, GL_TEXTURE_WRAP_T, wrap(desc.addressV));
    gl_SamplerParameteri(s->name, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    gl_SamplerParameterf(s->name, GL_TEXTURE_LOD_BIAS, desc.mipLodBias);
    gl_SamplerParameterf(s->name, GL_TEXTURE_MIN_LOD, desc.minLod);
    gl_SamplerParameterf(s->name, GL_TEXTURE_MAX_LOD, desc.maxLod);
    if (GpuDevice_Info().maxAnisotropy > 1.0f) {
        // GL rejects values below 1, hence the lower bound, and the device's maximum is the upper
        // one: a request for 16 on a device that allows 8 sets 8. Samplers that are not
        // anisotropic get 1, which turns the effect off.
        const float aniso = desc.anisotropic ? float(std::max(desc.maxAnisotropy, 1)) : 1.0f;
        gl_SamplerParameterf(s->name, GL_TEXTURE_MAX_ANISOTROPY, std::min(aniso, GpuDevice_Info().maxAnisotropy));
    }
    const float border[4] = {0, 0, 0, 0};
    gl_SamplerParameterfv(s->name, GL_TEXTURE_BORDER_COLOR, border);
    // An error is recorded with the device, and the sampler is returned either way.
    GpuDevice_CheckGL("glGenSamplers");
    return s;
}

void GpuBlendState_Release(GpuBlendState* state) { delete state; }
void GpuDepthStencilState_Release(GpuDepthStencilState* state) { delete state; }
void GpuRasterizerState_Release(GpuRasterizerState* state) { delete state; }

// A sampler owns a GL name, unlike the state objects above, so the name is deleted while the
// device exists and the memory is freed in any case.
void GpuSampler_Release(GpuSampler* sampler) {
    if (!sampler) return;
    if (GpuDevice_Exists()) gl_DeleteSamplers(1, &sampler->name);
    delete sampler;
}

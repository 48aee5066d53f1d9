// GlslTranslate.cpp: GLSL ES 1.00 and desktop GLSL 1.10 / 1.20 texts to GLSL 3.30 core.
//
// The text is cut into tokens (white space, comments and preprocessor lines kept as they are), then written out
// again token by token with the words of the older languages replaced. Nothing is moved across a line end: a
// rewritten declaration keeps the line ends it had, and the lines put in front of the text (the version, the
// declared outputs) are followed by "#line 1", so line N of the translation is reported as line N of the text.
#include "gpu/GlslTranslate.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace {

// Punct holds a single character, so "==" or "+=" arrives as two tokens. That is enough here,
// because the later code looks for single marks: braces, brackets, parentheses, commas, semicolons
// and an equals sign.
enum class Tok { Space, Comment, Directive, Ident, Number, Punct };

// begin and end are byte offsets into the text, end being one past the last character. The tokens
// follow each other without a gap, so writing them all out unchanged gives the text back. line
// counts from 1 and is where the token starts, even when it spans several lines.
struct Token {
    Tok kind;
    size_t begin, end;
    int line;
};

// The cast matters: std::isalpha and its kin are undefined for a negative value, which a plain
// char can hold for bytes above 127.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Cuts the text into tokens; false, with the reason, for a comment that does not end.
bool Tokenize(const std::string& s, std::vector<Token>* out, std::string* error) {
    size_t i = 0;
    int line = 1;
    // True while the current line has held nothing but white space and block comments. A '#'
    // starts a directive only then; elsewhere it becomes an ordinary Punct token.
    bool lineStart = true;
    while (i < s.size()) {
        const size_t begin = i;
        const int startLine = line;
        const char c = s[i];
        Tok kind;
        if (c == '#' && lineStart) {
            // A preprocessor line, with its continuations.
            while (i < s.size() && s[i] != '\n') {
                // A backslash right before a line end continues the directive, so both characters
                // are swallowed and the line is counted here. The line end that closes the
                // directive is left to the following Space token, which counts it and sets
                // lineStart again.
                if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') {
                    ++line;
                    i += 2;
                    continue;
                }
                ++i;
            }
            kind = Tok::Directive;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
                if (s[i] == '\n') {
                    ++line;
                    lineStart = true;
                }
                ++i;
            }
            // White space is pushed here and skips the lineStart = false below the chain.
            // Otherwise the indentation before an indented "#if" would stop it from being read as
            // a directive.
            out->push_back({Tok::Space, begin, i, startLine});
            continue;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n') ++i;
            kind = Tok::Comment;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const size_t close = s.find("*/", i + 2);
            if (close == std::string::npos) {
                *error = "line " + std::to_string(line) + ": a comment does not end";
                return false;
            }
            // The line ends inside the comment are counted so that later tokens carry the right
            // line, while the comment itself keeps the line it opened on.
            for (size_t k = i; k < close; ++k) line += s[k] == '\n';
            i = close + 2;
            out->push_back({Tok::Comment, begin, i, startLine});
            continue; // a block comment leaves the line's start as it was
        } else if (IsIdentStart(c)) {
            while (i < s.size() && IsIdentChar(s[i])) ++i;
            kind = Tok::Ident;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // A sign belongs to the number when it follows an exponent letter, so "1.0e-5" is one
            // token. In a hexadecimal number E is a digit, so "0x1E+2" is cut into "0x1E", "+" and
            // "2". Reading s[i - 1] stays inside the token because its first character is a digit
            // or a dot, never a sign. Letters are taken too, which covers suffixes.
            while (i < s.size() &&
                   (IsIdentChar(s[i]) || s[i] == '.' ||
                    ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E') &&
                     !(s[begin] == '0' && begin + 1 < s.size() && (s[begin + 1] == 'x' || s[begin + 1] == 'X')))))
                ++i;
            kind = Tok::Number;
        } else {
            // Whatever no other branch took moves on by one character, so each pass of the loop
            // makes progress, even on a byte GLSL has no use for.
            ++i;
            kind = Tok::Punct;
        }
        // Reached by directives, line comments, words, numbers and marks. After one of these a '#'
        // on the same line is no directive; the next line end sets the flag again.
        lineStart = false;
        out->push_back({kind, begin, i, startLine});
    }
    return true;
}

// Texture functions of the older languages and their 3.30 names.
const std::unordered_map<std::string, std::string>& TextureFunctions() {
    // Built on the first call and shared afterwards. Several old names lead to one new name
    // because in 3.30 the sampler's type picks the overload: texture2D and textureCube both become
    // texture.
    static const std::unordered_map<std::string, std::string> k = {
        {"texture2D", "texture"},
        {"texture2DProj", "textureProj"},
        {"texture2DLod", "textureLod"},
        {"texture2DProjLod", "textureProjLod"},
        {"textureCube", "texture"},
        {"textureCubeLod", "textureLod"},
        {"texture2DLodEXT", "textureLod"},
        {"texture2DProjLodEXT", "textureProjLod"},
        {"textureCubeLodEXT", "textureLod"},
        {"texture2DGradEXT", "textureGrad"},
        {"texture2DProjGradEXT", "textureProjGrad"},
        {"textureCubeGradEXT", "textureGrad"},
        {"texture1D", "texture"},
        {"texture1DProj", "textureProj"},
        {"texture1DLod", "textureLod"},
        {"texture1DProjLod", "textureProjLod"},
        {"texture3D", "texture"},
        {"texture3DProj", "textureProj"},
        {"texture3DLod", "textureLod"},
        {"texture3DProjLod", "textureProjLod"},
    };
    return k;
}

// Desktop shadow lookups return a vec4 where texture() of a shadow sampler returns a float.
const char* const kShadowHelpers =
    "vec4 qv_shadow1D(sampler1DShadow s, vec3 c) { return vec4(texture(s, c)); }\n"
    "vec4 qv_shadow1D(sampler1DShadow s, vec3 c, float b) { return vec4(texture(s, c, b)); }\n"
    "vec4 qv_shadow2D(sampler2DShadow s, vec3 c) { return vec4(texture(s, c)); }\n"
    "vec4 qv_shadow2D(sampler2DShadow s, vec3 c, float b) { return vec4(texture(s, c, b)); }\n"
    "vec4 qv_shadow1DProj(sampler1DShadow s, vec4 c) { return vec4(textureProj(s, c)); }\n"
    "vec4 qv_shadow2DProj(sampler2DShadow s, vec4 c) { return vec4(textureProj(s, c)); }\n"
    "vec4 qv_shadow1DLod(sampler1DShadow s, vec3 c, float l) { return vec4(textureLod(s, c, l)); }\n"
    "vec4 qv_shadow2DLod(sampler2DShadow s, vec3 c, float l) { return vec4(textureLod(s, c, l)); }\n";

// Words GLSL 3.30 reserves or gives a built-in function that the older languages leave to the text: a text that
// uses one names something of its own.
bool IsNewWord(const std::string& w, int version) {
    // A word found here is written with the prefix "qv_r_" by Translator::Renamed, so a variable
    // called "sample" becomes "qv_r_sample". The last two entries are names this translator
    // declares itself in front of the text; a text with its own variable of that name would
    // collide with them. A new name put into the head needs the same care.
    static const std::unordered_set<std::string> k = {"texture",
                                                      "textureProj",
                                                      "textureLod",
                                                      "textureProjLod",
                                                      "textureGrad",
                                                      "textureProjGrad",
                                                      "textureOffset",
                                                      "textureProjOffset",
                                                      "textureLodOffset",
                                                      "textureProjLodOffset",
                                                      "textureGradOffset",
                                                      "textureProjGradOffset",
                                                      "texelFetch",
                                                      "texelFetchOffset",
                                                      "textureSize",
                                                      "round",
                                                      "roundEven",
                                                      "trunc",
                                                      "sinh",
                                                      "cosh",
                                                      "tanh",
                                                      "asinh",
                                                      "acosh",
                                                      "atanh",
                                                      "isnan",
                                                      "isinf",
                                                      "modf",
                                                      "floatBitsToInt",
                                                      "floatBitsToUint",
                                                      "intBitsToFloat",
                                                      "uintBitsToFloat",
                                                      "determinant",
                                                      "inverse",
                                                      "uint",
                                                      "uvec2",
                                                      "uvec3",
                                                      "uvec4",
                                                      "flat",
                                                      "smooth",
                                                      "noperspective",
                                                      "layout",
                                                      "case",
                                                      "default",
                                                      "switch",
                                                      "patch",
                                                      "sample",
                                                      "subroutine",
                                                      "resource",
                                                      "common",
                                                      "partition",
                                                      "active",
                                                      "filter",
                                                      "superp",
                                                      "input",
                                                      "output",
                                                      "sampler1DArray",
                                                      "sampler2DArray",
                                                      "sampler1DArrayShadow",
                                                      "sampler2DArrayShadow",
                                                      "samplerCubeShadow",
                                                      "isampler1D",
                                                      "isampler2D",
                                                      "isampler3D",
                                                      "isamplerCube",
                                                      "isampler1DArray",
                                                      "isampler2DArray",
                                                      "usampler1D",
                                                      "usampler2D",
                                                      "usampler3D",
                                                      "usamplerCube",
                                                      "usampler1DArray",
                                                      "usampler2DArray",
                                                      "sampler2DRect",
                                                      "sampler2DRectShadow",
                                                      "isampler2DRect",
                                                      "usampler2DRect",
                                                      "samplerBuffer",
                                                      "isamplerBuffer",
                                                      "usamplerBuffer",
                                                      "sampler2DMS",
                                                      "isampler2DMS",
                                                      "usampler2DMS",
                                                      "sampler2DMSArray",
                                                      "isampler2DMSArray",
                                                      "usampler2DMSArray",
                                                      "qv_FragColor",
                                                      "qv_FragData"};
    if (k.count(w)) return true;
    // Built in from 1.20 on; a 1.00 or 1.10 text may name its own.
    if (version < 120 && (w == "transpose" || w == "outerProduct" || w == "centroid")) return true;
    return false;
}

// Desktop GLSL 3.30 needs no precision qualifiers, so Word drops these words and TypeAt steps over
// them to reach the type.
bool IsPrecisionWord(const std::string& w) { return w == "lowp" || w == "mediump" || w == "highp"; }

// Translates one text in a single pass over its tokens. The body is written first, while the uses
// flags, compatHead_ and the lists in *out_ collect what the text turned out to need; the head is
// then built from them and put in front. An object is meant for one Run, since neither the tokens
// nor the flags are reset.
class Translator {
public:
    // The text is held by reference and the result by pointer, so both must outlive the object.
    // Glsl_Translate keeps them alive for the whole run.
    Translator(const std::string& text, GpuStage stage, GlslTranslation* out) : s_(text), stage_(stage), out_(out) {}

    // A false return can leave *out_ partly filled, with attributes or uniforms recorded before
    // the failing line; Glsl_Translate clears it in that case.
    bool Run(std::string* error) {
        if (!Tokenize(s_, &t_, error)) return false;
        out_->stage = stage_;
        std::string body;
        // Brace depth, so that "struct" and "uniform" are recorded at global scope and not inside
        // a function body.
        int depth = 0;
        for (size_t i = 0; i < t_.size(); ++i) {
            const Token& tk = t_[i];
            switch (tk.kind) {
            case Tok::Space:
            case Tok::Comment:
            case Tok::Number: body += Text(tk); break;
            case Tok::Directive:
                // Directives are handled in text order because "#version" sets the version and es
                // fields that Word and Renamed consult for the words after it.
                if (!Directive(tk, &body, error)) return false;
                break;
            case Tok::Punct:
                body += Text(tk);
                if (s_[tk.begin] == '{')
                    ++depth;
                else if (s_[tk.begin] == '}')
                    --depth;
                break;
            case Tok::Ident: {
                const std::string w = Text(tk);
                if (w == "precision") {
                    // A default-precision statement: only its line ends are kept.
                    const size_t end = FindPunct(i + 1, ';');
                    // FindPunct gives t_.size() when there is no semicolon. Without this test the
                    // rest of the text would be swallowed as part of the statement.
                    if (end == t_.size()) return Fail(tk.line, "a precision statement does not end", error);
                    body += LineEnds(i, end);
                    i = end;
                } else if (w == "attribute") {
                    // "attribute" exists in vertex shaders alone, and a location handed out here
                    // would describe a vertex input the pixel stage does not have.
                    if (stage_ != GpuStage::Vertex) return Fail(tk.line, "an attribute in a pixel shader", error);
                    size_t end = 0;
                    if (!Attribute(i, &body, &end, error)) return false;
                    // Attribute has written the whole declaration, and `end` is its semicolon; the
                    // loop's increment steps past it so that no token is written twice.
                    i = end;
                } else if (w == "struct" && depth == 0) {
                    // Only the recording happens here. The returned index is dropped on purpose,
                    // so the members still pass through this loop and have their words translated.
                    // For "uniform struct S { ... } u;" this is the second call for S, and Struct
                    // does not add a name it already holds.
                    Struct(i);
                    body += w;
                } else if (w == "uniform" && depth == 0) {
                    // As with structures, the declaration is read ahead for its names and then
                    // written token by token by this loop, keeping its layout and any initialiser.
                    if (!Uniform(i, error)) return false;
                    body += w;
                } else if (w == "invariant" && stage_ == GpuStage::Pixel && NextWord(i + 1) == "varying") {
                    // Inputs of the pixel stage take no invariant qualifier in 3.30.
                } else {
                    body += Word(w);
                }
                break;
            }
            }
        }
        // Built after the body because the flags are complete only once each token has been seen.
        // The version must come first, as GLSL allows nothing but comments and white space before
        // it.
        std::string head = "#version 330 core\n";
        if (usesFragColor_) head += "layout(location = 0) out vec4 qv_FragColor;\n";
        if (usesFragData_) head += "layout(location = 0) out vec4 qv_FragData[4];\n";
        if (usesShadow_) head += kShadowHelpers;
        head += compatHead_;
        // A text may declare qv_Matrices as its own uniform, and a second declaration would not
        // compile. When it does not, the array is declared here and also recorded, so the caller
        // finds it among the uniforms like any the text declared.
        if (usesMatrices_ && !Declares("qv_Matrices")) {
            head += "uniform mat4 qv_Matrices[5];\n";
            GlslVariable m;
            m.name = m.glName = "qv_Matrices";
            m.type = "mat4";
            m.arraySize = 5;
            out_->uniforms.push_back(m);
        }
        // The vertex and pixel stages are matched by name at link time, so both translations must
        // use the same name and type, "out" on one side and "in" on the other. The same holds for
        // qv_TexCoord and its size of 8.
        if (usesFrontColor_)
            head += stage_ == GpuStage::Vertex ? "out vec4 qv_FrontColor;\n" : "in vec4 qv_FrontColor;\n";
        if (usesTexCoord_)
            head += stage_ == GpuStage::Vertex ? "out vec4 qv_TexCoord[8];\n" : "in vec4 qv_TexCoord[8];\n";
        head += "#line 1\n";
        out_->source = head + body;
        return true;
    }

private:
    // Tokens hold offsets into this string, so it must not change while they are in use.
    const std::string& s_;
    GpuStage stage_;
    // Also working state, not just the result: es and version steer the word translation,
    // locationCount hands out input locations, and the lists are searched for names already
    // recorded.
    GlslTranslation* out_;
    // Not altered once Run's loop has begun. Directive relies on that when it finds a token's
    // index from its address.
    std::vector<Token> t_;
    // Set by Word when it replaces the matching words, also for words inside "#define" lines, and
    // read when Run builds the head.
    bool usesFragColor_ = false, usesFragData_ = false, usesShadow_ = false;
    // The fixed-function words of desktop texts: what they need declared in front of the text.
    bool usesMatrices_ = false, usesFrontColor_ = false, usesTexCoord_ = false;
    // Head lines gathered in order of first use: the inputs made by CompatInput and the ftransform
    // macro. CompatWord also searches it to see whether the macro is already there.
    std::string compatHead_;

    // Compares the name as the text wrote it, not glName, which may carry the "qv_r_" prefix.
    bool Declares(const std::string& uniform) const {
        for (const GlslVariable& u : out_->uniforms)
            if (u.name == uniform) return true;
        return false;
    }

    // A vertex input of the fixed-function words (gl_Vertex, gl_Color ...), read as the engine's attribute of that
    // name; declared once, at the next free location.
    std::string CompatInput(const std::string& engineName, const std::string& glName, const std::string& type) {
        // The second and later uses of a word find the first one's record and add nothing, so two
        // uses of gl_Vertex give one declaration.
        for (const GlslVariable& a : out_->attributes)
            if (a.glName == glName) return glName;
        GlslVariable v;
        v.name = engineName;
        v.glName = glName;
        v.type = type;
        v.location = out_->locationCount;
        // The counter is shared with Attribute, so built-in and declared inputs never overlap.
        // With gl_Vertex, then gl_Normal, then "attribute mat4 m", the locations are 0, 1 and 2; m
        // fills 2 to 5 and the next input gets 6.
        out_->locationCount += Glsl_LocationsOf(type);
        out_->attributes.push_back(v);
        compatHead_ += "layout(location = " + std::to_string(v.location) + ") in " + type + " " + glName + ";\n";
        return glName;
    }

    // The translation of a fixed-function word of a desktop text; empty for any other word. The engine's matrices
    // stand in for the fixed-function ones (qv_Matrices: 1 projection, 3 world-view, 4 world-view-projection).
    std::string CompatWord(const std::string& w) {
        if (w == "gl_ModelViewProjectionMatrix" || w == "gl_ModelViewMatrix" || w == "gl_ProjectionMatrix") {
            // The replacement is itself an indexed value, so a further index in the text still
            // works: gl_ModelViewMatrix[0] becomes qv_Matrices[3][0].
            usesMatrices_ = true;
            return w == "gl_ModelViewProjectionMatrix" ? "qv_Matrices[4]"
                   : w == "gl_ModelViewMatrix"         ? "qv_Matrices[3]"
                                                       : "qv_Matrices[1]";
        }
        if (w == "gl_TexCoord") {
            // Just the array's name is replaced. The index comes from the text's own tokens, so
            // gl_TexCoord[2] becomes qv_TexCoord[2].
            usesTexCoord_ = true;
            return "qv_TexCoord";
        }
        // The stages part here because gl_Color means two things: in a pixel shader the
        // interpolated colour that the vertex shader wrote as gl_FrontColor, in a vertex shader
        // the vertex's own colour input. Testing the vertex words first would give the pixel stage
        // a vertex input.
        if (stage_ == GpuStage::Pixel) {
            if (w == "gl_Color") {
                usesFrontColor_ = true;
                return "qv_FrontColor";
            }
            return std::string();
        }
        if (w == "gl_FrontColor") {
            usesFrontColor_ = true;
            return "qv_FrontColor";
        }
        if (w == "gl_Vertex") return CompatInput("in_Position", "qv_Vertex", "vec4");
        if (w == "gl_Color") return CompatInput("in_Colour", "qv_Color", "vec4");
        if (w == "gl_Normal") return CompatInput("in_Normal", "qv_Normal", "vec3");
        // The prefix has 16 characters and the digit makes 17; the size is tested before w[16] is
        // read, so a shorter word fails cleanly. gl_MultiTexCoord0 reads in_TextureCoord without a
        // number, gl_MultiTexCoord3 reads in_TextureCoord3.
        if (w.compare(0, 16, "gl_MultiTexCoord") == 0 && w.size() == 17 && w[16] >= '0' && w[16] <= '7') {
            const std::string n = w.substr(16);
            return CompatInput(n == "0" ? "in_TextureCoord" : "in_TextureCoord" + n, "qv_MultiTexCoord" + n, "vec4");
        }
        if (w == "ftransform") {
            // ftransform() becomes qv_ftransform(): a macro, so it may come before the text declares qv_Matrices.
            usesMatrices_ = true;
            // The return value is not needed; the call makes sure that qv_Vertex is declared,
            // since the macro reads it even when the text never mentions gl_Vertex.
            CompatInput("in_Position", "qv_Vertex", "vec4");
            if (compatHead_.find("#define qv_ftransform") == std::string::npos)
                compatHead_ += "#define qv_ftransform() (qv_Matrices[4] * qv_Vertex)\n";
            // The parentheses of the call are still in the text, so "ftransform()" comes out as
            // "qv_ftransform()" and the macro takes hold.
            return "qv_ftransform";
        }
        // An empty result tells Word to go on with its remaining rules.
        return std::string();
    }

    std::string Text(const Token& t) const { return s_.substr(t.begin, t.end - t.begin); }

    // Returns false in every case, so a caller can report a failure and leave in one statement.
    static bool Fail(int line, const std::string& why, std::string* error) {
        *error = "line " + std::to_string(line) + ": " + why;
        return false;
    }

    // Follows the es field, which "#version" sets: 100 is the ES language, 110 and 120 are
    // desktop.
    bool Desktop() const { return !out_->es; }

    // The translation of one word outside declarations.
    std::string Word(const std::string& w) {
        // Only the word goes; the white space around it is separate tokens and stays, so "lowp
        // vec4 c" becomes " vec4 c".
        if (IsPrecisionWord(w)) return std::string();
        const auto& tex = TextureFunctions();
        auto it = tex.find(w);
        // The new names are returned directly and must not reach Renamed: "texture" is in its list
        // of new words, and texture2D would end up as "qv_r_texture".
        if (it != tex.end()) return it->second;
        // Limited to desktop texts, where these are built-in functions. In an ES 1.00 text they
        // are ordinary names the text may have given to something of its own.
        if (Desktop() && (w == "shadow1D" || w == "shadow2D" || w == "shadow1DProj" || w == "shadow2DProj" ||
                          w == "shadow1DLod" || w == "shadow2DLod")) {
            usesShadow_ = true;
            return "qv_" + w;
        }
        if (w == "varying") return stage_ == GpuStage::Vertex ? "out" : "in";
        if (stage_ == GpuStage::Pixel && w == "gl_FragColor") {
            usesFragColor_ = true;
            return "qv_FragColor";
        }
        // The text's own index follows the name, so gl_FragData[1] becomes qv_FragData[1], an
        // element of the four outputs declared in the head.
        if (stage_ == GpuStage::Pixel && w == "gl_FragData") {
            usesFragData_ = true;
            return "qv_FragData";
        }
        if (Desktop()) {
            const std::string compat = CompatWord(w);
            if (!compat.empty()) return compat;
        }
        if (w == "gl_FragDepthEXT") return "gl_FragDepth";
        // 3.30 core counts this limit in components, four to a vector: 64 components are 16
        // vectors. The brackets keep the division together when the text uses the word inside a
        // larger expression, such as a divisor.
        if (w == "gl_MaxVaryingVectors") return "(gl_MaxVaryingComponents / 4)";
        if (w == "gl_MaxVertexUniformVectors") return "(gl_MaxVertexUniformComponents / 4)";
        if (w == "gl_MaxFragmentUniformVectors") return "(gl_MaxFragmentUniformComponents / 4)";
        // Any word without a rule of its own ends here and passes unchanged unless it clashes with
        // a newer word.
        return Renamed(w);
    }

    // The answer depends on the word and the text's version alone, so a declaration and its later
    // uses get the same name. "centroid" becomes "qv_r_centroid" in a 1.10 text and stays as it is
    // in a 1.20 text.
    std::string Renamed(const std::string& w) const { return IsNewWord(w, out_->version) ? "qv_r_" + w : w; }

    // Starts at i itself, not after it. Directives are not skipped, so an "#if" in the middle of a
    // declaration stops the reading there. The result can be t_.size() or more when i was already
    // past the end, so callers compare with >= and not with ==.
    size_t NextSignificant(size_t i) const {
        while (i < t_.size() && (t_[i].kind == Tok::Space || t_[i].kind == Tok::Comment)) ++i;
        return i;
    }

    // Gives an empty string at the end of the text or when the next token is no word, which
    // compares unequal to any keyword.
    std::string NextWord(size_t i) const {
        i = NextSignificant(i);
        return i < t_.size() && t_[i].kind == Tok::Ident ? Text(t_[i]) : std::string();
    }

    // Looks at Punct tokens only, so a semicolon inside a comment or directive is not taken for
    // the real one. It does not follow nesting, which a caller must do itself where brackets
    // matter.
    size_t FindPunct(size_t i, char c) const {
        for (; i < t_.size(); ++i)
            if (t_[i].kind == Tok::Punct && s_[t_[i].begin] == c) return i;
        return t_.size();
    }

    // The line ends of tokens first..last, as many as they hold.
    std::string LineEnds(size_t first, size_t last) const {
        // Both ends are included, and a last index past the tokens is cut off. Callers that drop
        // or rewrite tokens add this string to keep the later lines at their numbers.
        std::string out;
        for (size_t k = first; k <= last && k < t_.size(); ++k)
            for (size_t c = t_[k].begin; c < t_[k].end; ++c)
                if (s_[c] == '\n') out += '\n';
        return out;
    }

    // False past the end of the tokens, so callers may pass an index without testing it first.
    bool IsPunct(size_t i, char c) const { return i < t_.size() && t_[i].kind == Tok::Punct && s_[t_[i].begin] == c; }

    // The type of a declaration starting at token i (precision words skipped); the index after it.
    size_t TypeAt(size_t i, std::string* type) const {
        // For "uniform struct S { ... } u;" the word handed back is "struct" itself, which Uniform
        // treats as a special case. Without a type the result is t_.size() and *type is left
        // alone.
        i = NextSignificant(i);
        while (i < t_.size() && t_[i].kind == Tok::Ident && IsPrecisionWord(Text(t_[i]))) i = NextSignificant(i + 1);
        if (i >= t_.size() || t_[i].kind != Tok::Ident) return t_.size();
        *type = Text(t_[i]);
        return i + 1;
    }

    // attribute [precision] type name [, name] ; -> one input declaration per name at its location.
    bool Attribute(size_t at, std::string* body, size_t* endOut, std::string* error) {
        // Errors are reported at the line of the word "attribute", even if the fault lies on a
        // later line of the same declaration.
        const int line = t_[at].line;
        std::string type;
        size_t i = TypeAt(at + 1, &type);
        if (i >= t_.size()) return Fail(line, "an attribute declaration without a type", error);
        std::string decls;
        for (;;) {
            i = NextSignificant(i);
            if (i >= t_.size() || t_[i].kind != Tok::Ident)
                return Fail(line, "an attribute declaration without a name", error);
            GlslVariable v;
            v.name = Text(t_[i]);
            // name stays as the text wrote it, which is what a caller looks up, while glName is
            // the name the translation really declares. They differ when Renamed adds its prefix.
            v.glName = Renamed(v.name);
            v.type = type;
            v.line = t_[i].line;
            v.location = out_->locationCount;
            // A matrix takes one location per column, so the counter moves by 4 for a mat4 and by
            // 1 for a vec3.
            out_->locationCount += Glsl_LocationsOf(type);
            // Each name gets its own declaration because each needs its own location: "attribute
            // vec3 a, b;" as the first inputs becomes "layout(location = 0) in vec3 a;
            // layout(location = 1) in vec3 b; ". All of it goes on one line, and the original line
            // ends are added after it.
            decls += "layout(location = " + std::to_string(v.location) + ") in " + Word(type) + " " + v.glName + "; ";
            out_->attributes.push_back(v);
            i = NextSignificant(i + 1);
            if (IsPunct(i, ','))
                ++i;
            else if (IsPunct(i, ';'))
                break;
            else
                return Fail(line, "an attribute declaration this translator does not take (arrays, initialisers)",
                            error);
        }
        *body += decls + LineEnds(at, i);
        *endOut = i;
        return true;
    }

    // Records the structure whose definition starts at token `at` ("struct"): its name and the members of each
    // declaration inside it (a structure without a name or with a member it cannot read is left out). The index of
    // its closing brace, or the end.
    size_t Struct(size_t at) {
        // Nothing is written or reported as an error here. A structure that cannot be read is
        // simply not recorded, and the compiler still sees its tokens.
        size_t i = NextSignificant(at + 1);
        if (i >= t_.size() || t_[i].kind != Tok::Ident) return t_.size();
        GlslStruct st;
        st.name = Text(t_[i]);
        i = NextSignificant(i + 1);
        if (!IsPunct(i, '{')) return t_.size();
        bool readable = true;
        // Each pass reads one member declaration up to its semicolon, and the step moves past that
        // semicolon to the next type or the closing brace.
        for (i = NextSignificant(i + 1); i < t_.size() && !IsPunct(i, '}'); i = NextSignificant(i + 1)) {
            std::string type;
            i = TypeAt(i, &type);
            while (i < t_.size()) {
                i = NextSignificant(i);
                if (i >= t_.size() || t_[i].kind != Tok::Ident) {
                    readable = false;
                    break;
                }
                GlslVariable m;
                m.name = m.glName = Text(t_[i]);
                m.type = type;
                m.line = t_[i].line;
                i = NextSignificant(i + 1);
                if (IsPunct(i, '[')) {
                    // Only a single number between the brackets is taken as the size: "[4]" gives
                    // 4, while "[N]" or "[2 * 2]" gives -1, since constants are not evaluated
                    // here. The packing functions refuse a negative size, so such a structure is
                    // recorded but cannot be packed.
                    const size_t n = NextSignificant(i + 1), close = NextSignificant(n + 1);
                    m.arraySize = n < t_.size() && t_[n].kind == Tok::Number && IsPunct(close, ']')
                                      ? std::atoi(Text(t_[n]).c_str())
                                      : -1;
                    i = FindPunct(i + 1, ']');
                    i = i < t_.size() ? NextSignificant(i + 1) : i;
                }
                st.members.push_back(m);
                // A comma means another member of the same type, as in "vec3 a, b;", so `type` is
                // kept for the next turn.
                if (IsPunct(i, ','))
                    ++i;
                else
                    break;
            }
            // Anything but a semicolon at this point, such as a directive between members, makes
            // the whole structure unreadable. A record with some members left out would give wrong
            // offsets when packed.
            if (!IsPunct(i, ';')) {
                readable = false;
                i = FindPunct(i, '}');
                break;
            }
        }
        // The first structure of a name stands. This also lets Run call Struct a second time for a
        // structure that Uniform has already recorded.
        if (readable && i < t_.size() && !Glsl_FindStruct(*out_, st.name)) out_->structs.push_back(st);
        return i;
    }

    // Records the names a uniform declaration at token `at` declares (the tokens themselves are written as usual).
    bool Uniform(size_t at, std::string* error) {
        // Kept for the error messages; each recorded variable carries the line of its own name
        // instead.
        const int line = t_[at].line;
        std::string type;
        size_t i = TypeAt(at + 1, &type);
        if (i >= t_.size()) return Fail(line, "a uniform declaration without a type", error);
        if (type == "struct") {
            // uniform struct S { ... } name; : the names after the structure are uniforms of its type.
            const size_t known = out_->structs.size();
            const size_t close = Struct(NextSignificant(at + 1));
            // Struct reports only an index, so the list's length shows whether it recorded
            // anything. If it did not, the uniforms' type is unknown and they go unrecorded; that
            // is no error, as the declaration is still written out.
            if (close >= t_.size() || out_->structs.size() == known) return true;
            type = out_->structs.back().name;
            i = close + 1;
        }
        for (;;) {
            i = NextSignificant(i);
            if (i >= t_.size() || t_[i].kind != Tok::Ident)
                return Fail(line, "a uniform declaration without a name", error);
            GlslVariable v;
            v.name = Text(t_[i]);
            v.glName = Renamed(v.name);
            v.type = type;
            v.line = t_[i].line;
            i = NextSignificant(i + 1);
            if (IsPunct(i, '[')) {
                const size_t close = FindPunct(i + 1, ']');
                if (close >= t_.size()) return Fail(line, "an array size does not end", error);
                const size_t n = NextSignificant(i + 1);
                // As in Struct, -1 stands for a size that is not a plain number. "[8]" gives 8 and
                // "[N + 1]" gives -1.
                v.arraySize = -1;
                if (n < close && t_[n].kind == Tok::Number && NextSignificant(n + 1) == close)
                    v.arraySize = std::atoi(Text(t_[n]).c_str());
                i = NextSignificant(close + 1);
            }
            if (IsPunct(i, '=')) {
                // A desktop initialiser: up to the next comma or semicolon outside brackets.
                int nest = 0;
                // Commas inside brackets belong to the value. In "uniform vec2 a = vec2(1.0, 2.0),
                // b;" the first comma is met at nest 1 and passed over, the second at nest 0 and
                // ends the initialiser, so b is read as the next name.
                for (++i; i < t_.size(); ++i) {
                    if (t_[i].kind != Tok::Punct) continue;
                    const char c = s_[t_[i].begin];
                    if (c == '(' || c == '[' || c == '{')
                        ++nest;
                    else if (c == ')' || c == ']' || c == '}')
                        --nest;
                    else if (nest == 0 && (c == ',' || c == ';'))
                        break;
                }
            }
            // Conditionals are not evaluated, so the same uniform declared in both branches of an
            // "#if" comes by twice. The first record is kept and the name is listed once.
            bool known = false;
            for (const GlslVariable& u : out_->uniforms) known = known || u.name == v.name;
            if (!known) out_->uniforms.push_back(v);
            if (IsPunct(i, ','))
                ++i;
            else if (IsPunct(i, ';'))
                return true;
            else
                return Fail(line, "a uniform declaration does not end", error);
        }
    }

    // The token must be an element of t_, since its index is taken from its address for LineEnds.
    // What goes into the body keeps the line ends of any continuation.
    bool Directive(const Token& tk, std::string* body, std::string* error) {
        const std::string text = Text(tk);
        // White space is allowed between '#' and the name, so "#  define" is read as "define". A
        // lone '#' gives an empty name and is written back as it is.
        size_t p = text.find('#') + 1;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        size_t q = p;
        while (q < text.size() && IsIdentChar(text[q])) ++q;
        const std::string name = text.substr(p, q - p);
        if (name == "version") {
            const int v = std::atoi(text.c_str() + q);
            const bool es = text.find("es", q) != std::string::npos;
            // Accepts 100, and 110 or 120 without "es". "#version 300 es" fails here with "300 es"
            // in the message, trimmed of blanks and a carriage return.
            if (!(v == 100 || ((v == 110 || v == 120) && !es))) {
                const size_t from = text.find_first_not_of(" \t", q);
                const size_t to = text.find_last_not_of(" \t\r");
                const std::string named = from == std::string::npos ? "" : text.substr(from, to + 1 - from);
                return Fail(tk.line, "GLSL version " + named + " is not one this device translates", error);
            }
            // Takes effect for the tokens after this one. The directive itself is not written,
            // because the head already has a version line and a second one is not allowed.
            out_->version = v;
            out_->es = v == 100;
            *body += LineEnds(&tk - t_.data(), &tk - t_.data());
            return true;
        }
        // Dropped altogether: the extension functions in the table above get core 3.30 names,
        // which need no extension.
        if (name == "extension") {
            *body += LineEnds(&tk - t_.data(), &tk - t_.data());
            return true;
        }
        if (name == "line") {
            // The older languages number the line after "#line N" as N + 1, 3.30 as N.
            char* end = nullptr;
            const long n = std::strtol(text.c_str() + q, &end, 10);
            // The upper bound keeps n + 1 within a 32-bit int.
            if (end != text.c_str() + q && n >= 0 && n < 0x7FFFFFFF) {
                *body += "#line " + std::to_string(n + 1) + text.substr(size_t(end - text.c_str()));
                return true;
            }
            *body += text;
            return true;
        }
        // The rest of these lines is not code, so translating words in it would change a message
        // or a setting.
        if (name == "pragma" || name == "error") {
            *body += text;
            return true;
        }
        // Other directives (#define, #if ...): their words are translated as the code's are.
        std::vector<Token> inner;
        std::string ignored;
        // Only what follows the directive's name is cut into words, so the name itself is never
        // translated.
        const std::string rest = text.substr(q);
        *body += text.substr(0, q);
        // Fails when a block comment opens on this line and does not close on it; the rest is then
        // copied untouched and the translation goes on.
        if (!Tokenize(rest, &inner, &ignored)) {
            *body += rest;
            return true;
        }
        // A macro body is translated like code: "#define LOOK(uv) texture2D(s, uv)" becomes
        // "#define LOOK(uv) texture(s, uv)", and a gl_FragColor in it still gets its output
        // declared. The words after "ifdef", "ifndef" and "undef" are kept as written.
        for (const Token& it : inner) {
            const std::string w = rest.substr(it.begin, it.end - it.begin);
            *body += it.kind == Tok::Ident && name != "ifdef" && name != "ifndef" && name != "undef" ? Word(w) : w;
        }
        return true;
    }
};

} // namespace

// Tests the start of the name, which covers "sampler2D", "samplerCube" and the shadow samplers. A
// name shorter than seven letters compares unequal without an error.
bool Glsl_IsSamplerType(const std::string& type) { return type.compare(0, 7, "sampler") == 0; }

// The count is the number of columns, the first digit: "mat4" gives 4 and "mat2x3" gives 2.
// "mat43" has five characters, fits neither form and gives 1.
int Glsl_LocationsOf(const std::string& type) {
    // mat2 .. mat4 and matCxR (C columns of R rows, each 2 to 4); any other name (a word that only looks like one,
    // "mat0", "mat9x") takes one location like every other type, and the compiler names it.
    const auto dimension = [&](size_t at) { return at < type.size() && type[at] >= '2' && type[at] <= '4'; };
    if (type.compare(0, 3, "mat") == 0 && dimension(3) &&
        (type.size() == 4 || (type.size() == 6 && type[4] == 'x' && dimension(5))))
        return type[3] - '0';
    return 1;
}

// Gives 0 for a vertex shader, 1 for a pixel shader and -1 when the text is neither or its version
// is not handled. It judges by the words alone, without evaluating conditionals, so a word in a
// branch that is switched off counts too.
int Glsl_TextStage(const std::string& text, int* version) {
    std::vector<Token> t;
    std::string error;
    Tokenize(text, &t, &error); // a text that breaks off is judged by what comes before (its translation fails)
    // A text without "#version" is taken as 1.00, the default of GLSL ES.
    int v = 100;
    bool sawMain = false, position = false, attribute = false, pixel = false;
    std::string previous; // the word before, across white space and comments
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind == Tok::Space || t[i].kind == Tok::Comment) continue;
        const std::string before = previous;
        // Any other token clears the word, so "main" counts only directly after "void" and a mere
        // call of it or a variable of that name does not.
        previous = t[i].kind == Tok::Ident ? text.substr(t[i].begin, t[i].end - t[i].begin) : std::string();
        if (t[i].kind == Tok::Directive) {
            const std::string d = text.substr(t[i].begin, t[i].end - t[i].begin);
            const size_t at = d.find("version");
            // "version" must be the first thing after '#' and blanks, so "#define version 3" does
            // not match. The 7 added below is the length of the word.
            if (at != std::string::npos && d.find_first_not_of(" \t", d.find('#') + 1) == at) {
                v = std::atoi(d.c_str() + at + 7);
                // Leaves before *version is written, so on this path the caller's value stays as
                // it was.
                if (d.find("es", at + 7) != std::string::npos && v != 100) return -1;
            }
            continue;
        }
        if (t[i].kind != Tok::Ident) continue;
        const std::string w = text.substr(t[i].begin, t[i].end - t[i].begin);
        if (w == "main" && before == "void")
            sawMain = true;
        else if (w == "gl_Position")
            position = true;
        else if (w == "attribute")
            attribute = true;
        else if (w == "gl_FragColor" || w == "gl_FragData")
            pixel = true;
    }
    // The pointer may be null. The version is stored before the checks below, so a caller can
    // learn it even when the answer is -1.
    if (version) *version = v;
    if (!(v == 100 || v == 110 || v == 120) || !sawMain) return -1;
    // gl_Position only a vertex shader has; a text writing a pixel's colour is a pixel shader even when it
    // (wrongly) declares attributes.
    return position ? 0 : pixel ? 1 : attribute ? 0 : -1;
}

// Whatever *out held before is lost. On success it has the source and the recorded variables and
// *error is not touched; on failure it is back to its default state, with nothing of a half-done
// translation left in it.
bool Glsl_Translate(const std::string& text, GpuStage stage, GlslTranslation* out, std::string* error) {
    *out = GlslTranslation{};
    Translator tr(text, stage, out);
    std::string why;
    if (!tr.Run(&why)) {
        *error = why;
        *out = GlslTranslation{};
        return false;
    }
    return true;
}

namespace {
// The 16-byte rows a constant buffer of the blobs' device holds at most.
constexpr int kMaxRows = 4096;
} // namespace

// The pointer leads into t.structs, so it is valid only until that vector changes. Null means that
// no structure of the name was recorded.
const GlslStruct* Glsl_FindStruct(const GlslTranslation& t, const std::string& name) {
    for (const GlslStruct& s : t.structs)
        if (s.name == name) return &s;
    return nullptr;
}

// The outputs are written only on success. Types missing from the table, such as samplers and
// matrices that are not square, give false; PackInto then looks for a structure of that name.
bool Glsl_PackedShape(const std::string& type, uint32_t* columns, uint32_t* rows, uint32_t* kind) {
    static const struct {
        const char* name;
        uint32_t columns, rows, kind;
    } kTypes[] = {{"float", 1, 1, 3}, {"vec2", 2, 1, 3},  {"vec3", 3, 1, 3},  {"vec4", 4, 1, 3}, {"int", 1, 1, 2},
                  {"ivec2", 2, 1, 2}, {"ivec3", 3, 1, 2}, {"ivec4", 4, 1, 2}, {"bool", 1, 1, 1}, {"bvec2", 2, 1, 1},
                  {"bvec3", 3, 1, 1}, {"bvec4", 4, 1, 1}, {"mat2", 2, 2, 5},  {"mat3", 3, 3, 5}, {"mat4", 4, 4, 5}};
    for (const auto& k : kTypes)
        if (type == k.name) {
            *columns = k.columns;
            *rows = k.rows;
            *kind = k.kind;
            return true;
        }
    return false;
}

// An element count of 0 means a plain value, 1 or more an array, and a negative one is refused. On
// success *at moves from the place where the value may start to the byte after its end. The bound
// on elements also keeps the size computation within 32 bits.
bool Glsl_PackValue(const std::string& name, const std::string& type, int elements, uint32_t* at, GlslPacked* out) {
    uint32_t columns = 0, rows = 0, kind = 0;
    if (!Glsl_PackedShape(type, &columns, &rows, &kind) || elements < 0 || elements > kMaxRows) return false;
    const uint32_t n = uint32_t(elements);
    // Each matrix row starts on 16 bytes, but the last one is not padded: a mat3 takes 16 * 2 + 12
    // = 44 bytes.
    const uint32_t last = 16 * (rows - 1) + 4 * columns; // bytes of the last element
    // Array elements start on rows of their own, and the last is cut short in the same way:
    // float[4] takes 16 * 3 + 4 = 52 bytes. A float after it can go at offset 52, in the row the
    // array ends in.
    const uint32_t size = n > 0 ? 16 * rows * (n - 1) + last : last;
    // Arrays and matrices start a new row; a scalar or vector does so only when it would cross a
    // row's end. At offset 4 a vec3 stays, since 4 + 12 = 16, while a vec4 moves to 16. Adding 15
    // and clearing the low four bits rounds up to a multiple of 16.
    if (n > 0 || rows > 1 || (*at % 16) + size > 16) *at = (*at + 15) & ~15u;
    *out = {name, *at, size, kind, columns, rows, n};
    *at += size;
    return true;
}

namespace {

// Packs a value named `name` of a plain or structure type at *at (see Glsl_PackStruct), its plain values appended
// to *out. False when a type has no shape, an array's size is no plain number, structures nest deeper than a text
// can mean, or the value would not fit in a constant buffer.
bool PackInto(const GlslTranslation& t, const std::string& name, const std::string& type, int elements, int depth,
              uint32_t* at, std::vector<GlslPacked>* out) {
    // Plain types are tried first and end the recursion; any other name is looked up as a
    // structure, whose members are packed by calling this function again.
    GlslPacked p;
    if (Glsl_PackValue(name, type, elements, at, &p)) {
        out->push_back(p);
        // The limit is 16 * 4096 = 65536 bytes, tested after each plain value, so an oversized
        // array of structures stops early instead of running through its elements.
        return *at <= 16u * kMaxRows;
    }
    const GlslStruct* s = Glsl_FindStruct(t, type);
    // The depth test ends the recursion for a structure that names itself as a member, which the
    // records here do not rule out. An unreadable array size arrives as -1 and is refused.
    if (!s || s->members.empty() || elements < 0 || elements > kMaxRows || depth > 8) return false;
    // A structure that is no array is packed once, and its name then gets no index.
    const int n = elements > 0 ? elements : 1;
    for (int e = 0; e < n; ++e) {
        // Names are built as GLSL writes them, so the second element of an array "lights" gives
        // members such as "lights[1].colour".
        const std::string base = elements > 0 ? name + "[" + std::to_string(e) + "]" : name;
        *at = (*at + 15) & ~15u;
        bool afterStruct = false;
        for (const GlslVariable& m : s->members) {
            // The value after a structure starts a row.
            if (afterStruct) *at = (*at + 15) & ~15u;
            if (!PackInto(t, base + "." + m.name, m.type, m.arraySize, depth + 1, at, out)) return false;
            // A structure's end is not padded. If it ends at byte 12, a float after it would
            // otherwise fit at 12; the flag makes it start at 16.
            afterStruct = Glsl_FindStruct(t, m.type) != nullptr;
        }
        if (*at > 16u * kMaxRows) return false;
    }
    return true;
}

} // namespace

// For members vec3, float, float the offsets are 0, 12 and 16 and *size is 20, not rounded up to a
// row. With two elements the second starts at 32 and *size is 52.
bool Glsl_PackStruct(const GlslTranslation& t, const std::string& name, const std::string& type, int elements,
                     std::vector<GlslPacked>* members, uint32_t* size) {
    members->clear();
    uint32_t at = 0;
    // Only a recorded structure is accepted at the top, although PackInto could pack a plain type
    // as well. On failure the member list is emptied and *size is left as it was.
    if (!Glsl_FindStruct(t, type) || !PackInto(t, name, type, elements, 0, &at, members)) {
        members->clear();
        return false;
    }
    *size = at;
    return true;
}

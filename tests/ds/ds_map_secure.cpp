// ds_map_secure.cpp: machine-bound map files and buffers: the header, the body's layout and length, round trips
// through the save area and buffers (nested maps and lists through JSON), refusals of altered, short, foreign and
// non-JSON texts.
#include <filesystem>
#include <fstream>
#include <random>

#include "ds/Json.h"
#include "ds/DSList.h"
#include "ds/SecureMap.h"
#include "ds_core_support.h"
#include "foundation/Buffer.h"
#include "foundation/FileLayer.h"
#include "foundation/TextHelpers.h"

using namespace dscore_test;
namespace fs = std::filesystem;

namespace {

// Runs map saving and loading through the script functions against a temporary save area and a
// fixed machine id. SetUp redirects XDG_DATA_HOME before starting the file layer, and TearDown
// puts the variable back and deletes the folder. ReadSave and WriteSave reach the raw bytes of a
// save directly, so a test can inspect what was written or plant a damaged file, while Load goes
// through the script call and gives its numeric result. The tests build maps in the pool, save
// them, load them into new maps and compare contents.
class SecureMaps : public DSCoreTest {
protected:
    void SetUp() override {
        DSCoreTest::SetUp();
        DS_ListRegisterType();
        // SetUp runs before each test, but the function registration lasts for the process, so a
        // static flag limits it to the first run.
        static bool registered = false;
        if (!registered) {
            InitDSSecureMapFunctions();
            registered = true;
        }
        SecureMap_SetMachineIdForTests("machine-one");
        // The random suffix keeps runs at the same time from sharing, and deleting, one another's
        // folder.
        root = fs::temp_directory_path() / ("qv-ds-secure-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "bundle");
        // The value is copied into a string because the later setenv may invalidate the pointer
        // from getenv; hadXdg tells an unset variable from one set to nothing.
        if (const char* x = std::getenv("XDG_DATA_HOME")) {
            hadXdg = true;
            oldXdg = x;
        }
        setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        FileLayer_Reset();
        ASSERT_TRUE(FileLayer_Init((root / "bundle" / "data.win").string(), "SecureMapGame", false));
    }
    void TearDown() override {
        SecureMap_SetMachineIdForTests("");
        FileLayer_Reset();
        if (hadXdg)
            setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        // With an error code, remove_all reports a failed cleanup there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
        DSCoreTest::TearDown();
    }
    // Gives an empty string when the file can't be opened; binary mode keeps the length checks
    // exact.
    std::string ReadSave(const char* name) const {
        std::ifstream in(root / "xdg" / "SecureMapGame" / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The stream closes on return, so the bytes are on file before a following Load.
    void WriteSave(const char* name, const std::string& bytes) const {
        fs::create_directories(root / "xdg" / "SecureMapGame");
        std::ofstream out(root / "xdg" / "SecureMapGame" / name, std::ios::binary);
        out << bytes;
    }
    // A loaded map comes back as its id, 0 or more; a refused text gives -1.
    static double Load(const char* name) { return Call("ds_map_secure_load", {S(name)}).val; }

    fs::path root;
    std::string oldXdg;
    bool hadXdg = false;
};

} // namespace

TEST_F(SecureMaps, HeaderIsEightyHexDigitsBoundToTheMachine) {
    const std::string h1 = DS_MakeSecureHeader("machine-one");
    const std::string h2 = DS_MakeSecureHeader("machine-two");
    ASSERT_EQ(h1.size(), 80u);
    EXPECT_EQ(h1.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(h1, h2);
    EXPECT_EQ(h1, DS_MakeSecureHeader("machine-one")) << "a fixed derivation";
    EXPECT_EQ(h1.find("machine"), std::string::npos);
    EXPECT_TRUE(DS_SecureHeaderMatches(h1.c_str()));
    EXPECT_FALSE(DS_SecureHeaderMatches(h2.c_str()));
    std::string cut = h1;
    // The string still has size 80, but through c_str() only 40 digits are seen: they all match,
    // yet a matching prefix is not enough.
    cut[40] = '\0';
    EXPECT_FALSE(DS_SecureHeaderMatches(cut.c_str())) << "a zero byte stops the comparison";
}

TEST_F(SecureMaps, SavedFileIsHeaderAndBase64OfTheJsonAndItsZero) {
    int32_t id;
    CDS_Map* m = NewMap(&id);
    Held k(S("name")), v(S("ann"));
    m->Add(&k.v, &v.v);
    RValue r = Call("ds_map_secure_save", {R(id), S("save.dat")});
    EXPECT_EQ(r.val, 0.0);
    const std::string file = ReadSave("save.dat");
    std::string json;
    ASSERT_TRUE(DS_MapToJSONString(id, &json));
    // The body encodes the JSON plus one zero byte, and adding 2 before dividing rounds up to
    // whole groups of three. For "{ }" that is 4 bytes, (4 + 2) / 3 = 2 groups, 8 characters, so
    // an 88-byte file.
    EXPECT_EQ(file.size(), 80 + 4 * ((json.size() + 1 + 2) / 3)) << json;
    EXPECT_EQ(file.substr(0, 80), DS_MakeSecureHeader("machine-one"));
    // The 0xAA fill proves that the zero checked after the JSON came from the decoder and was not
    // there beforehand.
    std::vector<uint8_t> decoded(file.size(), 0xAA);
    const size_t n = Base64_Decode(file.c_str() + 80, decoded.size(), decoded.data(), false);
    ASSERT_EQ(n, json.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded.data())), json);
    EXPECT_EQ(decoded[json.size()], 0);

    // A missing map saves "{ }" and loads as an empty map.
    EXPECT_EQ(Call("ds_map_secure_save", {R(-1), S("empty.dat")}).val, 0.0);
    const std::string empty = ReadSave("empty.dat");
    std::vector<uint8_t> e(16, 0xAA);
    ASSERT_EQ(Base64_Decode(empty.c_str() + 80, e.size(), e.data(), false), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e.data())), "{ }");
    const double loaded = Load("empty.dat");
    ASSERT_GE(loaded, 0.0);
    EXPECT_EQ(g_DSMapPool.Get(int32_t(loaded))->Size(), 0);
    EXPECT_TRUE(Errors::seen.empty());
}

TEST_F(SecureMaps, RoundTripKeepsValuesAndNestedStructures) {
    int32_t id, innerId;
    CDS_Map* m = NewMap(&id);
    CDS_Map* inner = NewMap(&innerId);
    const int32_t listId = DS_ListNew();
    CDS_List* list = g_DSListPool.Get(listId);
    Held a(S("text")), b(R(2.5)), c(S("x"));
    list->Add(&a.v);
    list->Add(&b.v);
    inner->Add(&c.v, &b.v);
    Held kText(S("t")), kNum(S("n")), kBig(S("big")), kList(S("list")), kMap(S("map")), kBool(S("flag"));
    m->Add(&kText.v, &a.v);
    m->Add(&kNum.v, &b.v);
    // The shift binds tighter than the or, giving 2^60 + 5. A double can't hold that number
    // exactly, so the low 5 survives only if the value travels as a 64-bit integer.
    RValue big = I64(int64_t(1) << 60 | 5);
    m->Add(&kBig.v, &big);
    // A nested structure is stored as its numeric id with a mark bit in the kind; the mark is what
    // separates a list or map from a plain number.
    RValue lv = R(listId);
    lv.kind |= DS_MARK_LIST;
    RValue mv = R(innerId);
    mv.kind |= DS_MARK_MAP;
    m->Add(&kList.v, &lv);
    m->Add(&kMap.v, &mv);
    RValue t = B(true);
    m->Add(&kBool.v, &t);

    Call("ds_map_secure_save", {R(id), S("dir/round.dat")});
    const double back = Load("dir/round.dat");
    ASSERT_GE(back, 0.0);
    // A different id ensures that the checks below read the loaded map and not the source, which
    // is still in the pool.
    ASSERT_NE(int32_t(back), id) << "a new map";
    CDS_Map* n = g_DSMapPool.Get(int32_t(back));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Size(), 6);
    // Find points at a key and value pair, so [1] is the value; it returns null for an absent key.
    EXPECT_EQ(Text(n->Find(&kText.v)[1]), "text");
    EXPECT_EQ(n->Find(&kNum.v)[1].val, 2.5);
    EXPECT_EQ(n->Find(&kBool.v)[1].val, 1.0);
    const RValue* bigBack = &n->Find(&kBig.v)[1];
    ASSERT_EQ(RValue_Kind(bigBack), VALUE_INT64);
    EXPECT_EQ(bigBack->v64, (int64_t(1) << 60) | 5);
    const RValue* l = &n->Find(&kList.v)[1];
    ASSERT_TRUE(l->kind & DS_MARK_LIST);
    // The value holds the id of the loaded list, which has to be looked up in the list pool to
    // reach its items.
    CDS_List* lb = g_DSListPool.Get(int32_t(l->val));
    ASSERT_NE(lb, nullptr);
    ASSERT_EQ(lb->Size(), 2);
    EXPECT_EQ(Text(*lb->GetItem(0)), "text");
    const RValue* mm = &n->Find(&kMap.v)[1];
    ASSERT_TRUE(mm->kind & DS_MARK_MAP);
    CDS_Map* ib = g_DSMapPool.Get(int32_t(mm->val));
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(ib->Find(&c.v)[1].val, 2.5);
}

TEST_F(SecureMaps, AlteredShortForeignAndBrokenTextsDoNotLoad) {
    int32_t id;
    CDS_Map* m = NewMap(&id);
    Held k(S("k")), v(R(1));
    m->Add(&k.v, &v.v);
    Call("ds_map_secure_save", {R(id), S("good.dat")});
    const std::string good = ReadSave("good.dat");
    EXPECT_GE(Load("good.dat"), 0.0);
    // First, middle and last digit of the header. The replacement always differs from the old
    // digit and is still a hex digit, so only the comparison can refuse it.
    for (size_t pos : {size_t(0), size_t(39), size_t(79)}) {
        std::string bad = good;
        bad[pos] = bad[pos] == 'a' ? 'b' : 'a';
        WriteSave("bad.dat", bad);
        EXPECT_EQ(Load("bad.dat"), -1.0) << pos;
    }
    WriteSave("short.dat", good.substr(0, 79));
    EXPECT_EQ(Load("short.dat"), -1.0);
    // The header is good here, so the refusal must come from the body. The length 9 is the eight
    // characters and their zero, as in a real save.
    WriteSave("nojson.dat", good.substr(0, 80) + Base64_Encode(reinterpret_cast<const uint8_t*>("not json"), 9));
    EXPECT_EQ(Load("nojson.dat"), -1.0);
    EXPECT_EQ(Load("missing.dat"), -1.0);
    SecureMap_SetMachineIdForTests("another-machine");
    EXPECT_EQ(Load("good.dat"), -1.0) << "a file copied to another machine";
    // A name that leads out of the save area is neither written nor read.
    SecureMap_SetMachineIdForTests("machine-one");
    Call("ds_map_secure_save", {R(id), S("../../outside.dat")});
    // From root/xdg/SecureMapGame two steps up lead to root; the next check covers a name that
    // climbed only one.
    EXPECT_FALSE(fs::exists(root / "outside.dat"));
    EXPECT_FALSE(fs::exists(root / "xdg" / "outside.dat"));
    EXPECT_TRUE(Errors::seen.empty());
}

TEST_F(SecureMaps, BuffersTakeTheTextAtTheirPosition) {
    int32_t id;
    CDS_Map* m = NewMap(&id);
    Held k(S("score")), v(R(42));
    m->Add(&k.v, &v.v);
    const int32_t grow = Buffer_Create(1, buffer_grow, 1);
    ASSERT_GE(grow, 0);
    EXPECT_EQ(Call("ds_map_secure_save_buffer", {R(id), R(grow)}).val, 0.0);
    IBuffer* b = Buffer_Get(grow);
    const std::string text = DS_SecureMapText(id);
    EXPECT_EQ(b->Tell(), int32_t(text.size())) << "no terminator written";
    // The save left the position at the end of the text and loading starts at the position, so
    // rewind first.
    b->Seek(0, 0);
    const double back = Call("ds_map_secure_load_buffer", {R(grow)}).val;
    ASSERT_GE(back, 0.0);
    EXPECT_EQ(g_DSMapPool.Get(int32_t(back))->Find(&k.v)[1].val, 42.0);

    // A fixed buffer without room: -2 and nothing written.
    const int32_t small = Buffer_Create(16, buffer_fixed, 1);
    EXPECT_EQ(Call("ds_map_secure_save_buffer", {R(id), R(small)}).val, -2.0);
    EXPECT_EQ(Buffer_Get(small)->Tell(), 0);
    EXPECT_EQ(Call("ds_map_secure_load_buffer", {R(small)}).val, -1.0);
    // No such buffer: reported by the buffer layer's message, -1.
    EXPECT_EQ(Call("ds_map_secure_save_buffer", {R(id), R(9999)}).val, -1.0);
    // Compared before the load call below, so the single message belongs to the save, and the
    // earlier -2 and -1 results reported nothing.
    EXPECT_EQ(Errors::seen, std::vector<std::string>{"Illegal Buffer Index 9999"});
    EXPECT_EQ(Call("ds_map_secure_load_buffer", {R(9999)}).val, -1.0);
    Buffer_Destroy(grow);
    Buffer_Destroy(small);
}

TEST_F(SecureMaps, JsonReadingHandlesEveryKindAndBoundsNesting) {
    // The digits between the i64 markers are hexadecimal: "10" comes back as the integer 16.
    const int32_t id = JSON_ToDsMap("{\"a\":null,\"b\":true,\"c\":3,\"d\":[1,{\"e\":\"f\"}],\"g\":\"@i64@10$i64$\"}");
    ASSERT_GE(id, 0);
    CDS_Map* m = g_DSMapPool.Get(id);
    Held a(S("a")), b(S("b")), c(S("c")), d(S("d")), g(S("g"));
    EXPECT_EQ(RValue_Kind(&m->Find(&a.v)[1]), VALUE_PTR);
    EXPECT_EQ(m->Find(&b.v)[1].val, 1.0);
    EXPECT_EQ(m->Find(&c.v)[1].val, 3.0);
    EXPECT_EQ(m->Find(&g.v)[1].v64, 16);
    EXPECT_TRUE(m->Find(&d.v)[1].kind & DS_MARK_LIST);
    EXPECT_EQ(JSON_ToDsMap("{ broken"), -1);
    // A bare number is valid JSON but has no entries to make a map from.
    EXPECT_EQ(JSON_ToDsMap("42"), -1);
    const int32_t arr = JSON_ToDsMap("[1,2,3]");
    ASSERT_GE(arr, 0);
    // A top-level array has no keys of its own, so it is stored as a marked list under "default".
    Held def(S("default"));
    EXPECT_TRUE(g_DSMapPool.Get(arr)->Find(&def.v)[1].kind & DS_MARK_LIST);
    // Deep nesting is refused by the parser's depth limit instead of recursing without end.
    std::string deep(100000, '[');
    EXPECT_EQ(JSON_ToDsMap(("{\"x\":" + deep).c_str()), -1);
    // A map holding itself writes the repeated reference as null.
    int32_t self;
    CDS_Map* s = NewMap(&self);
    // The map's own id, marked as a map, makes the cycle.
    RValue sv = R(self);
    sv.kind |= DS_MARK_MAP;
    s->Add(&a.v, &sv);
    std::string json;
    ASSERT_TRUE(DS_MapToJSONString(self, &json));
    EXPECT_EQ(json, "{ \"a\": null }");
}

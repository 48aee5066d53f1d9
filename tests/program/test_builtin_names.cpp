// The program's built-in table against the registration lists of the built-in families (tests/data/builtin_names.txt,
// made by scripts/extract_builtin_names.py): it prints, family by family, the names the program does not register
// yet, and fails on a missing name of a family marked built, on a registered count other than the listed one, and on
// names of an ordered family registered out of their order.
//
// The table is built as the program builds it (every part installed, then the registration phases) in a child
// process, so the hooks and tables that installing sets up stay out of the other tests of this program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TempName.h"
#include "program/Program.h"
#include "gamedata/Header.h"
#include "runner/MainWiring.h"
#include "runner/Startup.h"
#include "vm/BuiltinFunction.h"

namespace {

struct ListedName {
    std::string name;
    std::string count; // "-" when the lists give none
};

struct Family {
    std::string id, phase, state;
    bool ordered = false;
    std::vector<ListedName> names;
    bool Built() const { return state == "built"; }
};

std::vector<Family> ReadLists() {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/data/builtin_names.txt");
    std::vector<Family> families;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "family") {
            Family f;
            std::string order;
            words >> f.id >> f.phase >> order;
            std::getline(words >> std::ws, f.state);
            f.ordered = order == "ordered";
            families.push_back(f);
        } else if (!families.empty()) {
            ListedName n{first, "-"};
            words >> n.count;
            families.back().names.push_back(n);
        }
    }
    return families;
}

struct Registered {
    int index;
    int count;
};

// Installs the program's parts in a child process, registers every family as the start-up does (the newer runtime
// mode when asked: its names are a superset) and returns the table: name, count, in registration order.
std::vector<std::pair<std::string, int>> ProgramTable(bool newerRuntime) {
    const std::string path = Test_TempPath("qv_builtin_table_", newerRuntime ? "_newer" : "_older").string();
    const pid_t pid = fork();
    if (pid == 0) {
        Program_Install();
        Runner_InstallCoreWiring();
        Builtins_RegisterProgramTable(newerRuntime);
        FILE* f = std::fopen(path.c_str(), "w");
        for (int i = 0; f && i < Function_Count(); ++i)
            std::fprintf(f, "%s %d\n", Function_GetRecord(i)->name, Function_GetRecord(i)->argCount);
        if (f) std::fclose(f);
        _exit(f ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<std::pair<std::string, int>> table;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the registration child failed";
    std::ifstream in(path);
    std::string name;
    int count;
    while (in >> name >> count) table.emplace_back(name, count);
    std::remove(path.c_str());
    return table;
}

TEST(BuiltinNames, TableFollowsTheRegistrationLists) {
    const std::vector<Family> families = ReadLists();
    ASSERT_FALSE(families.empty()) << "tests/data/builtin_names.txt holds no family";
    const auto table = ProgramTable(true);
    ASSERT_FALSE(table.empty());
    std::map<std::string, Registered> first; // a name's first record is the one calls find
    for (int i = 0; i < int(table.size()); ++i)
        first.emplace(table[size_t(i)].first, Registered{i, table[size_t(i)].second});

    std::ostringstream report;
    int listed = 0, registered = 0;
    std::map<std::string, bool> inLists;
    for (const Family& f : families) {
        std::vector<std::string> missing;
        const Registered* previous = nullptr;
        std::string previousName;
        for (const ListedName& n : f.names) {
            ++listed;
            inLists[n.name] = true;
            auto it = first.find(n.name);
            if (it == first.end()) {
                missing.push_back(n.name);
                continue;
            }
            ++registered;
            const Registered& r = it->second;
            if (n.count != "-") {
                EXPECT_EQ(std::to_string(r.count), n.count)
                    << n.name << " (" << f.id << ") is registered with another argument count than listed";
            }
            if (f.ordered && previous) {
                EXPECT_LT(previous->index, r.index) << f.id << ": " << n.name << " is registered before "
                                                    << previousName << ", which the list puts first";
            }
            previous = &r;
            previousName = n.name;
        }
        if (missing.empty()) continue;
        report << f.id << " (" << f.state << "): " << missing.size() << " of " << f.names.size() << " missing:";
        for (const std::string& m : missing) report << " " << m;
        report << "\n";
        EXPECT_FALSE(f.Built()) << f.id << " is marked built, yet " << missing.size() << " of its names are missing";
    }
    std::vector<std::string> extra;
    for (const auto& [name, count] : table)
        if (!inLists.count(name)) extra.push_back(name);
    std::printf("The registration lists name %d built-ins; the program registers %d of them (%d records in all).\n"
                "Missing, by family:\n%s",
                listed, registered, int(table.size()), report.str().c_str());
    if (!extra.empty()) {
        std::printf("Registered but in no list:");
        for (const std::string& e : extra) std::printf(" %s", e.c_str());
        std::printf("\n");
    }
}

// The resource names of the newer runtime mode only: absent from the table of an older game.
TEST(BuiltinNames, NewerModeResourceNamesAreLeftOutOfOlderGames) {
    const auto older = ProgramTable(false);
    const auto newer = ProgramTable(true);
    auto has = [](const std::vector<std::pair<std::string, int>>& t, const std::string& name) {
        for (const auto& e : t)
            if (e.first == name) return true;
        return false;
    };
    for (const char* name :
         {"room_set_viewport", "room_get_viewport", "room_get_camera", "room_set_camera", "texturegroup_get_textures",
          "texturegroup_get_sprites", "texturegroup_get_fonts", "texturegroup_get_tilesets", "texture_debug_messages",
          "sprite_set_speed", "sprite_get_speed_type", "sprite_get_speed"}) {
        EXPECT_FALSE(has(older, name)) << name;
        EXPECT_TRUE(has(newer, name)) << name;
    }
    // Names of either mode, the layer family's and the Steam family's among them: their names never depend on the mode.
    for (const char* name :
         {"room_set_width", "object_add", "asset_get_index", "timeline_name", "highscore_add", "layer_get_id",
          "layer_background_change", "tilemap_get", "tile_set_index", "layer_instance_get_instance",
          "steam_initialised", "steam_activate_overlay", "steam_ugc_send_query"}) {
        EXPECT_TRUE(has(older, name)) << name;
        EXPECT_TRUE(has(newer, name)) << name;
    }
}

} // namespace

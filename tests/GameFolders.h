// GameFolders.h: a temporary game folder (the bundle) and save area for tests of the file layer and of the
// built-ins above it. The folders are made under the temporary folder with a random name, the working directory
// moves into the bundle, XDG_DATA_HOME points at the save area's parent and the file layer is initialised for the
// project; the destructor undoes all of it and removes the folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "foundation/FileLayer.h"

struct GameFolders {
    std::filesystem::path root, bundle, save, oldCwd;
    std::string oldXdg;
    bool hadXdg = false;
    bool ready = false; // the file layer accepted the game

    GameFolders(const std::string& prefix, const std::string& project, const std::string& gameFile = "data.win") {
        namespace fs = std::filesystem;
        root = fs::temp_directory_path() / (prefix + std::to_string(std::random_device{}()));
        bundle = root / "bundle";
        save = root / "xdg" / project;
        fs::create_directories(bundle);
        oldCwd = fs::current_path();
        fs::current_path(bundle);
        if (const char* x = std::getenv("XDG_DATA_HOME")) {
            hadXdg = true;
            oldXdg = x;
        }
        setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        FileLayer_Reset();
        ready = FileLayer_Init((bundle / gameFile).string(), project, false);
    }

    ~GameFolders() {
        FileLayer_Reset();
        std::filesystem::current_path(oldCwd);
        if (hadXdg)
            setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    GameFolders(const GameFolders&) = delete;
    GameFolders& operator=(const GameFolders&) = delete;
};

// What the tests of the program file, of ending the player and of the hand-over share: the
// stand-in players (tests/delivery/handover_player.cpp, variants A, B and C, found beside
// the test program, and the signed copies of sign_players.sh), fresh folders beside the
// test program, and the paths in the system's Windows form. Used by the test's own thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "text/text.h"

namespace zemvo::testing {

#ifdef _WIN32
inline constexpr const char* kSuffix = ".exe";
#else
inline constexpr const char* kSuffix = "";
#endif
inline constexpr int kPatience = 60;  // seconds: Wine starts slowly on a loaded machine

// A program built beside the test program.
std::filesystem::path built(const std::string& program);

std::string readAll(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// A name no other test, run at the same time, uses.
std::string uniqueName(const std::string& tag);

// The folders the tests made, removed once they are over (what cannot go yet stays).
std::vector<std::filesystem::path>& madeFolders();

// A fresh folder beside the test program (spaces in its name), one of madeFolders().
std::filesystem::path freshFolder(const std::string& tag);

// The path in the system's Windows form.
Text windowsForm(const std::filesystem::path& path);

// The signed stand-ins (sign_players.sh), when the test runs under CTest; empty otherwise.
std::filesystem::path signedFolder();

// variant: "a" or "b" as built, a program of the signed folder ("signed-a", ...), or
// "junk", bytes that no system runs.
std::filesystem::path copyProgram(const std::string& variant, const std::filesystem::path& to);

// The lines the started stand-in wrote into started.txt in folder.
std::vector<std::string> startedLines(const std::filesystem::path& folder);

// A stand-in player, started from a copy of variant A under name in folder; ready when
// waitReady returns true (its window, if asked, listed). asUser: Linux, run as that user.
struct Player {
  Player(const std::filesystem::path& folder, const std::string& name,
         std::vector<std::string> options = {}, int asUser = -1);
  bool waitReady();
  std::filesystem::path ready;
  std::unique_ptr<TestProcess> process;
};

}  // namespace zemvo::testing

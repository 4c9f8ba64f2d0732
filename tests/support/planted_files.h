// What somebody may plant at a path before the library uses it (POSIX): each case makes
// aPath into something that is not a plain file of the library's, aVictim being a file
// of somebody else's that must stay untouched.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace zp::test {

struct PlantedFile {
  const char* what;
  void (*plant)(const std::string& aPath, const std::string& aVictim);
};

inline const PlantedFile kPlantedFiles[] = {
    {"a link to a victim file",
     [](const std::string& p, const std::string& v) { std::filesystem::create_symlink(v, p); }},
    {"a FIFO",
     [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
    {"a folder",
     [](const std::string& p, const std::string&) { std::filesystem::create_directory(p); }},
    {"a link to /dev/zero",
     [](const std::string& p, const std::string&) {
       std::filesystem::create_symlink("/dev/zero", p);
     }},
    {"a dangling link",
     [](const std::string& p, const std::string& v) {
       std::filesystem::create_symlink(v + ".new", p);
     }},
};

}  // namespace zp::test

#pragma once
#include <string>

namespace zelk {
namespace test {

// TempDir: a fresh folder for one test, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// File helpers for tests.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
// Mode bits (permission part) of a path, -1 when missing.
int fileMode(const std::string& path);
// Runs a shell command; returns its exit status (-1 when it could not run).
int runCommand(const std::string& command);
// True when a program is on PATH.
bool haveTool(const std::string& name);

}  // namespace test
}  // namespace zelk

#pragma once
// Planted: something other than a file of this user's own, put in advance at
// a path where the library is about to write, as another user of a shared
// folder could. untouched() checks afterwards that it was left as it was.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelk {
namespace test {

enum class PlantKind {
    Symlink,         // a symbolic link to a file of this user beside it
    HardLink,        // a second name of a file of this user beside it
    Foreign,         // a file of another user (needs root), writable by all
    Folder,          // a folder
    Fifo,            // a FIFO without a reader (SIGALRM ends a process blocked on it)
    FifoWithReader,  // a FIFO that this object holds open for reading
};

const char* plantKindName(PlantKind kind);
// PrintTo: the name, in test names and messages.
void PrintTo(PlantKind kind, std::ostream* os);
// allPlantKinds: every kind, for tables of cases.
std::vector<PlantKind> allPlantKinds();

class Planted {
public:
    // Planted: puts the kind at path; the file a link names is made as
    // path + ".target" (mode 0644).
    Planted(PlantKind kind, const std::string& path);
    ~Planted();
    Planted(const Planted&) = delete;
    Planted& operator=(const Planted&) = delete;

    // unsupported: why the kind cannot be made here ("" when it can).
    static std::string unsupported(PlantKind kind);
    // untouched: what was planted is still there, with its bytes and mode,
    // and nothing was written into a FIFO.
    ::testing::AssertionResult untouched() const;

private:
    PlantKind kind_;
    std::string path_;
    std::string target_;
    int reader_ = -1;
};

}  // namespace test
}  // namespace zelk

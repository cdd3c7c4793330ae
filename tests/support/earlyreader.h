#pragma once
// EarlyReader: a second process that opens a file for reading and keeps the
// descriptor, as another user of a shared folder could before the library
// writes there. It runs as "nobody" when the test runs as root (the file and
// its folder must then be readable by others), else as this user.
#include <string>
#include <sys/types.h>

namespace zelk {
namespace test {

class EarlyReader {
public:
    // EarlyReader: returns once the process holds the descriptor; opened()
    // says whether its open succeeded.
    explicit EarlyReader(const std::string& path);
    ~EarlyReader();
    EarlyReader(const EarlyReader&) = delete;
    EarlyReader& operator=(const EarlyReader&) = delete;

    bool opened() const { return opened_; }
    // foreign: the process runs as another user.
    bool foreign() const { return foreign_; }
    // readAll: the whole file as the kept descriptor gives it now, from its
    // start; "" also when the process is gone.
    std::string readAll();

private:
    pid_t pid_ = -1;
    int peer_ = -1;  // socket to the process
    bool opened_ = false;
    bool foreign_ = false;
};

}  // namespace test
}  // namespace zelk

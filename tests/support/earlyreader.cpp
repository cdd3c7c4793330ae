/*
 * Runs a forked child that opens a file and keeps the descriptor, and talks to it over a socket
 * pair. The constructor waits for one status byte; after that each readAll() sends one request
 * byte and receives a length followed by that many bytes. Closing the parent's socket is the
 * signal to stop, and the destructor then collects the child.
 */
#include "support/earlyreader.h"
#include "support/nobody.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace zelk {
namespace test {

namespace {

// MSG_NOSIGNAL: a process that is gone gives a failure, not SIGPIPE.
bool writeAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool readAllOf(int fd, void* data, size_t length) {
    char* p = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t n = ::read(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 means the other side has closed; data may then be partly filled.
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The child: only system calls between fork and _exit. Answers one status
// byte for the open, then for each request byte the file's length and bytes.
[[noreturn]] void serve(const char* path, bool dropToNobody, const NobodyIds& nobody, int peer) {
    // The user changes before the open, so the file's permissions are tested against nobody and
    // not root.
    if (dropToNobody && !becomeNobody(nobody)) ::_exit(2);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    const char status = fd >= 0 ? '1' : '0';
    if (!writeAll(peer, &status, 1) || fd < 0) ::_exit(1);
    char request;
    while (::read(peer, &request, 1) == 1) {
        // One answer holds at most 65536 bytes: once buf is full, read is asked for 0 bytes and
        // the loop ends.
        char buf[65536];
        uint32_t total = 0;
        ssize_t n;
        // Rewinds the descriptor opened at the start, so the answer comes from that same file even
        // if its path now names another.
        if (::lseek(fd, 0, SEEK_SET) == 0) {
            while ((n = ::read(fd, buf + total, sizeof buf - total)) > 0) total += static_cast<uint32_t>(n);
        }
        if (!writeAll(peer, &total, sizeof total) || !writeAll(peer, buf, total)) ::_exit(1);
    }
    ::_exit(0);
}

}  // namespace

EarlyReader::EarlyReader(const std::string& path) {
    foreign_ = ::geteuid() == 0;
    const NobodyIds nobody = nobodyIds();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    pid_ = ::fork();
    // The destructor does not run for a constructor that throws, so both sockets are closed here.
    if (pid_ < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    // The child must give up the parent's end. If it kept it open, its read would never see the
    // end of requests and the destructor would wait forever.
    if (pid_ == 0) {
        ::close(pair[0]);
        serve(path.c_str(), foreign_, nobody, pair[1]);
    }
    ::close(pair[1]);
    peer_ = pair[0];
    char status = '0';
    // Blocks until the child has tried its open. A child that exits before that sends nothing,
    // which counts as not opened.
    opened_ = readAllOf(peer_, &status, 1) && status == '1';
}

EarlyReader::~EarlyReader() {
    // This has to come before waitpid, since the child leaves its loop only when the socket
    // closes.
    if (peer_ >= 0) ::close(peer_);  // end of requests: the child exits
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string EarlyReader::readAll() {
    const char request = 'r';
    uint32_t total = 0;
    if (!opened_ || !writeAll(peer_, &request, 1) || !readAllOf(peer_, &total, sizeof total)) return "";
    std::string text(total, '\0');
    if (total > 0 && !readAllOf(peer_, &text[0], total)) return "";
    return text;
}

}  // namespace test
}  // namespace zelk

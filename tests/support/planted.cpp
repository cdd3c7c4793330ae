/*
 * Puts an obstacle at a path where other code is about to write, and later tells whether that code
 * left it alone. The constructor creates the obstacle with a known content, mode and owner, and
 * untouched() checks the same facts again, so the two switches must agree for each kind. Files are
 * not removed by the destructor, which only closes the FIFO's reader and stops the timer.
 */
#include "support/planted.h"
#include "support/nobody.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/tempdir.h"

namespace zelk {
namespace test {

namespace {

const char kContent[] = "nicht fuer die Diagnose\n";
const mode_t kMode = 0644;
// The timer for a FIFO without a reader, whose blocking open for writing would otherwise wait
// forever.
const unsigned kFifoSeconds = 30;

// Reads errno for the message, so the system call has to be the condition itself, with no other
// call in between.
void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

uid_t nobody() { return nobodyIds().uid; }

void makeFile(const std::string& path, mode_t mode) {
    writeFile(path, kContent);
    // The explicit chmod gives the exact mode whatever the umask is; sameFile() compares it bit by
    // bit.
    check(::chmod(path.c_str(), mode) == 0, "chmod " + path);
}

::testing::AssertionResult sameFile(const std::string& path, mode_t mode, uid_t owner) {
    struct stat st;
    // lstat, so that a symbolic link put in the file's place counts as a change and is not
    // followed.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ::testing::AssertionFailure() << path << " is gone";
    // The mask 07777 includes the set-user, set-group and sticky bits, so setting one of them is
    // noticed too.
    if ((st.st_mode & 07777) != mode)
        return ::testing::AssertionFailure() << path << " mode " << std::oct << (st.st_mode & 07777);
    if (st.st_uid != owner) return ::testing::AssertionFailure() << path << " owner " << st.st_uid;
    const std::string now = readFile(path);
    if (now != kContent) return ::testing::AssertionFailure() << path << " holds \"" << now << "\"";
    return ::testing::AssertionSuccess();
}

bool emptyFolder(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    // A folder that cannot be opened counts as not empty, so the caller reports a failure.
    if (d == nullptr) return false;
    bool empty = true;
    while (const struct dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    ::closedir(d);
    return empty;
}

}  // namespace

const char* plantKindName(PlantKind kind) {
    switch (kind) {
        case PlantKind::Symlink: return "Symlink";
        case PlantKind::HardLink: return "HardLink";
        case PlantKind::Foreign: return "Foreign";
        case PlantKind::Folder: return "Folder";
        case PlantKind::Fifo: return "Fifo";
        case PlantKind::FifoWithReader: return "FifoWithReader";
    }
    // Reached only for a value that is none of the enumerators.
    return "?";
}

// GoogleTest finds this overload through the argument's namespace and prints the name instead of
// raw bytes.
void PrintTo(PlantKind kind, std::ostream* os) { *os << plantKindName(kind); }

// A new kind has to be added by hand here, in plantKindName() and in the switches of Planted.
std::vector<PlantKind> allPlantKinds() {
    return {PlantKind::Symlink, PlantKind::HardLink, PlantKind::Foreign,
            PlantKind::Folder,  PlantKind::Fifo,     PlantKind::FifoWithReader};
}

// An empty string means the kind can be planted. Ask before constructing: without root, Foreign
// would throw at its chown.
std::string Planted::unsupported(PlantKind kind) {
    if (kind == PlantKind::Foreign && ::geteuid() != 0) return "a file of another user needs root";
    return "";
}

// The target lies beside path, hence in the same folder, and a hard link cannot cross file
// systems.
Planted::Planted(PlantKind kind, const std::string& path) : kind_(kind), path_(path), target_(path + ".target") {
    switch (kind) {
        case PlantKind::Symlink:
            makeFile(target_, kMode);
            check(::symlink(target_.c_str(), path.c_str()) == 0, "symlink " + path);
            break;
        case PlantKind::HardLink:
            makeFile(target_, kMode);
            check(::link(target_.c_str(), path.c_str()) == 0, "link " + path);
            break;
        case PlantKind::Foreign:
            makeFile(path, 0666);
            // The group id -1 leaves the group as it is; only the owner changes.
            check(::chown(path.c_str(), nobody(), static_cast<gid_t>(-1)) == 0, "chown " + path);
            break;
        case PlantKind::Folder:
            check(::mkdir(path.c_str(), 0777) == 0, "mkdir " + path);
            // mkdir applies the umask, which at 022 would leave 0755, while untouched() expects
            // exactly 0777.
            check(::chmod(path.c_str(), 0777) == 0, "chmod " + path);
            break;
        case PlantKind::Fifo:
        case PlantKind::FifoWithReader:
            check(::mkfifo(path.c_str(), 0666) == 0, "mkfifo " + path);
            check(::chmod(path.c_str(), 0666) == 0, "chmod " + path);
            if (kind == PlantKind::FifoWithReader) {
                // O_NONBLOCK lets the open return without a writer. From then on a writer's open
                // succeeds at once, so bytes can really arrive.
                reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                check(reader_ >= 0, "open " + path);
            } else {
                ::alarm(kFifoSeconds);  // a writer that waits for a reader ends the test
            }
            break;
    }
}

Planted::~Planted() {
    if (reader_ >= 0) ::close(reader_);
    // A process has a single alarm, so this also cancels one set by another Planted that is still
    // alive.
    if (kind_ == PlantKind::Fifo) ::alarm(0);
}

::testing::AssertionResult Planted::untouched() const {
    struct stat st;
    switch (kind_) {
        case PlantKind::Symlink: {
            char to[4096];
            const ssize_t n = ::readlink(path_.c_str(), to, sizeof to);
            // readlink writes no terminating zero, so the text is built from its count, after the
            // error value has been ruled out.
            if (n < 0 || std::string(to, static_cast<size_t>(n)) != target_)
                return ::testing::AssertionFailure() << path_ << " is no longer the link";
            return sameFile(target_, kMode, ::geteuid());
        }
        case PlantKind::HardLink: {
            struct stat other;
            // Both names must still lead to one inode. A file renamed over path would have its
            // own, even with equal content.
            if (::lstat(path_.c_str(), &st) != 0 || ::lstat(target_.c_str(), &other) != 0 || st.st_ino != other.st_ino)
                return ::testing::AssertionFailure() << path_ << " is no longer the second name";
            return sameFile(target_, kMode, ::geteuid());
        }
        case PlantKind::Foreign:
            return sameFile(path_, 0666, nobody());
        case PlantKind::Folder:
            if (::lstat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0777)
                return ::testing::AssertionFailure() << path_ << " is no longer the folder";
            if (!emptyFolder(path_)) return ::testing::AssertionFailure() << "something was put into " << path_;
            return ::testing::AssertionSuccess();
        case PlantKind::Fifo:
        case PlantKind::FifoWithReader:
            if (::lstat(path_.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode) || (st.st_mode & 07777) != 0666)
                return ::testing::AssertionFailure() << path_ << " is no longer the FIFO";
            if (reader_ >= 0) {
                char c;
                // The read does not block: it returns 0 without a writer and -1 when one has
                // written nothing. A byte that is found is also taken out of the FIFO.
                if (::read(reader_, &c, 1) > 0) return ::testing::AssertionFailure() << "bytes written into " << path_;
            }
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "unknown kind";
}

}  // namespace test
}  // namespace zelk

/*
 * Wraps POSIX file calls for testing, reading, writing, copying, deleting and listing paths,
 * reporting failure by return value or, in the delete functions, not at all. Whole-file reads and
 * writes meet in readBinaryFromFile and writeFile, which copyFile chains through a malloc buffer.
 * openOwnFile is the stricter way in: it hands out a descriptor only for a regular file with one
 * link that belongs to the effective user. Temporary names are built from random bytes, but
 * nothing is created under them here.
 */
#include <zelkutil/files.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zelkutil/random.h>

namespace zelk {

// stat follows symbolic links, so a link counts as its target; a dangling link, a device, a socket
// or an error gives 0.
char pathExists(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return 'd';
    if (S_ISREG(st.st_mode)) return 'f';
    return 0;
}

bool createDir(const std::string& path, int mode) {
    return !path.empty() && ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool fileExists(const std::string& path) { return pathExists(path) == 'f'; }

namespace {
// write may take fewer bytes than asked, so the loop advances by what was taken and tries again
// after a signal interruption.
bool writeAll(int fd, const unsigned char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// flags brings O_TRUNC or O_APPEND. A null data pointer is accepted only with length 0, which
// still creates the file.
bool writeFile(const std::string& path, const unsigned char* data, size_t length, int flags) {
    if (path.empty() || (data == nullptr && length > 0)) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    if (fd < 0) return false;
    bool ok = writeAll(fd, data, length);
    // close can report a delayed write error, so it counts towards the result.
    if (::close(fd) != 0) ok = false;
    return ok;
}
}  // namespace

bool copyFile(const std::string& from, const std::string& to, bool overwrite) {
    if (pathExists(from) != 'f') return false;
    // access rather than pathExists, so that a device or socket at the target also blocks the
    // copy.
    if (!overwrite && ::access(to.c_str(), F_OK) == 0) return false;
    unsigned char* data = nullptr;
    // The source is in memory before the target is truncated. An empty source gives n = 0 and a
    // null buffer, which writeFile accepts.
    long n = readBinaryFromFile(from, &data);
    if (n < 0) return false;
    bool ok = writeFile(to, data, static_cast<size_t>(n), O_TRUNC);
    std::free(data);
    return ok;
}

bool writeBinary2File(const std::string& path, const unsigned char* data, size_t length) {
    return writeFile(path, data, length, O_TRUNC);
}

bool appendBinary2File(const std::string& path, const unsigned char* data, size_t length) {
    return writeFile(path, data, length, O_APPEND);
}

// recursive empties the folder, removeSelf removes it: true/false leaves the folder standing,
// while false/true works only if it was empty already, since rmdir refuses a non-empty one.
void deleteDirRecursive(const std::string& path, bool recursive, bool removeSelf) {
    struct stat st;
    // lstat keeps links to directories from being followed: as the path itself such a link ends
    // the call, and as an entry below it is unlinked while its target stays.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (recursive) {
        if (DIR* d = ::opendir(path.c_str())) {
            while (struct dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                std::string child = getFullFilename(path, e->d_name);
                struct stat cs;
                if (::lstat(child.c_str(), &cs) != 0) continue;
                if (S_ISDIR(cs.st_mode)) {
                    deleteDirRecursive(child, true, true);
                } else {
                    ::unlink(child.c_str());
                }
            }
            ::closedir(d);
        }
    }
    if (removeSelf) ::rmdir(path.c_str());
}

void deleteFile(const std::string& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

// Overwrites the file's current length with zeros and syncs before unlinking; the unlink is
// attempted even if opening or overwriting fails.
void deleteFileSecure(const std::string& path) {
    if (pathExists(path) != 'f') return;
    // No O_TRUNC, since truncation would drop the old length before the zeros are written over it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_size > 0) {
            std::vector<unsigned char> zeros(4096, 0);
            off_t left = st.st_size;
            while (left > 0) {
                // A 5000-byte file takes chunks of 4096 and 904.
                size_t chunk = static_cast<size_t>(std::min<off_t>(left, static_cast<off_t>(zeros.size())));
                if (!writeAll(fd, zeros.data(), chunk)) break;
                left -= static_cast<off_t>(chunk);
            }
            ::fsync(fd);
        }
        ::close(fd);
    }
    ::unlink(path.c_str());
}

long getFileLength(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

// On success the caller owns *data and releases it with std::free. An empty file returns 0 with
// *data null; a failed read returns -1, also with *data null.
long readBinaryFromFile(const std::string& path, unsigned char** data) {
    if (data == nullptr) return -1;
    *data = nullptr;
    if (pathExists(path) != 'f') return -1;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    std::vector<unsigned char> buf;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) buf.insert(buf.end(), chunk, chunk + n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return -1;
    if (buf.empty()) return 0;
    auto* out = static_cast<unsigned char*>(std::malloc(buf.size()));
    if (out == nullptr) return -1;
    std::memcpy(out, buf.data(), buf.size());
    *data = out;
    return static_cast<long>(buf.size());
}

std::string getFullFilename(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

namespace {
// Why a path is not written: anything but a regular file of this user alone.
// Another link to the file, hard or symbolic, would put the data wherever it
// points.
const char* refusalOf(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "symbolischer Link";
    if (!S_ISREG(st.st_mode)) return "keine regul\344re Datei";
    if (st.st_uid != ::geteuid()) return "Datei eines anderen Benutzers";
    if (st.st_nlink != 1) return "Datei mit weiteren Links";
    return nullptr;
}
}  // namespace

int openOwnFile(const std::string& path, int extraFlags, const char** refusal) {
    const char* unused = nullptr;
    if (refusal == nullptr) refusal = &unused;
    *refusal = nullptr;
    if (path.empty()) return -1;
    // O_NONBLOCK: a FIFO without a reader fails at once instead of hanging.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extraFlags, 0600);
    struct stat st;
    if (fd < 0) {
        // Only to name the reason; nothing was opened.
        if (::lstat(path.c_str(), &st) == 0) *refusal = refusalOf(st);
        return -1;
    }
    // The descriptor decides, not the name: the path may have changed since.
    if (::fstat(fd, &st) != 0 || (*refusal = refusalOf(st)) != nullptr) {
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK was needed only for the open; the caller gets a descriptor in ordinary blocking
    // mode.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

namespace {
// tempName: folder/prefix and 24 hex digits of fresh random bytes; empty when
// the random source gives none, since any other name could be predicted.
std::string tempName(const std::string& folder, const char* prefix) {
    unsigned char raw[12];
    if (!RandomGenerator::getGenerator().generate(raw, sizeof raw)) return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string s(prefix);
    // The byte 0x3f becomes "3f", high half first.
    for (unsigned char b : raw) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return getFullFilename(folder, s);
}
}  // namespace

std::string createTempDirName(const std::string& parent) { return tempName(parent, "zelkdir"); }
std::string createTempFileName(const std::string& folder) { return tempName(folder, "zelktmp"); }

DirReader::DirReader(const std::string& folder, const std::string& pattern) {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return;
    // "*.*" is taken as everything, because fnmatch would demand a dot in the name.
    const bool all = pattern == "*" || pattern == "*.*" || pattern.empty();
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (!all && ::fnmatch(pattern.c_str(), e->d_name, 0) != 0) continue;
        // Needs the full path, as d_name is relative to folder; entries that are neither kind are
        // left out.
        char kind = pathExists(getFullFilename(folder, e->d_name));
        if (kind == 'd') dirs_.emplace_back(e->d_name);
        else if (kind == 'f') files_.emplace_back(e->d_name);
    }
    ::closedir(d);
    // readdir promises no order, so sorting makes the listing repeatable.
    std::sort(files_.begin(), files_.end());
    std::sort(dirs_.begin(), dirs_.end());
}

DirReader::~DirReader() = default;

}  // namespace zelk

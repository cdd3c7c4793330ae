#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include <zelkutil/export.h>

namespace zelk {

// pathExists: 'd' for a folder, 'f' for a regular file, 0 for anything else or nothing.
ZELKUTIL_EXPORT char pathExists(const std::string& path);
// createDir: creates one folder with the given mode (umask applies); true on success.
ZELKUTIL_EXPORT bool createDir(const std::string& path, int mode);
ZELKUTIL_EXPORT bool fileExists(const std::string& path);
// copyFile: byte copy; with overwrite false an existing target fails.
ZELKUTIL_EXPORT bool copyFile(const std::string& from, const std::string& to, bool overwrite);
ZELKUTIL_EXPORT bool writeBinary2File(const std::string& path, const unsigned char* data, size_t length);
ZELKUTIL_EXPORT bool appendBinary2File(const std::string& path, const unsigned char* data, size_t length);
// deleteDirRecursive: removes the folder's content (recursive) and the folder
// itself (removeSelf). Never follows symbolic links; a file path is left alone.
ZELKUTIL_EXPORT void deleteDirRecursive(const std::string& path, bool recursive, bool removeSelf);
ZELKUTIL_EXPORT void deleteFile(const std::string& path);
// deleteFileSecure: overwrites the file with zeros, then removes it.
ZELKUTIL_EXPORT void deleteFileSecure(const std::string& path);
// getFileLength: size in bytes, -1 when the file is missing.
ZELKUTIL_EXPORT long getFileLength(const std::string& path);
// readBinaryFromFile: the file's length with *data a malloc buffer the caller
// frees; 0 for an empty file and -1 for a missing or unreadable one, *data NULL.
ZELKUTIL_EXPORT long readBinaryFromFile(const std::string& path, unsigned char** data);

// openOwnFile: opens path for writing (O_WRONLY | O_CREAT | extraFlags, such
// as O_APPEND), creating it owner-only (0600) when it is missing, without
// following a link at it and without waiting for a FIFO's reader. Only a
// regular file of the effective user with no other link to it is opened; an
// existing file is neither emptied nor re-moded here. Returns the descriptor
// (the caller closes it), or -1: then *refusal (may be NULL) names why the
// thing at the path was refused, or is NULL when the open merely failed (no
// folder, no permission on an own file).
ZELKUTIL_EXPORT int openOwnFile(const std::string& path, int extraFlags, const char** refusal);

ZELKUTIL_EXPORT std::string getFullFilename(const std::string& folder, const std::string& name);
// createTempDirName / createTempFileName: fresh, unpredictable paths inside the
// given folder; nothing is created. Empty when the random source fails (the
// file functions here fail on an empty path).
ZELKUTIL_EXPORT std::string createTempDirName(const std::string& parent);
ZELKUTIL_EXPORT std::string createTempFileName(const std::string& folder);

// DirReader: bare names of the files and the subfolders of a folder that match
// a pattern ("*" and "*.*" match every name).
class ZELKUTIL_EXPORT DirReader {
public:
    DirReader(const std::string& folder, const std::string& pattern);
    virtual ~DirReader();
    const std::vector<std::string>& getFiles() const { return files_; }
    const std::vector<std::string>& getDirectories() const { return dirs_; }

private:
    std::vector<std::string> files_;
    std::vector<std::string> dirs_;
};

}  // namespace zelk

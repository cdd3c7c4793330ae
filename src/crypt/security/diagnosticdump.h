#pragma once
// The diagnostic dump of decrypted data, and the owner-only file it goes to.
// Internal.
#include <string>

#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

// openOwnFile: opens path for writing, creating it owner-only (0600) when it
// is missing, without following a link at it and without waiting for a
// FIFO's reader. Only a regular file of the effective user with no other link
// to it is opened; an existing file is neither emptied nor re-moded here.
// Returns the descriptor (the caller closes it), or -1: then *refusal names
// why the thing at the path was refused, or is NULL when the open merely
// failed (no folder, no permission on an own file).
int openOwnFile(const std::string& path, const char** refusal);

// writeBase64ToOwnFile: replaces what the file at path held by the Base64 text
// of data (lines of 64 characters, each ended by LF), owner-only. True when
// the file was opened; *refusal as with openOwnFile.
bool writeBase64ToOwnFile(const unsigned char* data, unsigned length, const std::string& path,
                          const char** refusal);

// writeDiagnosticDump: when the settings name a dump file, writes data into it
// in the base log folder. A refused path is left alone and gets one line on
// logger (not owned, may be NULL) in context; any other failure is silent.
void writeDiagnosticDump(Logger* logger, const char* context, const unsigned char* data, unsigned length);

}  // namespace zelkcrypt
}  // namespace zelk

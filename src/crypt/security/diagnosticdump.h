#pragma once
// The diagnostic dump of decrypted data into an owner-only file.
// Internal.
#include <string>

#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

// writeBase64ToOwnFile: replaces the file at path by a fresh owner-only file
// (0600) holding the Base64 text of data (lines of 64 characters, each ended
// by LF); a descriptor opened on the old file sees none of it. True when the
// new file took the name; *refusal as with zelk::openOwnFile, which checks
// the path first.
bool writeBase64ToOwnFile(const unsigned char* data, unsigned length, const std::string& path,
                          const char** refusal);

// writeDiagnosticDump: when the settings name a dump file, writes data into it
// in the base log folder. A refused path is left alone and gets one line on
// logger (not owned, may be NULL) in context; any other failure is silent.
void writeDiagnosticDump(Logger* logger, const char* context, const unsigned char* data, unsigned length);

}  // namespace zelkcrypt
}  // namespace zelk

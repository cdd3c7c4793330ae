#pragma once
// The diagnostic dump of decrypted data into an owner-only file.
// Internal.
#include <string>

#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

// writeBase64ToOwnFile: replaces what the file at path held by the Base64 text
// of data (lines of 64 characters, each ended by LF), owner-only. True when
// the file was opened; *refusal as with zelk::openOwnFile.
bool writeBase64ToOwnFile(const unsigned char* data, unsigned length, const std::string& path,
                          const char** refusal);

// writeDiagnosticDump: when the settings name a dump file, writes data into it
// in the base log folder. A refused path is left alone and gets one line on
// logger (not owned, may be NULL) in context; any other failure is silent.
void writeDiagnosticDump(Logger* logger, const char* context, const unsigned char* data, unsigned length);

}  // namespace zelkcrypt
}  // namespace zelk

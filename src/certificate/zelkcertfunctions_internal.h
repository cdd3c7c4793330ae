#pragma once
// Internal forwarder of doDecompressUNIXfile (not exported).

namespace zelk {
namespace zelkcrypt {

int decompressUNIXfile(const char* inputFile, const char* outputFile);

}  // namespace zelkcrypt
}  // namespace zelk

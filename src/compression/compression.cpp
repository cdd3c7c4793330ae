// The exported compression functions: the inner layer drives one CallZlib,
// the outer layer adds the C interface's start and end lines.
#include <zelkcrypt/compression.h>

#include <string>

#include <zelkutil/text.h>

#include "capi/capiframe.h"
#include "compression/callzlib.h"
#include "loadorder.h"

using zelk::zelkcrypt::CallZlib;

// The CallZlib object lives for this one call only. Unlike doCompressGZIPfile, nothing is logged
// at this level; the return code of the CallZlib method goes back unchanged.
int doCompressGZIP(unsigned char* data, unsigned int length, unsigned char** result, unsigned int* resultLength) {
    CallZlib zlib;
    return zlib.compressGZIP(data, length, result, resultLength);
}

int doDecompressGZIP(unsigned char* data, unsigned int length, unsigned char** result, unsigned int* resultLength) {
    CallZlib zlib;
    return zlib.decompressGZIP(data, length, result, resultLength);
}

// Writes three log lines around the work: the input path, the output path, then "finished" with
// the return code. The logger pointer is read once, so all three lines go to the same logger. A
// NULL logger only drops the lines; the compression still runs.
int doCompressGZIPfile(const char* inPath, const char* outPath) {
    zelk::Logger* log = zelk::zelkcrypt::load::compressionLogger;
    const char context[] = "doCompressGZIPfile";
    if (log != nullptr) log->log(context, zelk::LOG_NO_VALUE, inPath, zelk::LOG_NO_VALUE);
    CallZlib zlib;
    if (log != nullptr) log->log(context, zelk::LOG_NO_VALUE, outPath, zelk::LOG_NO_VALUE);
    int rc = zlib.compressGZIP(inPath, outPath);
    if (log != nullptr) log->log(context, zelk::LOG_NO_VALUE, "finished", rc);
    return rc;
}

// The opposite direction writes no log lines here; the return code is all it reports.
int doDecompressGZIPfile(const char* inPath, const char* outPath) {
    CallZlib zlib;
    return zlib.decompressGZIP(inPath, outPath);
}

namespace {

// The END line of the memory facades: the END text and both sizes.
std::string sizesLine(unsigned int uncompressed, unsigned int compressed) {
    // The uncompressed size comes first whichever direction ran, so the callers order the
    // arguments. 1000 bytes packed into 120 give END_TEXT followed by " uncompressed size=1000
    // compressed size= 120".
    return zelk::zelkcrypt::load::END_TEXT + " uncompressed size=" + zelk::long2String(uncompressed) +
           " compressed size= " + zelk::long2String(compressed);
}

}  // namespace

int compressGZIP(unsigned char* data, unsigned int length, unsigned char** result, unsigned int* resultLength) {
    // Not static: built on first use, it would be destroyed at exit before a
    // host's globals that still compress.
    const std::string context = "zelkcrypt::compressGZIP";
    zelk::zelkcrypt::capiStart(context);
    int rc = doCompressGZIP(data, length, result, resultLength);
    // Must follow the inner call, which receives resultLength to fill in. A NULL resultLength is
    // logged as size 0. The end line is written for error codes too, with rc beside the sizes.
    zelk::zelkcrypt::capiEnd(context, sizesLine(length, resultLength ? *resultLength : 0), rc);
    return rc;
}

int decompressGZIP(unsigned char* data, unsigned int length, unsigned char** result, unsigned int* resultLength) {
    const std::string context = "zelkcrypt::decompressGZIP";
    zelk::zelkcrypt::capiStart(context);
    int rc = doDecompressGZIP(data, length, result, resultLength);
    // Sizes are swapped against compressGZIP: here length counts the compressed input and
    // *resultLength the unpacked output.
    zelk::zelkcrypt::capiEnd(context, sizesLine(resultLength ? *resultLength : 0, length), rc);
    return rc;
}

int compressGZIPfile(const char* inPath, const char* outPath) {
    const std::string context = "zelkcrypt::compressGZIPfile";
    zelk::zelkcrypt::capiStart(context);
    int rc = doCompressGZIPfile(inPath, outPath);
    // The file functions have no sizes at hand, so they use the capiEnd form that takes just the
    // context and rc.
    zelk::zelkcrypt::capiEnd(context, rc);
    return rc;
}

int decompressGZIPfile(const char* inPath, const char* outPath) {
    const std::string context = "zelkcrypt::decompressGZIPfile";
    zelk::zelkcrypt::capiStart(context);
    int rc = doDecompressGZIPfile(inPath, outPath);
    zelk::zelkcrypt::capiEnd(context, rc);
    return rc;
}

#pragma once
// Inputs for the fault tests: committed fixtures, and bad variants of a good
// input (empty, cut, random, oversized, a DER header claiming a huge length,
// a folder or nothing in place of a file, other fixtures of the wrong type).
#include <string>
#include <vector>

#include <zelkcrypt/zelkzertifikatparameter.h>

namespace zelk {
namespace faults {

extern const char kPin[];     // PIN of the committed key stores
extern const char kNewPin[];  // the PIN tests change to

// fixture: the bytes of tests/data/<name>.
std::string fixture(const std::string& name);
// copyFixture: tests/data/<name> to path; false when it failed.
bool copyFixture(const std::string& name, const std::string& path);
// makeFixturePse: a folder PSE (0700) under parent holding the committed
// key store of key a and its certificate; false when it failed.
bool makeFixturePse(const std::string& parent);
// randomBytes: n bytes from a generator seeded with `seed` (same each run).
std::string randomBytes(size_t n, unsigned seed);
// base64: bytes as one line of Base64.
std::string base64(const std::string& bytes);
// parameters: valid certificate parameters for a key-store creation.
zelk::zelkcrypt::ZelkZertifikatParameter parameters();

// BadInput: one bad variant; placed as a file of `bytes`, a folder or nothing.
struct BadInput {
    enum Kind { Bytes, Folder, Missing };
    std::string name;
    Kind kind;
    std::string bytes;
};

// badVariants: the generic bad variants of `good`, then each of `wrongTypes`
// (fixture names) as a variant named after it.
std::vector<BadInput> badVariants(const std::string& good, const std::vector<std::string>& wrongTypes = {});
// badBuffers: the byte variants of badVariants (no folder, no missing file).
std::vector<BadInput> badBuffers(const std::string& good, const std::vector<std::string>& wrongTypes = {});
// place: puts the variant at path (nothing there beforehand).
void place(const BadInput& input, const std::string& path);

// hex: a result code as "0x...", for failure messages.
std::string hex(long code);
// oneOf: code is one of the allowed codes.
bool oneOf(long code, const std::vector<long>& allowed);

// listFolder: the names in a folder, sorted; empty when it is missing.
std::vector<std::string> listFolder(const std::string& path);
// exists: anything at path.
bool exists(const std::string& path);

}  // namespace faults
}  // namespace zelk

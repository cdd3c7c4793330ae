/*
 * Supplies the fault tests with known inputs, damaged variants of them and small helpers for
 * judging results. A test hands a good input to badVariants or badBuffers, walks the returned
 * list, has place put an entry on disk and compares the code it gets, with hex for the message.
 * Nothing is kept between calls, and random data depends on length and seed alone, so a failing
 * variant can be rebuilt from its name. The names matter to callers: tests pick expected codes by
 * comparing them.
 */
#include "badfiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include <zelkutil/base64.h>

#include "support/fixtures.h"
#include "support/tempdir.h"

namespace zelk {
namespace faults {

const char kPin[] = "123456";
const char kNewPin[] = "654321";

std::string fixture(const std::string& name) { return zelk::test::readFile(zelk::test::dataPath(name)); }

// An empty read counts as failure, so a fixture that is itself empty cannot be copied with this.
// Reading the copy back turns a failed write into false.
bool copyFixture(const std::string& name, const std::string& path) {
    const std::string bytes = fixture(name);
    if (bytes.empty()) return false;
    zelk::test::writeFile(path, bytes);
    return zelk::test::readFile(path) == bytes;
}

// mkdir fails when the folder exists, so a second call with the same parent returns false. What
// was made before a failing step stays.
bool makeFixturePse(const std::string& parent) {
    const std::string pse = parent + "/PSE";
    return ::mkdir(pse.c_str(), 0700) == 0 && copyFixture("keys/pse_a/zelk_private.p12", pse + "/zelk_private.p12") &&
           copyFixture("keys/pse_a/zelk_public.cer", pse + "/zelk_public.cer");
}

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

// The string is first sized for the longest result and then cut to the count the encoder returns.
std::string base64(const std::string& bytes) {
    std::string text(BaseEncode::Base64EncodeGetLength(bytes.size()), '\0');
    text.resize(BaseEncode::Base64Encode(&text[0], reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    return text;
}

zelk::zelkcrypt::ZelkZertifikatParameter parameters() {
    zelk::zelkcrypt::ZelkZertifikatParameter p(1);
    p.setzeSeriennummer(4711, "20240101120000000");
    p.setzeGueltigkeit("20240101000000Z", "20340101000000Z");
    p.setzeSubjektName("Fault Test");
    p.setzeSubjektOrganisation(nullptr, nullptr);
    return p;
}

std::vector<BadInput> badBuffers(const std::string& good, const std::vector<std::string>& wrongTypes) {
    std::vector<BadInput> v;
    v.push_back({"empty", BadInput::Bytes, ""});
    // With an empty input the cuts below would only repeat "empty", and end - 1 could wrap round.
    if (!good.empty()) {
        v.push_back({"first byte", BadInput::Bytes, good.substr(0, 1)});
        v.push_back({"first half", BadInput::Bytes, good.substr(0, good.size() / 2)});
        // Text loses a byte of its last line, not just its line end.
        size_t end = good.size();
        while (end > 1 && (good[end - 1] == '\n' || good[end - 1] == '\r')) --end;
        // For "AB==" plus a line feed, end stops at 4 and the variant is "AB=".
        v.push_back({"one byte short", BadInput::Bytes, good.substr(0, end - 1)});
    }
    v.push_back({"random 4 KiB", BadInput::Bytes, randomBytes(4096, 1)});
    v.push_back({"random 3 MiB", BadInput::Bytes, randomBytes(3u << 20, 2)});
    // A SEQUENCE claiming 2 GiB of content behind a few bytes.
    v.push_back({"length bomb", BadInput::Bytes, std::string("\x30\x84\x7f\xff\xff\xff\x02\x01\x03", 9)});
    v.push_back({"zero bytes", BadInput::Bytes, std::string(2048, '\0')});
    v.push_back({"text", BadInput::Bytes, "Dies ist keine Datei der erwarteten Art.\n"});
    for (const std::string& name : wrongTypes) v.push_back({name, BadInput::Bytes, fixture(name)});
    return v;
}

std::vector<BadInput> badVariants(const std::string& good, const std::vector<std::string>& wrongTypes) {
    std::vector<BadInput> v = badBuffers(good, wrongTypes);
    v.push_back({"folder", BadInput::Folder, ""});
    v.push_back({"missing", BadInput::Missing, ""});
    return v;
}

void place(const BadInput& input, const std::string& path) {
    switch (input.kind) {
        case BadInput::Bytes:
            zelk::test::writeFile(path, input.bytes);
            break;
        case BadInput::Folder:
            ::mkdir(path.c_str(), 0700);
            break;
        case BadInput::Missing:
            break;
    }
}

// Negative codes stay decimal: %lx would show -2008 as a long row of f digits.
std::string hex(long code) {
    char text[32];
    std::snprintf(text, sizeof text, code < 0 ? "%ld" : "0x%lx", code);
    return text;
}

bool oneOf(long code, const std::vector<long>& allowed) {
    return std::find(allowed.begin(), allowed.end(), code) != allowed.end();
}

// readdir gives no fixed order, hence the sort.
std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// lstat does not follow links, so a dangling link counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace faults
}  // namespace zelk

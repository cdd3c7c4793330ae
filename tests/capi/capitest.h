#pragma once
// Helpers of the C-interface tests.
#include <string>
#include <vector>

#include <zelkcrypt/zelkzertifikatparameter.h>
#include <zelkutil/logger.h>

#include "support/fixtures.h"
#include "support/tempdir.h"

namespace capitest {

// The PIN of the committed key stores.
constexpr const char* FIXTURE_PIN = "123456";

inline std::string fixture(const std::string& name) { return zelk::test::readFile(zelk::test::dataPath(name)); }
inline std::string fixturePath(const std::string& name) { return zelk::test::dataPath(name); }

// Parameters of a small self-signed certificate.
inline zelk::zelkcrypt::ZelkZertifikatParameter parameters() {
    zelk::zelkcrypt::ZelkZertifikatParameter p(1);
    p.generiereSeriennummerUndGueltigkeit();
    p.setzeSubjektName("Test Host");
    p.setzeSubjektOrganisation(nullptr, nullptr);
    return p;
}

// The Log records of one context.
inline std::vector<zelk::LogRecord> linesOf(const zelk::testing::LogCapture& cap, const std::string& context) {
    std::vector<zelk::LogRecord> out;
    for (const auto& r : cap.records()) {
        if (r.kind == zelk::LogKind::Log && r.context == context) out.push_back(r);
    }
    return out;
}

// Every record that holds `text` anywhere, as dump lines.
inline std::vector<std::string> recordsHolding(const zelk::testing::LogCapture& cap, const std::string& text) {
    std::vector<std::string> out;
    for (const auto& r : cap.records()) {
        if (r.context.find(text) != std::string::npos || r.message.find(text) != std::string::npos ||
            r.category.find(text) != std::string::npos) {
            out.push_back(r.context + " | " + r.message);
        }
    }
    return out;
}

// The bare names of the files in a folder.
std::vector<std::string> filesIn(const std::string& folder);

}  // namespace capitest

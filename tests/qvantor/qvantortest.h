#pragma once
// Helpers of the stand-in's tests.
#include <string>
#include <vector>

#include <qvantor/qvantor.h>

#include "support/fixtures.h"

namespace qvtest {

constexpr const char* kPin = "123456";  // PIN of the committed key stores

// LogSink: a log record that keeps every message with its level.
struct LogSink {
    qvantLogRecord record{&LogSink::callback, this};
    std::vector<std::pair<int, std::string>> lines;
    static void callback(int level, const char* message, void* context) {
        static_cast<LogSink*>(context)->lines.emplace_back(level, message);
    }
    bool contains(const std::string& text) const {
        for (const auto& l : lines) {
            if (l.second.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

// Token: an open token, released when the test ends.
class Token {
public:
    explicit Token(const std::string& path) {
        char err[1024];
        rc = qvantGetToken(&handle, &info, path.c_str(), err, sizeof err, nullptr);
        error = err;
    }
    ~Token() {
        if (rc == 0) qvantReleaseToken(handle, nullptr);
    }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    int rc = -1;
    int handle = 0;
    int info = 0;
    std::string error;
};

inline std::string keyPath(const std::string& name) { return zelk::test::dataPath("keys/" + name); }
inline std::string tokenPath(const std::string& name) { return zelk::test::dataPath("token/" + name); }

}  // namespace qvtest

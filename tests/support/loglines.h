#pragma once
// logMessages: the messages of the log lines ("time kind category | context |
// value | message | code") in log with the given context whose message starts
// with prefix. Header only: the unload test links nothing of ours.
#include <sstream>
#include <string>
#include <vector>

namespace zelk {
namespace test {

inline std::vector<std::string> logMessages(const std::string& log, const std::string& context,
                                            const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(log);
    const std::string key = " | " + context + " | ";
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(key);
        if (at == std::string::npos) continue;
        const size_t message = line.find(" | ", at + key.size());
        if (message != std::string::npos && line.compare(message + 3, prefix.size(), prefix) == 0)
            out.push_back(line.substr(message + 3));
    }
    return out;
}

}  // namespace test
}  // namespace zelk

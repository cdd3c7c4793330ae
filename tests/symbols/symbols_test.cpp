// Every name in expected/*.txt must be exported by libzelkcrypt.so: a plain
// line is a symbol name (C linkage); a line ending in "(" is the start of a
// demangled C++ name.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> runNm(const std::string& args) {
    std::vector<std::string> out;
    std::string cmd = std::string(std::getenv("ZELK_NM")) + " -D --defined-only " + args + " '" +
                      std::getenv("ZELK_LIBRARY") + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // "address type name"
        size_t a = s.find(' ');
        size_t b = a == std::string::npos ? a : s.find(' ', a + 1);
        if (b != std::string::npos) out.push_back(s.substr(b + 1));
    }
    ::pclose(p);
    return out;
}

std::vector<std::string> expectedNames() {
    std::vector<std::string> names;
    std::string dir = std::getenv("ZELK_SYMBOLS_DIR");
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (struct dirent* e = ::readdir(d)) {
        std::string f = e->d_name;
        if (f.size() < 5 || f.substr(f.size() - 4) != ".txt") continue;
        std::ifstream in(dir + "/" + f);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] != '#') names.push_back(line);
        }
    }
    ::closedir(d);
    return names;
}

}  // namespace

TEST(Symbols, ExpectedNamesAreExported) {
    std::vector<std::string> raw = runNm("");
    std::vector<std::string> demangled = runNm("-C");
    ASSERT_FALSE(raw.empty());
    std::set<std::string> rawSet(raw.begin(), raw.end());
    std::vector<std::string> names = expectedNames();
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        bool found = false;
        if (name.back() == '(') {
            for (const auto& d : demangled) {
                if (d.compare(0, name.size(), name) == 0 || d.find(" " + name) != std::string::npos ||
                    d.find("::" + name) != std::string::npos) {
                    found = true;
                    break;
                }
            }
        } else {
            found = rawSet.count(name) > 0;
        }
        EXPECT_TRUE(found) << "not exported: " << name;
    }
}

TEST(Symbols, InternalsStayHidden) {
    std::vector<std::string> demangled = runNm("-C");
    for (const auto& d : demangled) {
        EXPECT_EQ(d.find("zelkcrypt::load::"), std::string::npos) << d;
        EXPECT_EQ(d.find("zelkcrypt::detail::"), std::string::npos) << d;
    }
}

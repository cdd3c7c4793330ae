// Each library exports exactly the names in expected/<library>/*.txt, the
// same in every build type: one demangled name a line, as `nm -D -C` prints
// it with std::string written short; a C name stands as it is. Constructors
// and destructors appear once although the library has several copies.
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Symbol {
    char type;         // nm's letter: T, V, u, ...
    std::string name;  // demangled
};

std::string shortStrings(std::string name) {
    static const std::string longForm = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >";
    for (size_t at; (at = name.find(longForm)) != std::string::npos;) name.replace(at, longForm.size(), "std::string");
    return name;
}

std::string libraryPath(const std::string& library) {
    const char* path = std::getenv(("ZELK_LIB_" + library).c_str());
    return path == nullptr ? std::string() : path;
}

std::vector<Symbol> exported(const std::string& library) {
    std::vector<Symbol> out;
    std::string cmd = std::string(std::getenv("ZELK_NM")) + " -D --defined-only -C '" + libraryPath(library) + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::string line;
    for (int c; (c = std::fgetc(p)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        // "address type name"
        size_t a = line.find(' ');
        if (a != std::string::npos && a + 3 <= line.size()) out.push_back({line[a + 1], shortStrings(line.substr(a + 3))});
        line.clear();
    }
    ::pclose(p);
    return out;
}

std::set<std::string> expectedNames(const std::string& library) {
    std::set<std::string> names;
    std::string dir = std::string(std::getenv("ZELK_SYMBOLS_DIR")) + "/" + library;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (struct dirent* e = ::readdir(d)) {
        std::string f = e->d_name;
        if (f.size() < 5 || f.substr(f.size() - 4) != ".txt") continue;
        std::ifstream in(dir + "/" + f);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') names.insert(line);
    }
    ::closedir(d);
    return names;
}

class Symbols : public ::testing::TestWithParam<std::string> {};

TEST_P(Symbols, ExportsExactlyTheExpectedNames) {
    std::vector<Symbol> symbols = exported(GetParam());
    ASSERT_FALSE(symbols.empty()) << libraryPath(GetParam());
    std::set<std::string> expected = expectedNames(GetParam());
    ASSERT_FALSE(expected.empty());
    std::set<std::string> actual;
    for (const Symbol& s : symbols) actual.insert(s.name);
    for (const std::string& name : expected) EXPECT_TRUE(actual.count(name) > 0) << "not exported: " << name;
    for (const std::string& name : actual) EXPECT_TRUE(expected.count(name) > 0) << "exported, not listed: " << name;
}

// A GNU unique symbol keeps its library mapped after dlclose.
TEST_P(Symbols, NoUniqueSymbols) {
    for (const Symbol& s : exported(GetParam())) EXPECT_NE(s.type, 'u') << s.name;
}

INSTANTIATE_TEST_SUITE_P(Libraries, Symbols, ::testing::Values("zelkcrypt", "zelkutil", "qvantor"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(Symbols, InternalsStayHidden) {
    for (const Symbol& s : exported("zelkcrypt")) {
        EXPECT_EQ(s.name.find("zelkcrypt::load::"), std::string::npos) << s.name;
        EXPECT_EQ(s.name.find("zelkcrypt::detail::"), std::string::npos) << s.name;
    }
}

}  // namespace

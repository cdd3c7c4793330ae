// A host that loads libzelkcrypt with dlopen, opens portal handles, signs,
// and unloads it again: the libraries' mappings are gone afterwards, xmlsec's
// with them, the handle table's teardown has closed each token once through
// the live adapter, and repeated cycles leave no mapping, descriptor or heap
// block behind (the leak checker of the sanitizer build, or valgrind, sees the
// last), nor an OpenSSL provider the host never loaded. A host that exits with
// the library still loaded gets the same teardown.
//
// This executable links no library of ours, so what /proc/self/maps shows of
// them comes from dlopen alone.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/loglines.h"

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif
#ifndef RUNNING_ON_VALGRIND
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

// The libraries that must not outlive dlclose: ours, and what the token
// library signs XML with. libcrypto pins itself, so it stays.
const char* const OURS[] = {"libzelkcrypt.so", "libzelkutil.so", "libqvantor.so"};
const char* const XMLSEC[] = {"libxmlsec1.so", "libxmlsec1-openssl.so", "libxml2.so", "libxslt.so"};

// ZElKCertManager::getInstance() and ZElKCertManager::createCertificate(const
// std::string&, ZElKCert*&) const, called by the Itanium ABI's rules: a const
// member function takes its object as the first argument.
const char* const GET_INSTANCE = "_ZN4zelk9zelkcrypt15ZElKCertManager11getInstanceEv";
const char* const CREATE_CERTIFICATE =
    "_ZNK4zelk9zelkcrypt15ZElKCertManager17createCertificateERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERPNS0_8ZElKCertE";
// ZElKCertPOZ::getEncryptionCertificate(const char*, std::string&) const: the
// token's certificate, in memory the token library hands out and takes back.
const char* const GET_ENCRYPTION_CERTIFICATE =
    "_ZNK4zelk9zelkcrypt11ZElKCertPOZ24getEncryptionCertificateEPKcRNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
// ZElKCertPOZ::signXML(const std::string& operation, const char* pin, const
// std::string& xml, std::string& signedXml) const: xmlsec in the token library.
const char* const SIGN_XML =
    "_ZNK4zelk9zelkcrypt11ZElKCertPOZ7signXMLERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPKcS9_RS7_";
// P12_check(certificate, key store, PIN): loads the providers of the library
// itself and draws random bytes.
const char* const P12_CHECK = "P12_check";
using GetInstance = const void* (*)();
using CreateCertificate = int (*)(const void*, const std::string&, void*&);
using GetEncryptionCertificate = unsigned long (*)(const void*, const char*, std::string&);
using SignXml = unsigned long (*)(const void*, const std::string&, const char*, const std::string&, std::string&);
using P12Check = int (*)(const char*, const char*, const char*);
const char PIN[] = "123456";  // of the committed key stores
const char XML[] =
    "<Transfer xmlns=\"http://www.example.org/tadrin/1\"><DatenTeil><Nutzdatenblock>"
    "<Nutzdaten><Betrag>42</Betrag></Nutzdaten><Sig/></Nutzdatenblock></DatenTeil></Transfer>";

std::vector<std::string> mapLines() {
    std::vector<std::string> lines;
    std::ifstream in("/proc/self/maps");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The mappings of a library, by the base name of the mapped file.
std::vector<std::string> mappingsOf(const std::string& library) {
    std::vector<std::string> out;
    for (const std::string& line : mapLines()) {
        size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, library.size(), library) == 0) out.push_back(line);
    }
    return out;
}

// Mappings of files (the libraries and what they map): the sanitizers'
// allocator adds anonymous mappings of its own as the heap grows, so under
// them only these are compared.
size_t fileMappings() {
    size_t n = 0;
    for (const std::string& line : mapLines())
        if (line.find(" /") != std::string::npos) ++n;
    return n;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// Valgrind's allocator, like the sanitizers', maps anonymous memory of its own.
bool ownHeapMappings() { return SANITIZED || RUNNING_ON_VALGRIND; }

// Whether the legacy provider is active in OpenSSL's default library context.
// This host never loads it, nor links libcrypto: before the first load of the
// library libcrypto is not even there.
bool legacyActive() {
    void* crypto = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
    if (crypto == nullptr) return false;
    auto available = reinterpret_cast<int (*)(void*, const char*)>(::dlsym(crypto, "OSSL_PROVIDER_available"));
    const bool active = available != nullptr && available(nullptr, "legacy") == 1;
    ::dlclose(crypto);
    return active;
}

// Success when none of the libraries is mapped; else their mappings.
template <size_t N>
::testing::AssertionResult unmapped(const char* const (&names)[N]) {
    std::string left;
    for (const char* name : names)
        for (const std::string& m : mappingsOf(name)) left += m + "\n";
    if (left.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "still mapped:\n" << left;
}

size_t openDescriptors() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (struct dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n - 1;  // the listing's own descriptor
}

std::string keyFile(const std::string& name) { return std::string(ZELK_TEST_DATA_DIR) + "/keys/" + name; }

class Unload : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* lib : OURS) ASSERT_TRUE(mappingsOf(lib).empty()) << lib << " is mapped before dlopen";
        for (const char* lib : XMLSEC) ASSERT_TRUE(mappingsOf(lib).empty()) << lib << " is mapped before dlopen";
        ASSERT_FALSE(legacyActive());
        char pattern[] = "/tmp/zelk-unload-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        logFile = dir + "/zelk.log";
        // Read by the utility library when its first logger is made, at each load.
        ::setenv("ZELK_LOG_LEVEL", "trace", 1);
        ::setenv("ZELK_LOG_FILE", logFile.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("ZELK_LOG_LEVEL");
        ::unsetenv("ZELK_LOG_FILE");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Loads the library and opens a portal handle on each key store; the
    // handles stay open for the teardown. With `use`, each handle also
    // fetches its certificate and signs, once on this thread and once on a
    // thread that ends before the unload, and the library checks a key store.
    void* loadAndOpen(const std::vector<std::string>& keyStores, bool use = false) {
        void* lib = ::dlopen(std::getenv("ZELK_LIBRARY"), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(lib, nullptr) << ::dlerror();
        if (lib == nullptr) return nullptr;
        auto getInstance = reinterpret_cast<GetInstance>(::dlsym(lib, GET_INSTANCE));
        auto create = reinterpret_cast<CreateCertificate>(::dlsym(lib, CREATE_CERTIFICATE));
        EXPECT_TRUE(getInstance != nullptr && create != nullptr) << ::dlerror();
        if (getInstance == nullptr || create == nullptr) return lib;
        const void* table = getInstance();
        EXPECT_NE(table, nullptr);
        auto fetch = reinterpret_cast<GetEncryptionCertificate>(::dlsym(lib, GET_ENCRYPTION_CERTIFICATE));
        auto sign = reinterpret_cast<SignXml>(::dlsym(lib, SIGN_XML));
        auto check = reinterpret_cast<P12Check>(::dlsym(lib, P12_CHECK));
        EXPECT_TRUE(fetch != nullptr && sign != nullptr && check != nullptr) << ::dlerror();
        for (const std::string& path : keyStores) {
            void* cert = nullptr;
            EXPECT_EQ(create(table, path, cert), 0) << path;
            EXPECT_NE(cert, nullptr) << path;
            if (use && cert != nullptr && fetch != nullptr) {
                std::string base64;
                EXPECT_EQ(fetch(cert, PIN, base64), 0u) << path;
                EXPECT_EQ(base64.compare(0, 4, "MIID"), 0) << base64;
            }
            if (use && cert != nullptr && sign != nullptr) {
                auto signs = [&] {
                    std::string signedXml;
                    EXPECT_EQ(sign(cert, "send-sig", PIN, XML, signedXml), 0u) << path;
                    EXPECT_NE(signedXml.find("<Signature"), std::string::npos) << signedXml;
                };
                signs();
                std::thread(signs).join();
            }
        }
        if (use && check != nullptr) {
            EXPECT_EQ(check(keyFile("a.cert.der").c_str(), keyFile("a.p12").c_str(), PIN), 0);
        }
        return lib;
    }

    std::string log() const {
        std::ifstream in(logFile, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir;
    std::string logFile;
};


TEST_F(Unload, DlcloseUnmapsTheLibrariesAfterClosingOpenTokensOnce) {
    void* lib = loadAndOpen({keyFile("a.p12"), keyFile("b.p12")});
    ASSERT_NE(lib, nullptr);
    for (const char* name : OURS) ASSERT_FALSE(mappingsOf(name).empty()) << name << " is not mapped after dlopen";
    const std::string beforeUnload = log();
    ASSERT_EQ(zelk::test::logMessages(beforeUnload, "qvantor: version", "").size(), 1u) << beforeUnload;
    ASSERT_TRUE(zelk::test::logMessages(beforeUnload, "qvantor: close", "").empty()) << beforeUnload;

    ASSERT_EQ(::dlclose(lib), 0) << ::dlerror();
    EXPECT_TRUE(unmapped(OURS)) << "after dlclose";

    // What the teardown wrote: the handle table deleted both portal handles,
    // each closed its own token once, and the adapter they closed it through
    // was the one made at the start (no second "version" line).
    const std::string all = log();
    ASSERT_EQ(all.compare(0, beforeUnload.size(), beforeUnload), 0);
    const std::string unload = all.substr(beforeUnload.size());
    std::vector<std::string> announced = zelk::test::logMessages(unload, "qvantor: close", "Token 0x");
    ASSERT_EQ(announced.size(), 2u) << unload;
    EXPECT_NE(announced[0], announced[1]) << unload;
    EXPECT_EQ(zelk::test::logMessages(unload, "qvantor: close", "Token erfolgreich geschlossen").size(), 2u) << unload;
    EXPECT_TRUE(zelk::test::logMessages(unload, "qvantor: close", "Fehler").empty()) << unload;
    EXPECT_TRUE(zelk::test::logMessages(unload, "qvantor: version", "").empty()) << unload;
}

TEST_F(Unload, RepeatedLoadAndUnloadLeavesNothingBehind) {
    // The first cycle loads what stays for good (OpenSSL's own libraries and
    // state); from then on each cycle must leave the process as it was.
    void* lib = loadAndOpen({keyFile("a.p12")}, true);
    ASSERT_NE(lib, nullptr);
    ASSERT_TRUE(legacyActive());  // the libraries' own, while they are loaded
    ASSERT_EQ(::dlclose(lib), 0) << ::dlerror();
    ASSERT_TRUE(unmapped(OURS));
    ASSERT_TRUE(unmapped(XMLSEC));
    ASSERT_FALSE(legacyActive());
    const size_t maps = mapLines().size();
    const size_t files = fileMappings();
    const size_t fds = openDescriptors();
    for (int cycle = 2; cycle <= 20; ++cycle) {
        lib = loadAndOpen({keyFile("a.p12")}, true);
        ASSERT_NE(lib, nullptr) << "cycle " << cycle;
        ASSERT_EQ(::dlclose(lib), 0) << ::dlerror();
        EXPECT_EQ(fileMappings(), files) << "cycle " << cycle;
        if (!ownHeapMappings()) {
            EXPECT_EQ(mapLines().size(), maps) << "cycle " << cycle;
        }
        EXPECT_EQ(openDescriptors(), fds) << "cycle " << cycle;
        EXPECT_TRUE(unmapped(OURS)) << "cycle " << cycle;
        EXPECT_TRUE(unmapped(XMLSEC)) << "cycle " << cycle;
        EXPECT_FALSE(legacyActive()) << "cycle " << cycle;
    }
    // Every cycle logged to the same file, signed twice and closed its token.
    const std::string all = log();
    EXPECT_EQ(zelk::test::logMessages(all, "qvantor: sign", "XML erfolgreich signiert").size(), 40u);
    EXPECT_EQ(zelk::test::logMessages(all, "qvantor: close", "Token erfolgreich geschlossen").size(), 20u);
}

TEST_F(Unload, Libxml2KeptByTheHostGetsItsEntityLoaderBack) {
    // The host uses libxml2 itself, so it outlives the unload; xmlsec, which
    // put an entity loader of its own into it, does not.
    void* xml = ::dlopen("libxml2.so.2", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(xml, nullptr) << ::dlerror();
    using Loader = void (*)();
    auto loader = reinterpret_cast<Loader (*)()>(::dlsym(xml, "xmlGetExternalEntityLoader"));
    ASSERT_NE(loader, nullptr) << ::dlerror();
    const Loader before = loader();
    void* lib = loadAndOpen({keyFile("a.p12")}, true);
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(loader(), before);  // xmlsec's, while it is loaded
    ASSERT_EQ(::dlclose(lib), 0) << ::dlerror();
    const char* const xmlsecOnly[] = {"libxmlsec1.so", "libxmlsec1-openssl.so", "libxslt.so"};
    EXPECT_TRUE(unmapped(OURS));
    EXPECT_TRUE(unmapped(xmlsecOnly));
    EXPECT_EQ(loader(), before);
    ::dlclose(xml);
}

TEST_F(Unload, ExitWithTheLibraryLoadedClosesOpenTokensOnce) {
    // The exit runs the teardowns in the order they were registered, not by
    // dependency: the handle table's still closes each token once through
    // the live adapter, and logs it, before the libraries below free what
    // they hold. A use after free fails the child under the sanitizers, and
    // their leak check runs at its exit.
    ::testing::FLAGS_gtest_death_test_style = "fast";  // the child keeps this fixture's folder
    EXPECT_EXIT(
        {
            loadAndOpen({keyFile("a.p12"), keyFile("b.p12")}, true);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string all = log();
    std::vector<std::string> announced = zelk::test::logMessages(all, "qvantor: close", "Token 0x");
    ASSERT_EQ(announced.size(), 2u) << all;
    EXPECT_NE(announced[0], announced[1]) << all;
    EXPECT_EQ(zelk::test::logMessages(all, "qvantor: close", "Token erfolgreich geschlossen").size(), 2u) << all;
    EXPECT_TRUE(zelk::test::logMessages(all, "qvantor: close", "Fehler").empty()) << all;
    EXPECT_EQ(zelk::test::logMessages(all, "qvantor: version", "").size(), 1u) << all;
}

}  // namespace

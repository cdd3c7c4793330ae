#pragma once
// Shared pieces of the benchmark programs: a heap-counting allocator, peak
// measurement with the call sites of the large blocks live at the peak,
// temporary folders, fixture paths and test data.
//
// Include this header in exactly one translation unit per program: it
// defines malloc and its relatives, which take the place of the C runtime's
// for the whole process (OpenSSL, zlib and libstdc++ included) and count
// every live byte by the allocator's usable size.
//
// Naming convention read by bench/run.sh: a benchmark is called
// "<case>/zelk" for the library's call and "<case>/<variant>" for the bare
// library doing the same work; each sets the counters "input" (bytes one
// call works on) and "peak_x" (peak heap growth during one call, as a
// multiple of the input) and a label listing the largest blocks at the peak.
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#ifndef ZELK_TEST_DATA_DIR
#error "ZELK_TEST_DATA_DIR must name tests/data"
#endif

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
}

namespace benchheap {

// While armed, every block of at least State::trackMin bytes is logged with
// its call stack and the allocation sequence numbers of its birth and death;
// the blocks live at the peak are those born at or before the peak's number
// and dead after it.
constexpr int kFrames = 24;
constexpr int kLog = 8192;
constexpr long long kAlive = INT64_MAX;

struct Block {
    void* ptr;
    size_t size;
    long long born, died;
    int depth;
    void* frames[kFrames];
};

struct State {
    std::atomic<long long> live{0};
    std::atomic<long long> peak{0};
    std::atomic<bool> armed{false};
    long long seq = 0;      // allocations seen while armed
    long long peakSeq = 0;  // seq of the allocation that set the peak
    Block log[kLog];
    int logged = 0;
    size_t trackMin = 64 * 1024;
    bool overflow = false;
};

inline State& state() {
    static State s;  // static storage, no allocation
    return s;
}

inline thread_local bool inHook = false;

inline void onAlloc(void* p) {
    if (p == nullptr) return;
    State& s = state();
    const size_t n = malloc_usable_size(p);
    const long long now = s.live.fetch_add(static_cast<long long>(n), std::memory_order_relaxed) + static_cast<long long>(n);
    if (!s.armed.load(std::memory_order_relaxed) || inHook) return;
    inHook = true;
    const long long seq = ++s.seq;
    if (n >= s.trackMin) {
        if (s.logged == kLog) {
            s.overflow = true;
        } else {
            Block& b = s.log[s.logged++];
            b.ptr = p;
            b.size = n;
            b.born = seq;
            b.died = kAlive;
            b.depth = backtrace(b.frames, kFrames);
        }
    }
    if (now > s.peak.load(std::memory_order_relaxed)) {
        s.peak.store(now, std::memory_order_relaxed);
        s.peakSeq = seq;
    }
    inHook = false;
}

inline void onFree(void* p) {
    if (p == nullptr) return;
    State& s = state();
    const size_t n = malloc_usable_size(p);
    s.live.fetch_sub(static_cast<long long>(n), std::memory_order_relaxed);
    if (n < s.trackMin || !s.armed.load(std::memory_order_relaxed)) return;
    for (int i = s.logged; i-- > 0;)
        if (s.log[i].ptr == p && s.log[i].died == kAlive) {
            s.log[i].died = s.seq;  // dead before the next allocation
            break;
        }
}

// ---------------------------------------------------------------------------
// Naming the call sites: exported names through dladdr, the program's own
// (hidden) functions through its ELF symbol table.

struct Symbols {
    struct Sym {
        uintptr_t start, end;
        std::string name;
    };
    std::vector<Sym> syms;  // sorted by start
    Symbols() {
        std::ifstream f("/proc/self/exe", std::ios::binary);
        std::string elf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (elf.size() < sizeof(Elf64_Ehdr)) return;
        const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(elf.data());
        if (eh->e_shoff == 0 || eh->e_shoff + eh->e_shnum * sizeof(Elf64_Shdr) > elf.size()) return;
        const auto* sh = reinterpret_cast<const Elf64_Shdr*>(elf.data() + eh->e_shoff);
        for (int i = 0; i < eh->e_shnum; ++i) {
            if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum) continue;
            const Elf64_Shdr& strs = sh[sh[i].sh_link];
            if (sh[i].sh_offset + sh[i].sh_size > elf.size() || strs.sh_offset + strs.sh_size > elf.size()) continue;
            const auto* sym = reinterpret_cast<const Elf64_Sym*>(elf.data() + sh[i].sh_offset);
            const size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
            for (size_t k = 0; k < count; ++k) {
                if (ELF64_ST_TYPE(sym[k].st_info) != STT_FUNC || sym[k].st_value == 0 || sym[k].st_name >= strs.sh_size)
                    continue;
                syms.push_back({sym[k].st_value, sym[k].st_value + std::max<uint64_t>(sym[k].st_size, 1),
                                elf.data() + strs.sh_offset + sym[k].st_name});
            }
        }
        std::sort(syms.begin(), syms.end(), [](const Sym& a, const Sym& b) { return a.start < b.start; });
    }
    const std::string* find(uintptr_t offset) const {
        auto it = std::upper_bound(syms.begin(), syms.end(), offset,
                                   [](uintptr_t o, const Sym& s) { return o < s.start; });
        if (it == syms.begin()) return nullptr;
        --it;
        return offset < it->end ? &it->name : nullptr;
    }
};

inline std::string shortName(const char* mangled) {
    int status = 0;
    char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string s = status == 0 && d != nullptr ? d : mangled;
    std::free(d);
    for (const char* drop : {"(anonymous namespace)::", "zelk::zelkcrypt::", "zelk::", "std::__cxx11::"}) {
        for (size_t at; (at = s.find(drop)) != std::string::npos;) s.erase(at, std::strlen(drop));
    }
    const size_t paren = s.find('(');
    if (paren != std::string::npos && paren > 0) s.erase(paren);
    return s;
}

struct Frame {
    std::string name;
    bool own;  // in this program (the library's code and the bench's)
};

inline Frame frameName(void* addr, const Symbols& own) {
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    // A return address points behind the call; step back into it.
    void* at = static_cast<char*>(addr) - 1;
    if (dladdr(at, &info) == 0) return {"?", false};
    static const void* selfBase = [] {
        Dl_info me;
        dladdr(reinterpret_cast<void*>(&shortName), &me);
        return me.dli_fbase;
    }();
    if (info.dli_fbase == selfBase) {
        const std::string* n = own.find(reinterpret_cast<uintptr_t>(at) - reinterpret_cast<uintptr_t>(info.dli_fbase));
        return {n != nullptr ? shortName(n->c_str()) : "?", true};
    }
    if (info.dli_sname != nullptr) return {shortName(info.dli_sname), false};
    const char* file = info.dli_fname != nullptr ? std::strrchr(info.dli_fname, '/') : nullptr;
    return {std::string("?") + (file != nullptr ? file + 1 : ""), false};
}

inline bool isAllocator(const std::string& n) {
    static const char* const names[] = {"malloc", "calloc", "realloc", "free", "operator new", "operator new[]",
                                        "CRYPTO_malloc", "CRYPTO_zalloc", "CRYPTO_realloc", "CRYPTO_clear_realloc",
                                        "CRYPTO_memdup", "CRYPTO_strndup", "zcalloc", "benchheap::onAlloc",
                                        "posix_memalign", "aligned_alloc", "memalign"};
    for (const char* a : names)
        if (n == a) return true;
    return n.rfind("benchheap::", 0) == 0 || n.rfind("__libc", 0) == 0;
}

// site: "our function > library call > ... > innermost allocating function".
inline std::string site(const Block& b, const Symbols& own) {
    std::vector<Frame> f;
    for (int i = 0; i < b.depth; ++i) f.push_back(frameName(b.frames[i], own));
    size_t inner = 0;
    while (inner < f.size() && (isAllocator(f[inner].name) || f[inner].name == "?")) ++inner;
    if (inner == f.size()) return "?";
    // The first frame of this program, outward from the allocation, and the
    // library function it called.
    size_t mine = inner;
    while (mine < f.size() && !f[mine].own) ++mine;
    std::string s;
    if (mine < f.size()) s = f[mine].name;
    if (std::getenv("BENCH_FULL_SITES") != nullptr) {
        for (size_t i = std::min(mine, f.size()); i-- > inner;) s += ">" + f[i].name;
        return s;
    }
    if (mine > inner && mine < f.size()) s += ">" + f[mine - 1].name;
    if (mine > inner + 1 || mine == f.size()) s += ">" + f[inner].name;
    return s;
}

}  // namespace benchheap

// The allocator hooks, exported so that every shared library binds to them.
#define BENCH_HOOK extern "C" __attribute__((visibility("default")))
BENCH_HOOK void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    benchheap::onAlloc(p);
    return p;
}
BENCH_HOOK void free(void* p) {
    benchheap::onFree(p);
    __libc_free(p);
}
BENCH_HOOK void* calloc(size_t n, size_t m) {
    void* p = __libc_calloc(n, m);
    benchheap::onAlloc(p);
    return p;
}
BENCH_HOOK void* realloc(void* old, size_t n) {
    if (old == nullptr) return malloc(n);
    if (n == 0) {
        free(old);
        return nullptr;
    }
    const size_t before = malloc_usable_size(old);
    benchheap::onFree(old);
    void* p = __libc_realloc(old, n);
    if (p == nullptr) {
        // The old block is still there: count it again, untracked.
        benchheap::state().live.fetch_add(static_cast<long long>(before), std::memory_order_relaxed);
        return nullptr;
    }
    benchheap::onAlloc(p);
    return p;
}
BENCH_HOOK void* memalign(size_t a, size_t n) {
    void* p = __libc_memalign(a, n);
    benchheap::onAlloc(p);
    return p;
}
BENCH_HOOK void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
BENCH_HOOK int posix_memalign(void** out, size_t a, size_t n) {
    if (a < sizeof(void*) || (a & (a - 1)) != 0) return 22;  // EINVAL
    void* p = memalign(a, n);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
BENCH_HOOK void* valloc(size_t n) {
    void* p = __libc_valloc(n);
    benchheap::onAlloc(p);
    return p;
}
BENCH_HOOK void* pvalloc(size_t n) {
    void* p = __libc_pvalloc(n);
    benchheap::onAlloc(p);
    return p;
}
#undef BENCH_HOOK

namespace bench {

using Bytes = std::vector<unsigned char>;
constexpr size_t kMiB = 1024 * 1024;

// Peak: heap growth of one call beyond what was live before it, and the
// tracked blocks live at that moment with their call sites.
struct Peak {
    long long bytes = 0;
    std::string where;  // "<multiple> <site>; ..." largest first
};

// measurePeak: runs fn once with the counter armed. Blocks smaller than a
// 64th of the input (at least 1 KiB, at most 16 KiB) are not logged, and
// sites holding under 5 % of the peak are left out of `where`.
template <class Fn>
Peak measurePeak(size_t input, Fn fn) {
    static bool warmed = [] {
        void* f[4];
        return backtrace(f, 4) > 0;  // loads the unwinder before it is needed
    }();
    (void)warmed;
    benchheap::State& s = benchheap::state();
    s.logged = 0;
    s.seq = 0;
    s.peakSeq = 0;
    s.overflow = false;
    s.trackMin = input != 0 ? std::min<size_t>(std::max<size_t>(input / 64, 1024), 16 * 1024) : 1024;
    const long long base = s.live.load();
    s.peak.store(base);
    s.armed.store(true);
    fn();
    s.armed.store(false);
    Peak p;
    p.bytes = s.peak.load() - base;
    std::vector<const benchheap::Block*> live;
    for (int i = 0; i < s.logged; ++i)
        if (s.log[i].born <= s.peakSeq && s.log[i].died >= s.peakSeq) live.push_back(&s.log[i]);
    static const benchheap::Symbols own;
    // Blocks from the same site are summed.
    struct Site {
        std::string at;
        size_t bytes;
        int blocks;
    };
    std::vector<Site> sites;
    for (const benchheap::Block* b : live) {
        std::string at = benchheap::site(*b, own);
        auto it = std::find_if(sites.begin(), sites.end(), [&](const Site& e) { return e.at == at; });
        if (it == sites.end())
            sites.push_back({at, b->size, 1});
        else
            it->bytes += b->size, ++it->blocks;
    }
    std::sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) { return a.bytes > b.bytes; });
    for (const auto& e : sites) {
        if (e.bytes * 20 < static_cast<size_t>(p.bytes)) break;  // under 5 % of the peak
        // Multiples of the input, or KiB without one.
        char num[48];
        const double amount = input != 0 ? static_cast<double>(e.bytes) / static_cast<double>(input)
                                         : static_cast<double>(e.bytes) / 1024.0;
        std::snprintf(num, sizeof num, "%.*f%s", input != 0 ? 2 : 0, amount, input != 0 ? "" : " KiB");
        if (e.blocks > 1) std::snprintf(num + std::strlen(num), sizeof num - std::strlen(num), " (%d blocks)", e.blocks);
        std::strncat(num, " ", sizeof num - std::strlen(num) - 1);
        if (!p.where.empty()) p.where += "; ";
        p.where += num + e.at;
    }
    if (s.overflow) p.where += " (more blocks than logged)";
    return p;
}

// report: the counters and label of the naming convention. The peak is
// measured once per instantiation, that is per benchmark's own lambda.
template <class Fn>
void report(benchmark::State& st, size_t input, Fn once) {
    static const Peak peak = measurePeak(input, once);
    st.counters["input"] = static_cast<double>(input);
    st.counters["peak_x"] = input != 0 ? static_cast<double>(peak.bytes) / static_cast<double>(input) : 0.0;
    st.counters["peak_bytes"] = static_cast<double>(peak.bytes);
    st.SetLabel(peak.where);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(input));
}

// TempDir: an owner-only folder, removed with its files when destroyed. It
// lies in BENCH_TMPDIR when set, else in /dev/shm when that can be written
// (file figures then measure the work, not the disk and its write-back),
// else in TMPDIR or /tmp.
class TempDir {
public:
    TempDir() {
        std::string parent;
        if (const char* b = std::getenv("BENCH_TMPDIR"); b != nullptr && *b != '\0')
            parent = b;
        else if (::access("/dev/shm", W_OK) == 0)
            parent = "/dev/shm";
        else if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0')
            parent = t;
        else
            parent = "/tmp";
        std::string tmpl = parent + "/zelkbench.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = buf.data();
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path_ + "'";  // our own mkdtemp name, no quote in it
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline TempDir& scratch() {
    static TempDir dir;
    return dir;
}

inline std::string fixture(const std::string& name) { return std::string(ZELK_TEST_DATA_DIR) + "/keys/" + name; }

// randomBytes: deterministic noise (xorshift), incompressible like ciphertext.
inline Bytes randomBytes(size_t n, uint32_t seed = 0x9E3779B9u) {
    Bytes b(n);
    uint32_t x = seed;
    for (auto& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<unsigned char>(x >> 24);
    }
    return b;
}

inline void writeFile(const std::string& path, const Bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}

inline Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline long long fileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace bench

#pragma once
// Names inside the PSE folder; paths are always joined with getFullFilename.
#include <string>

#include <zelkutil/files.h>

namespace zelk {
namespace zelkcrypt {
namespace pse {

constexpr const char* FOLDER = "PSE";
constexpr const char* PRIVATE_FILE = "zelk_private.p12";
constexpr const char* PUBLIC_FILE = "zelk_public.cer";
// Mode of a new PSE folder: owner only, it holds the private key store.
constexpr int FOLDER_MODE = 0700;

inline std::string folder(const std::string& parent) { return getFullFilename(parent, FOLDER); }
inline std::string privateFile(const std::string& pseFolder) { return getFullFilename(pseFolder, PRIVATE_FILE); }
inline std::string publicFile(const std::string& pseFolder) { return getFullFilename(pseFolder, PUBLIC_FILE); }

}  // namespace pse
}  // namespace zelkcrypt
}  // namespace zelk

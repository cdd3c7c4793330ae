#pragma once
// Diagnostic helpers for developers; no operation of the library calls them.
#include <string>

#include <zelkutil/logger.h>

namespace zelk {
namespace zelkcrypt {

// getZelkcryptLogger: the logger "zelkcrypt", fetched anew on each call; may be NULL.
Logger* getZelkcryptLogger();
// getTimestamp: local date and time now, "YYYYMMDDhhmmss" (14 digits).
std::string getTimestamp();
// getTimestampMs: the same with the milliseconds appended (17 digits).
std::string getTimestampMs();
// isLogQxcryptEnabled: the setting of a settings object made for the call.
bool isLogQxcryptEnabled();
// logPathInfo: writes what the path is to the "zelkcrypt" log; a folder is
// listed, and with `recursive` its subfolders are described one level deep.
void logPathInfo(const std::string& path, bool recursive);

}  // namespace zelkcrypt
}  // namespace zelk

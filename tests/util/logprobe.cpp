// Log probe: a fresh process that writes one log line and ends with 0, so a
// test can see where the first logger's file output went. Logging is read
// once per process, from the environment the test gives it.
#include <unistd.h>

#include <zelkutil/logger.h>

int main() {
    ::alarm(20);  // a log file that blocks ends the probe instead of the test run
    zelk::Logger* logger = zelk::Logger::getInstance("zelk.test.probe");
    if (logger == nullptr) return 2;
    logger->log("probe", zelk::LOG_NO_VALUE, "eine Zeile", zelk::LOG_NO_VALUE);
    return 0;
}

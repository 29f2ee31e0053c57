// Helpers shared by the tests of config/: a fixture that returns cvars, logging
// and the virtual file system to their empty state around every test, log-entry
// capture and standard-output capture.
#ifndef MLK_TESTS_CONFIG_CONFIG_FIXTURE_H
#define MLK_TESTS_CONFIG_CONFIG_FIXTURE_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/log.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/support.h"

namespace mlk_test {

struct CapturedEntry {
    uint32_t level;
    uint32_t ticks;
    std::string subsystem;
    std::string message;
};

// Detaches the pending log entries and copies them.
std::vector<CapturedEntry> take_entries();
std::vector<std::string> messages_of(const std::vector<CapturedEntry> &entries);
// Messages of the detached entries.
std::vector<std::string> take_messages();

// Shuts logging down, frees every cvar, unmounts everything and clears the
// storage variables that outlive their cvars, so no test sees another's state.
void reset_config_state();

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { reset_config_state(); }
    void TearDown() override { reset(); }

    // Back to the empty state in the middle of a test (the game folder stays).
    void reset() {
        // Logging closes its file before the file system goes away.
        log_quit();
        vfs_.reset();
        reset_config_state();
    }

    // A game folder mounted read-only and used as the write directory.
    const TempDir &mount_game_dir() {
        if (!vfs_) {
            vfs_.emplace(std::vector<std::string>{game_.path()}, game_.path());
        }
        return game_;
    }

    // log_init, then log_ready with the given cvars set first (pending); the
    // entries made so far are dropped. The terminal stays quiet unless a test
    // asks for log.stdout.
    void start_logging(std::vector<std::pair<std::string, std::string>> cvars = {});

    TempDir game_;

private:
    std::optional<VfsScope> vfs_;
};

// Everything written to file descriptor 1 between construction and finish().
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    std::string finish();

private:
    TempDir dir_;
    int saved_fd_ = -1;
};

}  // namespace mlk_test

#endif

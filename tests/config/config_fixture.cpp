/*
 * Holds the helpers shared by the config tests. take_entries detaches the log's pending list,
 * copies each entry into value types and then frees the list. reset_config_state shuts down
 * logging, then cvars, then PhysicsFS, and clears the storage globals. ConfigTest::start_logging
 * queues quiet terminal settings ahead of the caller's cvars before log_init and log_ready.
 * StdoutCapture sends descriptor 1 into a temporary file until finish puts it back.
 */
#include "tests/config/config_fixture.h"

#include <SDL.h>
#include <fcntl.h>
#include <physfs.h>
#include <unistd.h>

#include <cstdio>

#include "config/cvar.h"
#include "config/log.h"
#include "config/metadata.h"

namespace mlk_test {

std::vector<CapturedEntry> take_entries() {
    std::vector<CapturedEntry> out;
    LogEntry *entries = log_get_entries();
    for (LogEntry *e = entries; e; e = e->next) {
        // Each string is copied into a std::string before log_free_entries runs, because the
        // entry's subsystem and message pointers are released along with the list.
        out.push_back({e->level, e->ticks, e->subsystem, e->message});
    }
    log_free_entries(entries);
    return out;
}

std::vector<std::string> messages_of(const std::vector<CapturedEntry> &entries) {
    std::vector<std::string> out;
    for (const auto &e : entries) {
        out.push_back(e.message);
    }
    return out;
}

std::vector<std::string> take_messages() { return messages_of(take_entries()); }

void reset_config_state() {
    log_quit();
    cvar_quit();
    if (PHYSFS_isInit()) {
        PHYSFS_deinit();
    }
    // cvar_quit does not reset these globals. Without zeroing them here, a flag that one test
    // turned on would still be set in the next test.
    cvar_log_stdout = 0;
    cvar_log_timing = 0;
    cvar_log_level_char = 0;
    cvar_log_subsystem = 0;
    cvar_log_stdout_color = 0;
    cvar_game_metadata_deployment = 0;
    cvar_game_metadata_remote_hotload = 0;
}

void ConfigTest::start_logging(std::vector<std::pair<std::string, std::string>> cvars) {
    // The quiet defaults go at the front of the list. A caller's own log.stdout or
    // log.stdout_color comes later, and the later pending value is the one applied.
    cvars.insert(cvars.begin(), {{"log.stdout", "false"}, {"log.stdout_color", "false"}});
    for (const auto &[name, value] : cvars) {
        ASSERT_EQ(cvar_set(name.c_str(), value.c_str()), 1);
    }
    ASSERT_EQ(log_init(), 1);
    ASSERT_EQ(log_ready(), 1) << SDL_GetError();
    // Drops the banner and cvar lines, so the test body starts with an empty pending list.
    take_entries();
}

StdoutCapture::StdoutCapture() {
    // Flushes stdio's buffer first, so text printed before the capture does not end up in the
    // file.
    std::fflush(stdout);
    saved_fd_ = dup(STDOUT_FILENO);
    int fd = open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // After dup2, descriptor 1 refers to the file, so the temporary descriptor can be closed.
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

StdoutCapture::~StdoutCapture() { finish(); }

std::string StdoutCapture::finish() {
    // A saved_fd_ of -1 marks the capture as finished. When the destructor calls finish again, it
    // only rereads the file.
    if (saved_fd_ >= 0) {
        std::fflush(stdout);
        dup2(saved_fd_, STDOUT_FILENO);
        close(saved_fd_);
        saved_fd_ = -1;
    }
    return dir_.read("stdout");
}

}  // namespace mlk_test

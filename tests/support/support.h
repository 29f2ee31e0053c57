// Shared helpers for the test programs.
#ifndef MLK_TESTS_SUPPORT_H
#define MLK_TESTS_SUPPORT_H

#include <chrono>
#include <string>
#include <vector>

namespace mlk_test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(const std::string &relative) const;
    // Writes a file (creating its folders) below the folder.
    void write(const std::string &relative, const std::string &content) const;
    std::string read(const std::string &relative) const;
    bool exists(const std::string &relative) const;
    void mkdir(const std::string &relative) const;

private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
void make_dirs(const std::string &path);
void copy_file(const std::string &from, const std::string &to);

// Sets up the virtual file system for a test: initialised, with the given
// folders mounted (later ones searched first) and a write directory. Undone
// by the destructor.
class VfsScope {
public:
    explicit VfsScope(const std::vector<std::string> &mounts, const std::string &write_dir = "");
    ~VfsScope();
    VfsScope(const VfsScope &) = delete;
    VfsScope &operator=(const VfsScope &) = delete;
};

// Starts logging for a test and shuts it down (publishing nothing to the
// terminal) afterwards.
class LogScope {
public:
    LogScope();
    ~LogScope();
    LogScope(const LogScope &) = delete;
    LogScope &operator=(const LogScope &) = delete;
    // Every message logged so far that is still pending (detached and freed).
    std::vector<std::string> take_messages();
};

// A child process with its standard output and error captured.
class Process {
public:
    // argv[0] is the program path; env entries "NAME=value" are added to (or
    // replace) the inherited environment; cwd is optional.
    Process(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
            const std::string &cwd = "");
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Waits until standard output (or error when from_stderr) contains the text; false on timeout or exit.
    bool wait_for_output(const std::string &text, std::chrono::milliseconds timeout, bool from_stderr = false);
    // Waits for the process to end and returns its exit status (128+signal when killed, -1 on timeout).
    int wait_exit(std::chrono::milliseconds timeout);
    void signal(int signo);
    bool running();
    std::string out();
    std::string err();
    int pid() const { return pid_; }

private:
    void pump(int wait_ms);
    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int status_ = -1;
    bool exited_ = false;
    std::string out_;
    std::string err_;
};

// Folder with its own copy of the engine executable and a font.ttf beside it.
class EngineInstall {
public:
    EngineInstall();
    const std::string &dir() const { return dir_.path(); }
    std::string exe() const { return dir_.path() + "/marrowlark"; }
    const TempDir &folder() const { return dir_; }

private:
    TempDir dir_;
};

// The headless environment every engine run gets.
std::vector<std::string> headless_env();

// Lines of text that contain the needle.
std::vector<std::string> lines_containing(const std::string &text, const std::string &needle);

// The last whole line of a file another process is still appending to, with
// its newline: a trailing piece without one is not a line yet ("" if none).
std::string last_whole_line(const std::string &text);

}  // namespace mlk_test

#endif

/*
 * Test utilities. TempDir owns a fresh temporary folder, with file helpers relative to it.
 * VfsScope and LogScope set up and tear down PhysFS and the engine log around a test. Process runs
 * an executable with piped stdout and stderr and collects them through pump, which every query
 * calls, so output and exit status only update when the object is used. EngineInstall copies the
 * built executable and its assets into its folder. A few helpers handle environment lists and text
 * lines.
 */
#include "tests/support/support.h"

#include <SDL.h>
#include <fcntl.h>
#include <physfs.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config/log.h"

extern char **environ;

namespace mlk_test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
    std::string templ = (fs::temp_directory_path() / "mlk-test-XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string &relative) const { return path_ + "/" + relative; }

void TempDir::write(const std::string &relative, const std::string &content) const {
    write_file(*this / relative, content);
}

std::string TempDir::read(const std::string &relative) const { return read_file(*this / relative); }

bool TempDir::exists(const std::string &relative) const { return fs::exists(*this / relative); }

void TempDir::mkdir(const std::string &relative) const { make_dirs(*this / relative); }

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void make_dirs(const std::string &path) { fs::create_directories(path); }

void write_file(const std::string &path, const std::string &content) {
    fs::path p(path);
    if (p.has_parent_path()) {
        fs::create_directories(p.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void copy_file(const std::string &from, const std::string &to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

VfsScope::VfsScope(const std::vector<std::string> &mounts, const std::string &write_dir) {
    // PhysFS is initialised only if needed. The destructor deinitialises it in any case, which
    // ends every mount, including ones made before the scope.
    if (!PHYSFS_isInit() && !PHYSFS_init(nullptr)) {
        throw std::runtime_error("PHYSFS_init failed");
    }
    for (const auto &m : mounts) {
        // With appendToPath 0, each mount goes to the front of the search path, so later entries
        // in mounts are searched first.
        if (!PHYSFS_mount(m.c_str(), nullptr, 0)) {
            throw std::runtime_error("PHYSFS_mount failed: " + m);
        }
    }
    // An empty write_dir leaves the write directory unset.
    if (!write_dir.empty() && !PHYSFS_setWriteDir(write_dir.c_str())) {
        throw std::runtime_error("PHYSFS_setWriteDir failed: " + write_dir);
    }
}

VfsScope::~VfsScope() { PHYSFS_deinit(); }

LogScope::LogScope() { log_init(); }

LogScope::~LogScope() {
    log_free_entries(log_get_entries());
    log_quit();
}

std::vector<std::string> LogScope::take_messages() {
    std::vector<std::string> out;
    LogEntry *entries = log_get_entries();
    // The entries form a list linked through next. Messages are copied out before the list is
    // freed.
    for (LogEntry *e = entries; e; e = e->next) {
        out.emplace_back(e->message);
    }
    log_free_entries(entries);
    return out;
}

Process::Process(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &cwd) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Inherited variables whose name appears in env are dropped, then env is appended. "DISPLAY="
    // thus replaces an inherited DISPLAY with an empty value.
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto &mine : env) {
            if (mine.substr(0, mine.find('=')) == name) {
                replaced = true;
            }
        }
        if (!replaced) {
            envs.push_back(entry);
        }
    }
    for (const auto &mine : env) {
        envs.push_back(mine);
    }
    // The pointer arrays are built before fork, so the child only calls dup2, close, chdir, execve
    // and _exit.
    std::vector<char *> cargv;
    for (const auto &a : argv) {
        cargv.push_back(const_cast<char *>(a.c_str()));
    }
    cargv.push_back(nullptr);
    std::vector<char *> cenv;
    for (const auto &e : envs) {
        cenv.push_back(const_cast<char *>(e.c_str()));
    }
    cenv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            // Status 126 means chdir failed and 127 means execve failed. execve uses argv[0] as a
            // path, with no PATH search.
            _exit(126);
        }
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    // The parent closes its write ends so the pipes reach end-of-file once the child exits.
    // Non-blocking reads let pump's read loops stop when a pipe is empty.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

Process::~Process() {
    if (!exited_ && pid_ > 0) {
        // A child still running or not yet reaped is killed and reaped so no process outlives the
        // object.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

void Process::pump(int wait_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    // Waits up to wait_ms for either pipe, then drains both whether or not poll reported data.
    poll(fds, 2, wait_ms);
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        int fd = i == 0 ? out_fd_ : err_fd_;
        std::string &dst = i == 0 ? out_ : err_;
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            dst.append(buf, static_cast<size_t>(n));
        }
    }
    if (!exited_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            // A normal exit gives its code, and a signal death gives 128 + signal number.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
}

bool Process::wait_for_output(const std::string &text, std::chrono::milliseconds timeout, bool from_stderr) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump(20);
        const std::string &s = from_stderr ? err_ : out_;
        if (s.find(text) != std::string::npos) return true;
        if (exited_) {
            // One more pump collects output written just before the exit was noticed.
            pump(0);
            return (from_stderr ? err_ : out_).find(text) != std::string::npos;
        }
        if (std::chrono::steady_clock::now() > end) return false;
    }
}

int Process::wait_exit(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!exited_) {
        pump(20);
        if (std::chrono::steady_clock::now() > end) return -1;
    }
    // Drain what is left in the pipes.
    for (int i = 0; i < 5; ++i) pump(0);
    return status_;
}

void Process::signal(int signo) {
    if (!exited_ && pid_ > 0) kill(pid_, signo);
}

bool Process::running() {
    pump(0);
    return !exited_;
}

std::string Process::out() {
    pump(0);
    return out_;
}

std::string Process::err() {
    pump(0);
    return err_;
}

EngineInstall::EngineInstall() {
    copy_file(MLK_EXE_PATH, dir_ / "marrowlark");
    // Adds owner read, write and execute so the copied executable can be run.
    fs::permissions(dir_ / "marrowlark", fs::perms::owner_all, fs::perm_options::add);
    copy_file(MLK_DEFAULT_FONT, dir_ / "font.ttf");
    // The console's logo and the controller picture, drawn by the build beside the executable.
    const std::string exe = MLK_EXE_PATH;
    copy_file(exe.substr(0, exe.rfind('/')) + "/console-logo.png", dir_ / "console-logo.png");
    copy_file(exe.substr(0, exe.rfind('/')) + "/marrowlark-controller.png", dir_ / "marrowlark-controller.png");
}

std::vector<std::string> headless_env() {
    // "DISPLAY=" goes through Process's merge, so DISPLAY becomes empty rather than unset.
    return {"SDL_VIDEODRIVER=dummy", "ALSOFT_DRIVERS=null", "SDL_AUDIODRIVER=dummy", "DISPLAY="};
}

std::vector<std::string> lines_containing(const std::string &text, const std::string &needle) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(needle) != std::string::npos) out.push_back(line);
    }
    return out;
}

// Returns the last line that ends in '\n', newline included, ignoring any unfinished tail.
// "a\nb\nc" gives "b\n", and text with no newline gives "".
std::string last_whole_line(const std::string &text) {
    const size_t end = text.rfind('\n');
    if (end == std::string::npos) return "";
    const size_t before = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    return text.substr(start, end - start + 1);
}

}  // namespace mlk_test

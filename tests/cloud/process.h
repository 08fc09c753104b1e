// Runs the programs under test (lingxu-cloud, lingxu, lingxu-pack) as child processes with their
// output captured in a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace cloud_test {

class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& args, const std::string& output_path)
        : output_(output_path) {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string output() const { return lx_test::read_file(output_); }
    // Waits until the output holds `text`; false after `seconds` or when the child has gone.
    bool wait_for_output(const std::string& text, double seconds = 10.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void terminate() {
        if (pid_ > 0 && !exited_) kill(pid_, SIGTERM);
    }
    // Exit code, or -1 when it did not end in time (it is killed then) or died from a signal.
    int wait(double seconds = 30.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (pid_ > 0 && !exited_) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                exited_ = true;
                code_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return code_;
    }

  private:
    pid_t pid_ = -1;
    std::string output_;
    bool exited_ = false;
    int code_ = -1;
};

// The port a lingxu-cloud child printed on its "listening on" line, 0 when absent.
inline int listening_port(const std::string& output) {
    const std::string mark = "listening on ";
    const size_t at = output.find(mark);
    if (at == std::string::npos) return 0;
    const size_t colon = output.find(':', output.find("://", at) + 3);
    return colon == std::string::npos ? 0 : std::atoi(output.c_str() + colon + 1);
}

}  // namespace cloud_test

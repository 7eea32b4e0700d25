/*
 * Starts the simulator as a child process and holds the constructor back until its port accepts
 * connections, so a test can use url() at once. The port is picked by the kernel beforehand and
 * passed on the command line. Destroying the object ends the process.
 */
#pragma once
// The real simulator as a process of its own on a loopback port, for unit tests of the
// upstream client that need a real peer. SIM_BINARY is set by the build.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this; posix_spawn needs it to hand the environment on.
extern char** environ;

namespace brenvik::test_support {

inline unsigned short free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind lets the kernel choose a free one, which getsockname then
    // reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        throw std::runtime_error("no free port");
    }
    ::close(s);
    return ntohs(a.sin_port);
}

// A completed connect means the process is listening. No request is sent, and the connection is
// closed straight away.
inline bool accepts(unsigned short port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// The real simulator as a process of its own on a loopback port.
class Simulator {
public:
    // port_ is set first because the arguments below contain it. The caller's flags go after the
    // built-in ones.
    explicit Simulator(std::vector<std::string> flags) : port_(free_port()) {
        std::vector<std::string> args{SIM_BINARY, "--listen", "127.0.0.1:" + std::to_string(port_), "--servers", "2",
                                      "--clients", "2", "--history", "200", "--backfill", "200", "--threads", "1"};
        args.insert(args.end(), flags.begin(), flags.end());
        // Holds pointers into the strings of args, so args must not change from here until the
        // process is spawned.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // Reports failure through its return value rather than errno. Only standard output is
        // silenced; standard error still reaches the test's output.
        const int spawned = posix_spawn(&pid_, SIM_BINARY, &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) throw std::runtime_error("cannot start the simulator");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Tries every 20 ms and gives up after 10 seconds.
        while (!accepts(port_)) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the simulator did not listen");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Waiting after the kill reaps the child, so no zombie is left and the process is gone when
    // this returns.
    ~Simulator() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // Has no trailing slash, since request_url adds one before the path.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

private:
    unsigned short port_;
    pid_t pid_ = 0;
};

}  // namespace brenvik::test_support

// lingxu-cloud: command line of the game's back end (see server/README.md).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "server/cloud_server.h"

namespace {

// Turns command-line options into a ServerOptions, then binds and runs the server on the main
// thread until a stop signal or a socket failure ends it. A second thread waits for SIGINT or
// SIGTERM and calls stop(), which makes run() return. The exit code is 2 for bad arguments, 1 when
// bind() fails, and 0 after help or a finished run.
const char* const USAGE =
    "usage: lingxu-cloud --manifest FILE [--files DIR] [--port N] [--bind HOST] [--cert FILE --key FILE]\n"
    "  --manifest FILE  manifest answered at GET /api/manifest.php, re-read when it changes\n"
    "  --files DIR      folder of packs and installers, served by path (nothing outside it)\n"
    "  --port N         port to listen on (default 8080; 0 picks a free one)\n"
    "  --bind HOST      address to listen on (default 0.0.0.0)\n"
    "  --cert, --key    PEM certificate chain and private key: serve HTTPS\n";

// Options are read as name and value pairs, and a repeated option keeps its last value. Help
// returns true at once, so nothing after it is checked and main() must test `help` before using
// `o`.
bool parse(int argc, char** argv, lingxu::cloud::ServerOptions& o, std::string& error, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            help = true;
            return true;
        }
        // A last argument has no value to take: "--port" alone reports "--port needs a value",
        // while "--frob" is reported as unknown.
        if (i + 1 >= argc) {
            error = a == "--manifest" || a == "--files" || a == "--port" || a == "--bind" || a == "--cert" ||
                            a == "--key"
                        ? a + " needs a value"
                        : "unknown option " + a;
            return false;
        }
        const std::string v = argv[++i];
        if (a == "--manifest")
            o.manifest_path = v;
        else if (a == "--files")
            o.files_dir = v;
        else if (a == "--bind")
            o.bind = v;
        else if (a == "--cert")
            o.cert_path = v;
        else if (a == "--key")
            o.key_path = v;
        else if (a == "--port") {
            char* end = nullptr;
            const long p = std::strtol(v.c_str(), &end, 10);
            // An empty value leaves `end` at the start, "80x" leaves it at the 'x', and an
            // overflowing number comes back as LONG_MAX, above 65535.
            if (end == v.c_str() || *end != '\0' || p < 0 || p > 65535) {
                error = "--port must be a number 0..65535";
                return false;
            }
            o.port = static_cast<int>(p);
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    lingxu::cloud::ServerOptions options;
    std::string error;
    bool help = false;
    if (!parse(argc, argv, options, error, help)) {
        std::fprintf(stderr, "lingxu-cloud: %s\n%s", error.c_str(), USAGE);
        return 2;
    }
    if (help) {
        std::fputs(USAGE, stdout);
        return 0;
    }

    // Block the stop signals before any server thread exists, so only the waiter below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a connection the client has closed would otherwise kill the process; ignored, the
    // write fails with EPIPE.
    signal(SIGPIPE, SIG_IGN);

    lingxu::cloud::CloudServer server(options);
    if (!server.bind(&error)) {
        std::fprintf(stderr, "lingxu-cloud: %s\n", error.c_str());
        return 1;
    }
    std::printf("lingxu-cloud listening on %s (bound to %s)\n", server.base_url().c_str(),
                options.bind.c_str());
    // Piped stdout is block-buffered, so without this the address would stay unseen while run()
    // blocks.
    std::fflush(stdout);

    // sigwait() takes the signal in ordinary thread context, so stop() isn't held to what a signal
    // handler may call.
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server.stop();
    });
    server.run();
    // run() also ends when the socket fails; wake the waiter so the program can exit.
    pthread_kill(waiter.native_handle(), SIGTERM);
    // Destroying a thread that is still joinable would terminate the program.
    waiter.join();
    std::printf("lingxu-cloud stopped\n");
    return 0;
}

// The soft controller's command line (DaZozozoController.exe on Windows,
// dazozozo-controller natively: DZ_CONTROLLER_NAME):
//   DaZozozoController.exe --config FILE [--listen 127.0.0.1] [--port N] [--ready-file PATH]
//                          [--trace FILE]
//   DaZozozoController.exe --help | --version
// Serves on loopback unless told otherwise; port 0 picks a free port. Once
// it listens it prints "ready port=N" and, when asked, writes N to the ready
// file, so that scripts wait for that instead of sleeping. Ctrl+C or
// SIGTERM stops it cleanly. Exit codes: 0 stopped, 1 cannot listen,
// 2 bad command line or configuration. With --trace it appends a line per
// request to FILE (trace_log.h); a trace file that cannot be opened is
// reported on stderr and the controller serves untraced.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controller/config.h"
#include "controller/server.h"
#include "controller/controller_state.h"
#include "common/wire_codec.h"
#include "controller/trace_log.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

std::atomic<bool> g_stop{false};

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD)
{
    g_stop = true;
    return TRUE;
}
#else
extern "C" void on_signal(int)
{
    g_stop = true;
}
#endif

void install_stop_handlers()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
#endif
}

int usage(const char* message)
{
    if (message)
        std::fprintf(stderr, DZ_CONTROLLER_NAME ": %s\n", message);
    std::fprintf(stderr,
                 "usage: " DZ_CONTROLLER_NAME " --config FILE [--listen ADDRESS] [--port N] "
                 "[--ready-file PATH] [--trace FILE]\n"
                 "  --listen ADDRESS  IPv4 address to serve on (default 127.0.0.1)\n"
                 "  --port N          TCP port (default %u; 0 picks a free one)\n"
                 "  --ready-file PATH file that receives the port once it listens\n"
                 "  --trace FILE      append a line per request answered to FILE\n"
                 "  --version         print the version and end\n",
                 static_cast<unsigned>(dz::wire::kDefaultTcpPort));
    return 2;
}

// Written beside its final name and renamed, so that a reader never sees a
// half-written file.
bool write_ready_file(const std::string& path, uint16_t port)
{
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return false;
    const bool written = std::fprintf(f, "%u\n", static_cast<unsigned>(port)) > 0;
    if (std::fclose(f) != 0 || !written)
        return false;
    std::remove(path.c_str());
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string config_path, address = "127.0.0.1", ready_file, trace_file;
    unsigned long port = dz::wire::kDefaultTcpPort;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(nullptr);
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s %s\n", DZ_CONTROLLER_NAME, DZ_VERSION);
            return 0;
        }
        if (i + 1 >= argc)
            return usage(("missing value after " + arg).c_str());
        const std::string value = argv[++i];
        if (arg == "--config") {
            config_path = value;
        } else if (arg == "--listen") {
            address = value;
        } else if (arg == "--ready-file") {
            ready_file = value;
        } else if (arg == "--trace") {
            trace_file = value;
        } else if (arg == "--port") {
            char* end = nullptr;
            port = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port > 65535)
                return usage(("not a port number: " + value).c_str());
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }
    if (config_path.empty())
        return usage("--config FILE is required");
#ifdef __GLIBC__
    // Blocks above 64 KiB (large frames and replies) in mappings of their
    // own, returned to the system when freed. Left to itself the allocator
    // raises this threshold after the first large block is freed and keeps
    // later ones in its heaps, where they stay resident after use.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
#endif

    dz::controller::Config config;
    try {
        config = dz::controller::load_config(config_path);
    } catch (const dz::controller::ConfigError& e) {
        std::fprintf(stderr, DZ_CONTROLLER_NAME ": %s: %s\n", config_path.c_str(), e.what());
        return 2;
    }
    if (address != "127.0.0.1")
        std::fprintf(stderr,
                     DZ_CONTROLLER_NAME ": warning: serving on %s, not only on this machine's "
                     "loopback; the protocol has no authentication\n",
                     address.c_str());

    if (!dz::controller::start_sockets()) {
        std::fprintf(stderr, DZ_CONTROLLER_NAME ": cannot start the socket library\n");
        return 1;
    }
    install_stop_handlers();
    dz::controller::ControllerState state(std::move(config));
    dz::controller::Server server(state);
    dz::controller::TraceLog trace;
    if (!trace_file.empty()) {
        std::string why;
        if (trace.open(trace_file, why))
            server.set_trace(&trace);
        else
            std::fprintf(stderr,
                         DZ_CONTROLLER_NAME ": warning: the trace file %s cannot be opened (%s); "
                         "requests are not traced\n",
                         trace_file.c_str(), why.c_str());
    }
    std::string error;
    if (!server.listen(address, static_cast<uint16_t>(port), error)) {
        std::fprintf(stderr, DZ_CONTROLLER_NAME ": %s\n", error.c_str());
        return 1;
    }
    if (!ready_file.empty() && !write_ready_file(ready_file, server.port())) {
        std::fprintf(stderr, DZ_CONTROLLER_NAME ": cannot write %s\n", ready_file.c_str());
        return 1;
    }
    std::printf("ready port=%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    server.run(g_stop);
    std::printf("stopped\n");
    std::fflush(stdout);
    return 0;
}

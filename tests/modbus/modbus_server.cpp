// A Modbus TCP server on Debian's libmodbus, the peer that the Modbus tests,
// the demo and the benchmark talk to. It serves the four tables from one
// libmodbus mapping to any number of clients at once (select over their
// sockets), on loopback only, and prints "ready port=N" once it listens.
//
//   dazozozo-modbus-server [--port N] [--unit N] [--tables N] [--ready-file F]
//                          [--log F] [--input ADDR=V,V,...] [--holding ADDR=V,...]
//
// --port 0 (the default) takes a free port. --unit N answers only unit N and
// leaves requests for any other unit unanswered, as a gateway with nothing
// behind that id (and as pymodbus does); without it every unit is served.
// --tables N gives each table N entries (default 1000); a request beyond
// them gets libmodbus's illegal-data-address exception. Input register k
// starts as 0x1000 + k and discrete input k as 1 when k is a multiple of 3,
// so a test can tell words and bits apart; --input and --holding put given
// values (decimal or 0x hex) from ADDR on. --log appends one line per
// request served: "unit function address count", flushed at once, so that a
// test can tell what reached the server even after it was killed.
#include <modbus/modbus.h>

#include <sys/select.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
    int port = 0;
    int unit = -1;
    int tables = 1000;
    std::string readyFile;
    std::string logFile;
    std::vector<std::pair<int, std::vector<long>>> input, holding;
};

bool ParseValues(const char* text, std::vector<std::pair<int, std::vector<long>>>* out)
{
    char* end = nullptr;
    const long addr = std::strtol(text, &end, 0);
    if (end == text || *end != '=' || addr < 0) return false;
    std::vector<long> values;
    const char* p = end + 1;
    for (;;) {
        const long v = std::strtol(p, &end, 0);
        if (end == p || v < 0 || v > 0xFFFF) return false;
        values.push_back(v);
        if (*end == '\0') break;
        if (*end != ',') return false;
        p = end + 1;
    }
    out->emplace_back(static_cast<int>(addr), values);
    return true;
}

bool ParseOptions(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--port") o->port = std::atoi(v);
        else if (a == "--unit") o->unit = std::atoi(v);
        else if (a == "--tables") o->tables = std::atoi(v);
        else if (a == "--ready-file") o->readyFile = v;
        else if (a == "--log") o->logFile = v;
        else if (a == "--input") { if (!ParseValues(v, &o->input)) return false; }
        else if (a == "--holding") { if (!ParseValues(v, &o->holding)) return false; }
        else return false;
    }
    return o->port >= 0 && o->port <= 65535 && o->tables > 0 && o->tables <= 65536 && o->unit <= 255;
}

bool Place(const std::vector<std::pair<int, std::vector<long>>>& sets, uint16_t* table, int size)
{
    for (const auto& s : sets) {
        if (s.first + static_cast<int>(s.second.size()) > size) return false;
        for (size_t i = 0; i < s.second.size(); ++i) table[s.first + i] = static_cast<uint16_t>(s.second[i]);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr, "usage: %s [--port N] [--unit N] [--tables N] [--ready-file F] [--log F] "
                             "[--input ADDR=V,...] [--holding ADDR=V,...]\n", argv[0]);
        return 2;
    }
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", o.port);
    modbus_mapping_t* map = modbus_mapping_new(o.tables, o.tables, o.tables, o.tables);
    if (!ctx || !map) {
        std::fprintf(stderr, "libmodbus: %s\n", modbus_strerror(errno));
        return 1;
    }
    for (int k = 0; k < o.tables; ++k) {
        map->tab_input_registers[k] = static_cast<uint16_t>(0x1000 + k);
        map->tab_input_bits[k] = (k % 3 == 0) ? 1 : 0;
    }
    if (!Place(o.input, map->tab_input_registers, o.tables) || !Place(o.holding, map->tab_registers, o.tables)) {
        std::fprintf(stderr, "values beyond the tables\n");
        return 2;
    }
    const int listener = modbus_tcp_listen(ctx, 16);
    if (listener < 0) {
        std::fprintf(stderr, "listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
    const int port = ntohs(bound.sin_port);
    FILE* log = o.logFile.empty() ? nullptr : std::fopen(o.logFile.c_str(), "a");
    if (!o.logFile.empty() && !log) {
        std::fprintf(stderr, "cannot open %s\n", o.logFile.c_str());
        return 1;
    }
    if (!o.readyFile.empty()) {
        const std::string tmp = o.readyFile + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "w");
        if (!f) return 1;
        std::fprintf(f, "port=%d\n", port);
        std::fclose(f);
        std::rename(tmp.c_str(), o.readyFile.c_str());
    }
    std::printf("ready port=%d\n", port);
    std::fflush(stdout);

    fd_set all;
    FD_ZERO(&all);
    FD_SET(listener, &all);
    int top = listener;
    std::vector<uint8_t> query(MODBUS_TCP_MAX_ADU_LENGTH);
    for (;;) {
        fd_set ready = all;
        if (select(top + 1, &ready, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            std::perror("select");
            return 1;
        }
        for (int fd = 0; fd <= top; ++fd) {
            if (!FD_ISSET(fd, &ready)) continue;
            if (fd == listener) {
                sockaddr_in peer{};
                socklen_t plen = sizeof peer;
                const int c = accept(listener, reinterpret_cast<sockaddr*>(&peer), &plen);
                if (c < 0) continue;
                if (c >= FD_SETSIZE) { close(c); continue; }
                FD_SET(c, &all);
                if (c > top) top = c;
                continue;
            }
            modbus_set_socket(ctx, fd);
            const int n = modbus_receive(ctx, query.data());
            if (n <= 0) {
                // Closed by the client, or a frame libmodbus refused.
                close(fd);
                FD_CLR(fd, &all);
                continue;
            }
            const int unit = query[6];
            if (o.unit >= 0 && unit != o.unit) continue;  // nobody answers for that unit
            if (log) {
                const int fn = query[7];
                const int addr = n >= 10 ? (query[8] << 8 | query[9]) : -1;
                const int count = n >= 12 ? (query[10] << 8 | query[11]) : -1;
                std::fprintf(log, "%d %d %d %d\n", unit, fn, addr, count);
                std::fflush(log);
            }
            if (modbus_reply(ctx, query.data(), n, map) < 0) {
                close(fd);
                FD_CLR(fd, &all);
            }
        }
    }
}

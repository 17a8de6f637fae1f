// The floor of scripts side by side: one of several processes, each with a
// raw TCP connection of its own to the soft controller, sending the frame
// that a list's ReadAll of one 32-bit variable sends (a Batch of one 4-byte
// read) and waiting for its whole reply, again and again, for a number of
// seconds. It makes the same two socket calls a request as the list, with
// no script engine, COM object or router around them, so several of them
// at once show what the platform's sockets allow side by side.
//
//   bench_side_reader.exe --tcp-port N --shared FOLDER --id ID --seconds S
//
// Like bench/script_list_reader.vbs it makes the file "ready ID" in FOLDER
// once connected, starts reading when the file "go" appears there, and
// prints "RATE ID READS SECONDS" and "DONE" last.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/network_bench.h"
#include "common/wire_codec.h"
#include "examples/sample_values.h"

namespace {

bool SendAll(SOCKET s, const uint8_t* data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        const int n = send(s, reinterpret_cast<const char*>(data + sent), static_cast<int>(size - sent), 0);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Receives one reply of exactly `size` bytes whose result is 0.
bool ReceiveReply(SOCKET s, std::vector<uint8_t>& reply, size_t size)
{
    if (reply.size() < size) reply.resize(size);
    size_t got = 0;
    while (got < size) {
        const int n = recv(s, reinterpret_cast<char*>(reply.data() + got), static_cast<int>(reply.size() - got), 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    dz::wire::Header header;
    return got == size && dz::wire::decode_header(reply.data(), got, header) == dz::wire::DecodeStatus::Ok &&
           header.length == size && header.result == 0;
}

double Seconds()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main(int argc, char** argv)
{
    long tcpPort = 0;
    const char* shared = nullptr;
    const char* id = nullptr;
    double seconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--tcp-port") == 0) tcpPort = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--shared") == 0) shared = argv[i + 1];
        if (std::strcmp(argv[i], "--id") == 0) id = argv[i + 1];
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    }
    if (tcpPort <= 0 || tcpPort > 65535 || !shared || !id || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_side_reader.exe --tcp-port N --shared FOLDER --id ID --seconds S\n");
        return 2;
    }
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 2;

    dzb::LoopbackSocket socket;
    std::vector<uint8_t> reply;
    const std::vector<uint8_t> hello = dz::wire::encode_hello_request(1, kSampleTargetPort);
    if (!socket.Connect(static_cast<unsigned short>(tcpPort)) || !SendAll(socket.Get(), hello.data(), hello.size()) ||
        !ReceiveReply(socket.Get(), reply, dz::wire::kHeaderSize + dz::wire::kHelloPayload)) {
        std::printf("no connection to 127.0.0.1:%ld\n", tcpPort);
        return 3;
    }
    dz::wire::BatchItem item;
    item.command = dz::wire::Command::Read;
    item.index_group = kSampleFreeArea;
    item.index_offset = 0;
    item.read_length = 4;
    std::vector<uint8_t> frame = dz::wire::encode_batch_request(2, kSampleTargetPort, &item, 1);
    const size_t replySize =
        dz::wire::kHeaderSize + static_cast<size_t>(dz::wire::batch_reply_size(&item, 1));

    const std::string folder(shared);
    const HANDLE ready = CreateFileA((folder + "\\ready " + id).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 4;
    CloseHandle(ready);
    const double waitFrom = Seconds();
    while (!Exists(folder + "\\go")) {
        if (Seconds() - waitFrom > 120) {
            std::printf("no go within 120 s\n");
            return 4;
        }
        Sleep(1);
    }

    long reads = 0;
    uint32_t requestId = 2;
    const double t0 = Seconds();
    double elapsed = 0;
    do {
        dz::wire::put_u32(frame.data() + 4, ++requestId);
        if (!SendAll(socket.Get(), frame.data(), frame.size()) || !ReceiveReply(socket.Get(), reply, replySize)) {
            std::printf("read %ld failed\n", reads + 1);
            return 5;
        }
        ++reads;
        elapsed = Seconds() - t0;
    } while (elapsed < seconds);
    std::printf("RATE %s %ld %.6f\nDONE\n", id, reads, elapsed);
    WSACleanup();
    return 0;
}

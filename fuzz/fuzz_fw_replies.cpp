// What the package tool reads from servers and from the boot loader: TFTP option
// acknowledgements, FTP control replies (codes, multi-line blocks, the passive-mode reply)
// and the boot arguments in /proc/cmdline (memory_devices.h serves them from the input).
// The first byte picks which; the rest is the data, in a copy of exactly its size.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "fw_download.h"
#include "fw_factory.h"
#include "memory_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = (fuzzdevices::install(), true);
    (void)installed;
    fuzzinput::Input in(data, size);
    const uint32_t kind = in.take8() % 3;
    const std::span<const uint8_t> rest = in.rest();
    auto copy = std::make_unique<uint8_t[]>(rest.size());
    if (!rest.empty())
        std::memcpy(copy.get(), rest.data(), rest.size());
    switch (kind) {
    case 0: {
        TFTP_OACK oack{};
        tftp_parse_oack(copy.get(), rest.size(), &oack);
        break;
    }
    case 1: {
        const auto* text = reinterpret_cast<const char*>(copy.get());
        ftp_reply_code(text, rest.size());
        FTP_REPLY reply{};
        for (size_t used = 0; used < rest.size();) {
            used += ftp_reply_take(&reply, text + used, rest.size() - used);
            if (reply.complete) {
                if (std::memchr(reply.line, '\0', sizeof reply.line) == nullptr ||
                    std::memchr(reply.text, '\0', sizeof reply.text) == nullptr)
                    std::abort(); // the line and the text handed on are always terminated
                const int port = ftp_parse_pasv(reply.text);
                if (port != -1 && (port < 1 || port > 65535))
                    std::abort();
            }
        }
        break;
    }
    default: {
        fuzzdevices::cmdline() = std::span<const uint8_t>(copy.get(), rest.size());
        unsigned long address = 0, length = 0;
        get_factory_argu(nullptr, &address, &length);
        char server[16];
        if (get_boot_server_ip(server) == 0 && std::memchr(server, '\0', sizeof server) == nullptr)
            std::abort(); // the server address handed on is always terminated
        if (get_boot_serverip(server) == 0 && std::memchr(server, '\0', sizeof server) == nullptr)
            std::abort();
        fuzzdevices::cmdline() = {};
        break;
    }
    }
    return 0;
}

/*
 * Makes the shell's token and checks what a request presents: its token and its Host header.
 */
#include "shell/loopback/token.h"

#include <array>
#include <stdexcept>

#include <fmt/format.h>
#include <sys/random.h>

namespace quorvanta::shell::loopback {

std::string random_token() {
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    // getrandom may give fewer bytes than asked; after 20, the next call asks for the other 12.
    while (filled < bytes.size()) {
        const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) throw std::runtime_error("no random source for the loopback token");
        filled += static_cast<std::size_t>(got);
    }
    std::string out;
    for (const auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

bool same_token(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Differences pile up without an early exit: 'a' against 'b' leaves 3 set whatever
        // follows.
        diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
    }
    return diff == 0;
}

bool loopback_host(std::string_view host, unsigned port) {
    // The port is required, so a bare "localhost" fails.
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

}  // namespace quorvanta::shell::loopback

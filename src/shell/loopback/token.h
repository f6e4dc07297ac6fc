#pragma once

#include <string>
#include <string_view>

namespace quorvanta::shell::loopback {

// 32 random bytes as hex, from the kernel's random source.
std::string random_token();
// Constant-time comparison of two texts.
bool same_token(std::string_view a, std::string_view b);
// True for "127.0.0.1:<port>" and "localhost:<port>".
bool loopback_host(std::string_view host, unsigned port);

}  // namespace quorvanta::shell::loopback

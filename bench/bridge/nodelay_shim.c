/* Preloaded into the loopback shell by bridge_bench.sh to show what the loopback HTTP server
 * costs without Nagle's algorithm: every accepted TCP socket gets TCP_NODELAY, as the server's
 * own set_tcp_nodelay(true) would give it. Bench use only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

static void no_delay(int fd) {
    if (fd < 0) return;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int accept(int fd, struct sockaddr *addr, socklen_t *len) {
    static int (*real)(int, struct sockaddr *, socklen_t *) = 0;
    if (!real) real = (int (*)(int, struct sockaddr *, socklen_t *))dlsym(RTLD_NEXT, "accept");
    int out = real(fd, addr, len);
    no_delay(out);
    return out;
}

int accept4(int fd, struct sockaddr *addr, socklen_t *len, int flags) {
    static int (*real)(int, struct sockaddr *, socklen_t *, int) = 0;
    if (!real)
        real = (int (*)(int, struct sockaddr *, socklen_t *, int))dlsym(RTLD_NEXT, "accept4");
    int out = real(fd, addr, len, flags);
    no_delay(out);
    return out;
}

#pragma once

#include <cstddef>

#include <httplib.h>

#include "bridge/call_args.h"

namespace quorvanta::shell::loopback {

// Reads a request's whole body through the library's reader. A body of declared length up to
// `limit` (the server's payload limit; the library refuses longer ones unread) goes into one
// block of exactly that size. Grown by appending instead, each outgrown block would be freed
// into the heap of the worker thread that read it, and glibc keeps freed memory per thread up to
// its trim threshold: a large upload on each worker would leave megabytes with every one of them.
bridge::Bytes read_whole_body(const httplib::Request& req, const httplib::ContentReader& reader,
                              std::size_t limit);

}  // namespace quorvanta::shell::loopback

#pragma once

// The command table and everything a registration uses to fill it, one header a concept: the
// reply (command_reply.h), the table (command_registry.h), the page-sent parameters
// (command_params.h), the injected ones (state_args.h) and the binding of a function
// (make_command.h).
#include "bridge/command_params.h"
#include "bridge/command_registry.h"
#include "bridge/command_reply.h"
#include "bridge/make_command.h"
#include "bridge/state_args.h"

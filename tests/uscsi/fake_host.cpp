// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

#include "fake_host.h"

#include "host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

std::vector<host_call> host_calls;
std::vector<host_reply> host_replies;

// Both lists are globals, so replies left unused by one test would otherwise answer the next one's
// requests.
void reset_host()
{
    host_calls.clear();
    host_replies.clear();
}

int host_uscsi(int, uscsi_request *request)
{
    // Copied before the reply alters the record. Its pointers still lead to the caller's memory,
    // so the bytes behind them are copied separately.
    host_call call{*request, {}, {}};
    if (request->uscsi_cdb != nullptr)
        call.cdb.assign(request->uscsi_cdb, request->uscsi_cdb + 12);
    if (request->uscsi_bufaddr != nullptr)
        call.data.assign(request->uscsi_bufaddr, request->uscsi_bufaddr + request->uscsi_buflen);
    host_calls.push_back(call);

    host_reply reply;
    if (!host_replies.empty()) {
        reply = host_replies.front();
        host_replies.erase(host_replies.begin());
    }
    request->uscsi_status = reply.status;
    if (request->uscsi_rqbuf != nullptr) {
        const size_t n = std::min<size_t>(reply.sense.size(), request->uscsi_rqlen);
        if (n > 0)
            memcpy(request->uscsi_rqbuf, reply.sense.data(), n);
        // With 8 sense bytes and a uscsi_rqlen of 20, -1 gives a residual of 12, while a scripted
        // 4 gives 16 though 8 bytes were copied.
        const int written = reply.written >= 0 ? reply.written : static_cast<int>(n);
        if (reply.written != -2)
            request->uscsi_rqresid = static_cast<uint8_t>(request->uscsi_rqlen - written);
    }
    if (reply.result == -1)
        errno = reply.error;
    return reply.result;
}

int host_drive_type(int, drive_type_request *)
{
    errno = ENOTTY;
    return -1;
}

// The fake host does not say what its adapter takes.
int64_t host_max_transfer(int) { return 0; }

// The fake keeps nothing open for a descriptor: closing it is all there is.
int host_close(int fd) { return close(fd); }

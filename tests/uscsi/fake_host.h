/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// A scripted host layer: records every request handed to host_uscsi and
// answers with the next scripted reply.
#pragma once

#include "mcload.h"

#include <cstdint>
#include <vector>

struct host_call {
    uscsi_request record;       // the record as handed over
    std::vector<uint8_t> cdb;   // the 12-byte command-block area, or empty
    std::vector<uint8_t> data;  // uscsi_buflen bytes of the data buffer, or empty
};

struct host_reply {
    int result = 0;              // what host_uscsi returns
    int error = 0;               // errno when result is -1
    int16_t status = 0;          // put into uscsi_status
    std::vector<uint8_t> sense;  // written into uscsi_rqbuf
    int written = -1;            // sense bytes the host says it wrote; -1: sense.size();
                                 // -2: uscsi_rqresid left as it was
};

extern std::vector<host_call> host_calls;
// Consumed from the front; when none is left the reply is good status.
extern std::vector<host_reply> host_replies;

void reset_host();

// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The key schedule for callers that want a sound key: parity first, then
// weakness, and the schedule is written only when both pass.
#include "zorb_types.h"

extern "C" {

int validated_key_schedule(const des_key key, key_schedule *schedule)
{
    if (!key_has_odd_parity(key))
        return -1;
    if (key_is_weak(key))
        return -2;
    return build_key_schedule(key, schedule);
}

extern int zorb_symbol_09(const des_key key, key_schedule *schedule) ZORB_EXPORT_OF(validated_key_schedule);
}

// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// real.h: a name the C library lacks stops the process and names it, where a
// null pointer would be called at the first call that goes on to the C
// library, far from the cause.
#include "real.h"

#include <gtest/gtest.h>

namespace {

SIM_REAL_AS(no_such_call, "mcload_sim_no_such_call", int(int))

}  // namespace

TEST(real_lookup, a_name_the_c_library_lacks_stops_the_process_with_its_name)
{
    EXPECT_DEATH(real_no_such_call()(1), "^mcload-sim: the C library has no mcload_sim_no_such_call\n");
}

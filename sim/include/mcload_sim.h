/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// In-process entry of the drive simulator, for tests that link
// libmcload-sim.so instead of preloading it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Loads the scenario (a JSON file), resets every drive, counter and the
// virtual clock, and starts a fresh transcript at log_path (truncated; null:
// no transcript). Returns 0, or -1 after one line "mcload-sim: <file>: <what>"
// on standard error when the scenario is malformed; the simulator then lets
// every call through untouched. A null scenario_path stops simulating and
// returns 0.
int mcload_sim_start(const char *scenario_path, const char *log_path);

#ifdef __cplusplus
}
#endif

/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// The keys of a scenario file, spelt once: the simulator's reader and the
// tests' scenario builders name every field through these, so a renamed
// field fails where it is compiled, not in a dozen tests at run time.
#pragma once

// The scenario.
inline constexpr char key_euid[] = "euid";
inline constexpr char key_clock_start[] = "clock_start";
inline constexpr char key_sleep_scale[] = "sleep_scale";
inline constexpr char key_system_status[] = "system_status";
inline constexpr char key_rmt_errno[] = "rmt_errno";
inline constexpr char key_entries[] = "entries";
inline constexpr char key_drives[] = "drives";
inline constexpr char key_signals[] = "signals";
inline constexpr char key_clock_steps[] = "clock_steps";
inline constexpr char key_comment[] = "comment";
inline constexpr char key_real_devices[] = "real_devices";
inline constexpr char key_node_changes[] = "node_changes";

// An entry of /dev/rmt.
inline constexpr char key_name[] = "name";
inline constexpr char key_drive[] = "drive";
inline constexpr char key_open_errno[] = "open_errno";

// A drive.
inline constexpr char key_vendor[] = "vendor";
inline constexpr char key_product[] = "product";
inline constexpr char key_revision[] = "revision";
inline constexpr char key_serial[] = "serial";
inline constexpr char key_inquiry_hex[] = "inquiry_hex";
inline constexpr char key_inquiry_length[] = "inquiry_length";
inline constexpr char key_max_block[] = "max_block";
inline constexpr char key_block_limits_hex[] = "block_limits_hex";
inline constexpr char key_modes[] = "modes";
inline constexpr char key_writebuf_seconds[] = "writebuf_seconds";
inline constexpr char key_new_revision[] = "new_revision";
inline constexpr char key_missing_after_reset[] = "missing_after_reset";
inline constexpr char key_pending_sense[] = "pending_sense";
inline constexpr char key_power_on[] = "power_on";
inline constexpr char key_tape_loaded[] = "tape_loaded";
inline constexpr char key_buffer_size[] = "buffer_size";
inline constexpr char key_mode5_offsets[] = "mode5_offsets";
inline constexpr char key_faults[] = "faults";
inline constexpr char key_blksectget[] = "blksectget";
inline constexpr char key_sg_tablesize[] = "sg_tablesize";
inline constexpr char key_device_reset[] = "device_reset";
inline constexpr char key_target_reset[] = "target_reset";
inline constexpr char key_bus_reset[] = "bus_reset";
inline constexpr char key_vpd_serial[] = "vpd_serial";
inline constexpr char key_evpd[] = "evpd";

// A fault (also "n" and "count", shared with a signal).
inline constexpr char key_call[] = "call";
inline constexpr char key_n[] = "n";
inline constexpr char key_count[] = "count";
inline constexpr char key_errno[] = "errno";
inline constexpr char key_status[] = "status";
inline constexpr char key_sense[] = "sense";
inline constexpr char key_transport[] = "transport";

// A signal (also "n" and "count"), and a step of the clock (also "n").
inline constexpr char key_at[] = "at";
inline constexpr char key_signal[] = "signal";
inline constexpr char key_after[] = "after";
inline constexpr char key_every_ms[] = "every_ms";
inline constexpr char key_seconds[] = "seconds";
inline constexpr char key_storm_seconds[] = "storm_seconds";
inline constexpr char key_threads[] = "threads";

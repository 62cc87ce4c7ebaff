/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// The simulator's state and the routines its files share.
//
// Index:
//   kinds         the calls that faults and signals count
//   records       scenario and run state (one sim_state, reached through `sim`)
//   own_file.cpp  the simulator's own files, opened past the simulator
//                 (the C library's functions themselves: real.h)
//   hex.cpp       bytes as hex text
//   transcript    the JSON-lines log
//   scenario.cpp  a scenario's records (read and checked by scenario_read.cpp,
//                 sim/include/scenario_model.h) as the state at the start
//   events.cpp    counting calls, injected faults, raised signals
//   node.cpp      the fake nodes: /dev/rmt/ entries, /dev/sgN, their descriptors
//   devnum.cpp    their device numbers (stat family) and the sysfs generic link
//   sense.cpp     the sense data the drive builds itself
//   scsi.cpp      the drive model behind SG_IO
//   ioctl.cpp     ioctl dispatch, the tape driver, device reset, MTIOCGET, MTIOCTOP
//   clock.cpp     the virtual clock: the time family and the sleep family
//   host.cpp      system, geteuid
//   passthrough.cpp  ioctl on the kernel's own devices (real_devices)
//   start.cpp     loading at start-up and mcload_sim_start
//
// The program under test is single-threaded; so is the simulator, but for a
// storm's senders (storm.cpp), which touch none of its state. Everything
// lives on the heap behind one pointer that is never freed at exit, so calls
// made while the process runs its exit handlers still find it intact.
#pragma once

#include "scenario_model.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// kinds

enum sim_kind {
    kind_open,
    kind_inquiry,
    kind_request_sense,
    kind_block_limits,
    kind_writebuf,
    kind_reset,
    kind_mtiocget,
    kind_sleep,   // signals only
    kind_write,   // signals only: the program's own calls of write
    kind_system,  // signals only: commands run through the shell
    kind_count
};
// Their names in a scenario and the transcript: the calls of the scenario's records.
inline constexpr const char *const *sim_kind_names = scenario_calls;
static_assert(std::size(scenario_calls) == kind_count && scenario_fault_calls == kind_sleep);
// The SCSI commands, the kinds a fault may answer with a status or a transport failure.
bool kind_is_scsi(int kind);

// ---------------------------------------------------------------------------
// records

enum fault_how { how_errno, how_status, how_transport };
enum transport_fault { transport_host, transport_driver, transport_timeout };

struct sim_fault {
    int kind;
    uint64_t n;      // first failing call of this kind on the drive, from 1
    uint64_t count;  // calls in a row that fail; 0: every call from n on
    int how;
    int error;                   // how_errno
    int status;                  // how_status: the SCSI status byte
    std::vector<uint8_t> sense;  // how_status; how_transport: what the kernel attached
    int transport;               // how_transport
};

struct sim_signal {
    int at;            // a sim_kind
    uint64_t n;        // the nth call of that kind in the process (write: calls n to n + count - 1)
    int signal;        // SIGINT, SIGQUIT, SIGHUP, SIGTERM or SIGPIPE
    int64_t after_ns;  // sleep only: virtual time of the sleep that passes before the first
    int64_t every_ns;  // sleep only: virtual time between one and the next of a series
    uint64_t count;    // sleep and write: signals in the series, at least 1
    int64_t storm_ns;  // above 0: a storm of this much real time instead of one signal
    int threads;       // the storm's senders
};

// A series of sleep signals under way: the next is due at a virtual time and
// comes in whichever sleep spans that time (or at the start of the next one).
struct sim_series {
    size_t signal;   // index into signals
    int64_t due_ns;  // monotonic virtual time of the next signal
    uint64_t left;   // signals still to come
};

// The wall clock set forward or back (an operator, NTP) while the program
// sleeps; the monotonic clocks do not move.
struct sim_clock_step {
    uint64_t n;        // during the nth sleep of the process
    int64_t after_ns;  // this long into it
    int64_t step_ns;   // by this much
};

struct sim_pending_step {
    size_t step;     // index into clock_steps
    int64_t due_ns;  // monotonic virtual time
};

struct sim_drive {
    std::string id;
    std::vector<uint8_t> inquiry;  // the drive's INQUIRY data, at least inquiry_length bytes
    int inquiry_length;
    bool has_new_revision;
    uint8_t new_revision[4];
    std::vector<uint8_t> block_limits;  // the 6-byte READ BLOCK LIMITS reply
    uint32_t modes;                     // bit m set: WRITE BUFFER mode m accepted
    int64_t writebuf_us;
    int64_t blksectget;    // BLKSECTGET's answer in bytes; 0: refused
    int64_t sg_tablesize;  // SG_GET_SG_TABLESIZE's answer; 0: refused
    int missing_after_reset;
    std::vector<uint8_t> pending_sense;  // empty: nothing pending; never a unit attention
    bool power_on;                       // a unit attention 29h/00h is pending at start
    bool tape_at_start;                  // a tape is loaded at start
    uint32_t buffer_size;                // offset + length beyond this: ILLEGAL REQUEST
    bool mode5_offsets;                  // takes buffer offsets in mode 5 (vendor behaviour)
    bool reset_handled[5];               // by SG_SCSI_RESET kind: the adapter has a handler
    bool has_vpd_serial;                 // page 80h holds vpd_serial, not bytes 36-47
    bool evpd;                           // answers vital product data pages
    std::string vpd_serial;
    std::vector<sim_fault> faults;

    // Run state.
    uint64_t calls[kind_count];   // calls of each kind on this drive
    std::vector<uint8_t> buffer;  // download buffer up to the highest byte written
    // Since the drive was last opened with no descriptor of it open:
    bool accepted_since_open;   // a WRITE BUFFER was accepted
    bool failed_since_open;     // a WRITE BUFFER failed
    bool microcode_since_open;  // a WRITE BUFFER in mode 4, 5 or 7 was accepted
    bool reset_done;            // the drive has been reset at least once
    int open_fds;
    std::vector<std::vector<uint8_t>> unit_attentions;  // pending, the first reported first
    bool tape_loaded;
    bool position_lost;  // the tape driver lost the tape's position (a reset)
};

struct sim_entry {
    std::string name;
    int drive;       // index into drives, -1: a node without a drive
    int open_errno;  // 0: opens normally
    uint64_t opens;  // run state: opens of the node so far
};

// From the nth open of an entry on, the entry is another drive's node.
struct sim_node_change {
    int entry;
    uint64_t n;
    int drive;
};

struct sim_fd {
    int fd;          // a real descriptor of /dev/null
    int entry;       // the /dev/rmt/ entry, or -1 for the drive's SCSI generic node
    int drive;       // index into drives, -1: a node without a drive
    bool path_only;  // opened with O_PATH: names the node, never reached its driver
};

struct sim_state {
    std::string scenario_path;
    uint32_t euid;
    int64_t clock_ns;  // virtual time, nanoseconds since the epoch
    int64_t boot_ns;   // the virtual time the monotonic clocks count from
    double sleep_scale;
    int system_status;
    int rmt_errno;
    bool real_devices;  // no drive is simulated: the kernel's own answer
    std::vector<sim_entry> entries;
    std::vector<sim_drive> drives;
    std::vector<sim_signal> signals;
    std::vector<sim_clock_step> clock_steps;
    std::vector<sim_node_change> node_changes;
    // Made once at load, so that no call looks through every node.
    std::unordered_map<std::string, int> entry_by_name;
    std::vector<uint64_t> entry_devices;                // each entry's device number (devnum.cpp)
    std::unordered_map<uint64_t, int> drive_by_device;  // a tape or generic node's number: its drive

    uint64_t calls[kind_count];  // calls of each kind in the whole process
    std::vector<sim_fd> fds;
    std::vector<int> due;                         // signals to raise when the current call returns
    std::vector<sim_series> series;               // sleep signals under way
    std::vector<sim_pending_step> pending_steps;  // clock steps under way
    int log_fd;                                   // -1: no transcript
};

// Null while nothing is simulated: every interposed call falls through.
extern sim_state *sim;

// ---------------------------------------------------------------------------
// own_file.cpp

// Opens one of the simulator's own files (its scenario, its transcript) with
// the real open, on a descriptor of 10 or more that closes on exec: never 0,
// 1 or 2, even when the program was started with those closed, so the
// program's output never lands in them and its own opens get the numbers the
// kernel would give it. Opened without waiting, so that a FIFO cannot hold
// the process before main; a file that is neither a regular file nor (with
// device_ok) a character device is closed again. -1 and errno when it
// cannot be opened, -2 when it is of another kind.
int open_own_file(const char *path, int flags, int mode, bool device_ok);
// Closes one of them with the real close.
int real_close_file(int fd);

// ---------------------------------------------------------------------------
// hex.cpp

// "12 00 00 00 30 00": lower-case hex pairs separated by blanks.
std::string hex_spaced(const uint8_t *bytes, size_t length);
// "120000003000": lower-case hex pairs, nothing between them.
std::string hex_plain(const uint8_t *bytes, size_t length);

// ---------------------------------------------------------------------------
// scenario.cpp

// Reads and checks the scenario at path into state. Returns 0, or -1 with
// *error set to "<what is wrong, with its JSON path>".
int load_scenario(const char *path, sim_state *state, std::string *error);
// Each entry's device number and the drive behind each number, made again
// when a node changes drive.
void number_devices(sim_state *state);

// ---------------------------------------------------------------------------
// events.cpp

// Counts one call of kind in the process and, for a drive, on that drive;
// queues the signals due at it (not for sleep) and returns the fault that
// answers it, or null.
const sim_fault *count_call(int kind, sim_drive *drive);
// Raises the queued signals, each logged first. Called last in a call.
void raise_due_signals();
// The monotonic virtual time: what the sleeps and the signal series run on.
int64_t monotonic_ns();
// Counts one call of the sleep family that starts now, and starts the series
// of the signals due at it (the first `after` from now on the monotonic
// clock) and its clock steps. A storm due at it runs there and then; returns
// the storm's signal, or 0.
int start_sleep_signals();
// The series whose next signal is due soonest, if it is due by until_ns
// (monotonic); null otherwise.
sim_series *next_sleep_signal(int64_t until_ns);
// Raises the next signal of the series and moves the series on (or ends it).
// Returns the signal raised.
int raise_series_signal(sim_series *series);
// Logs and raises one signal, or runs its storm.
void raise_signal(const sim_signal &signal);
// The signals a scenario may name: the number of a name (-1 for none), the
// name of a number, and all names for a message ("\"SIGINT\", ...").
int signal_by_name(const std::string &name);
const char *signal_name(int signal);

// ---------------------------------------------------------------------------
// storm.cpp

// Threads that send the signal to this process with kill(2) as fast as they
// can, for the storm's real time; the calling thread waits (really) until
// they are done, the signals landing on it meanwhile. Logged as `storm`.
void run_storm(const sim_signal &signal);
// Around each of the program's own writes (write.cpp): the storm reports the
// most that were under way at once, one inside another when a handler ran
// while a write of its own waited.
void write_begins();
void write_ends();

// ---------------------------------------------------------------------------
// node.cpp

// The simulated descriptor fd, or null for a real one.
sim_fd *find_fd(int fd);
// The drive behind a simulated descriptor, or null for a node without one.
sim_drive *fd_drive(const sim_fd *node);
// The entry's name ("0ln"), or "sgN" for a SCSI generic node.
std::string fd_node_name(const sim_fd *node);
// The drive whose generic node /dev/sg<d> the path names, or -1.
int generic_drive_of_path(const char *path);
// Whether the descriptor is a drive's SCSI generic node (/dev/sgN, N its index).
bool fd_is_generic(const sim_fd *node);
// Whether the drive has gone (missing_after_reset, after its first reset).
bool drive_gone(const sim_drive *drive);
// A generic descriptor opened before its drive went: the sg driver answers
// ENODEV to SG_IO and SG_SCSI_RESET on it, as for any detached device.
bool fd_detached(const sim_fd *node, const sim_drive *drive);

// ---------------------------------------------------------------------------
// devnum.cpp

// The Linux character device numbers of the nodes: the tape driver's (major
// 9, numbered as st numbers nst<d>, nst<d>l, nst<d>m, nst<d>a, st<d>, ...)
// for the k-th entry of drive d, the generic driver's (major 21, minor d)
// for /dev/sg<d>. 0 for a node without a drive.
constexpr unsigned tape_major = 9;
constexpr unsigned generic_major = 21;
uint64_t entry_device(int entry);
inline uint64_t generic_device(int drive) { return makedev(generic_major, static_cast<unsigned>(drive)); }
// The k-th node of drive d (k counted modulo 8: nst<d>, nst<d>l, nst<d>m,
// nst<d>a, st<d>, st<d>l ...), as the st driver numbers it.
inline uint64_t tape_device(unsigned d, unsigned k)
{
    k %= 8;
    return makedev(tape_major, (d & 31) | (k & 3) << 5 | (k < 4 ? 128 : 0) | (d >> 5) << 8);
}
// The SCSI address of drive d as sysfs names it: host 0, channel 0, target d, lun 0.
std::string drive_address(int drive);
// For the 64-bit-time stat names (time64.cpp): what a path is (0 not ours,
// 1 a node with this device number, 0 for a node without a drive; -1 under
// /dev/rmt/ but no entry), and a descriptor's device number (0 for a real one).
int path_device(const char *path, uint64_t *device);
uint64_t descriptor_device(int fd);

// ---------------------------------------------------------------------------
// scsi.cpp

// Answers one SG_IO on a drive node. Returns 0, or an errno for the ioctl to fail with.
int scsi_sg_io(sim_fd *node, sim_drive *drive, void *arg);
// The transcript's name of an SG_IO data direction ("to_dev" ...; "invalid"
// for a value that is none).
const char *direction_name(int direction);
// ---------------------------------------------------------------------------
// sense.cpp

// Fixed-format sense data, 18 bytes: sense key, ASC, ASCQ.
std::vector<uint8_t> fixed_sense(uint8_t key, uint8_t asc, uint8_t ascq);
// A unit attention with this ASC and ASCQ (29h/00h power on or reset, ...).
std::vector<uint8_t> unit_attention(uint8_t asc, uint8_t ascq);

// ---------------------------------------------------------------------------
// ioctl.cpp

// What the tape driver does for MTOFFL on drive: the tape is unloaded (the
// position is then no longer lost). For `mt -f NODE offline` run through system.
void drive_offline(sim_drive *drive);
// For a command line `mt -f NODE offline` naming a node with a drive: takes
// that drive's tape out and returns the node's name; else "".
std::string shell_offline(const char *command);
// The entry index of /dev/rmt/<name> for a path, or -1.
int entry_of_path(const char *path);

// ---------------------------------------------------------------------------
// passthrough.cpp (scenarios with real_devices)

// An ioctl on a real descriptor: sent to the kernel, and an SG_IO,
// SG_SCSI_RESET or MTIOCGET written to the transcript. Returns what the
// kernel returned, errno the kernel's.
int passthrough_ioctl(int fd, unsigned long request, void *arg);

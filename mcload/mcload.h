/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// mcload: records, globals and routines shared by main.cpp (operator
// interaction, inventory, download) and uscsi.cpp (SCSI pass-through).
#pragma once

#include <csignal>
#include <cstdint>
#include <sys/stat.h>

#include "uscsi.h"

// ---------------------------------------------------------------------------
// Tape device list.

struct device_info {
    char path[1024];      // "/dev/rmt/" + node name
    uint8_t *inquiry;     // 48 bytes of INQUIRY data, owned
    uint8_t *drive_type;  // DRIVE_TYPE_SIZE bytes from the tape driver, owned
    // The unit serial number page's serial, owned, for a drive that leaves
    // INQUIRY bytes 36-47 blank; null otherwise.
    uint8_t *serial;
    int serial_length;
    // What its host adapter takes in one command, in bytes; 0: not known.
    int64_t host_limit;
    device_info *next;
};

extern device_info *t_head;
extern device_info *t_tail;
extern int32_t number_of_tape;

void get_all_devices_info(int quiet);
void get_device_info(const char *path, int quiet);
int conventional_tape_name(const char *name);
uint8_t *mt_get_drive_type(int fd);
void remove_all_devices_info();
void display_all_devices_info();
void print_scsi_info(const device_info *tape);

// ---------------------------------------------------------------------------
// Firmware image.

struct firmware_info {
    char filename[1024];
    struct stat stat_buf;  // only st_size is used: the image length
    uint8_t *data;         // st_size bytes, never freed
};

extern firmware_info firmware;

int get_firmware_info(const char *file);

// ---------------------------------------------------------------------------
// Drive families and download procedures.

// WRITE BUFFER modes that carry microcode, as the drive families use them.
constexpr int32_t writebuf_mode_download = 4;       // download microcode
constexpr int32_t writebuf_mode_download_save = 5;  // download microcode and save
constexpr int32_t writebuf_mode_offsets_save = 7;   // download microcode with offsets and save

struct download_entry {
    char name[28];
    int32_t mode;
    void (*func)(device_info *tape);
};

int get_download_mode(const device_info *tape);
void print_all_supported_drives();

void do_func(device_info *tape);
void exabyte_download(device_info *tape);
void hp_download(device_info *tape);
void archive_download(device_info *tape);
void dlt_download(device_info *tape);
void tandberg_download(device_info *tape);

// The drive families. First matching row wins, so the order decides between
// two names in one identity (a TANDBERG drive with DLT in its product name
// is a DLT). Defined here, one table for the program and its tests, whose
// expectations check their size against download_entries.
inline constexpr download_entry download_array[] = {
    {"EXABYTE", writebuf_mode_download_save, exabyte_download},
    {"HP", writebuf_mode_download, hp_download},
    {"ARCHIVE", writebuf_mode_download_save, archive_download},
    {"DLT", writebuf_mode_download_save, dlt_download},
    {"TANDBERG", writebuf_mode_offsets_save, tandberg_download},
};
// The row count, as the rows give it.
constexpr int download_entries = sizeof download_array / sizeof download_array[0];

void multiple_download(device_info *tape, int control_bit);
void single_download(device_info *tape);
void post_download_operations(int fd);

// ---------------------------------------------------------------------------
// Operator interaction.

extern char *whoami;
extern int32_t debug;
extern char *firmware_file;
extern device_info *current_tape;
// Read by the interrupt handler, so of a type it may read at any moment.
extern volatile std::sig_atomic_t download_in_progress;

[[noreturn]] void usage();
void print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ask_for_key();
void discard_pending_input();
void handle_quit_intr(int sig);
device_info *select_device();

// ---------------------------------------------------------------------------
// SCSI pass-through (uscsi.cpp).

struct scsi_command_name {
    uint8_t opcode;
    const char *name;
};

constexpr int scsi_command_count = 21;
extern const scsi_command_name scsi_command_names[scsi_command_count];

// Returns 0: good status; 1: the device or driver reported a failure and the
// sense data has been printed; -1: the request failed in the host.
int uscsi_cmd(int fd, uscsi_request *request, int extra_flags);
const char *scsi_find_command_name(int opcode);
void scsi_printerr(const uscsi_request *request, const uint8_t *sense);

uint8_t *scsi_inquiry(int fd);
uint8_t *scsi_inquiry_serial(int fd, int *length);
void uscsi_request_sense(int fd);
int uscsi_read_block_limits(int fd);
int scsi_writebuf(int fd, const uint8_t *buffer, int length, int offset, int control_bit, int mode);
int scsi_reset(int fd);

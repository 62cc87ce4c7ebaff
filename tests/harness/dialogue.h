/* SPDX-License-Identifier: BSD-2-Clause */
/* SPDX-FileCopyrightText: The mcload and libzorb40 authors */

// What the operator sees: mcload's own texts, byte for byte, and builders for
// the lines that carry a value (drive lines, the prompt, progress lines), so a
// test can write down the whole expected output of a run.
#pragma once

#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Start-up and the drive list.

std::string start_text(const std::string &image_path, int image_size);
inline const std::string usage_text =
    "usage: mcload [filename] \n\t filename -- microcode-firmware filename \n";

struct drive_identity {
    std::string vendor;    // at most 8 characters, padded with blanks on the line
    std::string product;   // at most 16
    std::string revision;  // 4
    std::string serial;    // 12
};

// text padded with blanks to width (cut to it when longer).
std::string padded(const std::string &text, size_t width);
// One record's line without its number: path, vendor, product, rev, serial.
std::string drive_line(const std::string &path, const drive_identity &drive);
inline const std::string list_header =
    "\nAVAILABLE SCSI  TAPE DEVICES:\n\n\t\tVendor\t\tProduct\t\tRev\tSerial Number\n\n";
// The whole list display for these lines, numbered from 0.
std::string list_text(const std::vector<std::string> &lines);
std::string prompt_text(int number_of_drives);

inline const std::string empty_list_text = "\nNO SCSI TAPE DEVICES FOUND, Exiting \n\n";
inline const std::string unable_to_probe = "Unable to open device: ";  // + path + ", <Error:> " + text + "\n"

// ---------------------------------------------------------------------------
// The menu.

inline const std::string invalid_selection = "\n Invalid Selection, Press Any Key to continue \n";
inline const std::string press_enter = "\nPress <Enter> to Continue \n";
inline const std::string default_mode_question = "\n\nFirmware Download Mode Not Known on selected \n"
                                                 "device. Do you Want to Use Default Download \n"
                                                 "Mode (5) using single Write Buffer Command (Y/N): ";
inline const std::string confirm_question = "\nDo You Want to Dowload Firmware to this tape device (Y/N) : ";
inline const std::string farewell = "\n\n Thank You For Using mcload \n\n";
inline const std::string warning_box = "\n"
                                       "*******************************************\n"
                                       "* ANY DISRUPTION DURING THE DOWNLOAD      *\n"
                                       "* PROCESS COULD RESULT IN PERMANENT DAMAGE*\n"
                                       "* TO DEVICES. IGNORING KEYSTROKES         *\n"
                                       "*******************************************\n"
                                       "\n";

// ---------------------------------------------------------------------------
// The download.

inline const std::string eject_chunked = "Ejecting Tape out of the Tape Drive \n";
inline const std::string eject_single = "Ejecting Tape Out of the TapeDrive \n";
inline const std::string success_chunked =
    "Downloading Successful, Allowing Tape Drive to do POST (45 seconds)....\n";
inline const std::string success_single =
    "Downloading Successful, Allowing Tape Drive to do POST  (45 seconds)....\n";
inline const std::string download_failed = "Write Buffer Command Failed , Aborting Download \n";
inline const std::string reset_line = "Sending scsi-reset to the device \n";
inline const std::string waiting_line = "Waiting for device to become ready ....(30 seconds) \n";
// Which reset reached the drive: the logical unit alone, its target, or the
// whole bus, told before it goes out.
inline const std::string device_reset_done = "Device reset done: logical unit reset \n";
inline const std::string target_reset_done = "Device reset done: target reset \n";
inline const std::string bus_reset_done = "Device reset done: bus reset \n";
inline const std::string bus_reset_warning =
    "Logical unit and target reset failed: resetting the bus, every device on it \n";
inline const std::string post_text = reset_line + device_reset_done + waiting_line;
inline const std::string block_limits_failed =
    "Unable to Read READ BLOCK LIMITS \nCannot Do Firmware Download, Please Try Again \n";

std::string final_chunk(int length);    // "Downloading firmware of size: %d \n"
std::string partial_chunk(int length);  // "Downloading firmware of size(partial): %d \n"
std::string open_failed(const std::string &path, int error);
std::string too_big_for_one_command(int image_size, int block_limit);
// "Cannot Download Firmware, since size of firmware %d > transfer limit of the host %d \n"
std::string too_big_for_the_host(int image_size, long long host_limit);
// Another drive behind the chosen node (now), or none answering (null):
// "The drive at <path> is no longer the one listed (now: <vendor> <product>
// <rev> <serial>); nothing was sent. Rescan and choose again.\n", fields padded.
std::string other_drive_refused(const std::string &path, const drive_identity *now);

// The lines of one WRITE BUFFER attempt that the drive rejects with CHECK
// CONDITION and sense key 5, ASC 0x24 (the `illegal_request` sense below).
std::string write_buffer_rejected();
// After both attempts of a chunk were rejected: the command's own line, then
// the download's.
std::string write_buffer_gave_up();
inline const std::string illegal_request = "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00";

// ---------------------------------------------------------------------------
// Trace lines (-t).

std::string opening_device(const std::string &path);
std::string trace_cdb(const std::string &name, const std::vector<int> &cdb);
std::string block_limit_trace(int limit);
// "Host transfer limit: %d, chunk size: %d\n"; a limit of 0: "unknown".
std::string transfer_limit_trace(long long host_limit, int chunk);
std::string command_time(int seconds);
inline const std::string reset_trace = "Sending SCSI RESET after successful download \n";
inline const std::string reset_succeeded = "Reset Succeeded \n";

// ---------------------------------------------------------------------------
// Firmware images.

// n bytes that differ from their neighbours at every chunk size the tests use,
// so a shifted or repeated chunk shows.
std::string image_bytes(int n);
std::string to_hex(const std::string &bytes);

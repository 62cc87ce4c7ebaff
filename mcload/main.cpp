// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// mcload: loads a microcode image into a SCSI tape drive chosen from a menu.
// Everything but the SCSI pass-through (uscsi.cpp) lives here:
//
//   globals                     program-wide flags, the list, the image, the family table, the waits
//   status line                 status_enabled, same_terminal, write_all, status_columns,
//                               write_erase, erase_status, show_status, show_sent
//   console                     print, discard_pending_input, ask_for_key, wait_until,
//                               seconds_since, wait_seconds
//   interrupts                  drop_terminal_input, handle_quit_intr, install_handlers,
//                               ignore_broken_pipes
//   firmware image              refuse_too_large, read_image, get_firmware_info
//   tape device inventory       conventional_tape_name, get_all_devices_info, get_device_info,
//                               mt_get_drive_type, remove_all_devices_info,
//                               display_all_devices_info, shown_byte, put_shown,
//                               print_scsi_info
//   drive families              find_download_entry, get_download_mode, print_all_supported_drives
//   download procedures         do_func, the five families, open_for_download,
//                               multiple_download, single_download, post_download_operations
//   device menu                 ask_yes_no, select_device
//   entry                       usage, open_standard_descriptors, main
//
// Ordering with the interrupt handler: the handler writes with write(2), past
// stdio's buffer, and on its way out ends the process with _exit, which drops
// that buffer. So the main flow flushes standard output before every step
// that can wait (a read from the keyboard, a sleep, a command sent to a
// drive): whatever it printed is on the screen before the handler can speak.
//
// The status line (standard output and standard error one terminal only)
// lives inside one wait or one chunked send and is erased when that ends;
// inside, print and the handler erase it before they write, so no fixed line
// shares its row.
#include "host.h"
#include "mcload.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Globals.

char *whoami;
int32_t debug;
char *firmware_file;
device_info *current_tape;
volatile std::sig_atomic_t download_in_progress;

device_info *t_head;
device_info *t_tail;
int32_t number_of_tape;

firmware_info firmware;

// The 24-bit buffer offset field of WRITE BUFFER.
constexpr int32_t max_buffer_offset = 0xFFFFFF;

// The waits. After the image is read; after a download, for the drive's
// power-on self test; after the reset, for the drive to become ready.
constexpr unsigned int image_pause_seconds = 10;
constexpr unsigned int self_test_seconds = 45;
constexpr unsigned int ready_seconds = 30;

// ---------------------------------------------------------------------------
// Status line: one line on standard error, redrawn in place with \r, that
// shows the operator the program is alive through the long waits and the
// send. Only when standard output and standard error are one terminal: with
// either a file or a pipe not one byte of it is written, since its \r
// redraws would land inside the fixed lines on the other.

// Set once at start-up, from same_terminal.
static int status_enabled;
// Read by the interrupt handler: whether a status line may be on the screen,
// and how wide it is. The flag goes up before a draw and down after the
// erase, so the handler, wherever it lands, erases anything drawn.
static volatile std::sig_atomic_t status_shown;
static volatile std::sig_atomic_t status_width;

constexpr int status_max = 64;
// "\r" and enough blanks for the widest status text.
static const char status_blanks[] = "\r"
                                    "                                "
                                    "                                ";
static_assert(sizeof status_blanks == status_max + 2);

// The width the terminal has when nobody says otherwise.
constexpr int default_columns = 80;

// Standard output and standard error are both terminals, and the same one.
static int same_terminal()
{
    struct stat out {};
    struct stat err {};
    if (!isatty(STDOUT_FILENO) || !isatty(STDERR_FILENO))
        return 0;
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0)
        return 0;
    return out.st_rdev == err.st_rdev;
}

static void write_all(int fd, const char *text, size_t left)
{
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// How many columns a status write may fill (0 or more): the terminal's width
// now, less one, so that the line never wraps, also after the window was
// made narrower. Only ioctl, so the handler may call it.
static int status_columns()
{
    winsize size{};
    int columns = default_columns;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        columns = size.ws_col;
    return columns - 1;
}

// "\r", blanks over the line, "\r": only write(2), so the handler may call it.
static void write_erase()
{
    int width = static_cast<int>(status_width);
    int columns = status_columns();
    if (width > columns)
        width = columns;
    write_all(STDERR_FILENO, status_blanks, 1 + static_cast<size_t>(width));
    write_all(STDERR_FILENO, "\r", 1);
}

static void erase_status()
{
    if (!status_shown)
        return;
    write_erase();
    status_shown = 0;
}

// Draws text (without its "\r") over the status line. Standard output is
// flushed first, so the line comes after every fixed line printed so far.
static void show_status(const char *text)
{
    if (!status_enabled)
        return;
    fflush(stdout);
    char line[status_max + 1];
    int length = snprintf(line, sizeof line, "\r%s", text) - 1;
    if (length < 0)
        return;
    if (length > status_max - 1)
        length = status_max - 1;
    int columns = status_columns();
    if (length > columns)
        length = columns;
    // A shorter text than the one shown is padded to cover it.
    int width = status_shown && status_width > length ? static_cast<int>(status_width) : length;
    if (width > columns)
        width = columns;
    status_width = width;
    status_shown = 1;
    write_all(STDERR_FILENO, line, 1 + static_cast<size_t>(length));
    if (width > length)
        write_all(STDERR_FILENO, status_blanks + 1, static_cast<size_t>(width - length));
}

static void show_sent(int32_t sent, int32_t total)
{
    char text[status_max];
    snprintf(text, sizeof text, "sent: %d of %d bytes (%d%%)", sent, total,
             static_cast<int>(int64_t{sent} * 100 / total));
    show_status(text);
}

// ---------------------------------------------------------------------------
// Console.

void print(const char *format, ...)
{
    erase_status();
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

// Drops what stdin has buffered but not handed out: on a terminal, the rest
// of the line the last read took a number or a character from.
void discard_pending_input() { __fpurge(stdin); }

void ask_for_key()
{
    discard_pending_input();
    printf("\nPress <Enter> to Continue \n");
    fflush(stdout);
    getchar();
    discard_pending_input();
}

// Sleeps until the monotonic clock reads deadline. A caught signal breaks a
// sleep off; the next one sleeps for what is left, so any number of
// interrupts cannot shorten the wait, and a change of the system time
// neither shortens nor stretches it.
static void wait_until(const timespec *deadline)
{
    int result;
    do
        result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, deadline, nullptr);
    while (result == EINTR);
}

// Whole seconds from start to now on the monotonic clock, at most limit (0
// when the clock cannot be read).
static unsigned int seconds_since(const timespec *start, unsigned int limit)
{
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return 0;
    int64_t nanoseconds = (int64_t{now.tv_sec} - start->tv_sec) * 1000000000 + (now.tv_nsec - start->tv_nsec);
    int64_t whole = nanoseconds / 1000000000;
    return whole < 0 ? 0 : whole > limit ? limit : static_cast<unsigned int>(whole);
}

// The drive's self test must run its whole time before the drive is reset or
// touched: the wait runs to a deadline taken from the monotonic clock now.
// With a status line, "<label>: N/<seconds> s" is redrawn at each whole
// second on the way; those are sleeps to earlier deadlines on the same clock,
// and the last of them is the wait's own deadline.
static void wait_seconds(unsigned int seconds, const char *label)
{
    fflush(stdout);
    timespec start{};
    if (clock_gettime(CLOCK_MONOTONIC, &start) != 0) {
        // No monotonic clock: each sleep again for the exact rest.
        timespec left{static_cast<time_t>(seconds), 0};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        return;
    }
    timespec deadline = start;
    deadline.tv_sec += seconds;
    if (!status_enabled) {
        wait_until(&deadline);
        return;
    }
    unsigned int elapsed = 0;
    for (;;) {
        char text[status_max];
        snprintf(text, sizeof text, "%s: %u/%u s", label, elapsed, seconds);
        show_status(text);
        if (elapsed >= seconds)
            break;
        timespec tick = start;
        tick.tv_sec += elapsed + 1;
        wait_until(&tick);
        // Late after a stop (^Z), the count catches up; it never goes back.
        unsigned int now = seconds_since(&start, seconds);
        elapsed = now > elapsed ? now : elapsed + 1;
    }
    erase_status();
}

// ---------------------------------------------------------------------------
// Interrupts.

static void write_text(const char *text) { write_all(STDOUT_FILENO, text, strlen(text)); }

// After a hang-up the terminal is gone, or is to be treated as gone: standard
// input becomes the null device, so every read that follows sees end of
// input, and a read the signal broke off is restarted there and ends at once.
static void drop_terminal_input()
{
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0)
        return;
    if (null_fd != STDIN_FILENO) {
        dup2(null_fd, STDIN_FILENO);
        close(null_fd);
    }
}

// Set by the first hang-up: standard input is then the null device for good.
static std::atomic_flag input_dropped;

// Runs at any point of the main flow, never inside itself (install_handlers
// blocks the four signals while it runs): only write(2), ioctl, open, dup2,
// close and _exit, and errno left as the interrupted code had it. A status
// line is erased first; its flag stays up, since the main flow may be
// between raising it and drawing, and one erase too many only writes blanks
// over an empty line.
void handle_quit_intr(int sig)
{
    int saved_errno = errno;
    if (sig == SIGHUP && !input_dropped.test_and_set())
        drop_terminal_input();
    if (status_shown)
        write_erase();
    if (download_in_progress == 0) {
        write_text("\n\n Thank You For Using mcload \n\n");
        _exit(0);
    }
    write_text("\n"
               "*******************************************\n"
               "* ANY DISRUPTION DURING THE DOWNLOAD      *\n"
               "* PROCESS COULD RESULT IN PERMANENT DAMAGE*\n"
               "* TO DEVICES. IGNORING KEYSTROKES         *\n"
               "*******************************************\n"
               "\n");
    errno = saved_errno;
}

// The keyboard's interrupt and quit, a closed terminal or connection
// (SIGHUP) and a polite kill (SIGTERM) all meet the same handler, so none of
// them can end the process between a WRITE BUFFER and the reset. While the
// handler runs all four are blocked, so none can start it again inside
// itself: a signal that comes meanwhile waits until the box is written and
// then shows its own. Were the signal not deferred, a storm of them from
// another process would stack one handler frame per signal, each stopped
// at its first instruction, until the stack ran out.
static void install_handlers()
{
    struct handled_signal {
        int number;
        const char *failure;
    };
    static const handled_signal handled[] = {
        {SIGINT, "sigaction(SIGINT) failed - %s\n"},
        {SIGQUIT, "sigaction(SIGQUIT) failed - %s\n"},
        {SIGHUP, "sigaction(SIGHUP) failed - %s\n"},
        {SIGTERM, "sigaction(SIGTERM) failed - %s\n"},
    };
    struct sigaction action {};
    action.sa_handler = handle_quit_intr;
    sigemptyset(&action.sa_mask);
    for (const handled_signal &h : handled)
        sigaddset(&action.sa_mask, h.number);
    action.sa_flags = SA_RESTART;
    for (const handled_signal &h : handled) {
        if (sigaction(h.number, &action, nullptr) != 0) {
            printf(h.failure, strerror(errno));
            exit(0);
        }
    }
}

// A write to an output whose reader has gone (a pipe into tee or less ended
// by the interrupt key) then fails instead of ending the process.
static void ignore_broken_pipes()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

// ---------------------------------------------------------------------------
// Firmware image: read whole, once, before anything touches a drive.

// The length travels as a signed 32-bit count everywhere.
static void refuse_too_large(const struct stat *status)
{
    if (status->st_size > INT32_MAX) {
        print("firmware_open: file too large : %jd bytes, at most %d \n",
              static_cast<intmax_t>(status->st_size), INT32_MAX);
        exit(1);
    }
}

// Reads exactly size bytes into data, however many reads that takes (one
// read gives at most about 2 GiB on Linux, and may give less), and makes sure
// the file holds nothing more: an image that changed while it was read is
// not the image that was named. Any failure refuses the image.
static void read_image(int fd, uint8_t *data, int32_t size)
{
    size_t done = 0;
    while (done < static_cast<size_t>(size)) {
        ssize_t n = read(fd, data + done, static_cast<size_t>(size) - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            print("Read of firmware file failed %s \n", strerror(errno));
            exit(1);
        }
        if (n == 0) {
            print("Read of firmware file failed: the file shrank while it was read \n");
            exit(1);
        }
        done += static_cast<size_t>(n);
    }
    uint8_t more;
    ssize_t n;
    do
        n = read(fd, &more, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        print("Read of firmware file failed %s \n", strerror(errno));
        exit(1);
    }
    if (n > 0) {
        print("Read of firmware file failed: the file changed while it was read \n");
        exit(1);
    }
}

int get_firmware_info(const char *file)
{
    print("opening firmware file: %s \n", file);
    // The name is kept in a 1024-byte field: a longer one is refused as the
    // host refuses a name it cannot take.
    if (strlen(file) >= sizeof firmware.filename) {
        print("firmware_open: stat failed : %s \n", strerror(ENAMETOOLONG));
        exit(1);
    }
    if (stat(file, &firmware.stat_buf) != 0) {
        print("firmware_open: stat failed : %s \n", strerror(errno));
        exit(1);
    }
    refuse_too_large(&firmware.stat_buf);
    // Without blocking: a FIFO would otherwise wait in open for a writer
    // that may never come. The length is the opened file's, so a FIFO or a
    // device shows 0 and is refused as empty below.
    int fd = open(file, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        print("firmware_open: open failed : %s \n", strerror(errno));
        exit(1);
    }
    if (fstat(fd, &firmware.stat_buf) != 0) {
        print("firmware_open: stat failed : %s \n", strerror(errno));
        exit(1);
    }
    refuse_too_large(&firmware.stat_buf);
    int32_t size = static_cast<int32_t>(firmware.stat_buf.st_size);
    print("filename %s found, has size %d bytes \n", file, size);
    // A download of nothing is never meant.
    if (size == 0) {
        print("firmware_open: file is empty, nothing to download \n");
        exit(1);
    }
    firmware.data = nullptr;
    firmware.data = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
    if (firmware.data == nullptr) {
        print("Cannot Allocate Buffer for size : %d error: %s \n", size, strerror(errno));
        exit(1);
    }
    // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy): its length is checked above
    strcpy(firmware.filename, file);
    read_image(fd, firmware.data, size);
    close(fd);
    wait_seconds(image_pause_seconds, "waiting");
    return 0;
}

// ---------------------------------------------------------------------------
// Tape device inventory.

// Digits, then "ln", and nothing else: the no-rewind, low-density nodes.
int conventional_tape_name(const char *name)
{
    while (*name >= '0' && *name <= '9')
        ++name;
    return name[0] == 'l' && name[1] == 'n' && name[2] == '\0';
}

void get_all_devices_info(int quiet)
{
    DIR *dir = opendir("/dev/rmt/");
    if (dir == nullptr)
        return;
    while (dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        if (!conventional_tape_name(entry->d_name))
            continue;
        char path[sizeof t_head->path];
        snprintf(path, sizeof path, "%s%s%s", "/dev/rmt", "/", entry->d_name);
        get_device_info(path, quiet);
    }
    closedir(dir);
}

uint8_t *mt_get_drive_type(int fd)
{
    uint8_t *buffer = static_cast<uint8_t *>(malloc(DRIVE_TYPE_SIZE));
    if (buffer == nullptr)
        return nullptr;
    drive_type_request request{DRIVE_TYPE_SIZE, buffer};
    if (host_drive_type(fd, &request) != 0) {
        perror("MTIOCGETDRIVETYPE failed :");
        exit(-1);
    }
    return buffer;
}

// Drives of the last decades keep their serial number in the vital product
// data and leave these bytes blank, or hold zero bytes there.
static int serial_is_blank(const uint8_t *inquiry)
{
    for (int i = 36; i < 48; ++i)
        if (inquiry[i] != ' ' && inquiry[i] != 0)
            return 0;
    return 1;
}

// Without memory for its record or its drive-type buffer a drive is told
// about and skipped. A drive-type request the driver refuses is not skipped:
// mt_get_drive_type ends the program with status -1.
static void skip_undescribed(const char *path, device_info *tape, int fd)
{
    printf("Unable to get Drive Info for %s\n", path);
    if (tape != nullptr) {
        free(tape->inquiry);
        free(tape->serial);
        free(tape);
    }
    ask_for_key();
    host_close(fd);
}

void get_device_info(const char *path, int quiet)
{
    int fd = open(path, O_RDONLY | O_NDELAY);
    if (fd < 0) {
        if (!quiet)
            fprintf(stderr, "Unable to open device: %s, <Error:> %s\n", path, strerror(errno));
        return;
    }
    fflush(stdout);
    uscsi_request_sense(fd);
    device_info *tape = static_cast<device_info *>(calloc(1, sizeof(device_info)));
    if (tape == nullptr) {
        skip_undescribed(path, nullptr, fd);
        return;
    }
    uint8_t *inquiry = scsi_inquiry(fd);
    if (inquiry == nullptr) {
        free(tape);
        host_close(fd);
        return;
    }
    snprintf(tape->path, sizeof tape->path, "%s", path);
    tape->inquiry = inquiry;
    tape->next = nullptr;
    if (serial_is_blank(inquiry))
        tape->serial = scsi_inquiry_serial(fd, &tape->serial_length);
    tape->host_limit = host_max_transfer(fd);
    tape->drive_type = mt_get_drive_type(fd);
    if (tape->drive_type == nullptr) {
        skip_undescribed(path, tape, fd);
        return;
    }
    if (t_head == nullptr)
        t_head = tape;
    else
        t_tail->next = tape;
    t_tail = tape;
    ++number_of_tape;
    host_close(fd);
}

void remove_all_devices_info()
{
    device_info *tape = t_head;
    while (tape != nullptr) {
        device_info *next = tape->next;
        free(tape->inquiry);
        free(tape->drive_type);
        free(tape->serial);
        free(tape);
        tape = next;
    }
    t_head = nullptr;
    t_tail = nullptr;
    number_of_tape = 0;
    current_tape = nullptr;
}

void display_all_devices_info()
{
    if (t_head == nullptr) {
        printf("\nNO SCSI TAPE DEVICES FOUND, Exiting \n");
        printf("\n");
        exit(0);
    }
    printf("\nAVAILABLE SCSI  TAPE DEVICES:\n\n");
    printf("\t\tVendor\t\tProduct\t\tRev\tSerial Number\n");
    printf("\n");
    int number = 0;
    for (device_info *tape = t_head; tape != nullptr; tape = tape->next, ++number) {
        printf("%d:", number);
        print_scsi_info(tape);
        if (number % 10 == 9 && tape->next != nullptr)
            ask_for_key();
    }
}

// A byte that a terminal acts on (0x01 to 0x1F, DEL, and the C1 controls
// 0x80 to 0x9F, which an 8-bit terminal takes as ESC and a letter: 9B is
// CSI, and CSI 6n makes it answer into the program's input) is shown as
// '.': a drive's identity or a node's name must not clear the screen, move
// the cursor, hide the questions after it or type for the operator. Every
// other byte is itself.
static int shown_byte(uint8_t byte)
{
    return (byte >= 0x01 && byte <= 0x1F) || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F) ? '.' : byte;
}

// A zero-terminated text, byte by byte as shown_byte shows it.
static void put_shown(const char *text)
{
    for (; *text != '\0'; ++text)
        putchar(shown_byte(static_cast<uint8_t>(*text)));
}

// Vendor and product end at a zero byte; revision and serial are written
// byte for byte, zero bytes included. The serial is the vital product data's
// where the drive gave one there in place of bytes 36-47.
void print_scsi_info(const device_info *tape)
{
    char vendor[9] = {};
    char product[17] = {};
    memcpy(vendor, tape->inquiry + 8, 8);
    memcpy(product, tape->inquiry + 16, 16);
    put_shown(tape->path);
    putchar('\t');
    put_shown(vendor);
    printf("    ");
    put_shown(product);
    putchar('\t');
    for (int i = 32; i < 36; ++i)
        putchar(shown_byte(tape->inquiry[i]));
    putchar('\t');
    if (tape->serial != nullptr)
        for (int i = 0; i < tape->serial_length; ++i)
            putchar(shown_byte(tape->serial[i]));
    else
        for (int i = 36; i < 48; ++i)
            putchar(shown_byte(tape->inquiry[i]));
    printf(" \n");
}

// ---------------------------------------------------------------------------
// Drive families.

// The key is vendor (8 bytes) and product (16 bytes) joined as they came,
// blanks and case kept; a zero byte ends it early.
static const download_entry *find_download_entry(const device_info *tape)
{
    char key[25];
    memcpy(key, tape->inquiry + 8, 24);
    key[24] = '\0';
    for (const download_entry &entry : download_array)
        if (strstr(key, entry.name) != nullptr)
            return &entry;
    return nullptr;
}

int get_download_mode(const device_info *tape)
{
    const download_entry *entry = find_download_entry(tape);
    return entry != nullptr ? entry->mode : -1;
}

void print_all_supported_drives()
{
    for (const download_entry &entry : download_array)
        printf("Tape: %s \n", entry.name);
}

// ---------------------------------------------------------------------------
// Download procedures.

void do_func(device_info *tape)
{
    download_in_progress = 1;
    const download_entry *entry = find_download_entry(tape);
    if (entry != nullptr)
        entry->func(tape);
    else
        single_download(tape);
    download_in_progress = 0;
}

void exabyte_download(device_info *tape) { multiple_download(tape, 1); }
void tandberg_download(device_info *tape) { multiple_download(tape, 0); }
void hp_download(device_info *tape) { single_download(tape); }
void archive_download(device_info *tape) { single_download(tape); }
void dlt_download(device_info *tape) { single_download(tape); }

// The keyboard's interrupt or quit while mt runs reaches mt, in the
// terminal's foreground group, while system ignores both in this process: an
// eject ended that way is an interrupt during the download, and the operator
// is told so by the handler, as for any other. The eject of a drive without a
// tape waits in the tape driver for two minutes, long enough to try. A shell
// that outlives the command it ran reports a signal as 128 + its number.
static void tell_interrupted_eject(int status)
{
    if (status == -1)
        return;
    int sig = 0;
    if (WIFSIGNALED(status))
        sig = WTERMSIG(status);
    else if (WIFEXITED(status) && WEXITSTATUS(status) > 128)
        sig = WEXITSTATUS(status) - 128;
    if (sig == SIGINT || sig == SIGQUIT)
        raise(sig);
}

// The drive's identity as the list shows it: vendor, product, revision and
// serial number, INQUIRY bytes 8 to 47.
constexpr int identity_offset = 8;
constexpr int identity_length = 40;

// What the chosen node answers now: its INQUIRY data (null: no answer) and,
// for a drive whose listed serial came from the unit serial number page,
// that page's serial (null: none).
struct drive_answer {
    uint8_t *inquiry;
    uint8_t *serial;
    int serial_length;
};

// Asks the drive open on fd who it is, as the list knows the listed drive.
static drive_answer ask_identity(const device_info *tape, int fd)
{
    drive_answer now{};
    now.inquiry = scsi_inquiry(fd);
    if (now.inquiry != nullptr && tape->serial != nullptr)
        now.serial = scsi_inquiry_serial(fd, &now.serial_length);
    return now;
}

static void free_answer(drive_answer *now)
{
    free(now->inquiry);
    free(now->serial);
    *now = {};
}

// Whether now is the listed drive: the same INQUIRY bytes and, where the
// list showed the unit serial number page's serial, the same serial there.
static int same_drive(const device_info *tape, const drive_answer &now)
{
    if (now.inquiry == nullptr ||
        memcmp(tape->inquiry + identity_offset, now.inquiry + identity_offset, identity_length) != 0)
        return 0;
    if (tape->serial == nullptr)
        return 1;
    return now.serial != nullptr && now.serial_length == tape->serial_length &&
           memcmp(now.serial, tape->serial, static_cast<size_t>(tape->serial_length)) == 0;
}

// A fabric that renumbers its drives (an FC or SAS loop reset), or a drive
// deleted and another added, can put another drive behind the chosen node
// between the list and the download: the image must reach only the drive
// the operator confirmed. Nothing has been sent when this is said. The
// drive now is shown as the list would show it.
static void refuse_other_drive(const device_info *tape, const drive_answer &now)
{
    printf("The drive at ");
    put_shown(tape->path);
    printf(" is no longer the one listed (now: ");
    if (now.inquiry == nullptr) {
        printf("no answer");
    } else {
        char vendor[9] = {};
        char product[17] = {};
        memcpy(vendor, now.inquiry + 8, 8);
        memcpy(product, now.inquiry + 16, 16);
        put_shown(vendor);
        putchar(' ');
        put_shown(product);
        putchar(' ');
        for (int i = 32; i < 36; ++i)
            putchar(shown_byte(now.inquiry[i]));
        putchar(' ');
        if (now.serial != nullptr)
            for (int i = 0; i < now.serial_length; ++i)
                putchar(shown_byte(now.serial[i]));
        else
            for (int i = 36; i < 48; ++i)
                putchar(shown_byte(now.inquiry[i]));
    }
    printf("); nothing was sent. Rescan and choose again.\n");
}

// The chosen node probed once more as the scan probes it (open read-only
// without delay, REQUEST SENSE, INQUIRY, and the unit serial number page
// where the list showed its serial), and closed. Its answer is freed by the
// caller; none when the node does not open.
static drive_answer probe_again(const device_info *tape)
{
    int fd = open(tape->path, O_RDONLY | O_NDELAY);
    if (fd < 0)
        return {};
    fflush(stdout);
    uscsi_request_sense(fd);
    drive_answer now = ask_identity(tape, fd);
    host_close(fd);
    return now;
}

// Whether the drive open on fd is still the listed one, asked on the handle
// the image will travel on, so that nothing that came up in between gets it.
static int still_listed_drive(const device_info *tape, int fd)
{
    fflush(stdout);
    drive_answer now = ask_identity(tape, fd);
    const int same = same_drive(tape, now);
    if (!same)
        refuse_other_drive(tape, now);
    free_answer(&now);
    return same;
}

// Checks the drive, ejects the tape, opens the device, checks the drive
// again and reads its block limit. Returns the open handle with the limit in
// *limit, or -1 when the download cannot go on (everything said, the device
// closed). A chunked download cannot progress on a limit of 0, so there that
// counts as a failed READ BLOCK LIMITS.
static int open_for_download(const device_info *tape, const char *eject_line, int zero_limit_fails,
                             int32_t *limit)
{
    char command[256];
    int length = snprintf(command, sizeof command, "mt -f %s offline  2>/dev/null \n", tape->path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof command) {
        printf("Device path too long for the eject command, Aborting Download \n");
        return -1;
    }
    drive_answer now = probe_again(tape);
    const int same = same_drive(tape, now);
    if (!same)
        refuse_other_drive(tape, now);
    free_answer(&now);
    if (!same)
        return -1;
    printf("%s", eject_line);
    fflush(stdout);
    // mt's status is not looked at: a drive without a tape goes on all the same.
    const int eject_status = system(command);
    tell_interrupted_eject(eject_status);
    if (debug)
        printf("Opening Device : %s \n", tape->path);
    int fd = open(tape->path, O_RDWR | O_NDELAY);
    if (fd < 0) {
        print("Unable to Open device <%s> : error: %s \n", tape->path, strerror(errno));
        printf("Please Try Again Later \n");
        return -1;
    }
    if (!still_listed_drive(tape, fd)) {
        host_close(fd);
        return -1;
    }
    fflush(stdout);
    *limit = uscsi_read_block_limits(fd);
    if (*limit == -1 || (zero_limit_fails && *limit == 0)) {
        printf("Unable to Read READ BLOCK LIMITS \n");
        printf("Cannot Do Firmware Download, Please Try Again \n");
        host_close(fd);
        return -1;
    }
    return fd;
}

// The largest power of two at most limit (at least 1).
static int32_t power_of_two_at_most(int64_t limit)
{
    int32_t chunk = 1;
    while (chunk <= INT32_MAX / 2 && int64_t{chunk} * 2 <= limit)
        chunk *= 2;
    return chunk;
}

// The length of each command: the drive's block limit, or, where the host
// says how much its adapter takes in one command (host_limit above 0), the
// largest power of two within both. A chunk past the adapter's limit fails
// in the host, every time, and reaches the drive not at all.
static int32_t chunk_length(int32_t block_limit, int64_t host_limit)
{
    if (host_limit <= 0)
        return block_limit;
    return power_of_two_at_most(block_limit < host_limit ? block_limit : host_limit);
}

static void trace_transfer_limit(int64_t host_limit, int32_t chunk)
{
    if (!debug)
        return;
    if (host_limit > 0)
        print("Host transfer limit: %lld, chunk size: %d\n", static_cast<long long>(host_limit), chunk);
    else
        print("Host transfer limit: unknown, chunk size: %d\n", chunk);
}

void multiple_download(device_info *tape, int control_bit)
{
    int mode = get_download_mode(tape);
    int32_t limit = 0;
    int fd = open_for_download(tape, "Ejecting Tape out of the Tape Drive \n", 1, &limit);
    if (fd < 0)
        return;
    const int64_t host_limit = host_max_transfer(fd);
    limit = chunk_length(limit, host_limit);
    trace_transfer_limit(host_limit, limit);
    int32_t size = static_cast<int32_t>(firmware.stat_buf.st_size);
    // Every chunk's offset must fit the 24-bit field, or the drive's buffer
    // would be written at a wrapped-around place.
    int32_t last_offset = (size - 1) / limit * limit;
    if (last_offset > max_buffer_offset) {
        printf("Cannot Download Firmware, since firmware of size %d needs buffer offsets "
               "beyond %d \n",
               size, max_buffer_offset);
        host_close(fd);
        return;
    }
    int32_t remaining = size;
    int32_t offset = 0;
    int failed = 0;
    // The status line shows the bytes sent so far while each chunk travels,
    // and is redrawn when a chunk has gone.
    for (;;) {
        erase_status();
        if (remaining > limit) {
            printf("Downloading firmware of size(partial): %d \n", limit);
            fflush(stdout);
            show_sent(offset, size);
            if (scsi_writebuf(fd, firmware.data + offset, limit, offset, control_bit, mode) == -1) {
                erase_status();
                printf("Write Buffer Command Failed ");
                printf(", Aborting Download \n");
                failed = 1;
                break;
            }
            offset += limit;
            remaining -= limit;
            show_sent(offset, size);
            continue;
        }
        printf("Downloading firmware of size: %d \n", remaining);
        fflush(stdout);
        show_sent(offset, size);
        if (scsi_writebuf(fd, firmware.data + offset, remaining, offset, control_bit, mode) == -1) {
            erase_status();
            printf("Write Buffer Command Failed");
            printf(" , Aborting Download \n");
            failed = 1;
        } else {
            show_sent(size, size);
        }
        break;
    }
    erase_status();
    if (!failed) {
        printf("Downloading Successful, Allowing ");
        printf("Tape Drive to do POST (%u seconds)....\n", self_test_seconds);
        wait_seconds(self_test_seconds, "self test");
    }
    post_download_operations(fd);
    host_close(fd);
}

void single_download(device_info *tape)
{
    int mode = get_download_mode(tape);
    if (mode == -1)
        mode = writebuf_mode_download_save;
    int32_t size = static_cast<int32_t>(firmware.stat_buf.st_size);
    // One command must carry the whole image: one the host adapter cannot
    // carry (as the scan found it) is refused before the eject.
    const int64_t host_limit = tape->host_limit;
    if (host_limit > 0 && size > host_limit) {
        printf("Cannot Download Firmware, since size of firmware %d > transfer limit of the host %lld \n",
               size, static_cast<long long>(host_limit));
        return;
    }
    int32_t limit = 0;
    int fd = open_for_download(tape, "Ejecting Tape Out of the TapeDrive \n", 0, &limit);
    if (fd < 0)
        return;
    trace_transfer_limit(host_limit, size);
    if (size > limit) {
        printf("Cannot Download Firmware, since size of firmware %d > ", size);
        printf("maximum allowable limit %d \n", limit);
        printf("And the tape drive does not support Multiple Write ");
        printf("Buffer Commands");
        host_close(fd);
        return;
    }
    printf("Downloading firmware of size: %d \n", size);
    fflush(stdout);
    if (scsi_writebuf(fd, firmware.data, size, 0, 0, mode) == -1) {
        printf("Write Buffer Command Failed , Aborting Download \n");
    } else {
        printf("Downloading Successful, ");
        printf("Allowing Tape Drive to do POST  (%u seconds)....\n", self_test_seconds);
        wait_seconds(self_test_seconds, "self test");
    }
    post_download_operations(fd);
    host_close(fd);
}

void post_download_operations(int fd)
{
    if (debug)
        printf("Sending SCSI RESET after successful download \n");
    printf("Sending scsi-reset to the device \n");
    fflush(stdout);
    // A drive left un-reset after new microcode must not be used as it is.
    if (scsi_reset(fd) < 0)
        print("Device reset failed: power the drive off and on before using it \n");
    printf("Waiting for device to become ready ....(%u seconds) \n", ready_seconds);
    wait_seconds(ready_seconds, "drive restart");
    uscsi_request_sense(fd);
}

// ---------------------------------------------------------------------------
// Device menu.

// Only the first character of a fresh line counts: Y or y is yes.
static int ask_yes_no()
{
    discard_pending_input();
    fflush(stdout);
    int answer = getchar();
    return answer == 'Y' || answer == 'y';
}

device_info *select_device()
{
    int32_t selection = -1;
    for (;;) {
        fflush(stdout);
        [[maybe_unused]] int clear_status = system("/bin/clear");
        display_all_devices_info();
        printf("\nSelect Tape Device[ 0 - %d (-1 to quit)]: ", number_of_tape - 1);
        fflush(stdout);
        // At end of input every later read returns at once: the menu would
        // go round for ever on the last number, so it ends as after -1.
        // A number past the 32-bit range is read whole and held at the
        // range's end, so it is refused rather than wrapped round to another
        // drive (2^32 to 0) or to quitting (2^32 - 1 to -1).
        long long number = 0;
        int got = scanf("%lld", &number);
        if (got == EOF)
            return nullptr;
        if (got == 1)
            selection = number < INT32_MIN   ? INT32_MIN
                        : number > INT32_MAX ? INT32_MAX
                                             : static_cast<int32_t>(number);
        if (selection == -1)
            return nullptr;
        if (selection < 0 || selection >= number_of_tape) {
            printf("\n Invalid Selection, Press Any Key to continue \n");
            ask_for_key();
            continue;
        }
        device_info *tape = t_head;
        for (int32_t i = 0; i < selection; ++i)
            tape = tape->next;
        printf("\n");
        print_scsi_info(tape);
        current_tape = tape;
        if (get_download_mode(tape) == -1) {
            printf("\n\nFirmware Download Mode Not Known on selected \n");
            printf("device. Do you Want to Use Default Download \n");
            printf("Mode (5) using single Write Buffer Command (Y/N): ");
            if (!ask_yes_no()) {
                ask_for_key();
                continue;
            }
        }
        printf("\nDo You Want to Dowload Firmware ");
        printf("to this tape device (Y/N) : ");
        if (!ask_yes_no()) {
            ask_for_key();
            continue;
        }
        do_func(current_tape);
        ask_for_key();
        remove_all_devices_info();
        get_all_devices_info(1);
    }
}

// ---------------------------------------------------------------------------
// Entry.

void usage()
{
    fprintf(stderr, "usage: %s [filename] \n", whoami);
    fprintf(stderr, "\t filename -- microcode-firmware filename \n");
    exit(-1);
}

// A program started with standard input, output or error closed hands that
// number to the next file it opens, and its messages go there: into a
// drive's descriptor. Each of the three that is not open is opened on the
// null device, in order, so each open takes exactly the missing number.
// Without the null device the program cannot keep its output out of the
// drives, and ends at once.
static void open_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (open("/dev/null", O_RDWR) != fd)
            _exit(1);
    }
}

int main(int argc, char **argv)
{
    open_standard_descriptors();
    ignore_broken_pipes();
    whoami = argv[0];
    if (geteuid() != 0) {
        printf("%s can only be executed as root \n", whoami);
        exit(1);
    }
    // "+": options end at the first operand, so "fw.bin -t" loads the file
    // with tracing off.
    opterr = 0;
    int option;
    while ((option = getopt(argc, argv, "+t")) != -1) {
        if (option == 't')
            debug = 1;
        else
            usage();
    }
    if (optind < argc)
        firmware_file = argv[optind];
    status_enabled = same_terminal();
    if (firmware_file != nullptr)
        get_firmware_info(firmware_file);
    get_all_devices_info(0);
    fflush(stdout);
    install_handlers();
    if (firmware_file == nullptr) {
        display_all_devices_info();
        exit(0);
    }
    current_tape = select_device();
    exit(0);
}

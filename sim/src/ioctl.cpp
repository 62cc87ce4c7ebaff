// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// ioctl on a simulated node: SG_IO (scsi.cpp), SG_SCSI_RESET, MTIOCGET and
// MTIOCTOP as the tape driver and the generic driver answer them,
// SG_GET_SCSI_ID on the generic node, and the SCSI mid layer's
// SCSI_IOCTL_GET_IDLUN and SCSI_IOCTL_GET_BUS_NUMBER on both; every other
// request fails with ENOTTY, and a node without a drive answers none at all.
//
// The tape driver's own state: after a reset (or a power on) with a tape
// loaded it no longer knows where the tape stands, and until an MTIOCTOP
// repositions the tape (or unloads it) it refuses every ioctl on its node
// with EIO but MTIOCGET. The generic node knows no tape: MTIOCGET and
// MTIOCTOP fail there with EINVAL.
#include "real.h"
#include "sim.h"
#include "transcript.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>
#include <linux/fs.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>

// Newer kernels know these; older C library headers may not.
#ifndef SG_SCSI_RESET_TARGET
#define SG_SCSI_RESET_TARGET 4
#endif
#ifndef SG_SCSI_RESET_NO_ESCALATE
#define SG_SCSI_RESET_NO_ESCALATE 0x100
#endif

namespace {

// Generic status of a drive with no tape loaded: door open, immediate report.
constexpr long gmt_dr_open = 0x00040000;
constexpr long gmt_im_rep_en = 0x00010000;
constexpr long gmt_online = 0x01000000;
constexpr long gmt_bot = 0x40000000;

const char *reset_kind_name(int kind)
{
    switch (kind) {
    case SG_SCSI_RESET_NOTHING:
        return "nothing";
    case SG_SCSI_RESET_DEVICE:
        return "device";
    case SG_SCSI_RESET_BUS:
        return "bus";
    case SG_SCSI_RESET_HOST:
        return "host";
    case SG_SCSI_RESET_TARGET:
        return "target";
    default:
        return "invalid";
    }
}

// What a reset does to a drive: it clears what the drive held and raises one
// unit attention: 29h/02h after a target or bus reset, 29h/00h after a
// device or host reset, as Linux (scsi_debug) reports them.
void reset_effect(sim_drive *drive, int kind)
{
    bool bus_side = kind == SG_SCSI_RESET_TARGET || kind == SG_SCSI_RESET_BUS;
    drive->pending_sense.clear();
    drive->unit_attentions.assign(1, unit_attention(0x29, bus_side ? 0x02 : 0x00));
    drive->reset_done = true;
    if (drive->tape_loaded)
        drive->position_lost = true;
    // The drive comes up on the firmware it was sent, if all of it arrived.
    if (drive->microcode_since_open && !drive->failed_since_open) {
        drive->unit_attentions.push_back(unit_attention(0x3F, 0x01));
        if (drive->has_new_revision) {
            if (drive->inquiry.size() < 36)
                drive->inquiry.resize(36, 0);
            memcpy(drive->inquiry.data() + 32, drive->new_revision, 4);
        }
        // Sent once, changed once.
        drive->microcode_since_open = false;
    }
}

int drive_reset(sim_fd *node, sim_drive *drive, void *arg)
{
    sim_event event = node_event("reset", node, drive);
    if (!arg) {
        event["errno"] = EFAULT;
        event_write(event);
        return EFAULT;
    }
    int value;
    memcpy(&value, arg, sizeof value);
    int kind = value & ~SG_SCSI_RESET_NO_ESCALATE;
    event["value"] = value;
    event["kind"] = reset_kind_name(kind);
    event["no_escalate"] = (value & SG_SCSI_RESET_NO_ESCALATE) != 0;
    if (fd_detached(node, drive)) {
        event["errno"] = ENODEV;
        event_write(event);
        return ENODEV;
    }
    if (kind < SG_SCSI_RESET_NOTHING || kind > SG_SCSI_RESET_TARGET) {
        event["errno"] = EINVAL;
        event_write(event);
        return EINVAL;
    }
    if (const sim_fault *fault = count_call(kind_reset, drive)) {
        event["errno"] = fault->error;
        event_write(event);
        return fault->error;
    }
    // A host adapter without a handler for the kind: the kernel's error
    // handler fails it, and without escalation the ioctl says EIO.
    if (!drive->reset_handled[kind]) {
        event["errno"] = EIO;
        event_write(event);
        return EIO;
    }
    // Every drive of a scenario sits on one bus of one host: a bus or host
    // reset resets them all, a device or target reset this drive alone.
    if (kind == SG_SCSI_RESET_BUS || kind == SG_SCSI_RESET_HOST) {
        for (sim_drive &other : sim->drives)
            reset_effect(&other, kind);
    } else if (kind != SG_SCSI_RESET_NOTHING) {
        reset_effect(drive, kind);
    }
    event_write(event);
    return 0;
}

// BLKSECTGET and SG_GET_SG_TABLESIZE on a generic node: the host adapter's
// limits where the scenario gives them, else refused. Questions that change
// nothing, so not written to the transcript. The tape driver answers
// neither (EINVAL).
int adapter_limit(sim_fd *node, sim_drive *drive, unsigned long request, void *arg)
{
    if (!arg)
        return EFAULT;
    const int64_t value = request == BLKSECTGET ? drive->blksectget : drive->sg_tablesize;
    if (!fd_is_generic(node) || value <= 0)
        return EINVAL;
    const int answer = static_cast<int>(value);
    memcpy(arg, &answer, sizeof answer);
    return 0;
}

int drive_status(sim_fd *node, sim_drive *drive, void *arg)
{
    sim_event event = node_event("mtiocget", node, drive);
    int error = 0;
    if (!arg) {
        error = EFAULT;
    } else if (fd_is_generic(node)) {
        error = EINVAL;
    } else if (const sim_fault *fault = count_call(kind_mtiocget, drive)) {
        error = fault->error;
    } else {
        mtget status{};
        status.mt_type = MT_ISSCSI2;
        status.mt_dsreg = 0;  // variable block length, default density
        if (drive->tape_loaded) {
            // Online, at the start of the tape unless a reset lost the position.
            status.mt_gstat = gmt_online | gmt_im_rep_en | (drive->position_lost ? 0 : gmt_bot);
            status.mt_fileno = drive->position_lost ? -1 : 0;
            status.mt_blkno = drive->position_lost ? -1 : 0;
        } else {
            status.mt_gstat = gmt_dr_open | gmt_im_rep_en;
            status.mt_fileno = -1;
            status.mt_blkno = -1;
        }
        memcpy(arg, &status, sizeof status);
    }
    if (error)
        event["errno"] = error;
    event_write(event);
    return error;
}

const char *mt_op_name(int op)
{
    switch (op) {
    case MTNOP:
        return "nop";
    case MTREW:
        return "rewind";
    case MTOFFL:
        return "offline";
    case MTRETEN:
        return "retension";
    case MTEOM:
        return "eom";
    case MTSEEK:
        return "seek";
    case MTLOAD:
        return "load";
    case MTUNLOAD:
        return "unload";
    default:
        return "other";
    }
}

// MTIOCTOP: the operations that move or unload the tape, which also give the
// driver its position back. Any other operation is not simulated (ENOSYS, as
// the driver says for one it lacks); with the position lost it gets EIO.
int tape_operation(sim_fd *node, sim_drive *drive, void *arg)
{
    sim_event event = node_event("mtioctop", node, drive);
    int error = 0;
    if (!arg) {
        error = EFAULT;
    } else if (fd_is_generic(node)) {
        error = EINVAL;
    } else {
        mtop op;
        memcpy(&op, arg, sizeof op);
        event["op"] = mt_op_name(op.mt_op);
        event["mt_op"] = op.mt_op;
        event["count"] = op.mt_count;
        switch (op.mt_op) {
        case MTOFFL:
        case MTUNLOAD:
            drive_offline(drive);
            break;
        case MTLOAD:
            drive->tape_loaded = true;
            drive->position_lost = false;
            break;
        case MTREW:
        case MTRETEN:
        case MTEOM:
        case MTSEEK:
            if (!drive->tape_loaded)
                error = EIO;  // NOT READY: no tape to move
            else
                drive->position_lost = false;
            break;
        case MTNOP:
            if (drive->position_lost)
                error = EIO;
            break;
        default:
            error = drive->position_lost ? EIO : ENOSYS;
            break;
        }
    }
    if (error)
        event["errno"] = error;
    event_write(event);
    return error;
}

// SG_GET_SCSI_ID on a generic node: the drive's address (drive_address) and
// its device type. A question that changes nothing, like the readlink of its
// sysfs links, so not written to the transcript.
int generic_scsi_id(sim_fd *node, sim_drive *drive, void *arg)
{
    if (!arg)
        return EFAULT;
    sg_scsi_id id{};
    id.host_no = 0;
    id.channel = 0;
    id.scsi_id = node->drive;
    id.lun = 0;
    id.scsi_type = drive->inquiry.empty() ? 0x01 : drive->inquiry[0] & 0x1F;
    id.h_cmd_per_lun = 1;
    id.d_queue_depth = 1;
    memcpy(arg, &id, sizeof id);
    return 0;
}

// SCSI_IOCTL_GET_IDLUN and SCSI_IOCTL_GET_BUS_NUMBER: the address of the
// descriptor's own device, as the mid layer packs it (dev_id: target, lun
// << 8, channel << 16, host << 24). The device of a drive that has gone
// answers ENODEV, whatever now holds its node's name; the tape driver
// refuses with EIO while it has lost the tape's position. Questions that
// change nothing: not written to the transcript.
int scsi_address_of(sim_fd *node, sim_drive *drive, unsigned long request, void *arg)
{
    if (!arg)
        return EFAULT;
    if (drive_gone(drive))
        return ENODEV;
    if (!fd_is_generic(node) && drive->position_lost)
        return EIO;
    if (request == SCSI_IOCTL_GET_BUS_NUMBER) {
        const int host = 0;
        memcpy(arg, &host, sizeof host);
        return 0;
    }
    const uint32_t idlun[2] = {static_cast<uint32_t>(node->drive & 0xFF), 0};
    memcpy(arg, idlun, sizeof idlun);
    return 0;
}

// An ioctl the tape driver refuses on its node while the position is lost;
// an "ioctl" event names the request.
int position_lost(sim_fd *node, sim_drive *drive, const char *ev, unsigned long request)
{
    sim_event event = node_event(ev, node, drive);
    if (strcmp(ev, "ioctl") == 0)
        event["request"] = request;
    event["errno"] = EIO;
    event_write(event);
    return EIO;
}

int unanswered(sim_fd *node, sim_drive *drive, unsigned long request)
{
    sim_event event = node_event("ioctl", node, drive);
    event["request"] = request;
    event["errno"] = ENOTTY;
    event_write(event);
    return ENOTTY;
}

}  // namespace

namespace {

SIM_REAL_AS(__ioctl_time64, "__ioctl_time64", decltype(::ioctl))

// Both names of ioctl: a descriptor that is not a node goes on to the C
// library's function of the same name (real: real_ioctl or real___ioctl_time64).
template <typename lookup> int sim_ioctl(lookup real, int fd, unsigned long request, void *arg)
{
    sim_fd *node = find_fd(fd);
    if (!node && sim && sim->real_devices)
        return passthrough_ioctl(fd, request, arg);
    if (!node)
        return real()(fd, request, arg);

    sim_drive *drive = fd_drive(node);
    int error;
    if (node->path_only)
        error = EBADF;  // an O_PATH descriptor reaches no driver
    else if (!drive)
        error = unanswered(node, drive, request);
    else if (request == SG_IO)
        error = scsi_sg_io(node, drive, arg);
    else if (request == SG_SCSI_RESET)
        error = !fd_is_generic(node) && drive->position_lost ? position_lost(node, drive, "reset", request)
                                                             : drive_reset(node, drive, arg);
    else if (request == MTIOCGET)
        error = drive_status(node, drive, arg);
    else if (request == MTIOCTOP)
        error = tape_operation(node, drive, arg);
    else if (request == SG_GET_SCSI_ID && fd_is_generic(node))
        error = generic_scsi_id(node, drive, arg);
    else if ((request == BLKSECTGET || request == SG_GET_SG_TABLESIZE) &&
             (fd_is_generic(node) || !drive->position_lost))
        error = adapter_limit(node, drive, request, arg);
    else if (request == SCSI_IOCTL_GET_IDLUN || request == SCSI_IOCTL_GET_BUS_NUMBER)
        error = scsi_address_of(node, drive, request, arg);
    else if (!fd_is_generic(node) && drive->position_lost)
        error = position_lost(node, drive, "ioctl", request);
    else
        error = unanswered(node, drive, request);
    raise_due_signals();
    if (error) {
        errno = error;
        return -1;
    }
    return 0;
}

}  // namespace

SIM_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return sim_ioctl(real_ioctl, fd, request, arg);
}

// What a 32-bit program built with 64-bit time calls for ioctl. None of the
// requests the simulator answers carries a time, so both names answer alike.
SIM_EXPORT int __ioctl_time64(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return sim_ioctl(real___ioctl_time64, fd, request, arg);
}

void drive_offline(sim_drive *drive)
{
    drive->tape_loaded = false;
    drive->position_lost = false;
}

// `mt -f NODE offline` (or rewoffl, or eject) run through the shell: what the
// real mt would do through MTIOCTOP when the shell says it succeeded.
std::string shell_offline(const char *command)
{
    std::vector<std::string> words;
    std::string word;
    for (const char *c = command;; c++) {
        if (*c == '\0' || *c == ' ' || *c == '\t' || *c == '\n') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (*c == '\0')
                break;
        } else {
            word += *c;
        }
    }
    if (words.size() < 4 ||
        !(words[0] == "mt" || (words[0].size() > 3 && words[0].compare(words[0].size() - 3, 3, "/mt") == 0)))
        return "";
    if (words[1] != "-f" || !(words[3] == "offline" || words[3] == "rewoffl" || words[3] == "eject"))
        return "";
    int entry = entry_of_path(words[2].c_str());
    if (entry < 0 || sim->entries[static_cast<size_t>(entry)].drive < 0)
        return "";
    drive_offline(&sim->drives[static_cast<size_t>(sim->entries[static_cast<size_t>(entry)].drive)]);
    return sim->entries[static_cast<size_t>(entry)].name;
}

// ioctl on a simulated node: SG_IO (scsi.cpp), SG_SCSI_RESET and MTIOCGET as
// the tape driver answers them; every other request fails with ENOTTY, and
// a node without a drive answers none at all.
#include "sim.h"
#include "transcript.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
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

const char *reset_kind_name(int kind) {
    switch (kind) {
    case SG_SCSI_RESET_NOTHING: return "nothing";
    case SG_SCSI_RESET_DEVICE: return "device";
    case SG_SCSI_RESET_BUS: return "bus";
    case SG_SCSI_RESET_HOST: return "host";
    case SG_SCSI_RESET_TARGET: return "target";
    default: return "invalid";
    }
}

int drive_reset(sim_fd *node, sim_drive *drive, void *arg) {
    sim_event event = event_begin("reset");
    event["fd"] = node->fd;
    event["node"] = fd_node_name(node);
    event["drive"] = drive->id;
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
    if (kind != SG_SCSI_RESET_NOTHING) {
        drive->pending_sense = reset_sense();
        drive->reset_done = true;
        // The drive comes up on the firmware it was sent, if all of it arrived.
        if (drive->has_new_revision && drive->accepted_since_open && !drive->failed_since_open) {
            if (drive->inquiry.size() < 36)
                drive->inquiry.resize(36, 0);
            memcpy(drive->inquiry.data() + 32, drive->new_revision, 4);
        }
    }
    event_write(event);
    return 0;
}

int drive_status(sim_fd *node, sim_drive *drive, void *arg) {
    sim_event event = event_begin("mtiocget");
    event["fd"] = node->fd;
    event["node"] = fd_node_name(node);
    event["drive"] = drive->id;
    int error = 0;
    if (!arg) {
        error = EFAULT;
    } else if (const sim_fault *fault = count_call(kind_mtiocget, drive)) {
        error = fault->error;
    } else {
        mtget status{};
        status.mt_type = MT_ISSCSI2;
        status.mt_dsreg = 0;  // variable block length, default density
        status.mt_gstat = gmt_dr_open | gmt_im_rep_en;
        status.mt_fileno = -1;
        status.mt_blkno = -1;
        memcpy(arg, &status, sizeof status);
    }
    if (error)
        event["errno"] = error;
    event_write(event);
    return error;
}

int unanswered(sim_fd *node, sim_drive *drive, unsigned long request) {
    sim_event event = event_begin("ioctl");
    event["fd"] = node->fd;
    event["node"] = fd_node_name(node);
    if (drive)
        event["drive"] = drive->id;
    event["request"] = request;
    event["errno"] = ENOTTY;
    event_write(event);
    return ENOTTY;
}

}  // namespace

SIM_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    sim_fd *node = find_fd(fd);
    if (!node && sim && sim->real_devices)
        return passthrough_ioctl(fd, request, arg);
    if (!node)
        return reinterpret_cast<int (*)(int, unsigned long, void *)>(real_symbol(real_ioctl))(fd, request, arg);

    sim_drive *drive = fd_drive(node);
    int error;
    if (!drive)
        error = unanswered(node, drive, request);
    else if (request == SG_IO)
        error = scsi_sg_io(node, drive, arg);
    else if (request == SG_SCSI_RESET)
        error = drive_reset(node, drive, arg);
    else if (request == MTIOCGET)
        error = drive_status(node, drive, arg);
    else
        error = unanswered(node, drive, request);
    raise_due_signals();
    if (error) {
        errno = error;
        return -1;
    }
    return 0;
}

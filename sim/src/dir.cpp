// SPDX-License-Identifier: BSD-2-Clause
// SPDX-FileCopyrightText: The mcload and libzorb40 authors

// The tape device directory: opendir("/dev/rmt/") (with or without the
// slash) lists ".", "..", then the scenario's entries in their order. Every
// other directory is the real one.
#include "real.h"
#include "sim.h"
#include "transcript.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>

namespace {

SIM_REAL(opendir)
SIM_REAL(readdir)
SIM_REAL(readdir64)
SIM_REAL(closedir)
SIM_REAL(rewinddir)
SIM_REAL(dirfd)

struct sim_dir {
    int fd;  // where glibc's DIR keeps its descriptor: -1, for code that peeks
    std::vector<std::string> names;
    size_t next;
    dirent entry;
    dirent64 entry64;
};

// The listings handed out; a pointer not in here is a real DIR. Kept apart
// from the scenario so a listing survives mcload_sim_start.
std::vector<sim_dir *> *open_dirs;

sim_dir *our_dir(void *dir)
{
    if (!open_dirs || !dir)
        return nullptr;
    for (sim_dir *d : *open_dirs)
        if (d == dir)
            return d;
    return nullptr;
}

bool is_rmt_dir(const char *path)
{
    return path && (strcmp(path, "/dev/rmt") == 0 || strcmp(path, "/dev/rmt/") == 0);
}

// Fills a dirent or dirent64; d_reclen is what readers (and sanitizers) trust
// as the record's size, so it must not reach past the struct.
template <typename record> record *fill_entry(sim_dir *d, record *out)
{
    if (d->next >= d->names.size())
        return nullptr;
    size_t index = d->next++;
    const std::string &name = d->names[index];
    memset(out, 0, sizeof *out);
    out->d_ino = index + 1;
    out->d_off = static_cast<decltype(out->d_off)>(index + 1);
    out->d_type = index < 2 ? DT_DIR : DT_CHR;
    size_t length = std::min(name.size(), sizeof out->d_name - 1);
    memcpy(out->d_name, name.data(), length);
    size_t reclen = (offsetof(record, d_name) + length + 1 + 7) & ~size_t{7};
    out->d_reclen = static_cast<unsigned short>(std::min(reclen, sizeof *out));
    return out;
}

}  // namespace

SIM_EXPORT DIR *opendir(const char *path)
{
    if (!sim || sim->real_devices || !is_rmt_dir(path))
        return real_opendir()(path);
    sim_event event = event_begin("opendir");
    event["path"] = path;
    if (sim->rmt_errno) {
        event["errno"] = sim->rmt_errno;
        event_write(event);
        errno = sim->rmt_errno;
        return nullptr;
    }
    event_write(event);
    sim_dir *d = new sim_dir{};
    d->fd = -1;
    d->names.push_back(".");
    d->names.push_back("..");
    for (const sim_entry &entry : sim->entries)
        d->names.push_back(entry.name);
    if (!open_dirs)
        open_dirs = new std::vector<sim_dir *>;
    open_dirs->push_back(d);
    return reinterpret_cast<DIR *>(d);
}

SIM_EXPORT dirent *readdir(DIR *dir)
{
    if (sim_dir *d = our_dir(dir))
        return fill_entry(d, &d->entry);
    return real_readdir()(dir);
}

SIM_EXPORT dirent64 *readdir64(DIR *dir)
{
    if (sim_dir *d = our_dir(dir))
        return fill_entry(d, &d->entry64);
    return real_readdir64()(dir);
}

SIM_EXPORT int closedir(DIR *dir)
{
    if (sim_dir *d = our_dir(dir)) {
        for (size_t i = 0; i < open_dirs->size(); i++)
            if ((*open_dirs)[i] == d)
                open_dirs->erase(open_dirs->begin() + static_cast<std::ptrdiff_t>(i));
        delete d;
        return 0;
    }
    return real_closedir()(dir);
}

SIM_EXPORT void rewinddir(DIR *dir)
{
    if (sim_dir *d = our_dir(dir)) {
        d->next = 0;
        return;
    }
    real_rewinddir()(dir);
}

// A simulated listing has no descriptor behind it.
SIM_EXPORT int dirfd(DIR *dir) noexcept
{
    if (our_dir(dir)) {
        errno = ENOTSUP;
        return -1;
    }
    return real_dirfd()(dir);
}

// File identity: a file known by what it is, whatever names lead to it.
#ifndef VANTREL_FRONTEND_FILE_IDENTITY_H
#define VANTREL_FRONTEND_FILE_IDENTITY_H

#include <cstdint>

// A file by what it is: Linux its file system's device number and its inode; Windows its
// volume serial number and file index. Equal identities are one file, under any of its names.
struct FileIdentity {
    uint64_t volume;
    uint64_t index;

    bool operator==(const FileIdentity &other) const { return volume == other.volume && index == other.index; }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

#endif

// The drive-group diagnostic page 0x91 of a module, read by RECEIVE DIAGNOSTIC RESULTS, and the
// question whether a hot spare stands in for a drive of a group.
//
// Page 0x91 (at most 65535 bytes, big-endian): a 12-byte header (bytes 2-3 the page length, total
// bytes - 4; byte 5 the number of descriptors), then the descriptors one after another. A
// descriptor: bytes 0-1 its length - 2; byte 18 the operation (bits 0-4 are 1 or 2 while a
// reconfiguration of the group runs); byte 19 the number of drive entries n; byte 20 the number of
// segment entries s; byte 21 bits 0-3 the type (0 assigned drive group, 1 hot spares, 2
// unassigned drives); byte 30 the RAID level; from byte 36 the drive entries, 2 bytes each (the
// low byte is the drive byte, channel * 16 + SCSI id); then the segment entries, 32 bytes each
// (byte 0 bit 6 set: a segment that holds no LUN; bytes 2-3 the LUN). A descriptor is consistent
// when 36 + 2n + 32s equals its length field + 2.
#pragma once

#include "corelib/base/status.h"
#include "corelib/info/components.h"

#include <array>
#include <cstdint>
#include <vector>

inline constexpr std::uint8_t kDriveGroupDiagPage = 0x91;
inline constexpr std::uint32_t kDriveGroupPageMax = 65535;
inline constexpr std::size_t kDriveGroupPageHeader = 12;
// Offsets within a descriptor.
inline constexpr std::size_t kDescOperation = 18;
inline constexpr std::size_t kDescDriveCount = 19;
inline constexpr std::size_t kDescSegmentCount = 20;
inline constexpr std::size_t kDescType = 21;
inline constexpr std::size_t kDescRaidLevel = 30;
inline constexpr std::size_t kDescDrives = 36;
inline constexpr std::size_t kDescSegmentBytes = 32;
// Descriptor types.
inline constexpr std::uint8_t kDescAssigned = 0;
inline constexpr std::uint8_t kDescHotSpares = 1;
inline constexpr std::uint8_t kDescUnassigned = 2;
// The most descriptors a page record holds.
inline constexpr std::size_t kDriveGroupPairs = 34;

// A descriptor of the page and its first segment entry; both null in an empty pair.
struct DescriptorPair {
    const std::uint8_t* descriptor = nullptr;
    const std::uint8_t* segments = nullptr;
};

// The page as read, and its descriptors arranged by drive group number: pair 0 the unassigned
// drives and the next pair the hot spares when the page has them, then one pair per assigned
// group in the order of the assigned-group table, so that pair N belongs to drive group N.
struct DriveGroupPageRecord {
    std::vector<std::uint8_t> page;
    std::array<DescriptorPair, kDriveGroupPairs> pairs{};

    DriveGroupPageRecord() = default;
    // The pairs point into `page`.
    DriveGroupPageRecord(const DriveGroupPageRecord&) = delete;
    DriveGroupPageRecord& operator=(const DriveGroupPageRecord&) = delete;
};

// Reads page 0x91 of the module a device name belongs to, with the SCSI flag word `flags`, and
// hands out a new record the caller gives back with DisposeDriveGroupPage. kOk; kFailure for an
// inconsistent page, one with more descriptors than a record holds, or a type-0 descriptor that
// matches no assigned group; kNoMemory; the status of a failing callee.
Status GetDriveGroupPage(const char* name, DriveGroupPageRecord** out, std::uint32_t flags);
// Frees a record GetDriveGroupPage handed out; kOk.
Status DisposeDriveGroupPage(DriveGroupPageRecord* record);
// The descriptors of the page image of `record` in page order into `ordered` (which takes no
// image of its own). kOk; kFailure when a descriptor is inconsistent or lies outside the page, or
// the page has more descriptors than a record holds.
Status DetermineDescriptorOffsets(const DriveGroupPageRecord& record,
                                  DriveGroupPageRecord* ordered);
// Copies the first pair of `ordered` whose descriptor has `type` to pair `*next` of `record` and
// counts `*next` up; nothing when there is none.
void LocateGroupType(DriveGroupPageRecord* record, const DriveGroupPageRecord& ordered,
                     std::uint8_t type, std::uint16_t* next);
// The LUN of the first segment entry of a non-empty pair that holds a LUN; -1 when none does.
int FirstLunOfPair(const DescriptorPair& pair);
// 1 when an entry of the group's hot-spare table names a drive of the group, else 0.
int GroupIsHotSpareInUse(const ComponentRecord* record);

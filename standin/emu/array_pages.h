// The emulated array's pages, generated from its model: INQUIRY data, vital product data pages,
// mode pages and the changes a MODE SELECT makes. Nothing here keeps bytes of its own; each call
// builds the page from the model as it stands.
#pragma once

#include "standin/emu/array_state.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace standin {

using Bytes = std::vector<std::uint8_t>;

// Why the array refuses a command: CHECK CONDITION with this sense key, ASC and ASCQ.
struct Refusal {
    std::uint8_t key = 0x05;
    std::uint8_t asc = 0x24;
    std::uint8_t ascq = 0x00;
};
// ILLEGAL REQUEST, invalid field in the CDB: an unsupported page or buffer, or a bad field.
inline constexpr Refusal kInvalidField{0x05, 0x24, 0x00};
// ILLEGAL REQUEST, invalid command operation code: a command the device does not know.
inline constexpr Refusal kInvalidOpcode{0x05, 0x20, 0x00};
// ILLEGAL REQUEST, invalid field in the parameter list.
inline constexpr Refusal kInvalidParameter{0x05, 0x26, 0x00};
// ILLEGAL REQUEST, logical unit not supported.
inline constexpr Refusal kNoSuchLun{0x05, 0x25, 0x00};
// ILLEGAL REQUEST, logical block address out of range.
inline constexpr Refusal kBlockOutOfRange{0x05, 0x21, 0x00};
// ILLEGAL REQUEST 0x91/0x51: a drive group that cannot be modified now (a segment-size change,
// expansion or RAID-level migration of it is refused).
inline constexpr Refusal kGroupBusy{0x05, 0x91, 0x51};

// Mode pages the array offers, in the order of the all-pages reply.
inline constexpr std::uint8_t kModePages[] = {0x08, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x3A};
inline constexpr std::uint8_t kAllModePages = 0x3F;
inline constexpr std::size_t kModeHeaderBytes = 8;
// The redundant-controller page 0x2C as MODE SENSE(10) data: header and 106 page bytes.
inline constexpr std::size_t kRedundantPageDataBytes = 114;
// True lengths of the controller-wide pages 0x2A and 0x3A, and the most page 0x2D can hold.
inline constexpr std::size_t kDriveStatePageBytes = 242;
inline constexpr std::size_t kHotSparePageBytes = 256;
inline constexpr std::size_t kComponentPageMaxBytes = 257;
// Standard INQUIRY data of a drive.
inline constexpr std::size_t kDriveInquiryBytes = 112;

// Standard INQUIRY data (96 bytes) of a controller, as seen through one of its LUN nodes.
Bytes StandardInquiry(const ArrayModel& m, int controller, int lun);
// A vital product data page; nullopt when the controller does not offer it.
std::optional<Bytes> VpdPage(const ArrayModel& m, int controller, std::uint8_t page);

// One mode page (page code byte, page length byte and the page's bytes) as the controller reports
// it through a node of the LUN, each at its true length: the controller-wide pages 0x2A, 0x2C,
// 0x2D and 0x3A read the same through every node of the controller, the LUN pages 0x08, 0x2B and
// 0x2E the same through both controllers (and not at all for a LUN number without a unit);
// nullopt for a page it does not offer.
std::optional<Bytes> ModePage(const ArrayModel& m, int controller, int lun, std::uint8_t page);
// The MODE SENSE(10) data of one page or of all pages (0x3F), header included; `omitted` pages
// are left out of the all-pages reply. nullopt for a page the controller does not offer.
std::optional<Bytes> ModeSenseData(const ArrayModel& m, int controller, int lun,
                                   std::uint8_t page, const std::set<std::uint8_t>& omitted = {});
// Applies MODE SELECT(10) parameter data sent to a controller at the host's time `now`; the
// refusal when the array does not take it.
std::optional<Refusal> ApplyModeSelect(ArrayModel& m, int controller, int lun,
                                       const Bytes& data, std::int64_t now);

// The drive-group diagnostic page 0x91 (RECEIVE DIAGNOSTIC RESULTS): a 12-byte header (length at
// bytes 2-3, descriptor count at byte 5), then a descriptor per drive group in the model's order,
// then one for the hot spares and one for the unassigned drives when there are any. A group's
// operation byte 18 reads 1 while a modification of it runs (or one of its LUNs is described as
// modifying).
Bytes DriveGroupDiagnosticPage(const ArrayModel& m);

// The bytes a drive group of these drives at this RAID level holds: its smallest drive times
// the drives that hold data (all for RAID 0, half for RAID 1, all but one for RAID 3 and 5).
std::uint64_t GroupCapacityBytes(const ArrayModel& m, const std::vector<DriveLocation>& drives,
                                 int raidLevel);
// The bytes the LUNs of a group hold.
std::uint64_t GroupUsedBytes(const ArrayModel& m, const GroupModel& g);

// READ CAPACITY(10) data of a LUN.
Bytes ReadCapacityData(const LunModel& lun);

// What a drive behind the controllers answers to the commands passed through to it: standard
// INQUIRY (112 bytes), vital product data pages 0x00, 0x80 and 0xC1 (0xC1 only for a drive with
// an identifier), MODE SENSE(10) of its pages 0x01 and 0x08 or of all pages, and READ
// CAPACITY(10). nullopt for a page it does not offer.
Bytes DriveStandardInquiry(const DriveModel& d);
std::optional<Bytes> DriveVpdPage(const DriveModel& d, std::uint8_t page);
std::optional<Bytes> DriveModeSenseData(std::uint8_t page);
Bytes DriveReadCapacityData(const DriveModel& d);

// The bytes of a controller buffer (READ BUFFER / WRITE BUFFER, data mode): the label (one per
// array) or the controller's own NVSRAM image; nullptr when there is no such buffer.
std::uint8_t* BufferBytes(ArrayModel& m, int controller, std::uint8_t bufferId, std::size_t* size);

// The serial number of VPD 0xC4 stands at byte 8 on these firmware levels, at byte 4 on others.
bool SecondSerialAtByte8(const std::array<std::uint8_t, 4>& firmware);

}  // namespace standin

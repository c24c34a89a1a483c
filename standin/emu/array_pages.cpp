#include "standin/emu/array_pages.h"

#include "standin/emu/array_luns.h"
#include "standin/emu/array_reset.h"
#include "standin/emu/byte_order.h"

#include <algorithm>
#include <cstring>

namespace standin {
namespace {

// A text field of fixed width: the text, then `pad` up to the width.
void PutText(Bytes& b, size_t at, size_t width, const std::string& text, char pad) {
    for (size_t i = 0; i < width; ++i)
        b[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
}

// Standard INQUIRY data of a direct-access device: its length, identity and version.
Bytes InquiryData(size_t length, const std::string& vendor, const std::string& product,
                  const std::string& revision) {
    Bytes d(length, 0);
    d[2] = 0x02;
    d[3] = 0x02;
    d[4] = static_cast<std::uint8_t>(length - 5);
    PutText(d, 8, 8, vendor, ' ');
    PutText(d, 16, 16, product, ' ');
    PutText(d, 32, 4, revision, ' ');
    return d;
}

// The page stamps by which hosts recognise the array's controllers.
const char* Stamp(const ControllerModel& c, std::uint8_t page) {
    switch (page) {
        case 0xC0: return c.release4 ? "hwr4" : "HWRE";
        case 0xC1: return c.release4 ? "fwr4" : "FWRE";
        default: return c.release4 ? "swr4" : "SWRE";
    }
}

// Own mode and alternate mode as the controller reports them in page 0x2C.
std::uint8_t AlternateMode(const ArrayModel& m, int controller) {
    const ControllerModel& other = m.controllers[m.OtherController(controller)];
    if (!other.present) return 0;
    if (other.failed) return 4;
    return other.mode;
}

// The LUN ownership entry of page 0x2C: one ownership state read through either controller.
std::uint8_t OwnershipEntry(const ArrayModel& m, int controller, int n) {
    const LunModel& lun = m.luns[n];
    if (!lun.exists) return 0;
    if (lun.owner != controller) return 2;
    return m.controllers[controller].specialLun == n ? 3 : 1;
}

Bytes RedundantControllerPage(const ArrayModel& m, int controller) {
    const ControllerModel& own = m.controllers[controller];
    const ControllerModel& other = m.controllers[m.OtherController(controller)];
    Bytes p(106, 0);
    p[0] = 0x80 | 0x2C;  // saveable
    p[1] = static_cast<std::uint8_t>(p.size() - 2);
    PutText(p, 2, 16, own.id, '\0');
    if (other.present && own.reportsAlternate) PutText(p, 18, 16, other.id, '\0');
    p[34] = own.pairMode;
    p[35] = own.mode;
    p[37] = AlternateMode(m, controller);
    if (own.forceQuiescence) p[kQuiescencePageByte] |= kQuiescenceBit;
    for (int n = 0; n < kArrayLuns; ++n) p[40 + n] = OwnershipEntry(m, controller, n);
    return p;
}

// Requests of page 0x2C sent to `controller` (page bytes; data byte = page byte + 8). The mode
// request (byte 35) comes first: 1 makes the writer active with every LUN and its alternate
// passive; 2 makes an active/passive pair dual-active, the writer keeping the entries marked 0x81
// and the alternate taking every other LUN, while on a pair already dual-active only the 0x81
// entries move; the mode the writer already has changes nothing, any other is refused. Then the
// alternate request (byte 37): 0x0C fails the alternate (it stops answering and the writer owns
// every LUN), 8 revives a failed alternate after its revive time on the host's clock. Entries
// marked 0x81 always move to the writer, which must not be passive then.
std::optional<Refusal> ApplyPairRequest(ArrayModel& m, int controller, const std::uint8_t* p,
                                        std::int64_t now) {
    ControllerModel& own = m.controllers[controller];
    ControllerModel& other = m.controllers[m.OtherController(controller)];
    const std::uint8_t* entries = p + 40;
    bool claims = false;
    for (int n = 0; n < kArrayLuns; ++n) {
        if (entries[n] != 0x81) continue;
        if (!m.luns[n].exists) return kInvalidParameter;
        claims = true;
    }
    const std::uint8_t mode = p[35];
    const bool alternateUp = other.present && !other.failed;
    if (mode != own.mode && mode != 1 && mode != 2) return kInvalidParameter;
    if (claims && mode == 0) return kInvalidParameter;

    if (mode == 1 && own.mode != 1) {
        own.mode = 1;
        if (other.present) other.mode = 0;
        for (auto& lun : m.luns) lun.owner = controller;
    } else if (mode == 2 && alternateUp && (own.mode != 2 || other.mode != 2)) {
        own.mode = 2;
        other.mode = 2;
        for (int n = 0; n < kArrayLuns; ++n)
            m.luns[n].owner = entries[n] == 0x81 ? controller : m.OtherController(controller);
    }
    for (int n = 0; n < kArrayLuns; ++n)
        if (entries[n] == 0x81) m.luns[n].owner = controller;

    if (p[37] == 0x0C && other.present && !other.failed) {
        other.failed = true;
        other.reviveAt = 0;
        other.mode = 0;
        own.mode = 1;
        for (auto& lun : m.luns) lun.owner = controller;
    } else if (p[37] == 0x08 && other.failed && other.reviveAt == 0 && other.reviveSeconds >= 0) {
        // A controller that never comes back keeps no revive time: nothing is pending for it.
        other.reviveAt = now + other.reviveSeconds;
    }
    return std::nullopt;
}

// A page of its true length with its code byte and page length byte set.
Bytes EmptyPage(std::uint8_t codeByte, size_t length) {
    Bytes p(length, 0);
    p[0] = codeByte;
    p[1] = static_cast<std::uint8_t>(length - 2);
    return p;
}

// The drive byte of pages 0x2B and 0x3A: channel in the high nibble, SCSI id in the low one.
std::uint8_t DriveByte(DriveLocation where) {
    return static_cast<std::uint8_t>(where.channel << 4 | where.id);
}

// Page 0x2A: one state byte per drive slot, 15 channels per SCSI id. A slot without a drive
// reads 0x01, the byte of a drive that does not answer; outside a drive group that counts as no
// drive at all. An optimal drive that is neither in a group nor a hot spare reads 0x02, the
// optimal state of an unassigned drive.
Bytes DriveStatePage(const ArrayModel& m) {
    Bytes p = EmptyPage(0x2A, kDriveStatePageBytes);
    for (int id = 0; id < 16; ++id)
        for (int channel = 1; channel <= 15; ++channel) {
            const DriveLocation where{channel, id};
            const DriveModel* d = m.FindDrive(where);
            std::uint8_t state = d ? static_cast<std::uint8_t>(d->state) : 0x01;
            const bool unassigned = m.FindSpare(where) == nullptr && m.GroupOfDrive(where) == nullptr;
            if (d && state == 0x00 && unassigned) state = 0x02;
            p[2 + 15 * id + (channel - 1)] = state;
        }
    return p;
}

// Page 0x2D: one byte per component the controller sees, type in the high nibble and status in
// the low one, after an unused byte. Readers take a last entry of type 0 for a pad and see no
// entries in a page of one, so the list is padded when it is odd or ends with a power backup.
Bytes ComponentStatusPage(const ArrayModel& m, int controller) {
    Bytes entries;
    for (const auto& c : m.components)
        if (c.controller < 0 || c.controller == controller)
            entries.push_back(static_cast<std::uint8_t>(c.type << 4 | (c.status & 0x0F)));
    if (entries.size() % 2 == 1 || (!entries.empty() && (entries.back() >> 4) == kComponentUps))
        entries.push_back(0x00);
    entries.resize(std::min(entries.size(), kComponentPageMaxBytes - 3));
    Bytes p = EmptyPage(0x2D, 3 + entries.size());
    std::copy(entries.begin(), entries.end(), p.begin() + 3);
    return p;
}

// Page 0x3A: the number of hot spares at byte 15, then one entry each from byte 16: the spare's
// drive byte, 1 and the drive byte of the drive it stands in for when it is in use (0 when it
// stands by), and a zero byte that ends the entry. An array told to end its list early writes
// the drive byte 1 before the entry where it ends, and the entries after it, still counted.
Bytes HotSparePage(const ArrayModel& m) {
    Bytes p = EmptyPage(0x3A, kHotSparePageBytes);
    size_t at = 16;
    std::uint8_t count = 0;
    for (const auto& s : m.spares) {
        if (count == m.spareListEnd && at < p.size()) p[at++] = 1;
        const size_t entry = s.inUse ? 4 : 3;
        if (at + entry > p.size()) break;
        p[at++] = DriveByte(s.where);
        p[at++] = s.inUse ? 1 : 0;
        if (s.inUse) p[at++] = DriveByte(s.replacing);
        p[at++] = 0;
        ++count;
    }
    p[15] = count;
    return p;
}

// The bytes a group can hold that no LUN of it holds yet.
std::uint64_t GroupFreeBytes(const ArrayModel& m, const GroupModel& g) {
    const std::uint64_t capacity = GroupCapacityBytes(m, g.drives, g.raidLevel);
    const std::uint64_t used = GroupUsedBytes(m, g);
    return capacity > used ? capacity - used : 0;
}

// Page 0x08, the standard caching page of a LUN.
Bytes CachingPage(const LunModel& lun) {
    Bytes p = EmptyPage(0x80 | 0x08, 12);
    if (lun.writeCache) p[2] |= 0x04;      // WCE
    if (!lun.readAhead) p[2] |= 0x01;      // RCD
    return p;
}

// Page 0x2B, the LUN definition page.
Bytes LunDefinitionPage(const ArrayModel& m, const LunModel& lun) {
    Bytes p = EmptyPage(0x80 | 0x2B, 132);
    const GroupModel* group = m.FindGroup(lun.group);
    p[2] = static_cast<std::uint8_t>(lun.state);
    p[3] = group ? static_cast<std::uint8_t>(group->raidLevel) : 0;
    PutBE32(p, 5, lun.blockLength);
    PutBE32(p, 11, lun.blocks);
    // The blocks (of the LUN's length) still free in its group, which a trial select (page byte
    // 2 = 0x84, changing nothing) asks for before it reads the page again.
    if (group && lun.blockLength > 0)
        PutBE32(p, 15, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                           GroupFreeBytes(m, *group) / lun.blockLength,
                           0xFFFFFFFFu)));
    PutBE32(p, 19, lun.segmentBlocks);
    const bool reconstructing = lun.state == 0x02 || lun.state == 0x41 || lun.state == 0x42;
    if (reconstructing)
        PutBE32(p, 26, static_cast<std::uint32_t>(static_cast<std::uint64_t>(lun.blocks) *
                                                  lun.progress / 100));
    p[30] = static_cast<std::uint8_t>(lun.rebuildDelay);
    PutBE16(p, 31, static_cast<std::uint32_t>(lun.rebuildAmount));
    // A modification in progress: running, its kind (the group's; a LUN only described as
    // modifying counts as an expansion), and the step of its progress in tens (step n: (n-1)*10
    // percent done).
    if (lun.state == kLunModifying || lun.state == kLunModifying + 1) {
        const int kind = group && group->modification.kind != kModifyNone
                             ? group->modification.kind
                             : kModifyExpansion;
        p[34] = static_cast<std::uint8_t>(0x80 | kind << 4 |
                                          (std::clamp(lun.progress, 0, 99) / 10 + 1));
    }
    if (group)
        for (size_t i = 0; i < group->drives.size() && i < 64; ++i)
            p[68 + i] = DriveByte(group->drives[i]);
    return p;
}

// Page 0x2E, the vendor cache page of a LUN: byte 2 bit 0 cache mirroring, bit 2 caching without
// a working battery; byte 3 bit 0 read-ahead.
Bytes VendorCachePage(const LunModel& lun) {
    Bytes p = EmptyPage(0x80 | 0x2E, 64);
    if (lun.cacheMirror) p[2] |= 0x01;
    if (lun.cacheWithoutBattery) p[2] |= 0x04;
    if (lun.readAhead) p[3] |= 0x01;
    return p;
}

// `length` bytes with the 4-byte header that vendor pages and host-interface descriptors share:
// the page code (or descriptor type) at byte 1, the length of what follows the header at byte 3.
Bytes WithHeader(std::uint8_t code, size_t length) {
    Bytes p(length, 0);
    p[1] = code;
    p[3] = static_cast<std::uint8_t>(length - 4);
    return p;
}

// Whether an array controller offers vendor page 0xC3-0xC7 (0xC0-0xC2 it always offers).
bool Offers(const ControllerModel& c, std::uint8_t page) {
    const bool fc = c.hostInterface.type == "fc";
    switch (page) {
        case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: return true;
        case 0xC4: return !c.serial2.empty();
        case 0xC6: return c.capability.offered;
        case 0xC7: return fc && c.hostInterface.secondPage;
        default: return false;
    }
}

// A host-interface page (0xC5 or 0xC7): an 8-byte header, then the controller's one descriptor.
Bytes HostInterfacePage(std::uint8_t code, const Bytes& descriptor) {
    Bytes p = WithHeader(code, 8 + descriptor.size());
    std::copy(descriptor.begin(), descriptor.end(), p.begin() + 8);
    return p;
}

// Pages 0xC3 to 0xC7 of an array controller.
Bytes HostVpdPage(const ControllerModel& c, std::uint8_t page) {
    const HostInterfaceModel& hi = c.hostInterface;
    switch (page) {
        case 0xC3: {
            Bytes p = WithHeader(0xC3, 48);
            if (!c.download) p[10] |= 0x01;
            return p;
        }
        case 0xC4: {
            Bytes p = WithHeader(0xC4, 32);
            PutText(p, SecondSerialAtByte8(c.firmware) ? 8 : 4, 16, c.serial2, ' ');
            return p;
        }
        case 0xC5: {
            if (hi.type == "pci") return HostInterfacePage(0xC5, WithHeader(5, 8));
            if (hi.type == "scsi") return HostInterfacePage(0xC5, WithHeader(1, 8));
            Bytes d = WithHeader(3, 32);
            PutText(d, 4, std::min<size_t>(hi.variant.size(), 24), hi.variant, '\0');
            d[30] = hi.byte30;
            d[31] = hi.byte31;
            return HostInterfacePage(0xC5, d);
        }
        case 0xC6: {
            Bytes p = WithHeader(0xC6, 52);
            PutBE32(p, 8, c.capability.options);
            for (size_t i = 0; i < c.capability.words.size() && i < 10; ++i)
                PutBE32(p, 12 + 4 * i, c.capability.words[i]);
            return p;
        }
        default: {  // 0xC7
            Bytes d = WithHeader(3, 28);
            std::copy(hi.wwn.begin(), hi.wwn.end(), d.begin() + 4);
            d[20] = hi.alpa;
            d[21] = static_cast<std::uint8_t>(hi.portId >> 16);
            d[22] = static_cast<std::uint8_t>(hi.portId >> 8);
            d[23] = static_cast<std::uint8_t>(hi.portId);
            return HostInterfacePage(0xC7, d);
        }
    }
}

bool Modifying(const ArrayModel& m, const GroupModel& g) {
    if (g.modification.kind != kModifyNone) return true;
    for (const auto& lun : m.luns)
        if (lun.exists && lun.group == g.number &&
            (lun.state == kLunModifying || lun.state == kLunModifying + 1))
            return true;
    return false;
}

// One descriptor of page 0x91: its drives, and one segment per LUN (bytes 2-3) plus one holding
// no LUN (byte 0 bit 6) for free room.
Bytes GroupDescriptor(std::uint8_t type, const std::vector<DriveLocation>& drives,
                      const std::vector<int>& luns, bool freeRoom, std::uint8_t operation,
                      std::uint8_t raidLevel) {
    const size_t segments = luns.size() + (freeRoom ? 1 : 0);
    Bytes d(36 + 2 * drives.size() + 32 * segments, 0);
    PutBE16(d, 0, static_cast<std::uint32_t>(d.size() - 2));
    d[18] = operation;
    d[19] = static_cast<std::uint8_t>(drives.size());
    d[20] = static_cast<std::uint8_t>(segments);
    d[21] = type;
    d[30] = raidLevel;
    for (size_t i = 0; i < drives.size(); ++i) d[36 + 2 * i + 1] = DriveByte(drives[i]);
    size_t at = 36 + 2 * drives.size();
    for (int lun : luns) {
        PutBE16(d, at + 2, static_cast<std::uint32_t>(lun));
        at += 32;
    }
    if (freeRoom) d[at] = 0x40;
    return d;
}

}  // namespace

Bytes DriveGroupDiagnosticPage(const ArrayModel& m) {
    std::vector<Bytes> descriptors;
    for (const auto& g : m.groups) {
        std::vector<int> luns;
        for (int n = 0; n < kArrayLuns; ++n)
            if (m.luns[n].exists && m.luns[n].group == g.number) luns.push_back(n);
        std::vector<DriveLocation> drives(g.drives.begin(),
                                          g.drives.begin() + std::min<size_t>(g.drives.size(), 64));
        descriptors.push_back(GroupDescriptor(0, drives, luns, GroupFreeBytes(m, g) > 0,
                                              Modifying(m, g) ? 1 : 0,
                                              static_cast<std::uint8_t>(g.raidLevel)));
    }
    std::vector<DriveLocation> spares, unassigned;
    for (const auto& s : m.spares) spares.push_back(s.where);
    for (const auto& d : m.drives)
        if (m.FindSpare(d.where) == nullptr && m.GroupOfDrive(d.where) == nullptr)
            unassigned.push_back(d.where);
    if (!spares.empty()) descriptors.push_back(GroupDescriptor(1, spares, {}, false, 0, 0));
    if (!unassigned.empty())
        descriptors.push_back(GroupDescriptor(2, unassigned, {}, false, 0, 0));

    Bytes p(12, 0);
    p[0] = 0x91;
    std::uint8_t count = 0;
    for (const auto& d : descriptors) {
        if (p.size() + d.size() > 0xFFFF || count == 255) break;
        p.insert(p.end(), d.begin(), d.end());
        ++count;
    }
    p[5] = count;
    PutBE16(p, 2, static_cast<std::uint32_t>(p.size() - 4));
    return p;
}

std::uint64_t GroupCapacityBytes(const ArrayModel& m, const std::vector<DriveLocation>& drives,
                                 int raidLevel) {
    std::uint64_t smallest = UINT64_MAX;
    for (const auto& where : drives)
        if (const DriveModel* d = m.FindDrive(where))
            smallest = std::min<std::uint64_t>(smallest,
                                               std::uint64_t{d->blocks} * d->blockLength);
    if (smallest == UINT64_MAX) return 0;
    // Drives that hold data: all for RAID 0, half for RAID 1, all but one for RAID 3 and 5.
    const std::uint64_t n = drives.size();
    switch (raidLevel) {
        case 1: return smallest * (n / 2);
        case 3: case 5: return smallest * (n > 0 ? n - 1 : 0);
        default: return smallest * n;
    }
}

std::uint64_t GroupUsedBytes(const ArrayModel& m, const GroupModel& g) {
    std::uint64_t used = 0;
    for (const auto& lun : m.luns)
        if (lun.exists && lun.group == g.number)
            used += static_cast<std::uint64_t>(lun.blocks) * lun.blockLength;
    return used;
}

bool SecondSerialAtByte8(const std::array<std::uint8_t, 4>& f) {
    const std::uint32_t v = static_cast<std::uint32_t>(f[0]) << 24 | f[1] << 16 | f[2] << 8 | f[3];
    return (v >= 0x03010000 && v <= 0x10000000) || v >= 0x93010021;
}

// ---- Drives behind the controllers ----------------------------------------------------------

Bytes DriveStandardInquiry(const DriveModel& d) {
    Bytes p = InquiryData(kDriveInquiryBytes, d.vendor, d.product, d.revision);
    // Drives keep their serial number in the vendor bytes as well, two bytes further on for one
    // maker.
    PutText(p, d.vendor.find("DEC") != std::string::npos ? 38 : 36, 20, d.serial, ' ');
    return p;
}

std::optional<Bytes> DriveVpdPage(const DriveModel& d, std::uint8_t page) {
    switch (page) {
        case 0x00: {
            Bytes p{0x00, 0x00, 0x00, 2, 0x00, 0x80};
            if (!d.driveId.empty()) p.push_back(0xC1);
            p[3] = static_cast<std::uint8_t>(p.size() - 4);
            return p;
        }
        case 0x80: {
            Bytes p(4 + 20, 0);
            p[1] = 0x80;
            p[3] = 20;
            PutText(p, 4, 20, d.serial, ' ');
            return p;
        }
        case 0xC1: {
            if (d.driveId.empty()) return std::nullopt;
            Bytes p(4 + std::max(d.idLength, 8), 0);
            p[1] = 0xC1;
            p[3] = static_cast<std::uint8_t>(d.idLength);
            PutText(p, 4, 8, d.driveId, ' ');
            return p;
        }
        default:
            return std::nullopt;
    }
}

// The drive's own pages: read-write error recovery and caching.
namespace {

std::optional<Bytes> DriveModePage(std::uint8_t page) {
    switch (page) {
        case 0x01: return EmptyPage(0x80 | 0x01, 12);
        case 0x08: {
            Bytes p = EmptyPage(0x80 | 0x08, 20);
            p[2] = 0x04;  // WCE
            return p;
        }
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<Bytes> DriveModeSenseData(std::uint8_t page) {
    Bytes data(kModeHeaderBytes, 0);
    const std::uint8_t all[] = {0x01, 0x08};
    for (std::uint8_t code : all) {
        if (page != kAllModePages && page != code) continue;
        Bytes p = *DriveModePage(code);
        data.insert(data.end(), p.begin(), p.end());
    }
    if (data.size() == kModeHeaderBytes) return std::nullopt;
    PutBE16(data, 0, static_cast<std::uint32_t>(data.size() - 2));
    return data;
}

Bytes DriveReadCapacityData(const DriveModel& d) {
    Bytes data(8, 0);
    PutBE32(data, 0, d.blocks - 1);
    PutBE32(data, 4, d.blockLength);
    return data;
}

Bytes StandardInquiry(const ArrayModel& m, int controller, int lun) {
    const ControllerModel& c = m.controllers[controller];
    Bytes d = InquiryData(96, c.vendor, c.product, c.revision);
    // A LUN number without a unit still reaches the controller: peripheral qualifier 1.
    d[0] = m.luns[lun].exists ? 0x00 : 0x20;
    PutText(d, 36, 16, c.serial, ' ');
    return d;
}

std::optional<Bytes> VpdPage(const ArrayModel& m, int controller, std::uint8_t page) {
    const ControllerModel& c = m.controllers[controller];
    // An ordinary disk offers the page list and its serial number only; an old one none at all.
    if (c.vpd == "none" || (c.vpd == "plain" && page != 0x00 && page != 0x80))
        return std::nullopt;
    switch (page) {
        case 0x00: {
            Bytes p{0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
            if (c.vpd != "plain")
                for (std::uint8_t code = 0xC0; code <= 0xC7; ++code)
                    if (Offers(c, code)) p.push_back(code);
            p[3] = static_cast<std::uint8_t>(p.size() - 4);
            return p;
        }
        case 0x80: {
            const size_t length = std::max<size_t>(16, c.serial.size());
            Bytes p(4 + length, 0);
            p[1] = 0x80;
            p[3] = static_cast<std::uint8_t>(length);
            PutText(p, 4, length, c.serial, ' ');
            return p;
        }
        case 0xC0: {
            Bytes p(160, 0);
            p[1] = 0xC0;
            p[3] = static_cast<std::uint8_t>(p.size() - 4);
            PutText(p, 4, 4, Stamp(c, 0xC0), ' ');
            p[9] = controller == 0 ? 0x01 : 0x00;  // slot of controller A
            p[10] = c.c0Byte10;
            PutText(p, 16, 64, c.description, ' ');
            PutText(p, 112, 16, c.id, ' ');
            PutText(p, 144, 8, c.board, ' ');
            PutText(p, 154, 4, c.modelCode, ' ');
            return p;
        }
        case 0xC1: {
            Bytes p(16, 0);
            p[1] = 0xC1;
            p[3] = static_cast<std::uint8_t>(p.size() - 4);
            PutText(p, 4, 4, Stamp(c, 0xC1), ' ');
            std::memcpy(p.data() + 8, c.boot.data(), 3);
            return p;
        }
        case 0xC2: {
            // Version entries: the application (".AP"), the boot code (".BW") and the
            // controller's further ones, as many as the 240 bytes read hold.
            Bytes p(16 + (2 + std::min<size_t>(c.versions.size(), 12)) * 16, 0);
            p[1] = 0xC2;
            p[3] = static_cast<std::uint8_t>(p.size() - 4);
            PutText(p, 4, 4, Stamp(c, 0xC2), ' ');
            p[8] = c.firmware[0] & 0x0F;
            p[9] = c.firmware[1];
            p[10] = c.firmware[2];
            p[14] = c.features;
            p[15] = c.highestLun;
            PutText(p, 16, 4, ".AP", ' ');
            std::memcpy(p.data() + 20, c.firmware.data(), 4);
            PutText(p, 32, 4, ".BW", ' ');
            std::memcpy(p.data() + 36, c.boot.data(), 4);
            for (size_t i = 0; i < c.versions.size() && i < 12; ++i) {
                PutText(p, 48 + 16 * i, 4, c.versions[i].tag, ' ');
                std::memcpy(p.data() + 52 + 16 * i, c.versions[i].version.data(), 4);
            }
            return p;
        }
        default:
            if (!Offers(c, page)) return std::nullopt;
            return HostVpdPage(c, page);
    }
}

std::optional<Bytes> ModePage(const ArrayModel& m, int controller, int lun, std::uint8_t page) {
    const LunModel& unit = m.luns[lun];
    switch (page) {
        case 0x2A: return DriveStatePage(m);
        case 0x2C: return RedundantControllerPage(m, controller);
        case 0x2D: return ComponentStatusPage(m, controller);
        case 0x3A: return HotSparePage(m);
        // A LUN number without a unit has no LUN pages.
        case 0x08: return unit.exists ? std::optional<Bytes>(CachingPage(unit)) : std::nullopt;
        case 0x2B:
            return unit.exists ? std::optional<Bytes>(LunDefinitionPage(m, unit)) : std::nullopt;
        case 0x2E:
            return unit.exists ? std::optional<Bytes>(VendorCachePage(unit)) : std::nullopt;
        default: return std::nullopt;
    }
}

std::optional<Bytes> ModeSenseData(const ArrayModel& m, int controller, int lun,
                                   std::uint8_t page, const std::set<std::uint8_t>& omitted) {
    Bytes data(kModeHeaderBytes, 0);
    if (page == kAllModePages) {
        for (std::uint8_t code : kModePages) {
            if (omitted.count(code)) continue;
            auto p = ModePage(m, controller, lun, code);
            if (p) data.insert(data.end(), p->begin(), p->end());
        }
    } else {
        auto p = ModePage(m, controller, lun, page);
        if (!p) return std::nullopt;
        data.insert(data.end(), p->begin(), p->end());
    }
    PutBE16(data, 0, static_cast<std::uint32_t>(data.size() - 2));
    return data;
}

std::optional<Refusal> ApplyModeSelect(ArrayModel& m, int controller, int lun,
                                       const Bytes& data, std::int64_t now) {
    // A MODE SELECT sends back a page that was read: mode data length 0, PS bit clear.
    if (data.size() < kModeHeaderBytes + 2 || data[0] != 0 || data[1] != 0)
        return kInvalidParameter;
    const std::uint16_t descriptors = static_cast<std::uint16_t>(data[6] << 8 | data[7]);
    const size_t at = kModeHeaderBytes + descriptors;
    if (at + 2 > data.size() || (data[at] & 0x80) != 0) return kInvalidParameter;
    const std::uint8_t page = data[at] & 0x3F;
    const size_t length = static_cast<size_t>(data[at + 1]) + 2;
    if (at + length > data.size()) return kInvalidParameter;
    auto current = ModePage(m, controller, lun, page);
    if (!current) return kInvalidField;
    if (current->size() != length) return kInvalidParameter;
    if (page == 0x2C && IsResetRequest(data.data() + at)) {
        ResetToBaseConfiguration(m);
        return std::nullopt;
    }
    if (page == 0x2C) {
        if (auto r = ApplyPairRequest(m, controller, data.data() + at, now)) return r;
        if (auto answer = TakeForceQuiescence(m, controller, data.data() + at)) return answer;
    }
    // The cache settings of the LUN the page is sent through.
    const std::uint8_t* bytes = data.data() + at;
    // Page 0x2B with byte 2 = 0x84 is a trial: it asks for the room left in the LUN's group,
    // which every read of the page reports, and changes nothing.
    if (page == 0x2B && bytes[2] == 0x84) return std::nullopt;
    if (page == 0x2B) return ApplyLunDefinitionSelect(m, controller, lun, bytes, now);
    if (page == 0x08) m.luns[lun].writeCache = (bytes[2] & 0x04) != 0;
    if (page == 0x2E) {
        m.luns[lun].cacheMirror = (bytes[2] & 0x01) != 0;
        m.luns[lun].cacheWithoutBattery = (bytes[2] & 0x04) != 0;
    }
    // The other pages are taken as sent; their fields do not change the model yet.
    return std::nullopt;
}

Bytes ReadCapacityData(const LunModel& lun) {
    Bytes d(8, 0);
    PutBE32(d, 0, lun.blocks - 1);
    PutBE32(d, 4, lun.blockLength);
    return d;
}

std::uint8_t* BufferBytes(ArrayModel& m, int controller, std::uint8_t bufferId,
                          std::size_t* size) {
    if (bufferId == kLabelBufferId && m.labelBuffer) {
        *size = m.label.size();
        return m.label.data();
    }
    std::vector<std::uint8_t>& nvsram = m.controllers[controller].nvsram;
    if (bufferId == kNvsramBufferId && !nvsram.empty()) {
        *size = nvsram.size();
        return nvsram.data();
    }
    return nullptr;
}

}  // namespace standin

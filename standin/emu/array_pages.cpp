#include "standin/emu/array_pages.h"

#include <algorithm>
#include <cstring>

namespace standin {
namespace {

void PutBE16(Bytes& b, size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

void PutBE32(Bytes& b, size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

// A text field of fixed width: the text, then `pad` up to the width.
void PutText(Bytes& b, size_t at, size_t width, const std::string& text, char pad) {
    for (size_t i = 0; i < width; ++i)
        b[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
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
    for (int n = 0; n < kArrayLuns; ++n) p[40 + n] = OwnershipEntry(m, controller, n);
    return p;
}

// The pages the controllers offer besides 0x2C, in a valid minimal form of their true lengths.
Bytes PlainPage(std::uint8_t code, size_t length) {
    Bytes p(length, 0);
    p[0] = code;
    p[1] = static_cast<std::uint8_t>(length - 2);
    return p;
}

Bytes CachingPage(const LunModel& lun) {
    Bytes p = PlainPage(0x08, 12);
    if (lun.writeCache) p[2] |= 0x04;      // WCE
    if (!lun.readAhead) p[2] |= 0x01;      // RCD
    return p;
}

}  // namespace

Bytes StandardInquiry(const ArrayModel& m, int controller, int lun) {
    const ControllerModel& c = m.controllers[controller];
    Bytes d(96, 0);
    // A LUN number without a unit still reaches the controller: peripheral qualifier 1.
    d[0] = m.luns[lun].exists ? 0x00 : 0x20;
    d[2] = 0x02;
    d[3] = 0x02;
    d[4] = static_cast<std::uint8_t>(d.size() - 5);
    PutText(d, 8, 8, c.vendor, ' ');
    PutText(d, 16, 16, c.product, ' ');
    PutText(d, 32, 4, c.revision, ' ');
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
            const std::uint8_t pages[] = {0x00, 0x80, 0xC0, 0xC1, 0xC2};
            const std::uint8_t listed = c.vpd == "plain" ? 2 : sizeof pages;
            Bytes p(4 + listed, 0);
            p[3] = listed;
            std::memcpy(p.data() + 4, pages, listed);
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
            // Two version entries: the application (".AP") and the boot code (".BW").
            Bytes p(16 + 2 * 16, 0);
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
            return p;
        }
        default:
            return std::nullopt;
    }
}

std::optional<Bytes> ModePage(const ArrayModel& m, int controller, int lun, std::uint8_t page) {
    switch (page) {
        case 0x08: return CachingPage(m.luns[lun]);
        case 0x2A: return PlainPage(0x2A, 244);
        case 0x2B: return PlainPage(0x2B, 132);
        case 0x2C: return RedundantControllerPage(m, controller);
        case 0x2D: return PlainPage(0x2D, 4);
        case 0x2E: return PlainPage(0x2E, 16);
        case 0x3A: return PlainPage(0x3A, 16);
        default: return std::nullopt;
    }
}

std::optional<Bytes> ModeSenseData(const ArrayModel& m, int controller, int lun,
                                   std::uint8_t page, const std::set<std::uint8_t>& omitted) {
    Bytes data(kModeHeaderBytes, 0);
    if (page == kAllModePages) {
        for (std::uint8_t code : kModePages) {
            if (omitted.count(code)) continue;
            Bytes p = *ModePage(m, controller, lun, code);
            data.insert(data.end(), p.begin(), p.end());
        }
    } else {
        auto p = ModePage(m, controller, lun, page);
        if (!p) return std::nullopt;
        data.insert(data.end(), p->begin(), p->end());
    }
    PutBE16(data, 0, static_cast<std::uint32_t>(data.size() - 2));
    return data;
}

std::optional<Refusal> ApplyModeSelect(ArrayModel& m, int controller, int, const Bytes& data) {
    // A MODE SELECT sends back a page that was read: mode data length 0, PS bit clear.
    if (data.size() < kModeHeaderBytes + 2 || data[0] != 0 || data[1] != 0)
        return kInvalidParameter;
    const std::uint16_t descriptors = static_cast<std::uint16_t>(data[6] << 8 | data[7]);
    const size_t at = kModeHeaderBytes + descriptors;
    if (at + 2 > data.size() || (data[at] & 0x80) != 0) return kInvalidParameter;
    const std::uint8_t page = data[at] & 0x3F;
    const size_t length = static_cast<size_t>(data[at + 1]) + 2;
    if (at + length > data.size()) return kInvalidParameter;
    auto current = ModePage(m, controller, 0, page);
    if (!current) return kInvalidField;
    if (current->size() != length) return kInvalidParameter;
    if (page == 0x2C) {
        // Ownership requests: entry 0x81 moves the LUN to the controller the page is sent to.
        const std::uint8_t* entries = data.data() + at + 40;
        for (int n = 0; n < kArrayLuns; ++n)
            if (entries[n] == 0x81 && !m.luns[n].exists) return kInvalidParameter;
        for (int n = 0; n < kArrayLuns; ++n)
            if (entries[n] == 0x81) m.luns[n].owner = controller;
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

std::uint8_t* BufferBytes(ArrayModel& m, std::uint8_t bufferId, std::size_t* size) {
    if (bufferId == kLabelBufferId && m.labelBuffer) {
        *size = m.label.size();
        return m.label.data();
    }
    if (bufferId == kNvsramBufferId && !m.nvsram.empty()) {
        *size = m.nvsram.size();
        return m.nvsram.data();
    }
    return nullptr;
}

}  // namespace standin

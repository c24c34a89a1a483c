#include "standin/emu/ses_pages.h"

#include "standin/emu/byte_order.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace standin {
namespace {

constexpr std::size_t kSesHeaderBytes = 8;
// An enclosure descriptor: 4 header bytes and 40 more (identifier, vendor, product, revision).
constexpr std::uint8_t kEnclosureDescriptorLength = 40;
// The tray map's entries start after its 12-byte header; an ESM entry has kind 1 in bits 7-5.
constexpr std::size_t kTrayMapHeaderBytes = 12;
constexpr std::uint8_t kTrayMapEsm = 0x20;

void PutText(Bytes& p, std::size_t at, std::size_t width, const std::string& text) {
    for (std::size_t i = 0; i < width; ++i)
        p[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
}

// A component of page 0x2D as an SES status byte. A status that page reports as a failure is
// critical, one it reports as a warning (a battery that needs attention, a warm sensor, an ESM or
// a power backup unit with a lesser fault) noncritical, any other OK; unless the component gives
// its element status itself.
std::uint8_t ComponentStatus(const ComponentModel& c) {
    if (c.sesStatus >= 0) return static_cast<std::uint8_t>(c.sesStatus);
    switch (c.type) {
        case kComponentFan:
        case kComponentPower: return c.status == 1 ? kSesCritical : kSesOk;
        case kComponentBattery:
            return c.status == 1 ? kSesCritical : c.status == 2 || c.status == 3 ? kSesNoncritical
                                                                                 : kSesOk;
        case kComponentTemperature:
        case kComponentEsm:
            return c.status == 2 ? kSesCritical : c.status == 1 ? kSesNoncritical : kSesOk;
        case kComponentUps:
            return c.status == 3 ? kSesCritical : c.status == 1 || c.status == 2 ? kSesNoncritical
                                                                                 : kSesOk;
        default: return kSesOk;
    }
}

SesElementView Element(std::uint8_t status) {
    SesElementView e;
    e.bytes[0] = status;
    return e;
}

// The drive slot's status: not installed when empty, critical for a failed or unresponsive
// drive.
std::uint8_t SlotStatus(const DriveModel* d) {
    if (d == nullptr) return kSesNotInstalled;
    const int cls = d->state & 0x0F;
    return cls == 0x01 || cls == 0x03 ? kSesCritical : kSesOk;
}

bool Identified(const SesModel& ses, DriveLocation where) {
    return std::find(ses.identify.begin(), ses.identify.end(), where) != ses.identify.end();
}

void AddType(SesEnclosureView& e, std::uint8_t type, std::vector<SesElementView> elements) {
    if (!elements.empty()) e.types.push_back({type, std::move(elements)});
}

SesEnclosureView ControllerTray(const ArrayModel& m, int controller) {
    SesEnclosureView tray;
    tray.id = 0;
    if (m.ses.esmInControllerTray) AddType(tray, kSesEsm, {Element(kSesOk)});
    auto ofType = [&m](int type) {
        std::vector<SesElementView> out;
        for (const auto& c : m.components)
            if (c.type == type) out.push_back(Element(ComponentStatus(c)));
        return out;
    };
    AddType(tray, kSesPower, ofType(kComponentPower));
    AddType(tray, kSesCooling, ofType(kComponentFan));
    std::vector<SesElementView> sensors = ofType(kComponentTemperature);
    for (auto& s : sensors) s.bytes[2] = 20 + 25;  // 25 degrees, offset by 20
    AddType(tray, kSesTemperature, std::move(sensors));
    // The controller's own battery first, then the others.
    std::vector<SesElementView> batteries;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& c : m.components)
            if (c.type == kComponentBattery && (c.controller == controller) == (pass == 0))
                batteries.push_back(Element(ComponentStatus(c)));
    AddType(tray, kSesBattery, std::move(batteries));
    AddType(tray, kSesUps, ofType(kComponentUps));
    return tray;
}

}  // namespace

std::vector<SesEnclosureView> SesLayout(const ArrayModel& m, int controller) {
    std::vector<SesEnclosureView> out{ControllerTray(m, controller)};
    std::set<int> ids;
    int channels = 0;
    for (const auto& d : m.drives) {
        ids.insert(d.where.id);
        channels = std::max(channels, d.where.channel);
    }
    std::vector<std::uint8_t> esmStatus;
    for (const auto& c : m.components)
        if (c.type == kComponentEsm) esmStatus.push_back(ComponentStatus(c));
    std::size_t index = 0;
    for (int id : ids) {
        SesEnclosureView tray;
        tray.id = static_cast<std::uint8_t>(index + 1);
        tray.tray = index < m.ses.trays.size() ? m.ses.trays[index] : static_cast<int>(index + 1);
        std::vector<SesElementView> slots;
        for (int channel = 1; channel <= channels; ++channel) {
            const DriveLocation where{channel, id};
            SesElementView e = Element(SlotStatus(m.FindDrive(where)));
            e.bytes[1] = static_cast<std::uint8_t>(channel << 4 | id);
            if (Identified(m.ses, where)) e.bytes[2] |= 0x02;
            e.slot = where;
            slots.push_back(e);
        }
        AddType(tray, kSesDevice, std::move(slots));
        AddType(tray, kSesEsm,
                {Element(index < esmStatus.size() ? esmStatus[index] : kSesOk)});
        out.push_back(std::move(tray));
        ++index;
    }
    return out;
}

Bytes SesSupportedPages(const ArrayModel& m) {
    Bytes p{0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x91};
    if (m.ses.mapListed) p.push_back(0xA0);
    PutBE16(p, 2, p.size() - 4);
    return p;
}

namespace {

Bytes ConfigurationPage(const ArrayModel& m, const std::vector<SesEnclosureView>& layout,
                        int controller) {
    const ControllerModel& c = m.controllers[controller];
    Bytes p(kSesHeaderBytes, 0);
    p[0] = 0x01;
    p[1] = static_cast<std::uint8_t>(layout.size() - 1);
    PutBE32(p, 4, m.ses.generation);
    for (const auto& e : layout) {
        const std::size_t at = p.size();
        p.resize(at + 4 + kEnclosureDescriptorLength, 0);
        p[at] = 0x11;  // one enclosure services process, this one
        p[at + 1] = e.id;
        p[at + 2] = static_cast<std::uint8_t>(e.types.size());
        p[at + 3] = kEnclosureDescriptorLength;
        p[at + 4] = 0x50;  // an NAA 5 logical identifier per enclosure
        p[at + 11] = static_cast<std::uint8_t>(e.id + 1);
        PutText(p, at + 12, 8, c.vendor);
        PutText(p, at + 20, 16, e.id == 0 ? c.product : "DRIVE TRAY");
        PutText(p, at + 36, 4, c.revision);
        PutText(p, at + 40, 4, "0001");
    }
    if (m.ses.overrun == "config") {
        const std::size_t last =
            kSesHeaderBytes + (layout.size() - 1) * (4 + kEnclosureDescriptorLength);
        ++p[last + 2];
    }
    for (const auto& e : layout)
        for (const auto& t : e.types)
            p.insert(p.end(), {t.type, static_cast<std::uint8_t>(t.elements.size()), e.id, 0});
    PutBE16(p, 2, p.size() - 4);
    return p;
}

// Where an element type's status has its FAIL bit: byte 3 for power supplies, cooling elements
// and uninterruptible power supplies, byte 1 for temperature sensors, enclosure services
// electronics and nonvolatile caches (bit 6 each); none for device slots.
int FailBitByte(std::uint8_t type) {
    switch (type) {
        case kSesPower:
        case kSesCooling:
        case kSesUps: return 3;
        case kSesTemperature:
        case kSesEsm:
        case kSesBattery: return 1;
        default: return -1;
    }
}

Bytes StatusPage(const ArrayModel& m, const std::vector<SesEnclosureView>& layout) {
    Bytes p(kSesHeaderBytes, 0);
    p[0] = 0x02;
    PutBE32(p, 4, m.ses.generation);
    for (const auto& e : layout)
        for (const auto& t : e.types) {
            p.insert(p.end(), {0, 0, 0, 0});  // the overall element
            for (const auto& el : t.elements) {
                std::uint8_t bytes[4];
                std::memcpy(bytes, el.bytes, sizeof bytes);
                // A critical or unrecoverable element has failed, and the page's summary bits
                // in byte 1 tell that some element is critical, noncritical or unrecoverable.
                const std::uint8_t status = bytes[0] & 0x0F;
                const int fail = FailBitByte(t.type);
                if ((status == kSesCritical || status == kSesUnrecoverable) && fail > 0)
                    bytes[fail] |= kSesFailBit;
                if (status == kSesCritical) p[1] |= kSesSummaryCritical;
                if (status == kSesNoncritical) p[1] |= kSesSummaryNoncritical;
                if (status == kSesUnrecoverable) p[1] |= kSesSummaryUnrecoverable;
                p.insert(p.end(), std::begin(bytes), std::end(bytes));
            }
        }
    if (m.ses.overrun == "status") p.resize(p.size() - 4);
    PutBE16(p, 2, p.size() - 4);
    return p;
}

Bytes TrayMapPage(const ArrayModel& m, const std::vector<SesEnclosureView>& layout) {
    Bytes p(kTrayMapHeaderBytes, 0);
    p[0] = 0xA0;
    p[1] = m.ses.mapFlag ? 0x80 : 0x00;
    PutBE32(p, 4, m.ses.generation);
    for (const auto& e : layout)
        for (const auto& t : e.types)
            if (t.type == kSesEsm)
                for (std::size_t i = 0; i < t.elements.size(); ++i)
                    p.insert(p.end(), {kTrayMapEsm, 0,
                                       static_cast<std::uint8_t>(std::max(e.tray, 0)), 0});
    PutBE16(p, 2, p.size() - 4);
    return p;
}

}  // namespace

std::optional<Bytes> SesPage(ArrayModel& m, int controller, std::uint8_t page) {
    const auto layout = SesLayout(m, controller);
    Bytes p;
    switch (page) {
        case 0x01: p = ConfigurationPage(m, layout, controller); break;
        case 0x02: p = StatusPage(m, layout); break;
        case 0xA0:
            if (!m.ses.mapListed) return std::nullopt;
            p = TrayMapPage(m, layout);
            break;
        default: return std::nullopt;
    }
    // The configuration changes after this read, as when a tray comes or goes between reads.
    if (m.ses.churn != 0 && page == m.ses.churnPage) {
        ++m.ses.generation;
        if (m.ses.churn > 0) --m.ses.churn;
    }
    return p;
}

std::optional<Refusal> ApplySesControl(ArrayModel& m, int controller, const Bytes& data) {
    if (data.size() < kSesHeaderBytes || data[0] != 0x02) return kInvalidParameter;
    // A control page built from an older configuration may address other elements.
    if (GetBE32(&data[4]) != m.ses.generation) return kInvalidParameter;
    const auto layout = SesLayout(m, controller);
    std::size_t at = kSesHeaderBytes;
    std::vector<std::pair<DriveLocation, bool>> changes;
    for (const auto& e : layout)
        for (const auto& t : e.types) {
            at += 4;  // the overall element
            for (const auto& el : t.elements) {
                if (at + 4 > data.size()) return kInvalidParameter;
                if ((data[at] & 0x80) && el.slot)
                    changes.push_back({*el.slot, (data[at + 2] & 0x02) != 0});
                at += 4;
            }
        }
    for (const auto& [where, on] : changes) {
        auto& list = m.ses.identify;
        list.erase(std::remove(list.begin(), list.end(), where), list.end());
        if (on) list.push_back(where);
    }
    return std::nullopt;
}

}  // namespace standin

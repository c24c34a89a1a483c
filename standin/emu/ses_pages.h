// The emulated array's enclosure services (SES) pages, generated from its model: the supported
// diagnostic pages 0x00, the configuration page 0x01, the enclosure status page 0x02, the tray map
// 0xA0, and the enclosure control page 0x02 that SEND DIAGNOSTIC takes.
#pragma once

#include "standin/emu/array_pages.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace standin {

// SES element types the array reports.
inline constexpr std::uint8_t kSesDevice = 1;
inline constexpr std::uint8_t kSesPower = 2;
inline constexpr std::uint8_t kSesCooling = 3;
inline constexpr std::uint8_t kSesTemperature = 4;
inline constexpr std::uint8_t kSesEsm = 7;
inline constexpr std::uint8_t kSesBattery = 9;
inline constexpr std::uint8_t kSesUps = 11;

// SES element status codes.
inline constexpr std::uint8_t kSesOk = 1;
inline constexpr std::uint8_t kSesCritical = 2;
inline constexpr std::uint8_t kSesNoncritical = 3;
inline constexpr std::uint8_t kSesUnrecoverable = 4;
inline constexpr std::uint8_t kSesNotInstalled = 5;
// Byte 1 of the enclosure status page: some element is unrecoverable, critical, noncritical.
inline constexpr std::uint8_t kSesSummaryUnrecoverable = 0x01;
inline constexpr std::uint8_t kSesSummaryCritical = 0x02;
inline constexpr std::uint8_t kSesSummaryNoncritical = 0x04;
// The FAIL bit of an element's status (in byte 1 or 3, by the element's type).
inline constexpr std::uint8_t kSesFailBit = 0x40;

// One element as page 0x02 reports it; `slot` is the drive slot of a device element.
struct SesElementView {
    std::uint8_t bytes[4] = {};
    std::optional<DriveLocation> slot;
};

// The elements of one type descriptor header.
struct SesTypeView {
    std::uint8_t type = 0;
    std::vector<SesElementView> elements;
};

// One enclosure: subenclosure 0 is the controller tray, the others drive trays.
struct SesEnclosureView {
    std::uint8_t id = 0;
    int tray = -1;  // the tray number of a drive tray; -1 for the controller tray
    std::vector<SesTypeView> types;
};

// The enclosures in page order as controller `controller` reports them: the same for both
// controllers but for the cache batteries, of which each controller lists its own first.
std::vector<SesEnclosureView> SesLayout(const ArrayModel& m, int controller);

// Page 0x00: the diagnostic pages the controller offers.
Bytes SesSupportedPages(const ArrayModel& m);
// Page 0x01, 0x02 or 0xA0; nullopt for a page the controller does not offer. A read may move the
// generation code on when the model asks for it.
std::optional<Bytes> SesPage(ArrayModel& m, int controller, std::uint8_t page);
// Applies an enclosure control page 0x02 sent with SEND DIAGNOSTIC: each selected device element
// switches its slot's identify indicator. The refusal when the page is short or its generation
// code is not the current one.
std::optional<Refusal> ApplySesControl(ArrayModel& m, int controller, const Bytes& data);

}  // namespace standin

// Enclosure services (SES): the enclosures of a module with their elements (drive slots, power
// supplies, fans, temperature sensors, enclosure services modules, cache batteries, power backup
// units) and tray numbers, read from the diagnostic pages 0x00, 0x01, 0x02 and 0xA0 of a
// controller; the identify indication of drive slots, set through the enclosure control page; and
// the text of a tray set.
//
// Every page walk stays within the page's own length and the bytes read; a page whose
// descriptors, type headers, elements or tray-map entries run past that makes the read fail.
#pragma once

#include "corelib/base/status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Buffer sizes of the page reads: the list of supported pages, and each of pages 0x01, 0x02 and
// 0xA0.
inline constexpr std::uint32_t kSesPageListBytes = 36;
inline constexpr std::uint32_t kSesPageBytes = 8192;

// Element types.
inline constexpr std::uint8_t kSesTypeDevice = 1;
inline constexpr std::uint8_t kSesTypePowerSupply = 2;
inline constexpr std::uint8_t kSesTypeCooling = 3;
inline constexpr std::uint8_t kSesTypeTemperature = 4;
inline constexpr std::uint8_t kSesTypeEsm = 7;
inline constexpr std::uint8_t kSesTypeBattery = 9;
inline constexpr std::uint8_t kSesTypeUps = 11;
// Element status codes (the common status byte, compared whole).
inline constexpr std::uint8_t kSesStatusOk = 1;
inline constexpr std::uint8_t kSesStatusCritical = 2;
inline constexpr std::uint8_t kSesStatusNotInstalled = 5;
// "Any" for the type and status filters of GetComponentList.
inline constexpr int kSesAny = 255;
// A tray, channel or id an element does not have.
inline constexpr std::uint16_t kSesNone = 0xFFFF;

struct SesComponent {
    std::uint8_t type = 0;
    std::uint8_t status[4] = {};
    std::uint16_t channel = kSesNone;
    std::uint16_t id = kSesNone;
    std::uint16_t tray = kSesNone;
    std::int32_t esmOrdinal = -1;
    SesComponent* next = nullptr;
};

struct SesEnclosure {
    std::uint8_t subenclosureId = 0;
    std::uint8_t typeCount = 0;
    char vendor[9] = {};
    char product[17] = {};
    char revision[9] = {};
    SesComponent* componentList = nullptr;
    SesEnclosure* next = nullptr;
};

// A page buffer of kSesPageBytes bytes.
using SesPageBuffer = std::unique_ptr<std::uint8_t[]>;

// Reads pages 0x01, 0x02 and 0xA0 of `device` into three new buffers. kNoMemory for an output
// missing or no memory; kFailure for page 0x00 unreadable or not listing 0xA0, the generation
// codes never agreeing in four attempts, or page 0xA0 refusing the set (byte 1 bit 7 clear). On
// failure every output is left empty.
Status GetSesPages(const char* device, SesPageBuffer* page1, SesPageBuffer* page2,
                   SesPageBuffer* pageA0);
// Builds the process's enclosure list from three pages of kSesPageBytes bytes each. kFailure for a
// type header or ESM entry without enclosure, an ESM without tray, or a page that runs past its
// length; kNoMemory for no memory. The list is empty after a failure.
Status BuildSesEnclosureList(const std::uint8_t* page1, const std::uint8_t* page2,
                             const std::uint8_t* pageA0);
// A new chain of copies of the elements of `device` whose type and common status byte match
// (kSesAny for either), enclosures in page 0x01 order and elements in page 0x02 order; the caller
// frees it with FreeComponentList. *listOut is null on every failure: kNoMemory for listOut
// missing or no memory while copying; kFailure when the pages cannot be read or built.
Status GetComponentList(const char* device, SesComponent** listOut, int type, int status);
Status FreeComponentList(SesComponent* list);
Status FreeEnclosureList(SesEnclosure* list);
SesEnclosure* FindEnclosureWithEID(SesEnclosure* list, int id);
SesEnclosure* FindEnclosureWithNthESM(SesEnclosure* list, int n);
Status SetTrayForEnclosure(SesComponent* components, std::uint16_t tray);
// Selects the device element of drive `location` (SCSI id times 16 plus channel) in the page 0x02
// copy and sets (`on` non-zero) or clears its identify request. kFailure for a page missing, the
// location not a drive, or no such slot.
Status SetIdentBitInPage(const std::uint8_t* page1, std::uint8_t* page2, int location, int on);
// Sets or clears the identify indication of every drive of `drives` (16 words: word = SCSI id,
// bit = channel) with one SEND DIAGNOSTIC. kNoMemory for drives missing; kFailure when the pages
// cannot be read; else the first failure of SetIdentBitInPage (nothing is sent then) or the
// command's status.
Status DriveListIdentify(const char* device, const std::uint16_t* drives, int on);

// The text of a tray indication: "Controller Tray" when `noTray` is non-zero, else "Drive
// Tray(s) " and the trays whose bits are set in `trays` (8 words, bit n = tray n) in increasing
// order separated by ",", or "-" for none. Written into `text` of `size` bytes, cut to fit and
// always terminated; kFailure when `text` is null or `size` is 0.
Status MapTraysToString(std::uint16_t noTray, const std::uint32_t* trays, char* text,
                        std::size_t size);
std::string MapTraysToString(std::uint16_t noTray, const std::uint32_t* trays);

// The process's enclosure list: from a BuildSesEnclosureList to the end of the GetComponentList
// that built it (or until the caller of BuildSesEnclosureList calls ResetSesState).
struct SesState {
    SesEnclosure* enclosureList = nullptr;
};
SesState& SesEnclosures();
void ResetSesState();

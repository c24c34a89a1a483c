/*
 * Reads the SES diagnostic pages of a device, turns them into enclosures with their components and
 * tray numbers, and switches the identify indication of drives. GetSesPages fetches a matching set
 * of pages, and BuildSesEnclosureList parses them into the one list that SesEnclosures holds for
 * the process. GetComponentList copies the wanted components out of that list and then drops it.
 * DriveListIdentify skips the list: it edits the status page in place and sends it back.
 * WalkDescriptors has to run before WalkElements, because it locates the type headers that give
 * the elements their meaning.
 */
#include "corelib/info/ses.h"

#include "corelib/base/byteorder.h"
#include "corelib/base/scsi.h"
#include "corelib/base/text.h"
#include "corelib/cmdcache.h"
#include "corelib/scsiname.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr int kSupportedPagesPage = 0x00;
constexpr int kConfigurationPage = 0x01;
constexpr int kStatusPage = 0x02;
constexpr int kTrayMapPage = 0xA0;
constexpr int kAttempts = 4;
// Pages 0x01 and 0x02 both open with a page code, one page-specific byte, a 2-byte length and a
// 4-byte generation code. The walks start behind these 8 bytes.
constexpr std::size_t kPageHeaderBytes = 8;
constexpr std::size_t kElementBytes = 4;
constexpr std::size_t kTrayMapEntriesAt = 12;
constexpr std::uint8_t kTrayMapEsmKind = 1;

// Where a page ends: its own length, but never past the buffer it was read into.
std::size_t PageEnd(const std::uint8_t* page, std::size_t bufferBytes) {
    // The length field does not count the first four bytes, hence the 4 added: a length of 0x0024
    // ends the page at byte 40.
    return std::min<std::size_t>(GetBE16(page + 2) + 4u, bufferBytes);
}

// The enclosure changes this code when its configuration changes, so pages carrying the same code
// can be read against each other.
std::uint32_t Generation(const std::uint8_t* page) { return GetBE32(page + 4); }

// The type descriptor headers of page 0x01: where they start and how many the descriptors claim.
struct TypeHeaders {
    std::size_t at = 0;
    std::size_t count = 0;
};

// Walks the enclosure descriptors of page 0x01, handing each (start, bytes) to `visit`; false
// when a descriptor or the type headers they claim run past the page.
template <typename Visit>
bool WalkDescriptors(const std::uint8_t* page1, TypeHeaders& headers, Visit visit) {
    const std::size_t end = PageEnd(page1, kSesPageBytes);
    // Byte 1 counts only the secondary subenclosures; the primary one comes on top.
    const std::size_t descriptors = page1[1] + 1u;
    std::size_t at = kPageHeaderBytes;
    headers.count = 0;
    for (std::size_t i = 0; i < descriptors; ++i) {
        // The descriptor's length byte is its fourth, so four bytes must lie inside the page
        // before it may be read.
        if (at + 4 > end) return false;
        // The length byte leaves out the first four bytes: 36 means a descriptor of 40 bytes. The
        // sum is at least 4, so the walk moves forward each time.
        const std::size_t bytes = page1[at + 3] + 4u;
        if (at + bytes > end) return false;
        if (!visit(page1 + at, bytes)) return false;
        headers.count += page1[at + 2];
        at += bytes;
    }
    // The type headers of all subenclosures follow the last descriptor in one block. Two 40-byte
    // descriptors that claim 5 and 3 types put the block at byte 88 with 8 headers, so the page
    // must reach at least byte 120.
    headers.at = at;
    return at + headers.count * 4 <= end;
}

// Walks the elements of page 0x02 header by header, skipping each overall element, handing
// (header, element) to `visit`, which returns false to stop; false when the elements run past
// the page or the walk was stopped.
template <typename Byte, typename Visit>
bool WalkElements(const std::uint8_t* page1, const TypeHeaders& headers, Byte* page2,
                  Visit visit) {
    const std::size_t end = PageEnd(page2, kSesPageBytes);
    std::size_t at = kPageHeaderBytes;
    for (std::size_t h = 0; h < headers.count; ++h) {
        // A type header gives the element type in byte 0, the number of elements in byte 1 and the
        // subenclosure id in byte 2.
        const std::uint8_t* header = page1 + headers.at + 4 * h;
        // This step is needed even for a type without elements, or later elements would be matched
        // to the wrong header. A first type with 3 elements has its overall element at byte 8, its
        // elements at 12, 16 and 20, and the next type starts at 24.
        at += kElementBytes;  // the overall element
        for (std::size_t e = 0; e < header[1]; ++e) {
            if (at + kElementBytes > end) return false;
            if (!visit(header, page2 + at)) return false;
            at += kElementBytes;
        }
    }
    return true;
}

// Copies a descriptor's text field: the bytes of [from, from + width) that lie inside the
// descriptor, up to a zero byte.
template <std::size_t N>
void CopyDescriptorText(char (&field)[N], const std::uint8_t* d, std::size_t bytes,
                        std::size_t from, std::size_t width) {
    // A short descriptor gives a shortened or empty field and no read past its end. In a 40-byte
    // descriptor the revision, at 36 with a width of 8, gets 4 bytes.
    const std::size_t n = bytes > from ? std::min(width, bytes - from) : 0;
    const char* text = reinterpret_cast<const char*>(d + from);
    CopyField(field, std::string_view(text, n > 0 ? strnlen(text, n) : 0));
}

// Drops the process's enclosure list and returns `st`.
Status DropList(Status st) {
    // The pointer is cleared after the free, so a second drop finds an empty list. Passing the
    // status through lets an error path clean up and return in one statement.
    FreeEnclosureList(SesEnclosures().enclosureList);
    SesEnclosures().enclosureList = nullptr;
    return st;
}

Status ReadPage(const char* device, int page, std::uint8_t* buffer, std::uint32_t length) {
    std::uint8_t sense[kSenseLength] = {};
    // The command cache is bypassed because comparing generation codes only makes sense on pages
    // read now.
    return SCSI_ReceiveDiagnostic(device, kScsiNoCache, sense, buffer, length, page);
}

SesPageBuffer NewPage() {
    SesPageBuffer p(new (std::nothrow) std::uint8_t[kSesPageBytes]);
    if (p) std::memset(p.get(), 0, kSesPageBytes);
    return p;
}

}  // namespace

SesState& SesEnclosures() {
    static SesState state;
    return state;
}

void ResetSesState() { DropList(kOk); }

// The three buffers are emptied first and filled only together on success, so a caller never holds
// part of a set.
Status GetSesPages(const char* device, SesPageBuffer* page1, SesPageBuffer* page2,
                   SesPageBuffer* pageA0) {
    if (page1 == nullptr || page2 == nullptr || pageA0 == nullptr) return kNoMemory;
    page1->reset();
    page2->reset();
    pageA0->reset();
    std::uint8_t list[kSesPageListBytes] = {};
    if (ReadPage(device, kSupportedPagesPage, list, sizeof list) != kOk) return kFailure;
    const std::size_t codes = std::min<std::size_t>(GetBE16(list + 2), sizeof list - 4);
    // Tray numbers come from page 0xA0, so a device that does not list it is refused before any of
    // the large buffers is allocated.
    if (std::find(list + 4, list + 4 + codes, kTrayMapPage) == list + 4 + codes) return kFailure;

    SesPageBuffer p1 = NewPage(), p2 = NewPage(), pa = NewPage();
    if (!p1 || !p2 || !pa) return kNoMemory;
    // The configuration can change between two reads. A failed read or a differing generation code
    // therefore starts over with page 0x01, up to four times in total.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (ReadPage(device, kConfigurationPage, p1.get(), kSesPageBytes) != kOk) continue;
        if (ReadPage(device, kStatusPage, p2.get(), kSesPageBytes) != kOk) continue;
        if (Generation(p1.get()) != Generation(p2.get())) continue;
        if (ReadPage(device, kTrayMapPage, pa.get(), kSesPageBytes) != kOk) continue;
        // A tray map without the top bit in byte 1 ends the attempts at once; the pages are not
        // read again.
        if ((pa[1] & 0x80) == 0) break;
        if (Generation(pa.get()) == Generation(p1.get())) {
            *page1 = std::move(p1);
            *page2 = std::move(p2);
            *pageA0 = std::move(pa);
            return kOk;
        }
    }
    return kFailure;
}

Status BuildSesEnclosureList(const std::uint8_t* page1, const std::uint8_t* page2,
                             const std::uint8_t* pageA0) {
    // The previous list goes first, even when the arguments are then refused, so pointers into it
    // are invalid after any call.
    DropList(kOk);
    if (page1 == nullptr || page2 == nullptr || pageA0 == nullptr) return kNoMemory;
    // A reference to the process's own list head: entries are linked in as they are parsed, and
    // DropList can free a half-built list on every error path.
    SesEnclosure*& list = SesEnclosures().enclosureList;
    bool noMemory = false;
    TypeHeaders headers;
    const bool walked = WalkDescriptors(page1, headers, [&](const std::uint8_t* d,
                                                            std::size_t bytes) {
        auto* e = new (std::nothrow) SesEnclosure;
        // Sets the flag and returns false to stop the walk. The flag is what separates lack of
        // memory from a malformed page, so it is tested before the walk's own result.
        if (e == nullptr) return !(noMemory = true);
        e->subenclosureId = d[1];
        e->typeCount = d[2];
        CopyDescriptorText(e->vendor, d, bytes, 12, 8);
        CopyDescriptorText(e->product, d, bytes, 20, 16);
        CopyDescriptorText(e->revision, d, bytes, 36, 8);
        e->next = list;
        list = e;
        return true;
    });
    if (noMemory) return DropList(kNoMemory);
    if (!walked) return DropList(kFailure);
    // Each type header must name a subenclosure that has a descriptor. Checking here also covers
    // types without elements, which the element walk never hands out.
    for (std::size_t h = 0; h < headers.count; ++h)
        if (FindEnclosureWithEID(list, page1[headers.at + 4 * h + 2]) == nullptr)
            return DropList(kFailure);

    // ESMs are numbered from 1 across all enclosures in page order. The tray map below refers to
    // them by that order alone.
    std::int32_t esms = 0;
    const bool elements = WalkElements(
        page1, headers, page2, [&](const std::uint8_t* header, const std::uint8_t* element) {
            SesEnclosure* e = FindEnclosureWithEID(list, header[2]);
            if (e == nullptr) return false;
            auto* c = new (std::nothrow) SesComponent;
            if (c == nullptr) return !(noMemory = true);
            c->type = header[0];
            std::memcpy(c->status, element, sizeof c->status);
            // Only device elements carry an address in byte 1, with the channel in the high nibble
            // and the id in the low one: 0x35 is channel 3, id 5.
            if (c->type == kSesTypeDevice) {
                c->channel = element[1] >> 4;
                c->id = element[1] & 0x0F;
            }
            if (c->type == kSesTypeEsm) c->esmOrdinal = ++esms;
            c->next = e->componentList;
            e->componentList = c;
            return true;
        });
    if (noMemory) return DropList(kNoMemory);
    if (!elements) return DropList(kFailure);

    const std::size_t mapEnd = PageEnd(pageA0, kSesPageBytes);
    const std::size_t length = GetBE16(pageA0 + 2);
    // The length counts from byte 4 and the entries start at byte 12, so 8 bytes are taken off. A
    // length of 24 gives 4 entries in bytes 12 to 27.
    const std::size_t entries = length >= 8 ? (length - 8) / 4 : 0;
    if (entries > 0 && kTrayMapEntriesAt + entries * 4 > mapEnd) return DropList(kFailure);
    int n = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = pageA0 + kTrayMapEntriesAt + 4 * i;
        if ((entry[0] >> 5) != kTrayMapEsmKind) continue;
        // The counter moves only on ESM entries, so the nth of them belongs to the nth ESM
        // element. An entry without such an element fails the build.
        SesEnclosure* e = FindEnclosureWithNthESM(list, ++n);
        if (e == nullptr) return DropList(kFailure);
        // The tray goes to every component of the enclosure that holds the ESM, not only to the
        // ESM itself. Subenclosure 0 gets kSesNone whatever the entry says.
        SetTrayForEnclosure(e->componentList, e->subenclosureId == 0 ? kSesNone : entry[2]);
    }
    // An ESM still without a tray means the map does not account for it, and then no list is kept
    // at all.
    for (const SesEnclosure* e = list; e != nullptr; e = e->next)
        for (const SesComponent* c = e->componentList; c != nullptr; c = c->next)
            if (c->type == kSesTypeEsm && c->tray == kSesNone) return DropList(kFailure);
    return kOk;
}

// The caller owns the returned copies and releases them with FreeComponentList. When nothing
// matches, the result is kOk with a null list.
Status GetComponentList(const char* device, SesComponent** listOut, int type, int status) {
    if (listOut == nullptr) return kNoMemory;
    *listOut = nullptr;
    SesPageBuffer p1, p2, pa;
    if (GetSesPages(device, &p1, &p2, &pa) != kOk) return kFailure;
    if (BuildSesEnclosureList(p1.get(), p2.get(), pa.get()) != kOk) return kFailure;
    // Both lists stand in reverse page order; inserting each copy at the front restores it.
    SesComponent* result = nullptr;
    for (const SesEnclosure* e = SesEnclosures().enclosureList; e != nullptr; e = e->next)
        for (const SesComponent* c = e->componentList; c != nullptr; c = c->next) {
            if (type != kSesAny && c->type != type) continue;
            // The whole first status byte is compared, including its upper bits, so 0x41 does not
            // match a filter of 1.
            if (status != kSesAny && c->status[0] != status) continue;
            // Copies are needed because the originals are freed with the process's list before
            // returning. The copied `next` still points into that list until it is replaced below.
            auto* copy = new (std::nothrow) SesComponent(*c);
            if (copy == nullptr) {
                FreeComponentList(result);
                return DropList(kNoMemory);
            }
            copy->next = result;
            result = copy;
        }
    *listOut = result;
    return DropList(kOk);
}

Status FreeComponentList(SesComponent* list) {
    while (list != nullptr) {
        SesComponent* next = list->next;
        delete list;
        list = next;
    }
    return kOk;
}

Status FreeEnclosureList(SesEnclosure* list) {
    while (list != nullptr) {
        SesEnclosure* next = list->next;
        // An enclosure owns its components, so they have to go before the enclosure that leads to
        // them.
        FreeComponentList(list->componentList);
        delete list;
        list = next;
    }
    return kOk;
}

SesEnclosure* FindEnclosureWithEID(SesEnclosure* list, int id) {
    for (; list != nullptr; list = list->next)
        if (list->subenclosureId == id) return list;
    return nullptr;
}

// The result is the enclosure that contains the ESM. Ordinals are unique across the list, so its
// reversed order does not affect the answer.
SesEnclosure* FindEnclosureWithNthESM(SesEnclosure* list, int n) {
    for (; list != nullptr; list = list->next)
        for (const SesComponent* c = list->componentList; c != nullptr; c = c->next)
            if (c->type == kSesTypeEsm && c->esmOrdinal == n) return list;
    return nullptr;
}

Status SetTrayForEnclosure(SesComponent* components, std::uint16_t tray) {
    for (; components != nullptr; components = components->next) components->tray = tray;
    return kOk;
}

Status SetIdentBitInPage(const std::uint8_t* page1, std::uint8_t* page2, int location, int on) {
    if (page1 == nullptr || page2 == nullptr) return kFailure;
    // A location is id * 16 + channel. Location 35 is channel 3, id 2, and the element to look for
    // then has 0x32 in byte 1.
    const int channel = location % 16, id = location / 16;
    if (location < 0 || channel == 0 || id > 15) return kFailure;
    const std::uint8_t slot = static_cast<std::uint8_t>(channel << 4 | id);
    TypeHeaders headers;
    if (!WalkDescriptors(page1, headers, [](const std::uint8_t*, std::size_t) { return true; }))
        return kFailure;
    bool found = false;
    // The walk's result is not used, because it is false both when the visitor stops at its match
    // and when the elements run past the page. `found` tells the two apart.
    WalkElements(page1, headers, page2, [&](const std::uint8_t* header, std::uint8_t* element) {
        if (header[0] != kSesTypeDevice || element[1] != slot) return true;
        // The enclosure acts only on elements with SELECT set, so the identify bit would have no
        // effect without it.
        element[0] |= 0x80;  // SELECT
        if (on != 0)
            element[2] |= 0x02;  // RQST IDENT
        else
            element[2] &= static_cast<std::uint8_t>(~0x02);
        found = true;
        return false;
    });
    return found ? kOk : kFailure;
}

Status DriveListIdentify(const char* device, const std::uint16_t* drives, int on) {
    if (drives == nullptr) return kNoMemory;
    SesPageBuffer p1, p2, pa;
    if (GetSesPages(device, &p1, &p2, &pa) != kOk) return kFailure;
    // The tray map is fetched as part of the set but plays no role in identifying drives.
    pa.reset();
    for (int location = 0; location < 256; ++location) {
        const int channel = location % 16, id = location / 16;
        // The set has one word per id with bit n for channel n. Bit 0 is skipped, since
        // SetIdentBitInPage refuses channel 0.
        if ((drives[id] & (1u << channel)) == 0 || channel == 0) continue;
        // The changes are made in memory only, so a drive that has no element ends the call before
        // anything is sent and no drive is switched.
        if (Status st = SetIdentBitInPage(p1.get(), p2.get(), location, on); st != kOk) return st;
    }
    // The page goes back whole: elements not selected are left as they are.
    const auto length = static_cast<std::uint32_t>(PageEnd(p2.get(), kSesPageBytes));
    std::uint8_t sense[kSenseLength] = {};
    return SCSI_SendDiagnostic(device, kScsiNoCache, sense, p2.get(), length, 1, 0, 0);
}

// A nonzero `noTray` wins over any tray bits. With bits 1, 2 and 32 set the text is "Drive Tray(s)
// 1,2,32"; an empty or missing set gives "-".
std::string MapTraysToString(std::uint16_t noTray, const std::uint32_t* trays) {
    if (noTray != 0) return "Controller Tray";
    std::string numbers;
    // The set must hold 8 words, as bits 0 to 255 are looked at.
    for (int tray = 0; trays != nullptr && tray < 256; ++tray)
        if (trays[tray / 32] & (1u << (tray % 32)))
            numbers.append(numbers.empty() ? "" : ",").append(std::to_string(tray));
    return numbers.empty() ? "-" : "Drive Tray(s) " + numbers;
}

Status MapTraysToString(std::uint16_t noTray, const std::uint32_t* trays, char* text,
                        std::size_t size) {
    if (text == nullptr || size == 0) return kFailure;
    CopyField(text, size, MapTraysToString(noTray, trays));
    return kOk;
}

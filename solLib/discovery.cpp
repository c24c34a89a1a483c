#include "solLib/discovery.h"

#include "corelib/base/byteorder.h"
#include "corelib/base/devnames.h"
#include "corelib/base/paramkeys.h"
#include "corelib/base/text.h"
#include "corelib/lunlock.h"
#include "corelib/masterfile.h"
#include "corelib/params.h"
#include "corelib/registry.h"
#include "corelib/scsicmd.h"
#include "solLib/devio.h"
#include "solLib/output.h"
#include "solLib/pexa.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The controller product identifications recognised when System_ControllerIds gives none.
constexpr const char* kBuiltInProductIds =
    "QRX-51-02       ,QRX-51/01       ,QRX-52          ,QRX-52-01       ,QRX-52-02       ,"
    "QRX-52-04       ,QRX-52-08       ";
// Each ID of the list's text buffer: 16 characters and a terminator.
constexpr std::size_t kProductIdSlot = kProductIdLength + 1;

// Replies read by the scan.
constexpr std::uint32_t kVpdListLength = 36;    // page 0x00: at most 32 page codes
constexpr std::uint32_t kStampPageLength = 240;  // pages 0xC0, 0xC1, 0xC2
constexpr std::uint32_t kInquiryLength = 36;
constexpr std::uint32_t kSerialLength = 36;      // page 0x80: at most 32 characters

constexpr std::uint32_t Stamp(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<unsigned char>(text[3]);
}

struct StampSet {
    std::uint32_t hardware, firmware, software;
};
constexpr StampSet kStamps{Stamp("HWRE"), Stamp("FWRE"), Stamp("SWRE")};
constexpr StampSet kRelease4Stamps{Stamp("hwr4"), Stamp("fwr4"), Stamp("swr4")};

// 1 when pages 0xC0, 0xC1 and 0xC2 carry the three stamps, tested in that order up to the first
// mismatch.
bool HasStamps(std::int32_t handle, const StampSet& stamps) {
    return ChkInqPageStamp(handle, 0xC0, stamps.hardware) == 1 &&
           ChkInqPageStamp(handle, 0xC1, stamps.firmware) == 1 &&
           ChkInqPageStamp(handle, 0xC2, stamps.software) == 1;
}

// The digits of a node name's number, without sign or white space. Returns the position after
// them, or null when none stand there or the number exceeds 16 bits.
const char* ReadNodeNumber(const char* p, std::uint32_t* value) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
    long long v = 0;
    p = ScanDecimal(p, 0, 0xFFFF, &v);
    if (p != nullptr) *value = static_cast<std::uint32_t>(v);
    return p;
}

// Adapter, target, LUN and slice of a name of the form "c%dt%dd%ds%d".
bool ParseNodeName(const std::string& name, std::uint32_t (&numbers)[4]) {
    const char* p = name.c_str();
    for (int i = 0; i < 4; ++i) {
        if (*p != "ctds"[i]) return false;
        p = ReadNodeNumber(p + 1, &numbers[i]);
        if (p == nullptr) return false;
    }
    return true;
}

// Whether a directory entry is a node the scan takes, counting it in the node map when it is.
// Node names with an adapter outside the node map are not taken: the map has no entry to test
// the target against.
bool AdmitNode(const std::string& name, CandidateDev* out) {
    std::uint32_t n[4];
    if (name.empty() || name[0] != 'c' || !ParseNodeName(name, n)) return false;
    ControllerListState& s = ControllerList();
    const std::uint32_t adapter = n[0], target = n[1], lun = n[2], slice = n[3];
    if (adapter >= s.nodeMapSize || slice != 0) return false;
    NodeMapEntry& entry = s.NodeMap[adapter];
    if (target > entry.maxTargets) return false;
    *out = {static_cast<std::uint16_t>(adapter), static_cast<std::uint16_t>(target),
            static_cast<std::uint16_t>(lun)};
    ++entry.nodeCount;
    if (target < entry.maxTargets && lun < entry.maxLuns && entry.present)
        entry.present[target * entry.maxLuns + lun] = 1;
    return true;
}

void PrintNoMemory() { VtPrintf(kMsgError, CatalogText(4, "Unable to allocate memory\n")); }

void PrintTooManyControllers(std::uint16_t limit) {
    VtPrintf(kMsgError,
             CatalogText(9, "BuildArrayList found more controllers than specified by parameter "
                            "%s.\nWill only keep track of first %d controllers\n"),
             kParamMaxControllers, static_cast<int>(limit));
}

// Mask, special LUN and name of a controller-list row from its page 0x2C: entry 1 owns the LUN,
// entry 3 owns it as the special LUN; LUNs 32-63 fold onto bits 0-31.
void TakeOwnership(const std::uint8_t* page, ArrayListEntry& row) {
    row.lunMask = 0;
    row.specialLun = kNoSpecialLun;
    for (int j = 0; j < kPageOwnershipEntries; ++j) {
        const std::uint8_t entry = page[kPageOwnershipOffset + j];
        if (entry == kOwnedHere || entry == kOwnedHereSpecial) row.lunMask |= 1u << (j % 32);
        if (entry == kOwnedHereSpecial) row.specialLun = static_cast<std::uint8_t>(j);
    }
}

void TakeName(const std::uint8_t* page, ArrayListEntry& row) {
    const char* id = reinterpret_cast<const char*>(page + kPageOwnIdOffset);
    CopyField(row.name, std::string_view(id, strnlen(id, kControllerIdLength)));
}

// The driver-node test of a device just opened: kOk and isNode, or the failing status.
Status TestDriverNode(std::int32_t handle, bool* isNode) {
    *isNode = false;
    if (!PexaInstalled()) return kOk;
    std::uint32_t answer = 0;
    if (Status st = IsPexaNodeHandle(handle, &answer); st != kOk) return st;
    *isNode = answer != 0;
    return kOk;
}

// Reads page 0x2C of the device into `page` (cleared first).
Status ReadRedundantPage(std::int32_t handle, std::uint8_t (&page)[kPexaPageLength]) {
    std::memset(page, 0, sizeof page);
    return ModeSense(handle, nullptr, page, sizeof page, 0, kRedundantPage);
}

// Parses the value of System_ControllerIds: 16-character IDs separated by single commas,
// optionally preceded and followed by white space. The text of the list from its first ID (the
// trailing white space cut off), or false for a malformed value.
bool ParseProductIds(const char* value, std::string* list, std::uint16_t* count) {
    const char* p = value;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* first = p;
    std::uint32_t n = 0;
    while (true) {
        if (strnlen(p, kProductIdLength) < kProductIdLength) return false;
        p += kProductIdLength;
        ++n;
        if (*p == ',') {
            ++p;
            continue;
        }
        const char* end = p;
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (*p != '\0' || n > 0xFFFF) return false;
        list->assign(first, end);
        *count = static_cast<std::uint16_t>(n);
        return true;
    }
}

}  // namespace

DiscoveryState& Discovery() {
    static DiscoveryState state;
    return state;
}

void ResetDiscoveryState() { Discovery() = DiscoveryState{}; }

Status ReadControllerProductIds(char*** productIds) {
    std::string list;
    std::uint16_t count = 0;
    char probe[2];
    std::uint16_t length = 0;
    if (GetParam(kParamControllerIds, probe, sizeof probe, &length) != kTruncated) {
        VtPrintf(kMsgError,
                 CatalogText(5, "The parameter %s in parameter file is corrupt.  Using default.\n"),
                 kParamControllerIds);
        ParseProductIds(kBuiltInProductIds, &list, &count);
    } else {
        const std::size_t size =
            std::max<std::size_t>(std::size_t{length} + 1, std::strlen(kBuiltInProductIds) + 1);
        std::unique_ptr<char[]> value(new (std::nothrow) char[size]());
        if (!value) {
            PrintNoMemory();
            return kNoMemory;
        }
        const auto room = static_cast<std::uint16_t>(std::min<std::size_t>(size, 0xFFFF));
        GetParam(kParamControllerIds, value.get(), room, nullptr);
        if (!ParseProductIds(value.get(), &list, &count))
            ParseProductIds(kBuiltInProductIds, &list, &count);
    }

    DiscoveryState& s = Discovery();
    if (s.ProductIDs && s.prodIDListSize < count) {
        s.ProdIDBuffer.reset();
        s.ProductIDs.reset();
        s.prodIDListSize = 0;
    }
    if (!s.ProductIDs) {
        s.ProdIDBuffer.reset(new (std::nothrow) char[std::size_t{count} * kProductIdSlot]);
        s.ProductIDs.reset(new (std::nothrow) char*[count]);
        if (!s.ProdIDBuffer || !s.ProductIDs) {
            PrintNoMemory();
            s.ProdIDBuffer.reset();
            s.ProductIDs.reset();
            s.prodIDListSize = 0;
            s.numProdIDs = 0;
            return kNoMemory;
        }
        s.prodIDListSize = count;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        char* slot = s.ProdIDBuffer.get() + std::size_t{i} * kProductIdSlot;
        std::memcpy(slot, list.data() + std::size_t{i} * kProductIdSlot, kProductIdLength);
        slot[kProductIdLength] = '\0';
        s.ProductIDs[i] = slot;
    }
    s.numProdIDs = count;
    if (productIds != nullptr) *productIds = s.ProductIDs.get();
    return kOk;
}

Status GetNextDevice(CandidateDev* out, std::uint16_t operation) {
    DiscoveryState& s = Discovery();
    switch (operation) {
        case kScanOpen: {
            s.scan.reset();
            char directory[256] = {};
            std::uint16_t length = 0;
            DeviceDirectory(directory, sizeof directory, &length);
            auto dir = std::make_unique<os::Dir>(directory);
            if (!dir->IsOpen()) {
                VtPrintf(kMsgError, CatalogText(6, "BuildArrayList could not open %s directory\n"),
                         directory);
                return kNoMemory;
            }
            s.scan = std::move(dir);
            return kOk;
        }
        case kScanNext:
            if (!s.scan) return kFailure;
            while (auto name = s.scan->Next())
                if (AdmitNode(*name, out)) return kOk;
            return kFailure;
        case kScanClose:
            if (!s.scan) return kFailure;
            s.scan.reset();
            return kOk;
        default:
            return kFailure;
    }
}

std::int32_t DeviceSortingFunction(const CandidateDev* a, const CandidateDev* b) {
    if (a->adapter != b->adapter) return a->adapter < b->adapter ? -1 : 1;
    if (a->target != b->target) return a->target < b->target ? -1 : 1;
    if (a->lun != b->lun) return a->lun < b->lun ? -1 : 1;
    return 0;
}

Status GenerateCandidateList(std::unique_ptr<CandidateDev[]>* list, std::uint16_t* count) {
    list->reset();
    *count = 0;
    if (Status st = GetNextDevice(nullptr, kScanOpen); st != kOk) return st;
    CandidateDev dev;
    std::uint32_t found = 0;
    while (found < 0xFFFF && GetNextDevice(&dev, kScanNext) == kOk) ++found;
    GetNextDevice(nullptr, kScanClose);
    ControllerListState& s = ControllerList();
    ZeroNodeMap(s.NodeMap.get(), s.nodeMapSize);
    if (found == 0) return kOk;

    std::unique_ptr<CandidateDev[]> candidates(new (std::nothrow) CandidateDev[found]);
    if (!candidates) {
        PrintNoMemory();
        return kNoMemory;
    }
    if (Status st = GetNextDevice(nullptr, kScanOpen); st != kOk) return st;
    // The directory may have changed since the count: the list holds what this pass returns.
    std::uint32_t taken = 0;
    while (taken < found && GetNextDevice(&candidates[taken], kScanNext) == kOk) ++taken;
    GetNextDevice(nullptr, kScanClose);
    std::sort(candidates.get(), candidates.get() + taken,
              [](const CandidateDev& a, const CandidateDev& b) {
                  return DeviceSortingFunction(&a, &b) < 0;
              });
    *list = std::move(candidates);
    *count = static_cast<std::uint16_t>(taken);
    return kOk;
}

int ChkInqPageStamp(std::int32_t handle, std::uint8_t page, std::uint32_t stamp) {
    std::uint8_t reply[kStampPageLength] = {};
    if (Inquiry(handle, nullptr, reply, sizeof reply, 1, page) != kOk) return 0;
    return GetBE32(reply + 4) == stamp ? 1 : 0;
}

int IsArray(std::int32_t handle, std::uint32_t* release4) {
    DiscoveryState& s = Discovery();
    *release4 = 0;
    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t pages[kVpdListLength] = {};
    std::uint8_t inquiry[kInquiryLength] = {};
    const Status st = Inquiry(handle, sense, pages, sizeof pages, 1, 0x00);
    if (st == kCheckCondition) {
        // A device without the page list is recognised by its product identification alone.
        if (Inquiry(handle, nullptr, inquiry, sizeof inquiry, 0, 0) != kOk) return 0;
        for (std::uint16_t i = 0; i < s.numProdIDs; ++i)
            if (std::memcmp(inquiry + 16, s.ProductIDs[i], kProductIdLength) == 0) return 1;
        return 0;
    }
    if (st != kOk) return 0;

    // The page codes lie within the n the page announces and within the 32 the reply holds.
    const std::size_t codes = std::min<std::size_t>(pages[3], sizeof pages - 4);
    const std::uint8_t* code = pages + 4;
    const std::uint8_t* c0 = std::find(code, code + codes, std::uint8_t{0xC0});
    int listed =
        c0 != code + codes && c0 + 2 < code + codes && c0[1] == 0xC1 && c0[2] == 0xC2 ? 1 : 0;
    if (listed && !HasStamps(handle, kStamps)) {
        if (s.IncludeRel4Controllers != 0 && HasStamps(handle, kRelease4Stamps))
            *release4 = 1;
        else
            listed = 0;
    }

    if (Inquiry(handle, nullptr, inquiry, sizeof inquiry, 0, 0) != kOk) return 0;
    const std::string_view product(reinterpret_cast<const char*>(inquiry + 16), kProductIdLength);
    if (product.find("QRX-51") != std::string_view::npos) {
        // These controllers are recognised by their revision level alone: "0304" and later.
        const std::uint8_t* revision = inquiry + 33;
        if (revision[0] != '3') return revision[0] > '3' ? 1 : 0;
        if (revision[1] > '0') return 1;
        return revision[2] > '3' ? 1 : 0;
    }
    return listed;
}

Status GetDevFromNameFile(const ControllerCoords* coords, std::uint16_t lun, std::uint16_t row,
                          const char* serial) {
    std::string sought;
    if (coords != nullptr) {
        const LunLockRecord* record = FindRecord(coords, lun, nullptr);
        if (record == nullptr) return kFailure;
        sought.assign(record->name, strnlen(record->name, sizeof record->name));
    } else {
        if (serial == nullptr) return kFailure;
        const char* p = serial;
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end != '\0' && *end != ' ') ++end;
        sought.assign(p, end);
    }
    if (sought.empty()) return kFailure;

    // The file is read once; the records before the first one it cannot give are searched, as
    // far as a record number reaches.
    std::vector<ModuleControllers> records;
    ReadModuleRecords(&records);
    if (records.size() > 0x10000) records.resize(0x10000);
    ArrayListEntry& entry = ControllerList().DevList[row];
    for (const ModuleControllers& record : records) {
        const ArrayListEntry& a = record.a;
        const ArrayListEntry& b = record.b;
        const ArrayListEntry* match = sought == a.name ? &a : sought == b.name ? &b : nullptr;
        if (match == nullptr) continue;
        CopyField(entry.name,
                  std::string_view(match->name, strnlen(match->name, kControllerIdLength)));
        entry.lunMask = match->lunMask;
        entry.specialLun = kNoSpecialLun;
        return kOk;
    }
    return kFailure;
}

Status BuildArrayList() {
    ControllerListState& s = ControllerList();
    std::uint16_t limit = 0, luns = 0;
    GetSysdepParameters(&limit, &luns, nullptr);
    if (Status st = AllocateDeviceTables(limit, luns); st != kOk) return st;
    s.maxControllers = limit;
    s.maxLUNs = luns;
    s.numDevEntries = 0;

    std::unique_ptr<CandidateDev[]> candidates;
    std::uint16_t count = 0;
    if (GenerateCandidateList(&candidates, &count) != kOk) return kOk;

    std::uint16_t n = 0;
    std::uint32_t i = 0;
    // The nodes of one controller lie together: the scan moves past them once it is decided.
    auto skipController = [&] {
        const CandidateDev decided = candidates[i];
        while (i < count && IsOnSameController(&candidates[i], &decided)) ++i;
    };
    while (i < count) {
        const CandidateDev& dev = candidates[i];
        char systemName[kSysNameSize];
        GenerateCandidateName(systemName, &dev);
        ControllerCoords coords;
        CopyControllerCoords(&coords, &dev);
        std::int32_t handle = -1;
        const Status opened = SysDevOpen(systemName, 0, &handle, &coords, dev.lun);

        if (opened == kLunLocked) {
            // Another process holds the LUN: try the controller's next node; with none left the
            // controller is entered from the master module file under the lock's name.
            const bool last = i + 1 >= count || !IsOnSameController(&candidates[i + 1], &dev);
            if (last) {
                if (n == limit) {
                    PrintTooManyControllers(limit);
                    break;
                }
                if (GetDevFromNameFile(&coords, dev.lun, n, nullptr) == kOk) {
                    s.DevCoords[n] = coords;
                    s.DevList[n].release4 = 0;
                    s.ContType[n] = {1, kControllerUsable};
                    s.numDevEntries = ++n;
                }
            }
            ++i;
            continue;
        }
        if (opened != kOk) {
            ++i;
            continue;
        }

        bool driverNode = false;
        if (TestDriverNode(handle, &driverNode) != kOk) {
            DevClose(handle);
            ++i;
            continue;
        }
        std::uint32_t release4 = 0;
        if (driverNode || IsArray(handle, &release4) != 1) {
            DevClose(handle);
            skipController();
            continue;
        }
        if (n == limit) {
            DevClose(handle);
            PrintTooManyControllers(limit);
            break;
        }

        ArrayListEntry& row = s.DevList[n];
        row.name[0] = '\0';
        row.lunMask = 0;
        row.specialLun = kNoSpecialLun;
        row.release4 = release4;
        s.ContType[n] = {1, kControllerUsable};
        std::uint8_t page[kPexaPageLength];
        const Status pageStatus = ReadRedundantPage(handle, page);
        if (pageStatus == kOk &&
            !IsUsableControllerId(reinterpret_cast<const char*>(page + kPageOwnIdOffset),
                                  kControllerIdLength)) {
            // An identifier that cannot name a controller: the controller is not listed.
            DevClose(handle);
            skipController();
            continue;
        }
        if (pageStatus == kOk) {
            TakeName(page, row);
            TakeOwnership(page, row);
            s.DevCoords[n] = coords;
            s.numDevEntries = ++n;
        } else {
            // A controller that answers INQUIRY but not its page is entered as failed, when the
            // master module file knows it by its serial number.
            s.ContType[n].state = kControllerFailed;
            std::uint8_t serial[kSerialLength] = {};
            if (Inquiry(handle, nullptr, serial, sizeof serial, 1, 0x80) == kOk) {
                const char* text = reinterpret_cast<const char*>(serial + 4);
                const std::string word(text, strnlen(text, kSerialLength - 4));
                if (GetDevFromNameFile(nullptr, dev.lun, n, word.c_str()) == kOk) {
                    s.DevCoords[n] = coords;
                    s.numDevEntries = ++n;
                }
            }
        }
        DevClose(handle);
        skipController();
    }
    s.numDevEntries = n;
    return kOk;
}

Status ArrayList(ArrayListEntry** list, std::int32_t rebuild, std::uint16_t* count) {
    ControllerListState& s = ControllerList();
    if (rebuild == 1 || !s.DevList) {
        if (Status st = BuildArrayList(); st != kOk) return st;
    }
    *list = s.DevList.get();
    *count = s.numDevEntries;
    return kOk;
}

Status UpdateArrayList(const char* name, ArrayListEntry** entry) {
    std::uint16_t limit = 0, luns = 0;
    GetSysdepParameters(&limit, &luns, nullptr);
    char stripped[kDeviceNameSize];
    if (Status st = StripDeviceName(stripped, name, kStripAll); st != kOk) return st;
    if (Status st = BuildArrayList(); st != kOk) return st;

    ControllerListState& s = ControllerList();
    std::uint16_t row = 0;
    if (!FindControllerRow(stripped, &row)) return kNoSuchEntity;
    if (entry != nullptr) *entry = &s.DevList[row];

    const ControllerCoords coords = s.DevCoords[row];
    bool lockedSeen = false;
    std::uint16_t lockedLun = 0;
    for (std::uint16_t lun = 0; lun < s.maxLUNs; ++lun) {
        char systemName[kSysNameSize];
        if (GenerateSysName(systemName, &coords, lun) != kOk) break;
        std::int32_t handle = -1;
        const Status opened = SysDevOpen(systemName, 0, &handle, &coords, lun);
        if (opened == kLunLocked && !lockedSeen) {
            lockedSeen = true;
            lockedLun = lun;
        }
        if (opened != kOk) continue;

        bool driverNode = false;
        if (TestDriverNode(handle, &driverNode) != kOk || driverNode) {
            DevClose(handle);
            continue;
        }
        std::uint8_t page[kPexaPageLength];
        const Status read = ReadRedundantPage(handle, page);
        DevClose(handle);
        if (read == kOk) {
            s.ContType[row].state = kControllerUsable;
            TakeOwnership(page, s.DevList[row]);
            return kOk;
        }
        if (read == kDeviceFailure || read == kNoSuchEntity) {
            s.ContType[row].state = kControllerFailed;
            break;
        }
    }
    if (!lockedSeen) return kDeviceFailure;
    // Every LUN that would answer is locked by another process: the file knows its LUNs.
    GetDevFromNameFile(&coords, lockedLun, row, nullptr);
    return kOk;
}

/*
 * Turns the component states of a module into HCR records that are appended to the caller's array
 * through a shared count. The states come either from mode page 0x2D, one byte per component, or
 * from a linked list of SesComponent elements. For each source there is a module check, which
 * folds neighbouring components of one type into one record, and a battery check, which writes at
 * most one record for one controller. Full records end a check early without an error status.
 */
#include "corelib/health/componentchecks.h"

#include "corelib/base/bitset.h"
#include "corelib/base/scsi.h"
#include "corelib/events.h"
#include "corelib/scsiname.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// The page's first 12 bytes tell its length; the whole reply is that length plus 10 bytes.
constexpr std::uint32_t kPageHeaderRead = 12;
constexpr std::size_t kPageLengthByte = 9;
// Byte 10 counts towards the page's length but holds no entry. A length of 6 means a reply of 16
// bytes with five entries, in bytes 11 to 15.
constexpr std::size_t kFirstEntryByte = 11;
constexpr std::uint32_t kEntryBytesBeyondLength = 10;

// Problem codes of Convert2DStatus that decide a record's class or type.
constexpr std::uint16_t kUpsFailedCode = 2;
constexpr std::uint16_t kBatteryFailedCode = 4;
constexpr std::uint16_t kTemperatureCriticalCode = 8;
constexpr std::uint16_t kEsmCriticalCode = 15;

// Both limits are taken from the members' own sizes, so the bounds checks follow when a set is
// widened.
constexpr unsigned kComponentBits = sizeof(ComponentSets::components) * 8;
constexpr unsigned kTrayBits = sizeof(ComponentSets::trays) * 8;

std::uint8_t TypeOf(std::uint8_t entry) { return entry >> 4; }
std::uint8_t StatusOf(std::uint8_t entry) { return entry & 0x0F; }
// Entry 0x32 is type 3 with status 2, which Convert2DStatus turns into problem code 5.
std::uint16_t ProblemOf(std::uint8_t entry) { return Convert2DStatus(TypeOf(entry), StatusOf(entry)); }

void SetComponentBit(HcrEntry* r, unsigned entry) {
    // An entry past the end of the set gets no bit, but its record is still written with its code.
    if (entry < kComponentBits) SetBitsInSet(r->sets.components, 1, 1, entry);
}

// Writes one record; false once the records are full.
bool Write(std::uint16_t* count, HcrEntry* records, const char* module,
           std::uint16_t moduleNumber, std::uint32_t code, void (*where)(HcrEntry*, unsigned),
           unsigned at) {
    HcrEntry* r = NextHcrRecord(count, records);
    if (r == nullptr) return false;
    SetHcrModuleEntry(module, moduleNumber, nullptr, r);
    where(r, at);
    r->code = code;
    // False here means that this record was stored and took the last place, whereas false above
    // means that it found none. Callers stop in both cases.
    return !CountHcrRecord(count);
}

bool Failing(std::uint8_t status) {
    // Any status other than these two counts as failing, including values this code has no name
    // for. Missing parts are left to a pass of their own.
    return status != kSesStatusOk && status != kSesStatusNotInstalled;
}

bool Reported(std::uint8_t type) {
    // Batteries are not in this list because HealthCheckSesBatteryComponent reports them per
    // controller.
    return type == kSesTypePowerSupply || type == kSesTypeCooling ||
           type == kSesTypeTemperature || type == kSesTypeEsm || type == kSesTypeUps;
}

bool SameRun(const SesComponent* a, const SesComponent* b) {
    // The tray has to match as well, since a record made from a run names a single tray. Runs in
    // page 0x2D go by type alone.
    return a->type == b->type && a->tray == b->tray;
}

// Reads page 0x2D of `name` in two steps: its header, then the whole reply.
Status ReadComponentPage(const char* name, std::unique_ptr<std::uint8_t[]>* reply,
                         std::uint32_t* size) {
    std::uint8_t sense[kSenseLength] = {};
    std::uint8_t head[kPageHeaderRead] = {};
    if (Status st = SCSI_ModeSense(name, 0, sense, head, sizeof head, 0, kComponentStatusPage);
        st != kOk) {
        LogIoError("SCSI_ModeSense", name, 0xFFFF, st, sense);
        return st;
    }
    *size = head[kPageLengthByte] + kEntryBytesBeyondLength;
    // The size lies between 10 and 265 bytes, as the length is a single byte. The buffer starts
    // zeroed, so an entry the reply does not fill has status 0, which is no problem.
    reply->reset(new (std::nothrow) std::uint8_t[*size]());
    if (!*reply) return kNoMemory;
    if (Status st = SCSI_ModeSense(name, 0, sense, reply->get(), *size, 0, kComponentStatusPage);
        st != kOk) {
        LogIoError("SCSI_ModeSense", name, 0xFFFF, st, sense);
        return st;
    }
    return kOk;
}

}  // namespace

std::uint16_t Convert2DStatus(std::uint8_t type, std::uint8_t status) {
    // Statuses 1 to 3 select the column and the type selects the row. Result 0 stands for no
    // problem, which also covers the zeros in the table, such as a fan with status 2.
    if (status < 1 || status > 3) return 0;
    static constexpr std::uint16_t kCodes[6][3] = {
        {3, 3, 2},    // uninterruptible power supply
        {1, 0, 0},    // fan
        {1, 0, 0},    // power supply
        {4, 5, 6},    // cache battery
        {7, 8, 0},    // temperature
        {14, 15, 0},  // enclosure services module
    };
    return type < 6 ? kCodes[type][status - 1] : 0;
}

std::span<const std::uint8_t> ComponentPageEntries(std::span<const std::uint8_t> reply) {
    // This also makes the read of the length byte below valid. A reply whose length byte is 0 or 1
    // is 10 or 11 bytes long and ends here with no entries.
    if (reply.size() <= kFirstEntryByte) return {};
    const unsigned length = reply[kPageLengthByte];
    std::size_t n = length > 2 ? length - 1 : 0;
    // Never beyond the bytes received.
    n = std::min(n, reply.size() - kFirstEntryByte);
    // One closing entry of the UPS type is dropped whatever its status. UPS entries further
    // forward stay, and the positions of the others do not shift.
    if (n != 0 && TypeOf(reply[kFirstEntryByte + n - 1]) == kComponentUps) --n;
    return reply.subspan(kFirstEntryByte, n);
}

void CheckComponentEntries(std::span<const std::uint8_t> entries, const char* module,
                           std::uint16_t moduleNumber, std::uint16_t* count, HcrEntry* records) {
    bool marker = false;
    // The whole page is searched first, because a marker anywhere in it decides how fans and power
    // supplies are named below. Without one they share the code kHcrComponentFailed.
    for (std::uint8_t e : entries) marker = marker || TypeOf(e) == kComponentMarker;
    std::size_t i = 0;
    while (i < entries.size()) {
        const std::uint8_t type = TypeOf(entries[i]);
        const std::uint16_t problem = ProblemOf(entries[i]);
        if (type == kComponentMarker || problem == 0) {
            ++i;
            continue;
        }
        // A run starts at its first entry with a problem and takes in the neighbours of the same
        // type, healthy ones too. Entries 0x11, 0x10, 0x11 have problem codes 1, 0, 1: they become
        // one record with bit 0 set, and the third entry only sets `more`.
        std::size_t end = i + 1;
        bool more = false;
        for (; end < entries.size() && TypeOf(entries[end]) == type; ++end)
            more = more || ProblemOf(entries[end]) != 0;
        std::uint32_t code = 0;
        switch (type) {
            case kComponentUps:
                // Status 3 gives code 2, a failed UPS; statuses 1 and 2 give code 3, a warning.
                code = HcrCode(kHcrClass4, problem == kUpsFailedCode ? kHcrUpsFailed : kHcrUpsWarning);
                break;
            case kComponentFan:
            case kComponentPowerSupply: {
                const std::uint32_t kind = !marker ? kHcrComponentFailed
                                           : type == kComponentFan ? kHcrFan
                                                                   : kHcrPowerSupply;
                // A further problem in the run raises the record from class 1 to class 4.
                code = more ? HcrCode(kHcrClass4, kind, kHcrMore) : HcrCode(kHcrClass1, kind);
                break;
            }
            case kComponentBattery:
                // Cache batteries are each controller's own; the battery check reports them.
                ++i;
                continue;
            case kComponentTemperature:
                // Status 2 gives code 8 and so class 8; status 1 gives code 7 and class 2. The
                // run's first problem alone decides this.
                code = HcrCode(problem == kTemperatureCriticalCode ? kHcrClass8 : kHcrClass2,
                               kHcrTemperature);
                break;
            default:
                // Types without a row in Convert2DStatus have no problem code and were skipped
                // above, so what arrives here is the last row, the services module.
                code = HcrCode(problem == kEsmCriticalCode ? kHcrClass8 : kHcrClass2, kHcrEsm);
                break;
        }
        // The component bit is the position of the run's first problem among the page's entries.
        if (!Write(count, records, module, moduleNumber, code, SetComponentBit,
                   static_cast<unsigned>(i)))
            return;
        i = end;
    }
}

Status HealthCheckComponents(const char* module, std::uint16_t moduleNumber, std::uint16_t* count,
                             HcrEntry* records) {
    if (count == nullptr || module == nullptr) return kFailure;
    std::unique_ptr<std::uint8_t[]> reply;
    std::uint32_t size = 0;
    if (Status st = ReadComponentPage(module, &reply, &size); st != kOk) return st;
    CheckComponentEntries(ComponentPageEntries({reply.get(), size}), module, moduleNumber, count,
                          records);
    return kOk;
}

void CheckBatteryEntries(std::span<const std::uint8_t> entries,
                         const ComponentRecord* moduleRecord, std::uint16_t controllerIndex,
                         std::uint16_t* count, HcrEntry* records) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (TypeOf(entries[i]) != kComponentBattery) continue;
        const std::uint16_t problem = ProblemOf(entries[i]);
        // The first battery entry settles the check: when it has no problem, later battery entries
        // are not looked at.
        if (problem == 0) return;
        HcrEntry* r = NextHcrRecord(count, records);
        if (r == nullptr) return;
        SetHcrModuleEntry(moduleRecord->name, moduleRecord->number, nullptr, r);
        // Controller index 0 sets bit value 1 and index 1 sets 2; the mask keeps the shift within
        // these two.
        r->sets.controllers = 1u << (controllerIndex & 1u);
        SetComponentBit(r, static_cast<unsigned>(i));
        // A page entry carries a type and a status but no tray number, so the record says that it
        // names no tray.
        r->sets.noTray = 1;
        // Battery status 1 gives code 4, a failure of class 8. Statuses 2 and 3 give codes 5 and
        // 6, which need attention in class 2.
        r->code = problem == kBatteryFailedCode ? HcrCode(kHcrClass8, kHcrBatteryFailed)
                                                : HcrCode(kHcrClass2, kHcrBatteryAttention);
        CountHcrRecord(count);
        return;
    }
}

Status HealthCheckBatteryComponent(const ComponentRecord* moduleRecord, const char* controllerName,
                                   std::uint16_t* count, std::uint16_t controllerIndex,
                                   HcrEntry* records) {
    if (count == nullptr || moduleRecord == nullptr || controllerName == nullptr) return kFailure;
    std::unique_ptr<std::uint8_t[]> reply;
    std::uint32_t size = 0;
    // The page is asked of the controller, as the batteries are its own, while the record is filed
    // under the module's name and number.
    if (Status st = ReadComponentPage(controllerName, &reply, &size); st != kOk) return st;
    CheckBatteryEntries(ComponentPageEntries({reply.get(), size}), moduleRecord, controllerIndex,
                        count, records);
    return kOk;
}

Status HealthCheckSesComponents(const char* module, std::uint16_t moduleNumber,
                                const SesComponent* components, std::uint16_t* count,
                                HcrEntry* records) {
    // A missing component list is a failure, not a module without problems.
    if (count == nullptr || components == nullptr || module == nullptr) return kFailure;
    // Failing elements first.
    for (const SesComponent* e = components; e != nullptr;) {
        const std::uint8_t status = e->status[0];
        if (!Failing(status) || !Reported(e->type)) {
            e = e->next;
            continue;
        }
        bool more = false;
        const SesComponent* end = e->next;
        for (; end != nullptr && SameRun(e, end); end = end->next)
            more = more || Failing(end->status[0]);
        // Taken from the run's first failing element. A critical one later in the run shows up as
        // kHcrMore only.
        const bool critical = status == kSesStatusCritical;
        std::uint32_t code = 0;
        switch (e->type) {
            case kSesTypePowerSupply:
            case kSesTypeCooling: {
                const std::uint32_t kind = e->type == kSesTypeCooling ? kHcrFan : kHcrPowerSupply;
                const std::uint32_t bits = (critical ? kHcrCritical : 0) | (more ? kHcrMore : 0);
                // Class 1 is left for a single power supply or fan that is failing but not
                // critical; either flag raises the record to class 4.
                code = HcrCode(bits != 0 ? kHcrClass4 : kHcrClass1, kind, bits);
                break;
            }
            case kSesTypeTemperature:
            case kSesTypeEsm:
                code = HcrCode(critical ? kHcrClass8 : kHcrClass2,
                               e->type == kSesTypeEsm ? kHcrEsm : kHcrTemperature);
                break;
            default:
                // Reported has let five types through and four are handled above, so this is the
                // UPS.
                code = HcrCode(kHcrClass4, critical ? kHcrUpsFailed : kHcrUpsWarning);
                break;
        }
        // When the records are full, the pass over missing parts below is skipped as well.
        if (!Write(count, records, module, moduleNumber, code, SetHcrElementTray, e->tray))
            return kOk;
        e = end;
    }
    // Then power supplies and fans that are not installed.
    for (const SesComponent* e = components; e != nullptr;) {
        // The passes form their runs independently, so one tray can appear in both: a critical fan
        // next to one that is not installed gives a critical record first and a not-installed
        // record here.
        if (e->status[0] != kSesStatusNotInstalled ||
            (e->type != kSesTypePowerSupply && e->type != kSesTypeCooling)) {
            e = e->next;
            continue;
        }
        bool more = false;
        const SesComponent* end = e->next;
        // Installed elements of the same type and tray do not end the run; they just leave `more`
        // as it is.
        for (; end != nullptr && SameRun(e, end); end = end->next)
            more = more || end->status[0] == kSesStatusNotInstalled;
        const std::uint32_t kind = e->type == kSesTypeCooling ? kHcrFan : kHcrPowerSupply;
        const std::uint32_t code = more ? HcrCode(kHcrClass4, kind, kHcrNotInstalled | kHcrMore)
                                        : HcrCode(kHcrClass1, kind, kHcrNotInstalled);
        if (!Write(count, records, module, moduleNumber, code, SetHcrElementTray, e->tray))
            return kOk;
        e = end;
    }
    return kOk;
}

Status HealthCheckSesBatteryComponent(const ComponentRecord* moduleRecord,
                                      std::uint16_t controllerIndex,
                                      const SesComponent* components, std::uint16_t* count,
                                      HcrEntry* records) {
    if (count == nullptr || components == nullptr || moduleRecord == nullptr) return kFailure;
    const SesComponent* e = components;
    while (e != nullptr && e->type != kSesTypeBattery) e = e->next;
    // Only the first battery in the list is judged. A list without one, or a battery that is OK or
    // not installed, yields no record and still kOk.
    if (e == nullptr || !Failing(e->status[0])) return kOk;
    HcrEntry* r = NextHcrRecord(count, records);
    if (r == nullptr) return kOk;
    SetHcrModuleEntry(moduleRecord->name, moduleRecord->number, nullptr, r);
    r->sets.controllers = 1u << (controllerIndex & 1u);
    // List elements have no page position to record, so the battery is marked with the fixed
    // component bit 0.
    r->sets.components[0] |= 1u;
    // The battery's own rule for its tray: only a tray above 0 is named; tray 0 and none are
    // the controller tray.
    if (e->tray != kSesNone && e->tray > 0 && e->tray < kTrayBits)
        SetBitsInSet(r->sets.trays, 1, 1, e->tray);
    else
        r->sets.noTray = 1;
    // Every failing status other than critical is reported as a battery needing attention.
    r->code = e->status[0] == kSesStatusCritical ? HcrCode(kHcrClass8, kHcrBatteryFailed)
                                                 : HcrCode(kHcrClass2, kHcrBatteryAttention);
    CountHcrRecord(count);
    return kOk;
}

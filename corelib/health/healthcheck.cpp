#include "corelib/health/healthcheck.h"

#include "corelib/base/bitset.h"
#include "corelib/base/devnames.h"
#include "corelib/capabilities.h"
#include "corelib/cmdcache.h"
#include "corelib/health/componentchecks.h"
#include "corelib/health/controllerchecks.h"
#include "corelib/health/groupchecks.h"
#include "corelib/health/modulechecks.h"
#include "corelib/info/controller.h"
#include "corelib/info/drive.h"
#include "corelib/info/module.h"
#include "corelib/modelswitch.h"
#include "corelib/names.h"
#include "corelib/registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr std::uint32_t kBothControllers = 0b11;

// A record of the module as a whole (both controllers, the controller tray): the module's state
// records 13, 14 and 23 and the records 11 and 21 about the pair; with `controllers`, a record
// about those controllers alone.
void AddModuleRecord(const char* name, std::uint16_t number, std::uint32_t type,
                     std::uint16_t* count, HcrEntry* records,
                     std::uint32_t controllers = kBothControllers) {
    HcrEntry* r = NextHcrRecord(count, records);
    if (r == nullptr) return;
    SetHcrModuleEntry(name, number, nullptr, r);
    r->sets.controllers = controllers;
    r->sets.noTray = 1;
    r->code = HcrCode(kHcrClass2, type);
    CountHcrRecord(count);
}

// What HealthCheckModule keeps: the scratch controller record and the controllers reported.
struct ModuleChecks {
    const ComponentRecord* module;
    std::uint16_t* count;
    HcrEntry* records;
    ComponentRecord controller;  // the controller record read last
    std::uint32_t reported = 0;  // bit 0 A, bit 1 B

    // A record about the controller whose record was read last.
    void AddControllerRecord(std::uint32_t type) {
        const std::uint32_t bit = 1u << (controller.number & 1u);
        reported |= bit;
        AddModuleRecord(module->name, module->number, type, count, records, bit);
    }
    // Reads controller `index` and records `type` for it; false when the record cannot be read.
    bool ReadAndRecord(std::uint16_t index, std::uint32_t type) {
        if (ControllerInfo(&controller, module->name, index, 0) != kOk) return false;
        AddControllerRecord(type);
        return true;
    }
    // Records `type` for each flagged controller, A first; B is not looked at when A's record
    // could not be read.
    void RecordFlagged(std::uint32_t flagA, std::uint32_t flagB, std::uint32_t type) {
        if (flagA && !ReadAndRecord(0, type)) return;
        if (flagB) ReadAndRecord(1, type);
    }
};

// A drive that makes its channel good: any state but failed (1-7), wrong (14) or unresponsive
// (16).
bool GoodDriveState(std::uint32_t state) {
    return !((state >= 1 && state <= 7) || state == kDriveWrongDrive ||
             state == kDriveUnresponsive);
}

// Reads each controller's SES element list and checks that controller's cache battery in it; the
// list of A, else that of B, when not empty, serves the component checks of the whole module.
SesComponent* CheckSesBatteries(const ComponentRecord* moduleRecord, std::uint16_t* count,
                                HcrEntry* records) {
    SesComponent* kept = nullptr;
    for (std::uint16_t index = 0; index < 2; ++index) {
        char controller[kDeviceNameSize], system[kDeviceNameSize];
        if (ControllerGetNames(moduleRecord, index, controller, system) != kOk) {
            if (index == 0) continue;
            break;
        }
        SesComponent* list = nullptr;
        GetComponentList(controller, &list, kSesAny, kSesAny);
        HealthCheckSesBatteryComponent(moduleRecord, index, list, count, records);
        if (kept == nullptr && list != nullptr)
            kept = list;
        else
            FreeComponentList(list);
    }
    return kept;
}

}  // namespace

int ExceptionSortFunc(const HcrEntry* a, const HcrEntry* b) {
    if (a->code > b->code) return -1;
    if (a->code < b->code) return 1;
    return 0;
}

std::uint16_t CheckForChannelFailure(ComponentRecord* scratch, const ComponentRecord* moduleRecord,
                                     const char* module) {
    unsigned drives[16] = {};
    bool good[16] = {};
    ComponentRecord drive;
    for (unsigned location = 0; location < 256; ++location) {
        if (!wGetBitsInSet(moduleRecord->contains.drives, 1, location)) continue;
        const unsigned channel = location % 16;
        ++drives[channel];
        // A drive whose information cannot be read counts neither way.
        if (!good[channel] &&
            DriveInfo(&drive, module, static_cast<std::uint16_t>(location), 1) == kOk &&
            GoodDriveState(drive.state))
            good[channel] = true;
    }
    std::uint16_t failed = 0;
    for (unsigned channel = 0; channel < 16; ++channel)
        if (drives[channel] >= 2 && !good[channel])
            failed = static_cast<std::uint16_t>(failed | (1u << channel));
    // A drive set's bit is its channel: the module's drives masked by the failed channels.
    for (unsigned id = 0; id < kDriveSetWords; ++id)
        scratch->contains.drives[id] =
            static_cast<std::uint16_t>(moduleRecord->contains.drives[id] & failed);
    return failed;
}

Status HealthCheckModule(const ComponentRecord* moduleRecord, std::uint16_t* count,
                         HcrEntry* records) {
    std::unique_ptr<ModuleChecks> checks(new (std::nothrow)
                                             ModuleChecks{moduleRecord, count, records, {}, 0});
    if (!checks) return kNoMemory;
    ModuleChecks& c = *checks;
    const char* name = moduleRecord->name;
    std::uint32_t flag = 0, other = 0;

    if (ModuleIsLocked(moduleRecord, &c.controller, &flag) == kOk && flag) {
        AddModuleRecord(name, moduleRecord->number, kHcrModuleLocked, count, records);
        return kFailure;
    }
    if (ModuleIsFailed(moduleRecord, &flag) == kOk && flag) {
        AddModuleRecord(name, moduleRecord->number, kHcrModuleFailed, count, records);
        return kFailure;
    }
    ModuleHasFailedController(moduleRecord, &c.controller, &flag);
    if (flag) c.AddControllerRecord(kHcrControllerFailed);

    // B is looked at only when the query succeeded and A's record, if it was needed, was read.
    std::uint32_t validA = 1, validB = 1;
    const Status nvsram = ModuleIsNvsramValid(moduleRecord, &validA, &validB);
    const bool lookedUpA = validA || c.ReadAndRecord(0, kHcrNvsramInvalid);
    if (nvsram == kOk && lookedUpA && !validB) c.ReadAndRecord(1, kHcrNvsramInvalid);

    ModuleIsRpaMemoryFailed(moduleRecord, &flag, &other);
    c.RecordFlagged(flag, other, kHcrRpaMemoryFailed);

    ModuleIsIncompatibleSw(moduleRecord, &flag, &other);
    const bool incompatible = flag || other;
    c.RecordFlagged(flag, other, kHcrIncompatibleSoftware);
    if (!incompatible) {
        std::uint32_t consistent = 1;
        ModuleIsSwConsistent(name, &consistent);
        if (!consistent)
            AddModuleRecord(name, moduleRecord->number, kHcrSoftwareInconsistent, count, records);
    }

    ModuleIsDatapathFailed(moduleRecord, &c.controller, &flag);
    if (flag && !(c.reported & (1u << (c.controller.number & 1u))))
        c.AddControllerRecord(kHcrDataPathFailed);

    ModuleIsIndCtlFlagMismatch(moduleRecord, &flag);
    if (flag)
        AddModuleRecord(name, moduleRecord->number, kHcrIndependentFlagMismatch, count, records);
    return kOk;
}

Status T7_HealthCheck(const char* module, std::uint16_t* count, HcrEntry* records) {
    if (module == nullptr || count == nullptr || records == nullptr) return kFailure;
    InvalidateCache(module);
    std::fill(records, records + kHcrMaxRecords, HcrEntry{});
    *count = 0;
    if (Status st = UpdateModuleList(module, nullptr); st != kOk) return st;
    const std::int16_t number = GetModuleNumber(module);
    if (number < 0) return kNoSuchEntity;
    const auto moduleNumber = static_cast<std::uint16_t>(number);

    std::unique_ptr<ComponentRecord[]> held(new (std::nothrow) ComponentRecord[2]);
    if (!held) return kNoMemory;
    ComponentRecord& moduleRecord = held[0];
    ComponentRecord& channels = held[1];
    // A record that cannot be read still names the module: by the name asked for and its
    // position in the module list, never by what an unfinished record holds.
    if (Status st = ModuleInfo(&moduleRecord, moduleNumber, 1); st != kOk) {
        AddModuleRecord(module, moduleNumber, st == kLunLocked ? kHcrModuleLocked
                                                               : kHcrModuleUnreadable,
                        count, records);
        return kOk;
    }
    if (HealthCheckModule(&moduleRecord, count, records) != kOk) return kOk;

    SesComponent* components = nullptr;
    Characteristics characteristics;
    if (*count < kHcrMaxRecords &&
        CallFamilySlot(module, &RaidSwitchRow::characteristics, module, &characteristics) ==
            kOk &&
        characteristics.fwAtLeast252 && characteristics.enclosureServices)
        components = CheckSesBatteries(&moduleRecord, count, records);

    if (*count < kHcrMaxRecords) {
        ClearComponentRecord(&channels);
        HcrEntry* r = NextHcrRecord(count, records);
        if (CheckForChannelFailure(&channels, &moduleRecord, module) != 0 && r != nullptr) {
            SetHcrModuleEntry(moduleRecord.name, moduleRecord.number, nullptr, r);
            std::memcpy(r->sets.drives, channels.contains.drives, sizeof r->sets.drives);
            SetHcrTrayEntry(components, r);
            r->code = HcrCode(kHcrClass4, kHcrChannelFailed);
            CountHcrRecord(count);
        }
    }
    if (*count < kHcrMaxRecords)
        HealthCheckDriveGroups(&moduleRecord, count, records, components, &channels);

    if (components != nullptr) {
        if (*count < kHcrMaxRecords)
            HealthCheckSesComponents(moduleRecord.name, moduleRecord.number, components, count,
                                     records);
        FreeComponentList(components);
    } else {
        for (std::uint16_t index = 0; index < 2 && *count < kHcrMaxRecords; ++index) {
            char controller[kDeviceNameSize], system[kDeviceNameSize];
            if (ControllerGetNames(&moduleRecord, index, controller, system) == kOk)
                HealthCheckBatteryComponent(&moduleRecord, controller, count, index, records);
        }
        if (*count < kHcrMaxRecords)
            HealthCheckComponents(moduleRecord.name, moduleRecord.number, count, records);
    }

    std::stable_sort(records, records + *count, [](const HcrEntry& a, const HcrEntry& b) {
        return ExceptionSortFunc(&a, &b) < 0;
    });
    return kOk;
}

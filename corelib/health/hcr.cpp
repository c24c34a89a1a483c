/*
 * Provides the shared steps for building health records: get the next free slot, fill in its name
 * and component sets, then count it. The fillers only add bits to the sets, so several can be
 * applied to one record. Trays are looked up from the drives in the record, which therefore have
 * to be set first.
 */
#include "corelib/health/hcr.h"

#include "corelib/base/bitset.h"
#include "corelib/base/text.h"

#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// sizeof gives bytes, so times 8 is the number of bits; numbers at or beyond these limits are not
// set.
constexpr unsigned kModuleBits = sizeof(ComponentSets::modules) * 8;
constexpr unsigned kGroupBits = sizeof(ComponentSets::groups) * 8;
constexpr unsigned kTrayBits = sizeof(ComponentSets::trays) * 8;

}  // namespace

// Does not claim the slot: until CountHcrRecord is called, the same record is returned again.
HcrEntry* NextHcrRecord(const std::uint16_t* count, HcrEntry* records) {
    return *count < kHcrMaxRecords ? &records[*count] : nullptr;
}

// True when this call filled the last place or the array was full already; the count never passes
// the limit.
bool CountHcrRecord(std::uint16_t* count) {
    if (*count < kHcrMaxRecords) ++*count;
    return *count >= kHcrMaxRecords;
}

Status SetHcrModuleEntry(const char* name, std::uint16_t moduleNumber,
                         const ComponentRecord* controllerRecord, HcrEntry* record) {
    if (record == nullptr || name == nullptr) return kFailure;
    // strnlen stops at the field size, so a longer name is not read beyond it.
    CopyField(record->name, std::string_view(name, strnlen(name, sizeof record->name)));
    if (moduleNumber < kModuleBits)
        SetBitsInSet(record->sets.modules, 1, 1, moduleNumber);
    if (controllerRecord != nullptr) {
        const ComponentSets& c = controllerRecord->contains;
        // Bit 0 or 1 by the lowest bit of the number.
        record->sets.controllers |= 1u << (controllerRecord->number & 1u);
        OrBitsInSet(record->sets.groups, record->sets.groups, c.groups, std::size(c.groups));
        record->sets.luns |= c.luns;
        record->sets.controllers |= c.controllers;
    }
    return kOk;
}

Status SetHcrDriveEntry(const char* name, const ComponentRecord* groupRecord,
                        std::uint16_t moduleNumber, std::uint16_t groupNumber, HcrEntry* record) {
    if (groupRecord == nullptr || record == nullptr) return kFailure;
    // Its status is dropped: with a null name the LUN, controller and group bits are still set.
    SetHcrModuleEntry(name, moduleNumber, nullptr, record);
    record->sets.luns |= groupRecord->contains.luns;
    record->sets.controllers |= groupRecord->belongsTo.controllers;
    if (groupNumber < kGroupBits) SetBitsInSet(record->sets.groups, 1, 1, groupNumber);
    return kOk;
}

Status SetHcrTrayEntry(const SesComponent* components, HcrEntry* record) {
    if (record == nullptr) return kFailure;
    for (unsigned location = 0; location < 256; ++location) {
        if (!wGetBitsInSet(record->sets.drives, 1, location)) continue;
        // A location is id * 16 + channel: 35 means channel 3, id 2. The first match gives the
        // tray; a drive not in the list adds none.
        const SesComponent* e = components;
        while (e != nullptr && !(e->channel == location % 16 && e->id == location / 16)) e = e->next;
        if (e != nullptr) SetHcrElementTray(record, e->tray);
    }
    return kOk;
}

void SetHcrElementTray(HcrEntry* record, unsigned tray) {
    // Tested first, so this value is never taken for a tray number.
    if (tray == kSesNone)
        record->sets.noTray = 1;
    else if (tray < kTrayBits)
        SetBitsInSet(record->sets.trays, 1, 1, tray);
}

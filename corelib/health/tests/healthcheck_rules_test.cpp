// The rules of the health check that need no array: the records of component status page
// entries and of SES element lists, the trays of drives, the order of the records and their bound.
#include "corelib/health/componentchecks.h"
#include "corelib/health/healthcheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A record as "code word/components/trays", the trays as "c" (no tray) or the numbers.
std::string Describe(const HcrEntry& r) {
    // Eight hex digits and the terminator fit in 16 bytes. The text reads from the left as class,
    // type and detail: in 400b0001 the class is 4, the type 0b and the detail 0001.
    char code[16];
    std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(r.code));
    std::string out = code;
    std::string bits;
    // The 256 possible numbers lie in eight 32-bit words, so number 37 is bit 5 of word 1. Walking
    // them upwards makes the text independent of the order in which the bits were set.
    for (int i = 0; i < 256; ++i)
        if (r.sets.components[i / 32] & (1u << (i % 32)))
            bits.append(bits.empty() ? "" : ",").append(std::to_string(i));
    out.append("/").append(bits.empty() ? "-" : bits).append("/");
    // The mark for no tray comes first, so a record with noTray and tray 3 would read "c,3"; with
    // neither it reads "-".
    std::string trays = r.sets.noTray ? "c" : "";
    for (int i = 0; i < 256; ++i)
        if (r.sets.trays[i / 32] & (1u << (i % 32)))
            trays.append(trays.empty() ? "" : ",").append(std::to_string(i));
    return out + (trays.empty() ? "-" : trays);
}

// Stops at count because the tests pass vectors of kHcrMaxRecords default records, and the unused
// ones must stay out of the text. A count of 0 gives the empty string, which is how a row says
// that nothing is reported.
std::string DescribeAll(const std::vector<HcrEntry>& records, std::uint16_t count) {
    std::string out;
    for (std::uint16_t i = 0; i < count; ++i) out.append(i ? " " : "").append(Describe(records[i]));
    return out;
}

// A page 0x2D reply with these entries: page length = entries + 1.
std::vector<std::uint8_t> Page(const std::vector<std::uint8_t>& entries) {
    // The entries start at byte 11. Byte 10 stays zero but is covered by the page length, hence
    // the extra 1: three entries give a length of 4 and a reply of 14 bytes. The length is a
    // single byte, so at most 254 entries can be stated.
    std::vector<std::uint8_t> reply(11 + entries.size(), 0);
    reply[8] = kComponentStatusPage;
    reply[9] = static_cast<std::uint8_t>(entries.size() + 1);
    for (std::size_t i = 0; i < entries.size(); ++i) reply[11 + i] = entries[i];
    return reply;
}

// Number 3 shows up as bit 3 of sets.modules, which keeps the module apart from the controller
// numbers 0 and 1 used in the calls.
ComponentRecord ModuleRecord() {
    ComponentRecord m;
    std::snprintf(m.name, sizeof m.name, "%s", "m1");
    m.number = 3;
    return m;
}

// The high digit of an entry is its type and the low digit its status: 0x11 is a failed fan, 0x21
// a failed power supply. Neighbours of one type form a run, and its record names the position of
// the first failing entry, counted over the whole page. So {0x10, 0x11, 0x21} gives components 1
// and 2.
TEST(HealthCheckRules, ComponentPageEntriesGiveOneRecordPerRun) {
    // The marker 0xF0 changes the type digits of fans and power supplies for the whole page, even
    // before its own position: in {0x21, 0xF0, 0x22, 0x21} entry 0 already reads 0c. Without it
    // both read 02. One failing entry gives class 1, two in a run give class 4 with detail 0001. A
    // UPS is reported at entry 0, while the 0x03 at position 4 of a later row yields nothing.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> entries;
        const char* records;
    } cases[] = {
        {"two failed fans, the marker present", {0x11, 0x11, 0xF0}, "400b0001/0/-"},
        {"two failed fans, the last entry a pad", {0x11, 0x11, 0x00}, "40020001/0/-"},
        {"one entry is none", {0x11}, ""},
        {"UPS warning; a fan status 3 and a battery give nothing here", {0x01, 0x13, 0x33},
         "401b0000/0/-"},
        {"UPS failed, then a failed fan", {0x03, 0x11}, "40060000/0/- 10020000/1/-"},
        {"the marker ends a run; status 2 of a power supply is no problem",
         {0x21, 0xF0, 0x22, 0x21}, "100c0000/0/- 100c0000/3/-"},
        {"temperature and ESM runs decided by their first failing entry",
         {0x41, 0x42, 0x51, 0x52, 0x03}, "200a0000/0/- 20080000/2/-"},
        {"critical temperature and ESM", {0x42, 0x52}, "800a0000/0/- 80080000/1/-"},
        {"a fan run whose first entry is fine starts at the failing one", {0x10, 0x11, 0x21},
         "10020000/1/- 10020000/2/-"},
        {"unknown types are never reported", {0x61, 0x71, 0x11, 0x10}, "10020000/2/-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HcrEntry> records(kHcrMaxRecords);
        std::uint16_t count = 0;
        const auto reply = Page(c.entries);
        // Batteries are left to CheckBatteryEntries, so the 0x33 in the fourth row adds no record
        // here.
        CheckComponentEntries(ComponentPageEntries(reply), "m1", 3, &count, records.data());
        EXPECT_EQ(DescribeAll(records, count), c.records);
        for (std::uint16_t i = 0; i < count; ++i) {
            EXPECT_STREQ(records[i].name, "m1");
            EXPECT_EQ(records[i].sets.modules[0], 1u << 3);
        }
    }
}

// The number of entries is the smaller of what the page length claims and what arrived. Reading by
// the claim alone would run past the end of a short reply.
TEST(HealthCheckRules, EntriesAreReadOnlyWithinTheBytesReceived) {
    // The page claims 20 entries; only the two bytes received after the header count.
    std::vector<std::uint8_t> reply = Page({0x11, 0x21});
    // A length of 21 claims 20 entries, but the reply has 13 bytes, and 13 less the 11 before the
    // entries leaves 2. The five-byte reply below ends before the first entry and gives an empty
    // list.
    reply[9] = 21;
    EXPECT_EQ(ComponentPageEntries(reply).size(), 2u);
    EXPECT_TRUE(ComponentPageEntries(std::vector<std::uint8_t>(5, 0x11)).empty());
}

// The search ends at the first entry of type 3, whatever its status: {0x30, 0x31} reports nothing
// although the second battery failed. Status 1 gives 80050000 and status 2 or 3 would be judged
// only if that entry came first, as 0x33 does after the fan, giving 20040000 with component 1.
TEST(HealthCheckRules, TheFirstBatteryEntryDecidesAlone) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> entries;
        const char* records;
    } cases[] = {
        {"failed, then needs attention", {0x31, 0x32}, "80050000/0/c"},
        {"fine, then failed", {0x30, 0x31}, ""},
        {"needs attention after a fan", {0x11, 0x33}, "20040000/1/c"},
        {"no battery", {0x11, 0x21}, ""},
    };
    const ComponentRecord m = ModuleRecord();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HcrEntry> records(kHcrMaxRecords);
        std::uint16_t count = 0;
        const auto reply = Page(c.entries);
        CheckBatteryEntries(ComponentPageEntries(reply), &m, 1, &count, records.data());
        EXPECT_EQ(DescribeAll(records, count), c.records);
        if (count == 1) {
            // The controller number 1 passed above becomes bit 1, so the mask is 2. Rows without a
            // record skip this, since records[0] is then still a default one.
            EXPECT_EQ(records[0].sets.controllers, 2u);
        }
    }
}

// An SES element list, as GetComponentList hands it out.
struct Elements {
    std::vector<SesComponent> items;
    Elements(std::initializer_list<SesComponent> list) : items(list) {
        // The links point into this object's own vector, so the list must be used in place: a
        // copied vector would still link into the original's storage. The loops below therefore
        // bind their cases by reference. Writing i + 1 < size() also keeps an empty list from
        // wrapping around at size() - 1.
        for (std::size_t i = 0; i + 1 < items.size(); ++i) items[i].next = &items[i + 1];
    }
    // An empty list is handed out as null, the same value the checks are given below to provoke
    // kFailure.
    const SesComponent* List() const { return items.empty() ? nullptr : items.data(); }
};

// Leaving out the tray means kSesNone, which the records show as "c". Only the first status byte
// is set, and it carries the status that the rows vary.
SesComponent Element(std::uint8_t type, std::uint8_t status, std::uint16_t tray = kSesNone,
                     std::uint16_t channel = kSesNone, std::uint16_t id = kSesNone) {
    SesComponent e;
    e.type = type;
    e.status[0] = status;
    e.tray = tray;
    e.channel = channel;
    e.id = id;
    return e;
}

// A run here ends when the type or the tray changes, and its record names the tray instead of
// component numbers, so the middle part is "-" throughout.
TEST(HealthCheckRules, SesElementsGiveOneRecordPerRunOfTypeAndTray) {
    constexpr std::uint8_t kPower = kSesTypePowerSupply, kFan = kSesTypeCooling,
                           kTemp = kSesTypeTemperature, kUps = kSesTypeUps;
    // The detail digits tell how a fan or power supply run failed: 0040 for a lone critical
    // element, 0001 for several failing, 0002 for one not installed (status 5) and 0003 for
    // several. Failing elements are reported in a first pass and missing ones in a second, so in
    // {power 5, fan 2, power 3} the missing supply comes last although it leads the list.
    struct Case {
        const char* name;
        Elements list;
        const char* records;
    } cases[] = {
        {"a critical fan beside a good one", {Element(kFan, 2, 2), Element(kFan, 1, 2)},
         "400b0040/-/2"},
        {"two power supplies not installed in the controller tray",
         {Element(kPower, 5), Element(kPower, 5)}, "400c0003/-/c"},
        {"one fan not installed in tray 0", {Element(kFan, 5, 0)}, "100b0002/-/0"},
        {"a noncritical fan, then a critical one", {Element(kFan, 3, 1), Element(kFan, 2, 1)},
         "400b0001/-/1"},
        {"the first failing temperature element decides", {Element(kTemp, 3, 4), Element(kTemp, 2, 4)},
         "200a0000/-/4"},
        {"a lone critical temperature element", {Element(kTemp, 2, 4)}, "800a0000/-/4"},
        {"another tray starts another run", {Element(kFan, 3, 1), Element(kFan, 3, 2)},
         "100b0000/-/1 100b0000/-/2"},
        {"ESM critical and not", {Element(kSesTypeEsm, 2, 1), Element(kSesTypeEsm, 4, 2)},
         "80080000/-/1 20080000/-/2"},
        {"UPS critical, then noncritical", {Element(kUps, 2), Element(kUps, 3, 5)},
         "40060000/-/c 401b0000/-/5"},
        {"failing elements first, then missing ones",
         {Element(kPower, 5), Element(kFan, 2), Element(kPower, 3)},
         "400b0040/-/c 100c0000/-/c 100c0002/-/c"},
        {"status 0 counts as failing", {Element(kFan, 0, 3)}, "100b0000/-/3"},
        {"batteries, drive slots and unknown types are left out",
         {Element(kSesTypeBattery, 2), Element(kSesTypeDevice, 2, 1, 1, 0), Element(6, 2)}, ""},
        {"a good fan, then a missing power supply", {Element(kFan, 1, 1), Element(kPower, 5, 1)},
         "100c0002/-/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HcrEntry> records(kHcrMaxRecords);
        std::uint16_t count = 0;
        EXPECT_EQ(HealthCheckSesComponents("m1", 3, c.list.List(), &count, records.data()), kOk);
        EXPECT_EQ(DescribeAll(records, count), c.records);
    }
    // A null list or a null count is refused with kFailure, unlike a list without problems, which
    // gives kOk and no record.
    std::uint16_t count = 0;
    std::vector<HcrEntry> records(kHcrMaxRecords);
    EXPECT_EQ(HealthCheckSesComponents("m1", 3, nullptr, &count, records.data()), kFailure);
    const Elements one{Element(kFan, 2)};
    EXPECT_EQ(HealthCheckSesComponents("m1", 3, one.List(), nullptr, records.data()), kFailure);
}

// Tray 0 counts as the controller tray for a battery and reads "c", whereas a fan in tray 0 keeps
// its "0". The component is 0 even when the battery stands second in the list. Status 1 and 5 give
// no record, and status 0 is reported like a noncritical one.
TEST(HealthCheckRules, TheFirstSesBatteryDecidesWithItsOwnTrayRule) {
    constexpr std::uint8_t kBattery = kSesTypeBattery;
    struct Case {
        const char* name;
        Elements list;
        const char* records;
    } cases[] = {
        {"critical in the controller tray", {Element(kBattery, 2)}, "80050000/0/c"},
        {"noncritical in tray 0", {Element(kBattery, 3, 0)}, "20040000/0/c"},
        {"unsupported in tray 3, after a fan", {Element(kSesTypeCooling, 2), Element(kBattery, 0, 3)},
         "20040000/0/3"},
        {"fine, then critical", {Element(kBattery, 1), Element(kBattery, 2)}, ""},
        {"not installed", {Element(kBattery, 5)}, ""},
        {"none", {Element(kSesTypeCooling, 2)}, ""},
    };
    const ComponentRecord m = ModuleRecord();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HcrEntry> records(kHcrMaxRecords);
        std::uint16_t count = 0;
        EXPECT_EQ(HealthCheckSesBatteryComponent(&m, 0, c.list.List(), &count, records.data()),
                  kOk);
        EXPECT_EQ(DescribeAll(records, count), c.records);
        if (count == 1) {
            EXPECT_EQ(records[0].sets.controllers, 1u);
        }
    }
    std::uint16_t count = 0;
    std::vector<HcrEntry> records(kHcrMaxRecords);
    EXPECT_EQ(HealthCheckSesBatteryComponent(&m, 0, nullptr, &count, records.data()), kFailure);
}

// A drive is a bit in sets.drives, with the id as index and the channel as bit: drives[0] = 0b110
// means channels 1 and 2 at id 0. The slots for these give trays 0 and 4. The cooling element in
// tray 7 is no drive slot and must not add its tray.
TEST(HealthCheckRules, DrivesGetTheTraysOfTheirSlots) {
    const Elements slots{Element(kSesTypeCooling, 1, 7, kSesNone, kSesNone),
                         Element(kSesTypeDevice, 1, 0, 1, 0), Element(kSesTypeDevice, 1, 4, 2, 0),
                         Element(kSesTypeDevice, 1, kSesNone, 3, 1),
                         Element(kSesTypeDevice, 1, 9, 3, 1)};
    HcrEntry r;
    r.sets.drives[0] = 0b110;  // [1,0] and [2,0]
    EXPECT_EQ(SetHcrTrayEntry(slots.List(), &r), kOk);
    EXPECT_EQ(r.sets.trays[0], (1u << 0) | (1u << 4));
    EXPECT_EQ(r.sets.noTray, 0u);

    HcrEntry first;  // the first slot of a location decides; a slot without tray is noTray
    // Channel 3, id 1 has two slots, the first without a tray and the second in tray 9. Since the
    // first decides, noTray is set and bit 9 stays clear.
    first.sets.drives[1] = 1u << 3;
    first.sets.drives[5] = 1u << 1;  // no slot: adds nothing
    SetHcrTrayEntry(slots.List(), &first);
    EXPECT_EQ(first.sets.noTray, 1u);
    EXPECT_EQ(first.sets.trays[0], 0u);

    HcrEntry none;
    none.sets.drives[0] = 0b10;
    // Without a slot list the drive's tray cannot be found, and the record must stay without tray
    // and without noTray.
    SetHcrTrayEntry(nullptr, &none);
    EXPECT_EQ(none.sets.noTray, 0u);
    EXPECT_EQ(none.sets.trays[0], 0u);
}

TEST(HealthCheckRules, FillersNameOnlyWhatTheyAreGiven) {
    ComponentRecord group;
    group.contains.luns = 0b101;
    group.belongsTo.controllers = 2;
    group.contains.drives[0] = 0b10;
    HcrEntry r;
    // Module 33 lands in word 1 as bit 1, and group 5 in word 0 as bit 5. The volumes and the
    // owning controller come from the group, but its drives are not copied, so the caller has to
    // add the drives concerned.
    EXPECT_EQ(SetHcrDriveEntry("m1", &group, 33, 5, &r), kOk);
    EXPECT_STREQ(r.name, "m1");
    EXPECT_EQ(r.sets.modules[1], 1u << 1);
    EXPECT_EQ(r.sets.luns, 0b101u);
    EXPECT_EQ(r.sets.controllers, 2u);
    EXPECT_EQ(r.sets.groups[0], 1u << 5);
    EXPECT_EQ(r.sets.drives[0], 0u);

    HcrEntry untouched;
    // The group is checked before anything is written, so a failed call leaves even the name
    // empty.
    EXPECT_EQ(SetHcrDriveEntry("m1", nullptr, 1, 1, &untouched), kFailure);
    EXPECT_STREQ(untouched.name, "");
    EXPECT_EQ(untouched.sets.modules[0], 0u);

    ComponentRecord controller;
    controller.number = 1;
    controller.contains.groups[0] = 0b11;
    controller.contains.luns = 0b10;
    HcrEntry c;
    const std::string longName(40, 'x');
    EXPECT_EQ(SetHcrModuleEntry(longName.c_str(), 0, &controller, &c), kOk);
    // A name of 40 characters is cut to 31, and the result is still terminated.
    EXPECT_EQ(std::string(c.name), std::string(31, 'x'));
    EXPECT_EQ(c.sets.controllers, 2u);
    EXPECT_EQ(c.sets.groups[0], 0b11u);
    EXPECT_EQ(c.sets.luns, 0b10u);
}

// A negative result puts the first argument first, as with qsort, so the order is descending by
// code word and the gravest class leads.
TEST(HealthCheckRules, LargerCodeWordsSortFirst) {
    HcrEntry low, high, top;
    low.code = HcrCode(kHcrClass1, kHcrFan);
    high.code = HcrCode(kHcrClass4, kHcrFan, kHcrMore);
    top.code = HcrCode(kHcrClass8, kHcrBatteryFailed);
    EXPECT_LT(ExceptionSortFunc(&high, &low), 0);
    EXPECT_GT(ExceptionSortFunc(&low, &high), 0);
    EXPECT_EQ(ExceptionSortFunc(&low, &low), 0);
    // Compared as unsigned: class 8 sets the top bit.
    EXPECT_LT(ExceptionSortFunc(&top, &high), 0);
}

// Of the three failing runs only the fan still fits into the last free slot. The others are
// dropped, yet the result is kOk, so a full array is no error to the caller.
TEST(HealthCheckRules, NoRecordBeyondTheBound) {
    const Elements failing{Element(kSesTypeCooling, 2, 1), Element(kSesTypePowerSupply, 2, 1),
                           Element(kSesTypeTemperature, 2, 1)};
    std::vector<HcrEntry> records(kHcrMaxRecords + 1);
    records[kHcrMaxRecords].code = 0xDEADBEEF;  // a guard just past the caller's array
    std::uint16_t count = kHcrMaxRecords - 1;
    EXPECT_EQ(HealthCheckSesComponents("m1", 0, failing.List(), &count, records.data()), kOk);
    EXPECT_EQ(count, kHcrMaxRecords);
    EXPECT_EQ(HcrTypeOf(records[kHcrMaxRecords - 1].code), kHcrFan);
    EXPECT_EQ(records[kHcrMaxRecords].code, 0xDEADBEEFu);

    const ComponentRecord m = ModuleRecord();
    const Elements battery{Element(kSesTypeBattery, 2)};
    // With count already at the bound, each of the three other checks has something to report but
    // must leave both count and the guard alone.
    EXPECT_EQ(HealthCheckSesBatteryComponent(&m, 0, battery.List(), &count, records.data()), kOk);
    const auto reply = Page({0x11, 0x21, 0x31, 0x41});
    CheckComponentEntries(ComponentPageEntries(reply), "m1", 0, &count, records.data());
    CheckBatteryEntries(ComponentPageEntries(reply), &m, 0, &count, records.data());
    EXPECT_EQ(count, kHcrMaxRecords);
    EXPECT_EQ(records[kHcrMaxRecords].code, 0xDEADBEEFu);
}

}  // namespace

// Enclosure services: the enclosure list built from hand-made pages (trays, ESM checks, pages
// that run past their length), and the page reads, element lists and identify indicators of the
// emulated array's enclosure, counted in its request log.
#include "corelib/info/ses.h"

#include "corelib/base/byteorder.h"
#include "corelib/base/scsi.h"
#include "corelib/cmdcache.h"
#include "corelib/modelswitch.h"
#include "corelib/scsiname.h"
#include "platform/os.h"
#include "tests/support/array_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Three page buffers made by hand: page 0x01 from enclosure identifiers and type headers
// {type, elements, subenclosure}, page 0x02 with an element per possible element (device slots
// numbered channel 1, id 0, 1, ...), page 0xA0 with an ESM entry per tray given.
struct HandPages {
    // Bytes that MakePages does not set stay zero, and the buffers have the full size that
    // BuildSesEnclosureList may read.
    Bytes p1 = Bytes(kSesPageBytes, 0), p2 = Bytes(kSesPageBytes, 0), pa = Bytes(kSesPageBytes, 0);
};

struct Header {
    std::uint8_t type, count, subenclosure;
};

// Builds three pages that agree with each other, which the failure tests then spoil in one place.
// ids must not be empty, because byte 1 is its size less one, and each id must be a single digit
// to fit the product text. Two ids and three headers put the end of page 0x01 at 8 + 2 * 44 + 3 *
// 4 = 108, so its length field is 104.
HandPages MakePages(const std::vector<std::uint8_t>& ids, const std::vector<Header>& headers,
                    const std::vector<int>& trays) {
    HandPages h;
    h.p1[0] = 0x01;
    // Counts the enclosures after the first: two ids give 1.
    h.p1[1] = static_cast<std::uint8_t>(ids.size() - 1);
    std::size_t at = 8;
    for (std::uint8_t id : ids) {
        h.p1[at + 1] = id;
        // Each comparison adds 0 or 1, giving the number of type headers that belong to this
        // enclosure.
        for (const Header& t : headers) h.p1[at + 2] += t.subenclosure == id;
        // The bytes after the descriptor's first four, so a descriptor takes 44 in all, the step
        // used below.
        h.p1[at + 3] = 40;
        // Fixed fields without a terminator: 8 bytes of vendor, 16 of product and 8 of revision.
        // Offset 34 is the "x" in the product, replaced by the id so that the tests can tell the
        // enclosures apart.
        std::memcpy(&h.p1[at + 12], "STANDIN PRODUCT-OF-ID-x 0305ABCD", 32);
        h.p1[at + 34] = static_cast<std::uint8_t>('0' + id);
        at += 44;
    }
    for (const Header& t : headers) {
        h.p1[at] = t.type;
        h.p1[at + 1] = t.count;
        h.p1[at + 2] = t.subenclosure;
        at += 4;
    }
    // The length field leaves out the page's first four bytes, here as in the other two pages.
    PutBE16(&h.p1[2], static_cast<std::uint32_t>(at - 4));
    h.p2[0] = 0x02;
    at = 8;
    for (const Header& t : headers) {
        // Each type begins with one overall element ahead of its counted ones; it is skipped and
        // stays zero. A type with two elements thus takes 12 bytes.
        at += 4;
        for (int e = 0; e < t.count; ++e, at += 4) {
            h.p2[at] = kSesStatusOk;
            // Channel in the high four bits and id in the low four: the second slot is 0x11, drive
            // 1:1.
            if (t.type == kSesTypeDevice) h.p2[at + 1] = static_cast<std::uint8_t>(0x10 | e);
        }
    }
    PutBE16(&h.p2[2], static_cast<std::uint32_t>(at - 4));
    h.pa[0] = 0xA0;
    h.pa[1] = 0x80;
    // Entries start at byte 12 and take four bytes, with the tray number in the third. One tray
    // makes the length 8 + 4 = 12, which ends the page at byte 16.
    for (std::size_t i = 0; i < trays.size(); ++i) {
        h.pa[12 + 4 * i] = 0x20;
        h.pa[12 + 4 * i + 2] = static_cast<std::uint8_t>(trays[i]);
    }
    PutBE16(&h.pa[2], static_cast<std::uint32_t>(8 + 4 * trays.size()));
    return h;
}

// Each enclosure of the process's list as "id:tray,tray,..." (a record's tray, -1 for none), in
// list order.
std::string ListText() {
    // An empty list gives an empty string, which is what the failure cases expect. The tray is
    // cast to a signed type so that the "none" value prints as -1 and not as 65535.
    std::string text;
    for (const SesEnclosure* e = SesEnclosures().enclosureList; e; e = e->next) {
        text.append(text.empty() ? "" : " ").append(std::to_string(e->subenclosureId)).append(":");
        for (const SesComponent* c = e->componentList; c; c = c->next)
            text += std::to_string(static_cast<std::int16_t>(c->tray)) + (c->next ? "," : "");
    }
    return text;
}

// The tray numbers of page 0xA0 are matched with the ESM elements of the other two pages, and a
// tray found this way goes to every component of the ESM's enclosure.
TEST(SesEnclosureListTest, TraysComeFromTheMapAndBrokenPageSetsFail) {
    const std::vector<std::uint8_t> two{0, 1};
    // The power supplies sit in enclosure 0, which has no ESM and so no tray; the slots and the
    // ESM sit in enclosure 1 and share its tray.
    const std::vector<Header> usual{{kSesTypePowerSupply, 2, 0}, {kSesTypeDevice, 2, 1},
                                    {kSesTypeEsm, 1, 1}};
    // In the expected texts enclosure 1 comes before 0, the reverse of the order in the page. The
    // numbers of ESMs and map entries must agree: one without the other fails, and having neither
    // is accepted with -1 as the tray.
    struct Case {
        const char* name;
        HandPages pages;
        Status status;
        std::string list;
    } cases[] = {
        {"ESM of enclosure 1 gives its tray", MakePages(two, usual, {3}), kOk,
         "1:3,3,3 0:-1,-1"},
        {"tray 0 of a drive tray is a tray", MakePages(two, usual, {0}), kOk, "1:0,0,0 0:-1,-1"},
        {"ESM in the controller tray",
         MakePages(two, {{kSesTypeEsm, 1, 0}, {kSesTypeDevice, 1, 1}}, {3}), kFailure, ""},
        {"ESM without a map entry", MakePages(two, usual, {}), kFailure, ""},
        {"map entry without an ESM", MakePages(two, usual, {3, 4}), kFailure, ""},
        {"no ESM, no map: no trays", MakePages(two, {{kSesTypeCooling, 1, 1}}, {}), kOk,
         "1:-1 0:"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildSesEnclosureList(c.pages.p1.data(), c.pages.p2.data(), c.pages.pa.data()),
                  c.status);
        EXPECT_EQ(ListText(), c.list);
        // The list belongs to the process, so it has to be dropped before the next case builds its
        // own.
        ResetSesState();
    }

    // Descriptor texts are copied within their fields.
    HandPages h = MakePages(two, usual, {3});
    ASSERT_EQ(BuildSesEnclosureList(h.p1.data(), h.p2.data(), h.pa.data()), kOk);
    const SesEnclosure* e = FindEnclosureWithEID(SesEnclosures().enclosureList, 1);
    ASSERT_NE(e, nullptr);
    // The blanks that pad the fields are kept, so a comparison with these texts must include them.
    EXPECT_STREQ(e->vendor, "STANDIN ");
    EXPECT_STREQ(e->product, "PRODUCT-OF-ID-1 ");
    EXPECT_STREQ(e->revision, "0305ABCD");
    // ESMs are counted from 1, and asking for one more than exist gives null.
    EXPECT_EQ(FindEnclosureWithNthESM(SesEnclosures().enclosureList, 1), e);
    EXPECT_EQ(FindEnclosureWithNthESM(SesEnclosures().enclosureList, 2), nullptr);
    ResetSesState();
}

TEST(SesEnclosureListTest, CountsPastThePageLengthOrTheBufferFail) {
    const std::vector<Header> usual{{kSesTypeDevice, 2, 1}, {kSesTypeEsm, 1, 1}};
    // Each case changes one field of a page set that would otherwise be accepted, so the failure
    // can be put down to that field. Offset 8 + 44 is the second enclosure descriptor and 8 + 88
    // the first type header. Page 0x02 really needs a length of 24 here, for 28 bytes in all.
    struct Case {
        const char* name;
        void (*spoil)(HandPages&);
    } cases[] = {
        {"more descriptors than the page holds", [](HandPages& h) { h.p1[1] = 200; }},
        {"a descriptor longer than the page", [](HandPages& h) { h.p1[8 + 44 + 3] = 250; }},
        {"more type headers than the page holds", [](HandPages& h) { h.p1[8 + 44 + 2] = 3; }},
        {"page 0x02 shorter than its elements", [](HandPages& h) { PutBE16(&h.p2[2], 12); }},
        {"a type header of an unknown enclosure", [](HandPages& h) { h.p1[8 + 88 + 2] = 7; }},
        {"map entries past its length", [](HandPages& h) { PutBE16(&h.pa[2], 0xFFFF); }},
        // The length claims one entry more than the page buffer holds; the bytes after the
        // buffer (here zeros, no ESM entry) must not be read.
        {"map entries one past the page buffer",
         [](HandPages& h) {
             // The extra bytes make a read past the buffer's nominal end harmless: the test then
             // fails through its status, kOk in place of kFailure, and not through a crash.
             h.pa.resize(kSesPageBytes + 4, 0);
             PutBE16(&h.pa[2], kSesPageBytes);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandPages h = MakePages({0, 1}, usual, {5});
        c.spoil(h);
        EXPECT_EQ(BuildSesEnclosureList(h.p1.data(), h.p2.data(), h.pa.data()), kFailure);
        // A failed build must not leave a partly filled list behind.
        EXPECT_EQ(SesEnclosures().enclosureList, nullptr);
    }
    // A map shorter than its header has no entries.
    HandPages h = MakePages({0, 1}, {{kSesTypeDevice, 1, 1}}, {});
    // The entries begin after 8 counted bytes, so a length of 4 would go below zero if it were
    // subtracted without a check. With no ESM in the pages, an empty map is fine.
    PutBE16(&h.pa[2], 4);
    EXPECT_EQ(BuildSesEnclosureList(h.p1.data(), h.p2.data(), h.pa.data()), kOk);
    ResetSesState();
}

// MapTraysToString has a form that returns a string and one that fills a buffer; both must give
// the same text as long as it fits.
TEST(SesTrayTextTest, TraySetsAreWrittenWithinTheBuffer) {
    struct Case {
        const char* name;
        std::uint16_t noTray;
        std::vector<int> trays;
        std::string text;
    } cases[] = {
        {"controller tray whatever the bits", 1, {1, 2}, "Controller Tray"},
        {"no tray", 0, {}, "-"},
        {"three trays", 0, {7, 1, 4}, "Drive Tray(s) 1,4,7"},
        {"the ends of the range", 0, {255, 0, 32}, "Drive Tray(s) 0,32,255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One bit for each of 256 trays: tray 32 is bit 0 of word 1 and tray 255 is bit 31 of word
        // 7.
        std::uint32_t bits[8] = {};
        for (int t : c.trays) bits[t / 32] |= 1u << (t % 32);
        EXPECT_EQ(MapTraysToString(c.noTray, bits), c.text);
        char text[64];
        ASSERT_EQ(MapTraysToString(c.noTray, bits, text, sizeof text), kOk);
        EXPECT_EQ(std::string(text), c.text);
    }
    // Every tray set: the text is cut to the buffer, which is never overrun.
    std::uint32_t all[8];
    std::memset(all, 0xFF, sizeof all);
    // Trays 0 to 255 take 658 digits and 255 commas, and the 14 characters in front bring the text
    // to 927.
    EXPECT_GT(MapTraysToString(0, all).size(), 900u);
    // Larger than the size passed below, so that an overrun would land on a known "x". Of the 12
    // bytes allowed, 11 hold text and the last the terminator.
    char small[20];
    std::memset(small, 'x', sizeof small);
    ASSERT_EQ(MapTraysToString(0, all, small, 12), kOk);
    EXPECT_EQ(std::string(small), "Drive Tray(");
    EXPECT_EQ(small[12], 'x');
    EXPECT_EQ(MapTraysToString(0, all, nullptr, 12), kFailure);
}

// ---- Against the emulated array --------------------------------------------------------------

// Drives on channels 1-2 at ids 0 and 2 (so two drive trays of two slots each), slot 2:2 empty.
constexpr const char* kTwoTrays =
    "controller a; controller b; drives 1-2:0; drive 1:2; group 1 raid=1 drives=1:0,2:0; "
    "component fan; component power status=1; component temperature; "
    "component battery controller=a; component battery controller=b status=1; "
    "lun 0 group=1 owner=a\n";

// Tests choose the enclosure's behaviour through a "ses ..." line added to kTwoTrays, then check
// both what the library returns and which pages it asked for.
class SesArrayTest : public testsupport::ListedModuleTest {
protected:
    SesArrayTest() : ListedModuleTest("s") {}
    // Hides the base class's function of the same name. Clearing the log at the end keeps requests
    // made while listing the array out of the counts.
    void Listed(const std::string& extra) {
        ListedModuleTest::Listed(kTwoTrays + extra);
        standin::ClearRequestLog(array_.dir);
    }
    // The RECEIVE DIAGNOSTIC RESULTS pages sent so far, as "00 01 02 a0".
    std::string PagesRead() {
        // The log is read from its start at each call, so the text covers everything since Listed
        // and not just the last operation.
        std::string out;
        for (const auto& r : standin::ReadRequestLog(array_.dir))
            if (r.Opcode() == kOpReceiveDiagnostic) {
                char hex[4];
                // Byte 2 of this command holds the page code.
                std::snprintf(hex, sizeof hex, "%02x", r.cdb[2]);
                out.append(out.empty() ? "" : " ").append(hex);
            }
        return out;
    }
    // The elements of a component list as "type/status[/channel:id]@tray".
    static std::string Elements(const SesComponent* list) {
        // The channel and id are added for device slots only, since the other types have no drive
        // address.
        std::string out;
        for (; list; list = list->next) {
            out.append(out.empty() ? "" : " ").append(std::to_string(list->type));
            out.append("/").append(std::to_string(list->status[0]));
            if (list->type == kSesTypeDevice)
                out.append("/").append(std::to_string(list->channel) + ":" +
                                       std::to_string(list->id));
            out.append("@").append(std::to_string(static_cast<std::int16_t>(list->tray)));
        }
        return out;
    }
    std::string Components(const std::string& name, int type = kSesAny, int status = kSesAny,
                           Status expected = kOk) {
        // Starts as an invalid pointer on purpose: GetComponentList has to set it even when it
        // fails, or the walk in Elements below would follow address 1.
        SesComponent* list = reinterpret_cast<SesComponent*>(1);
        EXPECT_EQ(GetComponentList(name.c_str(), &list, type, status), expected);
        const std::string text = Elements(list);
        FreeComponentList(list);
        return text;
    }
};

TEST_F(SesArrayTest, ComponentListsFollowThePagesWithEachControllersOwnBatteryFirst) {
    // Trays 4 and 9 go to the two drive trays; components of the controller tray have none and
    // show -1.
    Listed("ses trays=4,9");
    EXPECT_EQ(Components(array_.idA),
              "2/2@-1 3/1@-1 4/1@-1 9/1@-1 9/2@-1 "
              "1/1/1:0@4 1/1/2:0@4 7/1@4 1/1/1:2@9 1/5/2:2@9 7/1@9");
    EXPECT_EQ(PagesRead(), "00 01 02 a0");
    // Controller B's battery was given status=1 and reads as element status 2. It comes first when
    // asked through B and second through A, so the place in the list depends on the controller
    // asked.
    EXPECT_EQ(Components(array_.idB, kSesTypeBattery), "9/2@-1 9/1@-1");
    EXPECT_EQ(Components("m1", kSesTypeDevice), "1/1/1:0@4 1/1/2:0@4 1/1/1:2@9 1/5/2:2@9");
    // The status filter leaves the empty slot 2:2.
    EXPECT_EQ(Components(array_.idA, kSesAny, kSesStatusNotInstalled), "1/5/2:2@9");
    // The caller gets a list of its own to free, and the process-wide enclosure list is gone by
    // the time the call returns.
    EXPECT_EQ(SesEnclosures().enclosureList, nullptr);
}

// The page log shows where each attempt stops and where the next one resumes.
TEST_F(SesArrayTest, GenerationCodesAreRetriedAndBrokenPageSetsRefused) {
    // A changed generation code sends the read back to page 0x01, not to 0x00: churn=1 shows after
    // page 0x02, and with churn-page=2 after page 0xA0. With churn=always it gives up after four
    // attempts. Page sets that are wrong in content fail after one pass, without a retry.
    struct Case {
        const char* ses;
        Status status;
        const char* pages;
    } cases[] = {
        {"ses churn=1", kOk, "00 01 02 01 02 a0"},
        {"ses churn=1 churn-page=2", kOk, "00 01 02 a0 01 02 a0"},
        {"ses churn=always", kFailure, "00 01 02 01 02 01 02 01 02"},
        {"ses map-flag=no", kFailure, "00 01 02 a0"},
        {"ses map=no", kFailure, "00"},
        {"ses esm-in-controller-tray=yes", kFailure, "00 01 02 a0"},
        {"ses overrun=config", kFailure, "00 01 02 a0"},
        {"ses overrun=status", kFailure, "00 01 02 a0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ses);
        Listed(c.ses);
        const std::string text = Components(array_.idA, kSesAny, kSesAny, c.status);
        // A failure must give an empty list and not part of one.
        EXPECT_EQ(text.empty(), c.status != kOk);
        EXPECT_EQ(PagesRead(), c.pages);
    }
    // A page 0x01 that cannot be read is one failed attempt.
    Listed("");
    ArmFault(array_.dir, "check opcode=0x1c page=0x01 times=1 key=4 asc=0x44 ascq=0");
    EXPECT_NE(Components(array_.idA), "");
    // The second 01 is the repeat; page 0x00 is not read again.
    EXPECT_EQ(PagesRead(), "00 01 01 02 a0");
}

TEST_F(SesArrayTest, IdentifyIndicatorsAreSeenThroughBothControllers) {
    Listed("");
    // Reads the emulated array's model directly, so the check does not depend on the library's own
    // reading of the pages.
    auto identified = [this] {
        std::string out;
        for (const auto& d : Model(array_.dir).ses.identify)
            out.append(out.empty() ? "" : ",").append(std::to_string(d.channel) + ":" +
                                                      std::to_string(d.id));
        return out;
    };
    // One digit per slot in list order, 1:0, 2:0, 1:2, 2:2, taken from bit 1 of the third status
    // byte. With 2:0 and 1:2 identified it gives 0110.
    auto slotBits = [this](const std::string& name) {
        SesComponent* list = nullptr;
        EXPECT_EQ(GetComponentList(name.c_str(), &list, kSesTypeDevice, kSesAny), kOk);
        std::string bits;
        for (const SesComponent* c = list; c; c = c->next) bits += (c->status[2] & 2) ? '1' : '0';
        FreeComponentList(list);
        return bits;
    };
    // Indexed by SCSI id with one bit per channel, as in the records' drive words.
    std::uint16_t drives[16] = {};
    drives[0] = 1 << 2;  // 2:0
    drives[2] = 1 << 1;  // 1:2
    ASSERT_EQ(DriveListIdentify(array_.idA.c_str(), drives, 1), kOk);
    EXPECT_EQ(identified(), "2:0,1:2");
    EXPECT_EQ(slotBits(array_.idB), "0110");
    // The control page went back whole: one SEND DIAGNOSTIC of page 0x02's length.
    const auto log = standin::ReadRequestLog(array_.dir);
    std::size_t sends = 0;
    for (const auto& r : log) sends += r.Opcode() == kOpSendDiagnostic;
    EXPECT_EQ(sends, 1u);

    // A slot the enclosure lacks (5:1): nothing is sent. A bit of channel 0 names no drive and
    // is passed over.
    std::uint16_t bad[16] = {};
    // Bit 5 of word 1 is channel 5, id 1.
    bad[1] = 1 << 5;
    EXPECT_EQ(DriveListIdentify(array_.idA.c_str(), bad, 1), kFailure);
    bad[1] = 1 << 0;
    EXPECT_EQ(DriveListIdentify(array_.idA.c_str(), bad, 1), kOk);
    // Counts from Listed on, so the first identify is included. The second send comes from the
    // channel 0 call, which still returns the page with no slot changed; that is why the
    // indicators stay the same.
    std::size_t after = 0;
    for (const auto& r : standin::ReadRequestLog(array_.dir))
        after += r.Opcode() == kOpSendDiagnostic;
    EXPECT_EQ(after, 2u);
    EXPECT_EQ(identified(), "2:0,1:2");
    EXPECT_EQ(DriveListIdentify(array_.idA.c_str(), nullptr, 1), kNoMemory);

    // Through controller B: off again.
    drives[0] = 1 << 2;
    drives[2] = 0;
    // Only the drives in the list are switched, so 1:2 stays on although its word is now 0.
    ASSERT_EQ(DriveListIdentify(array_.idB.c_str(), drives, 0), kOk);
    EXPECT_EQ(identified(), "1:2");
    EXPECT_EQ(slotBits(array_.idA), "0010");
}

// Does by hand what DriveListIdentify does in one call, so that the page can be changed between
// reading and sending it.
TEST_F(SesArrayTest, ControlPageOfAnOlderConfigurationIsRefused) {
    Listed("");
    SesPageBuffer p1, p2, pa;
    ASSERT_EQ(GetSesPages(array_.idA.c_str(), &p1, &p2, &pa), kOk);
    // The drive byte has the id in its high four bits and the channel in its low four, the reverse
    // of the slot address byte in page 0x02: 0x01 is channel 1, id 0, and 0x20 is channel 0, id 2.
    EXPECT_EQ(SetIdentBitInPage(p1.get(), p2.get(), 0x01, 1), kOk);  // 1:0
    EXPECT_EQ(SetIdentBitInPage(p1.get(), p2.get(), 0x20, 1), kFailure);  // channel 0
    EXPECT_EQ(SetIdentBitInPage(nullptr, p2.get(), 0x01, 1), kFailure);
    // Bytes 4 to 7 hold the generation code. Raising it by one makes the page belong to a
    // configuration other than the array's current one.
    PutBE32(p2.get() + 4, GetBE32(p2.get() + 4) + 1);
    std::uint8_t sense[kSenseLength] = {};
    // The length field leaves out the first four bytes, so 4 is added to send the whole page.
    EXPECT_EQ(SCSI_SendDiagnostic(array_.idA.c_str(), kScsiNoCache, sense, p2.get(),
                                  GetBE16(p2.get() + 2) + 4u, 1, 0, 0),
              kCheckCondition);
    // The page carried the identify request for 1:0 set above, so an empty list shows that the
    // refusal covers the page as a whole.
    EXPECT_TRUE(Model(array_.dir).ses.identify.empty());
    // A missing page buffer is reported as kNoMemory, as the missing drive list was in the test
    // before, and not as kFailure.
    EXPECT_EQ(GetSesPages(array_.idA.c_str(), nullptr, &p2, &pa), kNoMemory);
}

}  // namespace

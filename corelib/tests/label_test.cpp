/*
 * Checks how the label stored on an array is read, cached, written and matched with the module
 * registry. The tests plant label bytes directly in the emulated array, let the library work on
 * them through commands, then compare the bytes left on the array and the WRITE BUFFER ranges in
 * the request log. The library keeps a copy of the label between calls and sends only what differs
 * from it, so several tests reset that state or ask for a read from the controller after planting
 * a label. Armed faults stand for writes that fail and for a controller without the buffer.
 */
#include "corelib/label.h"

#include "corelib/names.h"
#include "corelib/registry.h"
#include "standin/emu/request_log.h"
#include "tests/support/array_support.h"
#include "tests/support/tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One listed array registered as module m1 (A owns LUNs 0 and 2, B owns LUN 1).
class LabelTest : public testsupport::ArrayHostTest {
protected:
    void SetUp() override {
        ArrayHostTest::SetUp();
        array_ = MakeListedArray("arr");
    }
    // Zeroes the whole label first, so short input leaves no old bytes behind and an empty vector
    // removes the label. The copy is not bounded: the input must not be longer than the array's
    // label.
    void SetArrayLabel(const std::vector<std::uint8_t>& bytes) {
        standin::ArrayTransaction t(array_.dir);
        ASSERT_TRUE(t.Ok());
        t.Model().label.fill(0);
        if (!bytes.empty()) std::memcpy(t.Model().label.data(), bytes.data(), bytes.size());
        ASSERT_TRUE(t.Commit());
    }
    // A label of the given version and name, as another host would have written it.
    void PutLabel(std::uint16_t version, const std::string& name, std::uint32_t flags = 0) {
        ModuleLabel l;
        l.magic = kLabelMagic;
        l.version = version;
        l.headerLength = kLabelHeaderLength;
        std::memcpy(l.name, name.data(), std::min(name.size(), sizeof l.name));
        l.flags = flags;
        // A marker in bytes the library does not interpret, so that a test can see whether they
        // outlive its writes.
        l.rest[0] = 0xAB;
        std::vector<std::uint8_t> bytes(kLabelLength);
        EncodeLabel(l, bytes.data());
        SetArrayLabel(bytes);
    }
    // Decodes the array's own bytes, not the library's cached copy, so it shows what a write
    // really left there.
    ModuleLabel ArrayLabel() {
        ModuleLabel l;
        DecodeLabel(Model(array_.dir).label.data(), &l);
        return l;
    }
    // The WRITE BUFFER commands sent since the log was last cleared: offset and length.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Writes() {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& r : standin::ReadRequestLog(array_.dir)) {
            if (r.Opcode() != 0x3B) continue;
            // Offset and length are 24-bit numbers, high byte first. A length of 00 01 C0 is 1 <<
            // 8 | 0xC0 = 448, the whole label.
            out.emplace_back(r.cdb[3] << 16 | r.cdb[4] << 8 | r.cdb[5],
                             r.cdb[6] << 16 | r.cdb[7] << 8 | r.cdb[8]);
        }
        return out;
    }
    void ClearLog() { standin::ClearRequestLog(array_.dir); }
    // Looks the entry up on each call. It relies on m1 being registered first, so that it stays
    // entry 0 when a test adds m2.
    MasterModuleEntry& M1() { return Registry().MasterList[0]; }

    ListedArray array_;
};

using WriteList = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST_F(LabelTest, AnArrayWithoutLabelGetsAWholeLabelNamedAfterItsModule) {
    ModuleLabel l;
    std::uint32_t state = 9;
    ASSERT_EQ(GetModuleLabel("m1", 0, &l, &state), kOk);
    EXPECT_EQ(state, kLabelAbsent);
    EXPECT_EQ(l.magic, kLabelMagic);
    EXPECT_EQ(l.version, 1);
    EXPECT_EQ(l.headerLength, 60);
    EXPECT_STREQ(l.name, "");
    // The OR is zero only if all five fields are.
    EXPECT_EQ(l.flags | l.configChangeTime | l.lunAddTime | l.lunMaskA | l.lunMaskB, 0u);
    // Until a whole label is on the array, the cached header does not count as one.
    ASSERT_EQ(GetModuleLabel("m1.b:1", 0, &l, &state), kOk);
    EXPECT_EQ(state, kLabelAbsent);

    ClearLog();
    CheckHostStor("m1");
    EXPECT_EQ(Writes(), (WriteList{{0, 448}}));
    EXPECT_STREQ(ArrayLabel().name, "m1");
    EXPECT_EQ(ArrayLabel().magic, kLabelMagic);
    ASSERT_EQ(GetModuleLabel("m1", 0, &l, &state), kOk);
    EXPECT_EQ(state, kLabelCurrent);
}

TEST_F(LabelTest, AWriteAfterAFailedCreationSendsTheWholeLabelAgain) {
    ModuleLabel l;
    std::uint32_t state = 0;
    ASSERT_EQ(GetModuleLabel("m1", kLabelReadController, &l, &state), kOk);
    ASSERT_EQ(state, kLabelAbsent);
    l.configChangeTime = 1234;
    // Fails one WRITE BUFFER only; the next attempt goes through.
    ArmFault(array_.dir, "check opcode=0x3b key=4 asc=0x44 ascq=0");
    ClearLog();
    EXPECT_EQ(SetModuleLabel("m1", &l), kCheckCondition);
    EXPECT_EQ(ArrayLabel().magic, 0u);

    // A time stamp written later, from the cached label, creates the label whole, named after
    // the module.
    ASSERT_EQ(GetModuleLabel("m1", 0, &l, &state), kOk);
    EXPECT_EQ(state, kLabelAbsent);
    l.configChangeTime = 5678;
    EXPECT_EQ(SetModuleLabel("m1", &l), kOk);
    // The log is not cleared between the two attempts, and the failed write is in it too. Both
    // send the whole label, although only the time stamp was changed the second time.
    EXPECT_EQ(Writes(), (WriteList{{0, 448}, {0, 448}}));
    EXPECT_STREQ(ArrayLabel().name, "m1");
    EXPECT_EQ(ArrayLabel().configChangeTime, 5678u);
}

TEST_F(LabelTest, WritesSendOnlyTheChangedWords) {
    PutLabel(1, "m1");
    ModuleLabel l;
    std::uint32_t state = 0;
    ASSERT_EQ(GetModuleLabel("m1", 0, &l, &state), kOk);
    ASSERT_EQ(state, kLabelCurrent);

    struct Case {
        const char* name;
        void (*change)(ModuleLabel&);
        WriteList writes;
    };
    // The label is carried from case to case, so each change starts from the one before. Mask A
    // goes from 5 to 1 and mask B from 0 to 6 in one write of 8 bytes, as their words at 52 and 56
    // adjoin. Flags at 40 and mask B at 56 have unchanged words between them and take two writes.
    const Case cases[] = {
        {"mask A", [](ModuleLabel& x) { x.lunMaskA = 0x5; }, {{52, 4}}},
        {"both masks", [](ModuleLabel& x) { x.lunMaskA = 0x1, x.lunMaskB = 0x6; }, {{52, 8}}},
        {"two-character name", [](ModuleLabel& x) { std::strcpy(x.name, "m2"); }, {{8, 4}}},
        {"flags and mask B",
         [](ModuleLabel& x) { x.flags = 1, x.lunMaskB = 0; }, {{40, 4}, {56, 4}}},
        {"nothing", [](ModuleLabel&) {}, {}},
    };
    // The registry knows m2 as well, so the label may carry that name.
    testsupport::RegisterModule("m2", "", 0, "", 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(l);
        ClearLog();
        ASSERT_EQ(SetModuleLabel("m1", &l), kOk);
        EXPECT_EQ(Writes(), c.writes);
    }
    const ModuleLabel onArray = ArrayLabel();
    EXPECT_STREQ(onArray.name, "m2");
    EXPECT_EQ(onArray.lunMaskA, 0x1u);
    EXPECT_EQ(onArray.rest[0], 0xAB) << "the uninterpreted bytes are carried";
}

TEST_F(LabelTest, WordsOfOtherWritersSurviveAndFailedWordsAreSentAgain) {
    PutLabel(1, "m1");
    ModuleLabel l;
    std::uint32_t state = 0;
    ASSERT_EQ(GetModuleLabel("m1", 0, &l, &state), kOk);
    // Another host writes its stamp after this process read the label.
    {
        standin::ArrayTransaction t(array_.dir);
        ASSERT_TRUE(t.Ok());
        // The last byte of the big-endian word at 44, so the stamp reads 0x77. The library's copy
        // still holds 0 there.
        t.Model().label[47] = 0x77;
        ASSERT_TRUE(t.Commit());
    }
    l.lunMaskA = 0x5;
    ArmFault(array_.dir, "check opcode=0x3b key=4 asc=0x44 ascq=0");
    EXPECT_EQ(SetModuleLabel("m1", &l), kCheckCondition);
    ClearLog();
    ASSERT_EQ(SetModuleLabel("m1", &l), kOk);
    // The failed write must not enter the cached copy, or this second call would find no
    // difference and send nothing. The stamp's word equals the cached one, so it is not sent and
    // the other host's value survives.
    EXPECT_EQ(Writes(), (WriteList{{52, 4}}));
    EXPECT_EQ(ArrayLabel().lunMaskA, 0x5u);
    EXPECT_EQ(ArrayLabel().configChangeTime, 0x77u);
}

TEST_F(LabelTest, StatesOfOldNewerAndMissingLabels) {
    ModuleLabel l;
    std::uint32_t state = 0;
    PutLabel(0, "m1");
    ASSERT_EQ(GetModuleLabel("m1", kLabelReadController, &l, &state), kOk);
    EXPECT_EQ(state, kLabelOld);
    l.lunMaskB = 2;
    ClearLog();
    ASSERT_EQ(SetModuleLabel("m1", &l), kOk);
    // Only mask B was changed, yet a label of version 0 is written whole.
    EXPECT_EQ(Writes(), (WriteList{{0, 448}}));
    EXPECT_EQ(ArrayLabel().version, 0) << "version 0 is kept";

    PutLabel(2, "m1");
    ASSERT_EQ(GetModuleLabel("m1", kLabelReadController, &l, &state), kOk);
    EXPECT_EQ(state, kLabelNewer);
    l.lunMaskB = 2;
    ClearLog();
    ASSERT_EQ(SetModuleLabel("m1", &l), kOk);
    // Planting the newer label set mask B back to 0, so the 2 is a change again. Unlike the old
    // label, this one gets only the changed word.
    EXPECT_EQ(Writes(), (WriteList{{56, 4}}));

    // A controller without buffer 0xEF: no label, every time, and writes change nothing.
    ArmFault(array_.dir, "nobuffer times=always");
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(GetModuleLabel("m1", kLabelReadController, &l, &state), kOk);
        EXPECT_EQ(state, kLabelAbsent);
        std::strcpy(l.name, "m1");
        EXPECT_EQ(SetModuleLabel("m1", &l), kOk);
    }
}

TEST_F(LabelTest, NamesNoModuleMayBearAreReplacedBeforeTheWrite) {
    PutLabel(1, "m1");
    ModuleLabel l;
    std::uint32_t state = 0;
    ASSERT_EQ(GetModuleLabel("m1", 0, &l, &state), kOk);
    const std::string bad[] = {array_.idA, "seventeen-chars-x", "a/b", "x~y"};
    for (const auto& name : bad) {
        SCOPED_TRACE(name);
        // The copy below adds no terminator, and the previous round left standin_001 here. Without
        // the clearing, a/b would become a/bndin_001.
        std::memset(l.name, 0, sizeof l.name);
        std::memcpy(l.name, name.data(), name.size());
        ASSERT_EQ(SetModuleLabel("m1", &l), kOk);
        // The replacement is put into the caller's label as well as onto the array.
        EXPECT_STREQ(l.name, "standin_001");
        EXPECT_STREQ(ArrayLabel().name, "standin_001");
    }
    std::strcpy(l.name, "m1");
    ASSERT_EQ(SetModuleLabel("m1", &l), kOk);
    EXPECT_STREQ(ArrayLabel().name, "m1") << "a registered module's name is kept";
}

TEST_F(LabelTest, TheLunDistributionIsSavedOnlyWhereItMeansSomething) {
    struct Case {
        const char* name;
        std::uint32_t maskA, maskB, pairMode, flags;
        bool saved;
    };
    // LUNs 0 and 1 on A with 2 and 3 on B are worth saving, four LUNs all on A are not. A single
    // LUN cannot be spread, so its mask is saved although it leaves B empty. A protected label or
    // a pair mode of 0 prevents saving.
    const Case cases[] = {
        {"spread pair", 0x3, 0xC, 1, 0, true},
        {"all on A", 0xF, 0, 1, 0, false},
        {"one LUN", 0x1, 0, 1, 0, true},
        {"protected", 0x3, 0xC, 1, kLabelProtected, false},
        {"single controller", 0x3, 0xC, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PutLabel(1, "m1", c.flags);
        // The label was planted behind the library's back, so its cached state has to go before
        // the next call.
        ResetLabelState();
        M1().ctlA.lunMask = c.maskA;
        M1().ctlB.lunMask = c.maskB;
        M1().pairMode = c.pairMode;
        SaveLunDistToHostStor("m1");
        const ModuleLabel l = ArrayLabel();
        // The planted masks are 0, so a 0 here means that nothing was written.
        EXPECT_EQ(l.lunMaskA, c.saved ? c.maskA : 0u);
        EXPECT_EQ(l.lunMaskB, c.saved ? c.maskB : 0u);
    }
    // Nothing is saved into an array that carries no label.
    SetArrayLabel({});
    ResetLabelState();
    SaveLunDistToHostStor("m1");
    EXPECT_EQ(ArrayLabel().magic, 0u);
}

TEST_F(LabelTest, ClearingRemovesAllButAProtectedLabel) {
    PutLabel(1, "m1", kLabelProtected);
    ClearLog();
    // A protected label is no error: the call returns kOk and sends no write.
    EXPECT_EQ(ClearHostStor("m1"), kOk);
    EXPECT_TRUE(Writes().empty());
    PutLabel(1, "m1");
    ResetLabelState();
    EXPECT_EQ(ClearHostStor("m1"), kOk);
    EXPECT_EQ(ArrayLabel().magic, 0u);
    const auto bytes = Model(array_.dir).label;
    EXPECT_TRUE(EntireBufferBlank(bytes.data()));
}

TEST_F(LabelTest, PairingComparesTheFirstSixteenCharactersOfTheNames) {
    const ListedArray other = MakeListedArray("other", "", "m2", 3, 5, 4, 5);
    // Neither 0 nor 1, so a call that leaves the result unset fails the check.
    std::uint32_t paired = 9;
    ASSERT_EQ(CheckHostStorePairing(array_.idA.c_str(), other.idA.c_str(), &paired), kOk);
    EXPECT_EQ(paired, 1u) << "neither carries a label";
    PutLabel(1, "module_alpha_001");
    ASSERT_EQ(CheckHostStorePairing(array_.idA.c_str(), other.idB.c_str(), &paired), kOk);
    EXPECT_EQ(paired, 0u) << "one labelled, one not";
    std::vector<std::uint8_t> bytes(kLabelLength);
    ModuleLabel l;
    l.magic = kLabelMagic;
    // Seventeen characters, of which the first sixteen equal the other array's module_alpha_001.
    // The last one must not count.
    std::strcpy(l.name, "module_alpha_0012");
    EncodeLabel(l, bytes.data());
    {
        // SetArrayLabel reaches only the fixture's own array, so the second one is changed by its
        // own transaction.
        standin::ArrayTransaction t(other.dir);
        ASSERT_TRUE(t.Ok());
        std::memcpy(t.Model().label.data(), bytes.data(), bytes.size());
        ASSERT_TRUE(t.Commit());
    }
    ASSERT_EQ(CheckHostStorePairing(array_.idA.c_str(), other.idA.c_str(), &paired), kOk);
    EXPECT_EQ(paired, 1u);
    EXPECT_EQ(CheckHostStorePairing("nosuch", other.idA.c_str(), &paired), kNoSuchEntity);
}

TEST_F(LabelTest, TheRegistryFollowsTheLabelsFlagsAndName) {
    // Independent controllers, B no longer on this host.
    PutLabel(1, "m1", kLabelIndependent);
    // Cuts the controller list down to its first entry, which leaves A listed and B not.
    ControllerList().numDevEntries = 1;
    CheckHostStor("m1");
    EXPECT_EQ(M1().indCtlFlag, 1u);
    EXPECT_EQ(M1().activeA, 1);
    EXPECT_EQ(M1().activeB, 0);

    PutLabel(1, "m1");
    CheckHostStor("m1");
    EXPECT_EQ(M1().indCtlFlag, 0u);
    // The list is still cut to one entry. B counts as active again because the label no longer
    // marks the controllers as independent.
    EXPECT_EQ(M1().activeB, 1);

    // A label naming another registered module: the module keeps its name, the conflict is kept.
    testsupport::RegisterModule("m2", "", 0, "", 0);
    PutLabel(1, "m2");
    CheckHostStor("m1");
    EXPECT_STREQ(M1().moduleName, "m1");
    std::uint32_t conflict = 0;
    char labelName[32] = "";
    ASSERT_EQ(DoesModuleConflict("m1.a", &conflict, labelName), kOk);
    EXPECT_EQ(conflict, 1u);
    EXPECT_STREQ(labelName, "m2");

    // A free name is adopted, and the conflict is over.
    PutLabel(1, "lab 7");
    CheckHostStor("m1");
    EXPECT_STREQ(M1().moduleName, "lab 7");
    // The new name has to reach both lists, or a lookup by name would depend on which one is
    // searched.
    EXPECT_STREQ(Registry().LocalModuleList[0].name, "lab 7");
    ASSERT_EQ(DoesModuleConflict("lab 7", &conflict, labelName), kOk);
    EXPECT_EQ(conflict, 0u);
}

}  // namespace

// Taking the weapon off before a system spell: the answers to the server's equipment list,
// and that none of the exchange reaches the log.
#include "client/characters/AutoUnequip.h"
#include "client/characters/CommonData.h"
#include "client/characters/Neighbours.h"
#include "client/config/ConfigEx.h"
#include "foundation/BRegexp.h"
#include "platform/Clock.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Qor::classAutoUnequip;
using TestSupport::Sjis;
using Strings = std::vector<std::string>;

namespace {

class RecordingServices : public Qor::classCharacterServices {
public:
    int Send(const std::string& text) override
    {
        sent.push_back(text);
        return -2;  // whatever the connection answers, the exchange goes on
    }
    void CloseConnection() override { ++closes; }
    void AddSystemMessage(const std::string&, bool, bool, bool) override {}
    void AddReceivedLine(const std::string&) override {}
    void SendStatusBarMap(const std::string&) override {}
    Strings sent;
    int closes = 0;
};

// The lines of an equipment list as the server sends them (our own sample texts).
Strings EquipmentList(const std::string& firstItem)
{
    return {"#list", firstItem, Sjis("[ 2] 皮の帽子          Wp:  0 [Arm]"), "#end-list"};
}

class AutoUnequipTest : public TestSupport::ClientTestFixture {
protected:
    AutoUnequipTest() : ClientTestFixture({.clock = true}) {}

    void SetUp() override
    {
        ClientTestFixture::SetUp();
        common_ = std::make_unique<Qor::classCommonData>("", *config_);
        unequip_ = std::make_unique<classAutoUnequip>(common_.get(), &services_);
    }

    void TearDown() override
    {
        unequip_.reset();
        common_.reset();
        ClientTestFixture::TearDown();
    }

    // The batch as the connection thread runs it through the rules: answers the lines that
    // pass on (they would reach the log). Markup is taken off for the plain text.
    Strings Batch(const Strings& lines)
    {
        Strings passed;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string plain = regexp_.Subst(lines[i], R"(/\/\*.*?\*\///g)");
            const std::string* next = i + 1 < lines.size() ? &lines[i + 1] : nullptr;
            switch (unequip_->FilterLine(regexp_, plain, next)) {
            case classAutoUnequip::TVerdict::Pass:
                passed.push_back(lines[i]);
                break;
            case classAutoUnequip::TVerdict::Drop:
                break;
            case classAutoUnequip::TVerdict::DropWithNext:
                ++i;
                break;
            }
        }
        return passed;
    }

    classBRegexp regexp_;
    std::unique_ptr<Qor::classCommonData> common_;
    RecordingServices services_;
    std::unique_ptr<classAutoUnequip> unequip_;
};

const std::string kSpell = "cast\nwizard eye";

TEST_F(AutoUnequipTest, AWeaponIsTakenOffForTheSpellAndPutOnAgain)
{
    struct Case {
        bool reequip, autoEquip;
        std::string expected;
    };
    const std::string sword = Sjis("ロングソード");
    const Case cases[] = {
        {true, true, "1\n" + kSpell + "\nequip " + sword + "\n"},
        {true, false, "1\n" + kSpell + "\n"},
        {false, true, "1\n" + kSpell + "\n"},
    };
    for (const Case& c : cases) {
        unequip_ = std::make_unique<classAutoUnequip>(common_.get(), &services_);
        services_.sent.clear();
        config_->Automation->AutoEquipSystemMagic = c.autoEquip;
        unequip_->Remember(kSpell, c.reequip);

        Strings batch = EquipmentList(Sjis("/*c=red*/[ 1] ロングソード      Wp: 12 [Wpn]/*.*/"));
        batch.push_back(Sjis("外す装備を選択して下さい"));
        batch.push_back("after the list");
        EXPECT_EQ(Batch(batch), Strings{"after the list"});
        EXPECT_EQ(services_.sent, Strings{c.expected});
        EXPECT_FALSE(unequip_->IsPending());

        // The server confirms the re-equip: swallowed only while it is awaited.
        const Strings confirmation = {Sjis("ロングソードを装備した。")};
        EXPECT_EQ(Batch(confirmation), c.reequip && c.autoEquip ? Strings{} : confirmation);
        EXPECT_EQ(Batch(confirmation), confirmation);
    }
}

TEST_F(AutoUnequipTest, AnyOtherFirstItemCancelsTheListAndCasts)
{
    for (const char* kind : {"Arm", "Acr"}) {
        services_.sent.clear();
        unequip_->Remember(kSpell, true);
        const Strings batch = EquipmentList(Sjis("[ 1] 鉄の鎧            Wp:  0 [") + kind + "]");
        EXPECT_TRUE(Batch(batch).empty()) << kind;
        EXPECT_EQ(services_.sent, Strings{".\n" + kSpell + "\n"}) << kind;
    }
}

TEST_F(AutoUnequipTest, NothingToTakeOffCastsAtOnce)
{
    for (const std::string& reply :
         {Sjis("DM > なにも装備していません"), Sjis("DM > 装備を外せません。"), std::string("DM > Can not unequip.")}) {
        services_.sent.clear();
        unequip_->Remember(kSpell, true);
        EXPECT_TRUE(Batch({reply}).empty()) << reply;
        EXPECT_EQ(services_.sent, Strings{kSpell + "\n"}) << reply;
        // The request is used up: the same text later is an ordinary line.
        EXPECT_EQ(Batch({reply}), Strings{reply});
    }
}

TEST_F(AutoUnequipTest, RequestsLapseAfterFiveSeconds)
{
    // Several quick requests keep the last spell, and each answer uses up one.
    unequip_->Remember("cast\nfirst", false);
    clock_.Advance(1000);
    unequip_->Remember(kSpell, false);
    Batch({Sjis("DM > なにも装備していません")});
    EXPECT_TRUE(unequip_->IsPending());
    Batch({Sjis("DM > なにも装備していません")});
    EXPECT_FALSE(unequip_->IsPending());
    EXPECT_EQ(services_.sent, (Strings{kSpell + "\n", kSpell + "\n"}));

    // A lapsed request does not count on when a new one comes.
    unequip_->Remember(kSpell, false);
    clock_.Advance(5001);
    unequip_->Remember(kSpell, false);
    Batch({Sjis("DM > なにも装備していません")});
    EXPECT_FALSE(unequip_->IsPending());

    // A list that comes later than 5000 ms after the request is an ordinary list.
    services_.sent.clear();
    unequip_->Remember(kSpell, false);
    clock_.Advance(5001);
    const Strings list = EquipmentList(Sjis("[ 1] ロングソード Wp: 12 [Wpn]"));
    EXPECT_EQ(Batch(list), list);
    EXPECT_TRUE(services_.sent.empty());

    // The prompt after the list shows when it comes in a later batch; a late confirmation of
    // the re-equip shows too.
    config_->Automation->AutoEquipSystemMagic = true;
    unequip_->Remember(kSpell, true);
    EXPECT_TRUE(Batch(EquipmentList(Sjis("[ 1] 短剣 Wp: 3 [Wpn]"))).empty());
    const Strings prompt = {"Input item number to unequip."};
    EXPECT_EQ(Batch(prompt), prompt);
    clock_.Advance(5001);
    const Strings confirmation = {Sjis("短剣を装備した。")};
    EXPECT_EQ(Batch(confirmation), confirmation);
}

} // namespace

// Whole attempts that need the second try: each first UDT connect waits out
// UDT's connect time-out (about 30 s), so these cases are slow.
#include "session/tests/AttemptTableFixture.h"

#include "stun/NatType.h"
#include "tests/support/FailuresToStderr.h"

using namespace halvex;
using namespace halvex::attempt_test;

namespace {

TEST_F(AttemptTableTest, SuccessOnTheSecondTry) {
    startDevice(/*misdial=*/true);
    AttemptRecord record;
    std::string log;
    ASSERT_EQ(attempt(record, &log), ResultCode::Ok) << log;
    EXPECT_EQ(stageList(record), joined(joined(cloudTry(1, "failed"), cloudTry(2, "ok")), {"0/listener:ok"}))
        << log;
    EXPECT_EQ(record.tries, 2);
    EXPECT_EQ(record.route, TunnelRoute::Cloud);
    // The failed try's connect keeps UDT's own words and code.
    const AttemptStage& firstUdt = record.stages[7];
    ASSERT_EQ(firstUdt.name, kStageUdtConnect);
    EXPECT_EQ(*firstUdt.detail("step"), "connect");
    EXPECT_NE(firstUdt.detail("udt_code"), nullptr);
    EXPECT_NE(log.find("connect: " + *firstUdt.detail("udt_text") + "\n"), std::string::npos) << log;
    // The second try's port is one higher.
    const AttemptStage* secondUdt = record.lastStage(kStageUdtConnect);
    EXPECT_EQ(std::stoi(*secondUdt->detail("local_port")), std::stoi(*firstUdt.detail("local_port")) + 1);
    EXPECT_EQ(record.lastStage(kStageRegister)->detail("name")->substr(8), "\xE2\x80\xA6-PHONE-RETRY");
    EXPECT_NE(readingOf(record, kLanguageEnglishUS).find("Connected through the cloud"), std::string::npos);
}

TEST_F(AttemptTableTest, NoDirectPathInEitherTry) {
    // The directory knows the device at a port where nothing answers.
    const UdpFd dead = testing_support::silentUdpSocket();
    directory.preset(device, "127.0.0.1", testing_support::boundPort(dead.get()), 6);
    AttemptRecord record;
    std::string log;
    ASSERT_EQ(attempt(record, &log), ResultCode::UdtConnectFailed) << log;
    EXPECT_EQ(stageList(record), joined(cloudTry(1, "failed"), cloudTry(2, "failed"))) << log;
    EXPECT_EQ(record.tries, 2);
    EXPECT_EQ(record.natType, NatOpen);  // loopback: nothing in the way
    const std::string reading = readingOf(record, kLanguageEnglishUS);
    EXPECT_NE(reading.find("no direct path opened in two tries"), std::string::npos) << reading;
    EXPECT_NE(reading.find("NAT type is open (no NAT)"), std::string::npos) << reading;
    EXPECT_NE(reading.find("the device's NAT type is not known here"), std::string::npos) << reading;
}

}  // namespace

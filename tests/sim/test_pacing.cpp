// The line's pace: at 9600 baud 8N1 a byte takes 1/960 s in either direction.
// The one test here that runs in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/sim/sim_support.h"

namespace halvane::test {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Never sooner than the line can carry the bytes. Later only by how late a busy
// machine runs the simulator: each byte is due at a time counted from the start
// of its packet, so such delays do not add up, while a pace that drifts (a sleep
// per byte) would be late by a share of the whole.
void ExpectLineTime(double took, double expected, const std::string& what) {
    EXPECT_GE(took, expected * 0.99) << what;
    EXPECT_LE(took, expected * 1.02 + 0.15) << what;
}

class PacingTest : public ::testing::Test, public SimFixture {};

TEST_F(PacingTest, BytesTakeTheirLineTimeAt9600Baud) {
    sim::Options o = Fast();
    o.baud = 9600;
    o.identity = std::string(478, 'x');  // 480 bytes with CR LF
    Start(o);
    HostLine host(sim->ComName());

    // Out: "9" in, 480 bytes back.
    Clock::time_point start = Clock::now();
    host.Send("9");
    EXPECT_EQ(host.Await("\r\n", 3000).size(), 480u);
    ExpectLineTime(SecondsSince(start), 481 / 960.0, "identity");

    // In: about 4,800 bytes of image, then 16 bytes of "Write complete\r\n".
    const SrecImage image = MakeSrec(files, "paced", {{0x1000, 1990}}, 5, "-obs=32");
    const std::string bytes = WithoutFinalLineEnd(image.mot);
    ASSERT_NEAR(static_cast<double>(bytes.size()), 4800.0, 100.0);
    host.Send("4");
    host.Await("Please send a mot file\r\n");
    start = Clock::now();
    host.Send(bytes);
    const std::string reply = host.Await("complete", 10000);
    const double expected = static_cast<double>(bytes.size() + 16) / 960.0;
    ExpectLineTime(SecondsSince(start), expected, reply);
    EXPECT_EQ(ReadFile(FlashFile(1, "bin")), image.bin);
}

}  // namespace
}  // namespace halvane::test

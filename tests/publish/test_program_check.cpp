// The shipped check command, on loopback only: hosts where nothing listens.
#include "publish/diagnostics.h"

#include "program_run.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace publish;

namespace {

// A port on loopback where nothing listens.
std::string refusingHost()
{
    // The server is a local, so it closes on return and frees the port the system gave it; nothing
    // listens there afterwards, so connecting to it is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return "127.0.0.1:" + std::to_string(probe.serverPort());
}

TEST(ProgramCheck, HostsThatServeNothingFailTheCheck)
{
    const std::string primary = refusingHost();
    const std::string fallback = refusingHost();
    // Two such ports give two distinct hosts, so each host's rows can be told apart in the output.
    const ProgramRun result = run({"check", "--primary", primary, "--fallback", fallback});
    EXPECT_EQ(result.status, kExitCheckFailed) << result.err;
    const std::vector<std::string> out = lines(result.out);
    // Five lines: a header, one unreachable row per host, then one "no usable manifest" line per
    // host, primary first.
    ASSERT_EQ(out.size(), 5u) << result.out;
    // rfind from position 0 matches only at the start, so this checks that the first line begins
    // with "HOST".
    EXPECT_EQ(out[0].rfind("HOST", 0), 0u);
    EXPECT_NE(out[1].find(primary + "  launcher/launcher_runtime.json  unreachable: "),
              std::string::npos)
        << out[1];
    EXPECT_NE(out[2].find(fallback + "  launcher/launcher_runtime.json  unreachable: "),
              std::string::npos)
        << out[2];
    EXPECT_EQ(out[3], primary + ": no usable manifest");
    EXPECT_EQ(out[4], fallback + ": no usable manifest");
}

}  // namespace

// The shipped check command, on loopback only: hosts where nothing listens.
#include "build_config.h"
#include "publish/common/diagnostics.h"
#include "publish/hosts/ca_file.h"

#include "http_test_server.h"
#include "program_run.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace publish;

namespace {

// A port on loopback where nothing listens.
std::string refusingHost()
{
    return HttpTestServer::refusingUrl("/").authority().toStdString();
}

TEST(ProgramCheck, HostsThatServeNothingFailTheCheck)
{
    const std::string primary = refusingHost();
    const std::string fallback = refusingHost();
    const ProgramRun result = run({"check", "--primary", primary, "--fallback", fallback});
    EXPECT_EQ(result.status, kExitCheckFailed) << result.err;
    // The failures are problems, on standard error; the summary is the result.
    const std::vector<std::string> err = lines(result.err);
    ASSERT_EQ(err.size(), 3u) << result.err;
    EXPECT_EQ(err[0].rfind("HOST", 0), 0u);
    // The manifest's row names its path on the host.
    const std::string manifestRow =
        std::string("  ") + (config::kManifestPath + 1) + "  unreachable: ";
    EXPECT_NE(err[1].find(primary + manifestRow), std::string::npos) << err[1];
    EXPECT_NE(err[2].find(fallback + manifestRow), std::string::npos) << err[2];
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{primary + ": no usable manifest",
                                                           fallback + ": no usable manifest"}));
}

TEST(ProgramCheck, ACaFileThatHoldsNoCertificateIsAnInputError)
{
    QTemporaryDir folder;
    const std::string notACertificate = folder.filePath(QStringLiteral("ca.pem")).toStdString();
    std::ofstream(notACertificate) << "-----BEGIN NOTHING-----\n";
    const std::string missing = folder.filePath(QStringLiteral("missing.pem")).toStdString();
    const std::string primary = refusingHost();

    ProgramRun result = run({"check", "--primary", primary, "--ca", notACertificate});
    EXPECT_EQ(result.status, kExitUsageOrIo);
    EXPECT_EQ(result.err,
              problemLine({QString::fromStdString(notACertificate), ca_text::noCertificate()}));
    EXPECT_EQ(result.out, "") << "no host was asked";

    result = run({"check", "--primary", primary, "--ca", missing});
    EXPECT_EQ(result.status, kExitUsageOrIo);
    EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("vellquarn-publish: " + missing + ": ", 0), 0u) << result.err;
}

}  // namespace

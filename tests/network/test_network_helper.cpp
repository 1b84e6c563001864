/*
 * Checks three helpers. contentRequest builds the request for a content URL. NetworkHelper picks
 * the manifest endpoint from an argument, or from a flag that persists between calls.
 * replaceDomainInJson swaps the primary host for the fallback host in fetched text. Host names and
 * the manifest path come from build_config.h, so expectations are built from the same constants.
 */
#include "bootstrapper/network_helper.h"

#include "bootstrapper/transfer_policy.h"
#include "build_config.h"

#include <QNetworkRequest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// Copied into std::string so expected URLs can be built with +.
const std::string kPrimary = config::kPrimaryHost;
const std::string kFallback = config::kFallbackHost;
const std::string kPath = config::kManifestPath;

TEST(ContentRequest, SendsTheTokenAndNeverFollowsRedirects)
{
    const QUrl url(QStringLiteral("https://cdn.example/files/lib/modules"));
    const QNetworkRequest request = contentRequest(url);
    EXPECT_EQ(request.url(), url);
    EXPECT_EQ(request.header(QNetworkRequest::UserAgentHeader).toByteArray(),
              QByteArray(config::kClientToken));
    // Manual policy means a redirect reply is returned as is. The HTTP/2 check below passes its
    // default as true, so the attribute must be set to false explicitly.
    EXPECT_EQ(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
              QNetworkRequest::ManualRedirectPolicy);
    // HTTP/1.1 under Qt 6 too, whose default would take HTTP/2 where offered.
    EXPECT_FALSE(request.attribute(QNetworkRequest::Http2AllowedAttribute, true).toBool());
}

TEST(NetworkHelper, EndpointFollowsTheArgumentAndThenTheStickyFlag)
{
    // While the flag is off, the argument alone picks the host.
    EXPECT_EQ(NetworkHelper::getRuntimeEndpoint(false), "https://" + kPrimary + kPath);
    EXPECT_EQ(NetworkHelper::getRuntimeEndpoint(true), "https://" + kFallback + kPath);

    // Once set, the flag overrides an argument of false.
    NetworkHelper::setUseFallback(true);
    EXPECT_EQ(NetworkHelper::getRuntimeEndpoint(false), "https://" + kFallback + kPath);
    // Reset before the test ends, since the flag outlives the call.
    NetworkHelper::setUseFallback(false);
    EXPECT_EQ(NetworkHelper::getRuntimeEndpoint(false), "https://" + kPrimary + kPath);
}

struct RewriteCase {
    const char* name;
    std::string text;
    bool fromFallback;
    std::string expected;
};

void PrintTo(const RewriteCase& row, std::ostream* out)
{
    *out << row.name;
}

class HostRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(HostRewrite, ReplacesThePrimaryHostOnlyInFallbackText)
{
    const RewriteCase& rewrite = GetParam();
    // Text from the primary comes back byte for byte. Text from the fallback is read as UTF-8, so
    // invalid bytes become EF BF BD and a NUL ends nothing. Every exact, case-sensitive occurrence
    // of the primary host is then replaced, left to right without overlap.
    const QByteArray result =
        replaceDomainInJson(QByteArray::fromStdString(rewrite.text), rewrite.fromFallback);
    EXPECT_EQ(result.toStdString(), rewrite.expected);
}

// The unsigned char cast keeps toupper defined for bytes above 127.
std::string upper(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// A manifest-shaped object with primary-host URLs at two depths.
const std::string kFileUrls = R"({"osx-x64":{"/bin":{"java":["00","1","https://)" + kPrimary +
                              R"(/rt/java"]},"a":["00","2","https://)" + kPrimary + R"(/rt/a"]}})";

INSTANTIATE_TEST_SUITE_P(
    Texts, HostRewrite,
    ::testing::Values(
        RewriteCase{"PrimaryTextIsUntouched", kFileUrls, false, kFileUrls},
        RewriteCase{"PrimaryTextNamingTheFallbackIsUntouched", "https://" + kFallback + "/x", false,
                    "https://" + kFallback + "/x"},
        RewriteCase{"PrimaryTextKeepsInvalidUtf8", "a\xff" + kPrimary, false, "a\xff" + kPrimary},
        RewriteCase{"EveryFileUrl", kFileUrls, true,
                    R"({"osx-x64":{"/bin":{"java":["00","1","https://)" + kFallback +
                        R"(/rt/java"]},"a":["00","2","https://)" + kFallback + R"(/rt/a"]}})"},
        RewriteCase{"AnyFieldNotOnlyUrls", R"({")" + kPrimary + R"(":")" + kPrimary + R"("})", true,
                    R"({")" + kFallback + R"(":")" + kFallback + R"("})"},
        RewriteCase{"OtherHostsAndOtherLetterCaseStay",
                    "https://other.example/a https://" + upper(kPrimary) + "/b", true,
                    "https://other.example/a https://" + upper(kPrimary) + "/b"},
        RewriteCase{"AdjacentOccurrencesDoNotOverlap", kPrimary + kPrimary, true,
                    kFallback + kFallback},
        RewriteCase{"NonAsciiTextSurvives", "\xd1\x84 " + kPrimary, true, "\xd1\x84 " + kFallback},
        RewriteCase{"InvalidUtf8BecomesReplacementCharacters", "a\xff" + kPrimary, true,
                    "a\xef\xbf\xbd" + kFallback},
        // Everything after a NUL is kept, and rewritten too.
        RewriteCase{"TextAfterANulByte", kPrimary + std::string(1, '\0') + kPrimary, true,
                    kFallback + std::string(1, '\0') + kFallback},
        RewriteCase{"Empty", "", true, ""}),
    [](const ::testing::TestParamInfo<RewriteCase>& row) { return std::string(row.param.name); });

}  // namespace

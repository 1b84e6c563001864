/*
 * Checks each request_log line builder against exact expected text, one table row per line kind,
 * and checks timestamp() separately. Each LineCase holds a lambda that builds its line from the
 * fixed kStamp, so the bracketed stamp at the start of every expected string stays constant. The
 * parameterized test compares the lambda's output with the expected string byte for byte. The last
 * argument of each instantiation turns the row's name into the gtest parameter name, so those
 * names must be unique valid identifiers.
 */
#include "bootstrapper/request.h"

#include <QDateTime>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using request_log::ReplySummary;

namespace {

// Passed as is as the stamp argument to every line builder, so it appears in brackets at the start
// of each expected line; timestamp() does not produce it here.
const std::string kStamp = "2025-03-04T10:15:30.456Z";

// Fills only status, reason and content length; other fields keep their defaults, which the
// plain-HTTP Done row expects to print as tls=no and elapsed=0ms.
ReplySummary summary(int status, const char* reason, qint64 contentLength)
{
    ReplySummary reply;
    reply.status = status;
    reply.reason = QString::fromUtf8(reason);
    reply.contentLength = contentLength;
    return reply;
}

// The builder is deferred in a std::function, so it runs inside the test body rather than when the
// parameter list is built.
struct LineCase {
    const char* name;
    std::function<std::string()> compose;
    std::string expected;
};

// Lets gtest print a failing row by its name rather than dumping the struct's bytes, which include
// a std::function.
void PrintTo(const LineCase& row, std::ostream* out)
{
    *out << row.name;
}

class RequestLogLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(RequestLogLine, IsComposedByteForByte)
{
    // Compared as std::string, so any difference fails, including one extra space or a changed
    // separator.
    EXPECT_EQ(GetParam().compose(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RequestLogLine,
    ::testing::Values(
        LineCase{"Start",
                 [] {
                     // GET is fixed in the text, the timeout is printed in milliseconds with an ms
                     // suffix, and the user agent is only ever shown as hidden.
                     return request_log::startLine(
                         kStamp, 1, QUrl(QStringLiteral("https://cdn.example/launcher/x.json")),
                         10000);
                 },
                 "[2025-03-04T10:15:30.456Z] [REQ 1] START GET https://cdn.example/launcher/x.json"
                 " | timeout=10000ms | headers: UA=<hidden>"},
        LineCase{"StartShowsTheUrlPrettyDecoded",
                 [] {
                     // The URL goes in percent-encoded and comes out decoded, for example a%20b
                     // becomes "a b", so the line shows a readable form rather than the encoded
                     // one.
                     return request_log::startLine(
                         kStamp, 2, QUrl(QStringLiteral("https://h.example/a%20b/%D1%84")), 5);
                 },
                 "[2025-03-04T10:15:30.456Z] [REQ 2] START GET https://h.example/a b/ф"
                 " | timeout=5ms | headers: UA=<hidden>"},
        LineCase{"Done",
                 [] {
                     // A TLS reply prints tls=yes, and status and reason are joined by a single
                     // space.
                     ReplySummary reply = summary(200, "OK", 512);
                     reply.encrypted = true;
                     reply.elapsedMs = 333;
                     return request_log::doneLine(kStamp, 1, reply);
                 },
                 "[2025-03-04T10:15:30.456Z] [REQ 1] DONE | status=200 OK | tls=yes"
                 " | content-length=512 | elapsed=333ms"},
        LineCase{"DoneWithoutStatusOrLengthOverPlainHttp",
                 [] {
                     // The largest unsigned 64-bit id must print in full with no sign. Status 0
                     // with an empty reason leaves two spaces after status=0, and a length of -1
                     // is printed unchanged.
                     return request_log::doneLine(kStamp, 18446744073709551615ULL,
                                                  summary(0, "", -1));
                 },
                 "[2025-03-04T10:15:30.456Z] [REQ 18446744073709551615] DONE | status=0  | tls=no"
                 " | content-length=-1 | elapsed=0ms"},
        LineCase{"ErrorWithHttpStatus",
                 [] {
                     // The error line shows the HTTP status and reason, then the numeric error
                     // code, then the error text word for word.
                     ReplySummary reply = summary(404, "Not Found", 9);
                     reply.errorCode = 203;
                     reply.errorText =
                         QStringLiteral("Error transferring x - server replied: Not Found");
                     reply.elapsedMs = 12;
                     return request_log::errorLine(kStamp, 2, reply);
                 },
                 "[2025-03-04T10:15:30.456Z] [REQ 2] ERROR | status=404 Not Found | code=203"
                 " | msg=Error transferring x - server replied: Not Found | elapsed=12ms"},
        LineCase{"ErrorWithoutHttpStatusHasTwoSpaces",
                 [] {
                     // With status 0 the error line prints status=-1, unlike the Done line, which
                     // prints 0. It is still followed by the two spaces of the empty reason.
                     ReplySummary reply = summary(0, "", -1);
                     reply.errorCode = 1;
                     reply.errorText = QStringLiteral("Connection refused");
                     reply.elapsedMs = 3;
                     return request_log::errorLine(kStamp, 1, reply);
                 },
                 "[2025-03-04T10:15:30.456Z] [REQ 1] ERROR | status=-1  | code=1"
                 " | msg=Connection refused | elapsed=3ms"},
        LineCase{"TimeoutShowsTheMeasuredTime",
                 [] {
                     // The elapsed value passed in, 10003, is printed as given rather than the
                     // configured timeout; the URL follows after a separator.
                     return request_log::timeoutLine(
                         kStamp, 1, 10003,
                         QUrl(
                             QStringLiteral("https://cdn.example/launcher/launcher_runtime.json")));
                 },
                 "[2025-03-04T10:15:30.456Z] [REQ 1] TIMEOUT after 10003ms"
                 " | url=https://cdn.example/launcher/launcher_runtime.json"},
        LineCase{
            "Redirect",
            [] {
                // A redirect line carries only the new target, after the word "to".
                return request_log::redirectLine(
                    kStamp, 1, QUrl(QStringLiteral("https://cdn.example/moved/here.json")));
            },
            "[2025-03-04T10:15:30.456Z] [REQ 1] REDIRECT to https://cdn.example/moved/here.json"}),
    [](const ::testing::TestParamInfo<LineCase>& row) { return std::string(row.param.name); });

// A UTC QDateTime paired with the exact ISO text that timestamp() must return for it.
struct StampCase {
    const char* name;
    QDateTime when;
    std::string expected;
};

void PrintTo(const StampCase& row, std::ostream* out)
{
    *out << row.name;
}

class RequestLogTimestamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(RequestLogTimestamp, IsIsoUtcWithMilliseconds)
{
    // The expected strings are ISO 8601 in UTC with a trailing Z and exactly three millisecond
    // digits.
    EXPECT_EQ(request_log::timestamp(GetParam().when), GetParam().expected);
}

// 45 ms must print as .045, midnight as all zeros, and the last millisecond of 29 February as
// .999, covering padding and both ends of the day.
INSTANTIATE_TEST_SUITE_P(
    Stamps, RequestLogTimestamp,
    ::testing::Values(StampCase{"MillisecondsArePadded",
                                QDateTime(QDate(2025, 3, 4), QTime(10, 15, 30, 45), Qt::UTC),
                                "2025-03-04T10:15:30.045Z"},
                      StampCase{"Midnight",
                                QDateTime(QDate(1999, 12, 31), QTime(0, 0, 0, 0), Qt::UTC),
                                "1999-12-31T00:00:00.000Z"},
                      StampCase{"LastMillisecondOfALeapDay",
                                QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC),
                                "2024-02-29T23:59:59.999Z"}),
    [](const ::testing::TestParamInfo<StampCase>& row) { return std::string(row.param.name); });

}  // namespace

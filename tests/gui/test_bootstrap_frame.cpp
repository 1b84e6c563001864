/*
 * Tests the bootstrap status window. They cover how it is built, the diagnostic lines it writes
 * while building and updating, how update() calls from any thread reach the label, and how the
 * window resizes. The size cases are a text within the design text width, a wider text up to the
 * widest window, and a text that must wrap. They also cover dragging with the left button. Each
 * fixture test gets a fresh frame and looks up its label and spinner children once. show() passes
 * a text in and waits until the label holds it, so the checks after it see the applied layout.
 * Expected sizes and positions come from the status_window helpers applied to the primary screen.
 */
#include "bootstrap_frame/bootstrap_frame.h"
#include "bootstrap_frame/status_label.h"
#include "bootstrap_frame/window_sizing.h"
#include "qt_printers.h"
#include "spinner/jspinner.h"
#include "stream_capture.h"
#include "utils/messages.h"
#include "wait_until.h"

#include <QCoreApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QSvgRenderer>
#include <QSvgWidget>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using status_window::DesignSpecs;

// Specs for the primary screen, from its geometry and device pixel ratio. These are the same two
// inputs the construction log reports.
DesignSpecs screenSpecs()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return status_window::calculateScaledSpecs(screen->geometry(), screen->devicePixelRatio());
}

// The expected top-left corner of a window of this size centred on the primary screen. Only the
// screen's size is passed, not its origin.
QPoint centredOnScreen(const QSize& window)
{
    return status_window::centredPosition(QGuiApplication::primaryScreen()->geometry().size(),
                                          window);
}

// Streams every argument into one string with a fold expression, so line("a", 3, "x", 4) gives
// "a3x4". Numbers are formatted by the stream's defaults, so a ratio of 2.0 comes out as 2.
template <typename... Parts>
std::string line(const Parts&... parts)
{
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// Members initialize in declaration order, so the frame exists before label and spinner are looked
// up in it.
class BootstrapFrameTest : public ::testing::Test {
protected:
    // findChild returns the first matching child, or null if there is none. The tests dereference
    // both pointers without checking.
    BootstrapFrameTest()
        : label(frame.findChild<StatusLabel*>()), spinner(frame.findChild<JSpinner*>())
    {
    }

    // Sends the text as the bootstrapper does and waits until the main
    // thread has applied it.
    void show(const QString& text)
    {
        frame.update(text.toStdWString());
        // An ASSERT in a void helper only returns from the helper. If the text never appears, the
        // failure is recorded, but the calling test goes on running.
        ASSERT_TRUE(waitUntil([&] { return label->text() == text; }));
    }

    // The whole-pixel advance in the label's current font. The expected window widths are built
    // from this value.
    int advanceOf(const QString& text) const
    {
        return QFontMetrics(label->font()).horizontalAdvance(text);
    }

    // A text of exactly this advance in the label's font, if one is found.
    std::optional<QString> textWithAdvance(int advance) const
    {
        // Advances are rounded sums of fractional glyph widths, so mixing three
        // glyphs of different widths reaches nearly every whole width.
        for (int wide = 0; wide <= 40; ++wide) {
            for (int narrow = 0; narrow <= 40; ++narrow) {
                for (int dots = 0; dots <= 3; ++dots) {
                    const QString text = QString(wide, QLatin1Char('W')) +
                                         QString(narrow, QLatin1Char('i')) +
                                         QString(dots, QLatin1Char('.'));
                    // Returns the first match in search order: fewest W's, then fewest i's, then
                    // fewest dots.
                    if (advanceOf(text) == advance) {
                        return text;
                    }
                }
            }
        }
        // All 41 × 41 × 4 = 6724 mixes failed, so callers skip the test rather than check the
        // wrong boundary.
        return std::nullopt;
    }

    // Recomputed for each test from the primary screen, so the expectations follow whatever
    // display the run has.
    const DesignSpecs specs = screenSpecs();
    BootstrapFrame frame;
    StatusLabel* label;
    JSpinner* spinner;
};

TEST_F(BootstrapFrameTest, IsBuiltHiddenFramelessAndCentredAtItsScaledSize)
{
    EXPECT_FALSE(frame.isVisible());
    EXPECT_EQ(frame.size(), QSize(specs.windowWidth, specs.windowHeight));
    // Already centred while still hidden, before any update has shown it.
    EXPECT_EQ(frame.pos(), centredOnScreen(frame.size()));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Vellquarn"));
    EXPECT_TRUE(frame.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(frame.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(frame.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(frame.windowIcon().isNull());
    // Only fragments of the style sheet are checked, so its other rules can change without
    // breaking this test.
    EXPECT_TRUE(frame.styleSheet().contains(
        QStringLiteral("border: %1px solid").arg(specs.windowBorderWidth)));
    EXPECT_TRUE(frame.styleSheet().contains(
        QStringLiteral("border-radius: %1px;").arg(specs.windowBorderRadius)));

    EXPECT_EQ(label->text(), QString::fromStdWString(utils::translation(utils::WaitingForData)));
    EXPECT_EQ(label->font().family(), QStringLiteral("Montserrat"));
    EXPECT_EQ(label->font().pixelSize(), specs.fontSize);
    EXPECT_EQ(label->font().weight(), QFont::Medium);
    // The face in use, on this build's weight scale (Qt 5: 57, Qt 6: 500).
    EXPECT_EQ(QFontInfo(label->font()).weight(), QFont::Medium);

    // Stops the test if there is no SVG widget, since the next lines dereference it.
    const auto* icon = frame.findChild<QSvgWidget*>();
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->renderer()->isValid());
    EXPECT_EQ(icon->size(), QSize(specs.iconWidth, specs.iconHeight));
    EXPECT_EQ(spinner->size(), QSize(specs.spinnerWidth, specs.spinnerHeight));
}

// A plain test rather than a fixture test, because the capture must begin before the frame is
// built. A fixture would construct its frame before the test body runs.
TEST(BootstrapFrameDiagnostics, ConstructionWritesItsStepsInOrder)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect geometry = screen->geometry();
    const DesignSpecs specs = screenSpecs();
    const std::string initialText =
        QString::fromStdWString(utils::translation(utils::WaitingForData)).toStdString();

    StreamCapture capture;
    const BootstrapFrame frame;
    const QPoint centre = centredOnScreen(frame.size());

    // The whole log, line by line; the numbers are streamed by line() the same way the log writes
    // them.
    const std::vector<std::string> expected = {
        "=== BootstrapFrame Constructor Started ===",
        "Setting up application icon...",
        "Icon added: :/icons/icon.png",
        "Window icon set successfully",
        line("Screen: ", geometry.width(), "x", geometry.height(),
             ", DPI: ", screen->devicePixelRatio()),
        line("Scale factor: ", status_window::scaleFactor(geometry)),
        "DesignSpecs calculated:",
        line("  windowWidth: ", specs.windowWidth, " (min size)"),
        line("  windowHeight: ", specs.windowHeight),
        line("  windowBorderRadius: ", specs.windowBorderRadius),
        line("  windowBorderWidth: ", specs.windowBorderWidth),
        line("  textWidth: ", specs.textWidth, " (max text width for min window)"),
        line("  fontSize: ", specs.fontSize),
        "=== Setting up components ===",
        line("Icon widget created: ", specs.iconWidth, "x", specs.iconHeight),
        "Label created with initial text: " + initialText,
        "Label WITHOUT fixed size - will be dynamic",
        "Setting up Montserrat font...",
        "Montserrat loaded: Montserrat",
        line("Font size set to: ", specs.fontSize, "px"),
        line("Spinner created: ", specs.spinnerWidth, "x", specs.spinnerHeight),
        "Default SVG icon loaded",
        "Components setup completed",
        "=== Setting up layout (Baseline alignment) ===",
        "Baseline alignment layout setup completed",
        line("Initial window size set to: ", specs.windowWidth, "x", specs.windowHeight),
        line("Centering window: moving to ", centre.x(), ",", centre.y()),
        "=== Constructor Completed ===",
    };
    // Vector equality, so any added, missing or reordered line fails.
    EXPECT_EQ(capture.errorLines(), expected);
}

TEST_F(BootstrapFrameTest, UpdateWritesItsStepsInOrder)
{
    // A non-Latin text checks that the wide string passed to update() is logged as the same
    // characters as this literal.
    const QString text = QStringLiteral("Загрузка файлов");
    std::vector<std::string> lines;
    {
        // Scoped so the capture covers exactly one applied update.
        StreamCapture capture;
        show(text);
        lines = capture.errorLines();
    }

    const int advance = advanceOf(text);
    const int height = frame.height();
    // The spinner is centred vertically using integer division. For a 53-pixel window and a
    // 20-pixel spinner, this gives 53/2 − 20/2 = 26 − 10 = 16.
    const int spinnerY = height / 2 - spinner->height() / 2;
    // Whole lines where the value is known here, prefixes elsewhere.
    const std::vector<std::string> expected = {
        ">>> UPDATE called <<<",
        ">>> Setting new text: 'Загрузка файлов'",
        ">>> Calling adjustSizeToContent...",
        "=== adjustSizeToContent ===",
        "Text: 'Загрузка файлов'",
        line("Actual text width in pixels: ", advance),
        "=== FORCE REPOSITIONING SPINNER ===",
        "iconWidget Y: ",
        "iconWidget center Y: ",
        "spinner old Y: ",
        "spinner target Y: ",
        "spinner new Y: ",
        "=== END FORCE REPOSITIONING ===",
        "=== FINAL Element positions ===",
        line("Window size: ", frame.width(), "x", height),
        "iconWidget FINAL: pos(",
        "label FINAL: pos(",
        line("spinner moved to Y: ", spinnerY, " (center: ", spinnerY + spinner->height() / 2, ")"),
        "Icon center Y: ",
        "Spinner center Y: ",
        "Y offset (should be 0): ",
        "",  // the alignment verdict, checked below
        "=== END FINAL positions ===",
        line("Final window size: ", frame.width(), "x", height),
        "=== adjustSizeToContent END ===",
        ">>> Centering on screen...",
        line("Centering window: moving to ", frame.x(), ",", frame.y()),
        ">>> Showing window...",
        ">>> UPDATE completed <<<",
    };
    // The counts must match before indexing, because the loop reads lines[i] for each expected
    // entry.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // rfind(prefix, 0) == 0 means the line starts with the expected text, so the entries that
        // are only prefixes match any value after them. The empty entry matches every line.
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0U) << "line " << i << ": " << lines[i];
    }
    // Index 21 is the verdict, the entry left empty in the list above.
    const std::string& verdict = lines[21];
    // "Still misaligned by " is 20 characters and " pixels" is 7, so a size above 27 requires a
    // number between them. For example, "Still misaligned by 2 pixels" has 28 characters.
    EXPECT_TRUE(verdict == "✅ Perfect alignment achieved!" ||
                (verdict.rfind("Still misaligned by ", 0) == 0 && verdict.size() > 27 &&
                 verdict.compare(verdict.size() - 7, 7, " pixels") == 0))
        << verdict;
}

TEST_F(BootstrapFrameTest, AppliesTheFirstUpdateOnlyOnceEventsRun)
{
    // Called on the main thread, update() still applies nothing at once. The text and the
    // visibility change only later, while waitUntil waits.
    frame.update(L"Launching");
    EXPECT_NE(label->text(), QStringLiteral("Launching"));
    EXPECT_FALSE(frame.isVisible());

    ASSERT_TRUE(waitUntil([&] { return label->text() == QStringLiteral("Launching"); }));
    EXPECT_TRUE(frame.isVisible());
}

TEST_F(BootstrapFrameTest, AppliesTextsFromAnotherThreadInOrderOnTheMainThread)
{
    const std::vector<std::wstring> texts = {L"Загрузка файлов", L"Updating permissions",
                                             L"Launching"};
    std::vector<std::string> lines;
    {
        StreamCapture capture;
        // One worker sends all three texts back to back. join() then guarantees that every call
        // has returned before the label is checked.
        std::thread worker([&] {
            for (const std::wstring& text : texts) {
                frame.update(text);
            }
        });
        worker.join();
        // Queued, not applied on the calling thread.
        EXPECT_NE(label->text(), QStringLiteral("Launching"));

        ASSERT_TRUE(waitUntil(
            [&] { return label->text() == QStringLiteral("Launching") && frame.isVisible(); }));
        lines = capture.errorLines();
    }

    std::vector<std::string> applied;
    int called = 0;
    // Counts the calls and keeps only the lines that apply a text. Their order shows the texts
    // were applied in the order they were sent.
    for (const std::string& entry : lines) {
        called += entry == ">>> UPDATE called <<<" ? 1 : 0;
        if (entry.rfind(">>> Setting new text: '", 0) == 0) {
            applied.push_back(entry);
        }
    }
    // Three calls logged means no update was dropped or merged with another.
    EXPECT_EQ(called, 3);
    EXPECT_EQ(applied, (std::vector<std::string>{">>> Setting new text: 'Загрузка файлов'",
                                                 ">>> Setting new text: 'Updating permissions'",
                                                 ">>> Setting new text: 'Launching'"}));
}

TEST_F(BootstrapFrameTest, SizesTheWindowToEachTextCase)
{
    const int fixed = status_window::fixedPart(specs);
    const int widest = status_window::maximumWidth(specs);

    // Empty text: design size, no width cap and no wrap.
    show(QString());
    EXPECT_EQ(frame.size(), QSize(specs.windowWidth, specs.windowHeight));
    EXPECT_EQ(label->maximumWidth(), status_window::kUnlimitedWidth);
    EXPECT_FALSE(label->wordWrap());

    const QString oneLine = QStringLiteral("Updating permissions");
    const int advance = advanceOf(oneLine);
    // Preconditions that put this text in the middle case. If the font metrics change so these
    // fail, the test stops instead of checking the wrong case.
    ASSERT_GT(advance, specs.textWidth);
    ASSERT_LE(fixed + advance, widest);
    show(oneLine);
    // The window grows by exactly the text's advance beyond the fixed part, and its height is
    // unchanged.
    EXPECT_EQ(frame.size(), QSize(fixed + advance, specs.windowHeight));
    // The label is pinned to the advance: its minimum and maximum widths are equal.
    EXPECT_EQ(label->minimumWidth(), advance);
    EXPECT_EQ(label->maximumWidth(), advance);
    EXPECT_FALSE(label->wordWrap());

    QString longText = QStringLiteral("Error creating root directory");
    // Appends words until the text no longer fits the widest window, so the wrapping case is
    // reached whatever the font metrics.
    while (fixed + advanceOf(longText) <= widest) {
        longText += QStringLiteral(" and more");
    }
    show(longText);
    // Widest window at the wrapped height. The label takes all the width left after the fixed
    // part.
    EXPECT_EQ(frame.size(), QSize(widest, status_window::wrappedHeight(specs)));
    EXPECT_EQ(label->minimumWidth(), widest - fixed);
    EXPECT_EQ(label->maximumWidth(), widest - fixed);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(frame.pos(), centredOnScreen(frame.size()));
    EXPECT_EQ(spinner->y(), frame.height() / 2 - spinner->height() / 2);
}

TEST_F(BootstrapFrameTest, AWrappedTextKeepsEveryLineInTheWindow)
{
    // A path with no space to break at, wider than the label by itself.
    const QString text =
        QStringLiteral("Network error during file verification: /Users/") +
        QString(60, QLatin1Char('x')) +
        QStringLiteral("/Library/Application Support/vellquarn/runtime/lib/modules");
    show(QStringLiteral("Downloading files"));  // as in the program: the window is on screen
    show(text);

    const int labelWidth = status_window::wrappedLabelWidth(specs);
    // A width of 100 labels is taken to hold the whole text on one line, so this value is a single
    // line's height.
    const int lineHeight = label->wrappedTextHeight(labelWidth * 100);
    // Ceiling division. For example, an advance of 500 over a 200-pixel label gives (500 + 199) /
    // 200 = 3. This is a lower bound, since breaks can waste width, which is why the height check
    // below uses at least.
    const int lines = (advanceOf(text) + labelWidth - 1) / labelWidth;
    ASSERT_GE(lines, 3);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->width(), labelWidth);
    EXPECT_GE(label->height(), lines * lineHeight);
    // The window is the wrapped design height, or the label plus top and bottom margins if that is
    // taller.
    EXPECT_EQ(frame.height(), std::max(status_window::wrappedHeight(specs),
                                       label->height() + 2 * specs.windowMargin));
    // The label's bottom edge, mapped into window coordinates, stays above the bottom margin.
    EXPECT_LE(label->mapTo(&frame, QPoint(0, label->height())).y(),
              frame.height() - specs.windowMargin);
    EXPECT_EQ(spinner->y(), frame.height() / 2 - spinner->height() / 2);
    EXPECT_EQ(frame.pos(), centredOnScreen(frame.size()));
}

TEST_F(BootstrapFrameTest, SwitchesCaseOnePixelPastEachLimit)
{
    const int fixed = status_window::fixedPart(specs);
    const int widest = status_window::maximumWidth(specs);
    const std::optional<QString> atTextWidth = textWithAdvance(specs.textWidth);
    const std::optional<QString> pastTextWidth = textWithAdvance(specs.textWidth + 1);
    const std::optional<QString> atWidest = textWithAdvance(widest - fixed);
    const std::optional<QString> pastWidest = textWithAdvance(widest - fixed + 1);
    // An exact boundary advance may not be reachable with these glyphs; the test is then skipped,
    // not failed.
    if (!atTextWidth || !pastTextWidth || !atWidest || !pastWidest) {
        GTEST_SKIP() << "no text of an exact boundary advance in this font size";
    }

    show(*atTextWidth);
    // Exactly at the text width, the window keeps its design size. One pixel more, and the window
    // grows by that pixel.
    EXPECT_EQ(frame.size(), QSize(specs.windowWidth, specs.windowHeight));
    show(*pastTextWidth);
    EXPECT_EQ(frame.size(), QSize(fixed + specs.textWidth + 1, specs.windowHeight));
    show(*atWidest);
    // At the widest width the text still fits on one line. One pixel past it, the text wraps and
    // the window takes the wrapped height.
    EXPECT_EQ(frame.size(), QSize(widest, specs.windowHeight));
    EXPECT_FALSE(label->wordWrap());
    show(*pastWidest);
    EXPECT_EQ(frame.size(), QSize(widest, status_window::wrappedHeight(specs)));
    EXPECT_TRUE(label->wordWrap());
}

TEST_F(BootstrapFrameTest, NarrowTextAfterAWiderOneKeepsTheLabelMinimum)
{
    const QString wider = QStringLiteral("Downloading files");
    const int advance = advanceOf(wider);
    ASSERT_GT(advance, specs.textWidth);
    show(wider);
    // After a wider text, the minimum width stays at that text's advance while the maximum is
    // lifted, so a narrow text does not shrink the label.
    show(QStringLiteral("i"));
    EXPECT_EQ(label->minimumWidth(), advance);
    EXPECT_EQ(label->maximumWidth(), status_window::kUnlimitedWidth);
    EXPECT_FALSE(label->wordWrap());
}

struct MouseStep {
    QEvent::Type type;
    Qt::MouseButton button;
    QPoint position;  // in the window for presses and releases, global for moves
};

// One named gesture and its expected result. With an offset, the final move must put the window at
// the cursor minus that offset; without one, the window must not move.
struct DragCase {
    const char* name;
    std::vector<MouseStep> steps;
    std::optional<QPoint> offset;  // cursor offset of a drag in progress, or none
};

// Lets gtest print a case by its name.
std::ostream& operator<<(std::ostream& out, const DragCase& c)
{
    return out << c.name;
}

class Dragging : public BootstrapFrameTest, public ::testing::WithParamInterface<DragCase> {
protected:
    // Builds both positions from the step. Presses and releases give window coordinates, and the
    // global position adds the frame's position. Moves give global coordinates, and the local
    // position subtracts it. Moves report the left button as held, a press holds its own button,
    // and a release holds none.
    void send(const MouseStep& step)
    {
        const bool press = step.type == QEvent::MouseButtonPress;
        const bool move = step.type == QEvent::MouseMove;
        const QPoint local = move ? step.position - frame.pos() : step.position;
        const QPoint global = move ? step.position : frame.pos() + step.position;
        const Qt::MouseButtons held = move ? Qt::MouseButtons(Qt::LeftButton)
                                           : (press ? Qt::MouseButtons(step.button) : Qt::NoButton);
        QMouseEvent event(step.type, local, global, step.button, held, Qt::NoModifier);
        // sendEvent delivers synchronously, so the frame's handlers have run before send returns.
        QCoreApplication::sendEvent(&frame, &event);
    }
};

// Each gesture ends with a move to (400, 300). After a left press at (10, 5), the window's
// top-left must land at (390, 295).
TEST_P(Dragging, MovesTheWindowOnlyDuringALeftButtonDrag)
{
    const QPoint start = frame.pos();
    for (const MouseStep& step : GetParam().steps) {
        send(step);
    }
    const QPoint cursor(400, 300);
    send({QEvent::MouseMove, Qt::NoButton, cursor});
    EXPECT_EQ(frame.pos(), GetParam().offset ? cursor - *GetParam().offset : start);
}

// A left press 10 pixels right of and 5 pixels below the window's top-left corner.
const MouseStep leftPress{QEvent::MouseButtonPress, Qt::LeftButton, {10, 5}};

// The last argument turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Gestures, Dragging,
    ::testing::Values(DragCase{"LeftPressDrags", {leftPress}, QPoint(10, 5)},
                      DragCase{"LeftPressAndMovesKeepDragging",
                               {leftPress, {QEvent::MouseMove, Qt::NoButton, {50, 60}}},
                               QPoint(10, 5)},
                      DragCase{"LeftReleaseEndsTheDrag",
                               {leftPress, {QEvent::MouseButtonRelease, Qt::LeftButton, {10, 5}}},
                               std::nullopt},
                      DragCase{"PressAtTheTopLeftPixelStartsNone",
                               {{QEvent::MouseButtonPress, Qt::LeftButton, {0, 0}}},
                               std::nullopt},
                      DragCase{"RightPressStartsNone",
                               {{QEvent::MouseButtonPress, Qt::RightButton, {10, 5}}},
                               std::nullopt},
                      DragCase{"RightReleaseKeepsALeftDrag",
                               {leftPress, {QEvent::MouseButtonRelease, Qt::RightButton, {10, 5}}},
                               QPoint(10, 5)}),
    [](const ::testing::TestParamInfo<DragCase>& row) { return std::string(row.param.name); });

}  // namespace

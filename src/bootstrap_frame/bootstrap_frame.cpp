/*
 * Builds and drives the status window, a frameless, translucent window that holds the mark, a
 * status label and a spinner. The constructor scales the design metrics to the primary screen,
 * then creates the widgets, lays them out, styles the window, sizes it and centres it. Text
 * changes arrive through update(), which queues applyText; applyText sets the label, lets
 * chooseWindowSize pick the width, wrapping and height, settles the layout, places the spinner,
 * re-centres the window and shows it. The three mouse handlers share dragPosition so the
 * borderless window can be dragged with the left button.
 */
#include "bootstrap_frame/bootstrap_frame.h"

#include "bootstrap_frame/qt_gui_compat.h"
#include "bootstrap_frame/status_label.h"
#include "bootstrap_frame/trace.h"
#include "bootstrap_frame/window_sizing.h"
#include "spinner/jspinner.h"
#include "utils/messages.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QSvgWidget>

using status_window::trace;

namespace {

// Plain character arrays: a constexpr QLatin1String from a literal needs
// strlen in a constant expression, which only GCC allows.
constexpr char kIconPath[] = ":/icons/icon.png";
// Montserrat Medium, under the SIL Open Font License 1.1 (resources/fonts/OFL.txt).
constexpr char kFontPath[] = ":/fonts/Montserrat-Medium.ttf";

// The product mark: a white chevron whose two strokes keep one width.
constexpr char kMarkSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="33" height="22" viewBox="0 0 33 22" )"
    R"(fill="none"><path d="M0 0H7L16.5 15.5L26 0H33L19.5 22H13.5Z" fill="white"/></svg>)";

// The window's stylesheet is a QWidget type rule, so it also reaches every child widget; without
// this override each child would paint its own dark background and border.
constexpr char kTransparentChild[] = "background: transparent; border: none;";

struct ScreenInfo {
    QRect geometry;
    double devicePixelRatio;
};

// The tallest the window may grow: no screen, no limit.
int availableHeight()
{
    // Used as the ceiling on the window height when chooseWindowSize runs.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        return screen->availableGeometry().height();
    }
    return QWIDGETSIZE_MAX;
}

ScreenInfo primaryScreenInfo()
{
    // The design size with ratio 1.0 gives a scale factor of exactly 1, so the design metrics are
    // used as they are.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        return {screen->geometry(), screen->devicePixelRatio()};
    }
    // Without a screen nothing can be shown; build the window at its design size.
    return {QRect(0, 0, 1920, 1080), 1.0};
}

void traceSpecs(double scaleFactor, const status_window::DesignSpecs& specs)
{
    trace("Scale factor: ", scaleFactor);
    trace("DesignSpecs calculated:");
    trace("  windowWidth: ", specs.windowWidth, " (min size)");
    trace("  windowHeight: ", specs.windowHeight);
    trace("  windowBorderRadius: ", specs.windowBorderRadius);
    trace("  windowBorderWidth: ", specs.windowBorderWidth);
    trace("  textWidth: ", specs.textWidth, " (max text width for min window)");
    trace("  fontSize: ", specs.fontSize);
}

}  // namespace

// The order matters: specs must be computed before the components, layout and stylesheet, because
// all of them read its sizes.
BootstrapFrame::BootstrapFrame() : QMainWindow(nullptr, Qt::WindowFlags())
{
    trace("=== BootstrapFrame Constructor Started ===");
    setWindowTitle(QStringLiteral("Vellquarn"));
    // Replaces all window flags with this one; with no frame, moving the window depends on the
    // mouse handlers below.
    setWindowFlags(Qt::FramelessWindowHint);
    // Lets the 0.86 alpha background and the rounded border corners show what lies behind the
    // window.
    setAttribute(Qt::WA_TranslucentBackground, true);
    setupApplicationIcon();

    const ScreenInfo screen = primaryScreenInfo();
    trace("Screen: ", screen.geometry.width(), "x", screen.geometry.height(),
          ", DPI: ", screen.devicePixelRatio);
    specs = status_window::calculateScaledSpecs(screen.geometry, screen.devicePixelRatio);
    traceSpecs(status_window::scaleFactor(screen.geometry), specs);

    setupComponents();
    setupLayout();
    // At design scale this is a 1 px border with a 16 px radius; on a 1.5× screen the values are
    // truncated to 1 px and 24 px.
    setStyleSheet(QStringLiteral("QWidget {background-color: rgba(0, 0, 0, 0.86);"
                                 "border: %1px solid rgba(255, 255, 255, 0.28);"
                                 "border-radius: %2px;}")
                      .arg(specs.windowBorderWidth)
                      .arg(specs.windowBorderRadius));

    // At this point the label has not been measured; the first applyText resizes the window to fit
    // its text.
    resize(specs.windowWidth, specs.windowHeight);
    trace("Initial window size set to: ", specs.windowWidth, "x", specs.windowHeight);
    centerOnScreen();
    trace("=== Constructor Completed ===");
}

void BootstrapFrame::setupApplicationIcon()
{
    trace("Setting up application icon...");
    QIcon icon;
    // When the resource is missing no icon is added, and the window keeps its default icon.
    if (QFile::exists(QLatin1String(kIconPath))) {
        icon.addFile(QLatin1String(kIconPath));
        trace("Icon added: ", kIconPath);
    } else {
        trace("Icon not found: ", kIconPath);
    }

    if (icon.isNull()) {
        trace("Failed to set window icon - no icons loaded");
        return;
    }
    setWindowIcon(icon);
    trace("Window icon set successfully");
}

void BootstrapFrame::setupComponents()
{
    trace("=== Setting up components ===");

    // Created without a parent; the layout built in setupLayout takes ownership of it.
    iconWidget = new QSvgWidget;
    iconWidget->setFixedSize(specs.iconWidth, specs.iconHeight);
    iconWidget->setStyleSheet(QLatin1String(kTransparentChild));
    trace("Icon widget created: ", specs.iconWidth, "x", specs.iconHeight);

    label = new StatusLabel(QString::fromStdWString(utils::translation(utils::WaitingForData)));
    label->setStyleSheet(
        QStringLiteral("QLabel {color: white;background: transparent;border: none;}"));
    // StatusLabel's wrapped painting reads this bottom flag to decide where a short text sits.
    label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    trace("Label created with initial text: ", label->text());
    trace("Label WITHOUT fixed size - will be dynamic");

    // Must run after the label exists, because it starts from the label's current font.
    setupMontserratFont();

    spinner = new JSpinner;
    spinner->setFixedSize(specs.spinnerWidth, specs.spinnerHeight);
    spinner->setStyleSheet(QLatin1String(kTransparentChild));
    trace("Spinner created: ", specs.spinnerWidth, "x", specs.spinnerHeight);

    setDefaultIcon();
    trace("Components setup completed");
}

void BootstrapFrame::setupMontserratFont()
{
    trace("Setting up Montserrat font...");
    // A return value of -1 means the resource could not be loaded, and a fallback family is used
    // instead.
    const int fontId = QFontDatabase::addApplicationFont(QLatin1String(kFontPath));
    QFont font = label->font();
    if (fontId == -1) {
        font.setFamily(QStringLiteral("Arial"));
        trace("Using fallback font: Arial");
    } else {
        const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
        // When the family list is empty, the label keeps its current family but still receives the
        // size and weight set below.
        if (!families.isEmpty()) {
            font.setFamily(families.first());
            trace("Montserrat loaded: ", families.first());
        }
    }

    // A pixel size, not a point size, so the text scales with the same factor as the window.
    font.setPixelSize(specs.fontSize);
    font.setWeight(QFont::Medium);
    // 100 percent is the normal letter spacing.
    font.setLetterSpacing(QFont::PercentageSpacing, 100);
    trace("Font size set to: ", specs.fontSize, "px");
    label->setFont(font);
}

void BootstrapFrame::setDefaultIcon()
{
    iconWidget->load(QByteArray(kMarkSvg));
    iconWidget->show();
    trace("Default SVG icon loaded");
}

void BootstrapFrame::setupLayout()
{
    trace("=== Setting up layout (Baseline alignment) ===");

    // Owned by the window through its parent; all other widgets end up beneath it once they are
    // added to layouts.
    auto* central = new QWidget(this);
    central->setStyleSheet(QStringLiteral("border: 0px;"));
    setCentralWidget(central);

    auto* mainLayout = new QHBoxLayout(central);
    mainLayout->setContentsMargins(specs.windowMargin, specs.windowMargin, specs.windowMargin,
                                   specs.windowMargin);
    mainLayout->setSpacing(0);

    auto* contentWidget = new QWidget;
    contentWidget->setStyleSheet(QStringLiteral("background: transparent;  border: 0px;"));
    auto* contentLayout = new QHBoxLayout(contentWidget);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(specs.iconTextSpacing);
    contentLayout->addWidget(iconWidget, 0, Qt::AlignLeft | Qt::AlignTop);
    // Stretch 1 gives the label whatever width the icon leaves; stretch 0 keeps the icon at its
    // fixed size.
    contentLayout->addWidget(label, 1, Qt::AlignLeft | Qt::AlignTop);

    // The icon and the label form one group, so their spacing stays apart from the wider gap
    // before the spinner.
    mainLayout->addWidget(contentWidget, 1, Qt::AlignLeft | Qt::AlignTop);
    mainLayout->addSpacing(specs.spinnerSpacing);
    mainLayout->addWidget(spinner, 0, Qt::AlignRight | Qt::AlignTop);

    trace("Baseline alignment layout setup completed");
}

void BootstrapFrame::update(const std::wstring& text)
{
    trace(">>> UPDATE called <<<");
    // Always queued, so the text lands in event order on the main thread.
    QMetaObject::invokeMethod(
        this, [this, copy = text] { applyText(copy); }, Qt::QueuedConnection);
}

void BootstrapFrame::applyText(const std::wstring& text)
{
    const QString newText = QString::fromStdWString(text);
    trace(">>> Setting new text: '", newText, "'");
    // The new text must be in place before measuring, and the size must be final before centring,
    // because centring uses the window size.
    label->setText(newText);
    trace(">>> Calling adjustSizeToContent...");
    adjustSizeToContent();
    trace(">>> Centering on screen...");
    centerOnScreen();
    trace(">>> Showing window...");
    // The window first appears with the first applied text, not at construction.
    show();
    trace(">>> UPDATE completed <<<");
}

void BootstrapFrame::adjustSizeToContent()
{
    if (label == nullptr) {
        trace("adjustSizeToContent: label is NULL!");
        return;
    }
    const QString text = label->text();
    trace("=== adjustSizeToContent ===");
    trace("Text: '", text, "'");
    // The one-line advance and the height of the text wrapped at wrappedLabelWidth(specs) are both
    // passed in; chooseWindowSize decides between one line and wrapping.
    const int textAdvance = QFontMetrics(label->font()).horizontalAdvance(text);
    trace("Actual text width in pixels: ", textAdvance);

    const status_window::WindowSizing sizing = status_window::chooseWindowSize(
        textAdvance, label->wrappedTextHeight(status_window::wrappedLabelWidth(specs)),
        availableHeight(), specs);
    label->setMaximumWidth(sizing.labelMaximumWidth);
    // When no minimum is given, the label's earlier minimum width stays as it was.
    if (sizing.labelMinimumWidth) {
        label->setMinimumWidth(*sizing.labelMinimumWidth);
    }
    // Switches StatusLabel between its one-line and its wrapped size hints and painting.
    label->setWordWrap(sizing.wordWrap);
    resize(sizing.windowSize);

    // The chosen height is passed on so the spinner can be centred on it, whatever height the
    // layout settles at.
    settleLayout(sizing.windowSize.height());
    trace("Final window size: ", width(), "x", height());
    trace("=== adjustSizeToContent END ===");
}

void BootstrapFrame::settleLayout(int chosenHeight)
{
    QWidget* central = centralWidget();
    if (central == nullptr || central->layout() == nullptr) {
        return;
    }
    // Invalidating and then activating recomputes the child geometry now, instead of on a later
    // event.
    central->layout()->invalidate();
    central->layout()->activate();
    central->adjustSize();
    // Lets the new geometry reach every child before the spinner is placed.
    // A later update queued meanwhile may run to its end in here.
    QCoreApplication::processEvents();

    // Runs first; reportPositions then sets the spinner's final y.
    alignSpinnerWithIcon();
    reportPositions(chosenHeight);
}

void BootstrapFrame::alignSpinnerWithIcon()
{
    if (iconWidget == nullptr || spinner == nullptr) {
        return;
    }
    // With the icon at y 16 and height 21, the centre is 16 + 10 = 26; for a 20 px spinner the
    // target is 26 − 10 = 16.
    const int iconCentre = iconWidget->y() + iconWidget->height() / 2;
    const int target = iconCentre - spinner->height() / 2;
    const int oldY = spinner->y();
    spinner->move(spinner->x(), target);

    trace("=== FORCE REPOSITIONING SPINNER ===");
    trace("iconWidget Y: ", iconWidget->y());
    trace("iconWidget center Y: ", iconCentre);
    trace("spinner old Y: ", oldY);
    trace("spinner target Y: ", target);
    trace("spinner new Y: ", spinner->y());
    trace("=== END FORCE REPOSITIONING ===");
}

void BootstrapFrame::reportPositions(int chosenHeight)
{
    trace("=== FINAL Element positions ===");
    trace("Window size: ", width(), "x", height());
    if (iconWidget != nullptr) {
        trace("iconWidget FINAL: pos(", iconWidget->x(), ",", iconWidget->y(), ") size(",
              iconWidget->width(), "x", iconWidget->height(), ")");
    }
    if (label != nullptr) {
        trace("label FINAL: pos(", label->x(), ",", label->y(), ") size(", label->width(), "x",
              label->height(), ")");
    }
    if (spinner != nullptr) {
        // Centred on the chosen height: this replaces the placement by the icon.
        const int y = chosenHeight / 2 - spinner->height() / 2;
        spinner->move(spinner->x(), y);
        trace("spinner moved to Y: ", y, " (center: ", y + spinner->height() / 2, ")");
    }
    if (iconWidget != nullptr && spinner != nullptr) {
        // The icon's y is inside the content group, the spinner's inside the
        // window, so the two centres differ by the margin.
        const int iconCentre = iconWidget->y() + iconWidget->height() / 2;
        const int spinnerCentre = spinner->y() + spinner->height() / 2;
        // Used only for the trace; no widget is moved on the strength of it.
        const int difference = iconCentre - spinnerCentre;
        trace("Icon center Y: ", iconCentre);
        trace("Spinner center Y: ", spinnerCentre);
        trace("Y offset (should be 0): ", difference);
        if (difference == 0) {
            trace("✅ Perfect alignment achieved!");
        } else {
            trace("Still misaligned by ", difference, " pixels");
        }
    }
    trace("=== END FINAL positions ===");
}

void BootstrapFrame::centerOnScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen the window keeps its current position.
    if (screen == nullptr) {
        return;
    }
    // The position is computed from the full screen size, not the available area.
    const QPoint position = status_window::centredPosition(screen->geometry().size(), size());
    trace("Centering window: moving to ", position.x(), ",", position.y());
    move(position);
}

void BootstrapFrame::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Only the left button starts a drag; the stored point is the grab offset inside the
        // window.
        dragPosition = qt_compat::localPosition(*event);
        event->accept();
    }
}

void BootstrapFrame::mouseMoveEvent(QMouseEvent* event)
{
    // A press at the top-left pixel leaves (0, 0), which means "no drag".
    if (dragPosition.isNull()) {
        return;
    }
    // Subtracting the grab offset keeps the same window pixel under the cursor while dragging.
    move(qt_compat::globalPosition(*event) - dragPosition);
    event->accept();
}

void BootstrapFrame::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A null point ends the drag, so later moves without a press are ignored.
        dragPosition = QPoint();
        event->accept();
    }
}

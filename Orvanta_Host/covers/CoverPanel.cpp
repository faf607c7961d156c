/*
 * Builds the black cover for one monitor and gives the engine a handle to it. The function from
 * coverPanelMaker constructs the panel, prepares its X11 window before the first show, shows it
 * and wraps it in a PanelHandle. The handle passes highlight and countdown calls on and holds the
 * panel weakly, so a call after the panel is gone does nothing; dropping the handle hides and
 * deletes the panel. The parts are placed by hand in layOut, from the panel's width and height, at
 * construction and again on a resize.
 */
#include "Orvanta_Host/covers/CoverPanel.h"

#include "OrvantaKit/covers/CoverMessage.h"
#include "Orvanta_Host/covers/CountdownRing.h"
#include "Orvanta_Host/covers/GradientLabel.h"
#include "Orvanta_Host/covers/X11CoverWindow.h"
#include "Orvanta_Host/windows/AppIdentity.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

#ifndef ORVANTA_WEB_ADDRESS
#error "ORVANTA_WEB_ADDRESS must be defined by the build"
#endif

namespace orvanta {
namespace {

// Sizes in points, and where the parts sit as shares of the panel's height and width.
constexpr int iconSide = 84;
constexpr int brandSize = 28;
constexpr int messageSize = 26;
constexpr int inUseSize = 20;
constexpr int buttonSize = 15;
constexpr int footerSize = 13;
constexpr int highlightHeight = 48;
constexpr int footerInset = 28;
// Shares of the height, measured to a part's centre: on a panel 1080 high the brand centres at
// 259.2, the texts at 540 + 32.4 = 572.4 and the highlight line at 820.8.
constexpr double brandAt = 0.24;
constexpr double textsBelowCentre = 0.03;
constexpr double highlightAt = 0.76;
constexpr double widestShare = 0.9;

// Text colours on a dark cover: primary, secondary and tertiary labels.
const QColor labelColour(255, 255, 255, 217);
const QColor secondaryColour(255, 255, 255, 140);
const QColor tertiaryColour(255, 255, 255, 64);

void styled(QLabel& label, int size, QFont::Weight weight, const QColor& colour) {
    QFont font = label.font();
    font.setPixelSize(size);
    font.setWeight(weight);
    label.setFont(font);
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

// A one-line label cut at its end with "…" when its text is wider than its room. Its text stays
// whole for screen readers. Main thread; a child of a cover panel.
class TailLabel final : public QLabel {
public:
    TailLabel(const QString& text, int size, QFont::Weight weight, const QColor& colour,
              QWidget* parent)
        : QLabel(text, parent) {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        styled(*this, size, weight, colour);
    }

    // No minimum width, so a layout may make the label narrower than its text; QLabel's own hint
    // asks room for the whole line.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        const QRect room = contentsRect();
        painter.drawText(room, int(alignment()),
                         fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
    }
};

// A position in a list that an index keeps going round.
std::size_t position(int index, std::size_t count) {
    // The remainder keeps the index's sign, hence the added n: with 6 entries, -1 gives -1, then
    // 5, and 7 gives 1. The count must not be 0; showHighlight returns before this with an empty
    // list.
    const int n = int(count);
    return std::size_t((index % n + n) % n);
}

QRect centredAt(QPointF centre, QSize size) {
    return QRect(int(std::lround(centre.x() - size.width() / 2.0)),
                 int(std::lround(centre.y() - size.height() / 2.0)), size.width(), size.height());
}

// The handle the engine keeps for a panel on show. Main thread.
class PanelHandle final : public CoverPanelHandle {
public:
    explicit PanelHandle(CoverPanel* panel) : panel_(panel) {}

    ~PanelHandle() override {
        if (!panel_)
            return;
        // Hidden now so that the monitor clears at once, as the deletion waits for the event loop.
        panel_->hide();
        // Later: the handle may be dropped from inside the panel's own button press.
        panel_->deleteLater();
    }

    void showHighlight(int index) override {
        if (panel_)
            panel_->showHighlight(index);
    }

    void showCountdown(int seconds, bool animated, double progress) override {
        // A panel with a button has no ring, and the call then does nothing.
        if (panel_ && panel_->countdown())
            panel_->countdown()->showCountdown(seconds, animated, progress);
    }

    void orderOut() override {
        if (panel_)
            panel_->hide();
    }

private:
    QPointer<CoverPanel> panel_;
};

} // namespace

const std::array<std::vector<QRgb>, 6> CoverPanel::palettes = {{
    {0x5AC8FA, 0x0A84FF},
    {0xBF5AF2, 0xFF6482, 0xFF9F0A},
    {0x64D2FF, 0x5E5CE6},
    {0x30D158, 0x64D2FF},
    {0xFF9F0A, 0xFF375F},
    {0x5E5CE6, 0xBF5AF2},
}};

const QString CoverPanel::webAddress = QStringLiteral(ORVANTA_WEB_ADDRESS);

// The children are made before the panel gets its geometry, because layOut, which a resize also
// runs, uses them. Only the disconnect action is moved out of the request here; its other fields
// are still read below.
CoverPanel::CoverPanel(CoverPanelRequest request, const CoverSettings& settings,
                       std::vector<std::size_t> highlights)
    : disconnect_(std::move(request.disconnect)), highlights_(std::move(highlights)) {
    // The bypass of the window manager lasts only off X11; X11CoverWindow::prepare takes that flag
    // away again there.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    brand_ = new QWidget(this);
    auto* brand = new QVBoxLayout(brand_);
    brand->setContentsMargins(0, 0, 0, 0);
    brand->setSpacing(10);
    auto* icon = new QLabel(brand_);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setFixedSize(iconSide, iconSide);
    icon->setScaledContents(true);
    icon->setPixmap(AppIdentity::icon().pixmap(QSize(iconSide, iconSide), devicePixelRatioF()));
    brand->addWidget(icon, 0, Qt::AlignHCenter);
    brand->addWidget(
        new TailLabel(QStringLiteral("Orvanta"), brandSize, QFont::Medium, labelColour, brand_));

    texts_ = new QWidget(this);
    auto* texts = new QVBoxLayout(texts_);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(14);
    const QString message = QString::fromStdString(settings.message());
    // An empty message gets no label at all, so the layout leaves no gap for it; message_ stays
    // null, which layOut checks.
    if (!message.isEmpty()) {
        // The message is the owner's sentence or two: wrapped to the cover's width, never cut.
        message_ = new QLabel(message, texts_);
        message_->setObjectName(QStringLiteral("message"));
        message_->setTextFormat(Qt::PlainText);
        message_->setAlignment(Qt::AlignCenter);
        message_->setWordWrap(true);
        styled(*message_, messageSize, QFont::Medium, labelColour);
        texts->addWidget(message_);
    }
    auto* inUse = new TailLabel(QString::fromStdString(request.inUseLine), inUseSize, QFont::Normal,
                                secondaryColour, texts_);
    inUse->setObjectName(QStringLiteral("inUse"));
    texts->addWidget(inUse);
    // The layout's own 14 still separates the two widgets, so a spacer of 22 - 14 = 8 makes the
    // whole gap 22.
    texts->addSpacing(22 - texts->spacing());
    if (request.countdown) {
        countdown_ = new CountdownRing(texts_);
        texts->addWidget(countdown_, 0, Qt::AlignHCenter);
    } else {
        auto* button = new QPushButton(QString::fromStdString(request.buttonTitle), texts_);
        QFont large = button->font();
        large.setPixelSize(buttonSize);
        button->setFont(large);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        // A rounded button of the cover's own, alike under every style: the style's own button,
        // drawn from the black panel's palette, came out a plain white rectangle.
        button->setStyleSheet(QStringLiteral(
            "QPushButton { color: rgba(255, 255, 255, 217); background: rgba(255, 255, 255, 41);"
            " border: 1px solid rgba(255, 255, 255, 64); border-radius: 9px;"
            " padding: 6px 22px; }"
            "QPushButton:hover { background: rgba(255, 255, 255, 61); }"
            "QPushButton:pressed { background: rgba(255, 255, 255, 92); }"));
        connect(button, &QPushButton::clicked, this, [this] { disconnectTapped(); });
        texts->addWidget(button, 0, Qt::AlignHCenter);
    }

    highlight_ = new GradientLabel(this);
    // Read once, when the panel is made: showHighlight still sets the line on a hidden label but
    // does not bring it into view.
    highlight_->setVisible(settings.highlights());

    if (!webAddress.isEmpty()) {
        footer_ = new TailLabel(webAddress, footerSize, QFont::Normal, tertiaryColour, this);
        footer_->setObjectName(QStringLiteral("footer"));
    }

    const Rect& screen = request.screen;
    const QRect frame(int(screen.minX()), int(screen.minY()), int(screen.size.width),
                      int(screen.size.height));
    if (QScreen* shown = QGuiApplication::screenAt(frame.center()))
        setScreen(shown);
    setGeometry(frame);
    // A widget not yet shown gets its resize event only when it is shown, so the parts are placed
    // here as well.
    layOut();
}

void CoverPanel::showHighlight(int index) {
    if (highlights_.empty())
        return;
    const std::size_t shown = highlights_[position(index, highlights_.size())];
    const auto& line = CoverMessage::highlights.at(shown);
    highlight_->showLine(QString::fromUtf8(line.data(), qsizetype(line.size())),
                         palettes.at(shown));
}

void CoverPanel::disconnectTapped() {
    // A copy: the action may end this panel's life.
    if (const auto disconnect = disconnect_)
        disconnect();
}

void CoverPanel::resizeEvent(QResizeEvent*) {
    layOut();
}

void CoverPanel::layOut() {
    const double w = width();
    const double h = height();
    brand_->setGeometry(centredAt({w / 2, brandAt * h}, brand_->sizeHint()));

    // As wide as the message on one line would be, up to the widest share; as tall as the
    // wrapped message needs there.
    const int widest = int(widestShare * w);
    // A wrapping label's size hint can be narrower than its text on one line, so the message is
    // measured itself. On a panel 1920 wide the widest is 1728: a message 2400 long wraps at 1728,
    // while one 500 long, with no margin, takes 501 unless another part is wider.
    int textsWidth = texts_->sizeHint().width();
    if (message_)
        textsWidth =
            std::max(textsWidth, message_->fontMetrics().horizontalAdvance(message_->text()) +
                                     2 * message_->margin() + 1);
    textsWidth = std::min(textsWidth, widest);
    const QLayout* texts = texts_->layout();
    // Once a label wraps, its height depends on its width, so the width has to be settled first.
    const int textsHeight = texts->hasHeightForWidth() ? texts->totalHeightForWidth(textsWidth)
                                                       : texts_->sizeHint().height();
    texts_->setGeometry(
        centredAt({w / 2, h / 2 + textsBelowCentre * h}, QSize(textsWidth, textsHeight)));

    // The width is a share of the panel, not the line's own, so a change of line needs no new
    // layout; GradientLabel centres the text inside.
    highlight_->setGeometry(
        centredAt({w / 2, highlightAt * h}, QSize(int(widestShare * w), highlightHeight)));

    if (!footer_)
        return;
    // The centre is worked back from the bottom edge: at height 1080 a footer 20 high centres at
    // 1042 and ends 28 above the panel's edge.
    QSize footer = footer_->sizeHint();
    footer.setWidth(std::min(footer.width(), widest));
    footer_->setGeometry(centredAt({w / 2, h - footerInset - footer.height() / 2.0}, footer));
}

CoverPanelMaker coverPanelMaker(std::shared_ptr<const CoverSettings> settings,
                                HostEnvironment::LockScreen lock) {
    // Both values are captured by copy, so the function can outlive this call; they are asked
    // again for each panel it makes.
    return [settings, lock](CoverPanelRequest request) -> std::unique_ptr<CoverPanelHandle> {
        const Rect& screen = request.screen;
        // A monitor Qt has no screen for yet gets no panel: the covers try again later.
        if (X11CoverWindow::onX11() &&
            !X11CoverWindow::hasScreenAt(QRect(int(screen.minX()), int(screen.minY()),
                                               int(screen.size.width), int(screen.size.height))))
            return nullptr;
        auto* panel =
            new CoverPanel(std::move(request), *settings,
                           CoverMessage::shownHighlights(lock.unlockOffered(), lock.canLock()));
        X11CoverWindow::prepare(panel);
        panel->show();
        panel->raise();
        return std::make_unique<PanelHandle>(panel);
    };
}

} // namespace orvanta

/*
 * Builds the What's New window from the release notes the first time it is shown and reuses it
 * afterwards. `show` loads the notes and `makeView` lays them out: a `section` for each release
 * that `WhatsNewList` lets through, and in it a `group` for each kind of change. The widgets are
 * filled once and don't follow later changes to the notes. Inside the view, Qt's parents own the
 * widgets; the view itself has no parent and belongs to `WhatsNewWindow`.
 */
#include "Orvanta_Host/windows/WhatsNewWindow.h"

#include "Orvanta_Host/about/ThisBuild.h"
#include "Orvanta_Host/windows/AppResources.h"
#include "Orvanta_Host/windows/Labels.h"
#include "Orvanta_Host/windows/WhatsNewList.h"
#include "Orvanta_Host/windows/WindowPlacement.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvanta {
namespace {

// The window's size when first made, and the smallest its content may be, in points.
constexpr QSize whatsNewSize{560, 520};
constexpr QSize whatsNewSmallest{420, 320};

// The scale is relative to the font the plain label starts with, so headings follow the desktop's
// font size: at 10 points, 1.1 gives 11.
QLabel* scaledLabel(const QString& content, QWidget* parent, double scale, int weight) {
    auto* label = plainLabel(content, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    return label;
}

// A glyph standing for the kind's symbol, from the common fonts.
QString glyph(ReleaseNotes::ChangeKind kind) {
    switch (kind) {
    case ReleaseNotes::ChangeKind::new_:
        return QStringLiteral("✦");
    case ReleaseNotes::ChangeKind::improved:
        return QStringLiteral("↑");
    case ReleaseNotes::ChangeKind::fixed:
        return QStringLiteral("⚒");
    case ReleaseNotes::ChangeKind::removed:
        return QStringLiteral("⊖");
    }
    // Reached only by a value outside the four kinds; the heading then starts with no glyph.
    return {};
}

void colour(QLabel& label, ReleaseNotes::ChangeKind kind) {
    // Works on a copy of the label's palette, from which the highlight and placeholder colours are
    // also read, and changes only the text's colour.
    QPalette palette = label.palette();
    switch (kind) {
    case ReleaseNotes::ChangeKind::new_:
        palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
        break;
    case ReleaseNotes::ChangeKind::improved:
        palette.setColor(QPalette::WindowText, QColor(0x2e, 0x9e, 0x44));
        break;
    case ReleaseNotes::ChangeKind::fixed:
        palette.setColor(QPalette::WindowText, QColor(0xe6, 0x7e, 0x00));
        break;
    case ReleaseNotes::ChangeKind::removed:
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        break;
    }
    label.setPalette(palette);
}

// One kind's changes, read out as one element.
QWidget* group(const WhatsNewList::Group& changes, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("group"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(6);
    const QString kind = qtText(ReleaseNotes::rawText(changes.kind));
    auto* heading =
        scaledLabel(glyph(changes.kind) + QStringLiteral(" ") + kind, box, 0.95, QFont::DemiBold);
    heading->setObjectName(QStringLiteral("kind"));
    // The symbol's name isn't displayed; the property carries it beside the glyph that stands for
    // it.
    heading->setProperty("symbol", qtText(ReleaseNotes::symbol(changes.kind)));
    colour(*heading, changes.kind);
    column->addWidget(heading);
    // Gathers what is read out for the whole group, the kind first: "New, first change, second
    // change".
    QStringList spoken{kind};
    for (const auto& change : changes.changes) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* bullet = plainLabel(QStringLiteral("•"), box);
        bullet->setForegroundRole(QPalette::PlaceholderText);
        row->addWidget(bullet, 0, Qt::AlignTop);
        // Each change is built twice from the same pieces: `marked` with code tags for display,
        // `plain` without them for reading out.
        QString marked;
        QString plain;
        for (const auto& piece : WhatsNewList::pieces(change)) {
            // Escaped before the tags go round it, since the label reads its text as rich text:
            // angle brackets and ampersands in the notes then show as written instead of acting as
            // markup.
            const QString escaped = qtText(piece.text).toHtmlEscaped();
            marked += piece.code ? QStringLiteral("<code>") + escaped + QStringLiteral("</code>")
                                 : escaped;
            plain += qtText(piece.text);
        }
        auto* line = new QLabel(marked, box);
        line->setTextFormat(Qt::RichText);
        line->setObjectName(QStringLiteral("change"));
        line->setWordWrap(true);
        // The label's own text holds tags and escapes, so the plain wording is given as its name.
        line->setAccessibleName(plain);
        row->addWidget(line, 1, Qt::AlignTop);
        column->addLayout(row);
        spoken << plain;
    }
    box->setAccessibleName(spoken.join(QStringLiteral(", ")));
    return box;
}

QWidget* section(const ReleaseNotes::Release& release, const std::string& runningBuild,
                 QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("release"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(2);
    auto* title = scaledLabel(qtText(WhatsNewList::sectionTitle(release)), box, 1.1, QFont::Bold);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    auto* subtitle = scaledLabel(qtText(release.subtitle(runningBuild)), box, 0.85, QFont::Normal);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    // An empty subtitle is hidden, as even a label without text would take up a line's height.
    subtitle->setVisible(!subtitle->text().isEmpty());
    column->addWidget(subtitle);
    column->addSpacing(4);
    for (const auto& changes : WhatsNewList::groups(release))
        column->addWidget(group(changes, box));
    return box;
}

// The list of releases, or the line saying there are no notes. Main thread; the window it is.
QWidget* makeView(const ReleaseNotes& notes, const std::string& runningBuild) {
    // Made without a parent, which makes it a window of its own; the caller has to delete it.
    auto* view = new QWidget;
    view->setWindowTitle(WhatsNewWindow::title);
    view->setMinimumSize(whatsNewSmallest);
    auto* stack = new QGridLayout(view);
    stack->setContentsMargins(0, 0, 0, 0);

    auto* scroller = new QScrollArea(view);
    scroller->setObjectName(QStringLiteral("releases"));
    // The list takes the width of the visible area, so long changes wrap. This matters because the
    // horizontal scroll bar is off and anything wider would be out of reach.
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroller);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(16, 16, 16, 16);
    for (const auto& release : WhatsNewList::shownReleases(notes))
        column->addWidget(section(release, runningBuild, list));
    // Takes up the spare height, so a short list stays at the top instead of spreading over the
    // window.
    column->addStretch(1);
    scroller->setWidget(list);
    stack->addWidget(scroller, 0, 0);

    if (notes.releases.empty()) {
        auto* empty = plainLabel(qtText(WhatsNewList::emptyText), view);
        empty->setObjectName(QStringLiteral("empty"));
        empty->setForegroundRole(QPalette::PlaceholderText);
        // Shares the scroller's grid cell and, being made later, lies above it, centred over the
        // empty list.
        stack->addWidget(empty, 0, 0, Qt::AlignCenter);
    }
    return view;
}

} // namespace

// Hands over the loading function without calling it, so the notes aren't read at launch; the
// running build is looked up right away.
WhatsNewWindow::WhatsNewWindow(std::shared_ptr<Settings> settings)
    : WhatsNewWindow(AppResources::releaseNotes, WhatsNewList::runningBuild(ThisBuild::info()),
                     std::move(settings)) {}

WhatsNewWindow::WhatsNewWindow(std::function<ReleaseNotes()> load, std::string runningBuild,
                               std::shared_ptr<Settings> settings)
    : load_(std::move(load)), runningBuild_(std::move(runningBuild)),
      settings_(std::move(settings)) {}

// Nothing else owns the view. If `show` was never called the pointer is null, and deleting null
// does nothing.
WhatsNewWindow::~WhatsNewWindow() {
    delete window_.data();
}

void WhatsNewWindow::show() {
    if (!window_) {
        window_ = makeView(load_(), runningBuild_);
        // The size comes before the placing: a kept frame then replaces it, and centring reckons
        // with it when there is none. Placing belongs in this branch because with settings each
        // call adds another keeper of the frame to the window.
        window_->resize(whatsNewSize);
        WindowPlacement::place(*window_, settings_, "WhatsNew");
    }
    WindowPlacement::present(*window_);
}

} // namespace orvanta

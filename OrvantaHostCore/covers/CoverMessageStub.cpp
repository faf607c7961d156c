// STAND-IN for OrvantaKit's CoverMessage (see the header).

#include "OrvantaHostCore/covers/CoverMessageStub.h"

#include <QString>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace orvanta::CoverMessageStub {
namespace {

// These are format characters, not controls, so the category test in clean misses them and they
// are listed here.
constexpr std::array<char32_t, 12> bidiControls = {0x200E, 0x200F, 0x061C, 0x202A, 0x202B, 0x202C,
                                                   0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};

} // namespace

const std::array<std::string_view, 6> highlights = {
    "See and control this Mac from your own devices.",
    "Every window at your device's own shape, sharp.",
    "End-to-end encrypted. Our servers never see your screen.",
    "Unlock your Mac with Face ID.",
    "Locks the moment you disconnect.",
    "Your Mac's sound comes along.",
};

std::string clean(std::string_view text) {
    QString spaced;
    for (const char32_t c : QString::fromUtf8(text.data(), qsizetype(text.size())).toUcs4()) {
        // Spaces are tested first because tabs and newlines are also controls: "a\tb" becomes "a
        // b", not "ab".
        if (QChar::isSpace(c))
            spaced += u' ';
        else if (QChar::category(c) != QChar::Other_Control &&
                 std::find(bidiControls.begin(), bidiControls.end(), c) == bidiControls.end())
            spaced += QString::fromUcs4(&c, 1);
    }
    const QString joined = spaced.split(u' ', Qt::SkipEmptyParts).join(u' ');
    // Counts graphemes, so the cut can't split a letter from its accent.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, joined);
    std::size_t count = 0;
    qsizetype end = joined.size();
    while (characters.toNextBoundary() != -1) {
        // The 80th boundary is the end of the 80th character; shorter text never reaches it and
        // keeps its full length.
        if (++count == longest) {
            end = characters.position();
            break;
        }
    }
    // The cut may fall just after a space, hence the second trim.
    return joined.left(end).trimmed().toStdString();
}

} // namespace orvanta::CoverMessageStub

/*
 * Reads a whole resource file into a string and hands it to the matching parser. A file that can't
 * be read as UTF-8 reaches the parser as empty text.
 */
#include "Orvanta_Host/windows/AppResources.h"

#include "OrvantaKit/support/UnicodeText.h"

#include <QFile>

namespace orvanta {

std::string AppResources::text(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    std::string read(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Text that validUtf8 would change is refused whole rather than passed on altered.
    if (UnicodeText::validUtf8(read) != read)
        return {};
    return read;
}

ReleaseNotes AppResources::releaseNotes() {
    return ReleaseNotes::parse(text(releaseNotesFile));
}

Acknowledgements AppResources::acknowledgements() {
    return Acknowledgements::parse(text(acknowledgementsFile));
}

} // namespace orvanta

/*
 * Runs avahi-browse as a child process and turns its line-by-line output into a map of services
 * keyed by name. A `Browser` keeps its process running and applies lines as they arrive, while
 * `browseOnce` lets a process end and then applies its whole output. Both go through `applyLine`,
 * so they read the format alike.
 */
#include "tools/testdevice/AdvertBrowser.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace orvanta::testdevice {
namespace {

// Splits avahi-browse's parsable TXT field: quoted "key=value" strings separated by spaces.
std::map<std::string, std::string> parseTxt(const std::string& field) {
    // `"a=1" "b=x=y"` gives a → 1 and b → x=y, since only the first '=' splits. A string without
    // '=' is dropped, and an unclosed quote ends the parse with what was found so far.
    std::map<std::string, std::string> txt;
    std::size_t at = 0;
    while ((at = field.find('"', at)) != std::string::npos) {
        const auto end = field.find('"', at + 1);
        if (end == std::string::npos)
            break;
        const std::string entry = field.substr(at + 1, end - at - 1);
        const auto equals = entry.find('=');
        if (equals != std::string::npos)
            txt[entry.substr(0, equals)] = entry.substr(equals + 1);
        at = end + 1;
    }
    return txt;
}

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // The TXT field is last and may itself hold ';', so split only the nine before it.
    for (int i = 0; i < 9; ++i) {
        const auto semicolon = line.find(';', start);
        if (semicolon == std::string::npos)
            break;
        fields.push_back(line.substr(start, semicolon - start));
        start = semicolon + 1;
    }
    // The rest of the line becomes the last field, so a resolved line gives ten and a shorter one
    // gives fewer; callers check the count before indexing.
    fields.push_back(line.substr(start));
    return fields;
}

// Applies one line of avahi-browse's parsable output: "=" resolved, "-" removed.
void applyLine(const std::string& line, std::map<std::string, BrowsedService>& services) {
    const auto fields = splitFields(line);
    if (fields.size() >= 4 && fields[0] == "-") {
        services.erase(fields[3]);
        return;
    }
    if (fields.size() < 10 || fields[0] != "=")
        return;
    // Keyed by name alone: a later line for the same name replaces the whole entry.
    services[fields[3]] = {fields[3], fields[7], std::stoi(fields[8]), parseTxt(fields[9])};
}

QStringList browseArguments(const std::string& type) {
    return {"--resolve", "--parsable", "--no-db-lookup", QString::fromStdString(type)};
}

} // namespace

Browser::Browser(const std::string& type) : process_(std::make_unique<QProcess>()) {
    QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, [this] { read(); });
    process_->start("avahi-browse", browseArguments(type));
}

Browser::~Browser() {
    // Disconnected first, so that output arriving during the wait below can't call `read` on
    // members already destroyed or about to be.
    process_->disconnect();
    process_->kill();
    process_->waitForFinished(2000);
}

void Browser::read() {
    pending_ += process_->readAllStandardOutput().toStdString();
    std::size_t end;
    // A chunk may end in mid-line; that tail stays in `pending_` until its newline comes.
    while ((end = pending_.find('\n')) != std::string::npos) {
        applyLine(pending_.substr(0, end), services_);
        pending_.erase(0, end + 1);
    }
}

bool Browser::waitFor(
    const std::function<bool(const std::map<std::string, BrowsedService>&)>& condition,
    double seconds) {
    return waitUntil([&] { return condition(services_); }, seconds);
}

std::map<std::string, BrowsedService> browseOnce(const std::string& type) {
    QProcess process;
    auto arguments = browseArguments(type);
    // Makes avahi-browse exit by itself once it has listed what it found, which the wait below
    // relies on.
    arguments.prepend("--terminate");
    process.start("avahi-browse", arguments);
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10);
    std::map<std::string, BrowsedService> services;
    const auto output = process.readAllStandardOutput().toStdString();
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        applyLine(output.substr(start, end - start), services);
        start = end + 1;
    }
    return services;
}

} // namespace orvanta::testdevice

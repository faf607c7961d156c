/*
 * Keeps each secret as a JSON file in one folder, under a name computed from its service and
 * account. Reading goes through readItemFile, which checks the opened file before taking its
 * bytes, and copy then decodes them. Writing encodes the whole item first and hands it to
 * writeFileAtomically. updateGeneric joins the two, so it works only on an item that replace has
 * already stored. Outcomes travel as status codes, with itemNotFound kept apart from the other
 * failures.
 */
#include "platform/linux/SecretStore.h"

#include "OrvantaKit/support/AtomicFile.h"
#include "OrvantaKit/support/Log.h"
#include "OrvantaKit/wire/Hex.h"
#include "OrvantaKit/wire/JsonFields.h"
#include "OrvantaKit/wire/SignedInput.h"
#include "OrvantaKit/wire/WireCodec.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

// Owner read and write only, for the file that holds a private key.
constexpr mode_t itemMode = 0600;

void logFailure(const std::string& what, const std::filesystem::path& file, int error) {
    Log::line("host: " + what + " " + file.string() + " failed (" + std::strerror(error) + ")");
}

struct Raw {
    std::int32_t status = SecretStore::success;
    Bytes bytes;
};

Raw readItemFile(const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, and O_NONBLOCK keeps
    // it from hanging on a FIFO with no writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return {SecretStore::itemNotFound, {}};
    if (fd < 0) {
        logFailure("opening the secret item", file, errno);
        return {SecretStore::ioError, {}};
    }
    Raw raw;
    struct stat info {};
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read below. A folder or FIFO can be opened but is refused here, and the size is limited
    // before any memory is taken for it.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > FileSecretStore::maximumItemBytes) {
        ::close(fd);
        return {SecretStore::decodeError, {}};
    }
    // Another user's file here is one they put in our place: its key is not ours to trust.
    if (info.st_uid != ::geteuid()) {
        ::close(fd);
        Log::line("host: the secret item " + file.string() +
                  " belongs to another user — not using it");
        return {SecretStore::ioError, {}};
    }
    raw.bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // read may return fewer bytes than asked, so it is called until the size from fstat is
    // reached. A result of 0 before that means the file shrank, which counts as ioError.
    while (done < raw.bytes.size()) {
        const ssize_t n = ::read(fd, raw.bytes.data() + done, raw.bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                logFailure("reading the secret item", file, errno);
            // Replaces the bytes read so far as well, so a partial key never leaves this function.
            raw = {SecretStore::ioError, {}};
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return raw;
}

json::Json itemJson(const SecretStore::Query& query, const SecretStore::Item& item) {
    json::Json out = json::Json::object();
    // Service and account only make the file recognisable; the file name is what finds it.
    out["service"] = query.service;
    out["account"] = query.account;
    json::putBytes(out, "data", item.data);
    if (item.generic)
        json::putBytes(out, "generic", *item.generic);
    return out;
}

} // namespace

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileSecretStore::itemFile(const Query& query) const {
    // Only service and account go into the name; queries that differ just in data protection find
    // the same file. Hex digits of a hash also keep characters such as "/" out of it.
    const Bytes name =
        SignedInput::lengthPrefixed({bytesOf(query.service), bytesOf(query.account)});
    return folder_ / (digestPrefixHex(sha256(name)) + ".item");
}

SecretStore::Found FileSecretStore::copy(const Query& query) {
    Raw raw = readItemFile(itemFile(query));
    if (raw.status != success)
        return {raw.status, {}};
    // Whatever parsing or a field reader throws becomes decodeError, so a damaged item is reported
    // as a status, distinct from a missing one.
    try {
        const json::Json object = WireCodec::readJson(raw.bytes, maximumItemBytes);
        return {success,
                Item{json::requiredBytes(object, "data"), json::optionalBytes(object, "generic")}};
    } catch (...) {
        return {decodeError, {}};
    }
}

std::int32_t FileSecretStore::replace(const Query& query, const Item& item) {
    // Encoding comes before any change on disk, so an item that can't be encoded leaves the stored
    // one as it was.
    const Bytes encoded = WireCodec::writeJson(itemJson(query, item));
    // The writer gives "{}" for a service or account that is not UTF-8; that must not replace
    // the item.
    if (encoded == WireCodec::emptyObject)
        return paramError;
    try {
        createPrivateFolders(folder_);
        writeFileAtomically(itemFile(query), encoded, itemMode);
        return success;
    } catch (const std::system_error& e) {
        logFailure("writing the secret item", itemFile(query), e.code().value());
        return ioError;
    }
}

std::int32_t FileSecretStore::updateGeneric(const Query& query, ByteView generic) {
    Found found = copy(query);
    if (found.status != success)
        return found.status;
    // Only the generic attribute changes; the key bytes just read are written back with it, since
    // the file is replaced as a whole.
    found.item.generic = Bytes(generic.begin(), generic.end());
    return replace(query, found.item);
}

std::int32_t FileSecretStore::remove(const Query& query) {
    const auto file = itemFile(query);
    if (::unlink(file.c_str()) == 0)
        return success;
    // A file already gone has its own status and no log line, which lets deleteItem treat it as
    // done.
    if (errno == ENOENT)
        return itemNotFound;
    logFailure("deleting the secret item", file, errno);
    return ioError;
}

} // namespace orvanta

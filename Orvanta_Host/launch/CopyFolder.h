#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvanta {

// One running copy of the host, as its record says.
struct CopyRecord {
    pid_t pid = 0;
    std::uint64_t startTime = 0; // as ProcessFacts has it
    std::string executable;
    std::string dataFolder; // resolved, so two spellings of one folder compare equal

    bool operator==(const CopyRecord&) const = default;

    // This process as a copy serving `dataFolder`; none when its own facts can't be read.
    static std::optional<CopyRecord> thisProcess(const std::filesystem::path& dataFolder);
};

// Where the running copies are found and reached. Main thread; tests replace it.
class CopyDirectory {
public:
    // What a copy hears from the others.
    struct Listeners {
        // An installed copy started and waits for this one to give way.
        std::function<void()> giveWay;
        // Another start on this copy's data folder asks it to show itself; answers whether it
        // did, which the asker is told, or none to leave it unanswered (a copy that quits).
        std::function<std::optional<bool>()> show;
    };

    virtual ~CopyDirectory() = default;

    // Every copy that runs, whatever its data folder, this one included.
    virtual std::vector<CopyRecord> live() = 0;
    // Tells a copy that an installed copy started and waits for it to give way. Fire and forget:
    // a copy that can't be told is stopped by force later.
    virtual void notify(const CopyRecord& copy) = 0;
    // Asks a copy to show itself. Fire and forget: a copy that can't be asked, or never answers,
    // leaves `showAnswer` none.
    virtual void askToShow(const CopyRecord& copy) = 0;
    // Whether a copy asked to show itself answered that it did, once an answer has come.
    virtual std::optional<bool> showAnswer() = 0;
    // Calls the listeners on the main loop when this copy hears from another, for as long as the
    // token is kept; none when this copy can't be told anything.
    virtual std::shared_ptr<void> listen(Listeners listeners) = 0;
};

// The running copies of this user, one record file per copy in a private runtime folder. Each
// copy keeps an exclusive flock on its record for its lifetime, so a record is live exactly
// while its process holds it, however that process ended; records whose lock is free are
// removed when seen. Beside each record a datagram socket takes the other copies' notices, and
// the answer to its own question.
// Main thread; owned by whoever registered this copy, for the whole run.
class CopyFolder final : public CopyDirectory {
public:
    // The notices a copy is sent, and a shown copy's answers.
    static constexpr std::string_view notice = "com.velmora.orvanta.host.installed-copy-started";
    static constexpr std::string_view showNotice = "com.velmora.orvanta.host.show";
    static constexpr std::string_view shownAnswer = "com.velmora.orvanta.host.shown";
    static constexpr std::string_view notShownAnswer = "com.velmora.orvanta.host.not-shown";
    // A record names a pid, a start time and two paths; anything much longer isn't one.
    static constexpr std::size_t largestRecord = 16 * 1024;

    // Writes `self`'s record into `folder` (made private if missing) and holds it. Throws
    // std::system_error when the folder is not this user's alone or the record can't be made.
    CopyFolder(std::filesystem::path folder, CopyRecord self);
    ~CopyFolder() override;
    CopyFolder(const CopyFolder&) = delete;
    CopyFolder& operator=(const CopyFolder&) = delete;

    // $XDG_RUNTIME_DIR/Orvanta Host, or a private folder in the temporary folder when the session
    // has no runtime folder.
    static std::filesystem::path defaultFolder();

    std::vector<CopyRecord> live() override;
    void notify(const CopyRecord& copy) override;
    void askToShow(const CopyRecord& copy) override;
    std::optional<bool> showAnswer() override;
    std::shared_ptr<void> listen(Listeners listeners) override;

private:
    std::filesystem::path folder_;
    std::string name_;
    int lockFd_ = -1;
    int noticeFd_ = -1;
    int senderFd_ = -1;
    std::optional<bool> showAnswer_;
};

// Where this copy can't be registered it knows of no other copy; the data folder's lock still
// keeps it from serving a folder another copy serves.
class NoCopies final : public CopyDirectory {
public:
    std::vector<CopyRecord> live() override { return {}; }
    void notify(const CopyRecord&) override {}
    void askToShow(const CopyRecord&) override {}
    std::optional<bool> showAnswer() override { return std::nullopt; }
    std::shared_ptr<void> listen(Listeners) override { return nullptr; }
};

// The rule that one copy serves a data folder: an exclusive advisory lock (flock) on a file in
// the folder, held for the copy's whole run and let go by the system however the copy ends. It
// lives in the private data folder, so no other user can make it, hold it or take its place.
// Main thread; owned by `RunningCopies`.
class DataFolderLock {
public:
    static constexpr const char* fileName = "running.lock";

    enum class State { taken, heldByAnother, unusable };

    explicit DataFolderLock(const std::filesystem::path& dataFolder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Takes the lock when no other copy holds it; once taken it stays so.
    State take();
    // Why the lock can't be taken or checked, for a log line; empty unless `take` said unusable.
    const std::string& problem() const { return problem_; }

private:
    std::filesystem::path file_;
    int fd_ = -1;
    bool held_ = false;
    std::string problem_;
};

} // namespace orvanta
